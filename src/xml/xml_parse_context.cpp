// The parse context and the process-wide default context.
#include "xml/xml_parse_context.h"

namespace sable {

XmlParseContext::XmlParseContext() : entityTable(&DefaultEntityTable()) {}

bool XmlParseContext::RecordError(XmlParseError code, const SableWChar* position, WStringView text) {
  if (errorSet) return false;
  errorText.assign(text.data(), text.size());
  errorSet = true;
  errorPosition = position;
  errorCode = code;
  return true;
}

void XmlParseContext::ClearError() {
  errorSet = false;
  errorPosition = nullptr;
  errorCode = XmlParseError::kNone;
  errorText.clear();
}

WString FormatXmlErrorText(WStringView pattern, WStringView first, WStringView second) {
  WString out;
  out.reserve(pattern.size() + first.size() + second.size());
  int used = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == u'%' && i + 1 < pattern.size() && pattern[i + 1] == u's') {
      out.append(used++ == 0 ? first : second);
      ++i;
    } else {
      out.push_back(pattern[i]);
    }
  }
  return out;
}

XmlParseContext& DefaultParseContext() {
  static XmlParseContext context;
  return context;
}

// Built at load, as the rest of the library expects, rather than on first use.
static XmlParseContext& kDefaultParseContextAtLoad = DefaultParseContext();

}  // namespace sable

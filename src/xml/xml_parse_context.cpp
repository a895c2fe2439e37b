// The parse context and the process's first parse error.
#include "xml/xml_parse_context.h"

#include <mutex>

namespace sable {

// Holds the first parse error at two levels. A context holds the first error recorded in it until
// ClearError, and one process-wide slot, built on first use, holds the first error that
// KeepFirstParseError took from a context. FirstParseError copies that slot out under the mutex
// that guards its filling.
XmlParseContext::XmlParseContext() : entityTable(&DefaultEntityTable()) {}

bool XmlParseContext::RecordError(XmlParseError code, const SableWChar* position, WStringView text) {
  if (errorSet) return false;
  // Copied before errorSet is set, so a std::bad_alloc here leaves the context without a recorded
  // error.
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
      // Only the first %s takes first; a later one takes second.
      out.append(used++ == 0 ? first : second);
      ++i;
    } else {
      out.push_back(pattern[i]);
    }
  }
  return out;
}

namespace {

struct KeptError {
  std::mutex lock;
  XmlFirstParseError error;
};

KeptError& Kept() {
  static KeptError kept;
  return kept;
}

}  // namespace

void KeepFirstParseError(const XmlParseContext& context) noexcept {
  if (!context.errorSet) return;
  KeptError& kept = Kept();
  std::lock_guard<std::mutex> guard(kept.lock);
  if (kept.error.code != XmlParseError::kNone) return;
  // Set before the copy, so the slot counts as taken even when the text is lost.
  kept.error.code = context.errorCode;
  try {
    kept.error.text = context.errorText;
  } catch (...) {
    kept.error.text.clear();
  }
}

XmlFirstParseError FirstParseError() {
  KeptError& kept = Kept();
  std::lock_guard<std::mutex> guard(kept.lock);
  return kept.error;
}

}  // namespace sable

// Helpers for the XML tests: narrow literals to wide text and back, and a one-line tree dump.
#ifndef SABLE_TESTS_UNIT_XML_XML_TEST_TEXT_H
#define SABLE_TESTS_UNIT_XML_XML_TEST_TEXT_H

#include <string>

#include "platform/text_codec.h"
#include "platform/wide_text.h"
#include "xml/xml_node.h"

namespace sable::testing {

inline WString W(const std::string& utf8) { return Utf8ToWide(utf8); }
inline std::string U8(WStringView text) { return WideToUtf8(text); }

// name[attr=value,...]"text"{child,...}; the text and the lists only when not empty.
inline std::string Dump(const XmlNode& node) {
  std::string out = U8(node.Name());
  if (node.AttributeCount() != 0) {
    out += '[';
    for (size_t i = 0; i < node.AttributeCount(); ++i) {
      if (i != 0) out += ',';
      out += U8(node.AttributeAt(i).Name()) + "=" + U8(node.AttributeAt(i).Value());
    }
    out += ']';
  }
  if (!node.Text().empty()) out += "\"" + U8(node.Text()) + "\"";
  if (node.ChildCount() != 0) {
    out += '{';
    for (size_t i = 0; i < node.ChildCount(); ++i) {
      if (i != 0) out += ',';
      out += Dump(node.ChildAt(i));
    }
    out += '}';
  }
  return out;
}

}  // namespace sable::testing

#endif  // SABLE_TESTS_UNIT_XML_XML_TEST_TEXT_H

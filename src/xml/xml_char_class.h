// Character classes of the XML dialect: one table for the ASCII range drives every scanner.
#ifndef SABLE_XML_XML_CHAR_CLASS_H
#define SABLE_XML_XML_CHAR_CLASS_H

#include <cstdint>

#include "platform/wide_text.h"

namespace sable {

// Bits of kXmlCharClass; a character at or above U+0100 has none of them.
enum XmlCharClassBit : uint8_t {
  kXmlAsciiSpace = 1 << 0,    // U+0009 to U+000D and U+0020
  kXmlStartNameEnd = 1 << 1,  // ends a start tag's name: " />\t\r\n" and the terminator
  kXmlAttrNameEnd = 1 << 2,   // ends an attribute name: " =" and the terminator
  kXmlEndNameEnd = 1 << 3,    // ends an end tag's name, and an unquoted value: " >" and the terminator
  kXmlTextStop = 1 << 4,      // stops the scan of character data: "<", backslash, the terminator
};

extern const uint8_t kXmlCharClass[256];

inline uint8_t XmlCharClass(SableWChar c) {
  return static_cast<uint16_t>(c) < 256 ? kXmlCharClass[static_cast<uint16_t>(c)] : 0;
}

// ASCII white space: what is skipped between markup items.
inline bool IsAsciiSpace(SableWChar c) { return (XmlCharClass(c) & kXmlAsciiSpace) != 0; }

// Wide white space: ASCII white space, nothing from U+0080 to U+00FF, and above that the Unicode
// space separators with the line and paragraph separators. Decides "white space only" and what
// trimming removes.
inline bool IsWideSpace(SableWChar c) {
  const uint16_t u = static_cast<uint16_t>(c);
  if (u < 256) return (kXmlCharClass[u] & kXmlAsciiSpace) != 0;
  return u == 0x1680 || (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F ||
         u == 0x205F || u == 0x3000;
}

// True for the empty text too.
inline bool IsWhiteSpaceOnly(WStringView text) {
  for (SableWChar c : text) {
    if (!IsWideSpace(c)) return false;
  }
  return true;
}

}  // namespace sable

#endif  // SABLE_XML_XML_CHAR_CLASS_H

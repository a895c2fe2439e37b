// Character classes of the XML dialect: one table over all 65536 code units drives every scanner,
// so no scanning loop needs a range test before its lookup.
#ifndef SABLE_XML_XML_CHAR_CLASS_H
#define SABLE_XML_XML_CHAR_CLASS_H

#include <cstdint>

#include "platform/wide_text.h"

namespace sable {

enum XmlCharClassBit : uint8_t {
  kXmlAsciiSpace = 1 << 0,    // U+0009 to U+000D and U+0020
  kXmlStartNameEnd = 1 << 1,  // ends a start tag's name: " />\t\r\n" and the terminator
  kXmlAttrNameEnd = 1 << 2,   // ends an attribute name: " =" and the terminator
  kXmlEndNameEnd = 1 << 3,    // ends an end tag's name, and an unquoted value: " >" and the terminator
  kXmlTextStop = 1 << 4,      // stops the scan of character data: "<", backslash, the terminator
  kXmlWideSpace = 1 << 5,     // wide white space (see IsWideSpace)
  kXmlMaybeSpecial = 1 << 6,  // backslash and "&": the default escape and the start of every default reference
};

struct XmlCharTable {
  uint8_t bits[65536];
};
extern const XmlCharTable kXmlCharTable;

inline uint8_t XmlCharClass(SableWChar c) { return kXmlCharTable.bits[static_cast<uint16_t>(c)]; }

// ASCII white space: what is skipped between markup items.
inline bool IsAsciiSpace(SableWChar c) { return (XmlCharClass(c) & kXmlAsciiSpace) != 0; }

// Wide white space: ASCII white space, nothing from U+0080 to U+00FF, and above that the Unicode
// space separators with the line and paragraph separators. Decides "white space only" and what
// trimming removes.
inline bool IsWideSpace(SableWChar c) { return (XmlCharClass(c) & kXmlWideSpace) != 0; }

// True for the empty text too.
inline bool IsWhiteSpaceOnly(WStringView text) {
  for (SableWChar c : text) {
    if (!IsWideSpace(c)) return false;
  }
  return true;
}

}  // namespace sable

#endif  // SABLE_XML_XML_CHAR_CLASS_H

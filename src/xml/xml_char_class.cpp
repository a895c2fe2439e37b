// The character-class table of the XML dialect, computed at compile time.
#include "xml/xml_char_class.h"

namespace sable {
namespace {

constexpr uint8_t ClassOf(unsigned c) {
  uint8_t bits = 0;
  const bool ascii = c == 0x09 || c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x20;
  if (ascii) bits |= kXmlAsciiSpace;
  if (ascii || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
      c == 0x205F || c == 0x3000) {
    bits |= kXmlWideSpace;
  }
  if (c == 0 || c == ' ' || c == '/' || c == '>' || c == '\t' || c == '\r' || c == '\n') bits |= kXmlStartNameEnd;
  if (c == 0 || c == ' ' || c == '=') bits |= kXmlAttrNameEnd;
  if (c == 0 || c == ' ' || c == '>') bits |= kXmlEndNameEnd;
  if (c == 0 || c == '<' || c == '\\') bits |= kXmlTextStop;
  if (c == '\\' || c == '&') bits |= kXmlMaybeSpecial;
  return bits;
}

constexpr XmlCharTable MakeTable() {
  XmlCharTable table{};
  for (unsigned c = 0; c < 65536; ++c) table.bits[c] = ClassOf(c);
  return table;
}

}  // namespace

extern const XmlCharTable kXmlCharTable;
constexpr XmlCharTable kXmlCharTable = MakeTable();

}  // namespace sable

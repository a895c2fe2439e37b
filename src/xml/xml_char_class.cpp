// The character-class table of the XML dialect.
#include "xml/xml_char_class.h"

namespace sable {
namespace {

// Works out the class bits of the 256 lowest characters at compile time and lays them out as a
// plain array for the scanners. A character can hold several bits: a space gets 1 + 2 + 4 + 8 =
// 15. Zero gets the four stop bits, 30, which is what ends a scan at the terminator.
constexpr uint8_t ClassOf(unsigned c) {
  uint8_t bits = 0;
  if (c == 0x09 || c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x20) bits |= kXmlAsciiSpace;
  if (c == 0 || c == ' ' || c == '/' || c == '>' || c == '\t' || c == '\r' || c == '\n') bits |= kXmlStartNameEnd;
  if (c == 0 || c == ' ' || c == '=') bits |= kXmlAttrNameEnd;
  if (c == 0 || c == ' ' || c == '>') bits |= kXmlEndNameEnd;
  if (c == 0 || c == '<' || c == '\\') bits |= kXmlTextStop;
  return bits;
}

struct Table {
  uint8_t bits[256];
  constexpr Table() : bits() {
    for (unsigned c = 0; c < 256; ++c) bits[c] = ClassOf(c);
  }
};

constexpr Table kTable{};

}  // namespace

// Each row gives sixteen entries and the rows start at 0, 16 and so on to 240, so entry c equals
// ClassOf(c).
const uint8_t kXmlCharClass[256] = {
#define SABLE_ROW(r)                                                                                   \
  kTable.bits[r + 0], kTable.bits[r + 1], kTable.bits[r + 2], kTable.bits[r + 3], kTable.bits[r + 4],  \
      kTable.bits[r + 5], kTable.bits[r + 6], kTable.bits[r + 7], kTable.bits[r + 8],                  \
      kTable.bits[r + 9], kTable.bits[r + 10], kTable.bits[r + 11], kTable.bits[r + 12],               \
      kTable.bits[r + 13], kTable.bits[r + 14], kTable.bits[r + 15]
    SABLE_ROW(0),   SABLE_ROW(16),  SABLE_ROW(32),  SABLE_ROW(48),  SABLE_ROW(64),  SABLE_ROW(80),
    SABLE_ROW(96),  SABLE_ROW(112), SABLE_ROW(128), SABLE_ROW(144), SABLE_ROW(160), SABLE_ROW(176),
    SABLE_ROW(192), SABLE_ROW(208), SABLE_ROW(224), SABLE_ROW(240),
#undef SABLE_ROW
};

}  // namespace sable

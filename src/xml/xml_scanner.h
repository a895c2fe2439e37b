// Escape-aware scanners over wide text ended by a zero character, and the storing of texts.
//
// No scanner moves past the terminating zero; "the end" is the terminator's position. In the
// scanners that honour an escape character, an escape character counts unless the character
// just before it is an escape character that counted: of two in a row only the first counts.
#ifndef SABLE_XML_XML_SCANNER_H
#define SABLE_XML_XML_SCANNER_H

#include <cstddef>

#include "platform/wide_text.h"
#include "xml/xml_char_class.h"

namespace sable {

// Advances over ASCII white space.
inline const SableWChar* SkipSpace(const SableWChar* p) {
  while (IsAsciiSpace(*p)) ++p;
  return p;
}

// The first c (non-zero) from p; a backslash steps over itself and the character after it (never
// over the end), so an escaped c is not found. Found when *result == c; otherwise the end.
const SableWChar* FindUnescaped(const SableWChar* p, SableWChar c);

// The first character of set from p; a backslash that counts is not tested itself, the character
// after it is tested normally. The end when there is none.
const SableWChar* FindAnyUnescaped(const SableWChar* p, WStringView set);

// Walks text and pattern in step, folding A-Z; an escape character of the text that counts is
// passed over without using up a pattern character. True when the first length pattern
// characters matched before a mismatch or the end. escape 0 means none.
bool CompareNoCaseUnescaped(const SableWChar* p, const SableWChar* pattern, size_t length, SableWChar escape);

// The first position from p (p itself included), not taken by an escape character that counts,
// at which CompareNoCaseUnescaped succeeds; the end when there is none. When found and matchEnd is
// given, *matchEnd is the position after the matched characters.
const SableWChar* FindNoCaseUnescaped(const SableWChar* p, const SableWChar* pattern, size_t length,
                                      SableWChar escape, const SableWChar** matchEnd = nullptr);

// The characters of [start, end) with every escape character that counts removed: a backslash
// followed by x gives x, two backslashes give one. Count gives their number; Copy writes them to
// out (which may be start itself) and returns the end of what it wrote.
size_t CountUnescaped(const SableWChar* start, const SableWChar* end, SableWChar escape);
SableWChar* CopyUnescaped(const SableWChar* start, const SableWChar* end, SableWChar escape, SableWChar* out);

// Stores [start, end) into target: trimmed of wide white space at both ends when trim is set,
// with escapes removed when escape is not 0, verbatim otherwise. With no end, or a stretch that
// is then empty or reversed, target is left unchanged (not cleared) and the result is false.
bool StoreText(const SableWChar* start, const SableWChar* end, WString& target, bool trim, SableWChar escape);

}  // namespace sable

#endif  // SABLE_XML_XML_SCANNER_H

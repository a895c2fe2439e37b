// The escape-aware scanners; the parser's hot loops have fused copies of the first two.
#include "xml/xml_scanner.h"

namespace sable {
namespace {

// CompareNoCaseUnescaped with the escape state of the character before p; returns the position
// after the match, or nullptr.
const SableWChar* MatchNoCaseUnescaped(const SableWChar* p, const SableWChar* pattern, size_t length,
                                       SableWChar escape, bool escapeBefore) {
  size_t i = 0;
  bool counted = escapeBefore;
  while (i < length) {
    const SableWChar c = *p;
    if (c == 0) return nullptr;
    // An escape that counts moves p but not i: the text a\bc matches the pattern abc, and the
    // result is p + 4. With counted already true, an escape is compared like any other character.
    if (escape != 0 && c == escape && !counted) {
      counted = true;
      ++p;
      continue;
    }
    counted = false;
    if (FoldAsciiCase(c) != FoldAsciiCase(pattern[i])) return nullptr;
    ++i;
    ++p;
  }
  return p;
}

}  // namespace

const SableWChar* FindUnescaped(const SableWChar* p, SableWChar c) {
  for (;;) {
    const SableWChar here = *p;
    if (here == c || here == 0) return p;
    if (here == u'\\') {
      // A backslash just before the terminator has nothing to step over, and p + 2 would pass the
      // end.
      if (p[1] == 0) return p + 1;
      p += 2;
    } else {
      ++p;
    }
  }
}

const SableWChar* FindAnyUnescaped(const SableWChar* p, WStringView set) {
  bool counted = false;
  for (;; ++p) {
    const SableWChar c = *p;
    if (c == 0) return p;
    // The state matters only when set itself holds a backslash: of two in a row the first is
    // passed over and the second is found.
    if (c == u'\\' && !counted) {
      counted = true;
      continue;
    }
    counted = false;
    if (set.find(c) != WStringView::npos) return p;
  }
}

bool CompareNoCaseUnescaped(const SableWChar* p, const SableWChar* pattern, size_t length, SableWChar escape) {
  return MatchNoCaseUnescaped(p, pattern, length, escape, false) != nullptr;
}

const SableWChar* FindNoCaseUnescaped(const SableWChar* p, const SableWChar* pattern, size_t length,
                                      SableWChar escape, const SableWChar** matchEnd) {
  bool counted = false;
  for (;; ++p) {
    const SableWChar c = *p;
    if (c == 0) return p;
    const bool counts = escape != 0 && c == escape && !counted;
    if (!counts) {
      // The state goes along because p may stand on the second of two escapes. That one is literal
      // and has to match the pattern, not be skipped again.
      if (const SableWChar* end = MatchNoCaseUnescaped(p, pattern, length, escape, counted)) {
        if (matchEnd != nullptr) *matchEnd = end;
        return p;
      }
    }
    counted = counts;
  }
}

size_t CountUnescaped(const SableWChar* start, const SableWChar* end, SableWChar escape) {
  size_t n = 0;
  bool counted = false;
  for (const SableWChar* p = start; p < end; ++p) {
    if (escape != 0 && *p == escape && !counted) {
      counted = true;
      continue;
    }
    counted = false;
    ++n;
  }
  return n;
}

SableWChar* CopyUnescaped(const SableWChar* start, const SableWChar* end, SableWChar escape, SableWChar* out) {
  bool counted = false;
  for (const SableWChar* p = start; p < end; ++p) {
    // Read before the write below. out moves at most once for each step of p, so with out equal to
    // start the writing never overtakes the reading.
    const SableWChar c = *p;
    if (escape != 0 && c == escape && !counted) {
      counted = true;
      continue;
    }
    counted = false;
    *out++ = c;
  }
  return out;
}

bool StoreText(const SableWChar* start, const SableWChar* end, WString& target, bool trim, SableWChar escape) {
  if (start == nullptr || end == nullptr) return false;
  if (trim) {
    while (start < end && IsWideSpace(*start)) ++start;
    while (end > start && IsWideSpace(end[-1])) --end;
  }
  if (start >= end) return false;
  if (escape == 0) {
    target.assign(start, end);
    return true;
  }
  // Built apart from target, so target keeps its old text if the allocation throws. The stretch is
  // not empty here, but a lone escape still counts 0: target then becomes empty and the result is
  // true.
  WString stored(CountUnescaped(start, end, escape), SableWChar());
  CopyUnescaped(start, end, escape, &stored[0]);
  target.swap(stored);
  return true;
}

}  // namespace sable

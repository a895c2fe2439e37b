// Wide text as the library holds it inside: UTF-16 strings of SableWChar.
#ifndef SABLE_PLATFORM_WIDE_TEXT_H
#define SABLE_PLATFORM_WIDE_TEXT_H

#include <string>
#include <string_view>

#include "sableframe/sable_types.h"

namespace sable {

using WString = std::basic_string<SableWChar>;
using WStringView = std::basic_string_view<SableWChar>;

// Folds only the letters A to Z, as every case-insensitive comparison of the library does.
inline SableWChar FoldAsciiCase(SableWChar c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<SableWChar>(c + (u'a' - u'A')) : c;
}

inline bool EqualsIgnoringAsciiCase(WStringView a, WStringView b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAsciiCase(a[i]) != FoldAsciiCase(b[i])) return false;
  }
  return true;
}

// Widens ASCII text (message patterns, numbers) unit by unit.
inline WString AsciiToWide(std::string_view ascii) {
  return WString(ascii.begin(), ascii.end());
}

// Length of a zero-terminated wide text; 0 for null.
inline size_t WideLength(const SableWChar* text) {
  return text ? std::char_traits<SableWChar>::length(text) : 0;
}

// Copies text into a fixed field of capacity units, cut to capacity - 1 and always terminated;
// the units behind the terminator are zeroed.
inline void CopyToField(SableWChar* field, size_t capacity, WStringView text) {
  const size_t n = text.size() < capacity ? text.size() : capacity - 1;
  for (size_t i = 0; i < n; ++i) field[i] = text[i];
  for (size_t i = n; i < capacity; ++i) field[i] = 0;
}
template <size_t N>
void CopyToField(SableWChar (&field)[N], WStringView text) {
  CopyToField(field, N, text);
}

// The text of a fixed field up to its terminator. A field written by a host need not be
// terminated, so nothing past its capacity is read.
inline WStringView FieldText(const SableWChar* field, size_t capacity) {
  size_t length = 0;
  while (length < capacity && field[length] != 0) ++length;
  return WStringView(field, length);
}
template <size_t N>
WStringView FieldText(const SableWChar (&field)[N]) {
  return FieldText(field, N);
}

// The platform's path separator, and whether c separates path parts here (both slashes on
// Windows; on Linux a backslash from a host or a configuration counts as "/" does).
#if defined(_WIN32)
constexpr SableWChar kPathSeparator = u'\\';
#else
constexpr SableWChar kPathSeparator = u'/';
#endif
inline bool IsPathSeparator(SableWChar c) { return c == u'\\' || c == u'/'; }

}  // namespace sable

#endif  // SABLE_PLATFORM_WIDE_TEXT_H

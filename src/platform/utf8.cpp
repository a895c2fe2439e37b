// UTF-8 to and from UTF-16, the same on every platform (the Linux ANSI code page too).
#include <cstdint>

#include "platform/text_codec.h"

namespace sable {
namespace {

// Converts between UTF-8 bytes and UTF-16 units in one pass each way, putting U+FFFD for malformed
// input instead of failing. Utf8ToWide copies ASCII runs directly and hands other bytes to
// DecodeSequence, whose zero result marks a bad sequence. WideToUtf8 joins surrogate pairs first,
// then picks the byte count from the code point. No state is kept between calls.
constexpr char16_t kReplacement = 0xFFFD;

// Length of the valid sequence starting at s (at most n bytes), or 0 when it is invalid.
size_t DecodeSequence(const unsigned char* s, size_t n, uint32_t& code) {
  const unsigned char lead = s[0];
  size_t length;
  uint32_t minimum;
  // 0xC0 and 0xC1 could only start overlong forms, and 0xF5 and up would pass U+10FFFF, so neither
  // is taken as a lead.
  if (lead >= 0xC2 && lead <= 0xDF) { length = 2; code = lead & 0x1Fu; minimum = 0x80; }
  else if (lead >= 0xE0 && lead <= 0xEF) { length = 3; code = lead & 0x0Fu; minimum = 0x800; }
  else if (lead >= 0xF0 && lead <= 0xF4) { length = 4; code = lead & 0x07u; minimum = 0x10000; }
  else return 0;
  // Checked before the loop, so a sequence cut off by the end of the text is not read past it.
  if (length > n) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((s[i] & 0xC0u) != 0x80u) return 0;
    code = (code << 6) | (s[i] & 0x3Fu);
  }
  // E0 80 80 decodes to 0, below the minimum 0x800, and is refused as overlong; ED A0 80 gives the
  // surrogate 0xD800.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

WString Utf8ToWide(std::string_view utf8) {
  WString out;
  out.resize(utf8.size());  // never more units than bytes
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  size_t i = 0;
  size_t o = 0;
  while (i < n) {
    // ASCII runs are the common case in configuration files.
    while (i < n && s[i] < 0x80) out[o++] = static_cast<SableWChar>(s[i++]);
    if (i >= n) break;
    uint32_t code = 0;
    const size_t length = DecodeSequence(s + i, n - i, code);
    if (length == 0) {
      out[o++] = static_cast<SableWChar>(kReplacement);
      // Only one byte is skipped, so text after a broken lead survives: E2 41 gives U+FFFD, then
      // "A".
      ++i;
    } else if (code >= 0x10000) {
      // U+1F600 leaves 0xF600, which splits into 0x3D and 0x200 and becomes D83D DE00.
      code -= 0x10000;
      out[o++] = static_cast<SableWChar>(0xD800 + (code >> 10));
      out[o++] = static_cast<SableWChar>(0xDC00 + (code & 0x3FF));
      i += length;
    } else {
      out[o++] = static_cast<SableWChar>(code);
      i += length;
    }
  }
  out.resize(o);
  return out;
}

std::string WideToUtf8(WStringView text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t code = static_cast<uint16_t>(text[i]);
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() &&
        static_cast<uint16_t>(text[i + 1]) >= 0xDC00 && static_cast<uint16_t>(text[i + 1]) <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<uint16_t>(text[i + 1]) - 0xDC00);
      // The low half is already part of code; without this step it would come out again as U+FFFD.
      ++i;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = kReplacement;
    }
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return out;
}

}  // namespace sable

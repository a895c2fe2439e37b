// Configuration file reading: the one place where configuration files are opened.
#include "config/parse_config_file.h"

#include <cstring>
#include <memory>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <new>
#include <vector>

#include "platform/alert.h"
#include "platform/file_system.h"
#include "platform/text_codec.h"
#include "xml/xml_parse_context.h"

namespace sable {
namespace {

// The parser's text: a buffer with a zero unit behind its length.
struct Text {
  std::unique_ptr<SableWChar[]> units;
  size_t length = 0;
};

// Four bytes to four 16-bit units in one 64-bit word.
uint64_t Spread(uint64_t x) {
  x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
  return (x | (x << 8)) & 0x00FF00FF00FF00FFull;
}

// ASCII bytes are the same characters in every ANSI code page, and they are most of a
// configuration file, so runs of them are widened here directly. A run of other bytes goes to the
// platform's conversion as far as the next byte below 0x40: such a byte is neither a lead nor a
// trail byte in any ANSI code page (nor part of a UTF-8 sequence), so it always starts a character
// and the pieces convert exactly as the whole would.
Text AnsiBytesToText(const unsigned char* b, size_t size) {
  Text text;
  size_t capacity = size + 1;
  text.units.reset(new SableWChar[capacity]);
  SableWChar* out = text.units.get();
  size_t o = 0;
  size_t i = 0;
  while (i < size) {
#if defined(__SSE2__)
    // Thirty-two, then sixteen bytes at a time while all are ASCII.
    while (size - i >= 32) {
      const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
      const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 16));
      if (_mm_movemask_epi8(_mm_or_si128(first, second)) != 0) break;
      const __m128i zero = _mm_setzero_si128();
      SableWChar* to = out + o;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_unpacklo_epi8(first, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 8), _mm_unpackhi_epi8(first, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), _mm_unpacklo_epi8(second, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 24), _mm_unpackhi_epi8(second, zero));
      o += 32;
      i += 32;
    }
    while (size - i >= 16) {
      const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
      if (_mm_movemask_epi8(sixteen) != 0) break;
      const __m128i zero = _mm_setzero_si128();
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), _mm_unpacklo_epi8(sixteen, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o + 8), _mm_unpackhi_epi8(sixteen, zero));
      o += 16;
      i += 16;
    }
#endif
    // Eight bytes at a time while all are ASCII: each byte becomes one unit (little-endian).
    while (size - i >= 8) {
      uint64_t eight;
      std::memcpy(&eight, b + i, 8);
      if (eight & 0x8080808080808080ull) break;
      const uint64_t low = Spread(eight & 0xFFFFFFFFull);
      const uint64_t high = Spread(eight >> 32);
      std::memcpy(out + o, &low, 8);
      std::memcpy(out + o + 4, &high, 8);
      o += 8;
      i += 8;
    }
    size_t run = i;
    while (run < size && b[run] < 0x80) ++run;
    for (size_t k = i; k < run; ++k) out[o++] = static_cast<SableWChar>(b[k]);
    i = run;
    if (i == size) break;
    size_t pieceEnd = i;
    while (pieceEnd < size && b[pieceEnd] >= 0x40) ++pieceEnd;
    const WString piece = AnsiToWide(reinterpret_cast<const char*>(b + i), pieceEnd - i);
    const size_t needed = o + piece.size() + (size - pieceEnd) + 1;
    if (needed > capacity) {
      std::unique_ptr<SableWChar[]> larger(new SableWChar[needed]);
      std::memcpy(larger.get(), out, o * sizeof(SableWChar));
      text.units = std::move(larger);
      out = text.units.get();
      capacity = needed;
    }
    std::memcpy(out + o, piece.data(), piece.size() * sizeof(SableWChar));
    o += piece.size();
    i = pieceEnd;
  }
  out[o] = 0;
  text.length = o;
  return text;
}

Text BytesToText(const char* bytes, size_t size) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  if (size >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
    Text text;
    text.length = size / 2;  // an odd last byte is dropped
    text.units.reset(new SableWChar[text.length + 1]);
    SableWChar* out = text.units.get();
    for (size_t i = 0; i < text.length; ++i) out[i] = static_cast<SableWChar>(b[2 * i] | (b[2 * i + 1] << 8));
    out[text.length] = 0;
    return text;
  }
  return AnsiBytesToText(b, size);
}

// The text is handed to the tree, which keeps its strings in it instead of copying them.
int32_t ParseText(Text text, XmlNode& root) {
  bool rootClosed = false;
  // A context of the parse's own: parses on other threads share only the first error kept.
  XmlParseContext context;
  const SableWChar* end = root.ParseOwnedText(std::move(text.units), text.length, context, &rootClosed);
  KeepFirstParseError(context);
  if (end == nullptr) return 0;
  return (*end != 0 || rootClosed) ? 1 : 0;
}

}  // namespace

WString DecodeConfigText(const char* bytes, size_t size) {
  const Text text = BytesToText(bytes, size);
  const SableWChar* units = text.units.get();
  size_t length = 0;
  while (length < text.length && units[length] != 0) ++length;
  return WString(units, length);
}

int32_t ParseConfigBytes(const char* bytes, size_t size, XmlNode& root) noexcept {
  try {
    return ParseText(BytesToText(bytes, size), root);
  } catch (...) {
    return 0;
  }
}

int32_t ParseConfigFile(const WString& path, XmlNode& root) noexcept {
  try {
    std::vector<char> bytes;
    const ReadFileStatus status = ReadWholeFile(path, bytes);
    if (status == ReadFileStatus::kCannotOpen || status == ReadFileStatus::kNotRegularFile) {
      ShowAlert(SABLE_WIDE("Unable to open xml config file"));
      return 0;
    }
    if (status != ReadFileStatus::kOk) return 0;
    Text text = BytesToText(bytes.data(), bytes.size());
    std::vector<char>().swap(bytes);  // the bytes are not needed while the tree is built
    return ParseText(std::move(text), root);
  } catch (...) {
    return 0;
  }
}

}  // namespace sable

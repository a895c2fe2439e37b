// Configuration file reading: the one place where configuration files are opened.
#include "config/parse_config_file.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include "platform/cpu_features.h"
#if SABLE_SSE2_PATH
#include <emmintrin.h>
#endif
#include <new>
#include <vector>

#include "platform/alert.h"
#include "platform/file_system.h"
#include "platform/text_codec.h"
#include "xml/xml_parse_context.h"
#include "xml/xml_scan_mode.h"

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

#if SABLE_SSE2_PATH
// Widens thirty-two, then sixteen bytes at a time while all are ASCII; gives the bytes done.
SABLE_TARGET_SSE2 size_t WidenAsciiBlocks(const unsigned char* b, size_t size, SableWChar* out) {
  size_t i = 0;
  const __m128i zero = _mm_setzero_si128();
  while (size - i >= 32) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 16));
    if (_mm_movemask_epi8(_mm_or_si128(first, second)) != 0) break;
    SableWChar* to = out + i;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_unpacklo_epi8(first, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 8), _mm_unpackhi_epi8(first, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), _mm_unpacklo_epi8(second, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 24), _mm_unpackhi_epi8(second, zero));
    i += 32;
  }
  while (size - i >= 16) {
    const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    if (_mm_movemask_epi8(sixteen) != 0) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(sixteen, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(sixteen, zero));
    i += 16;
  }
  return i;
}
#endif

// Builds the parser's text from a file's bytes as they arrive, piece by piece, so that the file
// is never held whole beside its text.
//
// ASCII bytes are the same characters in every ANSI code page, and they are most of a
// configuration file, so runs of them are widened here directly. A run of other bytes goes to the
// platform's conversion as far as the next byte below 0x40: such a byte is neither a lead nor a
// trail byte in any ANSI code page (nor part of a UTF-8 sequence), so it always starts a character
// and the runs convert exactly as the whole would. A run that reaches the end of a piece waits for
// the next one.
class TextBuilder final : public FilePieceSink {
 public:
  // expectedBytes sizes the text once the encoding is known; more bytes are still taken.
  explicit TextBuilder(uint64_t expectedBytes = 0) : expectedBytes_(expectedBytes) {}

  // Where the expected size can be set before the first piece.
  uint64_t* ExpectedBytes() { return &expectedBytes_; }

  void Piece(const char* bytes, size_t size) override {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    if (pending_.empty()) {
      const size_t used = Convert(b, size, false);
      pending_.assign(b + used, b + size);
      return;
    }
    pending_.insert(pending_.end(), b, b + size);
    const size_t used = Convert(pending_.data(), pending_.size(), false);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
  }

  Text Finish() {
    Convert(pending_.data(), pending_.size(), true);
    Reserve(0);
    units_[length_] = 0;
    Text text;
    text.units = std::move(units_);
    text.length = length_;
    return text;
  }

 private:
  enum class Encoding { kUnknown, kAnsi, kUtf16 };

  // Room for more units and the terminator.
  void Reserve(size_t more) {
    const size_t needed = length_ + more + 1;
    if (needed <= capacity_) return;
    const size_t capacity = std::max(needed, capacity_ + capacity_ / 2);
    std::unique_ptr<SableWChar[]> larger(new SableWChar[capacity]);
    if (length_ != 0) std::memcpy(larger.get(), units_.get(), length_ * sizeof(SableWChar));
    units_ = std::move(larger);
    capacity_ = capacity;
  }

  // Converts what it can of b[0, size) and gives the bytes used; last converts everything.
  size_t Convert(const unsigned char* b, size_t size, bool last) {
    if (encoding_ == Encoding::kUnknown) {
      if (size < 2 && !last) return 0;
      encoding_ = size >= 2 && b[0] == 0xFF && b[1] == 0xFE ? Encoding::kUtf16 : Encoding::kAnsi;
      const uint64_t units = encoding_ == Encoding::kUtf16 ? expectedBytes_ / 2 : expectedBytes_;
      // A size the process cannot hold is left to the growth below, which fails on its own.
      if (units < static_cast<size_t>(-1) / 4) Reserve(static_cast<size_t>(units));
    }
    return encoding_ == Encoding::kUtf16 ? ConvertUtf16(b, size, last) : ConvertAnsi(b, size, last);
  }

  // The mark stays as the text's first character; an odd last byte is dropped.
  size_t ConvertUtf16(const unsigned char* b, size_t size, bool last) {
    const size_t n = size / 2;
    Reserve(n);
    SableWChar* out = units_.get() + length_;
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<SableWChar>(b[2 * i] | (b[2 * i + 1] << 8));
    length_ += n;
    return last ? size : 2 * n;
  }

  size_t ConvertAnsi(const unsigned char* b, size_t size, bool last) {
    [[maybe_unused]] const bool sse2 = XmlUsesSse2();
    // ASCII takes one unit a byte; other runs are sized as they come.
    Reserve(size);
    size_t i = 0;
    while (i < size) {
      SableWChar* out = units_.get();
      size_t o = length_;
#if SABLE_SSE2_PATH
      if (sse2) {
        const size_t widened = WidenAsciiBlocks(b + i, size - i, out + o);
        i += widened;
        o += widened;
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
      while (i < size && b[i] < 0x80) out[o++] = static_cast<SableWChar>(b[i++]);
      length_ = o;
      if (i == size) break;
      size_t runEnd = i;
      while (runEnd < size && b[runEnd] >= 0x40) ++runEnd;
      if (runEnd == size && !last) return i;
      const WString run = AnsiToWide(reinterpret_cast<const char*>(b + i), runEnd - i);
      Reserve(run.size() + (size - runEnd));
      std::memcpy(units_.get() + length_, run.data(), run.size() * sizeof(SableWChar));
      length_ += run.size();
      i = runEnd;
    }
    return size;
  }

  uint64_t expectedBytes_;
  Encoding encoding_ = Encoding::kUnknown;
  std::unique_ptr<SableWChar[]> units_;
  size_t length_ = 0;
  size_t capacity_ = 0;
  std::vector<unsigned char> pending_;  // bytes of a run that the next piece may continue
};

// The text is handed to the tree, which keeps its strings in it instead of copying them.
int32_t ParseText(Text text, XmlNode& root) {
  bool rootClosed = false;
  const SableWChar* end =
      root.ParseOwnedText(std::move(text.units), text.length, DefaultParseContext(), &rootClosed);
  if (end == nullptr) return 0;
  return (*end != 0 || rootClosed) ? 1 : 0;
}

}  // namespace

int32_t ParseConfigBytes(const char* bytes, size_t size, XmlNode& root) noexcept {
  try {
    TextBuilder builder(size);
    if (size != 0) builder.Piece(bytes, size);
    return ParseText(builder.Finish(), root);
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

int32_t ParseConfigFile(const WString& path, XmlNode& root) noexcept {
  try {
    TextBuilder builder;
    // The file's size arrives before its first piece, so the text is allocated once.
    const ReadFileStatus status = ReadFileInPieces(path, builder, builder.ExpectedBytes());
    if (status == ReadFileStatus::kCannotOpen) {
      ShowAlert(SABLE_WIDE("Unable to open xml config file"));
      return 0;
    }
    if (status != ReadFileStatus::kOk) return 0;
    return ParseText(builder.Finish(), root);
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

}  // namespace sable

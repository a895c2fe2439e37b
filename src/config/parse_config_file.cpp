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

// A text longer than this many units is held in blocks of it, so that a large file needs no
// single stretch of the address space twice its size (a 32-bit process seldom has one). Each
// block repeats the last kOverlapUnits of the one before: the parser moves on between two markup
// items within them.
constexpr size_t kBlockUnits = 32u << 20;
constexpr size_t kOverlapUnits = 256u << 10;
constexpr size_t kOneBlock = static_cast<size_t>(-1) / 4;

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
  explicit TextBuilder(uint64_t expectedBytes = 0, size_t blockUnits = kBlockUnits,
                       size_t overlapUnits = kOverlapUnits)
      : expectedBytes_(expectedBytes), blockUnits_(blockUnits), overlapUnits_(std::min(overlapUnits, blockUnits / 2)) {}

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

  std::vector<XmlTextBlock> Finish() {
    Convert(pending_.data(), pending_.size(), true);
    Reserve(0);
    units_[length_] = 0;
    std::vector<XmlTextBlock> blocks = std::move(sealed_);
    blocks.push_back(XmlTextBlock{std::move(units_), length_, overlap_});
    return blocks;
  }

 private:
  enum class Encoding { kUnknown, kAnsi, kUtf16 };

  // Room for more units and the terminator: in the block, grown, or in a new block.
  void Reserve(size_t more) {
    const size_t needed = length_ + more + 1;
    if (needed <= capacity_) return;
    if (needed > blockUnits_ + 1 && length_ > overlap_) {
      StartBlock(more);
      return;
    }
    const size_t capacity = std::max(needed, std::min(capacity_ + capacity_ / 2, blockUnits_ + 1));
    std::unique_ptr<SableWChar[]> larger(new SableWChar[capacity]);
    if (length_ != 0) std::memcpy(larger.get(), units_.get(), length_ * sizeof(SableWChar));
    units_ = std::move(larger);
    capacity_ = capacity;
  }

  // Ends the block and starts the next with a copy of its last overlapUnits_, sized for what the
  // file is expected to hold yet.
  void StartBlock(size_t more) {
    const size_t keep = std::min(overlapUnits_, length_);
    const size_t done = produced_ + length_ - overlap_;
    const size_t left = expectedUnits_ > done ? expectedUnits_ - done : 0;
    const size_t capacity = std::max(keep + more, std::min(blockUnits_, keep + left)) + 1;
    std::unique_ptr<SableWChar[]> next(new SableWChar[capacity]);
    std::memcpy(next.get(), units_.get() + length_ - keep, keep * sizeof(SableWChar));
    units_[length_] = 0;
    sealed_.push_back(XmlTextBlock{std::move(units_), length_, overlap_});
    produced_ += length_ - overlap_;
    units_ = std::move(next);
    capacity_ = capacity;
    length_ = keep;
    overlap_ = keep;
  }

  // Converts what it can of b[0, size) and gives the bytes used; last converts everything.
  size_t Convert(const unsigned char* b, size_t size, bool last) {
    if (encoding_ == Encoding::kUnknown) {
      if (size < 2 && !last) return 0;
      encoding_ = size >= 2 && b[0] == 0xFF && b[1] == 0xFE ? Encoding::kUtf16 : Encoding::kAnsi;
      const uint64_t units = encoding_ == Encoding::kUtf16 ? expectedBytes_ / 2 : expectedBytes_;
      // A size the process cannot hold is left to the growth below, which fails on its own.
      if (units < kOneBlock) {
        expectedUnits_ = static_cast<size_t>(units);
        Reserve(std::min(expectedUnits_, blockUnits_));
      }
    }
    return encoding_ == Encoding::kUtf16 ? ConvertUtf16(b, size, last) : ConvertAnsi(b, size, last);
  }

  // The mark stays as the text's first character; an odd last byte is dropped.
  size_t ConvertUtf16(const unsigned char* b, size_t size, bool last) {
    const size_t n = size / 2;
    for (size_t done = 0; done < n;) {
      const size_t step = std::min(n - done, Step());
      Reserve(step);
      SableWChar* out = units_.get() + length_;
      const unsigned char* in = b + 2 * done;
      for (size_t i = 0; i < step; ++i) out[i] = static_cast<SableWChar>(in[2 * i] | (in[2 * i + 1] << 8));
      length_ += step;
      done += step;
    }
    return last ? size : 2 * n;
  }

  // Units are reserved a step at a time, so that blocks fill up to their size.
  size_t Step() const { return std::max<size_t>(1, std::min<size_t>(64u << 10, blockUnits_ / 4)); }

  size_t ConvertAnsi(const unsigned char* b, size_t size, bool last) {
    size_t done = 0;
    while (size - done > Step()) {
      const size_t used = ConvertAnsiStep(b + done, Step(), false);
      // A run of other bytes as long as the step is converted with the rest.
      if (used == 0) break;
      done += used;
    }
    return done + ConvertAnsiStep(b + done, size - done, last);
  }

  size_t ConvertAnsiStep(const unsigned char* b, size_t size, bool last) {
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
  size_t blockUnits_;
  size_t overlapUnits_;
  size_t expectedUnits_ = 0;
  Encoding encoding_ = Encoding::kUnknown;
  std::vector<XmlTextBlock> sealed_;  // the blocks before units_
  size_t produced_ = 0;               // units in them, each overlap counted once
  std::unique_ptr<SableWChar[]> units_;
  size_t length_ = 0;
  size_t capacity_ = 0;
  size_t overlap_ = 0;                // units at the start of units_ that repeat the block before
  std::vector<unsigned char> pending_;  // bytes of a run that the next piece may continue
};

// The outcome of a parse that may be done again in one block.
enum class Parsed { kFailed, kDone, kRetry };

// The text is handed to the tree, which keeps its strings in it instead of copying them. A text of
// several blocks that fails gives kRetry when retry is set: an item longer than the overlap may
// have met a block's end, so only the parse in one block tells, and its error is the one kept.
Parsed ParseBlocks(std::vector<XmlTextBlock> blocks, XmlNode& root, bool retry) {
  retry = retry && blocks.size() > 1;
  bool rootClosed = false;
  // A context of the parse's own: parses on other threads share only the first error kept.
  XmlParseContext context;
  const SableWChar* end = root.ParseOwnedBlocks(std::move(blocks), context, &rootClosed);
  const bool done = end != nullptr && (*end != 0 || rootClosed);
  if (!done && retry) return Parsed::kRetry;
  KeepFirstParseError(context);
  return done ? Parsed::kDone : Parsed::kFailed;
}

int32_t ParseBytes(const char* bytes, size_t size, XmlNode& root, size_t blockUnits, size_t overlapUnits,
                   bool retry) {
  TextBuilder builder(size, blockUnits, overlapUnits);
  if (size != 0) builder.Piece(bytes, size);
  const Parsed parsed = ParseBlocks(builder.Finish(), root, retry);
  if (parsed == Parsed::kRetry) {
    root.Clear();  // the blocks and their tree go before the one block is made
    return ParseBytes(bytes, size, root, kOneBlock, 0, false);
  }
  return parsed == Parsed::kDone ? 1 : 0;
}

int32_t ParseFile(const WString& path, XmlNode& root, size_t blockUnits) {
  TextBuilder builder(0, blockUnits);
  // The file's size arrives before its first piece, so the text is allocated once.
  const ReadFileStatus status = ReadFileInPieces(path, builder, builder.ExpectedBytes());
  if (status == ReadFileStatus::kCannotOpen || status == ReadFileStatus::kNotRegularFile) {
    ShowAlert(SABLE_WIDE("Unable to open xml config file"));
    return 0;
  }
  if (status != ReadFileStatus::kOk) return 0;
  const Parsed parsed = ParseBlocks(builder.Finish(), root, blockUnits != kOneBlock);
  // As for bytes: read again into one block for the real outcome.
  if (parsed == Parsed::kRetry) {
    root.Clear();
    return ParseFile(path, root, kOneBlock);
  }
  return parsed == Parsed::kDone ? 1 : 0;
}

}  // namespace

WString DecodeConfigText(const char* bytes, size_t size) {
  TextBuilder builder(size, kOneBlock, 0);
  if (size != 0) builder.Piece(bytes, size);
  const std::vector<XmlTextBlock> blocks = builder.Finish();
  const SableWChar* units = blocks[0].units.get();
  size_t length = 0;
  while (length < blocks[0].length && units[length] != 0) ++length;
  return WString(units, length);
}

int32_t ParseConfigBytes(const char* bytes, size_t size, XmlNode& root) noexcept {
  return ParseConfigBytesInBlocks(bytes, size, root, kBlockUnits, kOverlapUnits);
}

int32_t ParseConfigBytesInBlocks(const char* bytes, size_t size, XmlNode& root, size_t blockUnits,
                                 size_t overlapUnits, bool retry) noexcept {
  try {
    return ParseBytes(bytes, size, root, blockUnits, overlapUnits, retry);
  } catch (...) {
    return 0;
  }
}

int32_t ParseConfigFile(const WString& path, XmlNode& root) noexcept {
  try {
    return ParseFile(path, root, kBlockUnits);
  } catch (...) {
    return 0;
  }
}

}  // namespace sable

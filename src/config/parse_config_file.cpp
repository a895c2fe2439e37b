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

// A configuration's text is parsed from a window of this many units, refilled as the parser
// moves on, so that a file's text is never held whole: the tree keeps copies of its strings,
// which are far fewer units than the text. Each refill keeps the last kOverlapUnits, within which
// the parser moves on between two markup items.
constexpr size_t kWindowUnits = 1u << 20;
constexpr size_t kOverlapUnits = 256u << 10;
// Bytes converted at a time: small enough to stay in the processor's cache.
constexpr size_t kPieceBytes = 128u << 10;

// Taken as uint64_t so that 32-bit builds see no comparison that is always false.
bool FitsIn32Bits(uint64_t n) { return n <= 0xFFFFFFFFull; }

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

// Builds the parser's text from a file's bytes as they arrive, piece by piece, appending to one
// buffer of units that grows as needed; the window drops all but its tail before each refill.
//
// ASCII bytes are the same characters in every ANSI code page, and they are most of a
// configuration file, so runs of them are widened here directly. A run of other bytes goes to the
// platform's conversion as far as the next byte below 0x40: such a byte is neither a lead nor a
// trail byte in any ANSI code page (nor part of a UTF-8 sequence), so it always starts a character
// and the runs convert exactly as the whole would. A run that reaches the end of a piece waits for
// the next one.
class TextBuilder {
 public:
  // expectedBytes and firstUnits size the buffer once the encoding is known: for the units that
  // many bytes give, but no more than firstUnits.
  TextBuilder(uint64_t expectedBytes, size_t firstUnits) : expectedBytes_(expectedBytes), firstUnits_(firstUnits) {}

  void Append(const char* bytes, size_t size) {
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

  // Converts what waits for more bytes: the bytes have ended.
  void Finish() {
    Convert(pending_.data(), pending_.size(), true);
    pending_.clear();
  }

  // Keeps the last keep units only, at the start.
  void KeepTail(size_t keep) {
    keep = std::min(keep, length_);
    std::memmove(units_.get(), units_.get() + length_ - keep, keep * sizeof(SableWChar));
    length_ = keep;
  }

  // Keeps the first length units only.
  void Truncate(size_t length) { length_ = std::min(length, length_); }

  size_t Length() const { return length_; }

  // The units, with a zero after them.
  SableWChar* Terminated() {
    Reserve(0);
    units_[length_] = 0;
    return units_.get();
  }

  std::unique_ptr<SableWChar[]> TakeTerminated() {
    Terminated();
    capacity_ = 0;
    return std::move(units_);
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
      Reserve(static_cast<size_t>(std::min<uint64_t>(units, firstUnits_)));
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
  size_t firstUnits_;
  Encoding encoding_ = Encoding::kUnknown;
  std::unique_ptr<SableWChar[]> units_;
  size_t length_ = 0;
  size_t capacity_ = 0;
  std::vector<unsigned char> pending_;  // bytes of a run that the next piece may continue
};

// Where the bytes come from, a piece at a time.
class ByteFeed {
 public:
  // Sets *bytes to the next at most `most` bytes and gives their count: 0 at the end, -1 after a
  // read error.
  virtual ptrdiff_t Next(const char** bytes, size_t most) = 0;

 protected:
  ~ByteFeed() = default;
};

class MemoryFeed final : public ByteFeed {
 public:
  MemoryFeed(const char* bytes, size_t size) : bytes_(bytes), left_(size) {}
  ptrdiff_t Next(const char** bytes, size_t most) override {
    const size_t n = std::min(most, left_);
    *bytes = bytes_;
    bytes_ += n;
    left_ -= n;
    return static_cast<ptrdiff_t>(n);
  }

 private:
  const char* bytes_;
  size_t left_;
};

class FileFeed final : public ByteFeed {
 public:
  explicit FileFeed(FileReader& file) : file_(file), buffer_(new char[kPieceBytes]) {}
  ptrdiff_t Next(const char** bytes, size_t most) override {
    *bytes = buffer_.get();
    return file_.Read(buffer_.get(), std::min(most, kPieceBytes));
  }

 private:
  FileReader& file_;
  std::unique_ptr<char[]> buffer_;
};

// Fills text from feed until the bytes end; false after a read error.
bool ConvertAll(ByteFeed& feed, TextBuilder& text) {
  for (;;) {
    const char* bytes = nullptr;
    const ptrdiff_t n = feed.Next(&bytes, kPieceBytes);
    if (n < 0) return false;
    if (n == 0) break;
    text.Append(bytes, static_cast<size_t>(n));
  }
  text.Finish();
  return true;
}

// The text as the parser takes it: a window of windowUnits, refilled from feed as it moves on.
class TextWindow final : public XmlTextSource {
 public:
  TextWindow(ByteFeed& feed, uint64_t expectedBytes, size_t windowUnits, size_t overlapUnits)
      : feed_(feed),
        windowUnits_(std::max<size_t>(windowUnits, 2)),
        overlapUnits_(std::min(overlapUnits, windowUnits_ / 2)),
        text_(expectedBytes, windowUnits_) {}

  size_t Overlap() const override { return overlapUnits_; }

  SableWChar* NextBlock(size_t* length, bool* last) override {
    if (started_) text_.KeepTail(overlapUnits_);
    started_ = true;
    const size_t carried = text_.Length();
    while (!ended_ && text_.Length() < windowUnits_) {
      const char* bytes = nullptr;
      const ptrdiff_t n = feed_.Next(&bytes, windowUnits_ - text_.Length());
      if (n <= 0) {
        // After a read error the text seems to end here; the caller fails the parse.
        readFailed_ = n < 0;
        if (n == 0) text_.Finish();
        ended_ = true;
        break;
      }
      text_.Append(bytes, static_cast<size_t>(n));
    }
    // Lengths in the tree are held in 32 bits: a longer block (a run of other bytes that long)
    // ends the text after what the block before left, and the parse fails.
    if (!FitsIn32Bits(text_.Length())) {
      text_.Truncate(carried);
      tooLong_ = true;
      ended_ = true;
    }
    *length = text_.Length();
    *last = ended_;
    blocks_ += 1;
    return text_.Terminated();
  }

  // The text could not be taken whole: a read error, or a block too long.
  bool Failed() const { return readFailed_ || tooLong_; }
  // Whether the whole text came in the first block, so that a parse in one piece is the same.
  bool HeldWhole() const { return blocks_ == 1 && ended_; }

 private:
  ByteFeed& feed_;
  size_t windowUnits_;
  size_t overlapUnits_;
  TextBuilder text_;
  bool started_ = false;
  bool ended_ = false;
  bool readFailed_ = false;
  bool tooLong_ = false;
  size_t blocks_ = 0;
};

// The outcome of a parse that may be done again in one piece.
enum class Parsed { kFailed, kDone, kRetry };

// A text of several blocks that fails gives kRetry when retry is set: an item longer than the
// overlap may have met a block's end, so only the parse in one piece tells, and its error is the
// one kept.
Parsed ParseWindow(TextWindow& window, XmlNode& root, bool retry) {
  bool rootClosed = false;
  // A context of the parse's own: parses on other threads share only the first error kept.
  XmlParseContext context;
  const SableWChar* end = root.ParseStream(window, context, &rootClosed);
  if (window.Failed()) return Parsed::kFailed;
  const bool done = end != nullptr && (*end != 0 || rootClosed);
  if (!done && retry && !window.HeldWhole()) return Parsed::kRetry;
  KeepFirstParseError(context);
  return done ? Parsed::kDone : Parsed::kFailed;
}

// The parse of the whole text in one piece, for the real outcome of a parse in blocks that failed.
int32_t ParseWhole(ByteFeed& feed, uint64_t expectedBytes, XmlNode& root) {
  // The tree of the parse in blocks goes before the whole text is made, its root's name and text
  // too: a root that kept a text would not read its first character data, and the outcome
  // would not be the whole text's.
  root.Reset();
  TextBuilder text(expectedBytes, static_cast<size_t>(-1));
  if (!ConvertAll(feed, text)) return 0;
  const size_t length = text.Length();
  bool rootClosed = false;
  XmlParseContext context;
  const SableWChar* end = root.ParseOwnedText(text.TakeTerminated(), length, context, &rootClosed);
  KeepFirstParseError(context);
  return end != nullptr && (*end != 0 || rootClosed) ? 1 : 0;
}

int32_t ParseBytes(const char* bytes, size_t size, XmlNode& root, size_t windowUnits, size_t overlapUnits,
                   bool retry) {
  MemoryFeed feed(bytes, size);
  TextWindow window(feed, size, windowUnits, overlapUnits);
  const Parsed parsed = ParseWindow(window, root, retry);
  if (parsed == Parsed::kRetry) {
    MemoryFeed again(bytes, size);
    return ParseWhole(again, size, root);
  }
  return parsed == Parsed::kDone ? 1 : 0;
}

int32_t ParseFile(const WString& path, XmlNode& root) {
  FileReader file;
  const ReadFileStatus status = file.Open(path);
  if (status == ReadFileStatus::kCannotOpen || status == ReadFileStatus::kNotRegularFile) {
    ShowAlert(SABLE_WIDE("Unable to open xml config file"));
    return 0;
  }
  if (status != ReadFileStatus::kOk) return 0;
  FileFeed feed(file);
  TextWindow window(feed, file.Size(), kWindowUnits, kOverlapUnits);
  const Parsed parsed = ParseWindow(window, root, true);
  if (parsed != Parsed::kRetry) return parsed == Parsed::kDone ? 1 : 0;
  // As for bytes: read again, from the start, for the real outcome.
  FileReader again;
  if (again.Open(path) != ReadFileStatus::kOk) return 0;
  FileFeed againFeed(again);
  return ParseWhole(againFeed, again.Size(), root);
}

}  // namespace

WString DecodeConfigText(const char* bytes, size_t size) {
  MemoryFeed feed(bytes, size);
  TextBuilder text(size, static_cast<size_t>(-1));
  ConvertAll(feed, text);
  const SableWChar* units = text.Terminated();
  size_t length = 0;
  while (length < text.Length() && units[length] != 0) ++length;
  return WString(units, length);
}

int32_t ParseConfigBytes(const char* bytes, size_t size, XmlNode& root) noexcept {
  return ParseConfigBytesInBlocks(bytes, size, root, kWindowUnits, kOverlapUnits);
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
    return ParseFile(path, root);
  } catch (...) {
    return 0;
  }
}

}  // namespace sable

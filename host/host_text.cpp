// Text helpers of the host.
#include "host/host_text.h"

#include <cstdio>
#include <cstring>

#include "host/commands.h"
#include "platform/text_codec.h"

namespace sable::host {

// Turns the host's values into console text and converts between wide text and UTF-8. The size and
// rate formatters scale by 1024 before printing into a local buffer, and the column formatters
// finish in PadLeft, which measures text through DisplayWidth. PrintError flushes standard output
// first, so that earlier output comes before the error when both streams share a terminal.
void PrintError(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "sable: error: %s\n", message.c_str());
}

std::string Narrow(const SableWChar* text) {
  if (text == nullptr) return std::string();
  return WideToUtf8(WStringView(text, WideLength(text)));
}

// The call needs its sable:: prefix: the plain name would find the host's own overloads.
std::string FieldText(const SableWChar* field, size_t capacity) {
  return WideToUtf8(sable::FieldText(field, capacity));
}

WString Widen(const std::string& utf8) { return Utf8ToWide(utf8); }

namespace {

std::string Scaled(double value, const char* suffix) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  // 1536 becomes 1.5 with unit 1, printed as "1.50 KiB". The bound on unit keeps the index inside
  // kUnits, so larger values simply stay in TiB.
  while (value >= 1024.0 && unit < 4) {
    value /= 1024.0;
    ++unit;
  }
  char buffer[48];
  if (unit == 0) {
    std::snprintf(buffer, sizeof(buffer), "%.0f %s%s", value, kUnits[0], suffix);
  } else {
    const char* format = value >= 100.0 ? "%.0f %s%s" : value >= 10.0 ? "%.1f %s%s" : "%.2f %s%s";
    std::snprintf(buffer, sizeof(buffer), format, value, kUnits[unit], suffix);
  }
  return buffer;
}

}  // namespace

std::string FormatBytes(uint64_t bytes) { return Scaled(static_cast<double>(bytes), ""); }

std::string FormatRate(double bytesPerSecond) {
  // Written as a negated comparison so that NaN, which fails every ordering test, becomes 0 along
  // with negative values.
  if (!(bytesPerSecond >= 0.0)) bytesPerSecond = 0.0;
  // Always one decimal, so that the column keeps its width from row to row.
  static const char* const kUnits[] = {"B/s", "KiB/s", "MiB/s", "GiB/s"};
  int unit = 0;
  while (bytesPerSecond >= 1024.0 && unit < 3) {
    bytesPerSecond /= 1024.0;
    ++unit;
  }
  char buffer[48];
  std::snprintf(buffer, sizeof(buffer), "%.1f %s", bytesPerSecond, kUnits[unit]);
  return PadLeft(buffer, 12);
}

std::string FormatSeconds(double seconds) {
  if (!(seconds >= 0.0)) seconds = 0.0;
  char buffer[48];
  std::snprintf(buffer, sizeof(buffer), "%.2f s", seconds);
  return PadLeft(buffer, 8);
}

std::string FormatHex32(uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof(buffer), "0x%08X", static_cast<unsigned>(value));
  return buffer;
}

// The cast keeps the bit pattern of negative results: -1 prints as 0xFFFFFFFF.
std::string FormatResult(int32_t result) { return FormatHex32(static_cast<uint32_t>(result)); }

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  // Read as unsigned, the bytes of multi-byte UTF-8 characters are 0x80 or more and pass through
  // unchanged; as negative chars they would count as control characters.
  for (unsigned char c : text) {
    if (c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char buffer[8];
      std::snprintf(buffer, sizeof(buffer), "\\x%02X", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

size_t DisplayWidth(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so a two-byte letter
    // takes one column.
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string PadRight(const std::string& text, size_t width) {
  const size_t have = DisplayWidth(text);
  // The comparison must come before the subtraction, which would wrap around for text longer than
  // width.
  return have >= width ? text : text + std::string(width - have, ' ');
}

std::string PadLeft(const std::string& text, size_t width) {
  const size_t have = DisplayWidth(text);
  return have >= width ? text : std::string(width - have, ' ') + text;
}

std::string SystemErrorText(int error) { return error == 0 ? "unknown error" : std::strerror(error); }

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace sable::host

// Text helpers of the host: UTF-8 for the console and JSON, wide text for the library, sizes.
#ifndef SABLE_HOST_HOST_TEXT_H
#define SABLE_HOST_HOST_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/wide_text.h"

namespace sable::host {

// UTF-8 of a zero-terminated wide text; empty for null.
std::string Narrow(const SableWChar* text);

// UTF-8 of a fixed text field: the units up to the terminator, or all capacity units when the
// field holds none (a record from a careless writer must not make the host read past it).
std::string FieldText(const SableWChar* field, size_t capacity);

template <size_t N>
std::string FieldText(const SableWChar (&field)[N]) {
  return FieldText(field, N);
}

// Wide text of UTF-8; invalid bytes become U+FFFD.
WString Widen(const std::string& utf8);

// "512 B", "12.0 KiB", "1.50 MiB", "2.00 GiB": binary units, three significant digits.
std::string FormatBytes(uint64_t bytes);

// Bytes per second in the units of FormatBytes, right-aligned in 12 columns: "  63.2 MiB/s".
std::string FormatRate(double bytesPerSecond);

// Seconds right-aligned in 8 columns with two decimals: "    0.05 s".
std::string FormatSeconds(double seconds);

// "0x0000ABCD".
std::string FormatHex32(uint32_t value);

// A result code as eight upper-case hexadecimal digits: "0x80048005".
std::string FormatResult(int32_t result);

// The text between quotation marks, with quotation marks escaped and control characters shown
// as \xNN, so that a value with blanks or an empty value stays visible. Backslashes stay as
// they are: they are path separators on Windows.
std::string Quoted(const std::string& text);

// Left- or right-aligned in width columns (counted in code points); longer text is not cut.
std::string PadRight(const std::string& text, size_t width);
std::string PadLeft(const std::string& text, size_t width);

// Number of code points of UTF-8 text.
size_t DisplayWidth(const std::string& text);

// The system's text for an errno value ("No space left on device"); "unknown error" for 0.
std::string SystemErrorText(int error);

// ASCII letters A-Z folded to a-z, as the library compares IDs.
bool EqualsIgnoringCase(const std::string& a, const std::string& b);

}  // namespace sable::host

#endif  // SABLE_HOST_HOST_TEXT_H

// Conversion between wide text and the system's ANSI code page (UTF-8 on Linux).
#ifndef SABLE_PLATFORM_TEXT_CODEC_H
#define SABLE_PLATFORM_TEXT_CODEC_H

#include <cstddef>
#include <string>

#include "platform/wide_text.h"

namespace sable {

// Converts length bytes of ANSI text. On Linux invalid UTF-8 becomes U+FFFD. Embedded zero
// bytes are kept. Throws std::bad_alloc only.
WString AnsiToWide(const char* bytes, size_t length);

// Converts wide text to ANSI (UTF-8 on Linux; unpaired surrogates become U+FFFD).
std::string WideToAnsi(WStringView text);

// Conversions to and from UTF-8 on every platform, for hosts and tests.
WString Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(WStringView text);

}  // namespace sable

#endif  // SABLE_PLATFORM_TEXT_CODEC_H

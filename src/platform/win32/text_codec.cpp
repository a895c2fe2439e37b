// ANSI conversion with the system's ANSI code page.
#include "platform/text_codec.h"

#include <windows.h>

namespace sable {

// Converts between the system's ANSI code page and wide text. Both directions call the system
// twice: once to learn the length, once to fill a string of that size. Empty input, or a failed
// first call, gives an empty string.
WString AnsiToWide(const char* bytes, size_t length) {
  WString out;
  if (length == 0) return out;
  const int n = MultiByteToWideChar(CP_ACP, 0, bytes, static_cast<int>(length), nullptr, 0);
  if (n <= 0) return out;
  out.resize(static_cast<size_t>(n));
  MultiByteToWideChar(CP_ACP, 0, bytes, static_cast<int>(length), &out[0], n);
  return out;
}

std::string WideToAnsi(WStringView text) {
  std::string out;
  if (text.empty()) return out;
  // The length is passed explicitly, so no terminator is needed or counted.
  const int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                    nullptr, nullptr);
  if (n <= 0) return out;
  out.resize(static_cast<size_t>(n));
  WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
  return out;
}

}  // namespace sable

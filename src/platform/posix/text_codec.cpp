// The Linux ANSI code page is UTF-8.
#include "platform/text_codec.h"

namespace sable {

WString AnsiToWide(const char* bytes, size_t length) { return Utf8ToWide(std::string_view(bytes, length)); }

std::string WideToAnsi(WStringView text) { return WideToUtf8(text); }

}  // namespace sable

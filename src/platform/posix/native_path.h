// Wide paths as Linux system calls take them: UTF-8, with backslashes as separators too.
#ifndef SABLE_PLATFORM_POSIX_NATIVE_PATH_H
#define SABLE_PLATFORM_POSIX_NATIVE_PATH_H

#include <string>

#include "platform/text_codec.h"

namespace sable {

inline std::string NativePath(WStringView path) {
  std::string native = WideToUtf8(path);
  for (char& c : native) {
    if (c == '\\') c = '/';
  }
  return native;
}

}  // namespace sable

#endif  // SABLE_PLATFORM_POSIX_NATIVE_PATH_H

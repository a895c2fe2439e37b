// Environment variables through the Win32 process environment.
#include "platform/environment.h"

#include <windows.h>

namespace sable {

bool ReadEnvironmentText(WStringView name, WString& value) {
  value.clear();
  const WString wideName(name);
  // The value may change between the two calls, so ask again until it fits.
  DWORD capacity = 256;
  for (;;) {
    WString buffer(capacity, L'\0');
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(wideName.c_str(), &buffer[0], capacity);
    if (n == 0) return GetLastError() != ERROR_ENVVAR_NOT_FOUND;  // set, but empty
    if (n < capacity) {
      buffer.resize(n);
      value = buffer;
      return true;
    }
    capacity = n;
  }
}

bool WriteEnvironmentText(WStringView name, const WString* value) {
  const WString wideName(name);
  return SetEnvironmentVariableW(wideName.c_str(), value == nullptr ? nullptr : value->c_str()) != 0;
}

}  // namespace sable

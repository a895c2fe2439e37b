// Module file names from the loader.
#include "platform/module_path.h"

#include <windows.h>

namespace sable {
namespace {

void AnchorInThisModule() {}

WString FileNameOf(HMODULE module) {
  // Long enough for any path the system accepts.
  WString buffer(32768, L'\0');
  const DWORD n = GetModuleFileNameW(module, &buffer[0], static_cast<DWORD>(buffer.size()));
  if (n == 0 || n >= buffer.size()) return WString();
  buffer.resize(n);
  return buffer;
}

}  // namespace

WString ThisModuleFileName() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&AnchorInThisModule), &module)) {
    return WString();
  }
  return FileNameOf(module);
}

WString HostExecutableFileName() { return FileNameOf(nullptr); }

}  // namespace sable

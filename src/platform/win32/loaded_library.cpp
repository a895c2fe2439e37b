// Run-time loading through the system loader.
#include "platform/loaded_library.h"

#include <windows.h>

namespace sable {

// Loads a library on construction, finds its exports by name and frees it on destruction, so
// pointers from Find must not outlive the object. If building the error text throws, the null
// handle alone still marks the failure.
LoadedLibrary::LoadedLibrary(const WString& path) noexcept {
  handle_ = reinterpret_cast<void*>(LoadLibraryW(path.c_str()));
  if (handle_ == nullptr) {
    try {
      error_ = "LoadLibraryW failed with " + std::to_string(GetLastError());
    } catch (...) {
    }
  }
}

LoadedLibrary::~LoadedLibrary() {
  if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
}

void* LoadedLibrary::Find(const char* exportName) const noexcept {
  return handle_ != nullptr ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), exportName))
                            : nullptr;
}

}  // namespace sable

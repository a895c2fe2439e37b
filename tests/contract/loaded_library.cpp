// Run-time loading for contract tests; tests may use the system's loader directly.
#include "loaded_library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>
#endif

namespace sable::testing {

#if defined(_WIN32)

// Opens a library that lies in the running executable's folder, with one implementation for
// Windows and one for systems with dlopen. A failed load leaves handle_ null and a text in error_;
// Find and the destructor check handle_, so such an object can still be queried and destroyed.
// Addresses from Find hold only while the object lives, because its destructor gives the library
// back to the loader.
LoadedLibrary::LoadedLibrary(const std::string& fileName) {
  wchar_t exe[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring path(exe, n);
  // Keeps the separator: "C:\t\a.exe" becomes "C:\t\". With no separator, npos + 1 wraps to 0 and
  // the path becomes empty.
  path.erase(path.find_last_of(L"\\/") + 1);
  path.append(fileName.begin(), fileName.end());
  handle_ = reinterpret_cast<void*>(LoadLibraryW(path.c_str()));
  if (!handle_) error_ = "LoadLibraryW failed with " + std::to_string(GetLastError());
}

LoadedLibrary::~LoadedLibrary() {
  if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
}

void* LoadedLibrary::Find(const char* exportName) const {
  return handle_ ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), exportName)) : nullptr;
}

#else

LoadedLibrary::LoadedLibrary(const std::string& fileName) {
  char exe[PATH_MAX];
  // readlink writes no terminator, so the string is built from the returned length; a failure
  // gives -1 and an empty path.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  std::string path = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
  path.erase(path.find_last_of('/') + 1);
  path += fileName;
  // RTLD_NOW makes an unresolved symbol fail here and not at a later call; RTLD_LOCAL keeps the
  // library's exports out of the lookup of other libraries.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) error_ = dlerror();
}

LoadedLibrary::~LoadedLibrary() {
  if (handle_) dlclose(handle_);
}

void* LoadedLibrary::Find(const char* exportName) const { return handle_ ? dlsym(handle_, exportName) : nullptr; }

#endif

}  // namespace sable::testing

// Run-time loading through the dynamic loader.
#include "platform/loaded_library.h"

#include <dlfcn.h>

#include "platform/posix/native_path.h"

namespace sable {

// Loads a shared library for the lifetime of the object, binding its symbols at once; Find looks
// up exports until the destructor closes it.
LoadedLibrary::LoadedLibrary(const WString& path) noexcept {
  try {
    handle_ = dlopen(NativePath(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) error_ = dlerror();
  } catch (...) {
    // Converting the path may throw; the object then stays unloaded.
    handle_ = nullptr;
  }
}

LoadedLibrary::~LoadedLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

void* LoadedLibrary::Find(const char* exportName) const noexcept {
  return handle_ != nullptr ? dlsym(handle_, exportName) : nullptr;
}

}  // namespace sable

// A shared library loaded at run time, as a host loads the library; for hosts and tests.
#ifndef SABLE_PLATFORM_LOADED_LIBRARY_H
#define SABLE_PLATFORM_LOADED_LIBRARY_H

#include <string>

#include "platform/wide_text.h"

namespace sable {

// The library itself never loads anything this way. Loads the library at path (full path);
// unloads it on destruction.
class LoadedLibrary {
 public:
  explicit LoadedLibrary(const WString& path) noexcept;
  ~LoadedLibrary();
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  bool IsLoaded() const { return handle_ != nullptr; }
  // The export's address, or null.
  void* Find(const char* exportName) const noexcept;
  // What the loader said when loading failed.
  const std::string& Error() const { return error_; }

 private:
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace sable

#endif  // SABLE_PLATFORM_LOADED_LIBRARY_H

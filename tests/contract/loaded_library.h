// A shared library loaded at run time from the test executable's folder, as a host loads it.
#ifndef SABLE_TESTS_CONTRACT_LOADED_LIBRARY_H
#define SABLE_TESTS_CONTRACT_LOADED_LIBRARY_H

#include <string>

namespace sable::testing {

// Loads fileName from the folder of the running executable; unloads it on destruction.
class LoadedLibrary {
 public:
  explicit LoadedLibrary(const std::string& fileName);
  ~LoadedLibrary();
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  bool IsLoaded() const { return handle_ != nullptr; }
  // The export's address, or null.
  void* Find(const char* exportName) const;
  // What the loader said when loading failed.
  const std::string& Error() const { return error_; }

 private:
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace sable::testing

#endif  // SABLE_TESTS_CONTRACT_LOADED_LIBRARY_H

// A shared library loaded at run time from the test executable's folder, and raw vtable calls:
// the two ways a host meets the built library without linking to it.
#ifndef SABLE_TESTS_CONTRACT_LOADED_LIBRARY_H
#define SABLE_TESTS_CONTRACT_LOADED_LIBRARY_H

#include <string>

#include "sableframe/sable_types.h"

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

// Calls slot `slot` of object's table the way a host compiled by any compiler does: on 32-bit
// Windows `this` travels in ECX (thiscall), elsewhere as the first argument. GCC warns that the
// attribute sits on a non-member pointer when the template is not inlined, yet applies it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
template <typename Result, typename... Args>
Result CallSlot(void* object, int slot, Args... args) {
  typedef Result(SABLE_THISCALL * Function)(void*, Args...);
  void** table = *static_cast<void***>(object);
  return reinterpret_cast<Function>(table[slot])(object, args...);
}
#pragma GCC diagnostic pop

}  // namespace sable::testing

#endif  // SABLE_TESTS_CONTRACT_LOADED_LIBRARY_H

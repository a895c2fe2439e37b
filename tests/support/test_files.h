// Temporary folders and files for tests, with wide paths as the library takes them.
#ifndef SABLE_TESTS_SUPPORT_TEST_FILES_H
#define SABLE_TESTS_SUPPORT_TEST_FILES_H

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/module_path.h"
#include "platform/wide_text.h"

namespace sable::testing {

inline WString ToWide(const std::filesystem::path& path) {
  const std::u16string units = path.u16string();
  return WString(units.begin(), units.end());
}

inline std::filesystem::path FromWide(WStringView text) {
  return std::filesystem::path(std::u16string(text.begin(), text.end()));
}

// The folder of the module under test (the test executable, for unit tests).
inline std::filesystem::path ModuleFolder() { return FromWide(ThisModuleFileName()).parent_path(); }

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sets a file's write time to now plus offset seconds (Wine caches ini files by write time, so
// each rewrite needs a time of its own).
inline void SetWriteTime(const std::filesystem::path& path, std::chrono::seconds offset) {
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() + offset);
}

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::random_device seed;
    path_ = std::filesystem::temp_directory_path() / ("sable-test-" + std::to_string(seed()) + std::to_string(seed()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace sable::testing

#endif  // SABLE_TESTS_SUPPORT_TEST_FILES_H

// Paths of the host.
#include "host/host_paths.h"

#include <system_error>

#include "host/host_text.h"
#include "platform/module_path.h"

namespace sable::host {

fs::path PathFromUtf8(const std::string& text) { return fs::u8path(text); }

std::string PathText(const fs::path& path) { return path.u8string(); }

WString WidePath(const fs::path& path) { return Widen(path.u8string()); }

fs::path LibraryFolder() {
  const std::string exe = Narrow(HostExecutableFileName().c_str());
  if (exe.empty()) return fs::current_path();
  return PathFromUtf8(exe).parent_path();
}

bool IsRegularFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

fs::path DefaultConfigPath() {
  const fs::path folder = LibraryFolder();
  const fs::path inConfig = folder / "config" / "SableConfig.xml";
  std::error_code error;
  if (fs::exists(inConfig, error)) return inConfig;
  return folder / "SableConfig.xml";
}

fs::path UserPath(const std::string& argument) {
  std::error_code error;
  const fs::path given = PathFromUtf8(argument);
  fs::path absolute = fs::absolute(given, error);
  if (error) return given;
  return absolute.lexically_normal();
}

}  // namespace sable::host

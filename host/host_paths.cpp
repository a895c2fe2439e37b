// Paths of the host.
#include "host/host_paths.h"

#include <system_error>

#include "host/host_text.h"
#include "platform/module_path.h"

namespace sable::host {

// Converts between UTF-8 text and filesystem paths, finds the default configuration from the
// executable's folder, and explains why a path cannot serve as a file. MissingFileMessage takes
// its reason from WhyNotAFile, which looks for a near match through NameDifferingInCase once
// nothing is found at the path. The type and existence checks take an error_code, so a failing
// check counts as "no" instead of throwing.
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
  const fs::path beside = folder / "SableConfig.xml";
  std::error_code error;
  // The fallback counts only when it is there: a message about a missing configuration names
  // the path a user is meant to fill.
  if (fs::exists(inConfig, error) || !fs::exists(beside, error)) return inConfig;
  return beside;
}

fs::path NameDifferingInCase(const fs::path& path) {
  std::error_code error;
  const std::string wanted = PathText(path.filename());
  for (const fs::directory_entry& entry : fs::directory_iterator(path.parent_path(), error)) {
    const std::string name = PathText(entry.path().filename());
    // The exact name is skipped: asked about A.bin, a folder holding both A.bin and a.bin yields
    // a.bin.
    if (name != wanted && EqualsIgnoringCase(name, wanted)) return entry.path();
  }
  return fs::path();
}

// Meant for a path that already failed IsRegularFile; a regular file would get the pipe-or-device
// text. Folders are tested first because they exist too.
std::string WhyNotAFile(const fs::path& path) {
  std::error_code error;
  if (fs::is_directory(path, error)) return " is a folder, not a file";
  if (fs::exists(path, error)) return " is not a regular file (a pipe, a device or a socket)";
  std::string message = " not found";
  const fs::path similar = NameDifferingInCase(path);
  if (!similar.empty()) {
    message += " (" + Quoted(PathText(similar)) + " differs only in case: names are case-sensitive here; rename it to " +
               Quoted(PathText(path.filename())) + ")";
  }
  return message;
}

std::string MissingFileMessage(const std::string& what, const fs::path& path) {
  return what + " " + Quoted(PathText(path)) + WhyNotAFile(path);
}

fs::path UserPath(const std::string& argument) {
  std::error_code error;
  const fs::path given = PathFromUtf8(argument);
  fs::path absolute = fs::absolute(given, error);
  if (error) return given;
  // Resolves . and .. by text alone, without asking the disk: ../fw/a.bin given in /work/x becomes
  // /work/fw/a.bin.
  return absolute.lexically_normal();
}

}  // namespace sable::host

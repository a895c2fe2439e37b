// Where the host finds the library's folder and the default configuration, and how it turns
// the user's paths into the absolute paths the library needs.
#ifndef SABLE_HOST_HOST_PATHS_H
#define SABLE_HOST_HOST_PATHS_H

#include <filesystem>
#include <string>

#include "platform/wide_text.h"

namespace sable::host {

namespace fs = std::filesystem;

// The folder of the sable executable. The library, RookPlatform and the sample configuration
// are shipped beside it (bin/), so this is also the library's folder.
fs::path LibraryFolder();

// The configuration the library itself reads: config/SableConfig.xml beside the library, or
// SableConfig.xml beside it when only that one exists.
fs::path DefaultConfigPath();

// Another entry of path's folder whose name equals path's ignoring case, or empty.
fs::path NameDifferingInCase(const fs::path& path);

// Why path cannot be read as a file, as the end of a sentence: " is a folder, not a file",
// " is not a regular file (...)", or " not found" (with a name that differs only in case).
std::string WhyNotAFile(const fs::path& path);

// what + " \"path\"" and why it cannot be read as a file: a folder, not a regular file, or not
// found (with a name that differs only in case, when the folder holds one).
std::string MissingFileMessage(const std::string& what, const fs::path& path);

// A path from the command line made absolute against the current directory. The library
// resolves relative names against its own folder, so the host never hands it one.
fs::path UserPath(const std::string& argument);

// A path from UTF-8 text, and back; native separators.
fs::path PathFromUtf8(const std::string& text);
std::string PathText(const fs::path& path);

// The path as the library takes it.
WString WidePath(const fs::path& path);

// True when a regular file (or a link to one) is at path.
bool IsRegularFile(const fs::path& path);

}  // namespace sable::host

#endif  // SABLE_HOST_HOST_PATHS_H

// Files and folders through POSIX calls. Linux has no share modes: a file another program holds
// open can still be read.
#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/posix/native_path.h"

namespace sable {
// Answers questions about paths, reads regular files, lists folders and builds absolute paths.
// Wide paths pass through NativePath on their way to the system, and names coming back are turned
// from UTF-8 into wide text. FileReader keeps one descriptor in handle_, with -1 for none: Open
// replaces it, Read draws on it and the destructor closes it.
bool PathExists(const WString& path) {
  struct stat info {};
  return !path.empty() && stat(NativePath(path).c_str(), &info) == 0;
}

bool IsDirectory(const WString& path) {
  struct stat info {};
  return !path.empty() && stat(NativePath(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

FileReader::~FileReader() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

ReadFileStatus FileReader::Open(const WString& path) {
  if (handle_ >= 0) close(static_cast<int>(handle_));
  // Reset before the new open, so that a failed Open leaves no closed descriptor behind for Read
  // or the destructor.
  handle_ = -1;
  // Opened without blocking: opening a FIFO for reading would otherwise wait for a writer.
  const int fd = open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return ReadFileStatus::kCannotOpen;
  struct stat info {};
  ReadFileStatus status = ReadFileStatus::kOk;
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) status = ReadFileStatus::kCannotOpen;
  else if (!S_ISREG(info.st_mode)) status = ReadFileStatus::kNotRegularFile;
  if (status != ReadFileStatus::kOk) {
    close(fd);
    return status;
  }
  handle_ = fd;
  size_ = static_cast<uint64_t>(info.st_size);
  return ReadFileStatus::kOk;
}

// Gives the byte count, 0 at the end of the file, or -1 on failure or with no file open. A count
// below size does not by itself mean the end.
ptrdiff_t FileReader::Read(char* bytes, size_t size) {
  if (handle_ < 0) return -1;
  for (;;) {
    const ssize_t n = read(static_cast<int>(handle_), bytes, size);
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? -1 : static_cast<ptrdiff_t>(n);
  }
}

std::vector<DirectoryEntry> SearchDirectory(const WString& pattern) {
  std::vector<DirectoryEntry> entries;
  const std::string native = NativePath(pattern);
  const size_t slash = native.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : native.substr(0, slash));
  const std::string namePattern = slash == std::string::npos ? native : native.substr(slash + 1);
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return entries;
  // Closed on every way out: an allocation below may throw.
  const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, closedir);
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || fnmatch(namePattern.c_str(), name.c_str(), FNM_CASEFOLD) != 0) continue;
    struct stat info {};
    // stat follows links, so a dangling link, or an entry removed since readdir, is left out of
    // the list.
    if (stat((folder + "/" + name).c_str(), &info) != 0) continue;
    entries.push_back(DirectoryEntry{Utf8ToWide(name), static_cast<int64_t>(info.st_mtime), S_ISDIR(info.st_mode)});
  }
  return entries;
}

std::FILE* OpenSharedStream(const WString& path, const char* mode) {
  if (path.empty()) return nullptr;
  return std::fopen(NativePath(path).c_str(), mode);
}

WString CurrentDirectory() {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof(buffer)) == nullptr) return WString();
  return Utf8ToWide(buffer);
}

WString AbsolutePath(const WString& folder) {
  if (!folder.empty() && folder[0] == u'/') return folder;
  WString base = CurrentDirectory();
  if (folder.empty()) return base;
  WString rest = folder;
  // With "/srv" as the current directory, "\logs" becomes "/srv/logs": the backslash goes and the
  // separator is added below.
  if (rest[0] == u'\\') rest.erase(0, 1);
  if (base.empty() || base.back() != u'/') base.push_back(u'/');
  return base + rest;
}

}  // namespace sable

// Files and folders: existence, whole-file reads, folder search, the current directory.
#ifndef SABLE_PLATFORM_FILE_SYSTEM_H
#define SABLE_PLATFORM_FILE_SYSTEM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/wide_text.h"

namespace sable {

// True when a file or folder exists at path.
bool PathExists(const WString& path);

// True when path names a folder.
bool IsDirectory(const WString& path);

enum class ReadFileStatus {
  kOk,
  kCannotOpen,      // missing, not permitted, a folder, or (Windows) held open by another program
  kNotRegularFile,  // a FIFO, a device or a socket: refused without waiting for it
  kReadFailed,
};

// Reads the whole file at path, opened for reading and shared with nobody, into bytes. A folder
// or a file another program holds open cannot be opened. Never blocks on what is not a regular
// file: such a path is refused at once.
ReadFileStatus ReadWholeFile(const WString& path, std::vector<char>& bytes);

// A file opened as ReadWholeFile opens it, read a piece at a time by its caller, so that no copy
// of the whole file need be made. Closed on destruction.
class FileReader {
 public:
  FileReader() = default;
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // kOk, or kCannotOpen, kNotRegularFile or kReadFailed as ReadWholeFile gives them.
  ReadFileStatus Open(const WString& path);
  // The file's size when it was opened; a file that grows is still read to its end.
  uint64_t Size() const { return size_; }
  // Reads up to size bytes into bytes: the count read, 0 at the end of the file, or -1 after a
  // read error.
  ptrdiff_t Read(char* bytes, size_t size);

 private:
  intptr_t handle_ = -1;  // a descriptor or a HANDLE; -1 while closed
  uint64_t size_ = 0;
};

struct DirectoryEntry {
  WString name;              // the entry's own name, without folder
  int64_t lastWriteSeconds;  // last write time in whole seconds
  bool isDirectory;          // folders are listed too
};

// The entries that match pattern: a folder, a separator and a file-name pattern with "*" and
// "?", compared ignoring case ("C:\\cfg\\*.xml"). In the platform's search order.
std::vector<DirectoryEntry> SearchDirectory(const WString& pattern);

// Opens a buffered C stream by wide path with an fopen mode ("a+"), shared with every other
// reader and writer; null on failure.
std::FILE* OpenSharedStream(const WString& path, const char* mode);

// The process's current directory, without trailing separator.
WString CurrentDirectory();

// Makes folder absolute against the current directory (unchanged when already absolute).
WString AbsolutePath(const WString& folder);

}  // namespace sable

#endif  // SABLE_PLATFORM_FILE_SYSTEM_H

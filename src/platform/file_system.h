// Files and folders: existence, whole-file reads, folder search, the current directory.
#ifndef SABLE_PLATFORM_FILE_SYSTEM_H
#define SABLE_PLATFORM_FILE_SYSTEM_H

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

// Takes a file's bytes as ReadFileInPieces reads them.
class FilePieceSink {
 public:
  // Each piece in file order, never empty; a piece lives only during the call.
  virtual void Piece(const char* bytes, size_t size) = 0;

 protected:
  ~FilePieceSink() = default;
};

// Opens the file at path as ReadWholeFile does and hands its bytes to sink piece by piece through
// one small buffer, so that no copy of the whole file is made. expectedSize (when given) gets the
// file's size before the first piece. Gives kOk at the end of the file, kCannotOpen,
// kNotRegularFile or kReadFailed as ReadWholeFile does; an exception from sink, or std::bad_alloc for the buffer,
// leaves the call after the file was closed.
ReadFileStatus ReadFileInPieces(const WString& path, FilePieceSink& sink, uint64_t* expectedSize = nullptr);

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

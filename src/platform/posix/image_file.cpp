// Stamps by fstat, reads by pread: neither touches the mapping.
#include "platform/image_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace sable {
namespace {

// Stamps an open file by size and change time and reads byte ranges from it, the descriptor
// travelling inside a void pointer. Each read names its own offset, so the file position stays
// where it was.
int FdOf(void* file) { return static_cast<int>(reinterpret_cast<intptr_t>(file)); }

}  // namespace

bool ReadImageFileStamp(void* file, FileStamp* stamp, uint32_t* errorCode) noexcept {
  struct stat info {};
  if (fstat(FdOf(file), &info) != 0) {
    *errorCode = static_cast<uint32_t>(errno);
    return false;
  }
  stamp->size = static_cast<uint64_t>(info.st_size);
  // Nanoseconds in one number: 2 s and 5 ns give 2000000005.
  stamp->changed = static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
  return true;
}

bool ReadImageFileAt(void* file, uint64_t offset, void* buffer, size_t size, size_t* done,
                     uint32_t* errorCode) noexcept {
  *done = 0;
  while (*done < size) {
    const ssize_t n = pread(FdOf(file), static_cast<char*>(buffer) + *done, size - *done,
                            static_cast<off_t>(offset + *done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *errorCode = static_cast<uint32_t>(errno);
      return false;
    }
    // The end of the file is still success, with *done below size, so a caller that needs all
    // bytes must compare the two.
    if (n == 0) break;
    *done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace sable

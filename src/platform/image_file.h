// Reading a mapped download file through its open file (a descriptor's fileHandle), never
// through a view: a file cut short or rewritten under the mapping gives a short count or a new
// stamp, never a fault.
#ifndef SABLE_PLATFORM_IMAGE_FILE_H
#define SABLE_PLATFORM_IMAGE_FILE_H

#include <cstddef>
#include <cstdint>

namespace sable {

// What tells one version of an open file's content from another: its size and the time of its
// last change (nanoseconds where the system keeps them; on Linux the change time, which every
// write and truncation moves and no caller can set back).
struct FileStamp {
  uint64_t size = 0;
  int64_t changed = 0;
  bool operator==(const FileStamp& other) const { return size == other.size && changed == other.changed; }
  bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

// file is the open file that MapFileImage made (FileImageHandles::file). False with *errorCode
// (the platform's own) when the system refuses.
bool ReadImageFileStamp(void* file, FileStamp* stamp, uint32_t* errorCode) noexcept;

// Reads up to size bytes at offset into buffer; *done is the count read, less than size at the
// end of the file.
bool ReadImageFileAt(void* file, uint64_t offset, void* buffer, size_t size, size_t* done,
                     uint32_t* errorCode) noexcept;

}  // namespace sable

#endif  // SABLE_PLATFORM_IMAGE_FILE_H

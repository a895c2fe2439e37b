// Read-only named file mappings of download files, and the buffers of private images.
#ifndef SABLE_PLATFORM_FILE_MAPPING_H
#define SABLE_PLATFORM_FILE_MAPPING_H

#include <cstddef>
#include <cstdint>

#include "platform/wide_text.h"

namespace sable {

// Files, mappings and views are opaque pointer-sized values, null for none; they are what a
// download-file descriptor carries. Error codes are the platform's own (GetLastError, errno).
// Every operation may be called from any thread.

// True when name is absolute by this platform's rules and is opened as given: on Windows a
// leading "\\\\" or a drive part (a colon as second character), on Linux a leading "/".
bool IsAbsoluteFileName(WStringView name) noexcept;

// Opens an existing file at path for reading, shared with other readers only. On success stores
// the open file in *file (close it with CloseMappableFile) and gives true; otherwise gives false
// with *errorCode. On Linux a backslash in path counts as a separator, and anything but a regular
// file is refused.
bool OpenMappableFile(const WString& path, void** file, uint32_t* errorCode) noexcept;
void CloseMappableFile(void* file) noexcept;

// The full 64-bit size of an open file; false with *errorCode when it cannot be read.
bool ReadMappableFileSize(void* file, uint64_t* size, uint32_t* errorCode) noexcept;

enum class MappingOrigin {
  kCreated,   // a new mapping object now carries name
  kOpened,    // name already named a mapping of the same file: that object is given again
  kSeparate,  // name is held by this library for a different file: this file got an unnamed one
};

// A read-only mapping of the whole of file, under name. The library keeps a process-wide record
// of the names it holds with the identity of their files (volume and file index on Windows,
// device and inode on Linux), so a name never hands a caller another file's bytes. On Linux the
// names live only in that process-wide table. A file of 0 bytes cannot be mapped. Gives the
// mapping (close it with CloseReadOnlyMapping, one close per successful call) and *origin, or
// null with *errorCode.
void* OpenReadOnlyMapping(void* file, WStringView name, MappingOrigin* origin,
                          uint32_t* errorCode) noexcept;
void CloseReadOnlyMapping(void* mapping) noexcept;

// Maps a read-only view of the first length bytes of mapping (0: all of it). Gives its first
// byte, or null with *errorCode. The view stays valid after the mapping and the file are
// closed, until UnmapReadOnlyView.
const void* MapReadOnlyView(void* mapping, size_t length, uint32_t* errorCode) noexcept;
// Unmaps a view given by MapReadOnlyView; does nothing for null or an address that is no such
// view (on Windows the call then fails harmlessly).
void UnmapReadOnlyView(const void* view) noexcept;

// Copies length bytes at offset of the image behind a mapped descriptor (its open file and its
// mapping) into buffer, never through memory that a file cut shorter would fault on: Linux reads
// the open file (pread), since a view of a truncated file raises SIGBUS; Windows copies through a
// view of the mapping at that offset (Windows refuses to cut a file shorter while a mapping of it
// exists). Reaches past the first view, up to the file's end. Gives true with *copied, fewer than
// length when the file now ends before offset + length; false with *errorCode on a system
// failure.
bool CopyMappedImage(void* file, void* mapping, uint64_t offset, void* buffer, size_t length, size_t* copied,
                     uint32_t* errorCode) noexcept;

// A buffer of size bytes for a private image, uninitialised; null when memory runs out. Large
// buffers are backed by huge pages where the platform offers them, which makes their first
// touch several times cheaper. Free it with FreeImageBuffer only.
void* AllocateImageBuffer(size_t size) noexcept;
void FreeImageBuffer(void* buffer) noexcept;

}  // namespace sable

#endif  // SABLE_PLATFORM_FILE_MAPPING_H

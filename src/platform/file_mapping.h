// Download images as read-only named file mappings, and the buffers of private images.
#ifndef SABLE_PLATFORM_FILE_MAPPING_H
#define SABLE_PLATFORM_FILE_MAPPING_H

#include <cstddef>
#include <cstdint>

#include "platform/wide_text.h"

namespace sable {

// Every operation may be called from any thread. Error codes are the platform's own
// (GetLastError, errno).

// True when name is absolute by this platform's rules and is opened as given: on Windows a
// leading "\\\\" or a drive part (a colon as second character), on Linux a leading "/".
bool IsAbsoluteFileName(WStringView name) noexcept;

enum class MappingOrigin {
  kCreated,   // a new mapping object now carries name
  kOpened,    // name already named a mapping of the same file: that object is given again
  kSeparate,  // name is held by this library for a different file: this file got an unnamed one
};

// The step at which MapFileImage stopped.
enum class MapStep {
  kNone,      // it did not: the image is mapped
  kOpen,      // the file could not be opened
  kSize,      // its size could not be read
  kTooLarge,  // it is larger than the caller's largest file
  kMapping,   // the mapping could not be made (a file of 0 bytes cannot be mapped)
  kView,      // the view could not be mapped
};

// The system values of one image as a download-file descriptor carries them (fileHandle,
// mappingHandle, image); null for none.
struct FileImageHandles {
  void* file = nullptr;
  void* mapping = nullptr;
  const void* view = nullptr;
};

// An open file, its mapping and a view of it: three kinds that never stand in for each other.
struct FileHandle {
  void* raw = nullptr;
};
struct MappingHandle {
  void* raw = nullptr;
};
struct ViewHandle {
  const void* raw = nullptr;
};

// Gives back the values of an image that FileImage::Release handed over: the view, the file,
// then the mapping; null values are passed over.
void UnmapFileImage(const FileImageHandles& handles) noexcept;

// One image mapped by MapFileImage: the open file, its mapping and a view of its first bytes,
// given back on destruction (view, file, mapping, in this order) unless Release hands them over.
class FileImage {
 public:
  FileImage() = default;
  ~FileImage() { UnmapFileImage(Release()); }
  FileImage(FileImage&& other) noexcept { *this = static_cast<FileImage&&>(other); }
  FileImage& operator=(FileImage&& other) noexcept {
    if (this != &other) {
      UnmapFileImage(Release());
      file_ = other.file_;
      mapping_ = other.mapping_;
      view_ = other.view_;
      fileSize_ = other.fileSize_;
      origin_ = other.origin_;
      failedStep_ = other.failedStep_;
      errorCode_ = other.errorCode_;
      other.file_ = FileHandle{};
      other.mapping_ = MappingHandle{};
      other.view_ = ViewHandle{};
    }
    return *this;
  }
  FileImage(const FileImage&) = delete;
  FileImage& operator=(const FileImage&) = delete;

  bool IsMapped() const { return view_.raw != nullptr; }
  const void* View() const { return view_.raw; }
  uint64_t FileSize() const { return fileSize_; }          // known from MapStep::kTooLarge on
  MappingOrigin Origin() const { return origin_; }         // known from MapStep::kView on
  MapStep FailedStep() const { return failedStep_; }
  uint32_t ErrorCode() const { return errorCode_; }        // of the failed step; 0 for kTooLarge
  void* File() const { return file_.raw; }                 // the open file, for ReadImageFileAt

  // Hands the three values over, for a descriptor that UnloadRookFileInfo gives back through
  // UnmapFileImage; the image holds nothing afterwards.
  FileImageHandles Release() noexcept {
    const FileImageHandles handles{file_.raw, mapping_.raw, view_.raw};
    file_ = FileHandle{};
    mapping_ = MappingHandle{};
    view_ = ViewHandle{};
    return handles;
  }

 private:
  friend FileImage MapFileImage(const WString& path, WStringView name, uint64_t viewLimit,
                                uint64_t largestFile) noexcept;

  FileHandle file_;
  MappingHandle mapping_;
  ViewHandle view_;
  uint64_t fileSize_ = 0;
  MappingOrigin origin_ = MappingOrigin::kCreated;
  MapStep failedStep_ = MapStep::kNone;
  uint32_t errorCode_ = 0;
};

// A view limit that maps the whole file.
constexpr uint64_t kWholeFile = UINT64_MAX;

// Opens the existing file at path for reading, shared with other readers only; stops at kTooLarge
// when it holds more than largestFile bytes; maps the whole of it read-only under name (empty:
// without a name); and maps a view of its first min(size, viewLimit) bytes (viewLimit above 0). The library keeps a process-wide record of the names it holds
// with the identity of their files (volume and file index on Windows, device and inode on
// Linux), so a name never hands a caller another file's bytes; on Linux the names live only in
// that record. On Linux a backslash in path counts as a separator, and anything but a regular
// file is refused. On failure the image holds nothing and tells the step and its error code.
FileImage MapFileImage(const WString& path, WStringView name, uint64_t viewLimit, uint64_t largestFile) noexcept;

// A buffer of size bytes for a private image, uninitialised; null when memory runs out. Large
// buffers are backed by huge pages where the platform offers them, which makes their first
// touch several times cheaper. Free it with FreeImageBuffer only.
void* AllocateImageBuffer(size_t size) noexcept;
void FreeImageBuffer(void* buffer) noexcept;

}  // namespace sable

#endif  // SABLE_PLATFORM_FILE_MAPPING_H

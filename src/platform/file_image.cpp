// Mapping a file image as one task over the backend's steps, the same on both platforms.
#include "platform/file_image_steps.h"
#include "platform/file_mapping.h"

namespace sable {

using namespace file_image_steps;

// Runs the backend's steps in order: open, size, limit check, mapping, view. The lambda returns at
// the first step that fails, so each step can rely on the handles before it.
FileImage MapFileImage(const WString& path, WStringView name, uint64_t viewLimit, uint64_t largestFile) noexcept {
  FileImage image;
  image.failedStep_ = [&] {
    if (!OpenFile(path, &image.file_, &image.errorCode_)) return MapStep::kOpen;
    if (!ReadFileSize(image.file_, &image.fileSize_, &image.errorCode_)) return MapStep::kSize;
    if (image.fileSize_ > largestFile) return MapStep::kTooLarge;
    image.mapping_ = OpenMapping(image.file_, name, &image.origin_, &image.errorCode_);
    if (image.mapping_.raw == nullptr) return MapStep::kMapping;
    // With a limit of 4096, a 10000-byte file gets a 4096-byte view, and a 100-byte file a
    // 100-byte one.
    const uint64_t length = image.fileSize_ < viewLimit ? image.fileSize_ : viewLimit;
    image.view_ = MapView(image.mapping_, length, &image.errorCode_);
    return image.view_.raw == nullptr ? MapStep::kView : MapStep::kNone;
  }();
  // Release nulls the handles, so the destructor cannot close them again; the failed step and
  // error code stay readable.
  if (image.failedStep_ != MapStep::kNone) UnmapFileImage(image.Release());
  return image;
}

void UnmapFileImage(const FileImageHandles& handles) noexcept {
  UnmapView(ViewHandle{handles.view});
  CloseFile(FileHandle{handles.file});
  CloseMapping(MappingHandle{handles.mapping});
}

}  // namespace sable

// The steps of mapping a file image, one definition per backend, so that the sequence and the
// clean-up on failure (file_image.cpp) are written once for both platforms. Internal to the
// platform layer.
#ifndef SABLE_PLATFORM_FILE_IMAGE_STEPS_H
#define SABLE_PLATFORM_FILE_IMAGE_STEPS_H

#include <cstdint>

#include "platform/file_mapping.h"

namespace sable::file_image_steps {

// Each gives false or a null handle on failure, with the system's error code in *errorCode.
bool OpenFile(const WString& path, FileHandle* file, uint32_t* errorCode);
bool ReadFileSize(FileHandle file, uint64_t* size, uint32_t* errorCode);
MappingHandle OpenMapping(FileHandle file, WStringView name, MappingOrigin* origin, uint32_t* errorCode);
ViewHandle MapView(MappingHandle mapping, uint64_t length, uint32_t* errorCode);
// Each takes a null handle as nothing to do.
void UnmapView(ViewHandle view);
void CloseFile(FileHandle file);
void CloseMapping(MappingHandle mapping);

}  // namespace sable::file_image_steps

#endif  // SABLE_PLATFORM_FILE_IMAGE_STEPS_H

// Loading the images of download-file descriptors into memory, and giving them back.
#ifndef SABLE_FILEPREP_IMAGE_MAPPING_H
#define SABLE_FILEPREP_IMAGE_MAPPING_H

#include <cstdint>

#include "fileprep/descriptor_list.h"
#include "log/log_file.h"
#include "platform/wide_text.h"
#include "sableframe/rook_file_info.h"

namespace sable {

constexpr uint32_t kLargestFirstView = 67108864;  // 64 MiB
constexpr uint32_t kLeastBootImageRoom = 4096;    // reserved behind a boot image's private copy

// True for the ids of boot images, "BootImg" and "Boot" (ignoring the case of A-Z): a boot image
// held as a private copy gets room behind it for the boot append data.
bool IsBootImageId(WStringView id);

// The path that loading opens for a descriptor's file name: an absolute name unchanged (on
// Windows a leading "\\\\" or a drive part, on Linux a leading "/"); any other name, without one
// leading separator, joined to the folder of this library. Empty when the library's folder is
// unknown or memory runs out. Never throws.
WString ResolveFilePath(WStringView name) noexcept;

// "Local\\" followed by path with every separator turned into a full stop (on Linux "/" and
// "\\", on Windows "\\"). Throws std::bad_alloc only.
WString MappingNameForPath(WStringView path);

// Loads the image of d from its file path: a read-only view of the named mapping when d's private
// copy is 0 (the file, the mapping and the view then stay open until UnloadRookFileInfo), else a
// buffer of the framework's own (file and mapping are closed again), with append's data behind
// a boot image. Writes image size, image, file handle, mapping handle and mapped size; never
// load request. Gives 1 on success, or at once for a load request of 0; 0 for a null d and on
// failure, which leaves nothing open and no image. Failure lines go to log. Several threads may
// load at once, each with descriptors and a log of its own.
int32_t LoadRookFileInfo(RookFileInfo* d, const BootAppend& append, LogFile& log) noexcept;

// Gives back what LoadRookFileInfo loaded into d; flag is d's entry in the descriptor flags, and
// with flag 0 (or a null d) nothing is touched. Pointer fields are set to null as they are given
// back.
void UnloadRookFileInfo(RookFileInfo* d, int32_t flag) noexcept;

// Unloads every descriptor of list with its flag, in list order, frees it, and leaves list
// empty.
void ReleaseRookFileInfos(DescriptorList& list) noexcept;

}  // namespace sable

#endif  // SABLE_FILEPREP_IMAGE_MAPPING_H

// The 1672-byte download-file descriptor exchanged with the observer and the boot-mode object.
#ifndef SABLEFRAME_ROOK_FILE_INFO_H
#define SABLEFRAME_ROOK_FILE_INFO_H

#include <stddef.h>

#include "sableframe/sable_types.h"

#define SABLE_TEXT_FIELD 260

// Offsets are those of the 32-bit build (docs/record-layouts.md); on 64-bit targets the fields
// after a pointer shift by natural alignment. Arrays of descriptors are contiguous.
struct RookFileInfo {
  uint32_t imageSize;              // bytes of the image (before loading: the first block's Size)
  uint32_t baseAddress;            // the first block's Base
  const void* image;               // first byte of the loaded image; null until loaded
  uint32_t regionSize;             // the first block's Size for a file without image, else 0
  SableWChar type[260];            // the scheme file's Type
  SableWChar filePath[260];        // the host's input file name, as given
  int32_t loadRequest;             // 1 while the image is still to be loaded
  uint32_t reserved;               // never written by the library
  void* fileHandle;                // open file behind a mapped image, else null
  void* mappingHandle;             // named mapping behind a mapped image, else null
  int32_t privateCopy;             // 1: the image is a buffer of the framework's own
  SableWChar id[260];              // the scheme file's ID
  uint32_t mappedSize;             // bytes of the first view: the file's size, at most 64 MiB
  SableWChar blockId[36];          // the first block's id
};

#define SABLE_OBSERVER_BUFFER_BYTES (50 * sizeof(RookFileInfo))

#if defined(__cplusplus)
static_assert(sizeof(SableWChar) == 2, "wide text is UTF-16");
static_assert(sizeof(void*) != 4 || sizeof(RookFileInfo) == 1672, "RookFileInfo is 1672 bytes");
static_assert(offsetof(RookFileInfo, imageSize) == 0, "imageSize");
static_assert(offsetof(RookFileInfo, baseAddress) == 4, "baseAddress");
static_assert(sizeof(void*) != 4 || offsetof(RookFileInfo, image) == 8, "image");
static_assert(sizeof(void*) != 4 || offsetof(RookFileInfo, regionSize) == 12, "regionSize");
static_assert(sizeof(void*) != 4 || offsetof(RookFileInfo, type) == 16, "type");
static_assert(sizeof(void*) != 4 || offsetof(RookFileInfo, filePath) == 536, "filePath");
static_assert(sizeof(void*) != 4 || offsetof(RookFileInfo, loadRequest) == 1056, "loadRequest");
static_assert(sizeof(void*) != 4 || offsetof(RookFileInfo, reserved) == 1060, "reserved");
static_assert(sizeof(void*) != 4 || offsetof(RookFileInfo, fileHandle) == 1064, "fileHandle");
static_assert(sizeof(void*) != 4 || offsetof(RookFileInfo, mappingHandle) == 1068, "mappingHandle");
static_assert(sizeof(void*) != 4 || offsetof(RookFileInfo, privateCopy) == 1072, "privateCopy");
static_assert(sizeof(void*) != 4 || offsetof(RookFileInfo, id) == 1076, "id");
static_assert(sizeof(void*) != 4 || offsetof(RookFileInfo, mappedSize) == 1596, "mappedSize");
static_assert(sizeof(void*) != 4 || offsetof(RookFileInfo, blockId) == 1600, "blockId");
static_assert(sizeof(void*) != 4 || SABLE_OBSERVER_BUFFER_BYTES == 83600, "observer buffer");
#endif

#endif  // SABLEFRAME_ROOK_FILE_INFO_H

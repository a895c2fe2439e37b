// Image loading: named read-only mappings kept as views, or copied into private buffers.
#include "fileprep/image_mapping.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/file_mapping.h"
#include "platform/image_file.h"
#include "platform/module_path.h"

namespace sable {
namespace {

// A copy is read through the open file, not through a view: on Linux nothing keeps another
// program from cutting the file short meanwhile, and a view's missing pages then end the process.
// A file rewritten meanwhile could give a copy of two versions, which its size and change time
// before and after tell (to the grain of the file system's clock).
bool CopyFileBytes(const FileImage& image, const WString& path, unsigned char* buffer, uint32_t size, LogFile& log) {
  FileStamp before;
  FileStamp after;
  size_t done = 0;
  uint32_t error = 0;
  if (!ReadImageFileStamp(image.File(), &before, &error) || !ReadImageFileAt(image.File(), 0, buffer, size, &done, &error) ||
      !ReadImageFileStamp(image.File(), &after, &error)) {
    log.Write("ReadFile (%s) failed,error code: 0x%x", path, error);
    return false;
  }
  if (done != size || before != after || after.size != size) {
    log.Write("ReadFile (%s) failed,the file changed while it was copied", path);
    return false;
  }
  return true;
}

int32_t LoadImage(RookFileInfo& d, const BootAppend& append, LogFile& log) {
  const WString path = ResolveFilePath(FieldText(d.filePath));
  if (path.empty()) return 0;
  const bool privateCopy = d.privateCopy != 0;
  const bool bootImage = privateCopy && IsBootImageId(FieldText(d.id));
  const uint32_t room = bootImage ? std::max(append.length, kLeastBootImageRoom) : 0;
  // The descriptor's sizes are 32 bits: the file, and a copy with its room, must fit them.
  FileImage image = MapFileImage(path, MappingNameForPath(path), kLargestFirstView, UINT32_MAX - room);
  const MapStep step = image.FailedStep();
  if ((step == MapStep::kNone || step == MapStep::kView) && image.Origin() == MappingOrigin::kSeparate) {
    log.Write("CreateFileMapping (%s) name is taken by another file,mapped without name", path);
  }
  switch (step) {
    case MapStep::kNone: break;
    case MapStep::kOpen:
    case MapStep::kSize: return 0;
    case MapStep::kTooLarge:
      if (image.FileSize() > UINT32_MAX) {
        log.Write("GetFileSize (%s) failed,file size is 4 GiB or more", path);
      } else {
        log.Write("LoadRookFileInfo: memory is not enough.");
      }
      return 0;
    case MapStep::kMapping: log.Write("CreateFileMapping (%s) failed,error code: 0x%x", path, image.ErrorCode()); return 0;
    case MapStep::kView: log.Write("MapViewOfFile (%s) failed,error code: 0x%x", path, image.ErrorCode()); return 0;
  }
  const uint32_t size = static_cast<uint32_t>(image.FileSize());
  d.mappedSize = size < kLargestFirstView ? size : kLargestFirstView;
  d.imageSize = size;

  if (!privateCopy) {
    const FileImageHandles handles = image.Release();
    d.image = handles.view;
    d.fileHandle = handles.file;
    d.mappingHandle = handles.mapping;
    return 1;
  }

  const uint32_t bufferSize = size + room;
  d.imageSize = bufferSize;
  auto* buffer = static_cast<unsigned char*>(AllocateImageBuffer(bufferSize));
  if (buffer == nullptr) {
    log.Write("LoadRookFileInfo: memory is not enough.");
    return 0;
  }
  if (!CopyFileBytes(image, path, buffer, size, log)) {
    FreeImageBuffer(buffer);
    return 0;
  }
  size_t filled = size;
  int32_t control = 0;
  if (append.control != nullptr) {
    std::memcpy(&control, static_cast<const unsigned char*>(append.control) + kBootAppendSwitchOffset, 4);
  }
  if (bootImage && append.control != nullptr && control > 0 && append.length != 0 && append.data != nullptr) {
    std::memcpy(buffer + size, append.data, append.length);
    filled += append.length;
  }
  // The whole buffer goes to the device: its room holds zeros, not old heap contents.
  std::memset(buffer + filled, 0, bufferSize - filled);
  d.image = buffer;
  return 1;  // the file and its mapping are given back here: the copy is all that stays
}

}  // namespace

bool IsBootImageId(WStringView id) {
  return EqualsIgnoringAsciiCase(id, SABLE_WIDE("BootImg")) || EqualsIgnoringAsciiCase(id, SABLE_WIDE("Boot"));
}

WString ResolveFilePath(WStringView name) noexcept {
  try {
    if (IsAbsoluteFileName(name)) return WString(name);
    const WString module = ThisModuleFileName();
    size_t cut = module.size();
    while (cut > 0 && !IsPathSeparator(module[cut - 1])) --cut;
    if (cut == 0) return WString();  // no folder to resolve against
    if (!name.empty() && IsPathSeparator(name[0])) name.remove_prefix(1);
    WString path = module.substr(0, cut);
    path.append(name.data(), name.size());
    return path;
  } catch (...) {
    return WString();
  }
}

WString MappingNameForPath(WStringView path) {
  WString name = SABLE_WIDE("Local\\");
  name.append(path.data(), path.size());
  for (size_t i = 6; i < name.size(); ++i) {
    if (name[i] == u'\\' || name[i] == kPathSeparator) name[i] = u'.';
  }
  return name;
}

int32_t LoadRookFileInfo(RookFileInfo* d, const BootAppend& append, LogFile& log) noexcept {
  if (d == nullptr) return 0;
  if (d->loadRequest == 0) return 1;
  // What a descriptor to be loaded holds is the load's alone: values an observer left there would
  // otherwise be freed, unmapped or closed when a failed load's descriptor is released.
  d->image = nullptr;
  d->fileHandle = nullptr;
  d->mappingHandle = nullptr;
  try {
    return LoadImage(*d, append, log);
  } catch (...) {
    return 0;
  }
}

void UnloadRookFileInfo(RookFileInfo* d, int32_t flag) noexcept {
  if (d == nullptr || flag == 0) return;  // the framework did not load this image
  if (d->privateCopy != 0) {
    if (d->image != nullptr) FreeImageBuffer(const_cast<void*>(d->image));
    d->image = nullptr;
    return;
  }
  UnmapFileImage(FileImageHandles{d->fileHandle, d->mappingHandle, d->image});
  d->image = nullptr;
  d->fileHandle = nullptr;
  d->mappingHandle = nullptr;
}

void ReleaseRookFileInfos(DescriptorList& list) noexcept {
  for (size_t i = 0; i < list.list.size(); ++i) {
    UnloadRookFileInfo(list.list[i].get(), i < list.flags.size() ? list.flags[i] : 0);
    list.list[i].reset();
  }
  list.list.clear();
  list.flags.clear();
}

}  // namespace sable

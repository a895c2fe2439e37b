// Download images on Linux: a process-wide table of mapping objects standing in for named
// mappings, over mmap.
#include "platform/file_mapping.h"
#include "platform/file_image_steps.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/posix/native_path.h"

namespace sable {
namespace {

// Linux has no named mappings; this object stands in for one. It keeps a descriptor of its own
// so views can be mapped after the opener closed its file, as on Windows.
struct MappingObject {
  int fd = -1;
  uint64_t size = 0;
  dev_t device = 0;
  ino_t inode = 0;
  int references = 0;
  WString name;  // empty for a mapping without name
};

struct MappingTables {
  std::mutex lock;
  std::unordered_map<WString, MappingObject*> byName;
  std::map<const void*, size_t> viewLengths;  // munmap needs the length UnmapViewOfFile does not
};

MappingTables& Tables() {
  static MappingTables* tables = new MappingTables();  // never destroyed: views may outlive exit
  return *tables;
}

constexpr size_t kHugePage = size_t{2} << 20;

int FdOf(FileHandle file) { return static_cast<int>(reinterpret_cast<intptr_t>(file.raw)); }

FileHandle FileOf(int fd) { return FileHandle{reinterpret_cast<void*>(static_cast<intptr_t>(fd))}; }

void ReleaseObject(MappingObject* object) {
  close(object->fd);
  delete object;
}

}  // namespace

// The steps that MapFileImage and UnmapFileImage (file_image.cpp) take on this platform.
namespace file_image_steps {

bool OpenFile(const WString& path, FileHandle* file, uint32_t* errorCode) {
  *file = FileHandle{};
  std::string native;
  try {
    native = NativePath(path);
  } catch (...) {
    *errorCode = ENOMEM;
    return false;
  }
  // O_NONBLOCK keeps a FIFO from blocking the open; it changes nothing for regular files.
  int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    *errorCode = static_cast<uint32_t>(errno);
    return false;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *errorCode = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    close(fd);
    return false;
  }
  if (fd == 0) {
    // Descriptor 0 would read as "no file" in a descriptor's handle field.
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    if (moved < 0) {
      *errorCode = static_cast<uint32_t>(errno);
      return false;
    }
    fd = moved;
  }
  *file = FileOf(fd);
  return true;
}

void CloseFile(FileHandle file) {
  if (file.raw != nullptr) close(FdOf(file));
}

bool ReadFileSize(FileHandle file, uint64_t* size, uint32_t* errorCode) {
  struct stat info {};
  if (fstat(FdOf(file), &info) != 0) {
    *errorCode = static_cast<uint32_t>(errno);
    return false;
  }
  *size = static_cast<uint64_t>(info.st_size);
  return true;
}

MappingHandle OpenMapping(FileHandle file, WStringView name, MappingOrigin* origin, uint32_t* errorCode) {
  struct stat info {};
  if (fstat(FdOf(file), &info) != 0) {
    *errorCode = static_cast<uint32_t>(errno);
    return MappingHandle{};
  }
  if (info.st_size == 0) {
    // As on Windows, where a mapping of the whole of an empty file does not exist.
    *errorCode = EINVAL;
    return MappingHandle{};
  }
  // The name's copy is made first: nothing under the lock may throw.
  WString key;
  try {
    key.assign(name.data(), name.size());
  } catch (...) {
    *errorCode = ENOMEM;
    return MappingHandle{};
  }
  MappingTables& tables = Tables();
  std::lock_guard<std::mutex> guard(tables.lock);
  bool named = !name.empty();
  *origin = MappingOrigin::kCreated;
  if (named) {
    const auto found = tables.byName.find(key);
    if (found != tables.byName.end()) {
      MappingObject* existing = found->second;
      if (existing->device == info.st_dev && existing->inode == info.st_ino) {
        ++existing->references;
        *origin = MappingOrigin::kOpened;
        return MappingHandle{existing};
      }
      named = false;
      *origin = MappingOrigin::kSeparate;
    }
  }
  const int fd = fcntl(FdOf(file), F_DUPFD_CLOEXEC, 3);
  if (fd < 0) {
    *errorCode = static_cast<uint32_t>(errno);
    return MappingHandle{};
  }
  MappingObject* object = new (std::nothrow) MappingObject();
  if (object == nullptr) {
    close(fd);
    *errorCode = ENOMEM;
    return MappingHandle{};
  }
  object->fd = fd;
  object->size = static_cast<uint64_t>(info.st_size);
  object->device = info.st_dev;
  object->inode = info.st_ino;
  object->references = 1;
  if (named) {
    try {
      object->name = std::move(key);
      tables.byName.emplace(object->name, object);
    } catch (...) {
      ReleaseObject(object);
      *errorCode = ENOMEM;
      return MappingHandle{};
    }
  }
  return MappingHandle{object};
}

void CloseMapping(MappingHandle mapping) {
  if (mapping.raw == nullptr) return;
  MappingObject* object = static_cast<MappingObject*>(mapping.raw);
  MappingTables& tables = Tables();
  std::lock_guard<std::mutex> guard(tables.lock);
  if (--object->references > 0) return;
  if (!object->name.empty()) {
    const auto found = tables.byName.find(object->name);
    if (found != tables.byName.end() && found->second == object) tables.byName.erase(found);
  }
  ReleaseObject(object);
}

// A view of the first length bytes of mapping, which holds at least as many.
ViewHandle MapView(MappingHandle mapping, uint64_t length, uint32_t* errorCode) {
  const MappingObject* object = static_cast<const MappingObject*>(mapping.raw);
  if (length > SIZE_MAX) {
    *errorCode = ENOMEM;
    return ViewHandle{};
  }
  const size_t viewLength = static_cast<size_t>(length);
  void* view = mmap(nullptr, viewLength, PROT_READ, MAP_SHARED, object->fd, 0);
  if (view == MAP_FAILED) {
    *errorCode = static_cast<uint32_t>(errno);
    return ViewHandle{};
  }
  MappingTables& tables = Tables();
  try {
    std::lock_guard<std::mutex> guard(tables.lock);
    tables.viewLengths[view] = viewLength;
  } catch (...) {
    munmap(view, viewLength);
    *errorCode = ENOMEM;
    return ViewHandle{};
  }
  return ViewHandle{view};
}

// Does nothing for an address that is no view of this table.
void UnmapView(ViewHandle handle) {
  const void* view = handle.raw;
  if (view == nullptr) return;
  MappingTables& tables = Tables();
  size_t length = 0;
  {
    std::lock_guard<std::mutex> guard(tables.lock);
    const auto found = tables.viewLengths.find(view);
    if (found == tables.viewLengths.end()) return;
    length = found->second;
    tables.viewLengths.erase(found);
  }
  munmap(const_cast<void*>(view), length);
}

}  // namespace file_image_steps

bool IsAbsoluteFileName(WStringView name) noexcept { return !name.empty() && name[0] == u'/'; }

void* AllocateImageBuffer(size_t size) noexcept {
  if (size < kHugePage) return std::malloc(size == 0 ? 1 : size);
  // Aligned to a huge page and advised, the buffer's first touch costs one fault per 2 MiB
  // instead of one per 4 KiB; that fault cost, not the copy, dominates a fresh large buffer.
  if (size > SIZE_MAX - kHugePage) return nullptr;
  const size_t rounded = (size + kHugePage - 1) & ~(kHugePage - 1);
  void* buffer = nullptr;
  if (posix_memalign(&buffer, kHugePage, rounded) != 0) return nullptr;
  madvise(buffer, rounded, MADV_HUGEPAGE);  // only a hint: without huge pages it still works
  return buffer;
}

void FreeImageBuffer(void* buffer) noexcept { std::free(buffer); }

}  // namespace sable

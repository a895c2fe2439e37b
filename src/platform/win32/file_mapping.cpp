// Download images as named read-only file mappings through the Windows section calls.
#include "platform/file_mapping.h"
#include "platform/file_image_steps.h"

#include <windows.h>
#include <psapi.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

namespace sable {
namespace {

struct FileIdentity {
  DWORD volume = 0;
  DWORD indexHigh = 0;
  DWORD indexLow = 0;
  bool operator==(const FileIdentity& other) const {
    return volume == other.volume && indexHigh == other.indexHigh && indexLow == other.indexLow;
  }
};

// The names this library holds open, with the file each one maps. Turning separators into full
// stops lets two paths share a name; the system would then hand the second file the first
// file's section, so a name held for another file is never asked for again while held.
struct NameRegistry {
  struct Entry {
    FileIdentity identity;
    int handles = 0;
  };
  std::mutex lock;
  std::map<WString, Entry> byName;
  std::unordered_map<HANDLE, WString> nameOfHandle;
};

NameRegistry& Registry() {
  static NameRegistry* registry = new NameRegistry();  // never destroyed: handles may outlive exit
  return *registry;
}

uint32_t LastError() { return static_cast<uint32_t>(GetLastError()); }

bool IdentityOf(HANDLE file, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(file, &information)) return false;
  *identity = FileIdentity{information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow};
  return true;
}

// Whether a section of the name that another program made maps the very file of identity. Any
// program in the session can make a section of any name: one held in memory, or one of another
// file whose path turned into the same name, must not be taken for this file's.
bool MapsSameFile(HANDLE mapping, const FileIdentity& identity) {
  const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 1);
  if (view == nullptr) return false;
  std::wstring mapped(32768, L'\0');
  const DWORD length = GetMappedFileNameW(GetCurrentProcess(), const_cast<void*>(view), &mapped[0],
                                          static_cast<DWORD>(mapped.size()));
  UnmapViewOfFile(view);
  if (length == 0 || length >= mapped.size()) return false;  // a section in memory has no file
  mapped.resize(length);
  // Windows names the file by its device ("\Device\HarddiskVolume2\..."), Wine by its drive
  // ("\??\Z:\..."); both open through the \\?\ prefix.
  std::wstring path;
  if (mapped.compare(0, 4, L"\\??\\") == 0) {
    path = L"\\\\?\\" + mapped.substr(4);
  } else if (mapped.compare(0, 8, L"\\Device\\") == 0) {
    path = L"\\\\?\\GLOBALROOT" + mapped;
  } else {
    return false;
  }
  HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  FileIdentity mappedIdentity;
  const bool same = IdentityOf(file, &mappedIdentity) && mappedIdentity == identity;
  CloseHandle(file);
  return same;
}

}  // namespace

// The steps that MapFileImage and UnmapFileImage (file_image.cpp) take on this platform.
namespace file_image_steps {

bool OpenFile(const WString& path, FileHandle* file, uint32_t* errorCode) {
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_READONLY, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *file = FileHandle{};
    *errorCode = LastError();
    return false;
  }
  *file = FileHandle{handle};
  return true;
}

void CloseFile(FileHandle file) {
  if (file.raw != nullptr) CloseHandle(file.raw);
}

bool ReadFileSize(FileHandle file, uint64_t* size, uint32_t* errorCode) {
  DWORD high = 0;
  SetLastError(NO_ERROR);
  const DWORD low = GetFileSize(file.raw, &high);
  // With the high part asked for, 0xFFFFFFFF is also a valid low part.
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
    *errorCode = LastError();
    return false;
  }
  *size = (static_cast<uint64_t>(high) << 32) | low;
  return true;
}

static MappingHandle OpenUnnamedMapping(FileHandle file, uint32_t* errorCode) {
  HANDLE mapping = CreateFileMappingW(file.raw, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) *errorCode = LastError();
  return MappingHandle{mapping};
}

MappingHandle OpenMapping(FileHandle file, WStringView name, MappingOrigin* origin, uint32_t* errorCode) {
  *origin = MappingOrigin::kCreated;
  if (name.empty()) return OpenUnnamedMapping(file, errorCode);
  FileIdentity identity;
  if (!IdentityOf(file.raw, &identity)) {
    *errorCode = LastError();
    return MappingHandle{};
  }
  // A name that stands for another file: this file gets a mapping of its own, without the name.
  const auto separate = [&] {
    const MappingHandle mapping = OpenUnnamedMapping(file, errorCode);
    if (mapping.raw != nullptr) *origin = MappingOrigin::kSeparate;
    return mapping;
  };
  NameRegistry& registry = Registry();
  try {
    std::lock_guard<std::mutex> guard(registry.lock);
    WString key(name);
    const auto found = registry.byName.find(key);
    if (found != registry.byName.end() && !(found->second.identity == identity)) return separate();
    // Held under the lock, so no other thread can claim the name between check and creation.
    HANDLE mapping = CreateFileMappingW(file.raw, nullptr, PAGE_READONLY, 0, 0, key.c_str());
    if (mapping == nullptr) {
      *errorCode = LastError();
      return MappingHandle{};
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
      *origin = MappingOrigin::kOpened;
      // Not one this library holds: another program's, shared only when it maps this file.
      if (found == registry.byName.end() && !MapsSameFile(mapping, identity)) {
        CloseHandle(mapping);
        *origin = MappingOrigin::kCreated;
        return separate();
      }
    }
    try {
      registry.nameOfHandle.emplace(mapping, key);
      NameRegistry::Entry& entry = registry.byName[key];
      entry.identity = identity;
      ++entry.handles;
    } catch (...) {
      registry.nameOfHandle.erase(mapping);
      CloseHandle(mapping);
      *errorCode = ERROR_NOT_ENOUGH_MEMORY;
      return MappingHandle{};
    }
    return MappingHandle{mapping};
  } catch (...) {
    *errorCode = ERROR_NOT_ENOUGH_MEMORY;
    return MappingHandle{};
  }
}

void CloseMapping(MappingHandle mapping) {
  if (mapping.raw == nullptr) return;
  NameRegistry& registry = Registry();
  // Closed under the lock: the name leaves the namespace with its last handle, and only then
  // may another file claim it.
  std::lock_guard<std::mutex> guard(registry.lock);
  const auto named = registry.nameOfHandle.find(mapping.raw);
  if (named != registry.nameOfHandle.end()) {
    const auto entry = registry.byName.find(named->second);
    if (entry != registry.byName.end() && --entry->second.handles <= 0) registry.byName.erase(entry);
    registry.nameOfHandle.erase(named);
  }
  CloseHandle(mapping.raw);
}

// A view of the first length bytes of mapping, which holds at least as many.
ViewHandle MapView(MappingHandle mapping, uint64_t length, uint32_t* errorCode) {
  const void* view = MapViewOfFile(mapping.raw, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(length));
  if (view == nullptr) *errorCode = LastError();
  return ViewHandle{view};
}

// An address that is no view makes the call fail harmlessly.
void UnmapView(ViewHandle view) {
  if (view.raw != nullptr) UnmapViewOfFile(view.raw);
}

}  // namespace file_image_steps

bool IsAbsoluteFileName(WStringView name) noexcept {
  if (name.size() >= 2 && name[0] == L'\\' && name[1] == L'\\') return true;
  return name.size() >= 2 && name[1] == L':';
}

void* AllocateImageBuffer(size_t size) noexcept { return std::malloc(size == 0 ? 1 : size); }

void FreeImageBuffer(void* buffer) noexcept { std::free(buffer); }

}  // namespace sable

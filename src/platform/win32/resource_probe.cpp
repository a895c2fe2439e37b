// Mapped views by VirtualQuery, open files by a try at exclusive access.
#include "platform/resource_probe.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

namespace sable {

// Answers questions about mapped views and open files, and makes named mappings for a caller to
// hold. The mapped-view checks rest on VirtualQuery, one walking the address space and one asking
// about a single address; the open-file check tries to open the path with no sharing. The two
// makers hand their handles to a HeldHandles object, so the mapping lasts while the returned
// pointer does. Failures come back as an empty list, false or null, never as an exception.
std::vector<std::string> ListOpenFiles() noexcept { return {}; }

std::vector<std::string> ListMappedFileRegions() noexcept {
  std::vector<std::string> regions;
  try {
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    auto* at = static_cast<const char*>(system.lpMinimumApplicationAddress);
    MEMORY_BASIC_INFORMATION region{};
    while (at < static_cast<const char*>(system.lpMaximumApplicationAddress) &&
           VirtualQuery(at, &region, sizeof(region)) == sizeof(region)) {
      // Loaded DLLs and executables are MEM_IMAGE and private memory is MEM_PRIVATE, so neither is
      // listed; a view of pagefile-backed memory is.
      if (region.State == MEM_COMMIT && region.Type == MEM_MAPPED) {
        regions.push_back(std::to_string(reinterpret_cast<uintptr_t>(region.BaseAddress)) + "+" +
                          std::to_string(region.RegionSize));
      }
      // Steps to the first byte after this region: base 65536 with size 12288 is listed as
      // "65536+12288" and the walk goes on at 77824.
      at = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    }
  } catch (...) {
    regions.clear();
  }
  return regions;
}

bool IsInMappedFileView(const void* address) noexcept {
  MEMORY_BASIC_INFORMATION region{};
  if (VirtualQuery(address, &region, sizeof(region)) != sizeof(region)) return false;
  return region.State == MEM_COMMIT && region.Type == MEM_MAPPED;
}

bool IsFileHeldOpen(const WString& path) noexcept {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Share mode 0 clashes with a handle already open for reading or writing, this process's own
  // included. Other failures, such as a missing file, count as not held.
  if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(file);
  return false;
}

namespace {

// The two empty values differ: CreateFileMappingW fails with null, CreateFileW with
// INVALID_HANDLE_VALUE.
class HeldHandles final : public ForeignMapping {
 public:
  HeldHandles(HANDLE file, HANDLE mapping) : file_(file), mapping_(mapping) {}
  ~HeldHandles() override {
    if (mapping_ != nullptr) CloseHandle(mapping_);
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  }

 private:
  HANDLE file_;
  HANDLE mapping_;
};

}  // namespace

std::unique_ptr<ForeignMapping> MakeForeignMemoryMapping(const WString& name, const std::string& bytes) noexcept {
  // The extra byte stays zero, since pagefile-backed pages start zeroed, and keeps the size above
  // 0 for empty bytes.
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      static_cast<DWORD>(bytes.size() + 1), name.c_str());
  if (mapping == nullptr) return nullptr;
  void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0);
  if (view != nullptr) {
    std::memcpy(view, bytes.data(), bytes.size());
    UnmapViewOfFile(view);
  }
  // Until the object exists nothing owns the raw handle, so a failed allocation has to close it
  // here.
  try {
    return std::make_unique<HeldHandles>(INVALID_HANDLE_VALUE, mapping);
  } catch (...) {
    CloseHandle(mapping);
    return nullptr;
  }
}

std::unique_ptr<ForeignMapping> MakeForeignFileMapping(const WString& name, const WString& path) noexcept {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  // Size 0, 0 means the file's current size; an empty file cannot be mapped this way and gives
  // null.
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, name.c_str());
  if (mapping == nullptr) {
    CloseHandle(file);
    return nullptr;
  }
  try {
    return std::make_unique<HeldHandles>(file, mapping);
  } catch (...) {
    CloseHandle(mapping);
    CloseHandle(file);
    return nullptr;
  }
}

}  // namespace sable

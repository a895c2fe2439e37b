// Mapped views by VirtualQuery, open files by a try at exclusive access.
#include "platform/resource_probe.h"

#include <windows.h>

#include <cstdint>

namespace sable {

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
      if (region.State == MEM_COMMIT && region.Type == MEM_MAPPED) {
        regions.push_back(std::to_string(reinterpret_cast<uintptr_t>(region.BaseAddress)) + "+" +
                          std::to_string(region.RegionSize));
      }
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
  if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(file);
  return false;
}

}  // namespace sable

// Holding a file by opening it shared with nobody; the system closes it when the process ends.
#include "platform/file_hold.h"

#include <windows.h>

namespace sable {

void* HoldFileExclusively(const WString& path, bool* heldElsewhere, uint32_t* errorCode) noexcept {
  *heldElsewhere = false;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *errorCode = static_cast<uint32_t>(GetLastError());
    *heldElsewhere = *errorCode == ERROR_SHARING_VIOLATION;
    return nullptr;
  }
  return file;
}

void ReleaseFileHold(void* hold) noexcept {
  if (hold != nullptr) CloseHandle(hold);
}

}  // namespace sable

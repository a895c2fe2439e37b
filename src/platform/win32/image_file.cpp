// Stamps by GetFileInformationByHandle, reads at an offset by ReadFile with an OVERLAPPED
// position. A mapped file is shared with readers only, so on Windows it cannot change at all.
#include "platform/image_file.h"

#include <windows.h>

namespace sable {

bool ReadImageFileStamp(void* file, FileStamp* stamp, uint32_t* errorCode) noexcept {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) {
    *errorCode = static_cast<uint32_t>(GetLastError());
    return false;
  }
  stamp->size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  stamp->changed = static_cast<int64_t>((static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                        info.ftLastWriteTime.dwLowDateTime);
  return true;
}

bool ReadImageFileAt(void* file, uint64_t offset, void* buffer, size_t size, size_t* done,
                     uint32_t* errorCode) noexcept {
  *done = 0;
  while (*done < size) {
    OVERLAPPED at{};
    const uint64_t position = offset + *done;
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    const size_t left = size - *done;
    DWORD n = 0;
    if (!ReadFile(file, static_cast<char*>(buffer) + *done, left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left),
                  &n, &at)) {
      const DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF) break;
      *errorCode = static_cast<uint32_t>(error);
      return false;
    }
    if (n == 0) break;
    *done += n;
  }
  return true;
}

}  // namespace sable

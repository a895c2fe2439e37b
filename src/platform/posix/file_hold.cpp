// Holding a file through flock, which the system lets go of when the process ends.
#include "platform/file_hold.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/posix/native_path.h"

namespace sable {

void* HoldFileExclusively(const WString& path, bool* heldElsewhere, uint32_t* errorCode) noexcept {
  *heldElsewhere = false;
  const int fd = open(NativePath(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    *errorCode = static_cast<uint32_t>(errno);
    return nullptr;
  }
  // flock belongs to the open file: a second open in this process is refused too, like a port.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *errorCode = static_cast<uint32_t>(errno);
    *heldElsewhere = errno == EWOULDBLOCK;
    close(fd);
    return nullptr;
  }
  // Descriptors are small numbers; 0 is never given back here because stdin holds it.
  return reinterpret_cast<void*>(static_cast<intptr_t>(fd) + 1);
}

void ReleaseFileHold(void* hold) noexcept {
  if (hold != nullptr) close(static_cast<int>(reinterpret_cast<intptr_t>(hold) - 1));
}

}  // namespace sable

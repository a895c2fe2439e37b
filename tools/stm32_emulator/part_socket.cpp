// A socket on a pseudo-terminal. Nobody holds the slave open but the host, so the master reports a
// hang-up whenever no host has the line: then bytes in flight are lost, as on a real cable.
#include "part_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace stm32emu {
namespace {

// Reads errno, so call it straight after the failing call, before any cleanup such as close() can
// change the value.
std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

bool FileExists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// Maps the flash file, creating it erased when it is missing or empty.
uint8_t* MapFlash(const std::string& path, uint32_t size, std::string& error) {
  // There is no O_TRUNC, so the flash contents of an earlier run are kept.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = SystemError(path);
    return nullptr;
  }
  struct stat info;
  bool fresh = false;
  if (::fstat(fd, &info) != 0) {
    error = SystemError(path);
  } else if (info.st_size == 0) {
    // ftruncate fills the new file with zeros, while erased flash reads 0xFF, so a fresh file is
    // filled with 0xFF once it is mapped.
    fresh = true;
    if (::ftruncate(fd, size) != 0) error = SystemError(path);
  } else if (info.st_size != static_cast<off_t>(size)) {
    error = path + ": holds " + std::to_string(info.st_size) + " bytes but the part has " + std::to_string(size) +
            " bytes of flash (remove the file, or give the part a flash= of the file's size)";
  }
  void* map = MAP_FAILED;
  if (error.empty()) {
    // MAP_SHARED carries the part's writes into the file. The mapping outlives the descriptor,
    // which can therefore be closed on success and failure alike.
    map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) error = SystemError(path);
  }
  ::close(fd);
  if (map == MAP_FAILED) return nullptr;
  if (fresh) std::memset(map, 0xFF, size);
  return static_cast<uint8_t*>(map);
}

// Opens a pty master and leaves its slave in raw mode, so that a host that does not set the line
// up itself still sees the bytes unchanged.
int OpenPty(std::string& slavePath, std::string& error) {
  // The master must be non-blocking: OnReadable reads until EAGAIN, and a blocking read there
  // would stall all the other parts.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname(master) == nullptr) {
    error = SystemError("pseudo-terminal");
    if (master >= 0) ::close(master);
    return -1;
  }
  // Copied into a string because ptsname returns a buffer that a later call may overwrite.
  slavePath = ::ptsname(master);
  const int slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  struct termios settings;
  if (slave < 0 || ::tcgetattr(slave, &settings) != 0) {
    error = SystemError(slavePath);
    if (slave >= 0) ::close(slave);
    ::close(master);
    return -1;
  }
  ::cfmakeraw(&settings);
  ::tcsetattr(slave, TCSANOW, &settings);
  ::close(slave);
  return master;
}

}  // namespace

// The monotonic clock does not jump when the wall clock is set, which the due times rely on.
Nanoseconds MonotonicNow() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<Nanoseconds>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

PartSocket::PartSocket(const PartSetup& setup, Nanoseconds byteTime) : setup_(setup), byteTime_(byteTime) {}

// Builds the socket in steps inside a unique_ptr, so that a return on failure runs the destructor,
// which releases whatever has been acquired so far. The part is created late because it needs the
// mapped flash.
std::unique_ptr<PartSocket> PartSocket::Open(const std::string& dir, int index, const PartSetup& setup,
                                             Nanoseconds byteTime, std::string& error) {
  std::unique_ptr<PartSocket> socket(new PartSocket(setup, byteTime));
  const std::string number = std::to_string(index);
  socket->linkPath_ = dir + "/tty" + number;
  socket->absentPath_ = dir + "/absent" + number;
  socket->goPath_ = dir + "/go" + number;

  socket->flash_ = MapFlash(dir + "/flash" + number + ".bin", setup.layout.flashSize, error);
  if (!socket->flash_) return nullptr;
  std::string slavePath;
  socket->master_ = OpenPty(slavePath, error);
  if (socket->master_ < 0) return nullptr;
  // A link left by an earlier run would make symlink fail, so it is removed first; finding none is
  // fine.
  if ((::unlink(socket->linkPath_.c_str()) != 0 && errno != ENOENT) ||
      ::symlink(slavePath.c_str(), socket->linkPath_.c_str()) != 0) {
    error = SystemError(socket->linkPath_);
    // Cleared so that the destructor does not remove something at this path that the socket did
    // not create.
    socket->linkPath_.clear();
    return nullptr;
  }
  ::unlink(socket->goPath_.c_str());
  if (setup.absent) {
    const int fd = ::open(socket->absentPath_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      error = SystemError(socket->absentPath_);
      return nullptr;
    }
    ::close(fd);
  }
  socket->part_ = std::make_unique<BootloaderPart>(setup, socket->flash_, index);
  // Presence is taken from the file and not from the option, so a control file that was already
  // there also makes the part start absent.
  socket->present_ = !FileExists(socket->absentPath_);
  socket->ProbeLine();
  return socket;
}

// Also runs on a partly opened socket, hence the test of each resource. part_ is destroyed after
// this body, when the flash is already unmapped, so its destructor must not touch the flash.
PartSocket::~PartSocket() {
  if (!linkPath_.empty()) ::unlink(linkPath_.c_str());
  if (master_ >= 0) ::close(master_);
  if (flash_) {
    ::msync(flash_, setup_.layout.flashSize, MS_SYNC);
    ::munmap(flash_, setup_.layout.flashSize);
  }
}

// Drains the master and gives each byte the time at which it would have crossed the line. At
// 115200 baud a byte takes 86805 ns, so two bytes read at 1000000 on an idle line are due at
// 1086805 and 1173610. Bytes read while the line is still busy queue up behind receiveClock_.
void PartSocket::OnReadable(Nanoseconds now) {
  uint8_t buffer[4096];
  for (;;) {
    const ssize_t got = ::read(master_, buffer, sizeof buffer);
    if (got > 0) {
      if (!present_) continue;  // an empty socket hears nothing
      for (ssize_t i = 0; i < got; ++i) {
        receiveClock_ = std::max(receiveClock_, now) + byteTime_;
        received_.push_back({buffer[i], receiveClock_});
      }
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    return DropLine();  // EIO: the host closed the line
  }
}

void PartSocket::OnHangUp() { DropLine(); }

// The clocks are left alone: they are compared with the current time when next used, so an old
// value does no harm.
void PartSocket::DropLine() {
  lineUp_ = false;
  writeBlocked_ = false;
  received_.clear();
  answers_.clear();
  part_->AbandonCommand();
}

// Only raises lineUp_; DropLine is what lowers it. poll reports POLLHUP without being asked, and a
// result of 0 means an open but quiet line, which counts as up.
void PartSocket::ProbeLine() {
  if (lineUp_) return;
  struct pollfd probe = {master_, POLLIN, 0};
  if (::poll(&probe, 1, 0) >= 0 && !(probe.revents & (POLLHUP | POLLERR))) lineUp_ = true;
}

// Acts only on a change. Either way the bytes in flight are discarded, but the host's line stays
// up. On insertion the old go note is removed and reporting is armed again.
void PartSocket::CheckPresence() {
  const bool present = !FileExists(absentPath_);
  if (present == present_) return;
  present_ = present;
  received_.clear();
  answers_.clear();
  if (present) {
    part_->Insert();
    goReported_ = false;
    ::unlink(goPath_.c_str());
  }
}

// Times answers from the byte's due time and not from `now`, so a late wake does not stretch the
// pacing. If the last command byte is due at 1086805 and the sender is idle, at 86805 ns a byte a
// two-byte answer is due at 1173610 and 1260415.
void PartSocket::Advance(Nanoseconds now) {
  std::vector<uint8_t> answer;
  while (!received_.empty() && received_.front().due <= now) {
    const TimedByte byte = received_.front();
    received_.pop_front();
    answer.clear();
    part_->Receive(byte.byte, answer);
    // An answer starts once the byte that asked for it has arrived.
    for (uint8_t out : answer) {
      sendClock_ = std::max(sendClock_, byte.due) + byteTime_;
      answers_.push_back({out, sendClock_});
    }
  }
  if (part_->Running() && !goReported_) ReportGo();
  Flush(now);
}

// Due times never decrease along the queue, so the scan stops at the first answer that is not yet
// due. After a short write the unsent rest stays queued and writeBlocked_ makes the loop wait for
// POLLOUT. An interrupted write is tried again on the next call.
void PartSocket::Flush(Nanoseconds now) {
  if (!lineUp_) return;
  uint8_t buffer[4096];
  size_t count = 0;
  while (count < answers_.size() && count < sizeof buffer && answers_[count].due <= now) {
    buffer[count] = answers_[count].byte;
    ++count;
  }
  if (count == 0) return;
  const ssize_t sent = ::write(master_, buffer, count);
  if (sent > 0) {
    answers_.erase(answers_.begin(), answers_.begin() + sent);
    writeBlocked_ = static_cast<size_t>(sent) < count;
  } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
    writeBlocked_ = true;
  } else if (errno != EINTR) {
    DropLine();
  }
}

// A part that jumped to its application leaves a note, so that a test can see where it went.
void PartSocket::ReportGo() {
  // Set before the file is opened, so a note that cannot be written is not retried on every pass.
  goReported_ = true;
  if (FILE* note = std::fopen(goPath_.c_str(), "w")) {
    std::fprintf(note, "0x%08X\n", part_->GoAddress());
    std::fclose(note);
  }
}

// The front of each queue is its earliest byte. Answers held up by a full line are left out, since
// their due time has passed and would keep the loop spinning; POLLOUT wakes it instead.
Nanoseconds PartSocket::NextDue() const {
  Nanoseconds due = INT64_MAX;
  if (!received_.empty()) due = received_.front().due;
  if (lineUp_ && !writeBlocked_ && !answers_.empty()) due = std::min(due, answers_.front().due);
  return due;
}

}  // namespace stm32emu

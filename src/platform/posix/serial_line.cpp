// A serial line through termios: exclusive by TIOCEXCL and flock, reads bounded by poll.
#include "platform/serial_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/posix/native_path.h"

namespace sable {
namespace {

// Runs a serial line in raw 8-bit mode with timed reads and writes. Open claims the device and
// stores its descriptor in handle_; SetLine then sets speed and parity, and Read, Write and
// DiscardInput use that descriptor until Close. The descriptor is non-blocking, so waiting happens
// in poll, within the timeout the caller gives. Failures put a message into the problem string
// when one is passed.
std::string SystemError(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

void Say(std::string* text, std::string value) {
  if (text != nullptr) *text = std::move(value);
}

// An unlisted rate clears known; the speed returned with it is a filler, which SetLine never
// applies.
speed_t SpeedOf(uint32_t baud, bool& known) {
  known = true;
  switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    default: known = false; return B115200;
  }
}

// A pseudo-terminal's slave lives under /dev/pts; links (a test's tty1) resolve to it.
bool IsPseudoTerminal(int fd) {
  char link[64];
  std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  const ssize_t n = readlink(link, target, sizeof(target) - 1);
  if (n <= 0) return false;
  // readlink adds no terminator, and the string comparisons below need one.
  target[n] = 0;
  return std::strncmp(target, "/dev/pts/", 9) == 0 || std::strcmp(target, "/dev/ptmx") == 0;
}

int Fd(intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

SerialLine::~SerialLine() { Close(); }

SerialOpen SerialLine::Open(const WString& name, std::string* problem) {
  Close();
  const std::string path = NativePath(name);
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Saved first, because building the message may change errno before the status is chosen from
    // it.
    const int error = errno;
    Say(problem, SystemError(path.c_str(), error));
    // A line that another opener holds under TIOCEXCL answers with EBUSY.
    if (error == EBUSY) return SerialOpen::kInUse;
    return error == ENOENT || error == ENXIO ? SerialOpen::kNotFound : SerialOpen::kFailed;
  }
  // TIOCEXCL keeps out other opens, but not a privileged one: the lock covers that.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    Say(problem, SystemError(path.c_str(), error));
    return error == EWOULDBLOCK ? SerialOpen::kInUse : SerialOpen::kFailed;
  }
  termios probe{};
  // This fails on anything but a terminal, so a regular file is turned away before handle_ is set.
  if (tcgetattr(fd, &probe) != 0) {
    const int error = errno;
    ::close(fd);
    Say(problem, SystemError((path + " is not a serial line").c_str(), error));
    return SerialOpen::kFailed;
  }
  ioctl(fd, TIOCEXCL);
  handle_ = fd;
  readTimeoutMs_ = 0;  // poll takes each read's timeout itself
  return SerialOpen::kOpened;
}

bool SerialLine::SetLine(uint32_t baud, SerialParity parity, std::string* warning, std::string* problem) {
  // The comma operator runs Say and then yields the return value.
  if (!IsOpen()) return Say(problem, "the line is not open"), false;
  const int fd = Fd(handle_);
  bool known = false;
  const speed_t speed = SpeedOf(baud, known);
  if (!known) return Say(problem, "baud rate " + std::to_string(baud) + " is not supported"), false;
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return Say(problem, SystemError("tcgetattr", errno)), false;
  cfmakeraw(&tio);
  // Clears what an earlier user of the line may have left: the result is one stop bit, no parity
  // and no hardware flow control. CLOCAL below makes the line ignore modem status.
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARODD | PARENB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
  // With both at zero a read returns at once with what has arrived, leaving the waiting to poll.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
  const bool pty = IsPseudoTerminal(fd);
  // PARODD was cleared above, so PARENB alone means even parity. With INPCK off, incoming parity
  // is not checked.
  if (parity == SerialParity::kEven && !pty) tio.c_cflag |= PARENB;
  if (tcsetattr(fd, TCSANOW, &tio) != 0) return Say(problem, SystemError("tcsetattr", errno)), false;
  if (parity == SerialParity::kEven && pty) {
    Say(warning, "a pseudo-terminal cannot carry parity: the line runs without it");
  }
  // Drops bytes queued in either direction before the new settings took effect.
  tcflush(fd, TCIOFLUSH);
  return true;
}

// Gives the byte count, which may be below size, 0 when nothing came in time, or -1 on failure.
long SerialLine::Read(unsigned char* bytes, size_t size, uint32_t timeoutMs, std::string* problem) {
  if (!IsOpen()) return Say(problem, "the line is not open"), -1;
  const int fd = Fd(handle_);
  pollfd entry{fd, POLLIN, 0};
  // A negative timeout would make poll wait without end, so 3000000000 is cut to INT_MAX rather
  // than cast.
  const int timeout = timeoutMs > INT_MAX ? INT_MAX : static_cast<int>(timeoutMs);
  int ready;
  do {
    ready = poll(&entry, 1, timeout);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return Say(problem, SystemError("poll", errno)), -1;
  if (ready == 0) return 0;
  // Only the lack of POLLIN counts as a hang-up here, so bytes that came in before one are still
  // read.
  if ((entry.revents & POLLIN) == 0) return Say(problem, "the line was hung up"), -1;
  ssize_t n;
  do {
    n = ::read(fd, bytes, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno == EAGAIN) return 0;
    return Say(problem, SystemError("read", errno)), -1;
  }
  // Reported as an error, since returning 0 would look like a timeout.
  if (n == 0) return Say(problem, "the line was hung up"), -1;
  return static_cast<long>(n);
}

bool SerialLine::Write(const unsigned char* bytes, size_t size, uint32_t timeoutMs, std::string* problem) {
  if (!IsOpen()) return Say(problem, "the line is not open"), false;
  const int fd = Fd(handle_);
  // One deadline covers the whole buffer: with 500 ms given and 200 ms gone, the next poll waits
  // at most 300 ms.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    // EAGAIN means the output queue is full and leads to the wait below; EINTR passes the same
    // deadline check before the next try.
    if (n < 0 && errno != EAGAIN && errno != EINTR) return Say(problem, SystemError("write", errno)), false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Bytes already written stay sent, and the caller is not told how many.
    if (left.count() <= 0) return Say(problem, "the line takes no more bytes"), false;
    pollfd entry{fd, POLLOUT, 0};
    if (poll(&entry, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      return Say(problem, SystemError("poll", errno)), false;
    }
    if ((entry.revents & (POLLHUP | POLLERR)) != 0) return Say(problem, "the line was hung up"), false;
  }
  return true;
}

void SerialLine::DiscardInput() {
  if (IsOpen()) tcflush(Fd(handle_), TCIFLUSH);
}

void SerialLine::Close() {
  // Makes a repeated call harmless, so Open and the destructor can call this without checking
  // first.
  if (!IsOpen()) return;
  ::close(Fd(handle_));  // releases the flock and the exclusive mode with it
  handle_ = kNoHandle;
}

}  // namespace sable

namespace sable {

// No default is offered on this platform: the name is empty for any number.
WString DefaultSerialLineName(uint32_t) { return WString(); }

}  // namespace sable

// A serial line held by this process alone: raw bytes, 8 data bits, 1 stop bit, a chosen parity.
#ifndef SABLE_PLATFORM_SERIAL_LINE_H
#define SABLE_PLATFORM_SERIAL_LINE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/wide_text.h"

namespace sable {

enum class SerialOpen {
  kOpened,
  kInUse,     // another process (or another object of this one) holds the line
  kNotFound,  // no such line
  kFailed,    // any other refusal; the problem says why
};

enum class SerialParity { kNone, kEven };

// One open line. Used by one thread at a time; Close and the destructor may be called at any
// point and release the line. Texts are plain ASCII/UTF-8 for messages.
class SerialLine {
 public:
  SerialLine() = default;
  ~SerialLine();
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  // Opens name ("/dev/ttyUSB0", a by-path link, "\\.\COM3") exclusively: on Linux TIOCEXCL and
  // an advisory flock, so that even a process with privileges gets kInUse; on Windows a handle
  // without sharing. On a failure problem says why (the system's error in words).
  SerialOpen Open(const WString& name, std::string* problem);
  // Sets raw mode at baud with 8 data bits, parity, 1 stop bit and no flow control. A
  // pseudo-terminal cannot carry parity: then the line runs without it and warning says so
  // (the result stays true). False, with problem, when the system refuses the settings.
  bool SetLine(uint32_t baud, SerialParity parity, std::string* warning, std::string* problem);
  // Reads what has arrived, at most size bytes, waiting at most timeoutMs for the first one.
  // Gives the count (0 when nothing came in time), or -1 when the line failed (problem says why,
  // e.g. the far end hung up).
  long Read(unsigned char* bytes, size_t size, uint32_t timeoutMs, std::string* problem);
  // Writes every byte, waiting at most timeoutMs in all; false with problem otherwise.
  bool Write(const unsigned char* bytes, size_t size, uint32_t timeoutMs, std::string* problem);
  // Drops input that arrived and was not read yet.
  void DiscardInput();
  void Close();
  bool IsOpen() const { return handle_ != kNoHandle; }

 private:
  static constexpr intptr_t kNoHandle = -1;
  intptr_t handle_ = kNoHandle;  // the system's descriptor or handle
  uint32_t readTimeoutMs_ = 0xFFFFFFFFu;  // the read timeout the line holds (Windows sets it per change)
};

// The line that port number port means when no setting maps it: "\\.\COM<port>" on Windows;
// empty on Linux, where lines have no numbers of their own.
WString DefaultSerialLineName(uint32_t port);

}  // namespace sable

#endif  // SABLE_PLATFORM_SERIAL_LINE_H

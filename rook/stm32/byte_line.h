// The byte line a protocol engine talks through: a serial line, or an in-memory one in tests.
#ifndef SABLE_ROOK_STM32_BYTE_LINE_H
#define SABLE_ROOK_STM32_BYTE_LINE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/serial_line.h"
#include "rook/device_backend.h"

namespace sable {

// Used by one thread. Problems and warnings are plain text for messages.
class ByteLine {
 public:
  virtual ~ByteLine() = default;
  virtual SerialOpen Open(std::string* problem) = 0;
  // 8 data bits, 1 stop bit, the parity; a warning when the line cannot honour it (a pty).
  virtual bool SetLine(uint32_t baud, SerialParity parity, std::string* warning, std::string* problem) = 0;
  // Reads what arrives before deadline, at most size bytes: the count (0: none in time), -1
  // when the line failed.
  virtual long Read(unsigned char* bytes, size_t size, DeviceClock::time_point deadline, std::string* problem) = 0;
  virtual bool Write(const unsigned char* bytes, size_t size, std::string* problem) = 0;
  virtual void DiscardInput() = 0;
  virtual void Close() = 0;
};

}  // namespace sable

#endif  // SABLE_ROOK_STM32_BYTE_LINE_H

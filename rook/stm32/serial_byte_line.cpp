// Deadlines become the platform line's timeouts; a write may take as long as its bytes need.
#include "rook/stm32/serial_byte_line.h"

#include <chrono>

namespace sable {

long SerialByteLine::Read(unsigned char* bytes, size_t size, DeviceClock::time_point deadline, std::string* problem) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - DeviceClock::now()).count();
  return line_.Read(bytes, size, left <= 0 ? 0 : static_cast<uint32_t>(left), problem);
}

bool SerialByteLine::Write(const unsigned char* bytes, size_t size, std::string* problem) {
  // Ten bit times a byte, twice over, and a second for a slow adapter.
  const uint64_t ms = 1000 + uint64_t{size} * 20000 / (baud_ == 0 ? 1 : baud_);
  return line_.Write(bytes, size, static_cast<uint32_t>(ms), problem);
}

}  // namespace sable

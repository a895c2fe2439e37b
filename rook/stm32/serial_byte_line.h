// A byte line over a serial line of the platform layer.
#ifndef SABLE_ROOK_STM32_SERIAL_BYTE_LINE_H
#define SABLE_ROOK_STM32_SERIAL_BYTE_LINE_H

#include "platform/serial_line.h"
#include "rook/stm32/byte_line.h"

namespace sable {

// Puts a named platform serial line behind the ByteLine interface, passing calls on to line_.
// SetLine also records the baud, from which Write works out its timeout.
class SerialByteLine final : public ByteLine {
 public:
  explicit SerialByteLine(WString name) : name_(std::move(name)) {}

  SerialOpen Open(std::string* problem) override { return line_.Open(name_, problem); }
  bool SetLine(uint32_t baud, SerialParity parity, std::string* warning, std::string* problem) override {
    // Recorded before the platform answers, so it holds the requested rate even when SetLine then
    // fails.
    baud_ = baud;
    return line_.SetLine(baud, parity, warning, problem);
  }
  long Read(unsigned char* bytes, size_t size, DeviceClock::time_point deadline, std::string* problem) override;
  bool Write(const unsigned char* bytes, size_t size, std::string* problem) override;
  void DiscardInput() override { line_.DiscardInput(); }
  void Close() override { line_.Close(); }

 private:
  const WString name_;
  SerialLine line_;
  // At 115200, a 256-byte Write gets 1000 + 44 = 1044 ms.
  uint32_t baud_ = 115200;
};

}  // namespace sable

#endif  // SABLE_ROOK_STM32_SERIAL_BYTE_LINE_H

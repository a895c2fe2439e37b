// The STM32 USART bootloader as a device backend: one part on one serial line per port.
#ifndef SABLE_ROOK_STM32_STM32_BACKEND_H
#define SABLE_ROOK_STM32_STM32_BACKEND_H

#include <functional>
#include <memory>

#include "rook/device_backend.h"
#include "rook/rook_settings.h"
#include "rook/stm32/byte_line.h"
#include "rook/stm32/stm32_client.h"

namespace sable {

// Behaves as sableframe/rook_simulator.h documents for Device=stm32-uart.
class Stm32Backend final : public DeviceBackend {
 public:
  // Makes the line for a line name; the default opens the serial line of that name.
  using LineFactory = std::function<std::unique_ptr<ByteLine>(const WString& name)>;

  explicit Stm32Backend(const RookSettings& settings, LineFactory lines = {}, Stm32Timeouts timeouts = {});

  Outcome Transfer(const Download& download, DownloadSession& session) override;
  int32_t Probe(uint32_t port, const std::function<bool()>& cancelled) override;

 private:
  const RookSettings settings_;
  const LineFactory lines_;
  const Stm32Timeouts timeouts_;
};

}  // namespace sable

#endif  // SABLE_ROOK_STM32_STM32_BACKEND_H

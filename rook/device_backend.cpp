// Choosing the backend by name; a name that is not known fails every download, saying so.
#include "rook/device_backend.h"

#include "rook/rook_settings.h"
#include "rook/simulator/simulator_backend.h"
#include "rook/stm32/stm32_backend.h"

namespace sable {
namespace {

// A production line must never take a misspelt device for the simulator and report success.
class UnknownDeviceBackend final : public DeviceBackend {
 public:
  explicit UnknownDeviceBackend(WString name) : name_(std::move(name)) {}
  Outcome Transfer(const Download&, DownloadSession& session) override {
    session.Message(SABLE_WIDE("unknown device \"") + name_ +
                    SABLE_WIDE("\": set [Device] Device (ROOK_DEVICE) to simulator or stm32-uart"));
    return Outcome::kFailed;
  }
  int32_t Probe(uint32_t, const std::function<bool()>&) override { return 0; }

 private:
  const WString name_;
};

}  // namespace

std::unique_ptr<DeviceBackend> MakeDeviceBackend(const RookSettings& settings) {
  if (settings.device.empty() || EqualsIgnoringAsciiCase(settings.device, SABLE_WIDE("simulator"))) {
    return std::make_unique<SimulatorBackend>(settings);
  }
  if (EqualsIgnoringAsciiCase(settings.device, SABLE_WIDE("stm32-uart"))) return std::make_unique<Stm32Backend>(settings);
  return std::make_unique<UnknownDeviceBackend>(settings.device);
}

}  // namespace sable

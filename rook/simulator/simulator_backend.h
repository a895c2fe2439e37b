// The simulator's device: receives images into a store on disk, with faults set by settings.
#ifndef SABLE_ROOK_SIMULATOR_SIMULATOR_BACKEND_H
#define SABLE_ROOK_SIMULATOR_SIMULATOR_BACKEND_H

#include <cstdint>

#include "rook/device_backend.h"
#include "rook/rook_settings.h"
#include "rook/simulator/simulated_parts.h"

namespace sable {

class DeviceStore;

// Behaves as sableframe/rook_simulator.h documents for the store, the link speed and the faults.
class SimulatorBackend final : public DeviceBackend {
 public:
  explicit SimulatorBackend(const RookSettings& settings) : settings_(settings), parts_(settings) {}

  Outcome Transfer(const Download& download, DownloadSession& session) override;
  int32_t Probe(uint32_t port, const std::function<bool()>&) override { return parts_.Present(port, false) ? 1 : 0; }

 private:
  Outcome TransferToPart(const Download& download, DownloadSession& session);
  // Waits until a part answers, for at most PartWait; kSucceeded once one does.
  Outcome WaitForPart(uint32_t port, DownloadSession& session);
  Outcome ReceiveImage(const Download& download, uint32_t index, DownloadSession& session, DeviceStore& store,
                       DeviceClock::time_point begin, uint64_t& sent);
  Outcome EraseRegion(const Download& download, uint32_t index, DownloadSession& session, DeviceStore& store);
  Outcome FailFile(const Download& download, uint32_t index, DownloadSession& session, DeviceStore& store,
                   uint64_t received, uint32_t crc, int32_t result, const WString& reason);
  bool FaultHere(const RookFaultPoint& fault, uint32_t port, uint32_t index) const;
  // The fail setting strikes here, unless it has failed FailCount downloads already.
  bool FailHere(uint32_t port, uint32_t index) const;
  // The part's own fault strikes file index; file count of the download.
  bool PartFaultHere(uint32_t index, uint32_t count) const {
    return part_.faulty && count != 0 && part_.faultDraw % count == index;
  }

  const RookSettings settings_;
  uint32_t failuresInjected_ = 0;  // downloads the fail setting has failed; download thread only
  SimulatedParts parts_;
  SimulatedPart part_;             // the part of the current download; download thread only
};

}  // namespace sable

#endif  // SABLE_ROOK_SIMULATOR_SIMULATOR_BACKEND_H

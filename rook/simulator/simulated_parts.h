// Parts that arrive in and leave a simulated device's socket: at once, by a random schedule, or
// by a control file that tests write; each with a serial of its own and, at the fault rate, a
// fault that fails its downloads.
#ifndef SABLE_ROOK_SIMULATOR_SIMULATED_PARTS_H
#define SABLE_ROOK_SIMULATOR_SIMULATED_PARTS_H

#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <string>

#include "rook/device_backend.h"
#include "rook/rook_settings.h"

namespace sable {

// The part in the socket, as a download sees it.
struct SimulatedPart {
  std::string serial;
  bool faulty = false;       // its downloads fail ...
  uint32_t faultDraw = 0;    // ... at file faultDraw % count, halfway through it
};

// Behaves as sableframe/rook_simulator.h documents for presence. Every operation may be called
// from any thread; none waits.
class SimulatedParts {
 public:
  explicit SimulatedParts(const RookSettings& settings);

  // Whether a part answers on port now; a part arrives or leaves as its mode says. With neither
  // schedule nor control, a probe after a download (forDownload false) finds the part gone, and
  // a download finds a new one.
  bool Present(uint32_t port, bool forDownload);
  // The part in the socket; call after Present gave true.
  SimulatedPart Current();
  // The current part's download ended with result ("succeeded", "failed", "stopped"): the line
  // "<serial>\t<result>" is added to the port's "parts.txt", and its dwell begins.
  void Programmed(uint32_t port, const char* result);

 private:
  enum class Control { kNone, kPresent, kAbsent };
  Control ReadControl(uint32_t port, std::string& serial) const;
  void Arrive(uint32_t port, const std::string& serial);
  void Leave(DeviceClock::time_point now);
  double Draw(const RookSecondsRange& range);

  const WString root_;
  const RookSecondsRange arrival_;
  const RookSecondsRange dwell_;
  const double faultRate_;
  const std::optional<uint64_t> seed_;
  std::mutex mutex_;
  std::mt19937_64 random_;
  bool seeded_ = false;
  std::string runTag_;        // makes serials of one run differ from another's
  uint64_t arrivals_ = 0;
  bool present_ = false;
  bool programmed_ = false;   // the current part's download has ended
  SimulatedPart part_;
  std::string controlSerial_;  // the serial the control file named for the current part
  DeviceClock::time_point lastControlAt_{};  // the latest probe that found the control file
  DeviceClock::time_point arriveAt_{};
  DeviceClock::time_point leaveAt_{};
};

}  // namespace sable

#endif  // SABLE_ROOK_SIMULATOR_SIMULATED_PARTS_H

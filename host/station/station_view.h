// What the dashboard and its JSON API see of a running station, and what they may ask of it.
// The HTTP side knows the station only through this interface; the station implements it.
#ifndef SABLE_HOST_STATION_STATION_VIEW_H
#define SABLE_HOST_STATION_STATION_VIEW_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sable::station {

// The life of one slot; a part's result stays shown until the next part starts.
enum class SlotState { kWaiting, kProgramming, kVerifying, kPassed, kFailed, kInterrupted };

// Text used in the API and on the page: "waiting", "programming", "verifying", "passed", "failed",
// "interrupted".
const char* SlotStateName(SlotState state);

struct SlotSnapshot {
  uint32_t port = 0;            // the port number, as given to --ports
  std::string name;             // the slot's name, shown everywhere
  SlotState state = SlotState::kWaiting;
  bool paused = false;          // a paused slot starts no new part
  uint64_t bytesDone = 0;       // of the part in progress, or of the last part
  uint64_t bytesTotal = 0;
  std::string step;             // what the slot is doing now, e.g. "writing FDL"
  std::string reason;           // why the last part failed; empty otherwise
  int64_t lastPartId = 0;       // the row of the last finished part; 0 before the first
  uint64_t partsDone = 0;       // parts this slot finished since the station started
};

struct StationCounters {
  uint64_t passed = 0;
  uint64_t failed = 0;
  uint64_t interrupted = 0;
  double yield = 0;             // passed / (passed + failed); 0 before the first part
  double partsPerHour = 0;      // finished parts per hour since the station started
};

// One finished part as the results store keeps it.
struct PartSummary {
  int64_t id = 0;
  std::string station;
  std::string slot;
  uint32_t port = 0;
  std::string startedAt;        // ISO 8601, UTC
  std::string endedAt;
  std::string deviceIdentity;   // as the boot-mode object reported it; may be empty
  std::string product;
  std::string result;           // "passed", "failed" or "interrupted"
  std::string failedStep;       // empty unless failed or interrupted
  std::string message;
  uint64_t bytes = 0;
  double seconds = 0;
  uint32_t attempts = 0;
};

// Every call may come from any thread, at the same time as the station runs.
class StationView {
 public:
  virtual ~StationView() = default;

  virtual std::string StationName() const = 0;
  virtual std::vector<SlotSnapshot> Slots() const = 0;
  virtual StationCounters Counters() const = 0;
  // The newest parts first, at most `limit`.
  virtual std::vector<PartSummary> RecentParts(size_t limit) const = 0;
  // The lines kept with a part's row; nullopt for an unknown id.
  virtual std::optional<std::string> PartLog(int64_t partId) const = 0;
  // One part by its row; nullopt for an unknown id. The default looks among the newest parts
  // only; a station whose store can look a row up directly overrides it.
  virtual std::optional<PartSummary> PartById(int64_t partId) const {
    for (PartSummary& part : RecentParts(kPartByIdScan)) {
      if (part.id == partId) return std::move(part);
    }
    return std::nullopt;
  }
  static constexpr size_t kPartByIdScan = 1000;

  // Give false for an unknown port, or (RerunSlot) a slot whose last part did not fail or that is
  // busy. A re-run programs the same slot once more, without waiting for the part to leave.
  virtual bool SetSlotPaused(uint32_t port, bool paused) = 0;
  virtual bool RerunSlot(uint32_t port) = 0;

  // A number that grows whenever anything above changes. WaitForChange returns the current one
  // as soon as it differs from `seen`, or after `timeout`; it never waits longer.
  virtual uint64_t ChangeVersion() const = 0;
  virtual uint64_t WaitForChange(uint64_t seen, std::chrono::milliseconds timeout) const = 0;
};

}  // namespace sable::station

#endif  // SABLE_HOST_STATION_STATION_VIEW_H

// A station in memory for driving the dashboard without devices: slots that take parts in turn,
// program them with moving progress, fail on chosen ports, and obey pause and re-run. Used by the
// browser test's fixture program and the dashboard benchmark.
#ifndef SABLE_TESTS_SUPPORT_SIMULATED_STATION_H
#define SABLE_TESTS_SUPPORT_SIMULATED_STATION_H

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "host/station/station_view.h"

namespace sable::station {

struct SimulatedStationOptions {
  size_t slots = 8;
  uint32_t firstPort = 1;                        // ports are firstPort, firstPort + 1, ...
  std::chrono::milliseconds partTime{2000};      // from the first byte to the result
  std::chrono::milliseconds changeover{300};     // from a result to the next part's first byte
  std::chrono::milliseconds tick{20};            // how often progress moves
  uint64_t imageBytes = 1 << 20;
  std::set<uint32_t> failingPorts;               // the first attempt of every part here fails halfway
  size_t keptParts = 5000;                       // older parts are forgotten
};

class SimulatedStation : public StationView {
 public:
  explicit SimulatedStation(SimulatedStationOptions options);
  ~SimulatedStation() override;  // Stops the ticking thread.

  std::string StationName() const override { return "simulated"; }
  std::vector<SlotSnapshot> Slots() const override;
  StationCounters Counters() const override;
  std::vector<PartSummary> RecentParts(size_t limit) const override;
  std::optional<std::string> PartLog(int64_t partId) const override;
  bool SetSlotPaused(uint32_t port, bool paused) override;
  bool RerunSlot(uint32_t port) override;
  uint64_t ChangeVersion() const override;
  uint64_t WaitForChange(uint64_t seen, std::chrono::milliseconds timeout) const override;

  // When each version was made, for measuring how late the dashboard shows it; zero when unknown.
  std::chrono::steady_clock::time_point VersionTime(uint64_t version) const;

 private:
  struct Slot {
    SlotSnapshot shown;
    std::chrono::steady_clock::time_point next;  // when the current phase ends
    uint32_t attempts = 0;                       // of the part in the socket
    bool rerunRequested = false;
    std::string startedAt;
  };
  void Run();
  void Advance(Slot& slot, std::chrono::steady_clock::time_point now);
  void Finish(Slot& slot, const char* result, std::string message);
  void Changed();  // with mutex_ held

  const SimulatedStationOptions options_;
  const std::chrono::steady_clock::time_point began_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Slot> slots_;
  std::deque<PartSummary> parts_;
  std::map<int64_t, std::string> logs_;
  StationCounters counters_;
  int64_t nextPartId_ = 1;
  uint64_t version_ = 1;
  std::deque<std::pair<uint64_t, std::chrono::steady_clock::time_point>> versionTimes_;
  bool stopping_ = false;
  std::thread ticker_;
};

}  // namespace sable::station

#endif  // SABLE_TESTS_SUPPORT_SIMULATED_STATION_H

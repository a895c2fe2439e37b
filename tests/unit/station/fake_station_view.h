// A station view held in memory, for tests of the dashboard: tests set what it shows and read
// back what the dashboard asked of it.
#ifndef SABLE_TESTS_UNIT_STATION_FAKE_STATION_VIEW_H
#define SABLE_TESTS_UNIT_STATION_FAKE_STATION_VIEW_H

#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "host/station/station_view.h"

namespace sable::station {

// Plays the station in memory: tests write slots, counters, parts and logs, and the dashboard
// reads them from its own threads. One mutex guards all of that state, and readers get copies.
// Every write, by a test or by a dashboard action, goes through Set, which raises the version
// under the lock and then wakes whoever is blocked in WaitForChange.
class FakeStationView : public StationView {
 public:
  std::string StationName() const override { return "line-1"; }
  std::vector<SlotSnapshot> Slots() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return slots_;
  }
  StationCounters Counters() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return counters_;
  }
  std::vector<PartSummary> RecentParts(size_t limit) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Reversed so that the newest part comes first; a limit of 1 keeps the part added last.
    std::vector<PartSummary> out(parts_.rbegin(), parts_.rend());
    if (out.size() > limit) out.resize(limit);
    return out;
  }
  std::optional<std::string> PartLog(int64_t partId) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = logs_.find(partId);
    if (found == logs_.end()) return std::nullopt;
    return found->second;
  }
  bool SetSlotPaused(uint32_t port, bool paused) override {
    return Change(port, [paused](SlotSnapshot& slot) { slot.paused = paused; return true; });
  }
  bool RerunSlot(uint32_t port) override {
    // False covers both an unknown port and a slot that has not failed.
    return Change(port, [this](SlotSnapshot& slot) {
      if (slot.state != SlotState::kFailed) return false;
      slot.state = SlotState::kProgramming;
      ++reruns_;
      return true;
    });
  }
  uint64_t ChangeVersion() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return version_;
  }
  uint64_t WaitForChange(uint64_t seen, std::chrono::milliseconds timeout) const override {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns at once if the version already differs from seen, so a change between two calls is
    // not missed. After a timeout the result equals seen.
    changed_.wait_for(lock, timeout, [&] { return version_ != seen; });
    return version_;
  }

  // What the tests set.
  void SetSlots(std::vector<SlotSnapshot> slots) { Set([&] { slots_ = std::move(slots); }); }
  void SetCounters(StationCounters counters) { Set([&] { counters_ = counters; }); }
  void AddPart(PartSummary part, std::string log) {
    Set([&] {
      // The id is read here, before the next line moves the part away.
      logs_[part.id] = std::move(log);
      parts_.push_back(std::move(part));
    });
  }
  void SetProgress(uint32_t port, uint64_t bytesDone) {
    Change(port, [bytesDone](SlotSnapshot& slot) { slot.bytesDone = bytesDone; return true; });
  }
  int Reruns() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reruns_;
  }

 private:
  template <typename Edit>
  void Set(Edit edit) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      edit();
      ++version_;
    }
    // Notified after the lock is released, so a woken waiter need not block on it.
    changed_.notify_all();
  }
  template <typename Edit>
  bool Change(uint32_t port, Edit edit) {
    bool done = false;
    // The version rises even when no slot has this port or the edit refuses.
    Set([&] {
      for (SlotSnapshot& slot : slots_) {
        if (slot.port == port) done = edit(slot);
      }
    });
    return done;
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<SlotSnapshot> slots_;
  StationCounters counters_;
  std::vector<PartSummary> parts_;
  std::map<int64_t, std::string> logs_;
  // Starting at 1 lets a caller that has seen nothing pass 0 and get an answer immediately.
  uint64_t version_ = 1;
  int reruns_ = 0;
};

}  // namespace sable::station

#endif  // SABLE_TESTS_UNIT_STATION_FAKE_STATION_VIEW_H

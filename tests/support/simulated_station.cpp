// A station in memory, for the dashboard's browser test and benchmark.
#include "support/simulated_station.h"

#include <algorithm>
#include <ctime>

namespace sable::station {
namespace {

using Clock = std::chrono::steady_clock;

// Simulates a row of programming slots on one background thread while other threads watch and
// steer them. Run calls Advance for each slot on every tick, which starts a part, moves it along
// or hands it to Finish to record the result and its log. One mutex guards the shared state;
// Advance, Finish and Changed expect it to be held already. Changed raises the version and wakes
// waiters, so a client can sleep in WaitForChange and then read the new state.
std::string UtcNow() {
  std::time_t now = std::time(nullptr);
  std::tm utc = *std::gmtime(&now);  // only the ticking thread asks
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace

SimulatedStation::SimulatedStation(SimulatedStationOptions options)
    : options_(std::move(options)), began_(Clock::now()) {
  for (size_t i = 0; i < options_.slots; ++i) {
    Slot slot;
    slot.shown.port = options_.firstPort + static_cast<uint32_t>(i);
    slot.shown.name = "Slot " + std::to_string(slot.shown.port);
    slot.next = began_ + options_.changeover;
    slots_.push_back(std::move(slot));
  }
  versionTimes_.emplace_back(version_, began_);
  ticker_ = std::thread([this] { Run(); });
}

SimulatedStation::~SimulatedStation() {
  {
    // Set under the lock, so Run cannot miss it between its check and its wait.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  ticker_.join();
}

void SimulatedStation::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    Clock::time_point now = Clock::now();
    for (Slot& slot : slots_) Advance(slot, now);
    // Releases the mutex while it waits, which is when other threads get in. The condition is
    // stopping_ alone, so the notifications from Changed do not cut a tick short.
    changed_.wait_for(lock, options_.tick, [this] { return stopping_; });
  }
}

// slot.next has two meanings: the earliest start while the slot is idle, the planned end while it
// is busy.
void SimulatedStation::Advance(Slot& slot, Clock::time_point now) {
  SlotSnapshot& shown = slot.shown;
  bool busy = shown.state == SlotState::kProgramming || shown.state == SlotState::kVerifying;
  if (!busy) {
    // A failed part stays in its socket until it is re-run; any other result makes room.
    bool start = slot.rerunRequested ||
                 (shown.state != SlotState::kFailed && !shown.paused && now >= slot.next);
    if (!start) return;
    // A re-run keeps the count, so the first one becomes attempt 2; it also starts without regard
    // to a pause or the changeover time.
    if (!slot.rerunRequested) slot.attempts = 0;
    slot.rerunRequested = false;
    ++slot.attempts;
    shown.state = SlotState::kProgramming;
    shown.bytesDone = 0;
    shown.bytesTotal = options_.imageBytes;
    shown.step = "writing image";
    shown.reason.clear();
    slot.startedAt = UtcNow();
    slot.next = now + options_.partTime;
    Changed();
    return;
  }
  auto left = slot.next - now;
  // Progress follows the clock, not the number of ticks: with 4 s left of 10, done is 0.6. The
  // clamp keeps a late tick at 1.
  double done = 1.0 - std::clamp(std::chrono::duration<double>(left) / options_.partTime, 0.0, 1.0);
  bool fails = options_.failingPorts.count(shown.port) != 0 && slot.attempts == 1;
  // Tested before the passing case, so a tick that comes after the planned end still fails the
  // part.
  if (fails && done >= 0.5) {
    Finish(slot, "failed", "no answer from the part at 0x08080000");
    return;
  }
  if (done >= 1.0) {
    Finish(slot, "passed", "");
    return;
  }
  shown.bytesDone = static_cast<uint64_t>(done * static_cast<double>(options_.imageBytes));
  // With long ticks done may jump from below 0.9 to 1, and the verifying state is then not shown.
  if (done >= 0.9 && shown.state != SlotState::kVerifying) {
    shown.state = SlotState::kVerifying;
    shown.step = "verifying image";
  }
  Changed();
}

void SimulatedStation::Finish(Slot& slot, const char* result, std::string message) {
  SlotSnapshot& shown = slot.shown;
  PartSummary part;
  part.id = nextPartId_++;
  part.station = StationName();
  part.slot = shown.name;
  part.port = shown.port;
  part.startedAt = slot.startedAt;
  part.endedAt = UtcNow();
  part.deviceIdentity = "simulator port=" + std::to_string(shown.port);
  part.product = "SIM";
  part.result = result;
  part.failedStep = message.empty() ? "" : "writing image";
  part.message = message;
  part.bytes = shown.bytesDone;
  part.seconds = std::chrono::duration<double>(options_.partTime).count();
  part.attempts = slot.attempts;
  std::string log = "started " + part.startedAt + " on " + shown.name + "\n" + "result: " + result +
                    (message.empty() ? "" : " (" + message + ")") + "\n";
  logs_[part.id] = std::move(log);
  parts_.push_back(std::move(part));
  // A part and its log leave together. keptParts must be at least 1, because the part just added
  // is read again below.
  while (parts_.size() > options_.keptParts) {
    logs_.erase(parts_.front().id);
    parts_.pop_front();
  }
  bool passed = std::string(result) == "passed";
  shown.state = passed ? SlotState::kPassed : SlotState::kFailed;
  shown.reason = std::move(message);
  shown.step.clear();
  shown.lastPartId = parts_.back().id;
  ++shown.partsDone;
  (passed ? counters_.passed : counters_.failed)++;
  slot.next = Clock::now() + options_.changeover;
  Changed();
}

// Versions are appended in rising order, which the binary search in VersionTime relies on; beyond
// 100000 entries the oldest are forgotten.
void SimulatedStation::Changed() {
  ++version_;
  versionTimes_.emplace_back(version_, Clock::now());
  while (versionTimes_.size() > 100000) versionTimes_.pop_front();
  changed_.notify_all();
}

std::vector<SlotSnapshot> SimulatedStation::Slots() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<SlotSnapshot> out;
  for (const Slot& slot : slots_) out.push_back(slot.shown);
  return out;
}

StationCounters SimulatedStation::Counters() const {
  std::lock_guard<std::mutex> lock(mutex_);
  StationCounters counters = counters_;
  uint64_t judged = counters.passed + counters.failed;
  // 3 passed and 1 failed give 0.75; interrupted parts count only towards the hourly rate.
  counters.yield = judged ? static_cast<double>(counters.passed) / static_cast<double>(judged) : 0;
  double hours = std::chrono::duration<double>(Clock::now() - began_).count() / 3600;
  counters.partsPerHour = hours > 0 ? static_cast<double>(judged + counters.interrupted) / hours : 0;
  return counters;
}

std::vector<PartSummary> SimulatedStation::RecentParts(size_t limit) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<PartSummary> out;
  for (auto part = parts_.rbegin(); part != parts_.rend() && out.size() < limit; ++part) out.push_back(*part);
  return out;
}

std::optional<std::string> SimulatedStation::PartLog(int64_t partId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = logs_.find(partId);
  if (found == logs_.end()) return std::nullopt;
  return found->second;
}

bool SimulatedStation::SetSlotPaused(uint32_t port, bool paused) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Slot& slot : slots_) {
    if (slot.shown.port != port) continue;
    // Holds back only the next start; a part in progress runs to its end.
    slot.shown.paused = paused;
    Changed();
    return true;
  }
  return false;
}

bool SimulatedStation::RerunSlot(uint32_t port) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Slot& slot : slots_) {
    if (slot.shown.port != port) continue;
    // A repeated request is refused while the first waits for the next tick.
    if (slot.shown.state != SlotState::kFailed || slot.rerunRequested) return false;
    slot.rerunRequested = true;
    Changed();
    return true;
  }
  return false;
}

uint64_t SimulatedStation::ChangeVersion() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return version_;
}

uint64_t SimulatedStation::WaitForChange(uint64_t seen, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns at once if the version has already moved on, so a change between the caller's read and
  // this call is not missed. After a timeout the result may equal seen.
  changed_.wait_for(lock, timeout, [&] { return version_ != seen || stopping_; });
  return version_;
}

Clock::time_point SimulatedStation::VersionTime(uint64_t version) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = std::lower_bound(versionTimes_.begin(), versionTimes_.end(), version,
                                [](const auto& entry, uint64_t v) { return entry.first < v; });
  return found != versionTimes_.end() && found->first == version ? found->second : Clock::time_point{};
}

}  // namespace sable::station

// The station's loops. Each slot has a framework object and a thread of its own: the framework
// lets no two operations overlap on one object, and a presence probe or a stop may take a while
// on one port without holding up the others.
#include "host/station/station.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <set>
#include <thread>

#include "host/commands.h"
#include "host/download_observer.h"
#include "host/host_text.h"
#include "host/store_verifier.h"
#include "sableframe/rook_simulator.h"
#include "sableframe/sable_framework.h"

namespace sable::station {
namespace {

using host::Clock;
using Milliseconds = std::chrono::milliseconds;

// Programs parts on several ports at once and records each in the results store. Run first marks
// rows left by an earlier run, then starts one thread per slot and waits for a stop. Each thread
// loops in RunSlot: it claims one of the planned parts, lets RunPart wait for, program and record
// it, then waits in WaitForLeave until the part is gone or a re-run is asked for. The threads and
// the methods a dashboard calls meet in state under mutex_, and each visible change raises a
// version that WaitForChange watches. Store calls are made without that mutex, since a commit can
// take seconds.
constexpr Milliseconds kPollStep{50};       // how often a loop looks at stops, pauses and progress
constexpr Milliseconds kRetryPause{1000};   // after a refused start or a store that failed
constexpr int kStoreAttempts = 3;           // a result is written this often before it is given up

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

// One port's state. The members above the guarded group are set up by the constructor or used by
// the slot's own thread; the rest is shared with callers such as SetSlotPaused and RerunSlot.
struct Station::Slot {
  uint32_t port = 0;
  // Created and released by the slot's own thread in RunSlot.
  SableFramework* framework = nullptr;
  std::unique_ptr<host::DownloadObserver> observer;
  std::thread thread;
  bool prepared = false;      // the slot's framework object has read the configuration
  // Guarded by Station::mutex_:
  SlotSnapshot shown;
  bool rerun = false;         // the operator asked to program the same part again
  bool awaitingLeave = false; // the last part is done and still in the socket
  // The attempt number of the last recorded part; a re-run continues from it.
  uint32_t lastAttempts = 0;
  std::condition_variable wake;  // pause, re-run and stop
};

Station::Station(StationPlan plan, ResultsStore& store) : plan_(std::move(plan)), store_(store) {
  productWide_ = host::Widen(plan_.download.product);
  for (const std::string& input : plan_.download.inputs) inputsWide_.push_back(host::Widen(input));
  // A second loop on purpose: growing inputsWide_ can move its strings, so pointers into them are
  // taken only once it is complete. Neither vector may change afterwards.
  for (const WString& input : inputsWide_) inputPointers_.push_back(input.c_str());
  for (size_t i = 0; i < plan_.download.ports.size(); ++i) {
    // Held by pointer because the thread keeps the slot's address and a condition variable cannot
    // be moved.
    auto slot = std::make_unique<Slot>();
    slot->port = plan_.download.ports[i];
    slot->shown.port = slot->port;
    // Ports beyond the given names fall back to a name made of the port: port 3 becomes "slot-3".
    slot->shown.name = i < plan_.slotNames.size() ? plan_.slotNames[i] : "slot-" + std::to_string(slot->port);
    slot->shown.step = "starting";
    slot->observer = std::make_unique<host::DownloadObserver>(slot->port);
    slots_.push_back(std::move(slot));
  }
}

// Run joins the threads itself, but destroying a std::thread that is still joinable ends the
// process, so they are joined here for every other way out.
Station::~Station() {
  RequestStop();
  for (auto& slot : slots_) {
    if (slot->thread.joinable()) slot->thread.join();
  }
}

// The caller must hold mutex_, which guards version_ and orders the change before the wake-up.
void Station::Changed() {
  ++version_;
  changed_.notify_all();
}

// The flag is set before the lock is taken: a slot that has checked it under mutex_ is then
// already waiting when the notification comes, so the wake-up is not lost. Must not be called with
// mutex_ held.
void Station::RequestStop() {
  stopping_.store(true);
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& slot : slots_) slot->wake.notify_all();
  Changed();
}

// Keeps the first message only, as later ones may follow from it. The inner block ends before
// RequestStop because that locks mutex_ again.
void Station::Fatal(const std::string& message) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fatal_.empty()) fatal_ = message;
  }
  RequestStop();
}

// Reserves a part before it is waited for, so that slots working together never go past the
// planned count; 0 means no count. With a count of 5, 3 recorded and 2 slots waiting, a third slot
// gets false.
bool Station::ClaimPart() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (plan_.count != 0 && claimed_ >= plan_.count) return false;
  ++claimed_;
  return true;
}

// Gives back a claim that came to no recorded part, so that another slot, or this one again, can
// take it.
void Station::ReturnPart() {
  std::lock_guard<std::mutex> lock(mutex_);
  --claimed_;
}

int Station::Run(const std::function<bool()>& stopRequested) {
  startedAt_ = Clock::now();
  uint64_t abandoned = 0;
  std::string error;
  // Has to come before the threads start: it marks every row in progress of this station, and
  // would take their new rows for abandoned ones.
  if (!store_.InterruptAbandoned(plan_.stationName, UtcNowText(), abandoned, error)) {
    host::PrintError(error);
    return host::kExitFailed;
  }
  if (abandoned > 0) {
    std::cout << "station " << plan_.stationName << ": " << abandoned
              << (abandoned == 1 ? " part was" : " parts were") << " left in progress by an earlier run: marked interrupted\n"
              << std::flush;
  }
  for (auto& slot : slots_) {
    Slot* s = slot.get();
    slot->thread = std::thread([this, s] { RunSlot(*s); });
  }
  {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!Stopping()) {
      changed_.wait_for(lock, kPollStep);
      // stopRequested is called with mutex_ held, so it must not call a Station method that locks.
      // The lock is dropped around RequestStop for the same reason.
      if (!Stopping() && stopRequested && stopRequested()) {
        // Set before the stop itself, so that slots that see the stop also find its cause when
        // they write the message of an interrupted part.
        stoppedFromOutside_.store(true);
        lock.unlock();
        RequestStop();
        lock.lock();
      }
    }
  }
  for (auto& slot : slots_) {
    if (slot->thread.joinable()) slot->thread.join();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  std::cout << "station " << plan_.stationName << ": " << recorded_ << (recorded_ == 1 ? " part: " : " parts: ")
            << counters_.passed << " passed, " << counters_.failed << " failed, " << counters_.interrupted
            << " interrupted\n"
            << std::flush;
  if (!fatal_.empty()) {
    host::PrintError(fatal_);
    return host::kExitFailed;
  }
  // A fatal error has already returned above, so it wins over a stop from outside. Reaching the
  // planned count ends in kExitOk.
  return stoppedFromOutside_.load() ? host::kExitInterrupted : host::kExitOk;
}

void Station::RunSlot(Slot& slot) {
  if (CreateSableFramework(&slot.framework) == 0 || slot.framework == nullptr) {
    Fatal("the library could not create a framework object (out of memory)");
    return;
  }
  if (!plan_.download.pac.empty()) {
    const WString pac = host::WidePath(plan_.download.pac);
    slot.framework->SetProperty(kSablePropertyExtraConfig, pac.c_str());
  }
  const SableResult subscribed = slot.framework->SubscribeOperationObserver(slot.port, slot.observer.get(), 0);
  // No return here: Fatal has set the stop, so the loop is skipped and the framework object is
  // still ended and released below.
  if (subscribed < 0) {
    Fatal("the library refused the observer of port " + std::to_string(slot.port) + ": " + host::DescribeResult(subscribed));
  }
  while (!Stopping()) {
    bool rerun = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // A re-run goes ahead even on a paused slot; the pause holds back new parts only.
      if (slot.shown.paused && !slot.rerun) {
        // Announced once, on entering the pause; otherwise each 200 ms pass would raise the
        // version and wake every watcher for nothing.
        if (slot.shown.step != "paused") {
          slot.shown.step = "paused";
          Changed();
        }
        slot.wake.wait_for(lock, kPollStep * 4);
        continue;
      }
      rerun = slot.rerun;
      slot.rerun = false;
    }
    if (!ClaimPart()) {
      // Every part of --count is taken; the others' parts end the station.
      std::unique_lock<std::mutex> lock(mutex_);
      if (slot.shown.step != "done") {
        slot.shown.step = "done";
        Changed();
      }
      slot.wake.wait_for(lock, kPollStep * 4);
      continue;
    }
    // A re-run has taken a claim like any other part, so with a planned count it uses up one of
    // the parts.
    const PartEnd end = RunPart(slot, rerun);
    if (end == PartEnd::kFatal) break;
    if (end == PartEnd::kNoPart) {
      ReturnPart();
      continue;
    }
    if (plan_.count != 0) {
      bool done = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Tests recorded parts and not claimed ones, so a slot that finishes early does not stop
        // others that are still programming. The last one recorded ends the station.
        done = recorded_ >= plan_.count;
      }
      if (done) RequestStop();
    }
    WaitForLeave(slot);
  }
  // Ends every port of this framework object; no callback follows.
  slot.framework->EndOperations();
  slot.framework->Release();
  slot.framework = nullptr;
}

// Takes one part from start to recorded row. kNoPart means that nothing was recorded and the claim
// must go back, kFatal that the station is stopping for good, and kRecorded that the part was
// counted, whatever its result.
Station::PartEnd Station::RunPart(Slot& slot, bool rerun) {
  host::DownloadObserver& observer = *slot.observer;
  const host::DownloadPlan& download = plan_.download;
  // Has to come before the start, or the end and identity of the previous part would be taken for
  // this one's.
  observer.Reset();
  SableResult started = 0;
  {
    // The first start of each framework object reads the configuration, which is opened for
    // exclusive reading on Windows: one slot at a time.
    std::unique_lock<std::mutex> prepareLock(prepareMutex_, std::defer_lock);
    if (!slot.prepared) prepareLock.lock();
    started = slot.framework->StartOperation(productWide_.c_str(), inputPointers_.data(),
                                             static_cast<uint32_t>(inputPointers_.size()), 0, 0, slot.port, 0, 0, 0);
    // Set only after a start that worked, so a refused first start takes the lock again on the
    // next try.
    if (started >= 0) slot.prepared = true;
  }
  if (started < 0) {
    // The files are the same for every slot and every try, so this error ends the station, while
    // other refusals are tried again after a pause.
    if (started == SABLE_ERROR_PREPARE_FILES) {
      Fatal("the library could not prepare the files of product " + host::Quoted(download.product) +
            "; its log says why: put SableF_log.ini with \"[Setting]\" and \"Log_Mode=1\" beside the library");
      return PartEnd::kFatal;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    slot.shown.step = "not started: " + host::DescribeResult(started) + "; trying again";
    Changed();
    // The predicate keeps the full pause when a pause or re-run request notifies the slot; only a
    // stop cuts it short.
    slot.wake.wait_for(lock, kRetryPause, [&] { return Stopping(); });
    return PartEnd::kNoPart;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    slot.shown.step = "waiting for a part";
    slot.awaitingLeave = false;
    Changed();
  }

  // Waiting for the part: the device's download waits until one answers, for at most PartWait.
  // The part is there once the device reports its identity (or, from a device that reports none,
  // once a file moves).
  auto answered = [](const host::PortSnapshot& s) {
    return !s.identity.empty() || s.bytesDone > 0 || s.filesDone > 0 || s.failedFile >= 0;
  };
  uint64_t seen = 0;
  host::PortSnapshot snapshot;
  for (;;) {
    // Wakes on news from the device, or after 50 ms at the latest, so that stops and pauses are
    // noticed even when the device is silent.
    seen = observer.WaitForChange(seen, kPollStep);
    snapshot = observer.Snapshot();
    if (answered(snapshot) || snapshot.ended) break;
    if (Stopping()) {
      slot.framework->StopOperation(slot.port);
      return PartEnd::kNoPart;
    }
    bool paused = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      paused = slot.shown.paused && !rerun;
    }
    if (paused) {
      // A paused slot starts no new part: the wait is given up until it is resumed.
      slot.framework->StopOperation(slot.port);
      return PartEnd::kNoPart;
    }
  }
  // The loop also leaves on an end without an answer. The slot then claims and starts afresh, and
  // no row is written.
  if (!answered(snapshot)) return PartEnd::kNoPart;  // no part answered within the wait

  // The part answered: its row exists before its first byte is sent, so a station killed now
  // leaves a trace.
  PartRow row;
  row.station = plan_.stationName;
  row.port = slot.port;
  row.product = download.product;
  row.imageChecksums = plan_.imageChecksums;
  row.startedAt = UtcNowText();
  row.deviceIdentity = snapshot.identity;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    row.slot = slot.shown.name;
    // A re-run of a part recorded with attempt 1 gets 2; a new part starts again at 1.
    row.attempts = rerun ? slot.lastAttempts + 1 : 1;
    slot.shown.state = SlotState::kProgramming;
    slot.shown.reason.clear();
    slot.shown.step = "programming";
    slot.shown.bytesDone = 0;
    slot.shown.bytesTotal = snapshot.totalBytes;
    Changed();
  }
  std::string error;
  // Writes the new id into row, which the log's first line and FinishPart need. It is called
  // without mutex_, as a busy database can hold it up for seconds.
  if (!store_.BeginPart(row, error)) {
    // A part that cannot be recorded is not programmed.
    slot.framework->StopOperation(slot.port);
    std::unique_lock<std::mutex> lock(mutex_);
    slot.shown.state = SlotState::kFailed;
    slot.shown.reason = error;
    slot.shown.step = "results database failed; trying again";
    std::cerr << "sable: station: " << error << "\n";
    Changed();
    slot.wake.wait_for(lock, kRetryPause, [&] { return Stopping(); });
    return PartEnd::kNoPart;
  }

  std::string log;
  // The time is that of writing the line, so a device event is stamped when it is drained and not
  // when it happened.
  auto logLine = [&](const std::string& line) { log += UtcNowText() + " " + line + "\n"; };
  logLine("part " + std::to_string(row.id) + " on slot " + row.slot + " (port " + std::to_string(slot.port) +
          "), product " + download.product + (rerun ? ", attempt " + std::to_string(row.attempts) : ""));
  auto fileName = [&](uint32_t index) {
    // An index beyond the expected files is named by its place counted from 1: index 2 with two
    // expected files gives "#3".
    return index < download.expected.size() ? download.expected[index].id : "#" + std::to_string(index + 1);
  };
  // Moves what the observer has gathered into the log. In one pass the messages come before the
  // file events, whichever happened first.
  auto drain = [&] {
    for (std::string& message : observer.TakeMessages()) {
      logLine("device: " + message);
    }
    for (const host::PortEvent& event : observer.TakeEvents()) {
      if (event.kind == host::PortEvent::Kind::kFileEnd) {
        logLine("file " + std::to_string(event.fileIndex + 1) + " " + fileName(event.fileIndex) +
                (event.result < 0 ? " failed (" + host::FormatResult(event.result) + ")"
                                  : " done, " + std::to_string(event.bytes) + " bytes"));
      } else if (event.kind == host::PortEvent::Kind::kEnd) {
        logLine(std::string("download ") + (event.result == kSableDownloadSucceeded ? "succeeded"
                                           : event.result == kSableDownloadStopped ? "stopped" : "failed"));
      }
    }
  };

  // The part's time starts with its answer, so that waiting for an operator is left out. A device
  // without an identity has no such moment, and the start of its download is used.
  const Clock::time_point begun = snapshot.identity.empty() ? snapshot.begunAt : snapshot.answeredAt;
  bool interrupted = false;
  std::string timedOut;
  for (;;) {
    drain();
    snapshot = observer.Snapshot();
    if (snapshot.ended) break;
    if (Stopping()) {
      slot.framework->StopOperation(slot.port);
      interrupted = true;
      break;
    }
    // Measured from the last activity and not from the start, so a long download that keeps moving
    // is never cut off; 0 turns the limit off.
    if (download.timeout > 0 && Seconds(Clock::now() - snapshot.lastActivity) > download.timeout) {
      slot.framework->StopOperation(slot.port);
      snapshot = observer.Snapshot();
      // An end the observer has seen by now wins over the timeout: timedOut stays empty, and the
      // next pass leaves the loop through the normal end.
      if (!snapshot.ended) {
        char seconds[32];
        // %g drops needless digits: 30 gives "30" and 2.5 gives "2.5".
        std::snprintf(seconds, sizeof(seconds), "%g", download.timeout);
        timedOut = std::string("no progress for ") + seconds + " s; stopped";
        break;
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slot.shown.bytesDone = snapshot.bytesDone;
      slot.shown.bytesTotal = snapshot.totalBytes;
      slot.shown.step = "writing " + fileName(snapshot.fileIndex);
      Changed();
    }
    seen = observer.WaitForChange(seen, kPollStep);
  }
  // Each pass drains before it takes its snapshot, so lines that arrived in between, such as the
  // end of the download, are picked up here.
  drain();
  snapshot = observer.Snapshot();
  row.deviceIdentity = snapshot.identity;
  const Clock::time_point lastByte = snapshot.ended ? snapshot.endedAt : Clock::now();

  row.bytes = snapshot.bytesDone;
  // A negative failedFile means that no file was reported as failed; the file being written at the
  // end is named instead.
  const std::string failingFile = fileName(snapshot.failedFile >= 0 ? static_cast<uint32_t>(snapshot.failedFile)
                                                                    : snapshot.fileIndex);
  // The order decides the result: a stop of the station and a timeout come first, because after
  // them endResult need not hold the download's own end.
  if (interrupted) {
    row.result = "interrupted";
    row.failedStep = "writing " + failingFile;
    row.message = stoppedFromOutside_.load() ? "the station was stopped (Ctrl-C or SIGTERM)" : "the station was stopped";
  } else if (!timedOut.empty()) {
    row.result = "failed";
    row.failedStep = "writing " + failingFile;
    row.message = timedOut;
  } else if (snapshot.endResult == kSableDownloadSucceeded) {
    row.result = "passed";
    if (download.verify) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        slot.shown.state = SlotState::kVerifying;
        slot.shown.step = "verifying";
        Changed();
      }
      host::ExpectedImages images;
      std::string problem;
      // The && keeps problem as Measure wrote it when measuring fails, since the store is then not
      // looked at.
      const bool verified = images.Measure(download.expected, problem) &&
                            host::VerifyDeviceStore(host::SimulatorDeviceRoot(), slot.port, download.product,
                                                    download.expected, images, problem);
      logLine(verified ? "verified: every file arrived as sent" : "verification failed: " + problem);
      if (!verified) {
        row.result = "failed";
        row.failedStep = "verifying";
        row.message = problem;
      }
    }
  } else {
    row.result = "failed";
    row.failedStep = snapshot.endResult == kSableDownloadStopped ? "programming" : "writing " + failingFile;
    row.message = snapshot.endResult == kSableDownloadStopped ? "the device stopped the download" : snapshot.message;
    // The code follows the message after a space, or stands alone in brackets when there is no
    // message.
    if (snapshot.failure != 0) {
      row.message += (row.message.empty() ? "" : " ") + std::string("(") + host::FormatResult(snapshot.failure) + ")";
    }
  }
  row.endedAt = UtcNowText();
  // Counted up to now, so the time of the verification is included.
  row.seconds = Seconds(Clock::now() - begun);
  logLine("result: " + row.result + (row.message.empty() ? "" : ": " + row.message));

  bool written = false;
  const Clock::time_point writing = Clock::now();
  // At most three tries with two pauses of a second between them. The pause is a plain sleep, so a
  // stop waits until the result is written or given up.
  for (int attempt = 0; attempt < kStoreAttempts && !written; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kRetryPause);
    written = store_.FinishPart(row, log, error);
  }
  const Clock::time_point committed = Clock::now();
  if (!written) {
    // The row stays in progress and is marked interrupted at the next start.
    std::cerr << "sable: station: " << error << "\n";
  }

  std::lock_guard<std::mutex> lock(mutex_);
  ++recorded_;
  if (row.result == "passed") {
    ++counters_.passed;
  } else if (row.result == "failed") {
    ++counters_.failed;
  } else {
    ++counters_.interrupted;
  }
  // Only parts with a first byte and an end seen by the observer are timed; for others the
  // differences would start or end at a moment that never came.
  if (snapshot.firstByteAt != Clock::time_point() && snapshot.ended) {
    timings_.push_back({Seconds(snapshot.firstByteAt - begun), Seconds(committed - lastByte), Seconds(committed - writing)});
  }
  slot.shown.state = row.result == "passed" ? SlotState::kPassed
                     : row.result == "failed" ? SlotState::kFailed : SlotState::kInterrupted;
  slot.shown.reason = row.result == "failed" ? (row.failedStep + ": " + row.message) : std::string();
  slot.shown.bytesDone = row.bytes;
  slot.shown.step = row.result == "passed" ? "done" : row.failedStep;
  slot.shown.lastPartId = row.id;
  ++slot.shown.partsDone;
  slot.lastAttempts = row.attempts;
  // Opens the window in which RerunSlot accepts a request, and must be set together with the
  // failed state it tests.
  slot.awaitingLeave = true;
  Changed();
  std::cout << "slot " << row.slot << " (port " << slot.port << "): part " << row.id << " " << row.result
            << (row.deviceIdentity.empty() ? "" : " [" + row.deviceIdentity + "]")
            << (row.result == "passed" ? "" : ": " + row.failedStep + ": " + row.message) << "\n"
            << std::flush;
  return PartEnd::kRecorded;
}

// Keeps the slot from programming the part it has just finished a second time. It ends when the
// part is gone, on a re-run or on a stop.
void Station::WaitForLeave(Slot& slot) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    slot.shown.step = slot.shown.state == SlotState::kPassed ? "done: remove the part" : slot.shown.step;
    Changed();
  }
  // The probe answers within about 200 ms; between probes the slot listens for a re-run. Only 1
  // means a part is there: a boot-mode object without a probe gives its state, which after a
  // download is never 1, so its parts simply follow one another.
  while (!Stopping()) {
    if (slot.framework->ForwardToPortA(slot.port, 1) != 1) break;
    std::unique_lock<std::mutex> lock(mutex_);
    // The re-run flag is left set for RunSlot, which takes it at its next pass.
    if (slot.wake.wait_for(lock, kPollStep, [&] { return Stopping() || slot.rerun; })) break;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  slot.awaitingLeave = false;
}

std::vector<PartTiming> Station::Timings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return timings_;
}

std::string Station::StationName() const { return plan_.stationName; }

std::vector<SlotSnapshot> Station::Slots() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<SlotSnapshot> shown;
  for (const auto& slot : slots_) shown.push_back(slot->shown);
  return shown;
}

StationCounters Station::Counters() const {
  std::lock_guard<std::mutex> lock(mutex_);
  StationCounters counters = counters_;
  const uint64_t judged = counters.passed + counters.failed;
  // Interrupted parts say nothing about quality and are left out: 8 passed, 2 failed and 2
  // interrupted give 0.8. With nothing judged yet the yield is 0, which avoids a division by zero.
  counters.yield = judged == 0 ? 0 : static_cast<double>(counters.passed) / static_cast<double>(judged);
  const double hours = Seconds(Clock::now() - startedAt_) / 3600.0;
  const uint64_t finished = judged + counters.interrupted;
  // The rate does count interrupted parts: those 12 within half an hour give 24 per hour.
  counters.partsPerHour = hours > 0 ? static_cast<double>(finished) / hours : 0;
  return counters;
}

// Reads from the store and not from memory, so parts of earlier runs appear too. A failed read
// gives an empty list, and a limit of 0 gives every finished part.
std::vector<PartSummary> Station::RecentParts(size_t limit) const {
  PartFilter filter;
  filter.station = plan_.stationName;
  filter.limit = limit;
  filter.newestFirst = true;
  filter.finishedOnly = true;
  std::vector<PartRow> rows;
  std::string error;
  if (!store_.ListParts(filter, rows, error)) return {};
  // Copies only the PartSummary part of each row; the image checksums are dropped.
  return std::vector<PartSummary>(rows.begin(), rows.end());
}

std::optional<PartSummary> Station::PartById(int64_t partId) const {
  // Needed because an id of 0 means every row to the filter, and the first of them would be given
  // as the part asked for.
  if (partId <= 0) return std::nullopt;
  PartFilter filter;
  filter.station = plan_.stationName;
  filter.id = partId;
  filter.finishedOnly = true;
  std::vector<PartRow> rows;
  std::string error;
  if (!store_.ListParts(filter, rows, error) || rows.empty()) return std::nullopt;
  return PartSummary(rows.front());
}

std::optional<std::string> Station::PartLog(int64_t partId) const {
  // The parts PartById gives, this station's finished ones: stations of a line may share one
  // database, and each dashboard shows its own station's.
  if (!PartById(partId)) return std::nullopt;
  std::optional<std::string> log;
  std::string error;
  if (!store_.ReadLog(partId, log, error)) return std::nullopt;
  return log;
}

// Sets the flag and wakes the slot, whose own thread acts on it. A part already being programmed
// is finished; only the wait for a new one is given up. False means an unknown port.
bool Station::SetSlotPaused(uint32_t port, bool paused) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& slot : slots_) {
    if (slot->port != port) continue;
    slot->shown.paused = paused;
    slot->wake.notify_all();
    Changed();
    return true;
  }
  return false;
}

bool Station::RerunSlot(uint32_t port) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& slot : slots_) {
    if (slot->port != port) continue;
    // Only a failed part that is still in the socket can be run again, and only one request may be
    // pending. After a failed BeginPart the slot shows kFailed as well, but awaitingLeave is
    // already false, so it is refused.
    if (slot->shown.state != SlotState::kFailed || !slot->awaitingLeave || slot->rerun) return false;
    slot->rerun = true;
    slot->wake.notify_all();
    Changed();
    return true;
  }
  return false;
}

uint64_t Station::ChangeVersion() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return version_;
}

// Returns at once if the version has moved on since seen, so a caller that passes back the last
// value misses no change. After a timeout it gives seen again.
uint64_t Station::WaitForChange(uint64_t seen, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return version_ != seen; });
  return version_;
}

// Takes the names from text if there is one, otherwise from the INI file port by port, and then
// checks both in the same way. names is written only on success.
bool ResolveSlotNames(const std::vector<uint32_t>& ports, const std::string& text, const host::fs::path& iniFile,
                      std::vector<std::string>& names, std::string& error) {
  std::vector<std::string> found;
  if (!text.empty()) {
    size_t start = 0;
    for (;;) {
      const size_t comma = text.find(',', start);
      std::string name = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      while (!name.empty() && name.front() == ' ') name.erase(name.begin());
      while (!name.empty() && name.back() == ' ') name.pop_back();
      // Empty pieces are kept, so "a,,b" counts as three names and "a,b," as well; the count or
      // the check for empty names then refuses them.
      found.push_back(name);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    if (found.size() != ports.size()) {
      error = "--slot-names gives " + std::to_string(found.size()) + " names for " + std::to_string(ports.size()) +
              " ports; give one name per port, in port order, separated by commas";
      return false;
    }
  } else {
    for (uint32_t port : ports) {
      std::string name;
      if (!host::ReadIniText(iniFile, "Slots", std::to_string(port), name)) name.clear();
      while (!name.empty() && name.front() == ' ') name.erase(name.begin());
      while (!name.empty() && name.back() == ' ') name.pop_back();
      // A port without an entry gets its default name, which takes part in the check for doubles:
      // an entry "slot-2" for port 1 clashes with an unnamed port 2.
      found.push_back(name.empty() ? "slot-" + std::to_string(port) : name);
    }
  }
  std::set<std::string> seen;
  for (const std::string& name : found) {
    for (char c : name) {
      // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there
      // and be refused as a control character.
      if (static_cast<unsigned char>(c) < 0x20) {
        error = "slot name " + host::Quoted(name) + " holds a control character";
        return false;
      }
    }
    if (name.empty()) {
      error = "an empty slot name; every slot needs a name";
      return false;
    }
    if (!seen.insert(name).second) {
      error = "the slot name " + host::Quoted(name) + " is given twice; every slot needs a name of its own";
      return false;
    }
  }
  names = found;
  return true;
}

}  // namespace sable::station

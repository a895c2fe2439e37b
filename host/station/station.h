// The station: one loop per port that waits for a part, programs it (and verifies it), records
// it, waits for it to leave and begins again; what the dashboard sees of it.
#ifndef SABLE_HOST_STATION_STATION_H
#define SABLE_HOST_STATION_STATION_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/download_session.h"
#include "host/station/results_store.h"
#include "host/station/station_view.h"

namespace sable::station {

struct StationPlan {
  host::DownloadPlan download;         // product, PAC, ports, inputs, verify and timeout
  std::vector<std::string> slotNames;  // one per port of download.ports
  std::string stationName;
  uint64_t count = 0;                  // parts to program in all; 0: until stopped
  std::string imageChecksums;          // recorded with every part
  double partWaitSeconds = 2;          // one Start waits this long for a part, then starts again
};

// The station's own cost of one part, for the benchmark.
struct PartTiming {
  double answerToFirstByte = 0;  // seconds from OnDownloadBegin (the part answered) to its first byte
  double lastByteToRow = 0;      // seconds from OnDownloadEnd to the committed row
  double commit = 0;             // seconds of that in the store's writing and committing
};

class Station final : public StationView {
 public:
  Station(StationPlan plan, ResultsStore& store);
  ~Station() override;
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // Marks rows this station left in progress as interrupted, runs every slot until RequestStop
  // or until plan.count parts are recorded, and ends every port. stopRequested is asked every
  // 50 ms (for Ctrl-C). Gives a host exit status: kExitOk, kExitInterrupted when stopped from
  // outside, kExitFailed when the files could not be prepared or the store failed.
  int Run(const std::function<bool()>& stopRequested);
  // Ends the loops: a part in progress is stopped and recorded "interrupted". Any thread.
  void RequestStop();

  std::vector<PartTiming> Timings() const;

  std::string StationName() const override;
  std::vector<SlotSnapshot> Slots() const override;
  StationCounters Counters() const override;
  std::vector<PartSummary> RecentParts(size_t limit) const override;
  std::optional<std::string> PartLog(int64_t partId) const override;
  bool SetSlotPaused(uint32_t port, bool paused) override;
  bool RerunSlot(uint32_t port) override;
  uint64_t ChangeVersion() const override;
  uint64_t WaitForChange(uint64_t seen, std::chrono::milliseconds timeout) const override;

 private:
  struct Slot;
  enum class PartEnd { kRecorded, kNoPart, kFatal };

  void RunSlot(Slot& slot);
  PartEnd RunPart(Slot& slot, bool rerun);
  void WaitForLeave(Slot& slot);
  bool ClaimPart();
  void ReturnPart();
  void Changed();  // with mutex_ held
  bool Stopping() const { return stopping_.load(); }
  void Fatal(const std::string& message);

  const StationPlan plan_;
  ResultsStore& store_;
  WString productWide_;
  std::vector<WString> inputsWide_;
  std::vector<const SableWChar*> inputPointers_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::mutex prepareMutex_;  // the configuration is read by one framework object at a time

  mutable std::mutex mutex_;  // guards what follows and every Slot's shown state
  mutable std::condition_variable changed_;
  uint64_t version_ = 1;
  StationCounters counters_;
  uint64_t claimed_ = 0;   // parts begun or about to begin, against plan.count
  uint64_t recorded_ = 0;  // parts recorded
  std::vector<PartTiming> timings_;
  std::string fatal_;
  std::chrono::steady_clock::time_point startedAt_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> stoppedFromOutside_{false};
};

// The slot names for ports: from text ("A1,A2,..." one per port, in port order) when it is not
// empty, else from iniFile's [Slots] section (key = port number), else "slot-<port>". False
// with a message for a wrong count, an empty or repeated name.
bool ResolveSlotNames(const std::vector<uint32_t>& ports, const std::string& text, const host::fs::path& iniFile,
                      std::vector<std::string>& names, std::string& error);

}  // namespace sable::station

#endif  // SABLE_HOST_STATION_STATION_H

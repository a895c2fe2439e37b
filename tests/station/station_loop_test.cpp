// The station's loops against the simulator in process: parts driven by control files, a failed
// part re-run in its slot, a paused slot, a stop in the middle of a part, and --count.
#include "host/station/station.h"

#include <gtest/gtest.h>

#include <thread>

#include "host/host_text.h"
#include "platform/environment.h"
#include "support/test_files.h"

namespace sable::station {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sable::testing::TempDir;
using sable::testing::WriteFile;

void SetVariable(const char* name, const std::string& value) {
  const WString wide = host::Widen(value);
  WriteEnvironmentText(host::Widen(name), value.empty() ? nullptr : &wide);
}

class StationLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"ROOK_LINK_SPEED", "ROOK_FAIL_PORT", "ROOK_FAIL_AT_FILE", "ROOK_FAIL_AT_BYTE",
                             "ROOK_FAIL_COUNT", "ROOK_HANG_PORT", "ROOK_PART_ARRIVAL", "ROOK_PART_DWELL",
                             "ROOK_PART_FAULT_RATE", "ROOK_PART_SEED"}) {
      SetVariable(name, "");
    }
    SetVariable("ROOK_DEVICE_ROOT", (folder_.path() / "devices").string());
    SetVariable("ROOK_PART_WAIT", "0.2");
    // The sample configuration's demo product: seven scheme files, two of them erased.
    const std::pair<const char*, size_t> images[] = {{"fdl.bin", 24576}, {"fdl2.bin", 131072}, {"nv.bin", 262144},
                                                     {"", 0}, {"boot.img", 1048576}, {"system.img", 2097152}, {"", 0}};
    for (const auto& [name, size] : images) {
      if (size == 0) {
        files_.push_back("ERASE");
        continue;
      }
      WriteFile(folder_.path() / name, std::string(size, name[0]));
      files_.push_back((folder_.path() / name).string());
    }
    std::string error;
    store_ = OpenResultsStore("sqlite:" + (folder_.path() / "station.db").string(), error);
    ASSERT_NE(store_, nullptr) << error;
  }

  StationPlan Plan(const std::string& ports, uint64_t count = 0) {
    host::DownloadOptions options;
    options.product = "SableDemo";
    options.ports = ports;
    options.files = files_;
    StationPlan plan;
    EXPECT_EQ(host::BuildDownloadPlan(options, plan.download), host::kExitOk);
    plan.stationName = "test-station";
    plan.count = count;
    plan.partWaitSeconds = 0.2;
    for (uint32_t port : plan.download.ports) plan.slotNames.push_back(std::string(1, static_cast<char>('A' + port - 1)));
    return plan;
  }

  // Renamed into place, so that the device never reads half a file.
  void Presence(uint32_t port, const std::string& text) {
    const fs::path folder = folder_.path() / "devices" / ("port_" + std::to_string(port));
    WriteFile(folder / "presence.new", text);
    fs::rename(folder / "presence.new", folder / "presence");
  }

  // Waits, bounded, until done holds for the station's slots.
  static bool WaitFor(const Station& station, const std::function<bool(const std::vector<SlotSnapshot>&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    uint64_t seen = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done(station.Slots())) return true;
      seen = station.WaitForChange(seen, 100ms);
    }
    return done(station.Slots());
  }

  std::vector<PartRow> Rows() {
    std::vector<PartRow> rows;
    std::string error;
    EXPECT_TRUE(store_->ListParts(PartFilter(), rows, error)) << error;
    return rows;
  }

  TempDir folder_;
  std::vector<std::string> files_;
  std::unique_ptr<ResultsStore> store_;
};

TEST_F(StationLoopTest, AFailedPartIsRerunInItsSlotAndAPausedSlotStartsNoNewPart) {
  SetVariable("ROOK_FAIL_PORT", "2");
  SetVariable("ROOK_FAIL_AT_FILE", "2");
  SetVariable("ROOK_FAIL_COUNT", "1");  // the part fails once, then programs
  Presence(1, "present SN-1");
  Presence(2, "present SN-2");
  Station station(Plan("1-2"), *store_);
  int status = -1;
  std::thread run([&] { status = station.Run(nullptr); });

  ASSERT_TRUE(WaitFor(station, [](const auto& slots) { return slots[0].partsDone == 1 && slots[1].partsDone == 1; }));
  std::vector<SlotSnapshot> slots = station.Slots();
  EXPECT_EQ(slots[0].name, "A");
  EXPECT_EQ(slots[0].state, SlotState::kPassed);
  EXPECT_EQ(slots[1].state, SlotState::kFailed);
  EXPECT_NE(slots[1].reason.find("writing NV: fault injected"), std::string::npos) << slots[1].reason;
  EXPECT_FALSE(station.RerunSlot(1));   // it passed
  EXPECT_FALSE(station.RerunSlot(99));  // no such slot
  ASSERT_TRUE(station.RerunSlot(2));
  EXPECT_FALSE(station.RerunSlot(2));   // once is enough
  ASSERT_TRUE(WaitFor(station, [](const auto& s) { return s[1].partsDone == 2; }));
  EXPECT_EQ(station.Slots()[1].state, SlotState::kPassed);

  // Paused: the part leaves, a new one comes, and nothing starts until the slot is resumed.
  ASSERT_TRUE(station.SetSlotPaused(1, true));
  EXPECT_FALSE(station.SetSlotPaused(99, true));
  Presence(1, "absent");
  // The slot has seen the part leave once it shows itself paused.
  ASSERT_TRUE(WaitFor(station, [](const auto& s) { return s[0].step == "paused"; }));
  Presence(1, "present SN-1b");
  std::this_thread::sleep_for(600ms);  // several of the slot's polls and part waits, with a part there
  EXPECT_EQ(station.Slots()[0].partsDone, 1u);
  EXPECT_TRUE(station.Slots()[0].paused);
  ASSERT_TRUE(station.SetSlotPaused(1, false));
  ASSERT_TRUE(WaitFor(station, [](const auto& s) { return s[0].partsDone == 2; }));

  const StationCounters counters = station.Counters();
  station.RequestStop();
  run.join();
  EXPECT_EQ(status, host::kExitOk);

  const std::vector<PartRow> rows = Rows();
  ASSERT_EQ(rows.size(), 4u);
  std::vector<std::string> seen;
  uint64_t passed = 0;
  uint64_t failed = 0;
  for (const PartRow& row : rows) {
    seen.push_back(row.slot + " " + row.deviceIdentity + " " + row.result + " " + std::to_string(row.attempts));
    passed += row.result == "passed";
    failed += row.result == "failed";
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"A simulator port=1 serial=SN-1 passed 1",
                                            "A simulator port=1 serial=SN-1b passed 1",
                                            "B simulator port=2 serial=SN-2 failed 1",
                                            "B simulator port=2 serial=SN-2 passed 2"}));
  // What the dashboard counts is what the database holds.
  EXPECT_EQ(counters.passed, passed);
  EXPECT_EQ(counters.failed, failed);
  EXPECT_DOUBLE_EQ(counters.yield, 0.75);
  const std::vector<PartSummary> recent = station.RecentParts(10);
  ASSERT_EQ(recent.size(), 4u);
  EXPECT_GT(recent[0].id, recent[3].id);  // newest first
  for (const PartRow& row : rows) {
    const std::optional<PartSummary> part = station.PartById(row.id);
    ASSERT_TRUE(part.has_value());
    EXPECT_EQ(part->result, row.result);
    EXPECT_EQ(part->deviceIdentity, row.deviceIdentity);
    const std::optional<std::string> log = station.PartLog(row.id);
    ASSERT_TRUE(log.has_value());
    EXPECT_NE(log->find("device: identity: " + row.deviceIdentity), std::string::npos) << *log;
    if (row.result == "failed") {
      EXPECT_NE(log->find("fault injected"), std::string::npos) << *log;
    }
  }
  EXPECT_FALSE(station.PartLog(12345).has_value());
}

TEST_F(StationLoopTest, AStopInTheMiddleOfAPartRecordsItInterrupted) {
  SetVariable("ROOK_LINK_SPEED", "64K");  // a part takes about a minute
  Station station(Plan("3"), *store_);
  std::thread run([&] { station.Run(nullptr); });
  ASSERT_TRUE(WaitFor(station, [](const auto& s) { return s[0].state == SlotState::kProgramming && s[0].bytesDone > 0; }));
  // The store holds the part's row already; what the dashboard is given are finished parts.
  const std::vector<PartRow> open = Rows();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].result, kResultInProgress);
  EXPECT_TRUE(station.RecentParts(10).empty());
  EXPECT_FALSE(station.PartById(open[0].id).has_value());
  EXPECT_FALSE(station.PartLog(open[0].id).has_value());
  const auto stopped = std::chrono::steady_clock::now();
  station.RequestStop();
  run.join();
  // Generous for a loaded machine, and far short of the part's minute: the stop does not wait for it.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 15s);
  const std::vector<PartRow> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].result, "interrupted");
  EXPECT_EQ(rows[0].failedStep.rfind("writing ", 0), 0u) << rows[0].failedStep;
  EXPECT_GT(rows[0].bytes, 0u);
  EXPECT_EQ(station.Counters().interrupted, 1u);
  EXPECT_EQ(station.Slots()[0].state, SlotState::kInterrupted);
  const std::vector<PartSummary> recent = station.RecentParts(10);
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0].id, open[0].id);
  const std::optional<PartSummary> part = station.PartById(open[0].id);
  ASSERT_TRUE(part.has_value());
  EXPECT_EQ(part->result, "interrupted");
  EXPECT_EQ(part->bytes, rows[0].bytes);
  EXPECT_FALSE(station.PartById(open[0].id + 1).has_value());
}

TEST_F(StationLoopTest, CountEndsTheStationAfterExactlyThatManyVerifiedParts) {
  StationPlan plan = Plan("1-3", 7);
  plan.download.verify = true;
  Station station(plan, *store_);
  EXPECT_EQ(station.Run(nullptr), host::kExitOk);
  const std::vector<PartRow> rows = Rows();
  ASSERT_EQ(rows.size(), 7u);
  for (const PartRow& row : rows) {
    EXPECT_EQ(row.result, "passed") << row.message;
    const std::optional<std::string> log = station.PartLog(row.id);
    ASSERT_TRUE(log.has_value());
    EXPECT_NE(log->find("verified: every file arrived as sent"), std::string::npos) << *log;
  }
  uint64_t done = 0;
  for (const SlotSnapshot& slot : station.Slots()) done += slot.partsDone;
  EXPECT_EQ(done, 7u);
  // A part of another station that shares the database is not this station's to show.
  PartRow other;
  other.station = "another station";
  other.slot = "S1";
  other.port = 9;
  other.startedAt = "2026-12-24T10:00:00.000Z";
  other.product = "SableDemo";
  other.attempts = 1;
  std::string error;
  ASSERT_TRUE(store_->BeginPart(other, error)) << error;
  other.endedAt = "2026-12-24T10:00:01.000Z";
  other.result = "passed";
  ASSERT_TRUE(store_->FinishPart(other, "another station's log", error)) << error;
  EXPECT_FALSE(station.PartById(other.id).has_value());
  EXPECT_FALSE(station.PartLog(other.id).has_value());
}

}  // namespace
}  // namespace sable::station

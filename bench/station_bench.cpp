// The station's own cost per part, at 8 and 64 slots against the simulator at full speed: from the
// part answering (OnDownloadBegin) to its first byte, and from its last byte (OnDownloadEnd) to
// its committed row. Run from bin/, beside the libraries and the sample configuration.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <iostream>

#include "host/host_text.h"
#include "host/station/station.h"
#include "platform/environment.h"
#include "support/test_files.h"

namespace sable::station {
namespace {

void SetVariable(const char* name, const std::string& value) {
  const WString wide = host::Widen(value);
  WriteEnvironmentText(host::Widen(name), value.empty() ? nullptr : &wide);
}

double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(share * static_cast<double>(values.size())))];
}

// Arg 0: slots; arg 1: 1 when parts arrive at random (the device waits for each), 0 when a part
// is there at once.
void StationCostPerPart(benchmark::State& state) {
  const auto slots = static_cast<uint32_t>(state.range(0));
  const bool arriving = state.range(1) != 0;
  sable::testing::TempDir folder;
  SetVariable("ROOK_DEVICE_ROOT", (folder.path() / "devices").string());
  SetVariable("ROOK_PART_WAIT", "2");
  SetVariable("ROOK_PART_ARRIVAL", arriving ? "0.001-0.02" : "");
  SetVariable("ROOK_PART_DWELL", arriving ? "0-0.005" : "");
  std::vector<std::string> files;
  const std::pair<const char*, size_t> images[] = {{"fdl.bin", 24576}, {"fdl2.bin", 131072}, {"nv.bin", 262144},
                                                   {"", 0}, {"boot.img", 1048576}, {"system.img", 2097152}, {"", 0}};
  for (const auto& [name, size] : images) {
    if (size == 0) {
      files.push_back("ERASE");
      continue;
    }
    sable::testing::WriteFile(folder.path() / name, std::string(size, name[0]));
    files.push_back((folder.path() / name).string());
  }
  std::vector<double> toFirstByte;
  std::vector<double> toRow;
  std::vector<double> commit;
  uint64_t parts = 0;
  for (auto _ : state) {
    std::string error;
    auto store = OpenResultsStore("sqlite:" + (folder.path() / "bench.db").string(), error);
    if (!store) {
      state.SkipWithError(error.c_str());
      return;
    }
    host::DownloadOptions options;
    options.product = "SableDemo";
    options.ports = "1-" + std::to_string(slots);
    options.files = files;
    StationPlan plan;
    if (host::BuildDownloadPlan(options, plan.download) != host::kExitOk) {
      state.SkipWithError("the plan could not be built");
      return;
    }
    plan.stationName = "bench";
    plan.count = slots * 10;
    std::streambuf* quiet = std::cout.rdbuf(nullptr);  // one line per part is not what is timed
    Station station(plan, *store);
    station.Run(nullptr);
    std::cout.rdbuf(quiet);
    for (const PartTiming& timing : station.Timings()) {
      toFirstByte.push_back(timing.answerToFirstByte * 1000);
      toRow.push_back(timing.lastByteToRow * 1000);
      commit.push_back(timing.commit * 1000);
    }
    parts += plan.count;
  }
  state.counters["parts"] = static_cast<double>(parts);
  state.counters["first_byte_ms_p50"] = Percentile(toFirstByte, 0.5);
  state.counters["first_byte_ms_p99"] = Percentile(toFirstByte, 0.99);
  state.counters["first_byte_ms_max"] = Percentile(toFirstByte, 1.0);
  state.counters["row_ms_p50"] = Percentile(toRow, 0.5);
  state.counters["row_ms_p99"] = Percentile(toRow, 0.99);
  state.counters["row_ms_max"] = Percentile(toRow, 1.0);
  state.counters["commit_ms_p99"] = Percentile(commit, 0.99);
  state.counters["parts_per_s"] = benchmark::Counter(static_cast<double>(parts), benchmark::Counter::kIsRate);
}

BENCHMARK(StationCostPerPart)
    ->ArgsProduct({{8, 64}, {0, 1}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace sable::station

BENCHMARK_MAIN();

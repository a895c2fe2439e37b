// ParseConfigBytes (conversion to UTF-16 included) against pugixml's DOM parse of the same bytes,
// on generated configurations of about 5 MB and 50 MB, with the peak memory of each tree.
//
// Run: build/bench/bin/xml_parse_benchmark   (the bench preset). Unless told otherwise it runs five
// repetitions of each case in random interleaving, so that a busy machine slows both parsers
// alike, and the closing lines compare medians: the throughput ratio, the growth of time with
// size, and peak memory as a multiple of the file size. glibc hands blocks above 32 MB back to the
// system, so a fresh tree pays for page faults on every parse; for warm memory as a long-running
// host has it, run with
//   GLIBC_TUNABLES=glibc.malloc.mmap_max=0:glibc.malloc.trim_threshold=4000000000
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "config/parse_config_file.h"
#include "counting_allocator.h"
#include "support/config_generator.h"
#include "xml/xml_node.h"

namespace {

const std::string& Config(int megabytes, sable::testing::ConfigEncoding encoding) {
  static std::map<std::pair<int, int>, std::string> cache;
  std::string& bytes = cache[{megabytes, static_cast<int>(encoding)}];
  if (bytes.empty()) {
    sable::testing::ConfigGeneratorOptions options;
    options.seed = 7;
    options.targetBytes = static_cast<size_t>(megabytes) * 1000 * 1000;
    options.encoding = encoding;
    options.nonAscii = encoding != sable::testing::ConfigEncoding::kAnsi;
    bytes = sable::testing::GenerateConfig(options);
  }
  return bytes;
}

// Peak bytes allocated while one parse builds its tree, over what was live before.
template <typename Parse>
double PeakMultiple(const std::string& bytes, Parse parse) {
  const size_t before = sable::bench::LiveBytes();
  sable::bench::ResetPeak();
  parse();
  return static_cast<double>(sable::bench::PeakBytes() - before) / static_cast<double>(bytes.size());
}

void ParseWithSable(benchmark::State& state, sable::testing::ConfigEncoding encoding) {
  const std::string& bytes = Config(static_cast<int>(state.range(0)), encoding);
  for (auto _ : state) {
    sable::XmlNode root;
    if (sable::ParseConfigBytes(bytes.data(), bytes.size(), root) != 1) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(root.ChildCount());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["peak_x"] = PeakMultiple(bytes, [&] {
    sable::XmlNode root;
    sable::ParseConfigBytes(bytes.data(), bytes.size(), root);
  });
}

void ParseWithPugixml(benchmark::State& state, sable::testing::ConfigEncoding encoding) {
  const std::string& bytes = Config(static_cast<int>(state.range(0)), encoding);
  for (auto _ : state) {
    pugi::xml_document document;
    if (!document.load_buffer(bytes.data(), bytes.size())) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(document.first_child());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["peak_x"] = PeakMultiple(bytes, [&] {
    pugi::xml_document document;
    document.load_buffer(bytes.data(), bytes.size());
  });
}

void BM_Sable_Ansi(benchmark::State& state) { ParseWithSable(state, sable::testing::ConfigEncoding::kAnsi); }
void BM_Pugixml_Ansi(benchmark::State& state) { ParseWithPugixml(state, sable::testing::ConfigEncoding::kAnsi); }
void BM_Sable_Utf16(benchmark::State& state) { ParseWithSable(state, sable::testing::ConfigEncoding::kUtf16Le); }
void BM_Pugixml_Utf16(benchmark::State& state) { ParseWithPugixml(state, sable::testing::ConfigEncoding::kUtf16Le); }

BENCHMARK(BM_Sable_Ansi)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_Pugixml_Ansi)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_Sable_Utf16)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_Pugixml_Utf16)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond)->MinTime(0.5);

// Keeps each run's throughput so that the closing lines can compare them.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // With repetitions the medians count; a single run counts as it is.
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      const std::string name = run.run_name.function_name + "/" + run.run_name.args;
      const auto bytesPerSecond = run.counters.find("bytes_per_second");
      if (bytesPerSecond != run.counters.end() && (median || rates_.count(name) == 0)) {
        rates_[name] = bytesPerSecond->second.value;
      }
      const auto peak = run.counters.find("peak_x");
      if (peak != run.counters.end()) peaks_[name] = peak->second.value;
    }
  }
  void PrintSummary() const {
    for (const char* encoding : {"Ansi", "Utf16"}) {
      for (const char* size : {"5", "50"}) {
        const double ours = Rate(std::string("BM_Sable_") + encoding + "/" + size);
        const double theirs = Rate(std::string("BM_Pugixml_") + encoding + "/" + size);
        if (ours > 0 && theirs > 0) {
          std::printf("%s %s MB: ParseConfigBytes %.0f MB/s (peak %.2fx the file), pugixml %.0f MB/s (peak %.2fx), "
                      "time ratio %.2f\n",
                      encoding, size, ours / 1e6, Peak(std::string("BM_Sable_") + encoding + "/" + size), theirs / 1e6,
                      Peak(std::string("BM_Pugixml_") + encoding + "/" + size), theirs / ours);
        }
      }
      const double small = Rate(std::string("BM_Sable_") + encoding + "/5");
      const double large = Rate(std::string("BM_Sable_") + encoding + "/50");
      if (small > 0 && large > 0) {
        std::printf("%s: 10x the bytes costs %.2fx the time\n", encoding, 10.0 * small / large);
      }
    }
  }

 private:
  double Rate(const std::string& name) const {
    const auto found = rates_.find(name);
    return found == rates_.end() ? 0.0 : found->second;
  }
  double Peak(const std::string& name) const {
    const auto found = peaks_.find(name);
    return found == peaks_.end() ? 0.0 : found->second;
  }
  std::map<std::string, double> rates_;
  std::map<std::string, double> peaks_;
};

}  // namespace

int main(int argc, char** argv) {
  pugi::set_memory_management_functions(sable::bench::CountedAllocate, sable::bench::CountedFree);
  std::vector<char*> args(argv, argv + argc);
  bool repetitionsGiven = false;
  for (int i = 1; i < argc; ++i) repetitionsGiven |= std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0;
  char repetitions[] = "--benchmark_repetitions=5";
  char interleaving[] = "--benchmark_enable_random_interleaving=true";
  if (!repetitionsGiven) {
    args.push_back(repetitions);
    args.push_back(interleaving);
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary();
  benchmark::Shutdown();
  return 0;
}

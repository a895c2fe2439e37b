// ParseConfigBytes (conversion to UTF-16 included) against pugixml's DOM parse of the same bytes,
// on generated configurations of about 5 MB and 50 MB, with the peak memory of each tree.
//
// Run: build/bench/bin/xml_parse_benchmark   (the bench preset). The closing lines give the
// throughput ratio, the growth of time with size, and peak memory as a multiple of the file size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <pugixml.hpp>
#include <string>

#include "config/parse_config_file.h"
#include "support/config_generator.h"
#include "xml/xml_node.h"

namespace {

// Every allocation of the process is counted, so peaks include the conversion's buffers.
size_t gLiveBytes = 0;
size_t gPeakBytes = 0;
constexpr size_t kHeader = 16;

void* CountedAllocate(size_t size) {
  auto* block = static_cast<char*>(std::malloc(size + kHeader));
  if (block == nullptr) return nullptr;
  *reinterpret_cast<size_t*>(block) = size;
  gLiveBytes += size;
  if (gLiveBytes > gPeakBytes) gPeakBytes = gLiveBytes;
  return block + kHeader;
}

void CountedFree(void* pointer) {
  if (pointer == nullptr) return;
  char* block = static_cast<char*>(pointer) - kHeader;
  gLiveBytes -= *reinterpret_cast<size_t*>(block);
  std::free(block);
}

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
  const size_t before = gLiveBytes;
  gPeakBytes = gLiveBytes;
  parse();
  return static_cast<double>(gPeakBytes - before) / static_cast<double>(bytes.size());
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

BENCHMARK(BM_Sable_Ansi)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Pugixml_Ansi)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Sable_Utf16)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Pugixml_Utf16)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Keeps each run's throughput so that the closing lines can compare them.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto bytesPerSecond = run.counters.find("bytes_per_second");
      if (bytesPerSecond != run.counters.end()) rates_[run.benchmark_name()] = bytesPerSecond->second.value;
    }
  }
  void PrintSummary() const {
    for (const char* encoding : {"Ansi", "Utf16"}) {
      for (const char* size : {"5", "50"}) {
        const double ours = Rate(std::string("BM_Sable_") + encoding + "/" + size);
        const double theirs = Rate(std::string("BM_Pugixml_") + encoding + "/" + size);
        if (ours > 0 && theirs > 0) {
          std::printf("%s %s MB: ParseConfigBytes %.0f MB/s, pugixml %.0f MB/s, time ratio %.2f\n", encoding, size,
                      ours / 1e6, theirs / 1e6, theirs / ours);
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
  std::map<std::string, double> rates_;
};

}  // namespace

void* operator new(size_t size) {
  if (void* p = CountedAllocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) {
  if (void* p = CountedAllocate(size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, size_t) noexcept { CountedFree(p); }

int main(int argc, char** argv) {
  pugi::set_memory_management_functions(CountedAllocate, CountedFree);
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary();
  benchmark::Shutdown();
  return 0;
}

// Image loading costs: a mapped image whatever the file's size, a private copy against memcpy.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "fileprep/image_mapping.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kMiB = size_t{1} << 20;
// 104,857,600 bytes. It must stay a multiple of 8, because the fill loop in Files writes eight
// bytes at a time.
constexpr size_t kCopySize = 100 * kMiB;

// Copies UTF-16 units one for one, so a character outside the basic plane stays a surrogate pair.
sable::WString Wide(const fs::path& path) {
  const std::u16string units = path.u16string();
  return sable::WString(units.begin(), units.end());
}

// Files for the whole run, in a folder of their own that is removed at the end.
struct Files {
  fs::path folder;
  fs::path small;   // 1 MiB, written
  fs::path sparse;  // 1 GiB, one byte written at its end
  fs::path copy;    // 100 MiB of random bytes, read once so the page cache holds it
  std::vector<char> warmSource;  // the same bytes in memory, already touched

  Files() {
    std::random_device seed;
    // The random number keeps runs at the same time out of each other's folder, which matters
    // because the destructor deletes all of it.
    folder = fs::temp_directory_path() / ("sable-bench-" + std::to_string(seed()));
    fs::create_directories(folder);
    small = folder / "small.bin";
    sparse = folder / "sparse.bin";
    copy = folder / "copy.bin";
    // A fixed seed gives the same bytes on every run.
    std::mt19937_64 random(42);
    warmSource.resize(kCopySize);
    for (size_t i = 0; i < kCopySize; i += 8) {
      const uint64_t value = random();
      std::memcpy(&warmSource[i], &value, 8);
    }
    Write(small, warmSource.data(), kMiB);
    Write(copy, warmSource.data(), kCopySize);
    std::ofstream out(sparse, std::ios::binary);
    // Seeks to offset 1,073,741,823, so the single byte put there makes the file exactly 1 GiB.
    // Where the file system supports holes, the rest takes up almost no disk space.
    out.seekp(static_cast<std::streamoff>(1024 * kMiB - 1));
    out.put('\0');
    std::ifstream warm(copy, std::ios::binary);
    std::vector<char> sink(kMiB);
    // Reads 100 full blocks of 1 MiB; the next read meets the end of the file and stops the loop.
    while (warm.read(sink.data(), static_cast<std::streamsize>(sink.size()))) {
    }
  }
  ~Files() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  static void Write(const fs::path& path, const char* bytes, size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes, static_cast<std::streamsize>(size));
  }
};

// Built on the first call and destroyed at normal program exit, which is when the folder is
// removed.
Files& TheFiles() {
  static Files files;
  return files;
}

std::unique_ptr<RookFileInfo> Descriptor(const fs::path& path, int32_t privateCopy) {
  auto d = std::make_unique<RookFileInfo>();
  // Clears every field first, so those not set below are zero rather than indeterminate.
  std::memset(d.get(), 0, sizeof(RookFileInfo));
  sable::CopyToField(d->filePath, SABLE_TEXT_FIELD, Wide(path));
  sable::CopyToField(d->id, SABLE_TEXT_FIELD, SABLE_WIDE("UserImg"));
  d->loadRequest = 1;
  d->privateCopy = privateCopy;
  return d;
}

// Times a load together with its unload. One descriptor serves all passes, so each image is
// unloaded before the next load uses the same fields.
void LoadAndUnload(benchmark::State& state, const fs::path& path, int32_t privateCopy) {
  sable::LogFile closedLog;
  sable::BootAppend append;
  auto d = Descriptor(path, privateCopy);
  for (auto _ : state) {
    // Only 1 counts as loaded. A failure leaves the loop before the unload, so that is never
    // called for an image that did not load.
    if (sable::LoadRookFileInfo(d.get(), append, closedLog) != 1) {
      state.SkipWithError("load failed");
      break;
    }
    benchmark::DoNotOptimize(d->image);
    sable::UnloadRookFileInfo(d.get(), 1);
  }
}

void BM_LoadMapped1MiB(benchmark::State& state) { LoadAndUnload(state, TheFiles().small, 0); }
void BM_LoadMapped1GiBSparse(benchmark::State& state) { LoadAndUnload(state, TheFiles().sparse, 0); }
void BM_LoadPrivateCopy100MiB(benchmark::State& state) { LoadAndUnload(state, TheFiles().copy, 1); }

// The yardstick of the private copy: a fresh malloc buffer filled from bytes already in memory.
void BM_MemcpyIntoFreshMalloc100MiB(benchmark::State& state) {
  const char* source = TheFiles().warmSource.data();
  for (auto _ : state) {
    char* buffer = static_cast<char*>(std::malloc(kCopySize));
    std::memcpy(buffer, source, kCopySize);
    // The buffer is freed without being read, so these two calls keep the compiler from dropping
    // the copy.
    benchmark::DoNotOptimize(buffer);
    benchmark::ClobberMemory();
    std::free(buffer);
  }
}

// The limit: copying into pages that are already touched.
void BM_MemcpyIntoTouchedBuffer100MiB(benchmark::State& state) {
  const char* source = TheFiles().warmSource.data();
  // Filling with 1 writes to every page before timing starts, so the loop doesn't pay for
  // first-touch page faults.
  std::vector<char> target(kCopySize, 1);
  for (auto _ : state) {
    std::memcpy(target.data(), source, kCopySize);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
}

// Benchmarks that are divided by each other must share a unit, since the reporter stores times in
// the unit set here. Changing one of a pair from milliseconds to microseconds would put its ratio
// off by a factor of 1000.
BENCHMARK(BM_LoadMapped1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadMapped1GiBSparse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadPrivateCopy100MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyIntoFreshMalloc100MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyIntoTouchedBuffer100MiB)->Unit(benchmark::kMillisecond);

// Prints the two ratios the targets are stated in, from the same run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Skips aggregates such as mean and median. With repetitions each run overwrites the one
      // before, so the last one counts. The key is the full benchmark name: adding an Arg would
      // append a suffix, and the lookups in Finalize would no longer match.
      if (run.run_type == Run::RT_Iteration) seconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    Ratio("mapped 1 GiB sparse / mapped 1 MiB (target <= 2)", "BM_LoadMapped1GiBSparse", "BM_LoadMapped1MiB");
    Ratio("private copy 100 MiB / memcpy into fresh malloc (target <= 1)", "BM_LoadPrivateCopy100MiB",
          "BM_MemcpyIntoFreshMalloc100MiB");
    Ratio("private copy 100 MiB / memcpy into touched pages (the limit)", "BM_LoadPrivateCopy100MiB",
          "BM_MemcpyIntoTouchedBuffer100MiB");
  }

 private:
  void Ratio(const char* what, const std::string& a, const std::string& b) {
    // Prints nothing if either benchmark did not run, for instance because of a filter, or if the
    // divisor is 0. The count checks come first because operator[] would insert a missing name.
    // Times of 30 and 40 print 0.75.
    if (seconds_.count(a) == 0 || seconds_.count(b) == 0 || seconds_[b] == 0) return;
    std::printf("%-64s %.2f\n", what, seconds_[a] / seconds_[b]);
  }
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Creates the files before any benchmark runs, so none of them bears the setup, and after the
  // argument check, so a mistyped option writes nothing to disk.
  TheFiles();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

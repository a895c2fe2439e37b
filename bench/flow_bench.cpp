// Operation start: the first start (configuration and images) beside the parse alone, and the
// cost of starting many ports once the files are prepared. The boot-mode objects are idle ones
// (sable_idle_rook), so the figures are the library's own.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "support/config_generator.h"
#include "support/test_files.h"
#include "config/parse_config_file.h"
#include "framework/framework_object.h"
#include "sableframe/xml_config_parse.h"
#include "xml/xml_node.h"

namespace {

namespace fs = std::filesystem;
using sable::WString;

// A configuration beside the benchmark (its "library"), and input files for product 0.
struct Setup {
  fs::path config;
  sable::testing::TempDir inputs;
  std::vector<WString> files;
  // Pointers into the strings of files, so files must not grow or change once this is filled.
  std::vector<const SableWChar*> names;

  explicit Setup(size_t bytes) {
    config = sable::testing::ModuleFolder() / "config" / "SableConfig.xml";
    sable::testing::ConfigGeneratorOptions options;
    options.targetBytes = bytes;
    sable::testing::WriteFile(config, sable::testing::GenerateConfig(options));
    XmlConfigParse* parser = nullptr;
    CreateXmlConfigParse(&parser);
    const WString path = sable::testing::ToWide(config);
    parser->LoadConfig(path.c_str(), 0);
    // A product that isn't found leaves files and names empty, and Start then passes a count of 0.
    const ProductInfo* product = parser->FindProduct(SABLE_WIDE("Product0000"));
    for (int32_t j = 0; product != nullptr && j < product->fileCount; ++j) {
      const SchemeFile& file = product->files[j];
      // An entry with Flag 2 gets neither an image nor a name, so names can be shorter than
      // fileCount. With three entries and Flag 2 on the middle one, the list is image0.bin,
      // image2.bin.
      if (file.Flag == 2) continue;
      const fs::path image = inputs / ("image" + std::to_string(j) + ".bin");
      sable::testing::WriteFile(image, std::string(65536, static_cast<char>('a' + j % 26)));
      files.push_back(sable::testing::ToWide(image));
    }
    parser->Release();
    // A separate loop after files is complete: a push_back that reallocates could move the strings
    // and leave earlier c_str() pointers dangling.
    for (const WString& file : files) names.push_back(file.c_str());
  }
  // Removes the whole config folder beside the benchmark, not just the file written. The
  // error_code overload reports a failure there instead of throwing out of a destructor.
  ~Setup() {
    std::error_code ignored;
    fs::remove_all(config.parent_path(), ignored);
  }

  SableResult Start(sable::FrameworkObject& framework, uint32_t port) const {
    return framework.StartOperation(SABLE_WIDE("Product0000"), names.data(), static_cast<uint32_t>(names.size()), 0,
                                    0, port, 0, 0, 0);
  }
};

void BM_ParseConfigFileAlone(benchmark::State& state) {
  // The argument counts MiB: 50 << 20 asks the generator for 52,428,800 bytes.
  Setup setup(static_cast<size_t>(state.range(0)) << 20);
  const WString path = sable::testing::ToWide(setup.config);
  for (auto _ : state) {
    // A new root for each pass, so no parse meets the tree of the one before; building and
    // destroying it are part of the time.
    sable::XmlNode root;
    benchmark::DoNotOptimize(sable::ParseConfigFile(path, root));
  }
  // Uses the size of the file on disk, since the generator is only given a target.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(setup.config)));
}
BENCHMARK(BM_ParseConfigFileAlone)->Arg(50)->Unit(benchmark::kMillisecond);

void BM_FirstStart(benchmark::State& state) {
  Setup setup(static_cast<size_t>(state.range(0)) << 20);
  for (auto _ : state) {
    // A new object for each pass, so that every timed start is that object's first.
    sable::FrameworkObject framework;
    if (setup.Start(framework, 1) != SABLE_S_OK) state.SkipWithError("the first start failed");
    state.PauseTiming();
    framework.EndOperations();
    state.ResumeTiming();
  }
  state.counters["files"] = static_cast<double>(setup.files.size());
}
BENCHMARK(BM_FirstStart)->Arg(50)->Unit(benchmark::kMillisecond);

// Starting N ports after the first one prepared the files; the cost per port must not grow.
void BM_StartPorts(benchmark::State& state) {
  Setup setup(64 * 1024);
  const auto ports = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    // Held by pointer so that reset() below can destroy it while the timer is paused.
    auto framework = std::make_unique<sable::FrameworkObject>();
    // Port 0 takes the first start untimed. The timed loop then covers ports 1 to N, so Arg(100)
    // starts 101 ports and times 100.
    if (setup.Start(*framework, 0) != SABLE_S_OK) state.SkipWithError("the first start failed");
    state.ResumeTiming();
    for (uint32_t port = 1; port <= ports; ++port) benchmark::DoNotOptimize(setup.Start(*framework, port));
    state.PauseTiming();
    framework.reset();
    state.ResumeTiming();
  }
  // Counts ports, not passes, so the item rates for 100 and 1000 ports can be compared directly.
  state.SetItemsProcessed(state.iterations() * ports);
}
BENCHMARK(BM_StartPorts)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

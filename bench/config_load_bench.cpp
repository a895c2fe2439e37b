// Configuration loads: the parser object's LoadConfig of a folder beside ParseConfigFile and
// pugixml's parse of the same file, on the generator's 50 MB configuration, and how product
// reading scales with the number of products and schemes.
//
// Run: build/bench/bin/config_load_bench (the bench preset). LoadConfig minus ParseConfigFile is
// what product reading adds; 5000 products over 5000 schemes against 500 over 500 shows that a
// product finds its scheme without walking the scheme list.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <pugixml.hpp>
#include <random>
#include <string>
#include <vector>

#include "config/config_parser.h"
#include "config/parse_config_file.h"
#include "support/config_generator.h"

namespace {

// A folder holding one SableConfig.xml, removed at exit.
class BenchFolder {
 public:
  explicit BenchFolder(const std::string& content) {
    std::random_device seed;
    folder_ = std::filesystem::temp_directory_path() / ("sable-bench-" + std::to_string(seed()));
    std::filesystem::create_directories(folder_);
    std::ofstream(MainFile(), std::ios::binary) << content;
    const std::u16string units = MainFile().u16string();
    path_.assign(units.begin(), units.end());
  }
  ~BenchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::filesystem::path MainFile() const { return folder_ / "SableConfig.xml"; }
  const sable::WString& Path() const { return path_; }

 private:
  std::filesystem::path folder_;
  sable::WString path_;
};

// products products spread over schemes schemes, each product with every section, each scheme
// with four files of two blocks: the shape of a production configuration.
std::string ProductConfiguration(int products, int schemes) {
  std::string out = "<?xml version=\"1.0\"?>\n<SableConfig>\n<ProductList>\n";
  for (int i = 0; i < products; ++i) {
    const std::string n = std::to_string(i);
    // The schemes in reverse order: a walk of the scheme list would go far for most products.
    const std::string scheme = std::to_string((schemes - 1 - i % schemes + schemes) % schemes);
    out += "<Product name=\"Product" + n + "\" enable=\"1\">\n<SchemeName>Scheme" + scheme +
           "</SchemeName>\n<FlashTypeID>1</FlashTypeID>\n<Mode>0</Mode>\n<ProductComment>Board " + n +
           "</ProductComment>\n<NvBaseAddrChangeFlag>0</NvBaseAddrChangeFlag>\n<NVOrgFlag>0</NVOrgFlag>\n"
           "<OmaDMFlag>0</OmaDMFlag>\n<RebootByAT>0</RebootByAT>\n"
           "<NVBackup backup=\"1\"><NVItem name=\"Calibration\" backup=\"1\"><ID>0x2</ID><BackupFlag use=\"1\">"
           "<NVFlag name=\"Replace\" check=\"0\"/></BackupFlag></NVItem><NVItem name=\"IMEI\" backup=\"1\">"
           "<ID>0x5</ID></NVItem></NVBackup>\n"
           "<Chips enable=\"0\"><ChipItem id=\"0x1\" name=\"A\"/></Chips>\n"
           "<Partitions><Partition id=\"boot\" size=\"0x100\"/><Partition id=\"system\" size=\"800\"/>"
           "<Partition id=\"userdata\" size=\"0xFFFFFFFF\"/></Partitions>\n</Product>\n";
  }
  out += "</ProductList>\n<SchemeList>\n";
  for (int s = 0; s < schemes; ++s) {
    out += "<Scheme name=\"Scheme" + std::to_string(s) + "\">\n";
    for (const char* id : {"FDL", "FDL2", "NV", "System"}) {
      out += std::string("<File backup=\"0\"><ID>") + id + "</ID><IDAlias>" + id +
             "</IDAlias><Type>CODE</Type><Flag>1</Flag><CheckFlag>1</CheckFlag><Description>Image " + id +
             "</Description><Block id=\"b1\"><Base>0x80000000</Base><Size>0x10000</Size></Block>"
             "<Block id=\"b2\"><Base>0x90000000</Base><Size>0x20000</Size></Block></File>\n";
    }
    out += "</Scheme>\n";
  }
  out += "</SchemeList>\n</SableConfig>\n";
  return out;
}

// Releasing the products and trees is left out of the time, for every contender alike.
void LoadConfiguration(benchmark::State& state, const BenchFolder& folder, int expectedProducts) {
  for (auto _ : state) {
    auto parser = std::make_unique<sable::ConfigParser>();
    if (parser->LoadConfig(folder.Path().c_str(), 0) != 1 ||
        (expectedProducts >= 0 && parser->GetProductCount() != expectedProducts)) {
      state.SkipWithError("LoadConfig failed");
      return;
    }
    benchmark::DoNotOptimize(parser->GetProductCount());
    state.PauseTiming();
    parser.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(std::filesystem::file_size(folder.MainFile())));
}

// As for LoadConfig, the tree is released outside the time.
void ParseConfiguration(benchmark::State& state, const BenchFolder& folder) {
  for (auto _ : state) {
    auto root = std::make_unique<sable::XmlNode>();
    if (sable::ParseConfigFile(folder.Path(), *root) != 1) {
      state.SkipWithError("ParseConfigFile failed");
      return;
    }
    benchmark::DoNotOptimize(root->ChildCount());
    state.PauseTiming();
    root.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(std::filesystem::file_size(folder.MainFile())));
}

// The generator's 50 MB configuration as a folder's main file.
const BenchFolder& GeneratedFolder() {
  static const BenchFolder folder([] {
    sable::testing::ConfigGeneratorOptions options;
    options.seed = 7;
    options.targetBytes = 50u * 1000 * 1000;
    return sable::testing::GenerateConfig(options);
  }());
  return folder;
}

void BM_Generated50MB_LoadConfig(benchmark::State& state) { LoadConfiguration(state, GeneratedFolder(), -1); }
void BM_Generated50MB_ParseConfigFile(benchmark::State& state) { ParseConfiguration(state, GeneratedFolder()); }
void BM_Generated50MB_Pugixml(benchmark::State& state) {
  const std::string path = GeneratedFolder().MainFile().string();
  for (auto _ : state) {
    auto document = std::make_unique<pugi::xml_document>();
    if (!document->load_file(path.c_str())) {
      state.SkipWithError("pugixml failed");
      return;
    }
    benchmark::DoNotOptimize(document->first_child());
    state.PauseTiming();
    document.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(std::filesystem::file_size(GeneratedFolder().MainFile())));
}
// The floor under product reading: creating the same zero-filled records that the load makes,
// with nothing read into them.
void BM_Generated50MB_ZeroFilledRecords(benchmark::State& state) {
  std::vector<size_t> sizes;
  {
    sable::ConfigParser parser;
    if (parser.LoadConfig(GeneratedFolder().Path().c_str(), 0) != 1) {
      state.SkipWithError("LoadConfig failed");
      return;
    }
    std::vector<SableWChar> names(1u << 20);
    uint32_t length = 0;
    parser.GetProductNames(names.data(), static_cast<uint32_t>(names.size()), &length);
    sable::WStringView rest(names.data(), length);
    for (size_t end; (end = rest.find(u';')) != sable::WStringView::npos; rest.remove_prefix(end + 1)) {
      const ProductInfo* p = parser.FindProduct(sable::WString(rest.substr(0, end)).c_str());
      sizes.push_back(sizeof(ProductInfo));
      sizes.push_back(static_cast<size_t>(p->fileCount) * sizeof(SchemeFile));
      sizes.push_back(static_cast<size_t>(p->nvItemCount) * sizeof(NvItemInfo));
      sizes.push_back(static_cast<size_t>(p->chipCount) * sizeof(ChipInfo));
      sizes.push_back(static_cast<size_t>(p->partitionCount) * sizeof(PartitionInfo));
    }
  }
  size_t total = 0;
  for (size_t size : sizes) total += size;
  std::vector<void*> records(sizes.size());
  for (auto _ : state) {
    for (size_t i = 0; i < sizes.size(); ++i) records[i] = sable::AllocateZeroedRecords(sizes[i] != 0 ? 1 : 0, sizes[i]);
    benchmark::DoNotOptimize(records.data());
    state.PauseTiming();
    for (void* record : records) sable::FreeRecords(record);
    state.ResumeTiming();
  }
  state.counters["record_MB"] = static_cast<double>(total) / 1e6;
}

BENCHMARK(BM_Generated50MB_LoadConfig)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Generated50MB_ParseConfigFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Generated50MB_Pugixml)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Generated50MB_ZeroFilledRecords)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Products over as many schemes: LoadConfig, and the parse alone, side by side.
void BM_LoadConfigProducts(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const BenchFolder folder(ProductConfiguration(count, count));
  LoadConfiguration(state, folder, count);
}
void BM_ParseConfigFileProducts(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const BenchFolder folder(ProductConfiguration(count, count));
  ParseConfiguration(state, folder);
}
BENCHMARK(BM_LoadConfigProducts)->Arg(500)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseConfigFileProducts)->Arg(500)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace

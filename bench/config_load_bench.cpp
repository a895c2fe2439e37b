// Configuration loads: the parser object's LoadConfig beside the bare parse of the same file,
// and how the product reading scales with the number of products and schemes.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "config/config_parser.h"
#include "config/parse_config_file.h"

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
    // A spread that makes most products pick a scheme far down the list.
    const std::string scheme = std::to_string((static_cast<long long>(i) * 7919 + schemes / 2) % schemes);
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

void LoadConfiguration(benchmark::State& state, const BenchFolder& folder, int expectedProducts) {
  for (auto _ : state) {
    sable::ConfigParser parser;
    if (parser.LoadConfig(folder.Path().c_str(), 0) != 1 || parser.GetProductCount() != expectedProducts) {
      state.SkipWithError("LoadConfig failed");
      return;
    }
    benchmark::DoNotOptimize(parser.FindProduct(SABLE_WIDE("Product0")));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(std::filesystem::file_size(folder.MainFile())));
}

void ParseConfiguration(benchmark::State& state, const BenchFolder& folder) {
  for (auto _ : state) {
    sable::XmlNode root;
    if (sable::ParseConfigFile(folder.Path(), root) != 1) {
      state.SkipWithError("ParseConfigFile failed");
      return;
    }
    benchmark::DoNotOptimize(root.ChildCount());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(std::filesystem::file_size(folder.MainFile())));
}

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
BENCHMARK(BM_LoadConfigProducts)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseConfigFileProducts)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

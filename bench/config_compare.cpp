// Configuration loading against pugixml, side by side in one process, on Linux and in the Windows
// build alike (no benchmark library, so the i686 build has it too).
//
//   config_compare [--mb N] [--rounds R]
//     Generates an N MB configuration (50 by default) and times, in rounds that take turns, the
//     parser object's LoadConfig of its folder, ParseConfigFile of the file, pugixml's DOM parse
//     of the same file, the framework's first start (which loads the configuration beside the
//     module and prepares one product) and FindProduct of the last product after a load. Prints
//     medians, ratios and the peak memory of each as a multiple of the file.
//   config_compare --only NAME[,NAME...] [--rounds R]
//                                           times the named contenders alone, taking turns.
//   config_compare --write FILE --mb N      writes an N MB configuration to FILE.
//   config_compare --large FILE [--first pugixml|sable]
//                                           in this process: pugixml parses FILE, and LoadConfig
//                                           loads FILE's folder and FindProduct finds the last
//                                           product, in the order asked (pugixml first by
//                                           default); prints what succeeded.
//
// Only parsing is timed: trees and products are released after the clock stops, for every
// contender alike. The boot-mode objects are idle ones (sable_idle_rook), so the first start's
// figure is the library's own.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <pugixml.hpp>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "config/config_parser.h"
#include "counting_allocator.h"
#include "config/parse_config_file.h"
#include "framework/framework_object.h"
#include "support/config_generator.h"
#include "support/test_files.h"
#include "xml/xml_node.h"

namespace {

namespace fs = std::filesystem;
using sable::WString;
using Clock = std::chrono::steady_clock;

std::string GeneratedBytes(size_t megabytes) {
  sable::testing::ConfigGeneratorOptions options;
  options.seed = 7;
  options.targetBytes = megabytes * 1000 * 1000;
  return sable::testing::GenerateConfig(options);
}

// The name of the last product of a configuration file: the one a search walks to last.
WString LastProductName(sable::ConfigParser& parser) {
  std::vector<SableWChar> names(static_cast<size_t>(parser.GetProductCount()) * 300 + 16);
  uint32_t length = 0;
  parser.GetProductNames(names.data(), static_cast<uint32_t>(names.size()), &length);
  const sable::WStringView all(names.data(), length);
  if (all.size() < 2) return WString();
  const size_t start = all.rfind(u';', all.size() - 2);
  return WString(all.substr(start == sable::WStringView::npos ? 0 : start + 1, all.size() - 1 - (start + 1)));
}

// One contender: setup outside the clock, the timed part, then cleanup outside the clock.
struct Contender {
  Contender(const char* contenderName, std::function<bool()> timedPart, std::function<void()> cleanupPart)
      : name(contenderName), timed(std::move(timedPart)), cleanup(std::move(cleanupPart)) {}
  const char* name;
  std::function<bool()> timed;
  std::function<void()> cleanup;
  std::vector<double> milliseconds;
  double peakMultiple = 0;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

// The configuration folder beside the module, where the framework's first start looks: the
// build's own one is set aside while the comparison runs and put back afterwards.
class ModuleConfigFolder {
 public:
  ModuleConfigFolder() : folder_(sable::testing::ModuleFolder() / "config"), saved_(folder_.string() + ".saved") {
    std::error_code ignored;
    fs::remove_all(saved_, ignored);
    if (fs::exists(folder_)) fs::rename(folder_, saved_);
  }
  ~ModuleConfigFolder() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
    if (fs::exists(saved_)) fs::rename(saved_, folder_, ignored);
  }
  fs::path MainFile() const { return folder_ / "SableConfig.xml"; }

 private:
  fs::path folder_;
  fs::path saved_;
};

// One timed run of c, its cleanup untimed; false (and said) when it failed.
bool TimeOnce(Contender& c) {
  const auto start = Clock::now();
  const bool ok = c.timed();
  const auto end = Clock::now();
  c.cleanup();
  if (!ok) {
    std::printf("%s failed\n", c.name);
    return false;
  }
  c.milliseconds.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  return true;
}

// Times the chosen contenders for rounds rounds, each round in another order, so that a busy spell of
// the machine falls on all, and so that none always follows the same one: what a contender's
// cleanup frees shapes the heap that the next one starts from (after pugixml's document goes, the
// next load faults in 7,000 more pages on Linux). The orders are the same in every run.
bool RunRounds(std::vector<Contender*> chosen, int rounds) {
  std::mt19937 shuffler(1);
  for (int round = 0; round < rounds; ++round) {
    std::shuffle(chosen.begin(), chosen.end(), shuffler);
    for (Contender* c : chosen) {
      if (!TimeOnce(*c)) return false;
    }
  }
  return true;
}

// The contenders named in names (a comma between two), taking turns for rounds rounds: one
// alone for a profiler to watch, or a few without the others beside them.
int Repeat(std::vector<Contender>& contenders, const std::string& names, int rounds) {
  std::vector<Contender*> chosen;
  for (size_t start = 0; start <= names.size();) {
    size_t comma = names.find(',', start);
    if (comma == std::string::npos) comma = names.size();
    const std::string name = names.substr(start, comma - start);
    auto found = std::find_if(contenders.begin(), contenders.end(), [&](const Contender& c) { return name == c.name; });
    if (found == contenders.end()) {
      std::printf("no contender named %s\n", name.c_str());
      return 2;
    }
    chosen.push_back(&*found);
    start = comma + 1;
  }
  if (!RunRounds(chosen, rounds)) return 1;
  for (const Contender* c : chosen) {
    std::printf("%s%s, %d rounds: median %.1f ms\n", c->name, chosen.size() == 1 ? " alone" : "", rounds,
                Median(c->milliseconds));
  }
  return 0;
}

int Compare(size_t megabytes, int rounds, const std::string& only) {
  const ModuleConfigFolder folder;
  const fs::path config = folder.MainFile();
  sable::testing::WriteFile(config, GeneratedBytes(megabytes));
  const double fileBytes = static_cast<double>(fs::file_size(config));
  const WString path = sable::testing::ToWide(config);
  const std::string narrowPath = config.string();

  // Input files for the first product, as a host gives them to the first start.
  sable::testing::TempDir inputs;
  std::vector<WString> files;
  WString lastName;
  {
    sable::ConfigParser parser;
    if (parser.LoadConfig(path.c_str(), 0) != 1) {
      std::printf("LoadConfig failed\n");
      return 1;
    }
    lastName = LastProductName(parser);
    const ProductInfo* product = parser.FindProduct(SABLE_WIDE("Product0000"));
    for (int32_t j = 0; product != nullptr && j < product->fileCount; ++j) {
      if (product->files[j].Flag == 2) continue;
      const fs::path image = inputs / ("image" + std::to_string(j) + ".bin");
      sable::testing::WriteFile(image, std::string(4096, static_cast<char>('a' + j % 26)));
      files.push_back(sable::testing::ToWide(image));
    }
  }
  std::vector<const SableWChar*> fileNames;
  for (const WString& file : files) fileNames.push_back(file.c_str());

  std::unique_ptr<sable::ConfigParser> parser;
  std::unique_ptr<sable::XmlNode> root;
  std::unique_ptr<pugi::xml_document> document;
  std::unique_ptr<sable::FrameworkObject> framework;
  std::vector<Contender> contenders;
  contenders.emplace_back("LoadConfig", [&] {
                          parser.reset(new sable::ConfigParser());
                          return parser->LoadConfig(path.c_str(), 0) == 1;
                        },
                        [&] { parser.reset(); });
  contenders.emplace_back("ParseConfigFile", [&] {
                          root.reset(new sable::XmlNode());
                          return sable::ParseConfigFile(path, *root) == 1;
                        },
                        [&] { root.reset(); });
  contenders.emplace_back("pugixml", [&] {
                          document.reset(new pugi::xml_document());
                          return static_cast<bool>(document->load_file(narrowPath.c_str()));
                        },
                        [&] { document.reset(); });
  contenders.emplace_back("first start", [&] {
                          framework.reset(new sable::FrameworkObject());
                          return framework->StartOperation(SABLE_WIDE("Product0000"), fileNames.data(),
                                                           static_cast<uint32_t>(fileNames.size()), 0, 0, 1, 0, 0,
                                                           0) == SABLE_S_OK;
                        },
                        [&] {
                          framework->EndOperations();
                          framework.reset();
                        });
  contenders.emplace_back("LoadConfig+FindProduct(last)", [&] {
                          parser.reset(new sable::ConfigParser());
                          return parser->LoadConfig(path.c_str(), 0) == 1 &&
                                 parser->FindProduct(lastName.c_str()) != nullptr;
                        },
                        [&] { parser.reset(); });

  if (!only.empty()) return Repeat(contenders, only, rounds);
  for (Contender& c : contenders) {
    const size_t before = sable::bench::LiveBytes();
    sable::bench::ResetPeak();
    if (!c.timed()) {
      std::printf("%s failed\n", c.name);
      return 1;
    }
    c.peakMultiple = static_cast<double>(sable::bench::PeakBytes() - before) / fileBytes;
    c.cleanup();
  }
  std::vector<Contender*> all;
  for (Contender& c : contenders) all.push_back(&c);
  if (!RunRounds(all, rounds)) return 1;

  std::printf("file %.1f MB, %d rounds, medians:\n", fileBytes / 1e6, rounds);
  const std::vector<double>& parseRuns = contenders[1].milliseconds;
  const std::vector<double>& pugixmlRuns = contenders[2].milliseconds;
  const double pugixml = Median(pugixmlRuns);
  const double parse = Median(parseRuns);
  for (const Contender& c : contenders) {
    const double ms = Median(c.milliseconds);
    std::printf("  %-30s %8.1f ms  %5.2fx pugixml  %5.2fx ParseConfigFile  peak %5.2fx the file\n", c.name, ms,
                ms / pugixml, ms / parse, c.peakMultiple);
  }
  // The same ratios taken within each round, where the runs lie next to each other in time, so
  // that a machine whose speed comes and goes skews them less than it skews the medians above.
  std::printf("median of the ratios within a round:\n");
  for (const Contender& c : contenders) {
    std::vector<double> toPugixml;
    std::vector<double> toParse;
    for (size_t round = 0; round < c.milliseconds.size(); ++round) {
      toPugixml.push_back(c.milliseconds[round] / pugixmlRuns[round]);
      toParse.push_back(c.milliseconds[round] / parseRuns[round]);
    }
    std::printf("  %-30s             %5.2fx pugixml  %5.2fx ParseConfigFile\n", c.name, Median(toPugixml),
                Median(toParse));
  }
  return 0;
}

// pugixml's parse of file, timed, with the peak memory of the process during it.
bool ParseLargeWithPugixml(const fs::path& file, double megabytes) {
  sable::bench::ResetPeak();
  pugi::xml_document document;
  const auto start = Clock::now();
  const pugi::xml_parse_result result = document.load_file(file.string().c_str());
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::printf("pugixml: %s (%s) of %.1f MB in %.0f ms, peak %.0f MB\n", result ? "parsed" : "failed",
              result.description(), megabytes, ms, static_cast<double>(sable::bench::PeakBytes()) / 1e6);
  return static_cast<bool>(result);
}

// LoadConfig of file's folder and FindProduct of its last product.
bool LoadLarge(const fs::path& file, double megabytes) {
  sable::bench::ResetPeak();
  sable::ConfigParser parser;
  const WString path = sable::testing::ToWide(file);
  const auto start = Clock::now();
  const int32_t loaded = parser.LoadConfig(path.c_str(), 0);
  const double loadMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::printf("LoadConfig: %d with %d products of %.1f MB in %.0f ms, peak %.0f MB\n", loaded,
              parser.GetProductCount(), megabytes, loadMs, static_cast<double>(sable::bench::PeakBytes()) / 1e6);
  if (loaded != 1) return false;
  const WString last = LastProductName(parser);
  const ProductInfo* product = parser.FindProduct(last.c_str());
  std::printf("FindProduct(%s): %s, %d files\n", std::string(last.begin(), last.end()).c_str(),
              product ? "found" : "null", product ? product->fileCount : 0);
  return product != nullptr;
}

// Both in one process, in the order asked; gives 0 when the load and the look-up succeeded.
int Large(const fs::path& file, bool pugixmlFirst) {
  const double megabytes = static_cast<double>(fs::file_size(file)) / 1e6;
  if (pugixmlFirst) ParseLargeWithPugixml(file, megabytes);
  const bool found = LoadLarge(file, megabytes);
  if (!pugixmlFirst) ParseLargeWithPugixml(file, megabytes);
  return found ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  pugi::set_memory_management_functions(sable::bench::CountedAllocate, sable::bench::CountedFree);
  size_t megabytes = 50;
  int rounds = 7;
  std::string write;
  std::string large;
  bool pugixmlFirst = true;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--mb") megabytes = std::strtoul(argv[i + 1], nullptr, 10);
    else if (option == "--rounds") rounds = std::atoi(argv[i + 1]);
    else if (option == "--write") write = argv[i + 1];
    else if (option == "--large") large = argv[i + 1];
    else if (option == "--only") only = argv[i + 1];
    else if (option == "--first") pugixmlFirst = std::string(argv[i + 1]) == "pugixml";
  }
  if (!write.empty()) {
    sable::testing::WriteFile(write, GeneratedBytes(megabytes));
    return 0;
  }
  if (!large.empty()) return Large(large, pugixmlFirst);
  return Compare(megabytes, rounds, only);
}

// sable products: every product with its scheme's file count and the file that defined it.
#include <iostream>
#include <set>

#include <nlohmann/json.hpp>

#include "host/commands.h"
#include "host/config_session.h"
#include "host/host_text.h"
#include "host/text_table.h"

namespace sable::host {

// Loads the configuration and an optional PAC file into a session, reduces the product names to
// unique ones, and prints them as JSON or as a table. Both forms look each name up in the session
// again for its counts and source file. A failed load ends the command before anything is listed.
int RunProducts(const ConfigOptions& options) {
  ConfigSession session;
  fs::path config;
  fs::path pac;
  if (!LoadConfigOptions(options, session, config, pac)) return kExitFailed;
  // A PAC product that replaced one of its name stands twice in the library's list.
  std::vector<std::string> names;
  // The set only detects repeats; the vector keeps the session's order. A, B, A becomes A, B,
  // where listing the set itself would sort the names.
  std::set<std::string> seen;
  for (const std::string& name : session.ProductNames()) {
    if (seen.insert(name).second) names.push_back(name);
  }

  if (options.json) {
    nlohmann::ordered_json products = nlohmann::ordered_json::array();
    for (const std::string& name : names) {
      const ProductInfo* product = session.Find(name);
      if (product == nullptr) continue;
      products.push_back({{"name", name},
                          {"files", product->fileCount},
                          {"inputFiles", InputSchemeFiles(*product).size()},
                          {"source", session.SourceFile(name)}});
    }
    // Without a PAC file the pac key stays present with the value null, since a
    // default-constructed JSON value is null.
    nlohmann::ordered_json out = {{"config", PathText(config)},
                          {"pac", pac.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(PathText(pac))},
                          {"products", products}};
    std::cout << out.dump(2) << "\n";
    return kExitOk;
  }

  std::cout << "Configuration: " << PathText(config) << "\n";
  if (!pac.empty()) std::cout << "PAC file:      " << PathText(pac) << "\n";
  std::cout << "\n";
  // Rows below must give their cells in this column order; the two counts are aligned right.
  TextTable table({"PRODUCT", "FILES", "INPUTS", "DEFINED IN"});
  table.AlignRight(1);
  table.AlignRight(2);
  for (const std::string& name : names) {
    const ProductInfo* product = session.Find(name);
    if (product == nullptr) continue;
    table.AddRow({name, std::to_string(product->fileCount), std::to_string(InputSchemeFiles(*product).size()),
                  session.SourceFile(name)});
  }
  table.Print(std::cout);
  std::cout << "\n" << names.size() << (names.size() == 1 ? " product" : " products")
            << "; FILES counts the scheme's files, INPUTS those a download takes an input file for\n";
  return kExitOk;
}

}  // namespace sable::host

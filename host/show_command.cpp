// sable show: the whole product as a host sees it.
#include <iostream>

#include "host/commands.h"
#include "host/config_session.h"
#include "host/product_report.h"

namespace sable::host {

// Loads the configuration and prints one product as indented JSON or text; a failed load returns
// kExitFailed, an unknown name kExitUsage.
int RunShow(const std::string& name, const ConfigOptions& options) {
  ConfigSession session;
  fs::path config;
  fs::path pac;
  if (!LoadConfigOptions(options, session, config, pac)) return kExitFailed;
  const ProductInfo* product = session.Find(name);
  // Must come before the output below, which dereferences product in both forms.
  if (product == nullptr) {
    PrintError(UnknownProductMessage(session, name, config));
    return kExitUsage;
  }
  if (options.json) {
    std::cout << ProductJson(*product, session.SourceFile(name)).dump(2) << "\n";
  } else {
    PrintProduct(std::cout, *product, session.SourceFile(name));
  }
  return kExitOk;
}

}  // namespace sable::host

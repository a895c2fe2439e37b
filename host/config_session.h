// The host's view of the product configuration, read through the exported parser object.
#ifndef SABLE_HOST_CONFIG_SESSION_H
#define SABLE_HOST_CONFIG_SESSION_H

#include <string>
#include <vector>

#include "host/host_paths.h"
#include "sableframe/xml_config_parse.h"

namespace sable::host {

// Owns one XmlConfigParse from CreateXmlConfigParse and releases it. Records it hands out
// belong to the parser and live as long as the session.
class ConfigSession {
 public:
  ConfigSession() = default;
  ~ConfigSession();
  ConfigSession(const ConfigSession&) = delete;
  ConfigSession& operator=(const ConfigSession&) = delete;

  // Loads mainPath's folder as the library does (the further .xml files beside it, then the
  // main file) and then, when pacPath is not empty, the PAC file whose products are named
  // "PAC_" + name. False with a message that names the file at fault and the fix.
  bool Load(const fs::path& mainPath, const fs::path& pacPath, std::string& error);

  // Product names in load order.
  std::vector<std::string> ProductNames() const;

  // The product's record, or null.
  const ProductInfo* Find(const std::string& name) const;

  // The file that defined the product, or empty.
  std::string SourceFile(const std::string& name) const;

  // The name of the product read last from the PAC file, or empty.
  std::string PacProductName() const;

 private:
  XmlConfigParse* parser_ = nullptr;
};

struct ConfigOptions;

// Loads what options name: their configuration (the default beside the library when empty) and
// PAC file. Prints the error and gives false when that fails; config and pac receive the paths
// read (pac empty when none).
bool LoadConfigOptions(const ConfigOptions& options, ConfigSession& session, fs::path& config, fs::path& pac);

// The scheme files that take an input file (Flag other than 2), in scheme order: the order of
// the input files a download is given.
std::vector<const SchemeFile*> InputSchemeFiles(const ProductInfo& product);

// An error that names the missing product, lists the ones there are and suggests the fix; a
// product that mainPath's folder defines but disables is named as disabled.
std::string UnknownProductMessage(const ConfigSession& session, const std::string& name, const fs::path& mainPath);

}  // namespace sable::host

#endif  // SABLE_HOST_CONFIG_SESSION_H

// The sable commands, each in a file of its own, and what they share.
#ifndef SABLE_HOST_COMMANDS_H
#define SABLE_HOST_COMMANDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/host_paths.h"

namespace sable::host {

// Exit statuses of every command (the README has them as a table).
constexpr int kExitOk = 0;              // the command did all it was asked
constexpr int kExitFailed = 1;          // the work failed: a port, a verification, a checked file's errors,
                                        // a configuration that cannot be read
constexpr int kExitUsage = 2;           // the command cannot run as given: arguments that do not read, or
                                        // that do not match the configuration (product, input files)
constexpr int kExitInterrupted = 130;   // stopped with Ctrl-C (SIGINT)
constexpr int kExitTerminated = 143;    // stopped with SIGTERM

// "sable: error: " + message, on standard error.
void PrintError(const std::string& message);

struct ConfigOptions {
  std::string config;  // main configuration file; empty: the one beside the library
  std::string pac;     // PAC file read after it; empty: none
  bool json = false;   // JSON on standard output instead of text
};

int RunProducts(const ConfigOptions& options);
int RunShow(const std::string& product, const ConfigOptions& options);

// Checks each file (a folder stands for its .xml files, as the library reads them); no path
// checks the default configuration's folder.
// With json, the findings go to standard output as one JSON document.
int RunCheck(const std::vector<std::string>& paths, bool json);

// The first error that 'check' finds in the configuration of mainPath's folder (or in the PAC
// file pacPath, when not empty), as "file:line:column: message"; empty when it finds none.
std::string FirstConfigError(const fs::path& mainPath, const fs::path& pacPath);

// The product's definition that the library does not create because it is disabled, as
// "FILE:LINE" of its <Product>, in the files of mainPath's folder; empty when there is none.
std::string DisabledProductAt(const fs::path& mainPath, const std::string& name);

// Where and under which name the product's SchemeName was looked for, as a message, when it
// matches no <Scheme> of the file that defines it (in mainPath's folder, or for "PAC_" names in
// the PAC file pacPath); empty otherwise.
std::string MissingSchemeMessage(const fs::path& mainPath, const fs::path& pacPath, const std::string& name);

struct DownloadOptions {
  std::string product;             // as listed by 'sable products' (PAC products with "PAC_")
  std::string ports;               // "1-8", "1,3,5-7"
  std::string pac;                 // PAC file, set as the framework's extra configuration
  std::string config;              // must be the library's own configuration when given
  bool verify = false;             // compare what each device received with the input files
  double timeout = 30;             // seconds without progress before a port fails; 0: none
  int retry = 0;                   // further attempts for each failed port
  bool json = false;               // JSON summary on standard output
  std::vector<std::string> files;  // one per scheme file with an input, in scheme order
};

int RunDownload(const DownloadOptions& options);

struct DemoOptions {
  std::string ports = "1-8";  // simulated ports
  std::string images;         // where the sample images go; empty: demo-images beside the library
  bool json = false;
};

int RunDemo(const DemoOptions& options);

}  // namespace sable::host

#endif  // SABLE_HOST_COMMANDS_H

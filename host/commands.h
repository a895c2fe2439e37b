// The sable commands, each in a file of its own, and what they share.
#ifndef SABLE_HOST_COMMANDS_H
#define SABLE_HOST_COMMANDS_H

#include <cstdint>
#include <string>
#include <vector>

namespace sable::host {

// Exit statuses of every command.
constexpr int kExitOk = 0;           // the command did all it was asked
constexpr int kExitFailed = 1;       // errors in a checked file, a port that failed, a file missing
constexpr int kExitUsage = 2;        // arguments that do not read
constexpr int kExitInterrupted = 130;  // stopped with Ctrl-C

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
int RunCheck(const std::vector<std::string>& paths);

struct DownloadOptions {
  std::string product;             // as listed by 'sable products' (PAC products with "PAC_")
  std::string ports;               // "1-8", "1,3,5-7"
  std::string pac;                 // PAC file, set as the framework's extra configuration
  bool verify = false;             // compare what each device received with the input files
  double timeout = 0;              // seconds without progress before a port fails; 0: none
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

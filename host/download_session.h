// One download to many ports through the framework: observers, starts, progress, timeouts,
// retries, Ctrl-C, verification and the summary. Shared by 'download' and 'demo'.
#ifndef SABLE_HOST_DOWNLOAD_SESSION_H
#define SABLE_HOST_DOWNLOAD_SESSION_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/commands.h"
#include "host/host_paths.h"
#include "host/store_verifier.h"

namespace sable::host {

struct DownloadPlan {
  std::string product;                 // the product name handed to StartOperation
  fs::path pac;                        // the framework's extra configuration, or empty
  std::vector<uint32_t> ports;         // in the order they are started
  std::vector<std::string> inputs;     // the input file names handed over: absolute paths or OMIT
  std::vector<ExpectedFile> expected;  // the descriptors the library will build from them
  bool verify = false;
  double timeout = 0;                  // seconds without progress; 0: no limit
  int retry = 0;                       // further attempts per failed port
  bool json = false;
};

// Checks options against the configuration beside the library (product, number and kind of the
// input files, their paths) and fills plan from them. Gives kExitOk, or prints the error and
// gives the exit status.
int BuildDownloadPlan(const DownloadOptions& options, DownloadPlan& plan);

// Runs the plan and prints the summary (a table, or JSON with plan.json) on standard output
// and the progress on standard error. Gives the exit status: kExitOk when every port
// succeeded (and verified, when asked), kExitInterrupted after Ctrl-C, else kExitFailed.
int RunDownloadPlan(const DownloadPlan& plan);

// Reads "1-8" or "1,3,5-7" (blanks allowed around the parts) into ascending unique port
// numbers; false with a message for anything else, or for more than 4096 ports.
bool ParsePortList(const std::string& text, std::vector<uint32_t>& ports, std::string& error);

// What a result of StartOperation or of a device means, for messages.
std::string DescribeResult(int32_t result);

}  // namespace sable::host

#endif  // SABLE_HOST_DOWNLOAD_SESSION_H

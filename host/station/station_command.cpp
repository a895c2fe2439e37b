// sable station: the loops over every port with a results store and, when asked, the dashboard;
// sable results: the rows read back.
#include "host/station/station_command.h"

#include <csignal>
#include <cstdio>
#include <iostream>

#include <nlohmann/json.hpp>

#include "host/commands.h"
#include "host/download_session.h"
#include "host/host_text.h"
#include "host/store_verifier.h"
#include "host/text_table.h"
#include "host/station/results_store.h"
#include "host/station/station.h"
#include "platform/environment.h"
#include "host/station/dashboard_server.h"

namespace sable::station {
namespace {

// Carries out two commands: one runs a station over its ports until it finishes or is stopped, the
// other prints stored part rows as a table, JSON, CSV or a single log. The first turns options
// into a plan, opens the store, then hands both to a Station whose Run blocks the calling thread.
// A signal handler and that thread share one flag, which Run polls through a callback. The second
// only reads: it builds a filter, asks the store for rows and formats them. Both check
// command-line values before opening the store, so a usage error leaves it untouched.
volatile std::sig_atomic_t gStopSignal = 0;

// Storing to a volatile sig_atomic_t is among the few things a handler may do. The signal number
// is kept, not just a yes, because RunStation later tells SIGTERM from Ctrl-C by it.
extern "C" void OnStopSignal(int signal) { gStopSignal = signal; }

// Ctrl-C and SIGTERM only raise a flag; the station ends its parts on its own threads.
class StopSignals {
 public:
  StopSignals() {
    // Cleared before the handlers go in; the other way round, a signal arriving between the two
    // steps would be wiped out.
    gStopSignal = 0;
    int_ = std::signal(SIGINT, OnStopSignal);
    term_ = std::signal(SIGTERM, OnStopSignal);
  }
  ~StopSignals() {
    // SIG_ERR is what std::signal returns on failure, not a handler that can be put back, so the
    // default action stands in for it.
    std::signal(SIGINT, int_ == SIG_ERR ? SIG_DFL : int_);
    std::signal(SIGTERM, term_ == SIG_ERR ? SIG_DFL : term_);
  }
  // A copy would restore the old handlers a second time, possibly while the original still needs
  // its own.
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  void (*int_)(int);
  void (*term_)(int);
};

// "HOST:PORT" or "[v6]:PORT".
bool ParseHttpAddress(const std::string& text, std::string& host, uint16_t& port, std::string& error) {
  // The last colon separates the port, since a bracketed IPv6 host has colons of its own:
  // "[::1]:8080" splits into "[::1]" and "8080".
  const size_t colon = text.rfind(':');
  // Set up front so that every early return carries the message; success clears it. host and port
  // are written only at the end, so a failure leaves them as they were.
  error = "--http " + host::Quoted(text) + ": write HOST:PORT, such as 127.0.0.1:8080";
  if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
  std::string h = text.substr(0, colon);
  if (h.front() == '[') {
    // The size check refuses "[]", which has no address between its brackets.
    if (h.back() != ']' || h.size() < 3) return false;
    h = h.substr(1, h.size() - 2);
  }
  const std::string digits = text.substr(colon + 1);
  // At most five digits keeps std::stoul within range (99999 at worst), so it cannot throw; the
  // test below then refuses 65536 and up.
  if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long value = std::stoul(digits);
  if (value > 65535) return false;
  host = h;
  port = static_cast<uint16_t>(value);
  error.clear();
  return true;
}

// Pads to eight lowercase hex digits, so 0x1a2b gives "00001a2b".
std::string CrcText(uint32_t crc) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08x", crc);
  return text;
}

}  // namespace

int RunStation(const StationOptions& options) {
  host::DownloadOptions downloadOptions;
  downloadOptions.product = options.product;
  downloadOptions.ports = options.ports;
  downloadOptions.pac = options.pac;
  downloadOptions.verify = options.verify;
  downloadOptions.timeout = options.timeout;
  downloadOptions.files = options.files;
  StationPlan plan;
  const int status = host::BuildDownloadPlan(downloadOptions, plan.download);
  if (status != host::kExitOk) return status;
  plan.count = options.count;
  plan.stationName = options.station.empty() ? "station" : options.station;
  std::string error;
  // Needs the ports that BuildDownloadPlan has just filled in, because there is one name per port.
  if (!ResolveSlotNames(plan.download.ports, options.slotNames, host::LibraryFolder() / kStationSettingsFile,
                        plan.slotNames, error)) {
    host::PrintError(error);
    return host::kExitUsage;
  }
  std::string dashboardHost;
  uint16_t dashboardPort = 0;
  if (!options.http.empty()) {
    if (!ParseHttpAddress(options.http, dashboardHost, dashboardPort, error)) {
      host::PrintError(error);
      return host::kExitUsage;
    }
  }

  host::ExpectedImages images;
  if (!images.Measure(plan.download.expected, error)) {
    host::PrintError(error);
    return host::kExitFailed;
  }
  for (const host::ExpectedFile& file : plan.download.expected) {
    if (!file.hasImage) continue;
    // Joins entries as "id:crc,id:crc"; files without an image are skipped and leave no stray
    // comma.
    if (!plan.imageChecksums.empty()) plan.imageChecksums += ",";
    plan.imageChecksums += file.id + ":" + CrcText(images.Crc(file.index));
  }

  // Each Start waits a bounded time for a part and is then started again; a wait set in the
  // environment by the operator is kept.
  WString partWait;
  // An empty variable counts as unset. It is written before the Station exists, so no slot is
  // running yet.
  if (!ReadEnvironmentText(host::Widen("ROOK_PART_WAIT"), partWait) || partWait.empty()) {
    char seconds[32];
    std::snprintf(seconds, sizeof(seconds), "%g", plan.partWaitSeconds);
    const WString value = host::Widen(seconds);
    WriteEnvironmentText(host::Widen("ROOK_PART_WAIT"), &value);
  }

  std::unique_ptr<ResultsStore> store = OpenResultsStore(options.db, error);
  if (!store) {
    host::PrintError(error);
    return host::kExitFailed;
  }
  std::cout << "station " << plan.stationName << ": " << plan.download.ports.size() << " slots, product "
            << plan.download.product << ", results in " << MaskedStoreUrl(options.db) << "\n"
            << std::flush;

  // Declaration order matters from here: locals are destroyed in reverse, so the dashboard goes
  // before the station it refers to, the station before its store, and the old signal handlers
  // return only after both dashboard and station are gone.
  StopSignals signals;
  // The plan is passed by copy, and its station name is still printed below; moving it in would
  // lose that.
  Station station(plan, *store);
  std::unique_ptr<DashboardServer> dashboard;
  if (!options.http.empty()) {
    DashboardOptions dashboardOptions;
    dashboardOptions.host = dashboardHost;
    dashboardOptions.port = dashboardPort;
    dashboardOptions.token = options.httpToken;
    dashboardOptions.allowRemote = options.httpAllowRemote;
    dashboard = std::make_unique<DashboardServer>(station, dashboardOptions);
    if (!dashboard->Start(&error)) {
      host::PrintError("the dashboard could not start: " + error);
      return host::kExitFailed;
    }
    // The port is asked of the started server rather than taken from the option, where 0 is also
    // accepted.
    std::cout << "station " << plan.stationName << ": dashboard on http://" << dashboardHost << ":"
              << dashboard->Port() << "/\n"
              << std::flush;
  }
  const int result = station.Run([] { return gStopSignal != 0; });
  if (dashboard) dashboard->Stop();
  // A dashboard client that held on past Stop gets a moment more to go; the process then ends.
  DashboardServer::WaitForOutlivedServers(std::chrono::milliseconds(1000));
  // The same statuses as a download: 130 after Ctrl-C, 143 after SIGTERM.
  if (result == host::kExitInterrupted && gStopSignal == SIGTERM) return host::kExitTerminated;
  return result;
}

int RunResults(const ResultsOptions& options) {
  if (options.json && options.csv) {
    host::PrintError("--json and --csv: choose one");
    return host::kExitUsage;
  }
  PartFilter filter;
  if (!options.since.empty() && !NormaliseTimeText(options.since, filter.since)) {
    host::PrintError("--since " + host::Quoted(options.since) +
                     ": write a UTC time such as 2026-12-24 or 2026-12-24T15:30 or 2026-12-24T15:30:00Z");
    return host::kExitUsage;
  }
  filter.slot = options.slot;
  filter.station = options.station;
  std::string error;
  std::unique_ptr<ResultsStore> store = OpenResultsStore(options.db, error, false);
  if (!store) {
    host::PrintError(error);
    return host::kExitFailed;
  }
  // A log request takes precedence over listing: the filter and the output format play no part in
  // it.
  if (options.log != 0) {
    std::optional<std::string> log;
    if (!store->ReadLog(options.log, log, error)) {
      host::PrintError(error);
      return host::kExitFailed;
    }
    // ReadLog succeeding with no value means the row does not exist, unlike a failed read, which
    // carries its own message.
    if (!log) {
      host::PrintError("there is no part " + std::to_string(options.log) + " in " + MaskedStoreUrl(options.db));
      return host::kExitFailed;
    }
    std::cout << *log;
    return host::kExitOk;
  }
  std::vector<PartRow> rows;
  if (!store->ListParts(filter, rows, error)) {
    host::PrintError(error);
    return host::kExitFailed;
  }
  if (options.json) {
    nlohmann::ordered_json parts = nlohmann::ordered_json::array();
    for (const PartRow& row : rows) {
      parts.push_back({{"id", row.id},
                       {"station", row.station},
                       {"slot", row.slot},
                       {"port", row.port},
                       {"startedAt", row.startedAt},
                       {"endedAt", row.endedAt.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(row.endedAt)},
                       {"deviceIdentity", row.deviceIdentity},
                       {"product", row.product},
                       {"imageChecksums", row.imageChecksums},
                       {"result", row.result},
                       {"failedStep", row.failedStep},
                       {"message", row.message},
                       {"bytes", row.bytes},
                       {"seconds", row.seconds},
                       {"attempts", row.attempts}});
    }
    // Text from devices is not trusted to be UTF-8.
    std::cout << parts.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
    return host::kExitOk;
  }
  if (options.csv) {
    auto cell = [](const std::string& text) {
      // Only text holding a comma, quote or line break is quoted, with inner quotes doubled: a
      // "b", c becomes "a ""b"", c".
      if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
      std::string quoted = "\"";
      for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
      return quoted + "\"";
    };
    // The column names must stay in step with the order of the cells written in the loop below.
    std::cout << "id,station,slot,port,started_at,ended_at,device_identity,product,image_checksums,result,failed_step,"
                 "message,bytes,seconds,attempts\r\n";
    for (const PartRow& row : rows) {
      char seconds[32];
      std::snprintf(seconds, sizeof(seconds), "%.3f", row.seconds);
      std::cout << row.id << "," << cell(row.station) << "," << cell(row.slot) << "," << row.port << ","
                << cell(row.startedAt) << "," << cell(row.endedAt) << "," << cell(row.deviceIdentity) << ","
                << cell(row.product) << "," << cell(row.imageChecksums) << "," << cell(row.result) << ","
                << cell(row.failedStep) << "," << cell(row.message) << "," << row.bytes << "," << seconds << ","
                << row.attempts << "\r\n";
    }
    return host::kExitOk;
  }
  host::TextTable table({"ID", "STATION", "SLOT", "STARTED", "RESULT", "IDENTITY", "BYTES", "TIME", "WHY"});
  // Right-aligns ID, BYTES and TIME; the indexes must follow if columns are added or moved.
  for (size_t column : {0u, 6u, 7u}) table.AlignRight(column);
  uint64_t passed = 0;
  uint64_t failed = 0;
  for (const PartRow& row : rows) {
    passed += row.result == "passed" ? 1 : 0;
    failed += row.result == "failed" ? 1 : 0;
    const std::string why = row.failedStep.empty() ? row.message : row.failedStep + ": " + row.message;
    table.AddRow({std::to_string(row.id), row.station, row.slot, row.startedAt, row.result, row.deviceIdentity,
                  host::FormatBytes(row.bytes), host::FormatSeconds(row.seconds), why});
  }
  table.Print(std::cout);
  // What is neither passed nor failed is found by subtraction: 10 rows with 7 passed and 2 failed
  // leave 1.
  std::cout << rows.size() << (rows.size() == 1 ? " part: " : " parts: ") << passed << " passed, " << failed
            << " failed, " << rows.size() - passed - failed << " interrupted or in progress\n";
  return host::kExitOk;
}

}  // namespace sable::station

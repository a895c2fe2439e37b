// The station's dashboard: one page and a JSON API over HTTP, with live updates by Server-Sent
// Events. It reads and drives the station only through StationView.
#ifndef SABLE_HOST_STATION_DASHBOARD_SERVER_H
#define SABLE_HOST_STATION_DASHBOARD_SERVER_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "host/station/station_view.h"

namespace sable::station {

struct DashboardOptions {
  std::string host = "127.0.0.1";  // loopback unless allowRemote; "localhost", "::1" count too
  uint16_t port = 0;               // 0 picks a free port; Port() tells which
  std::string token;               // bearer token every /api/ request must carry; needed off loopback
  bool allowRemote = false;        // an address other than loopback is refused without it
};

// Routes (all JSON unless said otherwise; /api/ needs "Authorization: Bearer TOKEN" when a token
// is set, else 401):
//   GET  /                        the page (and its files, embedded at build time)
//   GET  /api/station             {"name"}
//   GET  /api/slots               {"slots": [slot...]}, each with its state, progress and last result
//   GET  /api/counters            {"passed","failed","interrupted","total","yield","partsPerHour"}
//   GET  /api/parts?limit=N       {"parts": [part...]}, newest first, N from 1 to 500 (default 50)
//   GET  /api/parts/ID            one part; 404 when unknown
//   GET  /api/parts/ID/log        {"id","log"}; 404 when unknown
//   POST /api/slots/PORT/pause    also .../resume and .../rerun: {"ok":true,"slot":{...}}; 404 for
//                                 an unknown port, 409 when the station refuses (a re-run of a slot
//                                 that did not fail or is busy)
//   GET  /api/events              text/event-stream: an "update" event with {"version","station",
//                                 "slots" (without lastResult),"counters","recent" (the 20 newest
//                                 finished parts)} at once and after every change, at most ten a
//                                 second; a comment line every 5 s keeps idle streams open;
//                                 at most 16 streams at once, then 503
// Bad ids, ports and limits get 400. Without a token, requests naming a Host other than loopback
// get 403 (a foreign page cannot reach the station through a rebound name), and a POST whose Origin
// is not the page's own gets 403 as well.
class DashboardServer {
 public:
  // The view must outlive the server.
  DashboardServer(StationView& view, DashboardOptions options);
  ~DashboardServer();  // Stops.
  DashboardServer(const DashboardServer&) = delete;
  DashboardServer& operator=(const DashboardServer&) = delete;

  // Checks the options, binds and starts serving on a thread of its own. On failure returns false
  // and sets *error (when given) to a message that never contains the token.
  bool Start(std::string* error);
  // The bound port after a successful Start; 0 before.
  uint16_t Port() const;
  // Ends every connection, event streams included, and returns within about a second; a client
  // that keeps its connection busy is waited for three seconds at most. Idempotent.
  void Stop();
  // Waits up to timeout for the servers whose connections outlived Stop to end; true when none is
  // left. For a process about to end, so that nothing of a server runs during its exit.
  static bool WaitForOutlivedServers(std::chrono::milliseconds timeout);

 private:
  class Impl;
  struct Outlived;
  static Outlived& OutlivedServers();
  std::unique_ptr<Impl> impl_;
};

}  // namespace sable::station

#endif  // SABLE_HOST_STATION_DASHBOARD_SERVER_H

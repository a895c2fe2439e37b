// The dashboard of a build without an HTTP library (the Windows build): it says so and serves
// nothing, so the station runs on without it.
#include "host/station/dashboard_server.h"

namespace sable::station {

class DashboardServer::Impl {};

DashboardServer::DashboardServer(StationView&, DashboardOptions) {}

DashboardServer::~DashboardServer() = default;

bool DashboardServer::Start(std::string* error) {
  if (error) {
    *error = "the dashboard is not built into this build of sable (its HTTP library is available "
             "only to the Linux build); use the Linux build for --http";
  }
  return false;
}

uint16_t DashboardServer::Port() const { return 0; }

void DashboardServer::Stop() {}

}  // namespace sable::station

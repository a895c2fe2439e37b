// The results store of a build without libpq (the Windows build): PostgreSQL is refused plainly.
#include "host/station/results_backends.h"

namespace sable::station {

std::unique_ptr<ResultsStore> OpenPostgresStore(const std::string& conninfo, bool, std::string& error) {
  error = "--db " + MaskedStoreUrl(conninfo) +
          ": this build of sable has no PostgreSQL support (the Windows build stores results in SQLite only); "
          "use --db sqlite:PATH, or a Linux build for a shared PostgreSQL database";
  return nullptr;
}

}  // namespace sable::station

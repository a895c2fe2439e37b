// The backends behind ResultsStore; OpenResultsStore picks one by the URL's scheme.
#ifndef SABLE_HOST_STATION_RESULTS_BACKENDS_H
#define SABLE_HOST_STATION_RESULTS_BACKENDS_H

#include <memory>
#include <string>

#include "host/station/results_store.h"

namespace sable::station {

// The columns of "parts" after id, in the order every backend binds and reads them.
constexpr char kPartColumns[] =
    "station, slot, port, started_at, ended_at, device_identity, product, image_checksums, result, failed_step, "
    "message, bytes, seconds, attempts";

// path: a file path in UTF-8; create: make the file when it is not there.
std::unique_ptr<ResultsStore> OpenSqliteStore(const std::string& path, bool create, std::string& error);
// conninfo: a libpq connection URI. In a build without libpq: null with a message saying so.
std::unique_ptr<ResultsStore> OpenPostgresStore(const std::string& conninfo, std::string& error);

}  // namespace sable::station

#endif  // SABLE_HOST_STATION_RESULTS_BACKENDS_H

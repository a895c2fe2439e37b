// The backends behind ResultsStore; OpenResultsStore picks one by the URL's scheme.
#ifndef SABLE_HOST_STATION_RESULTS_BACKENDS_H
#define SABLE_HOST_STATION_RESULTS_BACKENDS_H

#include <cstdint>
#include <memory>
#include <string>

#include "host/station/results_store.h"

namespace sable::station {

// The columns of "parts" after id, in the order every backend binds and reads them.
constexpr char kPartColumns[] =
    "station, slot, port, started_at, ended_at, device_identity, product, image_checksums, result, failed_step, "
    "message, bytes, seconds, attempts";

// A part's row from a result row of "id, " + kPartColumns, read through cells: Text(i),
// Integer(i) and Real(i) give column i in the backend's own way.
template <typename Cells>
PartRow PartRowFrom(const Cells& cells) {
  PartRow row;
  row.id = cells.Integer(0);
  row.station = cells.Text(1);
  row.slot = cells.Text(2);
  row.port = static_cast<uint32_t>(cells.Integer(3));
  row.startedAt = cells.Text(4);
  row.endedAt = cells.Text(5);
  row.deviceIdentity = cells.Text(6);
  row.product = cells.Text(7);
  row.imageChecksums = cells.Text(8);
  row.result = cells.Text(9);
  row.failedStep = cells.Text(10);
  row.message = cells.Text(11);
  row.bytes = static_cast<uint64_t>(cells.Integer(12));
  row.seconds = cells.Real(13);
  row.attempts = static_cast<uint32_t>(cells.Integer(14));
  return row;
}

// What both backends say when a reader finds no schema, and when the schema is of another version.
std::string NoResultsYetMessage(const std::string& name);
std::string SchemaVersionMessage(const std::string& name, int found);

// path: a file path in UTF-8; create: make the file when it is not there.
std::unique_ptr<ResultsStore> OpenSqliteStore(const std::string& path, bool create, std::string& error);
// conninfo: a libpq connection URI; create: make the schema when it is not there (a station),
// else only check it (a reader). In a build without libpq: null with a message saying so.
std::unique_ptr<ResultsStore> OpenPostgresStore(const std::string& conninfo, bool create, std::string& error);

}  // namespace sable::station

#endif  // SABLE_HOST_STATION_RESULTS_BACKENDS_H

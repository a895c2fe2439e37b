// The results store: one row per part in the table "parts", with the part's log, behind one
// interface that SQLite and PostgreSQL implement with the same versioned schema.
#ifndef SABLE_HOST_STATION_RESULTS_STORE_H
#define SABLE_HOST_STATION_RESULTS_STORE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/station/station_view.h"

namespace sable::station {

// The schema this build creates and reads.
constexpr int kSchemaVersion = 1;

// The result of a row whose part has not ended yet.
constexpr char kResultInProgress[] = "in progress";

// A row of "parts": what the dashboard shows, and the checksums of the images sent.
struct PartRow : PartSummary {
  std::string imageChecksums;  // "ID:crc32,ID:crc32,..." of the images, in download order
};

// Which rows ListParts gives.
struct PartFilter {
  std::string since;     // rows started at or after this ISO 8601 UTC time; empty: all
  std::string slot;      // rows of this slot name; empty: all
  std::string station;   // rows of this station; empty: all
  int64_t id = 0;        // the row with this id only; 0: all
  bool finishedOnly = false;  // leave out rows still in progress
  size_t limit = 0;      // at most this many; 0: no limit
  bool newestFirst = false;
};

// One connection to a database. Every operation may be called from any thread (the store
// serialises them) and gives false with a message on failure; a message never holds a password.
class ResultsStore {
 public:
  virtual ~ResultsStore() = default;

  // Inserts row (station, slot, port, start, identity, product, checksums, attempts) as
  // kResultInProgress and commits it, so that a station killed during the part leaves a trace;
  // writes the new id into row.id.
  virtual bool BeginPart(PartRow& row, std::string& error) = 0;
  // Writes the ended row (by row.id) with its log and commits it.
  virtual bool FinishPart(const PartRow& row, const std::string& log, std::string& error) = 0;
  // Marks the station's rows still in progress (left by a station that was killed) as
  // "interrupted", ended at endedAt; gives how many through count.
  virtual bool InterruptAbandoned(const std::string& station, const std::string& endedAt, uint64_t& count,
                                  std::string& error) = 0;
  virtual bool ListParts(const PartFilter& filter, std::vector<PartRow>& rows, std::string& error) = 0;
  // The log kept with row id; nullopt for an unknown id.
  virtual bool ReadLog(int64_t id, std::optional<std::string>& log, std::string& error) = 0;
};

// Opens the store that url names and creates or checks its schema:
//   "sqlite:PATH" (a relative PATH is taken against the working folder), or a bare path;
//   "postgresql://..." or "postgres://..." (libpq's URI; not in the Windows build).
// With create false (a reader) an SQLite file that does not exist is refused rather than made (a
// reader's typing error must not leave an empty database behind), and a database is only
// checked: a reader writes nothing to it. Null with a message when it cannot.
std::unique_ptr<ResultsStore> OpenResultsStore(const std::string& url, std::string& error, bool create = true);

// url with the password of a postgresql:// URI (user:PASSWORD@ or password=...) replaced by
// "***", for messages and logs.
std::string MaskedStoreUrl(const std::string& url);
// text with every password of url (as written and percent-decoded) replaced by "***": for the
// reasons a database client gives, which may quote the part of the URL it could not read.
std::string WithoutStorePassword(std::string text, const std::string& url);

// The current time as ISO 8601 UTC with milliseconds: "2026-12-24T15:18:09.123Z".
std::string UtcNowText();

// True when text reads as an ISO 8601 UTC time the store can compare ("2026-12-24",
// "2026-12-24T15:18", "2026-12-24T15:18:09", with an optional "Z"); writes the form the rows use.
bool NormaliseTimeText(const std::string& text, std::string& normalised);

}  // namespace sable::station

#endif  // SABLE_HOST_STATION_RESULTS_STORE_H

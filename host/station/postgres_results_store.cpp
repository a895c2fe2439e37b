// The results store in PostgreSQL, shared by the stations of a line: the same schema as SQLite,
// every value sent as a bound parameter.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <libpq-fe.h>

#include "host/station/results_backends.h"

namespace sable::station {
namespace {

// Any schema change takes this advisory lock, so two stations starting together agree.
constexpr char kSchemaLock[] = "SELECT pg_advisory_xact_lock(7316001)";

// Owns one PGresult and clears it on destruction; copying is forbidden because two owners would
// clear it twice. libpq may return null when it runs out of memory, so callers test Is before they
// read cells.
class Result {
 public:
  explicit Result(PGresult* result) : result_(result) {}
  ~Result() { PQclear(result_); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  PGresult* get() const { return result_; }
  bool Is(ExecStatusType status) const { return result_ != nullptr && PQresultStatus(result_) == status; }
  // An SQL NULL comes back as empty text, the reverse of OrNull on the way in.
  std::string Text(int row, int column) const {
    return PQgetisnull(result_, row, column) ? std::string() : std::string(PQgetvalue(result_, row, column));
  }

 private:
  PGresult* result_;
};

// Holds one libpq connection for the store's lifetime. The overrides hold mutex_ for their whole
// body, so a statement and the error text read after it belong to the same caller. Prepare and
// CheckSchemaVersion take no lock: OpenPostgresStore runs them before anyone else has the store.
class PostgresStore final : public ResultsStore {
 public:
  PostgresStore(PGconn* connection, std::string name) : connection_(connection), name_(std::move(name)) {}
  ~PostgresStore() override { PQfinish(connection_); }

  bool Prepare(bool create, std::string& error);
  bool CheckSchemaVersion(std::string& error);
  bool BeginPart(PartRow& row, std::string& error) override;
  bool FinishPart(const PartRow& row, const std::string& log, std::string& error) override;
  bool InterruptAbandoned(const std::string& station, const std::string& endedAt, uint64_t& count,
                          std::string& error) override;
  bool ListParts(const PartFilter& filter, std::vector<PartRow>& rows, std::string& error) override;
  bool ReadLog(int64_t id, std::optional<std::string>& log, std::string& error) override;

 private:
  // Runs sql with text parameters; an empty optional text is sent as NULL. A connection that
  // broke is reset once, so a restarted server costs one failed part, not the station.
  Result Run(const char* sql, const std::vector<std::optional<std::string>>& params) {
    // The pointers reach into params, which outlives the call. No parameter types are given, so
    // the server infers them from the statement; the final 0 asks for results as text.
    std::vector<const char*> values;
    for (const auto& param : params) values.push_back(param ? param->c_str() : nullptr);
    // Checked before the statement, not after: the statement during which the connection broke
    // still fails, and the next call reconnects. Repeating it here could insert a part twice if
    // the server had already committed it.
    if (PQstatus(connection_) != CONNECTION_OK) PQreset(connection_);
    return Result(PQexecParams(connection_, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                               nullptr, 0));
  }
  // Returns false so that callers can fail in one statement. PQerrorMessage describes the latest
  // operation on the connection, so call this before running anything else.
  bool Fail(const std::string& what, std::string& error) const {
    std::string reason = PQerrorMessage(connection_);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    error = "the results database " + name_ + ": " + what + ": " + reason;
    return false;
  }
  static std::optional<std::string> OrNull(const std::string& text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
  }

  std::mutex mutex_;
  PGconn* connection_;
  const std::string name_;  // the masked URL
};

// With create, the steps, the version check and the commit form one transaction, so a failure part
// way leaves no half-made schema. The steps can be repeated on an existing database: tables and
// indexes are skipped when present, and the version row goes only into an empty table.
bool PostgresStore::Prepare(bool create, std::string& error) {
  if (!create) {
    // A reader takes no lock and creates nothing: a database that is not yet a results database
    // (or a typing error in the URL) is left as it was.
    Result schema = Run("SELECT to_regclass('schema_version') IS NOT NULL", {});
    if (!schema.Is(PGRES_TUPLES_OK) || PQntuples(schema.get()) != 1) return Fail("it could not be read", error);
    // to_regclass gives NULL for an unknown table instead of an error, so the query yields one row
    // either way, with the boolean as t or f.
    if (schema.Text(0, 0) != "t") {
      error = NoResultsYetMessage(name_);
      return false;
    }
    return CheckSchemaVersion(error);
  }
  // BEGIN must precede the lock, which is held until the transaction ends: a second station waits
  // there until the first commits, then finds the tables made. PQexecParams takes a single command
  // per call, hence one string per step.
  const char* steps[] = {
      "BEGIN",
      kSchemaLock,
      "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)",
      "CREATE TABLE IF NOT EXISTS parts ("
      " id BIGSERIAL PRIMARY KEY,"
      " station TEXT NOT NULL, slot TEXT NOT NULL, port BIGINT NOT NULL,"
      " started_at TEXT NOT NULL, ended_at TEXT, device_identity TEXT, product TEXT NOT NULL,"
      " image_checksums TEXT NOT NULL,"
      " result TEXT NOT NULL CHECK (result IN ('in progress', 'passed', 'failed', 'interrupted')),"
      " failed_step TEXT, message TEXT, bytes BIGINT NOT NULL DEFAULT 0,"
      " seconds DOUBLE PRECISION NOT NULL DEFAULT 0, attempts INTEGER NOT NULL DEFAULT 1, log TEXT)",
      "CREATE INDEX IF NOT EXISTS parts_started ON parts (started_at)",
      "CREATE INDEX IF NOT EXISTS parts_station_result ON parts (station, result)",
      "INSERT INTO schema_version (version) SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM schema_version)",
  };
  for (const char* step : steps) {
    Result result = Run(step, {});
    if (!result.Is(PGRES_COMMAND_OK) && !result.Is(PGRES_TUPLES_OK)) {
      // Must come before the ROLLBACK, whose own outcome would replace the error text.
      Fail("the schema could not be created", error);
      Run("ROLLBACK", {});
      return false;
    }
  }
  if (!CheckSchemaVersion(error)) {
    Run("ROLLBACK", {});
    return false;
  }
  if (!Run("COMMIT", {}).Is(PGRES_COMMAND_OK)) return Fail("the schema could not be created", error);
  return true;
}

bool PostgresStore::CheckSchemaVersion(std::string& error) {
  Result version = Run("SELECT MAX(version) FROM schema_version", {});
  // A failed query gives 0, and so does an empty table, where MAX is NULL and reads as empty text.
  const int found = version.Is(PGRES_TUPLES_OK) && PQntuples(version.get()) == 1 ? std::atoi(PQgetvalue(version.get(), 0, 0)) : 0;
  if (found == kSchemaVersion) return true;
  error = SchemaVersionMessage(name_, found);
  return false;
}

// RETURNING id hands back the generated key with the insert itself. The row gets its id and result
// only on success; FinishPart later finds the part by that id.
bool PostgresStore::BeginPart(PartRow& row, std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  Result result = Run("INSERT INTO parts (station, slot, port, started_at, product, image_checksums, result, attempts, "
                      "device_identity) VALUES ($1, $2, $3, $4, $5, $6, 'in progress', $7, $8) RETURNING id",
                      {row.station, row.slot, std::to_string(row.port), row.startedAt, row.product, row.imageChecksums,
                       std::to_string(row.attempts), OrNull(row.deviceIdentity)});
  if (!result.Is(PGRES_TUPLES_OK) || PQntuples(result.get()) != 1) return Fail("a part could not be recorded", error);
  row.id = std::stoll(result.Text(0, 0));
  row.result = kResultInProgress;
  return true;
}

bool PostgresStore::FinishPart(const PartRow& row, const std::string& log, std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  char seconds[40];
  // 17 significant digits bring a double back unchanged: 0.1 is sent as 0.10000000000000001.
  std::snprintf(seconds, sizeof(seconds), "%.17g", row.seconds);
  Result result = Run("UPDATE parts SET ended_at = $1, device_identity = $2, result = $3, failed_step = $4, "
                      "message = $5, bytes = $6, seconds = $7, attempts = $8, log = $9 WHERE id = $10",
                      {row.endedAt, OrNull(row.deviceIdentity), row.result, OrNull(row.failedStep), OrNull(row.message),
                       std::to_string(row.bytes), std::string(seconds), std::to_string(row.attempts), log,
                       std::to_string(row.id)});
  if (!result.Is(PGRES_COMMAND_OK)) return Fail("a part's result could not be recorded", error);
  // An UPDATE that matches no row still succeeds, so only the count of changed rows shows whether
  // the part exists.
  if (std::string(PQcmdTuples(result.get())) != "1") {
    error = "the results database " + name_ + ": part " + std::to_string(row.id) + " is not there any more";
    return false;
  }
  return true;
}

// The database is shared, so the station name limits this to the caller's own rows. It cannot tell
// an abandoned part from a running one: call it before the station begins a part, or that part is
// marked too.
bool PostgresStore::InterruptAbandoned(const std::string& station, const std::string& endedAt, uint64_t& count,
                                       std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  Result result = Run("UPDATE parts SET result = 'interrupted', ended_at = $1, "
                      "failed_step = COALESCE(failed_step, 'programming'), "
                      "message = 'the station ended before the part did; marked at the next start' "
                      "WHERE station = $2 AND result = 'in progress'",
                      {endedAt, station});
  if (!result.Is(PGRES_COMMAND_OK)) return Fail("parts left in progress could not be marked", error);
  count = std::stoull(PQcmdTuples(result.get()));
  return true;
}

bool PostgresStore::ListParts(const PartFilter& filter, std::vector<PartRow>& rows, std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Empty text switches a filter off: with slot empty, $2 = '' holds for each row. $5 stays in
  // both variants because six parameters are sent either way and the server must infer a type for
  // each.
  const std::string sql = std::string("SELECT id, ") + kPartColumns +
                          " FROM parts WHERE ($1 = '' OR started_at >= $1) AND ($2 = '' OR slot = $2)"
                          " AND ($3 = '' OR station = $3) AND " +
                          (filter.id != 0 ? "id = CAST($5 AS BIGINT)" : "$5 = ''") +  // by its key, as in SQLite
                          " AND ($6 = '' OR result <> 'in progress') ORDER BY id " +
                          (filter.newestFirst ? "DESC" : "ASC") + " LIMIT $4";
  // A limit of 0 is sent as NULL, since LIMIT NULL means no limit while LIMIT 0 would return no
  // rows.
  Result result = Run(sql.c_str(), {filter.since, filter.slot, filter.station,
                                    filter.limit == 0 ? std::optional<std::string>() : std::to_string(filter.limit),
                                    filter.id == 0 ? std::string() : std::to_string(filter.id),
                                    filter.finishedOnly ? std::string("1") : std::string()});
  if (!result.Is(PGRES_TUPLES_OK)) return Fail("the parts could not be read", error);
  // Cleared only after the query succeeded, so a failed call leaves the caller's rows as they
  // were.
  rows.clear();
  // Every cell comes as text; the numbers are read from it.
  struct Cells {
    const Result& result;
    int row;
    std::string Text(int column) const { return result.Text(row, column); }
    // stoll throws on empty text; the columns read as numbers are NOT NULL in the schema, so no
    // NULL reaches it.
    int64_t Integer(int column) const { return std::stoll(Text(column)); }
    double Real(int column) const { return std::stod(Text(column)); }
  };
  for (int r = 0; r < PQntuples(result.get()); ++r) rows.push_back(PartRowFrom(Cells{result, r}));
  return true;
}

// An unknown id gives true with log unset; a part whose log is still NULL gives true with empty
// text. False means that the query failed.
bool PostgresStore::ReadLog(int64_t id, std::optional<std::string>& log, std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  Result result = Run("SELECT COALESCE(log, '') FROM parts WHERE id = $1", {std::to_string(id)});
  if (!result.Is(PGRES_TUPLES_OK)) return Fail("a part's log could not be read", error);
  if (PQntuples(result.get()) == 0) {
    log.reset();
  } else {
    log = result.Text(0, 0);
  }
  return true;
}

}  // namespace

std::unique_ptr<ResultsStore> OpenPostgresStore(const std::string& conninfo, bool create, std::string& error) {
  const std::string name = MaskedStoreUrl(conninfo);
  // A server that does not answer must not hold the station: bounds on connecting, on a dead
  // connection and on each statement, unless the URL sets its own.
  std::string withTimeout = conninfo;
  const std::pair<const char*, const char*> bounds[] = {
      {"connect_timeout=", "10"},
      {"tcp_user_timeout=", "10000"},
      {"keepalives_idle=", "5"},
      {"options=", "-c%20statement_timeout%3D10000"},
  };
  // A bound is added only when its key does not occur in the URL. One ending in /db grows to
  // /db?connect_timeout=10&tcp_user_timeout=10000 and so on. Units differ: connect_timeout and
  // keepalives_idle are in seconds, tcp_user_timeout and statement_timeout in milliseconds.
  for (const auto& [key, value] : bounds) {
    if (withTimeout.find(key) != std::string::npos) continue;
    withTimeout += withTimeout.find('?') == std::string::npos ? "?" : "&";
    withTimeout += std::string(key) + value;
  }
  PGconn* connection = PQconnectdb(withTimeout.c_str());
  if (connection == nullptr || PQstatus(connection) != CONNECTION_OK) {
    std::string reason = connection != nullptr ? WithoutStorePassword(PQerrorMessage(connection), conninfo) : "out of memory";
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    error = "the results database " + name + " could not be opened: " + reason;
    // A failed PQconnectdb still returns an object to be finished, but only after its error text
    // was read; PQfinish accepts null.
    PQfinish(connection);
    return nullptr;
  }
  // The server's notices ("already exists, skipping") are no news to an operator.
  PQsetNoticeProcessor(connection, [](void*, const char*) {}, nullptr);
  // The store owns the connection from here, so its destructor closes it when Prepare fails.
  auto store = std::make_unique<PostgresStore>(connection, name);
  if (!store->Prepare(create, error)) return nullptr;
  return store;
}

}  // namespace sable::station

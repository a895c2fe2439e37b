// The results store in an SQLite file: WAL, so that readers (sable results, the dashboard) never
// block the station, and a committed row survives the station being killed.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include <sqlite3.h>

#include "host/station/results_backends.h"

namespace sable::station {
namespace {

// Keeps parts in one SQLite connection that many threads share. OpenSqliteStore opens the file and
// has the store make or check its schema before it hands the store out. Recording and finishing a
// part go through Write, which queues the change and lets one waiting thread commit the whole
// queue in a single transaction, with a savepoint around each change. Marking abandoned rows and
// the two reads skip the queue and take the connection's mutex directly. Values enter and leave
// SQL through Statement, whose destructor finalises it on each return path.
constexpr int kBusyMilliseconds = 5000;  // another writer holds the file at most this long

// A prepared statement, finalised on every path.
class Statement {
 public:
  // A failed prepare leaves stmt_ null, so ok() has to be asked before binding or stepping.
  // Finalising null in the destructor does nothing, so the failed case needs no branch of its own.
  Statement(sqlite3* db, const char* sql) { prepared_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return prepared_ == SQLITE_OK && stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_; }
  void Bind(int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so text may go away before the step. An empty
    // string is bound as '' and not as NULL, because data() is never null; ListParts relies on
    // this when it compares its filters with ''.
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  // For columns where nothing to tell is stored as NULL, so that the COALESCE in
  // InterruptAbandoned can tell an unset failed_step from a set one.
  void BindOptional(int index, const std::string& text) {
    if (text.empty()) {
      sqlite3_bind_null(stmt_, index);
    } else {
      Bind(index, text);
    }
  }
  // Callers cast integers to int64_t, because a plain int would convert equally well to this
  // overload and to the double one, and the call would not compile.
  void Bind(int index, int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
  void Bind(int index, double value) { sqlite3_bind_double(stmt_, index, value); }
  std::string Text(int column) const {
    // The text is fetched before its length: sqlite3_column_bytes then counts the bytes of that
    // same UTF-8 form. A NULL column gives an empty string.
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text),
                                                         static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int prepared_ = SQLITE_ERROR;
};

class SqliteStore final : public ResultsStore {
 public:
  SqliteStore(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  // Each method's statements are locals, finalised before it returns, so none is left to hold the
  // connection open here.
  ~SqliteStore() override { sqlite3_close_v2(db_); }

  // The station's open (create) makes the file WAL and its schema; a reader's only checks the
  // schema, taking no write lock, so that a reader polling the file cannot make a station that
  // starts at the same moment fail with "database is locked".
  bool Prepare(bool create, std::string& error);
  bool BeginPart(PartRow& row, std::string& error) override;
  bool FinishPart(const PartRow& row, const std::string& log, std::string& error) override;
  bool InterruptAbandoned(const std::string& station, const std::string& endedAt, uint64_t& count,
                          std::string& error) override;
  bool ListParts(const PartFilter& filter, std::vector<PartRow>& rows, std::string& error) override;
  bool ReadLog(int64_t id, std::optional<std::string>& log, std::string& error) override;

 private:
  // One write waiting for its commit.
  struct PendingWrite {
    // Points to the function object of the thread that waits in Write. It stays valid because that
    // thread does not return before done is set.
    const std::function<bool(std::string&)>* write;
    bool done = false;
    bool ok = false;
    std::string error;
  };
  // Runs write in a transaction and commits it. Writes of many threads at once share one
  // transaction (the first of them commits for all), so a busy station pays one commit for many
  // rows; each write still fails or succeeds alone.
  bool Write(const std::function<bool(std::string&)>& write, std::string& error);
  void CommitBatch(std::vector<PendingWrite*>& batch);
  bool CheckSchemaVersion(std::string& error);
  bool InsertPart(PartRow& row, std::string& error);
  bool UpdatePart(const PartRow& row, const std::string& log, std::string& error);

  // Reads the connection's latest error, so it has to be called under mutex_ (or before the store
  // is shared) and before another SQLite call replaces that error. It gives false so that callers
  // can return it directly.
  bool Fail(const std::string& what, std::string& error) const {
    error = "the results database " + path_ + ": " + what + ": " + sqlite3_errmsg(db_);
    return false;
  }
  // Runs one or several statements separated by semicolons, stopping at the first that fails. The
  // message is allocated by SQLite and must go back through sqlite3_free.
  bool Exec(const char* sql, std::string& error) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    error = "the results database " + path_ + ": " + (message != nullptr ? message : "failed");
    sqlite3_free(message);
    return false;
  }

  // Never held together with queueMutex_: Write lets go of the queue before CommitBatch locks the
  // connection, so new writes can queue up during a commit.
  std::mutex mutex_;  // the connection
  std::mutex queueMutex_;  // pending_ and leading_
  std::condition_variable committed_;
  std::vector<PendingWrite*> pending_;
  bool leading_ = false;  // a thread is committing a batch
  sqlite3* db_;
  const std::string path_;
};

bool SqliteStore::Prepare(bool create, std::string& error) {
  // Set before the first query, so that a reader's schema check also waits for a lock instead of
  // failing at once.
  sqlite3_busy_timeout(db_, kBusyMilliseconds);
  if (!create) {
    Statement schema(db_, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'schema_version'");
    if (!schema.ok()) return Fail("it could not be read", error);
    const int step = sqlite3_step(schema.get());
    // No such table means that the file is there but no station has made its schema yet, which
    // gets a message of its own rather than a version error.
    if (step == SQLITE_DONE) {
      error = NoResultsYetMessage(path_);
      return false;
    }
    if (step != SQLITE_ROW) return Fail("it could not be read", error);
    return CheckSchemaVersion(error);
  }
  // NORMAL in WAL mode loses nothing when the process dies, only on a power cut, and keeps a
  // commit from waiting for the disk.
  if (!Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;", error)) return false;
  // One writer at a time creates the schema, so two stations starting together agree.
  if (!Exec("BEGIN IMMEDIATE", error)) return false;
  // Each statement leaves existing things alone, so this runs on every start of a station. The
  // version row is inserted only into an empty table: a file that already holds version 2 keeps
  // it, and the check below then refuses the file.
  const bool created =
      Exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL);"
           "CREATE TABLE IF NOT EXISTS parts ("
           " id INTEGER PRIMARY KEY AUTOINCREMENT,"
           " station TEXT NOT NULL, slot TEXT NOT NULL, port INTEGER NOT NULL,"
           " started_at TEXT NOT NULL, ended_at TEXT, device_identity TEXT, product TEXT NOT NULL,"
           " image_checksums TEXT NOT NULL,"
           " result TEXT NOT NULL CHECK (result IN ('in progress', 'passed', 'failed', 'interrupted')),"
           " failed_step TEXT, message TEXT, bytes INTEGER NOT NULL DEFAULT 0,"
           " seconds REAL NOT NULL DEFAULT 0, attempts INTEGER NOT NULL DEFAULT 1, log TEXT);"
           "CREATE INDEX IF NOT EXISTS parts_started ON parts (started_at);"
           "CREATE INDEX IF NOT EXISTS parts_station_result ON parts (station, result);"
           "INSERT INTO schema_version (version) SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM schema_version);",
           error);
  // The rollback's own message goes to ignored, so that error still tells why the schema failed.
  if (!created) {
    std::string ignored;
    Exec("ROLLBACK", ignored);
    return false;
  }
  if (!CheckSchemaVersion(error)) {
    std::string ignored;
    Exec("ROLLBACK", ignored);
    return false;
  }
  return Exec("COMMIT", error);
}

// An empty table gives a NULL maximum, read as 0, and a query that fails leaves 0 too. Neither
// equals kSchemaVersion, so both are refused like a foreign version.
bool SqliteStore::CheckSchemaVersion(std::string& error) {
  Statement version(db_, "SELECT MAX(version) FROM schema_version");
  int found = 0;
  if (version.ok() && sqlite3_step(version.get()) == SQLITE_ROW) found = sqlite3_column_int(version.get(), 0);
  if (found == kSchemaVersion) return true;
  error = SchemaVersionMessage(path_, found);
  return false;
}

// Blocks until this write's batch is committed or has failed. The first thread to find no leader
// takes the whole queue, its own write included; threads that arrive meanwhile queue up for the
// next batch. With A committing while B and C arrive, one of B and C then commits both.
bool SqliteStore::Write(const std::function<bool(std::string&)>& write, std::string& error) {
  PendingWrite mine{&write, false, false, std::string()};
  std::unique_lock<std::mutex> queue(queueMutex_);
  pending_.push_back(&mine);
  while (!mine.done) {
    if (leading_) {
      // The leader's batch is bounded by the busy timeout; the loop rechecks after each.
      committed_.wait_for(queue, std::chrono::milliseconds(kBusyMilliseconds));
      continue;
    }
    leading_ = true;
    std::vector<PendingWrite*> batch;
    // leading_ falls and done rises under the same lock, so a thread that gets here still has its
    // own write in pending_.
    batch.swap(pending_);
    queue.unlock();
    CommitBatch(batch);
    queue.lock();
    leading_ = false;
    // The entries live on the stacks of the waiting threads. They are marked under queueMutex_,
    // and must not be touched after it is released, since their owners may then return.
    for (PendingWrite* done : batch) done->done = true;
    committed_.notify_all();
  }
  error = mine.error;
  return mine.ok;
}

// Runs every write of the batch under one lock and one transaction. If the transaction cannot
// begin, each entry keeps ok false and gets the reason.
void SqliteStore::CommitBatch(std::vector<PendingWrite*>& batch) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string error;
  if (!Exec("BEGIN IMMEDIATE", error)) {
    for (PendingWrite* write : batch) write->error = error;
    return;
  }
  for (PendingWrite* write : batch) {
    // A savepoint each, so that one failing write takes none of the others with it.
    std::string ignored;
    Exec("SAVEPOINT part", ignored);
    // The write runs on the leader's thread while mutex_ is held, so it must not lock mutex_ or
    // call Write again.
    write->ok = (*write->write)(write->error);
    Exec(write->ok ? "RELEASE part" : "ROLLBACK TO part; RELEASE part", ignored);
  }
  // Nothing is stored until this succeeds. When it fails, writes that had succeeded in their
  // savepoints are turned into failures as well, all with the same reason.
  if (!Exec("COMMIT", error)) {
    std::string ignored;
    Exec("ROLLBACK", ignored);
    for (PendingWrite* write : batch) {
      write->ok = false;
      write->error = error;
    }
  }
}

bool SqliteStore::BeginPart(PartRow& row, std::string& error) {
  return Write([&](std::string& failure) { return InsertPart(row, failure); }, error);
}

bool SqliteStore::InsertPart(PartRow& row, std::string& error) {
  Statement insert(db_,
                   "INSERT INTO parts (station, slot, port, started_at, product, image_checksums, result, attempts, "
                   "device_identity) VALUES (?, ?, ?, ?, ?, ?, 'in progress', ?, ?)");
  if (!insert.ok()) return Fail("a part could not be recorded", error);
  insert.Bind(1, row.station);
  insert.Bind(2, row.slot);
  insert.Bind(3, static_cast<int64_t>(row.port));
  insert.Bind(4, row.startedAt);
  insert.Bind(5, row.product);
  insert.Bind(6, row.imageChecksums);
  insert.Bind(7, static_cast<int64_t>(row.attempts));
  insert.BindOptional(8, row.deviceIdentity);
  if (sqlite3_step(insert.get()) != SQLITE_DONE) return Fail("a part could not be recorded", error);
  // Read under the same lock as the insert, so no other thread's row can come between. The id
  // counts only once Write gives true, as the commit may still fail.
  row.id = sqlite3_last_insert_rowid(db_);
  row.result = kResultInProgress;
  return true;
}

bool SqliteStore::FinishPart(const PartRow& row, const std::string& log, std::string& error) {
  return Write([&](std::string& failure) { return UpdatePart(row, log, failure); }, error);
}

bool SqliteStore::UpdatePart(const PartRow& row, const std::string& log, std::string& error) {
  Statement update(db_,
                   "UPDATE parts SET ended_at = ?, device_identity = ?, result = ?, failed_step = ?, message = ?, "
                   "bytes = ?, seconds = ?, attempts = ?, log = ? WHERE id = ?");
  if (!update.ok()) return Fail("a part's result could not be recorded", error);
  update.Bind(1, row.endedAt);
  update.BindOptional(2, row.deviceIdentity);
  update.Bind(3, row.result);
  update.BindOptional(4, row.failedStep);
  update.BindOptional(5, row.message);
  update.Bind(6, static_cast<int64_t>(row.bytes));
  update.Bind(7, row.seconds);
  update.Bind(8, static_cast<int64_t>(row.attempts));
  update.Bind(9, log);
  update.Bind(10, row.id);
  if (sqlite3_step(update.get()) != SQLITE_DONE) return Fail("a part's result could not be recorded", error);
  // An UPDATE that matches no row still ends in SQLITE_DONE, so the count of changed rows is what
  // shows a missing id.
  if (sqlite3_changes(db_) != 1) {
    error = "the results database " + path_ + ": part " + std::to_string(row.id) + " is not there any more";
    return false;
  }
  return true;
}

bool SqliteStore::InterruptAbandoned(const std::string& station, const std::string& endedAt, uint64_t& count,
                                     std::string& error) {
  // Runs outside a batch, as a statement that commits by itself. Holding mutex_ keeps it from
  // landing inside another thread's open transaction.
  std::lock_guard<std::mutex> lock(mutex_);
  Statement update(db_,
                   "UPDATE parts SET result = 'interrupted', ended_at = ?, "
                   "failed_step = COALESCE(failed_step, 'programming'), "
                   "message = 'the station ended before the part did; marked at the next start' "
                   "WHERE station = ? AND result = 'in progress'");
  if (!update.ok()) return Fail("parts left in progress could not be marked", error);
  update.Bind(1, endedAt);
  update.Bind(2, station);
  if (sqlite3_step(update.get()) != SQLITE_DONE) return Fail("parts left in progress could not be marked", error);
  count = static_cast<uint64_t>(sqlite3_changes(db_));
  return true;
}

bool SqliteStore::ListParts(const PartFilter& filter, std::vector<PartRow>& rows, std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Empty filters match every row, so one statement serves every combination but the id: a
  // part asked for by id is found by its key, not by a scan of every row under the lock that
  // the station's writes wait for.
  std::string sql = std::string("SELECT id, ") + kPartColumns +
                    " FROM parts WHERE (?1 = '' OR started_at >= ?1) AND (?2 = '' OR slot = ?2)"
                    " AND (?3 = '' OR station = ?3) AND " + (filter.id != 0 ? "id = ?5" : "?5 = 0") +
                    " AND (?6 = 0 OR result <> 'in progress') ORDER BY id " + (filter.newestFirst ? "DESC" : "ASC") +
                    " LIMIT ?4";
  Statement select(db_, sql.c_str());
  if (!select.ok()) return Fail("the parts could not be read", error);
  select.Bind(1, filter.since);
  select.Bind(2, filter.slot);
  select.Bind(3, filter.station);
  // SQLite takes a negative LIMIT as no limit, whereas 0 would give no rows.
  select.Bind(4, filter.limit == 0 ? int64_t{-1} : static_cast<int64_t>(filter.limit));
  select.Bind(5, filter.id);
  select.Bind(6, int64_t{filter.finishedOnly ? 1 : 0});
  // Cleared only once the statement is ready: a failed prepare leaves the caller's rows as they
  // were, while a failure during the steps leaves those read so far.
  rows.clear();
  int step = SQLITE_ROW;
  // Gives PartRowFrom typed access to the current row by column number. It borrows the statement,
  // so it is made afresh for each row and not kept.
  struct Cells {
    const Statement& select;
    std::string Text(int column) const { return select.Text(column); }
    int64_t Integer(int column) const { return sqlite3_column_int64(select.get(), column); }
    double Real(int column) const { return sqlite3_column_double(select.get(), column); }
  };
  while ((step = sqlite3_step(select.get())) == SQLITE_ROW) rows.push_back(PartRowFrom(Cells{select}));
  if (step != SQLITE_DONE) return Fail("the parts could not be read", error);
  return true;
}

bool SqliteStore::ReadLog(int64_t id, std::optional<std::string>& log, std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  // COALESCE makes a row without a log give an empty string, so that nullopt is left to mean an
  // unknown id.
  Statement select(db_, "SELECT COALESCE(log, '') FROM parts WHERE id = ?");
  if (!select.ok()) return Fail("a part's log could not be read", error);
  select.Bind(1, id);
  const int step = sqlite3_step(select.get());
  if (step == SQLITE_ROW) {
    log = select.Text(0);
  } else if (step == SQLITE_DONE) {
    log.reset();
  } else {
    return Fail("a part's log could not be read", error);
  }
  return true;
}

}  // namespace

std::unique_ptr<ResultsStore> OpenSqliteStore(const std::string& path, bool create, std::string& error) {
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE a missing file is an error, which the next branch turns into a hint
  // for a reader.
  const int opened = sqlite3_open_v2(path.c_str(), &db,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (create ? SQLITE_OPEN_CREATE : 0),
                                     nullptr);
  if (opened == SQLITE_CANTOPEN && !create) {
    error = "there is no results database " + path + " (a station makes it); name one with --db";
    sqlite3_close_v2(db);
    return nullptr;
  }
  if (opened != SQLITE_OK) {
    error = "the results database " + path + " could not be opened: " +
            (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(opened));
    // SQLite may hand out a connection even when opening fails, so it is closed here too; closing
    // null does nothing.
    sqlite3_close_v2(db);
    return nullptr;
  }
  // The store owns the connection from here on, so a failed Prepare closes it through the
  // destructor.
  auto store = std::make_unique<SqliteStore>(db, path);
  if (!store->Prepare(create, error)) return nullptr;
  return store;
}

}  // namespace sable::station

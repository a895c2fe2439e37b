// The results store on each backend: a row's life, the rows a killed station left, filters,
// hostile text, and the schema's version; and the texts the store reads and prints.
#include "host/station/results_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>

#include <sqlite3.h>
#if SABLE_TEST_HAVE_LIBPQ
#include <libpq-fe.h>
#endif

#include "support/test_files.h"
#include "host/station/station.h"

namespace sable::station {
namespace {

using sable::testing::TempDir;

// Every backend this build and machine can offer: SQLite always, PostgreSQL when the test runs
// beside a server (with_postgres.sh sets the URL).
std::vector<std::string> Backends() {
  std::vector<std::string> backends = {"sqlite"};
  if (const char* url = std::getenv("SABLE_TEST_POSTGRES_URL"); url != nullptr && *url != '\0') {
    backends.push_back("postgresql");
  }
  return backends;
}

class ResultsStoreTest : public ::testing::TestWithParam<std::string> {
 protected:
  std::string Url() const {
    if (GetParam() == "sqlite") return "sqlite:" + (folder_.path() / "results.db").string();
    return std::getenv("SABLE_TEST_POSTGRES_URL");
  }
  std::unique_ptr<ResultsStore> Open() {
    std::string error;
    auto store = OpenResultsStore(Url(), error);
    EXPECT_NE(store, nullptr) << error;
    return store;
  }
  // A station name of each test's own, so that tests sharing one server never see each other.
  std::string Station(const std::string& name) const {
    return name + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" + folder_.path().filename().string();
  }
  static PartRow Row(const std::string& station, const std::string& slot, const std::string& startedAt) {
    PartRow row;
    row.station = station;
    row.slot = slot;
    row.port = 7;
    row.startedAt = startedAt;
    row.product = "SableDemo";
    row.imageChecksums = "FDL:00000001,NV:00000002";
    row.attempts = 1;
    return row;
  }

  TempDir folder_;
};

TEST_P(ResultsStoreTest, ARowIsInProgressUntilItsPartEndsAndKeepsEveryFieldAndItsLog) {
  auto store = Open();
  ASSERT_NE(store, nullptr);
  const std::string station = Station("s");
  // Text that would break a statement built by concatenation, and text beyond ASCII.
  const std::string hostile = "x'); DROP TABLE parts; -- \"quoted\" \xC3\xA9\xE2\x82\xAC";
  PartRow row = Row(station, hostile, "2026-12-24T10:00:00.000Z");
  row.deviceIdentity = "simulator port=7 serial=early";
  std::string error;
  ASSERT_TRUE(store->BeginPart(row, error)) << error;
  EXPECT_GT(row.id, 0);
  PartFilter mine;
  mine.station = station;
  std::vector<PartRow> rows;
  ASSERT_TRUE(store->ListParts(mine, rows, error)) << error;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].result, kResultInProgress);
  EXPECT_EQ(rows[0].slot, hostile);
  EXPECT_EQ(rows[0].deviceIdentity, "simulator port=7 serial=early");  // known from the start

  row.endedAt = "2026-12-24T10:00:01.500Z";
  row.deviceIdentity = "simulator port=7 serial=" + hostile;
  row.result = "failed";
  row.failedStep = "writing NV";
  row.message = hostile;
  row.bytes = 5000000000ull;  // beyond 32 bits
  row.seconds = 1.25;
  row.attempts = 3;
  const std::string log = "line 1\nline 2 " + hostile + "\n";
  ASSERT_TRUE(store->FinishPart(row, log, error)) << error;
  ASSERT_TRUE(store->ListParts(mine, rows, error)) << error;
  ASSERT_EQ(rows.size(), 1u);
  const PartRow& read = rows[0];
  EXPECT_EQ(read.id, row.id);
  EXPECT_EQ(read.station, station);
  EXPECT_EQ(read.port, 7u);
  EXPECT_EQ(read.startedAt, row.startedAt);
  EXPECT_EQ(read.endedAt, row.endedAt);
  EXPECT_EQ(read.deviceIdentity, row.deviceIdentity);
  EXPECT_EQ(read.product, "SableDemo");
  EXPECT_EQ(read.imageChecksums, row.imageChecksums);
  EXPECT_EQ(read.result, "failed");
  EXPECT_EQ(read.failedStep, "writing NV");
  EXPECT_EQ(read.message, hostile);
  EXPECT_EQ(read.bytes, 5000000000ull);
  EXPECT_DOUBLE_EQ(read.seconds, 1.25);
  EXPECT_EQ(read.attempts, 3u);
  std::optional<std::string> kept;
  ASSERT_TRUE(store->ReadLog(row.id, kept, error)) << error;
  EXPECT_EQ(kept, log);
  ASSERT_TRUE(store->ReadLog(row.id + 1000000, kept, error)) << error;
  EXPECT_FALSE(kept.has_value());

  // The table is still there and whole after all that text.
  auto again = Open();
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(again->ListParts(mine, rows, error)) << error;
  EXPECT_EQ(rows.size(), 1u);
}

TEST_P(ResultsStoreTest, RowsLeftInProgressBecomeInterruptedForTheirOwnStationOnly) {
  auto store = Open();
  ASSERT_NE(store, nullptr);
  const std::string mine = Station("mine");
  const std::string other = Station("other");
  std::string error;
  PartRow done = Row(mine, "A", "2026-12-24T10:00:00.000Z");
  ASSERT_TRUE(store->BeginPart(done, error)) << error;
  done.result = "passed";
  done.endedAt = "2026-12-24T10:00:01.000Z";
  ASSERT_TRUE(store->FinishPart(done, "", error)) << error;
  for (const std::string& station : {mine, mine, other}) {
    PartRow open = Row(station, "B", "2026-12-24T10:00:02.000Z");
    ASSERT_TRUE(store->BeginPart(open, error)) << error;
  }
  uint64_t count = 0;
  ASSERT_TRUE(store->InterruptAbandoned(mine, "2026-12-24T11:00:00.000Z", count, error)) << error;
  EXPECT_EQ(count, 2u);
  ASSERT_TRUE(store->InterruptAbandoned(mine, "2026-12-24T11:00:00.000Z", count, error)) << error;
  EXPECT_EQ(count, 0u);  // nothing is marked twice
  PartFilter filter;
  filter.station = mine;
  std::vector<PartRow> rows;
  ASSERT_TRUE(store->ListParts(filter, rows, error)) << error;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].result, "passed");
  EXPECT_EQ(rows[0].endedAt, "2026-12-24T10:00:01.000Z");
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(rows[i].result, "interrupted");
    EXPECT_EQ(rows[i].endedAt, "2026-12-24T11:00:00.000Z");
    EXPECT_EQ(rows[i].failedStep, "programming");
  }
  filter.station = other;
  ASSERT_TRUE(store->ListParts(filter, rows, error)) << error;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].result, kResultInProgress);
}

TEST_P(ResultsStoreTest, FiltersSelectBySinceSlotStationIdAndEndNewestFirstWithALimit) {
  auto store = Open();
  ASSERT_NE(store, nullptr);
  const std::string station = Station("f");
  std::string error;
  const char* times[] = {"2026-12-24T09:00:00.000Z", "2026-12-24T10:00:00.000Z", "2026-12-24T11:00:00.000Z"};
  std::map<std::string, int64_t> ids;  // slot@hour to row id
  for (const char* slot : {"A", "B"}) {
    for (const char* time : times) {
      PartRow row = Row(station, slot, time);
      ASSERT_TRUE(store->BeginPart(row, error)) << error;
      const std::string name = std::string(slot) + "@" + std::string(time).substr(11, 2);
      ids[name] = row.id;
      // A@10 and B@09 have ended; the others are still in progress.
      if (name == "A@10" || name == "B@09") {
        row.result = "passed";
        row.endedAt = "2026-12-24T12:00:00.000Z";
        ASSERT_TRUE(store->FinishPart(row, "", error)) << error;
      }
    }
  }
  // A row of another station, which no filter of this one shows.
  PartRow other = Row(Station("other"), "A", times[0]);
  ASSERT_TRUE(store->BeginPart(other, error)) << error;
  const struct {
    std::string since, slot;
    size_t limit;
    bool newestFirst;
    int64_t id;
    bool finishedOnly;
    std::vector<std::string> expected;  // slot@hour of each row
  } cases[] = {
      {"", "", 0, false, 0, false, {"A@09", "A@10", "A@11", "B@09", "B@10", "B@11"}},
      {"2026-12-24T10:00:00.000Z", "", 0, false, 0, false, {"A@10", "A@11", "B@10", "B@11"}},
      {"", "B", 0, false, 0, false, {"B@09", "B@10", "B@11"}},
      {"2026-12-24T10:30:00.000Z", "A", 0, false, 0, false, {"A@11"}},
      {"", "", 2, true, 0, false, {"B@11", "B@10"}},
      {"", "C", 0, false, 0, false, {}},
      {"", "", 0, false, 0, true, {"A@10", "B@09"}},
      // The limit counts finished rows: the newest rows in progress take no place of theirs.
      {"", "", 1, true, 0, true, {"B@09"}},
      {"", "", 0, false, ids["A@11"], false, {"A@11"}},
      {"", "", 0, false, ids["A@11"], true, {}},
      {"", "", 0, false, ids["B@09"], true, {"B@09"}},
      {"", "A", 0, false, ids["B@09"], false, {}},
      {"", "", 0, false, other.id, false, {}},
  };
  for (const auto& c : cases) {
    PartFilter filter;
    filter.station = station;
    filter.since = c.since;
    filter.slot = c.slot;
    filter.limit = c.limit;
    filter.newestFirst = c.newestFirst;
    filter.id = c.id;
    filter.finishedOnly = c.finishedOnly;
    std::vector<PartRow> rows;
    ASSERT_TRUE(store->ListParts(filter, rows, error)) << error;
    std::vector<std::string> got;
    for (const PartRow& row : rows) got.push_back(row.slot + "@" + row.startedAt.substr(11, 2));
    EXPECT_EQ(got, c.expected) << "since " << c.since << " slot " << c.slot << " limit " << c.limit << " id " << c.id
                               << (c.finishedOnly ? " finished only" : "");
  }
}

TEST_P(ResultsStoreTest, FinishingARowThatIsNotThereFails) {
  auto store = Open();
  ASSERT_NE(store, nullptr);
  PartRow row = Row(Station("g"), "A", "2026-12-24T09:00:00.000Z");
  row.id = 987654321;
  row.result = "passed";
  std::string error;
  EXPECT_FALSE(store->FinishPart(row, "", error));
  EXPECT_NE(error.find("987654321"), std::string::npos) << error;
}

TEST_P(ResultsStoreTest, ManyThreadsWritingAtOnceEachGetTheirOwnRowAndAFailureStaysTheirs) {
  auto store = Open();
  ASSERT_NE(store, nullptr);
  const std::string station = Station("many");
  constexpr int kThreads = 16;
  constexpr int kParts = 25;
  std::atomic<int> failures{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kParts; ++i) {
        PartRow row = Row(station, "slot-" + std::to_string(t), "2026-12-24T10:00:00.000Z");
        std::string error;
        if (!store->BeginPart(row, error)) ++failures;
        row.result = "passed";
        row.message = std::to_string(t) + "/" + std::to_string(i);
        if (!store->FinishPart(row, "log " + row.message, error)) ++failures;
        // Writes that must fail, among the others of their batch: a result the schema refuses
        // (the statement fails), and a row that is not there.
        PartRow bad = row;
        bad.result = "bogus";
        bad.message = "must not be written";
        if (!store->FinishPart(bad, "", error)) ++refused;
        PartRow missing = row;
        missing.id = -1 - t;
        if (!store->FinishPart(missing, "", error)) ++refused;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(refused.load(), 2 * kThreads * kParts);
  PartFilter filter;
  filter.station = station;
  std::vector<PartRow> rows;
  std::string error;
  ASSERT_TRUE(store->ListParts(filter, rows, error)) << error;
  ASSERT_EQ(rows.size(), static_cast<size_t>(kThreads * kParts));
  std::set<int64_t> ids;
  std::set<std::string> messages;
  for (const PartRow& row : rows) {
    ids.insert(row.id);
    messages.insert(row.message);
    EXPECT_EQ(row.result, "passed");
    EXPECT_EQ(row.slot, "slot-" + row.message.substr(0, row.message.find('/')));
  }
  EXPECT_EQ(ids.size(), rows.size());
  EXPECT_EQ(messages.size(), rows.size());
}

INSTANTIATE_TEST_SUITE_P(Backends, ResultsStoreTest, ::testing::ValuesIn(Backends()),
                         [](const ::testing::TestParamInfo<std::string>& backend) { return backend.param; });

TEST(ResultsStoreOpenTest, AnUnknownOrMissingDatabaseIsRefusedWithAClearMessage) {
  TempDir folder;
  const struct {
    std::string url;
    std::string says;
  } cases[] = {
      {"sqlite:", "no database file named"},
      {"mysql://user:secret@host/db", "unknown kind of database"},
      {"sqlite:" + (folder.path() / "no-such-folder" / "x.db").string(), "could not be opened"},
      {"postgresql://user:secret@127.0.0.1:1/db?connect_timeout=2", ""},
      // The client quotes what it cannot read, here the password itself.
      {"postgresql://user:secret%zz@127.0.0.1:1/db", ""},
      {"postgresql://user@127.0.0.1:1/db?password=secret%zz", ""},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(OpenResultsStore(c.url, error), nullptr) << c.url;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(error.find("secret"), std::string::npos) << "a password in: " << error;
  }
}

// A connection of its own to an SQLite file, as another program (or a later sable) would hold.
class RawDatabase {
 public:
  explicit RawDatabase(const std::string& path) { opened_ = sqlite3_open(path.c_str(), &db_) == SQLITE_OK; }
  ~RawDatabase() { sqlite3_close(db_); }
  RawDatabase(const RawDatabase&) = delete;
  RawDatabase& operator=(const RawDatabase&) = delete;

  bool Exec(const char* sql) { return opened_ && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
  // The first column of the first row of sql, or -1.
  int Number(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    int number = -1;
    if (opened_ && sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      number = sqlite3_column_int(statement, 0);
    }
    sqlite3_finalize(statement);
    return number;
  }

 private:
  sqlite3* db_ = nullptr;
  bool opened_ = false;
};

TEST(ResultsStoreOpenTest, ADatabaseOfANewerSchemaOrNoDatabaseAtAllIsRefused) {
  TempDir folder;
  const std::string path = (folder.path() / "results.db").string();
  std::string error;
  ASSERT_NE(OpenResultsStore("sqlite:" + path, error), nullptr) << error;
  // What a later sable would leave: a schema of version 2.
  ASSERT_TRUE(RawDatabase(path).Exec("UPDATE schema_version SET version = 2"));
  EXPECT_EQ(OpenResultsStore("sqlite:" + path, error), nullptr);
  EXPECT_NE(error.find("schema version 2"), std::string::npos) << error;

  sable::testing::WriteFile(folder.path() / "plain.txt", std::string(4096, 'x'));
  EXPECT_EQ(OpenResultsStore("sqlite:" + (folder.path() / "plain.txt").string(), error), nullptr);
  EXPECT_NE(error.find("plain.txt"), std::string::npos) << error;
}

TEST(ResultsStoreOpenTest, AReaderWritesNothingAndWaitsForNoWriter) {
  TempDir folder;
  const std::string path = (folder.path() / "results.db").string();
  std::string error;
  ASSERT_NE(OpenResultsStore("sqlite:" + path, error), nullptr) << error;
  {
    // A station in the middle of a write holds the write lock; a reader opens and lists (one that
    // asked for the write lock would wait out the busy timeout and fail "database is locked").
    RawDatabase writer(path);
    ASSERT_TRUE(writer.Exec("BEGIN IMMEDIATE"));
    auto reader = OpenResultsStore("sqlite:" + path, error, false);
    ASSERT_NE(reader, nullptr) << error;
    std::vector<PartRow> rows;
    EXPECT_TRUE(reader->ListParts(PartFilter(), rows, error)) << error;
    EXPECT_TRUE(writer.Exec("COMMIT"));
  }

  // A database without the schema is refused by a reader and left as it was.
  const std::string other = (folder.path() / "other.db").string();
  ASSERT_TRUE(RawDatabase(other).Exec("CREATE TABLE other (x INTEGER)"));
  EXPECT_EQ(OpenResultsStore("sqlite:" + other, error, false), nullptr);
  EXPECT_NE(error.find("holds no results yet"), std::string::npos) << error;
  EXPECT_EQ(RawDatabase(other).Number("SELECT COUNT(*) FROM sqlite_master"), 1);
}

#if SABLE_TEST_HAVE_LIBPQ
// A reader pointed at a PostgreSQL database that is not yet a results database (here an empty
// schema of the test's own, through the URL's search_path) is refused and creates nothing there.
TEST(ResultsStoreOpenTest, APostgresReaderOfADatabaseWithoutResultsIsRefusedAndCreatesNothing) {
  const char* url = std::getenv("SABLE_TEST_POSTGRES_URL");
  if (url == nullptr || *url == '\0') GTEST_SKIP() << "no PostgreSQL server beside this run";
  std::unique_ptr<PGconn, decltype(&PQfinish)> admin(PQconnectdb(url), &PQfinish);
  ASSERT_EQ(PQstatus(admin.get()), CONNECTION_OK) << PQerrorMessage(admin.get());
  const auto exec = [&](const std::string& sql) {
    std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(admin.get(), sql.c_str()), &PQclear);
    const ExecStatusType status = PQresultStatus(result.get());
    EXPECT_TRUE(status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) << sql << ": " << PQerrorMessage(admin.get());
    return status == PGRES_TUPLES_OK && PQntuples(result.get()) == 1 ? std::string(PQgetvalue(result.get(), 0, 0))
                                                                     : std::string();
  };
  TempDir folder;
  std::string schema = "reader_" + folder.path().filename().string();
  for (char& c : schema) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  exec("CREATE SCHEMA " + schema);
  const std::string scoped =
      std::string(url) + (std::string(url).find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" + schema;
  const std::string tables = "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = '" + schema + "'";

  std::string error;
  EXPECT_EQ(OpenResultsStore(scoped, error, false), nullptr);
  EXPECT_NE(error.find("holds no results yet"), std::string::npos) << error;
  EXPECT_EQ(exec(tables), "0");

  // Once a station has made the schema there, a reader opens it and finds no parts.
  ASSERT_NE(OpenResultsStore(scoped, error), nullptr) << error;
  auto reader = OpenResultsStore(scoped, error, false);
  ASSERT_NE(reader, nullptr) << error;
  std::vector<PartRow> rows;
  EXPECT_TRUE(reader->ListParts(PartFilter(), rows, error)) << error;
  EXPECT_TRUE(rows.empty());
  reader.reset();
  exec("DROP SCHEMA " + schema + " CASCADE");
}
#endif

TEST(ResultsStoreTextTest, PasswordsAreMaskedInEveryFormOfURL) {
  const struct {
    const char* url;
    const char* masked;
  } cases[] = {
      {"postgresql://line:s3cr%40t@db.example:5432/results", "postgresql://line:***@db.example:5432/results"},
      {"postgres://line@db/results?password=abc&sslmode=require", "postgres://line@db/results?password=***&sslmode=require"},
      {"postgresql://line:a:b@db/x", "postgresql://line:***@db/x"},
      {"postgresql:///postgres?host=/tmp/s&user=test", "postgresql:///postgres?host=/tmp/s&user=test"},
      {"sqlite:station.db", "sqlite:station.db"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskedStoreUrl(c.url), c.masked);
}

TEST(ResultsStoreTextTest, TimesReadInTheirShortFormsAndWrongOnesAreRefused) {
  const struct {
    const char* text;
    const char* normalised;  // null: refused
  } cases[] = {
      {"2026-12-24", "2026-12-24T00:00:00.000Z"},
      {"2026-12-24T15:30", "2026-12-24T15:30:00.000Z"},
      {"2026-12-24 15:30:09", "2026-12-24T15:30:09.000Z"},
      {"2026-12-24T15:30:09.250Z", "2026-12-24T15:30:09.250Z"},
      {"2026-13-01", nullptr},
      {"2026-12-24T25:00", nullptr},
      {"yesterday", nullptr},
      {"2026-12-24T15", nullptr},
      {"2026-12-24T15:30:09+01:00", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(NormaliseTimeText(c.text, out), c.normalised != nullptr) << c.text;
    if (c.normalised != nullptr) {
      EXPECT_EQ(out, c.normalised) << c.text;
    }
  }
  std::string now = UtcNowText();
  std::string again;
  ASSERT_TRUE(NormaliseTimeText(now, again)) << now;
  EXPECT_EQ(again, now);
}

TEST(SlotNamesTest, NamesComeFromTheOptionOrTheSettingsAndMustBeDistinct) {
  TempDir folder;
  const auto ini = folder.path() / "SableStation.ini";
  sable::testing::WriteFile(ini, "[Slots]\n2 = Left socket\n; comment\n");
  const std::vector<uint32_t> ports = {1, 2, 3};
  const struct {
    std::string text;
    std::vector<std::string> names;  // empty: refused
  } cases[] = {
      {"", {"slot-1", "Left socket", "slot-3"}},
      {"A1, A2 ,A3", {"A1", "A2", "A3"}},
      {"A1,A2", {}},
      {"A1,A1,A3", {}},
      {"A1,,A3", {}},
      {"A1,A\x01,A3", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> names;
    std::string error;
    EXPECT_EQ(ResolveSlotNames(ports, c.text, ini, names, error), !c.names.empty()) << c.text << ": " << error;
    if (c.names.empty()) {
      EXPECT_FALSE(error.empty());
    } else {
      EXPECT_EQ(names, c.names);
    }
  }
}

}  // namespace
}  // namespace sable::station

// The record store on a PostgreSQL server, against a real throwaway server:
// the tests every store passes, and what only a server store has (its schema,
// stations told dead by the server, a lost connection with the results kept
// on the station, the copy of a file store into it).
#include "store/pg_record_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "record_store_conformance.h"
#include "station/record_time.h"
#include "store/open_record_store.h"
#include "store/pg_connection.h"
#include "store/sqlite_record_store.h"
#include "support/pg_database_test.h"
#include "support/test_os.h"

namespace tessarin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::PgDatabaseTest;

constexpr char kStationLocks[] =
    "FROM pg_locks WHERE locktype = 'advisory' AND classid = 1413829459 AND "
    "database = (SELECT oid FROM pg_database WHERE datname = current_database())";

fs::path FreshDir(const std::string& name) {
  static std::atomic<int> counter{0};
  const fs::path dir = fs::temp_directory_path() /
                       ("tessarin-pg-" + name + "-" + std::to_string(CurrentProcessId()) + "-" +
                        std::to_string(counter++));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

/// Cuts every connection but the caller's that holds a station's lock in
/// `database`, and waits until the server let the locks go.
void CutStations(PgTestServer& server, const std::string& database) {
  std::string error;
  EXPECT_TRUE(server.Execute(database,
                             std::string("SELECT pg_terminate_backend(pid) ") + kStationLocks +
                                 " AND pid <> pg_backend_pid()",
                             &error))
      << error;
  for (int i = 0; i < 500; ++i) {
    const auto rows =
        server.Rows(database, std::string("SELECT count(*) ") + kStationLocks, &error);
    if (rows && rows->at(0).at(0) == "0") return;
    std::this_thread::sleep_for(10ms);
  }
  ADD_FAILURE() << "the stations' locks stayed";
}

class PgFactory : public RecordStoreFactory {
 public:
  PgFactory() {
    std::string error;
    bool missing = false;
    m_server = SharedPgTestServer(&error, &missing);
    if (missing) {
      Skip(error);
      return;
    }
    EXPECT_TRUE(m_server) << error;
    if (m_server) m_db = m_server->FreshDatabase(&error);
    EXPECT_FALSE(m_db.empty()) << error;
  }
  ~PgFactory() override {
    if (!m_db.empty()) m_server->DropDatabase(m_db);
  }
  std::unique_ptr<RecordStore> Open(std::string* error) override {
    if (m_db.empty()) return nullptr;
    return PgRecordStore::Open(m_server->Uri(m_db), {}, error);
  }
  void MakeOpenSessionsLookDead() override { CutStations(*m_server, m_db); }

 private:
  static void Skip(const std::string& why) { GTEST_SKIP() << why; }

  PgTestServer* m_server = nullptr;
  std::string m_db;
};

INSTANTIATE_TEST_SUITE_P(Postgres, RecordStoreConformance,
                         ::testing::Values(RecordStoreMaker{
                             "Postgres", [] { return std::make_unique<PgFactory>(); }}),
                         RecordStoreMakerName);

SerialSeries Format(const char* text) {
  std::string error;
  return *MakeFormatSeries(*SerialFormat::Parse(text, &error), 1, &error);
}

UnitRecord Draft(const std::string& port) {
  UnitRecord unit;
  unit.m_startedAt = UtcNowIso8601();
  unit.m_port = port;
  unit.m_station = "test";
  return unit;
}

class PgStore : public PgDatabaseTest {
 protected:
  void SetUp() override {
    PgDatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    m_dir = FreshDir("store");
  }
  void TearDown() override {
    // The stores first: their connections end before the database goes.
    m_stores.clear();
    PgDatabaseTest::TearDown();
    if (!m_dir.empty()) fs::remove_all(m_dir);
  }

  /// A store on the test's database with a journal (and quick retries).
  PgRecordStore* Store(const std::string& journal = "journal.db") {
    PgRecordStore::Options options;
    if (!journal.empty()) options.m_journal = (m_dir / journal).string();
    options.m_firstRetry = 20ms;
    options.m_longestRetry = 200ms;
    std::string error;
    auto store = PgRecordStore::Open(m_uri, options, &error);
    EXPECT_TRUE(store) << error;
    if (!store) return nullptr;
    m_stores.push_back(std::move(store));
    return m_stores.back().get();
  }

  /// The server refuses the database's connections and cuts those it has:
  /// for its stations the server is gone.
  void TakeServerAway() {
    std::string error;
    EXPECT_TRUE(m_server->Execute("postgres", "ALTER DATABASE " + m_db + " ALLOW_CONNECTIONS false",
                                  &error))
        << error;
    EXPECT_TRUE(m_server->Execute("postgres",
                                  "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                  "WHERE datname = '" +
                                      m_db + "'",
                                  &error))
        << error;
  }
  void BringServerBack() {
    std::string error;
    EXPECT_TRUE(
        m_server->Execute("postgres", "ALTER DATABASE " + m_db + " ALLOW_CONNECTIONS true", &error))
        << error;
  }
  /// Waits (up to 10 s) until the store is available again.
  static bool WaitAvailable(RecordStore& store) {
    for (int i = 0; i < 1000; ++i) {
      if (store.Available(nullptr)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  fs::path m_dir;
  std::vector<std::unique_ptr<PgRecordStore>> m_stores;
};

TEST_F(PgStore, TheSchemaIsTheProgramsOwnAndANewerOneIsRefused) {
  struct Case {
    const char* name;
    const char* before;  // run on a fresh database before the store opens; empty: nothing
    bool opens;
    const char* says;
  };
  const Case cases[] = {
      {"fresh", "", true, ""},
      {"from the future",
       "CREATE TABLE tessarin_schema(version integer, store_id text, "
       "created_at text, migrated_at text); "
       "INSERT INTO tessarin_schema VALUES (99, 'x', '', '')",
       false, "schema version 99, newer than this program knows (1)"},
      {"another program's", "CREATE TABLE units(id integer)", false,
       "holds a table \"units\" but no tessarin_schema"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const std::string db = m_server->FreshDatabase(&error);
    ASSERT_FALSE(db.empty()) << error;
    if (*c.before) {
      ASSERT_TRUE(m_server->Execute(db, c.before, &error)) << error;
    }
    error.clear();
    auto store = PgRecordStore::Open(m_server->Uri(db), {}, &error);
    EXPECT_EQ(store != nullptr, c.opens) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    store.reset();
    m_server->DropDatabase(db);
  }
}

TEST_F(PgStore, StationsStartingAtOnceCreateTheTablesOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> opened{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      std::string error;
      if (PgRecordStore::Open(m_uri, {}, &error)) {
        ++opened;
      } else {
        ADD_FAILURE() << error;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(opened.load(), 4);
  EXPECT_EQ(Field("SELECT count(*) || ' ' || max(version) FROM tessarin_schema"), "1 1");
  // A second open finds them and changes nothing.
  const std::string id = Field("SELECT store_id FROM tessarin_schema");
  ASSERT_TRUE(Store());
  EXPECT_EQ(Field("SELECT store_id FROM tessarin_schema"), id);
}

TEST_F(PgStore, AStationWhoseConnectionWasCutIsSettledAndItsOwnEndStillCounts) {
  PgRecordStore* cut = Store("cut.db");
  PgRecordStore* other = Store("other.db");
  ASSERT_TRUE(cut && other);
  std::string error;
  ASSERT_TRUE(cut->BeginSession({"cut"}, nullptr, &error)) << error;
  const SerialSeries series = Format("C{}");
  UnitRecord unit = Draft("p1");
  ASSERT_TRUE(cut->StartUnit(&unit, &series, &error)) << error;
  ASSERT_EQ(unit.m_serial, "C1");
  // Its process lives on, its connection does not: for the server the
  // station is gone, and the next station to begin settles it.
  Sql("SELECT pg_terminate_backend(backend_pid) FROM sessions WHERE station = 'cut'");
  for (int i = 0; i < 500 && Field(std::string("SELECT count(*) ") + kStationLocks) != "0"; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  std::vector<SpentSerial> spent;
  ASSERT_TRUE(other->BeginSession({"other"}, &spent, &error)) << error;
  ASSERT_EQ(spent.size(), 1u);
  EXPECT_EQ(spent[0].m_serial, "C1");
  EXPECT_EQ(Field("SELECT state FROM serials WHERE serial = 'C1'"), "spent");

  // The burn went on and passed: its end is kept, and written once the
  // station is connected again.
  unit.m_outcome = UnitOutcome::kPassed;
  unit.m_endedAt = cut->Now();
  ASSERT_TRUE(cut->FinishUnit(unit, SerialFate::kUsed, &error)) << error;
  ASSERT_TRUE(WaitAvailable(*cut));
  EXPECT_EQ(cut->Pending(), "");
  EXPECT_EQ(Field("SELECT state FROM serials WHERE serial = 'C1'"), "used");
  EXPECT_EQ(Field("SELECT outcome FROM units WHERE serial = 'C1'"), "passed");
  // A spent serial never comes back; the station goes on with the next.
  UnitRecord next = Draft("p1");
  ASSERT_TRUE(cut->StartUnit(&next, &series, &error)) << error;
  EXPECT_EQ(next.m_serial, "C2");
  EXPECT_EQ(Pairs("SELECT end_reason, count(*) FROM sessions WHERE station = 'cut' GROUP BY 1"),
            (std::map<std::string, std::string>{{"died", "1"}, {"", "1"}}));
}

TEST_F(PgStore, WhileTheServerIsAwayNewUnitsWaitAndResultsAreKeptUntilItIsBack) {
  PgRecordStore* store = Store();
  ASSERT_TRUE(store);
  std::string error;
  ASSERT_TRUE(store->BeginSession({"bench"}, nullptr, &error)) << error;
  const SerialSeries series = Format("W{}");
  UnitRecord running = Draft("p1");
  ASSERT_TRUE(store->StartUnit(&running, &series, &error)) << error;
  EXPECT_TRUE(store->Available(nullptr));

  TakeServerAway();
  // The burn under way ends: its result is kept on the station.
  running.m_outcome = UnitOutcome::kPassed;
  running.m_endedAt = store->Now();
  running.m_versionAfter = "3.1";
  ASSERT_TRUE(store->FinishUnit(running, SerialFate::kUsed, &error)) << error;
  std::string why;
  EXPECT_FALSE(store->Available(&why));
  EXPECT_NE(why.find("cannot be reached"), std::string::npos) << why;
  UnitRecord refused = Draft("p2");
  refused.m_outcome = UnitOutcome::kRefused;
  refused.m_message = "Not Kestrova Device (1234:8041)";
  ASSERT_TRUE(store->AddUnit(&refused, &error)) << error;
  EXPECT_NE(store->Pending().find("2 results wait in the journal"), std::string::npos)
      << store->Pending();
  // No serial is reserved anywhere but on the server: a new unit waits.
  UnitRecord waiting = Draft("p3");
  EXPECT_FALSE(store->StartUnit(&waiting, &series, &error));
  EXPECT_TRUE(IsStoreUnavailable(error)) << error;
  EXPECT_FALSE(store->Units("", &error));
  EXPECT_TRUE(IsStoreUnavailable(error)) << error;

  BringServerBack();
  ASSERT_TRUE(WaitAvailable(*store));
  EXPECT_EQ(store->Pending(), "");
  const auto units = store->Units("", &error);
  ASSERT_TRUE(units) << error;
  ASSERT_EQ(units->size(), 2u);
  EXPECT_EQ((*units)[0].m_outcome, UnitOutcome::kPassed);
  EXPECT_EQ((*units)[0].m_versionAfter, "3.1");
  EXPECT_EQ((*units)[1].m_message, refused.m_message);
  EXPECT_EQ(store->StateOfSerial("W1", &error), SerialState::kUsed);
  ASSERT_TRUE(store->StartUnit(&waiting, &series, &error)) << error;
  EXPECT_EQ(waiting.m_serial, "W2");
  // One session ended when the connection broke; the new one took its units.
  EXPECT_EQ(Pairs("SELECT end_reason, count(*) FROM sessions GROUP BY 1"),
            (std::map<std::string, std::string>{{"reconnected", "1"}, {"", "1"}}));
}

TEST_F(PgStore, KeptResultsOutliveTheStationAndAreWrittenOnlyOnce) {
  const SerialSeries series = Format("K{}");
  std::string error;
  UnitRecord unit = Draft("p1");
  {
    PgRecordStore* dying = Store("journal.db");
    ASSERT_TRUE(dying && dying->BeginSession({"dying"}, nullptr, &error)) << error;
    ASSERT_TRUE(dying->StartUnit(&unit, &series, &error)) << error;
    TakeServerAway();
    unit.m_outcome = UnitOutcome::kFailed;
    unit.m_message = "Verifying failed";
    ASSERT_TRUE(dying->FinishUnit(unit, SerialFate::kFailed, &error)) << error;
    UnitRecord refused = Draft("p2");
    refused.m_outcome = UnitOutcome::kRefused;
    ASSERT_TRUE(dying->AddUnit(&refused, &error)) << error;
    m_stores.clear();  // the station ends before the server is back
  }
  // A copy made now holds entries that the first start writes: as if a
  // station died between writing them and forgetting them.
  fs::copy_file(m_dir / "journal.db", m_dir / "copy.db");
  BringServerBack();
  for (const char* journal : {"journal.db", "copy.db"}) {
    SCOPED_TRACE(journal);
    PgRecordStore* next = Store(journal);
    ASSERT_TRUE(next);
    std::vector<SpentSerial> spent;
    ASSERT_TRUE(next->BeginSession({"next"}, &spent, &error)) << error;
    // Its end was written before the dead station was settled: nothing is
    // spent, the unit is not "interrupted".
    EXPECT_TRUE(spent.empty());
    EXPECT_EQ(next->Pending(), "");
    EXPECT_EQ(Pairs("SELECT outcome, count(*) FROM units GROUP BY 1"),
              (std::map<std::string, std::string>{{"failed", "1"}, {"refused", "1"}}));
    EXPECT_EQ(next->StateOfSerial("K1", &error), SerialState::kFailed);
  }
}

TEST_F(PgStore, NoPasswordIsEverInAMessage) {
  const std::string socket = (m_dir / "no-server").string();
  const std::string cases[] = {
      "postgresql://postgres:s3cr%40t@/" + m_db + "?host=" + socket,
      "postgresql://postgres@/" + m_db + "?host=" + socket + "&password=s3cr@t",
      "host=" + socket + " dbname=" + m_db + " password='s3cr@t'",
      "host=" + socket + " password=s3cr@t port",  // libpq cannot read these two
      "postgresql://postgres:s3cr%zzt@/" + m_db + "?host=" + socket,
      "host=" + socket + " password=s3cr@t nonsense=1",
  };
  for (const std::string& location : cases) {
    std::string error;
    EXPECT_FALSE(PgRecordStore::Open(location, {}, &error)) << location;
    EXPECT_FALSE(error.empty()) << location;
    EXPECT_EQ(error.find("s3cr"), std::string::npos) << error;
  }
  // libpq's own variable too.
  ::setenv("PGPASSWORD", "from-the-environment", 1);
  EXPECT_EQ(WithoutSecrets("x from-the-environment y", "host=db1"), "x *** y");
  ::unsetenv("PGPASSWORD");
}

// libpq itself, reading a location as it is shown, finds the mask where the
// password was, or none.
TEST(PgLocation, LibpqFindsOnlyTheMaskInAShownLocation) {
  const char* const locations[] = {
      "postgresql://station:s3cr%40t@db1:5433/records?sslmode=require",
      "postgres://u:p%40ss@[::1]:5432,db2:5433/r?password=other&application_name=a",
      "postgresql://u:pw?x@db1/r",
      "postgresql://u:a:b@c@db1/r",
      "postgresql://[?]/r?password=s3cr3t",
      "postgresql://db1/r?password=a?b&sslmode=require",
      "postgresql://h:Sekr&password=s?password=arire",
      "postgresql:///r?host=/tmp/sock&pass%77ord=hidden",
      "host=db1 dbname=r user=u password='it\\'s secret'",
      "host = db1 password = plain  port=5432",
      "password=s3cr\\",
      "password=s3cr\v host=db1",
  };
  for (const char* location : locations) {
    const auto password = PasswordLibpqReads(location);
    ASSERT_TRUE(password && !password->empty()) << location;
    const std::string shown = ShownLocation(location);
    const std::string seen = PasswordLibpqReads(shown).value_or("");
    EXPECT_TRUE(seen.empty() || seen == "***") << location << " -> " << shown;
    EXPECT_EQ(WithoutSecrets("says " + *password, location), "says ***") << location;
  }
}

TEST_F(PgStore, AFileStoreIsCopiedWithItsSerialsAndRefusedWhenItClashes) {
  const fs::path file = m_dir / "bench.db";
  std::string error;
  const SerialSeries series = Format("F{:03}");
  std::vector<UnitRecord> fileUnits;
  {
    auto bench = SqliteRecordStore::Open(file.string(), &error);
    ASSERT_TRUE(bench && bench->BeginSession({"bench-1"}, nullptr, &error)) << error;
    struct Step {
      UnitOutcome outcome;
      SerialFate fate;
    };
    const Step steps[] = {{UnitOutcome::kPassed, SerialFate::kUsed},
                          {UnitOutcome::kFailed, SerialFate::kFailed},
                          {UnitOutcome::kStopped, SerialFate::kReturned}};
    for (const Step& step : steps) {
      UnitRecord unit = Draft("hub-1");
      ASSERT_TRUE(bench->StartUnit(&unit, &series, &error)) << error;
      unit.m_outcome = step.outcome;
      unit.m_endedAt = UtcNowIso8601();
      ASSERT_TRUE(bench->FinishUnit(unit, step.fate, &error)) << error;
    }
    UnitRecord running = Draft("hub-2");  // F003 again, its station still "runs"
    ASSERT_TRUE(bench->StartUnit(&running, &series, &error)) << error;
    fileUnits = *bench->Units("", &error);
  }
  ImportSummary summary;
  ASSERT_TRUE(ImportIntoServerStore(file.string(), m_uri, &summary, &error)) << error;
  EXPECT_EQ(summary.m_units, 4);
  EXPECT_EQ(summary.m_serials, 3);
  EXPECT_EQ(summary.m_counters, 1);
  ASSERT_EQ(summary.m_spent.size(), 1u);
  EXPECT_EQ(summary.m_spent[0].m_serial, "F003");
  EXPECT_EQ(summary.m_spent[0].m_port, "hub-2");

  PgRecordStore* store = Store();
  ASSERT_TRUE(store && store->BeginSession({"line"}, nullptr, &error)) << error;
  const auto units = store->Units("", &error);
  ASSERT_TRUE(units) << error;
  ASSERT_EQ(units->size(), fileUnits.size());
  for (std::size_t i = 0; i < fileUnits.size(); ++i) {
    UnitRecord expected = fileUnits[i];
    expected.m_id = (*units)[i].m_id;
    if (expected.m_outcome == UnitOutcome::kRunning) {
      expected.m_outcome = UnitOutcome::kInterrupted;
      expected.m_message = kInterruptedMessage;
    }
    EXPECT_EQ((*units)[i], expected) << i;
  }
  EXPECT_EQ(Pairs("SELECT serial, state FROM serials"),
            (std::map<std::string, std::string>{
                {"F001", "used"}, {"F002", "failed"}, {"F003", "spent"}}));
  // The series goes on where the bench was.
  UnitRecord next = Draft("p1");
  ASSERT_TRUE(store->StartUnit(&next, &series, &error)) << error;
  EXPECT_EQ(next.m_serial, "F004");

  // Copied twice, or a file whose serial the server knows: nothing copied.
  const fs::path other = m_dir / "other.db";
  {
    auto bench = SqliteRecordStore::Open(other.string(), &error);
    ASSERT_TRUE(bench && bench->BeginSession({"bench-2"}, nullptr, &error)) << error;
    UnitRecord unit = Draft("hub-1");
    const SerialSeries list = [] {
      SerialSeries s;
      s.m_list = {"X1", "F004"};
      s.m_listFile = "list.txt";
      return s;
    }();
    for (int i = 0; i < 2; ++i) {
      unit = Draft("hub-1");
      ASSERT_TRUE(bench->StartUnit(&unit, &list, &error)) << error;
      unit.m_outcome = UnitOutcome::kPassed;
      ASSERT_TRUE(bench->FinishUnit(unit, SerialFate::kUsed, &error)) << error;
    }
  }
  struct Refusal {
    fs::path file;
    const char* says;
  };
  for (const Refusal& r : {Refusal{file, "was copied into this store before"},
                           Refusal{other, "1 serial is in both"}}) {
    const std::string before = Field("SELECT count(*) FROM units");
    EXPECT_FALSE(ImportIntoServerStore(r.file.string(), m_uri, &summary, &error));
    EXPECT_NE(error.find(r.says), std::string::npos) << error;
    EXPECT_EQ(Field("SELECT count(*) FROM units"), before);
  }
  EXPECT_NE(error.find("(F004)"), std::string::npos) << error;
}

}  // namespace
}  // namespace tessarin

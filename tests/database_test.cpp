#include "database.hpp"

#include <chrono>
#include <filesystem>
#include <regex>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "test_support.hpp"

namespace {

using namespace std::chrono;

void exec(Database& db, const std::string& sql) {
  char* err = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(db.handle(), sql.c_str(), nullptr, nullptr, &err)) << sql << ": " << err;
}

int64_t count(Database& db, const std::string& table) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db.handle(), ("SELECT count(*) FROM " + table).c_str(), -1, &st, nullptr);
  sqlite3_step(st);
  int64_t n = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return n;
}

util::SystemTime at_ns(int64_t ns) { return util::SystemTime(duration_cast<system_clock::duration>(nanoseconds(ns))); }

TEST(TimesheetId, IsTheClockInUuidShape) {
  const struct { int64_t ns; const char* id; } kCases[] = {
      {1735689600123456000, "c7b2ca00-687e-4816-8001-687ec7b2ca00"},  // 2025-01-01T00:00:00.123456Z
      {0, "00000000-0000-4000-8000-000000000000"},
      {-5, "00000000-0000-4000-8000-000000000000"},  // before the epoch
      {INT64_MAX, "ffffffff-ffff-4fff-8007-ffffffffffff"},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.id, timesheet_id(at_ns(c.ns))) << c.ns;
}

// SQLite reads a name that begins with "file:" as a URI; a data directory under a home of that shape opens all the
// same, at the path it names.
TEST(Database, OpensUnderAHomeThatLooksLikeAUri) {
  test::TempDir dir;
  struct InDir {
    std::filesystem::path old = std::filesystem::current_path();
    explicit InDir(const std::filesystem::path& p) { std::filesystem::current_path(p); }
    ~InDir() { std::filesystem::current_path(old); }
  } in_dir(dir.path());
  const char* kHomes[] = {"file:home", "file:home?mode=ro", "file:home#part", "file:%2e%2e"};
  for (const char* home : kHomes) {
    auto data_dir = std::filesystem::path(home) / ".quiskon";
    auto db = Database::open(data_dir);
    ASSERT_TRUE(db) << home << ": " << db.error().text();
    EXPECT_TRUE(db->quisk_on("agent")) << home;
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / data_dir / "db" / "quiskon.db")) << home;
  }
}

TEST(Database, QuiskOnStoresOneTimeReadingAndQuiskOffReplacesCounters) {
  test::TempDir dir;
  auto db = Database::open(dir.path());
  ASSERT_TRUE(db);
  auto id = db->quisk_on("agent-x");
  ASSERT_TRUE(id) << id.error().text();
  EXPECT_TRUE(std::regex_match(*id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << *id;
  ASSERT_TRUE(db->quisk_off(*id, 2, 300, 1.5));
  ASSERT_TRUE(db->quisk_off(*id, 1, 10, 0.25));  // replaced, not added to
  ASSERT_TRUE(db->quisk_off("no-such-shift", 9, 9, 9));
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db->handle(), "SELECT agent_id, date, quisked_on_at, quisked_off_at, tasks_completed, "
                     "tokens_used, cost_usd FROM timesheets", -1, &st, nullptr);
  ASSERT_EQ(SQLITE_ROW, sqlite3_step(st));
  auto text = [&](int i) { return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i))); };
  EXPECT_EQ("agent-x", text(0));
  EXPECT_EQ(text(2).substr(0, 10), text(1));  // the date is the start's own date
  const std::regex rfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");
  EXPECT_TRUE(std::regex_match(text(2), rfc3339)) << text(2);
  EXPECT_TRUE(std::regex_match(text(3), rfc3339)) << text(3);
  EXPECT_EQ(1, sqlite3_column_int64(st, 4));
  EXPECT_EQ(10, sqlite3_column_int64(st, 5));
  EXPECT_EQ(0.25, sqlite3_column_double(st, 6));
  EXPECT_EQ(SQLITE_DONE, sqlite3_step(st));
  sqlite3_finalize(st);
}

// Tables made by another writer without column types keep every value as it was stored, which is how values of the
// wrong storage class reach the readers.
class StoredValues : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      auto raw = Database::open(dir_.path());
      ASSERT_TRUE(raw);
      exec(*raw, "DROP TABLE task_history; DROP TABLE agent_configs; DROP TABLE token_ledger;"
                 "CREATE TABLE task_history (id, agent_id, title, description, status, output, output_type, "
                 "tokens_used, cost_usd, duration_ms, started_at, completed_at);"
                 "CREATE TABLE agent_configs (id, name, role, title, department, connection_type, endpoint, "
                 "system_prompt, model, provider, daily_token_budget, daily_cost_budget, avatar_config, config_json,"
                 " created_at, updated_at);"
                 "CREATE TABLE token_ledger (id, agent_id, task_id, model, provider, input_tokens, output_tokens, "
                 "total_tokens, cost_usd, timestamp);");
    }
    auto db = Database::open(dir_.path());  // the schema batch leaves those tables as they are
    ASSERT_TRUE(db);
    db_.emplace(std::move(*db));
  }

  // The JSON of the one table's load, or its error text.
  std::string load(const std::string& table) {
    auto as_text = [](auto r) -> std::string {
      if (!r) return r.error().text();
      util::OrderedJson a = util::OrderedJson::array();
      for (auto& row : *r) a.push_back(row.to_json());
      return util::to_text(a);
    };
    if (table == "task_history") return as_text(db_->load_recent_tasks(-1));
    if (table == "agent_configs") return as_text(db_->load_all_agents());
    return as_text(db_->load_token_ledger(""));
  }

  test::TempDir dir_;
  std::optional<Database> db_;
};

TEST_F(StoredValues, EachFieldTakesOnlyItsStorageClasses) {
  const std::string task = "'t','a','T',NULL,'s',NULL,NULL,1,0.5,2,'x',NULL";
  const std::string agent = "'a','n','r',NULL,NULL,'builtin',NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,'c','u'";
  const std::string entry = "'l','a',NULL,'m','p',1,2,3,0.5,'z'";
  // {table, the row's values with one changed, the load's answer or the part of it that matters}
  const struct { const char* table; std::string from, to, answer; } kCases[] = {
      {"task_history", ",1,0.5,", ",1.5,0.5,", "SQLite error: Invalid column type Real at index: 7, name: tokens_used"},
      {"task_history", "'T'", "5", "SQLite error: Invalid column type Integer at index: 2, name: title"},
      {"task_history", "'x'", "NULL", "SQLite error: Invalid column type Null at index: 10, name: started_at"},
      {"task_history", "'t'", "x'74'", "SQLite error: Invalid column type Blob at index: 0, name: id"},
      {"task_history", "'T',NULL", "'T',CAST(x'ff' AS TEXT)",
       "SQLite error: Conversion error from type Text at index: 3, invalid utf-8 sequence of 1 bytes from index 0"},
      {"task_history", "'s',NULL", "'s',CAST(x'41e282' AS TEXT)",
       "SQLite error: Conversion error from type Text at index: 5, incomplete utf-8 byte sequence from index 1"},
      {"task_history", "'s',NULL", "'s',CAST(x'41e24142' AS TEXT)",
       "SQLite error: Conversion error from type Text at index: 5, invalid utf-8 sequence of 1 bytes from index 1"},
      {"task_history", ",1,0.5,", ",1,3,", R"("cost_usd":3.0)"},  // an integer in a real field reads as a number
      {"agent_configs", "NULL,NULL,NULL,NULL,'c'", "NULL,7,NULL,NULL,'c'", R"("daily_cost_budget":7.0)"},
      {"agent_configs", "NULL,NULL,NULL,NULL,NULL,'c'", "NULL,'9',NULL,NULL,NULL,'c'",
       "SQLite error: Invalid column type Text at index: 10, name: daily_token_budget"},
      {"token_ledger", "0.5", "'0.5'", "SQLite error: Invalid column type Text at index: 8, name: cost_usd"},
      {"token_ledger", "'l','a',NULL", "'l','a',2", "SQLite error: Invalid column type Integer at index: 2, name: task_id"},
  };
  for (const auto& c : kCases) {
    std::string table = c.table;
    std::string good = table == "task_history" ? task : table == "agent_configs" ? agent : entry;
    std::string bad = good;
    ASSERT_NE(std::string::npos, bad.find(c.from)) << c.from;
    bad.replace(bad.find(c.from), c.from.size(), c.to);
    exec(*db_, "DELETE FROM " + table);
    // A good row on each side: a failure must drop them all, not answer part of the list.
    exec(*db_, "INSERT INTO " + table + " VALUES (" + good + ")");
    exec(*db_, "INSERT INTO " + table + " VALUES (" + bad + ")");
    exec(*db_, "INSERT INTO " + table + " VALUES (" + good + ")");
    std::string answer = load(table);
    if (c.answer.rfind("SQLite error: ", 0) == 0) EXPECT_EQ(c.answer, answer) << c.to;
    else EXPECT_NE(std::string::npos, answer.find(c.answer)) << c.to << ": " << answer;
  }
}

TEST(DatabaseSeed, AnExistingLedgerIdStopsTheSeedAfterAgentsAndTasks) {
  test::TempDir dir;
  auto db = Database::open(dir.path());
  ASSERT_TRUE(db);
  TokenLedgerEntry taken;
  taken.id = "tl-002";
  taken.agent_id = "someone";
  taken.model = taken.provider = taken.timestamp = "x";
  ASSERT_TRUE(db->save_token_entry(taken));
  AgentConfigRow mine;
  mine.id = "agent-001";
  mine.name = "Mine";
  ASSERT_TRUE(db->save_agent_config(mine));

  auto r = db->seed_demo_data();
  ASSERT_FALSE(r);
  EXPECT_EQ("SQLite error: UNIQUE constraint failed: token_ledger.id", r.error().text());
  EXPECT_EQ(3, count(*db, "agent_configs"));
  EXPECT_EQ(4, count(*db, "task_history"));
  EXPECT_EQ(2, count(*db, "token_ledger"));  // "tl-001" went in before the clash
  EXPECT_EQ(0, count(*db, "timesheets"));
  auto agents = db->load_all_agents();
  ASSERT_TRUE(agents);
  EXPECT_NE("Mine", (*agents)[0].name);  // the seed's row replaced the user's
}

TEST(DatabaseSeed, SeedsTwelveRowsWithTimesAroundOneClockReading) {
  test::TempDir dir;
  auto db = Database::open(dir.path());
  ASSERT_TRUE(db);
  auto before = system_clock::now();
  ASSERT_TRUE(db->seed_demo_data());
  EXPECT_EQ(3, count(*db, "agent_configs"));
  EXPECT_EQ(4, count(*db, "task_history"));
  EXPECT_EQ(3, count(*db, "token_ledger"));
  EXPECT_EQ(2, count(*db, "timesheets"));

  auto tasks = db->load_recent_tasks(500);
  ASSERT_TRUE(tasks);
  std::vector<std::string> ids;
  for (auto& t : *tasks) ids.push_back(t.id);
  EXPECT_EQ((std::vector<std::string>{"demo-t1", "demo-t2", "demo-m1", "demo-a1"}), ids);
  const auto& t2 = (*tasks)[1];
  EXPECT_EQ("Social Media Calendar \xE2\x80\x94 all posts scheduled and approved.", *t2.output);
  // S - 10800 s and S - 10705 s share S's fraction, so the texts differ only in the clock part.
  EXPECT_EQ(t2.started_at.substr(19), t2.completed_at->substr(19));
  EXPECT_LE((*tasks)[0].started_at, *(*tasks)[0].completed_at);

  // A lower bound 24 hours before S, in the same form, leaves out the entry of 29 hours ago.
  auto ledger = db->load_token_ledger(util::rfc3339(before - hours(24)));
  ASSERT_TRUE(ledger);
  ASSERT_EQ(2u, ledger->size());
  EXPECT_EQ("tl-001", (*ledger)[0].id);
  EXPECT_EQ("tl-003", (*ledger)[1].id);

  auto again = db->seed_demo_data();
  ASSERT_FALSE(again);
  EXPECT_EQ("SQLite error: UNIQUE constraint failed: token_ledger.id", again.error().text());
}

}  // namespace

#include "data/database.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <regex>
#include <set>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "data/database_statement.hpp"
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

TEST(Database, QuiskOnStoresOneTimeReadingAndQuiskOffClosesAnOpenShiftOnce) {
  test::TempDir dir;
  auto db = Database::open(dir.path());
  ASSERT_TRUE(db);
  auto id = db->quisk_on("agent-x");
  ASSERT_TRUE(id) << id.error().text();
  EXPECT_TRUE(std::regex_match(*id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << *id;
  ASSERT_TRUE(db->quisk_off(*id, 2, 300, 1.5));
  ASSERT_TRUE(db->quisk_off(*id, 1, 10, 0.25));  // a closed shift stays as it was closed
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
  EXPECT_EQ(2, sqlite3_column_int64(st, 4));
  EXPECT_EQ(300, sqlite3_column_int64(st, 5));
  EXPECT_EQ(1.5, sqlite3_column_double(st, 6));
  EXPECT_EQ(SQLITE_DONE, sqlite3_step(st));
  sqlite3_finalize(st);
}

// Rows of the timesheets table, by id: end, tasks, tokens, cost.
struct ShiftRow {
  std::optional<std::string> off;
  int64_t tasks;
  int64_t tokens;
  double cost;
  bool operator==(const ShiftRow&) const = default;
};
std::ostream& operator<<(std::ostream& os, const ShiftRow& r) {
  return os << (r.off ? *r.off : "open") << " " << r.tasks << " " << r.tokens << " " << r.cost;
}
std::map<std::string, ShiftRow> shift_rows(Database& db) {
  std::map<std::string, ShiftRow> out;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db.handle(), "SELECT id, quisked_off_at, tasks_completed, tokens_used, cost_usd FROM timesheets",
                     -1, &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW) {
    auto text = [&](int i) -> std::optional<std::string> {
      auto p = sqlite3_column_text(st, i);
      return p ? std::optional<std::string>(reinterpret_cast<const char*>(p)) : std::nullopt;
    };
    out[*text(0)] = {text(1), sqlite3_column_int64(st, 2), sqlite3_column_int64(st, 3), sqlite3_column_double(st, 4)};
  }
  sqlite3_finalize(st);
  return out;
}

// Shifts used to stay open when their agent went or the application ended, and a second Quisk On opened a second
// shift beside the first.
TEST(Database, QuiskOnEndsTheAgentsOpenShiftWhereTheNewOneBegins) {
  test::TempDir dir;
  auto db = Database::open(dir.path());
  ASSERT_TRUE(db);
  auto first = db->quisk_on("a");
  auto other = db->quisk_on("b");
  auto second = db->quisk_on("a");
  ASSERT_TRUE(first && other && second);
  auto rows = shift_rows(*db);
  EXPECT_EQ(std::nullopt, rows[*second].off);
  EXPECT_EQ(std::nullopt, rows[*other].off) << "another agent's shift is left alone";
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db->handle(), "SELECT quisked_on_at FROM timesheets WHERE id = ?1", -1, &st, nullptr);
  sqlite3_bind_text(st, 1, second->c_str(), -1, SQLITE_TRANSIENT);
  ASSERT_EQ(SQLITE_ROW, sqlite3_step(st));
  EXPECT_EQ(std::optional<std::string>(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))), rows[*first].off);
  sqlite3_finalize(st);
}

TEST(Database, CloseOpenShiftsEndsEachAtItsOwnEndWithItsOwnTotals) {
  test::TempDir dir;
  auto db = Database::open(dir.path());
  ASSERT_TRUE(db);
  // One shift per agent; the interface writes its times with a Z, the host with +00:00.
  exec(*db, R"SQL(
    INSERT INTO timesheets (id, agent_id, date, quisked_on_at) VALUES
      ('worked', 'a', 'd', '2026-03-01T08:00:00+00:00'),
      ('late-task', 'b', 'd', '2026-03-01T08:00:00.5+00:00'),
      ('begun-after', 'c', 'd', '2026-03-01T11:00:00+00:00'),
      ('idle', 'e', 'd', '2026-03-01T08:00:00+00:00');
    INSERT INTO timesheets (id, agent_id, date, quisked_on_at, quisked_off_at, tasks_completed, tokens_used, cost_usd)
      VALUES ('closed', 'a', 'd', '2026-03-01T06:00:00+00:00', '2026-03-01T07:00:00+00:00', 7, 70, 7.0);
    INSERT INTO task_history (id, agent_id, title, status, tokens_used, cost_usd, started_at, completed_at) VALUES
      ('before', 'a', 't', 'completed', 100, 1.0, 's', '2026-03-01T07:59:59.999Z'),
      ('done', 'a', 't', 'completed', 10, 0.5, 's', '2026-03-01T08:30:00.000Z'),
      ('broke', 'a', 't', 'failed', 4, 0.25, 's', '2026-03-01T09:00:00.000Z'),
      ('running', 'a', 't', 'in_progress', 1000, 10.0, 's', NULL),
      ('others', 'e2', 't', 'completed', 1000, 10.0, 's', '2026-03-01T08:30:00.000Z'),
      ('after-end', 'b', 't', 'completed', 3, 0.125, 's', '2026-03-01T10:00:20.500Z');
  )SQL");
  const auto end = *util::parse_rfc3339("2026-03-01T10:00:00+00:00");
  auto closed = db->close_open_shifts(end);
  ASSERT_TRUE(closed) << closed.error().text();
  EXPECT_EQ(4u, *closed);
  const struct { const char* id; ShiftRow want; } kCases[] = {
      {"worked", {"2026-03-01T10:00:00+00:00", 1, 14, 0.75}},
      // A task that finished after the given end (the last record of a run before it ended) still counts.
      {"late-task", {"2026-03-01T10:00:20.500+00:00", 1, 3, 0.125}},
      {"begun-after", {"2026-03-01T11:00:00+00:00", 0, 0, 0}},
      {"idle", {"2026-03-01T10:00:00+00:00", 0, 0, 0}},
      {"closed", {"2026-03-01T07:00:00+00:00", 7, 70, 7.0}},
  };
  auto rows = shift_rows(*db);
  for (const auto& c : kCases) EXPECT_EQ(c.want, rows[c.id]) << c.id;
  EXPECT_EQ(0u, *db->close_open_shifts(end));
}

// With no record of when the last run ended, a shift ends at the last work its agent did in it, or where it began.
TEST(Database, CloseOpenShiftsWithoutAnEndKeepsToTheWorkDone) {
  test::TempDir dir;
  auto db = Database::open(dir.path());
  ASSERT_TRUE(db);
  exec(*db, R"SQL(
    INSERT INTO timesheets (id, agent_id, date, quisked_on_at) VALUES
      ('worked', 'a', 'd', '2026-03-01T08:00:00+00:00'), ('idle', 'b', 'd', '2026-03-01T08:00:00.25+00:00');
    INSERT INTO task_history (id, agent_id, title, status, tokens_used, cost_usd, started_at, completed_at) VALUES
      ('done', 'a', 't', 'completed', 10, 0.5, 's', '2026-03-01T08:30:00.000Z');
  )SQL");
  ASSERT_TRUE(db->close_open_shifts(util::SystemTime{}));
  auto rows = shift_rows(*db);
  EXPECT_EQ((ShiftRow{"2026-03-01T08:30:00+00:00", 1, 10, 0.5}), rows["worked"]);
  EXPECT_EQ((ShiftRow{"2026-03-01T08:00:00.25+00:00", 0, 0, 0}), rows["idle"]);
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

  // The same load as the list commands answer it: its text, or its error text.
  std::string load_json(const std::string& table) {
    auto r = table == "task_history"    ? db_->load_recent_tasks_json(-1)
             : table == "agent_configs" ? db_->load_all_agents_json()
                                        : db_->load_token_ledger_json("");
    return r ? *r : r.error().text();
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
      {"task_history", "'T'", "CAST(x'ff' AS TEXT)",
       "SQLite error: Conversion error from type Text at index: 2, invalid utf-8 sequence of 1 bytes from index 0"},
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
    std::string json = load_json(table);
    if (c.answer.rfind("SQLite error: ", 0) == 0) {
      EXPECT_EQ(c.answer, answer) << c.to;
      EXPECT_EQ(c.answer, json) << c.to;
    } else {
      EXPECT_NE(std::string::npos, answer.find(c.answer)) << c.to << ": " << answer;
      EXPECT_EQ(util::OrderedJson::parse(answer), util::OrderedJson::parse(json)) << c.to;
    }
  }
}

// The list commands write their answers as text straight from the rows; read back, each must be the document that
// the records' `to_json` builds, with the same keys in the same order, the same values and the same kind of number.
TEST(DatabaseReads, ListCommandsAnswerTextThatReadsBackAsTheRecordsDocuments) {
  // {case, the text of every text field (an SQL expression), an integer, a real; nullptr: the tables stay empty}
  const struct { const char* name; const char* text; const char* integer; const char* real; bool fails; } kCases[] = {
      {"empty tables", nullptr, "", "", false},
      {"quotes and backslashes", R"('say "hi" \ \\n \u0041 /')", "1", "0.5", false},
      {"control characters", "char(0,1,8,9,10,12,13,27,31,127)||'x'", "2", "0.25", false},
      {"non-ASCII", "'é ü 中文 😀 '||char(8232,8233,65279)", "3", "1.5", false},
      {"empty text", "''", "0", "0.0", false},
      {"integer extremes", "'a'", "9223372036854775807", "-9223372036854775808", false},
      {"negative integer", "'a'", "-9223372036854775808", "-1", false},
      {"real extremes", "'a'", "1", "1.7976931348623157e308", false},
      {"smallest real", "'a'", "1", "4.9406564584124654e-324", false},
      {"fractions", "'a'", "1", "0.1 + 0.2", false},
      {"whole real", "'a'", "1", "100000000000000000000000.0", false},
      {"integer in a real column", "'a'", "1", "7", false},
      {"tiny fraction", "'a'", "1", "0.0000001", false},
      {"infinity is null", "'a'", "1", "-1e999", false},
      {"invalid UTF-8", "CAST(x'41ff42' AS TEXT)", "1", "0.5", true},
      {"cut UTF-8", "CAST(x'41e282' AS TEXT)", "1", "0.5", true},
  };
  // Per table: its list command, the arguments that answer every row, and two rows: every field set, then every
  // optional field NULL. $T, $I and $R stand for the case's text, integer and real.
  const struct { const char* command; const char* args; std::string rows; } kTables[] = {
      {"db_load_token_ledger", R"({"since":""})",
       "INSERT INTO token_ledger VALUES ($T||'1', $T, $T, $T, $T, $I, $I, $I, $R, $T),"
       " ($T||'2', $T, NULL, $T, $T, $I, $I, $I, $R, $T||'2')"},
      {"db_load_recent_tasks", R"({"limit":-1})",
       "INSERT INTO task_history VALUES ($T||'1', $T, $T, $T, $T, $T, $T, $I, $R, $I, $T, $T),"
       " ($T||'2', $T, $T, NULL, $T, NULL, NULL, $I, $R, $I, $T||'2', NULL)"},
      {"db_load_all_agents", "{}",
       "INSERT INTO agent_configs VALUES ($T||'1', $T, $T, $T, $T, $T, $T, $T, $T, $T, $I, $R, $T, $T, $T, $T),"
       " ($T||'2', $T, $T, NULL, NULL, $T, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, $T||'2', $T)"},
  };
  test::TestHost host;
  // The document the records give, as text, or the read's error.
  auto records = [&](const std::string& command) -> std::string {
    auto as_text = [](auto rows) -> std::string {
      if (!rows) return rows.error().text();
      util::OrderedJson list = util::OrderedJson::array();
      for (const auto& row : *rows) list.push_back(row.to_json());
      return util::to_text(list);
    };
    auto db = host.state().db.lock();
    if (command == "db_load_token_ledger") return as_text(db->load_token_ledger(""));
    if (command == "db_load_recent_tasks") return as_text(db->load_recent_tasks(-1));
    return as_text(db->load_all_agents());
  };
  for (const auto& c : kCases) {
    for (const auto& t : kTables) {
      {
        auto db = host.state().db.lock();
        exec(*db, "DELETE FROM token_ledger; DELETE FROM task_history; DELETE FROM agent_configs");
        if (c.text != nullptr) {
          std::string sql = t.rows;
          for (auto [from, to] : {std::pair<std::string, std::string>{"$T", c.text}, {"$I", c.integer}, {"$R", c.real}})
            for (size_t at = sql.find(from); at != std::string::npos; at = sql.find(from, at + to.size()))
              sql.replace(at, from.size(), to);
          exec(*db, sql);
        }
      }
      std::string want = records(t.command);
      auto answer = host.call(t.command, util::Json::parse(t.args));
      ASSERT_EQ(c.fails, !answer) << c.name << ", " << t.command << ": " << want;
      EXPECT_EQ(want, answer ? util::to_text(*answer) : answer.error()) << c.name << ", " << t.command;
      if (c.text == nullptr) EXPECT_EQ("[]", want) << t.command;
    }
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

// ---- Read indexes and reused statements

// The store's read statements, as the commands run them.
const char kRecentTasks[] =
    "SELECT id, agent_id, title, description, status, output, output_type, tokens_used, cost_usd, duration_ms, "
    "started_at, completed_at\n             FROM task_history ORDER BY started_at DESC LIMIT ?1";
const char kAgents[] =
    "SELECT id, name, role, title, department, connection_type, endpoint, system_prompt, model, provider, "
    "daily_token_budget, daily_cost_budget, avatar_config, config_json, created_at, updated_at\n             "
    "FROM agent_configs ORDER BY created_at ASC";
const char kLedger[] =
    "SELECT id, agent_id, task_id, model, provider, input_tokens, output_tokens, total_tokens, cost_usd, "
    "timestamp\n             FROM token_ledger WHERE timestamp >= ?1 ORDER BY timestamp DESC";

// The first column of every row of `sql` with `bind` applied, on a raw connection.
std::vector<std::string> column0(sqlite3* db, const std::string& sql, const std::function<void(sqlite3_stmt*)>& bind) {
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr)) << sqlite3_errmsg(db);
  bind(st);
  std::vector<std::string> out;
  while (sqlite3_step(st) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  return out;
}

std::string query_plan(sqlite3* db, const std::string& sql) {
  std::string plan;
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &st, nullptr));
  while (sqlite3_step(st) == SQLITE_ROW) plan += std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 3))) + "; ";
  sqlite3_finalize(st);
  return plan;
}

// The ids of a read's answer in its order, or its error text.
std::vector<std::string> ids(const util::Result<std::string, DatabaseError>& list) {
  if (!list) return {list.error().text()};
  std::vector<std::string> out;
  for (const auto& row : util::OrderedJson::parse(*list)) out.push_back(row["id"].get<std::string>());
  return out;
}

template <class R>
std::string as_text(const util::Result<std::vector<R>, DatabaseError>& rows) {
  if (!rows) return rows.error().text();
  util::OrderedJson list = util::OrderedJson::array();
  for (const auto& row : *rows) list.push_back(row.to_json());
  return util::to_text(list);
}

// The answer read back and written again, so that it compares with the records' text above.
std::string as_text(const util::Result<std::string, DatabaseError>& list) {
  return list ? util::to_text(util::OrderedJson::parse(*list)) : list.error().text();
}

// Every statement of the connection is at rest: none holds a read open between commands.
void expect_no_statement_busy(Database& db, const std::string& after) {
  for (sqlite3_stmt* st = sqlite3_next_stmt(db.handle(), nullptr); st != nullptr; st = sqlite3_next_stmt(db.handle(), st))
    EXPECT_FALSE(sqlite3_stmt_busy(st)) << after << ": " << sqlite3_sql(st);
}

std::set<sqlite3_stmt*> statements_of(Database& db) {
  std::set<sqlite3_stmt*> out;
  for (sqlite3_stmt* st = sqlite3_next_stmt(db.handle(), nullptr); st != nullptr; st = sqlite3_next_stmt(db.handle(), st))
    out.insert(st);
  return out;
}

// A file written by a build that made only the schema batch: tasks, entries and agents with many equal sort keys,
// stored in shuffled order, some tasks saved twice (which moves them to the end of the table).
void write_old_file(const std::filesystem::path& data_dir) {
  std::filesystem::create_directories(data_dir / "db");
  sqlite3* raw = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open((data_dir / "db" / "quiskon.db").c_str(), &raw));
  auto run = [&](const std::string& sql) {
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr)) << sqlite3_errmsg(raw);
  };
  run("PRAGMA journal_mode=WAL;");
  run(Database::schema_batch());
  std::vector<int> order(300);
  for (int i = 0; i < 300; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  run("BEGIN");
  for (int i : order) {
    std::string n = std::to_string(i), t = "2025-01-" + std::to_string(10 + i % 13) + "T00:00:00.000Z";
    run("INSERT INTO task_history (id, agent_id, title, status, started_at) VALUES ('t" + n + "', 'a', 'T', 's', '" +
        t + "')");
    run("INSERT INTO token_ledger VALUES ('e" + n + "', 'a', NULL, 'm', 'p', 1, 2, 3, 0.5, '" + t + "')");
    run("INSERT INTO agent_configs (id, name, role, connection_type, created_at, updated_at) VALUES ('g" + n +
        "', 'N', 'r', 'builtin', '" + t + "', 'u')");
  }
  for (int i = 0; i < 300; i += 17)
    run("INSERT OR REPLACE INTO task_history (id, agent_id, title, status, started_at) VALUES ('t" +
        std::to_string(i) + "', 'a', 'again', 's', '2025-01-1" + std::to_string(i % 10) + "T00:00:00.000Z')");
  run("COMMIT");
  sqlite3_close(raw);
}

TEST(DatabaseReads, AnOldFileGainsTheIndexesAndEveryReadKeepsItsOrder) {
  test::TempDir dir;
  write_old_file(dir.path());
  // The answers of the old file, read the way the old schema reads them (a sort of the whole table).
  const int64_t kLimits[] = {1, 5, 40, 500, -1};
  const char* kSince[] = {"", "2025-01-15", "2025-01-22T00:00:00.000Z", "2026"};
  std::vector<std::vector<std::string>> old_tasks, old_ledger;
  std::vector<std::string> old_agents;
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open((dir.path() / "db" / "quiskon.db").c_str(), &raw));
    EXPECT_NE(std::string::npos, query_plan(raw, kRecentTasks).find("TEMP B-TREE")) << "not the old file's plan";
    for (int64_t limit : kLimits)
      old_tasks.push_back(column0(raw, kRecentTasks, [&](sqlite3_stmt* st) { sqlite3_bind_int64(st, 1, limit); }));
    for (const char* since : kSince)
      old_ledger.push_back(column0(raw, kLedger, [&](sqlite3_stmt* st) {
        sqlite3_bind_text(st, 1, since, -1, SQLITE_STATIC);
      }));
    old_agents = column0(raw, kAgents, [](sqlite3_stmt*) {});
    sqlite3_close(raw);
  }

  auto db = Database::open(dir.path());
  ASSERT_TRUE(db) << db.error().text();
  const auto& made = Database::read_indexes();
  ASSERT_FALSE(made.empty());
  for (const auto& sql : made) {
    std::smatch name;
    ASSERT_TRUE(std::regex_search(sql, name, std::regex("EXISTS (\\w+) ON"))) << sql;
    EXPECT_EQ(1, count(*db, "sqlite_master WHERE type = 'index' AND name = '" + name[1].str() + "'")) << sql;
  }
  EXPECT_EQ(static_cast<int64_t>(6 + made.size()), count(*db, "sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"));
  // Both reads walk an index in the order they answer: no sort of the table.
  std::string tasks_plan = query_plan(db->handle(), kRecentTasks);
  EXPECT_NE(std::string::npos, tasks_plan.find("USING INDEX idx_task_history_started_at")) << tasks_plan;
  EXPECT_EQ(std::string::npos, tasks_plan.find("TEMP B-TREE")) << tasks_plan;
  std::string ledger_plan = query_plan(db->handle(), kLedger);
  EXPECT_NE(std::string::npos, ledger_plan.find("USING INDEX idx_token_ledger_timestamp (timestamp>?)")) << ledger_plan;
  EXPECT_EQ(std::string::npos, ledger_plan.find("TEMP B-TREE")) << ledger_plan;
  std::string agents_plan = query_plan(db->handle(), kAgents);
  EXPECT_NE(std::string::npos, agents_plan.find("USING INDEX idx_agent_configs_created_at")) << agents_plan;
  EXPECT_EQ(std::string::npos, agents_plan.find("TEMP B-TREE")) << agents_plan;

  for (size_t i = 0; i < std::size(kLimits); ++i) {
    auto json = db->load_recent_tasks_json(kLimits[i]);
    ASSERT_TRUE(json) << json.error().text();
    EXPECT_EQ(old_tasks[i], ids(json)) << "limit " << kLimits[i];
    EXPECT_EQ(as_text(db->load_recent_tasks(kLimits[i])), as_text(json)) << "limit " << kLimits[i];
  }
  for (size_t i = 0; i < std::size(kSince); ++i) {
    auto json = db->load_token_ledger_json(kSince[i]);
    ASSERT_TRUE(json) << json.error().text();
    EXPECT_EQ(old_ledger[i], ids(json)) << "since " << kSince[i];
    EXPECT_EQ(as_text(db->load_token_ledger(kSince[i])), as_text(json)) << "since " << kSince[i];
  }
  EXPECT_EQ(old_agents, ids(db->load_all_agents_json()));
  EXPECT_EQ(as_text(db->load_all_agents()), as_text(db->load_all_agents_json()));

  // A build that does not know the new index still starts on the file (its schema batch runs again) and reads it.
  sqlite3* older = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open((dir.path() / "db" / "quiskon.db").c_str(), &older));
  EXPECT_EQ(SQLITE_OK, sqlite3_exec(older, Database::schema_batch().c_str(), nullptr, nullptr, nullptr));
  EXPECT_EQ(old_tasks[3], column0(older, kRecentTasks, [](sqlite3_stmt* st) { sqlite3_bind_int64(st, 1, 500); }));
  sqlite3_close(older);
}

// A table of an older form that lacks the indexed column still opens; its reads fail as they always did.
TEST(DatabaseReads, AFileThatCannotTakeAnIndexStillOpens) {
  test::TempDir dir;
  {
    auto db = Database::open(dir.path());
    ASSERT_TRUE(db);
    exec(*db, "DROP TABLE task_history; CREATE TABLE task_history (id TEXT PRIMARY KEY, agent_id TEXT, status TEXT)");
  }
  auto db = Database::open(dir.path());
  ASSERT_TRUE(db) << db.error().text();
  EXPECT_EQ("SQLite error: no such column: title", db->load_recent_tasks_json(5).error().text());
  EXPECT_TRUE(db->load_token_ledger_json(""));
}

TEST(DatabaseReads, ReusedStatementsAnswerAlikeAcrossRepeatedAndInterleavedCommands) {
  test::TempDir dir;
  auto db = Database::open(dir.path());
  ASSERT_TRUE(db);
  // A second connection prepares every read afresh: what each answer must be.
  sqlite3* fresh = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open((dir.path() / "db" / "quiskon.db").c_str(), &fresh));
  auto expect_reads = [&](const std::string& step) {
    for (int64_t limit : {2, -1})
      EXPECT_EQ(column0(fresh, kRecentTasks, [&](sqlite3_stmt* st) { sqlite3_bind_int64(st, 1, limit); }),
                ids(db->load_recent_tasks_json(limit)))
          << step << ", limit " << limit;
    for (const char* since : {"", "2025-03"})
      EXPECT_EQ(column0(fresh, kLedger, [&](sqlite3_stmt* st) { sqlite3_bind_text(st, 1, since, -1, SQLITE_STATIC); }),
                ids(db->load_token_ledger_json(since)))
          << step << ", since " << since;
    EXPECT_EQ(column0(fresh, "SELECT id FROM agent_configs ORDER BY created_at ASC", [](auto) {}),
              ids(db->load_all_agents_json()))
        << step;
    EXPECT_EQ(as_text(db->load_recent_tasks(-1)), as_text(db->load_recent_tasks_json(-1))) << step;
    EXPECT_EQ(as_text(db->load_token_ledger("")), as_text(db->load_token_ledger_json(""))) << step;
    EXPECT_EQ(as_text(db->load_all_agents()), as_text(db->load_all_agents_json())) << step;
    expect_no_statement_busy(*db, step);
  };
  auto task = [](std::string id, std::string started, std::optional<std::string> output) {
    TaskHistoryRow t;
    t.id = std::move(id);
    t.agent_id = "a";
    t.title = "T";
    t.status = "completed";
    t.output = std::move(output);
    t.started_at = std::move(started);
    return t;
  };
  auto entry = [](std::string id, std::string at) {
    TokenLedgerEntry e;
    e.id = std::move(id);
    e.agent_id = "a";
    e.model = e.provider = "m";
    e.timestamp = std::move(at);
    return e;
  };
  auto agent = [](std::string id, std::string created) {
    AgentConfigRow a;
    a.id = std::move(id);
    a.name = "N";
    a.role = "r";
    a.connection_type = "builtin";
    a.created_at = std::move(created);
    a.updated_at = "u";
    return a;
  };

  expect_reads("empty");
  std::set<sqlite3_stmt*> kept;
  for (int round = 0; round < 3; ++round) {
    std::string r = std::to_string(round);
    // Values bound by the round before must not leak into this one: the output is left out every other time.
    ASSERT_TRUE(db->save_task(task("t" + r, "2025-0" + std::to_string(3 - round) + "-01", round % 2 ? std::nullopt
                                                                                                  : std::optional<std::string>("out"))));
    ASSERT_TRUE(db->save_task(task("t0", "2025-05-0" + r, std::nullopt)));  // replaced each round
    ASSERT_TRUE(db->save_token_entry(entry("e" + r, "2025-0" + std::to_string(2 + round) + "-01")));
    auto dup = db->save_token_entry(entry("e" + r, "2025-09-09"));
    ASSERT_FALSE(dup);
    EXPECT_EQ("SQLite error: UNIQUE constraint failed: token_ledger.id", dup.error().text());
    ASSERT_TRUE(db->save_agent_config(agent("g" + r, "2025-0" + std::to_string(5 - round) + "-01")));
    ASSERT_TRUE(db->save_agent_config(agent("gone", "2025")));
    ASSERT_TRUE(db->delete_agent_config("gone"));
    auto shift = db->quisk_on("a");
    ASSERT_TRUE(shift);
    ASSERT_TRUE(db->quisk_off(*shift, round, round, round));
    expect_reads("round " + r);
    if (round == 0) kept = statements_of(*db);
    else EXPECT_EQ(kept, statements_of(*db)) << "round " << r << ": a statement was prepared again";
  }
  auto outputs = *db->load_recent_tasks(-1);
  for (const auto& t : outputs) EXPECT_EQ(t.id == "t2" ? std::optional<std::string>("out") : std::nullopt, t.output) << t.id;

  // A read that stops at a bad value hands its statement back at rest, and the next read starts over.
  exec(*db, "UPDATE task_history SET tokens_used = 1.5 WHERE id = 't1'");
  EXPECT_EQ("SQLite error: Invalid column type Real at index: 7, name: tokens_used",
            db->load_recent_tasks_json(-1).error().text());
  expect_no_statement_busy(*db, "failed read");
  exec(*db, "UPDATE task_history SET tokens_used = 1 WHERE id = 't1'");
  expect_reads("after a failed read");
  sqlite3_close(fresh);
}

TEST(DatabaseReads, OneTextLentTwiceGivesEachUserItsOwnStatement) {
  test::TempDir dir;
  auto db = Database::open(dir.path());
  ASSERT_TRUE(db);
  exec(*db, "INSERT INTO token_ledger VALUES ('e1', 'a', NULL, 'm', 'p', 1, 2, 3, 0.5, '2025-01-01'),"
            "('e2', 'a', NULL, 'm', 'p', 1, 2, 3, 0.5, '2025-02-01')");
  StatementCache cache(db->handle());
  auto read_all = [](Statement& st) {
    std::vector<std::string> out;
    while (*st.step()) out.push_back(*st.text(0));
    return out;
  };
  {
    auto a = cache.get(kLedger);
    ASSERT_TRUE(a);
    a->bind(1, std::string(""));
    ASSERT_TRUE(*a->step());  // `a` stays open on its first row while `b` reads the same text
    EXPECT_EQ("e2", *a->text(0));
    {
      auto b = cache.get(kLedger);
      ASSERT_TRUE(b);
      b->bind(1, std::string("2025-01-15"));
      EXPECT_EQ(std::vector<std::string>{"e2"}, read_all(*b));
    }
    ASSERT_TRUE(*a->step());
    EXPECT_EQ("e1", *a->text(0));
  }
  EXPECT_EQ(1u, statements_of(*db).size());  // the second user's own went with it; the kept one stays
  for (int i = 0; i < 3; ++i) {
    auto again = cache.get(kLedger);
    ASSERT_TRUE(again);
    again->bind(1, std::string(""));
    EXPECT_EQ((std::vector<std::string>{"e2", "e1"}), read_all(*again));
  }
  EXPECT_EQ(1u, statements_of(*db).size());
}

}  // namespace

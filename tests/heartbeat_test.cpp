/*
 * Checks how the last moment of a run is kept on disk and how the next start uses it. The second
 * test puts an open shift and a stored moment in place before it calls close_shifts_left_open,
 * because that call takes its closing time from the old moment and then overwrites it with the
 * current one.
 */
#include "host/heartbeat.hpp"

#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "data/database.hpp"
#include "util/paths.hpp"
#include "test_support.hpp"

namespace {

TEST(Heartbeat, KeepsTheLastMomentAndReadsNothingElse) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "db");
  EXPECT_EQ(std::nullopt, heartbeat::read_last_seen(dir.path())) << "no file yet";
  // The quarter second must survive the round trip; a value cut to whole seconds would fail the
  // comparison below.
  const auto t = *util::parse_rfc3339("2026-03-01T10:00:00.25+00:00");
  ASSERT_TRUE(heartbeat::write_last_seen(dir.path(), t));
  EXPECT_EQ(t, heartbeat::read_last_seen(dir.path()));
  // The last text has no UTC offset, which RFC 3339 requires, so it counts as unreadable like the
  // others.
  for (const char* text : {"", "yesterday\n", "2026-03-01T10:00:00"}) {
    ASSERT_TRUE(util::write_file(dir.path() / "db" / "last_seen", text));
    EXPECT_EQ(std::nullopt, heartbeat::read_last_seen(dir.path())) << text;
  }
}

// A shift left open by a run that was killed used to stay open, and the next start counted the hours the
// application was closed into it.
TEST(Heartbeat, StartUpClosesWhatTheLastRunLeftOpenAtItsLastMomentThenRecordsThisRun) {
  test::TempDir dir;
  auto db = Database::open(dir.path());
  ASSERT_TRUE(db);
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(db->handle(),
                                    "INSERT INTO timesheets (id, agent_id, date, quisked_on_at) VALUES "
                                    "('s', 'a', 'd', '2026-03-01T08:00:00+00:00')",
                                    nullptr, nullptr, nullptr));
  ASSERT_TRUE(heartbeat::write_last_seen(dir.path(), *util::parse_rfc3339("2026-03-01T09:15:00Z")));
  // Taken before the call as the lower bound for the moment it records.
  const auto before = std::chrono::system_clock::now();
  heartbeat::close_shifts_left_open(*db, dir.path());
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db->handle(), "SELECT quisked_off_at FROM timesheets WHERE id = 's'", -1, &st, nullptr);
  ASSERT_EQ(SQLITE_ROW, sqlite3_step(st));
  EXPECT_EQ("2026-03-01T09:15:00+00:00", std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))));
  sqlite3_finalize(st);
  auto now = heartbeat::read_last_seen(dir.path());
  ASSERT_TRUE(now);
  EXPECT_GE(*now, before);
}

}  // namespace

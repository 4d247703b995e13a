/*
 * Checks what start-up leaves on disk: the directory tree under $HOME, the session token file and
 * the SQLite database. ensure_quiskon_dirs is given no path, so its test points $HOME at a
 * temporary directory through ScopedHome, while the token and database calls take the directory as
 * an argument. Results are then read back through the file system or the raw sqlite3 handle, not
 * just taken from the return value.
 */
#include "data/directory.hpp"
#include "host/session_token.hpp"
#include "data/database.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "test_support.hpp"
#include "util/fd.hpp"
#include "util/paths.hpp"

namespace {

namespace fs = std::filesystem;

TEST(Directory, CreatesSubdirsInOrderAndStopsAtFirstFailure) {
  test::TempDir home;
  test::ScopedHome h(home.path() / "new-home");
  auto dir = directory::ensure_quiskon_dirs();
  ASSERT_TRUE(dir);
  for (auto sub : directory::kSubdirs) EXPECT_TRUE(fs::is_directory(*dir / sub)) << sub;
  EXPECT_TRUE(directory::ensure_quiskon_dirs());  // a complete directory is fine

  test::TempDir home2;
  test::ScopedHome h2(home2.path());
  fs::create_directories(home2.path() / ".quiskon");
  // A regular file sits where the db directory belongs, so creating it fails with EEXIST (17).
  // Finding agents present and office absent then shows where the call stopped.
  std::ofstream(home2.path() / ".quiskon" / "db") << "x";
  auto failed = directory::ensure_quiskon_dirs();
  ASSERT_FALSE(failed);
  EXPECT_EQ((home2.path() / ".quiskon" / "db").string(), failed.error().path());
  EXPECT_EQ("CreateFailed { path: \"" + (home2.path() / ".quiskon" / "db").string() +
                "\", source: Os { code: 17, kind: AlreadyExists, message: \"File exists\" } }",
            failed.error().debug());
  EXPECT_TRUE(fs::is_directory(home2.path() / ".quiskon" / "agents"));
  EXPECT_FALSE(fs::exists(home2.path() / ".quiskon" / "office"));
}

TEST(SessionToken, UrlSafeAndFileRewrittenWith0600) {
  test::TempDir dir;
  // Longer than a token, so a write that did not truncate would leave a tail. The 0644 mode shows
  // that an existing file is tightened too.
  std::ofstream(dir.path() / ".session_token") << "old content that is longer than the token itself, surely";
  ::chmod((dir.path() / ".session_token").c_str(), 0644);
  auto a = session_token::generate();
  auto b = session_token::generate();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->view(), b->view());
  ASSERT_TRUE(session_token::write_token_file(dir.path(), *a));
  auto text = util::read_file(dir.path() / ".session_token");
  EXPECT_EQ(a->view(), *text);
  EXPECT_EQ(43u, text->size());
  EXPECT_EQ(std::string::npos, text->find_first_not_of(
                                   "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"));
  struct stat st{};
  ::stat((dir.path() / ".session_token").c_str(), &st);
  EXPECT_EQ(0600u, st.st_mode & 0777);
  // The encoding itself, against RFC 4648's URL-safe alphabet.
  const unsigned char bytes[] = {0xfb, 0xff, 0xbf};
  // The bits 11111011 11111111 10111111 regroup as 62, 63, 62, 63, the two characters that differ
  // from plain Base64. One byte alone gives 62 and, filled up with zero bits, 48, which is w.
  EXPECT_EQ("-_-_", session_token::base64_url_nopad(bytes, 3));
  EXPECT_EQ("-w", session_token::base64_url_nopad(bytes, 1));
}

TEST(SessionToken, OnlyARegularFileTakesTheToken) {
  // A FIFO used to hold the start until something read it, and then to hand the token to that reader.
  test::TempDir dir;
  auto token = session_token::generate();
  ASSERT_TRUE(token);
  const auto path = dir.path() / ".session_token";
  ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600));
  EXPECT_FALSE(session_token::write_token_file(dir.path(), *token));
  util::Fd reader(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader);
  // With a reader present the FIFO could be opened for writing, so this refusal has to come from
  // the file's type.
  EXPECT_FALSE(session_token::write_token_file(dir.path(), *token));
  char buf[64];
  // Zero (no writer) or -1 (nothing to read yet): either way no byte of the token reached the
  // pipe.
  EXPECT_LE(::read(reader.get(), buf, sizeof buf), 0);
}

TEST(Database, OpenCreatesWalSchemaAndReopensUnchanged) {
  test::TempDir dir;
  {
    auto db = Database::open(dir.path());
    ASSERT_TRUE(db) << db.error().text();
    EXPECT_EQ(2646u, Database::schema_batch().size());
  }
  auto again = Database::open(dir.path());
  ASSERT_TRUE(again);
  sqlite3* raw = again->handle();
  auto scalar = [&](const char* sql) {
    sqlite3_stmt* st = nullptr;
    // A statement that fails to prepare leaves st null, and stepping that does not give
    // SQLITE_ROW, so bad SQL yields an empty string and fails the comparison.
    sqlite3_prepare_v2(raw, sql, -1, &st, nullptr);
    std::string out;
    if (sqlite3_step(st) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return out;
  };
  EXPECT_EQ("wal", scalar("PRAGMA journal_mode;"));
  EXPECT_EQ("4", scalar("SELECT count(*) FROM sqlite_master WHERE type='table'"));
  EXPECT_EQ(std::to_string(6 + Database::read_indexes().size()),
            scalar("SELECT count(*) FROM sqlite_master WHERE type='index' AND name LIKE 'idx_%'"));
}

TEST(Database, OpenFailsWithSqliteErrorWhenTheFileIsADirectory) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "db" / "quiskon.db");
  auto db = Database::open(dir.path());
  ASSERT_FALSE(db);
  EXPECT_EQ(DatabaseError::Kind::Sqlite, db.error().kind());
  EXPECT_EQ(0u, db.error().debug().rfind("Sqlite(", 0));
}

}  // namespace

#include "database.hpp"

#include <sqlite3.h>

#include "directory.hpp"
#include "util/json.hpp"
#include "util/os_error.hpp"

std::string DatabaseError::text() const {
  switch (kind_) {
    case Kind::Sqlite: return "SQLite error: " + message_;
    case Kind::Io: return "IO error: " + util::os_error(errno_);
  }
  // Reached only if `kind_` holds a value outside the enum; a new Kind needs its own case above.
  return "";
}

std::string DatabaseError::debug() const {
  switch (kind_) {
    // Going through JSON quotes and escapes the message, so a double quote inside it comes out as
    // \" and cannot end the quoted part early.
    case Kind::Sqlite: return "Sqlite(" + util::to_text(util::Json(message_)) + ")";
    case Kind::Io: return "Io(" + util::os_error_debug(errno_) + ")";
  }
  return "";
}

namespace {

// SQLite keeps each table's statement text in the file, so this layout is part of the database's form.
const char kSchemaBatch[] = R"SQL(
            CREATE TABLE IF NOT EXISTS token_ledger (
                id TEXT PRIMARY KEY,
                agent_id TEXT NOT NULL,
                task_id TEXT,
                model TEXT NOT NULL,
                provider TEXT NOT NULL,
                input_tokens INTEGER NOT NULL,
                output_tokens INTEGER NOT NULL,
                total_tokens INTEGER NOT NULL,
                cost_usd REAL NOT NULL,
                timestamp TEXT NOT NULL
            );

            CREATE TABLE IF NOT EXISTS task_history (
                id TEXT PRIMARY KEY,
                agent_id TEXT NOT NULL,
                title TEXT NOT NULL,
                description TEXT,
                status TEXT NOT NULL,
                output TEXT,
                output_type TEXT,
                tokens_used INTEGER NOT NULL DEFAULT 0,
                cost_usd REAL NOT NULL DEFAULT 0,
                duration_ms INTEGER NOT NULL DEFAULT 0,
                started_at TEXT NOT NULL,
                completed_at TEXT
            );

            CREATE TABLE IF NOT EXISTS agent_configs (
                id TEXT PRIMARY KEY,
                name TEXT NOT NULL,
                role TEXT NOT NULL,
                title TEXT,
                department TEXT,
                connection_type TEXT NOT NULL,
                endpoint TEXT,
                system_prompt TEXT,
                model TEXT,
                provider TEXT,
                daily_token_budget INTEGER,
                daily_cost_budget REAL,
                avatar_config TEXT,
                config_json TEXT,
                created_at TEXT NOT NULL,
                updated_at TEXT NOT NULL
            );

            CREATE TABLE IF NOT EXISTS timesheets (
                id TEXT PRIMARY KEY,
                agent_id TEXT NOT NULL,
                date TEXT NOT NULL,
                quisked_on_at TEXT NOT NULL,
                quisked_off_at TEXT,
                tasks_completed INTEGER NOT NULL DEFAULT 0,
                tokens_used INTEGER NOT NULL DEFAULT 0,
                cost_usd REAL NOT NULL DEFAULT 0
            );

            CREATE INDEX IF NOT EXISTS idx_token_ledger_agent ON token_ledger(agent_id);
            CREATE INDEX IF NOT EXISTS idx_token_ledger_timestamp ON token_ledger(timestamp);
            CREATE INDEX IF NOT EXISTS idx_task_history_agent ON task_history(agent_id);
            CREATE INDEX IF NOT EXISTS idx_task_history_status ON task_history(status);
            CREATE INDEX IF NOT EXISTS idx_timesheets_agent ON timesheets(agent_id);
            CREATE INDEX IF NOT EXISTS idx_timesheets_date ON timesheets(date);
        )SQL";

// The connection owns the message and its next call may overwrite it, so call this straight after
// the failure; the error keeps its own copy.
DatabaseError last_error(sqlite3* db) { return DatabaseError::sqlite(sqlite3_errmsg(db)); }

// Finalizes its statement on every way out of a scope; finalizing null does nothing. Do not copy
// one, since both copies would finalize the same statement.
struct Stmt {
  sqlite3_stmt* s = nullptr;
  ~Stmt() { sqlite3_finalize(s); }
};

// Runs every statement of `sql` in turn, each stepped once; rows they answer are ignored.
util::Result<void, DatabaseError> run_batch(sqlite3* db, const char* sql) {
  const char* tail = sql;
  while (tail != nullptr && *tail != '\0') {
    Stmt st;
    // Compiles only the first statement and moves `tail` past it. The schema takes ten passes
    // (four tables, six indexes) and an eleventh that finds just the trailing blanks.
    if (sqlite3_prepare_v2(db, tail, -1, &st.s, &tail) != SQLITE_OK) return util::Err(last_error(db));
    if (st.s == nullptr) break;  // only white space left
    int rc = sqlite3_step(st.s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return util::Err(last_error(db));
  }
  return util::Ok{};
}

}  // namespace

const std::string& Database::schema_batch() {
  static const std::string text(kSchemaBatch);
  return text;
}

Database::~Database() {
  // A moved-from Database holds null and closes nothing, so the connection is closed once.
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

util::Result<Database, DatabaseError> Database::open(const std::filesystem::path& data_dir) {
  auto dir = data_dir / "db";
  // SQLite creates a missing file but not its parent folders, so this comes before the open.
  if (auto r = directory::create_dir_all(dir); !r) return util::Err(DatabaseError::io(r.error()));
  auto file = dir / "quiskon.db";
  sqlite3* raw = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
  // SQLite can hand back a handle even when opening fails. Owning it before `rc` is checked lets
  // every return below close it.
  Database db(raw);
  if (rc != SQLITE_OK) {
    // The handle is null when SQLite could not allocate it; the text then comes from the code
    // alone. The message is copied before `db` closes the connection.
    std::string msg = raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return util::Err(DatabaseError::sqlite(msg));
  }
  sqlite3_extended_result_codes(raw, 1);
  // Set before the batches below, which may need locks that another connection holds.
  sqlite3_busy_timeout(raw, 5000);
  if (auto r = run_batch(raw, "PRAGMA journal_mode=WAL;"); !r) return util::Err(std::move(r).error());
  if (auto r = run_batch(raw, kSchemaBatch); !r) return util::Err(std::move(r).error());
  return db;
}

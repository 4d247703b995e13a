/*
 * Keeps the program's task history, token ledger, agent configurations and timesheets in one
 * SQLite file and offers them as commands. Opening makes the directory, connection, journal mode,
 * tables and read indexes in that order, since each step needs the one before. A command reads its
 * arguments first, then takes the database lock and calls a method, which fetches a kept statement
 * by its SQL text and runs it. List reads share one stepping loop that fills either a vector of
 * records or JSON text. Errors travel back as values and become plain text only in the command's
 * answer.
 */
#include "data/database.hpp"

#include <cstdio>
#include <iterator>

#include <sqlite3.h>

#include "host/app.hpp"
#include "data/database_statement.hpp"
#include "data/directory.hpp"
#include "host/lib.hpp"
#include "host/lib_dispatch.hpp"
#include "util/json.hpp"
#include "util/log.hpp"
#include "util/os_error.hpp"

std::string DatabaseError::text() const {
  // The switch names each kind without a default, so the empty string after it is reached only by
  // a value outside these two.
  switch (kind_) {
    case Kind::Sqlite: return "SQLite error: " + message_;
    case Kind::Io: return "IO error: " + util::os_error(errno_);
  }
  return "";
}

std::string DatabaseError::debug() const {
  switch (kind_) {
    // The message goes through the JSON writer so that it comes out quoted and escaped: the
    // message no such table: x gives Sqlite("no such table: x"), and a quote or line break inside
    // it cannot end the text early.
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

// Indexes for the store's own reads, made after the schema batch so that its text, which is part of the file's
// form, stays as it is: an existing file gains them at its next start, and a build that does not know them reads
// and writes the file as before. Each runs in the direction its read answers, so that a forward scan gives rows of
// equal sort key in the order the sort gave them without it (the order they were stored in): every answer stays as
// it was. The ledger's filter and order are already served by `idx_token_ledger_timestamp` of the batch.
const char* const kReadIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_task_history_started_at ON task_history(started_at DESC)",
    "CREATE INDEX IF NOT EXISTS idx_agent_configs_created_at ON agent_configs(created_at)",
};

// Runs every statement of `sql` in turn, each stepped once; rows they answer are ignored.
util::Result<void, DatabaseError> run_batch(sqlite3* db, std::string_view sql) {
  // Prepare compiles only the first statement of the text and reports in `used` how many bytes it
  // took. Cutting those bytes off brings the next statement to the front, until nothing is left. A
  // failure ends the batch at once, and the statements before it stay done, because no transaction
  // is opened here.
  while (!sql.empty()) {
    size_t used = 0;
    auto st = Statement::prepare(db, sql, &used);
    if (!st) return util::Err(std::move(st).error());
    if (auto r = st->step(); !r) return util::Err(std::move(r).error());
    // With nothing consumed the text would never get shorter, and the loop would not end.
    if (used == 0) break;
    sql.remove_prefix(used);
  }
  return util::Ok{};
}

// Statements of two lines join them with a line break and 13 spaces.
#define NEXT_LINE "\n             "

// Replacing deletes the row with the same id and inserts a new one, so a column left out of this
// list would fall back to its default or NULL instead of keeping its old value. The new row also
// gets a new rowid, which can move it among tasks of equal `started_at`.
const char kSaveTask[] =
    "INSERT OR REPLACE INTO task_history (id, agent_id, title, description, status, output, output_type, "
    "tokens_used, cost_usd, duration_ms, started_at, completed_at)" NEXT_LINE
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";
// No OR REPLACE here: an entry once in the ledger is not overwritten by a second one with its id.
const char kSaveTokenEntry[] =
    "INSERT INTO token_ledger (id, agent_id, task_id, model, provider, input_tokens, output_tokens, total_tokens, "
    "cost_usd, timestamp)" NEXT_LINE
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
// `created_at` is replaced along with the rest, and the agent list is sorted by it. A caller that
// edits an agent has to pass the stored value back, or the agent changes its place in the list.
const char kSaveAgentConfig[] =
    "INSERT OR REPLACE INTO agent_configs (id, name, role, title, department, connection_type, endpoint, "
    "system_prompt, model, provider, daily_token_budget, daily_cost_budget, avatar_config, config_json, created_at, "
    "updated_at)" NEXT_LINE
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)";
// Only the configuration goes. The tables declare no foreign keys, so tasks, ledger entries and
// timesheets of the agent keep their rows.
const char kDeleteAgentConfig[] = "DELETE FROM agent_configs WHERE id = ?1";
// The columns stand in the same order as in the matching save statement. Rows are read by
// position, so a column added or moved here has to be changed in the record's reader as well.
const char kLoadAllAgents[] =
    "SELECT id, name, role, title, department, connection_type, endpoint, system_prompt, model, provider, "
    "daily_token_budget, daily_cost_budget, avatar_config, config_json, created_at, updated_at" NEXT_LINE
    "FROM agent_configs ORDER BY created_at ASC";
// A limit of 0 gives an empty list, as LIMIT 0 does in SQL.
const char kLoadRecentTasks[] =
    "SELECT id, agent_id, title, description, status, output, output_type, tokens_used, cost_usd, duration_ms, "
    "started_at, completed_at" NEXT_LINE
    "FROM task_history ORDER BY started_at DESC LIMIT ?1";
// The comparison goes character by character, so it follows time only while all timestamps share
// one format and offset. A bare date works as a bound: "2024-05-01" is a prefix of
// "2024-05-01T09:00:00Z" and sorts before it, so that whole day is included.
const char kLoadTokenLedger[] =
    "SELECT id, agent_id, task_id, model, provider, input_tokens, output_tokens, total_tokens, cost_usd, "
    "timestamp" NEXT_LINE
    "FROM token_ledger WHERE timestamp >= ?1 ORDER BY timestamp DESC";

#undef NEXT_LINE

// Steps a prepared read to its end, adding each row to `out` with `add(st, out)`; the first failure drops them all.
template <class Out, class Add>
util::Result<Out, DatabaseError> collect(util::Result<Statement, DatabaseError> st, Out out, Add add) {
  // Callers hand over the result of fetching the statement unchecked; its error is passed on here,
  // so each read needs only this one place to handle it.
  if (!st) return util::Err(std::move(st).error());
  while (true) {
    auto more = st->step();
    if (!more) return util::Err(std::move(more).error());
    // A step answers true while it stands on a row and false after the last one. A read without
    // rows therefore returns `out` as it came in, which is a success and not an error.
    if (!*more) return out;
    if (auto r = add(*st, out); !r) return util::Err(std::move(r).error());
  }
}

// The row is added empty and then filled in place, which saves a move. If reading it fails, the
// half-filled row goes away with the whole vector.
template <class R>
util::Result<std::vector<R>, DatabaseError> collect_records(util::Result<Statement, DatabaseError> st) {
  return collect(std::move(st), std::vector<R>(), [](const Statement& s, std::vector<R>& rows) {
    return read_record(s, rows.emplace_back());
  });
}

template <class R>
util::Result<std::string, DatabaseError> collect_json(util::Result<Statement, DatabaseError> st, size_t& last_size) {
  // Room for the last answer plus an eighth: after a text of 8000 bytes the next starts with 9000,
  // so a list that grew a little still fits. The first read starts from 0. The size is a hint and
  // does not limit the answer.
  util::JsonWriter out(last_size + last_size / 8);
  out.begin_array();
  auto written = collect(std::move(st), std::move(out), append_record_json<R>);
  if (!written) return util::Err(std::move(written).error());
  // The array is closed only after every row was written, so a failed read never yields a text
  // that looks complete.
  written->end_array();
  std::string text = written->take();
  // Remembered on success only; a failed read leaves the hint of the last good answer.
  last_size = text.size();
  return text;
}

// The statement with its one parameter bound.
template <class V>
util::Result<Statement, DatabaseError> with_parameter(util::Result<Statement, DatabaseError> st, const V& v) {
  // An error passes through untouched, so a fetch can be wrapped in this call without a check
  // between them.
  if (st) st->bind(1, v);
  return st;
}

}  // namespace

// Built on the first call and kept for the life of the process, so the returned reference stays
// valid; the language makes that first call safe between threads.
const std::string& Database::schema_batch() {
  static const std::string text(kSchemaBatch);
  return text;
}

const std::vector<std::string>& Database::read_indexes() {
  static const std::vector<std::string> texts(std::begin(kReadIndexes), std::end(kReadIndexes));
  return texts;
}

// Takes ownership of `db`, which may be null after a failed open; the destructor allows for that.
Database::Database(sqlite3* db) : db_(db), statements_(std::make_unique<StatementCache>(db)) {}

Database::Database(Database&& o) noexcept
    : db_(o.db_), statements_(std::move(o.statements_)), answer_sizes_(o.answer_sizes_) {
  // Without this the moved-from object would close the connection that the new one now uses.
  // `open` relies on it when it returns its local object.
  o.db_ = nullptr;
}

Database::~Database() {
  // Prepared statements belong to the connection, so they are dropped first; one still alive would
  // keep the connection from really closing.
  statements_.reset();
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

util::Result<Database, DatabaseError> Database::open(const std::filesystem::path& data_dir) {
  auto dir = data_dir / "db";
  // SQLite creates a missing file but not a missing directory, so this has to come before the
  // open.
  if (auto r = directory::create_dir_all(dir); !r) return util::Err(DatabaseError::io(r.error()));
  // SQLite reads a name that begins with "file:" as a URI, which a relative home directory may well do; an
  // absolute path never does.
  std::error_code ec;
  auto file = std::filesystem::absolute(dir / "quiskon.db", ec);
  if (ec) return util::Err(DatabaseError::io(ec.value()));
  sqlite3* raw = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
  // Owned before `rc` is looked at, because SQLite usually hands out a handle even when opening
  // fails. From here on every return path closes it.
  Database db(raw);
  if (rc != SQLITE_OK) {
    // The handle is null only when SQLite could not allocate it, and then the text has to come
    // from the code alone. The message is copied into a string because the handle it belongs to is
    // closed on return.
    std::string msg = raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return util::Err(DatabaseError::sqlite(msg));
  }
  sqlite3_extended_result_codes(raw, 1);
  // Set before the first statement, so that switching the journal mode and creating tables also
  // wait up to five seconds for another connection's lock instead of failing at once.
  sqlite3_busy_timeout(raw, 5000);
  if (auto r = run_batch(raw, "PRAGMA journal_mode=WAL;"); !r) return util::Err(std::move(r).error());
  // Runs at every start: IF NOT EXISTS leaves present tables untouched, which also means that a
  // column added to the batch does not reach an existing file.
  if (auto r = run_batch(raw, kSchemaBatch); !r) return util::Err(std::move(r).error());
  // Without an index the reads answer the same, only slower; a file that cannot take one (a table of an older
  // form without the column, a read-only file) still opens.
  for (const char* sql : kReadIndexes)
    if (auto r = run_batch(raw, sql); !r) util::logger("database")->warn("Index not made: {}", r.error().text());
  return db;
}

std::string timesheet_id(util::SystemTime t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  // Instants before the epoch all become 0 and so share one id. The 128-bit type keeps the shift
  // by 74 below defined, which it would not be on 64 bits.
  unsigned __int128 n = ns < 0 ? 0 : static_cast<unsigned __int128>(ns);
  auto bits = [&](int shift, int width) {
    return static_cast<unsigned long long>((n >> shift) & ((static_cast<unsigned __int128>(1) << width) - 1));
  };
  // A 64-bit count has no bits from 74 upward, so the XOR changes nothing and the last group is
  // simply the low 48 bits, repeating the first two groups.
  auto group5 = static_cast<unsigned long long>(bits(0, 48) ^ static_cast<unsigned long long>(n >> 74));
  char buf[40];
  // The fixed 4 is the UUID version digit, and OR with 0x8000 makes the fourth group start with 8
  // to b. For 1700000000000000000 ns, hex 17979cfe362a0000, the id is
  // 362a0000-9cfe-4797-8001-9cfe362a0000. That is 36 characters and the terminator, within the
  // buffer's 40.
  std::snprintf(buf, sizeof buf, "%08llx-%04llx-4%03llx-%04llx-%012llx", bits(0, 32), bits(32, 16), bits(48, 12),
                bits(60, 14) | 0x8000, group5);
  return buf;
}

util::Result<void, DatabaseError> Database::save_task(const TaskHistoryRow& task) {
  return run_with(statements_->get(kSaveTask), task);
}

util::Result<void, DatabaseError> Database::save_token_entry(const TokenLedgerEntry& entry) {
  return run_with(statements_->get(kSaveTokenEntry), entry);
}

util::Result<void, DatabaseError> Database::save_agent_config(const AgentConfigRow& config) {
  return run_with(statements_->get(kSaveAgentConfig), config);
}

util::Result<void, DatabaseError> Database::delete_agent_config(const std::string& agent_id) {
  auto st = with_parameter(statements_->get(kDeleteAgentConfig), agent_id);
  if (!st) return util::Err(std::move(st).error());
  return st->run();
}

util::Result<std::vector<AgentConfigRow>, DatabaseError> Database::load_all_agents() {
  return collect_records<AgentConfigRow>(statements_->get(kLoadAllAgents));
}

util::Result<std::vector<TaskHistoryRow>, DatabaseError> Database::load_recent_tasks(int64_t limit) {
  return collect_records<TaskHistoryRow>(with_parameter(statements_->get(kLoadRecentTasks), limit));
}

util::Result<std::vector<TokenLedgerEntry>, DatabaseError> Database::load_token_ledger(const std::string& since) {
  return collect_records<TokenLedgerEntry>(with_parameter(statements_->get(kLoadTokenLedger), since));
}

util::Result<std::string, DatabaseError> Database::load_all_agents_json() {
  // Each list keeps its own size hint, so a short agent list does not shrink the room given to a
  // long ledger.
  return collect_json<AgentConfigRow>(statements_->get(kLoadAllAgents), answer_sizes_.agents);
}

util::Result<std::string, DatabaseError> Database::load_recent_tasks_json(int64_t limit) {
  return collect_json<TaskHistoryRow>(with_parameter(statements_->get(kLoadRecentTasks), limit),
                                      answer_sizes_.recent_tasks);
}

util::Result<std::string, DatabaseError> Database::load_token_ledger_json(const std::string& since) {
  return collect_json<TokenLedgerEntry>(with_parameter(statements_->get(kLoadTokenLedger), since),
                                        answer_sizes_.ledger);
}

// ---- Commands

namespace database {
namespace {

// A command with nothing to return answers JSON null on success.
lib::CommandResult answer(util::Result<void, DatabaseError> r) {
  if (!r) return util::Err(r.error().text());
  return util::OrderedJson(nullptr);
}

// A list read answers with the text it wrote.
lib::CommandResult answer(util::Result<std::string, DatabaseError> r) {
  if (!r) return util::Err(r.error().text());
  return shell::AnswerValue::from_text(std::move(*r));
}

// Reads one record argument and, when it reads, saves it under the database lock.
template <class R>
lib::SyncCommand save_command(std::string key, util::Result<void, DatabaseError> (Database::*save)(const R&)) {
  return [key = std::move(key), save](lib::Args& args, App& app) -> lib::CommandResult {
    R row = args.record<R>(key, R::from_json);
    // Checked before the lock is taken, so a malformed record neither waits for the database nor
    // writes to it.
    if (args.failure()) return util::Err(*args.failure());
    // The lock is a temporary that lives to the end of this full expression, so it is held while
    // the statement runs. Taking a reference out of it and using that in a later statement would
    // run without the lock.
    return answer((*app.state().db.lock().*save)(row));
  };
}

}  // namespace

void register_commands(lib::CommandTable& table) {
  table.add_sync("db_quisk_on", [](lib::Args& args, App& app) -> lib::CommandResult {
    std::string agent_id = args.text("agentId");
    if (args.failure()) return util::Err(*args.failure());
    // The lock is released at the end of this line; the id or error is an own value and is used
    // after that.
    auto id = app.state().db.lock()->quisk_on(agent_id);
    if (!id) return util::Err(id.error().text());
    return util::OrderedJson(std::move(*id));
  });
  table.add_sync("db_quisk_off", [](lib::Args& args, App& app) -> lib::CommandResult {
    std::string id = args.text("timesheetId");
    int64_t tasks = args.integer("tasks");
    int64_t tokens = args.integer("tokens");
    double cost = args.number("cost");
    // One check covers the four reads above; none of their values is used before it.
    if (args.failure()) return util::Err(*args.failure());
    return answer(app.state().db.lock()->quisk_off(id, tasks, tokens, cost));
  });
  table.add_sync("db_save_task", save_command<TaskHistoryRow>("task", &Database::save_task));
  table.add_sync("db_save_token_entry", save_command<TokenLedgerEntry>("entry", &Database::save_token_entry));
  table.add_sync("db_save_agent_config", save_command<AgentConfigRow>("config", &Database::save_agent_config));
  table.add_sync("db_delete_agent_config", [](lib::Args& args, App& app) -> lib::CommandResult {
    std::string agent_id = args.text("agentId");
    if (args.failure()) return util::Err(*args.failure());
    return answer(app.state().db.lock()->delete_agent_config(agent_id));
  });
  table.add_sync("db_load_all_agents", [](lib::Args&, App& app) -> lib::CommandResult {
    return answer(app.state().db.lock()->load_all_agents_json());
  });
  table.add_sync("db_load_recent_tasks", [](lib::Args& args, App& app) -> lib::CommandResult {
    int64_t limit = args.integer("limit");
    if (args.failure()) return util::Err(*args.failure());
    return answer(app.state().db.lock()->load_recent_tasks_json(limit));
  });
  table.add_sync("db_load_token_ledger", [](lib::Args& args, App& app) -> lib::CommandResult {
    std::string since = args.text("since");
    if (args.failure()) return util::Err(*args.failure());
    return answer(app.state().db.lock()->load_token_ledger_json(since));
  });
  // The lock is held across the whole seed, so no other command runs between its statements.
  table.add_sync("db_seed_demo_data", [](lib::Args&, App& app) -> lib::CommandResult {
    return answer(app.state().db.lock()->seed_demo_data());
  });
}

}  // namespace database

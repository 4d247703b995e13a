#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/database_error.hpp"
#include "data/database_rows.hpp"
#include "util/json.hpp"
#include "util/result.hpp"
#include "util/rfc3339.hpp"

struct sqlite3;
class StatementCache;
namespace lib { class CommandTable; }

// The one open SQLite connection of the process. It has no SQLite mutex of its own: every use must hold
// `AppState.db`, which also guards the connection's prepared statements. Each operation takes its one statement
// (prepared at its first use and kept with the connection), binds every value as a parameter, runs it and hands it
// back reset; a failure is `DatabaseError::Sqlite` with SQLite's message, or for a stored value that does not fit its field
// "Invalid column type {class} at index: {i}, name: {column}" / "Conversion error from type Text at index: {i}, {why}".
class Database {
 public:
  // Creates `db` under `data_dir`, opens `db/quiskon.db` by its absolute path, which never reads as a URI (read-write,
  // created when missing, extended result codes, 5000 ms busy timeout), sets WAL journal mode, runs the schema
  // batch and then adds the read indexes (`read_indexes`); an index that cannot be made is logged and left out.
  static util::Result<Database, DatabaseError> open(const std::filesystem::path& data_dir);

  Database(Database&& o) noexcept;
  Database& operator=(Database&&) = delete;
  Database(const Database&) = delete;
  ~Database();

  sqlite3* handle() const { return db_; }

  // Opens a shift for `agent_id` and returns its timesheet id (made from the clock, see `timesheet_id`). A shift of
  // the agent still open is closed first, as `close_open_shifts` closes it at this moment: an agent never has two.
  util::Result<std::string, DatabaseError> quisk_on(const std::string& agent_id);
  // Closes the open shift `timesheet_id` now with the given counters. An unknown id, or a shift already closed,
  // changes nothing and succeeds.
  util::Result<void, DatabaseError> quisk_off(const std::string& timesheet_id, int64_t tasks, int64_t tokens,
                                              double cost);
  // Closes every open shift and answers how many it closed. A shift ends at `end`, but never before its start nor
  // before the last task its agent finished within it; its counters become the shift's own: the agent's tasks that
  // finished within it, the completed ones counted, the tokens and cost of all of them summed. All or none.
  util::Result<size_t, DatabaseError> close_open_shifts(util::SystemTime end);
  // Insert or replace by id.
  util::Result<void, DatabaseError> save_task(const TaskHistoryRow& task);
  // A plain insert: an id already stored fails with SQLite's unique-constraint message.
  util::Result<void, DatabaseError> save_token_entry(const TokenLedgerEntry& entry);
  // Insert or replace by id.
  util::Result<void, DatabaseError> save_agent_config(const AgentConfigRow& config);
  // An unknown id changes nothing and succeeds.
  util::Result<void, DatabaseError> delete_agent_config(const std::string& agent_id);

  // Oldest `created_at` first.
  util::Result<std::vector<AgentConfigRow>, DatabaseError> load_all_agents();
  // Latest `started_at` first; a negative `limit` is no limit.
  util::Result<std::vector<TaskHistoryRow>, DatabaseError> load_recent_tasks(int64_t limit);
  // Rows whose `timestamp` is at or after `since` compared as text, latest first.
  util::Result<std::vector<TokenLedgerEntry>, DatabaseError> load_token_ledger(const std::string& since);

  // The same reads as the commands answer them: the compact JSON text of the array of the records' JSON objects,
  // each row written from the statement straight into the text. It reads back as the array of `to_json()` of the
  // loads above.
  util::Result<std::string, DatabaseError> load_all_agents_json();
  util::Result<std::string, DatabaseError> load_recent_tasks_json(int64_t limit);
  util::Result<std::string, DatabaseError> load_token_ledger_json(const std::string& since);

  // Writes the demonstration agents, tasks, ledger entries and shifts, with times relative to now. Stops at the
  // first failing statement; rows written before it stay.
  util::Result<void, DatabaseError> seed_demo_data();

  // The text of the schema batch, exactly as it is run.
  static const std::string& schema_batch();
  // The indexes made after the schema batch for the store's own reads, each one statement.
  static const std::vector<std::string>& read_indexes();

 private:
  explicit Database(sqlite3* db);
  // `close_open_shifts` (of `agent_id` only, when given) inside a transaction the caller holds.
  util::Result<size_t, DatabaseError> close_open_shifts_in_transaction(util::SystemTime end,
                                                                     const std::optional<std::string>& agent_id);
  sqlite3* db_;
  std::unique_ptr<StatementCache> statements_;  // dropped before the connection is closed
  // The length of each list read's last answer: the next one is written into room of that size, so that a large
  // answer is not moved again and again as it grows.
  struct AnswerSizes {
    size_t agents = 0, recent_tasks = 0, ledger = 0;
  } answer_sizes_;
};

// A timesheet id: the UUID-shaped text of the nanoseconds since the epoch at `t` (0 before it). Equal instants give
// equal ids.
std::string timesheet_id(util::SystemTime t);

namespace database {

// The store's commands: `db_quisk_on` ... `db_load_token_ledger` and `db_seed_demo_data`.
void register_commands(lib::CommandTable& table);

}  // namespace database

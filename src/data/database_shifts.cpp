// The store's shifts: opened and closed by command, and closed by the host itself when the agent begins another,
// when the application ends, and at start-up for those that a run cut short left open.
#include "data/database.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "data/database_statement.hpp"
#include "util/rfc3339.hpp"

namespace {

// Statements of two lines join them with a line break and 13 spaces.
#define NEXT_LINE "\n             "

const char kQuiskOn[] =
    "INSERT INTO timesheets (id, agent_id, date, quisked_on_at, tasks_completed, tokens_used, cost_usd)" NEXT_LINE
    "VALUES (?1, ?2, ?3, ?4, 0, 0, 0.0)";
// A shift is closed once: a later close (the panel's shift that an agent's own punch already ended, then its
// disconnect) would move its end past the next shift's start.
const char kQuiskOff[] =
    "UPDATE timesheets SET quisked_off_at = ?1, tasks_completed = ?2, tokens_used = ?3, cost_usd = ?4" NEXT_LINE
    "WHERE id = ?5 AND quisked_off_at IS NULL";
const char kOpenShifts[] = "SELECT id, agent_id, quisked_on_at FROM timesheets WHERE quisked_off_at IS NULL";
const char kOpenShiftsOf[] =
    "SELECT id, agent_id, quisked_on_at FROM timesheets WHERE quisked_off_at IS NULL AND agent_id = ?1";
// The interface writes its times with a Z and the host with +00:00: they compare as instants, never as text.
const char kLastFinish[] =
    "SELECT completed_at FROM task_history WHERE agent_id = ?1 AND julianday(completed_at) >= julianday(?2)" NEXT_LINE
    "ORDER BY julianday(completed_at) DESC LIMIT 1";
const char kShiftTotals[] =
    "SELECT COALESCE(SUM(status = 'completed'), 0), COALESCE(SUM(tokens_used), 0), COALESCE(SUM(cost_usd), 0.0)"
    NEXT_LINE "FROM task_history WHERE agent_id = ?1" NEXT_LINE
    "AND julianday(completed_at) BETWEEN julianday(?2) AND julianday(?3)";

#undef NEXT_LINE

struct OpenShift {
  std::string id, agent_id, start;
};

struct Totals {
  int64_t tasks = 0, tokens = 0;
  double cost = 0;
};

// One transaction on the connection: rolled back when dropped before `commit`.
class Transaction {
 public:
  static util::Result<Transaction, DatabaseError> begin(StatementCache& statements) {
    auto st = statements.get("BEGIN IMMEDIATE");
    if (!st) return util::Err(std::move(st).error());
    if (auto r = st->run(); !r) return util::Err(std::move(r).error());
    return Transaction(statements);
  }
  Transaction(Transaction&& o) noexcept : statements_(o.statements_), open_(o.open_) { o.open_ = false; }
  Transaction(const Transaction&) = delete;
  ~Transaction() {
    if (!open_) return;
    if (auto st = statements_.get("ROLLBACK")) (void)st->run();
  }
  util::Result<void, DatabaseError> commit() {
    auto st = statements_.get("COMMIT");
    if (!st) return util::Err(std::move(st).error());
    if (auto r = st->run(); !r) return r;
    open_ = false;
    return util::Ok{};
  }

 private:
  explicit Transaction(StatementCache& statements) : statements_(statements) {}
  StatementCache& statements_;
  bool open_ = true;
};

util::Result<std::vector<OpenShift>, DatabaseError> open_shifts(StatementCache& statements,
                                                                const std::optional<std::string>& agent_id) {
  auto st = statements.get(agent_id ? kOpenShiftsOf : kOpenShifts);
  if (!st) return util::Err(std::move(st).error());
  if (agent_id) st->bind(1, *agent_id);
  std::vector<OpenShift> out;
  for (;;) {
    auto more = st->step();
    if (!more) return util::Err(std::move(more).error());
    if (!*more) return out;
    auto id = st->text(0);
    auto agent = st->text(1);
    auto start = st->text(2);
    if (!id) return util::Err(std::move(id).error());
    if (!agent) return util::Err(std::move(agent).error());
    if (!start) return util::Err(std::move(start).error());
    out.push_back({std::move(*id), std::move(*agent), std::move(*start)});
  }
}

// The shift's end: `end`, but never before its start nor before the last task its agent finished within it, so a
// shift never spans less than the work it holds.
util::Result<std::string, DatabaseError> end_of(StatementCache& statements, const OpenShift& shift,
                                                util::SystemTime end) {
  auto st = statements.get(kLastFinish);
  if (!st) return util::Err(std::move(st).error());
  st->bind(1, shift.agent_id);
  st->bind(2, shift.start);
  auto row = st->step();
  if (!row) return util::Err(std::move(row).error());
  if (*row) {
    auto finished = st->text(0);
    if (!finished) return util::Err(std::move(finished).error());
    if (auto t = util::parse_rfc3339(*finished); t && *t > end) end = *t;
  }
  if (auto start = util::parse_rfc3339(shift.start); start && *start >= end) return shift.start;
  return util::rfc3339(end);
}

// What the agent did within the shift: its tasks that finished in it, the completed ones counted, the tokens and
// the cost of all of them summed.
util::Result<Totals, DatabaseError> totals_of(StatementCache& statements, const OpenShift& shift,
                                              const std::string& end) {
  auto st = statements.get(kShiftTotals);
  if (!st) return util::Err(std::move(st).error());
  st->bind(1, shift.agent_id);
  st->bind(2, shift.start);
  st->bind(3, end);
  auto row = st->step();
  if (!row) return util::Err(std::move(row).error());
  Totals t;
  if (!*row) return t;
  auto tasks = st->integer(0);
  auto tokens = st->integer(1);
  auto cost = st->real(2);
  if (!tasks) return util::Err(std::move(tasks).error());
  if (!tokens) return util::Err(std::move(tokens).error());
  if (!cost) return util::Err(std::move(cost).error());
  return Totals{*tasks, *tokens, *cost};
}

util::Result<void, DatabaseError> close_shift(StatementCache& statements, const std::string& id,
                                              const std::string& end, const Totals& t) {
  auto st = statements.get(kQuiskOff);
  if (!st) return util::Err(std::move(st).error());
  st->bind(1, end);
  st->bind(2, t.tasks);
  st->bind(3, t.tokens);
  st->bind(4, t.cost);
  st->bind(5, id);
  return st->run();
}

}  // namespace

util::Result<size_t, DatabaseError> Database::close_open_shifts_in_transaction(
    util::SystemTime end, const std::optional<std::string>& agent_id) {
  auto open = open_shifts(*statements_, agent_id);
  if (!open) return util::Err(std::move(open).error());
  for (const auto& shift : *open) {
    auto at = end_of(*statements_, shift, end);
    if (!at) return util::Err(std::move(at).error());
    auto totals = totals_of(*statements_, shift, *at);
    if (!totals) return util::Err(std::move(totals).error());
    if (auto r = close_shift(*statements_, shift.id, *at, *totals); !r) return util::Err(std::move(r).error());
  }
  return open->size();
}

util::Result<size_t, DatabaseError> Database::close_open_shifts(util::SystemTime end) {
  auto tx = Transaction::begin(*statements_);
  if (!tx) return util::Err(std::move(tx).error());
  auto closed = close_open_shifts_in_transaction(end, std::nullopt);
  if (!closed) return closed;
  if (auto r = tx->commit(); !r) return util::Err(std::move(r).error());
  return closed;
}

util::Result<std::string, DatabaseError> Database::quisk_on(const std::string& agent_id) {
  std::string id = timesheet_id(std::chrono::system_clock::now());
  // The date and the start come from one reading, so a shift begun just before midnight keeps that day's date.
  auto now = std::chrono::system_clock::now();
  auto tx = Transaction::begin(*statements_);
  if (!tx) return util::Err(std::move(tx).error());
  // One agent has one shift at a time: one still open ends where this one begins.
  if (auto r = close_open_shifts_in_transaction(now, agent_id); !r) return util::Err(std::move(r).error());
  auto st = statements_->get(kQuiskOn);
  if (!st) return util::Err(std::move(st).error());
  st->bind(1, id);
  st->bind(2, agent_id);
  st->bind(3, util::utc_date(now));
  st->bind(4, util::rfc3339(now));
  if (auto r = st->run(); !r) return util::Err(std::move(r).error());
  if (auto r = tx->commit(); !r) return util::Err(std::move(r).error());
  return id;
}

util::Result<void, DatabaseError> Database::quisk_off(const std::string& timesheet_id, int64_t tasks,
                                                      int64_t tokens, double cost) {
  return close_shift(*statements_, timesheet_id, util::rfc3339_now(), Totals{tasks, tokens, cost});
}

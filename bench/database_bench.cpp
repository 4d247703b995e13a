// The store through the dispatcher, each figure beside the same work done with the SQLite C API on the same
// database in the same run.
//
//   SaveTask/<dir>: 10,000 `db_save_task` requests (JSON text parsed as the shell does, then dispatched) against
//     10,000 inserts of the same rows with the C API, once through one reused prepared statement (`ratio`) and once
//     preparing each insert (`ratio_prepare_each`); ratio = C API time / dispatcher time. <dir> 0 is the system
//     temp directory (a real disk), 1 is /dev/shm (no sync cost, so the host's own work shows most).
//   Load<read>/<stored rows>: one read command dispatched to its answer (the value handed to the shell, then
//     dropped) against the same query stepped with the C API through a reused statement, every column read by its
//     type; the two take turns. The time shown is the command's; `x_sqlite` = command time / C API time,
//     `ns_per_row` the command's time per row answered, `text_x_sqlite` the same ratio when the answer is also
//     made the compact text the shell sends (a command that wrote its own text hands it over as it is),
//     `x_sqlite_copy` the command's time over the C API's when that also copies every text into one buffer.
//     LoadRecentTasks: limit 500 over 1k / 100k / 1M stored tasks. LoadTokenLedger: every entry of 10k / 1M
//     (a `since` before them all). LoadAllAgents: 10 / 1k / 10k agents.
//
// The default run leaves out the million-row stores; QUISKON_BENCH_LARGE=1 adds them (about 1 GB of disk and a few
// minutes).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "host/app.hpp"
#include "data/database.hpp"
#include "host/lib.hpp"
#include "host/lib_dispatch.hpp"
#include "util/async_runtime.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class NullShell : public shell::Shell {
 public:
  util::Result<void, std::string> build(const shell::AppConfig&, shell::Hooks) override { return util::Ok{}; }
  int run() override { return 0; }
  void post(std::function<void()> fn) override { fn(); }
  void emit(std::string, util::OrderedJson) override {}
};

// A fresh data directory with an open store, the full command table and an application handle around it.
class Host {
 public:
  explicit Host(const fs::path& parent) {
    dir_ = parent / ("quiskon-bench-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    fs::create_directories(dir_);
    auto db = Database::open(dir_);
    auto token = session_token::generate();
    if (!db || !token) std::abort();
    state_.reset(new AppState{std::move(*token), util::Guarded<std::shared_ptr<AgentServer>>(),
                              util::Guarded<VaultManager>(dir_ / "keys" / "vault.enc"),
                              util::Guarded<Database>(std::move(*db)), dir_});
    runtime_ = std::make_unique<util::AsyncRuntime>(1, 1);
    app_ = std::make_unique<App>(shell_, *runtime_, *state_);
    table_ = lib::build_command_table();
  }
  ~Host() {
    runtime_.reset();
    app_.reset();
    state_.reset();
    fs::remove_all(dir_);
  }

  // Dispatches one request from its JSON text; aborts on an error answer, which would make the figure meaningless.
  // The answer is dropped, or kept in `keep`.
  void call(const std::string& cmd, const std::string& args_text, std::optional<shell::AnswerValue>* keep = nullptr) {
    bool ok = false;
    shell::CommandRequest req{cmd, util::Json::parse(args_text), [&](shell::Answer a) {
                                ok = a.has_value();
                                benchmark::DoNotOptimize(a);
                                if (ok && keep != nullptr) keep->emplace(std::move(*a));
                              }};
    if (!lib::dispatch_command(table_, *app_, req) || !ok) std::abort();
  }

  sqlite3* handle() { return state_->db.lock()->handle(); }

 private:
  static inline int counter_ = 0;
  fs::path dir_;
  NullShell shell_;
  std::unique_ptr<AppState> state_;
  std::unique_ptr<util::AsyncRuntime> runtime_;
  std::unique_ptr<App> app_;
  lib::CommandTable table_;
};

constexpr int kSaveRows = 10000;
constexpr int kStoredRows = 100000;

std::string started_at(int i) {
  // Spread over many days, in no particular order, so the sort has work to do.
  int k = (i * 7919) % kStoredRows;
  char buf[40];
  std::snprintf(buf, sizeof buf, "2025-%02d-%02dT%02d:%02d:%02d.000Z", 1 + k % 12, 1 + k % 28, k % 24, k % 60,
                (k / 60) % 60);
  return buf;
}

std::string task_args(int i) {
  return R"({"task":{"id":"task-)" + std::to_string(i) + R"(","agent_id":"agent-001","title":"Write the weekly report",)"
         R"("description":"Summarise what the office did this week","status":"completed",)"
         R"("output":"The week went well: twelve tasks done, two blocked.","output_type":"text",)"
         R"("tokens_used":1234,"cost_usd":0.0185,"duration_ms":45000,"started_at":")" +
         started_at(i) + R"(","completed_at":"2025-06-01T10:00:45.000Z"}})";
}

const char kInsert[] =
    "INSERT OR REPLACE INTO task_history (id, agent_id, title, description, status, output, output_type, "
    "tokens_used, cost_usd, duration_ms, started_at, completed_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";

// Inserts rows first..last-1 with the C API, one autocommit statement each. With `reuse` one prepared statement
// serves every row; without it each insert prepares and finalises its own, as each command does.
void insert_direct(sqlite3* db, int first, int last, bool reuse = true) {
  sqlite3_stmt* st = nullptr;
  auto text = [&](int i, const std::string& s) { sqlite3_bind_text(st, i, s.data(), (int)s.size(), SQLITE_TRANSIENT); };
  for (int i = first; i < last; ++i) {
    if (st == nullptr) sqlite3_prepare_v2(db, kInsert, -1, &st, nullptr);
    text(1, "task-" + std::to_string(i));
    text(2, "agent-001");
    text(3, "Write the weekly report");
    text(4, "Summarise what the office did this week");
    text(5, "completed");
    text(6, "The week went well: twelve tasks done, two blocked.");
    text(7, "text");
    sqlite3_bind_int64(st, 8, 1234);
    sqlite3_bind_double(st, 9, 0.0185);
    sqlite3_bind_int64(st, 10, 45000);
    text(11, started_at(i));
    text(12, "2025-06-01T10:00:45.000Z");
    if (sqlite3_step(st) != SQLITE_DONE) std::abort();
    if (reuse) {
      sqlite3_reset(st);
    } else {
      sqlite3_finalize(st);
      st = nullptr;
    }
  }
  sqlite3_finalize(st);
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void SaveTask(benchmark::State& state) {
  fs::path parent = state.range(0) == 0 ? fs::temp_directory_path() : fs::path("/dev/shm");
  if (!fs::is_directory(parent)) {
    state.SkipWithError("no such directory");
    return;
  }
  constexpr int kChunk = 500;  // the three writers take turns, so disk and machine load hit them alike
  double dispatch_s = 0, reuse_s = 0, prepare_s = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Host through_commands(parent), reused(parent), prepared(parent);
    std::vector<std::string> requests;
    for (int i = 0; i < kSaveRows; ++i) requests.push_back(task_args(i));
    state.ResumeTiming();
    for (int first = 0; first < kSaveRows; first += kChunk) {
      auto t0 = Clock::now();
      for (int i = first; i < first + kChunk; ++i) through_commands.call("db_save_task", requests[i]);
      dispatch_s += seconds_since(t0);
      auto t1 = Clock::now();
      insert_direct(reused.handle(), first, first + kChunk, true);
      reuse_s += seconds_since(t1);
      auto t2 = Clock::now();
      insert_direct(prepared.handle(), first, first + kChunk, false);
      prepare_s += seconds_since(t2);
    }
  }
  double n = static_cast<double>(state.iterations()) * kSaveRows;
  state.counters["dispatch_rows_per_s"] = n / dispatch_s;
  state.counters["capi_rows_per_s"] = n / reuse_s;
  state.counters["capi_prepare_each_rows_per_s"] = n / prepare_s;
  state.counters["ratio"] = reuse_s / dispatch_s;
  state.counters["ratio_prepare_each"] = prepare_s / dispatch_s;
}
BENCHMARK(SaveTask)->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Reads

// Fills a table with the C API in one transaction: `sql` inserts one row, `bind(st, i)` binds row i.
void fill(sqlite3* db, const char* sql, int rows, const std::function<void(sqlite3_stmt*, int)>& bind) {
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  for (int i = 0; i < rows; ++i) {
    bind(st, i);
    if (sqlite3_step(st) != SQLITE_DONE) std::abort();
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

void bind_text(sqlite3_stmt* st, int i, const std::string& s) {
  sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// An RFC 3339 time within 2025 for `k` seconds after its start; rows are stored in no particular order of it.
std::string time_text(int64_t k) {
  int64_t day = (k / 86400) % 365;
  char buf[40];
  std::snprintf(buf, sizeof buf, "2025-%02d-%02dT%02d:%02d:%02d.000Z", 1 + static_cast<int>(day / 31 % 12),
                1 + static_cast<int>(day % 28), static_cast<int>(k / 3600 % 24), static_cast<int>(k / 60 % 60),
                static_cast<int>(k % 60));
  return buf;
}

// A number of [0, n) for each i, every one once (n is never a multiple of the large prime).
int64_t scatter(int64_t i, int64_t n) { return (i * 1000003) % n; }

void fill_tasks(sqlite3* db, int rows) {
  fill(db, kInsert, rows, [&](sqlite3_stmt* st, int i) {
    bind_text(st, 1, "task-" + std::to_string(i));
    bind_text(st, 2, "agent-" + std::to_string(i % 50));
    bind_text(st, 3, "Write the weekly report for the team");
    bind_text(st, 4, "Summarise what the office did this week, with the blockers and who owns them");
    bind_text(st, 5, i % 7 == 0 ? "failed" : "completed");
    bind_text(st, 6, "The week went well: twelve tasks done, two blocked on review. Next week: the launch post, "
                     "the pricing page and the onboarding survey.");
    bind_text(st, 7, "markdown");
    sqlite3_bind_int64(st, 8, 1000 + i % 5000);
    sqlite3_bind_double(st, 9, 0.0185 + (i % 100) * 0.001);
    sqlite3_bind_int64(st, 10, 45000 + i % 1000);
    // Two tasks to each second: ties in the sort key, whose order must hold too.
    bind_text(st, 11, time_text(scatter(i, rows) / 2 * 7));
    bind_text(st, 12, "2025-12-31T10:00:45.000Z");
  });
}

void fill_ledger(sqlite3* db, int rows) {
  const char sql[] =
      "INSERT INTO token_ledger (id, agent_id, task_id, model, provider, input_tokens, output_tokens, total_tokens, "
      "cost_usd, timestamp) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
  fill(db, sql, rows, [&](sqlite3_stmt* st, int i) {
    char id[40];
    std::snprintf(id, sizeof id, "%08x-%04x-4%03x-8%03x-%012x", i, i % 65536, i % 4096, (i * 7) % 4096, i * 13);
    bind_text(st, 1, id);
    bind_text(st, 2, "agent-" + std::to_string(i % 50));
    if (i % 5 == 0) sqlite3_bind_null(st, 3);
    else bind_text(st, 3, "task-" + std::to_string(i / 3));
    bind_text(st, 4, "claude-sonnet-4-5-20250929");
    bind_text(st, 5, "anthropic");
    sqlite3_bind_int64(st, 6, 3000 + i % 997);
    sqlite3_bind_int64(st, 7, 900 + i % 311);
    sqlite3_bind_int64(st, 8, 3900 + i % 997 + i % 311);
    sqlite3_bind_double(st, 9, 0.0125 + (i % 1000) * 0.0001);
    bind_text(st, 10, time_text(scatter(i, rows) * 31));
  });
}

void fill_agents(sqlite3* db, int rows) {
  const char sql[] =
      "INSERT INTO agent_configs (id, name, role, title, department, connection_type, endpoint, system_prompt, model, "
      "provider, daily_token_budget, daily_cost_budget, avatar_config, config_json, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)";
  fill(db, sql, rows, [&](sqlite3_stmt* st, int i) {
    bind_text(st, 1, "agent-" + std::to_string(i));
    bind_text(st, 2, "Maya Lindqvist " + std::to_string(i));
    bind_text(st, 3, "writer");
    bind_text(st, 4, "Senior Content Writer");
    bind_text(st, 5, "Marketing");
    bind_text(st, 6, "builtin");
    sqlite3_bind_null(st, 7);
    bind_text(st, 8, "You are a senior content writer. You write clear, warm and exact prose for the company's blog "
                     "and newsletter, you check every fact you state, and you keep to the house style.");
    bind_text(st, 9, "claude-sonnet-4-5-20250929");
    bind_text(st, 10, "anthropic");
    sqlite3_bind_int64(st, 11, 50000);
    sqlite3_bind_double(st, 12, 5.0);
    bind_text(st, 13, R"({"body":"round","skin":"#f1c27d","hair":"short","shirt":"#4a90d9"})");
    sqlite3_bind_null(st, 14);
    bind_text(st, 15, time_text(scatter(i, rows) * 60));
    bind_text(st, 16, "2025-12-31T10:00:45.000Z");
  });
}

// The query stepped with the C API through one reused statement, each column read by the type it holds; the
// number of rows. With `copy`, every text's bytes are also copied into one buffer kept from run to run (the least
// that any answer made of the rows must do); without it only a text's first byte is touched.
struct RawRead {
  sqlite3_stmt* st = nullptr;
  std::string copied;
  RawRead(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &st, nullptr); }
  ~RawRead() { sqlite3_finalize(st); }
  template <class Bind>
  int64_t run(Bind bind, bool copy = false) {
    bind(st);
    int64_t rows = 0, sum = 0;
    int n = sqlite3_column_count(st);
    copied.clear();
    while (sqlite3_step(st) == SQLITE_ROW) {
      ++rows;
      for (int c = 0; c < n; ++c) {
        switch (sqlite3_column_type(st, c)) {
          case SQLITE_TEXT:
            sum += sqlite3_column_text(st, c)[0] + sqlite3_column_bytes(st, c);
            if (copy)
              copied.append(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                            static_cast<size_t>(sqlite3_column_bytes(st, c)));
            break;
          case SQLITE_INTEGER: sum += sqlite3_column_int64(st, c); break;
          case SQLITE_FLOAT: sum += static_cast<int64_t>(sqlite3_column_double(st, c)); break;
          default: break;
        }
      }
    }
    sqlite3_reset(st);
    benchmark::DoNotOptimize(sum);
    return rows;
  }
};

struct ReadCase {
  const char* name;
  int stored;
  int iterations;
  void (*fill)(sqlite3*, int);
  const char* command;
  const char* args;
  const char* sql;
  void (*bind)(sqlite3_stmt*);
};

void ReadBeside(benchmark::State& state, const ReadCase& c) {
  Host host(fs::temp_directory_path());
  c.fill(host.handle(), c.stored);
  RawRead raw(host.handle(), c.sql);
  int64_t rows = raw.run(c.bind);  // also warms the page cache for both
  {
    std::optional<shell::AnswerValue> answer;
    host.call(c.command, c.args, &answer);
    if (static_cast<int64_t>(answer->document().size()) != rows) std::abort();
  }
  double host_s = 0, raw_s = 0, text_s = 0, copy_s = 0;
  bool host_first = true;
  for (auto _ : state) {
    double h = 0, r = 0;
    auto run_host = [&] {
      auto t0 = Clock::now();
      host.call(c.command, c.args);
      h = seconds_since(t0);
    };
    auto run_raw = [&] {
      auto t0 = Clock::now();
      if (raw.run(c.bind) != rows) std::abort();
      r = seconds_since(t0);
    };
    if (host_first) run_host(), run_raw();
    else run_raw(), run_host();
    host_first = !host_first;
    state.SetIterationTime(h);
    host_s += h;
    raw_s += r;
    {
      auto t0 = Clock::now();
      if (raw.run(c.bind, true) != rows) std::abort();
      copy_s += seconds_since(t0);
    }
    // The text alone, apart from the command, so that it adds no turn of its own to the pair above.
    std::optional<shell::AnswerValue> answer;
    host.call(c.command, c.args, &answer);
    auto t0 = Clock::now();
    std::string text = std::move(*answer).text();
    text_s += seconds_since(t0);
    benchmark::DoNotOptimize(text);
  }
  double n = static_cast<double>(state.iterations());
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["sqlite_ms"] = raw_s / n * 1e3;
  state.counters["x_sqlite"] = host_s / raw_s;
  state.counters["ns_per_row"] = rows > 0 ? host_s / n / static_cast<double>(rows) * 1e9 : 0;
  state.counters["text_x_sqlite"] = (host_s + text_s) / raw_s;
  state.counters["x_sqlite_copy"] = host_s / copy_s;
}

const char kRecentTasksSql[] =
    "SELECT id, agent_id, title, description, status, output, output_type, tokens_used, cost_usd, duration_ms, "
    "started_at, completed_at FROM task_history ORDER BY started_at DESC LIMIT ?1";
const char kLedgerSql[] =
    "SELECT id, agent_id, task_id, model, provider, input_tokens, output_tokens, total_tokens, cost_usd, timestamp "
    "FROM token_ledger WHERE timestamp >= ?1 ORDER BY timestamp DESC";
const char kAgentsSql[] =
    "SELECT id, name, role, title, department, connection_type, endpoint, system_prompt, model, provider, "
    "daily_token_budget, daily_cost_budget, avatar_config, config_json, created_at, updated_at FROM agent_configs "
    "ORDER BY created_at ASC";

void register_reads() {
  bool large = [] {
    const char* v = std::getenv("QUISKON_BENCH_LARGE");
    return v != nullptr && std::string(v) == "1";
  }();
  auto limit = +[](sqlite3_stmt* st) { sqlite3_bind_int64(st, 1, 500); };
  auto since = +[](sqlite3_stmt* st) { sqlite3_bind_text(st, 1, "2025-01-01", -1, SQLITE_STATIC); };
  auto none = +[](sqlite3_stmt*) {};
  static std::vector<ReadCase> cases = {
      {"LoadRecentTasks", 1000, 300, fill_tasks, "db_load_recent_tasks", R"({"limit":500})", kRecentTasksSql, limit},
      {"LoadRecentTasks", 100000, 300, fill_tasks, "db_load_recent_tasks", R"({"limit":500})", kRecentTasksSql, limit},
      {"LoadTokenLedger", 10000, 100, fill_ledger, "db_load_token_ledger", R"({"since":"2025-01-01"})", kLedgerSql,
       since},
      {"LoadAllAgents", 10, 3000, fill_agents, "db_load_all_agents", "{}", kAgentsSql, none},
      {"LoadAllAgents", 1000, 300, fill_agents, "db_load_all_agents", "{}", kAgentsSql, none},
      {"LoadAllAgents", 10000, 30, fill_agents, "db_load_all_agents", "{}", kAgentsSql, none},
  };
  if (large) {
    cases.push_back(
        {"LoadRecentTasks", 1000000, 300, fill_tasks, "db_load_recent_tasks", R"({"limit":500})", kRecentTasksSql, limit});
    cases.push_back({"LoadTokenLedger", 1000000, 4, fill_ledger, "db_load_token_ledger", R"({"since":"2025-01-01"})",
                     kLedgerSql, since});
  }
  for (const auto& c : cases)
    benchmark::RegisterBenchmark((std::string(c.name) + "/" + std::to_string(c.stored)).c_str(),
                                 [&c](benchmark::State& s) { ReadBeside(s, c); })
        ->Iterations(c.iterations)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  register_reads();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// The store's two hot paths through the dispatcher, each beside the same work done with the SQLite C API on a
// database opened the same way (WAL, every statement its own transaction).
//
//   SaveTask/<dir>: 10,000 `db_save_task` requests (JSON text parsed as the shell does, then dispatched) against
//     10,000 inserts of the same rows with the C API, once through one reused prepared statement (`ratio`) and once
//     preparing each insert (`ratio_prepare_each`); ratio = C API time / dispatcher time. <dir> 0 is the system
//     temp directory (a real disk), 1 is /dev/shm (no sync cost, so the host's own work shows most).
//   LoadRecentTasks: `db_load_recent_tasks` with limit 500 over 100,000 rows, answer built as JSON, per call;
//   LoadRecentTasksCApi: the same query stepped and its columns read with the C API.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "app.hpp"
#include "database.hpp"
#include "lib.hpp"
#include "lib_dispatch.hpp"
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
  void call(const std::string& cmd, const std::string& args_text) {
    bool ok = false;
    shell::CommandRequest req{cmd, util::Json::parse(args_text), [&](shell::Answer a) {
                                ok = a.has_value();
                                benchmark::DoNotOptimize(a);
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

// One store of 100,000 tasks shared by both reads, filled in one transaction.
Host& stored_tasks() {
  static Host* host = [] {
    auto* h = new Host(fs::temp_directory_path());
    sqlite3_exec(h->handle(), "BEGIN", nullptr, nullptr, nullptr);
    insert_direct(h->handle(), 0, kStoredRows);
    sqlite3_exec(h->handle(), "COMMIT", nullptr, nullptr, nullptr);
    return h;
  }();
  return *host;
}

void LoadRecentTasks(benchmark::State& state) {
  Host& host = stored_tasks();
  for (auto _ : state) host.call("db_load_recent_tasks", R"({"limit":500})");
}
BENCHMARK(LoadRecentTasks)->Unit(benchmark::kMillisecond);

void LoadRecentTasksCApi(benchmark::State& state) {
  sqlite3* db = stored_tasks().handle();
  const char sql[] =
      "SELECT id, agent_id, title, description, status, output, output_type, tokens_used, cost_usd, duration_ms, "
      "started_at, completed_at FROM task_history ORDER BY started_at DESC LIMIT ?1";
  for (auto _ : state) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    sqlite3_bind_int64(st, 1, 500);
    int64_t bytes = 0;
    while (sqlite3_step(st) == SQLITE_ROW)
      for (int c = 0; c < 12; ++c) bytes += sqlite3_column_bytes(st, c);
    benchmark::DoNotOptimize(bytes);
    sqlite3_finalize(st);
  }
}
BENCHMARK(LoadRecentTasksCApi)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

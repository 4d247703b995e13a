// Workspace watcher figures, each beside a reference measured in the same run:
//   latency   write of a new file -> its `workspace-file-changed` emission (p50, p99), against a bare inotify
//             watch that sees the same create;
//   start-up  watching a workspace of 10,000 files in 500 directories, against walking the same tree.
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "host/app.hpp"
#include "data/directory.hpp"
#include "host/lib.hpp"
#include "util/async_runtime.hpp"
#include "agents/workspace_watcher.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Records when each file's event was emitted.
class TimingShell : public shell::Shell {
 public:
  // Reports success without opening anything, and post runs its function inline on the calling
  // thread, so no event loop has to turn for work to proceed.
  util::Result<void, std::string> build(const shell::AppConfig&, shell::Hooks) override { return util::Ok{}; }
  int run() override { return 0; }
  void post(std::function<void()> fn) override { fn(); }
  void emit(std::string, util::OrderedJson payload) override {
    // The time is taken before the lock, so waiting for the mutex is not counted as watcher
    // latency.
    auto now = Clock::now();
    std::lock_guard lock(mu_);
    seen_[payload["fileName"].get<std::string>()] = now;
    cv_.notify_all();
  }
  // Blocks without a timeout until the name has been emitted, and returns at once if that happened
  // before the call. Entries are never removed, so a reused name would yield an old time.
  Clock::time_point wait(const std::string& name) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return seen_.count(name) != 0; });
    return seen_[name];
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Clock::time_point> seen_;
};

// The host core on a temporary home, as start-up builds it.
struct Host {
  fs::path home = fs::temp_directory_path() / ("quiskon-bench-" + std::to_string(::getpid()));
  TimingShell shell;
  // Members are destroyed in reverse order, so the app goes before the runtime, state and shell it
  // was built from.
  std::unique_ptr<AppState> state;
  std::unique_ptr<util::AsyncRuntime> runtime;
  std::unique_ptr<App> app;

  Host() {
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    auto dir = directory::ensure_quiskon_dirs();
    auto token = session_token::generate();
    auto db = Database::open(*dir);
    state.reset(new AppState{std::move(*token), util::Guarded<std::shared_ptr<AgentServer>>(),
                             util::Guarded<VaultManager>(*dir / "keys" / "vault.enc"),
                             util::Guarded<Database>(std::move(*db)), *dir});
    runtime = std::make_unique<util::AsyncRuntime>();
    app = std::make_unique<App>(shell, *runtime, *state);
  }
  ~Host() { fs::remove_all(home); }
};

// Both benchmarks share this one instance, built on the first call and destroyed at exit.
Host& host() {
  static Host h;
  return h;
}

void create_file(const fs::path& p) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  (void)!::write(fd, "x", 1);
  ::close(fd);
}

// Sorts its own copy, so the caller's samples keep their order. The index is truncated: for 2000
// samples, q 0.99 gives 1979.01 and picks element 1979. The input must not be empty, since size()
// - 1 would wrap.
double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

constexpr int kSamples = 2000;

void BM_WriteToEventLatency(benchmark::State& state) {
  Host& h = host();
  fs::path ws = h.home / "latency-ws";
  fs::path ref = h.home / "latency-ref";
  fs::create_directories(ws);
  fs::create_directories(ref);
  (void)workspace_watcher::create_watcher("latency", ws, *h.app);
  // The reference has its own directory and asks for IN_CREATE alone, so the write and close add
  // no events and each blocking read below matches one new file.
  int in = ::inotify_init1(IN_CLOEXEC);
  ::inotify_add_watch(in, ref.c_str(), IN_CREATE);
  alignas(inotify_event) char buf[4096];

  std::vector<double> watcher, bare;
  // Counts on across iterations so that no file name repeats. An existing file would raise no
  // create event, and the read would wait forever.
  int round = 0;
  for (auto _ : state) {
    watcher.clear();
    bare.clear();
    for (int i = 0; i < kSamples; ++i, ++round) {
      std::string name = "f" + std::to_string(round);
      auto t0 = Clock::now();
      create_file(ws / name);
      // The end point is the time stored by emit, not the moment this thread wakes. The start lies
      // before the open, so creating, writing and closing the file are included.
      watcher.push_back(micros(h.shell.wait(name) - t0));

      t0 = Clock::now();
      create_file(ref / name);
      (void)!::read(in, buf, sizeof buf);
      bare.push_back(micros(Clock::now() - t0));
    }
  }
  workspace_watcher::stop_workspace_watcher("latency");
  ::close(in);
  state.counters["p50_us"] = percentile(watcher, 0.50);
  state.counters["p99_us"] = percentile(watcher, 0.99);
  state.counters["ref_p50_us"] = percentile(bare, 0.50);
  state.counters["ref_p99_us"] = percentile(bare, 0.99);
  state.counters["ratio_p50"] = percentile(watcher, 0.50) / percentile(bare, 0.50);
  state.counters["ratio_p99"] = percentile(watcher, 0.99) / percentile(bare, 0.99);
}
// One iteration already holds 2000 samples of each kind. Its total time mixes both, so the
// counters carry the result.
BENCHMARK(BM_WriteToEventLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

// 25 top directories with 19 subdirectories each: 500 directories, 20 files in each.
fs::path make_tree() {
  fs::path root = host().home / "big-ws";
  // An existing tree is reused as it stands, so it is built once per process.
  if (fs::exists(root)) return root;
  for (int t = 0; t < 25; ++t) {
    fs::path top = root / ("dir" + std::to_string(t));
    // Here -1 stands for the top directory itself, giving 1 + 19 = 20 directories per top and 25 *
    // 20 * 20 = 10,000 files.
    for (int s = -1; s < 19; ++s) {
      fs::path d = s < 0 ? top : top / ("sub" + std::to_string(s));
      fs::create_directories(d);
      for (int f = 0; f < 20; ++f) create_file(d / ("file" + std::to_string(f) + ".txt"));
    }
  }
  return root;
}

void BM_StartWatching10kFiles(benchmark::State& state) {
  fs::path root = make_tree();
  std::vector<double> watch, walk;
  for (auto _ : state) {
    auto t0 = Clock::now();
    (void)workspace_watcher::create_watcher("startup", root, *host().app);
    watch.push_back(micros(Clock::now() - t0) / 1000);
    // Stopping the watcher and walking the tree stay out of the benchmark's own time. The stop
    // comes first, so the walk runs without this watcher and the next iteration can start it
    // afresh.
    state.PauseTiming();
    workspace_watcher::stop_workspace_watcher("startup");
    t0 = Clock::now();
    size_t n = 0;
    for (auto& e : fs::recursive_directory_iterator(root)) n += e.is_directory() ? 0 : 1;
    benchmark::DoNotOptimize(n);
    walk.push_back(micros(Clock::now() - t0) / 1000);
    state.ResumeTiming();
  }
  state.counters["watch_ms_p50"] = percentile(watch, 0.5);
  state.counters["walk_ms_p50"] = percentile(walk, 0.5);
  state.counters["ratio"] = percentile(watch, 0.5) / percentile(walk, 0.5);
}
BENCHMARK(BM_StartWatching10kFiles)->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

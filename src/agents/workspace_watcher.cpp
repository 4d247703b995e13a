#include "agents/workspace_watcher.hpp"

#include <sys/stat.h>

#include <chrono>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <boost/asio/steady_timer.hpp>

#include "host/app.hpp"
#include "host/lib_dispatch.hpp"
#include "util/async_runtime.hpp"
#include "util/guarded.hpp"
#include "util/log.hpp"
#include "util/os_error.hpp"
#include "util/paths.hpp"
#include "util/rfc3339.hpp"
#include "util/utf8.hpp"
#include "agents/workspace_watcher_inotify.hpp"

namespace workspace_watcher {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kDebounce = std::chrono::milliseconds(500);
constexpr auto kWaitInterval = std::chrono::seconds(2);

// The bursts of one watcher. A path accepted by the debounce is reported when its 500 ms burst has ended, as the
// file stands then: a file written in several steps is seen whole, not at its first few bytes. Reports go out in
// the order the bursts opened, on the runtime's timer. After close() has returned nothing more is reported.
class Bursts : public std::enable_shared_from_this<Bursts> {
 public:
  Bursts(std::string agent_id, App& app);

  // Schedules the report of `path` with the event type of the burst's first notification. Any thread.
  void open(std::string path, std::string_view type);
  // Drops the reports still pending and waits for one that is running. Any thread but a report's own.
  void close();

 private:
  struct Pending {
    std::string path;
    std::string_view type;  // a literal
    Clock::time_point due;
  };

  void arm_locked();
  void on_timer();
  void report_locked(const Pending& p);

  const std::string agent_id_;
  App& app_;
  std::mutex mu_;
  boost::asio::steady_timer timer_;  // Guarded by mu_.
  std::deque<Pending> pending_;      // Guarded by mu_; in order of `due`.
  bool closed_ = false;              // Guarded by mu_.
};

// One agent's watch. The watcher is dropped first, so no burst opens once its bursts are closed.
struct Watch {
  std::shared_ptr<Bursts> bursts;
  std::unique_ptr<RecursiveWatcher> watcher;
  ~Watch() {
    watcher.reset();
    bursts->close();
  }
};

using WatcherMap = std::map<std::string, std::unique_ptr<Watch>, std::less<>>;
using DebounceKey = std::pair<std::string, std::string>;  // agent id, file path
using DebounceMap = std::map<DebounceKey, Clock::time_point>;

// Both live for the whole process (never destroyed, so a waiting thread may still reach them at exit).
util::Guarded<WatcherMap>& watchers() {
  static auto* w = new util::Guarded<WatcherMap>();
  return *w;
}
util::Guarded<DebounceMap>& debounce() {
  static auto* d = new util::Guarded<DebounceMap>();
  return *d;
}

auto log() { return util::logger("workspace_watcher"); }

bool is_ignored_name(std::string_view name) {
  return name.starts_with('.') || name == "node_modules" || name == "__pycache__";
}

// True when a component of `path` below `root` is an ignored name. The root and its ancestors never count, so a
// workspace inside ~/.quiskon is watched. (Lossy decoding keeps ASCII bytes as they are, so the raw components
// give the same answer as their decoded texts.)
bool is_ignored(std::string_view root, std::string_view path) {
  if (!path.starts_with(root) || path.size() <= root.size() || path[root.size()] != '/') return false;
  std::string_view rest = path.substr(root.size() + 1);
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    if (is_ignored_name(rest.substr(0, slash))) return true;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return false;
}

// Accepts the key unless it was accepted less than 500 ms ago.
bool debounce_accept(const std::string& agent_id, const std::string& path) {
  auto table = debounce().lock();
  auto now = Clock::now();
  auto [it, inserted] = table->try_emplace(DebounceKey(agent_id, path), now);
  if (inserted) return true;
  if (now - it->second < kDebounce) return false;
  it->second = now;
  return true;
}

void purge_agent_debounce(std::string_view agent_id) {
  auto table = debounce().lock();
  for (auto it = table->lower_bound(DebounceKey(std::string(agent_id), std::string())); it != table->end() &&
                                                                                        it->first.first == agent_id;)
    it = table->erase(it);
}

util::OrderedJson file_event(const std::string& agent_id, const std::string& path, uint64_t size,
                             std::string_view type) {
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  util::OrderedJson ev;
  ev["agentId"] = agent_id;
  ev["filePath"] = util::utf8_lossy(path);
  ev["fileName"] = util::utf8_lossy(name);
  ev["fileSize"] = size;
  ev["modifiedAt"] = util::rfc3339_now();
  ev["eventType"] = type;
  return ev;
}

Bursts::Bursts(std::string agent_id, App& app)
    : agent_id_(std::move(agent_id)), app_(app), timer_(app.runtime().io()) {}

void Bursts::open(std::string path, std::string_view type) {
  std::lock_guard lock(mu_);
  if (closed_) return;
  pending_.push_back({std::move(path), type, Clock::now() + kDebounce});
  if (pending_.size() == 1) arm_locked();
}

void Bursts::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  pending_.clear();
  timer_.cancel();
}

// The timer's handler holds no strong reference, so dropping the watch destroys the bursts at once.
void Bursts::arm_locked() {
  timer_.expires_at(pending_.front().due);
  timer_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
    if (auto self = weak.lock(); self && !ec) self->on_timer();
  });
}

void Bursts::on_timer() {
  std::lock_guard lock(mu_);
  if (closed_) return;
  for (auto now = Clock::now(); !pending_.empty() && pending_.front().due <= now; pending_.pop_front())
    report_locked(pending_.front());
  if (!pending_.empty()) arm_locked();
}

void Bursts::report_locked(const Pending& p) {
  struct stat st;
  bool have = ::stat(p.path.c_str(), &st) == 0;
  if (have && S_ISDIR(st.st_mode)) return;
  try {
    app_.emit("workspace-file-changed",
              file_event(agent_id_, p.path, have ? static_cast<uint64_t>(st.st_size) : 0, p.type));
  } catch (const std::exception& e) {
    log()->error("Failed to emit workspace event: {}", util::quoted(e.what()));
  }
}

void handle_workspace_event(const std::string& agent_id, const std::string& root, Bursts& bursts,
                            const Notification& n) {
  if (n.error) {
    log()->error("Watcher error for agent {}: {}", util::quoted(agent_id), util::quoted(*n.error));
    return;
  }
  std::string_view type;
  if (n.kind == Notification::Kind::Create) type = "created";
  else if (n.kind == Notification::Kind::Modify) type = "modified";
  else return;
  for (const std::string& path : n.paths) {
    if (is_ignored(root, path)) continue;
    struct stat st;
    bool have = ::stat(path.c_str(), &st) == 0;
    if (have && S_ISDIR(st.st_mode)) continue;
    if (!debounce_accept(agent_id, path)) continue;
    bursts.open(path, type);
  }
}

// ---- Waiting for a missing workspace: one entry per agent, looked at by one timer per runtime every 2 s.

// Locks: the wait table comes before the watcher registry (a wait that is met creates its watcher while the
// table is held, so a stop, which takes both, cannot slip between the two).
struct Wait {
  fs::path path;
  App* app;
  boost::asio::io_context* io;
};
using WaitMap = std::map<std::string, Wait, std::less<>>;

util::Guarded<WaitMap>& waits() {
  static auto* w = new util::Guarded<WaitMap>();
  return *w;
}

// The timer of one io_context's waits. It runs only while one of them is pending, and when the context ends its
// waits end with it.
class WaitTimer : public boost::asio::execution_context::service {
 public:
  using key_type = WaitTimer;
  static boost::asio::execution_context::id id;

  explicit WaitTimer(boost::asio::execution_context& ctx)
      : service(ctx), io_(static_cast<boost::asio::io_context&>(ctx)), timer_(io_) {}

  static WaitTimer& of(boost::asio::io_context& io) { return boost::asio::use_service<WaitTimer>(io); }

  // Makes sure a look is due within 2 s. Any thread.
  void ensure_running() {
    std::lock_guard lock(mu_);
    if (running_ || down_) return;
    running_ = true;
    schedule_locked();
  }

 private:
  void schedule_locked() {
    timer_.expires_after(kWaitInterval);
    timer_.async_wait([this](const boost::system::error_code& ec) {
      if (!ec) look();
    });
  }

  // Creates the watcher of every waited-for directory that exists now; a wait whose agent has been given a
  // watcher in the meantime ends.
  void look() {
    {
      auto table = waits().lock();
      for (auto it = table->begin(); it != table->end();) {
        auto& [agent_id, wait] = *it;
        struct stat st;
        if (wait.io != &io_) {
          ++it;
        } else if (::stat(wait.path.c_str(), &st) == 0) {
          // A failure here is dropped: the interface gets no events for the agent, as if it were still missing.
          (void)create_watcher(agent_id, wait.path, *wait.app);
          it = table->erase(it);
        } else if (watchers().lock()->contains(agent_id)) {
          it = table->erase(it);
        } else {
          ++it;
        }
      }
    }
    std::lock_guard lock(mu_);
    bool pending = false;
    {
      // Named, so that the table stays locked for the whole walk (a temporary's lock would end before it).
      auto table = waits().lock();
      for (auto& [agent_id, wait] : *table) pending = pending || wait.io == &io_;
    }
    if (pending && !down_) schedule_locked();
    else running_ = false;
  }

  void shutdown() override {
    {
      std::lock_guard lock(mu_);
      down_ = true;
    }
    timer_.cancel();
    auto table = waits().lock();
    std::erase_if(*table, [&](const auto& entry) { return entry.second.io == &io_; });
  }

  boost::asio::io_context& io_;
  std::mutex mu_;  // taken before the wait table, never while it is held
  boost::asio::steady_timer timer_;  // Guarded by mu_.
  bool running_ = false;             // Guarded by mu_.
  bool down_ = false;                // Guarded by mu_.
};

boost::asio::execution_context::id WaitTimer::id;

}  // namespace

util::Result<void, std::string> start_workspace_watcher(std::string_view agent_id, std::string_view workspace_path,
                                                        App& app) {
  auto path = util::try_resolve_tilde(workspace_path);
  if (!path) return util::Err(std::string(util::kNoHomeDir));
  struct stat st;
  boost::asio::io_context& io = app.runtime().io();
  {
    // The latest start of an agent decides what is watched: it replaces a wait still pending for the agent.
    auto table = waits().lock();
    table->erase(std::string(agent_id));
    if (::stat(path->c_str(), &st) == 0) return create_watcher(std::string(agent_id), *path, app);
    table->insert_or_assign(std::string(agent_id), Wait{*path, &app, &io});
  }
  WaitTimer::of(io).ensure_running();
  return util::Ok{};
}

util::Result<void, std::string> create_watcher(const std::string& agent_id, const fs::path& dir, App& app) {
  std::string root = dir.string();
  while (root.size() > 1 && root.ends_with('/')) root.pop_back();
  auto watch = std::make_unique<Watch>();
  watch->bursts = std::make_shared<Bursts>(agent_id, app);
  auto watcher = RecursiveWatcher::create(
      [agent_id, root, bursts = watch->bursts.get()](const Notification& n) {
        handle_workspace_event(agent_id, root, *bursts, n);
      },
      is_ignored_name);
  if (!watcher) return util::Err("Failed to create watcher: " + watcher.error());
  watch->watcher = std::move(*watcher);
  if (auto w = watch->watcher->watch(root); !w) return util::Err("Failed to watch directory: " + w.error());
  auto registry = watchers().lock();
  std::unique_ptr<Watch> old = std::exchange((*registry)[agent_id], std::move(watch));
  old.reset();  // the replaced watcher stops while the registry is still held
  return util::Ok{};
}

void stop_workspace_watcher(std::string_view agent_id) {
  auto table = waits().lock();
  if (auto it = table->find(agent_id); it != table->end()) table->erase(it);
  auto registry = watchers().lock();
  if (auto it = registry->find(agent_id); it != registry->end()) registry->erase(it);
  purge_agent_debounce(agent_id);
}

void register_commands(lib::CommandTable& table) {
  table.add_sync("start_workspace_watcher", [](lib::Args& args, App& app) -> lib::CommandResult {
    std::string agent_id = args.text("agentId");
    std::string path = args.text("workspacePath");
    if (args.failure()) return util::Err(*args.failure());
    if (auto r = start_workspace_watcher(agent_id, path, app); !r) return util::Err(std::move(r).error());
    return util::OrderedJson(nullptr);
  });
  table.add_sync("stop_workspace_watcher", [](lib::Args& args, App&) -> lib::CommandResult {
    std::string agent_id = args.text("agentId");
    if (args.failure()) return util::Err(*args.failure());
    stop_workspace_watcher(agent_id);
    return util::OrderedJson(nullptr);
  });
}

}  // namespace workspace_watcher

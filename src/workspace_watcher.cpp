/*
 * Turns file changes in agent workspaces into `workspace-file-changed` events for the app.
 * Starting creates a watcher at once when the folder exists; otherwise a detached thread polls
 * until it appears. Each reported path then passes the ignore rule, a directory check and a
 * debounce before an event is emitted. Two process-wide guarded maps hold the watchers and the
 * debounce times, and code that needs both locks takes the watcher registry first.
 */
#include "workspace_watcher.hpp"

#include <sys/stat.h>

#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "app.hpp"
#include "lib_dispatch.hpp"
#include "util/guarded.hpp"
#include "util/log.hpp"
#include "util/os_error.hpp"
#include "util/paths.hpp"
#include "util/rfc3339.hpp"
#include "util/utf8.hpp"
#include "workspace_watcher_inotify.hpp"

namespace workspace_watcher {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kDebounce = std::chrono::milliseconds(500);
constexpr auto kWaitInterval = std::chrono::seconds(2);

using WatcherMap = std::map<std::string, std::unique_ptr<RecursiveWatcher>, std::less<>>;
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

// Shared by the event filter below and, as a callback, by RecursiveWatcher, so both follow one
// rule. Apart from the leading dot, a whole component must match: `node_modules` is ignored,
// `node_modules2` is not.
bool is_ignored_name(std::string_view name) {
  return name.starts_with('.') || name == "node_modules" || name == "__pycache__";
}

// True when a component of `path` below `root` is an ignored name. The root and its ancestors never count, so a
// workspace inside ~/.quiskon is watched. (Lossy decoding keeps ASCII bytes as they are, so the raw components
// give the same answer as their decoded texts.)
bool is_ignored(std::string_view root, std::string_view path) {
  // The slash test keeps a sibling out: `/w/ab` starts with `/w/a` but does not lie below it.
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
  // The lock is held from lookup to update, so two threads cannot both accept the same key.
  auto table = debounce().lock();
  auto now = Clock::now();
  auto [it, inserted] = table->try_emplace(DebounceKey(agent_id, path), now);
  if (inserted) return true;
  // A refused event leaves the stored time alone. Changes at 0, 200, 400 and 600 ms therefore pass
  // at 0 and 600, and a steady stream of writes cannot silence a file for good.
  if (now - it->second < kDebounce) return false;
  it->second = now;
  return true;
}

// Keys sort by agent id first and the empty path sorts lowest, so the search lands on the agent's
// first entry and the loop ends at the first entry of another agent.
void purge_agent_debounce(std::string_view agent_id) {
  auto table = debounce().lock();
  for (auto it = table->lower_bound(DebounceKey(std::string(agent_id), std::string())); it != table->end() &&
                                                                                        it->first.first == agent_id;)
    it = table->erase(it);
}

// File names are raw bytes, so both texts are decoded lossily before they enter the JSON.
// `modifiedAt` is the time the event is built, not the file's own time stamp.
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

void handle_workspace_event(const std::string& agent_id, const std::string& root, App& app, const Notification& n) {
  if (n.error) {
    log()->error("Watcher error for agent {}: {}", agent_id, *n.error);
    return;
  }
  std::string_view type;
  if (n.kind == Notification::Kind::Create) type = "created";
  else if (n.kind == Notification::Kind::Modify) type = "modified";
  else return;
  for (const std::string& path : n.paths) {
    if (is_ignored(root, path)) continue;
    struct stat st;
    // A failed stat does not drop the path: a file that is already gone is still reported, with
    // size 0. Directories leave before the debounce and so add no entry to its table.
    bool have = ::stat(path.c_str(), &st) == 0;
    if (have && S_ISDIR(st.st_mode)) continue;
    if (!debounce_accept(agent_id, path)) continue;
    // Read again after the debounce: the size is the one at the time of handling.
    have = ::stat(path.c_str(), &st) == 0;
    // Caught for each path, so one failed emit does not cost the remaining paths their events.
    try {
      app.emit("workspace-file-changed", file_event(agent_id, path, have ? static_cast<uint64_t>(st.st_size) : 0, type));
    } catch (const std::exception& e) {
      log()->error("Failed to emit workspace event: {}", e.what());
    }
  }
}

// The id and path are taken by value because the detached thread outlives its caller; `app` must
// stay valid for as long as the thread may run.
void workspace_wait_thread(std::string agent_id, fs::path path, App* app) {
  for (;;) {
    std::this_thread::sleep_for(kWaitInterval);
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
      (void)create_watcher(agent_id, path, *app);
      return;
    }
    if (watchers().lock()->contains(agent_id)) return;
  }
}

}  // namespace

// Success means that the folder is watched or is being waited for. Errors of a watcher created
// later by the waiting thread do not reach this caller.
util::Result<void, std::string> start_workspace_watcher(std::string_view agent_id, std::string_view workspace_path,
                                                        App& app) {
  auto path = util::try_resolve_tilde(workspace_path);
  if (!path) return util::Err(std::string(util::kNoHomeDir));
  struct stat st;
  if (::stat(path->c_str(), &st) == 0) return create_watcher(std::string(agent_id), *path, app);
  try {
    std::thread(workspace_wait_thread, std::string(agent_id), *path, &app).detach();
  } catch (const std::system_error& e) {
    return util::Err("Failed to create watcher: " + util::os_error(e.code().value()));
  }
  return util::Ok{};
}

util::Result<void, std::string> create_watcher(const std::string& agent_id, const fs::path& dir, App& app) {
  // Trailing slashes go because is_ignored expects the separator right after the root: `/w/a//`
  // becomes `/w/a`.
  std::string root = dir.string();
  while (root.size() > 1 && root.ends_with('/')) root.pop_back();
  auto watcher = RecursiveWatcher::create(
      [agent_id, root, &app](const Notification& n) { handle_workspace_event(agent_id, root, app, n); },
      is_ignored_name);
  if (!watcher) return util::Err("Failed to create watcher: " + watcher.error());
  // Watching starts before the registry is touched, so a failure here leaves the agent's earlier
  // watcher in place.
  if (auto w = (*watcher)->watch(root); !w) return util::Err("Failed to watch directory: " + w.error());
  auto registry = watchers().lock();
  // For an agent's first watcher, operator[] inserts a null pointer and `old` is empty.
  std::unique_ptr<RecursiveWatcher> old = std::exchange((*registry)[agent_id], std::move(*watcher));
  old.reset();  // the replaced watcher stops while the registry is still held
  return util::Ok{};
}

void stop_workspace_watcher(std::string_view agent_id) {
  auto registry = watchers().lock();
  // The watcher goes before the debounce entries, and without the debounce lock held, since its
  // callback takes that lock to record events.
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

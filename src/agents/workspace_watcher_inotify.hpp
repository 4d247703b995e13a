#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "util/fd.hpp"
#include "util/result.hpp"

struct inotify_event;

namespace workspace_watcher {

// One change that the watcher reports: a kind and the paths it concerns, or an error.
struct Notification {
  enum class Kind { Create, Modify, Remove, Other };
  Kind kind = Kind::Other;
  std::vector<std::string> paths;
  std::optional<std::string> error;
};

// A recursive watcher of one directory tree on inotify. Directories that appear below it are watched as they
// appear, and the files already inside them are reported as created, so nothing written between a directory's
// creation and its watch is missed. A directory that moves is watched under its new name only: not at all when
// that name is skipped or lies outside the tree. Symbolic links below the root are not followed. The handler runs
// on the watcher's own thread, one notification at a time; dropping the watcher stops that thread and waits for a
// running handler to return.
class RecursiveWatcher {
 public:
  using Handler = std::function<void(const Notification&)>;
  // Tells whether a directory below the root, by its name, is left unwatched (nothing inside it is reported).
  using SkipDir = std::function<bool(std::string_view name)>;

  // Fails with the system's error text.
  static util::Result<std::unique_ptr<RecursiveWatcher>, std::string> create(Handler handler, SkipDir skip);
  ~RecursiveWatcher();
  RecursiveWatcher(const RecursiveWatcher&) = delete;
  RecursiveWatcher& operator=(const RecursiveWatcher&) = delete;

  // Watches `root` and every directory below it and starts delivering. Fails with the system's error text.
  // REQUIRES: called once.
  util::Result<void, std::string> watch(const std::filesystem::path& root);

 private:
  RecursiveWatcher(util::Fd inotify, util::Fd wake, Handler handler, SkipDir skip);
  // Adds watches for `dir` and every directory below it; collects the files met when `found` is given. Returns
  // the errno of a failed watch on `dir` itself, 0 otherwise.
  int add_tree(const std::string& dir, bool is_root, std::vector<std::string>* found);
  // Stops watching `dir` and every directory below it; `dir` is a copy, as it may be the path of a watch it drops.
  void drop_tree(std::string dir);
  void run();
  void dispatch(const ::inotify_event& ev);

  util::Fd inotify_;
  util::Fd wake_;
  Handler handler_;
  SkipDir skip_;
  std::thread thread_;
  // Touched by watch() before the thread starts, then by the thread alone.
  std::unordered_map<int, std::string> dirs_;
};

}  // namespace workspace_watcher

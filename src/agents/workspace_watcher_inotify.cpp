/*
 * Turns the kernel's inotify events for a directory tree into notifications passed to a handler.
 * inotify watches single directories, so `add_tree` registers one watch per directory, and `dirs_`
 * maps each watch descriptor back to the path that events are resolved against. `watch` fills that
 * map on the caller's thread and then starts `run`, which polls, reads batches of events and hands
 * each to `dispatch`. From then on only that thread changes the map, as directories appear, move
 * or vanish, so it needs no lock. The destructor ends the loop through an eventfd polled beside
 * the inotify descriptor.
 */
#include "agents/workspace_watcher_inotify.hpp"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "util/os_error.hpp"

namespace workspace_watcher {
namespace {

constexpr uint32_t kChanges = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE |
                              IN_DELETE_SELF | IN_MOVE_SELF;

std::string join(const std::string& dir, std::string_view name) {
  std::string p = dir;
  if (!p.ends_with('/')) p += '/';
  p += name;
  return p;
}

Notification::Kind kind_of(uint32_t mask) {
  // A file moved in appears at its new path, as a created one would.
  if (mask & (IN_CREATE | IN_MOVED_TO)) return Notification::Kind::Create;
  if (mask & (IN_MODIFY | IN_ATTRIB)) return Notification::Kind::Modify;
  if (mask & (IN_DELETE | IN_DELETE_SELF | IN_MOVED_FROM | IN_MOVE_SELF)) return Notification::Kind::Remove;
  return Notification::Kind::Other;
}

}  // namespace

util::Result<std::unique_ptr<RecursiveWatcher>, std::string> RecursiveWatcher::create(Handler handler, SkipDir skip) {
  util::Fd in(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!in) return util::Err(util::os_error(errno));
  util::Fd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake) return util::Err(util::os_error(errno));
  return std::unique_ptr<RecursiveWatcher>(
      new RecursiveWatcher(std::move(in), std::move(wake), std::move(handler), std::move(skip)));
}

RecursiveWatcher::RecursiveWatcher(util::Fd inotify, util::Fd wake, Handler handler, SkipDir skip)
    : inotify_(std::move(inotify)), wake_(std::move(wake)), handler_(std::move(handler)), skip_(std::move(skip)) {}

RecursiveWatcher::~RecursiveWatcher() {
  // Not joinable when `watch` was never called or failed: there is no loop to wake.
  if (!thread_.joinable()) return;
  uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
  if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
  else thread_.join();
}

util::Result<void, std::string> RecursiveWatcher::watch(const std::filesystem::path& root) {
  std::string dir = root.string();
  while (dir.size() > 1 && dir.ends_with('/')) dir.pop_back();
  // Passing no list means files already present at the start are not reported.
  if (int err = add_tree(dir, true, nullptr); err != 0) return util::Err(util::os_error(err));
  thread_ = std::thread([this] { run(); });
  return util::Ok{};
}

int RecursiveWatcher::add_tree(const std::string& dir, bool is_root, std::vector<std::string>* found) {
  // The root may itself be a symbolic link; below it, IN_DONT_FOLLOW keeps a link from leading the
  // watch out of the tree.
  uint32_t mask = kChanges | IN_ONLYDIR | IN_EXCL_UNLINK | (is_root ? 0 : IN_DONT_FOLLOW);
  int wd = ::inotify_add_watch(inotify_.get(), dir.c_str(), mask);
  if (wd < 0) return errno;
  // Adding a directory that is already watched yields the same descriptor, so this overwrites its
  // path instead of adding a second entry.
  dirs_[wd] = dir;
  // The watch comes first, so that an entry made while the directory is read is reported by one or the other.
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return 0;
  std::vector<std::string> subdirs;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    std::string path = join(dir, name);
    // Some file systems leave the type out of directory entries; `lstat` then supplies it without
    // following a link. DT_LNK here stands for anything that is neither directory nor regular
    // file.
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::lstat(path.c_str(), &st) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    if (type == DT_DIR) {
      if (!skip_ || !skip_(name)) subdirs.push_back(std::move(path));
    } else if (found != nullptr) {
      found->push_back(std::move(path));
    }
  }
  ::closedir(d);
  // Below the root a directory that vanished or cannot be read is left out; the rest is still watched.
  for (auto& sub : subdirs) add_tree(sub, false, found);
  return 0;
}

void RecursiveWatcher::drop_tree(std::string dir) {
  // The trailing slash keeps siblings apart: dropping "/w/a" must match "/w/a/x" but not "/w/ab".
  const std::string below = dir.ends_with('/') ? dir : dir + "/";
  for (auto it = dirs_.begin(); it != dirs_.end();) {
    if (it->second == dir || it->second.starts_with(below)) {
      ::inotify_rm_watch(inotify_.get(), it->first);
      it = dirs_.erase(it);
    } else {
      ++it;
    }
  }
}

void RecursiveWatcher::run() {
  alignas(inotify_event) char buf[64 * 1024];
  for (;;) {
    pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      handler_(Notification{Notification::Kind::Other, {}, util::os_error(errno)});
      return;
    }
    // Looked at before the inotify descriptor, so a stop wins over events still queued.
    if (fds[1].revents != 0) return;
    ssize_t len = ::read(inotify_.get(), buf, sizeof buf);
    if (len < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      handler_(Notification{Notification::Kind::Other, {}, util::os_error(errno)});
      return;
    }
    for (char* p = buf; p < buf + len;) {
      auto* ev = reinterpret_cast<inotify_event*>(p);
      dispatch(*ev);
      // Records vary in size: `len` counts the name with its padding, and is 0 when there is no
      // name.
      p += sizeof(inotify_event) + ev->len;
    }
  }
}

void RecursiveWatcher::dispatch(const inotify_event& ev) {
  if (ev.mask & IN_Q_OVERFLOW) {
    handler_(Notification{Notification::Kind::Other, {}, std::string("event queue overflow, changes were lost")});
    return;
  }
  auto it = dirs_.find(ev.wd);
  // Events queued before `drop_tree` removed their watch still arrive, and end here.
  if (it == dirs_.end()) return;
  if (ev.mask & IN_IGNORED) {
    dirs_.erase(it);
    return;
  }
  // An event without a name concerns the watched directory itself.
  std::string path = ev.len > 0 ? join(it->second, ev.name) : it->second;
  // A directory that moves away (out of the tree, or to a name that is not watched) keeps its watches under the
  // old path unless they go now; where it lands inside the tree it is watched anew below, under its new name.
  if ((ev.mask & IN_MOVED_FROM) && (ev.mask & IN_ISDIR)) drop_tree(path);
  else if (ev.mask & IN_MOVE_SELF) drop_tree(it->second);
  Notification n{kind_of(ev.mask), {path}, std::nullopt};
  if (n.kind == Notification::Kind::Other) return;
  handler_(n);
  if ((ev.mask & IN_ISDIR) && n.kind == Notification::Kind::Create && (!skip_ || !skip_(ev.name))) {
    std::vector<std::string> found;
    // A file created during this scan can be reported twice, once from the list and once by its
    // own event.
    add_tree(path, false, &found);
    for (auto& f : found) handler_(Notification{Notification::Kind::Create, {std::move(f)}, std::nullopt});
  }
}

}  // namespace workspace_watcher

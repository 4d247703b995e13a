// A restore's swap of the data directory's entries for the unpacked ones, and how an unfinished swap is undone.
#include "data/backup_internal.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sstream>

#include "data/directory.hpp"
#include "util/fd.hpp"
#include "util/log.hpp"
#include "util/os_error.hpp"
#include "util/paths.hpp"

namespace backup {
namespace {

namespace fs = std::filesystem;
using Status = util::Result<void, BackupError>;

// The parts of a staging directory.
constexpr const char* kTree = "tree";    // the unpacked backup; after the swap, the old entries it traded places with
constexpr const char* kAside = "aside";  // old entries moved out of the way where two entries cannot be exchanged
constexpr const char* kTrash = "trash";  // what stood in an old entry's place when a rollback put the entry back
constexpr const char* kPlan = "plan";    // present from before the first swap until the swap is whole or undone

auto log() { return util::logger("backup"); }

std::optional<Identity> identity_at(int dir, const std::string& name) {
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return Identity{st.st_dev, st.st_ino};
}

util::Fd open_dir(int at, const char* name, bool follow) {
  return util::Fd(::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW)));
}

// The data directory and the parts of one staging directory, opened once so that every step names its entry
// relative to them.
struct Dirs {
  util::Fd data, staging, tree, aside, trash;

  static util::Result<Dirs, int> open(const fs::path& data_dir, const fs::path& staging) {
    Dirs d;
    d.data = open_dir(AT_FDCWD, data_dir.c_str(), true);
    if (!d.data) return util::Err(errno);
    d.staging = open_dir(AT_FDCWD, staging.c_str(), false);
    if (!d.staging) return util::Err(errno);
    for (auto [fd, name] : {std::pair{&d.tree, kTree}, {&d.aside, kAside}, {&d.trash, kTrash}}) {
      *fd = open_dir(d.staging.get(), name, false);
      if (!*fd) return util::Err(errno);
    }
    return d;
  }
};

// renameat2 with `flags`, falling back to a plain rename where the file system knows no such flag. The error is
// an errno value, 0 on success.
int move_entry(int from_dir, const std::string& from, int to_dir, const std::string& to, unsigned flags) {
  if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), flags) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  return ::renameat(from_dir, from.c_str(), to_dir, to.c_str()) == 0 ? 0 : errno;
}

bool can_exchange(int err) { return err != EINVAL && err != ENOSYS && err != ENOTSUP; }

// Moves what stands at `data/name` into the trash under a fresh name.
int trash_entry(const Dirs& d, const std::string& name, size_t index) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string slot = std::to_string(index) + "." + std::to_string(attempt);
    if (::faccessat(d.trash.get(), slot.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0) continue;
    return move_entry(d.data.get(), name, d.trash.get(), slot, RENAME_NOREPLACE);
  }
  return EEXIST;
}

bool sync_dir(int fd) { return ::fsync(fd) == 0; }

std::optional<std::string> unhex(std::string_view s) {
  if (s.size() % 2 != 0) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); i += 2) {
    int hi = value(s[i]), lo = value(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

// One line per name: the old entry's device and inode, the unpacked entry's (0 0 for none), the name in hex.
std::string plan_text(const std::vector<PlanEntry>& plan) {
  std::string out;
  auto put = [&](const std::optional<Identity>& id) {
    out += id ? std::to_string(id->dev) + " " + std::to_string(id->ino) + " " : "0 0 ";
  };
  for (const auto& e : plan) {
    put(e.old_entry);
    put(e.new_entry);
    out += hex(e.name) + "\n";
  }
  return out;
}

std::optional<std::vector<PlanEntry>> parse_plan(const std::string& text) {
  std::vector<PlanEntry> plan;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    unsigned long long od, oi, nd, ni;
    std::string name;
    if (!(in >> od >> oi >> nd >> ni >> name)) return std::nullopt;
    auto decoded = unhex(name);
    if (!decoded || !util::is_safe_path_component(*decoded)) return std::nullopt;
    PlanEntry e{std::move(*decoded), std::nullopt, std::nullopt};
    if (oi != 0) e.old_entry = Identity{static_cast<dev_t>(od), static_cast<ino_t>(oi)};
    if (ni != 0) e.new_entry = Identity{static_cast<dev_t>(nd), static_cast<ino_t>(ni)};
    plan.push_back(std::move(e));
  }
  return plan;
}

bool is_staging_name(std::string_view name) { return name.starts_with(kStagingPrefix); }

}  // namespace

std::string hex(std::string_view s) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

util::Result<Staging, BackupError> Staging::create(const fs::path& data_dir) {
  if (auto r = directory::create_dir_all(data_dir); !r) return util::Err(BackupError::io_errno(r.error()));
  std::string name = (data_dir / (std::string(kStagingPrefix) + "XXXXXX")).string();
  if (::mkdtemp(name.data()) == nullptr) return util::Err(BackupError::io_errno(errno));
  Staging staging(data_dir, name);
  staging.lock_ = open_dir(AT_FDCWD, name.c_str(), false);
  if (!staging.lock_ || ::flock(staging.lock_.get(), LOCK_EX) != 0) return util::Err(BackupError::io_errno(errno));
  for (const char* part : {kTree, kAside, kTrash})
    if (::mkdir((staging.path_ / part).c_str(), 0700) != 0) return util::Err(BackupError::io_errno(errno));
  return staging;
}

Staging::Staging(Staging&& o) noexcept
    : data_dir_(std::move(o.data_dir_)), path_(std::move(o.path_)), lock_(std::move(o.lock_)), keep_(o.keep_) {
  o.path_.clear();
}

Staging::~Staging() {
  if (path_.empty() || keep_) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
  // What is left is inert (never archived) and removed again at the next start.
  if (ec) {
    log()->warn("Could not remove the restore's old files in {}: {}", util::quoted(path_.string()),
                util::os_error(ec.value()));
  }
}

util::Result<std::vector<PlanEntry>, BackupError> Staging::prepare() {
  auto dirs = Dirs::open(data_dir_, path_);
  if (!dirs) return util::Err(BackupError::io_errno(dirs.error()));
  auto fresh = list_names(tree());
  if (!fresh) return util::Err(BackupError::io_errno(fresh.error()));
  auto old = list_names(data_dir_);
  if (!old) return util::Err(BackupError::io_errno(old.error()));
  std::vector<PlanEntry> plan;
  for (const auto& name : *fresh)
    plan.push_back({name, identity_at(dirs->data.get(), name), identity_at(dirs->tree.get(), name)});
  for (const auto& name : *old) {
    if (is_staging_name(name) || std::find(fresh->begin(), fresh->end(), name) != fresh->end()) continue;
    plan.push_back({name, identity_at(dirs->data.get(), name), std::nullopt});
  }
  auto w = util::write_file_atomic(path_ / kPlan, path_ / "plan.tmp", plan_text(plan), 0600);
  if (!w) return util::Err(BackupError::io_errno(w.error()));
  if (!sync_dir(dirs->staging.get())) return util::Err(BackupError::io_errno(errno));
  return plan;
}

util::Result<void, BackupError> Staging::swap(const PlanEntry& e) {
  auto dirs = Dirs::open(data_dir_, path_);
  if (!dirs) return util::Err(BackupError::io_errno(dirs.error()));
  const Dirs& d = *dirs;
  int err = 0;
  if (e.old_entry && e.new_entry) {
    // One step, so that the name is never missing: a reader sees the old entry or the new one.
    if (::renameat2(d.tree.get(), e.name.c_str(), d.data.get(), e.name.c_str(), RENAME_EXCHANGE) != 0) {
      err = errno;
      if (!can_exchange(err)) {
        err = move_entry(d.data.get(), e.name, d.aside.get(), e.name, RENAME_NOREPLACE);
        if (err == 0) err = move_entry(d.tree.get(), e.name, d.data.get(), e.name, RENAME_NOREPLACE);
      }
    }
  } else if (e.old_entry) {
    err = move_entry(d.data.get(), e.name, d.tree.get(), e.name, RENAME_NOREPLACE);
  } else if (e.new_entry) {
    err = move_entry(d.tree.get(), e.name, d.data.get(), e.name, RENAME_NOREPLACE);
  }
  if (err != 0) return util::Err(BackupError::io_errno(err));
  return util::Ok{};
}

util::Result<void, BackupError> Staging::swap_in() {
  auto plan = prepare();
  if (!plan) return util::Err(std::move(plan).error());
  for (const auto& e : *plan) {
    auto r = swap(e);
    if (r) continue;
    if (roll_back(data_dir_, path_, *plan)) ::unlink((path_ / kPlan).c_str());
    else keep_ = true;
    return r;
  }
  // The swap counts once its renames are on disk; only then may the plan that undoes it go.
  auto dirs = Dirs::open(data_dir_, path_);
  if (!dirs) return util::Err(BackupError::io_errno(dirs.error()));
  if (!sync_dir(dirs->data.get()) || !sync_dir(dirs->tree.get()))
    log()->warn("Could not flush the restored data directory: {}", util::os_error(errno));
  if (::unlinkat(dirs->staging.get(), kPlan, 0) != 0) {
    // A plan left behind would undo this swap at the next start: undo it now instead.
    int err = errno;
    if (roll_back(data_dir_, path_, *plan)) ::unlinkat(dirs->staging.get(), kPlan, 0);
    else keep_ = true;
    return util::Err(BackupError::io_errno(err));
  }
  sync_dir(dirs->staging.get());
  return util::Ok{};
}

bool roll_back(const fs::path& data_dir, const fs::path& staging, const std::vector<PlanEntry>& plan) {
  auto dirs = Dirs::open(data_dir, staging);
  if (!dirs) {
    log()->error("Cannot undo the restore in {}: {}", util::quoted(staging.string()), util::os_error(dirs.error()));
    return false;
  }
  const Dirs& d = *dirs;
  bool whole = true;
  auto fail = [&](const std::string& name, int err) {
    log()->error("Cannot put back {} from {}: {}", util::quoted(name), util::quoted(staging.string()),
                 util::os_error(err));
    whole = false;
  };
  for (size_t i = plan.size(); i-- > 0;) {
    const PlanEntry& e = plan[i];
    auto here = identity_at(d.data.get(), e.name);
    if (!e.old_entry) {
      // A name the data directory did not have: only the unpacked entry that took it goes back out.
      if (here && here == e.new_entry) {
        int err = move_entry(d.data.get(), e.name, d.tree.get(), e.name, RENAME_NOREPLACE);
        if (err != 0) err = trash_entry(d, e.name, i);
        if (err != 0) fail(e.name, err);
      }
      continue;
    }
    if (here == e.old_entry) continue;
    int from = -1;
    if (identity_at(d.tree.get(), e.name) == e.old_entry) from = d.tree.get();
    else if (identity_at(d.aside.get(), e.name) == e.old_entry) from = d.aside.get();
    if (from < 0) {
      fail(e.name, ENOENT);
      continue;
    }
    if (here && ::renameat2(from, e.name.c_str(), d.data.get(), e.name.c_str(), RENAME_EXCHANGE) == 0) continue;
    if (here) {
      if (int err = trash_entry(d, e.name, i); err != 0) {
        fail(e.name, err);
        continue;
      }
    }
    if (int err = move_entry(from, e.name, d.data.get(), e.name, RENAME_NOREPLACE); err != 0) fail(e.name, err);
  }
  sync_dir(d.data.get());
  return whole;
}

void settle_interrupted_restores(const fs::path& data_dir) {
  auto names = list_names(data_dir);
  if (!names) return;  // no data directory yet
  for (const auto& name : *names) {
    if (!is_staging_name(name)) continue;
    fs::path staging = data_dir / name;
    // Another process of the host that is restoring right now holds its working directory locked.
    util::Fd lock = open_dir(AT_FDCWD, staging.c_str(), false);
    if (lock && ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) continue;
    struct stat st;
    if (::lstat(staging.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      auto plan_file = util::read_file(staging / kPlan);
      if (plan_file) {
        auto plan = parse_plan(*plan_file);
        if (!plan || !roll_back(data_dir, staging, *plan)) {
          log()->error("An interrupted restore could not be undone; its files stay in {}",
                       util::quoted(staging.string()));
          continue;
        }
        log()->warn("Undid a restore that was interrupted while it swapped the data directory's entries");
      } else if (plan_file.error() != ENOENT) {
        log()->error("Cannot read the plan of an interrupted restore in {}: {}", util::quoted(staging.string()),
                     util::os_error(plan_file.error()));
        continue;
      }
    }
    std::error_code ec;
    fs::remove_all(staging, ec);
    if (ec) log()->warn("Could not remove {}: {}", util::quoted(staging.string()), util::os_error(ec.value()));
  }
}

}  // namespace backup

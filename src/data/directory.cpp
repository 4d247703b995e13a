#include "data/directory.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "data/backup.hpp"
#include "util/json.hpp"
#include "util/log.hpp"
#include "util/os_error.hpp"
#include "util/paths.hpp"
#include "util/utf8.hpp"

std::string DirectoryError::debug() const {
  switch (kind_) {
    case Kind::NoHomeDir: return "NoHomeDir";
    case Kind::CreateFailed:
      return "CreateFailed { path: " + util::to_text(util::Json(util::utf8_lossy(path_))) +
             ", source: " + util::os_error_debug(errno_) + " }";
  }
  return "";
}

namespace directory {

namespace fs = std::filesystem;

util::Result<void, int> create_dir_all(const std::filesystem::path& dir) {
  struct stat st{};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return util::Ok{};
    return util::Err(EEXIST);
  }
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    auto parent = create_dir_all(dir.parent_path());
    if (!parent) return parent;
  }
  if (::mkdir(dir.c_str(), 0777) != 0) {
    int err = errno;
    // Another creator may have won the race; a directory in place is all we need.
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return util::Ok{};
    return util::Err(err);
  }
  return util::Ok{};
}

bool is_leftover(std::string_view rel) {
  size_t slash = rel.rfind('/');
  std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
  if (util::is_temp_sibling_name(name)) return true;
  if (rel == "config.tmp" || rel == "office/custom.tmp" || rel == "keys/vault.tmp" || rel == "db/last_seen.tmp")
    return true;
  if (rel == kPendingBackup || (rel.starts_with(kPendingBackup) && rel.substr(kPendingBackup.size()) == ".tmp"))
    return true;
  return rel.starts_with("agents/") && slash == 6 && name.size() > 4 && name.ends_with(".tmp");
}

namespace {

auto log() { return util::logger("directory"); }

void remove_entry(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    log()->warn("Could not remove the leftover {}: {}", util::quoted(path.string()), util::os_error(errno));
}

// The temporary file of a backup published outside the data directory, which the record names. Only a name of the
// form such a file has is removed, so that a planted record cannot remove anything else.
void remove_pending_backup(const fs::path& data_dir) {
  const fs::path record = data_dir / kPendingBackup;
  auto text = util::read_file(record, 64 << 10);
  if (!text) return;
  fs::path pending(*text);
  struct stat st;
  if (pending.is_absolute() && util::is_temp_sibling_name(pending.filename().string()) &&
      ::lstat(pending.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    remove_entry(pending);
  remove_entry(record);
}

}  // namespace

void remove_leftovers(const fs::path& data_dir) {
  remove_pending_backup(data_dir);
  std::error_code ec;
  fs::recursive_directory_iterator it(data_dir, fs::directory_options::skip_permission_denied, ec), end;
  const size_t prefix = data_dir.string().size() + 1;
  for (; !ec && it != end; it.increment(ec)) {
    std::string rel = it->path().string().substr(prefix);
    if (it->is_symlink(ec) || !it->is_directory(ec)) {
      if (is_leftover(rel)) remove_entry(it->path());
    } else if (it.depth() == 0 && rel.starts_with(".restore-")) {
      it.disable_recursion_pending();  // a restore's working directory that could not be settled stays as it is
    }
  }
  if (ec && ec.value() != ENOENT)
    log()->warn("Could not look for leftovers in {}: {}", util::quoted(data_dir.string()), util::os_error(ec.value()));
}

util::Result<std::filesystem::path, DirectoryError> ensure_quiskon_dirs() {
  auto home = util::home_dir();
  if (!home) return util::Err(DirectoryError::no_home_dir());
  auto data_dir = *home / ".quiskon";
  // First, so that an entry an interrupted restore had moved aside is back before a fresh one is made in its place.
  backup::settle_interrupted_restores(data_dir);
  remove_leftovers(data_dir);
  for (const char* sub : kSubdirs) {
    auto path = data_dir / sub;
    if (auto r = create_dir_all(path); !r) return util::Err(DirectoryError::create_failed(path.string(), r.error()));
  }
  return data_dir;
}

}  // namespace directory

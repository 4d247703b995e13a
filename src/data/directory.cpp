#include "data/directory.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "data/backup.hpp"
#include "util/json.hpp"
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

util::Result<std::filesystem::path, DirectoryError> ensure_quiskon_dirs() {
  auto home = util::home_dir();
  if (!home) return util::Err(DirectoryError::no_home_dir());
  auto data_dir = *home / ".quiskon";
  // First, so that an entry an interrupted restore had moved aside is back before a fresh one is made in its place.
  backup::settle_interrupted_restores(data_dir);
  for (const char* sub : kSubdirs) {
    auto path = data_dir / sub;
    if (auto r = create_dir_all(path); !r) return util::Err(DirectoryError::create_failed(path.string(), r.error()));
  }
  return data_dir;
}

}  // namespace directory

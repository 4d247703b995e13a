#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

// The start-up error of the data directory; it has only a debug form.
class DirectoryError {
 public:
  enum class Kind { NoHomeDir, CreateFailed };
  static DirectoryError no_home_dir() { return {Kind::NoHomeDir, "", 0}; }
  static DirectoryError create_failed(std::string path, int err) { return {Kind::CreateFailed, std::move(path), err}; }
  Kind kind() const { return kind_; }
  const std::string& path() const { return path_; }
  // "NoHomeDir" or "CreateFailed { path: \"...\", source: Os { code: .., kind: .., message: \"..\" } }".
  std::string debug() const;

 private:
  DirectoryError(Kind k, std::string path, int err) : kind_(k), path_(std::move(path)), errno_(err) {}
  Kind kind_;
  std::string path_;
  int errno_;
};

namespace directory {

// The subdirectories of the data directory, in creation order.
inline constexpr const char* kSubdirs[] = {"agents", "db", "office", "keys", "logs", "plugins"};

// Creates `~/.quiskon` and its six subdirectories (with missing ancestors, mode 0777 before the umask) and returns
// its path. Stops at the first subdirectory that cannot be created. Before that, settles what an interrupted restore
// left behind (`backup::settle_interrupted_restores`) and removes the leftovers of saves cut short
// (`remove_leftovers`).
util::Result<std::filesystem::path, DirectoryError> ensure_quiskon_dirs();

// Whether the entry at `rel` ("/"-joined, under the data directory) is a file that exists only while a save is
// under way, or after one was cut short: the temporary siblings "config.tmp", "office/custom.tmp",
// "keys/vault.tmp", "db/last_seen.tmp" and "agents/<id>.tmp", any name of the form `util::temp_sibling` gives (a workspace file's, a
// backup's while it is published), and the record of a backup being published. Such entries are never archived
// nor restored. The caller checks that the entry is no directory.
bool is_leftover(std::string_view rel);

// Removes every leftover (`is_leftover`) under `data_dir`, without following symbolic links, and the temporary
// file of a backup that was being published elsewhere when the process ended. What cannot be removed is logged.
// REQUIRES: nothing of this process writes into the data directory yet.
void remove_leftovers(const std::filesystem::path& data_dir);

// The name, directly in the data directory, of the record of a backup file's temporary name while it exists.
inline constexpr std::string_view kPendingBackup = ".backup-pending";

// Creates `dir` and its missing ancestors with mode 0777 before the umask. An existing directory is no error.
// Returns the errno of the failed creation.
util::Result<void, int> create_dir_all(const std::filesystem::path& dir);

}  // namespace directory

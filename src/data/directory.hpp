#pragma once

#include <filesystem>
#include <string>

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
// left behind (`backup::settle_interrupted_restores`).
util::Result<std::filesystem::path, DirectoryError> ensure_quiskon_dirs();

// Creates `dir` and its missing ancestors with mode 0777 before the umask. An existing directory is no error.
// Returns the errno of the failed creation.
util::Result<void, int> create_dir_all(const std::filesystem::path& dir);

}  // namespace directory

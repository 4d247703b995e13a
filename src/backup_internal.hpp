#pragma once

// Shared between the backup module's files; not for other modules.

#include <filesystem>
#include <string>
#include <vector>

#include "backup.hpp"
#include "util/secure_string.hpp"

namespace backup {

// Bytes that may hold plaintext: every block is wiped when it is freed, also when the vector grows.
using Bytes = std::vector<unsigned char, util::WipingAllocator<unsigned char>>;

// Appends to `out` one gzip member (level 6, mtime 0, OS byte 255, no name) holding the tar stream of `data_dir`.
util::Result<void, BackupError> write_archive(const std::filesystem::path& data_dir, Bytes& out);

// The names in a directory, in listing order, without "." and "..". The error is an errno value.
util::Result<std::vector<std::string>, int> list_names(const std::filesystem::path& dir);

// Removes every entry of `data_dir` but `staging`, never following a symbolic link, then moves every entry of
// `staging` into `data_dir` by rename. Stops at the first failure; what was done stays done.
// REQUIRES: `staging` is a directory directly inside `data_dir`.
util::Result<void, BackupError> replace_contents(const std::filesystem::path& data_dir,
                                                 const std::filesystem::path& staging);

}  // namespace backup

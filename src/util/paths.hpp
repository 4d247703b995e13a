#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/fd.hpp"
#include "util/result.hpp"

namespace util {

namespace fs = std::filesystem;

// The text every refused identifier answers.
inline constexpr std::string_view kInvalidPath = "Invalid path";

// True when `id` may become one path component: not empty, not "." or "..", not absolute, no "/" or "\\", no NUL
// byte.
bool is_safe_path_component(std::string_view id);

// The user's home directory: $HOME when set and not empty, used as is; otherwise the password database entry of
// the real user id when its home directory is not empty; otherwise nothing.
std::optional<fs::path> home_dir();

// `p` with a leading "~" (alone or followed by "/") replaced by the home directory; any other text is unchanged.
// What follows "~/" always stays under the home directory: "~//x" is the home directory's "x", not "/x".
fs::path resolve_tilde(std::string_view p);

// The text a path with a leading "~" answers when there is no home directory.
inline constexpr std::string_view kNoHomeDir = "Cannot find home directory";

// As `resolve_tilde`, but nothing when `p` needs the home directory and it cannot be determined.
std::optional<fs::path> try_resolve_tilde(std::string_view p);

// Writes `bytes` to `target` so that readers see the old file or the new one, never a part: the bytes go to a fresh
// `tmp` (any file standing there is removed first; created with `mode` before the umask, so a secret file has its
// mode before its first byte; fsynced), which then replaces `target` by a rename. On failure `tmp` is removed and
// the error is the errno of the failed step.
// REQUIRES: `tmp` lies in the same directory as `target`.
Result<void, int> write_file_atomic(const fs::path& target, const fs::path& tmp, std::string_view bytes,
                                    unsigned mode = 0666);

// Writes all of `bytes` to `fd`, retrying short writes and interruptions. Errors are errno values.
Result<void, int> write_all(int fd, std::string_view bytes);

// The most a file read whole by the host may hold unless the caller names its own bound.
inline constexpr uint64_t kMaxFileBytes = uint64_t{64} << 20;

// Opens `path` (relative to `dir_fd`; AT_FDCWD for the working directory) with `flags` plus O_NONBLOCK, O_NOCTTY and
// O_CLOEXEC, and keeps it only when it is a regular file, so that a FIFO, a terminal or a device standing where a
// file is expected never stalls the caller. A directory fails with EISDIR, any other kind of file with EINVAL;
// opening a FIFO for writing without a reader fails with the system's ENXIO. `mode` applies when `flags` create.
Result<Fd, int> open_regular_file(int dir_fd, const char* path, int flags, unsigned mode = 0);

// Reads a whole regular file (opened as `open_regular_file` does) of at most `max_bytes`; a larger file fails with
// EFBIG without being read. Errors are errno values.
Result<std::string, int> read_file(const fs::path& path, uint64_t max_bytes = kMaxFileBytes);

// The text a file that is not UTF-8 fails with when it is read as text.
inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// Reads a whole file as UTF-8 text, as `read_file` does. The error is the operating-system error's text, or
// `kNotUtf8`.
Result<std::string, std::string> read_text_file(const fs::path& path, uint64_t max_bytes = kMaxFileBytes);

// Writes `bytes` as the whole file in place: created with `mode` before the umask when absent, otherwise truncated
// and rewritten, following a symbolic link as any plain write does. Only a regular file is written (opened as
// `open_regular_file` does). No temporary file, so a failure may leave a partial file. Errors are errno values.
Result<void, int> write_file(const fs::path& path, std::string_view bytes, unsigned mode = 0666);

// Replaces the whole file as `write_file_atomic` does (through `tmp`), so that a write cut short leaves the old
// file whole. A regular file at `path` keeps its permission bits exactly (whatever the umask); `mode` applies only
// to a new file. Anything else at `path` is refused before `tmp` is made: a symbolic link with ELOOP (neither
// followed nor replaced by a plain file), a FIFO or device as `write_file` refuses it (never waited on), a
// directory with EISDIR.
Result<void, int> replace_file(const fs::path& path, const fs::path& tmp, std::string_view bytes, unsigned mode = 0666);

// The text of a `replace_file` failure with `err` at `path`: the operating-system error's text, led by the path and
// the reason when a symbolic link stood there, so that the user learns which entry refused the save.
std::string replace_failure(const fs::path& path, int err);

// A fresh temporary sibling of `path` for a save through a rename: ".<name>.<16 hex digits>.tmp" in the same
// directory, so that concurrent writers of one file never share one; the leading dot keeps it out of the workspace
// watcher's reports, and `is_temp_sibling_name` knows it, so that it is never archived and is removed at start.
fs::path temp_sibling(const fs::path& path);

// Whether `name` (one path component) has the form `temp_sibling` gives, with 12 or more hex digits.
bool is_temp_sibling_name(std::string_view name);

}  // namespace util

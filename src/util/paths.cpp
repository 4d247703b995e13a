/*
 * Checks and resolves paths, and reads, writes and replaces whole regular files. Files are opened
 * through `open_regular_file`, which turns away directories, pipes and devices, and bytes go out
 * through `write_all`. `replace_file` notes the mode of the file that stands at the path, then
 * leaves the work to `write_file_atomic`, which fills a temporary file and renames it over the
 * target. `temp_sibling` makes a name for such a file, and `is_temp_sibling_name` recognises names
 * of that shape.
 */
#include "util/paths.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "util/crypto.hpp"
#include "util/fd.hpp"
#include "util/os_error.hpp"
#include "util/utf8.hpp"

namespace util {

// Dots are refused only as the whole name: "a..b" passes, ".." does not. A backslash is refused
// too, though POSIX treats it as an ordinary byte.
bool is_safe_path_component(std::string_view id) {
  if (id.empty()) return false;
  if (id.find('\0') != std::string_view::npos) return false;
  if (id.front() == '/' || id.find('/') != std::string_view::npos || id.find('\\') != std::string_view::npos)
    return false;
  return id != "." && id != "..";
}

std::optional<fs::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return fs::path(h);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // `sysconf` answers -1 when it has no size to suggest; 16 KiB is used then.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // A user without an entry gives 0 with `found` null, so both are tested. The strings of `pw` lie
  // in `buf`, hence the copy into a path before returning.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return std::nullopt;
  if (found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
  return fs::path(found->pw_dir);
}

// Only "~" and "~/..." are expanded; "~name/x" comes back unchanged, as does any path when no home
// directory is known.
fs::path resolve_tilde(std::string_view p) {
  if (p == "~" || p.starts_with("~/")) {
    if (auto home = home_dir()) {
      // Joining an absolute rest would replace the home directory: "~//x" must not become "/x".
      std::string_view rest = p.substr(std::min<size_t>(p.size(), 2));
      while (rest.starts_with('/')) rest.remove_prefix(1);
      // Joining an empty rest would add a trailing slash, so "~" and "~/" both give the bare home
      // directory.
      if (rest.empty()) return *home;
      return *home / std::string(rest);
    }
  }
  return fs::path(std::string(p));
}

std::optional<fs::path> try_resolve_tilde(std::string_view p) {
  if ((p == "~" || p.starts_with("~/")) && !home_dir()) return std::nullopt;
  return resolve_tilde(p);
}

Result<void, int> write_file_atomic(const fs::path& target, const fs::path& tmp, std::string_view bytes,
                                    unsigned mode) {
  // A fresh file, so that the umask applies to `mode` whatever a leftover tmp file held, and nothing that stands at
  // `tmp` (a link, a FIFO) is written through.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT && errno != EISDIR) return Err(errno);
  // O_EXCL fails with EEXIST if something has appeared at `tmp` since the unlink, or if a
  // directory stands there, which the unlink above lets pass as EISDIR.
  auto opened = open_regular_file(AT_FDCWD, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
  if (!opened) return Err(opened.error());
  Fd fd = std::move(*opened);
  auto fail = [&](int err) -> Result<void, int> {
    // `err` was copied before the clean-up, whose own calls may change errno.
    fd.reset();
    ::unlink(tmp.c_str());
    return Err(err);
  };
  if (auto w = write_all(fd.get(), bytes); !w) return fail(w.error());
  // The data must be on disk before the rename, or a crash could leave the target's name on an
  // incomplete file.
  if (::fsync(fd.get()) != 0) return fail(errno);
  // Closed by hand to see the error of `close`; `release` gives up ownership first, so the
  // descriptor is not closed a second time.
  if (::close(fd.release()) != 0) return fail(errno);
  // Replaces the target in one step, which needs both paths on the same file system; otherwise it
  // fails with EXDEV.
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(errno);
  return Ok{};
}

Result<void, int> write_all(int fd, std::string_view bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(errno);
    }
    // A write may take fewer bytes than offered: if 4 of 10 go out, the next round offers the 6
    // from offset 4.
    off += static_cast<size_t>(n);
  }
  return Ok{};
}

Result<Fd, int> open_regular_file(int dir_fd, const char* path, int flags, unsigned mode) {
  // O_NONBLOCK keeps the open from waiting on a FIFO for its other end, so the type test below is
  // reached; O_NOCTTY keeps a terminal from becoming the controlling one.
  Fd fd(::openat(dir_fd, path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
  if (!fd) return Err(errno);
  struct stat st;
  // The type is asked of the open descriptor, not the path, so it belongs to the very file that
  // the caller gets.
  if (::fstat(fd.get(), &st) != 0) return Err(errno);
  if (S_ISDIR(st.st_mode)) return Err(EISDIR);
  if (!S_ISREG(st.st_mode)) return Err(EINVAL);
  return fd;
}

Result<std::string, int> read_file(const fs::path& path, uint64_t max_bytes) {
  auto fd = open_regular_file(AT_FDCWD, path.c_str(), O_RDONLY);
  if (!fd) return Err(fd.error());
  struct stat st;
  if (::fstat(fd->get(), &st) != 0) return Err(errno);
  // An early refusal by the reported size. The loop still counts what it reads, and a file of
  // exactly `max_bytes` is accepted.
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return Err(EFBIG);
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd->get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(errno);
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (out.size() + static_cast<size_t>(n) > max_bytes) return Err(EFBIG);
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Result<std::string, std::string> read_text_file(const fs::path& path, uint64_t max_bytes) {
  auto bytes = read_file(path, max_bytes);
  if (!bytes) return Err(os_error(bytes.error()));
  if (!is_valid_utf8(*bytes)) return Err(std::string(kNotUtf8));
  return std::move(*bytes);
}

// Writes in place: a file already there is emptied and keeps its permission bits, and `mode`
// counts only when the file is created.
Result<void, int> write_file(const fs::path& path, std::string_view bytes, unsigned mode) {
  auto fd = open_regular_file(AT_FDCWD, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (!fd) return Err(fd.error());
  if (auto w = write_all(fd->get(), bytes); !w) return w;
  if (::close(fd->release()) != 0) return Err(errno);
  return Ok{};
}

Result<void, int> replace_file(const fs::path& path, const fs::path& tmp, std::string_view bytes, unsigned mode) {
  // Opened for writing only as a test: a rename asks permission of the directory, not of the file,
  // so a read-only file would be replaced unnoticed. A link fails with ELOOP, which
  // `replace_failure` words; ENOENT means a new file that takes `mode`.
  auto standing = open_regular_file(AT_FDCWD, path.c_str(), O_WRONLY | O_NOFOLLOW);
  if (!standing && standing.error() != ENOENT) return Err(standing.error());
  std::optional<mode_t> kept;
  if (standing) {
    struct stat st;
    if (::fstat(standing->get(), &st) != 0) return Err(errno);
    kept = st.st_mode & 07777;
    standing->reset();
  }
  // With a kept mode of 0664 and a umask of 022 the new file starts as 0644, until the chmod below
  // makes it 0664.
  if (auto w = write_file_atomic(path, tmp, bytes, kept ? *kept : mode); !w) return w;
  // The umask narrowed the new file's mode; the old file's bits are restored on the whole new file.
  if (kept && ::chmod(path.c_str(), *kept) != 0) return Err(errno);
  return Ok{};
}

std::string replace_failure(const fs::path& path, int err) {
  if (err == ELOOP) return path.string() + " is a symbolic link, which is not replaced: " + os_error(err);
  return os_error(err);
}

fs::path temp_sibling(const fs::path& path) {
  unsigned char r[8] = {};
  if (!crypto::random_bytes(r, sizeof r)) {
    auto pid = static_cast<uint64_t>(::getpid());
    std::memcpy(r, &pid, sizeof r);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string suffix;
  for (unsigned char b : r) {
    suffix.push_back(kHex[b >> 4]);
    suffix.push_back(kHex[b & 15]);
  }
  // The same directory keeps the later rename within one file system. "/d/a.txt" becomes
  // "/d/.a.txt.", 16 hex digits and ".tmp".
  return path.parent_path() / ("." + path.filename().string() + "." + suffix + ".tmp");
}

bool is_temp_sibling_name(std::string_view name) {
  constexpr std::string_view kExt = ".tmp";
  if (!name.starts_with('.') || !name.ends_with(kExt)) return false;
  name.remove_suffix(kExt.size());
  // The last dot is sought because the file's own name may hold dots: in ".a.txt.0123456789ab" it
  // is at 6, and the digits follow it.
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot < 2) return false;  // a name of at least one byte after the first dot
  std::string_view digits = name.substr(dot + 1);
  return digits.size() >= 12 &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace util

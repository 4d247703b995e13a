#include "util/paths.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "util/fd.hpp"
#include "util/os_error.hpp"
#include "util/utf8.hpp"

namespace util {

bool is_safe_path_component(std::string_view id) {
  if (id.empty()) return false;
  if (id.find('\0') != std::string_view::npos) return false;
  if (id.front() == '/' || id.find('/') != std::string_view::npos || id.find('\\') != std::string_view::npos)
    return false;
  return id != "..";
}

std::optional<fs::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return fs::path(h);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return std::nullopt;
  if (found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
  return fs::path(found->pw_dir);
}

fs::path resolve_tilde(std::string_view p) {
  if (p == "~" || p.starts_with("~/")) {
    if (auto home = home_dir()) {
      if (p.size() <= 2) return *home;
      return *home / std::string(p.substr(2));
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
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
  if (!fd) return Err(errno);
  auto fail = [&](int err) -> Result<void, int> {
    fd.reset();
    ::unlink(tmp.c_str());
    return Err(err);
  };
  // A leftover tmp file may have been created earlier with another mode.
  if (::fchmod(fd.get(), mode) != 0) return fail(errno);
  if (auto w = write_all(fd.get(), bytes); !w) return fail(w.error());
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (::close(fd.release()) != 0) return fail(errno);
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
    off += static_cast<size_t>(n);
  }
  return Ok{};
}

Result<std::string, int> read_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Err(errno);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Result<std::string, std::string> read_text_file(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return Err(os_error(bytes.error()));
  if (!is_valid_utf8(*bytes)) return Err(std::string(kNotUtf8));
  return std::move(*bytes);
}

Result<void, int> write_file(const fs::path& path, std::string_view bytes, unsigned mode) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd) return Err(errno);
  if (auto w = write_all(fd.get(), bytes); !w) return w;
  if (::close(fd.release()) != 0) return Err(errno);
  return Ok{};
}

}  // namespace util

// Unpacking a backup's archive, and moving an unpacked tree into the data directory.
#include "backup_internal.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/fd.hpp"
#include "util/os_error.hpp"
#include "util/paths.hpp"

namespace backup {
namespace {

namespace fs = std::filesystem;
using Status = util::Result<void, BackupError>;

constexpr size_t kCopyChunk = 32 * 1024;
constexpr std::string_view kTopFolder = "quiskon";

// Files that hold secrets keep the mode their writers give them.
bool is_secret_file(const std::vector<std::string>& parts) {
  return (parts.size() == 2 && parts[0] == "keys" && parts[1] == "vault.enc") ||
         (parts.size() == 1 && parts[0] == ".session_token");
}

// The components under the target directory where an entry goes, or none when it is skipped: the top folder
// itself, an absolute path, or one with a ".." component. The top folder's name is dropped only when it comes
// first; "." components mean nothing.
std::optional<std::vector<std::string>> target_parts(std::string_view path) {
  if (path.starts_with('/')) return std::nullopt;
  std::vector<std::string> parts;
  bool leading_dot = false;
  for (size_t i = 0; i <= path.size();) {
    size_t slash = std::min(path.find('/', i), path.size());
    std::string_view c = path.substr(i, slash - i);
    i = slash + 1;
    if (c.empty()) continue;
    if (c == ".") {
      leading_dot |= parts.empty();
      continue;
    }
    if (c == "..") return std::nullopt;
    parts.emplace_back(c);
  }
  if (!leading_dot && !parts.empty() && parts.front() == kTopFolder) parts.erase(parts.begin());
  if (parts.empty()) return std::nullopt;
  return parts;
}

// Opens (creating where missing, mode 0777 before the umask) the directories `parts[0..n)` below `root`, refusing
// to pass through a symbolic link. The error is an errno value.
util::Result<util::Fd, int> open_dirs(int root, const std::vector<std::string>& parts, size_t n) {
  util::Fd cur(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!cur) return util::Err(errno);
  for (size_t i = 0; i < n; ++i) {
    if (::mkdirat(cur.get(), parts[i].c_str(), 0777) != 0 && errno != EEXIST) return util::Err(errno);
    util::Fd next(::openat(cur.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return util::Err(errno);
    cur = std::move(next);
  }
  return cur;
}

BackupError archive_failure(archive* a) {
  const char* msg = archive_error_string(a);
  return BackupError::compression(msg != nullptr ? msg : "unreadable archive");
}

class Unpacker {
 public:
  Unpacker() : a_(archive_read_new(), archive_read_free) {}
  ~Unpacker() { util::secure_wipe(buf_.get(), kCopyChunk); }

  Status run(std::string_view archive_bytes, const fs::path& target) {
    archive* a = a_.get();
    if (a == nullptr) return util::Err(BackupError::compression("cannot start the tar reader"));
    archive_read_support_filter_gzip(a);
    archive_read_support_format_tar(a);  // GNU, ustar and pax entries
    if (archive_read_open_memory(a, archive_bytes.data(), archive_bytes.size()) != ARCHIVE_OK)
      return util::Err(archive_failure(a));
    util::Fd root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) return util::Err(BackupError::io_errno(errno));
    for (;;) {
      archive_entry* entry = nullptr;
      int rc = archive_read_next_header(a, &entry);
      if (rc == ARCHIVE_EOF) return util::Ok{};
      if (rc < ARCHIVE_WARN) return util::Err(archive_failure(a));
      const char* path = archive_entry_pathname(entry);
      if (path == nullptr) return util::Err(BackupError::compression("an entry has no readable path"));
      auto parts = target_parts(path);
      if (!parts) continue;
      if (auto r = unpack_entry(root.get(), *parts, archive_entry_filetype(entry) == AE_IFDIR); !r) return r;
    }
  }

 private:
  Status unpack_entry(int root, const std::vector<std::string>& parts, bool is_dir) {
    auto dir = open_dirs(root, parts, is_dir ? parts.size() : parts.size() - 1);
    if (!dir) return util::Err(BackupError::io_errno(dir.error()));
    if (is_dir) return util::Ok{};
    // Links, FIFOs and devices come out as regular files with their (empty) data. Never through a link, and
    // never blocking on a FIFO that stands in the way.
    unsigned mode = is_secret_file(parts) ? 0600 : 0666;
    util::Fd fd(::openat(dir->get(), parts.back().c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
    if (!fd) return util::Err(BackupError::io_errno(errno));
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return util::Err(BackupError::io_errno(errno));
    if (!S_ISREG(st.st_mode)) return util::Err(BackupError::io_errno(EEXIST));
    if (mode == 0600 && ::fchmod(fd.get(), mode) != 0) return util::Err(BackupError::io_errno(errno));
    return copy_data(fd.get());
  }

  Status copy_data(int fd) {
    for (;;) {
      la_ssize_t n = archive_read_data(a_.get(), buf_.get(), kCopyChunk);
      if (n == 0) return util::Ok{};
      if (n < 0) {
        const char* msg = archive_error_string(a_.get());
        return util::Err(BackupError::io(msg != nullptr ? msg : "unreadable archive data"));
      }
      if (auto w = util::write_all(fd, std::string_view(buf_.get(), static_cast<size_t>(n))); !w)
        return util::Err(BackupError::io_errno(w.error()));
    }
  }

  std::unique_ptr<archive, int (*)(archive*)> a_;
  std::unique_ptr<char[]> buf_ = std::make_unique<char[]>(kCopyChunk);
};

}  // namespace

util::Result<std::vector<std::string>, int> list_names(const fs::path& dir_path) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(dir_path.c_str()), ::closedir);
  if (!dir) return util::Err(errno);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(dir.get());
    if (e == nullptr) break;
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  if (errno != 0) return util::Err(errno);
  return names;
}

util::Result<void, BackupError> decompress_to_directory(std::string_view archive, const fs::path& target) {
  return Unpacker().run(archive, target);
}

util::Result<void, BackupError> replace_contents(const fs::path& data_dir, const fs::path& staging) {
  auto old_names = list_names(data_dir);
  if (!old_names) return util::Err(BackupError::io_errno(old_names.error()));
  const std::string keep = staging.filename().string();
  for (const auto& name : *old_names) {
    if (name == keep) continue;
    std::error_code ec;
    fs::remove_all(data_dir / name, ec);  // removes a link itself, never what it points to
    if (ec) return util::Err(BackupError::io_errno(ec.value()));
  }
  auto new_names = list_names(staging);
  if (!new_names) return util::Err(BackupError::io_errno(new_names.error()));
  for (const auto& name : *new_names) {
    if (::rename((staging / name).c_str(), (data_dir / name).c_str()) != 0)
      return util::Err(BackupError::io_errno(errno));
  }
  return util::Ok{};
}

}  // namespace backup

// Unpacking a backup's archive: the first gzip member's tar stream, within bounds, never through a link.
#include "data/backup_internal.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/directory.hpp"
#include "util/fd.hpp"
#include "util/log.hpp"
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
// itself, an absolute path, one with a ".." component, or a restore's working directory. The top folder's name is
// dropped only when it comes first; "." components mean nothing.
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
  // A restore's working directory is never restored: an old backup may carry one, with a copy of the vault.
  if (parts.front().starts_with(kStagingPrefix)) return std::nullopt;
  // Nor are leftovers of saves that backups of earlier builds carried: a `keys/vault.tmp` may hold keys the user
  // deleted since.
  std::string rel;
  for (const auto& p : parts) rel += (rel.empty() ? "" : "/") + p;
  if (directory::is_leftover(rel)) return std::nullopt;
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

// zlib's memory, wiped when freed: its window holds plaintext.
voidpf wiping_alloc(voidpf, uInt items, uInt size) {
  size_t n = size_t{items} * size;
  auto* block = static_cast<size_t*>(::calloc(1, n + sizeof(size_t)));
  if (block == nullptr) return Z_NULL;
  *block = n;
  return block + 1;
}
void wiping_free(voidpf, voidpf p) {
  if (p == Z_NULL) return;
  auto* block = static_cast<size_t*>(p) - 1;
  util::secure_wipe(p, *block);
  ::free(block);
}

// The tar stream inside the first gzip member of the input (bytes in memory, or a file read piece by piece),
// handed to the tar reader chunk by chunk. What follows the first member is never read, and input that is not gzip
// (a plain tar included) fails at its first byte.
class FirstGzipMember {
 public:
  explicit FirstGzipMember(std::string_view in) : in_(in), size_(in.size()) { init(); }
  FirstGzipMember(int fd, uint64_t size) : fd_(fd), size_(size), file_buf_(kChunk) { init(); }
  ~FirstGzipMember() {
    if (ready_) inflateEnd(&zs_);
    util::secure_wipe(out_.get(), kCopyChunk);
  }
  FirstGzipMember(const FirstGzipMember&) = delete;
  FirstGzipMember& operator=(const FirstGzipMember&) = delete;

  static la_ssize_t read(archive* a, void* self, const void** buf) {
    return static_cast<FirstGzipMember*>(self)->next(a, buf);
  }

 private:
  void init() {
    zs_.zalloc = wiping_alloc;
    zs_.zfree = wiping_free;
    ready_ = inflateInit2(&zs_, 15 + 16) == Z_OK;  // 16: a gzip wrapper only, no zlib or raw stream
  }

  // Gives zlib the next piece of input; false (with the archive's error set) when the file cannot be read.
  bool refill(archive* a) {
    if (fd_ < 0) {
      size_t n = std::min<size_t>(in_.size() - used_, size_t{1} << 30);
      zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in_.data() + used_));
      zs_.avail_in = static_cast<uInt>(n);
      used_ += n;
      return true;
    }
    size_t want = static_cast<size_t>(std::min<uint64_t>(size_ - used_, file_buf_.size()));
    ssize_t n;
    do n = ::read(fd_, file_buf_.data(), want);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
      int err = n < 0 ? errno : EINVAL;
      archive_set_error(a, err, "%s", n < 0 ? util::os_error(err).c_str() : "the archive shrank");
      return false;
    }
    zs_.next_in = file_buf_.data();
    zs_.avail_in = static_cast<uInt>(n);
    used_ += static_cast<uint64_t>(n);
    return true;
  }

  la_ssize_t next(archive* a, const void** buf) {
    if (!ready_) {
      archive_set_error(a, -1, "cannot start the gzip reader");
      return ARCHIVE_FATAL;
    }
    *buf = out_.get();
    if (ended_) return 0;
    zs_.next_out = reinterpret_cast<Bytef*>(out_.get());
    zs_.avail_out = static_cast<uInt>(kCopyChunk);
    while (zs_.avail_out == kCopyChunk) {
      if (zs_.avail_in == 0 && used_ < size_ && !refill(a)) return ARCHIVE_FATAL;
      int rc = inflate(&zs_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        ended_ = true;
        break;
      }
      if (rc == Z_BUF_ERROR && zs_.avail_in == 0 && used_ == size_) {
        archive_set_error(a, EINVAL, "unexpected end of the gzip stream");
        return ARCHIVE_FATAL;
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        archive_set_error(a, EINVAL, "%s", zs_.msg != nullptr ? zs_.msg : "invalid gzip data");
        return ARCHIVE_FATAL;
      }
    }
    return static_cast<la_ssize_t>(kCopyChunk - zs_.avail_out);
  }

  std::string_view in_;
  int fd_ = -1;
  uint64_t size_;
  uint64_t used_ = 0;
  Bytes file_buf_;  // the file's compressed bytes, wiped when freed
  z_stream zs_{};
  bool ready_ = false;
  bool ended_ = false;
  std::unique_ptr<char[]> out_ = std::make_unique<char[]>(kCopyChunk);
};

class Unpacker {
 public:
  template <class... Input>
  Unpacker(uint64_t archive_size, const UnpackLimits& limits, Input... input)
      : a_(archive_read_new(), archive_read_free), gzip_(input...), limits_(limits),
        budget_(std::min(limits.max_bytes, kMaxInflateRatio * archive_size + (64 << 10))) {}
  ~Unpacker() { util::secure_wipe(buf_.get(), kCopyChunk); }

  Status run(const fs::path& target) {
    archive* a = a_.get();
    if (a == nullptr) return util::Err(BackupError::compression("cannot start the tar reader"));
    archive_read_support_format_tar(a);  // GNU, ustar and pax entries; no filter: the gzip layer is ours
    if (archive_read_open(a, &gzip_, nullptr, &FirstGzipMember::read, nullptr) != ARCHIVE_OK)
      return util::Err(archive_failure(a));
    util::Fd root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) return util::Err(BackupError::io_errno(errno));
    for (;;) {
      archive_entry* entry = nullptr;
      int rc = archive_read_next_header(a, &entry);
      if (rc == ARCHIVE_EOF) break;
      if (rc < ARCHIVE_WARN) return util::Err(archive_failure(a));
      const char* path = archive_entry_pathname(entry);
      if (path == nullptr) return util::Err(BackupError::compression("an entry has no readable path"));
      // Data that the archive cannot really hold (a sparse entry's holes, a forged size) is refused before
      // anything of it is written.
      if (archive_entry_sparse_count(entry) > 0)
        return util::Err(BackupError::compression(std::string("sparse entry ") + path + " is not supported"));
      auto size = static_cast<uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
      if (size > budget_ - claimed_)
        return util::Err(
            BackupError::compression(std::string("entry ") + path + " holds more data than the archive can"));
      claimed_ += size;
      auto parts = target_parts(path);
      if (!parts) continue;
      if (!within_bounds(*parts)) {
        ++skipped_;
        continue;
      }
      if (auto r = unpack_entry(root.get(), *parts, archive_entry_filetype(entry) == AE_IFDIR); !r) return r;
    }
    // A tree nested beyond the bounds could never be archived again.
    if (skipped_ > 0) util::logger("backup")->warn("Skipped {} entries nested too deep to restore", skipped_);
    return util::Ok{};
  }

 private:
  bool within_bounds(const std::vector<std::string>& parts) const {
    if (parts.size() > limits_.max_depth) return false;
    size_t length = 0;
    for (const auto& p : parts) length += p.size() + 1;
    return length <= limits_.max_path;
  }

  Status unpack_entry(int root, const std::vector<std::string>& parts, bool is_dir) {
    auto dir = open_dirs(root, parts, is_dir ? parts.size() : parts.size() - 1);
    if (!dir) return util::Err(BackupError::io_errno(dir.error()));
    if (is_dir) return util::Ok{};
    // Links, FIFOs and devices come out as regular files with their (empty) data. Never through a link, and
    // never blocking on a FIFO that stands in the way.
    unsigned mode = is_secret_file(parts) ? 0600 : 0666;
    auto fd =
        util::open_regular_file(dir->get(), parts.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, mode);
    if (!fd) return util::Err(BackupError::io_errno(fd.error()));
    if (mode == 0600 && ::fchmod(fd->get(), mode) != 0) return util::Err(BackupError::io_errno(errno));
    return copy_data(fd->get());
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
  FirstGzipMember gzip_;
  const UnpackLimits limits_;
  const uint64_t budget_;   // the most data all entries together may claim
  uint64_t claimed_ = 0;    // data claimed by the entries read so far
  size_t skipped_ = 0;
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

util::Result<void, BackupError> sync_tree(const fs::path& root) {
  std::vector<util::Fd> stack;
  util::Fd top(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!top) return util::Err(BackupError::io_errno(errno));
  stack.push_back(std::move(top));
  while (!stack.empty()) {
    util::Fd dir = std::move(stack.back());
    stack.pop_back();
    if (::fsync(dir.get()) != 0) return util::Err(BackupError::io_errno(errno));
    util::Fd listing(::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0));
    std::unique_ptr<DIR, int (*)(DIR*)> d(listing ? ::fdopendir(listing.get()) : nullptr, ::closedir);
    if (!d) return util::Err(BackupError::io_errno(errno));
    listing.release();
    while (dirent* e = ::readdir(d.get())) {
      std::string_view n = e->d_name;
      if (n == "." || n == "..") continue;
      util::Fd sub(::openat(dir.get(), e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (!sub && errno == ELOOP) continue;  // a link: nothing of the restore
      if (!sub) return util::Err(BackupError::io_errno(errno));
      struct stat st;
      if (::fstat(sub.get(), &st) != 0) return util::Err(BackupError::io_errno(errno));
      if (S_ISDIR(st.st_mode)) stack.push_back(std::move(sub));
      else if (S_ISREG(st.st_mode) && ::fsync(sub.get()) != 0) return util::Err(BackupError::io_errno(errno));
    }
  }
  return util::Ok{};
}

util::Result<void, BackupError> unpack_archive(std::string_view archive, const fs::path& target,
                                               const UnpackLimits& limits) {
  return Unpacker(archive.size(), limits, archive).run(target);
}

util::Result<void, BackupError> unpack_archive(int fd, uint64_t size, const fs::path& target,
                                               const UnpackLimits& limits) {
  return Unpacker(size, limits, fd, size).run(target);
}

util::Result<void, BackupError> decompress_to_directory(std::string_view archive, const fs::path& target) {
  return unpack_archive(archive, target, UnpackLimits{});
}

}  // namespace backup

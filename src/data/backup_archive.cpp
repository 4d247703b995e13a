// The archive of a backup: a GNU tar stream of the data directory, written straight into a gzip member.
#include "data/backup_internal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <sqlite3.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "data/directory.hpp"
#include "util/fd.hpp"
#include "util/log.hpp"
#include "util/os_error.hpp"
#include "util/paths.hpp"

namespace backup {
namespace {

namespace fs = std::filesystem;
using Status = util::Result<void, BackupError>;

constexpr size_t kBlock = 512;
// The database under the data directory, and its shared-memory index, which is not archived.
constexpr const char* kDatabasePath = "db/quiskon.db";
constexpr std::string_view kDatabaseShm = "db/quiskon.db-shm";
constexpr int kLevel = 6;
constexpr size_t kReadChunk = 256 * 1024;

BackupError fs_failure(std::string_view what, const fs::path& path, int err) {
  return BackupError::compression(std::string(what) + " " + path.string() + ": " + util::os_error(err));
}

// Deflates into a buffer of `kChunk` bytes and hands each full buffer, and the last part one, to the sink.
class GzipSink {
 public:
  explicit GzipSink(const ChunkSink& sink) : sink_(sink), out_(kChunk) {}
  ~GzipSink() {
    if (ready_) deflateEnd(&zs_);
  }
  GzipSink(const GzipSink&) = delete;
  GzipSink& operator=(const GzipSink&) = delete;

  Status start() {
    // 15 window bits plus 16 asks zlib for a gzip wrapper; the header is ours: no name, mtime 0, OS unknown.
    if (deflateInit2(&zs_, kLevel, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      return util::Err(BackupError::compression("cannot start the gzip stream"));
    ready_ = true;
    header_.os = 255;
    if (deflateSetHeader(&zs_, &header_) != Z_OK)
      return util::Err(BackupError::compression("cannot set the gzip header"));
    return util::Ok{};
  }

  Status write(const void* data, size_t n) {
    // A restore refuses a tar stream this large, so no such backup is made.
    if ((taken_ += n) > UnpackLimits{}.max_bytes)
      return util::Err(BackupError::compression("the data directory holds more than a backup can"));
    zs_.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    zs_.avail_in = static_cast<uInt>(n);
    return pump(Z_NO_FLUSH);
  }

  // Ends the member (deflate end and trailer) and hands over what is left.
  Status finish() {
    zs_.next_in = nullptr;
    zs_.avail_in = 0;
    if (auto r = pump(Z_FINISH); !r) return r;
    return flush();
  }

 private:
  Status pump(int flush_mode) {
    for (;;) {
      if (used_ == out_.size())
        if (auto r = flush(); !r) return r;
      zs_.next_out = out_.data() + used_;
      zs_.avail_out = static_cast<uInt>(out_.size() - used_);
      uInt before = zs_.avail_out;
      int rc = deflate(&zs_, flush_mode);
      used_ += before - zs_.avail_out;
      if (rc == Z_STREAM_END) return util::Ok{};
      if (rc != Z_OK && rc != Z_BUF_ERROR) return util::Err(BackupError::compression(zs_.msg ? zs_.msg : "deflate failed"));
      // Done with this input once zlib has taken all of it and still had room to spare.
      if (flush_mode == Z_NO_FLUSH && zs_.avail_in == 0 && zs_.avail_out > 0) return util::Ok{};
    }
  }

  Status flush() {
    if (used_ == 0) return util::Ok{};
    auto r = sink_(out_.data(), used_);
    used_ = 0;
    return r;
  }

  const ChunkSink& sink_;
  Bytes out_;
  size_t used_ = 0;
  uint64_t taken_ = 0;
  z_stream zs_{};
  gz_header header_{};
  bool ready_ = false;
};

using Header = std::array<unsigned char, kBlock>;

// A numeric field: octal digits with a NUL behind them, or GNU's base-256 form when the value needs more digits.
void put_number(Header& h, size_t off, size_t width, uint64_t value) {
  uint64_t octal_max = (uint64_t{1} << (3 * (width - 1))) - 1;
  if (value <= octal_max) {
    for (size_t i = width - 1; i-- > 0; value >>= 3) h[off + i] = static_cast<unsigned char>('0' + (value & 7));
    h[off + width - 1] = 0;
    return;
  }
  for (size_t i = width; i-- > 1; value >>= 8) h[off + i] = static_cast<unsigned char>(value & 0xFF);
  h[off] = 0x80;
}

// One GNU header. The name is cut to its field; a longer name goes ahead in a long-name record.
Header make_header(std::string_view name, char type, uint64_t mode, uint64_t uid, uint64_t gid, uint64_t size,
                   int64_t mtime, const struct stat* device) {
  Header h{};
  std::memcpy(h.data(), name.data(), std::min<size_t>(name.size(), 100));
  put_number(h, 100, 8, mode);
  put_number(h, 108, 8, uid);
  put_number(h, 116, 8, gid);
  put_number(h, 124, 12, size);
  put_number(h, 136, 12, mtime < 0 ? 0 : static_cast<uint64_t>(mtime));
  h[156] = static_cast<unsigned char>(type);
  std::memcpy(h.data() + 257, "ustar  ", 8);  // GNU magic and version: "ustar " " \0"
  if (device != nullptr) {
    put_number(h, 329, 8, major(device->st_rdev));
    put_number(h, 337, 8, minor(device->st_rdev));
  }
  std::memset(h.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  put_number(h, 148, 7, sum);
  h[155] = ' ';
  return h;
}

class TarWriter {
 public:
  explicit TarWriter(GzipSink& sink) : sink_(sink) {}

  // The header of an entry whose `size` bytes of data follow through `data()` and `pad()`.
  Status header(std::string_view name, char type, const struct stat& st, uint64_t size, bool device = false) {
    if (name.size() >= 100) {
      auto link = make_header("././@LongLink", 'L', 0644, 0, 0, name.size() + 1, 0, nullptr);
      if (auto r = sink_.write(link.data(), link.size()); !r) return r;
      if (auto r = data(name.data(), name.size()); !r) return r;
      if (auto r = data("", 1); !r) return r;
      if (auto r = pad(); !r) return r;
    }
    auto h = make_header(name, type, st.st_mode, st.st_uid, st.st_gid, size, st.st_mtime, device ? &st : nullptr);
    return sink_.write(h.data(), h.size());
  }

  Status data(const void* p, size_t n) {
    written_ += n;
    return sink_.write(p, n);
  }

  // Zeros up to the next block boundary after an entry's data.
  Status pad() {
    static const unsigned char kZeros[kBlock] = {};
    size_t rest = (kBlock - written_ % kBlock) % kBlock;
    written_ = 0;
    return sink_.write(kZeros, rest);
  }

  Status end() {
    static const unsigned char kZeros[2 * kBlock] = {};
    return sink_.write(kZeros, sizeof kZeros);
  }

 private:
  GzipSink& sink_;
  uint64_t written_ = 0;
};

// A read transaction on the database, held while the data directory is archived, so that the database file and
// its write-ahead log, read as they stand, make the database as it was when the transaction began: no checkpoint
// writes into the database file a page that this reader's log does not hold, and the log is not restarted under
// it. Writers go on meanwhile; nothing is copied first, so a backup needs no room beside the database. A database
// that cannot be read (damaged, or not one) is archived as it stands, with a warning.
class DatabaseSnapshot {
 public:
  explicit DatabaseSnapshot(const fs::path& file) {
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) return;
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
      // The host's own connection is the one that checkpoints; a reader's close must never do it.
      sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
      sqlite3_busy_timeout(db_, 5000);
      if (sqlite3_exec(db_, "BEGIN; SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr) == SQLITE_OK)
        return;
    }
    util::logger("backup")->warn("The database is archived as it stands, without a snapshot: {}",
                                 util::quoted(db_ != nullptr ? sqlite3_errmsg(db_) : "cannot open it"));
  }
  ~DatabaseSnapshot() {
    if (db_ == nullptr) return;
    sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db_);
  }
  DatabaseSnapshot(const DatabaseSnapshot&) = delete;
  DatabaseSnapshot& operator=(const DatabaseSnapshot&) = delete;

 private:
  sqlite3* db_ = nullptr;
};

// A directory on the way down from the data directory, to catch a link that leads back up.
struct DirOnPath {
  dev_t dev;
  ino_t ino;
  std::shared_ptr<const DirOnPath> up;
};

struct Item {
  std::string rel;  // path under the data directory, "/"-joined; empty for the data directory itself
  std::shared_ptr<const DirOnPath> parents;
};

class ArchiveWalk {
 public:
  ArchiveWalk(const fs::path& root, TarWriter& tar) : root_(root), tar_(tar) {}
  ~ArchiveWalk() { util::secure_wipe(buf_.get(), kReadChunk); }

  Status run() {
    std::vector<Item> stack{{"", nullptr}};
    while (!stack.empty()) {
      Item item = std::move(stack.back());
      stack.pop_back();
      if (auto r = visit(item, stack); !r) return r;
    }
    return util::Ok{};
  }

 private:
  Status visit(const Item& item, std::vector<Item>& stack) {
    fs::path path = item.rel.empty() ? root_ : root_ / item.rel;
    std::string name = "quiskon/" + item.rel;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      int err = errno;
      if (vanished(path, err)) return util::Ok{};
      return util::Err(fs_failure("cannot read metadata of", path, err));
    }
    if (!S_ISDIR(st.st_mode) && directory::is_leftover(item.rel)) return util::Ok{};
    switch (st.st_mode & S_IFMT) {
      case S_IFDIR: {
        for (auto p = item.parents; p; p = p->up)
          if (p->dev == st.st_dev && p->ino == st.st_ino) return util::Err(fs_failure("cannot archive", path, ELOOP));
        auto here = std::make_shared<const DirOnPath>(DirOnPath{st.st_dev, st.st_ino, item.parents});
        auto listed = list(path, item.rel, here, stack);
        if (!listed) return util::Err(std::move(listed).error());
        if (!*listed) return util::Ok{};
        return tar_.header(name, '5', st, 0);
      }
      case S_IFREG: return regular_file(path, name);
      case S_IFIFO: return tar_.header(name, '6', st, 0);
      case S_IFCHR: return tar_.header(name, '3', st, 0, true);
      case S_IFBLK: return tar_.header(name, '4', st, 0, true);
      default: return util::Err(BackupError::compression(path.string() + " is a socket, which cannot be archived"));
    }
  }

  // Pushes the entries of the directory; false when it vanished since it was found.
  util::Result<bool, BackupError> list(const fs::path& path, const std::string& rel,
                                       const std::shared_ptr<const DirOnPath>& here, std::vector<Item>& stack) {
    auto names = list_names(path);
    if (!names && vanished(path, names.error())) return false;
    if (!names) return util::Err(fs_failure("cannot list", path, names.error()));
    for (auto& n : *names) {
      // A restore's working directory is not data, and may hold a copy of the vault.
      if (rel.empty() && n.starts_with(kStagingPrefix)) continue;
      std::string child = rel.empty() ? std::move(n) : rel + "/" + n;
      // The database's shared-memory index is rebuilt from the log by whoever opens the restored database.
      if (child == kDatabaseShm) continue;
      stack.push_back({std::move(child), here});
    }
    return true;
  }

  Status regular_file(const fs::path& path, std::string_view name) {
    // In case a FIFO or device took the file's place since the stat.
    auto opened = util::open_regular_file(AT_FDCWD, path.c_str(), O_RDONLY);
    if (!opened && (opened.error() == EINVAL || opened.error() == EISDIR))
      return util::Err(BackupError::compression(path.string() + " changed type while being archived"));
    if (!opened && vanished(path, opened.error())) return util::Ok{};
    if (!opened) return util::Err(fs_failure("cannot open", path, opened.error()));
    util::Fd fd = std::move(*opened);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return util::Err(fs_failure("cannot read metadata of", path, errno));
    return file_data(fd.get(), st, path, name);
  }

  // Whether a failure with `err` to reach `path` means that it was removed or renamed away since its directory was
  // listed, as every save through a temporary sibling does; a dangling link is still there to fail the backup.
  static bool vanished(const fs::path& path, int err) {
    struct stat st;
    return (err == ENOENT || err == ENOTDIR) && ::lstat(path.c_str(), &st) != 0;
  }

  // Reads up to `want` bytes into the buffer; fewer at the file's end. The error is an errno value.
  util::Result<size_t, int> read_some(int fd, size_t want) {
    size_t got = 0;
    while (got < want) {
      ssize_t n = ::read(fd, buf_.get() + got, want - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return util::Err(errno);
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    return got;
  }

  // The entry of a regular file read from `fd`, with the metadata `st`, as it stands when it is read: a small file
  // is read whole before its header is written, so that its entry is exactly what was read. A larger file that
  // grows meanwhile is cut at the size in its header; one that shrinks (rewritten in place by another program)
  // keeps the stream whole with zeros where its end was.
  Status file_data(int fd, struct stat st, const fs::path& path, std::string_view name) {
    uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size <= kReadChunk) {
      auto got = read_some(fd, kReadChunk);
      if (!got) return util::Err(fs_failure("cannot read", path, got.error()));
      st.st_size = static_cast<off_t>(*got);
      if (auto r = tar_.header(name, '0', st, *got); !r) return r;
      if (auto r = tar_.data(buf_.get(), *got); !r) return r;
      return tar_.pad();
    }
    if (auto r = tar_.header(name, '0', st, size); !r) return r;
    bool shrank = false;
    for (uint64_t left = size; left > 0;) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(left, kReadChunk));
      auto got = shrank ? util::Result<size_t, int>(size_t{0}) : read_some(fd, want);
      if (!got) return util::Err(fs_failure("cannot read", path, got.error()));
      if (*got < want) {
        shrank = true;
        std::memset(buf_.get() + *got, 0, want - *got);
      }
      if (auto r = tar_.data(buf_.get(), want); !r) return r;
      left -= want;
    }
    if (shrank)
      util::logger("backup")->warn("{} shrank while it was archived; its end is archived as zeros",
                                   util::quoted(path.string()));
    return tar_.pad();
  }

  const fs::path& root_;
  TarWriter& tar_;
  std::unique_ptr<unsigned char[]> buf_ = std::make_unique<unsigned char[]>(kReadChunk);
};

}  // namespace

util::Result<void, BackupError> write_archive(const fs::path& data_dir, const ChunkSink& sink) {
  GzipSink gzip(sink);
  if (auto r = gzip.start(); !r) return r;
  TarWriter tar(gzip);
  DatabaseSnapshot snapshot(data_dir / kDatabasePath);
  ArchiveWalk walk(data_dir, tar);
  if (auto r = walk.run(); !r) return r;
  if (auto r = tar.end(); !r) return r;
  return gzip.finish();
}

}  // namespace backup

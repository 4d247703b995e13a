// The backup file itself: its header, and the archive encrypted into it or decrypted out of it piece by piece.
#include "data/backup_internal.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "data/directory.hpp"
#include "util/crypto.hpp"
#include "util/gcm_stream.hpp"
#include "util/log.hpp"
#include "util/os_error.hpp"
#include "util/paths.hpp"

namespace backup {
namespace {

namespace fs = std::filesystem;
using Status = util::Result<void, BackupError>;
using util::crypto::GcmStream;

constexpr unsigned char kMagic[4] = {'Q', 'S', 'B', 'F'};
constexpr uint32_t kVersion = 1;
constexpr size_t kSaltSize = 16;
constexpr size_t kNonceSize = 12;
constexpr size_t kSaltAt = 8;
constexpr size_t kNonceAt = kSaltAt + kSaltSize;
constexpr int kIterations = 100000;

uint32_t read_u32_le(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The AES-256 key of a passphrase and salt; wiped when dropped.
struct Key {
  unsigned char bytes[32];
  ~Key() { util::secure_wipe(bytes, sizeof bytes); }
};

bool derive_key(const util::SecureString& passphrase, const unsigned char* salt, Key& key) {
  return util::crypto::pbkdf2_sha256(passphrase.view(), salt, kSaltSize, kIterations, key.bytes, sizeof key.bytes);
}

// Reads exactly `n` bytes at the file's offset; false at an early end. The error is an errno value.
util::Result<bool, int> read_exact(int fd, unsigned char* out, size_t n) {
  for (size_t got = 0; got < n;) {
    ssize_t r = ::read(fd, out + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return util::Err(errno);
    if (r == 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// What open(O_TMPFILE) fails with where the file system or kernel cannot make a file without a name.
bool no_unnamed_files(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

// Opens `path` as `util::open_regular_file` does, with the refusal of anything but a regular file said as such.
util::Result<util::Fd, BackupError> open_backup_file(const fs::path& path) {
  auto opened = util::open_regular_file(AT_FDCWD, path.c_str(), O_RDONLY);
  if (!opened && opened.error() == EINVAL) return util::Err(BackupError::not_regular(path.string()));
  if (!opened) return util::Err(BackupError::io_errno(opened.error()));
  return std::move(*opened);
}

// Writes down, in the data directory, the temporary name that the backup file has until it is whole, so that the
// next start removes it when this process ends first. Without the record (a full home) the backup goes on: the
// file is still removed when the backup fails.
void note_pending(const fs::path& data_dir, const fs::path& named) {
  std::error_code ec;
  fs::path absolute = fs::absolute(named, ec);
  std::string record(directory::kPendingBackup);
  auto w = util::write_file_atomic(data_dir / record, data_dir / (record + ".tmp"), absolute.string(), 0600);
  if (!w) util::logger("backup")->warn("Cannot note the backup's temporary file: {}", util::os_error(w.error()));
}

void clear_pending(const fs::path& data_dir) {
  ::unlink((data_dir / std::string(directory::kPendingBackup)).c_str());
}

// Where the backup goes: the file that a link at the output path leads to, so that the file is replaced as a
// plain write would have written it.
fs::path final_path(const fs::path& output) {
  std::error_code ec;
  if (!fs::is_symlink(output, ec)) return output;
  fs::path real = fs::canonical(output, ec);
  return ec ? output : real;
}

}  // namespace

util::Result<util::Fd, int> anonymous_file(const fs::path& dir) {
  util::Fd fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd) return fd;
  if (!no_unnamed_files(errno)) return util::Err(errno);
  std::string name = (dir / (std::string(kStagingPrefix) + "XXXXXX")).string();
  fd.reset(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd) return util::Err(errno);
  ::unlink(name.c_str());
  return fd;
}

// ---- BackupWriter

struct BackupWriter::State {
  std::optional<GcmStream> gcm;
  util::Fd fd;
  fs::path data_dir;  // where the record of `named` is kept
  fs::path path;      // where the file goes
  fs::path named;     // its temporary name, when it could not be made without one, or once it is being published
  uint64_t written = 0;

  ~State() {
    if (named.empty()) return;
    ::unlink(named.c_str());
    clear_pending(data_dir);
  }

  Status put(const unsigned char* data, size_t n) {
    if ((written += n) > kMaxBackupBytes)
      return util::Err(BackupError::compression("the archive is larger than a backup can hold"));
    if (auto w = util::write_all(fd.get(), std::string_view(reinterpret_cast<const char*>(data), n)); !w)
      return util::Err(BackupError::io_errno(w.error()));
    return util::Ok{};
  }

  // The file, without a name until it is whole. The output path must be absent or a regular file, as a plain
  // write would need it to be.
  Status open(const fs::path& output) {
    struct stat st;
    if (::stat(output.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      return util::Err(S_ISDIR(st.st_mode) ? BackupError::io_errno(EISDIR) : BackupError::not_regular(output.string()));
    path = final_path(output);
    fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    fd.reset(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (fd) return util::Ok{};
    if (!no_unnamed_files(errno)) return util::Err(BackupError::io_errno(errno));
    for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
      named = util::temp_sibling(dir / path.filename());
      note_pending(data_dir, named);
      fd.reset(::open(named.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
      if (!fd && errno != EEXIST) break;
    }
    if (!fd) {
      int err = errno;
      named.clear();
      clear_pending(data_dir);
      return util::Err(BackupError::io_errno(err));
    }
    return util::Ok{};
  }

  // Gives the whole file its name, replacing what stood there in one step.
  Status publish() {
    if (::fsync(fd.get()) != 0) return util::Err(BackupError::io_errno(errno));
    if (named.empty()) {
      std::string proc = "/proc/self/fd/" + std::to_string(fd.get());
      // A file that is not there yet gets its name in one step, with nothing to leave behind.
      if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return sync_parent();
      if (errno != EEXIST) return util::Err(BackupError::io_errno(errno));
      for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = util::temp_sibling(path);
        note_pending(data_dir, candidate);
        if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
          named = candidate;
          break;
        }
        if (errno != EEXIST) {
          int err = errno;
          clear_pending(data_dir);
          return util::Err(BackupError::io_errno(err));
        }
      }
      if (named.empty()) {
        clear_pending(data_dir);
        return util::Err(BackupError::io_errno(EEXIST));
      }
    }
    if (::rename(named.c_str(), path.c_str()) != 0) return util::Err(BackupError::io_errno(errno));
    named.clear();
    clear_pending(data_dir);
    return sync_parent();
  }

  // The new name on disk too, so that a power cut after the answer does not take the backup back.
  Status sync_parent() {
    fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    util::Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!d) return util::Err(BackupError::io_errno(errno));
    // Some file systems cannot sync a directory at all (EINVAL); the file itself is on disk then.
    if (::fsync(d.get()) != 0 && errno != EINVAL) return util::Err(BackupError::io_errno(errno));
    return util::Ok{};
  }
};

BackupWriter::BackupWriter(std::unique_ptr<State> s) : s_(std::move(s)) {}
BackupWriter::BackupWriter(BackupWriter&&) noexcept = default;
BackupWriter::~BackupWriter() = default;

util::Result<BackupWriter, BackupError> BackupWriter::start(const fs::path& output_path,
                                                            const util::SecureString& passphrase,
                                                            const fs::path& data_dir) {
  unsigned char header[kHeaderSize];
  std::memcpy(header, kMagic, sizeof kMagic);
  for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<unsigned char>(kVersion >> (8 * i));
  if (!util::crypto::random_bytes(header + kSaltAt, kSaltSize))
    return util::Err(BackupError::encryption("Failed to generate salt"));
  auto s = std::make_unique<State>();
  s->data_dir = data_dir;
  {
    Key key;
    if (!derive_key(passphrase, header + kSaltAt, key))
      return util::Err(BackupError::encryption("Failed to create encryption key"));
    if (!util::crypto::random_bytes(header + kNonceAt, kNonceSize))
      return util::Err(BackupError::encryption("Failed to generate nonce"));
    auto gcm = GcmStream::start(key.bytes, header + kNonceAt, true);
    if (!gcm) return util::Err(BackupError::encryption("Failed to create encryption key"));
    s->gcm.emplace(std::move(*gcm));
  }
  if (auto r = s->open(output_path); !r) return util::Err(std::move(r).error());
  if (auto r = s->put(header, sizeof header); !r) return util::Err(std::move(r).error());
  return BackupWriter(std::move(s));
}

util::Result<void, BackupError> BackupWriter::write(unsigned char* data, size_t n) {
  if (!s_->gcm->update(data, n)) return util::Err(BackupError::encryption("Encryption failed"));
  return s_->put(data, n);
}

util::Result<void, BackupError> BackupWriter::finish() {
  unsigned char tag[kTagSize];
  if (!s_->gcm->finish(tag)) return util::Err(BackupError::encryption("Encryption failed"));
  if (auto r = s_->put(tag, sizeof tag); !r) return r;
  return s_->publish();
}

// ---- BackupReader

struct BackupReader::State {
  util::Fd fd;
  uint64_t archive_size = 0;
  std::optional<GcmStream> gcm;
};

BackupReader::BackupReader(std::unique_ptr<State> s) : s_(std::move(s)) {}
BackupReader::BackupReader(BackupReader&&) noexcept = default;
BackupReader::~BackupReader() = default;

uint64_t BackupReader::archive_size() const { return s_->archive_size; }

util::Result<BackupReader, BackupError> BackupReader::open(const fs::path& backup_path,
                                                           const util::SecureString& passphrase) {
  auto s = std::make_unique<State>();
  auto opened = open_backup_file(backup_path);
  if (!opened) return util::Err(std::move(opened).error());
  s->fd = std::move(*opened);
  struct stat st;
  if (::fstat(s->fd.get(), &st) != 0) return util::Err(BackupError::io_errno(errno));
  auto size = static_cast<uint64_t>(st.st_size);
  if (size > kMaxBackupBytes) return util::Err(BackupError::io_errno(EFBIG));
  if (size < kHeaderSize + kTagSize) return util::Err(BackupError::too_small());
  unsigned char header[kHeaderSize];
  auto got = read_exact(s->fd.get(), header, sizeof header);
  if (!got) return util::Err(BackupError::io_errno(got.error()));
  if (!*got) return util::Err(BackupError::too_small());  // shrank since its size was read
  if (std::memcmp(header, kMagic, sizeof kMagic) != 0) return util::Err(BackupError::invalid_format());
  if (uint32_t v = read_u32_le(header + 4); v != kVersion) return util::Err(BackupError::unsupported_version(v));
  s->archive_size = size - kHeaderSize - kTagSize;
  Key key;
  if (!derive_key(passphrase, header + kSaltAt, key))
    return util::Err(BackupError::encryption("Failed to create decryption key"));
  auto gcm = GcmStream::start(key.bytes, header + kNonceAt, false);
  if (!gcm) return util::Err(BackupError::encryption("Failed to create decryption key"));
  s->gcm.emplace(std::move(*gcm));
  return BackupReader(std::move(s));
}

util::Result<void, BackupError> BackupReader::decrypt_to(int out) {
  Bytes buf(kChunk);
  for (uint64_t left = s_->archive_size; left > 0;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(left, buf.size()));
    auto got = read_exact(s_->fd.get(), buf.data(), n);
    if (!got) return util::Err(BackupError::io_errno(got.error()));
    if (!*got) return util::Err(BackupError::decryption());  // cut short since its size was read
    if (!s_->gcm->update(buf.data(), n)) return util::Err(BackupError::decryption());
    if (auto w = util::write_all(out, std::string_view(reinterpret_cast<const char*>(buf.data()), n)); !w)
      return util::Err(BackupError::io_errno(w.error()));
    left -= n;
  }
  unsigned char tag[kTagSize];
  auto got = read_exact(s_->fd.get(), tag, sizeof tag);
  if (!got) return util::Err(BackupError::io_errno(got.error()));
  if (!*got || !s_->gcm->finish(tag)) return util::Err(BackupError::decryption());
  return util::Ok{};
}

// ---- Inspection

util::Result<BackupInfo, BackupError> get_backup_info(const fs::path& backup_path) {
  auto opened = open_backup_file(backup_path);
  if (!opened) return util::Err(std::move(opened).error());
  util::Fd fd = std::move(*opened);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return util::Err(BackupError::io_errno(errno));
  unsigned char head[8];
  auto got = read_exact(fd.get(), head, sizeof head);
  if (!got) return util::Err(BackupError::io_errno(got.error()));
  BackupInfo info;
  info.size_bytes = static_cast<uint64_t>(st.st_size);
  info.valid = *got && std::memcmp(head, kMagic, sizeof kMagic) == 0;
  info.version = info.valid ? read_u32_le(head + 4) : 0;
  return info;
}

}  // namespace backup

#include "backup.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "app.hpp"
#include "backup_internal.hpp"
#include "lib.hpp"
#include "lib_dispatch.hpp"
#include "util/crypto.hpp"
#include "util/data_dir_writes.hpp"
#include "util/fd.hpp"
#include "util/log.hpp"
#include "util/os_error.hpp"
#include "util/paths.hpp"

BackupError BackupError::io_errno(int err) { return io(util::os_error(err)); }

std::string BackupError::text() const {
  switch (kind_) {
    case Kind::InvalidFormat: return "Not a valid QuiskOn backup file";
    case Kind::UnsupportedVersion: return "Unsupported backup version: " + detail_;
    case Kind::TooSmall: return "Backup file is too small or corrupted";
    case Kind::Decryption: return "Incorrect passphrase or corrupted backup";
    case Kind::Encryption: return "Encryption error: " + detail_;
    case Kind::Compression: return "Compression error: " + detail_;
    case Kind::Io: return "IO error: " + detail_;
  }
  return "";
}

namespace backup {
namespace {

namespace fs = std::filesystem;
using Status = util::Result<void, BackupError>;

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

// A decrypted archive. It is decrypted inside the buffer the file was read into, which is wiped when dropped.
class Plaintext {
 public:
  explicit Plaintext(std::string file) : file_(std::move(file)) {}
  Plaintext(Plaintext&&) = default;
  ~Plaintext() { util::secure_wipe(file_.data(), file_.size()); }
  std::string_view archive() const { return std::string_view(file_).substr(kHeaderSize, size() - kHeaderSize - kTagSize); }
  unsigned char* bytes() { return reinterpret_cast<unsigned char*>(file_.data()); }
  size_t size() const { return file_.size(); }

 private:
  std::string file_;
};

// Steps 1 to 8 of a restore: the checks of the header in their order, then the decryption.
util::Result<Plaintext, BackupError> open_backup(const fs::path& backup_path, const util::SecureString& passphrase) {
  auto read = util::read_file(backup_path, kMaxBackupBytes);
  if (!read) return util::Err(BackupError::io_errno(read.error()));
  Plaintext file(std::move(*read));
  const unsigned char* b = file.bytes();
  if (file.size() < kHeaderSize + kTagSize) return util::Err(BackupError::too_small());
  if (std::memcmp(b, kMagic, sizeof kMagic) != 0) return util::Err(BackupError::invalid_format());
  if (uint32_t v = read_u32_le(b + 4); v != kVersion) return util::Err(BackupError::unsupported_version(v));
  Key key;
  if (!derive_key(passphrase, b + kSaltAt, key))
    return util::Err(BackupError::encryption("Failed to create decryption key"));
  unsigned char* cipher = file.bytes() + kHeaderSize;
  size_t n = file.size() - kHeaderSize - kTagSize;
  switch (util::crypto::aes256gcm_in_place(key.bytes, b + kNonceAt, cipher, n, cipher + n, false)) {
    case util::crypto::GcmStatus::Ok: break;
    case util::crypto::GcmStatus::KeySetup: return util::Err(BackupError::encryption("Failed to create decryption key"));
    case util::crypto::GcmStatus::Failed: return util::Err(BackupError::decryption());
  }
  return file;
}

// Decrypts the backup and unpacks it into a staging directory, the whole archive before any file of the data is
// touched. The plaintext is wiped on return.
util::Result<Staging, BackupError> unpack_beside(const fs::path& data_dir, const fs::path& backup_path,
                                                 const util::SecureString& passphrase) {
  auto plain = open_backup(backup_path, passphrase);
  if (!plain) return util::Err(std::move(plain).error());
  auto staging = Staging::create(data_dir);
  if (!staging) return util::Err(std::move(staging).error());
  if (auto r = decompress_to_directory(plain->archive(), staging->tree()); !r) return util::Err(std::move(r).error());
  return staging;
}

// Whether the next start could open the unpacked database and find it sound: it is opened as start-up opens it,
// then quick-checked. The write-ahead log stays as it is, so the restored files are what the backup held plus
// what start-up itself would add.
util::Result<void, BackupError> check_database(const fs::path& tree) {
  auto db = Database::open(tree);
  if (!db) {
    util::logger("backup")->warn("The backup's database cannot be opened: {}", db.error().text());
    return util::Err(BackupError::invalid_format());
  }
  sqlite3_db_config(db->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  std::string verdict;
  char* err = nullptr;
  int rc = sqlite3_exec(
      db->handle(), "PRAGMA quick_check;",
      [](void* out, int n, char** vals, char**) {
        auto& v = *static_cast<std::string*>(out);
        if (n > 0) v += (v.empty() ? "" : "; ") + std::string(vals[0] != nullptr ? vals[0] : "");
        return 0;
      },
      &verdict, &err);
  if (rc != SQLITE_OK) verdict = err != nullptr ? err : sqlite3_errstr(rc);
  sqlite3_free(err);
  if (verdict != "ok") {
    util::logger("backup")->warn("The backup's database fails its integrity check: {}", util::quoted(verdict));
    return util::Err(BackupError::invalid_format());
  }
  return util::Ok{};
}

// Writes what is still in the write-ahead log into the database file, so that the copy of the database files
// taken next is the whole database. REQUIRES: `AppState.db` held.
void checkpoint_locked(sqlite3* db) {
  int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  // Still consistent without it: while the lock is held nothing is committed, and the log is copied too.
  if (rc != SQLITE_OK) util::logger("backup")->warn("Database checkpoint before backup failed: {}", sqlite3_errmsg(db));
}

// Puts a connection on the restored database in place of the old one, whose files the restore removed: later
// writes would go to those and be lost. Closing the old connection leaves the restored files alone, as SQLite
// skips its closing checkpoint and the removal of the log by name once the database file has moved. If the
// restored database cannot be opened, the old connection stays, made read-only so that no write is silently lost.
// REQUIRES: `AppState.db` held, as `db`.
void reopen_database_locked(Database& db, const fs::path& data_dir) {
  // Closing must not fold the old log into, or remove it by name from, the restored files.
  sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  auto fresh = Database::open(data_dir);
  if (!fresh) {
    util::logger("backup")->warn("Restored database could not be opened: {}", fresh.error().text());
    sqlite3_exec(db.handle(), "PRAGMA query_only = 1;", nullptr, nullptr, nullptr);
    return;
  }
  // Database has no move assignment; the guarded object is replaced whole, closing the old connection.
  std::destroy_at(&db);
  std::construct_at(&db, std::move(*fresh));
}

}  // namespace

util::OrderedJson to_json(const BackupInfo& info) {
  util::OrderedJson j;
  j["valid"] = info.valid;
  j["version"] = info.version;
  j["size_bytes"] = info.size_bytes;
  return j;
}

util::Result<void, BackupError> create_backup(const fs::path& data_dir, const fs::path& output_path,
                                              const util::SecureString& passphrase) {
  // The header is filled in once the archive behind it has been encrypted in place.
  Bytes file(kHeaderSize);
  if (auto r = write_archive(data_dir, file); !r) return r;
  unsigned char* h = file.data();
  if (!util::crypto::random_bytes(h + kSaltAt, kSaltSize)) return util::Err(BackupError::encryption("Failed to generate salt"));
  Key key;
  if (!derive_key(passphrase, h + kSaltAt, key))
    return util::Err(BackupError::encryption("Failed to create encryption key"));
  if (!util::crypto::random_bytes(h + kNonceAt, kNonceSize))
    return util::Err(BackupError::encryption("Failed to generate nonce"));
  size_t n = file.size() - kHeaderSize;
  file.resize(file.size() + kTagSize);
  h = file.data();
  switch (util::crypto::aes256gcm_in_place(key.bytes, h + kNonceAt, h + kHeaderSize, n, h + kHeaderSize + n, true)) {
    case util::crypto::GcmStatus::Ok: break;
    case util::crypto::GcmStatus::KeySetup: return util::Err(BackupError::encryption("Failed to create encryption key"));
    case util::crypto::GcmStatus::Failed: return util::Err(BackupError::encryption("Encryption failed"));
  }
  if (file.size() > kMaxBackupBytes)
    return util::Err(BackupError::compression("the archive is larger than a backup can hold"));
  std::memcpy(h, kMagic, sizeof kMagic);
  for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<unsigned char>(kVersion >> (8 * i));
  auto bytes = std::string_view(reinterpret_cast<const char*>(h), file.size());
  if (auto w = util::write_file(output_path, bytes); !w) return util::Err(BackupError::io_errno(w.error()));
  return util::Ok{};
}

util::Result<BackupInfo, BackupError> get_backup_info(const fs::path& backup_path) {
  auto opened = util::open_regular_file(AT_FDCWD, backup_path.c_str(), O_RDONLY);
  if (!opened) return util::Err(BackupError::io_errno(opened.error()));
  util::Fd fd = std::move(*opened);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return util::Err(BackupError::io_errno(errno));
  unsigned char head[8];
  size_t got = 0;
  while (got < sizeof head) {
    ssize_t n = ::read(fd.get(), head + got, sizeof head - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return util::Err(BackupError::io_errno(errno));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  BackupInfo info;
  info.size_bytes = static_cast<uint64_t>(st.st_size);
  info.valid = got == sizeof head && std::memcmp(head, kMagic, sizeof kMagic) == 0;
  info.version = info.valid ? read_u32_le(head + 4) : 0;
  return info;
}

util::Result<void, BackupError> restore_backup(AppState& state, const fs::path& backup_path,
                                               const util::SecureString& passphrase) {
  auto staging = unpack_beside(state.data_dir, backup_path, passphrase);
  if (!staging) return util::Err(std::move(staging).error());
  if (auto r = check_database(staging->tree()); !r) return r;
  auto writes = util::pause_data_dir_writes();
  auto db = state.db.lock();
  if (auto r = staging->swap_in(); !r) return r;
  reopen_database_locked(*db, state.data_dir);
  return util::Ok{};
}

void register_commands(lib::CommandTable& table) {
  using lib::Args;
  using lib::CommandResult;
  table.add_sync("create_backup", [](Args& args, App& app) -> CommandResult {
    util::SecureString passphrase = args.secret("passphrase");
    std::string output_path = args.text("outputPath");
    if (args.failure()) return util::Err(*args.failure());
    AppState& state = app.state();
    // Held while the archive is built, so that nothing is committed between the checkpoint and the copy.
    auto db = state.db.lock();
    checkpoint_locked(db->handle());
    if (auto r = create_backup(state.data_dir, output_path, passphrase); !r) return util::Err(r.error().text());
    return util::OrderedJson(nullptr);
  });
  table.add_sync("restore_backup", [](Args& args, App& app) -> CommandResult {
    std::string backup_path = args.text("backupPath");
    util::SecureString passphrase = args.secret("passphrase");
    if (args.failure()) return util::Err(*args.failure());
    if (auto r = restore_backup(app.state(), backup_path, passphrase); !r) return util::Err(r.error().text());
    return util::OrderedJson(nullptr);
  });
  table.add_sync("get_backup_info", [](Args& args, App&) -> CommandResult {
    std::string backup_path = args.text("backupPath");
    if (args.failure()) return util::Err(*args.failure());
    auto info = get_backup_info(backup_path);
    if (!info) return util::Err(info.error().text());
    return to_json(*info);
  });
}

}  // namespace backup

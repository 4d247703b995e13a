#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/result.hpp"
#include "util/secure_string.hpp"

struct AppState;
namespace lib { class CommandTable; }

// The error of a backup, its inspection or its restore. `text()` is what a backup command answers.
class BackupError {
 public:
  enum class Kind {
    InvalidFormat, UnsupportedVersion, TooSmall, Decryption, Encryption, Compression, Io, DamagedDatabase, Busy
  };
  static BackupError invalid_format() { return {Kind::InvalidFormat, ""}; }
  static BackupError unsupported_version(uint32_t v) { return {Kind::UnsupportedVersion, std::to_string(v)}; }
  static BackupError too_small() { return {Kind::TooSmall, ""}; }
  static BackupError decryption() { return {Kind::Decryption, ""}; }
  static BackupError encryption(std::string what) { return {Kind::Encryption, std::move(what)}; }
  // `what` is the tar or gzip failure, or the failure to read what is being archived.
  static BackupError compression(std::string what) { return {Kind::Compression, std::move(what)}; }
  // `what` is the file error's text.
  static BackupError io(std::string what) { return {Kind::Io, std::move(what)}; }
  static BackupError io_errno(int err);
  // The backup file's path is a FIFO, a device or anything else but a regular file.
  static BackupError not_regular(const std::string& path) { return io(path + " is not a regular file"); }
  // A backup whose header and passphrase are good holds a database that cannot be opened or fails its check.
  static BackupError damaged_database() { return {Kind::DamagedDatabase, ""}; }
  // A restore asked for while a backup of this process is under way.
  static BackupError busy() { return {Kind::Busy, ""}; }
  Kind kind() const { return kind_; }
  // "Not a valid QuiskOn backup file", "Unsupported backup version: {}", "Backup file is too small or corrupted",
  // "Incorrect passphrase or corrupted backup", "Encryption error: {}", "Compression error: {}", "IO error: {}",
  // "The backup's database is damaged", "A backup is in progress".
  std::string text() const;

 private:
  BackupError(Kind k, std::string detail) : kind_(k), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

// A backup file is "QSBF", version 1 (u32 little-endian), a 16-byte salt, a 12-byte nonce, then the archive under
// AES-256-GCM with a key of PBKDF2-HMAC-SHA256 (100000 rounds) of the passphrase, and the 16-byte tag. The archive
// is one gzip member holding a GNU tar stream of the data directory, every entry under "quiskon/".
namespace backup {

inline constexpr size_t kHeaderSize = 36;
inline constexpr size_t kTagSize = 16;

// What `get_backup_info` answers: whether the file begins like a backup, its version then, and its size.
struct BackupInfo {
  bool valid = false;
  uint32_t version = 0;
  uint64_t size_bytes = 0;
};
util::OrderedJson to_json(const BackupInfo& info);

// Packs `data_dir` (following symbolic links; a link loop, a dangling link or a socket is a Compression error),
// encrypts it under `passphrase` with a fresh salt and nonce, and writes the file to `output_path`, which appears
// whole or not at all (an existing file is replaced, a link at the path followed; anything else but a regular file
// there is refused). Files are read, compressed, encrypted and written in pieces, so memory stays a few MiB and
// the data directory needs no room whatever the size of the data. Every derived key and plaintext buffer is wiped
// before it returns. Waits for any other backup or restore of this process.
// Files are archived as they are when read, while the host goes on writing: the database as of one moment (a read
// transaction held while its files are read), entries that vanish meanwhile left out, temporary siblings of saves
// never archived. Takes no lock of `AppState`.
util::Result<void, BackupError> create_backup(const std::filesystem::path& data_dir,
                                              const std::filesystem::path& output_path,
                                              const util::SecureString& passphrase);

// Looks at the first 8 bytes only; fails only when the file's metadata or its first bytes cannot be read, or when
// it is no regular file (a FIFO or a device is refused as one, rather than waited on).
util::Result<BackupInfo, BackupError> get_backup_info(const std::filesystem::path& backup_path);

// Unpacks the tar stream in the first gzip member of `archive` into `target`, which must exist; anything after that
// member is ignored, and an archive that is not gzip (a plain tar included) is a Compression error. A leading
// "quiskon" component is dropped; entries that are absolute, climb with "..", name the top folder itself or a
// restore's working directory (".restore-*"), or lie nested too deep to be archived again are skipped.
// Directories become directories, every other entry a regular file holding its data; stored modes, owners and
// times are ignored, except that `keys/vault.enc` and `.session_token` are created with mode 0600. Nothing is
// written through a symbolic link. Sparse entries, and entries claiming more data than the archive's size can
// hold, are refused before their data is written. Entries unpacked before a failure stay.
util::Result<void, BackupError> decompress_to_directory(std::string_view archive, const std::filesystem::path& target);

// Replaces the contents of `state.data_dir` with the backup's, or leaves them exactly as they were. The backup (a
// regular file of at most 4 GiB) is decrypted piece by piece into a file with no name in a staging directory inside
// the data directory, its tag checked, and only then unpacked into the staging directory; the unpacked database
// must open and pass SQLite's quick check, all before anything of the data is touched (a missing data directory is
// created); a database that does not is refused as damaged. Memory stays a few MiB whatever the size. Refused at
// once with `BackupError::busy` while a backup of this process is under way. Every restored file and directory is
// flushed to disk before the swap begins. Then,
// with the host's background writers into the data directory paused and under `AppState.db`, each old top-level
// entry is traded for the unpacked one; any failure puts every old entry back. The open database connection is replaced by one on the restored database, so that
// no later write goes to a replaced file and closing the old connection leaves the restored log alone. The old
// entries are removed last; what cannot be removed stays in the inert staging directory. Once the swap is done
// (and the database let go) the vault manager is locked, since its key belongs to the replaced vault file, and
// `.session_token` is written again with this run's token.
// REQUIRES: the caller holds none of `AppState`'s mutexes.
util::Result<void, BackupError> restore_backup(AppState& state, const std::filesystem::path& backup_path,
                                               const util::SecureString& passphrase);

// Settles what a restore left in `data_dir` when the process ended during it: a swap that was under way is undone
// (every old entry put back), and the staging directory is removed. One whose swap cannot be undone is kept, with
// an error in the log. Called at start-up, before anything else uses the data directory.
void settle_interrupted_restores(const std::filesystem::path& data_dir);

// `create_backup`, `restore_backup`, `get_backup_info`.
void register_commands(lib::CommandTable& table);

}  // namespace backup

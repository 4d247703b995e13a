#pragma once

// Shared between the backup module's files; not for other modules.

#include <sys/types.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/backup.hpp"
#include "util/fd.hpp"
#include "util/secure_string.hpp"

namespace backup {

// Bytes that may hold plaintext: every block is wiped when it is freed, also when the vector grows.
using Bytes = std::vector<unsigned char, util::WipingAllocator<unsigned char>>;

// The most a backup file may hold. Builds before this one read a backup whole into memory, so a larger file is
// neither written (they could not restore it) nor read.
inline constexpr uint64_t kMaxBackupBytes = uint64_t{4} << 30;

// The pieces in which a backup is read, compressed, encrypted and written, and a restore decrypted: what a backup
// or restore holds in memory is a few of these whatever the size of the data.
inline constexpr size_t kChunk = size_t{1} << 20;

// The name of every working directory of a restore inside the data directory: never archived, never unpacked,
// and settled at the next start when one is left behind.
inline constexpr std::string_view kStagingPrefix = ".restore-";

// What a restore may write. Deflate expands by at most 1032 to 1, so entries that claim more data than the
// archive can hold (a sparse entry, a forged size) are refused before any byte of theirs is written.
struct UnpackLimits {
  uint64_t max_bytes = uint64_t{64} << 30;  // data of all entries together
  size_t max_depth = 128;                   // components below the data directory; deeper entries are skipped
  size_t max_path = 3072;                   // bytes of the path below the data directory; longer ones are skipped
};
inline constexpr uint64_t kMaxInflateRatio = 1032;

// Receives the archive piece by piece, each of at most `kChunk` bytes; it may change them in place (it encrypts
// them). Its error ends the archive.
using ChunkSink = std::function<util::Result<void, BackupError>(unsigned char* data, size_t n)>;

// Writes to `sink` one gzip member (level 6, mtime 0, OS byte 255, no name) holding the tar stream of `data_dir`,
// while a read transaction on its database is held, so that the database file and its log make one consistent
// database without a copy of either. Entries that vanish after their directory was listed are left out, as are
// leftovers of saves (`directory::is_leftover`), restores' working directories and the database's shared-memory
// index. A tar stream of more than `UnpackLimits{}.max_bytes` fails, as a restore would refuse it.
util::Result<void, BackupError> write_archive(const std::filesystem::path& data_dir, const ChunkSink& sink);

// As `decompress_to_directory`, within `limits`: from memory, or from the first `size` bytes of the file `fd`,
// read from its current offset in pieces.
util::Result<void, BackupError> unpack_archive(std::string_view archive, const std::filesystem::path& target,
                                               const UnpackLimits& limits);
util::Result<void, BackupError> unpack_archive(int fd, uint64_t size, const std::filesystem::path& target,
                                               const UnpackLimits& limits);

// Flushes to disk every regular file and directory at or below `root` (links not followed), so that what a
// restore put there outlives a power cut once the swap has made it the data.
util::Result<void, BackupError> sync_tree(const std::filesystem::path& root);

// A new file with no name in `dir`, open for reading and writing, that vanishes when closed; where the file
// system cannot make one, a file named as a restore's working directory (never archived, removed at the next
// start) that is removed at once. The error is an errno value.
util::Result<util::Fd, int> anonymous_file(const std::filesystem::path& dir);

// The backup file while it is written, from its header to its tag: the archive's pieces are encrypted as they
// come and written behind the header. The file appears at the output path whole when `finish` succeeds, and not at
// all otherwise (until then it has no name, or a temporary one beside the output that is removed on failure).
class BackupWriter {
 public:
  // Draws the salt, derives the key (wiped before this returns), draws the nonce, sets up the cipher, then opens
  // the file, refusing an output path that is neither a regular file nor absent (a FIFO, a device). While the file
  // has a temporary name, the record `directory::kPendingBackup` in `data_dir` names it, so that the next start
  // removes it when the process ends before the file is whole.
  static util::Result<BackupWriter, BackupError> start(const std::filesystem::path& output_path,
                                                       const util::SecureString& passphrase,
                                                       const std::filesystem::path& data_dir);
  BackupWriter(BackupWriter&&) noexcept;
  BackupWriter& operator=(BackupWriter&&) = delete;
  ~BackupWriter();

  // Encrypts the piece in place and writes it.
  util::Result<void, BackupError> write(unsigned char* data, size_t n);
  // Writes the tag, flushes the file to disk and gives it the output path.
  util::Result<void, BackupError> finish();

 private:
  struct State;
  explicit BackupWriter(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// A backup file opened for a restore: the header has passed its checks and the key is set up.
class BackupReader {
 public:
  // Steps 1 to 6 of a restore, in their order: a file that cannot be opened or is no regular file (Io), too
  // small, not a backup, another version, then the key (wiped before this returns).
  static util::Result<BackupReader, BackupError> open(const std::filesystem::path& backup_path,
                                                      const util::SecureString& passphrase);
  BackupReader(BackupReader&&) noexcept;
  BackupReader& operator=(BackupReader&&) = delete;
  ~BackupReader();

  // The length of the archive inside.
  uint64_t archive_size() const;
  // Decrypts the archive piece by piece into `out` (written from its current offset) and then checks the tag:
  // Decryption when it fails, whether from a wrong passphrase or any changed byte. What `out` holds before the
  // check succeeds must not be used. REQUIRES: called once.
  util::Result<void, BackupError> decrypt_to(int out);

 private:
  struct State;
  explicit BackupReader(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// `s` in lower-case hexadecimal digits, two per byte.
std::string hex(std::string_view s);

// The names in a directory, in listing order, without "." and "..". The error is an errno value.
util::Result<std::vector<std::string>, int> list_names(const std::filesystem::path& dir);

// What the plan of a swap records for one top-level name: the identity of the old entry and of the unpacked one.
struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const Identity&) const = default;
};
struct PlanEntry {
  std::string name;
  std::optional<Identity> old_entry, new_entry;
};

// A restore's working directory, `<data_dir>/.restore-XXXXXX`: `tree` receives the unpacked backup; then each
// top-level entry of the data directory is traded for the unpacked one of that name, after the plan of which entry
// is which has been written down, so that a failure, or a crash followed by the next start, puts every old entry
// back. After a swap the directory holds the old entries, and dropping the object removes it with them.
class Staging {
 public:
  static util::Result<Staging, BackupError> create(const std::filesystem::path& data_dir);
  Staging(Staging&& o) noexcept;
  Staging& operator=(Staging&&) = delete;
  ~Staging();

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path tree() const { return path_ / "tree"; }

  // Puts the entries of `tree()` in place of the data directory's: `prepare`, every `swap`, then the plan is
  // dropped. Either every entry is swapped or, after a failure, the data directory holds its old entries again and
  // the failure is returned.
  // REQUIRES: nothing else of the host writes into the data directory meanwhile (`util::pause_data_dir_writes`).
  util::Result<void, BackupError> swap_in();

  // The steps of `swap_in`. `prepare` lists both sides and writes the plan durably; `swap` trades one name
  // (atomically where the file system can exchange two entries).
  util::Result<std::vector<PlanEntry>, BackupError> prepare();
  util::Result<void, BackupError> swap(const PlanEntry& entry);

  // Leaves the directory in place when dropped, as a crash would.
  void keep() { keep_ = true; }

 private:
  Staging(std::filesystem::path data_dir, std::filesystem::path path)
      : data_dir_(std::move(data_dir)), path_(std::move(path)) {}
  std::filesystem::path data_dir_;
  std::filesystem::path path_;  // empty once moved from
  util::Fd lock_;               // the directory itself, locked so that another start leaves it alone while in use
  bool keep_ = false;
};

// Puts back, after an interrupted or failed swap under `staging`, every old entry that `plan` names: whatever now
// stands at its place goes back into the staging directory (or its trash), and an unpacked entry that took a free
// name is moved back out. Returns false when an old entry could not be found or moved back; the staging directory
// must then be kept.
bool roll_back(const std::filesystem::path& data_dir, const std::filesystem::path& staging,
               const std::vector<PlanEntry>& plan);

}  // namespace backup

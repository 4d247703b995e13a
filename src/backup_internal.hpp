#pragma once

// Shared between the backup module's files; not for other modules.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup.hpp"
#include "util/fd.hpp"
#include "util/secure_string.hpp"

namespace backup {

// Bytes that may hold plaintext: every block is wiped when it is freed, also when the vector grows.
using Bytes = std::vector<unsigned char, util::WipingAllocator<unsigned char>>;

// The most a backup file may hold: a restore reads it whole, so nothing larger is written or read.
inline constexpr uint64_t kMaxBackupBytes = uint64_t{4} << 30;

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

// Appends to `out` one gzip member (level 6, mtime 0, OS byte 255, no name) holding the tar stream of `data_dir`.
// A tar stream of more than `UnpackLimits{}.max_bytes` fails, as a restore would refuse it.
util::Result<void, BackupError> write_archive(const std::filesystem::path& data_dir, Bytes& out);

// As `decompress_to_directory`, within `limits`.
util::Result<void, BackupError> unpack_archive(std::string_view archive, const std::filesystem::path& target,
                                               const UnpackLimits& limits);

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

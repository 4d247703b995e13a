#include "data/backup.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "host/app.hpp"
#include "data/backup_internal.hpp"
#include "host/lib.hpp"
#include "host/lib_dispatch.hpp"
#include "host/session_token.hpp"
#include "util/async_runtime.hpp"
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
    case Kind::DamagedDatabase: return "The backup's database is damaged";
    case Kind::Busy: return "A backup is in progress";
  }
  return "";
}

namespace backup {
namespace {

namespace fs = std::filesystem;
using Status = util::Result<void, BackupError>;

// One backup or restore at a time: a restore must not swap the entries that a backup is reading, and two backups
// gain nothing from sharing the disk.
std::mutex& backup_turn() {
  static std::mutex mu;
  return mu;
}

// Decrypts the backup into a file with no name inside a staging directory, checks its tag, and only then unpacks
// it into the staging directory's tree: the whole archive before any file of the data is touched.
util::Result<Staging, BackupError> unpack_beside(const fs::path& data_dir, const fs::path& backup_path,
                                                 const util::SecureString& passphrase) {
  auto reader = BackupReader::open(backup_path, passphrase);
  if (!reader) return util::Err(std::move(reader).error());
  auto staging = Staging::create(data_dir);
  if (!staging) return util::Err(std::move(staging).error());
  auto plain = anonymous_file(staging->path());
  if (!plain) return util::Err(BackupError::io_errno(plain.error()));
  if (auto r = reader->decrypt_to(plain->get()); !r) return util::Err(std::move(r).error());
  if (::lseek(plain->get(), 0, SEEK_SET) != 0) return util::Err(BackupError::io_errno(errno));
  if (auto r = unpack_archive(plain->get(), reader->archive_size(), staging->tree(), UnpackLimits{}); !r)
    return util::Err(std::move(r).error());
  return staging;
}

// Whether the next start could open the unpacked database and find it sound: it is opened as start-up opens it,
// then quick-checked. The write-ahead log stays as it is, so the restored files are what the backup held plus
// what start-up itself would add.
util::Result<void, BackupError> check_database(const fs::path& tree) {
  auto db = Database::open(tree);
  if (!db) {
    util::logger("backup")->warn("The backup's database cannot be opened: {}", util::quoted(db.error().text()));
    return util::Err(BackupError::damaged_database());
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
    return util::Err(BackupError::damaged_database());
  }
  return util::Ok{};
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
    util::logger("backup")->warn("Restored database could not be opened: {}", util::quoted(fresh.error().text()));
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

namespace {

// A backup written piece by piece. REQUIRES: the backup's turn held.
util::Result<void, BackupError> write_backup(const fs::path& data_dir, const fs::path& output_path,
                                             const util::SecureString& passphrase) {
  auto writer = BackupWriter::start(output_path, passphrase, data_dir);
  if (!writer) return util::Err(std::move(writer).error());
  ChunkSink sink = [&](unsigned char* data, size_t n) { return writer->write(data, n); };
  if (auto r = write_archive(data_dir, sink); !r) return r;
  return writer->finish();
}

}  // namespace

util::Result<void, BackupError> create_backup(const fs::path& data_dir, const fs::path& output_path,
                                              const util::SecureString& passphrase) {
  std::lock_guard turn(backup_turn());
  return write_backup(data_dir, output_path, passphrase);
}

util::Result<void, BackupError> restore_backup(AppState& state, const fs::path& backup_path,
                                               const util::SecureString& passphrase) {
  // A backup under way would read entries while they are swapped; waiting for it would hold the requests' thread
  // for as long as the backup takes.
  std::unique_lock turn(backup_turn(), std::try_to_lock);
  if (!turn.owns_lock()) return util::Err(BackupError::busy());
  auto staging = unpack_beside(state.data_dir, backup_path, passphrase);
  if (!staging) return util::Err(std::move(staging).error());
  if (auto r = check_database(staging->tree()); !r) return r;
  // Everything, the database as its check left it included, is on disk before the swap begins.
  if (auto r = sync_tree(staging->path()); !r) return r;
  {
    auto writes = util::pause_data_dir_writes();
    auto db = state.db.lock();
    if (auto r = staging->swap_in(); !r) return r;
    reopen_database_locked(*db, state.data_dir);
  }
  // A key held for the vault file that was just replaced opens nothing in the restored one: the vault read as
  // open and empty, and every key stored into it failed. Closed, it opens with the restored vault's passphrase.
  state.vault.lock()->lock();
  // The restored `.session_token` is the backed-up run's; external agents read the file, and the running agent
  // server accepts only this run's token.
  if (auto w = session_token::write_token_file(state.data_dir, state.session_token); !w)
    util::logger("backup")->error("Failed to write session token after the restore: {}", util::quoted(w.error().debug()));
  return util::Ok{};
}

void register_commands(lib::CommandTable& table) {
  using lib::Args;
  using lib::CommandResult;
  // Runs on the blocking pool, so that every other command is answered meanwhile; it takes no lock of `AppState`.
  table.add_async("create_backup", [](Args& args, App& app, lib::Reply reply) {
    auto passphrase = std::make_shared<util::SecureString>(args.secret("passphrase"));
    std::string output_path = args.text("outputPath");
    if (args.failure()) return reply(util::Err(*args.failure()));
    app.runtime().spawn_blocking([&app, reply, passphrase, output_path] {
      CommandResult result = [&]() -> CommandResult {
        try {
          std::lock_guard turn(backup_turn());
          if (auto r = write_backup(app.state().data_dir, output_path, *passphrase); !r)
            return util::Err(r.error().text());
          return util::OrderedJson(nullptr);
        } catch (const std::exception& e) {
          return util::Err(std::string(e.what()));
        }
      }();
      reply(std::move(result));
    });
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

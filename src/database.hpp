#pragma once

#include <filesystem>
#include <string>

#include "util/result.hpp"

struct sqlite3;

// The store's error. `text()` is what a command answers; `debug()` is shown by a start-up failure.
class DatabaseError {
 public:
  enum class Kind { Sqlite, Io };
  // `message` is the SQLite layer's description of the failure.
  static DatabaseError sqlite(std::string message) { return {Kind::Sqlite, std::move(message), 0}; }
  static DatabaseError io(int err) { return {Kind::Io, "", err}; }
  Kind kind() const { return kind_; }
  // "SQLite error: {}" or "IO error: {}".
  std::string text() const;
  // "Sqlite(\"...\")" or "Io(Os { ... })".
  std::string debug() const;

 private:
  DatabaseError(Kind k, std::string m, int err) : kind_(k), message_(std::move(m)), errno_(err) {}
  Kind kind_;
  std::string message_;
  int errno_;
};

// The one open SQLite connection of the process. It has no SQLite mutex of its own: every use must hold
// `AppState.db`.
class Database {
 public:
  // Creates `db` under `data_dir`, opens `db/quiskon.db` (read-write, created when missing, URI names, extended
  // result codes, 5000 ms busy timeout), sets WAL journal mode and runs the schema batch.
  static util::Result<Database, DatabaseError> open(const std::filesystem::path& data_dir);

  Database(Database&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  Database& operator=(Database&&) = delete;
  Database(const Database&) = delete;
  ~Database();

  sqlite3* handle() const { return db_; }

  // The text of the schema batch, exactly as it is run.
  static const std::string& schema_batch();

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

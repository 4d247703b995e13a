#pragma once

// The database module's own statement handle and record binding; not for other modules.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "data/database_error.hpp"
#include "data/database_rows.hpp"
#include "util/result.hpp"

// One prepared statement: finalised when dropped, or, when it was lent by a `StatementCache`, reset, cleared of its
// values and handed back. Binds by position (1-based); reads columns by position (0-based) with the store's type
// rules. REQUIRES: the connection's lock is held for the statement's whole life.
class Statement {
 public:
  // Prepares the first statement of `sql`; `used`, when given, receives how many bytes of `sql` it took. A text of
  // only white space gives a statement that does nothing.
  static util::Result<Statement, DatabaseError> prepare(sqlite3* db, std::string_view sql, size_t* used = nullptr);

  Statement(Statement&& o) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  // A failed bind is kept and answered by the next `step`/`run`, so a row binds field after field unchecked.
  void bind(int index, const std::string& v);
  void bind(int index, const std::optional<std::string>& v);
  void bind(int index, int64_t v);
  void bind(int index, const std::optional<int64_t>& v);
  void bind(int index, double v);
  void bind(int index, const std::optional<double>& v);

  // True when a row is ready, false when the statement has finished.
  util::Result<bool, DatabaseError> step();
  // Steps to the end; rows are ignored.
  util::Result<void, DatabaseError> run();

  // Column readers for the current row. Text must be TEXT holding UTF-8; integer INTEGER; real REAL or INTEGER;
  // the optional forms also take NULL. Anything else is "Invalid column type {class} at index: {i}, name: {name}".
  util::Result<std::string, DatabaseError> text(int i) const;
  util::Result<std::optional<std::string>, DatabaseError> optional_text(int i) const;
  util::Result<int64_t, DatabaseError> integer(int i) const;
  util::Result<std::optional<int64_t>, DatabaseError> optional_integer(int i) const;
  util::Result<double, DatabaseError> real(int i) const;
  util::Result<std::optional<double>, DatabaseError> optional_real(int i) const;
  // The text readers without a copy: the view lasts until the next `step` or until the statement is dropped.
  util::Result<std::string_view, DatabaseError> text_view(int i) const;
  util::Result<std::optional<std::string_view>, DatabaseError> optional_text_view(int i) const;
  // `optional_text_view` without the look at whether the bytes are UTF-8, for a caller that looks at each byte
  // anyway (and asks `optional_text_view` for the error when they are not).
  // Inline: it is called for every text of every row a list read answers.
  util::Result<std::optional<std::string_view>, DatabaseError> optional_text_bytes(int i) const {
    int type = sqlite3_column_type(s_, i);
    if (type == SQLITE_NULL) return std::optional<std::string_view>();
    if (type != SQLITE_TEXT) return util::Err(invalid_type(i));
    const char* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, i));
    return std::optional<std::string_view>(std::in_place, p, static_cast<size_t>(sqlite3_column_bytes(s_, i)));
  }

 private:
  friend class StatementCache;
  // `lent`, when given, is the cache's mark that this handle is in use; it is cleared when the statement is dropped.
  Statement(sqlite3* db, sqlite3_stmt* s, bool* lent = nullptr) : db_(db), s_(s), lent_(lent) {}
  void note_bind(int rc);
  DatabaseError invalid_type(int i) const;
  template <class V>
  util::Result<V, DatabaseError> required(util::Result<std::optional<V>, DatabaseError> v, int i) const;

  sqlite3* db_;
  sqlite3_stmt* s_;
  bool* lent_;
  std::optional<DatabaseError> bind_error_;
};

// The prepared statements of one connection, each kept from its first use until the cache is dropped, so that a
// command pays no prepare. A text whose statement is still lent out is prepared afresh for the second user and
// finalised after it, so two reads of one kind may be open at once. Beyond `kCapacity` texts nothing more is kept.
// REQUIRES: used only under the connection's lock, like the connection; dropped before the connection is closed.
class StatementCache {
 public:
  static constexpr size_t kCapacity = 32;

  explicit StatementCache(sqlite3* db) : db_(db) {}
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache();

  // The statement of `sql` (one statement), ready to bind, with its earlier values cleared.
  util::Result<Statement, DatabaseError> get(std::string_view sql);

 private:
  struct Entry {
    std::string sql;
    sqlite3_stmt* stmt;
    bool lent = false;
  };
  sqlite3* db_;
  std::vector<std::unique_ptr<Entry>> entries_;  // boxed: a lent statement keeps a pointer to its mark
};

// Binds every field of a record as ?1, ?2, ... in column order.
void bind_record(Statement& st, const AgentConfigRow& r);
void bind_record(Statement& st, const TaskHistoryRow& r);
void bind_record(Statement& st, const TokenLedgerEntry& r);
void bind_record(Statement& st, const TimesheetRow& r);

// Builds a record from the current row's columns 0, 1, ... in column order.
util::Result<void, DatabaseError> read_record(const Statement& st, AgentConfigRow& out);
util::Result<void, DatabaseError> read_record(const Statement& st, TaskHistoryRow& out);
util::Result<void, DatabaseError> read_record(const Statement& st, TokenLedgerEntry& out);

// Writes the current row to `out` as the record's JSON object, every column read as `read_record` reads it: the
// text of `read_record` followed by `to_json` (see `util::JsonWriter`), without the record or a document in between.
// On failure `out` may hold part of the row.
template <class R>
util::Result<void, DatabaseError> append_record_json(const Statement& st, util::JsonWriter& out);

// Runs a statement with one record bound.
template <class R>
util::Result<void, DatabaseError> run_with(util::Result<Statement, DatabaseError> st, const R& row) {
  if (!st) return util::Err(std::move(st).error());
  bind_record(*st, row);
  return st->run();
}
template <class R>
util::Result<void, DatabaseError> run_with(sqlite3* db, std::string_view sql, const R& row) {
  return run_with(Statement::prepare(db, sql), row);
}

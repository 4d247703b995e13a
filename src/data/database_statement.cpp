/*
 * Wraps SQLite prepared statements so that binding, stepping and typed column reads answer errors
 * as values. A caller prepares a statement, or borrows one from the cache, binds its values,
 * steps, and reads the columns while a row is current. Bind failures are held in the handle and
 * come out at the next step. The readers share one ladder: an optional form checks the storage
 * class, and `required` turns NULL into an error on top of it. A borrowed statement stays owned by
 * the cache and is marked lent until its handle is dropped.
 */
#include "data/database_statement.hpp"

#include <cstring>

#include <sqlite3.h>

#include "util/utf8.hpp"

namespace {

// Stored texts are mostly ASCII, which needs no closer look: eight bytes at a time for a byte with its top bit set.
bool all_ascii(std::string_view s) {
  // For 13 bytes the first loop tests bytes 0 to 7 in one go and leaves `i` at 8; the second then
  // tests bytes 8 to 12 singly.
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    // Copied rather than cast, because the text may start at any alignment. Byte order does not
    // matter, since the mask is the same for each of the eight bytes.
    std::memcpy(&w, s.data() + i, 8);
    if (w & 0x8080808080808080ull) return false;
  }
  for (; i < s.size(); ++i)
    if (static_cast<unsigned char>(s[i]) & 0x80) return false;
  return true;
}

const char* storage_class(int type) {
  switch (type) {
    case SQLITE_NULL: return "Null";
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    default: return "Blob";
  }
}

}  // namespace

// The length is passed along, so `sql` needs no terminating zero. For "SELECT 1; SELECT 2" `used`
// becomes 9, where the next call can start; on failure it is left untouched.
util::Result<Statement, DatabaseError> Statement::prepare(sqlite3* db, std::string_view sql, size_t* used) {
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, &tail) != SQLITE_OK)
    return util::Err(DatabaseError::sqlite(sqlite3_errmsg(db)));
  if (used != nullptr) *used = static_cast<size_t>(tail - sql.data());
  return Statement(db, raw);
}

Statement::Statement(Statement&& o) noexcept
    : db_(o.db_), s_(o.s_), lent_(o.lent_), bind_error_(std::move(o.bind_error_)) {
  // With both pointers cleared, the moved-from handle's destructor finalises a null statement,
  // which SQLite ignores. Otherwise the statement would be given back or finalised twice.
  o.s_ = nullptr;
  o.lent_ = nullptr;
}

Statement::~Statement() {
  if (lent_ == nullptr) {
    sqlite3_finalize(s_);
    return;
  }
  // Reset ends the read transaction of a read stopped early, which would otherwise hold back checkpoints; the
  // cleared values free their copies of whatever was bound.
  sqlite3_reset(s_);
  sqlite3_clear_bindings(s_);
  *lent_ = false;
}

StatementCache::~StatementCache() {
  // Finalises lent entries too, so every borrowed handle must be gone by now: its destructor would
  // still reset the statement and write to the entry's mark.
  for (auto& e : entries_) sqlite3_finalize(e->stmt);
}

util::Result<Statement, DatabaseError> StatementCache::get(std::string_view sql) {
  bool kept = false;
  for (auto& e : entries_) {
    if (e->sql != sql) continue;
    if (!e->lent) {
      e->lent = true;
      return Statement(db_, e->stmt, &e->lent);
    }
    kept = true;  // lent out: the second user gets one of its own
    break;
  }
  auto st = Statement::prepare(db_, sql);
  // The statement stays the caller's own, to be finalised on drop, when the text already has an
  // entry that is lent out, when it held no statement, or when 32 texts are kept. A failed prepare
  // is returned as it is.
  if (!st || kept || st->s_ == nullptr || entries_.size() >= kCapacity) return st;
  entries_.push_back(std::make_unique<Entry>(Entry{std::string(sql), st->s_, true}));
  // From here the destructor takes the hand-back branch, so ownership has passed to the entry.
  st->lent_ = &entries_.back()->lent;
  return st;
}

void Statement::note_bind(int rc) {
  // The first failure wins. The message is fetched at once, because a later call on the connection
  // replaces it.
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = DatabaseError::sqlite(sqlite3_errmsg(db_));
}

void Statement::bind(int index, const std::string& v) {
  // SQLITE_TRANSIENT makes SQLite take its own copy, so `v` may be gone before the first step.
  note_bind(sqlite3_bind_text64(s_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
void Statement::bind(int index, const std::optional<std::string>& v) {
  if (v) bind(index, *v);
  else note_bind(sqlite3_bind_null(s_, index));
}
void Statement::bind(int index, int64_t v) { note_bind(sqlite3_bind_int64(s_, index, v)); }
void Statement::bind(int index, const std::optional<int64_t>& v) {
  if (v) bind(index, *v);
  else note_bind(sqlite3_bind_null(s_, index));
}
void Statement::bind(int index, double v) { note_bind(sqlite3_bind_double(s_, index, v)); }
void Statement::bind(int index, const std::optional<double>& v) {
  if (v) bind(index, *v);
  else note_bind(sqlite3_bind_null(s_, index));
}

util::Result<bool, DatabaseError> Statement::step() {
  if (bind_error_) return util::Err(*bind_error_);
  if (s_ == nullptr) return false;  // the text held no statement
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return util::Err(DatabaseError::sqlite(sqlite3_errmsg(db_)));
}

util::Result<void, DatabaseError> Statement::run() {
  while (true) {
    auto more = step();
    if (!more) return util::Err(std::move(more).error());
    if (!*more) return util::Ok{};
  }
}

DatabaseError Statement::invalid_type(int i) const {
  return DatabaseError::sqlite("Invalid column type " + std::string(storage_class(sqlite3_column_type(s_, i))) +
                               " at index: " + std::to_string(i) + ", name: " + sqlite3_column_name(s_, i));
}

// Builds each non-optional reader from its optional one: an error passes through, NULL becomes
// `invalid_type`, and a value is unwrapped.
template <class V>
util::Result<V, DatabaseError> Statement::required(util::Result<std::optional<V>, DatabaseError> v, int i) const {
  if (!v) return util::Err(std::move(v).error());
  if (!*v) return util::Err(invalid_type(i));  // NULL in a NOT NULL field is a wrong class like any other
  return std::move(**v);
}

util::Result<std::optional<std::string_view>, DatabaseError> Statement::optional_text_view(int i) const {
  auto bytes = optional_text_bytes(i);
  if (!bytes || !*bytes) return bytes;
  std::string_view v = **bytes;
  if (!all_ascii(v))
    if (auto why = util::utf8_error_text(v))
      return util::Err(DatabaseError::sqlite("Conversion error from type Text at index: " + std::to_string(i) + ", " +
                                             *why));
  return std::optional<std::string_view>(v);
}

util::Result<std::string_view, DatabaseError> Statement::text_view(int i) const {
  return required(optional_text_view(i), i);
}

util::Result<std::optional<std::string>, DatabaseError> Statement::optional_text(int i) const {
  auto v = optional_text_view(i);
  if (!v) return util::Err(std::move(v).error());
  if (!*v) return std::optional<std::string>();
  return std::optional<std::string>(std::string(**v));
}

util::Result<std::string, DatabaseError> Statement::text(int i) const { return required(optional_text(i), i); }

util::Result<std::optional<int64_t>, DatabaseError> Statement::optional_integer(int i) const {
  // The class is checked before the value is fetched, because SQLite would otherwise convert
  // silently and answer the text "12" as the number 12.
  int type = sqlite3_column_type(s_, i);
  if (type == SQLITE_NULL) return std::optional<int64_t>();
  if (type != SQLITE_INTEGER) return util::Err(invalid_type(i));
  return std::optional<int64_t>(sqlite3_column_int64(s_, i));
}

util::Result<int64_t, DatabaseError> Statement::integer(int i) const { return required(optional_integer(i), i); }

util::Result<std::optional<double>, DatabaseError> Statement::optional_real(int i) const {
  int type = sqlite3_column_type(s_, i);
  if (type == SQLITE_NULL) return std::optional<double>();
  // A whole number is accepted and widened, so a stored 3 reads as 3.0.
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return util::Err(invalid_type(i));
  return std::optional<double>(sqlite3_column_double(s_, i));
}

util::Result<double, DatabaseError> Statement::real(int i) const { return required(optional_real(i), i); }

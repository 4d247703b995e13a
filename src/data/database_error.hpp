#pragma once

#include <string>
#include <utility>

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

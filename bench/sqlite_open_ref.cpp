// Reference for the cold-start figure: the least a host must do before its first answer — open the database file
// with the same pragma — and exit.
#include <cstdio>
#include <string>

#include <sqlite3.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) return 1;
  sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  std::puts("\"0.1.0\"");
  return 0;
}

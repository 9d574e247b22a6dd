#pragma once
// The SQLite side the benchmarks share: a connection with one prepared
// insert, both closed with it. The benchmarks run on one thread; so does
// this.
#include <cstdlib>

#include <sqlite3.h>

namespace kvt::bench {

// exec() and insert_row() end the process on any SQLite error, so a
// workload never measures a failed statement.
class SqliteConnection {
 public:
  explicit SqliteConnection(const char* path) { sqlite3_open(path, &db); }
  ~SqliteConnection() {
    sqlite3_finalize(ins);
    sqlite3_close(db);
  }
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  void exec(const char* sql) const {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
  void prepare_insert(const char* sql) { sqlite3_prepare_v2(db, sql, -1, &ins, nullptr); }
  // Runs the insert with the values bound to ins and resets it.
  void insert_row() {
    if (sqlite3_step(ins) != SQLITE_DONE) std::abort();
    sqlite3_reset(ins);
  }

  sqlite3* db = nullptr;
  sqlite3_stmt* ins = nullptr;
};

}  // namespace kvt::bench

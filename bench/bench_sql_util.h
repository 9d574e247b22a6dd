#pragma once
// Shared by the SQL operator benchmarks: the row count of a run (small in
// the test build's smoke run), the 20-character name of row i, and the
// in-memory database "B" of session "Bench" with a table component over
// its table T.
#include <cstdint>
#include <memory>
#include <string>

#include "bench/bench_util.h"
#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/KVTTable.h"

namespace kvt::bench {

inline std::int64_t sql_rows_for(std::int64_t n) { return smoke() ? 400 : n; }

inline std::u16string row_name(std::int64_t i) {
  std::u16string s = u"flight number ";
  for (char c : std::to_string(i)) s.push_back(static_cast<char16_t>(c));
  s.resize(20, u'x');
  return s;
}

// Creates and opens the in-memory database "B" in session "Bench"; the
// session owns it.
inline TKVTDatabase* open_bench_memory_database() {
  TKVTSession& session = SessionList().OpenSession("Bench");
  auto* db = new TKVTDatabase(&session);
  db->SetDatabaseName("B");
  db->SetInMemory(true);
  db->CreateDatabase();
  db->Open();
  return db;
}

// A closed table component over table T of that database.
inline std::unique_ptr<TKVTTable> bench_table_t() {
  auto t = std::make_unique<TKVTTable>();
  t->SetSessionName("Bench");
  t->SetInMemory(true);
  t->SetDatabaseName("B");
  t->SetTableName(u"T");
  return t;
}

}  // namespace kvt::bench

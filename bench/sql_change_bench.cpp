// INSERT, UPDATE, DELETE, INSERT ... SELECT and the batch move against
// SQLite on the same rows in the same run. Rows: an integer key K (the one
// index), an integer N, a double X, a varchar(30) NAME and a date-time D.
// Ours runs SQL text through the query component on an in-memory database
// (the batch move also on a disk database with the default durability);
// SQLite runs ":memory:" (and a disk file with synchronous=FULL).
//   BM_ParamInsert/<kvt|sqlite>        10,000 inserts with five parameters,
//       the statement kept (prepared) between runs, in one transaction;
//       per row.
//   BM_UpdateConst/<kvt|sqlite>        UPDATE of every row to a constant
//       (ours: one cursor operation); per row.
//   BM_UpdateExpr/<kvt|sqlite>         UPDATE of every row with an
//       expression (ours: record by record); per row.
//   BM_DeleteHalf/<kvt|sqlite>         DELETE of every second key; per row
//       deleted.
//   BM_InsertSelect/<kvt|sqlite>       INSERT INTO t2 SELECT * FROM t1
//       (ours: the record copier); per row.
//   BM_BatchMove/<storage>/<kvt|sqlite_one|sqlite_1000>   ours: batAppend
//       with transactions of 1,000 rows; SQLite: INSERT INTO t2 SELECT *
//       FROM t1 in one transaction, and in transactions of 1,000 rows; per
//       row. The counter allocs_per_row is the heap allocations per copied
//       row (-1 in a sanitizer build, whose allocator is not counted).
// Sizes: 100,000 rows for the updates and deletes, 1,000,000 for the
// copies (KVT_BENCH_MAX_ROWS caps them); the smoke run uses 400.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "bench/bench_alloc_count.h"
#include "bench/bench_row_schema.h"
#include "bench/bench_sqlite_util.h"
#include "bench/bench_util.h"
#include "engine/components/KVTBatchMove.h"
#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTMain.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/KVTTable.h"
#include "engine/query/KVTQuery.h"

namespace {

using namespace kvt;
using namespace kvt::bench;

std::int64_t rows_for(std::int64_t n) { return smoke() ? 400 : std::min(n, bench_max_rows()); }

std::string name_of(std::int64_t i) { return "flight number " + std::to_string(i); }

// Our side: session "Bench" with database "B" (in memory or the disk file)
// and table T1 of rows rows (and an empty T2 for the copies).
class Ours {
 public:
  Ours(std::int64_t rows, bool disk, bool with_t2) {
    db_ = new TKVTDatabase(&SessionList().OpenSession("Bench"));
    db_->SetDatabaseName("B");
    if (disk) {
      path_ = temp_db_path("sql_change", "ours.kvt");
      remove_db_files(path_);
      db_->SetDatabaseFileNameAnsi(path_);
    } else {
      db_->SetInMemory(true);
    }
    db_->CreateDatabase();
    db_->Open();
    for (const char16_t* name : {u"T1", u"T2"}) {
      if (name[1] == u'2' && !with_t2) break;
      auto t = table(name);
      add_bench_row_fields(*t);
      t->CreateTable();
      t->AddIndex(std::u16string(u"IX_") + name, u"K", dbf::ixUnique);
    }
    auto t1 = table(u"T1");
    t1->Open();
    if (disk) db_->StartTransaction();
    for (std::int64_t i = 0; i < rows; ++i) {
      t1->Append();
      t1->Fields(0).SetAsInteger(static_cast<std::int32_t>(i));
      t1->Fields(1).SetAsInteger(static_cast<std::int32_t>(i % 1000));
      t1->Fields(2).SetAsFloat(static_cast<double>(i) * 0.5);
      t1->Fields(3).SetAsString(name_of(i));
      t1->Fields(4).SetAsFloat(45000.0 + static_cast<double>(i % 365));
      t1->Post();
    }
    if (disk) db_->Commit(true);
  }
  ~Ours() {
    FinalizeSession();
    if (!path_.empty()) remove_db_files(path_);
  }
  std::unique_ptr<TKVTTable> table(const char16_t* name) const {
    auto t = std::make_unique<TKVTTable>();
    t->SetSessionName("Bench");
    t->SetDatabaseName("B");
    t->SetInMemory(path_.empty());
    t->SetTableName(name);
    return t;
  }
  std::unique_ptr<TKVTQuery> query(const char16_t* sql) const {
    auto q = std::make_unique<TKVTQuery>();
    q->SetSessionName("Bench");
    q->SetDatabaseName("B");
    q->SetInMemory(path_.empty());
    q->SQL().SetText(sql);
    return q;
  }
  TKVTDatabase& db() { return *db_; }

 private:
  // Closes and deletes the database (an in-memory one lives on in the
  // process until deleted) and frees its component.
  void FinalizeSession() {
    db_->Close();
    db_->DeleteDatabase();
    delete db_;
  }
  TKVTDatabase* db_ = nullptr;
  std::string path_;
};

class Peer {
 public:
  Peer(std::int64_t rows, bool disk, bool with_t2)
      : path_(disk ? temp_db_path("sql_change", "peer.db") : std::string(":memory:")) {
    if (disk) remove_db_files(path_);
    c_ = std::make_unique<SqliteConnection>(path_.c_str());
    c_->exec("PRAGMA synchronous=FULL");
    for (const char* t : {"T1", "T2"}) {
      if (t[1] == '2' && !with_t2) break;
      c_->exec((std::string("CREATE TABLE ") + t + " " + kBenchRowColumnsSql).c_str());
      c_->exec((std::string("CREATE UNIQUE INDEX IX_") + t + " ON " + t + " (K)").c_str());
    }
    c_->prepare_insert("INSERT INTO T1 VALUES (?, ?, ?, ?, ?)");
    c_->exec("BEGIN");
    for (std::int64_t i = 0; i < rows; ++i) bind_row(i);
    c_->exec("COMMIT");
  }
  ~Peer() {
    c_.reset();
    if (path_ != ":memory:") remove_db_files(path_);
  }
  void bind_row(std::int64_t i) {
    const std::string name = name_of(i);
    sqlite3_bind_int64(c_->ins, 1, i);
    sqlite3_bind_int64(c_->ins, 2, i % 1000);
    sqlite3_bind_double(c_->ins, 3, static_cast<double>(i) * 0.5);
    sqlite3_bind_text(c_->ins, 4, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(c_->ins, 5, 45000.0 + static_cast<double>(i % 365));
    c_->insert_row();
  }
  SqliteConnection& c() { return *c_; }

 private:
  std::string path_;
  std::unique_ptr<SqliteConnection> c_;
};

void check(bool ok) {
  if (!ok) std::abort();
}

// --- parameterised inserts -----------------------------------------------------------------

void BM_ParamInsert_kvt(benchmark::State& state) {
  KVTMainScope main;
  const std::int64_t rows = rows_for(10000);
  time_on_fresh(state, [&] { return std::make_unique<Ours>(0, false, false); },
                [&](Ours& o) {
                  auto q = o.query(u"INSERT INTO T1 (K, N, X, NAME, D) VALUES (:k, :n, :x, :s, :d)");
                  q->ParamByName(u"k").SetAsInteger(0);
                  q->Prepare();
                  for (std::int64_t i = 0; i < rows; ++i) {
                    q->ParamByName(u"k").SetAsInteger(static_cast<std::int32_t>(i));
                    q->ParamByName(u"n").SetAsInteger(static_cast<std::int32_t>(i % 1000));
                    q->ParamByName(u"x").SetAsFloat(static_cast<double>(i) * 0.5);
                    q->ParamByName(u"s").SetAsString(name_of(i));
                    q->ParamByName(u"d").SetAsFloat(45000.0 + static_cast<double>(i % 365));
                    q->ExecSQL();
                  }
                });
  state.SetItemsProcessed(state.iterations() * rows);
}

void BM_ParamInsert_sqlite(benchmark::State& state) {
  const std::int64_t rows = rows_for(10000);
  time_on_fresh(state, [&] { return std::make_unique<Peer>(0, false, false); },
                [&](Peer& p) {
                  p.c().exec("BEGIN");
                  for (std::int64_t i = 0; i < rows; ++i) p.bind_row(i);
                  p.c().exec("COMMIT");
                });
  state.SetItemsProcessed(state.iterations() * rows);
}

// --- UPDATE and DELETE -------------------------------------------------------------------------

void run_ours_sql(benchmark::State& state, const char16_t* sql, std::int64_t rows,
                  std::int64_t expected) {
  KVTMainScope main;
  time_on_fresh(state, [&] { return std::make_unique<Ours>(rows, false, false); },
                [&](Ours& o) {
                  auto q = o.query(sql);
                  q->ExecSQL();
                  check(q->RowsAffected() == expected);
                });
  state.SetItemsProcessed(state.iterations() * expected);
}

void run_peer_sql(benchmark::State& state, const char* sql, std::int64_t rows,
                  std::int64_t expected) {
  time_on_fresh(state, [&] { return std::make_unique<Peer>(rows, false, false); },
                [&](Peer& p) {
                  p.c().exec(sql);
                  check(sqlite3_changes(p.c().db) == expected);
                });
  state.SetItemsProcessed(state.iterations() * expected);
}

void BM_UpdateConst_kvt(benchmark::State& state) {
  const std::int64_t rows = rows_for(100000);
  run_ours_sql(state, u"UPDATE T1 SET N = 7, X = 1.5", rows, rows);
}
void BM_UpdateConst_sqlite(benchmark::State& state) {
  const std::int64_t rows = rows_for(100000);
  run_peer_sql(state, "UPDATE T1 SET N = 7, X = 1.5", rows, rows);
}
void BM_UpdateExpr_kvt(benchmark::State& state) {
  const std::int64_t rows = rows_for(100000);
  run_ours_sql(state, u"UPDATE T1 SET N = N + 1, X = X * 2", rows, rows);
}
void BM_UpdateExpr_sqlite(benchmark::State& state) {
  const std::int64_t rows = rows_for(100000);
  run_peer_sql(state, "UPDATE T1 SET N = N + 1, X = X * 2", rows, rows);
}
void BM_DeleteHalf_kvt(benchmark::State& state) {
  const std::int64_t rows = rows_for(100000);
  std::u16string sql = u"DELETE FROM T1 WHERE K < ";
  for (char c : std::to_string(rows / 2)) sql.push_back(static_cast<char16_t>(c));
  run_ours_sql(state, sql.c_str(), rows, rows / 2);
}
void BM_DeleteHalf_sqlite(benchmark::State& state) {
  const std::int64_t rows = rows_for(100000);
  run_peer_sql(state, ("DELETE FROM T1 WHERE K < " + std::to_string(rows / 2)).c_str(), rows,
               rows / 2);
}

// --- copies ----------------------------------------------------------------------------------

void BM_InsertSelect_kvt(benchmark::State& state) {
  KVTMainScope main;
  const std::int64_t rows = rows_for(1000000);
  time_on_fresh(state, [&] { return std::make_unique<Ours>(rows, false, true); },
                [&](Ours& o) {
                  auto q = o.query(u"INSERT INTO T2 SELECT * FROM T1");
                  q->ExecSQL();
                  check(q->RowsAffected() == rows);
                });
  state.SetItemsProcessed(state.iterations() * rows);
}
void BM_BatchMove_kvt(benchmark::State& state, bool disk) {
  KVTMainScope main;
  const std::int64_t rows = rows_for(disk ? 100000 : 1000000);
  std::int64_t allocs = 0;
  time_on_fresh(state, [&] { return std::make_unique<Ours>(rows, disk, true); },
                [&](Ours& o) {
                  auto src = o.table(u"T1");
                  auto dst = o.table(u"T2");
                  TKVTBatchMove move;
                  move.SetSource(src.get());
                  move.SetDestination(dst.get());
                  move.CommitCount = 1000;
                  const std::int64_t before = allocs_so_far();
                  move.Execute();
                  allocs = allocs_so_far() - before;
                  check(move.MovedCount() == rows);
                });
  state.SetItemsProcessed(state.iterations() * rows);
  set_allocs_per_row(state, allocs, rows);
}

void BM_BatchMove_sqlite(benchmark::State& state, bool disk, bool per_thousand) {
  const std::int64_t rows = rows_for(disk ? 100000 : 1000000);
  time_on_fresh(state, [&] { return std::make_unique<Peer>(rows, disk, true); },
                [&](Peer& p) {
                  if (!per_thousand) {
                    p.c().exec("BEGIN");
                    p.c().exec("INSERT INTO T2 SELECT * FROM T1");
                    p.c().exec("COMMIT");
                    return;
                  }
                  for (std::int64_t k = 0; k < rows; k += 1000) {
                    p.c().exec("BEGIN");
                    p.c().exec(("INSERT INTO T2 SELECT * FROM T1 WHERE K >= " + std::to_string(k) +
                                " AND K < " + std::to_string(k + 1000))
                                   .c_str());
                    p.c().exec("COMMIT");
                  }
                });
  state.SetItemsProcessed(state.iterations() * rows);
}

// --- table definitions ---------------------------------------------------------------------
// On T1 of the rows above, both sides in memory; ours as SQL text through
// the query component, in autocommit:
//   BM_AlterAdd/kvt               ALTER TABLE T1 ADD (C INTEGER): the
//       restructure copies every row into a new table; per row.
//   BM_AlterAdd/sqlite_copy       the same copy in SQLite: in one
//       transaction CREATE TABLE with the new column, INSERT ... SELECT,
//       DROP, RENAME and the unique index made again; per row.
//   BM_AlterAdd/sqlite_alter      SQLite's ALTER TABLE ADD COLUMN (its
//       schema-only change), for reference.
//   BM_CreateIndex/<int|varchar>/<kvt|sqlite>  CREATE INDEX on N or NAME;
//       per row.
//   BM_RepairTable/<kvt|sqlite>   ours: RepairTable of the healthy table
//       through the copying repair; SQLite: the copy of sqlite_copy without
//       the new column; per row.
//   BM_CreateDropTable/<kvt|sqlite>  CREATE TABLE, three CREATE INDEX and
//       DROP TABLE, 1,000 times (5 in the smoke run); per table.
// Sizes: 100,000 rows (KVT_BENCH_MAX_ROWS caps them); the smoke run 400.

constexpr const char* kPeerCopyTable =
    "CREATE TABLE T1_NEW (K INTEGER, N INTEGER, X REAL, NAME VARCHAR(30), D REAL";

// SQLite's rebuild of T1 through a copy, with the extra column definition
// (or none) and its value in the copy.
void peer_copy_table(Peer& p, const char* extra_column, const char* extra_value) {
  p.c().exec("BEGIN");
  p.c().exec((std::string(kPeerCopyTable) + extra_column + ")").c_str());
  p.c().exec(
      (std::string("INSERT INTO T1_NEW SELECT K, N, X, NAME, D") + extra_value + " FROM T1")
          .c_str());
  p.c().exec("DROP TABLE T1");
  p.c().exec("ALTER TABLE T1_NEW RENAME TO T1");
  p.c().exec("CREATE UNIQUE INDEX IX_T1 ON T1 (K)");
  p.c().exec("COMMIT");
}

std::int64_t peer_count(Peer& p, const char* sql) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(p.c().db, sql, -1, &st, nullptr);
  check(sqlite3_step(st) == SQLITE_ROW);
  const std::int64_t n = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return n;
}

void BM_AlterAdd_kvt(benchmark::State& state) {
  KVTMainScope main;
  const std::int64_t rows = rows_for(100000);
  time_on_fresh(state, [&] { return std::make_unique<Ours>(rows, false, false); },
                [&](Ours& o) { o.query(u"ALTER TABLE T1 ADD (C INTEGER)")->ExecSQL(); },
                [&](Ours& o) {
                  auto t = o.table(u"T1");
                  t->Open();
                  check(t->FieldCount() == 6 && t->RecordCount() == rows);
                });
  state.SetItemsProcessed(state.iterations() * rows);
}
void BM_AlterAdd_sqlite(benchmark::State& state, bool copy) {
  const std::int64_t rows = rows_for(100000);
  time_on_fresh(state, [&] { return std::make_unique<Peer>(rows, false, false); },
                [&](Peer& p) {
                  if (copy)
                    peer_copy_table(p, ", C INTEGER", ", NULL");
                  else
                    p.c().exec("ALTER TABLE T1 ADD COLUMN C INTEGER");
                },
                [&](Peer& p) { check(peer_count(p, "SELECT COUNT(C IS NULL) FROM T1") == rows); });
  state.SetItemsProcessed(state.iterations() * rows);
}

void BM_CreateIndex_kvt(benchmark::State& state, const char16_t* sql) {
  KVTMainScope main;
  const std::int64_t rows = rows_for(100000);
  time_on_fresh(state, [&] { return std::make_unique<Ours>(rows, false, false); },
                [&](Ours& o) { o.query(sql)->ExecSQL(); },
                [&](Ours& o) { check(o.table(u"T1")->GetIndexNames().size() == 2); });
  state.SetItemsProcessed(state.iterations() * rows);
}
void BM_CreateIndex_sqlite(benchmark::State& state, const char* sql) {
  const std::int64_t rows = rows_for(100000);
  time_on_fresh(state, [&] { return std::make_unique<Peer>(rows, false, false); },
                [&](Peer& p) { p.c().exec(sql); },
                [&](Peer& p) {
                  check(peer_count(p, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index'") ==
                        2);
                });
  state.SetItemsProcessed(state.iterations() * rows);
}

void BM_RepairTable_kvt(benchmark::State& state) {
  KVTMainScope main;
  const std::int64_t rows = rows_for(100000);
  time_on_fresh(state, [&] { return std::make_unique<Ours>(rows, false, false); },
                [&](Ours& o) {
                  std::u16string log;
                  check(o.table(u"T1")->RepairTable(log, false, nullptr, nullptr) && log.empty());
                },
                [&](Ours& o) {
                  auto t = o.table(u"T1");
                  t->Open();
                  check(t->RecordCount() == rows);
                });
  state.SetItemsProcessed(state.iterations() * rows);
}
void BM_RepairTable_sqlite(benchmark::State& state) {
  const std::int64_t rows = rows_for(100000);
  time_on_fresh(state, [&] { return std::make_unique<Peer>(rows, false, false); },
                [&](Peer& p) { peer_copy_table(p, "", ""); },
                [&](Peer& p) { check(peer_count(p, "SELECT COUNT(*) FROM T1") == rows); });
  state.SetItemsProcessed(state.iterations() * rows);
}

constexpr const char* kCreateDropTable =
    "CREATE TABLE X (A INTEGER, B VARCHAR(20), C INTEGER); "
    "CREATE UNIQUE INDEX IX_XA ON X (A); CREATE INDEX IX_XB ON X (B); "
    "CREATE INDEX IX_XC ON X (C); DROP TABLE X";

std::int64_t create_drop_count() { return smoke() ? 5 : 1000; }

void BM_CreateDropTable_kvt(benchmark::State& state) {
  KVTMainScope main;
  const std::int64_t count = create_drop_count();
  std::u16string sql;
  for (const char* c = kCreateDropTable; *c != 0; ++c) sql.push_back(static_cast<char16_t>(*c));
  time_on_fresh(state, [&] { return std::make_unique<Ours>(0, false, false); },
                [&](Ours& o) {
                  auto q = o.query(sql.c_str());
                  for (std::int64_t i = 0; i < count; ++i) q->ExecSQL();
                },
                [&](Ours& o) { check(!o.table(u"X")->Exists()); });
  state.SetItemsProcessed(state.iterations() * count);
}
void BM_CreateDropTable_sqlite(benchmark::State& state) {
  const std::int64_t count = create_drop_count();
  time_on_fresh(state, [&] { return std::make_unique<Peer>(0, false, false); },
                [&](Peer& p) {
                  for (std::int64_t i = 0; i < count; ++i) p.c().exec(kCreateDropTable);
                });
  state.SetItemsProcessed(state.iterations() * count);
}

}  // namespace

BENCHMARK(BM_ParamInsert_kvt)->Name("BM_ParamInsert/kvt")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParamInsert_sqlite)->Name("BM_ParamInsert/sqlite")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateConst_kvt)->Name("BM_UpdateConst/kvt")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateConst_sqlite)->Name("BM_UpdateConst/sqlite")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateExpr_kvt)->Name("BM_UpdateExpr/kvt")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateExpr_sqlite)->Name("BM_UpdateExpr/sqlite")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteHalf_kvt)->Name("BM_DeleteHalf/kvt")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteHalf_sqlite)->Name("BM_DeleteHalf/sqlite")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertSelect_kvt)->Name("BM_InsertSelect/kvt")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BatchMove_sqlite, insert_select, false, false)
    ->Name("BM_InsertSelect/sqlite")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BatchMove_kvt, memory, false)
    ->Name("BM_BatchMove/memory/kvt")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_BatchMove_sqlite, memory_one, false, false)
    ->Name("BM_BatchMove/memory/sqlite_one")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_BatchMove_kvt, disk, true)
    ->Name("BM_BatchMove/disk/kvt")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_BatchMove_sqlite, disk_one, true, false)
    ->Name("BM_BatchMove/disk/sqlite_one")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_BatchMove_sqlite, disk_1000, true, true)
    ->Name("BM_BatchMove/disk/sqlite_1000")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_AlterAdd_kvt)->Name("BM_AlterAdd/kvt")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AlterAdd_sqlite, copy, true)
    ->Name("BM_AlterAdd/sqlite_copy")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AlterAdd_sqlite, alter, false)
    ->Name("BM_AlterAdd/sqlite_alter")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CreateIndex_kvt, int, u"CREATE INDEX IX_N ON T1 (N)")
    ->Name("BM_CreateIndex/int/kvt")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CreateIndex_sqlite, int, "CREATE INDEX IX_N ON T1 (N)")
    ->Name("BM_CreateIndex/int/sqlite")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CreateIndex_kvt, varchar, u"CREATE INDEX IX_NAME ON T1 (NAME)")
    ->Name("BM_CreateIndex/varchar/kvt")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CreateIndex_sqlite, varchar, "CREATE INDEX IX_NAME ON T1 (NAME)")
    ->Name("BM_CreateIndex/varchar/sqlite")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepairTable_kvt)->Name("BM_RepairTable/kvt")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepairTable_sqlite)->Name("BM_RepairTable/sqlite")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateDropTable_kvt)->Name("BM_CreateDropTable/kvt")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateDropTable_sqlite)
    ->Name("BM_CreateDropTable/sqlite")
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

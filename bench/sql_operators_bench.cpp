// SELECT DISTINCT through the operator base against SQLite on the same rows
// in the same run, both in memory. Rows: an integer K and a text NAME of
// about 20 characters; every row is distinct (the worst case for the
// duplicate test: the hash set grows with every row).
//   BM_Distinct/<kvt_ao|sqlite>/<rows>   DISTINCT K, NAME over 10,000 and
//       100,000 rows, the result copied into a temporary table (engine) or
//       stepped through (SQLite); per row. The per-row time of the two sizes
//       shows the growth: flat for hash structures, tenfold for a scan of
//       the earlier rows.
//   BM_FullJoin/<kvt_ao|sqlite>/<rows>   T FULL JOIN U ON T.K = U.K, U's keys
//       shifted by half the rows: half the rows of each side meet a partner,
//       the others come NULL-extended (U's through the rest phase); per
//       left row. SQLite gets an index on U.K (it builds none itself here).
//   BM_InnerJoin/..., BM_LeftJoin/...   T JOIN U and T LEFT JOIN U on the
//       same rows (half of T's rows meet a partner; a LEFT JOIN keeps the
//       others NULL-extended); per left row. SQLite again with its index on
//       U.K; the engine's tables have no index (the join asks for one on
//       the copy of the side it searches).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_sqlite_util.h"
#include "bench/bench_sql_util.h"
#include "bench/bench_util.h"
#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTMain.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/KVTTable.h"
#include "engine/sql/KVTAOJoin.h"
#include "engine/sql/tests/operator_test_util.h"

namespace {

using namespace kvt;
using namespace kvt::bench;

std::int64_t rows_for(std::int64_t n) { return sql_rows_for(n); }
std::u16string name_of(std::int64_t i) { return row_name(i); }

// The component state, a session and an in-memory database with table T.
struct KvtDb {
  explicit KvtDb(std::int64_t rows) {
    db = open_bench_memory_database();
    auto t = table();
    t->GetFieldDefs().Add(u"K", ftInteger);
    t->GetFieldDefs().Add(u"NAME", ftWideString, 30);
    t->CreateTable();
    t->Open();
    for (std::int64_t i = 0; i < rows; ++i) {
      t->Append();
      t->FieldByName(u"K").SetAsInteger(static_cast<std::int32_t>(i));
      t->FieldByName(u"NAME").SetAsWideString(name_of(i));
      t->Post();
    }
  }
  std::unique_ptr<TKVTTable> table() const { return bench_table_t(); }
  // SELECT DISTINCT K, NAME FROM T: the number of rows copied.
  std::int64_t distinct() const {
    test::FixtureTableAO ao(table(), u"", "Bench");
    std::vector<TKVTSelectListItem> items(2);
    items[0].FieldName = u"K";
    items[1].FieldName = u"NAME";
    ao.SetResultFields(items, true);
    ao.Execute(true);
    return ao.ResultDataset()->RecordCount();
  }

  KVTMainScope main_;
  TKVTDatabase* db = nullptr;
};

void BM_Distinct_kvt_ao(benchmark::State& state) {
  const std::int64_t rows = rows_for(state.range(0));
  KvtDb db(rows);
  for (auto _ : state) {
    const std::int64_t n = db.distinct();
    if (n != rows) state.SkipWithError("wrong row count");
  }
  state.SetItemsProcessed(state.iterations() * rows);
}

void BM_Distinct_sqlite(benchmark::State& state) {
  const std::int64_t rows = rows_for(state.range(0));
  SqliteConnection c(":memory:");
  c.exec("CREATE TABLE t (k INTEGER, name TEXT)");
  c.prepare_insert("INSERT INTO t VALUES (?, ?)");
  c.exec("BEGIN");
  for (std::int64_t i = 0; i < rows; ++i) {
    const std::u16string n16 = name_of(i);
    const std::string n(n16.begin(), n16.end());
    sqlite3_bind_int(c.ins, 1, static_cast<int>(i));
    sqlite3_bind_text(c.ins, 2, n.data(), static_cast<int>(n.size()), SQLITE_TRANSIENT);
    c.insert_row();
  }
  c.exec("COMMIT");
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(c.db, "SELECT DISTINCT k, name FROM t", -1, &st, nullptr);
  for (auto _ : state) {
    std::int64_t n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) ++n;
    sqlite3_reset(st);
    if (n != rows) state.SkipWithError("wrong row count");
  }
  sqlite3_finalize(st);
  state.SetItemsProcessed(state.iterations() * rows);
}

// --- FULL JOIN -------------------------------------------------------------------------------

std::unique_ptr<TKVTTable> bench_table(const char16_t* Name) {
  auto t = std::make_unique<TKVTTable>();
  t->SetSessionName("Bench");
  t->SetInMemory(true);
  t->SetDatabaseName("B");
  t->SetTableName(Name);
  return t;
}

// Table U beside T: keys rows/2 .. rows/2 + rows - 1.
void add_shifted_table(std::int64_t rows) {
  auto u = bench_table(u"U");
  u->GetFieldDefs().Add(u"K", ftInteger);
  u->CreateTable();
  u->Open();
  for (std::int64_t i = 0; i < rows; ++i) {
    u->Append();
    u->FieldByName(u"K").SetAsInteger(static_cast<std::int32_t>(i + rows / 2));
    u->Post();
  }
}

std::int64_t kvt_join(TKVTJoinType Kind) {
  TKVTFields l1, l2, items;
  TKVTSelectListItem k;
  k.FieldName = u"K";
  k.TableName = u"T";
  l1.Append(k);
  items.Append(k);
  k.TableName = u"U";
  l2.Append(k);
  items.Append(k);
  sql::TKVTAOJoin j(nullptr, nullptr, "Bench",
                    std::make_unique<test::FixtureTableAO>(bench_table(u"T"), u"", "Bench"),
                    std::make_unique<test::FixtureTableAO>(bench_table(u"U"), u"", "Bench"),
                    Kind, false, false, &l1, &l2);
  j.SetResultFields(items.Items(), false);
  j.Execute(true);
  return j.ResultDataset()->RecordCount();
}

// Rows of T JOIN U of each kind for T and U of `rows` rows each.
std::int64_t join_rows(TKVTJoinType Kind, std::int64_t rows) {
  const std::int64_t matched = rows - rows / 2;
  if (Kind == ajtInner) return matched;
  if (Kind == ajtLeftOuter) return rows;
  return rows + rows / 2;
}

void kvt_join_bench(benchmark::State& state, TKVTJoinType Kind) {
  const std::int64_t rows = rows_for(state.range(0));
  KvtDb db(rows);
  add_shifted_table(rows);
  for (auto _ : state) {
    const std::int64_t n = kvt_join(Kind);
    if (n != join_rows(Kind, rows)) state.SkipWithError("wrong row count");
  }
  state.SetItemsProcessed(state.iterations() * rows);
}

void sqlite_join_bench(benchmark::State& state, TKVTJoinType Kind, const char* Sql) {
  const std::int64_t rows = rows_for(state.range(0));
  SqliteConnection c(":memory:");
  c.exec("CREATE TABLE t (k INTEGER, name TEXT)");
  c.exec("CREATE TABLE u (k INTEGER)");
  c.exec("BEGIN");
  c.prepare_insert("INSERT INTO t VALUES (?, 'x')");
  for (std::int64_t i = 0; i < rows; ++i) {
    sqlite3_bind_int(c.ins, 1, static_cast<int>(i));
    c.insert_row();
  }
  sqlite3_finalize(c.ins);
  c.prepare_insert("INSERT INTO u VALUES (?)");
  for (std::int64_t i = 0; i < rows; ++i) {
    sqlite3_bind_int(c.ins, 1, static_cast<int>(i + rows / 2));
    c.insert_row();
  }
  c.exec("COMMIT");
  // Without an index SQLite runs the FULL join as a nested loop (quadratic).
  c.exec("CREATE INDEX u_k ON u (k)");
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(c.db, Sql, -1, &st, nullptr);
  for (auto _ : state) {
    std::int64_t n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) ++n;
    sqlite3_reset(st);
    if (n != join_rows(Kind, rows)) state.SkipWithError("wrong row count");
  }
  sqlite3_finalize(st);
  state.SetItemsProcessed(state.iterations() * rows);
}

void BM_FullJoin_kvt_ao(benchmark::State& state) { kvt_join_bench(state, ajtFullOuter); }
void BM_FullJoin_sqlite(benchmark::State& state) {
  sqlite_join_bench(state, ajtFullOuter, "SELECT t.k, u.k FROM t FULL JOIN u ON t.k = u.k");
}
void BM_InnerJoin_kvt_ao(benchmark::State& state) { kvt_join_bench(state, ajtInner); }
void BM_InnerJoin_sqlite(benchmark::State& state) {
  sqlite_join_bench(state, ajtInner, "SELECT t.k, u.k FROM t JOIN u ON t.k = u.k");
}
void BM_LeftJoin_kvt_ao(benchmark::State& state) { kvt_join_bench(state, ajtLeftOuter); }
void BM_LeftJoin_sqlite(benchmark::State& state) {
  sqlite_join_bench(state, ajtLeftOuter, "SELECT t.k, u.k FROM t LEFT JOIN u ON t.k = u.k");
}

}  // namespace

BENCHMARK(BM_FullJoin_kvt_ao)
    ->Name("BM_FullJoin/kvt_ao")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullJoin_sqlite)
    ->Name("BM_FullJoin/sqlite")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InnerJoin_kvt_ao)
    ->Name("BM_InnerJoin/kvt_ao")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InnerJoin_sqlite)
    ->Name("BM_InnerJoin/sqlite")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LeftJoin_kvt_ao)
    ->Name("BM_LeftJoin/kvt_ao")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LeftJoin_sqlite)
    ->Name("BM_LeftJoin/sqlite")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Distinct_kvt_ao)
    ->Name("BM_Distinct/kvt_ao")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Distinct_sqlite)
    ->Name("BM_Distinct/sqlite")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

// Sub-queries as SQL text through the statement processor against SQLite
// on the same rows in the same run, both in memory. Tables T and U: an
// integer K; U holds the even values of T's.
//   BM_InSubQuery/<kvt|sqlite>/rows:<n>     SELECT K FROM T WHERE K IN
//       (SELECT K FROM U): the query runs once into a hash set (the plain
//       plan: each outer row is a key search in its ordered result); per
//       outer row. The growth from 10,000 to 100,000 rows shows whether
//       the search is flat.
//   BM_CorrelatedExists/<kvt|sqlite>/rows:<n>  SELECT K FROM T WHERE
//       EXISTS (SELECT * FROM U WHERE U.K = T.K), U indexed on K: an index
//       lookup per outer row (the plain plan runs the query per outer
//       row); per outer row.
// The counter allocs_per_row is the heap allocations of the timed loop
// (statement prepared and run, result read) per result row.
// KVT_BENCH_PLAIN_PLANS runs our side with the faster plans turned off.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/bench_alloc_count.h"
#include "bench/bench_sql_util.h"
#include "bench/bench_sqlite_util.h"
#include "bench/bench_util.h"
#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTMain.h"
#include "engine/schema/KVTCursor.h"
#include "engine/schema/KVTSession.h"
#include "engine/sql/KVTLocalSQLProcessor.h"
#include "engine/sql/plan_choices.h"

namespace {

using namespace kvt;
using namespace kvt::bench;

const char16_t kIn[] = u"SELECT K FROM T WHERE K IN (SELECT K FROM U)";
const char16_t kExists[] = u"SELECT K FROM T WHERE EXISTS (SELECT * FROM U WHERE U.K = T.K)";

struct KvtDb {
  explicit KvtDb(std::int64_t rows) {
    db = open_bench_memory_database();
    for (const char16_t* name : {u"T", u"U"}) {
      auto t = bench_table_t();
      t->SetTableName(name);
      t->GetFieldDefs().Add(u"K", ftInteger);
      t->CreateTable();
      if (name[0] == u'U') t->AddIndex(u"IX_K", u"K", {});
      t->Open();
      for (std::int64_t i = 0; i < rows; ++i) {
        if (name[0] == u'U' && i % 2 != 0) continue;
        t->Append();
        t->FieldByName(u"K").SetAsInteger(static_cast<std::int32_t>(i));
        t->Post();
      }
    }
  }
  // Runs sql through a fresh processor; the number of result rows.
  std::int64_t run(const char16_t* sql) const {
    TKVTLocalSQLProcessor p(nullptr, false);
    db->Handle()->SetDatabaseParams(p.FDefaultDatabaseParams);
    p.PrepareStatement(sql);
    TKVTCursor* c = p.OpenQuery(nullptr);
    return c != nullptr ? c->GetRecordCount() : -1;
  }

  KVTMainScope main_;
  TKVTDatabase* db = nullptr;
};

void fill_sqlite(SqliteConnection& c, std::int64_t rows) {
  c.exec("CREATE TABLE t (k INTEGER)");
  c.exec("CREATE TABLE u (k INTEGER)");
  c.exec("CREATE INDEX ix_k ON u (k)");
  c.exec("BEGIN");
  for (const char* table : {"t", "u"}) {
    c.prepare_insert(table[0] == 't' ? "INSERT INTO t VALUES (?)" : "INSERT INTO u VALUES (?)");
    for (std::int64_t i = 0; i < rows; ++i) {
      if (table[0] == 'u' && i % 2 != 0) continue;
      sqlite3_bind_int64(c.ins, 1, i);
      c.insert_row();
    }
    sqlite3_finalize(c.ins);
    c.ins = nullptr;
  }
  c.exec("COMMIT");
}

std::int64_t sqlite_count(const SqliteConnection& c, const char* sql) {
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(c.db, sql, -1, &s, nullptr);
  std::int64_t n = 0;
  while (sqlite3_step(s) == SQLITE_ROW) ++n;
  sqlite3_finalize(s);
  return n;
}

void run_kvt(benchmark::State& state, const char16_t* sql) {
  const std::int64_t rows = sql_rows_for(state.range(0));
  KvtDb db(rows);
  const std::int64_t expected = (rows + 1) / 2;
  const std::int64_t allocs_before = allocs_so_far();
  for (auto _ : state)
    if (db.run(sql) != expected) state.SkipWithError("wrong row count");
  set_allocs_per_row(state, allocs_so_far() - allocs_before, state.iterations() * expected);
  state.SetItemsProcessed(state.iterations() * rows);
}

void run_sqlite(benchmark::State& state, const char* sql) {
  const std::int64_t rows = sql_rows_for(state.range(0));
  SqliteConnection c(":memory:");
  fill_sqlite(c, rows);
  const std::int64_t expected = (rows + 1) / 2;
  const std::int64_t allocs_before = allocs_so_far();
  for (auto _ : state)
    if (sqlite_count(c, sql) != expected) state.SkipWithError("wrong row count");
  set_allocs_per_row(state, allocs_so_far() - allocs_before, state.iterations() * expected);
  state.SetItemsProcessed(state.iterations() * rows);
}

void BM_InSubQuery_kvt(benchmark::State& state) {
  kvt::sql::plan_choices().HashInSet = std::getenv("KVT_BENCH_PLAIN_PLANS") == nullptr;
  run_kvt(state, kIn);
}
void BM_InSubQuery_sqlite(benchmark::State& state) {
  run_sqlite(state, "SELECT k FROM t WHERE k IN (SELECT k FROM u)");
}
void BM_CorrelatedExists_kvt(benchmark::State& state) {
  kvt::sql::plan_choices().CorrelatedKeyProbe = std::getenv("KVT_BENCH_PLAIN_PLANS") == nullptr;
  run_kvt(state, kExists);
}
void BM_CorrelatedExists_sqlite(benchmark::State& state) {
  run_sqlite(state, "SELECT k FROM t WHERE EXISTS (SELECT * FROM u WHERE u.k = t.k)");
}

}  // namespace

BENCHMARK(BM_InSubQuery_kvt)
    ->Name("BM_InSubQuery/kvt")
    ->ArgName("rows")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InSubQuery_sqlite)
    ->Name("BM_InSubQuery/sqlite")
    ->ArgName("rows")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CorrelatedExists_kvt)
    ->Name("BM_CorrelatedExists/kvt")
    ->ArgName("rows")
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CorrelatedExists_sqlite)
    ->Name("BM_CorrelatedExists/sqlite")
    ->ArgName("rows")
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

// Stored functions called from SQL text through the statement processor,
// against the same expression written inline in this engine and in SQLite
// on the same rows in the same run, all in memory. Table T: an integer K.
//   BM_FunctionInSelect/<kvt|inline|sqlite>/rows:<n>   SELECT f(K) FROM T
//       with f a one-statement function (RESULT := x * 3 + 1), or K * 3 + 1
//       written inline; per row. Every call copies the body: the cost per
//       row must stay flat from 10,000 to 100,000 rows.
//   BM_FunctionWithSelect/kvt/rows:<n>   SELECT g(K) FROM T WHERE K < 100
//       with g's body running a SELECT per call over T (COUNT of smaller
//       keys, through an index); per call.
//   BM_FirstUseParse/kvt/functions:<n>   n definitions loaded as a block
//       and each parsed on its first use; per definition.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <vector>
#include <memory>
#include <string>

#include "bench/bench_sql_util.h"
#include "bench/bench_sqlite_util.h"
#include "bench/bench_util.h"
#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTMain.h"
#include "engine/foundation/KVTStream.h"
#include "engine/schema/KVTCursor.h"
#include "engine/schema/KVTSession.h"
#include "engine/sql/KVTLocalSQLProcessor.h"
#include "engine/sql/KVTStoredFunctionCatalogue.h"
#include "engine/sql/sql_node_factory.h"
#include "engine/tables/KVTDatabaseData.h"

namespace {

using namespace kvt;
using namespace kvt::bench;

struct KvtDb {
  explicit KvtDb(std::int64_t rows) {
    db = open_bench_memory_database();
    auto t = bench_table_t();
    t->GetFieldDefs().Add(u"K", ftInteger);
    t->CreateTable();
    t->AddIndex(u"IX_K", u"K", {});
    t->Open();
    for (std::int64_t i = 0; i < rows; ++i) {
      t->Append();
      t->FieldByName(u"K").SetAsInteger(static_cast<std::int32_t>(i));
      t->Post();
    }
    run(u"CREATE FUNCTION f(x: INTEGER): INTEGER; BEGIN RESULT := x * 3 + 1; END;");
    run(u"CREATE FUNCTION g(x: INTEGER): INTEGER; BEGIN "
        u"RESULT := (SELECT COUNT(*) FROM T WHERE K < x); END;");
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

void run_kvt(benchmark::State& state, const char16_t* sql, std::int64_t expected_max) {
  const std::int64_t rows = sql_rows_for(state.range(0));
  KvtDb db(rows);
  const std::int64_t expected = std::min(rows, expected_max);
  for (auto _ : state)
    if (db.run(sql) != expected) state.SkipWithError("wrong row count");
  state.SetItemsProcessed(state.iterations() * expected);
}

void BM_FunctionInSelect_kvt(benchmark::State& state) {
  run_kvt(state, u"SELECT f(K) FROM T", INT64_MAX);
}
void BM_FunctionInSelect_inline(benchmark::State& state) {
  run_kvt(state, u"SELECT K * 3 + 1 FROM T", INT64_MAX);
}
void BM_FunctionInSelect_sqlite(benchmark::State& state) {
  const std::int64_t rows = sql_rows_for(state.range(0));
  SqliteConnection c(":memory:");
  c.exec("CREATE TABLE t (k INTEGER)");
  c.exec("BEGIN");
  c.prepare_insert("INSERT INTO t VALUES (?)");
  for (std::int64_t i = 0; i < rows; ++i) {
    sqlite3_bind_int64(c.ins, 1, i);
    c.insert_row();
  }
  sqlite3_finalize(c.ins);
  c.ins = nullptr;
  c.exec("COMMIT");
  for (auto _ : state) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(c.db, "SELECT k * 3 + 1 FROM t", -1, &s, nullptr);
    std::int64_t n = 0;
    while (sqlite3_step(s) == SQLITE_ROW) n += sqlite3_column_int64(s, 0) >= 0 ? 1 : 0;
    sqlite3_finalize(s);
    if (n != rows) state.SkipWithError("wrong row count");
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
void BM_FunctionWithSelect_kvt(benchmark::State& state) {
  run_kvt(state, u"SELECT g(K) FROM T WHERE K < 100", 100);
}

void BM_FirstUseParse_kvt(benchmark::State& state) {
  const std::int64_t n = smoke() ? 20 : state.range(0);
  KVTMainScope main;
  sql::RegisterSqlNodeFactory();
  TKVTSQLStoredFunctionManager source(nullptr);
  std::vector<std::u16string> names;
  for (std::int64_t i = 0; i < n; ++i) {
    std::u16string name = u"f";
    for (char ch : std::to_string(i)) name.push_back(static_cast<char16_t>(ch));
    const std::u16string text = u"CREATE FUNCTION " + name +
                                u"(a: INTEGER, b: INTEGER = 2): INTEGER; VAR t: INTEGER; BEGIN "
                                u"t := a * b; IF t > 10 THEN RESULT := t - 10 ELSE RESULT := t; END;";
    TKVTStoredFunctionPtr f = source.ParseDefinitionText(nullptr, text, kErrCreateParse);
    source.Lock(true);
    source.InternalCreateStoredFunction(std::move(f), text);
    source.Unlock(true);
    names.push_back(name);
  }
  TKVTMemoryStream block;
  source.Save(block, false);
  for (auto _ : state) {
    state.PauseTiming();
    TKVTSQLStoredFunctionManager c(nullptr);
    block.SetPosition(0);
    c.Load(block, false);
    state.ResumeTiming();
    for (const auto& name : names)
      if (c.GetStoredFunctionByName(name, nullptr) == nullptr) state.SkipWithError("not parsed");
  }
  state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

BENCHMARK(BM_FunctionInSelect_kvt)
    ->Name("BM_FunctionInSelect/kvt")
    ->ArgName("rows")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FunctionInSelect_inline)
    ->Name("BM_FunctionInSelect/inline")
    ->ArgName("rows")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FunctionInSelect_sqlite)
    ->Name("BM_FunctionInSelect/sqlite")
    ->ArgName("rows")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FunctionWithSelect_kvt)
    ->Name("BM_FunctionWithSelect/kvt")
    ->ArgName("rows")
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstUseParse_kvt)
    ->Name("BM_FirstUseParse/kvt")
    ->ArgName("functions")
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

// Set operations and grouping through the operators against SQLite on the
// same rows in the same run, both in memory. Table T: an integer K (every
// value once) and a text NAME of 20 characters.
//   BM_Intersect/<kvt_ao|sqlite>/rows:<n>   T INTERSECT T over the table
//       leaves the SQL layer builds (read live): every scan row is looked
//       up in the search rows (hash table); per row. The growth
//       from 10,000 to 100,000 rows shows whether the lookup is flat.
//   BM_GroupBy/<kvt_ao|sqlite>/rows:<n>     SELECT K % 100 groups' COUNT(*)
//       and SUM(K) over a column G = K % 100, grouped over the table leaf
//       the SQL layer builds for the statement's FROM (read live); per
//       input row.
// The counter allocs_per_row is the heap allocations of the timed loop per
// row of T read (the unit of both workloads; INTERSECT returns every row).
// KVT_BENCH_PLAIN_PLANS runs our side with the hash plans turned off.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_alloc_count.h"
#include "bench/bench_sqlite_util.h"
#include "bench/bench_sql_util.h"
#include "bench/bench_util.h"
#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTMain.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/KVTTable.h"
#include "engine/expressions/KVTExpressions.h"
#include "engine/expressions/KVTLexer.h"
#include "engine/sql/KVTAOGroupBy.h"
#include "engine/sql/KVTAOTable.h"
#include "engine/sql/KVTAOUnion.h"
#include "engine/sql/KVTSelectList.h"
#include "engine/sql/plan_choices.h"
#include "engine/sql/tests/operator_test_util.h"

namespace {

using namespace kvt;
using namespace kvt::bench;

std::int64_t rows_for(std::int64_t n) { return sql_rows_for(n); }
std::u16string name_of(std::int64_t i) { return row_name(i); }

struct KvtDb {
  explicit KvtDb(std::int64_t rows) {
    db = open_bench_memory_database();
    auto t = table();
    t->GetFieldDefs().Add(u"K", ftInteger);
    t->GetFieldDefs().Add(u"G", ftInteger);
    t->GetFieldDefs().Add(u"NAME", ftWideString, 30);
    t->CreateTable();
    t->Open();
    for (std::int64_t i = 0; i < rows; ++i) {
      t->Append();
      t->FieldByName(u"K").SetAsInteger(static_cast<std::int32_t>(i));
      t->FieldByName(u"G").SetAsInteger(static_cast<std::int32_t>(i % 100));
      t->FieldByName(u"NAME").SetAsWideString(name_of(i));
      t->Post();
    }
  }
  std::unique_ptr<TKVTTable> table() const { return bench_table_t(); }
  std::unique_ptr<sql::TKVTAO> leaf(std::vector<const char16_t *> columns) const {
    auto ao = std::make_unique<test::FixtureTableAO>(table(), u"", "Bench");
    std::vector<TKVTSelectListItem> items(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) items[i].FieldName = columns[i];
    ao->SetResultFields(items, false);
    return ao;
  }
  // The leaf the SQL layer builds for a table in FROM: below a set
  // operation it reads its table live.
  std::unique_ptr<sql::TKVTAO> table_leaf(std::vector<const char16_t *> columns) const {
    auto ao = std::make_unique<sql::TKVTAOTable>(nullptr, nullptr, "B", "Bench", u"T", u"", true,
                                                 false);
    std::vector<TKVTSelectListItem> items(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) items[i].FieldName = columns[i];
    ao->SetResultFields(items, false);
    return ao;
  }
  std::int64_t intersect() const {
    sql::TKVTAOUnion u(nullptr, nullptr, "Bench", table_leaf({u"K", u"NAME"}),
                       table_leaf({u"K", u"NAME"}),
                       sql::autIntersect, false, false, nullptr);
    u.Execute(true);
    return u.ResultDataset()->RecordCount();
  }
  static TKVTExpression *parse(const char16_t *text) {
    TKVTLexer lexer(text, nullptr);
    lexer.GetNextCommand();
    auto e = std::make_unique<TKVTExpression>(nullptr, nullptr);
    e->ParseForValueExpression(lexer);
    return e.release();
  }
  std::int64_t group_by() const {
    TKVTFields by;
    TKVTSelectListItem g;
    g.FieldName = u"G";
    by.Append(g);
    sql::TKVTAOGroupBy ao(nullptr, nullptr, "Bench", table_leaf({u"K", u"G"}), &by);
    TKVTFields items;
    items.Append(g);
    for (const char16_t *e : {u"COUNT(*)", u"SUM(K)"}) {
      TKVTSelectListItem it;
      it.IsExpression = true;
      it.ValueExpr = parse(e);
      items.Append(it);
    }
    ao.SetResultFields(items.Items(), false);
    ao.Execute(true);
    return ao.ResultDataset()->RecordCount();
  }

  KVTMainScope main_;
  TKVTDatabase *db = nullptr;
};

void BM_Intersect_kvt_ao(benchmark::State &state) {
  const std::int64_t rows = rows_for(state.range(0));
  KvtDb db(rows);
  const std::int64_t allocs_before = allocs_so_far();
  for (auto _ : state)
    if (db.intersect() != rows) state.SkipWithError("wrong row count");
  set_allocs_per_row(state, allocs_so_far() - allocs_before, state.iterations() * rows);
  state.SetItemsProcessed(state.iterations() * rows);
}

void BM_GroupBy_kvt_ao(benchmark::State &state) {
  const std::int64_t rows = rows_for(state.range(0));
  KvtDb db(rows);
  const std::int64_t allocs_before = allocs_so_far();
  for (auto _ : state)
    if (db.group_by() != 100) state.SkipWithError("wrong group count");
  set_allocs_per_row(state, allocs_so_far() - allocs_before, state.iterations() * rows);
  state.SetItemsProcessed(state.iterations() * rows);
}

void fill_sqlite(SqliteConnection &c, std::int64_t rows) {
  c.exec("CREATE TABLE t (k INTEGER, g INTEGER, name TEXT)");
  c.prepare_insert("INSERT INTO t VALUES (?, ?, ?)");
  c.exec("BEGIN");
  for (std::int64_t i = 0; i < rows; ++i) {
    const std::u16string n16 = name_of(i);
    const std::string n(n16.begin(), n16.end());
    sqlite3_bind_int(c.ins, 1, static_cast<int>(i));
    sqlite3_bind_int(c.ins, 2, static_cast<int>(i % 100));
    sqlite3_bind_text(c.ins, 3, n.data(), static_cast<int>(n.size()), SQLITE_TRANSIENT);
    c.insert_row();
  }
  c.exec("COMMIT");
}

void run_sqlite(benchmark::State &state, const char *sql, std::int64_t expected) {
  const std::int64_t rows = rows_for(state.range(0));
  SqliteConnection c(":memory:");
  fill_sqlite(c, rows);
  sqlite3_stmt *st = nullptr;
  sqlite3_prepare_v2(c.db, sql, -1, &st, nullptr);
  const std::int64_t allocs_before = allocs_so_far();
  for (auto _ : state) {
    std::int64_t n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) ++n;
    sqlite3_reset(st);
    if (n != (expected < 0 ? rows : expected)) state.SkipWithError("wrong row count");
  }
  set_allocs_per_row(state, allocs_so_far() - allocs_before, state.iterations() * rows);
  sqlite3_finalize(st);
  state.SetItemsProcessed(state.iterations() * rows);
}

void BM_Intersect_sqlite(benchmark::State &state) {
  run_sqlite(state, "SELECT k, name FROM t INTERSECT SELECT k, name FROM t", -1);
}

void BM_GroupBy_sqlite(benchmark::State &state) {
  run_sqlite(state, "SELECT g, COUNT(*), SUM(k) FROM t GROUP BY g", 100);
}

}  // namespace

BENCHMARK(BM_Intersect_kvt_ao)
    ->Name("BM_Intersect/kvt_ao")
    ->ArgName("rows")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Intersect_sqlite)
    ->Name("BM_Intersect/sqlite")
    ->ArgName("rows")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupBy_kvt_ao)
    ->Name("BM_GroupBy/kvt_ao")
    ->ArgName("rows")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupBy_sqlite)
    ->Name("BM_GroupBy/sqlite")
    ->ArgName("rows")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
int main(int argc, char** argv) {
  if (std::getenv("KVT_BENCH_PLAIN_PLANS") != nullptr) {
    kvt::sql::plan_choices().HashGrouping = false;
    kvt::sql::plan_choices().HashDistinct = false;
    kvt::sql::plan_choices().HashSetMembership = false;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

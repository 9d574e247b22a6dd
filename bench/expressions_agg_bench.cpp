// Aggregates and conditional expressions beside SQLite on the same rows in
// the same run. Ours parses each expression once over a test cursor, binds
// it to one record buffer and evaluates it as each row is copied into that
// buffer (as a scan reads rows into the cursor's current record; no table:
// the expression's own cost); SQLite runs the SELECT over an in-memory
// table of the same rows through a prepared statement.
//
// Rows (fixed seed, about 10 % NULLs in each of a, b, c, s): a INTEGER in
// [0, 10000), b INTEGER in [0, 10), c DOUBLE in [0, 1), s VARCHAR(30) from
// 5,000 distinct texts, g INTEGER the group key ((i * 7919) mod 50,000:
// 50,000 groups of two rows).
//
// Workloads (last name part the side: kvt or sqlite; per row):
//   B2_Aggregates      SUM(a), AVG(c), MIN(s), MAX(s), COUNT(b) over all rows
//   B5_Conditional     rows where CASE WHEN a > 5 THEN b ELSE 0 END > 3 AND
//                      COALESCE(s, '') <> '' (SQLite: s IS NOT NULL, as an
//                      empty string is NULL here)
//   B6_CountDistinct   COUNT(DISTINCT MOD(a, 1000)), COUNT(DISTINCT s)
//   B6_GroupBy         COUNT(DISTINCT MOD(a, 1000)) per g: ours groups the
//                      rows with a plain hash map, then runs Init,
//                      Accumulate and GetDataValue per group
// Each workload checks its result against SQLite's once.
// KVT_BENCH_SMOKE (set by CTest) runs each workload once on 1,000 rows.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "engine/expressions/KVTExpressions.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/schema/record_buffer.h"
#include "engine/schema/tests/schema_test_doubles.h"

namespace {

using namespace kvt;

bool smoke() { return std::getenv("KVT_BENCH_SMOKE") != nullptr; }
std::int64_t row_count() { return smoke() ? 1000 : 100000; }

struct Row {
  std::optional<std::int32_t> a, b;
  std::optional<double> c;
  std::optional<std::string> s;
  std::int32_t g;
};

// Both sides over the same rows, built once.
struct Data {
  std::vector<Row> rows;
  test::TestCursor cursor;
  std::vector<std::vector<std::byte>> buffers;
  // The record buffer the expressions are bound to, as a cursor's current
  // record: each row is copied into it, as a scan reads it.
  std::vector<std::byte> current;
  sqlite3* db = nullptr;

  Data() {
    std::mt19937_64 rng(20261213);
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
    const std::int64_t n = row_count();
    for (std::int64_t i = 0; i < n; ++i) {
      Row r;
      if (pick(10) != 0) r.a = pick(10000);
      if (pick(10) != 0) r.b = pick(10);
      if (pick(10) != 0) r.c = pick(1000000) / 1e6;
      if (pick(10) != 0) r.s = "text " + std::to_string(pick(5000));
      r.g = static_cast<std::int32_t>((i * 7919) % 50000);
      rows.push_back(r);
    }
    build_ours();
    build_sqlite();
    current = buffers.front();
  }
  void load(std::size_t i) { std::memcpy(current.data(), buffers[i].data(), current.size()); }
  ~Data() { sqlite3_close(db); }

  static void add(TKVTFieldDefs& defs, const char16_t* name, TKVTAdvancedFieldType t, std::int32_t size) {
    TKVTFieldDef* def = defs.AddCreated();
    def->SetName(name);
    def->SetFieldDefDataType(t, size);
  }
  void build_ours() {
    TKVTFieldDefs table;
    add(table, u"a", aftInteger, 0);
    add(table, u"b", aftInteger, 0);
    add(table, u"c", aftDouble, 0);
    add(table, u"s", aftString, 30);
    add(table, u"g", aftInteger, 0);
    cursor.FTableName = u"t";
    cursor.init_fields(table);
    for (const Row& r : rows) {
      auto& buffer = buffers.emplace_back(static_cast<std::size_t>(cursor.FRecordBufferSize), std::byte{0});
      std::byte* p = buffer.data();
      for (std::int32_t f = 0; f < cursor.FFieldDefs.Count(); ++f) SetFieldNull(p, f, true);
      TKVTVariant v;
      const auto set_int = [&](std::int32_t field, std::optional<std::int32_t> x) {
        if (!x) return;
        v.Clear(bftSignedInt32);
        v.SetAsInteger(*x);
        cursor.SetFieldValue(v, field, true, p);
      };
      set_int(0, r.a);
      set_int(1, r.b);
      if (r.c) {
        v.Clear(bftDouble);
        v.SetAsDouble(*r.c);
        cursor.SetFieldValue(v, 2, true, p);
      }
      if (r.s) {
        v.Clear(bftVarchar);
        v.SetAsString(*r.s);
        cursor.SetFieldValue(v, 3, true, p);
      }
      set_int(4, r.g);
    }
  }
  void exec(const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
  void build_sqlite() {
    sqlite3_open(":memory:", &db);
    exec("CREATE TABLE t(a INTEGER, b INTEGER, c DOUBLE, s VARCHAR(30), g INTEGER)");
    exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?, ?, ?)", -1, &insert, nullptr);
    for (const Row& r : rows) {
      sqlite3_reset(insert);
      if (r.a) sqlite3_bind_int(insert, 1, *r.a); else sqlite3_bind_null(insert, 1);
      if (r.b) sqlite3_bind_int(insert, 2, *r.b); else sqlite3_bind_null(insert, 2);
      if (r.c) sqlite3_bind_double(insert, 3, *r.c); else sqlite3_bind_null(insert, 3);
      if (r.s) {
        sqlite3_bind_text(insert, 4, r.s->c_str(), -1, SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_null(insert, 4);
      }
      sqlite3_bind_int(insert, 5, r.g);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    }
    sqlite3_finalize(insert);
    exec("COMMIT");
  }

  std::unique_ptr<TKVTExpression> parse(std::u16string_view text) {
    auto expr = std::make_unique<TKVTExpression>(nullptr, nullptr);
    expr->ParseForFilter(&cursor, text, false, false);
    expr->AssignCursorBuffer(current.data());
    return expr;
  }
  // Every column of every result row of sql, as numbers (NULL as -1).
  std::vector<double> sqlite_numbers(const char* sql) {
    std::vector<double> out;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        out.push_back(sqlite3_column_type(stmt, i) == SQLITE_NULL ? -1 : sqlite3_column_double(stmt, i));
      }
    }
    sqlite3_finalize(stmt);
    return out;
  }
};

Data& data() {
  static Data d;
  return d;
}

double number(const TKVTVariant* v) { return v == nullptr || v->IsNull() ? -1 : v->AsDouble(); }

void check(bool ok, benchmark::State& state, const char* what) {
  if (!ok) state.SkipWithError(what);
}

// Runs sql once per iteration, reading every row and column.
void run_sqlite(benchmark::State& state, const char* sql) {
  Data& d = data();
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(d.db, sql, -1, &stmt, nullptr);
  for (auto _ : state) {
    sqlite3_reset(stmt);
    double sink = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) sink += sqlite3_column_double(stmt, i);
    }
    benchmark::DoNotOptimize(sink);
  }
  sqlite3_finalize(stmt);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(d.rows.size()));
}

// --- B2 -----------------------------------------------------------------------------------------

constexpr const char* kB2Sql = "SELECT SUM(a), AVG(c), MIN(s), MAX(s), COUNT(b) FROM t";

void B2_Aggregates_kvt(benchmark::State& state) {
  Data& d = data();
  std::vector<std::unique_ptr<TKVTExpression>> items;
  for (const char16_t* text : {u"SUM(a)", u"AVG(c)", u"MIN(s)", u"MAX(s)", u"COUNT(b)"}) {
    items.push_back(d.parse(text));
  }
  std::vector<double> last;
  for (auto _ : state) {
    for (auto& e : items) e->Init();
    for (std::size_t i = 0; i < d.buffers.size(); ++i) {
      d.load(i);
      for (auto& e : items) e->Accumulate(1);
    }
    last.clear();
    for (auto& e : items) benchmark::DoNotOptimize(e->GetValue(true));
    last = {number(items[0]->GetValue(true)), number(items[4]->GetValue(true))};
  }
  const std::vector<double> peer = d.sqlite_numbers("SELECT SUM(a), COUNT(b) FROM t");
  check(last == peer, state, "B2 results differ from SQLite's");
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(d.rows.size()));
}
void B2_Aggregates_sqlite(benchmark::State& state) { run_sqlite(state, kB2Sql); }

// --- B5 -----------------------------------------------------------------------------------------

void B5_Conditional_kvt(benchmark::State& state) {
  Data& d = data();
  auto filter = d.parse(u"CASE WHEN a > 5 THEN b ELSE 0 END > 3 AND COALESCE(s, '') <> ''");
  std::int64_t matches = 0;
  for (auto _ : state) {
    matches = 0;
    for (std::size_t i = 0; i < d.buffers.size(); ++i) {
      d.load(i);
      if (filter->GetResult()) ++matches;
    }
  }
  const std::vector<double> peer = d.sqlite_numbers(
      "SELECT COUNT(*) FROM t WHERE CASE WHEN a > 5 THEN b ELSE 0 END > 3 AND s IS NOT NULL");
  check(peer.size() == 1 && peer[0] == static_cast<double>(matches), state, "B5 count differs");
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(d.rows.size()));
}
void B5_Conditional_sqlite(benchmark::State& state) {
  run_sqlite(state, "SELECT COUNT(*) FROM t WHERE CASE WHEN a > 5 THEN b ELSE 0 END > 3 AND s IS NOT NULL");
}

// --- B6 -----------------------------------------------------------------------------------------

void B6_CountDistinct_kvt(benchmark::State& state) {
  Data& d = data();
  auto by_mod = d.parse(u"COUNT(DISTINCT MOD(a, 1000))");
  auto by_text = d.parse(u"COUNT(DISTINCT s)");
  std::vector<double> last;
  for (auto _ : state) {
    by_mod->Init();
    by_text->Init();
    for (std::size_t i = 0; i < d.buffers.size(); ++i) {
      d.load(i);
      by_mod->Accumulate(1);
      by_text->Accumulate(1);
    }
    last = {number(by_mod->GetValue(true)), number(by_text->GetValue(true))};
  }
  check(last == d.sqlite_numbers("SELECT COUNT(DISTINCT a % 1000), COUNT(DISTINCT s) FROM t"), state,
        "B6 counts differ");
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(d.rows.size()));
}
void B6_CountDistinct_sqlite(benchmark::State& state) {
  run_sqlite(state, "SELECT COUNT(DISTINCT a % 1000), COUNT(DISTINCT s) FROM t");
}

void B6_GroupBy_kvt(benchmark::State& state) {
  Data& d = data();
  auto item = d.parse(u"COUNT(DISTINCT MOD(a, 1000))");
  double total = 0;
  for (auto _ : state) {
    // The grouping: row numbers per key in a plain hash map, then one
    // Init / Accumulate / GetDataValue run per group.
    std::unordered_map<std::int32_t, std::vector<std::uint32_t>> groups;
    groups.reserve(d.rows.size());
    for (std::uint32_t i = 0; i < d.rows.size(); ++i) groups[d.rows[i].g].push_back(i);
    total = 0;
    for (auto& [key, members] : groups) {
      item->Init();
      for (const std::uint32_t i : members) {
        d.load(i);
        item->Accumulate(1);
      }
      total += number(item->GetValue(true));
    }
  }
  const std::vector<double> peer =
      d.sqlite_numbers("SELECT SUM(n) FROM (SELECT COUNT(DISTINCT a % 1000) AS n FROM t GROUP BY g)");
  check(peer.size() == 1 && peer[0] == total, state, "B6 group counts differ");
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(d.rows.size()));
}
void B6_GroupBy_sqlite(benchmark::State& state) {
  run_sqlite(state, "SELECT g, COUNT(DISTINCT a % 1000) FROM t GROUP BY g");
}

}  // namespace

BENCHMARK(B2_Aggregates_kvt)->Name("B2_Aggregates/kvt")->Unit(benchmark::kMillisecond);
BENCHMARK(B2_Aggregates_sqlite)->Name("B2_Aggregates/sqlite")->Unit(benchmark::kMillisecond);
BENCHMARK(B5_Conditional_kvt)->Name("B5_Conditional/kvt")->Unit(benchmark::kMillisecond);
BENCHMARK(B5_Conditional_sqlite)->Name("B5_Conditional/sqlite")->Unit(benchmark::kMillisecond);
BENCHMARK(B6_CountDistinct_kvt)->Name("B6_CountDistinct/kvt")->Unit(benchmark::kMillisecond);
BENCHMARK(B6_CountDistinct_sqlite)->Name("B6_CountDistinct/sqlite")->Unit(benchmark::kMillisecond);
BENCHMARK(B6_GroupBy_kvt)->Name("B6_GroupBy/kvt")->Unit(benchmark::kMillisecond);
BENCHMARK(B6_GroupBy_sqlite)->Name("B6_GroupBy/sqlite")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

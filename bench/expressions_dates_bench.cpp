// Date parts in a filter beside SQLite in the same run (B7):
//   YEAR(d) = 2020 AND MONTH(d) IN (1, 2, 3)
// Ours: the filter parsed once over a table T(D datetime) and evaluated on
// each of 100,000 record buffers, as a cursor's scan does. SQLite: the same
// predicate through strftime over an in-memory table of the same dates
// (ISO texts, SQLite's date form), one SELECT COUNT(*) per iteration.
//
// Rows: date i is 2018-01-01 plus (i * 7919 mod 1,461,000) minutes (about
// four years, so about a twelfth pass), 10 % NULL. Both sides check the
// count. Per row; KVT_BENCH_SMOKE (set by CTest) runs 1,000 rows.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "engine/expressions/KVTDateFormat.h"
#include "engine/expressions/KVTExpressions.h"
#include "engine/schema/record_buffer.h"
#include "engine/schema/tests/schema_test_doubles.h"

namespace {

using namespace kvt;

std::int64_t rows() { return std::getenv("KVT_BENCH_SMOKE") != nullptr ? 1000 : 100000; }

constexpr double kStart = 43101;  // 2018-01-01

std::optional<double> date_of(std::int64_t i) {
  if (i % 10 == 9) return std::nullopt;
  return kStart + static_cast<double>((i * 7919) % 1461000) / 1440.0;
}

// The expected count, from the date parts directly.
std::int64_t expected_count() {
  std::int64_t n = 0;
  for (std::int64_t i = 0; i < rows(); ++i) {
    const std::optional<double> d = date_of(i);
    if (d && DatePartYear(*d) == 2020 && DatePartMonth(*d) <= 3) ++n;
  }
  return n;
}

void B7_DateParts_kvt(benchmark::State& state) {
  test::TestCursor cursor;
  TKVTFieldDefs table;
  TKVTFieldDef* def = table.AddCreated();
  def->SetName(u"D");
  def->SetFieldDefDataType(aftDateTime, 0);
  cursor.FTableName = std::u16string(u"T");  // (a plain literal trips a false -Wrestrict at -O3)
  cursor.init_fields(table);
  std::vector<std::vector<std::byte>> buffers;
  TKVTVariant v;
  for (std::int64_t i = 0; i < rows(); ++i) {
    auto& b = buffers.emplace_back(static_cast<std::size_t>(cursor.FRecordBufferSize), std::byte{0});
    SetFieldNull(b.data(), 0, true);
    if (const std::optional<double> d = date_of(i)) {
      v.Clear(bftDateTime);
      v.SetAsTDateTime(*d);
      cursor.SetFieldValue(v, 0, true, b.data());
    }
  }
  TKVTExpression expr(nullptr, nullptr);
  expr.ParseForFilter(&cursor, u"YEAR(D) = 2020 AND MONTH(D) IN (1, 2, 3)", false, false);
  const std::int64_t want = expected_count();
  for (auto _ : state) {
    std::int64_t n = 0;
    for (auto& b : buffers) {
      expr.AssignCursorBuffer(b.data());
      n += expr.GetResult() ? 1 : 0;
    }
    if (n != want) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * rows());
}

void B7_DateParts_sqlite(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE t(d TEXT)", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?)", -1, &insert, nullptr);
  const TDateFormater iso(u"YYYY-MM-DD HH24:NN:SS");
  for (std::int64_t i = 0; i < rows(); ++i) {
    if (const std::optional<double> d = date_of(i)) {
      const std::u16string text = iso.TOString(*d);
      std::string ascii;
      for (const char16_t c : text) ascii.push_back(static_cast<char>(c));
      sqlite3_bind_text(insert, 1, ascii.c_str(), -1, SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(insert, 1);
    }
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT COUNT(*) FROM t WHERE CAST(strftime('%Y', d) AS INTEGER) = 2020 "
                     "AND CAST(strftime('%m', d) AS INTEGER) IN (1, 2, 3)",
                     -1, &query, nullptr);
  const std::int64_t want = expected_count();
  for (auto _ : state) {
    sqlite3_step(query);
    const std::int64_t n = sqlite3_column_int64(query, 0);
    sqlite3_reset(query);
    if (n != want) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * rows());
  sqlite3_finalize(query);
  sqlite3_close(db);
}

}  // namespace

BENCHMARK(B7_DateParts_kvt)->Name("B7_DateParts/kvt")->Unit(benchmark::kMillisecond);
BENCHMARK(B7_DateParts_sqlite)->Name("B7_DateParts/sqlite")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

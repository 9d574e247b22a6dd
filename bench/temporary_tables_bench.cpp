// Temporary tables against SQLite temporary tables in the same run: a
// table of 1,000,000 rows (the smoke run under CTest: 4,000) filled by
// inserts, then read back whole in insertion order, every column read.
// Rows: ID Int32, MODEL Int32, START Double, PILOT varchar(20).
//   BM_TempInsertRead/store:memory/kvt     all records in memory pages
//                                          (a TEMP budget of 1 GiB)
//   BM_TempInsertRead/store:memory/sqlite  CREATE TEMP TABLE with
//                                          PRAGMA temp_store = MEMORY
//   BM_TempInsertRead/store:file/kvt       a TEMP budget of 4 MiB: the
//                                          first records in pages, the rest
//                                          (about 90 %) in the spill file
//   BM_TempInsertRead/store:file/sqlite    PRAGMA temp_store = FILE (its
//                                          default page cache)
// kvt inserts through the table data (record buffer filled in place, then
// the table's insert) and reads through a local cursor; SQLite inserts with
// a prepared statement in one transaction and reads with SELECT *. Per row
// (insert and read). The spill is not enciphered (no encrypted database
// open), as SQLite's temporary file is not.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "bench/bench_sqlite_util.h"
#include "bench/bench_tables_util.h"
#include "bench/bench_util.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/tables/KVTTableData.h"
#include "engine/tables/KVTTemporaryRecordManager.h"

namespace {

using namespace kvt;
using namespace kvt::bench;

std::int64_t row_count() { return smoke() ? 4000 : 1000000; }
constexpr std::int64_t kSpillBudget = 4 << 20;
constexpr std::int64_t kMemoryBudget = std::int64_t{1} << 30;

struct Row {
  explicit Row(std::int64_t i)
      : id(static_cast<std::int32_t>(i)),
        model(static_cast<std::int32_t>(i % 17)),
        start(45000.0 + static_cast<double>(i) / 1000.0),
        pilot("pilot " + std::to_string(i % 40)) {}
  std::int32_t id, model;
  double start;
  std::string pilot;
};

const std::vector<Row>& rows() { return rows_made_once<Row>(row_count()); }

// A temporary table with a writer cursor; dropped with the cursor.
struct KvtTemp {
  KvtTemp() {
    s.FTemporary = true;
    s.SetConnected(true);
    TKVTFieldDefs f;
    add_field(f, u"ID", aftInteger, 0);
    add_field(f, u"MODEL", aftInteger, 0);
    add_field(f, u"START", aftDouble, 0);
    add_field(f, u"PILOT", aftString, 20);
    TKVTIndexDefs ix;
    TKVTConstraintDefs cons;
    auto maker = cursor(u"T");
    maker->CreateTable(f, ix, cons);
    name = maker->FTableName;
    writer = open();
  }
  ~KvtTemp() {
    readers.clear();
    writer.reset();
  }
  std::unique_ptr<TKVTLocalCursor> cursor(const std::u16string& table) {
    return std::unique_ptr<TKVTLocalCursor>(
        static_cast<TKVTLocalCursor*>(s.CreateCursor(table, false).release()));
  }
  std::unique_ptr<TKVTLocalCursor> open() {
    auto c = cursor(name);
    open_with_buffer(*c, buffers);
    return c;
  }
  void insert(const Row& r) {
    TKVTLocalCursor& c = *writer;
    std::memset(c.FCurrentRecordBuffer, 0, static_cast<std::size_t>(c.FRecordBufferSize));
    put_field(c, 0, &r.id, 4);
    put_field(c, 1, &r.model, 4);
    put_field(c, 2, &r.start, 8);
    put_field(c, 3, r.pilot.data(), r.pilot.size());
    if (!c.FTableData->InsertRecord(c)) std::abort();
  }
  std::int64_t read_all() {
    readers.push_back(open());
    TKVTLocalCursor& c = *readers.back();
    const TKVTFieldDefs& defs = c.FFieldDefs;
    std::int64_t n = 0;
    double sum = 0;
    c.InternalFirst();
    while (c.GetRecordBuffer(grmNext) == grrOK) {
      const std::byte* b = c.FCurrentRecordBuffer;
      std::int32_t i32 = 0;
      double f64 = 0;
      for (const std::int32_t f : {0, 1}) {
        std::memcpy(&i32, b + defs.GetDef(f)->FMemoryOffset, 4);
        sum += i32;
      }
      std::memcpy(&f64, b + defs.GetDef(2)->FMemoryOffset, 8);
      sum += f64;
      sum += static_cast<double>(
          std::strlen(reinterpret_cast<const char*>(b) + defs.GetDef(3)->FMemoryOffset));
      ++n;
    }
    benchmark::DoNotOptimize(sum);
    return n;
  }

  TKVTLocalSession s;
  std::u16string name;
  std::vector<std::vector<std::byte>> buffers;
  std::unique_ptr<TKVTLocalCursor> writer;
  std::vector<std::unique_ptr<TKVTLocalCursor>> readers;
};

// An anonymous on-disk main database; the table lives in "temp".
struct SqliteTemp : SqliteConnection {
  explicit SqliteTemp(bool file) : SqliteConnection("") {
    exec(file ? "PRAGMA temp_store = FILE" : "PRAGMA temp_store = MEMORY");
    exec("CREATE TEMP TABLE t(id INTEGER, model INTEGER, start REAL, pilot TEXT)");
    prepare_insert("INSERT INTO t VALUES(?, ?, ?, ?)");
  }
  void insert(const Row& r) {
    sqlite3_bind_int(ins, 1, r.id);
    sqlite3_bind_int(ins, 2, r.model);
    sqlite3_bind_double(ins, 3, r.start);
    sqlite3_bind_text(ins, 4, r.pilot.data(), static_cast<int>(r.pilot.size()), SQLITE_STATIC);
    insert_row();
  }
  std::int64_t read_all() const {
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM t", -1, &q, nullptr);
    std::int64_t n = 0;
    double sum = 0;
    while (sqlite3_step(q) == SQLITE_ROW) {
      sum += sqlite3_column_int(q, 0) + sqlite3_column_int(q, 1);
      sum += sqlite3_column_double(q, 2);
      sum += sqlite3_column_bytes(q, 3);
      ++n;
    }
    sqlite3_finalize(q);
    benchmark::DoNotOptimize(sum);
    return n;
  }
};

void check(benchmark::State& state, std::int64_t n) {
  if (n != row_count()) state.SkipWithError("wrong row count");
}

void BM_TempInsertRead_kvt(benchmark::State& state, bool spill) {
  rows();
  SetTemporaryRecordBudget(spill ? kSpillBudget : kMemoryBudget);
  time_on_fresh(state, [] { return std::make_unique<KvtTemp>(); }, [&](KvtTemp& t) {
    for (const Row& r : rows()) t.insert(r);
    check(state, t.read_all());
  });
  SetTemporaryRecordBudget(-1);
  state.SetItemsProcessed(state.iterations() * row_count());
}

void BM_TempInsertRead_sqlite(benchmark::State& state, bool file) {
  rows();
  time_on_fresh(state, [file] { return std::make_unique<SqliteTemp>(file); }, [&](SqliteTemp& t) {
    t.exec("BEGIN");
    for (const Row& r : rows()) t.insert(r);
    t.exec("COMMIT");
    check(state, t.read_all());
  });
  state.SetItemsProcessed(state.iterations() * row_count());
}

BENCHMARK_CAPTURE(BM_TempInsertRead_kvt, memory, false)
    ->Name("BM_TempInsertRead/store:memory/kvt")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TempInsertRead_sqlite, memory, false)
    ->Name("BM_TempInsertRead/store:memory/sqlite")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TempInsertRead_kvt, file, true)
    ->Name("BM_TempInsertRead/store:file/kvt")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TempInsertRead_sqlite, file, true)
    ->Name("BM_TempInsertRead/store:file/sqlite")
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// The table component against SQLite on the same rows in the same run, on
// disk databases in the system's temporary folder with each side's default
// durability. Rows: an integer key K (the one index), an integer N, a
// double X, a varchar(30) NAME of about 20 characters and a date-time D.
//   BM_TableInsert/<kvt_table|sqlite>   100,000 rows in one transaction:
//       Append, five field assignments and Post, against a prepared
//       insert; per row.
//   BM_TableScan/<kvt_table|sqlite>     1,000,000 rows read with First /
//       Next, three fields through AsInteger, AsFloat and AsString, against
//       sqlite3_step reading three columns; per row. The counter
//       allocs_per_row is the heap allocations (malloc, calloc, realloc;
//       operator new goes through malloc) per row of the scan; -1 in a
//       sanitizer build, whose allocator is not counted.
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
#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTMain.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/KVTTable.h"

namespace {

using namespace kvt;
using namespace kvt::bench;

std::int64_t insert_rows() { return smoke() ? 400 : 100000; }
std::int64_t scan_rows() { return smoke() ? 4000 : 1000000; }

std::string temp_path(const std::string& name) {
  return temp_db_path("table_component_bench", name);
}

std::string text_of(std::int64_t i) {
  std::string s = "flight number " + std::to_string(i);
  s.resize(20, 'x');
  return s;
}
double date_of(std::int64_t i) { return 45000.0 + static_cast<double>(i) / 1440.0; }

// The component state, a session and a disk database with table T.
struct KvtDb {
  explicit KvtDb(const std::string& path) : path_(path) {
    remove_db_files(path_);
    TKVTSession& session = SessionList().OpenSession("Bench");
    db = new TKVTDatabase(&session);  // owned by the session
    db->SetDatabaseName("B");
    db->SetDatabaseFileNameAnsi(path_);
    db->CreateDatabase();
    db->Open();
    table = std::make_unique<TKVTTable>();
    table->SetSessionName("Bench");
    table->SetDatabaseName("B");
    table->SetTableName(u"T");
    for (const BenchRowColumn& c : kBenchRowColumns)
      table->GetFieldDefs().Add(c.name, c.dataset_type, c.size);
    table->GetIndexDefs().Add(u"IX_K", u"K", 0);
    table->CreateTable();
    table->Open();
    k = &table->FieldByName(u"K");
    n = &table->FieldByName(u"N");
    x = &table->FieldByName(u"X");
    name = &table->FieldByName(u"NAME");
    d = &table->FieldByName(u"D");
  }
  ~KvtDb() {
    table.reset();
    db->Close();
    remove_db_files(path_);
  }
  void insert(std::int64_t i) {
    table->Append();
    k->SetAsInteger(static_cast<std::int32_t>(i));
    n->SetAsInteger(static_cast<std::int32_t>(i * 7));
    x->SetAsFloat(static_cast<double>(i) * 0.5);
    name->SetAsString(text_of(i));
    d->SetAsDateTime(TDateTime(date_of(i)));
    table->Post();
  }
  void fill(std::int64_t rows) {
    db->StartTransaction();
    for (std::int64_t i = 0; i < rows; ++i) insert(i);
    db->Commit();
  }

  KVTMainScope main_;
  std::string path_;
  TKVTDatabase* db = nullptr;
  std::unique_ptr<TKVTTable> table;
  dbf::Field *k = nullptr, *n = nullptr, *x = nullptr, *name = nullptr, *d = nullptr;
};

struct SqliteDb : SqliteConnection {
  explicit SqliteDb(const std::string& path) : SqliteConnection(path.c_str()), path_(path) {
    exec((std::string("CREATE TABLE t ") + kBenchRowColumnsSql).c_str());
    exec("CREATE INDEX ix_k ON t (k)");
    prepare_insert("INSERT INTO t VALUES (?, ?, ?, ?, ?)");
  }
  ~SqliteDb() { remove_db_files(path_); }
  void insert(std::int64_t i) {
    const std::string s = text_of(i);
    sqlite3_bind_int(ins, 1, static_cast<int>(i));
    sqlite3_bind_int(ins, 2, static_cast<int>(i * 7));
    sqlite3_bind_double(ins, 3, static_cast<double>(i) * 0.5);
    sqlite3_bind_text(ins, 4, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    sqlite3_bind_double(ins, 5, date_of(i));
    insert_row();
  }
  void fill(std::int64_t rows) {
    exec("BEGIN");
    for (std::int64_t i = 0; i < rows; ++i) insert(i);
    exec("COMMIT");
  }
  std::string path_;
};

void BM_TableInsert_kvt(benchmark::State& state) {
  const std::int64_t rows = insert_rows();
  time_on_fresh(
      state, [] { return std::make_unique<KvtDb>(temp_path("insert.kvt")); },
      [rows](KvtDb& db) { db.fill(rows); });
  state.SetItemsProcessed(state.iterations() * rows);
}
void BM_TableInsert_sqlite(benchmark::State& state) {
  const std::int64_t rows = insert_rows();
  time_on_fresh(
      state, [] { return std::make_unique<SqliteDb>(temp_path("insert.sqlite")); },
      [rows](SqliteDb& db) { db.fill(rows); });
  state.SetItemsProcessed(state.iterations() * rows);
}

// Reads every row; the allocations of the last pass per row.
template <typename Pass>
void scan(benchmark::State& state, std::int64_t rows, Pass pass) {
  std::int64_t allocs = 0;
  for (auto _ : state) {
    const std::int64_t before = allocs_so_far();
    if (pass() != rows) std::abort();
    allocs = allocs_so_far() - before;
  }
  state.SetItemsProcessed(state.iterations() * rows);
  set_allocs_per_row(state, allocs, rows);
}

void BM_TableScan_kvt(benchmark::State& state) {
  const std::int64_t rows = scan_rows();
  KvtDb db(temp_path("scan.kvt"));
  db.fill(rows);
  TKVTTable& t = *db.table;
  scan(state, rows, [&] {
    std::int64_t count = 0;
    std::int64_t sum = 0;
    std::size_t chars = 0;
    for (t.First(); !t.Eof(); t.Next()) {
      sum += db.n->AsInteger();
      benchmark::DoNotOptimize(db.x->AsFloat());
      chars += db.name->AsString().size();
      ++count;
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(chars);
    return count;
  });
}
void BM_TableScan_sqlite(benchmark::State& state) {
  const std::int64_t rows = scan_rows();
  SqliteDb db(temp_path("scan.sqlite"));
  db.fill(rows);
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db.db, "SELECT n, x, name FROM t", -1, &q, nullptr);
  scan(state, rows, [&] {
    std::int64_t count = 0;
    std::int64_t sum = 0;
    std::size_t chars = 0;
    while (sqlite3_step(q) == SQLITE_ROW) {
      sum += sqlite3_column_int(q, 0);
      benchmark::DoNotOptimize(sqlite3_column_double(q, 1));
      chars += static_cast<std::size_t>(sqlite3_column_bytes(q, 2));
      benchmark::DoNotOptimize(sqlite3_column_text(q, 2));
      ++count;
    }
    sqlite3_reset(q);
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(chars);
    return count;
  });
  sqlite3_finalize(q);
}

}  // namespace

BENCHMARK(BM_TableInsert_kvt)->Name("BM_TableInsert/kvt_table")->Unit(benchmark::kMillisecond)->Iterations(smoke() ? 1 : 3);
BENCHMARK(BM_TableInsert_sqlite)->Name("BM_TableInsert/sqlite")->Unit(benchmark::kMillisecond)->Iterations(smoke() ? 1 : 3);
BENCHMARK(BM_TableScan_kvt)->Name("BM_TableScan/kvt_table")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableScan_sqlite)->Name("BM_TableScan/sqlite")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

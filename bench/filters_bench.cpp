// Filtered views and Locate on a disk table through local cursors, against
// SQLite on the same rows in the same run; files in the system's temporary
// folder. The table is the one of the table benchmarks (an autoincrement
// key, an indexed integer N, a double X, a varchar(40) NAME) with three
// more columns for the predicates: integers A, B and a double C. Every
// tenth NAME holds "abc". Both databases are opened exclusively, ours with
// SyncMode::Off, SQLite with synchronous=OFF, journal_mode=DELETE and a
// page cache that holds the whole file; the rows go in in one transaction.
//   BM_Filter/<case>/<kvt|sqlite>/rows:R   filter activation and a walk of
//       the whole filtered view (ours: ActivateFilters, then every visible
//       row read; SQLite: SELECT ... WHERE), per row of the table:
//         B1        a + b * 2 > 1000 AND c < 0.5   (no index)
//         B3        name LIKE '%abc%'              (no index)
//         eq        n = <an existing value>        (served by IX_N)
//         range     n >= 100000 AND n < 200000     (served by IX_N)
//       B1 runs at 25,000, 50,000 and 100,000 rows: the time per row must
//       stay flat.
//   BM_Locate/<indexed|plain>/<kvt|sqlite>   per lookup: Locate of random
//       existing keys on N (indexed, 10,000 keys) and on X (no index, 300
//       keys: each is a scan of the table), reading the row found, against
//       SELECT ... WHERE n = ? / x = ?.
// The counter allocs_per_row is the heap allocations of the timed loop per
// row returned: per row of the filtered view (BM_Filter), per row found
// (BM_Locate).
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "bench/bench_alloc_count.h"
#include "bench/bench_tables_util.h"
#include "bench/bench_util.h"
#include "engine/foundation/KVTVariant.h"

namespace {

using namespace kvt;
using namespace kvt::bench;

std::int64_t scaled(std::int64_t rows) { return smoke() ? rows / 250 : rows; }

std::string temp_path(const std::string& name) { return temp_db_path("filters_bench", name); }

// Row i's values.
std::int64_t n_of(std::int64_t i) { return (i * 7919) % 1000003; }
std::int32_t a_of(std::int64_t i) { return static_cast<std::int32_t>((i * 37) % 1500); }
std::int32_t b_of(std::int64_t i) { return static_cast<std::int32_t>((i * 11) % 400); }
double c_of(std::int64_t i) { return static_cast<double>((i * 13) % 100) / 100.0; }
double x_of(std::int64_t i) { return static_cast<double>(i) / 3.0; }
std::string name_of(std::int64_t i) {
  std::string s = (i % 10 == 0 ? "abc flight " : "flight number ") + std::to_string(i);
  s.resize(20, 'x');
  return s;
}

struct KvtDb {
  explicit KvtDb(std::int64_t rows) : path_(temp_path("t" + std::to_string(rows) + ".db")) {
    remove_db_files(path_);
    exclusive_session(path_)->CreateDatabase();
    s = exclusive_session(path_);
    s->SetConnected(true);
    sync_off(*s);
    TKVTFieldDefs f;
    const auto add = [&](const char16_t* name, TKVTAdvancedFieldType t, std::int32_t size) {
      return add_field(f, name, t, size);
    };
    add(u"ID", aftAutoIncInteger, 0)->FAutoincIncrement = 1;
    add(u"N", aftInteger, 0);
    add(u"X", aftDouble, 0);
    add(u"NAME", aftString, 40);
    add(u"A", aftInteger, 0);
    add(u"B", aftInteger, 0);
    add(u"C", aftDouble, 0);
    TKVTIndexDefs ix;
    add_index(ix, u"IX_N", u"N");
    TKVTConstraintDefs cons;
    cursor()->CreateTable(f, ix, cons);
    auto w = open();
    s->StartTransaction();
    for (std::int64_t i = 0; i < rows; ++i) {
      w->InternalInitRecord(w->FCurrentRecordBuffer, true);
      // A value keeps its type: each field gets one of its own.
      TKVTVariant n, x, name, a, b, c;
      n.SetAsInt64(n_of(i));
      w->SetFieldValue(n, 1, false);
      x.SetAsDouble(x_of(i));
      w->SetFieldValue(x, 2, false);
      name.SetAsString(name_of(i));
      w->SetFieldValue(name, 3, false);
      a.SetAsInteger(a_of(i));
      w->SetFieldValue(a, 4, false);
      b.SetAsInteger(b_of(i));
      w->SetFieldValue(b, 5, false);
      c.SetAsDouble(c_of(i));
      w->SetFieldValue(c, 6, false);
      w->InternalPost(true);
      if (w->FErrorCode != 0) std::abort();
    }
    s->Commit(false);
  }
  ~KvtDb() {
    s.reset();
    remove_db_files(path_);
  }
  std::unique_ptr<TKVTLocalCursor> cursor() {
    return std::unique_ptr<TKVTLocalCursor>(
        static_cast<TKVTLocalCursor*>(s->CreateCursor(u"T", false).release()));
  }
  std::unique_ptr<TKVTLocalCursor> open() {
    auto c = cursor();
    open_with_buffer(*c, buffers);
    return c;
  }

  std::string path_;
  std::unique_ptr<TKVTLocalSession> s;
  std::vector<std::vector<std::byte>> buffers;
};

struct SqliteDb {
  explicit SqliteDb(std::int64_t rows) : path_(temp_path("t" + std::to_string(rows) + ".sqlite")) {
    remove_db_files(path_);
    sqlite3_open(path_.c_str(), &db);
    exec("PRAGMA synchronous=OFF");
    exec("PRAGMA journal_mode=DELETE");
    exec("PRAGMA locking_mode=EXCLUSIVE");
    exec("PRAGMA cache_size=-262144");
    exec("CREATE TABLE t(id INTEGER PRIMARY KEY AUTOINCREMENT, n INTEGER, x REAL, name TEXT, "
         "a INTEGER, b INTEGER, c REAL)");
    exec("CREATE INDEX ix_n ON t(n)");
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t(n, x, name, a, b, c) VALUES(?, ?, ?, ?, ?, ?)", -1, &ins,
                       nullptr);
    exec("BEGIN");
    for (std::int64_t i = 0; i < rows; ++i) {
      sqlite3_bind_int64(ins, 1, n_of(i));
      sqlite3_bind_double(ins, 2, x_of(i));
      const std::string t = name_of(i);
      sqlite3_bind_text(ins, 3, t.c_str(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(ins, 4, a_of(i));
      sqlite3_bind_int(ins, 5, b_of(i));
      sqlite3_bind_double(ins, 6, c_of(i));
      if (sqlite3_step(ins) != SQLITE_DONE) std::abort();
      sqlite3_reset(ins);
    }
    exec("COMMIT");
    sqlite3_finalize(ins);
  }
  ~SqliteDb() {
    sqlite3_close(db);
    remove_db_files(path_);
  }
  void exec(const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
  std::string path_;
  sqlite3* db = nullptr;
};

// One database of each kind per row count, built on first use.
KvtDb& kvt_db(std::int64_t rows) {
  static std::map<std::int64_t, std::unique_ptr<KvtDb>> dbs;
  auto& d = dbs[rows];
  if (!d) d = std::make_unique<KvtDb>(rows);
  return *d;
}
SqliteDb& sqlite_db(std::int64_t rows) {
  static std::map<std::int64_t, std::unique_ptr<SqliteDb>> dbs;
  auto& d = dbs[rows];
  if (!d) d = std::make_unique<SqliteDb>(rows);
  return *d;
}

struct FilterCase {
  const char16_t* ours;
  const char* sql;
};
const FilterCase kFilters[] = {
    {u"A + B * 2 > 1000 AND C < 0.5", "a + b * 2 > 1000 AND c < 0.5"},
    {u"NAME LIKE '%abc%'", "name LIKE '%abc%'"},
    {u"N = 7919", "n = 7919"},
    {u"N >= 100000 AND N < 200000", "n >= 100000 AND n < 200000"},
};

void BM_Filter_kvt(benchmark::State& state) {
  const std::int64_t rows = scaled(state.range(1));
  KvtDb& db = kvt_db(rows);
  auto c = db.open();
  const FilterCase& f = kFilters[state.range(0)];
  std::int64_t n = 0;
  const std::int64_t allocs_before = allocs_so_far();
  for (auto _ : state) {
    c->ActivateFilters(f.ours, false, false);
    n = 0;
    c->InternalFirst();
    while (c->GetRecordBuffer(grmNext) == grrOK) ++n;
    benchmark::DoNotOptimize(n);
  }
  set_allocs_per_row(state, allocs_so_far() - allocs_before, state.iterations() * n);
  state.counters["found"] = static_cast<double>(n);
  state.SetItemsProcessed(state.iterations() * rows);
}
void BM_Filter_sqlite(benchmark::State& state) {
  const std::int64_t rows = scaled(state.range(1));
  SqliteDb& db = sqlite_db(rows);
  const FilterCase& f = kFilters[state.range(0)];
  const std::string sql = std::string("SELECT id, n, x, name, a, b, c FROM t WHERE ") + f.sql;
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db.db, sql.c_str(), -1, &q, nullptr);
  std::int64_t n = 0;
  const std::int64_t allocs_before = allocs_so_far();
  for (auto _ : state) {
    n = 0;
    while (sqlite3_step(q) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(q, 3));
      ++n;
    }
    sqlite3_reset(q);
  }
  set_allocs_per_row(state, allocs_so_far() - allocs_before, state.iterations() * n);
  sqlite3_finalize(q);
  state.counters["found"] = static_cast<double>(n);
  state.SetItemsProcessed(state.iterations() * rows);
}

// Row numbers of Count random rows (fixed seed).
std::vector<std::int64_t> random_rows(std::int64_t rows, std::size_t count) {
  std::mt19937 rng(20261213);
  std::vector<std::int64_t> out(smoke() ? std::min<std::size_t>(count, 20) : count);
  for (auto& i : out) i = static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(rows));
  return out;
}

// range(0): 0 locates on N (indexed), 1 on X (no index).
void BM_Locate_kvt(benchmark::State& state) {
  const std::int64_t rows = scaled(100000);
  KvtDb& db = kvt_db(rows);
  auto c = db.open();
  const bool indexed = state.range(0) == 0;
  const std::vector<std::int64_t> keys = random_rows(rows, indexed ? 10000 : 300);
  const std::int64_t allocs_before = allocs_so_far();
  for (auto _ : state) {
    for (const std::int64_t i : keys) {
      const Variant key = indexed ? Variant::Int64(n_of(i)) : Variant::Double(x_of(i));
      if (!c->Locate(indexed ? u"N" : u"X", key, false, false)) std::abort();
    }
  }
  set_allocs_per_row(state, allocs_so_far() - allocs_before,
                     state.iterations() * static_cast<std::int64_t>(keys.size()));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(keys.size()));
}
void BM_Locate_sqlite(benchmark::State& state) {
  const std::int64_t rows = scaled(100000);
  SqliteDb& db = sqlite_db(rows);
  const bool indexed = state.range(0) == 0;
  const std::vector<std::int64_t> keys = random_rows(rows, indexed ? 10000 : 300);
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db.db,
                     indexed ? "SELECT id, n, x, name FROM t WHERE n = ? LIMIT 1"
                             : "SELECT id, n, x, name FROM t WHERE x = ? LIMIT 1",
                     -1, &q, nullptr);
  const std::int64_t allocs_before = allocs_so_far();
  for (auto _ : state) {
    for (const std::int64_t i : keys) {
      if (indexed) {
        sqlite3_bind_int64(q, 1, n_of(i));
      } else {
        sqlite3_bind_double(q, 1, x_of(i));
      }
      if (sqlite3_step(q) != SQLITE_ROW) std::abort();
      benchmark::DoNotOptimize(sqlite3_column_text(q, 3));
      sqlite3_reset(q);
    }
  }
  set_allocs_per_row(state, allocs_so_far() - allocs_before,
                     state.iterations() * static_cast<std::int64_t>(keys.size()));
  sqlite3_finalize(q);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(keys.size()));
}

void filter_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"case", "rows"});
  for (std::int64_t rows : {25000, 50000, 100000}) b->Args({0, rows});
  for (std::int64_t c : {1, 2, 3}) b->Args({c, 100000});
}

}  // namespace

BENCHMARK(BM_Filter_kvt)->Name("BM_Filter/kvt")->Apply(filter_args)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Filter_sqlite)->Name("BM_Filter/sqlite")->Apply(filter_args)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Locate_kvt)->Name("BM_Locate/kvt")->ArgName("plain")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(smoke() ? 1 : 3);
BENCHMARK(BM_Locate_sqlite)->Name("BM_Locate/sqlite")->ArgName("plain")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(smoke() ? 1 : 3);

BENCHMARK_MAIN();

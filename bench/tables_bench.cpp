// Tables-layer benchmarks on a disk database through a local session and
// cursors, against SQLite on the same rows in the same run; files in the
// system's temporary folder. Rows: an autoincrement key, an indexed integer
// N, a double and a varchar(40) of about 20 characters.
// The database is opened exclusively, as the program opens its files.
// Durability: ours SyncMode::Off (each insert is still one journaled write
// group), SQLite synchronous=OFF, journal_mode=DELETE.
//   BM_CursorInsert/<kvt|sqlite>       one autocommit insert (per row)
//   BM_PhysicalScan/<kvt|sqlite>       a scan of every row in storage order
//                                      (per row)
//   BM_FilteredIndexScan/<kvt|sqlite>/rows:R   a view of the rows whose N
//       is even, in N order, of a table of R rows (25,000 / 50,000 /
//       100,000): the filter callback fills the cursor's visible set, then
//       the walk; per row of the table. The time per row must stay flat.
//   BM_IndexSeek/<kvt|sqlite>          10,000 lookups of random existing N
//       values on a 100,000-row table, each reading the row found: the
//       cursor's FindKey on IX_N plus a read of the current record, against
//       SQLite's indexed SELECT ... WHERE n = ?, opened exclusively with a
//       page cache that holds the whole file; per lookup.
// Session transactions come with a later piece of the tables layer, so
// batched inserts are not measured here.
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "bench/bench_tables_util.h"
#include "bench/bench_util.h"
#include "engine/foundation/KVTVariant.h"

namespace {

using namespace kvt;
using namespace kvt::bench;

std::int64_t scaled(std::int64_t rows) { return smoke() ? rows / 250 : rows; }

std::string temp_path(const std::string& name) { return temp_db_path("tables_bench", name); }

std::string text_of(std::int64_t i) {
  std::string s = "flight number " + std::to_string(i);
  s.resize(20, 'x');
  return s;
}

// A disk database with table T (ID autoinc, N indexed, X double, NAME).
struct KvtDb {
  explicit KvtDb(const std::string& path) : path_(path) {
    remove_db_files(path_);
    exclusive_session(path_)->CreateDatabase();
    s = exclusive_session(path_);
    s->SetConnected(true);
    sync_off(*s);
    auto c = cursor();
    TKVTFieldDefs f;
    add_field(f, u"ID", aftAutoIncInteger, 0)->FAutoincIncrement = 1;
    add_field(f, u"N", aftInteger, 0);
    add_field(f, u"X", aftDouble, 0);
    add_field(f, u"NAME", aftString, 40);
    TKVTIndexDefs ix;
    add_index(ix, u"IX_N", u"N");
    TKVTConstraintDefs cons;
    c->CreateTable(f, ix, cons);
    writer = open();
  }
  ~KvtDb() {
    writer.reset();
    s.reset();
    remove_db_files(path_);
  }
  std::unique_ptr<TKVTLocalCursor> cursor() {
    return std::unique_ptr<TKVTLocalCursor>(
        static_cast<TKVTLocalCursor*>(s->CreateCursor(u"T", false).release()));
  }
  std::unique_ptr<TKVTLocalCursor> open(const std::u16string& index = u"") {
    auto c = cursor();
    open_with_buffer(*c, buffers);
    if (!index.empty()) c->SetIndexName(index);
    return c;
  }
  void insert(std::int64_t i) {
    TKVTLocalCursor& c = *writer;
    c.InternalInitRecord(c.FCurrentRecordBuffer, true);
    TKVTVariant n, x, name;
    n.SetAsInt64(static_cast<std::int64_t>((i * 7919) % 1000003));
    c.SetFieldValue(n, 1, false);
    x.SetAsDouble(static_cast<double>(i) / 3.0);
    c.SetFieldValue(x, 2, false);
    name.SetAsString(text_of(i));
    c.SetFieldValue(name, 3, false);
    c.InternalPost(true);
    if (c.FErrorCode != 0) std::abort();
  }

  std::string path_;
  std::unique_ptr<TKVTLocalSession> s;
  std::unique_ptr<TKVTLocalCursor> writer;
  std::vector<std::vector<std::byte>> buffers;
};

struct SqliteDb {
  explicit SqliteDb(const std::string& path) : path_(path) {
    remove_db_files(path_);
    sqlite3_open(path_.c_str(), &db);
    exec("PRAGMA synchronous=OFF");
    exec("PRAGMA journal_mode=DELETE");
    exec("CREATE TABLE t(id INTEGER PRIMARY KEY AUTOINCREMENT, n INTEGER, x REAL, name TEXT)");
    exec("CREATE INDEX ix_n ON t(n)");
    sqlite3_prepare_v2(db, "INSERT INTO t(n, x, name) VALUES(?, ?, ?)", -1, &ins, nullptr);
  }
  ~SqliteDb() {
    sqlite3_finalize(ins);
    sqlite3_close(db);
    remove_db_files(path_);
  }
  void exec(const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
  void insert(std::int64_t i) {
    sqlite3_bind_int64(ins, 1, (i * 7919) % 1000003);
    sqlite3_bind_double(ins, 2, static_cast<double>(i) / 3.0);
    const std::string t = text_of(i);
    sqlite3_bind_text(ins, 3, t.c_str(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(ins) != SQLITE_DONE) std::abort();
    sqlite3_reset(ins);
  }
  std::string path_;
  sqlite3* db = nullptr;
  sqlite3_stmt* ins = nullptr;
};

void BM_CursorInsert_kvt(benchmark::State& state) {
  KvtDb db(temp_path("insert.db"));
  std::int64_t i = 0;
  for (auto _ : state) db.insert(i++);
  state.SetItemsProcessed(state.iterations());
}
void BM_CursorInsert_sqlite(benchmark::State& state) {
  SqliteDb db(temp_path("insert.sqlite"));
  std::int64_t i = 0;
  for (auto _ : state) db.insert(i++);
  state.SetItemsProcessed(state.iterations());
}

// 100,000 rows in one transaction, a fresh database each time.
template <typename Db, typename Begin, typename Commit>
void batch_insert(benchmark::State& state, const char* file, Begin begin, Commit commit) {
  const std::int64_t rows = scaled(100000);
  std::unique_ptr<Db> db;
  for (auto _ : state) {
    state.PauseTiming();
    db.reset();
    db = std::make_unique<Db>(temp_path(file));
    state.ResumeTiming();
    begin(*db);
    for (std::int64_t i = 0; i < rows; ++i) db->insert(i);
    commit(*db);
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
void BM_BatchInsert_kvt(benchmark::State& state) {
  batch_insert<KvtDb>(
      state, "batch.db", [](KvtDb& d) { d.s->StartTransaction(); },
      [](KvtDb& d) { d.s->Commit(false); });
}
void BM_BatchInsert_sqlite(benchmark::State& state) {
  batch_insert<SqliteDb>(
      state, "batch.sqlite", [](SqliteDb& d) { d.exec("BEGIN"); },
      [](SqliteDb& d) { d.exec("COMMIT"); });
}

void BM_PhysicalScan_kvt(benchmark::State& state) {
  const std::int64_t rows = scaled(100000);
  KvtDb db(temp_path("scan.db"));
  db.s->StartTransaction();
  for (std::int64_t i = 0; i < rows; ++i) db.insert(i);
  db.s->Commit(false);
  auto c = db.open();
  for (auto _ : state) {
    std::int64_t n = 0;
    c->InternalFirst();
    while (c->GetRecordBuffer(grmNext) == grrOK) ++n;
    if (n != rows) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
void BM_PhysicalScan_sqlite(benchmark::State& state) {
  const std::int64_t rows = scaled(100000);
  SqliteDb db(temp_path("scan.sqlite"));
  db.exec("BEGIN");
  for (std::int64_t i = 0; i < rows; ++i) db.insert(i);
  db.exec("COMMIT");
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db.db, "SELECT id, n, x, name FROM t", -1, &q, nullptr);
  for (auto _ : state) {
    std::int64_t n = 0;
    while (sqlite3_step(q) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int64(q, 1));
      ++n;
    }
    sqlite3_reset(q);
    if (n != rows) std::abort();
  }
  sqlite3_finalize(q);
  state.SetItemsProcessed(state.iterations() * rows);
}

void BM_FilteredIndexScan_kvt(benchmark::State& state) {
  const std::int64_t rows = scaled(state.range(0));
  KvtDb db(temp_path("filter.db"));
  for (std::int64_t i = 0; i < rows; ++i) db.insert(i);
  for (auto _ : state) {
    auto c = db.open(u"IX_N");
    const std::int32_t offset = c->FFieldDefs.GetDef(1)->FMemoryOffset;
    c->FilterRecord = [offset](const std::byte* buffer) {
      std::int32_t n = 0;
      std::memcpy(&n, buffer + offset, 4);
      return n % 2 == 0;
    };
    std::int64_t n = 0;
    c->InternalFirst();
    while (c->GetRecordBuffer(grmNext) == grrOK) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
void BM_FilteredIndexScan_sqlite(benchmark::State& state) {
  const std::int64_t rows = scaled(state.range(0));
  SqliteDb db(temp_path("filter.sqlite"));
  db.exec("BEGIN");
  for (std::int64_t i = 0; i < rows; ++i) db.insert(i);
  db.exec("COMMIT");
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db.db, "SELECT id, n, x, name FROM t WHERE n % 2 = 0 ORDER BY n", -1, &q,
                     nullptr);
  for (auto _ : state) {
    std::int64_t n = 0;
    while (sqlite3_step(q) == SQLITE_ROW) ++n;
    sqlite3_reset(q);
    benchmark::DoNotOptimize(n);
  }
  sqlite3_finalize(q);
  state.SetItemsProcessed(state.iterations() * rows);
}

// The N values of 10,000 random rows of a table of Rows rows (fixed seed).
std::vector<std::int64_t> seek_keys(std::int64_t rows) {
  std::mt19937 rng(20261212);
  std::vector<std::int64_t> keys(static_cast<std::size_t>(smoke() ? 100 : 10000));
  for (auto& k : keys) {
    const auto i = static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(rows));
    k = (i * 7919) % 1000003;
  }
  return keys;
}

void BM_IndexSeek_kvt(benchmark::State& state) {
  const std::int64_t rows = scaled(100000);
  KvtDb db(temp_path("seek.db"));
  for (std::int64_t i = 0; i < rows; ++i) db.insert(i);
  const std::vector<std::int64_t> keys = seek_keys(rows);
  auto c = db.open(u"IX_N");
  db.buffers.emplace_back(static_cast<std::size_t>(c->FKeyBufferSize), std::byte{0});
  c->FKeyBuffer = db.buffers.back().data();
  c->InternalInitKeyBuffer(c->FKeyBuffer);
  c->FKeyFieldCount = 1;
  const std::int32_t offset = c->FFieldDefs.GetDef(1)->FMemoryOffset;
  for (auto _ : state) {
    for (const std::int64_t k : keys) {
      TKVTVariant n;
      n.SetAsInt64(k);
      c->SetFieldValue(n, 1, false, c->FKeyBuffer);
      if (!c->FindKey(scEqual) || c->GetRecordBuffer(grmCurrent) != grrOK) std::abort();
      std::int32_t found = 0;
      std::memcpy(&found, c->FCurrentRecordBuffer + offset, 4);
      if (found != k) std::abort();
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(keys.size()));
}
void BM_IndexSeek_sqlite(benchmark::State& state) {
  const std::int64_t rows = scaled(100000);
  SqliteDb db(temp_path("seek.sqlite"));
  // Opened exclusively with a page cache that holds the whole file, as ours
  // is: the lookups compare searches, not file locks and reads.
  db.exec("PRAGMA locking_mode=EXCLUSIVE");
  db.exec("PRAGMA cache_size=-262144");
  db.exec("BEGIN");
  for (std::int64_t i = 0; i < rows; ++i) db.insert(i);
  db.exec("COMMIT");
  const std::vector<std::int64_t> keys = seek_keys(rows);
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db.db, "SELECT id, n, x, name FROM t WHERE n = ?", -1, &q, nullptr);
  for (auto _ : state) {
    for (const std::int64_t k : keys) {
      sqlite3_bind_int64(q, 1, k);
      if (sqlite3_step(q) != SQLITE_ROW || sqlite3_column_int64(q, 1) != k) std::abort();
      benchmark::DoNotOptimize(sqlite3_column_text(q, 3));
      sqlite3_reset(q);
    }
  }
  sqlite3_finalize(q);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(keys.size()));
}

}  // namespace

BENCHMARK(BM_CursorInsert_kvt)->Name("BM_CursorInsert/kvt")->Iterations(smoke() ? 50 : 20000);
BENCHMARK(BM_CursorInsert_sqlite)->Name("BM_CursorInsert/sqlite")->Iterations(smoke() ? 50 : 20000);
BENCHMARK(BM_BatchInsert_kvt)->Name("BM_BatchInsert/kvt")->Unit(benchmark::kMillisecond)->Iterations(smoke() ? 1 : 3);
BENCHMARK(BM_BatchInsert_sqlite)->Name("BM_BatchInsert/sqlite")->Unit(benchmark::kMillisecond)->Iterations(smoke() ? 1 : 3);
BENCHMARK(BM_PhysicalScan_kvt)->Name("BM_PhysicalScan/kvt")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhysicalScan_sqlite)->Name("BM_PhysicalScan/sqlite")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilteredIndexScan_kvt)
    ->Name("BM_FilteredIndexScan/kvt")
    ->ArgName("rows")
    ->Arg(25000)
    ->Arg(50000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(smoke() ? 1 : 3);
BENCHMARK(BM_FilteredIndexScan_sqlite)
    ->Name("BM_FilteredIndexScan/sqlite")
    ->ArgName("rows")
    ->Arg(25000)
    ->Arg(50000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(smoke() ? 1 : 3);

BENCHMARK(BM_IndexSeek_kvt)->Name("BM_IndexSeek/kvt")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexSeek_sqlite)->Name("BM_IndexSeek/sqlite")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

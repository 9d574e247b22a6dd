// The engine as a program drives it, beside SQLite on the same rows in the
// same run. Ours goes through a local session and cursors; SQLite through
// prepared statements. Both sides open their database exclusively.
//
// Rows: ID autoincrement key, N indexed integer (scattered values), X and Y
// doubles, NAME varchar of 14 characters. Row i has N = (i * 7919) mod
// 1000003, so N is unique below 1,000,003 rows and a key range of width w
// holds about w * rows / 1000003 rows.
//
// Storage:
//   disk    ours with full sync (SyncMode::Full); SQLite journal_mode=DELETE,
//           synchronous=FULL, locking_mode=EXCLUSIVE
//   memory  ours an in-memory database; SQLite ":memory:"
//
// Sides: kvt; sqlite with a page cache that holds the whole file (as ours
// holds it); on disk also sqlite_default_cache, SQLite at its default page
// cache (2 MB), which reads a larger file from the kernel's cache.
//
// Equal caches: both sides get the same budget, kCacheBudgetBytes (1 GiB,
// more than the largest file here). SQLite's is its page cache, set with
// PRAGMA cache_size in KiB (a negative value); ours is the cache manager's
// memory limit (the engine memory above which its sweep evicts cached
// pages; 20 MB by default, smaller than the 1,000,000-row files), set in
// main() before any table is made. Pages are allocated as they are read
// on both sides, so the budget costs nothing for a small file.
//
// Workloads (the last name part is the side: kvt or sqlite; rows:R the
// table size, 10,000 / 100,000 / 1,000,000):
//   BulkInsert/<storage>/<side>/rows:R    R inserts in one transaction into
//       a fresh table, then the commit (per row); disk runs report the file
//       size in bytes as the counter file_bytes and the memory the work
//       added at its peak as peak_bytes (measured once more in a fresh run
//       of this program, outside the timed runs: from the empty table made
//       to the commit's end, so each side's figure is its own and no heap
//       freed by the runs before serves it); peak_bytes_20mb_cache is the
//       same with both budgets at 20 MB, our default memory limit (the
//       sqlite_default_cache side has no second figure)
//   RangeScan/<storage>/<side>/rows:R     1,000 range scans on N, each over
//       about 1,000 rows (per row read)
//   PointLookup/<storage>/<side>/rows:R   10,000 lookups of random IDs by
//       the key, each reading its row (per lookup)
//   FullScan/<storage>/<side>/rows:R      every row in storage order (per row)
//   AutocommitInsert/disk/<side>          1,000 inserts, each its own synced
//       transaction, into a fresh table (per insert)
//   UnindexedFilter/<storage>/<side>/rows:R  a walk of the rows of a second
//       table (ID key, integer A, varchar NAME of 60 characters) whose A,
//       which no index covers, is below 100 (a tenth of them); ours a
//       cursor filter, SQLite SELECT ... WHERE (per row of the table)
//
// Times are wall-clock (UseRealTime) on both sides: syncs wait without
// using the CPU.
// The tables for the read workloads are built once per side, storage and
// size, outside the timed region, and shared by those workloads. Data come
// from i alone and a fixed seed; every workload checks its counts.
// KVT_BENCH_SMOKE (set by CTest) runs each workload once on 1,000 rows;
// KVT_BENCH_MAX_ROWS caps the sizes (e.g. 100000 to skip the 1,000,000 runs).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "bench/bench_tables_util.h"
#include "bench/bench_util.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/storage/cache_manager.h"

namespace {

using namespace kvt;
using namespace kvt::bench;

enum class Storage { disk, memory };

std::int64_t rows_for(std::int64_t requested) { return smoke() ? 1000 : requested; }

// The page cache each side may fill (see the top of the file).
constexpr std::int64_t kCacheBudgetBytes = std::int64_t{1} << 30;
// The smaller equal budget of the second peak figure: our default memory
// limit.
constexpr std::int64_t kSmallCacheBytes = std::int64_t{20} << 20;

constexpr std::int64_t kModulus = 1000003;
std::int64_t n_of(std::int64_t i) { return (i * 7919) % kModulus; }
std::string name_of(std::int64_t i) {
  std::string s = "flight " + std::to_string(i);
  s.resize(14, '.');
  return s;
}

std::string temp_path(const std::string& name) { return temp_db_path("vs_sqlite", name); }
std::int64_t file_size(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

// The work every side offers; each workload below is written once over it.
class Side {
 public:
  virtual ~Side() = default;
  virtual void begin() = 0;
  virtual void commit() = 0;
  virtual void insert(std::int64_t i) = 0;
  virtual std::int64_t full_scan() = 0;
  // Rows with lo <= N <= hi, read in N order.
  virtual std::int64_t range_scan(std::int64_t lo, std::int64_t hi) = 0;
  // Reads the row with this ID; false when there is none.
  virtual bool lookup(std::int64_t id) = 0;
  virtual std::int64_t bytes_on_disk() = 0;
  // Fills the second table (W) with rows 0 .. rows - 1.
  virtual void fill_wide(std::int64_t rows) = 0;
  // Rows of W with A < below, every column read.
  virtual std::int64_t filter_wide(std::int64_t below) = 0;
};

// Row i of the second table: A spreads over [0, 1000).
std::int64_t a_of(std::int64_t i) { return (i * 37) % 1000; }
std::string wide_name_of(std::int64_t i) {
  std::string s = "flight record of the logger number " + std::to_string(i) + " ";
  s.resize(60, '-');
  return s;
}

// --- ours ----------------------------------------------------------------

class KvtSide final : public Side {
 public:
  KvtSide(Storage storage, const std::string& file) : storage_(storage) {
    static int counter = 0;
    if (storage == Storage::disk) {
      path_ = temp_path(file);
      remove_db_files(path_);
      session()->CreateDatabase();
    } else {
      path_ = "ENGINE_VS_SQLITE_" + std::to_string(++counter);
    }
    s_ = session();
    s_->SetConnected(true);
    create_table();
    writer_ = open(u"");
    by_key_ = open(u"PK_ID");
    by_n_ = open(u"IX_N");
    key_ = key_buffer(*by_key_);
    lo_ = key_buffer(*by_n_);
    hi_ = key_buffer(*by_n_);
  }
  ~KvtSide() override {
    wide_.reset();
    writer_.reset();
    by_key_.reset();
    by_n_.reset();
    TKVTDatabaseData* data = s_->DatabaseData();
    s_->SetConnected(false);
    s_.reset();
    if (storage_ == Storage::disk) {
      remove_db_files(path_);
    } else {
      DatabaseDataList().Remove(data).reset();  // what deleting a memory database does
    }
  }

  void begin() override { s_->StartTransaction(); }
  void commit() override { s_->Commit(true); }
  void insert(std::int64_t i) override {
    TKVTLocalCursor& c = *writer_;
    c.InternalInitRecord(c.FCurrentRecordBuffer, true);
    // One variant per type: a variant's setters keep the type it holds.
    TKVTVariant n, x, y, name;
    n.SetAsInt64(n_of(i));
    c.SetFieldValue(n, 1, false);
    x.SetAsDouble(static_cast<double>(i) / 3.0);
    c.SetFieldValue(x, 2, false);
    y.SetAsDouble(static_cast<double>(i) * 1.5);
    c.SetFieldValue(y, 3, false);
    name.SetAsString(name_of(i));
    c.SetFieldValue(name, 4, false);
    c.InternalPost(true);
    if (c.FErrorCode != 0) std::abort();
  }
  std::int64_t full_scan() override {
    TKVTLocalCursor& c = *writer_;
    std::int64_t n = 0;
    c.InternalFirst();
    while (c.GetRecordBuffer(grmNext) == grrOK) ++n;
    return n;
  }
  std::int64_t range_scan(std::int64_t lo, std::int64_t hi) override {
    TKVTLocalCursor& c = *by_n_;
    set_int(c, lo_, 1, lo);
    set_int(c, hi_, 1, hi);
    c.ApplyRange(lo_, hi_, 1, 1, false, false);
    std::int64_t n = 0;
    c.InternalFirst();
    while (c.GetRecordBuffer(grmNext) == grrOK) ++n;
    c.ResetRange();
    return n;
  }
  bool lookup(std::int64_t id) override {
    TKVTLocalCursor& c = *by_key_;
    set_int(c, key_, 0, id);
    c.FKeyFieldCount = 1;
    return c.FindKey(scEqual) && c.GetRecordBuffer(grmCurrent) == grrOK;
  }
  std::int64_t bytes_on_disk() override {
    return storage_ == Storage::disk ? file_size(path_) : 0;
  }
  void fill_wide(std::int64_t rows) override {
    TKVTFieldDefs f;
    add_field(f, u"ID", aftAutoIncInteger, 0)->FAutoincIncrement = 1;
    add_field(f, u"A", aftInteger, 0);
    add_field(f, u"NAME", aftString, 60);
    TKVTIndexDefs ix;
    add_index(ix, u"PK_ID", u"ID")->FPrimary = 1;
    TKVTConstraintDefs cons;
    cursor(u"W")->CreateTable(f, ix, cons);
    wide_ = cursor(u"W");
    open_with_buffer(*wide_, buffers_);
    TKVTLocalCursor& c = *wide_;
    s_->StartTransaction();
    for (std::int64_t i = 0; i < rows; ++i) {
      c.InternalInitRecord(c.FCurrentRecordBuffer, true);
      TKVTVariant a, name;
      a.SetAsInt64(a_of(i));
      c.SetFieldValue(a, 1, false);
      name.SetAsString(wide_name_of(i));
      c.SetFieldValue(name, 2, false);
      c.InternalPost(true);
      if (c.FErrorCode != 0) std::abort();
    }
    s_->Commit(true);
  }
  std::int64_t filter_wide(std::int64_t below) override {
    TKVTLocalCursor& c = *wide_;
    c.ActivateFilters(u"A < " + to_u16(below), false, false);
    std::int64_t n = 0;
    c.InternalFirst();
    while (c.GetRecordBuffer(grmNext) == grrOK) ++n;
    return n;
  }

 private:
  std::unique_ptr<TKVTLocalSession> session() {
    auto x = exclusive_session(path_);
    if (storage_ == Storage::memory) {
      x->FInMemory = true;
      x->FDatabaseName = path_;
    }
    return x;
  }
  static std::u16string to_u16(std::int64_t v) {
    const std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
  }
  std::unique_ptr<TKVTLocalCursor> cursor(const char16_t* table = u"T") {
    auto c = std::unique_ptr<TKVTLocalCursor>(
        static_cast<TKVTLocalCursor*>(s_->CreateCursor(table, false).release()));
    if (storage_ == Storage::memory) {
      c->FInMemory = true;
      c->FMemoryTableAllocBy = 1000;
    }
    return c;
  }
  void create_table() {
    TKVTFieldDefs f;
    add_field(f, u"ID", aftAutoIncInteger, 0)->FAutoincIncrement = 1;
    add_field(f, u"N", aftInteger, 0);
    add_field(f, u"X", aftDouble, 0);
    add_field(f, u"Y", aftDouble, 0);
    add_field(f, u"NAME", aftString, 14);
    TKVTIndexDefs ix;
    add_index(ix, u"PK_ID", u"ID")->FPrimary = 1;
    add_index(ix, u"IX_N", u"N");
    TKVTConstraintDefs cons;
    cursor()->CreateTable(f, ix, cons);
  }
  std::unique_ptr<TKVTLocalCursor> open(const std::u16string& index) {
    auto c = cursor();
    open_with_buffer(*c, buffers_);
    if (!index.empty()) c->SetIndexName(index);
    return c;
  }
  std::byte* key_buffer(TKVTLocalCursor& c) {
    buffers_.emplace_back(static_cast<std::size_t>(c.FKeyBufferSize), std::byte{0});
    std::byte* b = buffers_.back().data();
    c.InternalInitKeyBuffer(b);
    if (c.FKeyBuffer == nullptr) c.FKeyBuffer = b;
    return b;
  }
  static void set_int(TKVTLocalCursor& c, std::byte* buffer, std::int32_t field, std::int64_t v) {
    TKVTVariant x;
    x.SetAsInt64(v);
    c.SetFieldValue(x, field, false, buffer);
  }

  Storage storage_;
  std::string path_;
  std::unique_ptr<TKVTLocalSession> s_;
  std::unique_ptr<TKVTLocalCursor> writer_, by_key_, by_n_, wide_;
  std::byte* key_ = nullptr;
  std::byte* lo_ = nullptr;
  std::byte* hi_ = nullptr;
  std::vector<std::vector<std::byte>> buffers_;
};

// --- SQLite ----------------------------------------------------------------

class SqliteSide final : public Side {
 public:
  // cache_bytes: the page cache's budget; 0 leaves SQLite's default.
  SqliteSide(Storage storage, const std::string& file, std::int64_t cache_bytes) {
    path_ = storage == Storage::disk ? temp_path(file) : ":memory:";
    if (storage == Storage::disk) remove_db_files(path_);
    if (sqlite3_open(path_.c_str(), &db_) != SQLITE_OK) std::abort();
    exec("PRAGMA locking_mode=EXCLUSIVE");
    exec("PRAGMA journal_mode=DELETE");
    exec("PRAGMA synchronous=FULL");
    // In KiB, negative: the budget in bytes rather than pages.
    if (cache_bytes > 0) {
      exec(("PRAGMA cache_size=-" + std::to_string(cache_bytes / 1024)).c_str());
    }
    exec("CREATE TABLE t(id INTEGER PRIMARY KEY AUTOINCREMENT, n INTEGER, x REAL, y REAL, "
         "name VARCHAR(14))");
    exec("CREATE INDEX ix_n ON t(n)");
    ins_ = prepare("INSERT INTO t(n, x, y, name) VALUES(?, ?, ?, ?)");
    scan_ = prepare("SELECT id, n, x, y, name FROM t");
    range_ = prepare("SELECT id, n, x, y, name FROM t WHERE n BETWEEN ? AND ? ORDER BY n");
    lookup_ = prepare("SELECT id, n, x, y, name FROM t WHERE id = ?");
  }
  ~SqliteSide() override {
    for (sqlite3_stmt* q : {ins_, scan_, range_, lookup_, wide_}) sqlite3_finalize(q);
    sqlite3_close(db_);
    if (path_ != ":memory:") remove_db_files(path_);
  }

  void begin() override { exec("BEGIN"); }
  void commit() override { exec("COMMIT"); }
  void insert(std::int64_t i) override {
    sqlite3_bind_int64(ins_, 1, n_of(i));
    sqlite3_bind_double(ins_, 2, static_cast<double>(i) / 3.0);
    sqlite3_bind_double(ins_, 3, static_cast<double>(i) * 1.5);
    const std::string t = name_of(i);
    sqlite3_bind_text(ins_, 4, t.c_str(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(ins_) != SQLITE_DONE) std::abort();
    sqlite3_reset(ins_);
  }
  std::int64_t full_scan() override { return read_all(scan_); }
  std::int64_t range_scan(std::int64_t lo, std::int64_t hi) override {
    sqlite3_bind_int64(range_, 1, lo);
    sqlite3_bind_int64(range_, 2, hi);
    return read_all(range_);
  }
  bool lookup(std::int64_t id) override {
    sqlite3_bind_int64(lookup_, 1, id);
    const bool found = sqlite3_step(lookup_) == SQLITE_ROW;
    if (found) read_row(lookup_);
    sqlite3_reset(lookup_);
    return found;
  }
  std::int64_t bytes_on_disk() override { return path_ == ":memory:" ? 0 : file_size(path_); }
  void fill_wide(std::int64_t rows) override {
    exec("CREATE TABLE w(id INTEGER PRIMARY KEY AUTOINCREMENT, a INTEGER, name VARCHAR(60))");
    sqlite3_stmt* ins = prepare("INSERT INTO w(a, name) VALUES(?, ?)");
    exec("BEGIN");
    for (std::int64_t i = 0; i < rows; ++i) {
      sqlite3_bind_int64(ins, 1, a_of(i));
      const std::string t = wide_name_of(i);
      sqlite3_bind_text(ins, 2, t.c_str(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(ins) != SQLITE_DONE) std::abort();
      sqlite3_reset(ins);
    }
    exec("COMMIT");
    sqlite3_finalize(ins);
    wide_ = prepare("SELECT id, a, name FROM w WHERE a < ?");
  }
  std::int64_t filter_wide(std::int64_t below) override {
    sqlite3_bind_int64(wide_, 1, below);
    std::int64_t n = 0;
    while (sqlite3_step(wide_) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int64(wide_, 0));
      benchmark::DoNotOptimize(sqlite3_column_int64(wide_, 1));
      benchmark::DoNotOptimize(sqlite3_column_text(wide_, 2));
      ++n;
    }
    sqlite3_reset(wide_);
    return n;
  }

 private:
  void exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &q, nullptr) != SQLITE_OK) std::abort();
    return q;
  }
  // Every column is read, as the cursor reads the whole record.
  static void read_row(sqlite3_stmt* q) {
    benchmark::DoNotOptimize(sqlite3_column_int64(q, 0));
    benchmark::DoNotOptimize(sqlite3_column_int64(q, 1));
    benchmark::DoNotOptimize(sqlite3_column_double(q, 2));
    benchmark::DoNotOptimize(sqlite3_column_double(q, 3));
    benchmark::DoNotOptimize(sqlite3_column_text(q, 4));
  }
  static std::int64_t read_all(sqlite3_stmt* q) {
    std::int64_t n = 0;
    while (sqlite3_step(q) == SQLITE_ROW) {
      read_row(q);
      ++n;
    }
    sqlite3_reset(q);
    return n;
  }

  std::string path_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt *ins_ = nullptr, *scan_ = nullptr, *range_ = nullptr, *lookup_ = nullptr,
               *wide_ = nullptr;
};

// --- workloads, written once for both sides ---------------------------------

enum class Peer { kvt, sqlite, sqlite_default_cache };

// Ours takes its budget from the cache manager's memory limit.
std::unique_ptr<Side> make_side(Peer peer, Storage storage, const std::string& file,
                                std::int64_t sqlite_cache_bytes = kCacheBudgetBytes) {
  if (peer == Peer::kvt) return std::make_unique<KvtSide>(storage, file + ".kvt");
  const bool full = peer == Peer::sqlite;
  return std::make_unique<SqliteSide>(storage, file + (full ? ".sqlite" : ".sqlite_default"),
                                      full ? sqlite_cache_bytes : 0);
}

void fill(Side& side, std::int64_t rows) {
  side.begin();
  for (std::int64_t i = 0; i < rows; ++i) side.insert(i);
  side.commit();
}

// The filled tables the read workloads share, one per peer, storage and size.
Side& filled(Peer peer, Storage storage, std::int64_t rows) {
  static std::map<std::tuple<Peer, Storage, std::int64_t>, std::unique_ptr<Side>> tables;
  auto& slot = tables[{peer, storage, rows}];
  if (!slot) {
    slot = make_side(peer, storage, "read_" + std::to_string(rows));
    fill(*slot, rows);
  }
  return *slot;
}

// The bulk insert whose peak memory a fresh run of this program measures:
// "bulk:<peer number>:<rows>:<cache budget in bytes>", on disk.
std::string peak_key(Peer peer, std::int64_t rows, std::int64_t budget) {
  return "bulk:" + std::to_string(static_cast<int>(peer)) + ":" + std::to_string(rows) + ":" +
         std::to_string(budget);
}
void bulk_peak_work(const std::string& key, const std::function<void()>& mark) {
  int peer = -1;
  long long rows = 0;
  long long budget = 0;
  if (std::sscanf(key.c_str(), "bulk:%d:%lld:%lld", &peer, &rows, &budget) != 3 || peer < 0 ||
      peer > 2 || rows <= 0 || budget <= 0) {
    std::abort();
  }
  kvt::process_cache_manager().set_memory_limit(budget);
  auto side = make_side(static_cast<Peer>(peer), Storage::disk, "bulk_peak", budget);
  mark();
  fill(*side, rows);
}

void BulkInsert(benchmark::State& state, Peer peer, Storage storage) {
  const std::int64_t rows = rows_for(state.range(0));
  std::int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto side = make_side(peer, storage, "bulk");
    state.ResumeTiming();
    fill(*side, rows);
    state.PauseTiming();
    bytes = side->bytes_on_disk();
    side.reset();
    state.ResumeTiming();
  }
  if (storage == Storage::disk) {
    state.counters["file_bytes"] = static_cast<double>(bytes);
    state.counters["peak_bytes"] =
        static_cast<double>(peak_in_fresh_process(peak_key(peer, rows, kCacheBudgetBytes)));
    if (peer != Peer::sqlite_default_cache) {
      state.counters["peak_bytes_20mb_cache"] =
          static_cast<double>(peak_in_fresh_process(peak_key(peer, rows, kSmallCacheBytes)));
    }
  }
  state.SetItemsProcessed(state.iterations() * rows);
}

void RangeScan(benchmark::State& state, Peer peer, Storage storage) {
  const std::int64_t rows = rows_for(state.range(0));
  Side& side = filled(peer, storage, rows);
  // N spreads over [0, kModulus): a width of per_scan * kModulus / rows
  // holds about per_scan rows (1,000; a tenth of the smoke run's table).
  const std::int64_t per_scan = std::min<std::int64_t>(1000, rows / 10);
  const std::int64_t width = std::max<std::int64_t>(1, per_scan * kModulus / rows);
  const int scans = smoke() ? 10 : 1000;
  std::mt19937_64 rng(20261212);
  std::vector<std::int64_t> starts(static_cast<std::size_t>(scans));
  for (auto& s : starts) s = static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(kModulus - width));
  std::int64_t read = 0;
  for (auto _ : state) {
    for (const std::int64_t lo : starts) read += side.range_scan(lo, lo + width - 1);
  }
  if (read == 0) std::abort();
  state.SetItemsProcessed(read);
}

void PointLookup(benchmark::State& state, Peer peer, Storage storage) {
  const std::int64_t rows = rows_for(state.range(0));
  Side& side = filled(peer, storage, rows);
  std::mt19937_64 rng(7);
  std::vector<std::int64_t> ids(static_cast<std::size_t>(smoke() ? 100 : 10000));
  for (auto& id : ids) id = 1 + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(rows));
  for (auto _ : state) {
    for (const std::int64_t id : ids) {
      if (!side.lookup(id)) std::abort();
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(ids.size()));
}

void FullScan(benchmark::State& state, Peer peer, Storage storage) {
  const std::int64_t rows = rows_for(state.range(0));
  Side& side = filled(peer, storage, rows);
  for (auto _ : state) {
    if (side.full_scan() != rows) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * rows);
}

void UnindexedFilter(benchmark::State& state, Peer peer, Storage storage) {
  const std::int64_t rows = rows_for(state.range(0));
  // A table of its own, built once per side, storage and size.
  static std::map<std::tuple<Peer, Storage, std::int64_t>, std::unique_ptr<Side>> tables;
  auto& slot = tables[{peer, storage, rows}];
  if (!slot) {
    slot = make_side(peer, storage, "wide_" + std::to_string(rows));
    slot->fill_wide(rows);
  }
  std::int64_t expected = 0;
  for (std::int64_t i = 0; i < rows; ++i) expected += a_of(i) < 100 ? 1 : 0;
  for (auto _ : state) {
    if (slot->filter_wide(100) != expected) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * rows);
}

void AutocommitInsert(benchmark::State& state, Peer peer, Storage storage) {
  const std::int64_t inserts = smoke() ? 20 : 1000;
  for (auto _ : state) {
    state.PauseTiming();
    auto side = make_side(peer, storage, "autocommit");
    state.ResumeTiming();
    for (std::int64_t i = 0; i < inserts; ++i) side->insert(i);
    state.PauseTiming();
    side.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * inserts);
}

using Workload = void (*)(benchmark::State&, Peer, Storage);

void register_all() {
  const std::vector<std::int64_t> sizes = [] {
    std::vector<std::int64_t> out;
    for (const std::int64_t r : {10000, 100000, 1000000}) {
      if (r <= bench_max_rows()) out.push_back(r);
    }
    if (smoke()) out.resize(std::min<std::size_t>(out.size(), 1));
    return out;
  }();
  const struct {
    const char* name;
    Workload run;
    bool sized;
    bool memory_too;
  } workloads[] = {
      {"BulkInsert", BulkInsert, true, true},   {"RangeScan", RangeScan, true, true},
      {"PointLookup", PointLookup, true, true}, {"FullScan", FullScan, true, true},
      {"AutocommitInsert", AutocommitInsert, false, false},
      {"UnindexedFilter", UnindexedFilter, true, true},
  };
  for (const auto& w : workloads) {
    for (const Storage storage : {Storage::disk, Storage::memory}) {
      if (storage == Storage::memory && !w.memory_too) continue;
      for (const Peer peer : {Peer::kvt, Peer::sqlite, Peer::sqlite_default_cache}) {
        // A page cache size means nothing to a database in memory.
        if (peer == Peer::sqlite_default_cache && storage == Storage::memory) continue;
        const char* side = peer == Peer::kvt      ? "kvt"
                           : peer == Peer::sqlite ? "sqlite"
                                                  : "sqlite_default_cache";
        const std::string name = std::string(w.name) + "/" +
                                 (storage == Storage::disk ? "disk" : "memory") + "/" + side;
        auto* b = benchmark::RegisterBenchmark(name.c_str(), w.run, peer, storage)
                      ->Unit(benchmark::kMillisecond)
                      ->UseRealTime()
                      ->Iterations(smoke() ? 1 : (w.run == BulkInsert ? 1 : 3));
        if (w.sized) {
          b->ArgName("rows");
          for (const std::int64_t r : sizes) b->Arg(r);
        }
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  kvt::process_cache_manager().set_memory_limit(kCacheBudgetBytes);
  if (int code = 0; run_peak_child(argc, argv, bulk_peak_work, code)) return code;
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

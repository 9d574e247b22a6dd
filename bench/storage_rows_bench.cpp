// Row storage benchmarks: the disk record manager and its page map against
// SQLite, the same rows in both, files in the system's temporary folder.
// Rows: an integer key, a double and V varchar(100) columns of about 20
// characters (V = 0, 1, 4). Ours: SyncMode::Off, one transaction: the rows
// added in the session, committed once, all in one write group of the
// journal (the page allocations included); SQLite: synchronous=OFF,
// journal_mode=DELETE, one BEGIN ... COMMIT, table t(id INTEGER PRIMARY
// KEY, a, d, v1 ..). Reads run inside one read transaction on both sides.
//   BM_RowAdd/<kvt|sqlite>/varchars:V    one row added (per-row time)
//   BM_RowRead/<kvt|sqlite>/varchars:V   one row read by its address
//                                        (record id / rowid) in random
//                                        order, values copied out
//   BM_FileSize/varchars:V               bytes per 100,000 rows of both
//                                        files (counters kvt_bytes,
//                                        sqlite_bytes, ratio kvt/sqlite)
// The figures to watch are the kvt/sqlite ratios of the same workload.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "bench/bench_util.h"
#include "engine/schema/record_buffer.h"
#include "engine/storage/KVTDiskEngine.h"
#include "engine/storage/KVTDiskRecordManager.h"
#include "engine/storage/tests/storage_table_double.h"

namespace {

using namespace kvt;
using namespace kvt::bench;

// The single session id passed to every AddRecord and every read, so each read names the same
// session that added the rows.
constexpr std::int32_t kSid = 1;

// Rows per table: 100,000 (the file-size unit); a few hundred when smoke
// testing under the sanitizers.
std::int32_t row_count() { return smoke() ? 300 : 100000; }

// Each benchmark passes its own name ("add", "read", "size" and their "sqlite_" forms), so no two
// tables in one run share a file.
std::string temp_path(const std::string& name) { return temp_db_path("rows_bench", name); }
// Returns -1 when stat fails, for instance when the file does not exist.
std::int64_t file_size(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

// The data set, from a fixed seed: per row its integer, double and texts.
struct Data {
  std::vector<std::int32_t> ints;
  std::vector<double> doubles;
  std::vector<std::vector<std::string>> texts;  // [row][column]
};
// The fixed seed 2026 gives every benchmark and both engines the same rows. The draws per row come
// in a fixed order: the integer, then the double, then each text's length and letters, so
// reordering them changes every later value. Text length is 15 + rng() % 11, which is 15 to 25
// lowercase letters and about 20 on average, always under the 100-character column size.
Data make_data(std::int32_t rows, int varchars) {
  std::mt19937 rng(2026);
  Data d;
  for (std::int32_t r = 0; r < rows; ++r) {
    d.ints.push_back(static_cast<std::int32_t>(rng()));
    d.doubles.push_back(static_cast<double>(rng()) / 7.0);
    std::vector<std::string> row;
    for (int c = 0; c < varchars; ++c) {
      std::string s(15 + rng() % 11, 'a');
      for (auto& ch : s) ch = static_cast<char>('a' + rng() % 26);
      row.push_back(s);
    }
    d.texts.push_back(std::move(row));
  }
  return d;
}

// One disk database with one table of the benchmark's columns.
class KvtTable {
 public:
  // Old files at the path are removed first, so every instance starts from an empty database.
  // varchars must be 0 to 4, because the column names come from a four-entry array. Field offsets
  // must be recalculated before the record manager is sized from them. buffer_ is one memory
  // record long and is reused by add and read.
  KvtTable(const std::string& path, int varchars) : path_(path) {
    remove_db_files(path_);
    pm_ = std::make_unique<TKVTDiskPageManager>(TKVTLockParams{});
    pm_->SetSyncMode(SyncMode::Off);
    pm_->CreateAndOpenDatabase(path_, {}, 2, 4096, 8, true);
    table_ = std::make_unique<test::StorageTableDouble>(pm_.get(), 1);
    TKVTFieldDefs& defs = table_->defs();
    auto add = [&](const char16_t* name, TKVTAdvancedFieldType type, std::int32_t size) {
      TKVTFieldDef* f = defs.AddCreated();
      f->SetName(name);
      f->SetFieldDefDataType(type, size);
    };
    add(u"id", aftInteger, 0);
    add(u"a", aftInteger, 0);
    add(u"d", aftDouble, 0);
    const char16_t* names[] = {u"v1", u"v2", u"v3", u"v4"};
    for (int c = 0; c < varchars; ++c) add(names[c], aftString, 100);
    defs.RecalcFieldOffsets();
    // The disk record length is the end of the last field: its disk offset plus its data size,
    // taken from the offsets just recalculated.
    const TKVTFieldDef* last = defs.GetDef(defs.Count() - 1);
    rm_ = std::make_unique<TKVTDiskRecordManager>(defs.GetMemoryRecordBufferSize(),
                                                  last->FDiskOffset + last->FDiskDataSize,
                                                  table_.get());
    buffer_.assign(static_cast<std::size_t>(defs.GetMemoryRecordBufferSize()), std::byte{0});
  }
  // Teardown runs in reverse order of construction: the record manager holds table_.get() and the
  // table holds pm_.get() as raw pointers. The files are removed only after the page manager is
  // gone.
  ~KvtTable() {
    rm_.reset();
    table_.reset();
    pm_.reset();
    remove_db_files(path_);
  }
  // Only the null bitmap is zeroed, so no field reads as null. Then id gets the row index r, a
  // gets ints[r] and d gets doubles[r], copied raw at their memory offsets. Each text is copied
  // with its terminating zero (size + 1 bytes). Returns the record id that AddRecord assigns.
  TKVTRecordID add(const Data& d, std::int32_t r) {
    const TKVTFieldDefs& defs = table_->defs();
    std::byte* rb = buffer_.data();
    std::memset(rb, 0, null_bitmap_size(defs.Count()));
    std::memcpy(rb + defs.GetDef(0)->FMemoryOffset, &r, 4);
    std::memcpy(rb + defs.GetDef(1)->FMemoryOffset, &d.ints[static_cast<std::size_t>(r)], 4);
    std::memcpy(rb + defs.GetDef(2)->FMemoryOffset, &d.doubles[static_cast<std::size_t>(r)], 8);
    const auto& texts = d.texts[static_cast<std::size_t>(r)];
    for (std::size_t c = 0; c < texts.size(); ++c) {
      std::memcpy(rb + defs.GetDef(static_cast<std::int32_t>(3 + c))->FMemoryOffset,
                  texts[c].c_str(), texts[c].size() + 1);
    }
    TKVTRecordID id;
    rm_->AddRecord(rb, id, kSid);
    return id;
  }
  // Reads the row and returns a checksum of its values.
  std::int64_t read(const TKVTRecordID& id) {
    // grmCurrent with this session's id fetches the record at id into buffer_, overwriting the
    // previous row's values.
    TKVTNavigationInfo info;
    info.SessionID = kSid;
    info.GetRecordMode = grmCurrent;
    info.RecordID = id;
    info.RecordBuffer = buffer_.data();
    rm_->GetRecordBuffer(info);
    std::int32_t a = 0;
    std::memcpy(&a, buffer_.data() + table_->defs().GetDef(1)->FMemoryOffset, 4);
    std::int64_t sum = a;
    // Columns from index 3 onward are the texts. Adding each one's first byte to a forces the
    // values to be read, mirroring SqliteTable::read; with 0 varchars the sum is just a.
    for (std::int32_t c = 3; c < table_->defs().Count(); ++c) {
      sum += static_cast<unsigned char>(buffer_[static_cast<std::size_t>(
          table_->defs().GetDef(c)->FMemoryOffset)]);
    }
    return sum;
  }
  // One transaction: a write group around the session's changes and
  // their commit.
  void begin() { pm_->BeginGroup(); }
  // The table's commit has to run before EndGroup so that the session's changes and page
  // allocations fall inside the open write group.
  void commit() {
    table_->commit();
    pm_->EndGroup();
  }
  std::int64_t record_count() { return rm_->GetRecordCount(); }
  // Closes the database; returns the file's size.
  std::int64_t close() {
    rm_.reset();
    table_.reset();
    pm_.reset();
    return file_size(path_);
  }

 private:
  std::string path_;
  std::unique_ptr<TKVTDiskPageManager> pm_;
  std::unique_ptr<test::StorageTableDouble> table_;
  std::unique_ptr<TKVTDiskRecordManager> rm_;
  std::vector<std::byte> buffer_;
};

// Mirrors KvtTable on SQLite with the same columns. ok() is false if opening the file, creating
// the table or preparing either statement fails, and callers skip the benchmark in that case.
class SqliteTable {
 public:
  SqliteTable(const std::string& path, int varchars) : path_(path), varchars_(varchars) {
    remove_db_files(path_);
    if (sqlite3_open(path_.c_str(), &db_) != SQLITE_OK) return;
    // With varchars 1 the code builds "CREATE TABLE t(id INTEGER PRIMARY KEY, a INTEGER, d REAL,
    // v1 VARCHAR(100))", an insert with four placeholders and "SELECT a, v1 FROM t WHERE id = ?".
    // INTEGER PRIMARY KEY makes id the rowid, so each read is a rowid lookup.
    std::string create = "CREATE TABLE t(id INTEGER PRIMARY KEY, a INTEGER, d REAL";
    std::string insert = "INSERT INTO t VALUES(?, ?, ?";
    std::string select = "SELECT a";
    for (int c = 0; c < varchars; ++c) {
      create += ", v" + std::to_string(c + 1) + " VARCHAR(100)";
      insert += ", ?";
      select += ", v" + std::to_string(c + 1);
    }
    create += ")";
    insert += ")";
    select += " FROM t WHERE id = ?";
    sqlite3_exec(db_, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=OFF;", nullptr, nullptr,
                 nullptr);
    ok_ = sqlite3_exec(db_, create.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
          sqlite3_prepare_v2(db_, insert.c_str(), -1, &insert_, nullptr) == SQLITE_OK &&
          sqlite3_prepare_v2(db_, select.c_str(), -1, &select_, nullptr) == SQLITE_OK;
  }
  ~SqliteTable() {
    close();
    remove_db_files(path_);
  }
  bool ok() const { return ok_; }
  void begin() { sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr); }
  void commit() { sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr); }
  // SQLITE_STATIC means SQLite does not copy the text, so Data must outlive the step; every caller
  // keeps it alive for the whole benchmark. The reset lets the statement run again for the next
  // row. Returns true only on SQLITE_DONE.
  bool add(const Data& d, std::int32_t r) {
    sqlite3_bind_int64(insert_, 1, r);
    sqlite3_bind_int64(insert_, 2, d.ints[static_cast<std::size_t>(r)]);
    sqlite3_bind_double(insert_, 3, d.doubles[static_cast<std::size_t>(r)]);
    const auto& texts = d.texts[static_cast<std::size_t>(r)];
    for (std::size_t c = 0; c < texts.size(); ++c) {
      sqlite3_bind_text(insert_, static_cast<int>(4 + c), texts[c].c_str(),
                        static_cast<int>(texts[c].size()), SQLITE_STATIC);
    }
    const bool done = sqlite3_step(insert_) == SQLITE_DONE;
    sqlite3_reset(insert_);
    return done;
  }
  // Column 0 is a and columns 1 and up are the texts. A row that is not found gives a sum of 0.
  // The reset releases the statement so the next bind can take effect.
  std::int64_t read(std::int32_t r) {
    sqlite3_bind_int64(select_, 1, r);
    std::int64_t sum = 0;
    if (sqlite3_step(select_) == SQLITE_ROW) {
      sum = sqlite3_column_int64(select_, 0);
      for (int c = 0; c < varchars_; ++c) {
        const unsigned char* t = sqlite3_column_text(select_, 1 + c);
        sum += t != nullptr ? t[0] : 0;
      }
    }
    sqlite3_reset(select_);
    return sum;
  }
  // Both statements are finalized before sqlite3_close, since SQLite will not close a connection
  // that still has unfinalized statements. The pointers are nulled so the destructor's second call
  // only reads the size.
  std::int64_t close() {
    if (insert_ != nullptr) sqlite3_finalize(insert_);
    if (select_ != nullptr) sqlite3_finalize(select_);
    insert_ = select_ = nullptr;
    if (db_ != nullptr) sqlite3_close(db_);
    db_ = nullptr;
    return file_size(path_);
  }

 private:
  std::string path_;
  int varchars_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
  bool ok_ = false;
};

// Creating the table, counting rows and destroying it (file removal included) run with timing
// paused. Only the adds and the single commit into a fresh empty file are timed.
void BM_RowAdd_kvt(benchmark::State& state) {
  const int varchars = static_cast<int>(state.range(0));
  const std::int32_t rows = row_count();
  const Data data = make_data(rows, varchars);
  for (auto _ : state) {
    state.PauseTiming();
    auto t = std::make_unique<KvtTable>(temp_path("add"), varchars);
    state.ResumeTiming();
    t->begin();
    for (std::int32_t r = 0; r < rows; ++r) t->add(data, r);
    t->commit();
    state.PauseTiming();
    if (t->record_count() != rows) state.SkipWithError("row count differs");
    t.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_RowAdd_kvt)->Name("BM_RowAdd/kvt")->Arg(0)->Arg(1)->Arg(4)->ArgNames({"varchars"})
    ->Unit(benchmark::kMillisecond);

void BM_RowAdd_sqlite(benchmark::State& state) {
  const int varchars = static_cast<int>(state.range(0));
  const std::int32_t rows = row_count();
  const Data data = make_data(rows, varchars);
  for (auto _ : state) {
    state.PauseTiming();
    auto t = std::make_unique<SqliteTable>(temp_path("sqlite_add"), varchars);
    // break ends the loop after SkipWithError, so no iteration runs on a table that failed setup.
    if (!t->ok()) {
      state.SkipWithError("sqlite setup failed");
      break;
    }
    state.ResumeTiming();
    t->begin();
    for (std::int32_t r = 0; r < rows; ++r) t->add(data, r);
    t->commit();
    state.PauseTiming();
    t.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_RowAdd_sqlite)->Name("BM_RowAdd/sqlite")->Arg(0)->Arg(1)->Arg(4)
    ->ArgNames({"varchars"})->Unit(benchmark::kMillisecond);

// Read order: every row once, shuffled with a fixed seed.
std::vector<std::int32_t> read_order(std::int32_t rows) {
  std::vector<std::int32_t> order(static_cast<std::size_t>(rows));
  for (std::int32_t r = 0; r < rows; ++r) order[static_cast<std::size_t>(r)] = r;
  std::shuffle(order.begin(), order.end(), std::mt19937(5));
  return order;
}

// Rows are loaded once, outside timing. Each timed iteration reads one row. The cursor i cycles
// through the shuffled order, and ids maps a row index to the record id that add returned.
void BM_RowRead_kvt(benchmark::State& state) {
  const int varchars = static_cast<int>(state.range(0));
  const std::int32_t rows = row_count();
  const Data data = make_data(rows, varchars);
  KvtTable t(temp_path("read"), varchars);
  std::vector<TKVTRecordID> ids;
  t.begin();
  for (std::int32_t r = 0; r < rows; ++r) ids.push_back(t.add(data, r));
  t.commit();
  const std::vector<std::int32_t> order = read_order(rows);
  std::int64_t sum = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    sum += t.read(ids[static_cast<std::size_t>(order[i])]);
    if (++i == order.size()) i = 0;
  }
  // Keeps the compiler from discarding the reads whose only result is sum.
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RowRead_kvt)->Name("BM_RowRead/kvt")->Arg(0)->Arg(1)->Arg(4)->ArgNames({"varchars"});

void BM_RowRead_sqlite(benchmark::State& state) {
  const int varchars = static_cast<int>(state.range(0));
  const std::int32_t rows = row_count();
  const Data data = make_data(rows, varchars);
  SqliteTable t(temp_path("sqlite_read"), varchars);
  if (!t.ok()) {
    state.SkipWithError("sqlite setup failed");
    return;
  }
  t.begin();
  for (std::int32_t r = 0; r < rows; ++r) t.add(data, r);
  t.commit();
  const std::vector<std::int32_t> order = read_order(rows);
  std::int64_t sum = 0;
  std::size_t i = 0;
  t.begin();  // one read transaction, as ours reads without locking
  for (auto _ : state) {
    // The row index r is also the id value and therefore the rowid, so no separate id table is
    // needed.
    sum += t.read(order[i]);
    if (++i == order.size()) i = 0;
  }
  // Ends the read transaction opened above the loop.
  t.commit();
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RowRead_sqlite)->Name("BM_RowRead/sqlite")->Arg(0)->Arg(1)->Arg(4)
    ->ArgNames({"varchars"});

// Builds both files from the same data, then closes each to measure its size. per scales the size
// to 100,000 rows. With the full 100,000 rows per is 1.0. In a 300-row smoke run per is about
// 333.33, so a 40,960-byte file reports about 13,653,333.
void BM_FileSize(benchmark::State& state) {
  const int varchars = static_cast<int>(state.range(0));
  const std::int32_t rows = row_count();
  const Data data = make_data(rows, varchars);
  double kvt_bytes = 0, sqlite_bytes = 0;
  for (auto _ : state) {
    KvtTable k(temp_path("size"), varchars);
    k.begin();
    for (std::int32_t r = 0; r < rows; ++r) k.add(data, r);
    k.commit();
    SqliteTable s(temp_path("sqlite_size"), varchars);
    if (!s.ok()) {
      state.SkipWithError("sqlite setup failed");
      break;
    }
    s.begin();
    for (std::int32_t r = 0; r < rows; ++r) s.add(data, r);
    s.commit();
    const double per = 100000.0 / rows;
    kvt_bytes = static_cast<double>(k.close()) * per;
    sqlite_bytes = static_cast<double>(s.close()) * per;
  }
  state.counters["kvt_bytes"] = kvt_bytes;
  state.counters["sqlite_bytes"] = sqlite_bytes;
  // ratio stays 0 when the SQLite size is not positive, for instance after a failed setup left
  // both counters at 0.
  state.counters["ratio"] = sqlite_bytes > 0 ? kvt_bytes / sqlite_bytes : 0;
}
// A single iteration, since each one builds two complete files and only their sizes are reported.
BENCHMARK(BM_FileSize)->Arg(0)->Arg(1)->Arg(4)->ArgNames({"varchars"})->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

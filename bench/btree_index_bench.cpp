// The B-tree index object against SQLite's index on the same keys, in the
// same run, both in memory (our memory page store through a table cache;
// SQLite ":memory:"). SQLite's side is a WITHOUT ROWID table keyed by
// (key, row id): one B-tree entry per row, as an index entry of ours.
//
// Workloads (N = 100,000 keys; the test build's smoke run, KVT_BENCH_SMOKE,
// uses 2,000):
//   BM_IndexInsert/<random|ascending>/<kvt|sqlite>   N Int32 keys into an
//       empty index, one transaction; per key
//   BM_IndexLookup/<kvt|sqlite>      10,000 point lookups of stored keys in
//       an index of N random keys (the first row of the key); per lookup
//   BM_IndexRangeScan/<kvt|sqlite>   a scan of 1,000 consecutive keys of an
//       index of N ascending keys, from a random start; per key read
//   BM_DeleteDuplicates/<kvt|sqlite>/<d>   deleting all d rows of one key
//       (d = 2,500 and 10,000) from an index that also holds N/10 other
//       keys; per row. The time per row must stay about flat from 2,500
//       to 10,000 (no quadratic search among equal keys).
// The figures to watch are the ratios kvt/sqlite (goal <= 1.5x).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "engine/schema/table_managers.h"
#include "engine/schema/tests/schema_test_doubles.h"
#include "engine/storage/KVTBTreeIndex.h"
#include "engine/storage/KVTMemoryPageManager.h"
#include "engine/storage/tests/storage_table_double.h"

namespace {

using namespace kvt;

// These values are read once at static initialization. They set the sizes of every workload and of
// the registered delete arguments.
const bool kSmoke = std::getenv("KVT_BENCH_SMOKE") != nullptr;
const int kKeys = kSmoke ? 2000 : 100000;
const int kLookups = kSmoke ? 200 : 10000;
const int kScanKeys = kSmoke ? 100 : 1000;

// The record ID has first part i / 200 + 1 and second part i % 200. For example, 450 gives {3,
// 50}. Distinct i ≥ 0 give distinct IDs.
TKVTRecordID rid_of(int i) {
  return {i / 200 + 1, static_cast<std::uint16_t>(i % 200)};
}

// The keys are 0 .. n-1, all distinct. In random order they are shuffled with a fixed seed, so
// both engines insert the same sequence.
std::vector<std::int32_t> make_keys(bool random, int n) {
  std::vector<std::int32_t> keys(static_cast<std::size_t>(n));
  std::iota(keys.begin(), keys.end(), 0);
  if (random) std::shuffle(keys.begin(), keys.end(), std::mt19937(12345));
  return keys;
}

// One table with an Int32 column K and an index on it, over an in-memory
// page store.
struct KvtIndex {
  // RecalcFieldOffsets must run before FMemoryOffset is read. The cursor points at record, so
  // insert and remove hand the index whatever key was last written there.
  KvtIndex() {
    TKVTFieldDef* f = table.defs().AddCreated();
    f->SetName(u"K");
    f->SetFieldDefDataType(bftSignedInt32, 0);
    table.defs().RecalcFieldOffsets();
    // This is where K's 4 bytes sit in any record-sized buffer; insert, remove and condition all
    // write keys at this offset.
    offset = f->FMemoryOffset;
    session.FSessionID = 1;
    cursor.FSession = &session;
    def.SetName(u"IK");
    def.SetColumnCount(1);
    def.GetIndexColumn(0).SetFieldName(u"K");
    index.OpenIndex(def);  // no pages yet: the first insert makes the root
    // key is a separate record-sized buffer for search keys, so building a probe never disturbs
    // record.
    record.assign(static_cast<std::size_t>(table.defs().GetMemoryRecordBufferSize()), std::byte{0});
    key.assign(record.size(), std::byte{0});
    cursor.FCurrentRecordBuffer = record.data();
  }
  // The index reads both the key (from the cursor's current record) and the record ID from the
  // cursor, so both are set before the call.
  void insert(std::int32_t k, const TKVTRecordID& id) {
    std::memcpy(record.data() + offset, &k, 4);
    cursor.CurrentRecordID = id;
    index.InsertRecord(cursor);
  }
  void remove(std::int32_t k, const TKVTRecordID& id) {
    std::memcpy(record.data() + offset, &k, 4);
    cursor.CurrentRecordID = id;
    index.DeleteRecord(cursor);
  }
  // The returned condition points into buf, and KeyFieldCount 1 compares K only. Two conditions in
  // use at once therefore need two buffers.
  TKVTScanSearchCondition condition(TKVTSearchCondition op, std::vector<std::byte>& buf,
                                    std::int32_t k) {
    std::memcpy(buf.data() + offset, &k, 4);
    TKVTScanSearchCondition c;
    c.Condition = op;
    c.KeyRecordBuffer = buf.data();
    c.KeyFieldCount = 1;
    return c;
  }

  // Members are built in declaration order. store, manager and table come before the objects given
  // their addresses (table, index), and they are destroyed after them.
  TKVTMemoryPageManager store;
  test::StorageTableDouble table{&store, 1};
  TKVTBaseIndexManager manager{nullptr};
  test::TestSession session;
  test::TestCursor cursor;
  TKVTIndexDef def;
  TKVTBTreeIndex index{&manager, &table};
  std::int32_t offset = 0;
  std::vector<std::byte> record, key;
};

// The same rows in SQLite.
struct SqliteIndex {
  // The primary key (k, r) on a WITHOUT ROWID table gives one B-tree entry per row. All four
  // statements are prepared once and reused.
  SqliteIndex() {
    sqlite3_open(":memory:", &db);
    exec("CREATE TABLE t(k INTEGER NOT NULL, r INTEGER NOT NULL, PRIMARY KEY(k, r)) WITHOUT ROWID");
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &ins, nullptr);
    sqlite3_prepare_v2(db, "DELETE FROM t WHERE k = ? AND r = ?", -1, &del, nullptr);
    // LIMIT 1 matches the kvt lookup, which fetches only the first row of a key.
    sqlite3_prepare_v2(db, "SELECT r FROM t WHERE k = ? LIMIT 1", -1, &get, nullptr);
    sqlite3_prepare_v2(db, "SELECT r FROM t WHERE k BETWEEN ? AND ?", -1, &range, nullptr);
  }
  ~SqliteIndex() {
    for (sqlite3_stmt* s : {ins, del, get, range}) sqlite3_finalize(s);
    sqlite3_close(db);
  }
  void exec(const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
  // run binds a and b, steps once and resets, so a statement that yields no row (ins, del) can be
  // rebound for the next call.
  void run(sqlite3_stmt* s, std::int64_t a, std::int64_t b) {
    sqlite3_bind_int64(s, 1, a);
    sqlite3_bind_int64(s, 2, b);
    sqlite3_step(s);
    sqlite3_reset(s);
  }
  sqlite3* db = nullptr;
  sqlite3_stmt *ins = nullptr, *del = nullptr, *get = nullptr, *range = nullptr;
};

// --- insert -------------------------------------------------------------------

void BM_IndexInsert_kvt(benchmark::State& state, bool random) {
  const std::vector<std::int32_t> keys = make_keys(random, kKeys);
  for (auto _ : state) {
    state.PauseTiming();
    // The index is built while timing is paused, so only the inserts and the commit are timed.
    auto ix = std::make_unique<KvtIndex>();
    state.ResumeTiming();
    for (int i = 0; i < kKeys; ++i) ix->insert(keys[static_cast<std::size_t>(i)], rid_of(i));
    ix->table.commit();
    state.PauseTiming();
    // The row check and the destruction both run while timing is paused.
    try {
      ix->index.GetRecordIDByRecNo(1, kKeys, nullptr);  // raises when rows are missing
    } catch (const kvt::Exception&) {
      state.SkipWithError("index lost rows");
    }
    ix.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_IndexInsert_sqlite(benchmark::State& state, bool random) {
  const std::vector<std::int32_t> keys = make_keys(random, kKeys);
  for (auto _ : state) {
    state.PauseTiming();
    auto db = std::make_unique<SqliteIndex>();
    state.ResumeTiming();
    // All N inserts run in one transaction, matching kvt's single commit.
    db->exec("BEGIN");
    // The row number i serves as r, so each (k, r) pair is unique.
    for (int i = 0; i < kKeys; ++i) db->run(db->ins, keys[static_cast<std::size_t>(i)], i);
    db->exec("COMMIT");
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

// --- point lookups -------------------------------------------------------------

void BM_IndexLookup_kvt(benchmark::State& state) {
  KvtIndex ix;
  const std::vector<std::int32_t> keys = make_keys(true, kKeys);
  for (int i = 0; i < kKeys; ++i) ix.insert(keys[static_cast<std::size_t>(i)], rid_of(i));
  ix.table.commit();
  std::mt19937 rng(7);
  std::vector<std::int32_t> probes(static_cast<std::size_t>(kLookups));
  // Probes come from seed 7 in [0, kKeys). Since the keys are a permutation of 0 .. kKeys-1, every
  // probe is stored and must be found.
  for (auto& p : probes) p = static_cast<std::int32_t>(rng() % static_cast<unsigned>(kKeys));
  std::int64_t found = 0;
  for (auto _ : state) {
    for (const std::int32_t k : probes) {
      // The probe key is rewritten into ix.key each time. A new search info is created per lookup,
      // so its cost is timed.
      const TKVTScanSearchCondition eq = ix.condition(scEqual, ix.key, k);
      auto info = ix.index.CreateSearchInfo();
      TKVTRecordID id;
      if (ix.index.FindRecord(1, true, true, &eq, nullptr, nullptr, id, info.get())) ++found;
    }
  }
  // found must count one hit per probe per iteration; any shortfall marks the run as failed.
  if (found != static_cast<std::int64_t>(state.iterations()) * kLookups)
    state.SkipWithError("a lookup missed");
  state.SetItemsProcessed(state.iterations() * kLookups);
}

void BM_IndexLookup_sqlite(benchmark::State& state) {
  SqliteIndex db;
  const std::vector<std::int32_t> keys = make_keys(true, kKeys);
  db.exec("BEGIN");
  for (int i = 0; i < kKeys; ++i) db.run(db.ins, keys[static_cast<std::size_t>(i)], i);
  db.exec("COMMIT");
  std::mt19937 rng(7);
  std::vector<std::int32_t> probes(static_cast<std::size_t>(kLookups));
  // This uses the same seed as the kvt side, so both look up the same keys.
  for (auto& p : probes) p = static_cast<std::int32_t>(rng() % static_cast<unsigned>(kKeys));
  std::int64_t found = 0;
  for (auto _ : state) {
    for (const std::int32_t k : probes) {
      sqlite3_bind_int64(db.get, 1, k);
      if (sqlite3_step(db.get) == SQLITE_ROW) ++found;
      sqlite3_reset(db.get);
    }
  }
  if (found != static_cast<std::int64_t>(state.iterations()) * kLookups)
    state.SkipWithError("a lookup missed");
  state.SetItemsProcessed(state.iterations() * kLookups);
}

// --- range scans ---------------------------------------------------------------

void BM_IndexRangeScan_kvt(benchmark::State& state) {
  KvtIndex ix;
  // Ascending keys 0 .. kKeys-1 make the range from .. from+999 exactly 1,000 rows.
  for (int i = 0; i < kKeys; ++i) ix.insert(i, rid_of(i));
  ix.table.commit();
  // end_key gives the upper bound its own buffer, because lo already points into ix.key.
  std::vector<std::byte> end_key(ix.key.size());
  std::mt19937 rng(11);
  std::int64_t read = 0;
  for (auto _ : state) {
    // With kKeys = 100,000 and kScanKeys = 1,000, from is at most 98,999, so the highest key read
    // (from + 999 = 99,998) is stored.
    const auto from = static_cast<std::int32_t>(rng() % static_cast<unsigned>(kKeys - kScanKeys));
    const TKVTScanSearchCondition lo = ix.condition(scGreaterEqual, ix.key, from);
    const TKVTScanSearchCondition hi = ix.condition(scLowerEqual, end_key, from + kScanKeys - 1);
    auto info = ix.index.CreateSearchInfo();
    TKVTRecordID id;
    bool restart = true;
    // The first call passes restart true to position at lo. Later calls pass false and continue
    // through info until the key passes hi.
    while (ix.index.FindRecord(1, restart, true, &lo, &hi, nullptr, id, info.get())) {
      ++read;
      restart = false;
    }
  }
  if (read != static_cast<std::int64_t>(state.iterations()) * kScanKeys)
    state.SkipWithError("a scan read the wrong count");
  // read counts every key read over all iterations, so the rate is per key.
  state.SetItemsProcessed(read);
}

void BM_IndexRangeScan_sqlite(benchmark::State& state) {
  SqliteIndex db;
  db.exec("BEGIN");
  for (int i = 0; i < kKeys; ++i) db.run(db.ins, i, i);
  db.exec("COMMIT");
  std::mt19937 rng(11);
  std::int64_t read = 0;
  for (auto _ : state) {
    // This uses the same seed 11 as the kvt side, so both scan from the same starts.
    const auto from = static_cast<std::int64_t>(rng() % static_cast<unsigned>(kKeys - kScanKeys));
    sqlite3_bind_int64(db.range, 1, from);
    sqlite3_bind_int64(db.range, 2, from + kScanKeys - 1);
    // BETWEEN includes both ends, matching scGreaterEqual and scLowerEqual, and yields 1,000 rows.
    while (sqlite3_step(db.range) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int64(db.range, 0));
      ++read;
    }
    // The reset comes after the rows run out, so the statement can be rebound for the next start.
    sqlite3_reset(db.range);
  }
  if (read != static_cast<std::int64_t>(state.iterations()) * kScanKeys)
    state.SkipWithError("a scan read the wrong count");
  state.SetItemsProcessed(read);
}

// --- deleting the rows of one key ---------------------------------------------------

constexpr std::int32_t kDuplicateKey = 7;

void BM_DeleteDuplicates_kvt(benchmark::State& state) {
  const int d = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto ix = std::make_unique<KvtIndex>();
    for (int i = 0; i < kKeys / 10; ++i) ix->insert(1000 + i, rid_of(i));
    // Duplicate rows get IDs from rid_of(kKeys) upward. They differ from the other rows' IDs and
    // from each other, so the entries differ only by ID.
    for (int i = 0; i < d; ++i) ix->insert(kDuplicateKey, rid_of(kKeys + i));
    ix->table.commit();
    state.ResumeTiming();
    // Each delete names its key and record ID, so the index must find one entry among the d equal
    // keys. Only these deletes and the commit are timed.
    for (int i = 0; i < d; ++i) ix->remove(kDuplicateKey, rid_of(kKeys + i));
    ix->table.commit();
    state.PauseTiming();
    ix.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * d);
}

void BM_DeleteDuplicates_sqlite(benchmark::State& state) {
  const int d = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto db = std::make_unique<SqliteIndex>();
    db->exec("BEGIN");
    for (int i = 0; i < kKeys / 10; ++i) db->run(db->ins, 1000 + i, i);
    for (int i = 0; i < d; ++i) db->run(db->ins, kDuplicateKey, kKeys + i);
    db->exec("COMMIT");
    state.ResumeTiming();
    db->exec("BEGIN");
    // This deletes by the full primary key (k, r), one row per statement, inside one transaction.
    for (int i = 0; i < d; ++i) db->run(db->del, kDuplicateKey, kKeys + i);
    db->exec("COMMIT");
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * d);
}

// Registration happens at run time because names are built from strings and the insert functions
// take an extra argument.
void register_all() {
  for (const bool random : {true, false}) {
    const std::string kind = random ? "random" : "ascending";
    // RegisterBenchmark passes random on to BM_IndexInsert_kvt as its second argument.
    benchmark::RegisterBenchmark(("BM_IndexInsert/" + kind + "/kvt").c_str(), BM_IndexInsert_kvt, random)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_IndexInsert/" + kind + "/sqlite").c_str(), BM_IndexInsert_sqlite,
                                 random)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("BM_IndexLookup/kvt", BM_IndexLookup_kvt)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_IndexLookup/sqlite", BM_IndexLookup_sqlite)
      ->Unit(benchmark::kMillisecond);
  // The range scans keep the library's default time unit.
  benchmark::RegisterBenchmark("BM_IndexRangeScan/kvt", BM_IndexRangeScan_kvt);
  benchmark::RegisterBenchmark("BM_IndexRangeScan/sqlite", BM_IndexRangeScan_sqlite);
  // The smoke sizes 250 and 1,000 keep the 1:4 ratio of 2,500 to 10,000, so the flatness check
  // still compares a fourfold size step.
  const int small = kSmoke ? 250 : 2500, large = kSmoke ? 1000 : 10000;
  benchmark::RegisterBenchmark("BM_DeleteDuplicates/kvt", BM_DeleteDuplicates_kvt)
      ->Arg(small)->Arg(large)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_DeleteDuplicates/sqlite", BM_DeleteDuplicates_sqlite)
      ->Arg(small)->Arg(large)->Unit(benchmark::kMillisecond);
}

// The comma expression runs register_all during static initialization, before the main from
// BENCHMARK_MAIN runs the benchmarks.
const int registered = (register_all(), 0);

}  // namespace
BENCHMARK_MAIN();

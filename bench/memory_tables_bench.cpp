// In-memory tables against SQLite ":memory:" on the same rows in the same
// run. Rows are flight-like: FLIGHTNO Int32 (indexed, values in scattered
// order), MODEL Int32, START Double, DURATION Int32, MOTION Int16,
// MAXACCEL Double, VMIN Double, PILOT varchar(20). Sizes: 1,000,000 rows
// (the smoke run under CTest: 4,000).
//   BM_Insert/kvt_cursor    inserts through the local cursor: field values
//                           set as variants, then post (per row)
//   BM_Insert/kvt_table     inserts through the table data: the record
//                           buffer filled directly, then the table's insert
//                           (per row)
//   BM_Insert/sqlite        a prepared INSERT, all rows in one transaction
//                           (per row)
//   BM_PhysicalScan/<kvt|sqlite>   every row in storage order, every column
//                           read (per row)
//   BM_SaveStream/<kvt|sqlite>/zlib:<0|1>  the whole database to a memory
//                           stream (kvt) or sqlite3_serialize (SQLite);
//                           zlib:1 compresses at level 1 on both sides (the
//                           serialized image through zlib's compress2)
//                           (per row)
//   BM_LoadStream/<kvt|sqlite>/zlib:<0|1>  the saved database loaded into
//                           a new database (kvt) or sqlite3_deserialize of
//                           a copy (SQLite, zlib:1 inflates first), then a
//                           count of the rows by a physical scan (per row)
//   BM_IndexSeek/<kvt|sqlite>   one lookup of a FLIGHTNO by the index and
//                           a read of the row (kvt: the cursor's FindKey)
//                           (per lookup)
// Data come from i alone (no clock, no randomness), built outside the timed
// region; each benchmark checks its row count once.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <zlib.h>

#include "engine/foundation/KVTStream.h"
#include "engine/foundation/KVTVariant.h"
#include "bench/bench_sqlite_util.h"
#include "bench/bench_tables_util.h"
#include "bench/bench_util.h"
#include "engine/tables/KVTDatabaseData.h"
#include "engine/tables/KVTLocalCursor.h"
#include "engine/tables/KVTLocalSession.h"
#include "engine/tables/KVTMemoryDatabaseData.h"
#include "engine/tables/KVTTableData.h"

namespace {

using namespace kvt;
using namespace kvt::bench;

std::int64_t row_count() { return smoke() ? 4000 : 1000000; }

// The row of number i.
struct Row {
  explicit Row(std::int64_t i)
      : flight_no(static_cast<std::int32_t>((i * 7919) % 1000003)),
        model(static_cast<std::int32_t>(i % 17)),
        start(45000.0 + static_cast<double>(i) / 1000.0),
        duration(static_cast<std::int32_t>(60 + i % 600)),
        motion(static_cast<std::int16_t>(i % 3)),
        max_accel(static_cast<double>(i % 100) / 10.0),
        vmin(3.5 + static_cast<double>(i % 50) / 100.0),
        pilot("pilot " + std::to_string(i % 40)) {}
  std::int32_t flight_no, model;
  double start;
  std::int32_t duration;
  std::int16_t motion;
  double max_accel, vmin;
  std::string pilot;
};

// A memory database of its own name with table F, through a local session.
struct KvtDb {
  KvtDb() {
    static int counter = 0;
    s.FInMemory = true;
    s.FDatabaseName = "BENCH_MEMORY_" + std::to_string(++counter);
    s.FDatabaseFileName = s.FDatabaseName;
    s.SetConnected(true);
  }
  ~KvtDb() {
    writer.reset();
    TKVTDatabaseData* data = s.DatabaseData();
    s.SetConnected(false);
    DatabaseDataList().Remove(data).reset();  // what deleting a memory database does
  }
  std::unique_ptr<TKVTLocalCursor> cursor() {
    auto c = std::unique_ptr<TKVTLocalCursor>(
        static_cast<TKVTLocalCursor*>(s.CreateCursor(u"F", false).release()));
    c->FInMemory = true;
    c->FMemoryTableAllocBy = 1000;
    return c;
  }
  void create() {
    TKVTFieldDefs f;
    add_field(f, u"FLIGHTNO", aftInteger, 0);
    add_field(f, u"MODEL", aftInteger, 0);
    add_field(f, u"START", aftDouble, 0);
    add_field(f, u"DURATION", aftInteger, 0);
    add_field(f, u"MOTION", aftSmallint, 0);
    add_field(f, u"MAXACCEL", aftDouble, 0);
    add_field(f, u"VMIN", aftDouble, 0);
    add_field(f, u"PILOT", aftString, 20);
    TKVTIndexDefs ix;
    add_index(ix, u"IX_FLIGHTNO", u"FLIGHTNO");
    TKVTConstraintDefs cons;
    cursor()->CreateTable(f, ix, cons);
    writer = open();
  }
  std::unique_ptr<TKVTLocalCursor> open() {
    auto c = cursor();
    open_with_buffer(*c, buffers);
    return c;
  }
  // Through the cursor: every value as a variant.
  void insert_by_cursor(const Row& r) {
    TKVTLocalCursor& c = *writer;
    c.InternalInitRecord(c.FCurrentRecordBuffer, true);
    TKVTVariant v;
    v.SetAsInteger(r.flight_no);
    c.SetFieldValue(v, 0, false);
    v.SetAsInteger(r.model);
    c.SetFieldValue(v, 1, false);
    TKVTVariant d;
    d.SetAsDouble(r.start);
    c.SetFieldValue(d, 2, false);
    v.SetAsInteger(r.duration);
    c.SetFieldValue(v, 3, false);
    TKVTVariant m;
    m.SetAsSmallint(r.motion);
    c.SetFieldValue(m, 4, false);
    d.SetAsDouble(r.max_accel);
    c.SetFieldValue(d, 5, false);
    d.SetAsDouble(r.vmin);
    c.SetFieldValue(d, 6, false);
    TKVTVariant t;
    t.SetAsString(r.pilot);
    c.SetFieldValue(t, 7, false);
    c.InternalPost(true);
    if (c.FErrorCode != 0) std::abort();
  }
  // Through the table data: the record image written in place.
  void insert_by_table(const Row& r) {
    TKVTLocalCursor& c = *writer;
    // NULL bits clear.
    std::memset(c.FCurrentRecordBuffer, 0, static_cast<std::size_t>(c.FRecordBufferSize));
    put_field(c, 0, &r.flight_no, 4);
    put_field(c, 1, &r.model, 4);
    put_field(c, 2, &r.start, 8);
    put_field(c, 3, &r.duration, 4);
    put_field(c, 4, &r.motion, 2);
    put_field(c, 5, &r.max_accel, 8);
    put_field(c, 6, &r.vmin, 8);
    put_field(c, 7, r.pilot.data(), r.pilot.size());
    if (!c.FTableData->InsertRecord(c)) std::abort();
  }
  // Rows in storage order, every field read from the record buffer.
  std::int64_t scan() {
    auto c = open();
    const TKVTFieldDefs& defs = c->FFieldDefs;
    std::int64_t n = 0;
    double sum = 0;
    c->InternalFirst();
    while (c->GetRecordBuffer(grmNext) == grrOK) {
      const std::byte* b = c->FCurrentRecordBuffer;
      std::int32_t i32 = 0;
      double f64 = 0;
      std::int16_t i16 = 0;
      for (const std::int32_t f : {0, 1, 3}) {
        std::memcpy(&i32, b + defs.GetDef(f)->FMemoryOffset, 4);
        sum += i32;
      }
      for (const std::int32_t f : {2, 5, 6}) {
        std::memcpy(&f64, b + defs.GetDef(f)->FMemoryOffset, 8);
        sum += f64;
      }
      std::memcpy(&i16, b + defs.GetDef(4)->FMemoryOffset, 2);
      sum += i16;
      sum += static_cast<double>(std::strlen(reinterpret_cast<const char*>(b) + defs.GetDef(7)->FMemoryOffset));
      ++n;
    }
    benchmark::DoNotOptimize(sum);
    return n;
  }
  TKVTMemoryDatabaseData& data() { return static_cast<TKVTMemoryDatabaseData&>(*s.DatabaseData()); }

  TKVTLocalSession s;
  std::unique_ptr<TKVTLocalCursor> writer;
  std::vector<std::vector<std::byte>> buffers;
};

struct SqliteDb : SqliteConnection {
  SqliteDb() : SqliteConnection(":memory:") {
    exec("CREATE TABLE f(flightno INTEGER, model INTEGER, start REAL, duration INTEGER, "
         "motion INTEGER, maxaccel REAL, vmin REAL, pilot TEXT)");
    exec("CREATE INDEX ix_flightno ON f(flightno)");
    prepare_insert("INSERT INTO f VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
  }
  void insert(const Row& r) {
    sqlite3_bind_int(ins, 1, r.flight_no);
    sqlite3_bind_int(ins, 2, r.model);
    sqlite3_bind_double(ins, 3, r.start);
    sqlite3_bind_int(ins, 4, r.duration);
    sqlite3_bind_int(ins, 5, r.motion);
    sqlite3_bind_double(ins, 6, r.max_accel);
    sqlite3_bind_double(ins, 7, r.vmin);
    sqlite3_bind_text(ins, 8, r.pilot.data(), static_cast<int>(r.pilot.size()), SQLITE_STATIC);
    insert_row();
  }
  static std::int64_t scan(sqlite3* db) {
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM f", -1, &q, nullptr);
    std::int64_t n = 0;
    double sum = 0;
    while (sqlite3_step(q) == SQLITE_ROW) {
      for (const int col : {0, 1, 3, 4}) sum += sqlite3_column_int(q, col);
      for (const int col : {2, 5, 6}) sum += sqlite3_column_double(q, col);
      sum += sqlite3_column_bytes(q, 7);
      ++n;
    }
    sqlite3_finalize(q);
    benchmark::DoNotOptimize(sum);
    return n;
  }
};

// The rows, made once.
const std::vector<Row>& rows() { return rows_made_once<Row>(row_count()); }

// Databases filled once for the scans, saves, loads and seeks.
KvtDb& filled_kvt() {
  static KvtDb* db = [] {
    auto* d = new KvtDb();  // lives to the end of the process
    d->create();
    for (const Row& r : rows()) d->insert_by_table(r);
    return d;
  }();
  return *db;
}
SqliteDb& filled_sqlite() {
  static SqliteDb* db = [] {
    auto* d = new SqliteDb();
    d->exec("BEGIN");
    for (const Row& r : rows()) d->insert(r);
    d->exec("COMMIT");
    return d;
  }();
  return *db;
}

void check(benchmark::State& state, std::int64_t n) {
  if (n != row_count()) state.SkipWithError("wrong row count");
}

// --- inserts ------------------------------------------------------------------------

// A fresh memory database with its table made.
std::unique_ptr<KvtDb> new_kvt() {
  auto db = std::make_unique<KvtDb>();
  db->create();
  return db;
}

void BM_Insert_kvt_cursor(benchmark::State& state) {
  time_on_fresh(
      state, new_kvt, [](KvtDb& db) { for (const Row& r : rows()) db.insert_by_cursor(r); },
      [&](KvtDb& db) { check(state, db.writer->FTableData->InternalGetRecordCount()); });
  state.SetItemsProcessed(state.iterations() * row_count());
}
void BM_Insert_kvt_table(benchmark::State& state) {
  time_on_fresh(
      state, new_kvt, [](KvtDb& db) { for (const Row& r : rows()) db.insert_by_table(r); },
      [&](KvtDb& db) { check(state, db.writer->FTableData->InternalGetRecordCount()); });
  state.SetItemsProcessed(state.iterations() * row_count());
}
void BM_Insert_sqlite(benchmark::State& state) {
  time_on_fresh(state, [] { return std::make_unique<SqliteDb>(); }, [](SqliteDb& db) {
    db.exec("BEGIN");
    for (const Row& r : rows()) db.insert(r);
    db.exec("COMMIT");
  });
  state.SetItemsProcessed(state.iterations() * row_count());
}

// --- physical scans -------------------------------------------------------------------

void BM_PhysicalScan_kvt(benchmark::State& state) {
  KvtDb& db = filled_kvt();
  for (auto _ : state) check(state, db.scan());
  state.SetItemsProcessed(state.iterations() * row_count());
}
void BM_PhysicalScan_sqlite(benchmark::State& state) {
  SqliteDb& db = filled_sqlite();
  for (auto _ : state) check(state, SqliteDb::scan(db.db));
  state.SetItemsProcessed(state.iterations() * row_count());
}

// --- saving and loading the whole database ------------------------------------------

std::vector<unsigned char> deflate_level1(const unsigned char* data, std::size_t size) {
  uLongf out = compressBound(size);
  std::vector<unsigned char> packed(out);
  if (compress2(packed.data(), &out, data, size, 1) != Z_OK) std::abort();
  packed.resize(out);
  return packed;
}

void BM_SaveStream_kvt(benchmark::State& state) {
  KvtDb& db = filled_kvt();
  const auto alg = state.range(0) != 0 ? acaZLIB : acaNone;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    TKVTMemoryStream ms;
    db.s.SaveDatabaseToStream(ms, alg, 1, 1048576);
    bytes = ms.GetSize();
  }
  state.counters["bytes_per_row"] = static_cast<double>(bytes) / static_cast<double>(row_count());
  state.SetItemsProcessed(state.iterations() * row_count());
}
void BM_SaveStream_sqlite(benchmark::State& state) {
  SqliteDb& db = filled_sqlite();
  std::int64_t bytes = 0;
  for (auto _ : state) {
    sqlite3_int64 size = 0;
    unsigned char* image = sqlite3_serialize(db.db, "main", &size, 0);
    if (image == nullptr) std::abort();
    bytes = size;
    if (state.range(0) != 0) {
      bytes = static_cast<std::int64_t>(deflate_level1(image, static_cast<std::size_t>(size)).size());
    }
    sqlite3_free(image);
  }
  state.counters["bytes_per_row"] = static_cast<double>(bytes) / static_cast<double>(row_count());
  state.SetItemsProcessed(state.iterations() * row_count());
}

void BM_LoadStream_kvt(benchmark::State& state) {
  TKVTMemoryStream saved;
  filled_kvt().s.SaveDatabaseToStream(saved, state.range(0) != 0 ? acaZLIB : acaNone, 1, 1048576);
  const auto make = [&saved] {
    saved.SetPosition(0);
    return std::make_unique<KvtDb>();
  };
  time_on_fresh(state, make, [&](KvtDb& db) {
    db.s.LoadDatabaseFromStream(saved);
    check(state, db.scan());
  });
  state.SetItemsProcessed(state.iterations() * row_count());
}
void BM_LoadStream_sqlite(benchmark::State& state) {
  sqlite3_int64 size = 0;
  unsigned char* image = sqlite3_serialize(filled_sqlite().db, "main", &size, 0);
  const std::vector<unsigned char> plain(image, image + size);
  sqlite3_free(image);
  const std::vector<unsigned char> packed = deflate_level1(plain.data(), plain.size());
  for (auto _ : state) {
    auto* copy = static_cast<unsigned char*>(sqlite3_malloc64(static_cast<sqlite3_uint64>(size)));
    if (state.range(0) != 0) {
      uLongf out = static_cast<uLongf>(size);
      if (uncompress(copy, &out, packed.data(), packed.size()) != Z_OK) std::abort();
    } else {
      std::memcpy(copy, plain.data(), plain.size());
    }
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    if (sqlite3_deserialize(db, "main", copy, size, size,
                            SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE) !=
        SQLITE_OK) {
      std::abort();
    }
    check(state, SqliteDb::scan(db));
    sqlite3_close(db);
  }
  state.SetItemsProcessed(state.iterations() * row_count());
}

// --- seek by index ----------------------------------------------------------------------
// An index cursor on IX_FLIGHTNO finds each key with FindKey and reads the
// record; SQLite looks the same keys up through its index.

std::int32_t seek_key(std::int64_t i) { return rows()[static_cast<std::size_t>((i * 104729) % row_count())].flight_no; }

void BM_IndexSeek_kvt(benchmark::State& state) {
  KvtDb& db = filled_kvt();
  auto c = db.open();
  c->SetIndexName(u"IX_FLIGHTNO");
  db.buffers.emplace_back(static_cast<std::size_t>(c->FKeyBufferSize), std::byte{0});
  c->FKeyBuffer = db.buffers.back().data();
  c->InternalInitKeyBuffer(c->FKeyBuffer);
  c->FKeyFieldCount = 1;
  TKVTVariant v;
  std::int64_t i = 0;
  for (auto _ : state) {
    v.SetAsInteger(seek_key(i++));
    c->SetFieldValue(v, 0, false, c->FKeyBuffer);
    if (!c->FindKey(scEqual) || c->GetRecordBuffer(grmCurrent) != grrOK) std::abort();
    std::int32_t model = 0;
    std::memcpy(&model, c->FCurrentRecordBuffer + c->FFieldDefs.GetDef(1)->FMemoryOffset, 4);
    benchmark::DoNotOptimize(model);
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_IndexSeek_sqlite(benchmark::State& state) {
  SqliteDb& db = filled_sqlite();
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db.db, "SELECT * FROM f WHERE flightno = ?", -1, &q, nullptr);
  std::int64_t i = 0;
  for (auto _ : state) {
    sqlite3_bind_int(q, 1, seek_key(i++));
    if (sqlite3_step(q) != SQLITE_ROW) std::abort();
    benchmark::DoNotOptimize(sqlite3_column_int(q, 1));
    sqlite3_reset(q);
  }
  sqlite3_finalize(q);
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_Insert_kvt_cursor)->Name("BM_Insert/kvt_cursor")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Insert_kvt_table)->Name("BM_Insert/kvt_table")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Insert_sqlite)->Name("BM_Insert/sqlite")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PhysicalScan_kvt)->Name("BM_PhysicalScan/kvt")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhysicalScan_sqlite)->Name("BM_PhysicalScan/sqlite")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveStream_kvt)->Name("BM_SaveStream/kvt")->ArgName("zlib")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveStream_sqlite)->Name("BM_SaveStream/sqlite")->ArgName("zlib")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadStream_kvt)->Name("BM_LoadStream/kvt")->ArgName("zlib")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadStream_sqlite)->Name("BM_LoadStream/sqlite")->ArgName("zlib")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexSeek_kvt)->Name("BM_IndexSeek/kvt");
BENCHMARK(BM_IndexSeek_sqlite)->Name("BM_IndexSeek/sqlite");

BENCHMARK_MAIN();

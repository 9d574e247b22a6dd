// Inserts into a table with constraints on a disk database through a local
// session and a cursor, against SQLite on the same rows in the same run;
// files in the system's temporary folder. Rows: ID (primary key), CODE
// (unique), ALT and TEMP (each with a CHECK range both ends) and a
// varchar(40) NAME of about 20 characters; every row passes every check.
// The database is opened exclusively, as the program opens its files.
// Durability: ours SyncMode::Off, SQLite synchronous=OFF,
// journal_mode=DELETE; both in one transaction per run.
//   BM_ConstrainedBatchInsert/kvt          100,000 inserts in one
//       transaction into the table with PK_T, UQ_CODE and both CHECKs as
//       constraints; a fresh database each time; per row.
//   BM_ConstrainedBatchInsert/kvt_indexes  the same table and indexes
//       without constraint definitions, so nothing checks a key or a range
//       (a unique index refuses duplicates only while it is built): what
//       the checks cost.
//   BM_ConstrainedBatchInsert/sqlite       id INTEGER PRIMARY KEY, code
//       INTEGER UNIQUE and the two CHECKs.
#include <cstdint>
#include <cstdlib>
#include <memory>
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

std::int64_t rows() { return smoke() ? 400 : 100000; }

std::string temp_path(const std::string& name) { return temp_db_path("constraints_bench", name); }

// The values of row i: a unique code (i times a constant modulo a prime
// above the row count), an altitude and a temperature inside their ranges.
std::int64_t code_of(std::int64_t i) { return (i * 7919) % 1000003; }
std::int64_t alt_of(std::int64_t i) { return i % 9000; }
double temp_of(std::int64_t i) { return static_cast<double>(i % 1000) / 10.0 - 40.0; }
std::string name_of(std::int64_t i) {
  std::string s = "flight number " + std::to_string(i);
  s.resize(20, 'x');
  return s;
}

struct KvtDb {
  KvtDb(const std::string& path, bool constraints) : path_(path) {
    remove_db_files(path_);
    exclusive_session(path_)->CreateDatabase();
    s = exclusive_session(path_);
    s->SetConnected(true);
    sync_off(*s);
    TKVTFieldDefs f;
    add_field(f, u"ID", aftInteger, 0);
    add_field(f, u"CODE", aftInteger, 0);
    add_field(f, u"ALT", aftInteger, 0);
    add_field(f, u"TEMP", aftDouble, 0);
    add_field(f, u"NAME", aftString, 40);
    TKVTIndexDefs ix;
    TKVTIndexDef* pk = add_index(ix, u"PK_T", u"ID");
    pk->FUnique = 255;
    pk->FPrimary = 255;
    TKVTIndexDef* uq = add_index(ix, u"UQ_CODE", u"CODE");
    uq->FUnique = 255;
    TKVTConstraintDefs cons;
    if (constraints) {
      AddKeyConstraintForIndexDef(*pk, cons);
      AddKeyConstraintForIndexDef(*uq, cons);
      TKVTConstraintDefCheck* alt = cons.AddCheck();
      alt->FColumnName = u"ALT";
      alt->FMinValue.SetAsInt64(-500);
      alt->FMaxValue.SetAsInt64(10000);
      TKVTConstraintDefCheck* temp = cons.AddCheck();
      temp->FColumnName = u"TEMP";
      temp->FMinValue.SetAsDouble(-60.0);
      temp->FMaxValue.SetAsDouble(80.0);
    }
    s->CreateCursor(u"T", false)->CreateTable(f, ix, cons);
    writer.reset(static_cast<TKVTLocalCursor*>(s->CreateCursor(u"T", false).release()));
    writer->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    buffer.assign(static_cast<std::size_t>(writer->FRecordBufferSize), std::byte{0});
    writer->FCurrentRecordBuffer = buffer.data();
  }
  ~KvtDb() {
    writer.reset();
    s.reset();
    remove_db_files(path_);
  }
  void insert(std::int64_t i) {
    TKVTLocalCursor& c = *writer;
    c.InternalInitRecord(c.FCurrentRecordBuffer, true);
    TKVTVariant id, code, alt, temp, name;
    id.SetAsInt64(i);
    c.SetFieldValue(id, 0, false);
    code.SetAsInt64(code_of(i));
    c.SetFieldValue(code, 1, false);
    alt.SetAsInt64(alt_of(i));
    c.SetFieldValue(alt, 2, false);
    temp.SetAsDouble(temp_of(i));
    c.SetFieldValue(temp, 3, false);
    name.SetAsString(name_of(i));
    c.SetFieldValue(name, 4, false);
    c.InternalPost(true);
    if (c.FErrorCode != 0) std::abort();
  }
  void begin() { s->StartTransaction(); }
  void commit() { s->Commit(false); }

  std::string path_;
  std::unique_ptr<TKVTLocalSession> s;
  std::unique_ptr<TKVTLocalCursor> writer;
  std::vector<std::byte> buffer;
};

struct SqliteDb {
  explicit SqliteDb(const std::string& path) : path_(path) {
    remove_db_files(path_);
    sqlite3_open(path_.c_str(), &db);
    exec("PRAGMA synchronous=OFF");
    exec("PRAGMA journal_mode=DELETE");
    exec("CREATE TABLE t(id INTEGER PRIMARY KEY, code INTEGER UNIQUE,"
         " alt INTEGER CHECK (alt BETWEEN -500 AND 10000),"
         " temp REAL CHECK (temp BETWEEN -60.0 AND 80.0), name TEXT)");
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?, ?, ?)", -1, &ins, nullptr);
  }
  ~SqliteDb() {
    sqlite3_finalize(ins);
    sqlite3_close(db);
    remove_db_files(path_);
  }
  void exec(const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
  void insert(std::int64_t i) {
    sqlite3_bind_int64(ins, 1, i);
    sqlite3_bind_int64(ins, 2, code_of(i));
    sqlite3_bind_int64(ins, 3, alt_of(i));
    sqlite3_bind_double(ins, 4, temp_of(i));
    const std::string t = name_of(i);
    sqlite3_bind_text(ins, 5, t.c_str(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(ins) != SQLITE_DONE) std::abort();
    sqlite3_reset(ins);
  }
  void begin() { exec("BEGIN"); }
  void commit() { exec("COMMIT"); }

  std::string path_;
  sqlite3* db = nullptr;
  sqlite3_stmt* ins = nullptr;
};

// rows() inserts in one transaction, a fresh database each time.
template <typename Make>
void batch_insert(benchmark::State& state, Make make) {
  const std::int64_t n = rows();
  time_on_fresh(state, make, [n](auto& db) {
    db.begin();
    for (std::int64_t i = 0; i < n; ++i) db.insert(i);
    db.commit();
  });
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_ConstrainedBatchInsert_kvt(benchmark::State& state) {
  batch_insert(state, [] { return std::make_unique<KvtDb>(temp_path("checked.db"), true); });
}
void BM_ConstrainedBatchInsert_kvt_indexes(benchmark::State& state) {
  batch_insert(state, [] { return std::make_unique<KvtDb>(temp_path("indexes.db"), false); });
}
void BM_ConstrainedBatchInsert_sqlite(benchmark::State& state) {
  batch_insert(state, [] { return std::make_unique<SqliteDb>(temp_path("checked.sqlite")); });
}

}  // namespace

BENCHMARK(BM_ConstrainedBatchInsert_kvt)
    ->Name("BM_ConstrainedBatchInsert/kvt")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(smoke() ? 1 : 3);
BENCHMARK(BM_ConstrainedBatchInsert_kvt_indexes)
    ->Name("BM_ConstrainedBatchInsert/kvt_indexes")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(smoke() ? 1 : 3);
BENCHMARK(BM_ConstrainedBatchInsert_sqlite)
    ->Name("BM_ConstrainedBatchInsert/sqlite")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(smoke() ? 1 : 3);

BENCHMARK_MAIN();

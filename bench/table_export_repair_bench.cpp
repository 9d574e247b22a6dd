// The SQL export and the repair of a disk table through a local cursor,
// against SQLite on the same rows in the same run; files in the system's
// temporary folder. Rows: ID integer (primary key), N Int64, NAME
// varchar(20), T double, D date-time, and in the BLOB variant a BLOB of 200
// bytes. Ours is opened exclusively with SyncMode::Off; SQLite runs with
// synchronous=OFF, journal_mode=DELETE.
//   BM_ExportTable/<blobs>/rows:N/kvt      ExportTableToSQL of the whole
//       table (structure, indexes, data, BLOBs): one INSERT per row in one
//       growing UTF-16 text; per row. peak_bytes: how far resident memory
//       rose during one export (in a forked child).
//   BM_ExportTable/<blobs>/rows:N/sqlite   the same INSERT script built from
//       SQLite through its C API: SELECT 'INSERT INTO t VALUES(' ||
//       quote(id) || ... || ');' stepped row by row and appended to one
//       growing text; peak_bytes likewise.
//   BM_RepairTable/rows:N/kvt              RepairTable of a healthy table
//       (a copy of the same file for each run): the copy into a new table
//       in transactions of a few thousand rows, drop, rename; per row.
//   BM_RepairTable/rows:N/sqlite           CREATE TABLE t2, INSERT INTO t2
//       SELECT * FROM t, DROP TABLE t, ALTER TABLE t2 RENAME TO t.
// N = 100,000 (400 in the test build's smoke run).
#include <malloc.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "bench/bench_sqlite_util.h"
#include "bench/bench_tables_util.h"
#include "bench/bench_util.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/date_time.h"

namespace {

using namespace kvt;
using namespace kvt::bench;

std::int64_t rows() { return smoke() ? 400 : 100000; }
constexpr std::size_t kBlobBytes = 200;

std::string temp_path(const std::string& name) { return temp_db_path("export_repair", name); }

// Large blocks always mapped and given back when freed, so that a peak
// measured in a forked child is not hidden by heap pages an earlier run
// left resident.
const int kFixedMmapThreshold = mallopt(M_MMAP_THRESHOLD, 256 * 1024);

std::string name_of(std::int64_t i) { return "flight " + std::to_string(i); }
double t_of(std::int64_t i) { return static_cast<double>(i % 10007) / 7.0; }
std::int64_t n_of(std::int64_t i) { return i * 1000003; }
std::string blob_of(std::int64_t i) {
  std::string b(kBlobBytes, '\0');
  std::uint32_t x = static_cast<std::uint32_t>(i) + 1;
  for (char& c : b) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return b;
}
void copy_file(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
}

// Our database at path with table T of rows() rows, built once per path.
void build_kvt(const std::string& path, bool blobs) {
  remove_db_files(path);
  exclusive_session(path)->CreateDatabase();
  auto s = exclusive_session(path);
  s->SetConnected(true);
  sync_off(*s);
  TKVTFieldDefs f;
  add_field(f, u"ID", aftInteger, 0);
  add_field(f, u"N", aftLargeint, 0);
  add_field(f, u"NAME", aftString, 20);
  add_field(f, u"T", aftDouble, 0);
  add_field(f, u"D", aftDateTime, 0);
  if (blobs) add_field(f, u"PIC", aftBlob, 0);
  TKVTIndexDefs ix;
  TKVTIndexDef* pk = add_index(ix, u"PK_T", u"ID");
  pk->FUnique = pk->FPrimary = 255;
  TKVTConstraintDefs cons;
  AddKeyConstraintForIndexDef(*pk, cons);
  s->CreateCursor(u"T", false)->CreateTable(f, ix, cons);
  std::unique_ptr<TKVTLocalCursor> c(
      static_cast<TKVTLocalCursor*>(s->CreateCursor(u"T", false).release()));
  std::vector<std::vector<std::byte>> buffers;
  open_with_buffer(*c, buffers);
  s->StartTransaction();
  const std::int32_t day = encode_kvt_date(2024, 5, 1);
  for (std::int64_t i = 0; i < rows(); ++i) {
    c->InternalInitRecord(c->FCurrentRecordBuffer, true);
    TKVTVariant v;
    v.SetAsInteger(static_cast<std::int32_t>(i));
    c->SetFieldValue(v, 0, false);
    TKVTVariant n;
    n.SetAsInt64(n_of(i));
    c->SetFieldValue(n, 1, false);
    TKVTVariant name;
    name.SetAsString(name_of(i));
    c->SetFieldValue(name, 2, false);
    TKVTVariant t;
    t.SetAsDouble(t_of(i));
    c->SetFieldValue(t, 3, false);
    TKVTVariant d;
    d.SetAsKVTDateTime({day + static_cast<std::int32_t>(i % 365),
                        static_cast<std::int32_t>(i % kMSecsPerDay)});
    c->SetFieldValue(d, 4, false);
    if (blobs) {
      const std::string b = blob_of(i);
      TKVTStream* w = c->InternalCreateBlobStream(true, 5, bomWrite);
      w->Write(b.data(), static_cast<std::int64_t>(b.size()));
      w->SetModified(true);
      c->InternalCloseBLOB(5);
    }
    c->InternalPost(true);
    if (c->FErrorCode != 0) std::abort();
  }
  s->Commit(false);
}

void build_sqlite(const std::string& path, bool blobs) {
  remove_db_files(path);
  SqliteConnection db(path.c_str());
  db.exec("PRAGMA synchronous=OFF");
  db.exec("PRAGMA journal_mode=DELETE");
  db.exec(blobs ? "CREATE TABLE t(id INTEGER PRIMARY KEY, n INTEGER, name TEXT, t REAL, d TEXT,"
                  " pic BLOB)"
                : "CREATE TABLE t(id INTEGER PRIMARY KEY, n INTEGER, name TEXT, t REAL, d TEXT)");
  db.prepare_insert(blobs ? "INSERT INTO t VALUES(?, ?, ?, ?, ?, ?)"
                          : "INSERT INTO t VALUES(?, ?, ?, ?, ?)");
  db.exec("BEGIN");
  for (std::int64_t i = 0; i < rows(); ++i) {
    sqlite3_bind_int64(db.ins, 1, i);
    sqlite3_bind_int64(db.ins, 2, n_of(i));
    const std::string name = name_of(i);
    sqlite3_bind_text(db.ins, 3, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_double(db.ins, 4, t_of(i));
    const std::string d = "2024-05-01 10:07:00.250";
    sqlite3_bind_text(db.ins, 5, d.c_str(), static_cast<int>(d.size()), SQLITE_TRANSIENT);
    if (blobs) {
      const std::string b = blob_of(i);
      sqlite3_bind_blob(db.ins, 6, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
    }
    db.insert_row();
  }
  db.exec("COMMIT");
}

// Template files made once per process, removed at exit.
struct Templates {
  std::string kvt[2], sqlite[2];
  Templates() {
    for (int b = 0; b < 2; ++b) {
      kvt[b] = temp_path(b ? "blobs.kvt" : "plain.kvt");
      sqlite[b] = temp_path(b ? "blobs.sqlite" : "plain.sqlite");
      build_kvt(kvt[b], b != 0);
      build_sqlite(sqlite[b], b != 0);
    }
  }
  ~Templates() {
    for (int b = 0; b < 2; ++b) {
      remove_db_files(kvt[b]);
      remove_db_files(sqlite[b]);
    }
  }
};
const Templates& templates() {
  static const Templates t;
  return t;
}

std::u16string kvt_export(const std::string& path) {
  auto s = exclusive_session(path);
  s->SetConnected(true);
  std::unique_ptr<TKVTLocalCursor> c(
      static_cast<TKVTLocalCursor*>(s->CreateCursor(u"T", false).release()));
  std::vector<std::vector<std::byte>> buffers;
  open_with_buffer(*c, buffers);
  return c->ExportTableToSQL(true, false, true, false, true, true, false, true);
}

std::string sqlite_export(const std::string& path, bool blobs) {
  SqliteConnection db(path.c_str());
  const char* sql =
      blobs ? "SELECT 'INSERT INTO t VALUES(' || quote(id) || ',' || quote(n) || ',' ||"
              " quote(name) || ',' || quote(t) || ',' || quote(d) || ',' || quote(pic) ||"
              " ');' FROM t"
            : "SELECT 'INSERT INTO t VALUES(' || quote(id) || ',' || quote(n) || ',' ||"
              " quote(name) || ',' || quote(t) || ',' || quote(d) || ');' FROM t";
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db.db, sql, -1, &st, nullptr);
  std::string out;
  while (sqlite3_step(st) == SQLITE_ROW) {
    out.append(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
               static_cast<std::size_t>(sqlite3_column_bytes(st, 0)));
    out.append("\n");
  }
  sqlite3_finalize(st);
  return out;
}

template <bool blobs>
void BM_ExportTable_kvt(benchmark::State& state) {
  const std::string& path = templates().kvt[blobs];
  std::size_t chars = 0;
  for (auto _ : state) {
    const std::u16string script = kvt_export(path);
    chars = script.size();
    benchmark::DoNotOptimize(script.data());
  }
  state.SetItemsProcessed(state.iterations() * rows());
  state.counters["script_bytes"] = static_cast<double>(chars * 2);
  state.counters["peak_bytes"] =
      static_cast<double>(peak_growth_bytes([&] { benchmark::DoNotOptimize(kvt_export(path)); }));
  benchmark::DoNotOptimize(kFixedMmapThreshold);
}

template <bool blobs>
void BM_ExportTable_sqlite(benchmark::State& state) {
  const std::string& path = templates().sqlite[blobs];
  std::size_t chars = 0;
  for (auto _ : state) {
    const std::string script = sqlite_export(path, blobs);
    chars = script.size();
    benchmark::DoNotOptimize(script.data());
  }
  state.SetItemsProcessed(state.iterations() * rows());
  state.counters["script_bytes"] = static_cast<double>(chars);
  state.counters["peak_bytes"] = static_cast<double>(
      peak_growth_bytes([&] { benchmark::DoNotOptimize(sqlite_export(path, blobs)); }));
}

struct KvtRepairRun {
  explicit KvtRepairRun(const std::string& from) : path(temp_path("repair.kvt")) {
    copy_file(from, path);
    s = exclusive_session(path);
    s->SetConnected(true);
    sync_off(*s);
  }
  ~KvtRepairRun() {
    s.reset();
    remove_db_files(path);
  }
  std::string path;
  std::unique_ptr<TKVTLocalSession> s;
};

struct SqliteRepairRun {
  explicit SqliteRepairRun(const std::string& from)
      : path(temp_path("repair.sqlite")), db((copy_file(from, path), path.c_str())) {
    db.exec("PRAGMA synchronous=OFF");
    db.exec("PRAGMA journal_mode=DELETE");
  }
  ~SqliteRepairRun() { remove_db_files(path); }
  std::string path;
  SqliteConnection db;
};

void BM_RepairTable_kvt(benchmark::State& state) {
  const std::string& from = templates().kvt[0];
  time_on_fresh(
      state, [&] { return std::make_unique<KvtRepairRun>(from); },
      [](KvtRepairRun& r) {
        std::unique_ptr<TKVTLocalCursor> c(
            static_cast<TKVTLocalCursor*>(r.s->CreateCursor(u"T", false).release()));
        c->FExclusive = true;
        std::u16string log;
        if (!c->RepairTable(log, nullptr, nullptr) || !log.empty()) std::abort();
      },
      [](KvtRepairRun&) {});
  state.SetItemsProcessed(state.iterations() * rows());
}

void BM_RepairTable_sqlite(benchmark::State& state) {
  const std::string& from = templates().sqlite[0];
  time_on_fresh(
      state, [&] { return std::make_unique<SqliteRepairRun>(from); },
      [](SqliteRepairRun& r) {
        r.db.exec("CREATE TABLE t2(id INTEGER PRIMARY KEY, n INTEGER, name TEXT, t REAL, d TEXT)");
        r.db.exec("INSERT INTO t2 SELECT * FROM t");
        r.db.exec("DROP TABLE t");
        r.db.exec("ALTER TABLE t2 RENAME TO t");
      },
      [](SqliteRepairRun&) {});
  state.SetItemsProcessed(state.iterations() * rows());
}

const std::string kRows = "rows:" + std::to_string(rows());

}  // namespace

BENCHMARK_TEMPLATE(BM_ExportTable_kvt, false)
    ->Name("BM_ExportTable/plain/" + kRows + "/kvt")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(smoke() ? 1 : 3);
BENCHMARK_TEMPLATE(BM_ExportTable_sqlite, false)
    ->Name("BM_ExportTable/plain/" + kRows + "/sqlite")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(smoke() ? 1 : 3);
BENCHMARK_TEMPLATE(BM_ExportTable_kvt, true)
    ->Name("BM_ExportTable/blobs/" + kRows + "/kvt")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(smoke() ? 1 : 3);
BENCHMARK_TEMPLATE(BM_ExportTable_sqlite, true)
    ->Name("BM_ExportTable/blobs/" + kRows + "/sqlite")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(smoke() ? 1 : 3);
BENCHMARK(BM_RepairTable_kvt)
    ->Name("BM_RepairTable/" + kRows + "/kvt")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_RepairTable_sqlite)
    ->Name("BM_RepairTable/" + kRows + "/sqlite")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

BENCHMARK_MAIN();

// The flight database against SQLite on the same flights in the same run,
// on disk databases in the system's temporary folder with each side's
// default durability. Flights: 100,000 SD records of one model from a fixed
// seed (flight number, date and time, eight battery IDs, ten 32-bit values,
// two voltages), stored into tFlights with its three indexes (ID,
// ModelIDHEX, ModelID).
//   BM_FlightInsert/kvt_flightdb_autocommit  each record through the flight
//       database's insert (the record decoded, Insert, 24 fields, Post),
//       every Post its own committed change; per flight.
//   BM_FlightInsert/sqlite_autocommit        the same rows by a prepared
//       insert into the same schema, each its own transaction; per flight.
//   BM_FlightInsert/kvt_flightdb_transaction and /sqlite_transaction: the
//       same inside one transaction.
// The row count is checked once after each run.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "app/db/ZuMEKflightDatabase.h"
#include "app/db/model_id.h"
#include "app/db/tests/flight_record.h"
#include "bench/bench_sqlite_util.h"
#include "bench/bench_util.h"
#include "engine/components/KVTMain.h"
#include "platform/core/date_time.h"

namespace {

using namespace kvt::bench;
namespace fs = std::filesystem;

constexpr double kModel = 45092.51234;  // the model's creation date-time

std::int64_t flight_count() { return smoke() ? 300 : 100000; }

// The SD records, made once from a fixed seed.
const std::vector<logger::TSDCARDdataBuf>& records() {
  static const std::vector<logger::TSDCARDdataBuf> all = [] {
    std::mt19937 rng(20260613);
    std::vector<logger::TSDCARDdataBuf> v(static_cast<std::size_t>(flight_count()));
    for (std::size_t i = 0; i < v.size(); ++i) {
      app::test::Flight f;
      f.number = static_cast<std::uint32_t>(i + 1);
      f.day = static_cast<std::uint8_t>(1 + rng() % 28);
      f.month = static_cast<std::uint8_t>(1 + rng() % 12);
      f.year = static_cast<std::uint8_t>(20 + rng() % 6);
      f.hour = static_cast<std::uint8_t>(rng() % 24);
      f.minute = static_cast<std::uint8_t>(rng() % 60);
      f.second = static_cast<std::uint8_t>(rng() % 60);
      for (double& b : f.bat_ids) b = rng() % 4 ? 0.0 : 44000.0 + (rng() % 100000) / 100.0;
      for (std::uint32_t& x : f.values) x = rng() % 100000;
      f.voltage_min = static_cast<std::uint16_t>(3300 + rng() % 500);
      f.voltage_max = static_cast<std::uint16_t>(3800 + rng() % 500);
      app::test::write_flight_record(v[i], f);
    }
    return v;
  }();
  return all;
}

// A flight database in a fresh folder.
struct KvtFlights {
  KvtFlights() : dir_(temp_db_path("flight_db_bench", "kvt")) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    model.Model.Created = kModel;
    db = std::make_unique<app::TZuMEKflightDb>(dir_, app::LoggerRecords{model, tag, eeprom, sd});
    db->DBfileOpenIfNotExistsCreate();
  }
  ~KvtFlights() {
    db.reset();
    fs::remove_all(dir_);
  }
  void insert_all() {
    for (const logger::TSDCARDdataBuf& r : records()) {
      sd.Data = r.Data;
      db->InsertNewZuMEKFlight();
    }
  }
  std::int64_t rows() {
    std::int64_t n = 0;
    kvt::TKVTTable& t = *db->KVTTableFlights;
    for (t.First(); !t.Eof(); t.Next()) ++n;
    return n;
  }

  kvt::KVTMainScope main_;
  fs::path dir_;
  logger::TZuMEKdataStruct model;
  logger::TKesuNuVEKstruct tag;
  logger::TNuVEKdataArrayStruct eeprom;
  logger::TSDCARDdataBuf sd;
  std::unique_ptr<app::TZuMEKflightDb> db;
};

struct SqliteFlights : SqliteConnection {
  SqliteFlights() : SqliteConnection(path().c_str()) {
    exec("CREATE TABLE tFlights (ID INTEGER, ModelID REAL, ModelIDHEX INTEGER, FlightDateTime REAL,"
         " BatID0 REAL, BatID1 REAL, BatID2 REAL, BatID3 REAL, BatID4 REAL, BatID5 REAL, BatID6 REAL,"
         " BatID7 REAL, TimeOnUSB INTEGER, TimeNoMove INTEGER, TimeNormal INTEGER, Time3D INTEGER,"
         " AccelTresNoMove INTEGER, AccelTresNormal INTEGER, AccelTres3D INTEGER, AccelXGmax INTEGER,"
         " AccelYGmax INTEGER, AccelZGmax INTEGER, VoltageMin INTEGER, VoltageMax INTEGER)");
    exec("CREATE INDEX ByID ON tFlights (ID)");
    exec("CREATE INDEX ByModelIDHEX ON tFlights (ModelIDHEX)");
    exec("CREATE INDEX ByModelID ON tFlights (ModelID)");
    prepare_insert("INSERT INTO tFlights VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
  }
  ~SqliteFlights() { remove_db_files(path()); }
  static std::string path() { return temp_db_path("flight_db_bench", "flights.sqlite"); }
  // The same decoding of the record as the flight database's insert.
  void insert(const std::uint8_t* r) {
    sqlite3_bind_int(ins, 1, static_cast<int>(logger::le_u32(r + 4)));
    sqlite3_bind_double(ins, 2, kModel);
    sqlite3_bind_int64(ins, 3, app::id_low_bits(kModel));
    const auto when = plat::encode_date_time({2000 + r[10], r[9], r[8], r[12], r[13], r[14], 0});
    if (!when) std::abort();
    sqlite3_bind_double(ins, 4, *when);
    for (int k = 0; k < 8; ++k) sqlite3_bind_double(ins, 5 + k, logger::le_f64(r + 16 + 8 * k));
    for (int i = 0; i < 10; ++i) sqlite3_bind_int(ins, 13 + i, static_cast<int>(logger::le_u32(r + 80 + 4 * i)));
    sqlite3_bind_int(ins, 23, logger::le_u16(r + 120));
    sqlite3_bind_int(ins, 24, logger::le_u16(r + 122));
    insert_row();
  }
  void insert_all() {
    for (const logger::TSDCARDdataBuf& r : records()) insert(r.Data.data());
  }
  std::int64_t rows() const {
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM tFlights", -1, &q, nullptr);
    sqlite3_step(q);
    const std::int64_t n = sqlite3_column_int64(q, 0);
    sqlite3_finalize(q);
    return n;
  }
};

template <typename Db>
void run(benchmark::State& state, bool one_transaction) {
  records();  // made before the timed loop
  time_on_fresh(
      state, [] { return std::make_unique<Db>(); },
      [one_transaction](Db& db) {
        if constexpr (std::is_same_v<Db, KvtFlights>) {
          if (one_transaction) db.db->KVTDatabase1->StartTransaction();
          db.insert_all();
          if (one_transaction) db.db->KVTDatabase1->Commit();
        } else {
          if (one_transaction) db.exec("BEGIN");
          db.insert_all();
          if (one_transaction) db.exec("COMMIT");
        }
      },
      [&state](Db& db) {
        if (db.rows() != flight_count()) state.SkipWithError("wrong row count");
      });
  state.SetItemsProcessed(state.iterations() * flight_count());
}

void BM_kvt_autocommit(benchmark::State& state) { run<KvtFlights>(state, false); }
void BM_sqlite_autocommit(benchmark::State& state) { run<SqliteFlights>(state, false); }
void BM_kvt_transaction(benchmark::State& state) { run<KvtFlights>(state, true); }
void BM_sqlite_transaction(benchmark::State& state) { run<SqliteFlights>(state, true); }

}  // namespace

BENCHMARK(BM_kvt_autocommit)->Name("BM_FlightInsert/kvt_flightdb_autocommit")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_sqlite_autocommit)->Name("BM_FlightInsert/sqlite_autocommit")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_kvt_transaction)->Name("BM_FlightInsert/kvt_flightdb_transaction")->Unit(benchmark::kMillisecond)->Iterations(smoke() ? 1 : 3);
BENCHMARK(BM_sqlite_transaction)->Name("BM_FlightInsert/sqlite_transaction")->Unit(benchmark::kMillisecond)->Iterations(smoke() ? 1 : 3);

BENCHMARK_MAIN();

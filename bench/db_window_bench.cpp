// The database window's queries, grid reads and exports on seeded flight
// databases of 1,000, 10,000 and 100,000 flights with 50 models, against
// SQLite running the standard-SQL equivalents on the same rows in the same
// run (the argument is the flight count; the growth between sizes shows
// whether the join finds models by their index).
//   BM_DbWindow<query>/kvt/<n>      the window's SQL text through the query
//       component, opened and read to its end.
//   BM_DbWindow<query>/sqlite/<n>   the equivalent statement stepped to its
//       end. Queries: SearchAll (the flight search over all models),
//       SearchCategoryYear (one category in one year), Total (its total
//       time), Chart (flights per model name), ModelDetails (one model's
//       flight time and count), BatteryTime (one battery's flight time).
//   BM_DbWindowServiceSums/<kvt|sqlite>/<n>  the model details' service
//       sums (costs and time of one model's service table of n / 100
//       actions, the app's two SUM texts), against the same sums in SQLite.
//   BM_DbWindowFetchBlock/kvt/<n>   one block of 256 rows of the open
//       search read through the row reader with the display formatters.
//   BM_DbWindowExport/{txt,csv}/<n> the export of the search to a file,
//       against BM_DbWindowExport/plain_write/<n>, a buffered write of the
//       same bytes. Per row.
// Data from a fixed seed, seeded once per size before its timed loops; the
// row counts are checked once.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "app/db/ZuMEKflightDatabase.h"
#include "app/db/ZuMEKserviceDatabase.h"
#include "app/db/grid_export.h"
#include "app/db/model_id.h"
#include "app/db/tests/flight_record.h"
#include "bench/bench_sqlite_util.h"
#include "bench/bench_util.h"
#include "engine/components/KVTMain.h"
#include "engine/components/framework/row_reader.h"
#include "engine/foundation/value_text.h"
#include "engine/query/KVTQuery.h"
#include "platform/core/date_time.h"

namespace {

using namespace kvt::bench;
namespace fs = std::filesystem;

// Flights pick their model with rng() % kModels, so model indices run 0 to 49 and every index can
// own flights.
constexpr int kModels = 50;
// Each model index maps to its own fractional value, used as the model's Created, UsedSince and
// SQLite ID; app::id_low_bits of it gives the ModelIDHEX both databases store.
double model_id(int m) { return 44000.0 + m * 7.123456789; }
double battery_id(int b) { return 43000.0 + b * 3.3333333; }
// The bounds of 2023 in the same date-time encoding as each flight's FlightDateTime. Seeded years
// run 2021 to 2024, so the year filter keeps about a quarter of the flights.
const double kYearStart = *plat::encode_date_time({2023, 1, 1, 0, 0, 0, 0});
const double kYearEnd = *plat::encode_date_time({2023, 12, 31, 23, 59, 59, 0});

// The window's texts (the search over the derived table, as the window
// builds it) and their SQLite equivalents.
const std::string kJoin = "(SELECT * FROM tFlights JOIN tModels ON tFlights.ModelID=tModels.ID)";
// Builds the category-and-year WHERE clause. The comparisons are strict, so a flight at exactly
// kYearStart or kYearEnd is left out on both sides.
std::string category_year_where(bool kvt) {
  // Each UTF-16 unit of the float text is narrowed to one char, which keeps the text unchanged
  // only for ASCII characters. The query component gets the number as a quoted literal, while
  // SQLite gets it bare.
  const auto lit = [kvt](double v) {
    std::u16string t = kvt::float_text(v);
    const std::string s(t.begin(), t.end());
    return kvt ? "'" + s + "'" : s;
  };
  return "(TblTmp.Type=0)AND (TblTmp.FlightDateTime>" + lit(kYearStart) + ") AND (TblTmp.FlightDateTime<" +
         lit(kYearEnd) + ")";
}
// One benchmarked query: the text given to the query component and the SQLite text expected to
// return the same number of rows.
struct Query {
  const char* name;
  std::string kvt, sqlite;
};
// Rebuilt on every call. Callers index the result, and FetchBlock and Export take entry 0, so
// SearchAll must stay first.
std::vector<Query> queries() {
  // The window's grid text. It differs from the SQLite text below only in the bracketed
  // [FlightTime] alias.
  const std::string all_grid =
      "SELECT tFlights.FlightDateTime, tModels.Name,(tFlights.TimeNoMove + tFlights.TimeNormal + tFlights.Time3D) "
      "as [FlightTime],tFlights.*, tModels.* FROM tFlights JOIN tModels ON tFlights.ModelID=tModels.ID ORDER BY "
      "FlightDateTime;";
  const std::string sqlite_all =
      "SELECT tFlights.FlightDateTime, tModels.Name,(tFlights.TimeNoMove + tFlights.TimeNormal + tFlights.Time3D) "
      "as FlightTime,tFlights.*, tModels.* FROM tFlights JOIN tModels ON tFlights.ModelID=tModels.ID ORDER BY "
      "FlightDateTime;";
  // One template for both sides; the flag picks the alias quoting and, through
  // category_year_where, the literal quoting.
  const auto cat_grid = [](bool kvt) {
    return "SELECT TblTmp.FlightDateTime, TblTmp.Name,(TblTmp.TimeNoMove + TblTmp.TimeNormal + TblTmp.Time3D) as " +
           std::string(kvt ? "[FlightTime]" : "FlightTime") + ",TblTmp.* FROM " + kJoin + " AS TblTmp WHERE " +
           category_year_where(kvt) + " ORDER BY FlightDateTime;";
  };
  // Total and Chart read the join as the derived table TblOut, with identical text on both sides.
  const std::string tbl_out = kJoin + " AS TblOut";
  // Model 7 is the model used by ModelDetails, and it also owns the service table, so its low bits
  // are written here as decimal text.
  const std::string hex = std::to_string(app::id_low_bits(model_id(7)));
  // Battery 1's text. BatteryTime quotes it for the query component and compares it as a bare
  // number in SQLite.
  std::u16string bat16 = kvt::float_text(battery_id(1));
  const std::string bat(bat16.begin(), bat16.end());
  return {
      {"SearchAll", all_grid, sqlite_all},
      {"SearchCategoryYear", cat_grid(true), cat_grid(false)},
      {"Total",
       "SELECT (SUM(TblOut.TimeNoMove) + SUM(TblOut.TimeNormal) + SUM(TblOut.Time3D)) as FlightTotalTime FROM " +
           tbl_out + ";",
       "SELECT (SUM(TblOut.TimeNoMove) + SUM(TblOut.TimeNormal) + SUM(TblOut.Time3D)) as FlightTotalTime FROM " +
           tbl_out + ";"},
      {"Chart", "SELECT Name, COUNT(*) as Count FROM " + tbl_out + " GROUP BY Name ORDER BY Count DESC;",
       "SELECT Name, COUNT(*) as Count FROM " + tbl_out + " GROUP BY Name ORDER BY Count DESC;"},
      {"ModelDetails",
       "SELECT SUM(TimeNoMove)+SUM(TimeNormal) + SUM(Time3D) as FlightTime FROM tFlights WHERE ModelIDHEX=" + hex + ";",
       "SELECT SUM(TimeNoMove)+SUM(TimeNormal) + SUM(Time3D) as FlightTime FROM tFlights WHERE ModelIDHEX=" + hex + ";"},
      {"BatteryTime",
       "SELECT SUM(TimeNoMove)+SUM(TimeNormal) + SUM(Time3D) as FlightTime FROM tFlights WHERE BatID1='" + bat + "';",
       "SELECT SUM(TimeNoMove)+SUM(TimeNormal) + SUM(Time3D) as FlightTime FROM tFlights WHERE BatID1=" + bat + ";"},
  };
}

// Widens each char to one UTF-16 unit, so it is meant for the ASCII texts built in this file.
std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Both databases with the same models and flights.
struct Seeded {
  // One directory per flight count, removed and recreated so that no rows from an earlier run
  // survive into the seed.
  explicit Seeded(std::int64_t flights) : dir(temp_db_path("db_window_bench", std::to_string(flights))) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The Insert calls below take no arguments; the loops set data.Model and sd before each one.
    db = std::make_unique<app::TZuMEKflightDb>(dir, app::LoggerRecords{data, tag, eeprom, sd});
    db->DBfileOpenIfNotExistsCreate();
    // The SQLite database lives in the same directory, so the destructor's remove_all deletes it
    // too.
    sqlite = std::make_unique<SqliteConnection>((dir / "peer.sqlite").c_str());
    sqlite->exec("CREATE TABLE tModels (ID REAL, IDHEX INTEGER, Name TEXT, Type INTEGER, UsedSince REAL,"
                 " PilotName TEXT, PilotResidence TEXT, PilotEmail TEXT, PilotPhone TEXT, AddedStarts INTEGER,"
                 " AddedTime INTEGER)");
    // The index on the model ID serves the join. The header comment relies on it, and on the two
    // flight indexes below, to compare how both sides grow with size.
    sqlite->exec("CREATE INDEX MByID ON tModels (ID)");
    sqlite->exec("CREATE TABLE tFlights (ID INTEGER, ModelID REAL, ModelIDHEX INTEGER, FlightDateTime REAL,"
                 " BatID0 REAL, BatID1 REAL, BatID2 REAL, BatID3 REAL, BatID4 REAL, BatID5 REAL, BatID6 REAL,"
                 " BatID7 REAL, TimeOnUSB INTEGER, TimeNoMove INTEGER, TimeNormal INTEGER, Time3D INTEGER,"
                 " AccelTresNoMove INTEGER, AccelTresNormal INTEGER, AccelTres3D INTEGER, AccelXGmax INTEGER,"
                 " AccelYGmax INTEGER, AccelZGmax INTEGER, VoltageMin INTEGER, VoltageMax INTEGER)");
    sqlite->exec("CREATE INDEX FByModelIDHEX ON tFlights (ModelIDHEX)");
    sqlite->exec("CREATE INDEX FByModelID ON tFlights (ModelID)");
    // Both loads run inside one transaction each, so rows are not committed one at a time.
    // SQLite's transaction is still open when the service rows go in, and is closed by the COMMIT
    // after them.
    sqlite->exec("BEGIN");
    db->KVTDatabase1->StartTransaction();
    sqlite3_stmt* model_ins = nullptr;
    // The six trailing columns are fixed empty texts and zeros, and only the first five are bound
    // per model.
    sqlite3_prepare_v2(sqlite->db, "INSERT INTO tModels VALUES (?,?,?,?,?,'','','','',0,0)", -1, &model_ins, nullptr);
    for (int m = 0; m < kModels; ++m) {
      data.Model.Created = model_id(m);
      // Indices 40 to 49 reuse the names of 0 to 9, so Chart's GROUP BY Name yields 40 groups for
      // 50 models.
      data.Model.Name = u"Model " + u16(std::to_string(m % 40));  // some names shared
      data.Model.uType = static_cast<std::uint8_t>(m % 6);
      data.Model.UsedSince = model_id(m);
      db->InsertNewZuMEKModel();
      sqlite3_bind_double(model_ins, 1, model_id(m));
      sqlite3_bind_int64(model_ins, 2, app::id_low_bits(model_id(m)));
      const std::string name = "Model " + std::to_string(m % 40);
      sqlite3_bind_text(model_ins, 3, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(model_ins, 4, m % 6);
      sqlite3_bind_double(model_ins, 5, model_id(m));
      // Any failed seed insert stops the run instead of timing a partial table.
      if (sqlite3_step(model_ins) != SQLITE_DONE) std::abort();
      sqlite3_reset(model_ins);
    }
    sqlite3_finalize(model_ins);
    sqlite->prepare_insert("INSERT INTO tFlights VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    // A fixed seed, and a fixed order of rng() calls per flight, give the same rows in every run
    // and in both databases.
    std::mt19937 rng(20261213);
    for (std::int64_t i = 0; i < flights; ++i) {
      app::test::Flight f;
      f.number = static_cast<std::uint32_t>(i + 1);
      // Days stop at 28 so that every month gives a valid date. Years 21 to 24 become 2021 to 2024
      // at the encode below.
      f.day = static_cast<std::uint8_t>(1 + rng() % 28);
      f.month = static_cast<std::uint8_t>(1 + rng() % 12);
      f.year = static_cast<std::uint8_t>(21 + rng() % 4);
      f.hour = static_cast<std::uint8_t>(rng() % 24);
      f.minute = static_cast<std::uint8_t>(rng() % 60);
      f.second = static_cast<std::uint8_t>(rng() % 60);
      // When rng() % 3 is non-zero (two cases in three) the slot is NaN; otherwise a second draw
      // picks one of 8 batteries.
      for (double& b : f.bat_ids) b = rng() % 3 ? std::nan("") : battery_id(static_cast<int>(rng() % 8));
      for (std::uint32_t& x : f.values) x = rng() % 1000;
      // The model is drawn after the record fields, so the same draw order feeds both databases.
      const int m = static_cast<int>(rng() % kModels);
      app::test::write_flight_record(sd, f);
      // The flight is tied to its model by setting data.Model.Created before the insert.
      data.Model.Created = model_id(m);
      db->InsertNewZuMEKFlight();
      // Encoded the same way as kYearStart and kYearEnd, so the year filter compares like with
      // like.
      const double when = *plat::encode_date_time({2000 + f.year, f.month, f.day, f.hour, f.minute, f.second, 0});
      sqlite3_stmt* s = sqlite->ins;
      sqlite3_bind_int64(s, 1, f.number);
      sqlite3_bind_double(s, 2, model_id(m));
      sqlite3_bind_int64(s, 3, app::id_low_bits(model_id(m)));
      sqlite3_bind_double(s, 4, when);
      // Columns 5 to 12 take the eight battery slots, and 13 to 22 take the ten values, from
      // TimeOnUSB to AccelZGmax.
      for (int k = 0; k < 8; ++k) sqlite3_bind_double(s, 5 + k, f.bat_ids[k]);
      for (int v = 0; v < 10; ++v) sqlite3_bind_int(s, 13 + v, static_cast<int>(f.values[v]));
      sqlite3_bind_int(s, 23, f.voltage_min);
      sqlite3_bind_int(s, 24, f.voltage_max);
      sqlite->insert_row();
    }
    db->KVTDatabase1->Commit();
    sqlite->exec("CREATE TABLE tService (ID INTEGER, Date REAL, Subject TEXT, ActionType INTEGER,"
                 " Costs INTEGER, TimeSpent INTEGER, Comments TEXT)");
    service = std::make_unique<app::TZuMEKserviceDb>(dir);
    service->DBfileOpenIfNotExistsCreate();
    service_table = app::id_hex(model_id(7), 12);
    service->DBcreateOrOpenTableIfExists(service_table);
    // n / 100 service actions, at least one: 1,000 flights give 10, 100,000 give 1,000, and the
    // smoke size 300 gives 3.
    for (std::int64_t i = 0; i < std::max<std::int64_t>(flights / 100, 1); ++i) {
      app::ServiceActionEditors e;
      // Action dates start at model 7's value and step by 1.0 each.
      e.Date = model_id(7) + static_cast<double>(i);
      e.Subject = u"Service " + u16(std::to_string(i));
      e.ActionType = static_cast<int>(i % 4);
      // The editors take costs (100 to 999) and time spent (1 to 30) as text, while SQLite gets
      // the same numbers as integers, so both SUMs add equal values.
      e.Costs = u16(std::to_string(100 + i % 900));
      e.TimeSpent = u16(std::to_string(1 + i % 30));
      service->InsertNewServiceAction(e);
      sqlite->exec(("INSERT INTO tService VALUES (" + std::to_string(i + 1) + ", " +
                    std::to_string(e.Date) + ", 'Service " + std::to_string(i) + "', " +
                    std::to_string(i % 4) + ", " + std::to_string(100 + i % 900) + ", " +
                    std::to_string(1 + i % 30) + ", '')")
                       .c_str());
    }
    sqlite->exec("COMMIT");
    // One query object serves every open() on the flight database.
    query = std::make_unique<kvt::TKVTQuery>();
    query->SetDatabaseName(app::kFlightDbName);
  }
  // The service database, query and both connections are closed before the directory holding their
  // files is removed.
  ~Seeded() {
    service.reset();
    query.reset();
    sqlite.reset();
    db.reset();
    fs::remove_all(dir);
  }
  // Closes any previous result set and replaces the SQL text before opening, so the same object
  // can run each benchmark's text in turn.
  void open(const std::string& sql) {
    query->Close();
    query->SQL().Clear();
    query->SQL().Add(u16(sql + "\n\r"));
    query->Open();
  }

  fs::path dir;
  logger::TZuMEKdataStruct data;
  logger::TKesuNuVEKstruct tag;
  logger::TNuVEKdataArrayStruct eeprom;
  logger::TSDCARDdataBuf sd;
  std::unique_ptr<app::TZuMEKflightDb> db;
  std::unique_ptr<SqliteConnection> sqlite;
  std::unique_ptr<kvt::TKVTQuery> query;
  std::unique_ptr<app::TZuMEKserviceDb> service;
  std::u16string service_table;
};

// The engine's state and the seeded databases, made on first use and
// freed by main() before the engine's own statics go.
struct BenchState {
  // Created lazily by seeded(), before the first Seeded needs the engine.
  std::unique_ptr<kvt::KVTMainScope> engine;
  std::map<std::int64_t, std::unique_ptr<Seeded>> seeded;
};
// Points at main's local BenchState for the lifetime of the run.
BenchState* g_state = nullptr;

// Keeps at most one size seeded. A new size frees the old one, which is why registration groups
// all benchmarks of a size together.
Seeded& seeded(std::int64_t flights) {
  if (!g_state->engine) g_state->engine = std::make_unique<kvt::KVTMainScope>();
  if (!g_state->seeded.contains(flights)) {
    g_state->seeded.clear();  // the previous size's database closes first
    g_state->seeded[flights] = std::make_unique<Seeded>(flights);
  }
  return *g_state->seeded[flights];
}

// Reopens the text on every call, so parsing and opening are timed along with reading every row
// through First, Next and Eof.
std::int64_t kvt_rows(Seeded& s, const std::string& sql) {
  s.open(sql);
  std::int64_t n = 0;
  for (s.query->First(); !s.query->Eof(); s.query->Next()) ++n;
  return n;
}

// Prepares on every call, matching the reopen on the query side; a statement SQLite rejects aborts
// the run.
std::int64_t sqlite_rows(Seeded& s, const std::string& sql) {
  sqlite3_stmt* q = nullptr;
  if (sqlite3_prepare_v2(s.sqlite->db, sql.c_str(), -1, &q, nullptr) != SQLITE_OK) std::abort();
  std::int64_t n = 0;
  while (sqlite3_step(q) == SQLITE_ROW) ++n;
  sqlite3_finalize(q);
  return n;
}

void BM_Query(benchmark::State& state, std::size_t which, bool kvt_side) {
  Seeded& s = seeded(state.range(0));
  const Query q = queries()[which];
  std::int64_t rows = 0;
  // Only the last iteration's row count is kept for the check below.
  for (auto _ : state) rows = kvt_side ? kvt_rows(s, q.kvt) : sqlite_rows(s, q.sqlite);
  // The cross-check runs once, after the timed loop. For the one-row aggregate queries it compares
  // only counts (1 against 1), not the sums themselves.
  if (rows != (kvt_side ? sqlite_rows(s, q.sqlite) : kvt_rows(s, q.kvt))) state.SkipWithError("row counts differ");
  state.counters["rows"] = static_cast<double>(rows);
  // Items are flights in the database, not rows returned, so rates compare across queries of the
  // same size.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Both sides add the cost sum and the time sum into one number; only DoNotOptimize uses it.
void BM_ServiceSums(benchmark::State& state, bool kvt_side) {
  Seeded& s = seeded(state.range(0));
  std::int64_t sums = 0;
  for (auto _ : state) {
    if (kvt_side) {
      sums = s.service->GetServiceCostTotalForTable(s.service_table) +
             s.service->GetServiceTimeTotalForTable(s.service_table);
    } else {
      sums = 0;
      for (const char* sql : {"SELECT SUM(Costs) as CostTotal FROM tService;",
                              "SELECT SUM(TimeSpent) as TimeTotal FROM tService;"}) {
        sqlite3_stmt* q = nullptr;
        if (sqlite3_prepare_v2(s.sqlite->db, sql, -1, &q, nullptr) != SQLITE_OK) std::abort();
        // SUM over a table yields one row. The table is never empty here, since at least one
        // action is seeded.
        if (sqlite3_step(q) == SQLITE_ROW) sums += sqlite3_column_int64(q, 0);
        sqlite3_finalize(q);
      }
    }
  }
  benchmark::DoNotOptimize(sums);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The search is opened once, outside the loop, so each iteration times only reading and formatting
// one block.
void BM_FetchBlock(benchmark::State& state) {
  Seeded& s = seeded(state.range(0));
  s.open(queries()[0].kvt);
  // With these handlers set, DisplayText of the date and flight-time fields goes through the app's
  // conversions.
  s.query->FieldByName(u"FlightDateTime").OnGetText = &app::TZuMEKflightDb::DoubleToDateTimeGetText;
  s.query->FieldByName(u"FlightTime").OnGetText = &app::TZuMEKflightDb::DoubleToTimeGetText;
  kvt::dbf::RowReader reader(*s.query);
  // The bookmark of the last row read; when empty, the next Read starts from the first row.
  std::optional<kvt::dbf::Bookmark> after;
  std::int64_t texts = 0;
  for (auto _ : state) {
    const std::int32_t got = reader.Read(after, 256, [&](const kvt::dbf::Bookmark& b) {
      // Every field's display text is built for each row, and the total length is kept so the work
      // is not optimized away.
      for (std::int32_t i = 0; i < s.query->FieldCount(); ++i) texts += static_cast<std::int64_t>(s.query->Fields(i).DisplayText().size());
      after = b;
    });
    // A short block means the end was reached, so reading restarts. With 1,000 flights the blocks
    // are 256, 256, 256 and 232, and then 256 again from the top; each still counts as 256 items.
    if (got < 256) after.reset();
  }
  benchmark::DoNotOptimize(texts);
  state.SetItemsProcessed(state.iterations() * 256);
}

// kind selects the benchmark: 0 is the TXT export, 1 the CSV export, 2 the plain write of the CSV
// bytes.
void BM_Export(benchmark::State& state, int kind) {
  Seeded& s = seeded(state.range(0));
  s.open(queries()[0].kvt);
  std::vector<app::ExportColumn> columns;
  // The flag is set for the first 27 fields and cleared for the rest, the same for every kind.
  for (std::int32_t i = 0; i < s.query->FieldCount(); ++i) columns.push_back({s.query->Fields(i).FieldName(), i < 27});
  // Overwritten by each iteration and removed with the seeded directory.
  const std::string out = (s.dir / "export.out").string();
  std::string bytes;
  // The baseline exports the CSV once, untimed, and writes back exactly those bytes, so both sides
  // write the same amount.
  if (kind == 2) {
    app::ExportCSV(*s.query, columns, out);
    std::ifstream in(out, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  for (auto _ : state) {
    if (kind == 0) {
      app::ExportTXT(*s.query, columns, out);
    } else if (kind == 1) {
      app::ExportCSV(*s.query, columns, out);
    } else {
      std::FILE* f = std::fopen(out.c_str(), "wb");
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      // The flush and fdatasync make each iteration's write reach the disk rather than stop in
      // buffers.
      std::fflush(f);
      fdatasync(fileno(f));
      std::fclose(f);
    }
  }
  // Items are flight rows, so the rate is per exported row.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Registered size by size: one flight database of a name is open at a
// time, so each size is seeded once and freed before the next.
void register_all() {
  // Smoke mode runs one small size and one iteration of each benchmark.
  const std::vector<std::int64_t> sizes = smoke() ? std::vector<std::int64_t>{300}
                                                  : std::vector<std::int64_t>{1000, 10000, 100000};
  const std::vector<Query> qs = queries();
  const auto finish = [](benchmark::internal::Benchmark* b, std::int64_t n) {
    b->Arg(n)->Unit(benchmark::kMillisecond);
    if (smoke()) b->Iterations(1);
  };
  // All benchmarks of one size are registered before the next size, so each size is seeded once.
  for (std::int64_t n : sizes) {
    // Each query is registered with the query-component side first, then SQLite; the argument n is
    // appended to the name.
    for (std::size_t i = 0; i < qs.size(); ++i)
      for (bool kvt_side : {true, false})
        finish(benchmark::RegisterBenchmark(
                   (std::string("BM_DbWindow") + qs[i].name + (kvt_side ? "/kvt" : "/sqlite")).c_str(),
                   [i, kvt_side](benchmark::State& st) { BM_Query(st, i, kvt_side); }),
               n);
    for (bool kvt_side : {true, false})
      finish(benchmark::RegisterBenchmark(kvt_side ? "BM_DbWindowServiceSums/kvt" : "BM_DbWindowServiceSums/sqlite",
                                          [kvt_side](benchmark::State& st) { BM_ServiceSums(st, kvt_side); }),
             n);
    finish(benchmark::RegisterBenchmark("BM_DbWindowFetchBlock/kvt", BM_FetchBlock), n);
    // Exports run only at the largest size: 100,000 flights, or 300 in smoke mode.
    if (n == sizes.back()) {
      const char* names[] = {"BM_DbWindowExport/txt", "BM_DbWindowExport/csv", "BM_DbWindowExport/plain_write"};
      for (int k = 0; k < 3; ++k)
        finish(benchmark::RegisterBenchmark(names[k], [k](benchmark::State& st) { BM_Export(st, k); }), n);
    }
  }
}

}  // namespace

// Benchmarks are registered before Initialize parses the flags, so the usual filters apply to
// them.
int main(int argc, char** argv) {
  BenchState state;
  g_state = &state;
  register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The seeded databases are freed before the engine scope, then the engine scope itself, both
  // before main returns.
  state.seeded.clear();
  state.engine.reset();
  return 0;
}

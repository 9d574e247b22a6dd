// The flight program's SELECT texts, verbatim, on a small flight and
// service database: 50 flights of 3 models (two share a name) with 4
// batteries. Each text gives the rows and column names the program reads:
// the flight numbers stored for a model, a battery by its ID, the models
// ordered by name (with the GROUP BY that stands after ORDER BY ignored),
// flight times and counts, the batteries, the joined flight list with its
// renamed duplicate columns, and the service sums, also of an empty table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/components/KVTSessionList.h"
#include "engine/components/KVTTable.h"
#include "engine/components/tests/component_test_util.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/query/KVTQuery.h"
#include "platform/core/utf.h"

namespace kvt {
namespace flight_texts_query_test {
namespace {

// The low 32 bits of a double's bit pattern, as the program keys models.
std::uint32_t low_bits(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return static_cast<std::uint32_t>(bits);
}
// The whole 64-bit pattern in uppercase hexadecimal, zero-padded to at least 12 digits.
// make_service names each model's service table with it, and ServiceSumsAlsoOfAnEmptyTable puts it
// in brackets after FROM.
std::u16string hex_name(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%012llX", static_cast<unsigned long long>(bits));
  return utf8_to_utf16(buf);
}
// A general floating-point number with up to 15 significant digits.
std::u16string general(double v) {
  // With 15 significant digits, an ID such as 44500.5 prints as 44500.5, and a bound such as
  // 44500.5 − 1/86400 keeps about ten decimal places, enough to stay on its side of the ID.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return utf8_to_utf16(buf);
}
// Decimal text of v. It gives the ModelIDHEX literal in WHERE clauses and the numeric suffix of
// the BatID column names.
std::u16string dec(std::uint64_t v) { return utf8_to_utf16(std::to_string(v)); }

// One model row. id is also the creation date-time from which IDHEX, the flights' ModelIDHEX and
// the service table name are all derived; UsedSince is written as id − 100.
struct Model {
  double id;
  const char16_t* name;
  int type, added_starts, added_time;
};
// Creation date-times with full mantissas, so the low 32 bits differ.
const Model kModels[] = {{45000.123456789, u"Heli", 1, 5, 30},
                         {45100.987654321, u"Glider", 2, 0, 0},
                         {45200.555555555, u"Heli", 1, 2, 10}};
// addr is the flight slot (BatID0 or BatID1) in which FlightTimeOfABatteryInItsSlot counts the
// battery. starts is the value the grouped battery listing reads back.
struct Battery {
  double id;
  const char16_t* name;
  int addr, starts;
};
const Battery kBatteries[] = {{44500.5, u"B-one", 0, 11},
                              {44600.25, u"B-two", 1, 12},
                              {44700.75, u"B-three", 2, 13},
                              {44800.125, u"B-four", 3, 14}};

// Flight i (1..50): model i % 3; flight numbers per model, the third
// flight of each model stored twice; batteries i % 4 and (i + 1) % 4 in
// slots 0 and 1.
struct Flight {
  // The per-model flight number written to ID, so it repeats across models and, for number 3,
  // within a model.
  int no;
  // An index into kModels, not the model's ID.
  int model;
  // A date-time in days. 45300 + i * 0.5 rises with i, so the vector's order is also date order.
  double when;
  int no_move, normal, three_d;
  // Indexes into kBatteries, written as those batteries' IDs to BatID0 and BatID1.
  int bat0, bat1;
};
// Numbers count up per model until i reaches 45. After i = 44 the counters stand at 15, 16 and 16,
// all above 10, so flights 45 to 50 all take number 3, two per model. Model 0 ends with 16 flights
// numbered 1 to 14; models 1 and 2 end with 17 flights numbered 1 to 15. Each call rebuilds the
// same 50 flights, so tests recompute their expectations from it.
std::vector<Flight> flights() {
  std::vector<Flight> out;
  int next_no[3] = {1, 1, 1};
  for (int i = 1; i <= 50; ++i) {
    const int m = i % 3;
    const int no = i > 44 && next_no[m] > 10 ? 3 : next_no[m]++;
    out.push_back({no, m, 45300 + i * 0.5, i, 10 * i, i % 7, i % 4, (i + 1) % 4});
  }
  return out;
}

const char16_t* const kFlightFloatColumns[] = {u"ModelID", u"FlightDateTime", u"BatID0", u"BatID1",
                                               u"BatID2",  u"BatID3",         u"BatID4", u"BatID5",
                                               u"BatID6",  u"BatID7"};
// Twelve integer columns. tFlights adds them after the eight BatID floats, and the joined column
// list expects them in the same order.
const char16_t* const kFlightIntColumns[] = {u"TimeOnUSB",   u"TimeNoMove",      u"TimeNormal",
                                             u"Time3D",      u"AccelTresNoMove", u"AccelTresNormal",
                                             u"AccelTres3D", u"AccelXGmax",      u"AccelYGmax",
                                             u"AccelZGmax",  u"VoltageMin",      u"VoltageMax"};

class FlightTexts : public test::ComponentTest {
 protected:
  // Both in-memory databases are opened in the session before any table is made, because table()
  // and open() reach them only through the names FLIGHTS and SERVICE.
  FlightTexts() {
    for (const char* name : {"FLIGHTS", "SERVICE"}) {
      auto* db = new TKVTDatabase(&session_);
      db->SetDatabaseName(name);
      db->SetInMemory(true);
      db->CreateDatabase();
      db->Open();
    }
    make_models();
    make_batteries();
    make_flights();
    make_service();
  }

  // A fresh, unopened table component in the "Work" session, the one the fixture opened. Callers
  // add field definitions, then create and open it. The unique_ptr releases the component when
  // each make_ function returns, after its rows are posted.
  std::unique_ptr<TKVTTable> table(const char* db, std::u16string_view name) {
    auto t = std::make_unique<TKVTTable>();
    t->SetSessionName("Work");
    t->SetInMemory(true);
    t->SetDatabaseName(db);
    t->SetTableName(name);
    return t;
  }
  void make_models() {
    auto t = table("FLIGHTS", u"tModels");
    auto& d = t->GetFieldDefs();
    d.Add(u"ID", ftFloat, 0);
    d.Add(u"IDHEX", ftLargeint, 0);
    d.Add(u"Name", ftWideString, 100);
    d.Add(u"Type", ftInteger, 0);
    d.Add(u"UsedSince", ftFloat, 0);
    for (const char16_t* n : {u"PilotName", u"PilotResidence", u"PilotEmail", u"PilotPhone"})
      d.Add(n, ftWideString, 100);
    d.Add(u"AddedStarts", ftInteger, 0);
    d.Add(u"AddedTime", ftInteger, 0);
    t->CreateTable();
    t->AddIndex(u"ByID", u"ID", 0);
    t->AddIndex(u"ByIDHEX", u"IDHEX", 0);
    t->AddIndex(u"ByName", u"Name", dbf::ixCaseInsensitive);
    t->Open();
    for (const Model& m : kModels) {
      t->Append();
      t->FieldByName(u"ID").SetAsFloat(m.id);
      // IDHEX gets the same low_bits value that make_flights writes into ModelIDHEX, which is how
      // WHERE ModelIDHEX = n ties flights to a model.
      t->FieldByName(u"IDHEX").SetAsLargeInt(low_bits(m.id));
      t->FieldByName(u"Name").SetAsWideString(m.name);
      t->FieldByName(u"Type").SetAsInteger(m.type);
      t->FieldByName(u"UsedSince").SetAsFloat(m.id - 100);
      t->FieldByName(u"PilotName").SetAsWideString(u"Pilot");
      t->FieldByName(u"AddedStarts").SetAsInteger(m.added_starts);
      t->FieldByName(u"AddedTime").SetAsInteger(m.added_time);
      t->Post();
    }
  }
  void make_batteries() {
    auto t = table("FLIGHTS", u"tBatteries");
    auto& d = t->GetFieldDefs();
    d.Add(u"ID", ftFloat, 0);
    d.Add(u"IDHEX", ftLargeint, 0);
    d.Add(u"Name", ftWideString, 30);
    d.Add(u"Owner", ftWideString, 30);
    for (const char16_t* n :
         {u"HWversion", u"BATtype", u"Capacity", u"CellsSeries", u"CellsParallel", u"ChargeCurrent",
          u"DischargeCurrent", u"Flags", u"CapCharged", u"CapDischarged", u"CapChargedMax",
          u"CapDischargedMax"})
      d.Add(n, ftInteger, 0);
    d.Add(u"UsedSinceDateTime", ftFloat, 0);
    d.Add(u"Addr", ftInteger, 0);
    d.Add(u"Starts", ftInteger, 0);
    // The definitions give 4 + 12 + 3 = 19 columns, the FieldCount that
    // BatteriesGroupedByIdOrderedByName expects. IDHEX, Owner and the twelve integers stay unset.
    t->CreateTable();
    t->AddIndex(u"ByID", u"ID", 0);
    t->AddIndex(u"ByName", u"Name", dbf::ixCaseInsensitive);
    t->Open();
    for (const Battery& b : kBatteries) {
      t->Append();
      t->FieldByName(u"ID").SetAsFloat(b.id);
      t->FieldByName(u"Name").SetAsWideString(b.name);
      t->FieldByName(u"Addr").SetAsInteger(b.addr);
      t->FieldByName(u"Starts").SetAsInteger(b.starts);
      t->Post();
    }
  }
  void make_flights() {
    auto t = table("FLIGHTS", u"tFlights");
    auto& d = t->GetFieldDefs();
    d.Add(u"ID", ftInteger, 0);
    d.Add(u"ModelID", ftFloat, 0);
    d.Add(u"ModelIDHEX", ftLargeint, 0);
    d.Add(u"FlightDateTime", ftFloat, 0);
    // The loop names BatID0 to BatID7 through dec, which gives tFlights 4 + 8 + 12 = 24 columns.
    for (int i = 0; i < 8; ++i) d.Add(u"BatID" + dec(static_cast<std::uint64_t>(i)), ftFloat, 0);
    for (const char16_t* n : kFlightIntColumns) d.Add(n, ftInteger, 0);
    t->CreateTable();
    t->AddIndex(u"ByID", u"ID", 0);
    t->AddIndex(u"ByModelIDHEX", u"ModelIDHEX", 0);
    t->AddIndex(u"ByModelID", u"ModelID", 0);
    t->Open();
    for (const Flight& f : flights()) {
      const Model& m = kModels[f.model];
      t->Append();
      // ID takes the per-model number, so the 50 rows hold only 15 distinct IDs.
      t->FieldByName(u"ID").SetAsInteger(f.no);
      t->FieldByName(u"ModelID").SetAsFloat(m.id);
      // The join in the list texts matches on the float ModelID, while the per-model texts match
      // on the integer ModelIDHEX.
      t->FieldByName(u"ModelIDHEX").SetAsLargeInt(low_bits(m.id));
      t->FieldByName(u"FlightDateTime").SetAsFloat(f.when);
      // Only slots 0 and 1 are written. BatID2 to BatID7 and all integer columns except the three
      // times stay unset.
      t->FieldByName(u"BatID0").SetAsFloat(kBatteries[f.bat0].id);
      t->FieldByName(u"BatID1").SetAsFloat(kBatteries[f.bat1].id);
      t->FieldByName(u"TimeNoMove").SetAsInteger(f.no_move);
      t->FieldByName(u"TimeNormal").SetAsInteger(f.normal);
      t->FieldByName(u"Time3D").SetAsInteger(f.three_d);
      t->Post();
    }
  }
  // The service table of model 0 with three actions; model 1's is empty.
  void make_service() {
    // Only models 0 and 1 get a service table; model 2 has none.
    for (int m = 0; m < 2; ++m) {
      auto t = table("SERVICE", hex_name(kModels[m].id));
      auto& d = t->GetFieldDefs();
      d.Add(u"ID", ftAutoInc, 0);
      d.Add(u"Date", ftFloat, 0);
      d.Add(u"Subject", ftWideString, 100);
      d.Add(u"ActionType", ftInteger, 0);
      d.Add(u"Costs", ftInteger, 0);
      d.Add(u"TimeSpent", ftInteger, 0);
      d.Add(u"Comments", ftWideMemo, 0);
      t->CreateTable();
      // Model 1's table is created but never opened or filled, so it stays empty.
      if (m != 0) continue;
      t->Open();
      // Costs 100, 200 and 300 sum to 600, and TimeSpent 1, 2 and 3 sum to 6. ID is
      // autoincrementing and is not written.
      for (int i = 1; i <= 3; ++i) {
        t->Append();
        t->FieldByName(u"Subject").SetAsWideString(u"work");
        t->FieldByName(u"Costs").SetAsInteger(100 * i);
        t->FieldByName(u"TimeSpent").SetAsInteger(i);
        t->Post();
      }
    }
  }

  // Opens text (the program appends a line feed and a carriage return) on
  // a query bound to db.
  TKVTQuery& open(const std::u16string& text, const char* db = "FLIGHTS") {
    // Closing first lets the database name switch between FLIGHTS and SERVICE. The same member
    // query is reused, so each open discards the previous result.
    q_.Close();
    q_.SetDatabaseName(db);
    q_.SQL().SetText(text + u"\n\r");
    q_.Open();
    return q_;
  }
  // Names in result order, including any renamed duplicates.
  std::vector<std::u16string> columns() {
    std::vector<std::u16string> out;
    for (std::int32_t i = 0; i < q_.FieldCount(); ++i) out.push_back(q_.Fields(i).FieldName());
    return out;
  }
  // Each walk starts at First and ends at Eof, so the helpers can be called one after another on
  // the same result.
  std::vector<std::int64_t> ints(const char16_t* field) {
    std::vector<std::int64_t> out;
    for (q_.First(); !q_.Eof(); q_.Next()) out.push_back(q_.FieldByName(field).AsLargeInt());
    return out;
  }
  std::vector<std::u16string> texts(const char16_t* field) {
    std::vector<std::u16string> out;
    for (q_.First(); !q_.Eof(); q_.Next()) out.push_back(q_.FieldByName(field).AsWideString());
    return out;
  }

  // Members are destroyed in reverse order, so q_ goes before dir_.
  test::TempFolder dir_{"flighttexts"};
  TKVTSession& session_ = SessionList().OpenSession("Work");
  TKVTQuery q_;
};

TEST_F(FlightTexts, StoredFlightNumbersOfAModel) {
  for (int m = 0; m < 3; ++m) {
    SCOPED_TRACE(m);
    // GROUP BY ID should collapse repeated numbers. Model 0 has 16 flights but 14 distinct
    // numbers, so 14 rows, 1 to 14.
    std::set<std::int64_t> expected;
    for (const Flight& f : flights())
      if (f.model == m) expected.insert(f.no);
    // The literal is the decimal form of the low 32 bits, the exact integer stored in ModelIDHEX.
    open(u"SELECT ID FROM tFlights WHERE ModelIDHEX = " + dec(low_bits(kModels[m].id)) +
         u" GROUP BY ID ORDER BY ID;");
    EXPECT_EQ(q_.RecordCount(), static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(ints(u"ID"), std::vector<std::int64_t>(expected.begin(), expected.end()));
  }
}

TEST_F(FlightTexts, BatteryByIdWithinOneSecond) {
  for (const Battery& b : kBatteries) {
    SCOPED_TRACE(utf16_to_utf8(b.name));
    // 1/86400 is one second as a fraction of a day. The IDs lie at least 100 days apart, so each
    // one-second window contains only its own battery.
    open(u"SELECT * FROM tBatteries WHERE (tBatteries.ID>" + general(b.id - 1.0 / 86400) +
         u") AND (tBatteries.ID<" + general(b.id + 1.0 / 86400) + u");");
    EXPECT_EQ(texts(u"Name"), std::vector<std::u16string>{b.name});
  }
}

// The models in name order; the GROUP BY after ORDER BY is not read.
TEST_F(FlightTexts, ModelsOrderedByNameWithTheTrailingGroupByIgnored) {
  open(
      u"SELECT Name, UsedSince, Type, ID, IDHEX, AddedStarts, AddedTime, PilotName, "
      u"PilotResidence, PilotEmail, PilotPhone  FROM tModels ORDER BY Name GROUP BY ID;");
  EXPECT_EQ(columns(),
            (std::vector<std::u16string>{u"Name", u"UsedSince", u"Type", u"ID", u"IDHEX",
                                         u"AddedStarts", u"AddedTime", u"PilotName",
                                         u"PilotResidence", u"PilotEmail", u"PilotPhone"}));
  // Glider sorts first, and both models named Heli appear as separate rows.
  EXPECT_EQ(texts(u"Name"), (std::vector<std::u16string>{u"Glider", u"Heli", u"Heli"}));
}

TEST_F(FlightTexts, FlightTimeAndCountOfEachModel) {
  for (int m = 0; m < 3; ++m) {
    SCOPED_TRACE(m);
    // For model 0 (i = 3, 6, …, 48), the time is 408 + 4080 + 51 = 4539.
    std::int64_t time = 0, count = 0;
    for (const Flight& f : flights()) {
      if (f.model != m) continue;
      time += f.no_move + f.normal + f.three_d;
      ++count;
    }
    const std::u16string hex = dec(low_bits(kModels[m].id));
    open(
        u"SELECT SUM(TimeNoMove)+SUM(TimeNormal) + SUM(Time3D) as FlightTime FROM tFlights "
        u"WHERE ModelIDHEX=" +
        hex + u";");
    EXPECT_EQ(columns(), std::vector<std::u16string>{u"FlightTime"});
    EXPECT_EQ(ints(u"FlightTime"), std::vector<std::int64_t>{time});
    // The count is 16 for model 0 and 17 for models 1 and 2.
    open(u"SELECT ID FROM tFlights WHERE ModelIDHEX=" + hex + u";");
    EXPECT_EQ(q_.RecordCount(), count);
  }
}

// Every battery once, by name; the GROUP BY over "*" keeps the columns.
TEST_F(FlightTexts, BatteriesGroupedByIdOrderedByName) {
  open(u"SELECT * FROM tBatteries GROUP BY ID ORDER BY Name;");
  EXPECT_EQ(q_.FieldCount(), 19);
  EXPECT_EQ(texts(u"Name"),
            (std::vector<std::u16string>{u"B-four", u"B-one", u"B-three", u"B-two"}));
  // Starts follow the name order: B-four 14, B-one 11, B-three 13, B-two 12.
  EXPECT_EQ(ints(u"Starts"), (std::vector<std::int64_t>{14, 11, 13, 12}));
}

// Only flights with the battery in the slot of its stored address count;
// the float column is compared with the ID written as text.
TEST_F(FlightTexts, FlightTimeOfABatteryInItsSlot) {
  for (const Battery& b : kBatteries) {
    if (b.addr > 1) continue;  // only slots 0 and 1 are filled
    SCOPED_TRACE(utf16_to_utf8(b.name));
    std::int64_t time = 0;
    // The pointer difference gives the battery's index, which is what Flight stores in bat0 and
    // bat1.
    const int index = static_cast<int>(&b - kBatteries);
    for (const Flight& f : flights())
      if ((b.addr == 0 ? f.bat0 : f.bat1) == index) time += f.no_move + f.normal + f.three_d;
    open(
        u"SELECT SUM(TimeNoMove)+SUM(TimeNormal) + SUM(Time3D) as FlightTime FROM tFlights "
        u"WHERE BatID" +
        dec(static_cast<std::uint64_t>(b.addr)) + u"='" + general(b.id) + u"';");
    EXPECT_EQ(ints(u"FlightTime"), std::vector<std::int64_t>{time});
  }
}

// All flights joined with their models: the duplicate columns of the two
// tables and of the leading items are renamed with the table's name.
TEST_F(FlightTexts, FlightListWithRenamedDuplicateColumns) {
  open(
      u"SELECT tFlights.FlightDateTime, tModels.Name,(tFlights.TimeNoMove + "
      u"tFlights.TimeNormal + tFlights.Time3D) as [FlightTime],tFlights.*, tModels.* FROM "
      u"tFlights JOIN tModels ON tFlights.ModelID=tModels.ID ORDER BY FlightDateTime;");
  // A leading item is already named FlightDateTime, so tFlights.* yields tFlights_FlightDateTime.
  // tModels.ID clashes with tFlights.ID, and tModels.Name with the leading Name. That gives 3 + 24
  // + 11 = 38 columns in all.
  std::vector<std::u16string> expected = {
      u"FlightDateTime",         u"Name", u"FlightTime", u"ID", u"ModelID", u"ModelIDHEX",
      u"tFlights_FlightDateTime"};
  for (int i = 0; i < 8; ++i) expected.push_back(u"BatID" + dec(static_cast<std::uint64_t>(i)));
  for (const char16_t* n : kFlightIntColumns) expected.push_back(n);
  for (const char16_t* n :
       {u"tModels_ID", u"IDHEX", u"tModels_Name", u"Type", u"UsedSince", u"PilotName",
        u"PilotResidence", u"PilotEmail", u"PilotPhone", u"AddedStarts", u"AddedTime"})
    expected.push_back(n);
  EXPECT_EQ(columns(), expected);
  // Every flight's ModelID matches exactly one model, so the join keeps all 50 rows.
  EXPECT_EQ(q_.RecordCount(), 50);
  std::vector<std::u16string> names, expected_names;
  std::vector<std::int64_t> times, expected_times;
  for (q_.First(); !q_.Eof(); q_.Next()) {
    names.push_back(q_.FieldByName(u"Name").AsWideString());
    times.push_back(q_.FieldByName(u"FlightTime").AsLargeInt());
  }
  for (const Flight& f : flights()) {  // already in date order
    expected_names.push_back(kModels[f.model].name);
    expected_times.push_back(f.no_move + f.normal + f.three_d);
  }
  EXPECT_EQ(names, expected_names);
  EXPECT_EQ(times, expected_times);
}

// The service sums of a model's table, and of an empty table: one row
// whose sum is NULL, which the program reads as 0.
TEST_F(FlightTexts, ServiceSumsAlsoOfAnEmptyTable) {
  struct Case {
    int model;
    const char16_t* text;
    const char16_t* column;
    std::int64_t sum;  // -1: NULL
  };
  // Model 1's table exists but has no rows, so both of its sums are NULL.
  const Case cases[] = {
      {0, u"SELECT SUM(Costs) as CostTotal FROM [", u"CostTotal", 600},
      {0, u"SELECT SUM(TimeSpent) as SpentTimeTotal FROM [", u"SpentTimeTotal", 6},
      {1, u"SELECT SUM(Costs) as CostTotal FROM [", u"CostTotal", -1},
      {1, u"SELECT SUM(TimeSpent) as SpentTimeTotal FROM [", u"SpentTimeTotal", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.text) + std::to_string(c.model));
    // The brackets quote the hexadecimal table name, and the query runs against SERVICE.
    open(std::u16string(c.text) + hex_name(kModels[c.model].id) + u"];", "SERVICE");
    EXPECT_EQ(columns(), std::vector<std::u16string>{c.column});
    // An aggregate over an empty table still yields one row.
    ASSERT_EQ(q_.RecordCount(), 1);
    q_.First();
    EXPECT_EQ(q_.Fields(0).IsNull(), c.sum < 0);
    // AsLargeInt of a NULL sum is expected to read as 0.
    EXPECT_EQ(q_.Fields(0).AsLargeInt(), c.sum < 0 ? 0 : c.sum);
  }
}

// The flight search's texts read from sub-queries in FROM: each gives the
// rows of the same query written without them, and the component runs the
// next statement.
TEST_F(FlightTexts, FlightSearchTextsOverFromSubQueries) {
  const std::u16string join = u"tFlights JOIN tModels ON tFlights.ModelID=tModels.ID";
  const std::u16string all = u"(SELECT * FROM " + join + u") AS TblOut";
  // FlightDateTime lies between 45310 and 45320 for i = 21 to 39. Dropping the Glider flights (i %
  // 3 == 1) leaves 13 Heli flights from two models, so the grouped result is the single row
  // Heli|13.
  const std::u16string filtered =
      u"(SELECT TblTmp.* FROM (SELECT * FROM " + join +
      u") AS TblTmp WHERE (TblTmp.Type=1) AND "
      u"(TblTmp.FlightDateTime>'45310') AND ( TblTmp.FlightDateTime<'45320')) AS TblOut";
  const std::vector<std::pair<std::u16string, std::u16string>> texts = {
      {u"SELECT (SUM(TblOut.TimeNoMove) + SUM(TblOut.TimeNormal) + SUM(TblOut.Time3D)) as "
       u"FlightTotalTime FROM " + all + u";",
       u"SELECT (SUM(TimeNoMove) + SUM(TimeNormal) + SUM(Time3D)) as FlightTotalTime FROM " +
           join + u";"},
      {u"SELECT Name, COUNT(*) as Count FROM " + filtered + u" GROUP BY Name ORDER BY Count DESC;",
       u"SELECT Name, COUNT(*) as Count FROM " + join +
           u" WHERE (Type=1) AND (FlightDateTime>'45310') AND (FlightDateTime<'45320') GROUP BY "
           u"Name ORDER BY Count DESC;"},
      {u"SELECT TblTmp.FlightDateTime, TblTmp.Name,(TblTmp.TimeNoMove + TblTmp.TimeNormal + "
       u"TblTmp.Time3D) as [FlightTime],TblTmp.* FROM (SELECT * FROM " + join +
           u") AS TblTmp WHERE (TblTmp.Name='Heli') ORDER BY FlightDateTime;",
       u"SELECT FlightDateTime, Name, (TimeNoMove + TimeNormal + Time3D) as [FlightTime] FROM " +
           join + u" WHERE (Name='Heli') ORDER BY FlightDateTime;"},
  };
  // The plain texts select the leading columns of the search texts.
  const auto rows = [&](const std::u16string& text, std::int32_t columns) {
    open(text);
    std::vector<std::u16string> out;
    for (q_.First(); !q_.Eof(); q_.Next()) {
      std::u16string row;
      // At most `columns` items are compared, so the extra TblTmp.* columns are ignored. NULL is
      // written out so that it differs from empty text.
      for (std::int32_t i = 0; i < std::min(columns, q_.FieldCount()); ++i)
        row += (q_.Fields(i).IsNull() ? u"NULL" : q_.Fields(i).AsWideString()) + u"|";
      out.push_back(row);
    }
    return out;
  };
  for (const auto& [text, plain] : texts) {
    SCOPED_TRACE(utf16_to_utf8(text));
    const auto expected = rows(plain, 3);
    // This guards against two empty results comparing equal.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(rows(text, 3), expected);
  }
  // After the sub-query texts, a plain text on the same component still returns all 50 flights.
  open(u"SELECT ID FROM tFlights;");
  EXPECT_EQ(q_.RecordCount(), 50);
}

}  // namespace
}  // namespace flight_texts_query_test
}  // namespace kvt

// The flight database against the real engine in a temporary folder: the
// file created with its tables and reopened unchanged, damaged files left
// as they are, upserts and their change tests, the flight insert from the
// SD record, deletes, the clean-up, the name lists and the grid texts.
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "app/db/app_db_errors.h"
#include "app/db/model_id.h"
#include "app/db/tests/app_db_test_util.h"
#include "engine/foundation/KVTExcept.h"
#include "platform/core/date_time.h"

namespace app {
namespace flight_db_test {
namespace {

using kvt::test::file_bytes;
using kvt::test::write_file;

// Dereferences the encoder's result unchecked, so only valid dates are passed.
double at(int y, int mo, int d, int h, int mi, int s) {
  return *plat::encode_date_time({y, mo, d, h, mi, s, 0});
}

// The shared fixture plus a full read, used where a damaged file has to be refused by the open or
// by the reads that follow it.
class FlightDb : public test::FlightDbFixture {
 protected:
  // Opens the database and reads every table in every index's order, so
  // each page in use is read.
  void open_and_read() {
    open();
    for (kvt::TKVTTable* t : {db_->KVTTableModels.get(), db_->KVTTableBatteries.get(), db_->KVTTableFlights.get()}) {
      for (const std::u16string& index : t->GetIndexNames()) {
        // Setting each index before the walk makes the count follow that index's order, not only
        // the default one.
        t->SetIndexName(index);
        count(*t);
      }
    }
  }
};

// The database file's pages: 4,096 bytes each after the file's head.
constexpr std::size_t kFirstPageOffset = 333, kPageSize = 4096;

// Takes the bytes by value and inverts every byte of page `page`, counted from 0. Page 3, for
// example, starts at 333 + 3 × 4,096 = 12,621. The check against b.size() stops at the end of a
// short file.
std::string flip_page(std::string b, std::size_t page) {
  const std::size_t from = kFirstPageOffset + page * kPageSize;
  for (std::size_t i = from; i < from + kPageSize && i < b.size(); ++i) b[i] = static_cast<char>(~b[i]);
  return b;
}

TEST_F(FlightDb, AMissingFileIsCreatedWithItsTablesAndReopenedUnchanged) {
  open();
  struct Expect {
    kvt::TKVTTable* table;
    std::vector<std::u16string> fields;  // first and last few suffice with the count
    std::int32_t field_count;
    std::vector<std::u16string> indexes;
  };
  // Only the first four field names of each table are compared, together with the field count and
  // the index names.
  const Expect expects[] = {
      {db_->KVTTableModels.get(), {u"ID", u"IDHEX", u"Name", u"Type"}, 11, {u"ByID", u"ByIDHEX", u"ByName"}},
      {db_->KVTTableBatteries.get(), {u"ID", u"IDHEX", u"Name", u"Owner"}, 19,
       {u"ByID", u"ByIDHEX", u"ByName"}},
      {db_->KVTTableFlights.get(), {u"ID", u"ModelID", u"ModelIDHEX", u"FlightDateTime"}, 24,
       {u"ByID", u"ByModelIDHEX", u"ByModelID"}},
  };
  for (const Expect& e : expects) {
    SCOPED_TRACE(std::string(e.table->TableName().begin(), e.table->TableName().end()));
    ASSERT_TRUE(e.table->Active());
    ASSERT_EQ(e.table->FieldCount(), e.field_count);
    for (std::size_t i = 0; i < e.fields.size(); ++i)
      EXPECT_EQ(e.table->Fields(static_cast<std::int32_t>(i)).FieldName(), e.fields[i]);
    EXPECT_EQ(e.table->GetIndexNames(), e.indexes);
    EXPECT_EQ(count(*e.table), 0);
  }
  // The last field of flights (index 23 of 24) and of batteries (18 of 19), which the four-name
  // lists above do not reach.
  EXPECT_EQ(db_->KVTTableFlights->Fields(23).FieldName(), u"VoltageMax");
  EXPECT_EQ(db_->KVTTableBatteries->Fields(18).FieldName(), u"Starts");
  // "ByName" ignores case.
  store_model(at(2023, 6, 15, 12, 0, 0), u"Extra");
  db_->KVTTableModels->SetIndexName(u"ByName");
  EXPECT_TRUE(db_->KVTTableModels->FindKey({kvt::Variant::UString(u"EXTRA")}));
  close();

  // The bytes after the first close are the reference: an open and close with no change must not
  // rewrite the file, and the stored model must still be there afterwards.
  const auto bytes = file_bytes(file());
  open();
  close();
  EXPECT_EQ(file_bytes(file()), bytes);
  open();
  EXPECT_EQ(count(*db_->KVTTableModels), 1);
}

TEST_F(FlightDb, AFileThatCannotBeOpenedRaisesAndStaysAsItWas) {
  open();
  store_model(at(2023, 6, 15, 12, 0, 0), u"Model");
  // 200 flights push the file past 8,192 bytes, so the flipped pages below lie inside it.
  for (std::uint32_t n = 1; n <= 200; ++n) store_flight(at(2023, 6, 15, 12, 0, 0), n);
  close();
  const auto good = file_bytes(file());
  ASSERT_GT(good.size(), 8192u);

  struct Case {
    const char* what;
    std::function<std::string(std::string)> damage;
  };
  const Case cases[] = {
      {"truncated", [](std::string b) { return b.substr(0, b.size() / 2); }},
      {"a flipped page the open reads", [](std::string b) { return flip_page(std::move(b), 3); }},
      {"a flipped page of flights",
       [](std::string b) { return flip_page(std::move(b), (b.size() - kFirstPageOffset) / kPageSize - 1); }},
      {"a foreign file", [](std::string) { return std::string(10000, 'x'); }},
      {"an empty file", [](std::string) { return std::string(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh copy of the good bytes, so damage never builds up from case to
    // case.
    const std::string damaged = c.damage(std::string(good.begin(), good.end()));
    write_file(file(), damaged);
    // Any exception counts as a refusal. An engine exception must not carry the in-use code,
    // because that code is kept for files another process holds.
    try {
      open_and_read();
      ADD_FAILURE() << "opened";
    } catch (const kvt::EKVTException& e) {
      EXPECT_NE(e.NativeError(), kErrDatabaseInUse) << "a damaged file is not one in use";
    } catch (...) {
    }
    // The close runs after the failed open, and the file must then hold exactly the damaged bytes:
    // neither call may repair or rewrite it.
    close();
    const auto after = file_bytes(file());
    EXPECT_EQ(std::string(after.begin(), after.end()), damaged);
  }

  // A file another program holds open.
  write_file(file(), std::string(good.begin(), good.end()));
  // A second descriptor on the same file takes an exclusive lock and then a shared one. Each must
  // make open() fail with the in-use code and leave the database unconnected.
  const int other = ::open(file().c_str(), O_RDWR | O_CLOEXEC);
  for (const int lock : {LOCK_EX, LOCK_SH}) {
    ASSERT_EQ(::flock(other, lock), 0);
    try {
      open();
      ADD_FAILURE() << "opened";
    } catch (const kvt::EKVTException& e) {
      EXPECT_EQ(e.NativeError(), kErrDatabaseInUse);
    }
    EXPECT_FALSE(db_->KVTDatabase1->Connected());
    close();
  }
  ::close(other);
  // The refused opens wrote nothing to the file.
  EXPECT_EQ(file_bytes(file()), good);
  open_and_read();  // once the other open is gone
}

TEST_F(FlightDb, UpsertsKeepOneRowAndTheChangeTestsFollowTheStoredRow) {
  open();
  data_.Model = {u"Extra 300", 1, at(2023, 6, 15, 12, 0, 0), at(2023, 7, 1, 0, 0, 0), 5, 60};
  data_.Pilot = {u"Jan", u"Brno", u"jan@example.org", u"123"};
  // The change test compares against a stored row, so before the first insert there is nothing for
  // it to differ from.
  EXPECT_FALSE(db_->CheckIfZuMEKModelParamsChanged());  // not stored
  // Inserting the same model twice leaves one row: the second insert updates the stored row
  // instead of adding one.
  db_->InsertNewZuMEKModel();
  db_->InsertNewZuMEKModel();
  EXPECT_EQ(count(*db_->KVTTableModels), 1);
  EXPECT_FALSE(db_->CheckIfZuMEKModelParamsChanged());
  // The model was created at 12:00:00, so its IDHEX, like id_low_bits in the display test, is 0.
  EXPECT_EQ(db_->KVTTableModels->FieldByName(u"IDHEX").AsLargeInt(), 0);  // a whole hour

  // The changes build on each other. Each one must be seen as a change, be stored by the next
  // insert and then no longer differ. A change of letter case counts, and so does a 1e-9 shift in
  // UsedSince, so the comparison neither folds case nor rounds.
  const std::vector<std::pair<const char*, std::function<void()>>> model_changes = {
      {"name case", [&] { data_.Model.Name = u"EXTRA 300"; }},
      {"type", [&] { data_.Model.uType = 2; }},
      {"used since", [&] { data_.Model.UsedSince += 1e-9; }},
      {"pilot name", [&] { data_.Pilot.Name = u"Petr"; }},
      {"pilot phone", [&] { data_.Pilot.Phone = u"456"; }},
      {"added time", [&] { data_.Model.AddedTimeMin = 61; }},
  };
  for (const auto& [what, change] : model_changes) {
    SCOPED_TRACE(what);
    change();
    EXPECT_TRUE(db_->CheckIfZuMEKModelParamsChanged());
    db_->InsertNewZuMEKModel();
    EXPECT_FALSE(db_->CheckIfZuMEKModelParamsChanged());
    EXPECT_EQ(count(*db_->KVTTableModels), 1);
  }

  // CycleCount1 is what the row keeps as Starts (17 below). CycleCount2 is set to a different
  // value, and neither the insert nor the change test may pick it up.
  tag_.IDcreatedDateTime1 = at(2022, 1, 2, 3, 4, 5);
  tag_.BATname = u"Pack 1";
  tag_.BATowner = u"Jan";
  tag_.CellsInSeries = 3;
  tag_.CycleCount1 = 17;
  tag_.CycleCount2 = 99;  // not the stored count
  eeprom_.DevAddr = 166;
  EXPECT_FALSE(db_->CheckIfNuVEKParamsChanged());
  db_->InsertNewZuMEKBattery();
  db_->InsertNewZuMEKBattery();
  kvt::TKVTTable& bats = *db_->KVTTableBatteries;
  EXPECT_EQ(count(bats), 1);
  bats.First();
  // DevAddr 166 is stored as Addr 3, and moving it to 168 below counts as a change.
  EXPECT_EQ(bats.FieldByName(u"Addr").AsInteger(), 3);
  EXPECT_EQ(bats.FieldByName(u"Starts").AsInteger(), 17);
  // Battery rows get no IDHEX value, unlike model rows.
  EXPECT_TRUE(bats.FieldByName(u"IDHEX").IsNull());
  EXPECT_FALSE(db_->CheckIfNuVEKParamsChanged());
  const std::vector<std::pair<const char*, std::function<void()>>> tag_changes = {
      {"owner", [&] { tag_.BATowner = u"Petr"; }},
      {"capacity", [&] { tag_.BATcapacity = 2200; }},
      {"discharged max", [&] { tag_.DischargedMax = 7; }},
      {"address", [&] { eeprom_.DevAddr = 168; }},
      {"starts", [&] { tag_.CycleCount1 = 18; }},
      {"used since", [&] { tag_.UsedSinceDateTime = 1.5; }},
  };
  // The same loop as for models: each change is detected, stored by the next insert and then
  // matches.
  for (const auto& [what, change] : tag_changes) {
    SCOPED_TRACE(what);
    change();
    EXPECT_TRUE(db_->CheckIfNuVEKParamsChanged());
    db_->InsertNewZuMEKBattery();
    EXPECT_FALSE(db_->CheckIfNuVEKParamsChanged());
  }
  EXPECT_EQ(count(bats), 1);
}

TEST_F(FlightDb, AFlightRowHoldsTheRecordAndAValueItCannotHoldInsertsNothing) {
  open();
  const double model = at(2023, 6, 15, 12, 34, 56);
  // The flight's ModelID comes from the current model's Created value. The SD record itself holds
  // no model.
  data_.Model.Created = model;
  test::Flight f;
  f.number = 42;
  f.bat_ids[0] = at(2022, 1, 2, 3, 4, 5);
  // A battery ID that is no real date, such as 1.25, is copied as it is.
  f.bat_ids[7] = 1.25;
  for (int i = 0; i < 10; ++i) f.values[i] = static_cast<std::uint32_t>(100 + i);
  // The largest 16-bit voltage, 65,535, must be stored unchanged.
  f.voltage_max = 65535;
  test::write_flight_record(sd_, f);
  ASSERT_TRUE(db_->InsertNewZuMEKFlight());
  kvt::TKVTTable& t = *db_->KVTTableFlights;
  t.First();
  EXPECT_EQ(t.FieldByName(u"ID").AsInteger(), 42);
  EXPECT_EQ(t.FieldByName(u"ModelID").AsFloat(), model);
  EXPECT_EQ(t.FieldByName(u"ModelIDHEX").AsLargeInt(), id_low_bits(model));
  // Built from the record's date bytes: the Flight defaults, day 15, month 6, year 23 and
  // 12:30:05, give 2023-06-15 12:30:05.
  EXPECT_EQ(t.FieldByName(u"FlightDateTime").AsFloat(), at(2023, 6, 15, 12, 30, 5));
  EXPECT_EQ(t.FieldByName(u"BatID0").AsFloat(), f.bat_ids[0]);
  EXPECT_EQ(t.FieldByName(u"BatID7").AsFloat(), 1.25);
  // values[0] lands in TimeOnUSB (100) and values[9] in AccelZGmax (109).
  EXPECT_EQ(t.FieldByName(u"TimeOnUSB").AsInteger(), 100);
  EXPECT_EQ(t.FieldByName(u"AccelZGmax").AsInteger(), 109);
  EXPECT_EQ(t.FieldByName(u"VoltageMin").AsInteger(), 3700);
  EXPECT_EQ(t.FieldByName(u"VoltageMax").AsInteger(), 65535);
  // No settings are scoped in this test, and the field's own display text shows the date with
  // dashes.
  EXPECT_EQ(t.FieldByName(u"FlightDateTime").DisplayText(), u"2023-06-15 12:30:05");

  struct Case {
    const char* what;
    std::function<void(test::Flight&)> set;
  };
  // Each bad record is the defaults with one value changed: a flight number of 2^31, a time value
  // of 2^32−1, or an impossible date. Each must raise kErrFlightRecordValue and leave the single
  // stored row.
  const Case bad[] = {
      {"flight number 2^31", [](test::Flight& r) { r.number = 0x80000000u; }},
      {"time value 2^32-1", [](test::Flight& r) { r.values[3] = 0xFFFFFFFFu; }},
      {"month 13", [](test::Flight& r) { r.month = 13; }},
      {"day 0", [](test::Flight& r) { r.day = 0; }},
      {"February 30", [](test::Flight& r) { r.month = 2; r.day = 30; }},
      {"hour 24", [](test::Flight& r) { r.hour = 24; }},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.what);
    test::Flight r;
    c.set(r);
    test::write_flight_record(sd_, r);
    EXPECT_EQ(kvt::test::code_of([&] { db_->InsertNewZuMEKFlight(); }), kErrFlightRecordValue);
    EXPECT_EQ(count(t), 1);
  }
}

// lost has flights but no model row: deleting it returns false yet still removes its three flights
// (9 → 6). Deleting a, which has a row, returns true and removes its row and its three flights.
TEST_F(FlightDb, DeletingAModelTakesItsFlightsAlsoWithoutItsRow) {
  open();
  const double a = at(2023, 1, 1, 10, 0, 1), b = at(2023, 1, 1, 10, 0, 2), lost = at(2023, 1, 1, 10, 0, 3);
  store_model(a, u"A");
  store_model(b, u"B");
  for (std::uint32_t n = 1; n <= 3; ++n) {
    store_flight(a, n);
    store_flight(b, n);
    store_flight(lost, n);
  }
  EXPECT_FALSE(db_->DeleteZuMEKModel(lost));
  EXPECT_EQ(count(*db_->KVTTableFlights), 6);
  EXPECT_TRUE(db_->DeleteZuMEKModel(a));
  EXPECT_EQ(count(*db_->KVTTableFlights), 3);
  EXPECT_EQ(count(*db_->KVTTableModels), 1);
  for (db_->KVTTableFlights->First(); !db_->KVTTableFlights->Eof(); db_->KVTTableFlights->Next())
    EXPECT_EQ(db_->KVTTableFlights->FieldByName(u"ModelID").AsFloat(), b);

  // 7.5 is a battery ID that is no whole date. After the first delete removes it, the second finds
  // nothing and returns false.
  tag_.IDcreatedDateTime1 = 7.5;
  db_->InsertNewZuMEKBattery();
  EXPECT_TRUE(db_->DeleteZuMEKbattery(7.5));
  EXPECT_FALSE(db_->DeleteZuMEKbattery(7.5));
}

TEST_F(FlightDb, CleanFlightDBRemovesOnlyFlightsWithoutAModel) {
  open();
  const double a = at(2023, 1, 1, 10, 0, 1), gone = at(2023, 1, 1, 10, 0, 2);
  store_model(a, u"A");
  // Orphans first, last and next to each other, so the walk's step after a
  // delete is exercised.
  store_flight(gone, 1);
  store_flight(gone, 2);
  store_flight(a, 3);
  store_flight(gone, 4);
  store_flight(a, 5);
  store_flight(gone, 6);
  // Returns true here, where orphans were removed, and false on the rerun, when none are left.
  EXPECT_TRUE(db_->CleanFlightDB());
  std::vector<std::int32_t> left;
  kvt::TKVTTable& t = *db_->KVTTableFlights;
  // Walking ByID gives the remaining IDs in ascending order, so the comparison does not depend on
  // the stored order.
  t.SetIndexName(u"ByID");
  for (t.First(); !t.Eof(); t.Next()) left.push_back(t.FieldByName(u"ID").AsInteger());
  EXPECT_EQ(left, (std::vector<std::int32_t>{3, 5}));
  EXPECT_FALSE(db_->CleanFlightDB());
  EXPECT_EQ(count(t), 2);
}

TEST_F(FlightDb, NameListsByCategoryAndWithTheirTableNames) {
  open();
  store_model(at(2023, 6, 15, 12, 0, 0), u"Extra", 0);
  store_model(at(2023, 6, 15, 12, 0, 1), u"EXTRA", 0);  // the same name for the list
  store_model(at(2023, 6, 15, 12, 0, 2), u"Heli", 1);
  // A model with an empty name and type 2. It is outside category 0 and appears below with the
  // translated no-name text.
  store_model(at(2023, 6, 15, 12, 0, 3), u"", 2);
  // Case folds for every letter, not only ASCII ones; accents still count.
  store_model(at(2023, 6, 15, 12, 0, 4), u"Žluťák", 0);
  store_model(at(2023, 6, 15, 12, 0, 5), u"ŽLUŤÁK", 0);
  store_model(at(2023, 6, 15, 12, 0, 6), u"Zlutak", 0);
  std::vector<std::u16string> names, hex;
  EXPECT_TRUE(db_->GetAllModelNamesInCategory(names, 0));
  // EXTRA and ŽLUŤÁK fold into the spellings stored before them, while Zlutak stays separate. Type
  // 1 and type 2 are outside category 0.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Extra", u"Žluťák", u"Zlutak"}));
  // A category with no models returns false and leaves the vector empty, even though it held names
  // before the call.
  EXPECT_FALSE(db_->GetAllModelNamesInCategory(names, 5));
  EXPECT_TRUE(names.empty());

  // Each pack gets a new ID one day after the previous one. Category 2 below gives the two packs
  // with 3 cells in series, in this order.
  for (auto [name, cells] : {std::pair{u"Pack 3S", 3}, {u"Other 3S", 3}, {u"Pack 2S", 2}}) {
    tag_.IDcreatedDateTime1 += 1;
    tag_.BATname = name;
    tag_.CellsInSeries = static_cast<std::uint8_t>(cells);
    db_->InsertNewZuMEKBattery();
  }
  EXPECT_TRUE(db_->GetAllBatNamesInCategory(names, 2));
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Pack 3S", u"Other 3S"}));

  // The translator receives message keys. Only MsgNoName gets an answer, so any other key would
  // show as "?".
  db_->Translate = [](std::string_view msg, std::u16string_view) {
    return msg == "MsgNoName" ? std::u16string(u"Bez jména") : std::u16string(u"?");
  };
  // All seven models, the empty name included. The lists follow the models table's default order,
  // which the loop below walks alongside them.
  EXPECT_TRUE(db_->GetAllModelNamesWithIDHEX(names, hex));
  ASSERT_EQ(names.size(), 7u);
  ASSERT_EQ(hex.size(), 7u);
  db_->KVTTableModels->First();
  for (std::size_t i = 0; i < names.size(); ++i, db_->KVTTableModels->Next()) {
    const double id = db_->KVTTableModels->FieldByName(u"ID").AsFloat();
    EXPECT_EQ(hex[i], id_hex(id, 12));
    if (id == at(2023, 6, 15, 12, 0, 3)) {
      EXPECT_EQ(names[i], u"Bez jména");
    }
  }
  EXPECT_EQ(hex[0].size(), 16u);  // a date-time has more than 12 digits
}

// Each handler is given a null field with the display flag true and must leave the text as it was.
// Only after a value is set does VoltageToText write. Cancel drops the insert, which is never
// posted.
TEST_F(FlightDb, GridTextHandlersLeaveNullFieldsAlone) {
  open();
  kvt::TKVTTable& t = *db_->KVTTableFlights;
  t.Insert();
  kvt::dbf::Field& v = t.FieldByName(u"VoltageMin");
  std::u16string text = u"kept";
  for (auto handler : {&TZuMEKflightDb::VoltageToText, &TZuMEKflightDb::IntegerToGText,
                       &TZuMEKflightDb::DoubleToTimeGetText, &TZuMEKflightDb::ModelTypeToStrGetBatID}) {
    handler(v, text, true);
    EXPECT_EQ(text, u"kept");
  }
  v.SetAsInteger(12345);
  TZuMEKflightDb::VoltageToText(v, text, true);
  EXPECT_EQ(text, u"12.30 V");
  t.Cancel();
}

}  // namespace
}  // namespace flight_db_test
}  // namespace app

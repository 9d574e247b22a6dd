// The table component over disk and in-memory databases: the flight
// database's three tables created from field and index definitions,
// reopened by name, filled and searched by key, nearest key and range; a
// master table driving a detail table's range; the errors of the
// structural and index operations with the reasons they release; ranges
// that do not change; autoincrement values, system and temporary tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTMain.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/KVTTable.h"
#include "engine/components/adv_definitions.h"
#include "engine/components/framework/data_link.h"
#include "engine/components/framework/database_error.h"
#include "engine/components/tests/component_test_util.h"
#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/schema/KVTCursor.h"

namespace kvt {
namespace table_component_test {
namespace {

using test::code_of;

using test::db_error_of;
using test::file_bytes;
using test::write_file;
namespace fs = std::filesystem;

// The flight database's tables: fields (name, type, size) and indexes
// (name, field, case-insensitive).
struct FieldShape {
  std::u16string name;
  TFieldType type;
  std::int32_t size;
};
struct IndexShape {
  std::u16string name, fields;
  bool case_insensitive;
};
struct TableShape {
  std::u16string name;
  std::vector<FieldShape> fields;
  std::vector<IndexShape> indexes;
};

std::vector<TableShape> flight_tables() {
  const auto u100 = [](std::u16string n) { return FieldShape{std::move(n), ftWideString, 100}; };
  const auto i32 = [](std::u16string n) { return FieldShape{std::move(n), ftInteger, 0}; };
  const auto u30 = [](std::u16string n) { return FieldShape{std::move(n), ftWideString, 30}; };
  TableShape models{u"tModels",
                    {{u"ID", ftFloat, 0}, {u"IDHEX", ftLargeint, 0}, u100(u"Name"), i32(u"Type"),
                     {u"UsedSince", ftDateTime, 0}, u100(u"PilotName"), u100(u"PilotResidence"),
                     u100(u"PilotEmail"), u100(u"PilotPhone"), i32(u"AddedStarts"),
                     i32(u"AddedTime")},
                    {{u"ByID", u"ID", false}, {u"ByIDHEX", u"IDHEX", false},
                     {u"ByName", u"Name", true}}};
  TableShape batteries{u"tBatteries",
                       {{u"ID", ftFloat, 0}, {u"IDHEX", ftLargeint, 0}, u30(u"Name"),
                        u30(u"Owner")},
                       {{u"ByID", u"ID", false}, {u"ByIDHEX", u"IDHEX", false},
                        {u"ByName", u"Name", true}}};
  for (const char16_t* n : {u"HWversion", u"BATtype", u"Capacity", u"CellsSeries",
                            u"CellsParallel", u"ChargeCurrent", u"DischargeCurrent", u"Flags",
                            u"CapCharged", u"CapDischarged", u"CapChargedMax",
                            u"CapDischargedMax"})
    batteries.fields.push_back(i32(n));
  batteries.fields.push_back({u"UsedSinceDateTime", ftDateTime, 0});
  batteries.fields.push_back(i32(u"Addr"));
  batteries.fields.push_back(i32(u"Starts"));
  TableShape flights{u"tFlights",
                     {i32(u"ID"), {u"ModelID", ftFloat, 0}, {u"ModelIDHEX", ftLargeint, 0},
                      {u"FlightDateTime", ftDateTime, 0}},
                     {{u"ByID", u"ID", false}, {u"ByModelIDHEX", u"ModelIDHEX", false},
                      {u"ByModelID", u"ModelID", false}}};
  for (int i = 0; i < 8; ++i)
    flights.fields.push_back({u"BatID" + std::u16string(1, static_cast<char16_t>(u'0' + i)),
                              ftFloat, 0});
  for (const char16_t* n : {u"TimeOnUSB", u"TimeNoMove", u"TimeNormal", u"Time3D",
                            u"AccelTresNoMove", u"AccelTresNormal", u"AccelTres3D", u"AccelXGmax",
                            u"AccelYGmax", u"AccelZGmax", u"VoltageMin", u"VoltageMax"})
    flights.fields.push_back(i32(n));
  return {models, batteries, flights};
}

enum class Kind { Disk, Memory };

class TableComponent : public test::ComponentTest, public ::testing::WithParamInterface<Kind> {
 protected:
  void SetUp() override {
    db_ = test::create_open_database(session_, dir_, memory());
  }
  bool memory() const { return GetParam() == Kind::Memory; }
  std::unique_ptr<TKVTTable> table(std::u16string_view name) {
    auto t = std::make_unique<TKVTTable>();
    t->SetName("T1");
    t->SetSessionName("Work");
    if (memory()) t->SetInMemory(true);
    t->SetDatabaseName("D");
    t->SetTableName(name);
    return t;
  }
  // Creates the table of the shape through a table component.
  void create(const TableShape& shape) {
    auto t = table(shape.name);
    for (const FieldShape& f : shape.fields) t->GetFieldDefs().Add(f.name, f.type, f.size);
    for (const IndexShape& ix : shape.indexes)
      t->GetIndexDefs().Add(ix.name, ix.fields, ix.case_insensitive ? dbf::ixCaseInsensitive : 0);
    t->CreateTable();
  }
  // tFlights with flights 0, 2, .., 38; flight i*2 belongs to model i % 3.
  void fill_flights() {
    auto t = table(u"tFlights");
    t->Open();
    for (int i = 0; i < 20; ++i) {
      t->Append();
      t->FieldByName(u"ID").SetAsInteger(i * 2);
      t->FieldByName(u"ModelIDHEX").SetAsLargeInt(i % 3);
      t->FieldByName(u"ModelID").SetAsFloat(1000.5 + i % 3);
      t->FieldByName(u"VoltageMax").SetAsInteger(4200 + i);
      t->Post();
    }
  }
  static std::int32_t id(TKVTTable& t) { return t.FieldByName(u"ID").AsInteger(); }
  static std::vector<std::int32_t> ids(TKVTTable& t) {
    std::vector<std::int32_t> out;
    for (t.First(); !t.Eof(); t.Next()) out.push_back(id(t));
    return out;
  }

  test::TempFolder dir_{"table"};
  TKVTSession& session_ = SessionList().OpenSession("Work");
  TKVTDatabase* db_ = nullptr;  // owned by session_
};

TEST_P(TableComponent, FlightTablesAreCreatedAndReopenedByName) {
  for (const TableShape& shape : flight_tables()) {
    SCOPED_TRACE(std::string(shape.name.begin(), shape.name.end()));
    create(shape);
    auto t = table(shape.name);
    t->Open();
    ASSERT_EQ(t->GetFieldDefs().Count(), static_cast<std::int32_t>(shape.fields.size()));
    for (std::size_t i = 0; i < shape.fields.size(); ++i) {
      const dbf::FieldDef& d = t->GetFieldDefs()[static_cast<std::int32_t>(i)];
      EXPECT_EQ(d.Name, shape.fields[i].name);
      EXPECT_EQ(d.DataType, shape.fields[i].type);
      if (shape.fields[i].size > 0) {
        EXPECT_EQ(d.Size, shape.fields[i].size);
      }
      EXPECT_FALSE(d.Required);
    }
    ASSERT_EQ(t->GetIndexDefs().Count(), static_cast<std::int32_t>(shape.indexes.size()));
    for (std::size_t i = 0; i < shape.indexes.size(); ++i) {
      const dbf::IndexDef& d = t->GetIndexDefs()[static_cast<std::int32_t>(i)];
      EXPECT_EQ(d.Name, shape.indexes[i].name);
      EXPECT_EQ(d.Fields, shape.indexes[i].fields);
      EXPECT_EQ(d.CaseInsFields, shape.indexes[i].case_insensitive ? d.Fields : u"");
      EXPECT_EQ(d.Options & (dbf::ixUnique | dbf::ixPrimary), 0);
    }
    EXPECT_TRUE(t->Exists());
    EXPECT_EQ(t->RecordCount(), 0);
  }
}

TEST_P(TableComponent, SearchesByKeyNearestKeyAndRange) {
  create(flight_tables()[2]);
  fill_flights();
  auto t = table(u"tFlights");
  t->SetIndexName(u"ByID");
  t->Open();
  EXPECT_EQ(t->IndexFieldCount(), 1);

  // Exact and nearest keys: (values, nearest?, exclusive?, found, record shown).
  struct Case {
    std::int32_t key;
    bool nearest, exclusive;
    bool found;
    std::int32_t shown;
  };
  for (const Case& c : std::vector<Case>{{10, false, false, true, 10},
                                        {12, true, false, true, 12},
                                        {11, true, false, true, 12},
                                        {12, true, true, true, 14},
                                        {38, true, true, false, 38},  // none after: the last
                                        {100, true, false, false, 38}}) {
    SCOPED_TRACE(c.key);
    t->First();
    if (!c.nearest) {
      EXPECT_EQ(t->FindKey({Variant::Integer(c.key)}), c.found);
    } else {
      t->SetKey();
      t->FieldByName(u"ID").SetAsInteger(c.key);
      t->SetKeyExclusive(c.exclusive);
      t->GotoNearest();
      EXPECT_EQ(t->State(), dbf::DataSetState::Browse);
    }
    EXPECT_EQ(id(*t), c.shown);
  }
  // A missing key leaves the record shown where it was.
  t->FindKey({Variant::Integer(20)});
  EXPECT_FALSE(t->FindKey({Variant::Integer(11)}));
  EXPECT_EQ(id(*t), 20);

  // Fewer values than index fields compare the leading fields only.
  t->Close();
  t->AddIndex(u"ByModelAndID", u"ModelIDHEX;ID", 0);
  t->SetIndexName(u"ByModelAndID");
  t->Open();
  EXPECT_EQ(t->IndexFieldCount(), 2);
  ASSERT_TRUE(t->FindKey({Variant::Int64(2)}));
  EXPECT_EQ(id(*t), 4);
  EXPECT_FALSE(t->FindKey({Variant::Int64(2), Variant::Integer(6)}));
  t->SetKey();
  EXPECT_EQ(t->KeyFieldCount(), 0);  // all fields of the index
  t->GetIndexField(0).SetAsLargeInt(2);
  t->GetIndexField(1).SetAsInteger(10);
  EXPECT_TRUE(t->GotoKey());
  EXPECT_EQ(id(*t), 10);
  EXPECT_NE(db_error_of([&] { t->GetIndexField(2); }).find(u"Field index out of range"),
            std::u16string::npos);

  // A range by the fields of an index.
  t->SetIndexFieldNames(u"ModelIDHEX");
  EXPECT_EQ(t->IndexName(), u"");
  EXPECT_EQ(t->IndexFieldNames(), u"ModelIDHEX");
  t->SetRange({Variant::Int64(1)}, {Variant::Int64(1)});
  EXPECT_EQ(ids(*t), (std::vector<std::int32_t>{2, 8, 14, 20, 26, 32, 38}));
  // The range is in force after an edit of the key buffers without change.
  t->SetRangeStart();
  t->FieldByName(u"ModelIDHEX").SetAsLargeInt(2);
  t->SetRangeEnd();
  t->FieldByName(u"ModelIDHEX").SetAsLargeInt(2);
  t->ApplyRange();
  EXPECT_EQ(ids(*t), (std::vector<std::int32_t>{4, 10, 16, 22, 28, 34}));
  t->CancelRange();
  EXPECT_EQ(ids(*t).size(), 20u);
  t->SetIndexFieldNames(u"");
  EXPECT_EQ(t->IndexFieldNames(), u"");
  EXPECT_EQ(t->IndexFieldCount(), 0);
}

TEST_P(TableComponent, CaseInsensitiveIndexFindsNamesInAnyCase) {
  create(flight_tables()[0]);
  auto t = table(u"tModels");
  t->Open();
  for (const char16_t* n : {u"alpha", u"Beta", u"gamma"}) {
    t->Append();
    t->FieldByName(u"Name").SetAsWideString(n);
    t->Post();
  }
  t->SetIndexName(u"ByName");
  ASSERT_TRUE(t->FindKey({Variant::UString(u"BETA")}));
  EXPECT_EQ(t->FieldByName(u"Name").AsWideString(), u"Beta");
}

TEST_P(TableComponent, ApplyRangeUnchangedDoesNotMove) {
  create(flight_tables()[2]);
  fill_flights();
  auto t = table(u"tFlights");
  t->SetIndexName(u"ByModelIDHEX");
  t->Open();
  t->SetRange({Variant::Int64(0)}, {Variant::Int64(0)});
  t->Next();
  const std::int32_t second = id(*t);
  EXPECT_FALSE(t->SetCursorRange());
  t->ApplyRange();
  EXPECT_EQ(id(*t), second);
}

TEST_P(TableComponent, KeyBuffersStartAfreshOnEveryOpen) {
  create(flight_tables()[2]);
  fill_flights();
  auto t = table(u"tFlights");
  t->SetIndexName(u"ByModelIDHEX");
  t->Open();
  // No key buffer used yet: nothing to cancel, no range to apply.
  t->CancelRange();
  EXPECT_FALSE(t->SetCursorRange());
  EXPECT_EQ(ids(*t).size(), 20u);
  t->SetRange({Variant::Int64(1)}, {Variant::Int64(1)});
  EXPECT_EQ(ids(*t).size(), 7u);
  // A reopened table shows every row, and its key buffers hold no key of
  // the previous open.
  t->Close();
  t->Open();
  EXPECT_FALSE(t->SetCursorRange());
  EXPECT_EQ(ids(*t).size(), 20u);
  t->EditRangeStart();
  EXPECT_TRUE(t->FieldByName(u"ModelIDHEX").IsNull());
  t->Cancel();
  ASSERT_TRUE(t->FindKey({Variant::Int64(2)}));
  EXPECT_EQ(t->FieldByName(u"ModelIDHEX").AsLargeInt(), 2);
}

TEST_P(TableComponent, BulkChangesTouchOnlyTheRangeAndFilterInForce) {
  create(flight_tables()[2]);
  fill_flights();
  auto t = table(u"tFlights");
  t->SetIndexName(u"ByID");
  t->Open();
  // Flights 10 .. 20 get VoltageMax 0; within them, those above 14 go.
  t->SetRange({Variant::Integer(10)}, {Variant::Integer(20)});
  TKVTWideStringList names;
  names.Add(u"VoltageMax");
  TKVTVariant zero;
  zero.SetAsInt64(0);
  const TKVTVariant* values[] = {&zero};
  t->UpdateVisibleRecords(names, values);
  t->SetFilter(u"ID > 14");
  t->SetFiltered(true);
  t->DeleteVisibleRecords();
  t->SetFiltered(false);
  t->CancelRange();
  std::vector<std::int32_t> left, zeroed;
  for (t->First(); !t->Eof(); t->Next()) {
    left.push_back(id(*t));
    if (t->FieldByName(u"VoltageMax").AsInteger() == 0) zeroed.push_back(id(*t));
  }
  EXPECT_EQ(left, (std::vector<std::int32_t>{0, 2, 4, 6, 8, 10, 12, 14, 22, 24, 26, 28, 30, 32,
                                             34, 36, 38}));
  EXPECT_EQ(zeroed, (std::vector<std::int32_t>{10, 12, 14}));
}

TEST_P(TableComponent, MasterDrivesTheDetailRange) {
  create(flight_tables()[0]);
  create(flight_tables()[2]);
  fill_flights();
  auto master = table(u"tModels");
  master->SetIndexName(u"ByIDHEX");
  master->Open();
  for (int m = 0; m < 3; ++m) {
    master->Append();
    master->FieldByName(u"IDHEX").SetAsLargeInt(m);
    master->Post();
  }
  dbf::DataSource source;
  source.SetDataSet(master.get());
  auto detail = table(u"tFlights");
  detail->SetName("Detail");
  detail->SetIndexName(u"ByModelIDHEX");
  detail->SetMasterSource(&source);
  detail->SetMasterFields(u"IDHEX");
  detail->Open();
  master->First();
  EXPECT_EQ(ids(*detail), (std::vector<std::int32_t>{0, 6, 12, 18, 24, 30, 36}));
  master->Next();
  EXPECT_EQ(ids(*detail), (std::vector<std::int32_t>{2, 8, 14, 20, 26, 32, 38}));
  // A new detail record takes the master's link value.
  detail->Append();
  detail->FieldByName(u"ID").SetAsInteger(99);
  detail->Post();
  EXPECT_EQ(detail->FieldByName(u"ModelIDHEX").AsLargeInt(), 1);
  EXPECT_EQ(ids(*detail).size(), 8u);
  // A detail may not become its master's master.
  dbf::DataSource back;
  back.SetDataSet(detail.get());
  master->SetName("Master");
  EXPECT_NE(db_error_of([&] { master->SetMasterSource(&back); })
                .find(u"Circular datalinks are not allowed"),
            std::u16string::npos);
  // Closing the master cancels the range.
  master->Close();
  EXPECT_EQ(ids(*detail).size(), 21u);
}

TEST_P(TableComponent, OperationErrorsReleaseTheirReasons) {
  create(flight_tables()[2]);
  auto t = table(u"");
  const std::u16string missing = u"T1: Missing TableName property";
  EXPECT_EQ(db_error_of([&] { t->Open(); }), missing);
  EXPECT_EQ(db_error_of([&] { t->CreateTable(); }), missing);
  EXPECT_EQ(db_error_of([&] { t->DeleteTable(); }), missing);
  EXPECT_EQ(t->DBFlags(), 0u);

  // A missing table: the engine's error, and no reason stays.
  t->SetTableName(u"nothing");
  EXPECT_NE(code_of([&] { t->DeleteTable(); }), 0);
  EXPECT_NE(db_error_of([&] { t->DeleteConstraint(u"FK", false); }).find(u"Table 'nothing' does not exist"),
            std::u16string::npos);
  EXPECT_EQ(t->DBFlags(), 0u);

  // Structural operations need a closed table.
  t->SetTableName(u"tFlights");
  t->Open();
  EXPECT_EQ(db_error_of([&] { t->FindKey({Variant::Integer(1)}); }),
            u"T1: No index currently active");
  EXPECT_EQ(db_error_of([&] { t->KeyExclusive(); }), u"T1: Dataset not in edit or insert mode");
  const std::u16string open = u"T1: Cannot perform this operation on an open dataset";
  for (const auto& op : std::vector<std::function<void()>>{
           [&] { t->CreateTable(); }, [&] { t->DeleteTable(); }, [&] { t->EmptyTable(); },
           [&] { t->RenameTable(u"x"); }, [&] { t->RenameField(u"ID", u"x"); }})
    EXPECT_EQ(db_error_of(op), open);

  // Index maintenance on a shared open disk table is refused; the reason
  // is released.
  if (!memory()) {
    for (const auto& [code, op] : std::vector<std::pair<int, std::function<void()>>>{
             {11617, [&] { t->AddIndex(u"X", u"TimeNormal", 0); }},
             {11618, [&] { t->DeleteIndex(u"ByID"); }},
             {11619, [&] { t->DeleteAllIndexes(); }}}) {
      EXPECT_EQ(code_of(op), code);
      EXPECT_EQ(t->DBFlags(), 1u << kDBFlagCursor);
    }
  }
  t->Close();

  // On a closed table index maintenance opens it exclusively for the time
  // of the call.
  for (const auto& [code, op] : std::vector<std::pair<int, std::function<void()>>>{
           {20046, [&] { t->AddIndex(u"", u"TimeNormal", 0); }},
           {20047, [&] { t->AddIndex(u"X", u"", 0); }}}) {
    EXPECT_EQ(code_of(op), code);
    EXPECT_EQ(t->DBFlags(), 0u);
    EXPECT_FALSE(t->Exclusive());
  }
  t->AddIndex(u"ByTime", u"TimeNormal", dbf::ixDescending);
  EXPECT_FALSE(t->Exclusive());
  EXPECT_EQ(t->DBFlags(), 0u);
  const auto names = t->GetIndexNames();
  EXPECT_NE(std::find(names.begin(), names.end(), u"ByTime"), names.end());
  t->DeleteIndex(u"ByTime");
  EXPECT_EQ(t->GetIndexNames().size(), 3u);
}

// A foreign key added to a closed child table refuses a child without a
// parent and cascades a parent's delete; deleting the constraint (an
// existing one) lifts it, and the table stays usable.
TEST_P(TableComponent, ForeignKeysAreAddedAndDeleted) {
  {
    auto p = table(u"P");
    p->GetFieldDefs().Add(u"ID", ftInteger, 0);
    p->GetIndexDefs().Add(u"PK_P", u"ID", dbf::ixPrimary | dbf::ixUnique);
    p->CreateTable();
    create({u"C", {{u"ID", ftInteger, 0}, {u"PID", ftInteger, 0}}, {{u"ByPID", u"PID", false}}});
  }
  const auto add = [this](std::u16string_view name, int id, int pid) {
    auto t = table(name);
    t->Open();
    t->Append();
    t->FieldByName(u"ID").SetAsInteger(id);
    if (pid >= 0) t->FieldByName(u"PID").SetAsInteger(pid);
    t->Post();
  };
  for (int id : {1, 2}) add(u"P", id, -1);
  add(u"C", 10, 1);
  add(u"C", 11, 2);
  TKVTForeignKeyDef fk;
  fk.Name = u"FK_C";
  fk.ReferencedTableName = u"P";
  fk.Columns = u"PID";
  fk.DeleteAction = fkaCascade;
  auto c = table(u"C");
  c->AddForeignKey(fk);
  EXPECT_EQ(c->DBFlags(), 0u);
  EXPECT_ANY_THROW(add(u"C", 12, 7));  // no parent 7
  {
    auto p = table(u"P");
    p->SetIndexName(u"PK_P");
    p->Open();
    ASSERT_TRUE(p->FindKey({Variant::Integer(1)}));
    p->Delete();
  }
  c->SetIndexName(u"ByPID");  // parent order: a freed record slot may be reused
  c->Open();
  EXPECT_EQ(ids(*c), std::vector<std::int32_t>{11});  // child 10 went with its parent
  // Structural operations need the table closed.
  EXPECT_EQ(db_error_of([&] { c->DeleteConstraint(u"FK_C", false); }),
            u"T1: Cannot perform this operation on an open dataset");
  c->Close();
  c->DeleteConstraint(u"FK_C", false);
  EXPECT_EQ(c->DBFlags(), 0u);
  add(u"C", 12, 7);
  c->Open();
  EXPECT_EQ(ids(*c), (std::vector<std::int32_t>{11, 12}));
  c->Close();
  EXPECT_ANY_THROW(c->DeleteConstraint(u"FK_C", false));  // gone
}

// FindIndex names the index whose leading columns serve the names with
// their order and case markers; SetKey clears the lookup key, EditKey
// keeps it for a change; FindNearest goes to the first key at or after
// the values.
TEST_P(TableComponent, IndexFoundByColumnsAndKeysEditedAndNearest) {
  create(flight_tables()[2]);
  fill_flights();
  auto t = table(u"tFlights");
  t->AddIndex(u"ByModelAndTime", u"ModelIDHEX;VoltageMax", 0, u"VoltageMax");
  const auto list = [](std::initializer_list<std::u16string_view> items) {
    auto l = std::make_unique<TKVTWideStringList>();
    for (std::u16string_view s : items) l->Add(s);
    return l;
  };
  EXPECT_EQ(code_of([&] { t->FindIndex(*list({u"ID"}), *list({u""}), *list({u""})); }),
            kErrTableFindIndexNoCursor);
  t->Open();
  struct Case {
    std::initializer_list<std::u16string_view> names, order, cases;
    std::u16string index;
  };
  const Case cases[] = {
      {{u"ID"}, {u""}, {u""}, u"ByID"},
      {{u"id"}, {u"ASC"}, {u"CASE"}, u"ByID"},
      {{u"ID"}, {u"DESC"}, {u""}, u""},
      {{u"ModelIDHEX", u"VoltageMax"}, {u"ASC", u"DESC"}, {u"", u""}, u"ByModelAndTime"},
      {{u"ModelIDHEX", u"VoltageMax"}, {u"ASC", u"ASC"}, {u"", u""}, u""},
      {{u"ModelIDHEX"}, {u""}, {u""}, u"ByModelIDHEX"},
      {{u"TimeNormal"}, {u""}, {u""}, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.index.begin(), c.index.end()));
    EXPECT_EQ(t->FindIndex(*list(c.names), *list(c.order), *list(c.cases)), c.index);
  }

  t->SetIndexName(u"ByModelAndTime");
  t->SetKey();
  t->FieldByName(u"ModelIDHEX").SetAsLargeInt(1);
  t->FieldByName(u"VoltageMax").SetAsInteger(4207);
  ASSERT_TRUE(t->GotoKey());
  EXPECT_EQ(id(*t), 14);
  // EditKey keeps the values: only the changed field differs.
  t->EditKey();
  EXPECT_EQ(t->FieldByName(u"ModelIDHEX").AsLargeInt(), 1);
  t->FieldByName(u"VoltageMax").SetAsInteger(4204);
  ASSERT_TRUE(t->GotoKey());
  EXPECT_EQ(id(*t), 8);
  // SetKey starts from an empty key.
  t->SetKey();
  EXPECT_TRUE(t->FieldByName(u"ModelIDHEX").IsNull());
  t->Cancel();

  // Nearest on a descending second column: model 2's voltages run down.
  struct Near {
    std::vector<Variant> key;
    std::int32_t shown;
  };
  for (const Near& n : std::vector<Near>{{{Variant::Int64(2), Variant::Integer(4217)}, 34},
                                         {{Variant::Int64(2), Variant::Integer(4216)}, 28},
                                         {{Variant::Int64(0), Variant::Integer(4300)}, 36},
                                         {{Variant::Int64(1)}, 38},
                                         {{Variant::Int64(3)}, 4}}) {
    t->FindNearest(n.key);
    EXPECT_EQ(id(*t), n.shown);
  }

  // A key buffer the caller keeps and refills finds what GotoKey finds over
  // one or both fields; a key that is not there leaves the table on its
  // record; the table's own lookup key is untouched by it.
  TKVTCursor& c = *t->Handle();
  EngineBuffer key = c.AllocateKeyRecordBuffer();
  c.InternalInitKeyBuffer(key.get());
  std::int32_t model_no = -1, voltage_no = -1;
  for (std::int32_t i = 0; i < t->FieldCount(); ++i) {
    if (t->Fields(i).FieldName() == u"ModelIDHEX") model_no = i;
    if (t->Fields(i).FieldName() == u"VoltageMax") voltage_no = i;
  }
  ASSERT_GE(model_no, 0);
  ASSERT_GE(voltage_no, 0);
  struct Probe {
    std::int64_t model;
    std::int32_t voltage, fields;
  };
  for (const Probe& p : {Probe{1, 4207, 2}, Probe{1, 4204, 2}, Probe{2, 0, 1},
                         Probe{1, 1, 2}, Probe{7, 0, 1}}) {
    SCOPED_TRACE(::testing::Message() << p.model << "," << p.voltage << " over " << p.fields);
    t->SetKey();
    t->SetKeyFieldCount(p.fields);
    t->FieldByName(u"ModelIDHEX").SetAsLargeInt(p.model);
    if (p.fields == 2) t->FieldByName(u"VoltageMax").SetAsInteger(p.voltage);
    t->First();
    const bool want = t->GotoKey();
    const std::int32_t want_id = id(*t);
    t->Last();
    const std::int32_t parked = id(*t);
    TKVTVariant v;
    v.SetAsInt64(p.model);
    c.SetFieldValue(v, model_no, false, key.get());
    v.SetAsInteger(p.voltage);
    c.SetFieldValue(v, voltage_no, false, key.get());
    EXPECT_EQ(t->GotoKeyBuffer(key.get(), p.fields), want);
    EXPECT_EQ(id(*t), want ? want_id : parked);
  }
  t->SetKey();
  t->FieldByName(u"ModelIDHEX").SetAsLargeInt(1);
  t->FieldByName(u"VoltageMax").SetAsInteger(4207);
  ASSERT_TRUE(t->GotoKey());
  EXPECT_EQ(id(*t), 14);
}

TEST_P(TableComponent, RenamesEmptiesAndDropsTables) {
  create(flight_tables()[2]);
  fill_flights();
  auto t = table(u"tFlights");
  t->RenameTable(u"tOld");
  EXPECT_EQ(t->TableName(), u"tOld");
  t->RenameField(u"VoltageMax", u"Vmax");
  t->Open();
  EXPECT_EQ(t->RecordCount(), 20);
  EXPECT_EQ(t->FieldByName(u"Vmax").AsInteger(), 4200);
  t->Close();
  t->EmptyTable();
  t->Open();
  EXPECT_EQ(t->RecordCount(), 0);
  t->Close();
  t->DeleteTable();
  EXPECT_FALSE(t->Exists());
  EXPECT_EQ(t->DBFlags(), 0u);
}

TEST_P(TableComponent, FieldsFollowTheRecordLayoutAcrossProjectionAndRecreation) {
  // The same component over three layouts of table P: its own fields, a
  // projection reordering them, then P dropped and made again with other
  // fields. Every read and write lands in the field of the layout shown.
  const auto make = [&](std::initializer_list<FieldShape> fields) {
    create(TableShape{u"P", fields, {}});
  };
  make({{u"A", ftInteger, 0}, {u"S", ftString, 10}, {u"B", ftInteger, 0}});
  auto t = table(u"P");
  t->Open();
  t->Append();
  t->FieldByName(u"A").SetAsInteger(1);
  t->FieldByName(u"S").SetAsString("abc");
  t->FieldByName(u"B").SetAsInteger(2);
  t->Post();
  const auto shown = [&] {
    std::string out;
    for (std::int32_t i = 0; i < t->FieldCount(); ++i) {
      const dbf::Field& f = t->Fields(i);
      out += std::string(f.FieldName().begin(), f.FieldName().end()) + "=" +
             (f.IsNull() ? std::string("NULL") : f.AsString()) + ";";
    }
    return out;
  };
  EXPECT_EQ(shown(), "A=1;S=abc;B=2;");

  TKVTWideStringList names, aliases;
  for (const char16_t* n : {u"B", u"S", u"A"}) {
    names.Add(n);
    aliases.Add(u"");
  }
  t->ApplyProjection(names, aliases);
  EXPECT_EQ(shown(), "B=2;S=abc;A=1;");
  t->Close();

  t->DeleteTable();
  make({{u"S", ftString, 4}, {u"B", ftLargeint, 0}, {u"A", ftInteger, 0}, {u"T", ftString, 20}});
  t->Open();
  EXPECT_EQ(t->RecordCount(), 0);
  t->Append();
  t->FieldByName(u"T").SetAsString("twenty characters!!");
  t->FieldByName(u"A").SetAsInteger(-7);
  t->FieldByName(u"S").SetAsString("cut here");
  t->Post();
  EXPECT_EQ(shown(), "S=cut ;B=NULL;A=-7;T=twenty characters!!;");
}

TEST_P(TableComponent, AutoincSystemAndTemporaryTables) {
  create(flight_tables()[2]);
  auto t = table(u"tFlights");
  EXPECT_EQ(t->LastAutoincValue(0), -1);
  EXPECT_NE(db_error_of([&] { t->SetLastAutoincValue(5, 0); }).find(u"closed dataset"),
            std::u16string::npos);
  EXPECT_FALSE(t->IsSystemTable());
  t->SetTableName(u"Tables");
  EXPECT_TRUE(t->IsSystemTable());

  auto temp = std::make_unique<TKVTTable>();
  temp->SetTemporary(true);
  EXPECT_EQ(temp->DatabaseName().rfind("TEMP_", 0), 0u);
  temp->GetFieldDefs().Add(u"N", ftInteger);
  temp->CreateTable();
  EXPECT_EQ(temp->TableName().rfind(u"TEMPORARY_TABLE_", 0), 0u);
  temp->Open();
  temp->Append();
  temp->FieldByName(u"N").SetAsInteger(7);
  temp->Post();
  temp->First();
  EXPECT_EQ(temp->FieldByName(u"N").AsInteger(), 7);
  // The engine drops a temporary table when its last cursor closes.
  temp->Close();
  EXPECT_FALSE(temp->Exists());
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, TableComponent,
                         ::testing::Values(Kind::Disk, Kind::Memory),
                         [](const auto& info) { return info.param == Kind::Disk ? "Disk" : "Memory"; });


// Table files: one table, a list and all tables of an in-memory database
// saved through the table component and loaded back; saves that fail or
// are refused leave the previous file as it was, and loads of cut or
// damaged files take back what they loaded.
class TableFiles : public test::ComponentTest {
 protected:
  void SetUp() override {
    db_ = test::create_open_database(session_, dir_, true);
    test::create_rows(*db_, u"T", test::sample_rows());
    test::create_rows(*db_, u"U", {{7, u"seven", std::string(70000, 'z')}, {8, u"eight", ""}});
    t_rows_ = test::read_rows(*db_, u"T");
    u_rows_ = test::read_rows(*db_, u"U");
  }
  std::unique_ptr<TKVTTable> table(std::u16string_view name = {}) {
    auto t = std::make_unique<TKVTTable>();
    t->SetSessionName("Work");
    t->SetInMemory(true);
    t->SetDatabaseName("D");
    t->SetTableName(name);
    return t;
  }
  std::vector<std::u16string> names() {
    std::vector<std::u16string> out = table()->GetTableNames();
    std::sort(out.begin(), out.end());
    return out;
  }
  void drop(std::u16string_view name) { table(name)->DeleteTable(true); }
  // Whether f ends in an engine error.
  static bool engine_error_of(const std::function<void()>& f) {
    try {
      f();
    } catch (const Exception&) {
      return true;
    }
    return false;
  }
  // T and U hold the rows they were made with, and no other table exists.
  void expect_tables_as_made() {
    EXPECT_EQ(names(), (std::vector<std::u16string>{u"T", u"U"}));
    EXPECT_EQ(test::read_rows(*db_, u"T"), t_rows_);
    EXPECT_EQ(test::read_rows(*db_, u"U"), u_rows_);
  }
  // The only file in the folder is `file`: no temporary file was left.
  void expect_only_file(const std::string& file) {
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir_.dir())) files.push_back(e.path().string());
    EXPECT_EQ(files, std::vector<std::string>{file});
  }

  test::TempFolder dir_{"tablefiles"};
  TKVTSession& session_ = SessionList().OpenSession("Work");
  TKVTDatabase* db_ = nullptr;  // owned by session_
  std::vector<test::Row> t_rows_, u_rows_;
};

TEST_F(TableFiles, EveryFormAndCompressionLoadsBackTheSameRows) {
  const std::string file = dir_.path("tables.kvtt");
  TKVTWideStringList both;
  both.Add(u"U");
  both.Add(u"T");
  for (TCompressionAlgorithm a : {TCompressionAlgorithm::caNone, TCompressionAlgorithm::caZLIB,
                                  TCompressionAlgorithm::caBZIP, TCompressionAlgorithm::caPPM}) {
    SCOPED_TRACE(static_cast<int>(a));
    // One table; the wide name is used when the ANSI one is empty.
    table(u"U")->SaveTableToFile("", a, 5, 4096, utf8_to_utf16(file));
    drop(u"U");
    auto one = table();
    one->LoadTableFromFile(file);
    EXPECT_EQ(one->TableName(), u"U");
    expect_tables_as_made();
    // A list, then all tables.
    for (bool all : {false, true}) {
      SCOPED_TRACE(all);
      if (all)
        table()->SaveAllTablesToFile(file, a, 5, 4096);
      else
        table()->SaveTablesToFile(&both, file, a, 5, 4096);
      drop(u"T");
      drop(u"U");
      table()->LoadAllTablesFromFile(file);
      expect_tables_as_made();
    }
  }
  expect_only_file(file);
}

TEST_F(TableFiles, AFailedOrRefusedSaveLeavesThePreviousFile) {
  const std::string file = dir_.path("tables.kvtt");
  const std::string previous(30000, 'P');
  TKVTWideStringList with_missing;
  with_missing.Add(u"T");
  with_missing.Add(u"NOPE");
  const std::vector<std::pair<const char*, std::function<void()>>> saves = {
      {"one", [&] { table(u"U")->SaveTableToFile(file, TCompressionAlgorithm::caNone, 0, 4096); }},
      {"all",
       [&] { table()->SaveAllTablesToFile(file, TCompressionAlgorithm::caZLIB, 5, 4096); }},
  };
  for (const auto& [form, save] : saves) {
    save();
    const auto size = static_cast<rlim_t>(fs::file_size(file));
    // The child's files may not grow past limit bytes: its save fails part
    // way, as in a full folder.
    for (const rlim_t limit : {rlim_t{4}, size / 2}) {
      SCOPED_TRACE(std::string(form) + " " + std::to_string(limit));
      write_file(file, previous);
      EXPECT_EQ(test::run_in_child(save, limit), 1);
      EXPECT_EQ(file_bytes(file), std::vector<char>(previous.begin(), previous.end()));
      expect_only_file(file);
    }
  }
  // Refused before or during the save: a missing table in the list, no
  // list, an open table, a database that cannot be opened.
  auto open = table(u"T");
  open->Open();
  auto nowhere = table();
  nowhere->SetInMemory(false);
  nowhere->SetDatabaseName("NOWHERE");
  struct Refusal {
    const char* what;
    std::function<void()> save;
    std::int32_t code;  // -1: an engine error of any code
  };
  const Refusal refusals[] = {
      {"missing table",
       [&] { table()->SaveTablesToFile(&with_missing, file, TCompressionAlgorithm::caNone, 0, 4096); },
       -1},
      {"no list",
       [&] { table()->SaveTablesToFile(nullptr, file, TCompressionAlgorithm::caNone, 0, 4096); },
       kErrSaveTablesNilList},
      {"open table",
       [&] { open->SaveAllTablesToFile(file, TCompressionAlgorithm::caNone, 0, 4096); }, -1},
      {"no database (list)",
       [&] { nowhere->SaveTablesToFile(&with_missing, file, TCompressionAlgorithm::caNone, 0, 4096); },
       kErrTableSaveTablesNoDatabase},
      {"no database (all)",
       [&] { nowhere->SaveAllTablesToFile(file, TCompressionAlgorithm::caNone, 0, 4096); },
       kErrTableSaveAllTablesNoDatabase},
  };
  write_file(file, previous);
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    std::int32_t code = 0;
    try {
      r.save();
    } catch (const EKVTException& e) {
      code = e.NativeError();
    } catch (const std::exception&) {
      code = -1;
    }
    if (r.code == -1)
      EXPECT_NE(code, 0);
    else
      EXPECT_EQ(code, r.code);
    EXPECT_EQ(file_bytes(file), std::vector<char>(previous.begin(), previous.end()));
    expect_only_file(file);
  }
  EXPECT_EQ(code_of([&] { nowhere->LoadAllTablesFromStream(*std::make_unique<TKVTMemoryStream>()); }),
            kErrTableLoadAllTablesNoDatabase);
  open->Close();
  expect_tables_as_made();
}

TEST_F(TableFiles, ACutOrDamagedFileEndsInAnEngineErrorAndChangesNothing) {
  const std::string file = dir_.path("tables.kvtt");
  TKVTWideStringList list;
  list.Add(u"T");
  list.Add(u"U");
  table()->SaveTablesToFile(&list, file, TCompressionAlgorithm::caZLIB, 5, 4096);
  const std::vector<char> good = file_bytes(file);
  std::vector<std::string> bad;
  for (std::size_t cut : {std::size_t{0}, std::size_t{3}, std::size_t{9}, good.size() / 3,
                          good.size() / 2, good.size() - 1})
    bad.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
  // The count claims a third table; the second table's stream is noise.
  std::string more(good.begin(), good.end());
  more[0] = 3;
  bad.push_back(more);
  TKVTMemoryStream first_only;
  TKVTWideStringList t_only;
  t_only.Add(u"T");
  table()->SaveTablesToStream(&t_only, first_only, TCompressionAlgorithm::caZLIB, 5, 4096);
  std::string noise(reinterpret_cast<const char*>(first_only.Buffer()),
                    static_cast<std::size_t>(first_only.StreamSize()));
  noise[0] = 2;
  for (int i = 0; i < 300; ++i) noise.push_back(static_cast<char>(i * 37 + 11));
  bad.push_back(noise);

  table(u"T")->SaveTableToFile(file, TCompressionAlgorithm::caBZIP, 5, 4096);
  const std::vector<char> one = file_bytes(file);

  // The database now holds another T, which a load of the file replaces,
  // and no U.
  drop(u"T");
  drop(u"U");
  const std::vector<test::Row> other_t = {{9, u"nine", std::string(300, 'n')}};
  test::create_rows(*db_, u"T", other_t);
  for (std::size_t i = 0; i < bad.size(); ++i) {
    SCOPED_TRACE(i);
    write_file(file, bad[i]);
    EXPECT_TRUE(engine_error_of([&] { table()->LoadAllTablesFromFile(file); }));
    EXPECT_EQ(names(), std::vector<std::u16string>{u"T"});
    EXPECT_EQ(test::read_rows(*db_, u"T"), other_t);
  }
  // A cut one-table file of T.
  for (std::size_t cut : {std::size_t{5}, one.size() / 3, one.size() / 2, one.size() - 1}) {
    SCOPED_TRACE(cut);
    write_file(file, std::string(one.begin(), one.begin() + static_cast<std::ptrdiff_t>(cut)));
    EXPECT_TRUE(engine_error_of([&] { table()->LoadTableFromFile(file); }));
    EXPECT_EQ(names(), std::vector<std::u16string>{u"T"});
    EXPECT_EQ(test::read_rows(*db_, u"T"), other_t);
  }
  // The whole file replaces T and adds U.
  write_file(file, std::string(good.begin(), good.end()));
  table()->LoadAllTablesFromFile(file);
  expect_tables_as_made();
}

}  // namespace
}  // namespace table_component_test
}  // namespace kvt

// Definition changes of the table data, over the test double (rows in a
// map, index pages in a memory page store): the checks of a new table's
// definitions and their codes; drop, empty and rename refused while another
// session has the table open; adding, emptying and dropping indexes keeps
// the index manager, the key constraints, the open cursors' copies and the
// index pages in step (each index walked by the verifier); renaming a
// field; the foreign-key paths reached only when the table has keys.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/KVTConst.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/storage/KVTBTreeIndex.h"
#include "engine/storage/KVTMemoryPageManager.h"
#include "engine/storage/tests/index_verifier.h"
#include "engine/tables/KVTTableData.h"
#include "engine/tables/tests/tables_test_doubles.h"
#include "engine/tables/tests/tables_test_util.h"

namespace kvt {
namespace table_definitions_test {
namespace {

// Columns of an index by field name.
using Names = std::vector<std::u16string>;

// A dataset that counts how often its cursor asked it to refresh its index
// definitions, and keeps the last copy.
class CountingOwner final : public ICursorOwner {
 public:
  // Both callbacks do nothing; only UpdateIndexDefinitions records anything, so the tests can
  // count how often a definition change reached this cursor.
  void ClearAndGetCalcFields(std::byte*) override {}
  void ActivateFilters() override {}
  // Each call adds one to refreshes and rebuilds names from the cursor's index definitions in
  // order, so after several changes names holds only the view of the last refresh.
  void UpdateIndexDefinitions(TKVTCursor& Cursor) override {
    ++refreshes;
    names.clear();
    for (std::int32_t i = 0; i < Cursor.GetIndexDefs().Count(); ++i) {
      names.push_back(Cursor.GetIndexDefs().GetIndexDef(i)->Name());
    }
  }
  // Stays 0 when no change reaches the cursor: the failed AddIndex test expects 0, and three
  // successful adds expect 3.
  int refreshes = 0;
  Names names;
};

// Columns are given by field name only; an empty list leaves a column count of 0, which the checks
// report as kErrIndexWithoutFields.
void fill_index(TKVTIndexDef& d, const std::u16string& name, const Names& columns,
                bool unique = false, bool primary = false) {
  d.SetName(name);
  d.SetColumnCount(static_cast<std::int32_t>(columns.size()));
  for (std::size_t c = 0; c < columns.size(); ++c) {
    d.GetIndexColumn(static_cast<std::int32_t>(c)).SetFieldName(columns[c]);
  }
  // Flags are bytes, 255 for set and 0 for clear, the same encoding the AddIndex test uses for
  // FTemporary.
  d.FUnique = unique ? 255 : 0;
  d.FPrimary = primary ? 255 : 0;
}

using test::code_of;

// ---------------------------------------------------------------------------
// Definition checks

struct CheckCase {
  const char* what;
  Names fields;
  std::vector<std::pair<std::u16string, Names>> indexes;  // (name, columns)
  // Counted from the front: with 2, indexes 0 and 1 get FPrimary and the rest do not, because of
  // n++ < primaries in the loop below.
  int primaries;                                          // the first N indexes are primary
  Names constraints;                                      // UNIQUE constraints by name
  std::int32_t code;                                      // 0: all checks pass
  std::u16string named;                                   // text the message must hold
};

// One table is reused; each case builds fresh definitions and runs the three checks in the order
// fields, indexes, constraints, so the first one to throw decides the code. Names are compared
// ignoring case, and the message names the clash upper-cased: 'id' and 'Id' give 'ID'.
TEST(TableDefinitionChecks, FirstFailureGivesItsCode) {
  const std::vector<CheckCase> cases = {
      {"valid", {u"A", u"B"}, {{u"I", {u"A"}}, {u"J", {u"B"}}}, 1, {u"", u"", u"K"}, 0, u""},
      {"no fields", {}, {}, 0, {}, kErrNoFieldsDefined, u"'T'"},
      {"unnamed field", {u"A", u""}, {}, 0, {}, kErrUnnamedField, u"'T'"},
      {"names differ in case", {u"id", u"B", u"Id"}, {}, 0, {}, kErrDuplicateFieldName, u"'ID'"},
      {"duplicate found before a later unnamed field", {u"A", u"", u"a"}, {}, 0, {},
       kErrDuplicateFieldName, u"'A'"},
      {"unnamed index", {u"A"}, {{u"", {u"A"}}}, 0, {}, kErrUnnamedIndex, u"'T'"},
      {"index without columns, before its duplicate name", {u"A"}, {{u"ix", {}}, {u"IX", {u"A"}}},
       0, {}, kErrIndexWithoutFields, u"'IX'"},
      {"index names differ in case", {u"A"}, {{u"ix", {u"A"}}, {u"Ix", {u"A"}}}, 0, {},
       kErrDuplicateIndexName, u"'IX'"},
      {"two primary indexes", {u"A", u"B"}, {{u"P1", {u"A"}}, {u"P2", {u"B"}}}, 2, {},
       kErrMultiplePrimaryKeys, u"multiple primary"},
      {"name tests of every index before the primary count", {u"A"},
       {{u"P1", {u"A"}}, {u"P2", {u"A"}}, {u"P1", {u"A"}}}, 2, {}, kErrDuplicateIndexName, u"'P1'"},
      {"unnamed constraints never clash", {u"A"}, {}, 0, {u"", u""}, 0, u""},
      {"constraint names differ in case", {u"A"}, {}, 0, {u"uq", u"x", u"UQ"},
       kErrDuplicateConstraintName, u"'UQ'"},
  };
  TKVTMemoryPageManager store;
  test::TestDatabaseData data;
  data.FPageManager = &store;
  auto owned = std::make_unique<test::TestTableData>(&data);
  test::TestTableData* table = owned.get();
  data.AddTableData(std::move(owned));
  table->SetTableName(u"T");
  for (const CheckCase& c : cases) {
    TKVTFieldDefs fields;
    // Every field is a signed 32-bit integer; only the names matter to these checks.
    for (const auto& f : c.fields) test::add_field(fields, f, bftSignedInt32);
    TKVTIndexDefs indexes;
    int n = 0;
    for (const auto& [name, columns] : c.indexes) {
      // All indexes are non-unique; only the leading c.primaries of them are marked primary.
      fill_index(*indexes.AddCreated(), name, columns, false, n++ < c.primaries);
    }
    TKVTConstraintDefs constraints;
    // Each constraint is a UNIQUE one that differs only in name; the unnamed ones must not clash
    // with each other, as the 'valid' and 'unnamed constraints never clash' cases expect.
    for (const auto& name : c.constraints) constraints.AddUnique()->SetName(name);
    std::u16string message;
    // code_of returns the native code of the raised error, or 0 when nothing throws, and fills
    // message with the error's text.
    const std::int32_t code = code_of(
        [&] {
          table->CheckFieldDefs(fields);
          table->CheckIndexDefs(indexes);
          table->CheckConstraintDefs(constraints);
        },
        &message);
    EXPECT_EQ(code, c.code) << c.what;
    // For passing cases named is empty, and find locates an empty string at position 0 of any
    // message, so for them only the code is checked.
    EXPECT_NE(message.find(c.named), std::u16string::npos) << c.what;
  }
}

// ---------------------------------------------------------------------------
// A table with rows and indexes

class TableDefinitionsTest : public ::testing::Test {
 protected:
  // Two sessions with ids 1 and 2: cursor_ belongs to s1_, while s2_ acts as the other session
  // whose open cursor blocks drop, empty and rename.
  TableDefinitionsTest() {
    data_.FPageManager = &store_;
    s1_.FSessionID = 1;
    s2_.FSessionID = 2;
    cursor_.FSession = &s1_;
    cursor_.FTableName = u"T";
    // The lookup goes through cursor_, so its session and table name T are set first; data_ owns
    // the result.
    table_ = static_cast<test::TestTableData*>(data_.FindOrCreateTableData(cursor_));
  }

  // Fields A, B, C; one index per entry (name, columns, unique).
  void define(const std::vector<std::pair<std::u16string, Names>>& indexes) {
    // The fields are always A, B and C, in that order, so field numbers 0, 1 and 2 stand for A, B
    // and C in insert and in the tests.
    TKVTFieldDefs fields;
    for (const char16_t* f : {u"A", u"B", u"C"}) test::add_field(fields, f, bftSignedInt32);
    TKVTIndexDefs defs;
    for (const auto& [name, columns] : indexes) fill_index(*defs.AddCreated(), name, columns);
    // The record buffer size depends on the definitions just set, so buffer_ is sized afterwards,
    // and insert relies on that size.
    table_->define(fields, defs, 1);
    buffer_.assign(static_cast<std::size_t>(table_->CalcRecordBufferSize()), std::byte{0});
  }
  // Only A and B are written, 4 bytes each at their FMemoryOffset; C stays zero in every row.
  void insert(std::int32_t a, std::int32_t b) {
    std::vector<std::byte> bytes(buffer_.size(), std::byte{0});
    std::memcpy(bytes.data() + table_->FieldDefs().GetDef(0)->FMemoryOffset, &a, 4);
    std::memcpy(bytes.data() + table_->FieldDefs().GetDef(1)->FMemoryOffset, &b, 4);
    cursor_.FCurrentRecordBuffer = bytes.data();
    // ASSERT inside a void helper ends only insert, not the calling test.
    ASSERT_TRUE(table_->InsertRecord(cursor_));
  }
  // owner, when given, becomes the cursor's Dataset and so receives the UpdateIndexDefinitions
  // calls that the index tests count.
  std::unique_ptr<test::TestCursor> open_cursor(test::TestSession& s, ICursorOwner* owner = nullptr) {
    auto c = std::make_unique<test::TestCursor>();
    c->FSession = &s;
    c->Dataset = owner;
    table_->OpenTable(*c);
    return c;
  }

  // Both reach the managers' definition lists directly, so the tests read and change them without
  // going through the table's methods.
  TKVTIndexDefs& index_defs() { return table_->IndexManager()->FIndexDefs; }
  TKVTConstraintDefs& constraints() { return table_->ConstraintManager()->FConstraintDefs; }
  Names index_names() {
    Names out;
    for (std::int32_t i = 0; i < index_defs().Count(); ++i) out.push_back(index_defs().GetDef(i)->Name());
    return out;
  }
  // Every index is sound and holds one entry per row (none when `empty`).
  void expect_indexes_sound(bool empty = false) {
    // Live row ids come from the row map's keys, whose two parts form a TKVTRecordID.
    std::vector<TKVTRecordID> live;
    if (!empty) {
      for (const auto& [key, bytes] : table_->rows().rows()) live.push_back({key.first, key.second});
    }
    // With empty set, the predicate rejects every row and the live list is empty, so any entry
    // left in an emptied index makes the report fail.
    for (std::int32_t i = 0; i < index_defs().Count(); ++i) {
      const std::int32_t id = index_defs().GetDef(i)->ObjectID();
      std::shared_ptr<TKVTIndex> index = table_->IndexManager()->OpenIndex(id);
      const test::IndexWalkReport report = test::walk_index(
          static_cast<TKVTBTreeIndex&>(*index), 1,
          [&](const TKVTRecordID& r) {
            return !empty && table_->rows().rows().count(test::rid_key(r)) != 0;
          },
          live);
      EXPECT_TRUE(report.ok()) << "index " << i << ": "
                               << (report.faults.empty() ? "" : report.faults.front());
      // Closed after the walk, pairing the OpenIndex above.
      table_->IndexManager()->CloseIndex(id);
    }
  }
  // The key constraints as (type, index object id).
  std::vector<std::pair<TKVTConstraintType, std::int32_t>> keys() {
    // Only PK and UNIQUE constraints carry FIndexObjectID; foreign keys and their actions are left
    // out, and the order is the constraint order.
    std::vector<std::pair<TKVTConstraintType, std::int32_t>> out;
    for (std::int32_t i = 0; i < constraints().Count(); ++i) {
      const TKVTConstraintDef* d = constraints().GetDef(i);
      if (d->ConstraintType() == ctPK || d->ConstraintType() == ctUnique) {
        out.emplace_back(d->ConstraintType(),
                         static_cast<const TKVTConstraintDefUnique*>(d)->FIndexObjectID);
      }
    }
    return out;
  }
  // Adds a key named FK1 on column B, identified by column_id; passing an id other than B's gives
  // a key that the rename check does not tie to B.
  TKVTConstraintDefForeignKey* add_fk(const std::u16string& references, std::int32_t column_id) {
    TKVTConstraintDefForeignKey* fk = constraints().AddFK();
    fk->SetName(u"FK1");
    fk->FReferencedTableName = references;
    fk->Columns.push_back({u"B", column_id});
    return fk;
  }

  TKVTMemoryPageManager store_;
  test::TestDatabaseData data_;
  test::TestSession s1_, s2_;
  test::TestCursor cursor_;
  test::TestTableData* table_ = nullptr;  // owned by data_
  std::vector<std::byte> buffer_;
};

TEST_F(TableDefinitionsTest, DropEmptyRenameRefusedWhileAnotherSessionHasTheTableOpen) {
  define({{u"IA", {u"A"}}});
  insert(1, 1);
  auto other = open_cursor(s2_);
  // Captured so the test can show that the refused operations leave the metadata counter
  // unchanged.
  const TKVTTableState before = table_->TableStateRecord();
  EXPECT_KVT_ERROR(table_->DeleteTable(&s1_, true, false), kErrDeleteTableOpen);
  EXPECT_KVT_ERROR(table_->EmptyTable(cursor_, false), kErrEmptyTableOpenElsewhere);
  EXPECT_KVT_ERROR(table_->RenameTable(cursor_, u"U"), kErrRenameTableOpenElsewhere);
  EXPECT_EQ(table_->TableName(), u"T");
  EXPECT_EQ(table_->TableStateRecord().TableMetaDataState, before.TableMetaDataState);
  expect_indexes_sound();
  // A design-time drop goes ahead while cursors are open.
  EXPECT_NO_THROW(table_->DeleteTable(&s1_, false, true));

  // Once the other session's cursor is closed, the same empty and rename calls succeed.
  table_->CloseTable(*other);
  table_->EmptyTable(cursor_, false);
  table_->rows().Empty(1);  // the engine's part of emptying
  // EmptyTable empties the indexes, and the row map was emptied just above, so the walk checks
  // that no index entry survived.
  expect_indexes_sound(/*empty=*/true);
  table_->RenameTable(cursor_, u"Renamed");
  EXPECT_EQ(table_->TableName(), u"Renamed");
  // The CRC is taken over the upper-cased name, so 'Renamed' matches CalcNameCRC(u"RENAMED",
  // true).
  EXPECT_EQ(table_->TableNameCRC(), CalcNameCRC(u"RENAMED", true));
  // TableMetaDataState is a byte; the cast makes the +1 wrap at 255 just as the stored value does.
  EXPECT_EQ(table_->TableStateRecord().TableMetaDataState,
            static_cast<std::uint8_t>(before.TableMetaDataState + 1));
  EXPECT_EQ(table_->LastTableOperation(), ltoRename);
  EXPECT_NO_THROW(table_->DeleteTable(&s1_, false, false));
}

TEST_F(TableDefinitionsTest, AddIndexBuildsOverRowsAddsItsKeyAndRefreshesOpenCursors) {
  define({{u"IB", {u"B"}}});
  // 40 rows with B = i % 7, so IB holds repeated keys 0 to 6 spread across the rows.
  for (std::int32_t i = 0; i < 40; ++i) insert(i, i % 7);
  CountingOwner owner;
  auto other = open_cursor(s2_, &owner);
  // A set position that the adds must leave in place.
  cursor_.CurrentRecordID = {3, 4};
  cursor_.FirstPosition = false;
  const TKVTTableState before = table_->TableStateRecord();

  TKVTIndexDef primary;
  fill_index(primary, u"PK_A", {u"A"}, true, true);
  table_->AddIndex(primary, cursor_);
  TKVTIndexDef plain;
  fill_index(plain, u"IC", {u"C", u"A"});
  table_->AddIndex(plain, cursor_);
  TKVTIndexDef temporary;
  fill_index(temporary, u"TMP", {u"A"}, true);
  // 255 marks TMP temporary: it is unique, yet the key check below shows it gets no constraint.
  temporary.FTemporary = 255;
  table_->AddIndex(temporary, cursor_);

  // New indexes are appended after the existing ones, in the order they were added.
  EXPECT_EQ(index_names(), (Names{u"IB", u"PK_A", u"IC", u"TMP"}));
  // Only the lasting primary index stands for a key; its columns name the field.
  ASSERT_EQ(keys().size(), 1u);
  EXPECT_EQ(keys()[0], std::make_pair(ctPK, primary.ObjectID()));
  const auto* pk = static_cast<const TKVTConstraintDefUnique*>(constraints().GetDef(0));
  EXPECT_EQ(pk->Name(), u"PK_A");
  ASSERT_EQ(pk->Columns.size(), 1u);
  EXPECT_EQ(pk->Columns[0].ColumnObjectID, table_->FieldDefs().GetDef(0)->ObjectID());
  EXPECT_GT(pk->ObjectID(), 0);

  // One refresh per AddIndex, three in all, and the copy from the last refresh matches the table's
  // list.
  EXPECT_EQ(owner.refreshes, 3);
  EXPECT_EQ(owner.names, index_names());
  EXPECT_EQ(cursor_.CurrentRecordID, (TKVTRecordID{3, 4}));
  // Each add bumps both counters once, so both are up by three.
  EXPECT_EQ(table_->TableStateRecord().TableMetaDataState,
            static_cast<std::uint8_t>(before.TableMetaDataState + 3));
  EXPECT_EQ(table_->TableStateRecord().TableState, before.TableState + 3);
  EXPECT_EQ(table_->LastTableOperation(), ltoAddIndex);
  expect_indexes_sound();
  table_->CloseTable(*other);
}

TEST_F(TableDefinitionsTest, FailedAddIndexChangesNothingAndRestoresThePosition) {
  define({});
  insert(5, 1);
  insert(5, 2);  // duplicate A: a unique index on A cannot be built
  CountingOwner owner;
  auto other = open_cursor(s2_, &owner);
  cursor_.CurrentRecordID = {1, 1};
  cursor_.LastPosition = true;
  const TKVTTableState before = table_->TableStateRecord();
  TKVTIndexDef unique;
  fill_index(unique, u"UA", {u"A"}, true);
  // The test only requires a nonzero code, not a particular one.
  EXPECT_NE(code_of([&] { table_->AddIndex(unique, cursor_); }), 0);
  EXPECT_TRUE(index_names().empty());
  EXPECT_TRUE(keys().empty());
  // No refresh reaches the other cursor, and below both state counters are unchanged, so a failed
  // build leaves no trace.
  EXPECT_EQ(owner.refreshes, 0);
  EXPECT_EQ(cursor_.CurrentRecordID, (TKVTRecordID{1, 1}));
  EXPECT_TRUE(cursor_.LastPosition);
  EXPECT_EQ(table_->TableStateRecord().TableState, before.TableState);
  EXPECT_EQ(table_->TableStateRecord().TableMetaDataState, before.TableMetaDataState);
  table_->CloseTable(*other);
}

TEST_F(TableDefinitionsTest, DeleteIndexDropsIndexAndItsKeyOnly) {
  define({{u"IA", {u"A"}}, {u"IB", {u"B"}}});
  for (std::int32_t i = 0; i < 30; ++i) insert(i, 30 - i);
  TKVTIndexDef unique;
  fill_index(unique, u"UC", {u"C", u"A"}, true);
  // UC is added before the other cursor opens, so owner counts only the later changes: one delete
  // plus two from DeleteAllIndexes make 3.
  table_->AddIndex(unique, cursor_);
  CountingOwner owner;
  auto other = open_cursor(s2_, &owner);
  const TKVTTableState before = table_->TableStateRecord();

  table_->DeleteIndex(unique.ObjectID(), cursor_);
  EXPECT_EQ(index_names(), (Names{u"IA", u"IB"}));
  EXPECT_TRUE(keys().empty());
  EXPECT_EQ(owner.names, index_names());
  // A delete bumps TableState by one; the refused calls below add nothing, so it stays at +1.
  EXPECT_EQ(table_->TableStateRecord().TableState, before.TableState + 1);
  EXPECT_EQ(table_->LastTableOperation(), ltoDeleteIndex);
  expect_indexes_sound();

  // An id that names no index, or a cursor without a session: nothing changes.
  EXPECT_KVT_ERROR(table_->DeleteIndex(unique.ObjectID(), cursor_), kErrIndexNotFound);
  test::TestCursor orphan;
  EXPECT_KVT_ERROR(table_->DeleteIndex(index_defs().GetDef(0)->ObjectID(), orphan),
                   kErrDeleteIndexNilSession);
  EXPECT_EQ(index_names(), (Names{u"IA", u"IB"}));
  EXPECT_EQ(table_->TableStateRecord().TableState, before.TableState + 1);

  // Deleting the two remaining indexes counts as two changes, taking TableState to +3 and the
  // refreshes to 3.
  table_->DeleteAllIndexes(cursor_);
  EXPECT_TRUE(index_names().empty());
  EXPECT_TRUE(owner.names.empty());
  EXPECT_EQ(owner.refreshes, 3);
  EXPECT_EQ(table_->TableStateRecord().TableState, before.TableState + 3);
  table_->CloseTable(*other);
}

TEST_F(TableDefinitionsTest, EmptyIndexEmptiesThatIndexOnly) {
  define({{u"IA", {u"A"}}, {u"IB", {u"B"}}});
  for (std::int32_t i = 0; i < 20; ++i) insert(i, i);
  const TKVTTableState before = table_->TableStateRecord();
  const std::int32_t ia = index_defs().GetDef(0)->ObjectID();
  // Emptying an index bumps TableState but leaves the metadata counter as it was.
  table_->EmptyIndex(ia, 1);
  EXPECT_EQ(table_->TableStateRecord().TableState, before.TableState + 1);
  EXPECT_EQ(table_->TableStateRecord().TableMetaDataState, before.TableMetaDataState);
  EXPECT_EQ(table_->LastTableOperation(), ltoEmptyIndex);
  EXPECT_EQ(index_names(), (Names{u"IA", u"IB"}));

  // IA holds no entry, IB still one per row.
  std::shared_ptr<TKVTIndex> emptied = table_->IndexManager()->OpenIndex(ia);
  // The predicate accepts no row and the live list is empty, so the walk passes only if IA holds
  // no entry.
  EXPECT_TRUE(test::walk_index(static_cast<TKVTBTreeIndex&>(*emptied), 1,
                               [](const TKVTRecordID&) { return false; }, {})
                  .ok());
  table_->IndexManager()->CloseIndex(ia);
  table_->EmptyIndex(ia, 1);  // twice is fine
  // IA is dropped before the soundness check, which expects one entry per row in every index.
  table_->DeleteIndex(ia, cursor_);
  expect_indexes_sound();
}

TEST_F(TableDefinitionsTest, RenameField) {
  // The index names its column 'a' in lower case, yet renaming A is refused with
  // kErrRenameFieldInIndex, so index columns match field names ignoring case.
  define({{u"IX", {u"a"}}});
  const std::int32_t b_id = table_->FieldDefs().GetDef(1)->ObjectID();
  struct Case {
    const char16_t* from;
    const char16_t* to;
    bool foreign_key;  // B is a column of a foreign key
    std::int32_t code;
  };
  const std::vector<Case> cases = {
      {u"Z", u"Y", false, kErrRenameFieldMissing},
      {u"B", u"C", false, kErrRenameFieldDuplicate},
      {u"B", u"b", false, kErrRenameFieldDuplicate},
      {u"A", u"Y", false, kErrRenameFieldInIndex},
      {u"B", u"Y", true, kErrRenameFieldInForeignKey},
  };
  for (const Case& c : cases) {
    // Cleared in each round so that only the current case's key exists.
    constraints().Clear();
    if (c.foreign_key) add_fk(u"OTHER", b_id);
    const TKVTTableState before = table_->TableStateRecord();
    EXPECT_KVT_ERROR(table_->RenameField(cursor_, c.from, c.to), c.code);
    // A refused rename leaves the metadata counter unchanged.
    EXPECT_EQ(table_->TableStateRecord().TableMetaDataState, before.TableMetaDataState);
  }
  constraints().Clear();
  add_fk(u"OTHER", b_id + 1000);  // a key on another column does not stand in the way
  const TKVTTableState before = table_->TableStateRecord();
  // 'b' finds B ignoring case; the lookups by 'NEWB' and 'B' below show that the new name replaced
  // the old one.
  table_->RenameField(cursor_, u"b", u"NewB");
  EXPECT_EQ(table_->FieldDefs().GetDef(1)->Name(), u"NewB");
  EXPECT_EQ(table_->FieldDefs().GetDefNumberByName(u"NEWB"), 1);
  EXPECT_EQ(table_->FieldDefs().GetDefByName(u"B"), nullptr);
  EXPECT_EQ(table_->TableStateRecord().TableMetaDataState,
            static_cast<std::uint8_t>(before.TableMetaDataState + 1));
  // Renaming a field bumps only TableMetaDataState, not TableState.
  EXPECT_EQ(table_->TableStateRecord().TableState, before.TableState);
  EXPECT_EQ(table_->LastTableOperation(), ltoRenameField);
}

TEST_F(TableDefinitionsTest, ForeignKeysOfTheTableOnDropAndRename) {
  define({});
  const std::int32_t b_id = table_->FieldDefs().GetDef(1)->ObjectID();
  // FK1 on B, referencing a table OTHER.
  add_fk(u"OTHER", b_id);
  // Without CASCADE a table with keys stays.
  EXPECT_KVT_ERROR(table_->DeleteTable(&s1_, false, false), kErrDeleteTableForeignKey);
  // Keys into other tables reach them through a local cursor of the
  // session: a session that cannot give one stops both before any change.
  EXPECT_KVT_ERROR(table_->DeleteTable(&s1_, true, false), kErrFKAuxiliaryNoSession);
  EXPECT_KVT_ERROR(table_->RenameTable(cursor_, u"U"), kErrFKAuxiliaryNoSession);
  // The refused calls keep both the name and the key.
  EXPECT_EQ(table_->TableName(), u"T");
  EXPECT_TRUE(constraints().ForeignKeysExists());
  // With CASCADE and no session, or with a key of the table on itself, the
  // table leaves every key.
  EXPECT_NO_THROW(table_->DeleteTable(nullptr, true, false));
  EXPECT_FALSE(constraints().ForeignKeysExists());
  EXPECT_FALSE(constraints().ForeignKeysActionsExists());
  // 't' differs from T only in case, so together with the action naming T the table's keys point
  // at itself, and the drop with s1_ now succeeds.
  add_fk(u"t", b_id);
  constraints().AddFKAction()->FReferencedTableName = u"T";
  EXPECT_NO_THROW(table_->DeleteTable(&s1_, true, false));
  EXPECT_FALSE(constraints().ForeignKeysExists());
  EXPECT_FALSE(constraints().ForeignKeysActionsExists());
}

}  // namespace
}  // namespace table_definitions_test
}  // namespace kvt

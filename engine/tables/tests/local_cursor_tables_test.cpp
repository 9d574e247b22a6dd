// The local cursor over the test doubles (TestDatabaseData making
// TestTableData): the record layout after opening, creating a missing
// in-memory table on open and rebuilding an empty one at design time,
// create / delete / empty / rename of tables and fields, a disk table that
// another cursor has open refused for drop and field rename, the table
// streams, and the error codes of the cursor's own checks.
#include "engine/tables/KVTLocalCursor.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/KVTStream.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/tables/KVTDatabaseData.h"
#include "engine/tables/KVTLocalSession.h"
#include "engine/tables/KVTTableData.h"
#include "engine/tables/tests/tables_test_doubles.h"
#include "engine/tables/tests/tables_test_util.h"

namespace kvt {
namespace local_cursor_tables_test {
namespace {

using Names = std::vector<std::u16string>;

// A memory session over a TestDatabaseData (freed when the session leaves)
// whose transaction flag the test sets.
class CursorSession final : public TKVTLocalSession {
 public:
  // Each call hands the session a new TestDatabaseData. Its in-memory flag is set here, and
  // DeletingAMissingMemoryTableDropsTheViewOfThatName flips it on the live data to reach the disk
  // branch.
  std::unique_ptr<TKVTDatabaseData> NewDatabaseData() override {
    auto d = std::make_unique<test::TestDatabaseData>();
    d->FInMemory = true;
    d->free_when_unused = true;
    return d;
  }
  // The answer comes from the test's own flag. DiskTableChangesInsideATransaction sets it to reach
  // the cursor's transaction checks and clears it before looking the tables up again.
  bool GetInTransaction() override { return in_transaction; }
  bool in_transaction = false;
};

// A cursor that reads the table name of a table stream from a fixed text.
class StreamCursor final : public TKVTLocalCursor {
 public:
  std::u16string stream_table_name;

 protected:
  // LoadTableFromStream takes its target table name from here, so TableStreams picks the table by
  // setting stream_table_name instead of writing a name into the stream.
  std::u16string ReadTableNameFromStream(TKVTStream&) override { return stream_table_name; }
};

// Appends one field per name, all of one type and size, without clearing defs. Several calls on
// one defs build a mixed layout, e.g. A Int32, S varchar 10, B Int32 in the open test.
void make_fields(TKVTFieldDefs& defs, const Names& names, std::int32_t size = 0,
                 TKVTBaseFieldType type = bftSignedInt32) {
  for (const auto& n : names) test::add_field(defs, n, type, size);
}

class LocalCursorTest : public ::testing::Test {
 protected:
  LocalCursorTest() {
    // The counter is shared by all tests in the process, so each fixture gets its own file and
    // database name: cursor_db_1, cursor_db_2 and so on, in run order.
    static int counter = 0;
    session_.FInMemory = true;
    session_.FDatabaseFileName = "cursor_db_" + std::to_string(++counter);
    session_.FDatabaseName = session_.FDatabaseFileName;
    session_.SetConnected(true);
  }

  // Usable once the constructor has connected the session; the tests reach the TestDatabaseData
  // and its table count through it.
  TKVTDatabaseData& data() { return *session_.DatabaseData(); }

  // A cursor of this session on Table; memory unless told otherwise.
  std::unique_ptr<TKVTLocalCursor> cursor(std::u16string_view Table, bool InMemory = true) {
    // CreateCursor returns a base cursor. The static_cast relies on this local session making
    // TKVTLocalCursor objects, and release hands ownership to the new unique_ptr. FInMemory is
    // overwritten after creation, so the caller chooses memory or disk per cursor.
    auto c = std::unique_ptr<TKVTLocalCursor>(
        static_cast<TKVTLocalCursor*>(session_.CreateCursor(Table, false).release()));
    c->FInMemory = InMemory;
    return c;
  }

  // Creates Table with Int32 fields of those names through a cursor.
  void create(std::u16string_view Table, const Names& Fields, bool InMemory = true) {
    TKVTFieldDefs f;
    TKVTIndexDefs i;
    TKVTConstraintDefs c;
    make_fields(f, Fields);
    // The cursor is a temporary that dies at the end of this statement, so create leaves no cursor
    // open on the table.
    cursor(Table, InMemory)->CreateTable(f, i, c);
  }

  TKVTTableData* table(std::u16string_view Name) {
    // The probe is never opened; it only carries the name for FindTableData, which yields nullptr
    // when no table data of that name exists. The returned pointer outlives the probe.
    auto probe = cursor(Name);
    return data().FindTableData(*probe);
  }

  static Names field_names(const TKVTFieldDefs& defs) {
    Names out;
    // Names are collected in definition order, so comparisons also check field order.
    for (std::int32_t i = 0; i < defs.Count(); ++i) out.push_back(defs.GetDef(i)->Name());
    return out;
  }

  CursorSession session_;
};

// IsMemoryTable is false although cursor() set FInMemory, so the answer comes from bound table
// data, which a fresh cursor lacks.
TEST_F(LocalCursorTest, NewCursorFromTheSessionIsClosedWithDefaults) {
  auto c = cursor(u"T");
  EXPECT_EQ(c->FTableName, u"T");
  EXPECT_EQ(c->FSession, &session_);
  EXPECT_EQ(c->FMemoryTableAllocBy, 1000);
  EXPECT_EQ(c->FIndexID, -1);
  EXPECT_FALSE(c->FIsOpen);
  EXPECT_EQ(c->FTableData, nullptr);
  EXPECT_FALSE(c->IsMemoryTable());
  EXPECT_FALSE(c->IsTemporaryTable());
}

TEST_F(LocalCursorTest, OpenCreatesAMissingMemoryTableAndLaysOutTheRecord) {
  TKVTFieldDefs fields;
  make_fields(fields, {u"A"});
  make_fields(fields, {u"S"}, 10, bftVarchar);
  make_fields(fields, {u"B"});
  auto c = cursor(u"T");
  c->OpenTableByFieldDefs(&fields, nullptr, nullptr);

  ASSERT_TRUE(c->FIsOpen);
  ASSERT_NE(c->FTableData, nullptr);
  EXPECT_TRUE(c->IsMemoryTable() == c->FTableData->InMemory());
  EXPECT_EQ(field_names(c->FFieldDefs), (Names{u"A", u"S", u"B"}));
  const TKVTFieldDef* last = c->FFieldDefs.GetDef(2);
  // e is the end of the last field's bytes. For example, if B ends at byte 20, bookmark and key
  // start at 20, the key buffer is 26, and record, record buffer and calculated fields all sit at
  // 27.
  const std::int32_t e = last->FMemoryOffset + last->FMemoryDataSize;
  EXPECT_EQ(c->FFieldValuesOffset, c->FFieldDefs.GetDef(0)->FMemoryOffset);
  EXPECT_EQ(c->FBookmarkOffset, e);
  EXPECT_EQ(c->FKeyOffset, e);
  EXPECT_EQ(c->FKeyBufferSize, e + 6);
  EXPECT_EQ(c->FRecordSize, e + 7);
  EXPECT_EQ(c->FRecordBufferSize, e + 7);
  EXPECT_EQ(c->FCalculatedFieldsOffset, e + 7);
  EXPECT_EQ(field_names(c->FVisibleFieldDefs), field_names(c->FFieldDefs));
  for (std::int32_t i = 0; i < c->FVisibleFieldDefs.Count(); ++i) {
    // Each visible field refers back to its own position in the field list.
    EXPECT_EQ(c->FVisibleFieldDefs.GetDef(i)->FFieldNoReference, i);
  }
  EXPECT_NE(c->FRecordBitmap, nullptr);
  EXPECT_TRUE(c->FirstPosition);
  EXPECT_FALSE(c->LastPosition);
  TKVTTableData* t = c->FTableData;
  EXPECT_EQ(t->CursorList(), std::vector<TKVTCursor*>{c.get()});

  // Opening again, or opening a view cursor, changes nothing.
  c->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  EXPECT_EQ(t->CursorList().size(), 1u);
  auto view = cursor(u"T");
  view->FIsView = true;
  view->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  EXPECT_FALSE(view->FIsOpen);

  // A second cursor opens the same table data without definitions.
  auto second = cursor(u"T");
  // Without definitions the second cursor binds to the table data the first one created.
  second->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  EXPECT_EQ(second->FTableData, t);

  // Closing clears the bitmap and both field lists, and removes only this cursor from the table's
  // cursor list.
  c->CloseTable();
  EXPECT_FALSE(c->FIsOpen);
  EXPECT_EQ(c->FTableData, nullptr);
  EXPECT_EQ(c->FRecordBitmap, nullptr);
  EXPECT_EQ(c->FFieldDefs.Count(), 0);
  EXPECT_EQ(c->FVisibleFieldDefs.Count(), 0);
  EXPECT_EQ(t->CursorList(), std::vector<TKVTCursor*>{second.get()});
  second->CloseTable();
  EXPECT_EQ(table(u"T"), t);  // a memory table stays in its database
}

TEST_F(LocalCursorTest, OpenWithoutDefinitionsRefusesAMissingTable) {
  auto c = cursor(u"Missing");
  // Empty definitions count the same as none, and no table data is made for the refused name.
  EXPECT_KVT_ERROR(c->OpenTableByFieldDefs(nullptr, nullptr, nullptr), kErrCursorTableDoesNotExist);
  TKVTFieldDefs none;
  EXPECT_KVT_ERROR(c->OpenTableByFieldDefs(&none, nullptr, nullptr), kErrCursorTableDoesNotExist);
  EXPECT_FALSE(c->FIsOpen);
  EXPECT_EQ(data().TableDataCount(), 0);
}

TEST_F(LocalCursorTest, DesignTimeOpenRebuildsOnlyAnEmptyTable) {
  create(u"T", {u"A"});
  TKVTFieldDefs wider;
  make_fields(wider, {u"A", u"B"});
  TKVTIndexDefs indexes;
  TKVTConstraintDefs constraints;

  auto c = cursor(u"T");
  // Outside design mode the wider definitions are ignored and the cursor takes the table's own
  // single field.
  c->OpenTableByFieldDefs(&wider, &indexes, &constraints);  // not design mode
  EXPECT_EQ(field_names(c->FFieldDefs), (Names{u"A"}));
  c->CloseTable();

  c->FIsDesignMode = true;
  // In design mode the empty table is rebuilt to A, B, and this cursor is the only one registered
  // on the rebuilt table.
  c->OpenTableByFieldDefs(&wider, &indexes, &constraints);
  EXPECT_EQ(field_names(c->FFieldDefs), (Names{u"A", u"B"}));
  EXPECT_EQ(c->FTableData->CursorList().size(), 1u);

  // A table that holds a record keeps its definition.
  auto& rows = static_cast<test::TestTableData*>(c->FTableData)->rows();
  // The buffer is sized from the table's own record buffer size and zero-filled by the vector, so
  // one blank record is added.
  std::vector<std::byte> record(static_cast<std::size_t>(rows.RecordBufferSize()));
  TKVTRecordID id;
  rows.AddRecord(record.data(), id, 1);
  c->CloseTable();
  TKVTFieldDefs narrow;
  make_fields(narrow, {u"A"});
  // Design mode is still on, yet the table holding a record keeps A, B despite the narrower
  // definitions.
  c->OpenTableByFieldDefs(&narrow, &indexes, &constraints);
  EXPECT_EQ(field_names(c->FFieldDefs), (Names{u"A", u"B"}));
}

TEST_F(LocalCursorTest, DefinitionsDifferByNameTypeSizeAndCount) {
  TKVTFieldDefs base;
  make_fields(base, {u"A"}, 10, bftVarchar);
  auto c = cursor(u"T");
  c->OpenTableByFieldDefs(&base, nullptr, nullptr);
  struct Case {
    const char* what;
    std::function<void(TKVTFieldDefs&)> make;
    bool differ;
  };
  // Names compare without regard to case, while name, size, type and field count each count as a
  // difference.
  const Case cases[] = {
      {"same, name in other case", [](TKVTFieldDefs& f) { make_fields(f, {u"a"}, 10, bftVarchar); },
       false},
      {"other name", [](TKVTFieldDefs& f) { make_fields(f, {u"X"}, 10, bftVarchar); }, true},
      {"other size", [](TKVTFieldDefs& f) { make_fields(f, {u"A"}, 11, bftVarchar); }, true},
      {"other type", [](TKVTFieldDefs& f) { make_fields(f, {u"A"}); }, true},
      {"more fields", [](TKVTFieldDefs& f) { make_fields(f, {u"A", u"B"}, 10, bftVarchar); },
       true},
  };
  for (const Case& k : cases) {
    TKVTFieldDefs f;
    k.make(f);
    // Null index and constraint definitions add no difference of their own, as the same-fields
    // case shows.
    EXPECT_EQ(c->TableDefinitionsDiffer(&f, nullptr, nullptr), k.differ) << k.what;
  }
  TKVTFieldDefs same;
  make_fields(same, {u"A"}, 10, bftVarchar);
  TKVTIndexDefs one_index;
  TKVTIndexDef* index = one_index.AddCreated();
  index->SetName(u"I");
  // An index the open table lacks makes the definitions differ even when the fields match.
  EXPECT_TRUE(c->TableDefinitionsDiffer(&same, &one_index, nullptr));
}

TEST_F(LocalCursorTest, CreateReplacesAMemoryTableAndLeavesTheCursorClosed) {
  create(u"T", {u"A"});
  TKVTTableData* first = table(u"T");
  ASSERT_NE(first, nullptr);

  auto c = cursor(u"T");
  c->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  TKVTFieldDefs f;
  make_fields(f, {u"X", u"Y"});
  TKVTIndexDefs i;
  TKVTConstraintDefs k;
  c->CreateTable(f, i, k);  // closes the cursor, drops the old table first
  EXPECT_FALSE(c->FIsOpen);
  EXPECT_EQ(c->FTableData, nullptr);
  // One table data remains, so the old table was replaced, not joined by a second.
  EXPECT_EQ(data().TableDataCount(), 1);
  c->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  EXPECT_EQ(field_names(c->FFieldDefs), (Names{u"X", u"Y"}));
}

TEST_F(LocalCursorTest, DeleteEmptyAndRenameAMemoryTable) {
  create(u"T", {u"A", u"B"});
  auto c = cursor(u"T");
  c->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  auto& rows = static_cast<test::TestTableData*>(c->FTableData)->rows();
  std::vector<std::byte> record(static_cast<std::size_t>(rows.RecordBufferSize()));
  TKVTRecordID id;
  rows.AddRecord(record.data(), id, 1);

  // The record added above gives the table content to empty.
  c->EmptyTable();  // closes first, so its own cursor does not block it
  EXPECT_FALSE(c->FIsOpen);
  {
    // The table data refuses while another cursor has the table open.
    auto other = cursor(u"T");
    // The other cursor lives only inside this block, so it blocks emptying and renaming here but
    // not the later steps. The failed rename leaves the cursor's name as T.
    other->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    EXPECT_KVT_ERROR(c->EmptyTable(), kErrEmptyTableOpenElsewhere);
    EXPECT_KVT_ERROR(c->RenameTable(u"U"), kErrRenameTableOpenElsewhere);
    EXPECT_EQ(c->FTableName, u"T");
  }

  // Renaming a field leaves the cursor closed and unbound; after reopening, C stands in A's place,
  // ahead of B.
  c->RenameField(u"A", u"C");
  EXPECT_FALSE(c->FIsOpen);
  EXPECT_EQ(c->FTableData, nullptr);
  c->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  EXPECT_EQ(field_names(c->FFieldDefs), (Names{u"C", u"B"}));

  // The cursor follows its table to the new name, and the old name is no longer found.
  c->RenameTable(u"U");
  EXPECT_EQ(c->FTableName, u"U");
  EXPECT_FALSE(session_.TableExists(u"T"));
  EXPECT_TRUE(session_.TableExists(u"U"));

  // Dropping the only table leaves the database with no table data.
  c->DeleteTable(false);
  EXPECT_EQ(data().TableDataCount(), 0);
  EXPECT_FALSE(session_.TableExists(u"U"));
}

TEST_F(LocalCursorTest, DeletingAMissingMemoryTableDropsTheViewOfThatName) {
  // The base database data has no views: its DropView answers
  // kErrDropViewNotSupported, which shows the view path was taken; a disk
  // database refuses with kErrCursorDeleteNotFound.
  EXPECT_KVT_ERROR(cursor(u"V")->DeleteTable(false), kErrDropViewNotSupported);
  // The database data is switched back to memory right after, so the rest of the test sees it as
  // created.
  data().FInMemory = false;
  EXPECT_KVT_ERROR(cursor(u"V")->DeleteTable(false), kErrCursorDeleteNotFound);
  data().FInMemory = true;
}

TEST_F(LocalCursorTest, DiskTableChangesInsideATransaction) {
  create(u"D", {u"A"}, false);
  session_.in_transaction = true;
  // A fresh closed cursor is used for each call, so only the session's transaction flag causes
  // these refusals.
  EXPECT_KVT_ERROR(cursor(u"D", false)->DeleteTable(false), kErrCursorDeleteInTransaction);
  EXPECT_KVT_ERROR(cursor(u"D", false)->RenameTable(u"E"), kErrCursorRenameInTransaction);
  EXPECT_KVT_ERROR(cursor(u"D", false)->RenameField(u"A", u"B"),
                   kErrCursorRenameFieldInTransaction);
  // Emptying has no transaction test; in-memory tables none either.
  cursor(u"D", false)->EmptyTable();
  // The cursor flagged as in-memory passes the transaction check on disk table D and renames it to
  // M.
  cursor(u"D", true)->RenameTable(u"M");
  session_.in_transaction = false;
  EXPECT_TRUE(session_.TableExists(u"M"));
}

TEST_F(LocalCursorTest, DiskTableOpenElsewhereIsNeitherDroppedNorAltered) {
  create(u"D", {u"A"}, false);
  auto reader = cursor(u"D", false);
  reader->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  TKVTTableData* open = reader->FTableData;

  // Both changes are refused while the reader holds D. The checks below show that nothing moved:
  // still one table data, the reader its only cursor, and field A unchanged.
  EXPECT_KVT_ERROR(cursor(u"D", false)->DeleteTable(false), kErrCursorDeleteTableOpen);
  EXPECT_KVT_ERROR(cursor(u"D", false)->RenameField(u"A", u"B"), kErrCursorRenameFieldTableOpen);
  EXPECT_EQ(data().TableDataCount(), 1);
  EXPECT_EQ(open->CursorList(), std::vector<TKVTCursor*>{reader.get()});
  EXPECT_EQ(field_names(open->FieldDefs()), (Names{u"A"}));

  // Once the reader has gone the drop goes through; the table data made
  // for it is freed again.
  reader->CloseTable();
  cursor(u"D", false)->DeleteTable(false);
  EXPECT_EQ(data().TableDataCount(), 1);
}

TEST_F(LocalCursorTest, TableStreams) {
  create(u"T", {u"A"});
  TKVTMemoryStream stream;
  auto c = cursor(u"T");
  c->SaveTableToStream(stream, acaNone, 0, 0, false, true);  // stays bound
  EXPECT_EQ(c->FTableData, table(u"T"));
  // With the last argument false the cursor lets go of the table data after saving.
  c->SaveTableToStream(stream, acaNone, 0, 0, false, false);
  EXPECT_EQ(c->FTableData, nullptr);

  // Saving a table another cursor has open: the table data refuses
  // (kErrSaveTableOpen) unless the check is skipped.
  auto holder = cursor(u"T");
  holder->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  EXPECT_KVT_ERROR(c->SaveTableToStream(stream, acaNone, 0, 0, false, false), kErrSaveTableOpen);
  // The fifth argument skips the open check, and the save leaves the holder's registration as it
  // was.
  c->SaveTableToStream(stream, acaNone, 0, 0, true, false);
  EXPECT_EQ(holder->FTableData->CursorList().size(), 1u);
  holder->CloseTable();

  // Loading replaces the table the stream names and leaves it loaded.
  StreamCursor loader;
  // The loader is built directly, not through the session, so its session and in-memory flag are
  // set by hand.
  loader.FSession = &session_;
  loader.FInMemory = true;
  loader.stream_table_name = u"T";
  loader.LoadTableFromStream(stream);
  EXPECT_EQ(loader.FTableName, u"T");
  EXPECT_EQ(loader.FTableData, nullptr);
  EXPECT_FALSE(loader.FCreateTableStarted);
  ASSERT_EQ(data().TableDataCount(), 1);
  EXPECT_TRUE(session_.TableExists(u"T"));

}

TEST_F(LocalCursorTest, ErrorCodesOfTheCursorsOwnChecks) {
  create(u"T", {u"A"});
  TKVTIndexDef index;
  index.SetName(u"I");
  TKVTConstraintDefForeignKey fk;
  TKVTMemoryStream stream;
  // The detached session is never connected, so cursors from it have a session but no database
  // data.
  CursorSession detached;
  struct Case {
    const char* what;
    std::function<void()> call;
    std::int32_t code;
  };
  // The exclusive flag must be set before opening. A closed cursor gets the NotFound codes for
  // foreign keys and constraints, and a shared open gets the NotExclusive codes.
  auto open = [&](bool exclusive) {
    auto c = cursor(u"T");
    c->FExclusive = exclusive;
    c->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    return c;
  };
  const Case cases[] = {
      {"empty missing", [&] { cursor(u"X")->EmptyTable(); }, kErrCursorEmptyNotFound},
      {"rename missing", [&] { cursor(u"X")->RenameTable(u"Y"); }, kErrCursorRenameNotFound},
      {"rename field missing", [&] { cursor(u"X")->RenameField(u"A", u"B"); },
       kErrCursorRenameFieldNotFound},
      {"foreign key closed", [&] { cursor(u"T")->AddForeignKey(fk); }, kErrCursorAddFKNotFound},
      {"foreign key shared", [&] { open(false)->AddForeignKey(fk); }, kErrCursorAddFKNotExclusive},
      {"drop constraint closed", [&] { cursor(u"T")->DeleteConstraint(u"C", false, false); },
       kErrCursorDeleteConstraintNotFound},
      {"drop constraint shared", [&] { open(false)->DeleteConstraint(u"C", false, false); },
       kErrCursorDeleteConstraintNotExclusive},
      {"save missing", [&] { cursor(u"X")->SaveTableToStream(stream, acaNone, 0, 0, false, false); },
       kErrCursorStreamNotFound},
      {"save without session",
       [&] {
         // A default cursor has no session, so saving stops at the session check.
         TKVTLocalCursor c;
         c.SaveTableToStream(stream, acaNone, 0, 0, false, false);
       },
       kErrCursorSaveNoSession},
      {"save on a detached session",
       [&] {
         // This cursor has a session that never connected, which gives the save path its
         // database-data code.
         auto c = detached.CreateCursor(u"T", false);
         c->SaveTableToStream(stream, acaNone, 0, 0, false, false);
       },
       kErrCursorSaveNoDatabaseData},
      {"open missing", [&] { cursor(u"X")->OpenTableByFieldDefs(nullptr, nullptr, nullptr); },
       kErrCursorTableDoesNotExist},
      {"index deleted that is not there", [&] { open(true)->DeleteIndex(u"NOPE"); },
       kErrCursorIndexNotFound},
      {"create without session",
       [&] {
         // Without a session, emptying reports kErrCursorNoDatabaseData, unlike the save path's
         // kErrCursorSaveNoSession.
         TKVTLocalCursor c;
         c.EmptyTable();
       },
       kErrCursorNoDatabaseData},
      {"record count of a closed cursor", [&] { cursor(u"T")->GetRecordCount(); },
       kErrCursorNotOpen},
      {"edit on a closed cursor", [&] { cursor(u"T")->InternalEdit(); }, kErrCursorNotOpen},
  };
  // SCOPED_TRACE labels any failure with the case's description.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_KVT_ERROR(k.call(), k.code);
  }
  // An index of a name the cursor already has.
  auto c = open(true);
  c->FIndexDefs.AddCreated()->SetName(u"I");
  EXPECT_KVT_ERROR(c->AddIndex(index), kErrCursorIndexExists);

  // The DatabaseData-not-found message names the session's database.
  detached.FDatabaseName = "db";
  // The session gets a name and memory flag but stays unconnected, so the save fails again and the
  // message lists these settings.
  detached.FInMemory = true;
  std::u16string message;
  try {
    detached.CreateCursor(u"T", false)->SaveTableToStream(stream, acaNone, 0, 0, false, false);
  } catch (const EKVTException& e) {
    message = e.message();
  }
  // Only a substring is matched: names and file names show as given (empty here), flags as True or
  // False.
  EXPECT_NE(message.find(u"DatabaseName = db, DatabaseFileName = , DatabaseFileNameUnicode = , "
                         u"InMemory = True, Temporary = False"),
            std::u16string::npos);
}

}  // namespace
}  // namespace local_cursor_tables_test
}  // namespace kvt

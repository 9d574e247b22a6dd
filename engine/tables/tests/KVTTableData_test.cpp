// The table data: state counters and their wrap, the record layout, the
// managers made from definitions (object ids from the database), the
// autoincrement sequences and their block in a stream (golden bytes and
// hostile counts), cursors opening and closing (record caches, index
// positions of a session, exclusive opens), the stream checks and the page
// operations through the table cache. The cases run over every table kind
// given to INSTANTIATE (the test double now; the memory and disk tables
// when they come).
#include "engine/tables/KVTTableData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include "engine/foundation/KVTStream.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/storage/KVTBTreeIndex.h"
#include "engine/storage/KVTCache.h"
#include "engine/storage/KVTMemoryPageManager.h"
#include "engine/tables/tests/tables_test_doubles.h"
#include "engine/tables/tests/tables_test_util.h"

namespace kvt {
namespace KVTTableData_test {
namespace {

using test::add_field;
using test::add_index;

// name labels the instantiation. make builds a table of that kind inside the given database data.
struct TableKind {
  const char* name;
  test::TableFactory make;
};

class TableDataTest : public ::testing::TestWithParam<TableKind> {
 protected:
  // The page store is attached before the table is made. A table made from data without one has no
  // cache (see ATableWithoutPageStoreRefusesPageOperations). The name T appears in the sequence
  // names checked below.
  TableDataTest() {
    data_.FPageManager = &store_;
    table_ = GetParam().make(data_);
    table_->SetTableName(u"T");
  }

  // Every autoinc field gets increment 2 and range 1..1000. The nonzero cycled value is read back
  // as FCycled true and written as the byte 1.
  void add_autoinc(TKVTFieldDefs& defs, const char16_t* name, std::int64_t initial) {
    TKVTFieldDef* f = add_field(defs, name, aftAutoInc);
    f->FAutoincInitialValue = initial;
    f->FAutoincIncrement = 2;
    f->FAutoincMinValue = 1;
    f->FAutoincMaxValue = 1000;
    f->FAutoincCycled = 255;
  }
  // The manager steps of a new table.
  void define(TKVTFieldDefs& fields, TKVTIndexDefs* indexes = nullptr) {
    // An empty index list is passed when none is given. Constraints are always empty.
    TKVTIndexDefs none;
    TKVTConstraintDefs constraints;
    table_->CreateSequenceManager();
    table_->CreateFieldManager(fields);
    table_->CreateIndexManager(indexes != nullptr ? *indexes : none);
    table_->CreateConstraintManager(constraints);
    table_->CreateAutoincSequences();
    table_->CreateRecordManager();
  }
  // The cursor is returned unopened. Tests open it through OpenTable.
  std::unique_ptr<test::TestCursor> cursor(test::TestSession* session, bool exclusive = false) {
    auto c = std::make_unique<test::TestCursor>();
    c->FSession = session;
    c->FExclusive = exclusive;
    return c;
  }

  // Declared before data_, so the store outlives the table that data_ owns and destroys first.
  TKVTMemoryPageManager store_;
  test::TestDatabaseData data_;
  TKVTTableData* table_ = nullptr;  // owned by data_
  // Tests that need to tell the two sessions apart give them ids 1 and 2.
  test::TestSession s1_, s2_;
};

// ---------------------------------------------------------------------------
// State

TEST_P(TableDataTest, StateCountersStepAndWrap) {
  struct Case {
    bool metadata;
    std::uint32_t before, after;
    TKVTLastTableOperation op;
  };
  // Rows with metadata false step the 32-bit TableState, which wraps from 0xFFFFFFFF to 0. Rows
  // with metadata true step the 8-bit metadata counter, which wraps from 255 to 0.
  const Case cases[] = {{false, 5, 6, ltoInsert},
                        {false, 0xFFFFFFFEu, 0xFFFFFFFFu, ltoUpdate},
                        {false, 0xFFFFFFFFu, 0, ltoDelete},
                        {true, 7, 8, ltoRename},
                        {true, 254, 255, ltoAddIndex},
                        {true, 255, 0, ltoRenameField}};
  for (const Case& c : cases) {
    TKVTTableState s;
    // Start values 77 and 9 let the test check that the counter not stepped stays put.
    s.TableState = 77;
    s.TableMetaDataState = 9;
    if (c.metadata) {
      s.TableMetaDataState = static_cast<std::uint8_t>(c.before);
    } else {
      s.TableState = c.before;
    }
    // The date is zeroed so the check after the step proves the step set it.
    s.LastModificationDate = 0;
    table_->SetTableStateRecord(s);
    if (c.metadata) {
      table_->IncTableMetaDataState(c.op);
    } else {
      table_->IncTableState(c.op);
    }
    const TKVTTableState& now = table_->TableStateRecord();
    EXPECT_EQ(c.metadata ? now.TableMetaDataState : now.TableState, c.after) << c.before;
    EXPECT_EQ(c.metadata ? now.TableState : now.TableMetaDataState, c.metadata ? 77u : 9u);
    EXPECT_EQ(table_->GetLastTableOperation(), c.op);
    EXPECT_GT(now.LastModificationDate, 40000.0);  // a date of this century
    EXPECT_EQ(table_->TableState(), now.TableState);
  }
}

TEST_P(TableDataTest, FailureFlagTouchesOnlyBitZero) {
  TKVTTableState s;
  // 0x8002 has bits 1 and 15 set. Only bit 0 may change: setting gives 0x8003, setting again
  // changes nothing, and clearing gives 0x8002.
  s.TableFailureFlags = 0x8002;
  table_->SetTableStateRecord(s);
  table_->SetTableFailureFlag(true);
  EXPECT_EQ(table_->TableStateRecord().TableFailureFlags, 0x8003);
  table_->SetTableFailureFlag(true);
  EXPECT_EQ(table_->TableStateRecord().TableFailureFlags, 0x8003);
  table_->SetTableFailureFlag(false);
  EXPECT_EQ(table_->TableStateRecord().TableFailureFlags, 0x8002);
}

// ---------------------------------------------------------------------------
// Layout and managers

TEST_P(TableDataTest, RecordLayoutOfCursors) {
  test::TestCursor c;
  // Without fields, both size calculations raise instead of returning 0.
  EXPECT_KVT_ERROR(table_->CalcRecordBufferSize(), kErrNoFieldsSpecified);
  EXPECT_KVT_ERROR(table_->InitCursorRecordSize(c), kErrNoFieldsSpecified);

  TKVTFieldDefs fields;
  add_field(fields, u"N", bftSignedInt32);
  add_field(fields, u"S", bftVarchar, 10);
  define(fields);
  const TKVTFieldDef* last = table_->FieldDefs().GetDef(1);
  // The buffer ends where the last field's memory data ends.
  EXPECT_EQ(table_->CalcRecordBufferSize(), last->FMemoryOffset + last->FMemoryDataSize);
  EXPECT_EQ(table_->CalcRecordBufferSize(), table_->FieldDefs().GetMemoryRecordBufferSize());
  table_->InitCursorRecordSize(c);
  EXPECT_EQ(c.FFieldValuesOffset, 1);  // behind the one-byte NULL bitmap
  EXPECT_EQ(c.FRecordSize, table_->CalcRecordBufferSize());
}

TEST_P(TableDataTest, ManagersTakeObjectIdsFromTheDatabase) {
  TKVTFieldDefs fields;
  add_field(fields, u"N", bftSignedInt32);
  add_autoinc(fields, u"ID", 10);
  TKVTIndexDefs indexes;
  add_index(indexes, u"IX", u"N");
  define(fields, &indexes);

  // The callers' definitions received the ids, and so did the copies.
  std::set<std::int32_t> ids;
  // The table's copies must carry the same ids as the callers' definitions.
  for (std::int32_t i = 0; i < fields.Count(); ++i) {
    ids.insert(fields.GetDef(i)->ObjectID());
    EXPECT_EQ(table_->FieldDefs().GetDef(i)->ObjectID(), fields.GetDef(i)->ObjectID());
  }
  ids.insert(indexes.GetIndexDef(0)->ObjectID());
  EXPECT_EQ(table_->IndexManager()->FIndexDefs.GetIndexDef(0)->ObjectID(),
            indexes.GetIndexDef(0)->ObjectID());
  const TKVTSequenceDef* seq = table_->SequenceManager()->FSequenceDefs.GetDef(0);
  ids.insert(seq->ObjectID());
  // Two fields, one index and one sequence take the four ids 1..4 from a fresh database.
  EXPECT_EQ(ids, (std::set<std::int32_t>{1, 2, 3, 4}));

  EXPECT_EQ(table_->SequenceManager()->FSequenceDefs.Count(), 1);
  // The name follows $S_Autoinc$, table, $, field.
  EXPECT_EQ(seq->Name(), u"$S_Autoinc$T$ID");
  EXPECT_EQ(table_->FieldDefs().GetDef(1)->FSequenceDefObjectId, seq->ObjectID());
  // The field's initial value becomes the sequence's last value.
  EXPECT_EQ(seq->FLastValue, 10);
  EXPECT_EQ(seq->FIncrement, 2);
  EXPECT_EQ(seq->FMinValue, 1);
  EXPECT_EQ(seq->FMaxValue, 1000);
  EXPECT_TRUE(seq->FCycled);
  EXPECT_EQ(seq->FDataType, table_->FieldDefs().GetDef(1)->FBaseFieldType);
  EXPECT_FALSE(table_->BLOBFieldsPresent());
}

TEST_P(TableDataTest, BlobFieldWithoutBlockSizeIsRefusedByName) {
  TKVTFieldDefs fields;
  add_field(fields, u"B1", bftBlob);
  add_field(fields, u"B2", bftClob);
  // B1 keeps its block size, so the refusal must name B2, the field with size 0.
  fields.GetDef(1)->FBLOBBlockSize = 0;
  table_->CreateSequenceManager();
  try {
    table_->CreateFieldManager(fields);
    ADD_FAILURE() << "not refused";
  } catch (const EKVTException& e) {
    EXPECT_EQ(e.NativeError(), kErrBlobBlockSizeZero);
    EXPECT_NE(std::string(e.what()).find("for field B2"), std::string::npos) << e.what();
  }
  // BLOB fields count as present even though the refused call raised.
  EXPECT_TRUE(table_->BLOBFieldsPresent());
}

// ---------------------------------------------------------------------------
// Sequence block

std::vector<std::uint8_t> bytes_of(TKVTMemoryStream& s) {
  // Reads the whole stream from the start, leaving the position at the end. Read is skipped for an
  // empty stream.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(s.Size()));
  s.SetPosition(0);
  if (!out.empty()) s.Read(out.data(), static_cast<std::int64_t>(out.size()));
  return out;
}

void put_le(std::vector<std::uint8_t>& v, std::uint64_t x, int n) {
  // Appends the low n bytes of x, least significant first.
  for (int i = 0; i < n; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}

TEST_P(TableDataTest, SequenceBlockGoldenBytes) {
  {
    TKVTFieldDefs fields;
    add_field(fields, u"N", bftSignedInt32);
    define(fields);
    TKVTMemoryStream s;
    table_->SaveSequencesToStream(s);
    // Without autoinc fields the block is just a zero count in four bytes.
    EXPECT_EQ(bytes_of(s), (std::vector<std::uint8_t>{0, 0, 0, 0}));
  }
  TKVTFieldDefs fields;
  add_autoinc(fields, u"A", 10);
  define(fields);
  const TKVTSequenceDef* seq = table_->SequenceManager()->FSequenceDefs.GetDef(0);
  TKVTMemoryStream s;
  table_->SaveSequencesToStream(s);

  // Count, then the sequence: name (byte length, UTF-16LE), object id,
  // data type, min, max, last, increment, cycled.
  std::vector<std::uint8_t> expected;
  put_le(expected, 1, 4);
  const std::u16string name = u"$S_Autoinc$T$A";
  // The name length is in bytes: each UTF-16 unit takes two.
  put_le(expected, name.size() * 2, 4);
  for (const char16_t ch : name) put_le(expected, ch, 2);
  put_le(expected, static_cast<std::uint32_t>(seq->ObjectID()), 4);
  put_le(expected, static_cast<std::uint8_t>(seq->FDataType), 1);
  // Min 1, max 1000, last 10 and increment 2 take eight bytes each. Cycled takes one byte, written
  // as 1.
  put_le(expected, 1, 8);
  put_le(expected, 1000, 8);
  put_le(expected, 10, 8);
  put_le(expected, 2, 8);
  put_le(expected, 1, 1);
  EXPECT_EQ(bytes_of(s), expected);
}

TEST_P(TableDataTest, SequenceBlockRoundTripsAndRefusesHostileCounts) {
  TKVTFieldDefs fields;
  add_autoinc(fields, u"A", 10);
  add_field(fields, u"N", bftSignedInt32);
  add_autoinc(fields, u"B", 20);
  define(fields);
  TKVTMemoryStream s;
  table_->SaveSequencesToStream(s);
  std::vector<std::uint8_t> block = bytes_of(s);
  ASSERT_GE(block.size(), 4u);
  // The count is 2: one for each autoinc field, while N adds none.
  EXPECT_EQ(block[0], 2);

  // Loading into a table of a fresh database shows the block carries everything needed.
  test::TestDatabaseData other_data;
  TKVTTableData* other = GetParam().make(other_data);
  s.SetPosition(0);
  other->LoadSequencesFromStream(s);
  const TKVTSequenceDefs& loaded = other->SequenceManager()->FSequenceDefs;
  ASSERT_EQ(loaded.Count(), 2);
  EXPECT_EQ(loaded.GetDef(0)->Name(), u"$S_Autoinc$T$A");
  EXPECT_EQ(loaded.GetDef(1)->Name(), u"$S_Autoinc$T$B");
  EXPECT_EQ(loaded.GetDef(1)->FLastValue, 20);

  // Counts that the bytes cannot hold, and a cut count.
  const std::vector<std::vector<std::uint8_t>> hostile = {
      {0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3}, {0xFF, 0xFF, 0xFF, 0xFF}, {2, 0}, {1, 0, 0, 0, 9}};
  // The rows are: a count of 0x7FFFFFFF with three bytes behind it; a count of 0xFFFFFFFF; a count
  // cut to two bytes; and a count of 1 followed by a single byte. Each must raise.
  for (const auto& bytes : hostile) {
    TKVTMemoryStream h;
    h.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    h.SetPosition(0);
    EXPECT_THROW(other->LoadSequencesFromStream(h), EKVTException);
  }
  TKVTMemoryStream h;
  // The first two bytes of a valid block cut the count itself, which gives kErrSequenceBlockRead
  // in particular.
  h.Write(block.data(), 2);
  h.SetPosition(0);
  EXPECT_KVT_ERROR(other->LoadSequencesFromStream(h), kErrSequenceBlockRead);
}

TEST_P(TableDataTest, SequenceBlockWithAMissingSequenceWritesNothing) {
  TKVTFieldDefs fields;
  add_autoinc(fields, u"A", 10);
  define(fields);
  // Clearing the sequences leaves the autoinc field pointing at none. Saving raises before
  // writing, so the stream stays empty.
  table_->SequenceManager()->FSequenceDefs.Clear();
  TKVTMemoryStream s;
  EXPECT_KVT_ERROR(table_->SaveSequencesToStream(s), kErrAutoincSequenceMissing);
  EXPECT_EQ(s.Size(), 0);
}

// ---------------------------------------------------------------------------
// Cursors

TEST_P(TableDataTest, RecordCachesLiveFromFirstOpenToLastClose) {
  TKVTFieldDefs fields;
  add_field(fields, u"N", bftSignedInt32);
  define(fields);
  // OpenTable copies the table comment into the cursor.
  table_->FComment = u"note";
  auto a = cursor(&s1_), b = cursor(&s1_);
  // Record caches are made at the first open, kept while any cursor stays open, dropped at the
  // last close and made again at the next open.
  EXPECT_FALSE(table_->RecordCachesExist());
  table_->OpenTable(*a);
  table_->OpenTable(*b);
  EXPECT_TRUE(a->FIsOpen);
  EXPECT_EQ(a->FComment, u"note");
  EXPECT_TRUE(table_->RecordCachesExist());
  ASSERT_NE(table_->RecordBufferCache(), nullptr);
  EXPECT_EQ(table_->RecordBufferCache()->BufferSize(), table_->CalcRecordBufferSize());
  EXPECT_EQ(table_->CursorList().size(), 2u);
  table_->CloseTable(*a);
  EXPECT_TRUE(table_->RecordCachesExist());
  table_->CloseTable(*b);
  EXPECT_FALSE(table_->RecordCachesExist());
  EXPECT_EQ(table_->RecordBufferCache(), nullptr);
  table_->OpenTable(*a);
  EXPECT_TRUE(table_->RecordCachesExist());
  table_->CloseTable(*a);
}

TEST_P(TableDataTest, ClosingACursorWithoutSessionRaisesButRemovesIt) {
  TKVTFieldDefs fields;
  add_field(fields, u"N", bftSignedInt32);
  define(fields);
  auto orphan = cursor(nullptr);
  // A cursor without a session opens normally, but closing it raises. The cursor still leaves the
  // list.
  table_->OpenTable(*orphan);
  EXPECT_KVT_ERROR(table_->CloseTable(*orphan), kErrCloseTableNoSession);
  EXPECT_TRUE(table_->CursorList().empty());
}

TEST_P(TableDataTest, IndexPositionsOfASessionGoWithItsLastCursor) {
  TKVTFieldDefs fields;
  add_field(fields, u"N", bftSignedInt32);
  TKVTIndexDefs indexes;
  add_index(indexes, u"IX", u"N");
  define(fields, &indexes);
  s1_.FSessionID = 1;
  s2_.FSessionID = 2;
  auto a = cursor(&s1_), b = cursor(&s1_), c = cursor(&s2_);
  for (auto* x : {a.get(), b.get(), c.get()}) table_->OpenTable(*x);
  auto index = table_->IndexManager()->OpenIndex(indexes.GetIndexDef(0)->ObjectID());
  auto& paths = static_cast<TKVTBTreeIndex&>(*index).KeyPathCache();
  // Each call gives one session a key path, so both session ids have an entry.
  paths.GetKeyPath(1, {}, false);  // both sessions have a position
  paths.GetKeyPath(2, {}, false);
  ASSERT_EQ(paths.Count(), 2u);
  table_->CloseTable(*a);
  // A session's position stays while any of its cursors is open and goes with the last one.
  EXPECT_EQ(paths.Count(), 2u);  // session 1 still has b open
  table_->CloseTable(*b);
  EXPECT_EQ(paths.Count(), 1u);
  table_->CloseTable(*c);
  EXPECT_EQ(paths.Count(), 0u);
}

TEST_P(TableDataTest, ExclusiveOpens) {
  TKVTFieldDefs fields;
  add_field(fields, u"N", bftSignedInt32);
  define(fields);
  s1_.FSessionID = 1;
  s2_.FSessionID = 2;
  auto mine = cursor(&s1_), other = cursor(&s2_, true), asking = cursor(&s1_, true);
  auto plain = cursor(&s1_);
  // Only an exclusive asker is refused, and only while a cursor of another session is open. Its
  // own session's cursors and a null asker never cause a refusal.
  EXPECT_FALSE(table_->CheckCannotOpenExclusive(asking.get()));  // nobody else
  table_->OpenTable(*mine);
  EXPECT_FALSE(table_->CheckCannotOpenExclusive(asking.get()));  // only its own session
  table_->OpenTable(*other);
  EXPECT_TRUE(table_->CheckCannotOpenExclusive(asking.get()));
  EXPECT_FALSE(table_->CheckCannotOpenExclusive(plain.get()));  // not exclusive itself
  EXPECT_FALSE(table_->CheckCannotOpenExclusive(nullptr));

  // FExclusive: some remaining cursor of another session is exclusive.
  table_->OpenTable(*plain);
  // After a close, FExclusive is true while a remaining cursor of another session is exclusive.
  // Here other (session 2) stays open.
  table_->CloseTable(*plain);
  EXPECT_TRUE(table_->FExclusive);
  table_->CloseTable(*other);
  table_->OpenTable(*other);
  table_->CloseTable(*mine);
  // other was reopened, so it keeps FExclusive true after mine closes. Closing it clears the flag.
  EXPECT_TRUE(table_->FExclusive);
  table_->CloseTable(*other);
  EXPECT_FALSE(table_->FExclusive);
}

TEST_P(TableDataTest, StreamOperationsRefuseAnOpenTable) {
  TKVTFieldDefs fields;
  add_field(fields, u"N", bftSignedInt32);
  define(fields);
  TKVTMemoryStream s;
  test::TestCursor loader;
  // Loading and saving pass while no cursor is open.
  table_->LoadTableFromStream(loader, s);
  table_->SaveTableToStream(s, acaNone, 0, 0, false);
  auto open = cursor(&s1_);
  table_->OpenTable(*open);
  EXPECT_KVT_ERROR(table_->LoadTableFromStream(loader, s), kErrLoadTableOpen);
  EXPECT_KVT_ERROR(table_->SaveTableToStream(s, acaNone, 0, 0, false), kErrSaveTableOpen);
  // With the last argument true, saving passes even with a cursor open.
  table_->SaveTableToStream(s, acaNone, 0, 0, true);
  table_->CloseTable(*open);
}

// ---------------------------------------------------------------------------
// Pages

TEST_P(TableDataTest, PageOperationsGoThroughTheTableCache) {
  const std::int32_t before = store_.PageCount();
  // AddPage takes a new page from the store through the table cache. PutPage then records it in
  // the change set.
  TKVTPage* page = table_->AddPage(1, TKVTDBStateType::dbstIndex, table_->TableState(), false);
  ASSERT_NE(page, nullptr);
  const std::int32_t no = page->PageNo();
  table_->PutPage(page);
  EXPECT_TRUE(table_->Cache()->IsPageInChangeSet(no));
  // Applying with the next state writes the page out: the change set empties and the store grows
  // by one page.
  table_->ApplyChanges(table_->TableState() + 1, TKVTDBStateType::dbstNone, 0);
  EXPECT_FALSE(table_->Cache()->IsPageInChangeSet(no));
  EXPECT_EQ(store_.PageCount(), before + 1);
}

TEST_P(TableDataTest, ATableWithoutPageStoreRefusesPageOperations) {
  test::TestDatabaseData bare;
  // Data without a page store gives a table with no cache. AddPage, GetPage and ApplyChanges each
  // raise kErrTableHasNoCache.
  TKVTTableData* t = GetParam().make(bare);
  EXPECT_EQ(t->Cache(), nullptr);
  EXPECT_KVT_ERROR(t->AddPage(1, TKVTDBStateType::dbstIndex, 0, false), kErrTableHasNoCache);
  EXPECT_KVT_ERROR(t->GetPage(1, 5, TKVTDBStateType::dbstIndex, 0, true, false, false),
                   kErrTableHasNoCache);
  EXPECT_KVT_ERROR(t->ApplyChanges(1, TKVTDBStateType::dbstNone, 0), kErrTableHasNoCache);
}

TEST_P(TableDataTest, KeyChangesOfATableWithoutConstraintManager) {
  // No managers are defined on this table, only a cursor with a session.
  test::TestCursor c;
  c.FSession = &s1_;
  // Nothing to drop from; nothing to rename, and no counter steps.
  EXPECT_KVT_ERROR(table_->DeleteConstraint(c, u"C", false, false), kErrFKTableNotReady);
  const TKVTTableState before = table_->TableStateRecord();
  // Renaming passes quietly and leaves the metadata counter where it was.
  table_->RenameReferenceTableName(c, u"A", u"B");
  EXPECT_EQ(table_->TableStateRecord().TableMetaDataState, before.TableMetaDataState);
}

// Only the test table is listed. Each kind's name becomes the suffix of its test names.
INSTANTIATE_TEST_SUITE_P(Kinds, TableDataTest,
                         ::testing::Values(TableKind{"TestTable", test::test_table_factory()}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace KVTTableData_test
}  // namespace kvt

// The local cursor's record steps over an advanced table data whose rows
// live in a map record manager and whose pages are in the memory store:
// the outcome codes and texts of post and delete (a table of cases), the
// bookmark an update post and a delete take from the buffer, the record
// lock an edit takes and a failed update keeps until cancel, the refusals
// on a temporary table, edit errors that are raised, and navigation both
// ways with BOF / EOF, bookmarks, record counts and numbers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTRecordID.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/engine_clock.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/storage/KVTMemoryPageManager.h"
#include "engine/tables/KVTAdvancedTableData.h"
#include "engine/tables/KVTLocalCursor.h"
#include "engine/tables/tests/tables_test_doubles.h"
#include "engine/tables/tests/tables_test_util.h"

namespace kvt {
namespace local_cursor_records_test {
namespace {

using test::VirtualSleeper;

using Session = test::TxSession;  // never in a transaction here

// What the table data does wrong on request.
struct Faults {
  bool refuse_insert = false, refuse_update = false, refuse_delete = false;
  bool fail_write = false;                // the write-through raises (after the change)
  bool outside_view = false;              // the record is outside the cursor's view
};
Faults refusing_insert() { Faults f; f.refuse_insert = true; return f; }
Faults refusing_update() { Faults f; f.refuse_update = true; return f; }
Faults failing_write() { Faults f; f.fail_write = true; return f; }
Faults outside_view() { Faults f; f.outside_view = true; return f; }

class Table final : public test::MapAdvancedTable {
 public:
  explicit Table(TKVTDatabaseData* d) : MapAdvancedTable(d) {}
  void set_temporary(bool v) { FTemporary = v; }

  // Physical record numbers: the position in the map's order.
  void InternalSetRecNo(TKVTCursor& c, std::int64_t n) override {
    auto it = rows().rows().begin();
    std::advance(it, n - 1);
    c.CurrentRecordID = {it->first.first, it->first.second};
  }
  std::int64_t InternalGetRecNo(TKVTCursor& c) override {
    std::int64_t n = 1;
    for (const auto& [key, row] : rows().rows()) {
      if (key == test::rid_key(c.CurrentRecordID)) return n;
      ++n;
    }
    return -1;
  }
  void ApplyChanges(std::uint32_t a, TKVTDBStateType b, std::uint32_t c) override {
    if (faults.fail_write) RaiseKVTError(99300, u"disk full");
    TKVTAdvancedTableData::ApplyChanges(a, b, c);
  }
  // Constraint checks come with the constraint manager; here they pass.
  void CheckConstraints(TKVTCursor&, std::int32_t, const std::byte*, const std::byte*, bool,
                        const TKVTRecordID&, bool) override {}
  bool InsertRecord(TKVTCursor& c) override {
    return !faults.refuse_insert && TKVTAdvancedTableData::InsertRecord(c);
  }
  bool UpdateRecord(TKVTCursor& c) override {
    return !faults.refuse_update && TKVTAdvancedTableData::UpdateRecord(c);
  }
  bool DeleteRecord(TKVTCursor& c) override {
    return !faults.refuse_delete && TKVTAdvancedTableData::DeleteRecord(c);
  }
  void EditRecord(TKVTCursor& c) override {
    ++edits;
    TKVTAdvancedTableData::EditRecord(c);
  }
  void CancelRecord(TKVTCursor& c, bool ToInsert) override {
    ++cancels;
    TKVTAdvancedTableData::CancelRecord(c, ToInsert);
  }

  Faults faults;
  int edits = 0, cancels = 0;
};

// The dataset side: counts the calculated-field passes.
class Owner final : public ICursorOwner {
 public:
  void ClearAndGetCalcFields(std::byte*) override { ++calc_passes; }
  void ActivateFilters() override {}
  void UpdateIndexDefinitions(TKVTCursor&) override {}
  int calc_passes = 0;
};

// A cursor with the buffers its dataset would give it.
struct Bound {
  TKVTLocalCursor cursor;
  std::vector<std::byte> current, edit;
  Owner owner;
};

class LocalCursorRecordsTest : public ::testing::Test {
 protected:
  LocalCursorRecordsTest() {
    data_.FPageManager = &store_;
    data_.FLockParams = TKVTLockParams{10, 1};
    auto t = std::make_unique<Table>(&data_);
    table_ = t.get();
    data_.AddTableData(std::move(t));
    table_->SetTableName(u"T");
    table_->CreateLockManager(&clock_, &sleeper_);
    TKVTFieldDefs fields;
    test::add_field(fields, u"V", bftSignedInt32);
    TKVTIndexDefs indexes;
    test::add_index(indexes, u"IXV", u"V");
    table_->define(fields, indexes);
    table_->ApplyChanges(table_->TableState(), TKVTDBStateType::dbstNone, 0);
    s1_.FSessionID = 1;
    s2_.FSessionID = 2;
    bind(a_, s1_);
    bind(b_, s2_);
  }
  ~LocalCursorRecordsTest() override {
    for (Bound* b : {&a_, &b_}) table_->CloseTable(b->cursor);
  }
  void bind(Bound& b, Session& s) {
    b.cursor.FSession = &s;
    b.cursor.FTableName = u"T";
    // A view WITH CHECK OPTION named with a "%"; its filter refuses a
    // record only while the table is told to.
    b.cursor.FIsViewWithCheckOption = true;
    b.cursor.FViewName = u"V100%";
    b.cursor.FilterRecord = [this](const std::byte*) { return !table_->faults.outside_view; };
    b.cursor.OpenTable(table_);
    table_->OpenTable(b.cursor);  // in the cursor list, as a dataset's cursor is
    b.cursor.Dataset = &b.owner;
    b.current.assign(static_cast<std::size_t>(b.cursor.FRecordBufferSize), std::byte{0});
    b.edit = b.current;
    b.cursor.FCurrentRecordBuffer = b.current.data();
    b.cursor.FEditRecordBuffer = b.edit.data();
  }

  // The dataset's insert: a fresh buffer with V, then the post.
  void insert(Bound& b, std::int32_t value) {
    b.cursor.InternalInitRecord(b.cursor.FCurrentRecordBuffer, false);
    set_value(b, value);
    b.cursor.InternalInsert();
    b.cursor.InternalPost(true);
  }
  static void set_value(Bound& b, std::int32_t value) {
    TKVTVariant v;
    v.SetAsInteger(value);
    b.cursor.SetFieldValue(v, 0, false);
  }
  static std::int64_t value(Bound& b) { return test::get_int64(b.cursor, 0); }
  static TKVTRecordID bookmark(const Bound& b) {
    return LoadRecordID(b.current.data() + b.cursor.FBookmarkOffset);
  }
  static std::uint8_t bookmark_flag(const Bound& b) {
    return static_cast<std::uint8_t>(
        b.current[static_cast<std::size_t>(b.cursor.FBookmarkOffset) + kRecordIDSize]);
  }
  // The dataset's edit of the record the cursor reads: the old contents in
  // the edit buffer, then the new value.
  void edit(Bound& b, std::int32_t new_value) {
    ASSERT_EQ(b.cursor.GetRecordBuffer(grmCurrent), grrOK);
    b.cursor.InternalEdit();
    ASSERT_EQ(b.cursor.FErrorCode, 0);
    b.edit = b.current;
    set_value(b, new_value);
  }
  // V of every stored row, in record order.
  std::vector<std::int32_t> stored() {
    std::vector<std::int32_t> out;
    for (const auto& [key, row] : table_->rows().rows()) {
      std::int32_t v = 0;
      std::memcpy(&v, row.data() + a_.cursor.FFieldDefs.GetDef(0)->FMemoryOffset, sizeof v);
      out.push_back(v);
    }
    return out;
  }
  TKVTRecordID rid(std::size_t n) {
    auto it = table_->rows().rows().begin();
    std::advance(it, n);
    return {it->first.first, it->first.second};
  }

  ManualEngineClock clock_{1000};
  VirtualSleeper sleeper_{clock_};
  TKVTMemoryPageManager store_;
  test::TestDatabaseData data_;
  Table* table_ = nullptr;
  Session s1_, s2_;
  Bound a_, b_;
};

const std::u16string kOutsideView =
    u"Error - cannot insert record in table 'T' from view 'V100%' with CHECK OPTION. Record "
    u"with such field values does not belong to this view.";
const std::u16string kAddFailed = u"Error adding record, table name = T, InMemory = 0, Temporary = 0";

TEST_F(LocalCursorRecordsTest, InsertPostOutcomes) {
  struct Case {
    const char* name;
    Faults faults;
    bool cursor_in_memory;
    std::int32_t code;
    std::u16string message;
    std::size_t rows_after;
  };
  const Case cases[] = {
      {"stored", {}, false, 0, u"", 1},
      {"refused without an error", refusing_insert(), false, -1, kAddFailed, 0},
      {"flags shown as -1", refusing_insert(), true, -1,
       u"Error adding record, table name = T, InMemory = -1, Temporary = 0", 0},
      // The row was added, then the write-through failed: a plain failure
      // (the double's map rows are outside the page cache and stay).
      {"failed after the change", failing_write(), false, -1,
       kAddFailed + u"\r\ndisk full - Native error: 99300", 1},
      // The table data undid the refused row and marked it -8; the "%" of
      // the view's name stays as it is.
      {"undone after a refused check", outside_view(), false, -8,
       kAddFailed + u"\r\n" + kOutsideView + u" - " + test::native_error_tag(kErrInsertCheckOption),
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    table_->faults = c.faults;
    a_.cursor.FInMemory = c.cursor_in_memory;
    a_.cursor.FErrorCode = 77;
    a_.cursor.FErrorMessage = u"stale";
    const int passes = a_.owner.calc_passes;
    insert(a_, 5);
    EXPECT_EQ(a_.cursor.FErrorCode, c.code);
    EXPECT_EQ(a_.cursor.FErrorMessage, c.message);
    EXPECT_EQ(table_->rows().rows().size(), c.rows_after);
    // Whatever the outcome: the inserted flag and one calculated pass.
    EXPECT_EQ(bookmark_flag(a_), kBookmarkFlagInserted);
    EXPECT_EQ(a_.owner.calc_passes, passes + 1);
    if (c.code == 0) {
      EXPECT_EQ(bookmark(a_), rid(0));
    }
    table_->faults = {};
    table_->rows().Empty(1);
  }
}

TEST_F(LocalCursorRecordsTest, UpdatePostOutcomes) {
  struct Case {
    const char* name;
    Faults faults;
    std::int32_t code;
    std::u16string message;
    std::int32_t stored_after;
  };
  const Case cases[] = {
      {"stored", {}, 0, u"", 9},
      {"refused without an error", refusing_update(), -2, u"Error updating record: ", 1},
      {"failed after the change", failing_write(), -2,
       u"Error updating record: disk full - Native error: 99300", 9},
      {"undone after a refused check", outside_view(), -8,
       u"Error updating record: Error - cannot update record in table 'T' from view 'V100%' "
       u"with CHECK OPTION. Record with such field values does not belong to this view. - " +
           test::native_error_tag(kErrUpdateCheckOption),
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    table_->faults = {};
    a_.cursor.FInMemory = false;
    insert(a_, 1);
    ASSERT_EQ(a_.cursor.FErrorCode, 0);
    edit(a_, 9);
    table_->faults = c.faults;
    a_.cursor.InternalPost(false);
    EXPECT_EQ(a_.cursor.FErrorCode, c.code);
    EXPECT_EQ(a_.cursor.FErrorMessage, c.message);
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0], c.stored_after);
    table_->faults = {};
    if (c.code != 0) a_.cursor.InternalCancel(false);
    table_->rows().Empty(1);
  }
}

TEST_F(LocalCursorRecordsTest, DeleteOutcomes) {
  insert(a_, 1);
  insert(a_, 2);
  const TKVTRecordID first = rid(0);

  // Refused without an error: -3 and no text.
  table_->faults.refuse_delete = true;
  a_.cursor.FErrorMessage = u"stale";
  a_.cursor.InternalDelete();
  EXPECT_EQ(a_.cursor.FErrorCode, -3);
  EXPECT_EQ(a_.cursor.FErrorMessage, u"");
  table_->faults = {};

  // The record deleted is the one whose bookmark is in the buffer, not the
  // one the cursor stands on.
  StoreRecordID(first, a_.current.data() + a_.cursor.FBookmarkOffset);
  a_.cursor.CurrentRecordID = rid(1);
  a_.cursor.InternalDelete();
  EXPECT_EQ(a_.cursor.FErrorCode, 0);
  EXPECT_EQ(stored(), std::vector<std::int32_t>{2});

  // A bookmark of a record that is gone: the table data's error as text.
  StoreRecordID(first, a_.current.data() + a_.cursor.FBookmarkOffset);
  a_.cursor.InternalDelete();
  EXPECT_EQ(a_.cursor.FErrorCode, -3);
  EXPECT_NE(a_.cursor.FErrorMessage.find(test::native_error_tag(kErrDeleteNoRecord)),
            std::u16string::npos);
  EXPECT_EQ(stored(), std::vector<std::int32_t>{2});
}

TEST_F(LocalCursorRecordsTest, UpdatePostWritesTheRecordOfTheBookmark) {
  insert(a_, 1);
  insert(a_, 2);
  a_.cursor.InternalFirst();
  ASSERT_EQ(a_.cursor.GetRecordBuffer(grmNext), grrOK);
  a_.cursor.InternalEdit();
  a_.edit = a_.current;
  set_value(a_, 7);
  // The cursor moved on in between (a calculated field reading ahead).
  a_.cursor.CurrentRecordID = rid(1);
  a_.cursor.InternalPost(false);
  EXPECT_EQ(a_.cursor.FErrorCode, 0);
  EXPECT_EQ(stored(), (std::vector<std::int32_t>{7, 2}));
  EXPECT_EQ(a_.cursor.CurrentRecordID, rid(0));
}

TEST_F(LocalCursorRecordsTest, BufferWithoutRoomForTheBookmarkIsAFailedPostOrDelete) {
  insert(a_, 1);
  a_.cursor.FCurrentRecordBuffer = nullptr;
  a_.cursor.InternalPost(false);
  EXPECT_EQ(a_.cursor.FErrorCode, -2);
  EXPECT_NE(a_.cursor.FErrorMessage.find(test::native_error_tag(kErrCursorNoRecordBuffer)),
            std::u16string::npos);
  a_.cursor.InternalDelete();
  EXPECT_EQ(a_.cursor.FErrorCode, -3);
  // An insert without a buffer is refused by the table data, reported too.
  a_.cursor.InternalPost(true);
  EXPECT_EQ(a_.cursor.FErrorCode, -1);
  EXPECT_EQ(stored(), std::vector<std::int32_t>{1});
}

TEST_F(LocalCursorRecordsTest, EditLocksTheRecordAndAFailedUpdateKeepsItUntilCancel) {
  insert(a_, 1);
  b_.cursor.InternalFirst();
  ASSERT_EQ(b_.cursor.GetRecordBuffer(grmNext), grrOK);
  edit(a_, 5);
  table_->faults.outside_view = true;
  a_.cursor.InternalPost(false);
  ASSERT_EQ(a_.cursor.FErrorCode, -8);
  table_->faults = {};

  // The other session's edit and delete meet the record lock.
  try {
    b_.cursor.InternalEdit();
    FAIL() << "edit of a locked record";
  } catch (const EKVTException& e) {
    EXPECT_EQ(e.NativeError(), kErrEditRecordLocked);
  }
  b_.cursor.InternalDelete();
  EXPECT_EQ(b_.cursor.FErrorCode, -3);
  EXPECT_NE(b_.cursor.FErrorMessage.find(test::native_error_tag(kErrDeleteRecordLocked)),
            std::u16string::npos);

  a_.cursor.InternalCancel(false);
  EXPECT_EQ(a_.cursor.FErrorCode, 0);
  b_.cursor.InternalEdit();
  EXPECT_EQ(b_.cursor.FErrorCode, 0);
  b_.cursor.InternalCancel(false);
}

TEST_F(LocalCursorRecordsTest, EditOffEitherEndRaises) {
  insert(a_, 1);
  a_.cursor.InternalFirst();
  EXPECT_KVT_ERROR(a_.cursor.InternalEdit(), kErrEditOnBOF);
  a_.cursor.InternalLast();
  EXPECT_KVT_ERROR(a_.cursor.InternalEdit(), kErrEditOnEOF);
}

TEST_F(LocalCursorRecordsTest, TemporaryTableRefusesEditDeleteAndCancel) {
  insert(a_, 1);
  table_->set_temporary(true);
  // At BOF the table data would raise: the refusal comes first.
  a_.cursor.InternalFirst();
  a_.cursor.FErrorMessage = u"stale";
  a_.cursor.InternalEdit();
  EXPECT_EQ(a_.cursor.FErrorCode, -9);
  a_.cursor.InternalDelete();
  EXPECT_EQ(a_.cursor.FErrorCode, -10);
  a_.cursor.InternalCancel(true);
  EXPECT_EQ(a_.cursor.FErrorCode, -11);
  EXPECT_EQ(a_.cursor.FErrorMessage, u"");
  EXPECT_EQ(table_->edits, 0);
  EXPECT_EQ(table_->cancels, 0);
  EXPECT_EQ(stored(), std::vector<std::int32_t>{1});
  // An insert post is not refused.
  insert(a_, 2);
  EXPECT_EQ(a_.cursor.FErrorCode, 0);
  table_->set_temporary(false);
}

TEST_F(LocalCursorRecordsTest, NavigatesBothWaysWithBookmarksCountsAndNumbers) {
  for (std::int32_t v : {10, 20, 30}) insert(a_, v);
  TKVTLocalCursor& c = a_.cursor;
  EXPECT_EQ(c.GetRecordCount(), 3);

  c.InternalFirst();
  EXPECT_EQ(c.GetRecNo(), -1);
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);
    EXPECT_EQ(value(a_), 10 * static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(bookmark(a_), rid(i));
    EXPECT_EQ(bookmark_flag(a_), kBookmarkFlagStored);
    EXPECT_EQ(c.GetRecNo(), static_cast<std::int64_t>(i + 1));
  }
  // Off the end: the buffer keeps the last record's bookmark, no
  // calculated pass.
  StoreRecordID({55, 5}, a_.current.data() + c.FBookmarkOffset);
  const int passes = a_.owner.calc_passes;
  EXPECT_EQ(c.GetRecordBuffer(grmNext), grrEOF);
  EXPECT_EQ(bookmark(a_), (TKVTRecordID{55, 5}));
  EXPECT_EQ(a_.owner.calc_passes, passes);

  c.InternalLast();
  for (std::size_t i = 3; i-- > 0;) {
    ASSERT_EQ(c.GetRecordBuffer(grmPrior), grrOK);
    EXPECT_EQ(bookmark(a_), rid(i));
  }
  EXPECT_EQ(c.GetRecordBuffer(grmPrior), grrBOF);

  // Record numbers and re-reading the current record.
  c.SetRecNo(2);
  ASSERT_EQ(c.GetRecordBuffer(grmCurrent), grrOK);
  EXPECT_EQ(value(a_), 20);
  EXPECT_EQ(c.GetRecNo(), 2);
  EXPECT_TRUE(c.IsRecordExists());

  // A delete moves to the next record; the count follows.
  c.InternalDelete();
  ASSERT_EQ(c.FErrorCode, 0);
  EXPECT_EQ(c.GetRecordCount(), 2);
  ASSERT_EQ(c.GetRecordBuffer(grmCurrent), grrOK);
  EXPECT_EQ(value(a_), 30);
}

TEST_F(LocalCursorRecordsTest, NavigatesInIndexOrder) {
  for (std::int32_t v : {30, 10, 20}) insert(a_, v);
  TKVTLocalCursor& c = a_.cursor;
  c.SetIndexName(u"IXV");
  ASSERT_NE(c.FIndexID, -1);
  std::vector<std::int64_t> seen;
  c.InternalFirst();
  while (c.GetRecordBuffer(grmNext) == grrOK) seen.push_back(value(a_));
  EXPECT_EQ(seen, (std::vector<std::int64_t>{10, 20, 30}));
  seen.clear();
  c.InternalLast();
  while (c.GetRecordBuffer(grmPrior) == grrOK) seen.push_back(value(a_));
  EXPECT_EQ(seen, (std::vector<std::int64_t>{30, 20, 10}));
  c.SetRecNo(1);
  ASSERT_EQ(c.GetRecordBuffer(grmCurrent), grrOK);
  EXPECT_EQ(value(a_), 10);
}

TEST_F(LocalCursorRecordsTest, UpdateVisibleRecordsSetsTheFieldOfTableNumber) {
  for (std::int32_t v : {1, 2}) insert(a_, v);
  // A plain table cursor: no view filter to check against.
  a_.cursor.FIsViewWithCheckOption = false;
  a_.cursor.FilterRecord = nullptr;
  TKVTVariant four;
  four.SetAsInteger(4);
  const TKVTVariant* values[] = {&four};
  const std::int32_t field_nos[] = {0};
  a_.cursor.UpdateVisibleRecords(field_nos, values);
  EXPECT_EQ(stored(), (std::vector<std::int32_t>{4, 4}));
  const std::int32_t bad[] = {1};
  EXPECT_KVT_ERROR(a_.cursor.UpdateVisibleRecords(bad, values), kErrCursorUpdateVisibleFieldNo);
}

TEST_F(LocalCursorRecordsTest, ClosedCursorRaisesForEditButReportsPostAndDelete) {
  TKVTLocalCursor c;
  EXPECT_KVT_ERROR(c.InternalEdit(), kErrCursorNotOpen);
  EXPECT_KVT_ERROR(c.InternalCancel(false), kErrCursorNotOpen);
  EXPECT_KVT_ERROR(c.GetRecordBuffer(grmNext), kErrCursorNotOpen);
  c.InternalPost(true);
  EXPECT_EQ(c.FErrorCode, -1);
  c.InternalDelete();
  EXPECT_EQ(c.FErrorCode, -3);
}

}  // namespace
}  // namespace local_cursor_records_test
}  // namespace kvt

// The dataset base over real disk and in-memory tables, opened through a
// minimal table dataset: navigation by record number and bookmark,
// inserting, editing, posting, cancelling and deleting; a failed post with
// the cursor's error; the database component's record events and their
// Abort flag; database-use reasons; record counts beyond 32 bits.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/components/KVTDataSet.h"
#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTMain.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/definition_mapping.h"
#include "engine/components/framework/database_error.h"
#include "engine/components/tests/component_test_util.h"
#include "engine/components/tests/test_table_dataset.h"
#include "engine/tables/KVTLocalCursor.h"

namespace kvt {
namespace dataset_component_test {
namespace {

using test::Row;
using test::TestTable;

using test::db_error_of;

// Gathers the ID of each row of T in the order read_rows returns them, so a test can compare what
// is stored with what the dataset shows after a post or a delete.
std::vector<std::int64_t> ids(TKVTDatabase& db) {
  std::vector<std::int64_t> out;
  for (const Row& r : test::read_rows(db, u"T")) out.push_back(r.id);
  return out;
}

// Chooses whether the database and every test table are opened on disk or in memory; each
// parameterised test below runs once for each value.
enum class Kind { Disk, Memory };

// Each test gets a new database in its own temporary folder, with T filled from sample_rows, and
// opens datasets over it through table(); the members are set up in declaration order, so the
// session exists before SetUp uses it.
class DataSetOnTable : public test::ComponentTest, public ::testing::WithParamInterface<Kind> {
 protected:
  void SetUp() override {
    // The same Memory flag goes to make_test_table in table(), so the database and its datasets
    // always agree on where the tables live.
    db_ = test::create_open_database(session_, dir_, GetParam() == Kind::Memory);
    test::create_rows(*db_, u"T", test::sample_rows());
  }
  // A dataset over T in the order of IX_ID (records 1, 2, 3).
  std::unique_ptr<TestTable> table() {
    return test::make_test_table("T1", u"T", GetParam() == Kind::Memory);
  }
  // Reads the current record's ID as a 64-bit value, so a comparison with a plain literal works
  // for any integer field width.
  static std::int64_t id(TKVTDataSet& t) { return t.FieldByName(u"ID").AsLargeInt(); }

  test::TempFolder dir_{"dataset"};
  TKVTSession& session_ = SessionList().OpenSession("Work");
  TKVTDatabase* db_ = nullptr;  // owned by session_
};

TEST_P(DataSetOnTable, NavigatesByRecordNumberAndBookmark) {
  auto t = table();
  t->Open();
  // While open, the dataset holds its database for the cursor reason alone, so exactly that one
  // bit is set.
  EXPECT_EQ(t->DBFlags(), 1u << kDBFlagCursor);
  EXPECT_EQ(t->Database(), db_);
  ASSERT_EQ(t->FieldCount(), 3);
  EXPECT_EQ(t->FieldByName(u"name").DataType(), ftWideString);
  EXPECT_EQ(t->AdvFieldDefs().Items(1).DataType, aftWideString);  // the exact type survives
  EXPECT_EQ(t->GetIndexDefs()[0].Fields, u"ID");
  // Three records come from sample_rows, numbered 1 to 3 in IX_ID order, and Open places the
  // dataset on the first.
  EXPECT_EQ(t->RecordCount(), 3);
  EXPECT_EQ(id(*t), 1);
  EXPECT_EQ(t->RecNo(), 1);
  t->Next();
  EXPECT_EQ(t->FieldByName(u"NAME").AsWideString(), u"two \u00e9");
  EXPECT_EQ(t->FieldByName(u"B").AsBytes(), (std::vector<std::uint8_t>{'b', 0, 'b'}));
  // The bookmark of record 2 is kept for GotoBookmark and for the comparisons with the third
  // record's bookmark further down.
  const auto second = t->GetBookmark();
  ASSERT_TRUE(second.has_value());
  t->SetRecNo(3);
  EXPECT_EQ(id(*t), 3);
  EXPECT_EQ(t->RecNo(), 3);
  const auto third = t->GetBookmark();
  t->Prior();
  EXPECT_EQ(id(*t), 2);
  t->Last();
  // Next from the last record does not wrap: it sets Eof.
  t->Next();
  EXPECT_TRUE(t->Eof());
  t->GotoBookmark(*second);
  EXPECT_EQ(id(*t), 2);
  // Bookmarks compare by their position in the order: record 2 before record 3 gives -1 and the
  // reverse gives 1; two null bookmarks are equal, and a null one sorts before a real one.
  EXPECT_EQ(t->CompareBookmarks(&*second, &*third), -1);
  EXPECT_EQ(t->CompareBookmarks(&*third, &*second), 1);
  EXPECT_EQ(t->CompareBookmarks(&*second, &*second), 0);
  EXPECT_EQ(t->CompareBookmarks(nullptr, nullptr), 0);
  EXPECT_EQ(t->CompareBookmarks(nullptr, &*second), -1);
  EXPECT_TRUE(t->BookmarkValid(&*third));
  EXPECT_EQ(id(*t), 2);  // the checks left the position alone
  t->Next();
  EXPECT_EQ(id(*t), 3);
  try {
    // Record numbers start at 1, so 0 is out of range and raises kErrDataSetInvalidRecNo instead
    // of moving.
    t->SetRecNo(0);
    FAIL();
  } catch (const EKVTException& e) {
    EXPECT_EQ(e.NativeError(), kErrDataSetInvalidRecNo);
  }
  // Close drops the cursor reason, and with no reason left the dataset also lets go of its
  // database component.
  t->Close();
  EXPECT_EQ(t->DBFlags(), 0u);
  EXPECT_EQ(t->Database(), nullptr);
}

// The cursor handed over by ResetHandle outlives the closed dataset and
// no longer points into it; the dataset opens again with a new cursor.
TEST_P(DataSetOnTable, ResetHandleHandsTheCursorOver) {
  auto t = table();
  t->Open();
  t->Next();
  TKVTCursor* const before = t->Handle();
  // ResetHandle passes ownership of the open cursor to the caller; the pointer matches the
  // Handle() read just before.
  std::unique_ptr<TKVTCursor> cursor = t->ResetHandle();
  ASSERT_EQ(cursor.get(), before);
  EXPECT_EQ(cursor->Dataset, nullptr);
  EXPECT_EQ(cursor->FCurrentRecordBuffer, nullptr);
  EXPECT_EQ(t->Handle(), nullptr);
  // Once the cursor is handed over, a second call has nothing to return.
  EXPECT_EQ(t->ResetHandle(), nullptr);
  EXPECT_EQ(t->DBFlags(), 1u << kDBFlagCursor);  // the cursor's database stays in use
  t->Close();
  EXPECT_EQ(t->DBFlags(), 0u);
  // The handed-over cursor still works after the dataset is closed, and still counts the three
  // rows.
  EXPECT_EQ(cursor->GetRecordCount(), 3);
  t->Open();
  // Opening again builds a new cursor rather than taking back the one that was handed over.
  EXPECT_NE(t->Handle(), cursor.get());
  EXPECT_EQ(id(*t), 1);
  // Destroying the dataset leaves the handed-over cursor usable.
  t.reset();
  EXPECT_EQ(cursor->GetRecordCount(), 3);
}

TEST_P(DataSetOnTable, InsertsEditsPostsCancelsAndDeletes) {
  auto t = table();
  t->Open();
  t->Insert();
  // A record being inserted has no record number until it is posted, so RecNo reads -1.
  EXPECT_EQ(t->RecNo(), -1);
  t->FieldByName(u"ID").SetAsInteger(4);
  t->FieldByName(u"NAME").SetAsWideString(u"four");
  t->Post();
  // The posted record is shown with the id the engine gave it.
  EXPECT_EQ(t->State(), dbf::DataSetState::Browse);
  EXPECT_EQ(id(*t), 4);
  const auto fourth = t->GetBookmark();
  ASSERT_TRUE(fourth.has_value());
  // The bookmark carries the same record ID the dataset reports for its current record.
  EXPECT_EQ(fourth->RecordID(), t->GetCurrentRecordID());
  EXPECT_TRUE(t->BookmarkValid(&*fourth));
  EXPECT_EQ(ids(*db_), (std::vector<std::int64_t>{1, 2, 3, 4}));

  t->First();
  t->Edit();
  t->FieldByName(u"NAME").SetAsWideString(u"uno");
  t->Post();
  EXPECT_EQ(t->FieldByName(u"NAME").AsWideString(), u"uno");
  t->Edit();
  t->FieldByName(u"NAME").SetAsWideString(u"discarded");
  // Cancel restores the values from before Edit, so the name from the earlier post stays, both in
  // the dataset and in the stored row.
  t->Cancel();
  EXPECT_EQ(t->FieldByName(u"NAME").AsWideString(), u"uno");
  EXPECT_EQ(test::read_rows(*db_, u"T")[0].name, u"uno");

  // An insert cancelled before its post leaves nothing.
  t->Insert();
  t->FieldByName(u"ID").SetAsInteger(99);
  t->Cancel();
  // A cancelled insert returns to the record that was current when Insert was called, here record
  // 1 after First.
  EXPECT_EQ(id(*t), 1);

  t->GotoBookmark(*fourth);
  t->Delete();
  EXPECT_FALSE(t->BookmarkValid(&*fourth));
  EXPECT_EQ(id(*t), 3);  // the last record went: the one before it shows
  EXPECT_EQ(ids(*db_), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(t->RecordCount(), 3);

  // Closing while editing cancels the edit.
  t->Edit();
  t->FieldByName(u"NAME").SetAsWideString(u"lost");
  t->Close();
  // Close cancelled the pending edit, so the third stored row keeps its original name.
  EXPECT_EQ(test::read_rows(*db_, u"T")[2].name, u"three");
}

TEST_P(DataSetOnTable, SwitchingTheIndexChangesTheOrderAndTheIndexFields) {
  auto t = table();
  // With no index name the dataset opens T in physical order, with no key.
  t->index.clear();
  t->Open();
  EXPECT_EQ(id(*t), 3);  // physical order: as inserted
  EXPECT_EQ(t->KeySize(), 0);
  EXPECT_FALSE(t->IsIndexApplied());
  t->SwitchToIndex(u"IX_ID");
  // After SwitchToIndex the dataset is moved to the first record explicitly before its ID is
  // checked in index order.
  t->First();
  EXPECT_EQ(id(*t), 1);
  EXPECT_TRUE(t->IsIndexApplied());
  // With IX_ID applied the key size comes to 4, and only ID counts as an index field.
  EXPECT_EQ(t->KeySize(), 4);
  EXPECT_TRUE(t->GetIsIndexField(t->FieldByName(u"ID")));
  EXPECT_FALSE(t->GetIsIndexField(t->FieldByName(u"NAME")));
  try {
    // An unknown index name raises kErrDataSetIndexNotFound, and the cursor keeps the index it
    // had.
    t->SwitchToIndex(u"NOPE");
    FAIL();
  } catch (const EKVTException& e) {
    EXPECT_EQ(e.NativeError(), kErrDataSetIndexNotFound);
  }
  EXPECT_EQ(t->Handle()->IndexName(), u"IX_ID");  // unchanged
}

// A walk of the rows (ScanRecords) sees them as First and Next read them,
// backwards as Last and Prior do, in index and in physical order; a
// visitor's false ends it at that row; the dataset stays on its record.
TEST_P(DataSetOnTable, ScanRecordsWalksEitherWayAsTheStepsRead) {
  // Reads field 0, ID, through the cursor at each row the scan visits. Returning false ends the
  // scan: with stop 2 the size reaches 2 at the second row and the scan ends there; with stop 0
  // the size is never 0 after a push, so every row is visited.
  class collect final : public TKVTRecordVisitor {
   public:
    collect(TKVTCursor& Cursor, std::size_t Stop) : cursor_(Cursor), stop_(Stop) {}
    bool Visit(const TKVTRecordID& /*RecordID*/) override {
      TKVTVariant v;
      cursor_.GetFieldValue(v, 0, false, true);
      seen.push_back(v.AsInt64());
      return seen.size() != stop_;
    }
    std::vector<std::int64_t> seen;

   private:
    TKVTCursor& cursor_;
    std::size_t stop_;
  };
  // All four combinations: index or physical order, each walked forwards and backwards.
  for (const bool indexed : {true, false}) {
    for (const bool backward : {false, true}) {
      SCOPED_TRACE(std::string(indexed ? "index" : "physical") + (backward ? " backward" : ""));
      auto t = table();
      if (!indexed) t->index.clear();
      t->Open();
      std::vector<std::int64_t> stepped;
      if (backward) {
        // Stepping with Last and Prior until Bof gives the reference order for a backward scan.
        for (t->Last(); !t->Bof(); t->Prior()) stepped.push_back(id(*t));
      } else {
        for (t->First(); !t->Eof(); t->Next()) stepped.push_back(id(*t));
      }
      ASSERT_EQ(stepped.size(), 3u);
      // The dataset is moved to its second record, so the check after each scan shows that
      // ScanRecords leaves the position unchanged.
      t->First();
      t->Next();
      const std::int64_t at = id(*t);
      // One entry for each of T's three fields; only field 0, the one the visitor reads, is set.
      const std::vector<std::uint8_t> read = {1, 0, 0};
      for (const std::size_t stop : {std::size_t{0}, std::size_t{2}}) {
        collect visitor(*t->Handle(), stop);
        // ScanRecords returns true even when the visitor ended the scan early.
        ASSERT_TRUE(t->ScanRecords(read, visitor, backward));
        EXPECT_EQ(visitor.seen, stop == 0 ? stepped
                                          : std::vector<std::int64_t>(stepped.begin(),
                                                                      stepped.begin() + 2));
        EXPECT_EQ(id(*t), at);
      }
    }
  }
}

TEST_P(DataSetOnTable, AFailedPostReportsTheCursorsErrorAndLeavesTheTable) {
  // U: ID NOT NULL with a primary key, NAME.
  {
    TKVTAdvFieldDefs adv;
    // ID is added as required and NAME as optional with size 10; the PK index below makes ID the
    // primary, unique key.
    adv.Add(u"ID", aftInteger, 0, true);
    adv.Add(u"NAME", aftWideString, 10, false);
    TKVTIndexDefs ix;
    dbf::IndexDefs dbix;
    dbix.Add(u"PK", u"ID", dbf::ixPrimary | dbf::ixUnique);
    // Converts the index definitions into engine form, with the field definitions passed in for
    // the conversion.
    DBIndexDefsToKVTIndexDefs(dbix, ix, nullptr, &adv);
    TKVTFieldDefs f;
    TKVTConstraintDefs cons;
    AdvFieldDefsToKVTDefs(adv, f, ix, cons, false);
    // U is created straight through an engine cursor, outside any dataset, before the dataset
    // opens it.
    test::engine_session(*db_).CreateCursor(u"U", false)->CreateTable(f, ix, cons);
  }
  auto t = table();
  t->table = u"U";
  t->index.clear();
  t->Open();
  // The field's Required flag comes from the NOT NULL column.
  EXPECT_TRUE(t->FieldByName(u"ID").Required);
  t->Insert();
  t->FieldByName(u"ID").SetAsInteger(1);
  // This first row takes ID 1, so the duplicate-key case below collides with it.
  t->Post();
  struct Case {
    const char* name;
    std::function<void(TKVTDataSet&)> fill;
  };
  // The first case repeats ID 1; the second sets only NAME and so leaves the required ID NULL.
  const Case cases[] = {
      {"duplicate key", [](TKVTDataSet& d) { d.FieldByName(u"ID").SetAsInteger(1); }},
      {"NULL in a NOT NULL column", [](TKVTDataSet& d) { d.FieldByName(u"NAME").SetAsWideString(u"x"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t->Insert();
    c.fill(*t);
    // The failed post throws, and the message it carries is the one the cursor recorded as its
    // error.
    const std::u16string message = db_error_of([&] { t->Post(); });
    EXPECT_NE(t->Handle()->FErrorCode, 0);
    EXPECT_EQ(message, t->Handle()->FErrorMessage);
    // After the failure the dataset stays in Insert with the values entered, and Cancel discards
    // them, leaving only the row from the first post.
    EXPECT_EQ(t->State(), dbf::DataSetState::Insert);
    t->Cancel();
    EXPECT_EQ(t->RecordCount(), 1);
  }
}

TEST_P(DataSetOnTable, RecordEventsSeeTheValuesAndAbortStopsTheOperation) {
  std::vector<std::u16string> seen;
  auto t = table();
  t->Open();
  // Handlers are set on the database component after the dataset opened; each gets the posting
  // dataset as sender, the table name and the record's values, where index 1 is NAME. This one
  // aborts every insert.
  db_->BeforeInsertRecord = [&](dbf::Component* sender, std::u16string_view table,
                                const TKVTFieldValues& v, bool& abort) {
    EXPECT_EQ(sender, t.get());
    EXPECT_EQ(table, u"T");
    seen.push_back(u"before insert " + v[1].AsWideString());
    abort = true;
  };
  db_->BeforeUpdateRecord = [&](dbf::Component*, std::u16string_view, const TKVTFieldValues& old,
                                const TKVTFieldValues& now, bool& abort) {
    seen.push_back(u"before update " + old[1].AsWideString() + u"->" + now[1].AsWideString());
    // An update is blocked only when the new NAME is "blocked", so the second post of the same
    // edit goes through.
    abort = now[1].AsWideString() == u"blocked";
  };
  db_->AfterUpdateRecord = [&](dbf::Component*, std::u16string_view, const TKVTFieldValues& old,
                               const TKVTFieldValues& now) {
    seen.push_back(u"after update " + old[1].AsWideString() + u"->" + now[1].AsWideString());
  };
  db_->BeforeDeleteRecord = [&](dbf::Component*, std::u16string_view, const TKVTFieldValues& v,
                                bool& abort) {
    seen.push_back(u"before delete " + v[1].AsWideString());
    abort = true;
  };

  t->Insert();
  t->FieldByName(u"ID").SetAsInteger(7);
  t->FieldByName(u"NAME").SetAsWideString(u"seven");
  // A blocked post raises an error that starts with the dataset's name, T1.
  EXPECT_EQ(db_error_of([&] { t->Post(); }), u"T1: Insert record is blocked by database event");
  EXPECT_EQ(t->State(), dbf::DataSetState::Insert);
  t->Cancel();

  // Cancel returned to record 1, named "one", which is the record edited here.
  t->Edit();
  t->FieldByName(u"NAME").SetAsWideString(u"blocked");
  EXPECT_EQ(db_error_of([&] { t->Post(); }), u"T1: Update record is blocked by database event");
  EXPECT_EQ(t->State(), dbf::DataSetState::Edit);
  t->FieldByName(u"NAME").SetAsWideString(u"uno");
  // AfterUpdateRecord runs only for this successful post; the blocked post before it left no
  // "after update" entry.
  t->Post();

  EXPECT_EQ(db_error_of([&] { t->Delete(); }), u"T1: Delete record is blocked by database event");
  EXPECT_EQ(seen, (std::vector<std::u16string>{
                      u"before insert seven", u"before update one->blocked",
                      u"before update one->uno", u"after update one->uno", u"before delete uno"}));
  std::vector<std::u16string> names;
  for (const Row& r : test::read_rows(*db_, u"T")) names.push_back(r.name);
  // Of the three operations only the second update reached the table.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"uno", u"two \u00e9", u"three"}));
}

TEST_P(DataSetOnTable, AfterInsertRecordSeesEachPostsOwnValuesAcrossPostsWithoutEvents) {
  // Posts with and without record events alternate; an event always sees
  // the record being posted, a NULL as NULL, never a value of an earlier
  // post.
  std::vector<std::pair<std::int32_t, std::u16string>> seen;
  const auto after = [&](dbf::Component*, std::u16string_view, const TKVTFieldValues& v) {
    // A NULL NAME is recorded as the text "NULL", so NULL can be told apart from an empty string.
    seen.emplace_back(v[0].AsInteger(), v[1].IsNull() ? u"NULL" : v[1].AsWideString());
  };
  auto t = table();
  t->Open();
  struct Case {
    std::int32_t id;
    const char16_t* name;  // null: left NULL
    bool events;
  };
  const Case cases[] = {{10, u"ten", true}, {11, u"eleven", false}, {12, nullptr, true},
                        {13, u"thirteen", false}, {14, nullptr, false}, {15, nullptr, true}};
  for (const Case& c : cases) {
    // Each case assigns the event or clears it before its post, so posts with and without events
    // alternate as listed in cases.
    db_->AfterInsertRecord = c.events ? TKVTAfterRecordEvent(after) : TKVTAfterRecordEvent();
    t->Append();
    t->FieldByName(u"ID").SetAsInteger(c.id);
    if (c.name != nullptr) t->FieldByName(u"NAME").SetAsWideString(c.name);
    t->Post();
  }
  // Only cases 10, 12 and 15 had the event; 12 follows a post of "eleven" and 15 follows two
  // posts, yet both report NULL because their own NAME was never set.
  EXPECT_EQ(seen, (std::vector<std::pair<std::int32_t, std::u16string>>{
                      {10, u"ten"}, {12, u"NULL"}, {15, u"NULL"}}));
  // Three sample rows plus the six appended ones, whether or not an event ran.
  EXPECT_EQ(test::read_rows(*db_, u"T").size(), 3u + std::size(cases));
}

TEST_P(DataSetOnTable, OnCalcFieldsRunsOnEveryFetchWithoutCalculatedFields) {
  auto t = table();
  std::vector<std::int32_t> ids;
  // Records the ID of the current record on each call, so the list shows which fetches ran the
  // handler.
  t->OnCalcFields = [&](dbf::DataSet& d) { ids.push_back(d.FieldByName(u"ID").AsInteger()); };
  t->Open();
  // With no calculated fields the calculated area is empty, yet the handler still runs.
  EXPECT_EQ(t->CalcFieldsSize(), 0);
  t->Next();
  t->Next();
  // Open fetches record 1 and each Next fetches one more, so there is one call per fetch: 1, 2, 3.
  EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 2, 3}));
}

TEST_P(DataSetOnTable, CalculatedFieldsLiveInTheCursorsBuffersAndFollowEveryFetch) {
  auto t = table();
  // Calculated fields are added before Open, so their area is part of the cursor's buffers from
  // the start.
  dbf::Field& label = t->AddCalculatedField(u"LABEL", ftWideString, 12);
  dbf::Field& twice = t->AddCalculatedField(u"TWICE", ftLargeint);
  t->OnCalcFields = [&](dbf::DataSet& d) {
    // Both values derive from the current record, so they change whenever the dataset fetches
    // another one.
    label.SetAsWideString(u"#" + d.FieldByName(u"NAME").AsWideString());
    twice.SetAsLargeInt(d.FieldByName(u"ID").AsLargeInt() * 2);
  };
  t->Open();
  // The cursor's record buffers carry the calculated area after the record.
  EXPECT_EQ(t->Handle()->FRecordBufferSize, t->Handle()->FRecordSize + t->CalcFieldsSize());
  // The expectation counts one extra byte ahead of each field's data: 26 bytes for the
  // 12-character wide string and 8 for the large integer.
  EXPECT_EQ(t->CalcFieldsSize(), (1 + 26) + (1 + 8));
  EXPECT_EQ(label.AsWideString(), u"#one");
  t->Last();
  // Last shows record 3, so TWICE is computed as 3 * 2 = 6.
  EXPECT_EQ(twice.AsLargeInt(), 6);
  t->Insert();
  // A fresh insert has no ID yet, and TWICE reads as NULL.
  EXPECT_TRUE(twice.IsNull());
  t->FieldByName(u"ID").SetAsInteger(21);
  // Setting ID during the insert runs the calculation again: 21 * 2 = 42.
  EXPECT_EQ(twice.AsLargeInt(), 42);
  t->FieldByName(u"NAME").SetAsWideString(u"x");
  t->Post();  // the posted record is shown without a read, computed again
  EXPECT_EQ(label.AsWideString(), u"#x");
  EXPECT_EQ(twice.AsLargeInt(), 42);
}

// A run of appended rows stores the same records and ends on the same
// visible record whether the rows go straight through the cursor or
// through Insert, SetFieldValue and Post; with a record event assigned the
// run posts every row, so the event sees each one and can stop it.
TEST_P(DataSetOnTable, AppendedRowsMatchPostedRowsAndRecordEventsKeepThePost) {
  struct Value {
    std::int32_t id;
    const char16_t* name;  // nullptr: NULL
  };
  const std::vector<Value> rows = {{3, u"three"}, {1, nullptr}, {2, u"two"}};
  // For each row, BeginAppendRow is asked to go direct or not, AppendsDirectly reports the path it
  // actually took, the values are set by field number (0 ID, 1 NAME), and PostAppendRow stores the
  // row; EndAppendRows closes the run. went_direct holds the path of the last row begun.
  const auto append = [&](TKVTDataSet& t, bool direct, bool& went_direct) {
    for (const Value& r : rows) {
      t.BeginAppendRow(direct);
      went_direct = t.AppendsDirectly();
      TKVTVariant id, name;
      id.SetAsInteger(r.id);
      // A row without a name leaves NAME unset, so it is stored as NULL.
      if (r.name != nullptr) name.SetAsWideString(r.name);
      t.SetAppendValue(id, 0);
      t.SetAppendValue(name, 1);
      t.PostAppendRow();
    }
    t.EndAppendRows();
  };
  // Indexed by the direct flag: seen[0] for the posted run, seen[1] for the direct run.
  std::vector<std::u16string> seen[2];
  for (const bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "direct" : "posted");
    const std::u16string name = direct ? u"PD" : u"PP";
    // Each run gets its own new table, so the two runs do not see each other's rows.
    test::create_table(*db_, name, {{u"ID", aftInteger, 0}, {u"NAME", aftWideString, 20}});
    auto t = test::make_test_table("T1", name, GetParam() == Kind::Memory);
    t->Open();
    bool went_direct = false;
    append(*t, direct, went_direct);
    EXPECT_EQ(went_direct, direct);
    // The last row appended is the visible record, as after its post.
    EXPECT_EQ(t->State(), dbf::DataSetState::Browse);
    // The last row appended, ID 2, is the visible record, in Browse state, in both runs.
    EXPECT_EQ(id(*t), 2);
    EXPECT_EQ(t->FieldByName(u"NAME").AsWideString(), u"two");
    EXPECT_EQ(t->RecordCount(), 3);
    for (t->First(); !t->Eof(); t->Next())
      seen[direct].push_back(t->FieldByName(u"ID").AsWideString() + u":" +
                             (t->FieldByName(u"NAME").IsNull()
                                  ? std::u16string(u"NULL")
                                  : t->FieldByName(u"NAME").AsWideString()));
  }
  // The rows were appended as 3, 1, 2 but are read back as 1, 2, 3, and the direct run matches the
  // posted one row for row.
  EXPECT_EQ(seen[1], (std::vector<std::u16string>{u"1:NULL", u"2:two", u"3:three"}));
  EXPECT_EQ(seen[1], seen[0]);

  // A record event keeps every row on the post: it sees the values, and
  // its abort stops the run with the post's error.
  test::create_table(*db_, u"PE", {{u"ID", aftInteger, 0}, {u"NAME", aftWideString, 20}});
  auto t = test::make_test_table("T1", u"PE", GetParam() == Kind::Memory);
  t->Open();
  std::vector<std::int32_t> events;
  db_->BeforeInsertRecord = [&](dbf::Component*, std::u16string_view, const TKVTFieldValues& v,
                                bool& abort) {
    events.push_back(v[0].AsInteger());
    // Aborts only the row with ID 2, so rows 3 and 1 are stored before the run stops on the third
    // row.
    abort = v[0].AsInteger() == 2;
  };
  // Starts as true, so the false read afterwards shows that the assigned event kept the run on the
  // post even though a direct append was asked for.
  bool went_direct = true;
  EXPECT_EQ(db_error_of([&] { append(*t, true, went_direct); }),
            u"T1: Insert record is blocked by database event");
  EXPECT_FALSE(went_direct);
  EXPECT_EQ(events, (std::vector<std::int32_t>{3, 1, 2}));
  // The event is cleared before Cancel discards the blocked row 2, leaving the two stored rows.
  db_->BeforeInsertRecord = nullptr;
  t->Cancel();
  EXPECT_EQ(t->RecordCount(), 2);
}

TEST_P(DataSetOnTable, GotoCurrentFollowsAnotherDatasetOnTheSameTableOnly) {
  auto a = table(), b = table();
  a->Open();
  b->Open();
  a->Last();
  // Both datasets are open over T, so b moves to a's current record, the last one.
  b->GotoCurrent(*a);
  EXPECT_EQ(id(*b), 3);
  test::create_rows(*db_, u"OTHER", {{5, u"five", ""}});
  auto other = table();
  other->table = u"OTHER";
  other->Open();
  // A dataset over a different table is refused.
  EXPECT_EQ(db_error_of([&] { b->GotoCurrent(*other); }),
            u"Error in GoToCurrent - tables are different");
  a->Close();
  // A closed source dataset is refused with its own message.
  EXPECT_EQ(db_error_of([&] { b->GotoCurrent(*a); }),
            u"Error in GoToCurrent - tables are not opened");
}

// Names each instantiation Disk or Memory instead of a bare index.
INSTANTIATE_TEST_SUITE_P(DiskAndMemory, DataSetOnTable,
                         ::testing::Values(Kind::Disk, Kind::Memory),
                         [](const auto& info) {
                           return info.param == Kind::Disk ? std::string("Disk")
                                                           : std::string("Memory");
                         });

// Gives each test an empty temporary folder and the open session, with no database made in
// advance.
class DataSetBase : public test::ComponentTest {
 protected:
  test::TempFolder dir_{"dataset_base"};
  TKVTSession& session_ = SessionList().OpenSession("Work");
};

TEST_F(DataSetBase, AnUnknownDatabaseLeavesTheDatasetClosedWithoutAComponent) {
  TestTable t;
  t.SetSessionName("Work");
  t.SetDatabaseName("NOWHERE");
  t.table = u"T";
  try {
    // Opening with a database name that matches nothing raises kErrDataSetCannotOpenDatabase,
    // naming the database.
    t.Open();
    FAIL();
  } catch (const EKVTException& e) {
    EXPECT_EQ(e.NativeError(), kErrDataSetCannotOpenDatabase);
    EXPECT_NE(e.message().find(u"Cannot open database 'NOWHERE'"), std::u16string::npos);
  }
  // The failed Open leaves the dataset closed, with no database component and no reason flags.
  EXPECT_FALSE(t.Active());
  EXPECT_EQ(t.Database(), nullptr);
  EXPECT_EQ(t.DBFlags(), 0u);
}

TEST_F(DataSetBase, ReasonsHoldTheDatabaseComponentUntilTheLastIsReleased) {
  auto* db = new TKVTDatabase(&session_);
  db->SetDatabaseName("M");
  db->SetInMemory(true);
  // With KeepConnection off, the database is closed once no dataset holds it any more.
  db->SetKeepConnection(false);
  db->CreateDatabase();
  TestTable t;
  t.SetSessionName("Work");
  t.SetInMemory(true);
  t.SetDatabaseName("M");
  // Setting a reason flag makes the dataset take the component by name: this connects the database
  // and counts the dataset as a user.
  t.SetDBFlag(kDBFlagTableOperation, true);
  EXPECT_TRUE(db->Connected());
  EXPECT_EQ(db->DataSetCount(), 1);
  // The query reason is set before the table reason is cleared, so one reason holds the component
  // throughout.
  t.SetDBFlag(kDBFlagQueryResult, true);
  t.SetDBFlag(kDBFlagTableOperation, false);
  EXPECT_EQ(t.Database(), db);
  // The database name cannot change while a reason holds the component.
  EXPECT_EQ(db_error_of([&] { t.SetDatabaseName("X"); }),
            u"Cannot perform this operation on an open database 1");
  // Clearing the last reason gives the component back: the dataset count falls to 0 and, with
  // KeepConnection off, the database closes.
  t.SetDBFlag(kDBFlagQueryResult, false);
  EXPECT_EQ(t.Database(), nullptr);
  EXPECT_EQ(db->DataSetCount(), 0);
  EXPECT_FALSE(db->Connected());  // KeepConnection false: handed back, closed
  t.SetDBFlag(16, true);          // outside 0..15: ignored
  EXPECT_EQ(t.DBFlags(), 0u);

  // A component destroyed while the dataset holds it is forgotten.
  t.SetDBFlag(kDBFlagTableOperation, true);
  delete db;
  EXPECT_EQ(t.Database(), nullptr);
  EXPECT_EQ(t.DBFlags(), 0u);
  t.SetDBFlag(kDBFlagTableOperation, false);  // nothing left to release
}

TEST_F(DataSetBase, RecordsOfATemporaryTableCanBeNeitherEditedNorDeleted) {
  TestTable t;
  t.SetSessionName("Work");
  t.SetTemporary(true);
  t.SetDatabaseName("TEMP");
  t.table = u"TT";
  // A temporary table belongs to the cursor that made it.
  t.create = [](TKVTCursor& c) {
    TKVTAdvFieldDefs adv;
    adv.Add(u"ID", aftInteger, 0, false);
    TKVTFieldDefs f;
    TKVTIndexDefs ix;
    TKVTConstraintDefs cons;
    AdvFieldDefsToKVTDefs(adv, f, ix, cons, true);
    c.CreateTable(f, ix, cons);
  };
  t.Open();
  t.Insert();
  t.FieldByName(u"ID").SetAsInteger(1);
  t.Post();
  EXPECT_EQ(t.RecordCount(), 1);
  // Edit raises an error in temporary mode and the dataset stays in Browse.
  EXPECT_EQ(db_error_of([&] { t.Edit(); }), u"Cannot update record in temporary mode");
  EXPECT_EQ(t.State(), dbf::DataSetState::Browse);
  // Delete is refused in the same way, and the one inserted row stays.
  EXPECT_EQ(db_error_of([&] { t.Delete(); }), u"Cannot delete record in temporary mode");
  EXPECT_EQ(t.RecordCount(), 1);
}

TEST_F(DataSetBase, FieldsOfEveryKindReadBackWhatWasWritten) {
  auto* db = new TKVTDatabase(&session_);
  db->SetDatabaseName("M");
  db->SetInMemory(true);
  db->CreateDatabase();
  TestTable t;
  t.SetSessionName("Work");
  t.SetInMemory(true);
  t.SetDatabaseName("M");
  t.table = u"K";
  // The table is built from dbf field definitions converted to engine ones, so each dbf type is
  // mapped on the way in.
  t.create = [](TKVTCursor& c) {
    dbf::FieldDefs fw;
    fw.Add(u"D", ftDate);
    fw.Add(u"DT", ftDateTime);
    fw.Add(u"T", ftTime);
    fw.Add(u"B", ftBoolean);
    fw.Add(u"C", ftCurrency);
    fw.Add(u"S", ftString, 5);
    fw.Add(u"W", ftWord);
    TKVTFieldDefs f;
    DBFieldDefsToKVTFieldDefs(fw, f);
    c.CreateTable(f, TKVTIndexDefs(), TKVTConstraintDefs());
  };
  t.Open();
  const double when = 41395.0 + 49530250.0 / 86400000.0;  // 2013-05-01 13:45:30.250
  t.Insert();
  t.FieldByName(u"D").SetAsDateTime(when);
  t.FieldByName(u"DT").SetAsDateTime(when);
  t.FieldByName(u"T").SetAsDateTime(when);
  t.FieldByName(u"B").SetAsBoolean(true);
  t.FieldByName(u"C").SetAsCurrency(12.5);
  // Seven characters go into a field of size 5; only "abcde" is read back.
  t.FieldByName(u"S").SetAsString("abcdefg");
  // 65535 is the largest value a Word field takes; the edit further down shows that 65536 raises
  // an exception.
  t.FieldByName(u"W").SetAsInteger(65535);
  t.Post();
  t.Close();
  // Without the create handler, the second Open reads the table already stored.
  t.create = nullptr;
  t.Open();
  // The date field keeps only the whole-day part of when, and the time field only the part after
  // it; the date-time field keeps both.
  EXPECT_DOUBLE_EQ(t.FieldByName(u"D").AsDateTime(), 41395.0);
  EXPECT_NEAR(t.FieldByName(u"DT").AsDateTime(), when, 1e-9);
  EXPECT_NEAR(t.FieldByName(u"T").AsDateTime(), when - 41395.0, 1e-9);
  EXPECT_TRUE(t.FieldByName(u"B").AsBoolean());
  EXPECT_DOUBLE_EQ(t.FieldByName(u"C").AsCurrency(), 12.5);
  EXPECT_EQ(t.FieldByName(u"S").AsString(), "abcde");
  EXPECT_EQ(t.FieldByName(u"W").AsInteger(), 65535);
  t.Edit();
  EXPECT_THROW(t.FieldByName(u"W").SetAsInteger(65536), Exception);
  // Clear followed by Post stores NULL in the date field.
  t.FieldByName(u"D").Clear();
  t.Post();
  EXPECT_TRUE(t.FieldByName(u"D").IsNull());
}

TEST_F(DataSetBase, RecordCountsBeyond32BitsAreClampedNotWrapped) {
  auto* db = new TKVTDatabase(&session_);
  db->SetDatabaseName("M");
  db->SetInMemory(true);
  db->CreateDatabase();
  db->Open();
  test::create_rows(*db, u"T", {{1, u"a", ""}});
  TestTable t;
  t.SetSessionName("Work");
  t.SetInMemory(true);
  t.SetDatabaseName("M");
  t.table = u"T";
  // The faked count is 2^31 + 5, five more than INT32_MAX + 1.
  t.fake_count = (std::int64_t{1} << 31) + 5;
  t.Open();
  // The count and the record number both stop at INT32_MAX instead of wrapping to a negative
  // value.
  EXPECT_EQ(t.RecordCount(), INT32_MAX);
  EXPECT_EQ(t.RecNo(), INT32_MAX);
  EXPECT_EQ(TKVTDataSet::CurrentVersion(), "7.00 ");
}

}  // namespace
}  // namespace dataset_component_test
}  // namespace kvt

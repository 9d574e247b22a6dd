// In-memory tables: rows with BLOB values inserted, updated, deleted and
// emptied under injected failures stay equal to a model and every index
// stays equal to its rebuild; a rolled-back transaction restores rows and
// indexes; the memory database's views; table comments; dropping a table
// (its exclusive lock, the refusals that leave it as it was, the views that
// go with it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/foundation/tests/allocation_failure.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/schema/record_buffer.h"
#include "engine/storage/KVTBTree.h"
#include "engine/storage/KVTCache.h"
#include "engine/storage/tests/index_verifier.h"
#include "engine/foundation/thread_id.h"
#include "engine/tables/KVTIndexManager.h"
#include "engine/tables/KVTLocalSession.h"
#include "engine/tables/KVTMemoryDatabaseData.h"
#include "engine/tables/KVTMemoryTableData.h"
#include "engine/tables/tests/tables_test_doubles.h"
#include "engine/tables/tests/tables_test_util.h"

namespace kvt {
namespace memory_tables_test {
namespace {

using test::TxSession;

// A memory table whose write-through can be made to fail: the failure comes
// after the row and its index entries were changed.
class FailingTable final : public TKVTMemoryTableData {
 public:
  using TKVTMemoryTableData::TKVTMemoryTableData;
  void ApplyChanges(std::uint32_t a, TKVTDBStateType b, std::uint32_t c) override {
    if (fail) RaiseKVTError(99300, u"injected");
    TKVTMemoryTableData::ApplyChanges(a, b, c);
  }
  TKVTPage* AddPage(std::int32_t SessionID, TKVTDBStateType StateType, std::uint32_t State,
                    bool DoNotUse) override {
    if (fail_add) RaiseKVTError(99301, u"injected");
    return TKVTMemoryTableData::AddPage(SessionID, StateType, State, DoNotUse);
  }
  bool fail = false;
  bool fail_add = false;  // a new index page (a split) is refused
};

constexpr std::int32_t kV = 1, kB = 2;

class MemoryTablesTest : public ::testing::Test {
 protected:
  MemoryTablesTest() {
    auto t = std::make_unique<FailingTable>(&data_, 4);
    table_ = t.get();
    data_.AddTableData(std::move(t));
    s_.FSessionID = 1;
    cursor_.FSession = &s_;
    cursor_.FTableName = u"T";
    TKVTFieldDefs fields;
    test::add_field(fields, u"ID", bftSignedInt32);
    test::add_field(fields, u"V", bftSignedInt32);
    test::add_field(fields, u"B", bftBlob);
    TKVTIndexDefs indexes;
    test::add_index(indexes, u"IXV", u"V");
    TKVTConstraintDefs constraints;
    table_->CreateTable(cursor_, fields, indexes, constraints);
    cursor_.init_fields(table_->FieldDefs());
    size_ = static_cast<std::size_t>(cursor_.FRecordBufferSize);
    cur_.assign(size_, std::byte{0});
    edit_.assign(size_, std::byte{0});
    cursor_.FCurrentRecordBuffer = cur_.data();
    cursor_.FEditRecordBuffer = edit_.data();
    table_->OpenTable(cursor_);
  }
  ~MemoryTablesTest() override { table_->CloseTable(cursor_); }

  const TKVTFieldDef& blob() { return *table_->FieldDefs().GetDef(kB); }
  TKVTMemoryRecordManager& rows() { return *table_->MemoryRecordManager(); }
  std::int32_t rsize() { return rows().RecordBufferSize(); }

  // The cursor's buffer: V and a new modified BLOB value (or NULL).
  void fill(std::int32_t value, bool with_blob) {
    TKVTVariant v;
    v.SetAsInteger(value);
    cursor_.SetFieldValue(v, kV, false);
    if (with_blob) {
      void* block = EngineMemoryManager().GetMem(24);
      std::memset(block, value & 0xFF, 24);
      SetFieldNull(cur_.data(), kB, false);
      set_blob_block_address(block, cur_.data(), blob());
      SetBLOBModified(true, cur_.data(), blob());
    } else {
      SetFieldNull(cur_.data(), kB, true);
    }
  }
  // What a cursor's cancel does: a value still marked modified is its own.
  void cancel_buffer() {
    if (!IsFieldNull(cur_.data(), kB) && IsBLOBModified(cur_.data(), blob())) {
      adopt_engine_buffer(blob_block_address(cur_.data(), blob())).reset();
    }
    SetFieldNull(cur_.data(), kB, true);
  }
  void position(std::int32_t slot) {
    cursor_.CurrentRecordID = {slot, 0};
    cursor_.FirstPosition = cursor_.LastPosition = false;
    std::memcpy(cur_.data(), rows().slot_data(slot), static_cast<std::size_t>(rsize()));
    std::memcpy(edit_.data(), rows().slot_data(slot), static_cast<std::size_t>(rsize()));
  }
  struct Row {
    std::int32_t v;
    void* block;
    bool operator==(const Row&) const = default;
  };
  std::map<std::int32_t, Row> snapshot() {
    std::map<std::int32_t, Row> m;
    if (rows().GetRecordCount() == 0) return m;
    for (std::int32_t s = rows().FirstRecordID(); s <= rows().LastRecordID(); ++s) {
      if (rows().slot_flagged(s)) continue;
      std::int32_t v = 0;
      std::memcpy(&v, rows().slot_data(s) + table_->FieldDefs().GetDef(kV)->FMemoryOffset, 4);
      void* b = IsFieldNull(rows().slot_data(s), kB) ? nullptr
                                                      : blob_block_address(rows().slot_data(s), blob());
      m[s] = {v, b};
    }
    return m;
  }
  void expect_index_sound(const char* when) {
    std::vector<TKVTRecordID> live;
    for (const auto& [slot, row] : snapshot()) live.push_back({slot, 0});
    const std::int32_t id = table_->IndexManager()->FIndexDefs.GetDef(0)->ObjectID();
    std::shared_ptr<TKVTIndex> index = table_->IndexManager()->OpenIndex(id);
    const test::IndexWalkReport report = test::walk_index(
        static_cast<TKVTBTreeIndex&>(*index), 1,
        [&](const TKVTRecordID& r) {
          return std::find_if(live.begin(), live.end(), [&](const TKVTRecordID& l) {
                   return l.PageNo == r.PageNo;
                 }) != live.end();
        },
        live);
    EXPECT_TRUE(report.ok()) << when << " " << snapshot().size() << ": " << (report.ok() ? "" : report.faults[0]);
  }

  test::TestDatabaseData data_;
  FailingTable* table_ = nullptr;
  TxSession s_;
  test::TestCursor cursor_;
  std::size_t size_ = 0;
  std::vector<std::byte> cur_, edit_;
};

TEST_F(MemoryTablesTest, RandomChangesWithInjectedFailuresKeepRowsAndIndexesConsistent) {
  std::mt19937 rng(12345);
  std::map<std::int32_t, Row> model;
  for (int step = 0; step < 400; ++step) {
    const int op = static_cast<int>(rng() % 20);
    const bool fail = rng() % 3 == 0;
    const auto live = snapshot();
    table_->fail = fail;
    bool threw = false;
    try {
      if (op < 9 || live.empty()) {
        fill(static_cast<std::int32_t>(rng() % 50), rng() % 2 == 0);
        if (table_->InsertRecord(cursor_)) {
          model = snapshot();
        }
      } else if (op < 19) {
        auto it = live.begin();
        std::advance(it, static_cast<long>(rng() % live.size()));
        position(it->first);
        if (op < 14) {
          fill(static_cast<std::int32_t>(rng() % 50), rng() % 2 == 0);
          table_->UpdateRecord(cursor_);
        } else {
          table_->DeleteRecord(cursor_);
        }
        model = snapshot();
      } else {
        cursor_.FirstPosition = cursor_.LastPosition = false;
        table_->DeleteVisibleRecords(cursor_);
        model = snapshot();
      }
    } catch (const EKVTException& e) {
      threw = true;
      EXPECT_EQ(e.NativeError(), 99300);
    }
    table_->fail = false;
    cancel_buffer();
    if (threw) {
      EXPECT_EQ(snapshot(), live) << "step " << step;
    } else {
      EXPECT_EQ(snapshot(), model);
    }
    EXPECT_EQ(table_->UndoEntryCount(), 0u);
    expect_index_sound(threw ? "failed step" : "step");
    if (HasFailure()) return;
  }
}

TEST_F(MemoryTablesTest, RefusedSplitLeavesTheIndexAsItWas) {
  // The entry goes into the full page before the split asks for a new
  // one; when that is refused, the page must not keep the entry.
  int refused = 0;
  for (std::int32_t v = 0; v < 5000 && refused < 3; ++v) {
    const auto live = snapshot();
    fill(v, false);
    table_->fail_add = true;
    try {
      table_->InsertRecord(cursor_);
    } catch (const EKVTException& e) {
      EXPECT_EQ(e.NativeError(), 99301);
      EXPECT_EQ(snapshot(), live);
      ++refused;
    }
    table_->fail_add = false;
    expect_index_sound(refused > 0 ? "after a refused split" : "step");
    if (HasFailure()) return;
    if (refused > 0) {
      // The row goes in once the page may be split.
      fill(v, false);
      ASSERT_TRUE(table_->InsertRecord(cursor_));
      expect_index_sound("after the split");
      if (HasFailure()) return;
    }
  }
  EXPECT_EQ(refused, 3);
}

TEST_F(MemoryTablesTest, RollbackRestoresRowsAndIndexes) {
  for (std::int32_t v : {5, 7, 9}) {
    fill(v, true);
    ASSERT_TRUE(table_->InsertRecord(cursor_));
  }
  const auto before = snapshot();
  s_.in_tx = true;
  fill(11, true);
  ASSERT_TRUE(table_->InsertRecord(cursor_));
  position(before.begin()->first);
  fill(42, true);
  ASSERT_TRUE(table_->UpdateRecord(cursor_));
  position(std::next(before.begin())->first);
  ASSERT_TRUE(table_->DeleteRecord(cursor_));
  cursor_.FirstPosition = cursor_.LastPosition = false;
  table_->DeleteVisibleRecords(cursor_);
  EXPECT_TRUE(snapshot().empty());
  EXPECT_GT(table_->UndoEntryCount(), 0u);
  s_.rollback();
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(table_->UndoEntryCount(), 0u);
  expect_index_sound("after rollback");
}

// Emptying the rows inside a transaction keeps them for the rollback
// without copying them: rows added after the emptying (from slot 0 again)
// go on rollback and the old rows, with their BLOB blocks, come back; a
// commit keeps the new rows and frees the old rows' blocks.
TEST_F(MemoryTablesTest, EmptiedRowsComeBackOnRollbackAndGoOnCommit) {
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit);
    for (std::int32_t v = 0; v < 40; ++v) {
      fill(v, v % 3 != 0);
      ASSERT_TRUE(table_->InsertRecord(cursor_));
    }
    position(rows().FirstRecordID());
    ASSERT_TRUE(table_->DeleteRecord(cursor_));  // a hole before the emptying
    const auto before = snapshot();
    s_.in_tx = true;
    table_->EmptyAllRecords(s_.FSessionID);
    EXPECT_TRUE(snapshot().empty());
    table_->EmptyAllIndexes(s_.FSessionID);
    for (std::int32_t v = 100; v < 105; ++v) {
      fill(v, true);
      ASSERT_TRUE(table_->InsertRecord(cursor_));
    }
    const auto added = snapshot();
    ASSERT_EQ(added.size(), 5u);
    EXPECT_EQ(added.begin()->first, 0);
    if (commit) {
      s_.commit();
      EXPECT_EQ(snapshot(), added);
    } else {
      s_.rollback();
      EXPECT_EQ(snapshot(), before);
    }
    EXPECT_EQ(table_->UndoEntryCount(), 0u);
    expect_index_sound(commit ? "after commit" : "after rollback");
    // The next round starts from an empty table.
    cursor_.FirstPosition = cursor_.LastPosition = false;
    table_->DeleteVisibleRecords(cursor_);
    ASSERT_TRUE(snapshot().empty());
  }
}

// A row that cannot be put back (memory refused part way through the
// rollback) does not vanish silently: the error reaches the caller and the
// transaction ends all the same. The rollback's allocations are failed one
// after the other until one of them is hit inside the undo; a failure that
// is not reported must leave the rows restored.
TEST_F(MemoryTablesTest, AFailedRollbackReachesTheCallerAndEndsTheTransaction) {
  for (std::int32_t v : {5, 7}) {
    fill(v, true);
    ASSERT_TRUE(table_->InsertRecord(cursor_));
  }
  for (std::int64_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    const auto before = snapshot();
    s_.in_tx = true;
    position(before.begin()->first);
    fill(42, true);
    ASSERT_TRUE(table_->UpdateRecord(cursor_));
    bool threw = false, fired = false;
    {
      test::FailAllocation fail(n);
      try {
        table_->Rollback(s_.FSessionID);
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      fired = fail.fired();
    }
    s_.tables.clear();
    s_.in_tx = false;
    EXPECT_EQ(table_->TransactionSessionID(), -1);
    EXPECT_EQ(table_->UndoEntryCount(), 0u);
    if (threw) return;
    ASSERT_EQ(snapshot(), before);
    ASSERT_TRUE(fired) << "no failed allocation reached the caller";
  }
}

TEST(MemoryDatabaseData, ViewsAreTablesOfTheDatabase) {
  TKVTMemoryDatabaseData data;
  test::TestSession s;
  EXPECT_EQ(data.FLockParams.RetryCount, 1000);
  TKVTViewDef view;
  view.SetName(u"V1");
  data.CreateView(&s, u"V1", view);
  EXPECT_TRUE(data.TableExists(&s, u"v1"));
  EXPECT_KVT_ERROR(data.CreateView(&s, u"V1", view), kErrViewNameTaken);
  // Borrowed from the database, as the session's FindView hands it on.
  const TKVTViewDef* found = data.FindView(&s, u"V1");
  ASSERT_NE(found, nullptr);
  data.DropView(&s, u"V1", false);
  EXPECT_FALSE(data.TableExists(&s, u"V1"));
  EXPECT_KVT_ERROR(data.DropView(&s, u"V1", false), kErrViewNotFound);
}

// --- table comments and dropping a table --------------------------------------------

// A memory database with table T (V Int32 with index IXV, B BLOB), created
// with the comment "flight log", holding rows V = 1..3 with BLOB values. Its
// lock waits run in virtual time.
class MemoryDatabaseTableTest : public ::testing::Test {
 protected:
  MemoryDatabaseTableTest() : sleeper_(clock_) {
    s1_.FSessionID = 1;
    s2_.FSessionID = 2;
    maker_ = cursor(s1_);
    maker_->FComment = u"flight log";
    table_ = static_cast<TKVTMemoryTableData*>(db_.CreateTableData(*maker_));
    table_->CreateLockManager(&clock_, &sleeper_);
    TKVTFieldDefs fields;
    test::add_field(fields, u"V", bftSignedInt32);
    test::add_field(fields, u"B", bftBlob);
    TKVTIndexDefs indexes;
    test::add_index(indexes, u"IXV", u"V");
    TKVTConstraintDefs constraints;
    table_->CreateTable(*maker_, fields, indexes, constraints);
    open(*maker_);
    std::vector<std::byte> buffer(static_cast<std::size_t>(maker_->FRecordBufferSize));
    maker_->FCurrentRecordBuffer = buffer.data();
    maker_->FEditRecordBuffer = buffer.data();
    const TKVTFieldDef& blob = *table_->FieldDefs().GetDef(1);
    for (std::int32_t value = 1; value <= 3; ++value) {
      TKVTVariant number;
      number.SetAsInteger(value);
      maker_->SetFieldValue(number, 0, false);
      void* block = EngineMemoryManager().GetMem(24);
      std::memset(block, value, 24);
      SetFieldNull(buffer.data(), 1, false);
      set_blob_block_address(block, buffer.data(), blob);
      SetBLOBModified(true, buffer.data(), blob);
      EXPECT_TRUE(table_->InsertRecord(*maker_));
    }
    table_->CloseTable(*maker_);
    maker_->FCurrentRecordBuffer = maker_->FEditRecordBuffer = nullptr;
  }

  std::unique_ptr<test::TestCursor> cursor(TKVTBaseSession& s) {
    auto c = std::make_unique<test::TestCursor>();
    c->FSession = &s;
    c->FTableName = u"T";
    c->FMemoryTableAllocBy = 4;
    return c;
  }
  void open(test::TestCursor& c) {
    c.init_fields(table_->FieldDefs());
    table_->OpenTable(c);
  }
  void add_view(const char16_t* name, const char16_t* reads) {
    TKVTWideStringList children;
    children.Add(reads);
    db_.CreateView(&s1_, name, TKVTViewDef(name, u"SELECT * FROM T", children, nullptr, false, {}));
  }
  // Rows, index, comment and place in the database as made.
  void expect_intact() {
    EXPECT_EQ(db_.FindTableDataByName(u"T"), table_);
    EXPECT_EQ(db_.GetTableComment(u"T"), u"flight log");
    ASSERT_EQ(table_->MemoryRecordManager()->GetRecordCount(), 3);
    ASSERT_EQ(table_->IndexManager()->FIndexDefs.Count(), 1);
    const std::vector<TKVTRecordID> live{{0, 0}, {1, 0}, {2, 0}};
    const std::int32_t id = table_->IndexManager()->FIndexDefs.GetDef(0)->ObjectID();
    std::shared_ptr<TKVTIndex> index = table_->IndexManager()->OpenIndex(id);
    const test::IndexWalkReport report = test::walk_index(
        static_cast<TKVTBTreeIndex&>(*index), 1,
        [](const TKVTRecordID& r) { return r.PageNo >= 0 && r.PageNo <= 2; }, live);
    EXPECT_TRUE(report.ok()) << (report.ok() ? "" : report.faults[0]);
  }

  ManualEngineClock clock_;
  test::VirtualSleeper sleeper_;
  TKVTMemoryDatabaseData db_;
  test::TestSession s1_, s2_;
  std::unique_ptr<test::TestCursor> maker_;
  TKVTMemoryTableData* table_ = nullptr;  // db_ owns it
};

// A table's comment: given at creation, looked up by name in any letter
// case (views are not looked at), replaced by SetTableComment (an unknown
// name changes nothing), shown in the table list and to cursors that open
// the table, and saved and loaded with the table.
TEST_F(MemoryDatabaseTableTest, CommentsAreKeptReturnedAndSaved) {
  EXPECT_EQ(db_.GetTableComment(u"t"), u"flight log");
  db_.SetTableComment(u"t", u"calibrated \u2013 ok");
  EXPECT_EQ(db_.GetTableComment(u"T"), u"calibrated \u2013 ok");
  db_.SetTableComment(u"U", u"nothing");
  EXPECT_EQ(db_.GetTableComment(u"U"), u"");
  EXPECT_EQ(db_.TableDataCount(), 1);
  add_view(u"V", u"T");
  EXPECT_EQ(db_.GetTableComment(u"V"), u"");
  const TKVTTableInfoArray info = db_.GetTablesInfo(true);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].Comment, u"calibrated \u2013 ok");
  auto reader = cursor(s2_);
  open(*reader);
  EXPECT_EQ(reader->FComment, u"calibrated \u2013 ok");
  table_->CloseTable(*reader);

  for (const TKVTCompressionAlgorithm alg : {acaNone, acaZLIB}) {
    SCOPED_TRACE(static_cast<int>(alg));
    TKVTMemoryStream stream;
    db_.SaveDatabaseToStream(&s1_, stream, alg, 0, 0);
    stream.SetPosition(0);
    TKVTMemoryDatabaseData back;
    back.LoadDatabaseFromStream(&s1_, stream);
    EXPECT_EQ(back.GetTableComment(u"T"), u"calibrated \u2013 ok");
  }
}

// Each refusal of a drop leaves rows, index, comment and views as they
// were, and no lock behind: another session can take the table
// exclusively afterwards.
TEST_F(MemoryDatabaseTableTest, RefusedDropsLeaveTheTableAsItWas) {
  std::unique_ptr<test::TestCursor> other;
  TxSession tx;
  tx.FSessionID = 3;
  struct Case {
    const char* what;
    std::int32_t code;
    std::function<TKVTBaseSession*()> arrange;  // gives the dropping session
    std::function<void()> release;
  };
  const Case cases[] = {
      {"a cursor of another session has the table open", kErrMemoryDropNotExclusive,
       [&] {
         other = cursor(s2_);
         open(*other);
         return &s1_;
       },
       [&] { table_->CloseTable(*other); }},
      {"another cursor with the dropping session's id has it open", kErrDeleteTableOpen,
       [&] {
         other = cursor(s1_);
         open(*other);
         return &s1_;
       },
       [&] { table_->CloseTable(*other); }},
      {"no session", kErrMemoryDropNoSession, [] { return nullptr; }, [] {}},
      {"the dropping session's transaction uses the table", kErrMemoryDropInTransaction,
       [&] {
         tx.in_tx = true;
         tx.tables = {table_};
         return &tx;
       },
       [&] {
         tx.in_tx = false;
         tx.tables.clear();
       }},
      {"a view reads the table and no CASCADE", kErrTableReferencedByViews,
       [&] {
         add_view(u"VT", u"t");
         return &s1_;
       },
       [&] {
         EXPECT_TRUE(db_.TableExists(&s1_, u"VT"));
         db_.DropView(&s1_, u"VT", false);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TKVTBaseSession* session = c.arrange();
    EXPECT_KVT_ERROR(table_->DeleteTable(session, false, false), c.code);
    expect_intact();
    c.release();
    ASSERT_TRUE(table_->TryToLockTableX(2));
    table_->TryToUnlockTableX(2);
  }
}

// A drop with CASCADE takes the views that read the table with it (others
// stay) and leaves no row, no undo entry holding BLOB values and no lock;
// the table data then goes.
TEST_F(MemoryDatabaseTableTest, DropWithCascadeTakesItsViewsAndItsRows) {
  add_view(u"VT", u"T");
  add_view(u"VU", u"U");
  table_->DeleteTable(&s1_, true, false);
  EXPECT_FALSE(db_.TableExists(&s1_, u"VT"));
  EXPECT_TRUE(db_.TableExists(&s1_, u"VU"));
  EXPECT_EQ(table_->MemoryRecordManager()->GetRecordCount(), 0);
  EXPECT_EQ(table_->UndoEntryCount(), 0u);
  ASSERT_TRUE(table_->TryToLockTableX(2));
  table_->TryToUnlockTableX(2);
  db_.FreeTableData(table_);  // what the dropping cursor does
  EXPECT_EQ(db_.TableDataCount(), 0);
}

// A local session of an in-memory database makes a memory database data;
// sessions of one thread share the thread's id; the database outlives them.
TEST(MemoryDatabaseData, LocalSessionsOfOneThreadShareTheDatabaseAndTheirId) {
  TKVTLocalSession a, b;
  for (TKVTLocalSession* s : {&a, &b}) {
    s->FInMemory = true;
    s->FDatabaseName = "MemW3";
    s->FDatabaseFileName = "MemW3";
    s->SetConnected(true);
  }
  auto* data = dynamic_cast<TKVTMemoryDatabaseData*>(a.DatabaseData());
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(b.DatabaseData(), data);
  EXPECT_EQ(a.FSessionID, current_thread_id());
  EXPECT_EQ(b.FSessionID, a.FSessionID);
  a.SetConnected(false);
  b.SetConnected(false);
  EXPECT_EQ(FindDatabaseData(true, false, "MEMW3", u""), data);
  DatabaseDataList().Remove(data).reset();  // what deleting the memory database does
  EXPECT_EQ(FindDatabaseData(true, false, "MEMW3", u""), nullptr);
}

}  // namespace
}  // namespace memory_tables_test
}  // namespace kvt

// A walk of the rows in index order (TKVTTableData::ScanRecords with an
// index) against the NavigateRecord steps it stands for: the same record
// ids in the same order, the same answer, flags, position and row in the
// record buffer at its end, and the same next steps after a visitor ended
// it. Tables of several index leaves on disk and in memory; ascending,
// descending and case-insensitive indexes with duplicate and NULL keys;
// both directions from either end and from a row in the middle; the
// session's own uncommitted inserts, changes and deletes; repair mode; a
// visitor that changes the table as it goes; and a damaged index leaf,
// which ends both with the same error after the same rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/storage/KVTBTree.h"
#include "engine/storage/KVTBTreeIndex.h"
#include "engine/storage/KVTDiskEngine.h"
#include "engine/storage/btree_page_format.h"
#include "engine/storage/tests/storage_test_util.h"
#include "engine/tables/KVTIndexManager.h"
#include "engine/tables/KVTLocalCursor.h"
#include "engine/tables/KVTLocalSession.h"
#include "engine/tables/KVTTableData.h"
#include "engine/tables/tests/disk_database_folder.h"
#include "engine/tables/tests/tables_test_util.h"

namespace kvt {
namespace index_order_walk_test {
namespace {

// Rows of T: ID = i, K = (i * 37) % 400 (each key three or four times) and
// NULL for every 50th row, S alternating in case ("Name 7", "NAME 7") so a
// case-insensitive index holds equal keys in both spellings. With 4,096-byte
// pages every index has several leaves.
constexpr std::int64_t kRows = 1400;
constexpr std::int32_t kId = 0, kK = 1, kS = 2;

std::u16string name_of(std::int64_t i) {
  return (i % 2 == 0 ? u"Name " : u"NAME ") + utf8_to_utf16(std::to_string(i % 300));
}

// Collects the ids it sees; ends the walk after `stop_after` rows (0: never)
// and runs `on_row` (if any) before it answers.
class Collect final : public TKVTRecordVisitor {
 public:
  explicit Collect(std::size_t stop_after, std::function<void(std::size_t)> on_row = {})
      : stop_after_(stop_after), on_row_(std::move(on_row)) {}
  bool Visit(const TKVTRecordID& RecordID) override {
    ids.push_back(RecordID);
    if (on_row_) on_row_(ids.size());
    return stop_after_ == 0 || ids.size() < stop_after_;
  }
  std::vector<TKVTRecordID> ids;

 private:
  std::size_t stop_after_;
  std::function<void(std::size_t)> on_row_;
};

// How a walk ended, and the rows it saw.
struct Walked {
  std::vector<TKVTRecordID> ids;
  TKVTGetRecordResult result = grrOK;
  TKVTRecordID at;
  bool first = false, last = false;
  std::string row;  // the values of the record buffer as the walk left it
  // The ids of the steps taken after the walk, from where it ended.
  std::vector<TKVTRecordID> after;
};

bool operator==(const Walked& a, const Walked& b) {
  return a.ids == b.ids && a.result == b.result && a.at == b.at && a.first == b.first &&
         a.last == b.last && a.row == b.row && a.after == b.after;
}

class IndexOrderWalkTest : public ::testing::TestWithParam<bool> {
 protected:
  // GetParam(): a disk database, else a memory one.
  void SetUp() override {
    if (GetParam()) {
      folder_ = std::make_unique<test::DiskDatabaseFolder>("index_walk", "walk.db");
      folder_->session()->CreateDatabase();
      session_ = folder_->connected_session();
    } else {
      session_ = test::memory_session("INDEX_WALK_" + std::to_string(++memory_databases_));
    }
    {
      auto c = session_->CreateCursor(u"T", false);
      TKVTFieldDefs f;
      TKVTIndexDefs ix;
      TKVTConstraintDefs cons;
      test::add_field(f, u"ID", aftInteger);
      test::add_field(f, u"K", aftInteger);
      test::add_field(f, u"S", aftString, 24);
      test::add_index(ix, u"IX_K", u"K");
      test::add_index(ix, u"IX_KD", u"K")->GetIndexColumn(0).FDescending = 255;
      test::add_index(ix, u"IX_S", u"S")->GetIndexColumn(0).FCaseInsensitive = 255;
      c->CreateTable(f, ix, cons);
    }
    open_writer();
    session_->StartTransaction();
    for (std::int64_t i = 0; i < kRows; ++i) insert(i, i % 50 == 0 ? -1 : (i * 37) % 400);
    session_->Commit(false);
  }
  void TearDown() override {
    writer_.reset();
    session_.reset();
  }

  // The cursor that changes T, with an edit buffer for its updates.
  void open_writer() {
    writer_ = cursors_.open(*session_, u"T");
    edit_.assign(static_cast<std::size_t>(writer_->FRecordBufferSize), std::byte{0});
    writer_->FEditRecordBuffer = edit_.data();
  }
  // A row; K < 0 stores NULL.
  void insert(std::int64_t id, std::int64_t k) {
    TKVTLocalCursor& c = *writer_;
    c.InternalInitRecord(c.FCurrentRecordBuffer, true);
    test::set_int64(c, kId, id);
    if (k >= 0) test::set_int64(c, kK, k);
    TKVTVariant s;
    s.SetAsWideString(name_of(id));
    c.SetFieldValue(s, kS, false);
    c.InternalPost(true);
    ASSERT_EQ(c.FErrorCode, 0) << utf16_to_utf8(c.FErrorMessage);
  }
  // The writer on the n-th row in physical order (from 1).
  void writer_to(std::int64_t n) {
    writer_->InternalFirst();
    for (std::int64_t i = 0; i < n; ++i) ASSERT_EQ(writer_->GetRecordBuffer(grmNext), grrOK);
  }
  void set_k_of_writer_row(std::int64_t k) {
    TKVTLocalCursor& c = *writer_;
    std::memcpy(c.FEditRecordBuffer, c.FCurrentRecordBuffer,
                static_cast<std::size_t>(c.FRecordBufferSize));
    c.InternalEdit();
    test::set_int64(c, kK, k);
    c.InternalPost(false);
    ASSERT_EQ(c.FErrorCode, 0) << utf16_to_utf8(c.FErrorMessage);
  }
  void delete_writer_row() {
    writer_->InternalDelete();
    ASSERT_EQ(writer_->FErrorCode, 0) << utf16_to_utf8(writer_->FErrorMessage);
  }

  TKVTTableData& table() { return *writer_->FTableData; }
  std::int32_t session_id() const { return session_->FSessionID; }
  std::int32_t index_id(std::u16string_view name) {
    auto c = cursors_.open(*session_, u"T", name);
    return c->FIndexID;
  }

  // The values of the row in Buffer, "ID K S" ("-" for NULL). Bytes after
  // a text's end are not part of its value and may differ.
  std::string row_in(std::vector<std::byte>& Buffer) {
    TKVTLocalCursor& c = *writer_;
    std::byte* own = c.FCurrentRecordBuffer;
    c.FCurrentRecordBuffer = Buffer.data();
    std::string row;
    for (const std::int32_t f : {kId, kK, kS}) {
      TKVTVariant v;
      c.GetFieldValue(v, f, false, true);
      row += (v.IsNull() ? std::string("-") : v.AsString()) + " ";
    }
    c.FCurrentRecordBuffer = own;
    return row;
  }

  // Where a walk starts: from an end, or from the row `from_row` steps
  // into the order.
  TKVTNavigationInfo start(std::int32_t index, TKVTGetRecordMode mode, std::int64_t from_row) {
    buffer_.assign(static_cast<std::size_t>(writer_->FRecordBufferSize), std::byte{0});
    TKVTNavigationInfo n;
    n.GetRecordMode = mode;
    n.IndexID = index;
    n.RecordBuffer = buffer_.data();
    n.FirstPosition = mode == grmNext;
    n.LastPosition = mode == grmPrior;
    for (std::int64_t i = 0; i < from_row; ++i) {
      table().NavigateRecord(session_id(), n);
      EXPECT_EQ(n.GetRecordResult, grrOK);
    }
    return n;
  }
  // The steps the walk stands for: NavigateRecord until an answer other
  // than grrOK or the visitor's stop.
  void steps(TKVTNavigationInfo& n, TKVTRecordVisitor& v) {
    for (;;) {
      table().NavigateRecord(session_id(), n);
      if (n.GetRecordResult != grrOK || !v.Visit(n.RecordID)) return;
    }
  }
  // One walk, by the steps or by ScanRecords, then `after` more steps.
  Walked walk(bool scan, std::int32_t index, TKVTGetRecordMode mode, std::int64_t from_row,
              std::size_t stop_after, std::size_t after = 3,
              std::function<void(std::size_t)> on_row = {}) {
    TKVTNavigationInfo n = start(index, mode, from_row);
    Collect v(stop_after, std::move(on_row));
    if (scan) {
      table().ScanRecords(session_id(), n, v);
    } else {
      steps(n, v);
    }
    Walked w;
    w.ids = v.ids;
    w.result = n.GetRecordResult;
    w.at = n.RecordID;
    w.first = n.FirstPosition;
    w.last = n.LastPosition;
    w.row = row_in(buffer_);
    for (std::size_t i = 0; i < after; ++i) {
      table().NavigateRecord(session_id(), n);
      if (n.GetRecordResult != grrOK) break;
      w.after.push_back(n.RecordID);
    }
    return w;
  }

  // Every case of the table below on index `name`: both directions, from
  // either end and from the middle, to the end or stopped past a leaf.
  void expect_walks_equal_steps(std::u16string_view name, std::int64_t rows) {
    const std::int32_t index = index_id(name);
    struct Case {
      const char* what;
      TKVTGetRecordMode mode;
      std::int64_t from_row;
      std::size_t stop_after;
    } cases[] = {
        {"forward, whole index", grmNext, 0, 0},
        {"backward, whole index", grmPrior, 0, 0},
        {"forward from a middle row", grmNext, rows / 2, 0},
        {"backward from a middle row", grmPrior, rows / 3, 0},
        {"forward, stopped after one row", grmNext, 0, 1},
        {"backward, stopped after one row", grmPrior, 0, 1},
        {"forward, stopped a few leaves on", grmNext, 7, 700},
        {"backward, stopped a few leaves on", grmPrior, 7, 700},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const Walked by_steps = walk(false, index, c.mode, c.from_row, c.stop_after);
      const Walked by_scan = walk(true, index, c.mode, c.from_row, c.stop_after);
      EXPECT_TRUE(by_scan == by_steps)
          << "rows " << by_scan.ids.size() << " vs " << by_steps.ids.size() << ", result "
          << by_scan.result << " vs " << by_steps.result << ", row " << by_scan.row << " vs "
          << by_steps.row;
      if (c.stop_after == 0 && c.from_row == 0) {
        // Each row once: nothing skipped or repeated across a leaf.
        EXPECT_EQ(by_scan.ids.size(), static_cast<std::size_t>(rows));
        std::set<std::pair<std::int32_t, std::uint16_t>> distinct;
        for (const auto& id : by_scan.ids) distinct.insert({id.PageNo, id.PageItemNo});
        EXPECT_EQ(distinct.size(), by_scan.ids.size());
      }
    }
  }

  std::unique_ptr<test::DiskDatabaseFolder> folder_;
  std::unique_ptr<TKVTLocalSession> session_;
  test::CursorBuffers cursors_;
  std::unique_ptr<TKVTLocalCursor> writer_;
  std::vector<std::byte> buffer_, edit_;
  static inline int memory_databases_ = 0;
};

TEST_P(IndexOrderWalkTest, WalksAsTheStepsOverEveryKindOfIndex) {
  for (const std::u16string_view name : {u"IX_K", u"IX_KD", u"IX_S"}) {
    SCOPED_TRACE(utf16_to_utf8(std::u16string(name)));
    expect_walks_equal_steps(name, kRows);
  }
  // Repair mode reads the rows as the steps do.
  table().FRepair = true;
  expect_walks_equal_steps(u"IX_K", kRows);
  table().FRepair = false;
}

// The session's own inserts, key changes and deletes, not yet committed,
// are in the walk as in the steps.
TEST_P(IndexOrderWalkTest, SeesTheSessionsUncommittedChanges) {
  session_->StartTransaction();
  for (std::int64_t i = 0; i < 200; ++i) insert(kRows + i, (i * 13) % 400);
  for (std::int64_t n : {3, 250, 600}) {
    writer_to(n);
    set_k_of_writer_row(399);
  }
  for (std::int64_t n : {10, 400, 900, 901}) {
    writer_to(n);
    delete_writer_row();
  }
  expect_walks_equal_steps(u"IX_K", kRows + 200 - 4);
  expect_walks_equal_steps(u"IX_KD", kRows + 200 - 4);
  session_->Rollback();
  expect_walks_equal_steps(u"IX_K", kRows);
}

// A visitor that inserts and deletes rows and changes keys as the walk goes
// (in a transaction, rolled back after each run) meets the rows the steps
// meet; the rows are compared by ID, since record ids may be reused.
TEST_P(IndexOrderWalkTest, FollowsTheTableAVisitorChanges) {
  const std::int32_t index = index_id(u"IX_K");
  auto reader = cursors_.open(*session_, u"T");
  for (const TKVTGetRecordMode mode : {grmNext, grmPrior}) {
    SCOPED_TRACE(mode == grmNext ? "forward" : "backward");
    std::vector<std::int64_t> seen[2];
    for (const bool scan : {false, true}) {
      session_->StartTransaction();
      std::vector<std::int64_t>& ids = seen[scan ? 1 : 0];
      const Walked w = walk(scan, index, mode, 0, 0, 0, [&](std::size_t row) {
        // The walk's buffer holds the row it reached.
        reader->FCurrentRecordBuffer = buffer_.data();
        ids.push_back(test::get_int64(*reader, kId));
        if (row == 5) insert(kRows + 1, mode == grmNext ? 300 : 5);
        if (row == 9) {
          writer_to(700);
          delete_writer_row();
        }
        if (row == 300) {
          writer_to(20);
          set_k_of_writer_row(mode == grmNext ? 398 : 1);
        }
      });
      EXPECT_EQ(w.result, mode == grmNext ? grrEOF : grrBOF);
      session_->Rollback();
    }
    EXPECT_EQ(seen[1], seen[0]);
  }
}

// A damaged leaf in the middle of the index, in the file: the walk raises
// the steps' error after the steps' rows, and reads the rest of the index
// as they do where the damage is not on its way.
TEST_P(IndexOrderWalkTest, ADamagedLeafEndsTheWalkWithTheStepsError) {
  if (!GetParam()) GTEST_SKIP() << "a disk file only";
  const std::int32_t index = index_id(u"IX_K");
  std::int32_t leaf = -1, before = -1;
  {
    // The leaf of the 700th entry and the one before it.
    TKVTNavigationInfo n = start(index, grmNext, 700);
    auto* btree = dynamic_cast<TKVTBTreeIndex*>(table().IndexManager()->OpenIndex(index).get());
    ASSERT_NE(btree, nullptr);
    const TKVTKeyPath path = btree->KeyPathCache().GetKeyPath(session_id(), n.RecordID, false);
    ASSERT_GT(path.Count, 1);
    leaf = path.Items[static_cast<std::size_t>(path.Count - 1)].PageNo;
    TKVTNavigationInfo p = start(index, grmNext, 700 - path.Items[static_cast<std::size_t>(path.Count - 1)].EntryNo - 1);
    const TKVTKeyPath prior = btree->KeyPathCache().GetKeyPath(session_id(), p.RecordID, false);
    ASSERT_GT(prior.Count, 1);
    before = prior.Items[static_cast<std::size_t>(prior.Count - 1)].PageNo;
    ASSERT_NE(before, leaf);
  }
  writer_.reset();
  session_.reset();
  std::int64_t leaf_at = 0, before_at = 0;
  {
    TKVTDiskPageManager pm(TKVTLockParams{});
    bool read_only = true;
    pm.OpenDatabase(folder_->file(), {}, read_only, false, true);
    leaf_at = pm.GetPageOffset(leaf);
    before_at = pm.GetPageOffset(before);
  }
  const std::vector<std::uint8_t> good = test::read_file(folder_->file());
  const std::vector<std::uint8_t> no_page = {0xFF, 0xFF, 0xFF, 0xFF};
  struct Case {
    const char* what;
    std::int64_t at;
    std::size_t offset;
    std::vector<std::uint8_t> bytes;
    bool forward_fails, backward_fails;
  } cases[] = {
      {"leaf marked neither leaf nor node", leaf_at, btree_page::kIsLeafOffset, {7}, true, true},
      {"leaf with a key size not the index's", leaf_at, btree_page::kKeyPrefixSizeOffset, {1, 0},
       true, true},
      {"no right link into the leaf", before_at, btree_page::kRightPageNoOffset, no_page, true,
       false},
      {"no left link out of the leaf", leaf_at, btree_page::kLeftPageNoOffset, no_page, false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = good;
    std::copy(c.bytes.begin(), c.bytes.end(),
              bytes.begin() + c.at + static_cast<std::ptrdiff_t>(c.offset));
    test::write_file(folder_->file(), bytes);
    session_ = folder_->session();
    session_->FReadOnly = true;
    session_->SetConnected(true);
    open_writer();
    for (const TKVTGetRecordMode mode : {grmNext, grmPrior}) {
      SCOPED_TRACE(mode == grmNext ? "forward" : "backward");
      Walked got[2];
      std::int32_t error[2] = {0, 0};
      for (const bool scan : {false, true}) {
        TKVTNavigationInfo n = start(index, mode, 0);
        Collect v(0);
        try {
          if (scan) {
            table().ScanRecords(session_id(), n, v);
          } else {
            steps(n, v);
          }
        } catch (const EKVTException& e) {
          error[scan ? 1 : 0] = e.NativeError();
        }
        got[scan ? 1 : 0].ids = v.ids;
        got[scan ? 1 : 0].result = n.GetRecordResult;
      }
      EXPECT_EQ(error[1], error[0]);
      EXPECT_EQ(got[1].ids, got[0].ids);
      EXPECT_EQ(got[1].result, got[0].result);
      const bool fails = mode == grmNext ? c.forward_fails : c.backward_fails;
      EXPECT_EQ(error[0] != 0, fails) << "error " << error[0];
      if (!fails) {
        EXPECT_EQ(got[0].ids.size(), static_cast<std::size_t>(kRows));
      }
    }
    writer_.reset();
    session_.reset();
  }
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, IndexOrderWalkTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "Disk" : "Memory";
                         });

}  // namespace index_order_walk_test
}  // namespace kvt

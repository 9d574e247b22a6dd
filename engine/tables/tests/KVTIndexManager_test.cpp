// The index manager over a table of the test double with rows in a map and
// index pages in a memory page store: with 0 to 3 indexes, random inserts,
// updates and deletes keep every index equal to the same index built anew
// over the rows (and sound, one entry per live row); building, emptying,
// dropping and comparing by an index and what stays open afterwards; a row
// that vanished (deleted elsewhere, or under a navigation); index handles
// outliving a close or drop.
#include "engine/tables/KVTIndexManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/storage/KVTBTreeIndex.h"
#include "engine/storage/KVTCache.h"
#include "engine/storage/KVTMemoryPageManager.h"
#include "engine/storage/tests/index_verifier.h"
#include "engine/tables/tests/tables_test_doubles.h"
#include "engine/tables/tests/tables_test_util.h"

namespace kvt {
namespace KVTIndexManager_test {
namespace {

using test::add_field;

constexpr std::int32_t kSession = 1;

struct Row {
  std::int32_t a = 0;
  std::int32_t b = 0;
  std::string s;  // at most 8 lower-case letters
};

// Columns of an index: (field name, descending).
using Columns = std::vector<std::pair<const char16_t*, bool>>;

class IndexManagerTest : public ::testing::Test {
 protected:
  IndexManagerTest() {
    data_.FPageManager = &store_;
    session_.FSessionID = kSession;
    cursor_.FSession = &session_;
    cursor_.FTableName = u"T";
    table_ = static_cast<test::TestTableData*>(data_.FindOrCreateTableData(cursor_));
  }

  // The table with the given indexes (names IX0, IX1, ...).
  void define(const std::vector<Columns>& indexes, bool unique_first = false) {
    TKVTFieldDefs fields;
    add_field(fields, u"A", bftSignedInt32, 0);
    add_field(fields, u"B", bftSignedInt32, 0);
    add_field(fields, u"S", bftVarchar, 8);
    TKVTIndexDefs defs;
    for (std::size_t i = 0; i < indexes.size(); ++i) {
      TKVTIndexDef* d = defs.AddCreated();
      d->SetName(u"IX" + std::u16string(1, static_cast<char16_t>(u'0' + i)));
      fill_columns(*d, indexes[i]);
      if (i == 0 && unique_first) d->FUnique = 255;
    }
    table_->define(fields, defs, kSession);
    buffer_.assign(static_cast<std::size_t>(table_->CalcRecordBufferSize()), std::byte{0});
  }
  static void fill_columns(TKVTIndexDef& d, const Columns& columns) {
    d.SetColumnCount(static_cast<std::int32_t>(columns.size()));
    for (std::size_t c = 0; c < columns.size(); ++c) {
      TKVTIndexColumn& col = d.GetIndexColumn(static_cast<std::int32_t>(c));
      col.SetFieldName(columns[c].first);
      col.FDescending = columns[c].second ? 255 : 0;
    }
  }

  TKVTIndexManager& manager() { return *table_->IndexManager(); }
  std::int32_t id(std::int32_t i) { return manager().FIndexDefs.GetIndexDef(i)->ObjectID(); }
  std::int32_t offset(int field) const { return table_->FieldDefs().GetDef(field)->FMemoryOffset; }

  std::vector<std::byte> encode(const Row& r) const {
    std::vector<std::byte> buf(buffer_.size(), std::byte{0});
    std::memcpy(buf.data() + offset(0), &r.a, 4);
    std::memcpy(buf.data() + offset(1), &r.b, 4);
    std::memcpy(buf.data() + offset(2), r.s.data(), std::min<std::size_t>(r.s.size(), 8));
    return buf;
  }

  // Row changes as a cursor makes them through the table.
  TKVTRecordID insert(const Row& r) {
    std::vector<std::byte> bytes = encode(r);
    cursor_.FCurrentRecordBuffer = bytes.data();
    EXPECT_TRUE(table_->InsertRecord(cursor_));
    return cursor_.CurrentRecordID;
  }
  void update(const TKVTRecordID& id, const Row& r) {
    std::vector<std::byte> old_bytes = table_->rows().rows().at(test::rid_key(id));
    std::vector<std::byte> new_bytes = encode(r);
    cursor_.FEditRecordBuffer = old_bytes.data();
    cursor_.FCurrentRecordBuffer = new_bytes.data();
    cursor_.CurrentRecordID = id;
    EXPECT_TRUE(table_->UpdateRecord(cursor_));
  }
  bool remove(const TKVTRecordID& id) {
    cursor_.FCurrentRecordBuffer = buffer_.data();
    cursor_.CurrentRecordID = id;
    return table_->DeleteRecord(cursor_);
  }

  // Record ids in the order of index IndexID, stepping through the
  // manager from the first record.
  std::vector<TKVTRecordID> walk(std::int32_t IndexID) {
    std::vector<TKVTRecordID> out;
    TKVTNavigationInfo n;
    n.SessionID = kSession;
    n.IndexID = IndexID;
    n.RecordBuffer = buffer_.data();
    n.FirstPosition = true;
    n.GetRecordMode = grmNext;
    for (;;) {
      manager().GetRecordBuffer(kSession, n);
      if (n.GetRecordResult != grrOK) break;
      out.push_back(n.RecordID);
      n.FirstPosition = false;
      if (out.size() > table_->rows().rows().size()) break;
    }
    EXPECT_EQ(n.GetRecordResult, grrEOF);
    return out;
  }

  // The same index built anew over the current rows, walked, then dropped.
  std::vector<TKVTRecordID> rebuilt_walk(const TKVTIndexDef& def) {
    TKVTIndexDef copy;
    copy.Assign(def);
    TKVTBTreeIndex fresh(&manager(), table_);
    fresh.CreateIndex(cursor_, copy);
    std::vector<TKVTRecordID> out;
    TKVTNavigationInfo n;
    n.SessionID = kSession;
    n.RecordBuffer = buffer_.data();
    n.FirstPosition = true;
    n.GetRecordMode = grmNext;
    for (;;) {
      fresh.GetRecordBuffer(kSession, n);
      if (n.GetRecordResult != grrOK) break;
      out.push_back(n.RecordID);
      n.FirstPosition = false;
    }
    fresh.DropIndex(kSession, false);
    return out;
  }

  void expect_indexes_match_rows(const std::string& when) {
    std::vector<TKVTRecordID> live;
    for (const auto& [key, bytes] : table_->rows().rows()) live.push_back({key.first, key.second});
    for (std::int32_t i = 0; i < manager().FIndexDefs.Count(); ++i) {
      const TKVTIndexDef& def = *manager().FIndexDefs.GetIndexDef(i);
      EXPECT_EQ(walk(def.ObjectID()), rebuilt_walk(def)) << when << ", index " << i;
      auto open = manager().OpenIndex(def.ObjectID());
      const test::IndexWalkReport report = test::walk_index(
          static_cast<TKVTBTreeIndex&>(*open), kSession,
          [&](const TKVTRecordID& r) { return table_->rows().rows().count(test::rid_key(r)) != 0; },
          live);
      EXPECT_TRUE(report.ok()) << when << ", index " << i << ": "
                               << (report.faults.empty() ? "" : report.faults.front());
    }
  }

  TKVTMemoryPageManager store_;
  test::TestDatabaseData data_;
  test::TestSession session_;
  test::TestCursor cursor_;
  test::TestTableData* table_ = nullptr;  // owned by data_
  std::vector<std::byte> buffer_;
};

// ---------------------------------------------------------------------------
// Routing

class IndexRouting : public IndexManagerTest, public ::testing::WithParamInterface<int> {};

TEST_P(IndexRouting, EveryIndexStaysEqualToItsRebuild) {
  const std::vector<Columns> all = {
      {{u"A", false}},
      {{u"B", true}, {u"S", false}},
      {{u"S", false}, {u"A", true}, {u"B", false}},
  };
  define(std::vector<Columns>(all.begin(), all.begin() + GetParam()));
  std::mt19937 rng(1234 + static_cast<unsigned>(GetParam()));
  auto random_row = [&] {
    Row r;
    r.a = static_cast<std::int32_t>(rng() % 20) - 5;  // many equal keys
    r.b = static_cast<std::int32_t>(rng() % 7);
    const int len = static_cast<int>(rng() % 9);
    for (int i = 0; i < len; ++i) r.s.push_back(static_cast<char>('a' + rng() % 3));
    return r;
  };
  std::vector<TKVTRecordID> ids;
  for (int step = 1; step <= 3000; ++step) {
    const unsigned op = rng() % 10;
    if (ids.empty() || op < 6) {
      ids.push_back(insert(random_row()));
    } else if (op < 8) {
      update(ids[rng() % ids.size()], random_row());
    } else {
      const std::size_t k = rng() % ids.size();
      EXPECT_TRUE(remove(ids[k]));
      ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(k));
    }
    if (step % 1000 == 0) expect_indexes_match_rows("step " + std::to_string(step));
  }
  // Empty the table row by row.
  while (!ids.empty()) {
    EXPECT_TRUE(remove(ids.back()));
    ids.pop_back();
  }
  expect_indexes_match_rows("emptied");
  for (std::int32_t i = 0; i < GetParam(); ++i) EXPECT_TRUE(walk(id(i)).empty());
}

INSTANTIATE_TEST_SUITE_P(IndexCounts, IndexRouting, ::testing::Values(0, 1, 2, 3),
                         [](const auto& info) { return std::to_string(info.param) + "Indexes"; });

TEST_F(IndexManagerTest, WithoutIndexesRowChangesTouchNoPage) {
  define({});
  const std::int32_t pages = store_.PageCount();
  manager().CreateAllIndexes(kSession);
  const TKVTRecordID r = insert({1, 2, "x"});
  update(r, {3, 4, "y"});
  EXPECT_TRUE(remove(r));
  EXPECT_EQ(store_.PageCount(), pages);
  EXPECT_EQ(manager().OpenIndexCount(), 0u);
}

TEST_F(IndexManagerTest, CreateAllIndexesGivesEachIndexARootOnNewPages) {
  define({});
  TKVTIndexDefs defs;
  for (int i = 0; i < 3; ++i) {
    TKVTIndexDef* d = defs.AddCreated();
    d->SetName(u"IX" + std::u16string(1, static_cast<char16_t>(u'0' + i)));
    fill_columns(*d, {{u"A", i == 1}});
    d->SetObjectID(100 + i);
  }
  manager().CreateIndexDefs(defs);
  const std::int32_t pages = store_.PageCount();
  manager().CreateAllIndexes(kSession);
  EXPECT_EQ(store_.PageCount(), pages + 3);
  std::set<std::int32_t> roots;
  for (std::int32_t i = 0; i < 3; ++i) roots.insert(manager().FIndexDefs.GetIndexDef(i)->FRootPageNo);
  EXPECT_EQ(roots.size(), 3u);
  EXPECT_EQ(roots.count(-1), 0u);
  EXPECT_EQ(manager().OpenIndexCount(), 0u);
  insert({5, 1, "a"});
  EXPECT_EQ(manager().OpenIndexCount(), 3u);  // row changes leave their indexes open
  expect_indexes_match_rows("after one insert");
}

// ---------------------------------------------------------------------------
// Building, emptying, dropping

TEST_F(IndexManagerTest, CreateIndexBuildsOverTheRowsAndAFailedBuildLeavesNoTrace) {
  define({{{u"A", false}}});
  insert({2, 1, "b"});
  insert({1, 1, "a"});
  insert({1, 2, "c"});

  TKVTIndexDef def;
  def.SetName(u"IX_S");
  fill_columns(def, {{u"S", true}});
  const std::int32_t new_id = manager().CreateIndex(cursor_, def);
  EXPECT_EQ(def.ObjectID(), new_id);
  ASSERT_EQ(manager().FIndexDefs.Count(), 2);
  EXPECT_NE(manager().FIndexDefs.GetIndexDef(1)->FRootPageNo, -1);
  EXPECT_EQ(manager().FindOpenIndex(new_id), nullptr);
  expect_indexes_match_rows("after the build");

  TKVTIndexDef unique;
  unique.SetName(u"UX_A");
  fill_columns(unique, {{u"A", false}});
  unique.FUnique = 255;
  const std::int32_t pages = store_.PageCount();
  EXPECT_THROW(manager().CreateIndex(cursor_, unique), EKVTException);  // A = 1 twice
  EXPECT_EQ(manager().FIndexDefs.Count(), 2);
  EXPECT_EQ(manager().FIndexDefs.GetDefByObjectId(unique.ObjectID()), nullptr);
  EXPECT_EQ(manager().OpenIndexCount(), 2u);  // the two that existed
  EXPECT_EQ(store_.PageCount(), pages);
  EXPECT_KVT_ERROR(manager().OpenIndex(unique.ObjectID()), kErrIndexNotFound);
  insert({3, 3, "d"});  // the routing knows nothing of the failed index
  expect_indexes_match_rows("after the failed build");
}

// Callers keep an opened index while OpenListVersion stays (a cursor's key
// search does): the number moves with every change of the open list and
// with nothing else, and no other manager ever shows one it showed.
TEST_F(IndexManagerTest, OpenListVersionMovesExactlyWhenTheOpenListChanges) {
  define({{{u"A", false}}});
  const std::int32_t ix = id(0);
  manager().CloseIndex(ix);
  const std::uint64_t closed = manager().OpenListVersion();
  const std::shared_ptr<TKVTIndex> opened = manager().OpenIndex(ix);
  const std::uint64_t open = manager().OpenListVersion();
  EXPECT_NE(open, closed);
  EXPECT_EQ(manager().OpenIndex(ix), opened);
  insert({1, 1, "a"});
  EXPECT_EQ(manager().OpenListVersion(), open) << "found open, or a row change";
  manager().CloseIndex(ix);
  const std::uint64_t reclosed = manager().OpenListVersion();
  EXPECT_NE(reclosed, open);
  EXPECT_NE(reclosed, closed);
  manager().CloseIndex(ix);
  EXPECT_EQ(manager().OpenListVersion(), reclosed) << "closing what is not open";
  const TKVTIndexManager other(nullptr);
  for (const std::uint64_t seen : {closed, open, reclosed}) {
    EXPECT_NE(other.OpenListVersion(), seen);
  }
}

TEST_F(IndexManagerTest, EmptyAndDropCloseTheIndex) {
  define({{{u"A", false}}, {{u"B", false}}});
  insert({1, 1, "a"});
  insert({2, 2, "b"});
  const std::int32_t first = id(0), second = id(1);
  ASSERT_EQ(manager().OpenIndexCount(), 2u);

  manager().EmptyIndex(kSession, first);
  EXPECT_EQ(manager().FindOpenIndex(first), nullptr);
  EXPECT_EQ(manager().FIndexDefs.Count(), 2);
  EXPECT_TRUE(walk(first).empty());
  EXPECT_EQ(walk(second).size(), 2u);

  const std::int32_t freed = table_->Cache()->DeletedPageCount();
  manager().DropIndex(kSession, second);
  EXPECT_EQ(manager().FindOpenIndex(second), nullptr);
  EXPECT_EQ(manager().FIndexDefs.Count(), 1);
  EXPECT_GT(table_->Cache()->DeletedPageCount(), freed);  // its pages were released
  EXPECT_KVT_ERROR(manager().OpenIndex(second), kErrIndexNotFound);

  manager().DropAllIndexes(kSession);
  EXPECT_EQ(manager().FIndexDefs.Count(), 0);
  EXPECT_EQ(manager().OpenIndexCount(), 0u);
}

TEST_F(IndexManagerTest, CompareByIndexOverAllOrLeadingColumns) {
  define({{{u"A", false}, {u"B", true}}});
  const std::vector<std::byte> x = encode({1, 5, ""}), y = encode({1, 7, ""});
  EXPECT_EQ(manager().CompareRecordBuffersByIndex(id(0), x.data(), y.data(), 1), 0);
  EXPECT_EQ(manager().CompareRecordBuffersByIndex(id(0), x.data(), y.data(), 0), 1);  // B desc
  EXPECT_EQ(manager().CompareRecordBuffersByIndex(id(0), y.data(), x.data(), 2), -1);
  EXPECT_EQ(manager().FindOpenIndex(id(0)), nullptr);
  EXPECT_KVT_ERROR(manager().CompareRecordBuffersByIndex(999, x.data(), y.data(), 0),
                   kErrIndexByIDNotFound);
  EXPECT_KVT_ERROR(manager().CompareRecordBuffersByIndex(999, x.data(), y.data(), 1),
                   kErrIndexNotFound);
}

// ---------------------------------------------------------------------------
// Vanished rows and held indexes

TEST_F(IndexManagerTest, DeletingARowAnotherSessionRemovedTouchesNoIndex) {
  define({{{u"A", false}}});
  const TKVTRecordID gone = insert({1, 1, "a"});
  insert({2, 2, "b"});
  EXPECT_TRUE(remove(gone));
  // The second delete finds no row: no index is asked to remove an entry
  // it no longer has.
  cursor_.CurrentRecordID = gone;
  cursor_.FCurrentRecordBuffer = buffer_.data();
  manager().DeleteRecord(cursor_);
  expect_indexes_match_rows("after the second delete");
}

TEST_F(IndexManagerTest, NavigatingFromAVanishedRowAnswersError) {
  define({{{u"A", false}}});
  insert({1, 0, ""});
  const TKVTRecordID middle = insert({2, 0, ""});
  insert({3, 0, ""});
  std::vector<std::byte> row = table_->rows().rows().at(test::rid_key(middle));
  EXPECT_TRUE(remove(middle));
  for (const TKVTGetRecordMode mode : {grmNext, grmPrior}) {
    TKVTNavigationInfo n;
    n.SessionID = kSession;
    n.IndexID = id(0);
    n.RecordID = middle;
    n.RecordBuffer = row.data();
    n.GetRecordMode = mode;
    n.GetRecordResult = grrOK;  // what the caller carried in
    manager().GetRecordBuffer(kSession, n);
    EXPECT_EQ(n.GetRecordResult, grrError) << static_cast<int>(mode);
  }
}

// An index and rows that disagree are damage, not the end of the walk: a
// step from a row the index has no entry for, and an entry whose row the
// record manager does not find, raise.
TEST_F(IndexManagerTest, IndexAndRowsThatDisagreeRaiseInsteadOfEndingTheWalk) {
  define({{{u"A", false}}});
  insert({1, 0, ""});
  const TKVTRecordID middle = insert({2, 0, ""});
  const TKVTRecordID last = insert({3, 0, ""});
  std::vector<std::byte> row = table_->rows().rows().at(test::rid_key(middle));
  // The index loses the middle row's entry; the row stays.
  cursor_.CurrentRecordID = middle;
  cursor_.FCurrentRecordBuffer = row.data();
  manager().OpenIndex(id(0))->DeleteRecord(cursor_);
  TKVTNavigationInfo n;
  n.SessionID = kSession;
  n.IndexID = id(0);
  n.RecordID = middle;
  n.RecordBuffer = row.data();
  n.GetRecordMode = grmNext;
  EXPECT_KVT_ERROR(manager().GetRecordBuffer(kSession, n), kErrIndexStepFromRowWithoutEntry);
  // The last row goes from the rows alone; its entry stays.
  TKVTRecordID gone = last;
  ASSERT_TRUE(table_->rows().DeleteRecord(gone, kSession));
  n = TKVTNavigationInfo{};
  n.SessionID = kSession;
  n.IndexID = id(0);
  n.RecordBuffer = buffer_.data();
  n.FirstPosition = true;
  n.GetRecordMode = grmNext;
  manager().GetRecordBuffer(kSession, n);
  ASSERT_EQ(n.GetRecordResult, grrOK);
  EXPECT_KVT_ERROR(manager().GetRecordBuffer(kSession, n), kErrIndexEntryWithoutRow);
}

TEST_F(IndexManagerTest, AHeldIndexOutlivesCloseAndDrop) {
  define({{{u"A", false}}});
  insert({1, 0, ""});
  insert({2, 0, ""});
  // A navigation holds the index while a comparison by the same index
  // closes it.
  std::shared_ptr<TKVTIndex> held = manager().OpenIndex(id(0));
  const std::vector<std::byte> x = encode({1, 0, ""});
  EXPECT_EQ(manager().CompareRecordBuffersByIndex(id(0), x.data(), x.data(), 0), 0);
  EXPECT_EQ(manager().FindOpenIndex(id(0)), nullptr);
  TKVTNavigationInfo n;
  n.SessionID = kSession;
  n.RecordBuffer = buffer_.data();
  n.FirstPosition = true;
  n.GetRecordMode = grmNext;
  held->GetRecordBuffer(kSession, n);
  EXPECT_EQ(n.GetRecordResult, grrOK);

  // Dropped while held: the held object stays valid and sees no entries.
  std::shared_ptr<TKVTIndex> again = manager().OpenIndex(id(0));
  manager().DropIndex(kSession, id(0));
  n.FirstPosition = true;
  again->GetRecordBuffer(kSession, n);
  EXPECT_EQ(n.GetRecordResult, grrEOF);
  again->ClearIndexCache(-1);
}

// A cursor's inserts keep the indexes they went through; once an index
// leaves the open list (emptied, closed, closed by a comparison, dropped)
// or the definitions change, the next insert goes through the indexes the
// manager holds open now, and every index still matches the rows.
enum class IndexChange { None, Emptied, Closed, ClosedByComparison, Dropped, Added };

class InsertKeptIndexes : public IndexManagerTest,
                     public ::testing::WithParamInterface<IndexChange> {
 protected:
  void change(IndexChange what) {
    switch (what) {
      case IndexChange::None:
        break;
      case IndexChange::Emptied:
        manager().EmptyIndex(kSession, id(1));
        break;
      case IndexChange::Closed:
        manager().CloseIndex(id(0));
        break;
      case IndexChange::ClosedByComparison: {
        const std::vector<std::byte> x = encode({1, 0, ""});
        manager().CompareRecordBuffersByIndex(id(0), x.data(), x.data(), 0);
        break;
      }
      case IndexChange::Dropped:
        manager().DropIndex(kSession, id(0));
        break;
      case IndexChange::Added: {
        TKVTIndexDef def;
        def.SetName(u"IX9");
        fill_columns(def, {{u"S", false}});
        manager().CreateIndex(cursor_, def);
        break;
      }
    }
  }
};

TEST_P(InsertKeptIndexes, InsertsUseTheIndexesOpenNow) {
  define({{{u"A", false}}, {{u"B", true}}});
  insert({1, 9, "a"});
  insert({2, 8, "b"});
  change(GetParam());
  const TKVTRecordID third = insert({3, 7, "c"});
  const KeptIndexes& kept = cursor_.FKeptIndexes;
  ASSERT_EQ(kept.indexes.size(), static_cast<std::size_t>(manager().FIndexDefs.Count()));
  for (std::int32_t i = 0; i < manager().FIndexDefs.Count(); ++i) {
    EXPECT_EQ(kept.indexes[static_cast<std::size_t>(i)], manager().FindOpenIndex(id(i)))
        << "index " << i;
  }
  const TKVTRecordID last = insert({4, 6, "d"});
  if (GetParam() == IndexChange::Emptied) {
    // The emptied index holds the rows inserted since, in its order (B
    // descending); the other still matches every row.
    EXPECT_EQ(walk(id(1)), (std::vector<TKVTRecordID>{third, last}));
    EXPECT_EQ(walk(id(0)), rebuilt_walk(*manager().FIndexDefs.GetIndexDef(0)));
  } else {
    expect_indexes_match_rows("after the change");
  }
}

// The unique checks take an index from the cursor's kept list (KeptIndex)
// only while the open list is as it was: then it is the open index of that
// id; after any change of the list, none (the check opens the index anew).
// A created index is not left open (the list stays) and is not kept.
TEST_P(InsertKeptIndexes, KeptIndexServesOnlyAnUnchangedOpenList) {
  define({{{u"A", false}}, {{u"B", true}}});
  // The first insert opens the indexes (the list changes); the second
  // keeps them under the list as it then stays.
  insert({1, 9, "a"});
  insert({2, 8, "b"});
  const KeptIndexes& kept = cursor_.FKeptIndexes;
  const std::int32_t ids[] = {id(0), id(1)};
  for (const std::int32_t i : ids) {
    EXPECT_EQ(manager().KeptIndex(kept, i), manager().FindOpenIndex(i).get()) << i;
  }
  EXPECT_EQ(manager().KeptIndex(kept, -7), nullptr);
  change(GetParam());
  const bool list_stays = GetParam() == IndexChange::None || GetParam() == IndexChange::Added;
  for (const std::int32_t i : ids) {
    if (list_stays) {
      EXPECT_EQ(manager().KeptIndex(kept, i), manager().FindOpenIndex(i).get()) << i;
    } else {
      EXPECT_EQ(manager().KeptIndex(kept, i), nullptr) << i;
    }
  }
  if (GetParam() == IndexChange::Added) {
    EXPECT_EQ(manager().KeptIndex(kept, id(2)), nullptr);
  }
}

std::string change_name(const ::testing::TestParamInfo<IndexChange>& info) {
  static const char* const kNames[] = {"None",    "Emptied", "Closed", "ClosedByComparison",
                                       "Dropped", "Added"};
  return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Changes, InsertKeptIndexes,
                         ::testing::Values(IndexChange::None, IndexChange::Emptied,
                                           IndexChange::Closed, IndexChange::ClosedByComparison,
                                           IndexChange::Dropped, IndexChange::Added),
                         change_name);

}  // namespace
}  // namespace KVTIndexManager_test
}  // namespace kvt

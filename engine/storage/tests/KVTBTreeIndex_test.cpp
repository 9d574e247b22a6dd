// The B-tree index object over a table of four columns (an Int32, an Int32
// indexed descending, a nullable Int32 and a varchar): a model test against
// a multimap of (key, record id) under random insert, delete and update
// with the integrity check after every step; navigation in index order;
// range scans for every condition against the model; record numbers with
// and without a visibility set; range estimates; uniqueness; key-less
// updates; the key-size limit at definition time; building over existing
// rows and dropping.
#include "engine/storage/KVTBTreeIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/schema/table_managers.h"
#include "engine/schema/tests/schema_test_doubles.h"
#include "engine/storage/KVTMemoryPageManager.h"
#include "engine/storage/btree_page_format.h"
#include "engine/storage/tests/index_verifier.h"
#include "engine/storage/tests/page_store_test_util.h"
#include "engine/storage/tests/storage_table_double.h"

namespace kvt {
namespace KVTBTreeIndex_test {
namespace {

constexpr std::int32_t kSession = 1;
using RidKey = std::pair<std::int32_t, std::uint16_t>;
RidKey rid_key(const TKVTRecordID& r) { return {r.PageNo, r.PageItemNo}; }

// The rows of the table: a record manager over a map in record-id order.
class MapRows final : public TKVTBaseRecordManager {
 public:
  explicit MapRows(std::int32_t size) : TKVTBaseRecordManager(size) {}
  void put(const TKVTRecordID& id, std::vector<std::byte> bytes) {
    rows_[rid_key(id)] = std::move(bytes);
    FRecordCount = static_cast<std::int64_t>(rows_.size());
  }
  void erase(const TKVTRecordID& id) {
    rows_.erase(rid_key(id));
    FRecordCount = static_cast<std::int64_t>(rows_.size());
  }
  const std::vector<std::byte>& at(const TKVTRecordID& id) const { return rows_.at(rid_key(id)); }
  bool has(const TKVTRecordID& id) const { return rows_.count(rid_key(id)) != 0; }

  void Empty(std::int32_t) override { rows_.clear(); }
  bool AddRecord(std::byte*, TKVTRecordID&, std::int32_t) override { return false; }
  bool IsRecordExists(TKVTRecordID& RecordID, std::int32_t) override { return has(RecordID); }
  std::int64_t GetApproximateRecNo(const TKVTRecordID&, std::int32_t) override { return 0; }
  void GetRecordBuffer(TKVTNavigationInfo& n) override {
    ++reads;
    auto it = rows_.end();
    if (n.GetRecordMode == grmCurrent) {
      it = rows_.find(rid_key(n.RecordID));
    } else if (n.GetRecordMode == grmNext) {
      it = n.FirstPosition ? rows_.begin() : rows_.upper_bound(rid_key(n.RecordID));
    }
    if (it == rows_.end()) {
      n.GetRecordResult = n.GetRecordMode == grmCurrent ? grrError : grrEOF;
      return;
    }
    n.RecordID = {it->first.first, it->first.second};
    std::memcpy(n.RecordBuffer, it->second.data(), it->second.size());
    n.GetRecordResult = grrOK;
  }
  long reads = 0;

 private:
  std::map<RidKey, std::vector<std::byte>> rows_;
};

// Counts the index's page traffic on its way to the table.
class CountingTable final : public TKVTStorageTable {
 public:
  explicit CountingTable(test::StorageTableDouble& t) : t_(t) {}
  std::int32_t TableID() const override { return t_.TableID(); }
  const std::u16string& TableName() const override { return t_.TableName(); }
  std::uint32_t TableState() const override { return t_.TableState(); }
  const TKVTFieldDefs& FieldDefs() const override { return t_.FieldDefs(); }
  TKVTPageManager* PageManager() const override { return t_.PageManager(); }
  std::int32_t RandomSearchRetryCount() const override { return t_.RandomSearchRetryCount(); }
  TKVTBaseRecordManager* RecordManager() const override { return t_.RecordManager(); }
  TKVTPage* GetPage(std::int32_t s, std::int32_t no, TKVTDBStateType st, std::uint32_t state,
                    bool read, bool update, bool copy) override {
    ++gets;
    return t_.GetPage(s, no, st, state, read, update, copy);
  }
  void PutPage(TKVTPage* p) override { t_.PutPage(p); }
  TKVTPage* AddPage(std::int32_t s, TKVTDBStateType st, std::uint32_t state, bool dnu) override {
    ++changes;
    return t_.AddPage(s, st, state, dnu);
  }
  void AddPages(TKVTPageArray& p, std::int32_t n, bool c, std::int32_t s, TKVTDBStateType st,
                std::uint32_t state, bool dnu) override {
    t_.AddPages(p, n, c, s, st, state, dnu);
  }
  void RemovePage(std::int32_t s, std::int32_t no, TKVTDBStateType st, std::uint32_t state) override {
    ++changes;
    t_.RemovePage(s, no, st, state);
  }
  void RemovePages(const TKVTPageArray& p, std::int32_t s, TKVTDBStateType st, std::uint32_t state,
                   std::int32_t n) override {
    t_.RemovePages(p, s, st, state, n);
  }
  void UpdatePage(std::int32_t s, TKVTPage* p, TKVTDBStateType st, std::uint32_t state,
                  bool copy) override {
    ++changes;
    t_.UpdatePage(s, p, st, state, copy);
  }
  long gets = 0, changes = 0;

 private:
  test::StorageTableDouble& t_;
};

struct Row {
  std::int32_t a = 0;
  std::int32_t b = 0;                // indexed descending
  std::optional<std::int32_t> c;     // nullable
  std::string s;                     // lower-case letters, at most 10
};

// The index order of the model: a, b descending, c (NULL first), s; equal
// keys in record-id order, as the tree keeps them.
int compare_rows(const Row& x, const Row& y, int parts = 4) {
  if (x.a != y.a) return x.a < y.a ? -1 : 1;
  if (parts < 2) return 0;
  if (x.b != y.b) return x.b > y.b ? -1 : 1;
  if (parts < 3) return 0;
  if (x.c != y.c) return x.c < y.c ? -1 : 1;
  if (parts < 4) return 0;
  if (x.s != y.s) return x.s < y.s ? -1 : 1;
  return 0;
}
struct RowLess {
  bool operator()(const Row& x, const Row& y) const { return compare_rows(x, y) < 0; }
};

class IndexFixture : public ::testing::Test {
 protected:
  explicit IndexFixture(std::uint16_t page_size = 512) : store_(page_size) {
    add_field(u"A", bftSignedInt32, 0);
    add_field(u"B", bftSignedInt32, 0);
    add_field(u"C", bftSignedInt32, 0);
    add_field(u"S", bftVarchar, 10);
    table_.defs().RecalcFieldOffsets();
    rows_ = std::make_unique<MapRows>(table_.defs().GetMemoryRecordBufferSize());
    table_.set_record_manager(rows_.get());
    session_.FSessionID = kSession;
    cursor_.FSession = &session_;
    def_.SetName(u"IX");
    def_.SetObjectID(5);
    add_column(u"A", false);
    add_column(u"B", true);
    add_column(u"C", false);
    add_column(u"S", false);
  }

  void add_field(const char16_t* name, TKVTBaseFieldType type, std::int32_t size) {
    TKVTFieldDef* f = table_.defs().AddCreated();
    f->SetName(name);
    f->SetFieldDefDataType(type, size);
  }
  void add_column(const char16_t* name, bool descending) {
    def_.SetColumnCount(def_.ColumnCount() + 1);
    TKVTIndexColumn& c = def_.GetIndexColumn(def_.ColumnCount() - 1);
    c.SetFieldName(name);
    c.FDescending = descending ? 255 : 0;
  }
  std::int32_t offset(int field) const { return table_.FieldDefs().GetDef(field)->FMemoryOffset; }

  std::vector<std::byte> encode(const Row& r) const {
    std::vector<std::byte> buf(static_cast<std::size_t>(table_.FieldDefs().GetMemoryRecordBufferSize()),
                               std::byte{0});
    std::memcpy(buf.data() + offset(0), &r.a, 4);
    std::memcpy(buf.data() + offset(1), &r.b, 4);
    if (r.c)
      std::memcpy(buf.data() + offset(2), &*r.c, 4);
    else
      buf[0] |= std::byte{1 << 2};
    std::memcpy(buf.data() + offset(3), r.s.data(), std::min<std::size_t>(r.s.size(), 10));
    return buf;
  }

  void create_index() { index_.CreateIndex(cursor_, def_); }

  // Row changes as the table makes them: the row, then the index.
  TKVTRecordID insert(const Row& r) {
    const TKVTRecordID id{static_cast<std::int32_t>(rid_rng_() % 1000), next_item_++};
    std::vector<std::byte> bytes = encode(r);
    cursor_.FCurrentRecordBuffer = bytes.data();
    cursor_.CurrentRecordID = id;
    index_.InsertRecord(cursor_);
    rows_->put(id, bytes);
    model_.emplace(r, id);
    row_of_[rid_key(id)] = r;
    return id;
  }
  void remove(const TKVTRecordID& id) {
    std::vector<std::byte> bytes = rows_->at(id);
    cursor_.FCurrentRecordBuffer = bytes.data();
    cursor_.CurrentRecordID = id;
    index_.DeleteRecord(cursor_);
    rows_->erase(id);
    erase_model(id);
  }
  void update(const TKVTRecordID& id, const Row& r) {
    std::vector<std::byte> old_bytes = rows_->at(id);
    std::vector<std::byte> new_bytes = encode(r);
    cursor_.FEditRecordBuffer = old_bytes.data();
    cursor_.FCurrentRecordBuffer = new_bytes.data();
    cursor_.CurrentRecordID = id;
    index_.UpdateRecord(cursor_);
    rows_->put(id, new_bytes);
    erase_model(id);
    model_.emplace(r, id);
    row_of_[rid_key(id)] = r;
  }
  void erase_model(const TKVTRecordID& id) {
    const Row old = row_of_.at(rid_key(id));
    auto [lo, hi] = model_.equal_range(old);
    for (auto it = lo; it != hi; ++it) {
      if (it->second == id) {
        model_.erase(it);
        break;
      }
    }
    row_of_.erase(rid_key(id));
  }

  // The model's index order: keys in order, equal keys by record id.
  std::vector<TKVTRecordID> expected() const {
    std::vector<TKVTRecordID> out;
    for (auto it = model_.begin(); it != model_.end();) {
      auto hi = model_.upper_bound(it->first);
      std::vector<TKVTRecordID> same;
      for (; it != hi; ++it) same.push_back(it->second);
      std::sort(same.begin(), same.end(),
                [](const TKVTRecordID& x, const TKVTRecordID& y) { return rid_key(x) < rid_key(y); });
      out.insert(out.end(), same.begin(), same.end());
    }
    return out;
  }
  const Row& row(const TKVTRecordID& id) const { return row_of_.at(rid_key(id)); }

  // Walks the index with GetRecordBuffer from one end to the other; every
  // record read must be the row of its id.
  std::vector<TKVTRecordID> navigate(bool forward) {
    std::vector<TKVTRecordID> out;
    std::vector<std::byte> buf(static_cast<std::size_t>(table_.defs().GetMemoryRecordBufferSize()));
    TKVTNavigationInfo n;
    n.SessionID = kSession;
    n.RecordBuffer = buf.data();
    n.FirstPosition = forward;
    n.LastPosition = !forward;
    n.GetRecordMode = forward ? grmNext : grmPrior;
    for (;;) {
      index_.GetRecordBuffer(kSession, n);
      if (n.GetRecordResult != grrOK) break;
      EXPECT_EQ(buf, rows_->at(n.RecordID));
      out.push_back(n.RecordID);
      if (out.size() > model_.size() + 1) break;
    }
    EXPECT_EQ(n.GetRecordResult, forward ? grrEOF : grrBOF);
    if (!forward) std::reverse(out.begin(), out.end());
    return out;
  }

  test::CopyingPageStore store_;
  test::StorageTableDouble table_{&store_, 7};
  CountingTable counting_{table_};
  std::unique_ptr<MapRows> rows_;
  TKVTBaseIndexManager manager_{nullptr};
  test::TestSession session_;
  test::TestCursor cursor_;
  TKVTIndexDef def_;
  TKVTBTreeIndex index_{&manager_, &counting_};
  std::multimap<Row, TKVTRecordID, RowLess> model_;
  std::map<RidKey, Row> row_of_;
  std::mt19937 rid_rng_{99};
  std::uint16_t next_item_ = 0;
};

// ---------------------------------------------------------------------------
// Model test

struct ModelCase {
  const char* name;
  int key_range;  // 0: ascending keys
  int steps;
};

class BTreeIndexModel : public IndexFixture, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(BTreeIndexModel, MatchesAMultimapUnderRandomChanges) {
  const ModelCase mc = GetParam();
  create_index();
  std::mt19937 rng(4242);
  std::int32_t next_a = 0;
  const auto random_row = [&]() {
    Row r;
    const int range = mc.key_range == 0 ? 1000 : mc.key_range;
    r.a = mc.key_range == 0 ? next_a++ : static_cast<std::int32_t>(rng() % range);
    r.b = static_cast<std::int32_t>(rng() % (mc.key_range == 0 ? 1000 : 3));
    if (rng() % 5 != 0) r.c = static_cast<std::int32_t>(rng() % 3);
    r.s = std::string(1 + rng() % 3, static_cast<char>('a' + rng() % 3));
    return r;
  };
  std::vector<TKVTRecordID> live;
  std::size_t most_pages = 0;
  for (int step = 0; step < mc.steps; ++step) {
    SCOPED_TRACE(step);
    const bool growing = step < mc.steps * 7 / 10;
    const unsigned op = rng() % 10;
    if (live.empty() || (growing ? op < 6 : op < 2)) {
      live.push_back(insert(random_row()));
    } else if (op < 8) {
      const std::size_t i = rng() % live.size();
      remove(live[i]);
      live[i] = live.back();
      live.pop_back();
    } else {
      update(live[rng() % live.size()], random_row());
    }
    ASSERT_NO_THROW(index_.CheckIntegrity(kSession));
    if (step % 50 == 49) table_.commit();
    if (step % 40 == 0 || step + 1 == mc.steps) {
      const std::vector<TKVTRecordID> want = expected();
      ASSERT_EQ(navigate(true), want);
      ASSERT_EQ(navigate(false), want);
      for (std::size_t i = 0; i < want.size(); ++i) {
        const std::vector<std::byte> bytes = rows_->at(want[i]);
        ASSERT_EQ(index_.GetRecNoByRecordID(kSession, want[i], bytes.data(), nullptr),
                  static_cast<std::int64_t>(i + 1));
        ASSERT_EQ(index_.GetRecordIDByRecNo(kSession, static_cast<std::int64_t>(i + 1), nullptr),
                  want[i]);
      }
      const test::IndexWalkReport walk = test::walk_index(
          index_, kSession, [&](const TKVTRecordID& id) { return rows_->has(id); }, live);
      ASSERT_TRUE(walk.ok()) << walk.faults.front();
      most_pages = std::max(most_pages, walk.pages.size());
      // Keys moved or removed leave no bytes behind the last entry.
      for (const std::int32_t no : walk.pages) {
        TKVTPage* page = table_.GetPage(kSession, no, TKVTDBStateType::dbstIndex,
                                        table_.TableState(), true, false, false);
        const TKVTBTreePage view(page, index_.KeyRef());
        const std::byte* b = page->PageBuffer();
        for (std::int64_t at = view.EntriesOffset() +
                               static_cast<std::int64_t>(view.EntryCount()) * view.EntrySize();
             at < view.PageSize(); ++at) {
          ASSERT_EQ(b[at], std::byte{0}) << "page " << no << " offset " << at;
        }
        table_.PutPage(page);
      }
    }
  }
  EXPECT_GE(most_pages, 25u);  // the tree grew to three levels on the way
}

INSTANTIATE_TEST_SUITE_P(Keys, BTreeIndexModel,
                         ::testing::Values(ModelCase{"ascending", 0, 1200},
                                           ModelCase{"random", 200, 1500},
                                           ModelCase{"heavy_duplicates", 2, 1500}),
                         [](const ::testing::TestParamInfo<ModelCase>& i) {
                           return std::string(i.param.name);
                         });

TEST(KeyPathCache, KeepsOnePathPerSessionForItsRecord) {
  TKVTKeyPathCache cache;
  TKVTKeyPath path;
  path.AddItem(4, 2, 9);
  EXPECT_EQ(cache.GetKeyPath(1, {7, 1}, false).Count, 0);  // creates the item
  cache.SetKeyPath(1, {7, 1}, path);
  EXPECT_EQ(cache.GetKeyPath(1, {7, 1}, false).Count, 1);
  EXPECT_EQ(cache.GetKeyPath(1, {7, 1}, true).Count, 0);   // cleared on request
  cache.SetKeyPath(1, {7, 1}, path);
  EXPECT_EQ(cache.GetKeyPath(1, {7, 2}, false).Count, 0);  // another record
  EXPECT_EQ(cache.GetKeyPath(2, {7, 1}, false).Count, 0);  // another session
  EXPECT_EQ(cache.Count(), 2u);
  cache.Clear(1);
  EXPECT_EQ(cache.Count(), 1u);
  EXPECT_KVT_ERROR(cache.SetKeyPath(1, {7, 1}, path), 11630);
  cache.Clear(-1);
  EXPECT_EQ(cache.Count(), 0u);
}

// ---------------------------------------------------------------------------
// Navigation

TEST_F(IndexFixture, NavigationAnswersEndsAndErrors) {
  // An index without pages and an index with an empty root both answer
  // grrEOF from either end.
  index_.OpenIndex(def_);
  ASSERT_EQ(index_.RootPageNo(), -1);
  EXPECT_TRUE(navigate(true).empty());
  create_index();
  ASSERT_NE(index_.RootPageNo(), -1);
  EXPECT_EQ(def_.FRootPageNo, index_.RootPageNo());
  for (bool first : {true, false}) {
    TKVTNavigationInfo n;
    n.FirstPosition = first;
    n.LastPosition = !first;
    n.GetRecordMode = first ? grmNext : grmPrior;
    index_.GetRecordBuffer(kSession, n);
    EXPECT_EQ(n.GetRecordResult, grrEOF);
  }

  std::vector<TKVTRecordID> ids;
  for (std::int32_t a = 0; a < 60; ++a) ids.push_back(insert({a % 20, a, a, "k"}));
  const std::vector<TKVTRecordID> want = expected();
  std::vector<std::byte> buf(64);
  TKVTNavigationInfo n;
  n.RecordBuffer = buf.data();
  n.FirstPosition = true;
  n.GetRecordMode = grmNext;
  for (const TKVTRecordID& id : want) {
    index_.GetRecordBuffer(kSession, n);
    ASSERT_EQ(n.GetRecordResult, grrOK);
    ASSERT_EQ(n.RecordID, id);
  }
  index_.GetRecordBuffer(kSession, n);
  EXPECT_EQ(n.GetRecordResult, grrEOF);
  EXPECT_TRUE(n.LastPosition);
  EXPECT_FALSE(n.FirstPosition);
  // After the end, the next step stands on the last record again.
  index_.GetRecordBuffer(kSession, n);
  EXPECT_EQ(n.GetRecordResult, grrOK);
  EXPECT_EQ(n.RecordID, want.back());
  // Stepping back to the start ends in grrBOF with FirstPosition set.
  n.GetRecordMode = grmPrior;
  for (std::size_t i = want.size() - 1; i-- > 0;) {
    index_.GetRecordBuffer(kSession, n);
    ASSERT_EQ(n.RecordID, want[i]);
  }
  index_.GetRecordBuffer(kSession, n);
  EXPECT_EQ(n.GetRecordResult, grrBOF);
  EXPECT_TRUE(n.FirstPosition);

  // A record the index does not hold cannot be a starting point.
  TKVTNavigationInfo lost;
  lost.RecordID = {5000, 1};
  std::vector<std::byte> stranger = encode({1, 1, 1, "zz"});
  lost.RecordBuffer = stranger.data();
  lost.GetRecordMode = grmNext;
  index_.GetRecordBuffer(kSession, lost);
  EXPECT_EQ(lost.GetRecordResult, grrError);
  lost.GetRecordMode = grmCurrent;
  EXPECT_KVT_ERROR(index_.GetRecordBuffer(kSession, lost), 20053);
}

// The session's cached position must not outlive a change of the tree:
// after rows before and after it went away, the next step still finds the
// right neighbour.
TEST_F(IndexFixture, CachedPositionsSurviveChangesOfTheTree) {
  create_index();
  std::vector<TKVTRecordID> ids;
  for (std::int32_t a = 0; a < 200; ++a) ids.push_back(insert({a, 0, 0, "x"}));
  std::vector<std::byte> buf(64);
  TKVTNavigationInfo n;
  n.RecordBuffer = buf.data();
  n.FirstPosition = true;
  n.GetRecordMode = grmNext;
  for (int i = 0; i <= 100; ++i) index_.GetRecordBuffer(kSession, n);
  ASSERT_EQ(row(n.RecordID).a, 100);
  for (std::int32_t a = 0; a < 100; ++a) remove(ids[static_cast<std::size_t>(a)]);
  remove(ids[101]);
  index_.GetRecordBuffer(kSession, n);
  ASSERT_EQ(n.GetRecordResult, grrOK);
  EXPECT_EQ(row(n.RecordID).a, 102);
  table_.commit();
  n.GetRecordMode = grmPrior;
  index_.GetRecordBuffer(kSession, n);
  EXPECT_EQ(row(n.RecordID).a, 100);
}

// ---------------------------------------------------------------------------
// Range scans

TKVTScanSearchCondition condition(TKVTSearchCondition op, std::vector<std::byte>& key,
                                  std::int32_t parts) {
  TKVTScanSearchCondition c;
  c.Condition = op;
  c.KeyRecordBuffer = key.data();
  c.KeyFieldCount = parts;
  c.IndexID = 5;
  return c;
}

bool matches(TKVTSearchCondition op, int c) {
  switch (op) {
    case scEqual: return c == 0;
    case scLower: return c < 0;
    case scGreater: return c > 0;
    case scLowerEqual: return c <= 0;
    case scGreaterEqual: return c >= 0;
    default: return true;
  }
}

TEST_F(IndexFixture, RangeScansMatchTheModelForEveryCondition) {
  create_index();
  std::mt19937 rng(3);
  for (int i = 0; i < 300; ++i)
    insert({static_cast<std::int32_t>(rng() % 40), static_cast<std::int32_t>(rng() % 4), 1, "r"});
  const std::vector<TKVTRecordID> all = expected();
  const TKVTSearchCondition ops[] = {scEqual, scGreater, scGreaterEqual, scLower, scLowerEqual};
  struct Probe {
    std::int32_t a, b, parts;
  };
  const Probe starts[] = {{-1, 0, 1}, {0, 0, 1}, {7, 0, 1}, {20, 0, 1}, {39, 0, 1}, {50, 0, 1}, {20, 2, 2}};
  const Probe ends[] = {{5, 0, 1}, {25, 0, 1}, {39, 3, 2}};
  // Index of the first (last) entry matching op against the probe.
  const auto edge = [&](TKVTSearchCondition op, const Probe& p, bool first) -> std::optional<std::size_t> {
    std::optional<std::size_t> at;
    for (std::size_t i = 0; i < all.size(); ++i) {
      const int c = compare_rows(row(all[i]), Row{p.a, p.b, {}, {}}, p.parts);
      if (matches(op, c) && (!at || !first)) at = i;
    }
    return at;
  };
  for (const Probe& sp : starts) {
    std::vector<std::byte> skey = encode({sp.a, sp.b, {}, {}});
    for (TKVTSearchCondition sop : ops) {
      for (int e = -1; e < 3 * 5; ++e) {
        std::vector<std::byte> ekey = encode(e < 0 ? Row{} : Row{ends[e / 5].a, ends[e / 5].b, {}, {}});
        const TKVTSearchCondition eop = e < 0 ? scNone : ops[e % 5];
        const std::int32_t eparts = e < 0 ? 1 : ends[e / 5].parts;
        for (bool forward : {true, false}) {
          SCOPED_TRACE(::testing::Message() << "start " << int(sop) << " a=" << sp.a << "/" << sp.parts
                                            << " end " << e << " forward " << forward);
          const TKVTScanSearchCondition start = condition(sop, skey, sp.parts);
          const TKVTScanSearchCondition end = condition(eop, ekey, eparts);
          std::vector<TKVTRecordID> want;
          const auto s = edge(sop, sp, forward);
          const auto t = e < 0 ? edge(sop, sp, !forward) : edge(eop, ends[e / 5], !forward);
          if (s && t) {
            if (forward)
              for (std::size_t i = *s; i <= *t && *s <= *t; ++i) want.push_back(all[i]);
            else
              for (std::size_t i = *s + 1; i-- > *t && *s >= *t;) want.push_back(all[i]);
          }
          auto info = index_.CreateSearchInfo();
          std::vector<TKVTRecordID> got;
          TKVTRecordID id;
          bool restart = true;
          while (got.size() <= all.size() &&
                 index_.FindRecord(kSession, restart, forward, &start, e < 0 ? nullptr : &end,
                                   nullptr, id, info.get())) {
            got.push_back(id);
            restart = false;
          }
          index_.FreeSearchInfo(info);
          ASSERT_EQ(got, want);
        }
      }
    }
  }
}

// A scan that does not restart continues from the caller's record: from
// before the range it lands on the range's first entry, from inside the
// range on the entry after the record.
TEST_F(IndexFixture, RangeScanContinuesFromTheCallersRecord) {
  create_index();
  std::vector<TKVTRecordID> ids;
  for (std::int32_t a = 0; a < 100; ++a) ids.push_back(insert({a, 0, 0, "q"}));
  std::vector<std::byte> key = encode({40, 0, {}, {}});
  const TKVTScanSearchCondition from40 = condition(scGreaterEqual, key, 1);
  struct Case {
    std::int32_t current_a;
    bool forward;
    std::int32_t first_a;
  };
  const Case cases[] = {{10, true, 40}, {45, true, 46}, {45, false, 44}, {99, false, 60}};
  std::vector<std::byte> key2 = encode({60, 0, {}, {}});
  const TKVTScanSearchCondition to60 = condition(scLowerEqual, key2, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current_a);
    const TKVTRecordID current = ids[static_cast<std::size_t>(c.current_a)];
    std::vector<std::byte> bytes = rows_->at(current);
    auto info = index_.CreateSearchInfo();
    TKVTRecordID id = current;
    const TKVTScanSearchCondition& start = c.forward ? from40 : to60;
    const TKVTScanSearchCondition& end = c.forward ? to60 : from40;
    ASSERT_TRUE(index_.FindRecord(kSession, false, c.forward, &start, &end, bytes.data(), id, info.get()));
    EXPECT_EQ(row(id).a, c.first_a);
    EXPECT_KVT_ERROR(index_.FindRecord(kSession, true, c.forward, &start, &end, bytes.data(), id, info.get()),
                     20078);
  }
  TKVTRecordID id;
  EXPECT_KVT_ERROR(index_.FindRecord(kSession, true, true, &from40, nullptr, nullptr, id, nullptr), 20077);
}

// A scan reads the entries of its leaf once; a change of the tree between
// two steps must be seen. One root leaf holds all rows here, so replacing
// a row leaves every position in place and only the record id differs.
class OneLeafFixture : public IndexFixture {
 protected:
  OneLeafFixture() : IndexFixture(4096) {}
};

TEST_F(OneLeafFixture, ScanSeesChangesBetweenSteps) {
  create_index();
  std::vector<TKVTRecordID> ids;
  for (std::int32_t a = 0; a < 100; ++a) ids.push_back(insert({a, 0, 0, "s"}));
  std::vector<std::byte> key = encode({10, 0, {}, {}});
  const TKVTScanSearchCondition from10 = condition(scGreaterEqual, key, 1);
  auto info = index_.CreateSearchInfo();
  TKVTRecordID id;
  for (std::int32_t a = 10; a <= 12; ++a) {
    ASSERT_TRUE(index_.FindRecord(kSession, a == 10, true, &from10, nullptr, nullptr, id, info.get()));
    ASSERT_EQ(id, ids[static_cast<std::size_t>(a)]);
  }
  remove(ids[13]);
  const TKVTRecordID fresh = insert({13, 0, 0, "s"});
  ASSERT_TRUE(index_.FindRecord(kSession, false, true, &from10, nullptr, nullptr, id, info.get()));
  EXPECT_EQ(id, fresh);
  ASSERT_TRUE(index_.FindRecord(kSession, false, true, &from10, nullptr, nullptr, id, info.get()));
  EXPECT_EQ(id, ids[14]);
}

// A state reused from scan to scan (as a cursor's key searches keep it)
// starts a scan whose key lies in its copy of the last leaf from that copy.
// Every scan must give what a fresh state gives: keys repeated, in and
// between leaves, at a leaf's edges with equal keys running over into the
// next leaf, outside the index, one and two key parts; and after the tree
// changed between two scans (insert, delete, a rollback under the same
// table state), when the copy is stale.
TEST_F(IndexFixture, ReusedStateScansAsAFreshOne) {
  create_index();
  std::mt19937 rng(11);
  for (int i = 0; i < 300; ++i)
    insert({static_cast<std::int32_t>(rng() % 50) * 2, static_cast<std::int32_t>(rng() % 3), 1, "k"});
  table_.commit();
  auto kept = index_.CreateSearchInfo();
  const auto scan = [&](TKVTIndexSearchInfo& info, TKVTSearchCondition op, std::int32_t a,
                        std::int32_t b, std::int32_t parts) {
    std::vector<std::byte> key = encode({a, b, {}, {}});
    const TKVTScanSearchCondition start = condition(op, key, parts);
    std::vector<TKVTRecordID> got;
    TKVTRecordID id;
    // The first steps: the later ones walk on as any scan does.
    while (got.size() < 3 &&
           index_.FindRecord(kSession, got.empty(), true, &start, nullptr, nullptr, id, &info))
      got.push_back(id);
    return got;
  };
  // The record after a found one, stepped to from it as a cursor does
  // after its key search; none past the end.
  const auto next_after = [&](const TKVTRecordID& found) -> std::optional<TKVTRecordID> {
    std::vector<std::byte> buf = rows_->at(found);
    TKVTNavigationInfo n;
    n.SessionID = kSession;
    n.RecordBuffer = buf.data();
    n.RecordID = found;
    n.GetRecordMode = grmNext;
    index_.GetRecordBuffer(kSession, n);
    if (n.GetRecordResult != grrOK) return std::nullopt;
    return n.RecordID;
  };
  std::vector<TKVTRecordID> all;
  const auto successor = [&](const TKVTRecordID& found) -> std::optional<TKVTRecordID> {
    const auto at = std::find(all.begin(), all.end(), found);
    if (at == all.end() || at + 1 == all.end()) return std::nullopt;
    return *(at + 1);
  };
  const auto check_probes = [&](const char* when, bool steps = true) {
    if (steps) all = expected();
    // Keys ascending (most land in the leaf of the one before), then
    // scattered.
    for (int round = 0; round < 2; ++round) {
      for (std::int32_t a = -3; a <= 103; ++a) {
        for (std::int32_t parts : {1, 2}) {
          for (TKVTSearchCondition op : {scEqual, scGreaterEqual}) {
            const std::int32_t probe = round == 1 ? (a * 37) % 107 - 3 : a;
            SCOPED_TRACE(::testing::Message() << when << " a=" << probe << " parts=" << parts
                                              << " op=" << int(op));
            auto fresh = index_.CreateSearchInfo();
            const std::vector<TKVTRecordID> want = scan(*fresh, op, probe, 1, parts);
            ASSERT_TRUE(kept->Reuse());
            ASSERT_EQ(scan(*kept, op, probe, 1, parts), want);
            // Once more from the state that now holds this key's leaf.
            ASSERT_TRUE(kept->Reuse());
            ASSERT_EQ(scan(*kept, op, probe, 1, parts), want);
            if (steps && op == scEqual && !want.empty()) {
              // A point lookup (one step), then the step a cursor takes.
              std::vector<std::byte> key = encode({probe, 1, {}, {}});
              const TKVTScanSearchCondition start = condition(op, key, parts);
              ASSERT_TRUE(kept->Reuse());
              TKVTRecordID id;
              ASSERT_TRUE(index_.FindRecord(kSession, true, true, &start, nullptr, nullptr, id,
                                            kept.get()));
              ASSERT_EQ(id, want.front());
              ASSERT_EQ(next_after(id), successor(id));
            }
          }
        }
      }
    }
  };
  check_probes("built");
  const TKVTRecordID added = insert({40, 1, 1, "k"});
  insert({41, 1, 1, "k"});
  check_probes("after inserts");
  remove(added);
  check_probes("after a delete");
  for (std::int32_t a = 1; a < 100; a += 4) insert({a, 1, 1, "k"});
  check_probes("before a rollback");
  table_.rollback();
  index_.ClearIndexCache(-1);
  // The rows the model holds are no longer the table's: the scans alone.
  check_probes("after a rollback", false);
  index_.FreeSearchInfo(kept);
}

// KeyExists with a kept state answers keys inside the leaf it holds from
// its copy. Each key is asked three times (a descent, the whole leaf
// copied, the copy alone) and must get what a fresh scan gets: keys in,
// between and outside leaves, one and two key parts, and after each kind
// of change made while the copy is held.
TEST_F(IndexFixture, KeyExistsAnswersAsAFreshScan) {
  create_index();
  std::mt19937 rng(5);
  for (int i = 0; i < 300; ++i)
    insert({static_cast<std::int32_t>(rng() % 50) * 2, static_cast<std::int32_t>(rng() % 3), 1, "k"});
  table_.commit();
  auto kept = index_.CreateSearchInfo();
  const auto check = [&](const char* when) {
    for (int round = 0; round < 2; ++round) {
      for (std::int32_t a = -3; a <= 103; ++a) {
        const std::int32_t probe = round == 1 ? (a * 37) % 107 - 3 : a;
        for (std::int32_t parts : {1, 2}) {
          SCOPED_TRACE(::testing::Message() << when << " a=" << probe << " parts=" << parts);
          std::vector<std::byte> key = encode({probe, 1, {}, {}});
          const TKVTScanSearchCondition eq = condition(scEqual, key, parts);
          auto fresh = index_.CreateSearchInfo();
          TKVTRecordID id;
          const bool want = index_.FindRecord(kSession, true, true, &eq, nullptr, nullptr, id, fresh.get());
          for (int ask = 0; ask < 3; ++ask) {
            ASSERT_TRUE(kept->Reuse());
            ASSERT_EQ(index_.KeyExists(kSession, eq, kept.get()), want);
          }
        }
      }
    }
  };
  check("built");
  // Changes to keys the kept copy holds: the next probe must see them.
  std::vector<std::byte> key41 = encode({41, 1, {}, {}});
  const TKVTScanSearchCondition eq41 = condition(scEqual, key41, 1);
  for (int ask = 0; ask < 2; ++ask) {
    ASSERT_TRUE(kept->Reuse());
    ASSERT_FALSE(index_.KeyExists(kSession, eq41, kept.get()));
  }
  const TKVTRecordID added = insert({41, 1, 1, "k"});
  ASSERT_TRUE(kept->Reuse());
  EXPECT_TRUE(index_.KeyExists(kSession, eq41, kept.get()));
  check("after an insert");
  remove(added);
  ASSERT_TRUE(kept->Reuse());
  EXPECT_FALSE(index_.KeyExists(kSession, eq41, kept.get()));
  check("after a delete");
  for (std::int32_t a = 1; a < 100; a += 4) insert({a, 1, 1, "k"});
  check("before a rollback");
  table_.rollback();
  index_.ClearIndexCache(-1);
  check("after a rollback");
  index_.FreeSearchInfo(kept);
}

// ---------------------------------------------------------------------------
// Record numbers and estimates

class SetVisibility final : public TKVTRecordVisibility {
 public:
  bool Active() const override { return active; }
  bool IsRecordVisible(const TKVTRecordID& id) const override { return shown.count(rid_key(id)) != 0; }
  bool active = true;
  std::set<RidKey> shown;
};

TEST_F(IndexFixture, RecordNumbersWithAndWithoutAVisibilitySet) {
  create_index();
  EXPECT_KVT_ERROR(index_.GetRecordIDByRecNo(kSession, 1, nullptr), 20074);
  for (std::int32_t a = 0; a < 150; ++a) insert({a % 30, a, {}, "n"});
  const std::vector<TKVTRecordID> all = expected();
  SetVisibility every_third;
  for (std::size_t i = 1; i < all.size(); i += 3) every_third.shown.insert(rid_key(all[i]));
  std::int64_t visible_no = 0;
  const std::int64_t builds = index_.RecNoCacheBuilds();
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::vector<std::byte> bytes = rows_->at(all[i]);
    EXPECT_EQ(index_.GetRecNoByRecordID(kSession, all[i], bytes.data(), nullptr),
              static_cast<std::int64_t>(i + 1));
    if (every_third.IsRecordVisible(all[i])) {
      ++visible_no;
      EXPECT_EQ(index_.GetRecNoByRecordID(kSession, all[i], bytes.data(), &every_third), visible_no);
      EXPECT_EQ(index_.GetRecordIDByRecNo(kSession, visible_no, &every_third), all[i]);
    }
  }
  // The first visible entry is number 1 although the first entry is hidden.
  EXPECT_EQ(index_.GetRecordIDByRecNo(kSession, 1, &every_third), all[1]);
  // An inactive set counts everything.
  SetVisibility off;
  off.active = false;
  EXPECT_EQ(index_.GetRecordIDByRecNo(kSession, 1, &off), all[0]);
  EXPECT_KVT_ERROR(index_.GetRecordIDByRecNo(kSession, visible_no + 1, &every_third), 20075);
  EXPECT_KVT_ERROR(index_.GetRecordIDByRecNo(kSession, 151, nullptr), 20075);
  EXPECT_KVT_ERROR(index_.GetRecordIDByRecNo(kSession, 0, nullptr), 20083);
  std::vector<std::byte> stranger = encode({1, 1, {}, "n"});
  EXPECT_EQ(index_.GetRecNoByRecordID(kSession, {9999, 9}, stranger.data(), nullptr), -1);
  // Numbering every row in turn counts the leaves once, not once per row.
  EXPECT_EQ(index_.RecNoCacheBuilds(), builds + 1);
}

// The leaf counts are rebuilt when changes were thrown away under the same
// table state (the table then clears the index's caches).
TEST_F(IndexFixture, RecordNumbersFollowARollback) {
  create_index();
  for (std::int32_t a = 0; a < 120; a += 2) insert({a, 0, 0, "w"});
  table_.commit();
  const TKVTRecordID last = expected().back();
  ASSERT_EQ(index_.GetRecordIDByRecNo(kSession, 60, nullptr), last);
  for (std::int32_t a = 1; a < 60; a += 2) insert({a, 0, 0, "w"});
  ASSERT_EQ(index_.GetRecordIDByRecNo(kSession, 90, nullptr), last);
  table_.rollback();
  index_.ClearIndexCache(-1);
  EXPECT_EQ(index_.GetRecordIDByRecNo(kSession, 60, nullptr), last);
  EXPECT_KVT_ERROR(index_.GetRecordIDByRecNo(kSession, 61, nullptr), 20075);
}

TEST_F(IndexFixture, RangeEstimatesAreOrderFreeAndClamped) {
  create_index();
  std::vector<std::byte> lo = encode({200, 0, {}, {}}), hi = encode({599, 0, {}, {}});
  const TKVTScanSearchCondition from = condition(scGreaterEqual, lo, 1);
  const TKVTScanSearchCondition to = condition(scLowerEqual, hi, 1);
  EXPECT_EQ(index_.GetApproxRangeRecordCount(kSession, 1000, &from, &to), 0);
  for (std::int32_t a = 0; a < 1000; ++a) insert({a, 0, 0, "e"});
  const std::int64_t est = index_.GetApproxRangeRecordCount(kSession, 1000, &from, &to);
  EXPECT_EQ(index_.GetApproxRangeRecordCount(kSession, 1000, &to, &from), est);
  EXPECT_NEAR(static_cast<double>(est), 400.0, 80.0);
  // The estimate scales with the table's count; crossed bounds give 0.
  EXPECT_NEAR(static_cast<double>(index_.GetApproxRangeRecordCount(kSession, 100, &from, &to)),
              static_cast<double>(est) / 10.0, 1.0);
  const TKVTScanSearchCondition crossed_from = condition(scGreaterEqual, hi, 1);
  const TKVTScanSearchCondition crossed_to = condition(scLowerEqual, lo, 1);
  EXPECT_EQ(index_.GetApproxRangeRecordCount(kSession, 1000, &crossed_from, &crossed_to), 0);
  // One open side runs to the index's end.
  EXPECT_NEAR(static_cast<double>(index_.GetApproxRangeRecordCount(kSession, 1000, &from, nullptr)),
              800.0, 80.0);
  EXPECT_NEAR(static_cast<double>(index_.GetApproxRangeRecordCount(kSession, 1000, nullptr, &to)),
              600.0, 80.0);
}

// ---------------------------------------------------------------------------
// Uniqueness and changes

TEST_F(IndexFixture, UniqueIndexRefusesEqualKeysIncludingAllNull) {
  def_.FUnique = 255;
  create_index();
  insert({1, 2, 3, "u"});
  const std::vector<std::byte> same = encode({1, 2, 3, "u"});
  const std::vector<std::byte> other = encode({1, 2, 4, "u"});
  EXPECT_FALSE(index_.CanInsertRecord(kSession, same.data()));
  EXPECT_TRUE(index_.CanInsertRecord(kSession, other.data()));
  EXPECT_TRUE(index_.CanUpdateRecord(kSession, same.data(), same.data()));
  EXPECT_FALSE(index_.CanUpdateRecord(kSession, other.data(), same.data()));

  std::vector<std::byte> all_null = encode({});
  all_null[0] = std::byte{0x0F};
  EXPECT_TRUE(index_.CanInsertRecord(kSession, all_null.data()));
  cursor_.FCurrentRecordBuffer = all_null.data();
  cursor_.CurrentRecordID = {3, 3};
  index_.InsertRecord(cursor_);
  EXPECT_FALSE(index_.CanInsertRecord(kSession, all_null.data()));

  // A plain index accepts anything.
  TKVTBTreeIndex plain(&manager_, &counting_);
  def_.FUnique = 0;
  plain.OpenIndex(def_);
  EXPECT_TRUE(plain.CanInsertRecord(kSession, same.data()));
}

// The table checks a unique key, then inserts it: the insert goes where
// the check found the key missing, also when other checks and inserts,
// deletes, a commit or a rollback came in between (the place is then
// found again), and the index stays equal to the model.
TEST_F(IndexFixture, CheckedInsertsGoWhereTheCheckFoundTheKey) {
  def_.FUnique = 255;
  create_index();
  std::mt19937 rng(31);
  const auto random_row = [&] {
    return Row{static_cast<std::int32_t>(rng() % 300), 1, 1, "k"};
  };
  for (int step = 0; step < 600; ++step) {
    SCOPED_TRACE(step);
    const Row r = random_row();
    const std::vector<std::byte> bytes = encode(r);
    const bool missing = model_.count(r) == 0;
    ASSERT_EQ(index_.CanInsertRecord(kSession, bytes.data()), missing);
    if (!missing) continue;
    switch (rng() % 6) {
      case 0: {  // another key checked (and perhaps inserted) in between
        const Row other = random_row();
        const std::vector<std::byte> other_bytes = encode(other);
        if (index_.CanInsertRecord(kSession, other_bytes.data()) && !(other.a == r.a) &&
            rng() % 2 == 0) {
          insert(other);
        }
        break;
      }
      case 1:  // a row deleted in between
        if (!model_.empty()) {
          auto it = model_.begin();
          std::advance(it, static_cast<long>(rng() % model_.size()));
          const TKVTRecordID id = it->second;  // the model's entry goes with the row
          remove(id);
        }
        break;
      case 2:
        table_.commit();
        break;
      default:
        break;
    }
    insert(r);
    if (step % 50 == 0) {
      // Checked rows that then go away with a rollback.
      table_.commit();
      const Row extra{1000 + step, 1, 1, "x"};
      const std::vector<std::byte> extra_bytes = encode(extra);
      ASSERT_TRUE(index_.CanInsertRecord(kSession, extra_bytes.data()));
      cursor_.FCurrentRecordBuffer = const_cast<std::byte*>(extra_bytes.data());
      cursor_.CurrentRecordID = {5000 + step, 0};
      index_.InsertRecord(cursor_);
      table_.rollback();
      index_.ClearIndexCache(-1);
    }
  }
  EXPECT_EQ(navigate(true), expected());
  std::vector<TKVTRecordID> live = expected();
  EXPECT_TRUE(test::walk_index(index_, kSession, [&](const TKVTRecordID& id) { return rows_->has(id); },
                               live)
                  .ok());
  EXPECT_NO_THROW(index_.CheckIntegrity(kSession));
}

// Keys inserted in ascending order go after the last entry of the tree;
// a rollback, deletes, a key that is not above the others and a commit in
// between leave the index as inserting each key from the root would.
TEST_F(IndexFixture, AppendedKeysStayInOrderAcrossRollbacksAndDeletes) {
  def_.FUnique = 255;
  create_index();
  const auto append = [&](std::int32_t from, std::int32_t to) {
    std::vector<TKVTRecordID> ids;
    for (std::int32_t a = from; a < to; ++a) {
      const Row r{a, 1, 1, "k"};
      const std::vector<std::byte> bytes = encode(r);
      EXPECT_TRUE(index_.CanInsertRecord(kSession, bytes.data())) << a;
      ids.push_back(insert(r));
      index_.ClearIndexCache(-1);  // as the table does after each insertion
    }
    return ids;
  };
  append(0, 300);
  table_.commit();
  for (const TKVTRecordID& id : append(300, 340)) {
    rows_->erase(id);
    erase_model(id);
  }
  table_.rollback();
  index_.ClearIndexCache(-1);
  // The last key left is 299: it is there, 300 is not.
  const std::vector<std::byte> last = encode(Row{299, 1, 1, "k"});
  EXPECT_FALSE(index_.CanInsertRecord(kSession, last.data()));
  std::vector<TKVTRecordID> tail = append(300, 350);
  remove(tail.back());
  EXPECT_FALSE(index_.CanInsertRecord(kSession, encode(Row{348, 1, 1, "k"}).data()));
  append(349, 360);
  remove(expected()[150]);
  append(150, 151);
  table_.commit();
  append(360, 420);
  EXPECT_EQ(navigate(true), expected());
  EXPECT_EQ(expected().size(), 420u);
  std::vector<TKVTRecordID> live = expected();
  EXPECT_TRUE(test::walk_index(index_, kSession, [&](const TKVTRecordID& id) { return rows_->has(id); },
                               live)
                  .ok());
  EXPECT_NO_THROW(index_.CheckIntegrity(kSession));
}

TEST_F(IndexFixture, BuildsOverExistingRowsAndRefusesDuplicatesForUniqueIndexes) {
  // Rows stored before the index exists.
  std::mt19937 rng(8);
  std::vector<TKVTRecordID> live;
  for (std::uint16_t i = 0; i < 90; ++i) {
    const Row r{static_cast<std::int32_t>(rng() % 20), 1, 1, "b"};
    const TKVTRecordID id{static_cast<std::int32_t>(rng() % 50), i};
    rows_->put(id, encode(r));
    model_.emplace(r, id);
    row_of_[rid_key(id)] = r;
    live.push_back(id);
  }
  create_index();
  EXPECT_EQ(navigate(true), expected());
  EXPECT_TRUE(test::walk_index(index_, kSession, [&](const TKVTRecordID& id) { return rows_->has(id); }, live)
                  .ok());

  table_.commit();
  const std::int32_t pages_before = store_.PageCount();
  for (auto [unique, primary, code] : {std::tuple{255, 0, 20085}, std::tuple{0, 255, 20084}}) {
    TKVTIndexDef d;
    d.Assign(def_);
    d.FUnique = static_cast<std::uint8_t>(unique);
    d.FPrimary = static_cast<std::uint8_t>(primary);
    d.SetColumnCount(1);  // on A alone, which repeats
    TKVTBTreeIndex second(&manager_, &counting_);
    EXPECT_KVT_ERROR(second.CreateIndex(cursor_, d), code);
    EXPECT_EQ(d.FRootPageNo, -1);
    EXPECT_EQ(second.RootPageNo(), -1);
    table_.commit();
    EXPECT_EQ(store_.PageCount(), pages_before);
  }
}

TEST_F(IndexFixture, UpdateThatKeepsTheKeyTouchesNoPage) {
  create_index();
  const TKVTRecordID id = insert({4, 4, 4, "same"});
  for (std::int32_t a = 0; a < 50; ++a) insert({a, 0, 0, "o"});
  const long gets = counting_.gets, changes = counting_.changes;
  std::vector<std::byte> old_bytes = rows_->at(id), new_bytes = rows_->at(id);
  new_bytes[static_cast<std::size_t>(offset(3)) + 6] = std::byte{'z'};  // after the terminator
  cursor_.FEditRecordBuffer = old_bytes.data();
  cursor_.FCurrentRecordBuffer = new_bytes.data();
  cursor_.CurrentRecordID = id;
  index_.UpdateRecord(cursor_);
  EXPECT_EQ(counting_.gets, gets);
  EXPECT_EQ(counting_.changes, changes);
  // A changed key moves the entry; a missing old entry is an error.
  update(id, {99, 4, 4, "same"});
  EXPECT_EQ(navigate(true), expected());
  std::vector<std::byte> ghost_old = encode({123, 0, 0, "g"}), ghost_new = encode({124, 0, 0, "g"});
  cursor_.FEditRecordBuffer = ghost_old.data();
  cursor_.FCurrentRecordBuffer = ghost_new.data();
  cursor_.CurrentRecordID = {777, 7};
  EXPECT_KVT_ERROR(index_.UpdateRecord(cursor_), 20027);
  EXPECT_KVT_ERROR(index_.DeleteRecord(cursor_), 20027);
  EXPECT_EQ(navigate(true), expected());
}

TEST_F(IndexFixture, DropEmptiesOrReleasesEveryPage) {
  table_.commit();
  const std::int32_t pages_before = store_.PageCount();
  create_index();
  for (std::int32_t a = 0; a < 300; ++a) insert({a, a, a, "d"});
  table_.commit();
  const std::int32_t root = index_.RootPageNo();
  ASSERT_GT(store_.PageCount(), pages_before + 3);
  index_.DropIndex(kSession, true);
  table_.commit();
  EXPECT_EQ(index_.RootPageNo(), root);
  EXPECT_EQ(store_.PageCount(), pages_before + 1);
  EXPECT_TRUE(navigate(true).empty());
  std::vector<std::byte> bytes = encode({5, 5, 5, "d"});
  cursor_.FCurrentRecordBuffer = bytes.data();
  cursor_.CurrentRecordID = {1, 1};
  index_.InsertRecord(cursor_);
  index_.DropIndex(kSession, false);
  table_.commit();
  EXPECT_EQ(index_.RootPageNo(), -1);
  EXPECT_EQ(store_.PageCount(), pages_before);
  index_.DropIndex(kSession, false);  // nothing left to drop
}

// ---------------------------------------------------------------------------
// Changes reach only the session's own copies of the index pages

constexpr std::int32_t kReader = 2;

TEST_F(IndexFixture, RefusedSplitLeavesTheSharedPagesAsTheyWere) {
  // The entry goes into the full leaf before the split asks for a new
  // page; when that is refused, the leaf other sessions read must not hold
  // the entry, nor may this session's after the rollback.
  create_index();
  table_.commit();
  bool refuse = true;
  table_.set_before_add_page([&](TKVTDBStateType) {
    if (refuse) RaiseKVTError(99301, u"injected");
  });
  std::vector<TKVTRecordID> live;
  bool refused = false;
  for (std::int32_t a = 0; a < 500 && !refused; ++a) {
    try {
      live.push_back(insert({a, 0, 0, "split"}));
      table_.commit();
    } catch (const EKVTException& e) {
      ASSERT_EQ(e.NativeError(), 99301);
      refused = true;
    }
  }
  ASSERT_TRUE(refused);
  const auto is_live = [&](const TKVTRecordID& id) { return rows_->has(id); };
  const test::IndexWalkReport other = test::walk_index(index_, kReader, is_live, live);
  EXPECT_TRUE(other.ok()) << other.faults.front();
  table_.rollback();
  index_.ClearIndexCache(-1);
  const test::IndexWalkReport own = test::walk_index(index_, kSession, is_live, live);
  EXPECT_TRUE(own.ok()) << own.faults.front();
  EXPECT_EQ(navigate(true), expected());
  // Once the page may be split, the row goes in.
  refuse = false;
  live.push_back(insert({1000, 0, 0, "split"}));
  table_.commit();
  const test::IndexWalkReport after = test::walk_index(index_, kReader, is_live, live);
  EXPECT_TRUE(after.ok()) << after.faults.front();
  EXPECT_EQ(navigate(true), expected());
}

TEST_F(IndexFixture, ReaderKeepsTheSharedPagesItHoldsWhileAnotherSessionChangesThem) {
  // A reader holds every page of a committed tree; the writer then splits,
  // merges and changes keys. The objects held keep their bytes, other
  // gets see the committed tree until the commit and the new one after.
  create_index();
  std::vector<TKVTRecordID> live;
  for (std::int32_t a = 0; a < 200; ++a) live.push_back(insert({a % 50, a, 0, "r"}));
  table_.commit();
  const auto is_live = [&](const TKVTRecordID& id) { return rows_->has(id); };
  const test::IndexWalkReport before = test::walk_index(index_, kReader, is_live, live);
  ASSERT_TRUE(before.ok()) << before.faults.front();
  ASSERT_GE(before.pages.size(), 4u);
  const auto read = [&](std::int32_t no) {
    return table_.GetPage(kReader, no, TKVTDBStateType::dbstIndex, table_.TableState(), true, false,
                          false);
  };
  const auto bytes_of = [](const TKVTPage* p) {
    return std::vector<std::byte>(p->PageBuffer(), p->PageBuffer() + p->PageSize());
  };
  std::vector<TKVTPage*> held;
  std::vector<std::vector<std::byte>> old_bytes;
  for (const std::int32_t no : before.pages) {
    held.push_back(read(no));
    old_bytes.push_back(bytes_of(held.back()));
  }

  std::mt19937 rng(7);
  for (int step = 0; step < 300; ++step) {
    if (step % 3 != 0 || live.size() < 20) {
      live.push_back(insert({static_cast<std::int32_t>(rng() % 50), step, 1, "w"}));
    } else {
      const std::size_t i = rng() % live.size();
      remove(live[i]);
      live[i] = live.back();
      live.pop_back();
    }
  }
  for (int step = 0; step < 250; ++step) {  // under-filled pages merge
    const std::size_t i = rng() % live.size();
    remove(live[i]);
    live[i] = live.back();
    live.pop_back();
  }
  ASSERT_NO_THROW(index_.CheckIntegrity(kSession));

  bool changed = false;
  for (std::size_t i = 0; i < held.size(); ++i) {
    SCOPED_TRACE(before.pages[i]);
    EXPECT_TRUE(bytes_of(held[i]) == old_bytes[i]);
    TKVTPage* now = read(before.pages[i]);
    EXPECT_EQ(now, held[i]);
    table_.PutPage(now);
    TKVTPage* own = table_.GetPage(kSession, before.pages[i], TKVTDBStateType::dbstIndex,
                                   table_.TableState(), true, false, false);
    changed = changed || bytes_of(own) != old_bytes[i];
    table_.PutPage(own);
  }
  EXPECT_TRUE(changed);

  table_.commit();
  for (std::size_t i = 0; i < held.size(); ++i) {
    EXPECT_TRUE(bytes_of(held[i]) == old_bytes[i]);
    table_.PutPage(held[i]);
  }
  const test::IndexWalkReport after = test::walk_index(index_, kReader, is_live, live);
  EXPECT_TRUE(after.ok()) << after.faults.front();
  EXPECT_EQ(navigate(true), expected());
}

TEST_F(IndexFixture, RefusesBadBindingsAndDefinitions) {
  EXPECT_KVT_ERROR(TKVTBTreeIndex(nullptr, &counting_), 11881);
  EXPECT_KVT_ERROR(TKVTBTreeIndex(&manager_, nullptr), 11882);
  TKVTIndexDef bad;
  bad.Assign(def_);
  bad.GetIndexColumn(2).SetFieldName(u"NOPE");
  EXPECT_KVT_ERROR(index_.OpenIndex(bad), 20043);
  index_.OpenIndex(def_);
  std::unique_ptr<TKVTIndexPosition> p = index_.CreateIndexPosition();
  EXPECT_KVT_ERROR(index_.CompareRecordPositionsInIndex(nullptr, p.get()), 10384);
  EXPECT_KVT_ERROR(index_.CompareRecordPositionsInIndex(p.get(), nullptr), 10385);
  EXPECT_KVT_ERROR(index_.GetIndexPosition(kSession, {1, 1}, nullptr, p.get()), 20082);
  index_.FreeIndexPosition(p);
  EXPECT_EQ(p, nullptr);
}

TEST_F(IndexFixture, PositionsCompareInIndexOrder) {
  create_index();
  const TKVTRecordID x = insert({1, 0, 0, "p"});
  for (std::int32_t a = 2; a < 80; ++a) insert({a, 0, 0, "p"});
  const TKVTRecordID y = insert({90, 0, 0, "p"});
  auto px = index_.CreateIndexPosition(), py = index_.CreateIndexPosition();
  ASSERT_TRUE(index_.GetIndexPosition(kSession, x, rows_->at(x).data(), px.get()));
  ASSERT_TRUE(index_.GetIndexPosition(kSession, y, rows_->at(y).data(), py.get()));
  EXPECT_LT(index_.CompareRecordPositionsInIndex(px.get(), py.get()), 0);
  EXPECT_GT(index_.CompareRecordPositionsInIndex(py.get(), px.get()), 0);
  EXPECT_EQ(index_.CompareRecordPositionsInIndex(px.get(), px.get()), 0);
  EXPECT_FALSE(index_.GetIndexPosition(kSession, {4000, 1}, rows_->at(x).data(), px.get()));
  const std::vector<std::byte> a = encode({5, 1, 0, "p"}), b = encode({5, 2, 0, "p"});
  EXPECT_EQ(index_.CompareRecordBuffersByIndex(a.data(), b.data(), 1), 0);
  EXPECT_EQ(index_.CompareRecordBuffersByIndex(a.data(), b.data(), 2), 1);  // B descends
}

// ---------------------------------------------------------------------------
// Key size: refused when the index is defined, an existing one still opens.

class LongKeyFixture : public ::testing::Test {
 protected:
  LongKeyFixture() {
    TKVTFieldDef* f = table_.defs().AddCreated();
    f->SetName(u"LONG");
    f->SetFieldDefDataType(bftVarchar, 2100);
    table_.defs().RecalcFieldOffsets();
    rows_ = std::make_unique<MapRows>(table_.defs().GetMemoryRecordBufferSize());
    table_.set_record_manager(rows_.get());
    session_.FSessionID = kSession;
    cursor_.FSession = &session_;
    def_.SetName(u"LONGIX");
    def_.SetColumnCount(1);
    def_.GetIndexColumn(0).SetFieldName(u"LONG");
  }
  std::vector<std::byte> record(char ch) {
    std::vector<std::byte> r(static_cast<std::size_t>(table_.defs().GetMemoryRecordBufferSize()),
                             std::byte{0});
    r[1] = static_cast<std::byte>(ch);
    return r;
  }
  TKVTMemoryPageManager store_;
  test::StorageTableDouble table_{&store_, 3};
  std::unique_ptr<MapRows> rows_;
  TKVTBaseIndexManager manager_{nullptr};
  test::TestSession session_;
  test::TestCursor cursor_;
  TKVTIndexDef def_;
};

TEST_F(LongKeyFixture, KeyTooLongForTwoEntriesIsRefusedWhenDefined) {
  TKVTBTreeIndex index(&manager_, &table_);
  EXPECT_KVT_ERROR(index.CreateIndex(cursor_, def_), 20080);
  EXPECT_EQ(def_.FRootPageNo, -1);
  TKVTPage* page = table_.AddPage(kSession, TKVTDBStateType::dbstIndex, table_.TableState(), false);
  const std::int32_t no = page->PageNo();
  table_.PutPage(page);
  EXPECT_KVT_ERROR(index.CreateIndex(kSession, no, def_), 20080);
  EXPECT_EQ(def_.FRootPageNo, -1);

  // An index of this definition that exists already opens and holds one
  // entry per page; only the second entry is refused.
  TKVTBTreeIndex existing(&manager_, &table_);
  existing.OpenIndex(def_);
  std::vector<std::byte> a = record('a'), b = record('b');
  cursor_.FCurrentRecordBuffer = a.data();
  cursor_.CurrentRecordID = {1, 1};
  existing.InsertRecord(cursor_);
  rows_->put({1, 1}, a);
  cursor_.FCurrentRecordBuffer = b.data();
  cursor_.CurrentRecordID = {1, 2};
  EXPECT_KVT_ERROR(existing.InsertRecord(cursor_), 20080);
  existing.CheckIntegrity(kSession);
  TKVTNavigationInfo n;
  n.RecordBuffer = b.data();
  n.FirstPosition = true;
  n.GetRecordMode = grmNext;
  existing.GetRecordBuffer(kSession, n);
  EXPECT_EQ(n.GetRecordResult, grrOK);
  EXPECT_EQ(n.RecordID, (TKVTRecordID{1, 1}));
  existing.DropIndex(kSession, false);
}

}  // namespace
}  // namespace KVTBTreeIndex_test
}  // namespace kvt

// B-tree operations: the split example, a model test against a multiset
// of (key, record id) under random insert, delete and update with the
// integrity check after each step (ascending, random and heavy-duplicate
// keys; ascending and descending columns; NULLs), range positioning for
// every search condition (also for integer keys of any spread over a
// page), full pages left by ascending keys, refusal of over-long keys,
// damaged trees, and the cost of deleting many entries of one key.
#include "engine/storage/KVTBTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/storage/tests/btree_test_store.h"

namespace kvt {
namespace KVTBTree_test {
namespace {

using Key = std::vector<std::byte>;

struct Entry {
  Key key;
  TKVTRecordID rid;
};

bool entry_less(const Entry& a, const Entry& b) {
  if (a.key != b.key) return a.key < b.key;
  if (a.rid.PageNo != b.rid.PageNo) return a.rid.PageNo < b.rid.PageNo;
  return a.rid.PageItemNo < b.rid.PageItemNo;
}

// Key of two columns: a nullable int32 (ascending or descending) and an
// int16 (ascending). 8 key bytes: leaf entries of 14 bytes.
struct TwoColumnKey {
  explicit TwoColumnKey(bool descending) {
    ref.AddPart(0, 1, 4, bftSignedInt32, descending, false);
    ref.AddPart(1, 5, 2, bftSignedInt16, false, false);
  }
  Key make(std::optional<std::int32_t> a, std::int16_t b) const {
    Key k(static_cast<std::size_t>(ref.KeySize()), std::byte{0});
    if (a) {
      std::memcpy(k.data() + 1, &*a, 4);
    } else {
      k[0] = std::byte{1};
    }
    std::memcpy(k.data() + 6, &b, 2);
    return k;
  }
  TKVTBTreeKeyRef ref;
};

// Walks the tree's leaves from the first entry through NextPosition.
std::vector<Entry> scan(TKVTBTree& tree, std::int32_t root, test::BTreeTestStore& store) {
  std::vector<Entry> out;
  TKVTKeyPath path;
  if (!tree.GetFirstPosition(root, path)) return out;
  do {
    const TKVTKeyPathItem& leaf = path.Items[static_cast<std::size_t>(path.Count - 1)];
    TKVTPage* page = store.GetIndexPage(leaf.PageNo);
    TKVTBTreePage view(page, tree.KeyRef());
    const std::byte* k = view.GetPKey(leaf.EntryNo);
    out.push_back({Key(k, k + view.KeyPrefixSize()), LoadRecordID(view.GetPReference(leaf.EntryNo))});
    store.ReleaseIndexPage(page);
  } while (tree.NextPosition(path));
  return out;
}

// Every level is one chain linked both ways, and every page is reachable:
// counts the pages of the tree.
std::size_t check_levels(TKVTBTree& tree, std::int32_t root, test::BTreeTestStore& store) {
  std::size_t pages = 0;
  std::int32_t first = root;
  for (int level = 0; level < 32; ++level) {
    std::int32_t no = first, prev = -1, next_first = -1;
    bool leaf = false;
    while (no != -1) {
      TKVTPage* page = store.GetIndexPage(no);
      TKVTBTreePage v(page, tree.KeyRef());
      EXPECT_EQ(v.LeftPageNo(), prev) << "page " << no;
      if (prev == -1 && !v.IsLeaf() && v.EntryCount() > 0) next_first = v.ChildPageNo(0);
      if (level > 0) {
        EXPECT_FALSE(v.IsRoot());
      }
      leaf = v.IsLeaf();
      prev = no;
      no = v.RightPageNo();
      store.ReleaseIndexPage(page);
      ++pages;
    }
    if (leaf) return pages;
    first = next_first;
  }
  ADD_FAILURE() << "tree deeper than 32 levels";
  return pages;
}

struct ModelCase {
  const char* name;
  std::uint16_t page_size;
  bool descending;
  int key_range;        // 0: ascending keys
  int null_percent;
  int steps;
};

class BTreeModel : public ::testing::TestWithParam<ModelCase> {};

TEST_P(BTreeModel, MatchesAMultisetUnderRandomChanges) {
  const ModelCase c = GetParam();
  TwoColumnKey k(c.descending);
  test::BTreeTestStore store(c.page_size);
  TKVTBTree tree(store, k.ref);
  const std::int32_t root = tree.CreateRoot();
  std::vector<Entry> model;
  std::mt19937 rng(12345);
  std::int32_t next_key = 0;
  std::uint16_t next_item = 0;
  std::int32_t next_page = 1;
  const auto random_key = [&]() {
    std::optional<std::int32_t> a;
    if (static_cast<int>(rng() % 100) >= c.null_percent)
      a = c.key_range == 0 ? next_key++ : static_cast<std::int32_t>(rng() % c.key_range);
    return k.make(a, static_cast<std::int16_t>(c.key_range == 0 ? 0 : rng() % 3));
  };
  const auto new_rid = [&]() {
    if (++next_item == 200) {
      next_item = 0;
      ++next_page;
    }
    return TKVTRecordID{next_page, next_item};
  };

  for (int step = 0; step < c.steps; ++step) {
    SCOPED_TRACE(step);
    // Grow for the first 60% of the steps, then shrink to empty.
    const bool growing = step < c.steps * 6 / 10;
    const unsigned op = rng() % 10;
    if (model.empty() || (growing ? op < 6 : op < 1)) {
      Entry e{random_key(), new_rid()};
      tree.InsertLeafEntry(root, e.key.data(), e.rid);
      model.push_back(e);
    } else if (op < 8 || !growing) {
      const std::size_t i = rng() % model.size();
      ASSERT_TRUE(tree.DeleteLeafEntry(root, model[i].key.data(), model[i].rid));
      model[i] = model.back();
      model.pop_back();
    } else {
      // Update: the entry moves from its old key to a new one.
      const std::size_t i = rng() % model.size();
      Entry moved{random_key(), model[i].rid};
      ASSERT_TRUE(tree.DeleteLeafEntry(root, model[i].key.data(), model[i].rid));
      tree.InsertLeafEntry(root, moved.key.data(), moved.rid);
      model[i] = moved;
    }
    ASSERT_NO_THROW(tree.CheckIntegrity(root));
    ASSERT_EQ(store.held_count(), 0u);
    if (step % 7 == 0 || step + 1 == c.steps) {
      std::vector<Entry> got = scan(tree, root, store);
      for (std::size_t j = 1; j < got.size(); ++j)
        ASSERT_LE(k.ref.CompareKeys(got[j - 1].key.data(), got[j].key.data()), 0);
      std::vector<Entry> want = model;
      std::sort(got.begin(), got.end(), entry_less);
      std::sort(want.begin(), want.end(), entry_less);
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t j = 0; j < got.size(); ++j) {
        ASSERT_EQ(got[j].key, want[j].key);
        ASSERT_EQ(got[j].rid, want[j].rid);
      }
      ASSERT_EQ(check_levels(tree, root, store), store.page_count());
    }
    ASSERT_EQ(store.held_count(), 0u);
  }
  // Drain: the tree never loses a level, so one empty page per level stays.
  for (const Entry& e : model) {
    ASSERT_TRUE(tree.DeleteLeafEntry(root, e.key.data(), e.rid));
    ASSERT_NO_THROW(tree.CheckIntegrity(root));
  }
  EXPECT_TRUE(scan(tree, root, store).empty());
  EXPECT_EQ(check_levels(tree, root, store), store.page_count());
  EXPECT_LE(store.page_count(), 6u);
  EXPECT_EQ(store.held_count(), 0u);
  EXPECT_EQ(store.bad_releases(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, BTreeModel,
    ::testing::Values(ModelCase{"ascending", 256, false, 0, 0, 3000},
                      ModelCase{"ascending_desc_column", 256, true, 0, 5, 3000},
                      ModelCase{"random", 256, false, 400, 10, 4000},
                      ModelCase{"random_desc_nulls", 256, true, 400, 20, 4000},
                      ModelCase{"heavy_duplicates", 256, false, 3, 10, 4000},
                      ModelCase{"heavy_duplicates_desc", 256, true, 2, 30, 3000},
                      ModelCase{"random_small_page", 128, false, 1000, 5, 3000}),
    [](const ::testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });

// Positions by condition agree with the model for every operator, first
// and last, with keys below, inside and above the stored ones.
TEST(BTreeOperations, FindsByEveryCondition) {
  for (bool descending : {false, true}) {
    SCOPED_TRACE(descending);
    TwoColumnKey k(descending);
    test::BTreeTestStore store(256);
    TKVTBTree tree(store, k.ref);
    const std::int32_t root = tree.CreateRoot();
    std::vector<Key> keys;
    std::mt19937 rng(7);
    for (std::uint16_t i = 0; i < 600; ++i) {
      std::optional<std::int32_t> a;
      if (rng() % 10 != 0) a = static_cast<std::int32_t>(rng() % 60) * 2;
      keys.push_back(k.make(a, 0));
      tree.InsertLeafEntry(root, keys.back().data(), TKVTRecordID{1, i});
    }
    std::vector<Key> sorted = keys;
    std::stable_sort(sorted.begin(), sorted.end(), [&](const Key& x, const Key& y) {
      return k.ref.CompareKeys(x.data(), y.data()) < 0;
    });
    const auto matches = [&](const Key& key, const Key& probe, TKVTSearchCondition op) {
      const int c = k.ref.CompareKeys(key.data(), probe.data());
      switch (op) {
        case scEqual: return c == 0;
        case scLower: return c < 0;
        case scGreater: return c > 0;
        case scLowerEqual: return c <= 0;
        case scGreaterEqual: return c >= 0;
        default: return true;
      }
    };
    std::vector<Key> probes = {k.make(std::nullopt, 0), k.make(-5, 0), k.make(500, 0)};
    for (std::int32_t v = 0; v < 121; v += 7) probes.push_back(k.make(v, 0));
    for (const Key& probe : probes) {
      for (TKVTSearchCondition op : {scNone, scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual}) {
        for (bool first : {true, false}) {
          SCOPED_TRACE(::testing::Message() << "op " << int(op) << " first " << first);
          std::optional<std::size_t> want;
          for (std::size_t i = 0; i < sorted.size(); ++i)
            if (matches(sorted[i], probe, op) && (!want || !first)) want = i;
          TKVTKeyPath path;
          BTreeLeafCopy copy;
          copy.taken = true;  // a descent that finds nothing clears it
          const bool found = tree.FindByCondition(root, first, probe.data(), op, path, &copy);
          ASSERT_EQ(found, want.has_value());
          EXPECT_EQ(copy.taken, found);
          if (!found) continue;
          // The found entry's key is the wanted one, and it is the edge of
          // the matching run: one step further leaves it.
          const TKVTKeyPathItem& leaf = path.Items[static_cast<std::size_t>(path.Count - 1)];
          TKVTPage* page = store.GetIndexPage(leaf.PageNo);
          const TKVTBTreePage view(page, k.ref);
          const Key got(view.GetPKey(leaf.EntryNo), view.GetPKey(leaf.EntryNo) + k.ref.KeySize());
          // The descent's copy: the whole entry (key and record id) and the
          // leaf's first and last entries, as the leaf holds them.
          const auto size = static_cast<std::size_t>(view.EntrySize());
          const auto bytes = [&](std::int32_t i) {
            return std::vector<std::byte>(view.GetPKey(i), view.GetPKey(i) + size);
          };
          EXPECT_EQ(copy.page_no, leaf.PageNo);
          EXPECT_EQ(copy.entry_no, leaf.EntryNo);
          EXPECT_EQ(copy.entry_count, view.EntryCount());
          EXPECT_EQ(copy.entry, bytes(leaf.EntryNo));
          std::vector<std::byte> bounds = bytes(0);
          const std::vector<std::byte> last = bytes(view.EntryCount() - 1);
          bounds.insert(bounds.end(), last.begin(), last.end());
          EXPECT_EQ(copy.bounds, bounds);
          // A copy whose buffers held entries of another size (a reused
          // one) ends the same.
          BTreeLeafCopy reused;
          reused.entry.assign(3 * size, std::byte{0x5A});
          reused.bounds.assign(1, std::byte{0x5A});
          TKVTKeyPath again;
          ASSERT_TRUE(tree.FindByCondition(root, first, probe.data(), op, again, &reused));
          EXPECT_EQ(reused.entry, copy.entry);
          EXPECT_EQ(reused.bounds, copy.bounds);
          store.ReleaseIndexPage(page);
          EXPECT_EQ(k.ref.CompareKeys(got.data(), sorted[*want].data()), 0);
          TKVTKeyPath step = path;
          const bool moved = first ? tree.PriorPosition(step) : tree.NextPosition(step);
          if (moved) {
            const TKVTKeyPathItem& s = step.Items[static_cast<std::size_t>(step.Count - 1)];
            TKVTPage* p2 = store.GetIndexPage(s.PageNo);
            const Key beyond(TKVTBTreePage(p2, k.ref).GetPKey(s.EntryNo),
                             TKVTBTreePage(p2, k.ref).GetPKey(s.EntryNo) + k.ref.KeySize());
            store.ReleaseIndexPage(p2);
            EXPECT_FALSE(matches(beyond, probe, op));
          }
        }
      }
    }
    EXPECT_EQ(store.held_count(), 0u);
  }
}

// A key of one ascending integer column is searched by its value on the
// page (the entries' spread guides where it looks first): whatever the
// spread (even, clustered at one end, long runs of one value, NULLs, the
// type's extremes, whose distance passes the signed range), every
// condition finds what a sorted model says, at the edge of its run. Pages
// of 4,096 bytes hold a few hundred entries, so guesses are made.
template <typename T>
void check_integer_key_spreads(TKVTBaseFieldType type) {
  using Limits = std::numeric_limits<T>;
  struct Spread {
    const char* name;
    std::function<std::optional<T>(int)> value;  // of entry i (none: NULL)
  };
  const std::vector<Spread> spreads = {
      {"dense counter", [](int i) { return T(i + 1); }},
      {"every third", [](int i) { return T(3 * i); }},
      {"clustered low, a few far", [](int i) { return i % 50 == 0 ? T(i) * 100000 : T(i % 50); }},
      {"squares", [](int i) { return T(i) * T(i); }},
      {"runs of forty", [](int i) { return T(i / 40); }},
      {"nulls first", [](int i) { return i % 4 == 0 ? std::nullopt : std::optional<T>(i); }},
      {"type extremes",
       [](int i) {
         if (i % 3 == 0) return Limits::min() + T(i);
         if (i % 3 == 1) return Limits::max() - T(i);
         return T(i - 500);
       }},
  };
  for (const Spread& spread : spreads) {
    SCOPED_TRACE(spread.name);
    TKVTBTreeKeyRef ref;
    ref.AddPart(0, 1, sizeof(T), type, false, false);
    ASSERT_EQ(ref.IntegerKeyBytes(), static_cast<std::int32_t>(sizeof(T)));
    const auto make = [&](std::optional<T> v) {
      Key k(static_cast<std::size_t>(ref.KeySize()), std::byte{0});
      if (v) {
        std::memcpy(k.data() + 1, &*v, sizeof(T));
      } else {
        k[0] = std::byte{1};
      }
      return k;
    };
    test::BTreeTestStore store(4096);
    TKVTBTree tree(store, ref);
    const std::int32_t root = tree.CreateRoot();
    std::vector<std::optional<T>> model;
    for (int i = 0; i < 1500; ++i) {
      model.push_back(spread.value(i));
      tree.InsertLeafEntry(root, make(model.back()).data(),
                           TKVTRecordID{1 + i / 200, static_cast<std::uint16_t>(i % 200)});
    }
    // NULL first, then by value.
    std::sort(model.begin(), model.end());
    std::vector<std::optional<T>> probes = {std::nullopt, Limits::min(), Limits::max()};
    for (std::size_t i = 0; i < model.size(); i += 37) {
      if (!model[i]) continue;
      probes.push_back(model[i]);
      if (*model[i] != Limits::max()) probes.push_back(*model[i] + 1);
      if (*model[i] != Limits::min()) probes.push_back(*model[i] - 1);
    }
    for (const std::optional<T>& probe : probes) {
      const Key key = make(probe);
      for (const TKVTSearchCondition op : {scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual}) {
        for (const bool first : {true, false}) {
          SCOPED_TRACE(::testing::Message() << "probe " << (probe ? std::to_string(*probe) : "NULL")
                                            << " op " << int(op) << " first " << first);
          const auto matches = [&](const std::optional<T>& v) {
            const bool less = v < probe, greater = probe < v;
            switch (op) {
              case scEqual: return !less && !greater;
              case scLower: return less;
              case scGreater: return greater;
              case scLowerEqual: return !greater;
              default: return !less;
            }
          };
          std::optional<std::size_t> want;
          for (std::size_t i = 0; i < model.size(); ++i)
            if (matches(model[i]) && (!want || !first)) want = i;
          TKVTKeyPath path;
          ASSERT_EQ(tree.FindByCondition(root, first, key.data(), op, path), want.has_value());
          if (!want) continue;
          // The entry found holds the wanted value and is the run's edge.
          const TKVTKeyPathItem& leaf = path.Items[static_cast<std::size_t>(path.Count - 1)];
          TKVTPage* page = store.GetIndexPage(leaf.PageNo);
          const Key got(TKVTBTreePage(page, ref).GetPKey(leaf.EntryNo),
                        TKVTBTreePage(page, ref).GetPKey(leaf.EntryNo) + ref.KeySize());
          store.ReleaseIndexPage(page);
          EXPECT_EQ(got, make(model[*want]));
          TKVTKeyPath step = path;
          if (first ? tree.PriorPosition(step) : tree.NextPosition(step)) {
            const TKVTKeyPathItem& s = step.Items[static_cast<std::size_t>(step.Count - 1)];
            TKVTPage* p2 = store.GetIndexPage(s.PageNo);
            const std::byte* beyond = TKVTBTreePage(p2, ref).GetPKey(s.EntryNo);
            std::optional<T> v;
            if (beyond[0] == std::byte{0}) {
              T x;
              std::memcpy(&x, beyond + 1, sizeof x);
              v = x;
            }
            store.ReleaseIndexPage(p2);
            EXPECT_FALSE(matches(v));
          }
        }
      }
    }
    EXPECT_EQ(store.held_count(), 0u);
  }
}

TEST(BTreeOperations, FindsIntegerKeysWhateverTheirSpreadOnThePage) {
  check_integer_key_spreads<std::int32_t>(bftSignedInt32);
  check_integer_key_spreads<std::int64_t>(bftSignedInt64);
}

// 38 entries of 108 bytes into an empty root leaf of a 4096-byte page: the
// root splits at the 38th into a node of two entries over 19 + 19.
TEST(BTreeOperations, SplitsTheRootAsTheLayoutRequires) {
  TKVTBTreeKeyRef ref;
  ref.AddPart(0, 1, 101, bftChar, false, true);
  test::BTreeTestStore store(4096);
  TKVTBTree tree(store, ref);
  const std::int32_t root = tree.CreateRoot();
  for (std::uint16_t i = 0; i < 38; ++i) {
    Key key(102, std::byte{0});
    const std::string name = "name" + std::to_string(100 + i);
    std::memcpy(key.data() + 1, name.data(), name.size());
    tree.InsertLeafEntry(root, key.data(), TKVTRecordID{5, i});
    if (i == 36) {
      ASSERT_EQ(store.page_count(), 1u);
    }
  }
  ASSERT_EQ(store.page_count(), 3u);
  const std::vector<std::byte>& r = store.image(root);
  TKVTPage* rp = store.GetIndexPage(root);
  TKVTBTreePage rv(rp, ref);
  EXPECT_TRUE(rv.IsRoot());
  EXPECT_FALSE(rv.IsLeaf());
  ASSERT_EQ(rv.EntryCount(), 2);
  EXPECT_TRUE(std::all_of(r.begin() + 18, r.begin() + 18 + 102,
                          [](std::byte b) { return b == std::byte{0}; }));
  TKVTPage* lp = store.GetIndexPage(rv.ChildPageNo(0));
  TKVTPage* rp2 = store.GetIndexPage(rv.ChildPageNo(1));
  TKVTBTreePage l(lp, ref), rr(rp2, ref);
  EXPECT_EQ(l.EntryCount(), 19);
  EXPECT_EQ(rr.EntryCount(), 19);
  EXPECT_TRUE(l.IsLeaf());
  EXPECT_FALSE(l.IsRoot());
  EXPECT_EQ(l.LeftPageNo(), -1);
  EXPECT_EQ(l.RightPageNo(), rr.PageNo());
  EXPECT_EQ(rr.LeftPageNo(), l.PageNo());
  EXPECT_EQ(rr.RightPageNo(), -1);
  EXPECT_EQ(0, std::memcmp(rv.GetPKey(1), rr.GetPKey(0), 102));
  EXPECT_TRUE(l.HasKeys());
  EXPECT_FALSE(l.HasSuffixes());
  store.ReleaseIndexPage(lp);
  store.ReleaseIndexPage(rp2);
  store.ReleaseIndexPage(rp);
  tree.CheckIntegrity(root);

  // Freeing leaves only the root.
  tree.FreeAllPages(root);
  EXPECT_EQ(store.page_count(), 1u);
  EXPECT_EQ(store.held_count(), 0u);
}

// Entry counts of the leaves from the first to the last.
std::vector<std::int32_t> leaf_counts(TKVTBTree& tree, std::int32_t root,
                                      test::BTreeTestStore& store) {
  std::int32_t no = root;
  for (bool leaf = false; !leaf;) {
    TKVTPage* page = store.GetIndexPage(no);
    const TKVTBTreePage v(page, tree.KeyRef());
    leaf = v.IsLeaf();
    if (!leaf) no = v.ChildPageNo(0);
    store.ReleaseIndexPage(page);
  }
  std::vector<std::int32_t> counts;
  for (; no != -1;) {
    TKVTPage* page = store.GetIndexPage(no);
    const TKVTBTreePage v(page, tree.KeyRef());
    counts.push_back(v.EntryCount());
    no = v.RightPageNo();
    store.ReleaseIndexPage(page);
  }
  return counts;
}

// Keys inserted in ascending order leave full pages behind them but for
// one free place (an entry appended to the last page of its level starts
// the next page with the entry before it); any other split halves the
// page, also one of the largest key of a page that has a right
// neighbour. Whatever the order of the first keys, the estimated share of
// the entries before a key holds, and keys inserted among them, deletes of
// most of them, walks both ways and lookups stay right.
// 256-byte pages: 17 leaf entries, 19 node entries.
TEST(BTreeOperations, AscendingKeysFillTheirPagesAndTheTreeStaysSound) {
  enum class Order { ascending, ascending_probed, descending, random };
  const struct {
    const char* name;
    Order order;
  } cases[] = {{"ascending", Order::ascending},
               {"ascending through the probe", Order::ascending_probed},
               {"descending", Order::descending},
               {"random", Order::random}};
  constexpr std::int32_t kKeys = 1700;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TwoColumnKey k(false);
    test::BTreeTestStore store(256);
    TKVTBTree tree(store, k.ref);
    const std::int32_t root = tree.CreateRoot();
    std::mt19937 rng(4242);
    // Even keys first, odd ones later among them; the record id follows
    // the key.
    std::vector<std::int32_t> first(kKeys);
    for (std::int32_t i = 0; i < kKeys; ++i) first[static_cast<std::size_t>(i)] = 2 * i;
    if (c.order == Order::descending) std::reverse(first.begin(), first.end());
    if (c.order == Order::random) std::shuffle(first.begin(), first.end(), rng);
    const auto rid = [](std::int32_t v) {
      return TKVTRecordID{1 + v / 200, static_cast<std::uint16_t>(v % 200)};
    };
    const auto insert = [&](std::int32_t v) {
      tree.InsertLeafEntry(root, k.make(v, 0).data(), rid(v));
    };
    TKVTBTreeInsertPlace last;
    for (const std::int32_t v : first) {
      if (c.order != Order::ascending_probed) {
        insert(v);
        continue;
      }
      const Key key = k.make(v, 0);
      TKVTBTreeInsertPlace place;
      if (!tree.AppendPlace(last, key.data(), place)) {
        ASSERT_EQ(tree.ProbeUniqueKey(root, key.data(), place), TKVTBTree::unique_probe::Missing);
      }
      ASSERT_TRUE(tree.InsertLeafEntryAt(place, key.data(), rid(v), &last));
    }
    ASSERT_NO_THROW(tree.CheckIntegrity(root));
    {
      // The share of the entries before a key, estimated from the paths.
      TKVTKeyPath start, quarter, three_quarters, end;
      ASSERT_TRUE(tree.FindByCondition(root, true, k.make(kKeys / 2, 0).data(), scEqual, quarter));
      ASSERT_TRUE(tree.FindByCondition(root, true, k.make(3 * kKeys / 2, 0).data(), scEqual,
                                       three_quarters));
      ASSERT_TRUE(tree.GetFirstPosition(root, start));
      ASSERT_TRUE(tree.GetLastPosition(root, end));
      double f1 = 0, f2 = 0;
      ASSERT_TRUE(ApproxFractionsBefore(start, quarter, three_quarters, end, f1, f2));
      EXPECT_NEAR(f1, 0.25, 0.05);
      EXPECT_NEAR(f2, 0.75, 0.05);
    }
    std::vector<std::int32_t> leaves = leaf_counts(tree, root, store);
    if (c.order == Order::ascending || c.order == Order::ascending_probed) {
      // Leaves of 16 entries (one place left free) would do, 107 of them;
      // the root's first split leaves one half full (halved splits would
      // leave about 200).
      EXPECT_LE(leaves.size(), 108u);
      EXPECT_EQ(std::count(leaves.begin() + 1, leaves.end() - 1, 16),
                static_cast<std::ptrdiff_t>(leaves.size()) - 2);
      // Keys above the largest of a leaf that has a right neighbour fill
      // its free place, then halve it: 18 entries, 9 stay.
      const std::int32_t v = 2 * (leaves[0] + leaves[1] - 1);
      const Key k1 = k.make(v, 1), k2 = k.make(v, 2);
      tree.InsertLeafEntry(root, k1.data(), rid(v));
      EXPECT_EQ(leaf_counts(tree, root, store).size(), leaves.size());
      tree.InsertLeafEntry(root, k2.data(), rid(v));
      TKVTKeyPath path;
      ASSERT_TRUE(tree.FindEntry(root, k2.data(), rid(v), path));
      const std::vector<std::int32_t> after = leaf_counts(tree, root, store);
      ASSERT_EQ(after.size(), leaves.size() + 1);
      EXPECT_EQ(after[1], 9);
      EXPECT_EQ(after[2], 9);
      EXPECT_EQ(path.Items[static_cast<std::size_t>(path.Count - 1)].EntryNo, 8);
      ASSERT_TRUE(tree.DeleteLeafEntry(root, k1.data(), rid(v)));
      ASSERT_TRUE(tree.DeleteLeafEntry(root, k2.data(), rid(v)));
    }
    // Appending and removing the largest key again and again on the last
    // leaf splits and merges it back without growing the tree.
    const std::size_t pages = store.page_count();
    for (int i = 0; i < 40; ++i) {
      insert(2 * kKeys + 1);
      ASSERT_TRUE(tree.DeleteLeafEntry(root, k.make(2 * kKeys + 1, 0).data(), rid(2 * kKeys + 1)));
      ASSERT_LE(store.page_count(), pages + 1);
    }
    std::set<std::int32_t> model(first.begin(), first.end());
    for (int i = 0; i < 600; ++i) {
      const std::int32_t v = 2 * static_cast<std::int32_t>(rng() % kKeys) + 1;
      if (model.insert(v).second) insert(v);
    }
    ASSERT_NO_THROW(tree.CheckIntegrity(root));
    // Delete all but every tenth key, in random order.
    std::vector<std::int32_t> gone;
    for (const std::int32_t v : model)
      if (v % 10 != 0) gone.push_back(v);
    std::shuffle(gone.begin(), gone.end(), rng);
    for (std::size_t i = 0; i < gone.size(); ++i) {
      ASSERT_TRUE(tree.DeleteLeafEntry(root, k.make(gone[i], 0).data(), rid(gone[i])));
      model.erase(gone[i]);
      if (i % 97 == 0) {
        ASSERT_NO_THROW(tree.CheckIntegrity(root));
      }
    }
    ASSERT_NO_THROW(tree.CheckIntegrity(root));
    EXPECT_EQ(check_levels(tree, root, store), store.page_count());
    // Forward and backward walks see the model's keys in order.
    const std::vector<Entry> fwd = scan(tree, root, store);
    ASSERT_EQ(fwd.size(), model.size());
    std::size_t i = 0;
    for (const std::int32_t v : model) {
      EXPECT_EQ(fwd[i].key, k.make(v, 0));
      EXPECT_EQ(fwd[i].rid, rid(v));
      ++i;
    }
    TKVTKeyPath path;
    ASSERT_TRUE(tree.GetLastPosition(root, path));
    for (auto it = model.rbegin(); it != model.rend(); ++it) {
      EXPECT_EQ(tree.GetReferenceAtPosition(path), rid(*it));
      EXPECT_EQ(tree.PriorPosition(path), std::next(it) != model.rend());
    }
    // Every kept key is found, no deleted one.
    for (std::int32_t v = 0; v < 2 * kKeys; ++v) {
      TKVTKeyPath at;
      EXPECT_EQ(tree.FindByCondition(root, true, k.make(v, 0).data(), scEqual, at),
                model.count(v) == 1)
          << v;
    }
    EXPECT_EQ(store.held_count(), 0u);
    EXPECT_EQ(store.bad_releases(), 0);
  }
}

// A unique key probed once: an existing key is found, a missing one is
// inserted where the probe left it, a key that a node still holds as a
// separator (its entry deleted) is left to the usual search, and a place
// the tree changed under is refused without a change. The tree stays
// sound and equal to the model set throughout.
TEST(BTreeOperations, ProbedUniqueKeysGoWhereTheProbeFoundThem) {
  TwoColumnKey k(false);
  test::BTreeTestStore store(256);
  TKVTBTree tree(store, k.ref);
  const std::int32_t root = tree.CreateRoot();
  std::set<std::int32_t> model;
  std::mt19937 rng(99);
  int found = 0, missing = 0, unsure = 0, refused = 0;
  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE(step);
    const auto v = static_cast<std::int32_t>(rng() % 1500);
    const Key key = k.make(v, 0);
    if (rng() % 5 == 0 && !model.empty()) {
      // Deletes leave separators of keys no entry holds any more.
      const std::int32_t gone = *model.lower_bound(v % (*model.rbegin() + 1));
      const Key g = k.make(gone, 0);
      ASSERT_TRUE(tree.DeleteLeafEntry(root, g.data(), TKVTRecordID{gone + 1, 0}));
      model.erase(gone);
      continue;
    }
    TKVTBTreeInsertPlace place;
    switch (tree.ProbeUniqueKey(root, key.data(), place)) {
      case TKVTBTree::unique_probe::Found:
        ++found;
        ASSERT_EQ(model.count(v), 1u);
        break;
      case TKVTBTree::unique_probe::Unsure: {
        ++unsure;
        TKVTKeyPath path;
        ASSERT_EQ(tree.FindByCondition(root, true, key.data(), scEqual, path), model.count(v) == 1);
        break;
      }
      case TKVTBTree::unique_probe::Missing: {
        ++missing;
        ASSERT_EQ(model.count(v), 0u);
        if (step % 4 == 0 && v > 0 && model.count(v - 1) == 0) {
          // Another key lands in the place's leaf first: the place is stale.
          const Key other = k.make(v - 1, 0);
          TKVTBTreeInsertPlace other_place;
          if (tree.ProbeUniqueKey(root, other.data(), other_place) ==
                  TKVTBTree::unique_probe::Missing &&
              other_place.LeafPageNo == place.LeafPageNo) {
            tree.InsertLeafEntry(root, other.data(), TKVTRecordID{v, 0});
            model.insert(v - 1);
            const std::vector<Entry> before = scan(tree, root, store);
            if (!tree.InsertLeafEntryAt(place, key.data(), TKVTRecordID{v + 1, 0})) {
              ++refused;
              ASSERT_EQ(scan(tree, root, store).size(), before.size());
              tree.InsertLeafEntry(root, key.data(), TKVTRecordID{v + 1, 0});
            }
            model.insert(v);
            break;
          }
        }
        ASSERT_TRUE(tree.InsertLeafEntryAt(place, key.data(), TKVTRecordID{v + 1, 0}));
        model.insert(v);
        break;
      }
    }
    ASSERT_NO_THROW(tree.CheckIntegrity(root));
    ASSERT_EQ(store.held_count(), 0u);
  }
  const std::vector<Entry> got = scan(tree, root, store);
  ASSERT_EQ(got.size(), model.size());
  std::size_t i = 0;
  for (const std::int32_t v : model) {
    EXPECT_EQ(got[i].key, k.make(v, 0));
    EXPECT_EQ(got[i].rid, (TKVTRecordID{v + 1, 0}));
    ++i;
  }
  EXPECT_EQ(check_levels(tree, root, store), store.page_count());
  EXPECT_GT(found, 0);
  EXPECT_GT(missing, 0);
  EXPECT_GT(unsure, 0);
  EXPECT_GT(refused, 0);
}

TEST(BTreeOperations, EqualKeysAndMissingEntries) {
  TwoColumnKey k(false);
  test::BTreeTestStore store(256);
  TKVTBTree tree(store, k.ref);
  const std::int32_t root = tree.CreateRoot();
  const Key same = k.make(5, 1);
  for (std::uint16_t i = 0; i < 100; ++i) tree.InsertLeafEntry(root, same.data(), {3, i});
  TKVTKeyPath path;
  EXPECT_TRUE(tree.FindEntry(root, same.data(), {3, 42}, path));
  EXPECT_EQ(tree.GetReferenceAtPosition(path), (TKVTRecordID{3, 42}));
  EXPECT_FALSE(tree.FindEntry(root, same.data(), {3, 100}, path));
  EXPECT_FALSE(tree.DeleteLeafEntry(root, same.data(), {3, 100}));
  EXPECT_FALSE(tree.DeleteLeafEntry(root, k.make(6, 1).data(), {3, 1}));
  EXPECT_TRUE(tree.DeleteLeafEntry(root, same.data(), {3, 42}));
  EXPECT_FALSE(tree.FindEntry(root, same.data(), {3, 42}, path));
  EXPECT_EQ(scan(tree, root, store).size(), 99u);
  Key first(8), last(8);
  tree.GetFirstKey(root, first.data());
  tree.GetLastKey(root, last.data());
  EXPECT_EQ(first, same);
  EXPECT_EQ(last, same);
  EXPECT_FALSE(TKVTBTree(store, k.ref).GetFirstPosition(tree.CreateRoot(), path));
}

// Equal keys stored in another order than record-id order (as a tree
// written elsewhere may hold them) are still found and deleted.
TEST(BTreeOperations, FindsEqualKeysStoredInAnyOrder) {
  TwoColumnKey k(false);
  test::BTreeTestStore store(256);
  TKVTBTree tree(store, k.ref);
  const std::int32_t root = tree.CreateRoot();
  const Key same = k.make(9, 0);
  for (std::uint16_t i = 0; i < 12; ++i) tree.InsertLeafEntry(root, same.data(), {2, i});
  // Reverse the record ids in the leaf (entries of 14 bytes from byte 18).
  std::vector<std::byte>& leaf = store.image(root);
  for (std::uint16_t i = 0; i < 12; ++i) StoreRecordID({2, static_cast<std::uint16_t>(11 - i)}, leaf.data() + 18 + 14 * i + 8);
  for (std::uint16_t i : {std::uint16_t{0}, std::uint16_t{5}, std::uint16_t{11}}) {
    SCOPED_TRACE(i);
    TKVTKeyPath path;
    ASSERT_TRUE(tree.FindEntry(root, same.data(), {2, i}, path));
    EXPECT_EQ(tree.GetReferenceAtPosition(path), (TKVTRecordID{2, i}));
  }
  for (std::uint16_t i = 0; i < 12; ++i) EXPECT_TRUE(tree.DeleteLeafEntry(root, same.data(), {2, i}));
  EXPECT_TRUE(scan(tree, root, store).empty());
}

TEST(BTreeOperations, RefusesAKeyTooLongForTwoEntriesAndKeepsTheTree) {
  TKVTBTreeKeyRef ref;
  ref.AddPart(0, 1, 119, bftChar, false, false);  // leaf entry 126 bytes
  test::BTreeTestStore store(256);
  TKVTBTree tree(store, ref);
  const std::int32_t root = tree.CreateRoot();
  Key a(120, std::byte{0}), b(120, std::byte{0});
  a[1] = std::byte{'a'};
  b[1] = std::byte{'b'};
  tree.InsertLeafEntry(root, a.data(), {1, 1});
  EXPECT_KVT_ERROR(tree.InsertLeafEntry(root, b.data(), {1, 2}), 20080);
  EXPECT_EQ(store.page_count(), 1u);
  EXPECT_EQ(store.held_count(), 0u);
  EXPECT_EQ(scan(tree, root, store).size(), 1u);
  EXPECT_TRUE(tree.DeleteLeafEntry(root, a.data(), {1, 1}));
}

TEST(BTreeOperations, ReportsDamagedTrees) {
  // 18 entries on 256-byte pages (17 fit): a root node over 9 + 9.
  // Node entries: 8 key bytes, then the child page number (12 bytes).
  TwoColumnKey k(false);
  const auto set_child = [](std::vector<std::byte>& r, int entry, std::int32_t child) {
    std::memcpy(r.data() + 18 + 12 * entry + 8, &child, 4);
  };
  const auto child_of = [](const std::vector<std::byte>& r, int entry) {
    std::int32_t c;
    std::memcpy(&c, r.data() + 18 + 12 * entry + 8, 4);
    return c;
  };
  const auto set_separator = [](std::vector<std::byte>& r, int entry, std::int32_t v) {
    std::memcpy(r.data() + 18 + 12 * entry + 1, &v, 4);
  };
  struct Damage {
    const char* name;
    std::function<void(std::vector<std::byte>&, std::int32_t)> apply;
    std::int32_t code;
  };
  const std::vector<Damage> damages = {
      {"node without entries", [](std::vector<std::byte>& r, std::int32_t) { r[14] = std::byte{0}; },
       20081},
      {"entry count beyond the page",
       [](std::vector<std::byte>& r, std::int32_t) { r[14] = std::byte{40}; }, 20081},
      {"child pointing back at the root (a cycle)",
       [&](std::vector<std::byte>& r, std::int32_t root) { set_child(r, 1, root); }, 20034},
      {"children swapped",
       [&](std::vector<std::byte>& r, std::int32_t) {
         const std::int32_t a = child_of(r, 0), b = child_of(r, 1);
         set_child(r, 0, b);
         set_child(r, 1, a);
       },
       20034},
      {"separator below the keys of the left child",
       [&](std::vector<std::byte>& r, std::int32_t) { set_separator(r, 1, -100); }, 20030},
      {"separator above the keys of its child",
       [&](std::vector<std::byte>& r, std::int32_t) { set_separator(r, 1, 1000); }, 20031},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    test::BTreeTestStore store(256);
    TKVTBTree tree(store, k.ref);
    const std::int32_t root = tree.CreateRoot();
    for (std::uint16_t i = 0; i < 18; ++i) tree.InsertLeafEntry(root, k.make(i, 0).data(), {1, i});
    ASSERT_EQ(store.page_count(), 3u);
    ASSERT_NO_THROW(tree.CheckIntegrity(root));
    d.apply(store.image(root), root);
    EXPECT_KVT_ERROR(tree.CheckIntegrity(root), d.code);
    EXPECT_EQ(store.held_count(), 0u);
  }
  // A leaf whose keys are out of order.
  test::BTreeTestStore store(256);
  TKVTBTree tree(store, k.ref);
  const std::int32_t root = tree.CreateRoot();
  for (std::uint16_t i = 0; i < 5; ++i) tree.InsertLeafEntry(root, k.make(i, 0).data(), {1, i});
  const std::int32_t big = 99;
  std::memcpy(store.image(root).data() + 18 + 1, &big, 4);
  EXPECT_KVT_ERROR(tree.CheckIntegrity(root), 20028);
}

// Deleting D entries of one key in record order: the work per delete must
// grow only slowly with D: 4x the entries may cost up to 8x the page reads
// (a quadratic search would cost 16x; the direct descent measures ~5.8x).
TEST(BTreeOperations, DeletingManyEntriesOfOneKeyIsNotQuadratic) {
  const auto reads_for = [](std::uint16_t count) {
    TwoColumnKey k(false);
    test::BTreeTestStore store(4096);
    TKVTBTree tree(store, k.ref);
    const std::int32_t root = tree.CreateRoot();
    const Key key = k.make(7, 0);
    for (std::uint16_t i = 0; i < count; ++i) tree.InsertLeafEntry(root, key.data(), {1, i});
    const long before = store.reads();
    for (std::uint16_t i = 0; i < count; ++i)
      EXPECT_TRUE(tree.DeleteLeafEntry(root, key.data(), {1, i}));
    EXPECT_EQ(scan(tree, root, store).size(), 0u);
    return store.reads() - before;
  };
  const long small = reads_for(2500);
  const long large = reads_for(10000);
  RecordProperty("reads_2500", std::to_string(small));
  RecordProperty("reads_10000", std::to_string(large));
  EXPECT_LT(large, small * 8) << small << " " << large;
}

}  // namespace
}  // namespace KVTBTree_test
}  // namespace kvt

// The index walk of the database verifier: silent on a sound tree (and it
// lists every page once), and each kind of damage reported.
#include "engine/storage/tests/index_verifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/tests/btree_test_store.h"

namespace kvt {
namespace index_verifier_test {
namespace {

// A tree of 120 entries (key: one int32) on 256-byte pages: a root node
// over about a dozen leaves.
struct SmallTree {
  SmallTree() {
    // The key is 5 bytes: byte 0 stays zero and the int32 goes in bytes 1 to 4, matching the
    // memcpy below.
    ref.AddPart(0, 1, 4, bftSignedInt32, false, false);
    TKVTBTree tree(store, ref);
    root = tree.CreateRoot();
    for (std::uint16_t i = 0; i < 120; ++i) {
      std::vector<std::byte> key(5, std::byte{0});
      // Keys 0, 3, …, 357 rise with i, so each insert lands after the previous one.
      const std::int32_t v = i * 3;
      std::memcpy(key.data() + 1, &v, 4);
      // Ids i 0–39 go on page 10, 40–79 on 11 and 80–119 on 12; the item number is i, so all 120
      // ids differ.
      const TKVTRecordID id{10 + i / 40, i};
      tree.InsertLeafEntry(root, key.data(), id);
      rows.push_back(id);
    }
  }
  test::IndexWalkReport walk(const std::vector<TKVTRecordID>& live) {
    // is_live and live_rows come from the same list, so a case that edits `live` changes both
    // sides of the check.
    const std::set<std::pair<std::int32_t, std::uint16_t>> set = [&] {
      std::set<std::pair<std::int32_t, std::uint16_t>> s;
      for (const auto& r : live) s.insert({r.PageNo, r.PageItemNo});
      return s;
    }();
    return test::walk_index(
        store, ref, root,
        [&](const TKVTRecordID& id) { return set.count({id.PageNo, id.PageItemNo}) != 0; }, live);
  }
  // Pages of the tree's leaf level, left to right.
  std::vector<std::int32_t> leaves() {
    std::vector<std::int32_t> out;
    std::int32_t no = root;
    for (;;) {
      // Goes down through child 0 to the leftmost leaf. Each page is released before moving on, so
      // held_count stays 0.
      TKVTPage* p = store.GetIndexPage(no);
      TKVTBTreePage v(p, ref);
      const bool leaf = v.IsLeaf();
      const std::int32_t child = leaf ? -1 : v.ChildPageNo(0);
      store.ReleaseIndexPage(p);
      if (leaf) break;
      no = child;
    }
    while (no != -1) {
      out.push_back(no);
      TKVTPage* p = store.GetIndexPage(no);
      // The leaf level ends at right link -1.
      no = TKVTBTreePage(p, ref).RightPageNo();
      store.ReleaseIndexPage(p);
    }
    return out;
  }

  test::BTreeTestStore store{256};
  TKVTBTreeKeyRef ref;
  std::int32_t root = -1;
  std::vector<TKVTRecordID> rows;
};

// Matches a substring of any fault, so a case only needs the fixed part of the message.
bool mentions(const test::IndexWalkReport& r, const std::string& text) {
  return std::any_of(r.faults.begin(), r.faults.end(),
                     [&](const std::string& f) { return f.find(text) != std::string::npos; });
}

TEST(IndexVerifier, SoundTreeHasNoFaultsAndListsEveryPageOnce) {
  SmallTree t;
  const test::IndexWalkReport r = t.walk(t.rows);
  // The message is streamed only when ok() fails, so front() then sees a non-empty list.
  EXPECT_TRUE(r.ok()) << r.faults.front();
  // Equal counts mean every page in the store belongs to this tree and the walk visited them all.
  EXPECT_EQ(r.pages.size(), t.store.page_count());
  EXPECT_EQ(r.pages.front(), t.root);
  EXPECT_EQ(std::set<std::int32_t>(r.pages.begin(), r.pages.end()).size(), r.pages.size());
  // The damage cases below index up to l[5], so at least 6 leaves are needed.
  EXPECT_GE(t.leaves().size(), 6u);
  EXPECT_EQ(t.store.held_count(), 0u);
  // An index without pages: fine without rows, every row missing with.
  EXPECT_TRUE(test::walk_index(t.store, t.ref, -1, [](const TKVTRecordID&) { return true; }, {}).ok());
  // With no tree, each of the 120 rows gives one "has 0 entries" fault.
  EXPECT_EQ(test::walk_index(t.store, t.ref, -1, [](const TKVTRecordID&) { return true; }, t.rows)
                .faults.size(),
            t.rows.size());
}

TEST(IndexVerifier, ReportsEachKindOfDamage) {
  struct Case {
    const char* name;
    std::function<void(SmallTree&, std::vector<TKVTRecordID>&)> damage;
    const char* expect;
  };
  const auto set_link = [](SmallTree& t, std::int32_t page, std::size_t off, std::int32_t v) {
    // Writes a 4-byte page number straight into the stored page image, bypassing the tree code.
    std::memcpy(t.store.image(page).data() + off, &v, 4);
  };
  const Case cases[] = {
      {"right link skips a leaf",
       [&](SmallTree& t, std::vector<TKVTRecordID>&) {
         const auto l = t.leaves();
         // Following the case name, leaf l[2] now links to l[4], so l[3] is skipped.
         set_link(t, l[2], 6, l[4]);
       },
       "right link"},
      {"left link points elsewhere",
       [&](SmallTree& t, std::vector<TKVTRecordID>&) {
         const auto l = t.leaves();
         set_link(t, l[5], 2, l[1]);
       },
       "left link"},
      {"entry of a row that is gone",
       [](SmallTree&, std::vector<TKVTRecordID>& live) { live.erase(live.begin() + 7); },
       "names no live row"},
      {"live row without entry",
       [](SmallTree&, std::vector<TKVTRecordID>& live) { live.push_back({99, 1}); },
       "has 0 entries"},
      {"row with two entries",
       [](SmallTree& t, std::vector<TKVTRecordID>&) {
         const auto l = t.leaves();
         // The first leaf's entry 1 takes the record id of its entry 0.
         std::vector<std::byte>& img = t.store.image(l[0]);
         // Entry 1's own row then has 0 entries as well, so two faults are expected and the check
         // matches the "has 2" one.
         std::memcpy(img.data() + 18 + 11 + 5, img.data() + 18 + 5, 6);
       },
       "has 2 entries"},
      {"child page that does not exist",
       [](SmallTree& t, std::vector<TKVTRecordID>&) {
         const std::int32_t bogus = 9999;
         // Page 9999 is far past the few pages this tree uses.
         std::memcpy(t.store.image(t.root).data() + 18 + 9 + 5, &bogus, 4);
       },
       "cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh tree, so damage from one case never carries into the next.
    SmallTree t;
    std::vector<TKVTRecordID> live = t.rows;
    c.damage(t, live);
    const test::IndexWalkReport r = t.walk(live);
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(mentions(r, c.expect)) << (r.faults.empty() ? std::string("no fault") : r.faults.front());
    // Even on a damaged tree, the walk must release every page it read.
    EXPECT_EQ(t.store.held_count(), 0u);
  }
}

}  // namespace
}  // namespace index_verifier_test
}  // namespace kvt

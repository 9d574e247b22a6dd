// The page-number map against std::map as a model.
#include "engine/storage/page_no_map.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <stdexcept>

namespace kvt {
namespace page_no_map_test {

TKVTPage* fake_page(std::int32_t n) {
  return reinterpret_cast<TKVTPage*>(static_cast<std::uintptr_t>(n) * 16 + 16);
}

void expect_same(const PageNoMap& map, const std::map<std::int32_t, TKVTPage*>& model) {
  ASSERT_EQ(map.size(), model.size());
  std::map<std::int32_t, TKVTPage*> seen;
  for (const auto& [no, page, hint] : map) EXPECT_TRUE(seen.emplace(no, page).second) << no;
  EXPECT_EQ(seen, model);
}

// Random inserts, replacements, lookups and erases over a small key range
// (so that erased slots are met again and the array is rebuilt both for
// growth and for tombstones), then a walk that erases every other entry
// as it goes: no entry may be skipped or visited twice.
TEST(PageNoMap, MatchesAMapThroughGrowthAndTombstones) {
  PageNoMap map;
  std::map<std::int32_t, TKVTPage*> model;
  std::mt19937 rng(58);
  for (int step = 0; step < 4000; ++step) {
    const auto no = static_cast<std::int32_t>(rng() % 300);
    switch (rng() % 4) {
      case 0:
      case 1: {
        const auto [it, added] = map.try_emplace(no, fake_page(no));
        EXPECT_EQ(added, model.emplace(no, fake_page(no)).second) << no;
        EXPECT_EQ(it->first, no);
        it->second = fake_page(no + step);  // replacing in place, as the cache does
        model[no] = fake_page(no + step);
        break;
      }
      case 2: {
        const auto it = map.find(no);
        const bool present = model.erase(no) == 1;
        ASSERT_EQ(it != map.end(), present) << no;
        if (present) map.erase(it);
        break;
      }
      default: {
        const auto m = model.find(no);
        EXPECT_EQ(map.get(no), m == model.end() ? nullptr : m->second) << no;
      }
    }
    if (step % 500 == 0) expect_same(map, model);
  }
  expect_same(map, model);
  bool drop = false;
  for (auto it = map.begin(); it != map.end();) {
    drop = !drop;
    if (drop) {
      model.erase(it->first);
      it = map.erase(it);
    } else {
      ++it;
    }
  }
  expect_same(map, model);
  map.clear();
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.begin(), map.end());
  EXPECT_EQ(map.get(1), nullptr);
}

TEST(PageNoMap, RefusesTheFreeSlotMarksAsPageNumbers) {
  PageNoMap map;
  for (const std::int32_t no : {PageNoMap::kEmpty, PageNoMap::kErased}) {
    EXPECT_THROW(map.try_emplace(no, fake_page(1)), std::out_of_range);
    EXPECT_EQ(map.get(no), nullptr);
  }
  map.try_emplace(-1, fake_page(2));  // any other number is a key
  EXPECT_EQ(map.get(-1), fake_page(2));
  EXPECT_EQ(map.get(PageNoMap::kEmpty), nullptr);
  EXPECT_EQ(map.size(), 1u);
}

// The buffer address kept beside a page stays with its entry when the array
// is rebuilt (growth, and tombstones dropped), a new entry starts without
// one, and entry() finds exactly the numbers present.
TEST(PageNoMap, KeepsEachBufferHintWithItsEntry) {
  PageNoMap map;
  const auto hint_of = [](std::int32_t n) {
    return reinterpret_cast<const std::byte*>(static_cast<std::uintptr_t>(n) * 4096 + 4096);
  };
  for (std::int32_t no = 0; no < 200; ++no) {
    const auto [it, added] = map.try_emplace(no, fake_page(no));
    ASSERT_TRUE(added);
    EXPECT_EQ(it->buffer_hint, nullptr);
    it->buffer_hint = hint_of(no);
    if (no % 3 == 0) map.erase(map.find(no));
  }
  for (std::int32_t no = 0; no < 210; ++no) {
    const PageNoMap::value_type* e = map.entry(no);
    if (no >= 200 || no % 3 == 0) {
      EXPECT_EQ(e, nullptr) << no;
      continue;
    }
    ASSERT_NE(e, nullptr) << no;
    EXPECT_EQ(e->first, no);
    EXPECT_EQ(e->second, fake_page(no));
    EXPECT_EQ(e->buffer_hint, hint_of(no));
  }
  // An erased number taken again starts without the old address.
  const auto [it, added] = map.try_emplace(3, fake_page(3));
  ASSERT_TRUE(added);
  EXPECT_EQ(it->buffer_hint, nullptr);
}

// reserve(n) on a map holding entries and tombstones keeps every entry,
// and the entries added up to n in all go in without another rebuild (an
// entry's slot stays where it is); a reserve below the size changes
// nothing.
TEST(PageNoMap, ReserveGrowsOnceForTheEntriesToCome) {
  PageNoMap map;
  std::map<std::int32_t, TKVTPage*> model;
  for (std::int32_t no = 0; no < 60; ++no) {
    map.try_emplace(no, fake_page(no));
    model.emplace(no, fake_page(no));
    if (no % 4 == 0) {
      map.erase(map.find(no));
      model.erase(no);
    }
  }
  map.reserve(10);
  expect_same(map, model);
  map.reserve(1000);
  expect_same(map, model);
  const PageNoMap::value_type* first = map.entry(1);
  ASSERT_NE(first, nullptr);
  for (std::int32_t no = 100; model.size() < 1000; ++no) {
    ASSERT_TRUE(map.try_emplace(no, fake_page(no)).second);
    model.emplace(no, fake_page(no));
  }
  EXPECT_EQ(map.entry(1), first);
  expect_same(map, model);
}

}  // namespace page_no_map_test
}  // namespace kvt

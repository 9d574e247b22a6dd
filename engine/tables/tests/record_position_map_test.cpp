// The record-id position map of the record bitmap against a plain
// std::unordered_map under random adds, removals and lookups: small tables
// whose probe runs wrap round the array end, erases in the middle of runs,
// and growth with entries in place.
#include "engine/tables/record_position_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <unordered_map>

namespace kvt {
namespace record_position_map_test {
namespace {

TEST(RecordPositionMap, MatchesAModelUnderRandomChanges) {
  struct Case {
    const char* what;
    std::uint64_t key_range;  // keys drawn from [0, key_range) on a few pages
    int steps;
  };
  const Case cases[] = {
      {"few keys, long probe runs and wrap-round", 24, 4000},
      {"ids of a few pages", 4096, 20000},
      {"scattered ids", std::uint64_t{1} << 40, 20000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::mt19937_64 random(7);
    RecordPositionMap map;
    std::unordered_map<std::uint64_t, std::int32_t> model;
    for (int step = 0; step < c.steps; ++step) {
      const std::uint64_t key = random() % c.key_range;
      switch (random() % 8) {
        case 0:
        case 1: {
          map.erase(key);
          model.erase(key);
          break;
        }
        case 2:
          if (random() % 64 == 0) {
            map.clear();
            model.clear();
          }
          break;
        default: {
          const auto position = static_cast<std::int32_t>(step);
          map.emplace(key, position);
          model.emplace(key, position);  // a key kept stays as it was
        }
      }
      ASSERT_EQ(map.size(), model.size());
      const auto found = model.find(key);
      ASSERT_EQ(map.find(key), found == model.end() ? -1 : found->second);
    }
    for (std::uint64_t key = 0; key < std::min<std::uint64_t>(c.key_range, 5000); ++key) {
      const auto found = model.find(key);
      ASSERT_EQ(map.find(key), found == model.end() ? -1 : found->second) << key;
    }
    for (const auto& [key, position] : model) ASSERT_EQ(map.find(key), position) << key;
  }
}

}  // namespace
}  // namespace record_position_map_test
}  // namespace kvt

// The record-buffer pool and the find-record cache.
#include "engine/tables/record_caches.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/schema/tests/schema_test_doubles.h"

namespace kvt {
namespace record_caches_test {
namespace {

bool all_zero(const std::byte* p, std::size_t n) {
  return std::all_of(p, p + n, [](std::byte b) { return b == std::byte{0}; });
}

TEST(TKVTRecordBufferCache, HandsOutZeroedBuffersAndReusesTheLowestFree) {
  constexpr std::int32_t kSize = 37;
  TKVTRecordBufferCache pool(kSize);
  std::byte* a = pool.GetBuffer();
  std::byte* b = pool.GetBuffer();
  std::byte* c = pool.GetBuffer();
  for (std::byte* p : {a, b, c}) {
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(EngineMemoryManager().GetMemoryBufferSize(p), kSize);
    EXPECT_TRUE(all_zero(p, kSize));
    std::fill(p, p + kSize, std::byte{0xA5});  // dirty it to the last byte
  }
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);

  // Three out, one back: that one comes out again, cleared, before a
  // fourth buffer is made.
  pool.FreeBuffer(b);
  EXPECT_EQ(pool.used_count(), 2);
  std::byte* again = pool.GetBuffer();
  EXPECT_EQ(again, b);
  EXPECT_TRUE(all_zero(again, kSize));
  EXPECT_EQ(pool.buffer_count(), 3);
  std::byte* d = pool.GetBuffer();
  EXPECT_EQ(pool.buffer_count(), 4);

  // Lowest index first; foreign addresses and null are ignored.
  pool.FreeBuffer(c);
  pool.FreeBuffer(a);
  std::byte foreign[8];
  pool.FreeBuffer(foreign);
  pool.FreeBuffer(nullptr);
  EXPECT_EQ(pool.used_count(), 2);
  EXPECT_EQ(pool.GetBuffer(), a);
  EXPECT_EQ(pool.GetBuffer(), c);
  EXPECT_EQ(pool.buffer_count(), 4);
  pool.FreeBuffer(d);
  pool.FreeBuffer(d);  // twice is harmless
  EXPECT_EQ(pool.used_count(), 3);
}

TEST(TKVTRecordBufferCache, BuffersForALargerCursorRecord) {
  // A cursor's record buffer adds its dataset's calculated fields behind
  // the table's record: a buffer asked for that size must hold all of it,
  // zeroed (ASan catches a write past a short one).
  TKVTRecordBufferCache pool(16);
  std::byte* small = pool.GetBuffer();
  pool.FreeBuffer(small);
  std::byte* big = pool.GetBuffer(100);
  ASSERT_GE(EngineMemoryManager().GetMemoryBufferSize(big), 100);
  EXPECT_TRUE(all_zero(big, 100));
  std::fill(big, big + 100, std::byte{1});
  pool.FreeBuffer(big);
  EXPECT_EQ(pool.buffer_count(), 1);
  // A smaller request reuses the enlarged buffer, cleared over its whole size.
  std::byte* again = pool.GetBuffer();
  EXPECT_EQ(again, big);
  EXPECT_TRUE(all_zero(again, 100));
  EXPECT_THROW(pool.GetBuffer(-1), ERangeError);
  EXPECT_THROW(TKVTRecordBufferCache(-1), ERangeError);
}

TEST(TKVTRecordBufferCache, NoBufferIsHandedToTwoThreads) {
  TKVTRecordBufferCache pool(64);
  constexpr int kThreads = 4, kRounds = 2000;
  std::atomic<int> clashes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const auto mark = static_cast<std::byte>(t + 1);
      for (int i = 0; i < kRounds; ++i) {
        std::byte* p = pool.GetBuffer();
        if (p[0] != std::byte{0}) ++clashes;
        p[0] = mark;
        std::this_thread::yield();
        if (p[0] != mark) ++clashes;
        pool.FreeBuffer(p);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(clashes.load(), 0);
  EXPECT_LE(pool.buffer_count(), kThreads);
  EXPECT_EQ(pool.used_count(), 0);
}

// Locate conditions stand in as plain records; the cache only holds them.
struct FakeCondition {
  std::u16string fields;
  Variant values;
};

// What the fake parser raises for a condition it cannot parse.
constexpr std::int32_t kErrFakeUnparsable = 11375;

class FakeParser : public TKVTLocateConditionParser {
 public:
  ExpressionPtr ParseForLocate(TKVTCursor&, std::u16string_view KeyFields, const Variant& KeyValues,
                               bool, bool) override {
    ++parses;
    if (KeyFields.empty()) RaiseKVTError(kErrFakeUnparsable, u"parse failed");
    auto* c = new FakeCondition{std::u16string(KeyFields), KeyValues};
    return ExpressionPtr(reinterpret_cast<TKVTExpression*>(c), &FakeParser::free_condition);
  }
  void SetLocateParams(TKVTExpression& Expression, const Variant& KeyValues) override {
    reinterpret_cast<FakeCondition&>(Expression).values = KeyValues;
  }
  static void free_condition(TKVTExpression* e) {
    ++frees;
    delete reinterpret_cast<FakeCondition*>(e);
  }
  static FakeCondition& condition(const TKVTFindRecordCacheItem* item) {
    return *reinterpret_cast<FakeCondition*>(item->SearchExpression.get());
  }
  int parses = 0;
  static inline int frees = 0;
};

TEST(TKVTFindRecordCache, ReusesAConditionForTheSameKeyWithNewValues) {
  FakeParser parser;
  test::TestCursor cursor;
  TKVTFindRecordCache cache(parser);
  auto* first = cache.GetCacheItem(cursor, u"Name;Town", Variant::Integer(1), true, false);
  EXPECT_EQ(first->UseCount, 1u);
  cache.PutCacheItem(first);
  EXPECT_EQ(first->UseCount, 0u);

  // The same fields in other letter case: the same item, loaded with this
  // call's values, not parsed again.
  auto* second = cache.GetCacheItem(cursor, u"NAME;town", Variant::Integer(2), true, false);
  EXPECT_EQ(second, first);
  EXPECT_EQ(second->UseCount, 1u);
  EXPECT_EQ(FakeParser::condition(second).values, Variant::Integer(2));
  EXPECT_EQ(parser.parses, 1);

  // While it is in use, or for other flags, a user gets an item of its own.
  auto* busy = cache.GetCacheItem(cursor, u"Name;Town", Variant::Integer(3), true, false);
  auto* partial = cache.GetCacheItem(cursor, u"Name;Town", Variant::Integer(3), true, true);
  auto* exact = cache.GetCacheItem(cursor, u"Name;Town", Variant::Integer(3), false, false);
  EXPECT_NE(busy, first);
  EXPECT_NE(partial, busy);
  EXPECT_NE(exact, busy);
  EXPECT_EQ(FakeParser::condition(first).values, Variant::Integer(2));
  EXPECT_EQ(parser.parses, 4);
  EXPECT_EQ(cache.item_count(), 4);

  // Giving back twice never takes the count below 0; foreign items are
  // ignored.
  cache.PutCacheItem(busy);
  cache.PutCacheItem(busy);
  EXPECT_EQ(busy->UseCount, 0u);
  TKVTFindRecordCacheItem stranger;
  stranger.UseCount = 5;
  cache.PutCacheItem(&stranger);
  cache.PutCacheItem(nullptr);
  EXPECT_EQ(stranger.UseCount, 5u);
}

TEST(TKVTFindRecordCache, ClearFreesUnusedOrAllItems) {
  FakeParser parser;
  test::TestCursor cursor;
  FakeParser::frees = 0;
  {
    TKVTFindRecordCache cache(parser);
    auto* in_use = cache.GetCacheItem(cursor, u"A", Variant::Integer(1), false, false);
    auto* idle = cache.GetCacheItem(cursor, u"B", Variant::Integer(1), false, false);
    cache.PutCacheItem(idle);
    cache.Clear(false);
    EXPECT_EQ(cache.item_count(), 1);
    EXPECT_EQ(FakeParser::frees, 1);
    EXPECT_EQ(in_use->UseCount, 1u);

    // A condition that cannot be parsed is not cached.
    EXPECT_KVT_ERROR(cache.GetCacheItem(cursor, u"", Variant::Integer(1), false, false),
                     kErrFakeUnparsable);
    EXPECT_EQ(cache.item_count(), 1);

    cache.Clear(true);
    EXPECT_EQ(cache.item_count(), 0);
    EXPECT_EQ(FakeParser::frees, 2);
    cache.GetCacheItem(cursor, u"C", Variant::Integer(1), false, false);
  }
  EXPECT_EQ(FakeParser::frees, 3);  // the destructor frees what is left
}

}  // namespace
}  // namespace record_caches_test
}  // namespace kvt

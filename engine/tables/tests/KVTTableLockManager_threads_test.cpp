// Table lock manager with real threads: readers holding S and writers
// holding RW never overlap. Kept short; also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/tables/KVTTableLockManager.h"

namespace kvt {
namespace {

class Owner final : public TableLockOwner {
 public:
  TKVTLockParams TableLockParams() const override { return {20000, 1}; }  // 20 s
  bool TableExclusive() const override { return false; }
  std::int32_t TableTransactionSessionID() const override { return -1; }
};

TEST(TableLockManagerThreads, ReadersAndWriterExcludeEachOther) {
  Owner owner;
  TKVTTableLockManager lm(&owner, false);
  std::atomic<int> readers{0}, writers{0}, overlaps{0}, failures{0};
  constexpr int kRounds = 150;
  auto reader = [&](std::int32_t sid) {
    lm.LockTable(sid, ltIS);
    for (int i = 0; i < kRounds; ++i) {
      if (!lm.LockTable(sid, ltS)) {
        ++failures;
        continue;
      }
      ++readers;
      if (writers.load() != 0) ++overlaps;
      std::this_thread::yield();
      --readers;
      lm.UnlockTable(sid, ltS);
    }
    lm.UnlockTable(sid, ltIS);
  };
  auto writer = [&](std::int32_t sid) {
    lm.LockTable(sid, ltIS);
    for (int i = 0; i < kRounds / 3; ++i) {
      if (!lm.LockTable(sid, ltRW)) {
        ++failures;
        continue;
      }
      if (writers.fetch_add(1) != 0) ++overlaps;
      if (readers.load() != 0) ++overlaps;
      std::this_thread::yield();
      --writers;
      lm.UnlockTable(sid, ltRW);
    }
    lm.UnlockTable(sid, ltIS);
  };
  std::vector<std::thread> threads;
  for (std::int32_t s = 1; s <= 3; ++s) threads.emplace_back(reader, s);
  for (std::int32_t s = 10; s <= 11; ++s) threads.emplace_back(writer, s);
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(failures.load(), 0);
  const TKVTTableLockInfo t = lm.TableLockInfo();
  EXPECT_EQ(t.NumLockIS, 0u);
  EXPECT_EQ(t.NumLockS, 0u);
  EXPECT_EQ(t.LockRWSessionID, -1);
  EXPECT_TRUE(lm.WaitingSessions().empty());
}

}  // namespace
}  // namespace kvt

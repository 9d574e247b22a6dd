// Table lock manager with real threads: readers holding S and writers
// holding RW never overlap. Kept short; also run under ThreadSanitizer.
//
// The lock waits are short (5 ms), so on a busy machine requests are
// refused now and then while another thread holds the table: the thread
// asks again, as the engine's callers do. That runs the refusal path under
// the sanitizers too; only the number of refusals is bounded, never the
// time the requests take.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "engine/tables/KVTTableLockManager.h"

namespace kvt {
namespace KVTTableLockManager_threads_test {
namespace {

// Refusals one request may meet before the test gives up: far more than
// threads that all make progress ever cause.
constexpr int kMaxRefusals = 10000;

class Owner final : public TableLockOwner {
 public:
  TKVTLockParams TableLockParams() const override { return {5, 1}; }  // 5 ms
  bool TableExclusive() const override { return false; }
  std::int32_t TableTransactionSessionID() const override { return -1; }
};

TEST(TableLockManagerThreads, ReadersAndWriterExcludeEachOther) {
  Owner owner;
  TKVTTableLockManager lm(&owner, false);
  std::atomic<int> readers{0}, writers{0}, overlaps{0}, failures{0}, refusals{0};
  constexpr int kRounds = 150;
  // Takes the lock, asking again after each refusal; false (counted as a
  // failure) when it was refused kMaxRefusals times in a row.
  auto lock = [&](std::int32_t sid, TKVTLockType type) {
    for (int i = 0; i < kMaxRefusals; ++i) {
      if (lm.LockTable(sid, type)) return true;
      ++refusals;
      // A refused request leaves no wait behind.
      const auto entry = lm.SessionLockInfo(sid);
      if (entry && entry->IsWaiting) ++failures;
    }
    ++failures;
    return false;
  };
  auto reader = [&](std::int32_t sid) {
    if (!lock(sid, ltIS)) return;
    for (int i = 0; i < kRounds; ++i) {
      if (!lock(sid, ltS)) continue;
      ++readers;
      if (writers.load() != 0) ++overlaps;
      std::this_thread::yield();
      --readers;
      lm.UnlockTable(sid, ltS);
    }
    lm.UnlockTable(sid, ltIS);
  };
  auto writer = [&](std::int32_t sid) {
    if (!lock(sid, ltIS)) return;
    for (int i = 0; i < kRounds / 3; ++i) {
      if (!lock(sid, ltRW)) continue;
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
  RecordProperty("refusals", refusals.load());
}

}  // namespace
}  // namespace KVTTableLockManager_threads_test
}  // namespace kvt

#include "engine/foundation/KVTCriticalSection.h"

#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kvt {
namespace KVTCriticalSection_test {
namespace {

TEST(CriticalSection, OwnerName) {
  struct Case {
    const void* owner;
    const char* class_name;
    const char* desc;
    const char* expected;
  };
  const auto* owner = reinterpret_cast<const void*>(std::uintptr_t{0x1234ABCD});
  const auto* wide = reinterpret_cast<const void*>(std::uintptr_t{0x7F0012345678});
  const Case cases[] = {
      {nullptr, "", "TableSync", "NULL Pointer - TableSync - 00000000"},
      {nullptr, "TKVTTableData", "", "NULL Pointer - 00000000"},
      {owner, "TKVTTableData", "", "TKVTTableData - 1234ABCD"},
      {owner, "TKVTPageCache", "SharedSync", "TKVTPageCache - SharedSync - 1234ABCD"},
      {wide, "TKVTStream", "", "TKVTStream - 7F0012345678"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const TKVTReadWriteThreadSyncBySingleCriticalSection lock(c.owner, c.class_name, c.desc);
    EXPECT_EQ(lock.OwnerName(), c.expected);
    EXPECT_EQ(lock.Owner(), c.owner);
  }
}

// Whether another thread can take the lock right now.
bool free_for_other_thread(TKVTCriticalSection& lock) {
  bool got = false;
  std::thread([&] {
    got = lock.TryLock();
    if (got) lock.Unlock();
  }).join();
  return got;
}

TEST(CriticalSection, ReadAndWriteExcludeEachOtherAndReenter) {
  TKVTCriticalSection lock;
  EXPECT_TRUE(free_for_other_thread(lock));
  for (const bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive);
    lock.Lock(exclusive);
    EXPECT_FALSE(free_for_other_thread(lock));
    // The holder may enter again, reading or writing.
    lock.WaitAndLockForRead();
    lock.WaitAndLockForWrite();
    lock.Unlock();
    lock.Unlock();
    EXPECT_FALSE(free_for_other_thread(lock));
    lock.Unlock();
    EXPECT_TRUE(free_for_other_thread(lock));
  }
}

TEST(CriticalSection, SerialisesWriters) {
  TKVTCriticalSection lock;
  std::int64_t counter = 0;  // guarded by lock
  constexpr int kThreads = 4, kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        if ((i + t) % 2 == 0) {
          WriteLockGuard guard(lock);
          ++counter;
        } else {
          ReadLockGuard guard(lock);  // a plain lock's read lock is exclusive too
          ++counter;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, std::int64_t{kThreads} * kRounds);
}

// Threads that re-enter the lock and try it without waiting, against
// threads that sleep on it: a holder's inner unlock never frees it, and
// every sleeper wakes when the last unlock does.
TEST(CriticalSection, ReentryAndTriesAgainstSleepers) {
  TKVTCriticalSection lock;
  std::int64_t counter = 0;  // guarded by lock
  std::int64_t tried = 0;    // guarded by lock
  constexpr int kThreads = 4, kRounds = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        if (t % 2 == 0) {
          WriteLockGuard outer(lock);
          const std::int64_t before = counter;
          {
            ReadLockGuard inner(lock);
            ++counter;
          }
          // Still held after the inner unlock: nobody else counted.
          if (counter != before + 1) ADD_FAILURE() << "lock freed by an inner unlock";
        } else if (lock.TryLock()) {
          ++tried;
          ++counter;
          lock.Unlock();
        } else {
          lock.WaitAndLockForWrite();
          ++counter;
          lock.Unlock();
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, std::int64_t{kThreads} * kRounds);
  EXPECT_LE(tried, std::int64_t{kThreads / 2} * kRounds);
  EXPECT_TRUE(free_for_other_thread(lock));
}

}  // namespace
}  // namespace KVTCriticalSection_test
}  // namespace kvt

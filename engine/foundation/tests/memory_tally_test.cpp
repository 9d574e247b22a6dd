#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/foundation/KVTMemory.h"

namespace memory_tally_test {

using kvt::TKVTMemoryManager;

// Threads allocate, free each other's blocks and end while a reader adds
// the totals up: once every thread has ended, the bytes and the calls come
// out exact, and the high-water mark is at least the most held at once.
TEST(MemoryTally, ThreadsFreeingEachOthersBlocksLeaveExactTotals) {
  TKVTMemoryManager mm;
  constexpr int kThreads = 4;
  constexpr int kBlocks = 300;            // 300 x 8 KiB: past the hand-over size
  constexpr std::int64_t kBlockSize = 8192;
  std::mutex passed_mutex;
  std::vector<void*> passed;  // blocks left for the next thread to free
  std::atomic<bool> done{false};
  std::thread reader([&] {
    std::int64_t reads = 0;
    while (!done.load()) {
      EXPECT_GE(mm.TotalMemAllocated(), 0);
      EXPECT_GE(mm.MaxMemAllocated(), 0);
      ++reads;
    }
    EXPECT_GT(reads, 0);
  });
  for (int round = 0; round < 2; ++round) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        std::vector<void*> mine;
        for (int i = 0; i < kBlocks; ++i) mine.push_back(mm.GetMem(kBlockSize));
        {
          std::lock_guard<std::mutex> lk(passed_mutex);
          for (void* p : passed) {
            mm.FreeAndNilMem(p);
          }
          passed.clear();
          // Half stays for another thread (or the test) to free.
          for (std::size_t i = 0; i < mine.size(); i += 2) passed.push_back(mine[i]);
        }
        for (std::size_t i = 1; i < mine.size(); i += 2) mm.FreeAndNilMem(mine[i]);
      });
    }
    for (auto& th : threads) th.join();
  }
  const std::int64_t left = static_cast<std::int64_t>(passed.size()) * kBlockSize;
  EXPECT_EQ(mm.TotalMemAllocated(), left);
  EXPECT_GE(mm.MaxMemAllocated(), kBlocks * kBlockSize);
  for (void*& p : passed) mm.FreeAndNilMem(p);
  done.store(true);
  reader.join();
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
  EXPECT_EQ(mm.GetMemCallCount(), 2 * kThreads * kBlocks);
  EXPECT_EQ(mm.FreeMemCallCount(), 2 * kThreads * kBlocks);
}

// Managers made and destroyed while other threads use their own: a new
// manager never inherits the counts of one that went before.
TEST(MemoryTally, ShortLivedManagersStartFromZero) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int round = 0; round < 50; ++round) {
        TKVTMemoryManager mm;
        EXPECT_EQ(mm.TotalMemAllocated(), 0);
        EXPECT_EQ(mm.GetMemCallCount(), 0);
        void* p = mm.GetMem(100);
        void* q = kvt::EngineMemoryManager().GetMem(100);
        EXPECT_EQ(mm.TotalMemAllocated(), 100);
        kvt::EngineMemoryManager().FreeAndNilMem(q);
        mm.FreeAndNilMem(p);
        EXPECT_EQ(mm.TotalMemAllocated(), 0);
        EXPECT_EQ(mm.MaxMemAllocated(), 100);
      }
    });
  }
  for (auto& th : threads) th.join();
}

// Threads take and give page-sized blocks at the same time: no block is
// handed to two of them (each keeps its own pattern), and all come back.
TEST(MemoryTally, PageSizedBlocksAreNeverSharedBetweenThreads) {
  TKVTMemoryManager mm;
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&mm, t] {
      for (int round = 0; round < 100; ++round) {
        std::vector<std::uint8_t*> mine;
        for (int i = 0; i < 6; ++i) {
          const std::int64_t size = i % 2 == 0 ? 4096 : 8192;
          auto* p = static_cast<std::uint8_t*>(mm.GetMem(size));
          std::memset(p, t + 1, static_cast<std::size_t>(size));
          mine.push_back(p);
        }
        std::this_thread::yield();
        for (std::size_t i = 0; i < mine.size(); ++i) {
          const std::int64_t size = i % 2 == 0 ? 4096 : 8192;
          EXPECT_EQ(mine[i][0], t + 1);
          EXPECT_EQ(mine[i][size - 1], t + 1);
          mm.FreeAndNilMem(mine[i]);
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
  EXPECT_EQ(mm.GetMemCallCount(), kThreads * 100 * 6);
}

}  // namespace memory_tally_test

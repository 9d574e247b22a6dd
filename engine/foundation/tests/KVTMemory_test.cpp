#include "engine/foundation/KVTMemory.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "engine/foundation/page_block_pool.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"

namespace kvt {
namespace KVTMemory_test {
namespace {

std::uint8_t method_byte(const void* block) { return static_cast<const std::uint8_t*>(block)[-5]; }

// A pointer with readable, zeroed bytes around it that no manager handed out.
struct ForeignPointer {
  alignas(16) std::uint8_t bytes[64] = {};
  void* get() { return bytes + 32; }
};

std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "no exception";
}

TEST(MemoryManager, MethodByteFollowsTotalSize) {
  struct Case {
    std::int64_t user_size;
    AllocMethod method;
  };
  // Total = user size + 13: heap to 726, global to 64,500, heap to 1 MiB, global above.
  const Case cases[] = {{1, AllocMethod::Heap},        {713, AllocMethod::Heap},
                        {714, AllocMethod::Global},    {64487, AllocMethod::Global},
                        {64488, AllocMethod::Heap},    {1048563, AllocMethod::Heap},
                        {1048564, AllocMethod::Global}};
  TKVTMemoryManager mm;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user_size);
    void* p = mm.GetMem(c.user_size);
    EXPECT_EQ(method_byte(p), static_cast<std::uint8_t>(c.method));
    EXPECT_EQ(mm.GetMemoryBufferSize(p), c.user_size);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
    std::memset(p, 0xEE, static_cast<std::size_t>(c.user_size));  // every byte is usable
    mm.FreeAndNilMem(p);
    EXPECT_EQ(p, nullptr);
  }
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
  EXPECT_EQ(mm.MaxMemAllocated(), 1048564);
}

TEST(MemoryManager, OverrunIsReportedAfterTheBlockIsFreed) {
  TKVTMemoryManager mm;
  auto* p = static_cast<std::uint8_t*>(mm.GetMem(10));
  p[10] = 0;  // one byte past the end
  EXPECT_EQ(message_of([&] { mm.FreeAndNilMem(p); }),
            "Memory overrun detected - Native error: 30137");
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

TEST(MemoryManager, ForeignPointersAreRefused) {
  TKVTMemoryManager mm;
  ForeignPointer foreign;
  void* p = foreign.get();
  EXPECT_KVT_ERROR(mm.FreeAndNilMem(p), 30001);
  EXPECT_EQ(p, foreign.get());  // nothing freed, variable kept
  EXPECT_KVT_ERROR(mm.GetMemoryBufferSize(p), 30005);
  EXPECT_EQ(message_of([&] { mm.ReallocMem(p, 20); }),
            "ReallocMem error: Invalid pointer - Native error: 30002 - Native error: 30014");
  EXPECT_EQ(p, foreign.get());
  EXPECT_EQ(mm.GetMemoryBufferSize(nullptr), 0);
  void* null = nullptr;
  mm.FreeAndNilMem(null);  // a no-op
}

TEST(MemoryManager, SizeBounds) {
  // Sizes below 1 and above what the 32-bit size field holds are refused
  // before anything is allocated or counted.
  TKVTMemoryManager mm;
  EXPECT_KVT_ERROR(mm.GetMem(0), 30286);
  EXPECT_KVT_ERROR(mm.GetMem(-5), 30286);
  EXPECT_KVT_ERROR(mm.AllocMem(TKVTMemoryManager::kMaxBlockSize + 1), 30015);
  EXPECT_KVT_ERROR(mm.GetMem(std::int64_t{1} << 40), 30015);
  EXPECT_EQ(message_of([&] { (void)mm.GetMem(std::int64_t{1} << 40); }),
            "GetMem error: Out of memory - Native error: 30015");
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
  EXPECT_EQ(mm.MaxMemAllocated(), 0);
}

TEST(MemoryManager, LimitIsEnforced) {
  TKVTMemoryManager mm(1000);
  void* a = mm.GetMem(600);
  EXPECT_EQ(message_of([&] { (void)mm.GetMem(600); }),
            "Memory limit exceeded (Limit = 1000 bytes) - Native error: 30004");
  EXPECT_EQ(mm.TotalMemAllocated(), 600);
  EXPECT_EQ(mm.GetFreeMemorySize(), 1000);  // capped by the limit
  mm.FreeAndNilMem(a);
  void* b = mm.GetMem(1000);
  mm.FreeAndNilMem(b);
  EXPECT_EQ(mm.MaxMemAllocated(), 1000);
}

TEST(MemoryManager, ConcurrentAllocationsNeverPassTheLimit) {
  // Eight threads race for 100-byte blocks under a 1,000-byte limit: at
  // most ten may be held at any moment, whatever the interleaving.
  TKVTMemoryManager mm(1000);
  std::atomic<int> held{0};
  std::atomic<int> most_held{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      std::vector<void*> mine;
      for (int i = 0; i < 4000; ++i) {
        if (mine.size() < 3) {
          try {
            mine.push_back(mm.GetMem(100));
            const int now = held.fetch_add(1) + 1;
            int seen = most_held.load();
            while (now > seen && !most_held.compare_exchange_weak(seen, now)) {
            }
            continue;
          } catch (const EKVTException& e) {
            EXPECT_EQ(e.NativeError(), 30004);
          }
        }
        if (!mine.empty()) {
          held.fetch_sub(1);
          mm.FreeAndNilMem(mine.back());
          mine.pop_back();
        }
      }
      for (void*& p : mine) {
        held.fetch_sub(1);
        mm.FreeAndNilMem(p);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_LE(most_held.load(), 10);
  EXPECT_LE(mm.MaxMemAllocated(), 1000);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

TEST(MemoryManager, ReallocKeepsContentAndCountsOnce) {
  TKVTMemoryManager mm;
  auto* p = static_cast<std::uint8_t*>(mm.GetMem(10));
  for (int i = 0; i < 10; ++i) p[i] = static_cast<std::uint8_t>(i + 1);
  mm.ReallocMemAndClearTail(p, 20);
  ASSERT_EQ(mm.GetMemoryBufferSize(p), 20);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(p[i], i < 10 ? i + 1 : 0) << i;
  mm.ReallocMem(p, 5);
  ASSERT_EQ(mm.GetMemoryBufferSize(p), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(p[i], i + 1) << i;
  EXPECT_EQ(mm.GetMemCallCount(), 1);
  EXPECT_EQ(mm.FreeMemCallCount(), 0);
  EXPECT_EQ(mm.ReallocMemCallCount(), 2);
  EXPECT_EQ(mm.TotalMemAllocated(), 5);
  EXPECT_EQ(mm.MaxMemAllocated(), 20);  // resized, not a second block
  // A failing reallocation leaves the block as it was.
  EXPECT_KVT_ERROR(mm.ReallocMem(p, 0), 30014);
  EXPECT_EQ(mm.GetMemoryBufferSize(p), 5);
  mm.FreeAndNilMem(p);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

TEST(MemoryManager, ReallocOfOverrunBlockFreesBoth) {
  // The old block is found overrun only when it is freed, after the new
  // block exists: both are released and the variable is nullptr (a leak of
  // the new block would also fail the run under LeakSanitizer).
  TKVTMemoryManager mm;
  auto* p = static_cast<std::uint8_t*>(mm.GetMem(8));
  p[9] = 0x55;
  EXPECT_EQ(message_of([&] { mm.ReallocMem(p, 64); }),
            "ReallocMem error: Memory overrun detected - Native error: 30137"
            " - Native error: 30014");
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

TEST(MemoryManager, AllocMemZeroesAndCountsApart) {
  TKVTMemoryManager mm;
  auto* p = static_cast<std::uint8_t*>(mm.AllocMem(300));
  EXPECT_TRUE(std::all_of(p, p + 300, [](std::uint8_t b) { return b == 0; }));
  EXPECT_KVT_ERROR(mm.AllocMem(0), 30286);
  EXPECT_EQ(mm.AllocMemCallCount(), 2);
  EXPECT_EQ(mm.GetMemCallCount(), 0);
  mm.FreeAndNilMem(p);
  EXPECT_EQ(mm.FreeMemCallCount(), 1);
}

TEST(MemoryManager, GrowthStepsAndSafeMove) {
  struct Case {
    std::int64_t size, step;
  };
  const Case cases[] = {{0, 1024},          {10240, 1024},        {10241, 10240},
                        {102400, 10240},    {102401, 102400},     {1048577, 1048576},
                        {20 << 20, 2 << 20}, {104857601, 10485760}, {1073741825, 104857600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(GetAllocationStep(c.size), c.step);
  }
  char buf[] = "abcdefgh";
  SafeMove(buf, buf + 2, 5);
  EXPECT_STREQ(buf, "ababcdeh");
  SafeMove(buf + 3, buf + 1, 4);
  EXPECT_STREQ(buf, "abcdedeh");
}

TEST(MemoryManager, TotalsStayExactPastTheThreadTallies) {
  // Past a megabyte a thread's counts move into the manager's shared
  // total: the high-water mark and the total stay exact on one thread.
  TKVTMemoryManager mm;
  std::vector<void*> blocks;
  for (int i = 0; i < 40; ++i) blocks.push_back(mm.GetMem(100000));
  EXPECT_EQ(mm.TotalMemAllocated(), 4000000);
  for (int i = 0; i < 30; ++i) mm.FreeAndNilMem(blocks[static_cast<std::size_t>(i)]);
  void* grown = mm.GetMem(10);
  mm.ReallocMem(grown, 3000000);
  EXPECT_EQ(mm.TotalMemAllocated(), 1000000 + 3000000);
  EXPECT_EQ(mm.MaxMemAllocated(), 4000000);
  mm.ReallocMem(grown, 5);
  for (void*& p : blocks) mm.FreeAndNilMem(p);
  mm.FreeAndNilMem(grown);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
  EXPECT_EQ(mm.MaxMemAllocated(), 4000000);
  EXPECT_EQ(mm.GetMemCallCount(), 41);
  EXPECT_EQ(mm.FreeMemCallCount(), 71);  // freeing the 30 nulled ones counts too
  EXPECT_EQ(mm.ReallocMemCallCount(), 2);
}

TEST(MemoryManager, BlockOfAnotherManagerNeverTakesTheTotalBelowZero) {
  TKVTMemoryManager a;
  TKVTMemoryManager b;
  void* foreign = a.GetMem(500);
  void* own = b.GetMem(200);
  b.FreeAndNilMem(foreign);  // b holds only 200: its total stops at 0
  EXPECT_EQ(b.TotalMemAllocated(), 0);
  void* more = b.GetMem(300);
  EXPECT_EQ(b.TotalMemAllocated(), 300);
  b.FreeAndNilMem(more);
  b.FreeAndNilMem(own);  // the 200 were already taken off
  EXPECT_EQ(b.TotalMemAllocated(), 0);
  EXPECT_EQ(a.TotalMemAllocated(), 500);  // a never saw the block go
}

TEST(MemoryManager, ReusedSmallBlocksKeepTheirBytesAcrossRealloc) {
  // Sizes whose blocks the thread keeps for reuse, at and beside the class
  // edges, and reallocations into and out of them: every byte stays usable
  // and kept.
  TKVTMemoryManager mm;
  for (const std::int64_t size : {1, 12, 13, 1012, 1013, 1020, 1032, 1033, 1037}) {
    SCOPED_TRACE(size);
    for (int round = 0; round < 3; ++round) {
      auto* p = static_cast<std::uint8_t*>(mm.GetMem(size));
      std::memset(p, 0x5A, static_cast<std::size_t>(size));
      mm.ReallocMem(p, 1032);
      EXPECT_EQ(p[std::min<std::int64_t>(size, 1032) - 1], 0x5A);
      std::memset(p, 0x33, 1032);
      mm.ReallocMem(p, 1013);
      EXPECT_EQ(p[1012], 0x33);
      mm.FreeAndNilMem(p);
    }
  }
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

TEST(MemoryManager, PageSizedBlocksAreReusedAndCountedAsAnyOther) {
  // Each page size: a freed block serves the next request of its size,
  // every byte is usable, the totals count user bytes as for any block,
  // resizing keeps the bytes, and an overrun is still reported on free.
  for (const std::int64_t size : {4096, 8192, 16384, 32768}) {
    SCOPED_TRACE(size);
    TKVTMemoryManager mm;
    const std::int64_t taken_before = page_block_pool::counts().taken;
    auto* p = static_cast<std::uint8_t*>(mm.AllocMem(size));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
    EXPECT_TRUE(std::all_of(p, p + size, [](std::uint8_t b) { return b == 0; }));
    std::memset(p, 0xA5, static_cast<std::size_t>(size));
    EXPECT_EQ(mm.TotalMemAllocated(), size);
    EXPECT_EQ(page_block_pool::counts().taken, taken_before + 1);
    void* const first = p;
    mm.FreeAndNilMem(p);
    EXPECT_EQ(page_block_pool::counts().taken, taken_before);
    p = static_cast<std::uint8_t*>(mm.GetMem(size));
    EXPECT_EQ(p, first);

    std::memset(p, 0x3C, static_cast<std::size_t>(size));
    mm.ReallocMemAndClearTail(p, size + 100);  // moves out of the pool
    EXPECT_EQ(page_block_pool::counts().taken, taken_before);
    EXPECT_EQ(p[size - 1], 0x3C);
    EXPECT_EQ(p[size + 99], 0);
    mm.ReallocMem(p, size);  // shrinks in place
    EXPECT_EQ(p[0], 0x3C);
    EXPECT_EQ(p[size - 1], 0x3C);
    EXPECT_EQ(mm.TotalMemAllocated(), size);
    // The move out of the pool held both blocks for a moment.
    EXPECT_EQ(mm.MaxMemAllocated(), size + size + 100);

    p[size] = 0x55;  // the tail guard
    EXPECT_KVT_ERROR(mm.FreeAndNilMem(p), 30137);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(page_block_pool::counts().taken, taken_before);
    EXPECT_EQ(mm.TotalMemAllocated(), 0);
    EXPECT_EQ(mm.GetMemCallCount(), 1);
    EXPECT_EQ(mm.AllocMemCallCount(), 1);
    EXPECT_EQ(mm.ReallocMemCallCount(), 2);
  }
}

TEST(MemoryManager, EmptySlabsPastTheLimitRestAndServeAgain) {
  // Blocks of several slabs, freed while the pool keeps one more empty
  // slab ready than it has: the others rest. Taken again, the same slabs
  // serve (no new one is mapped) and every byte is usable.
  TKVTMemoryManager mm;
  const page_block_pool::PoolCounts before = page_block_pool::counts();
  const std::int64_t ready = before.empty_slabs - before.rested_slabs;
  const std::int64_t limit = page_block_pool::set_empty_slab_limit(ready + 1);
  std::vector<void*> blocks;
  for (int i = 0; i < 200; ++i) {  // four slabs' worth
    blocks.push_back(mm.AllocMem(4096));
    std::memset(blocks.back(), 0x77, 4096);
  }
  EXPECT_EQ(mm.TotalMemAllocated(), 200 * 4096);
  for (void*& p : blocks) mm.FreeAndNilMem(p);
  blocks.clear();
  const page_block_pool::PoolCounts after = page_block_pool::counts();
  EXPECT_EQ(after.taken, before.taken);
  EXPECT_LE(after.empty_slabs - after.rested_slabs, ready + 1);
  EXPECT_GE(after.rested_slabs, before.rested_slabs + 2);
  const std::int64_t slabs = page_block_pool::counts().slabs;
  for (int i = 0; i < 200; ++i) {
    blocks.push_back(mm.AllocMem(4096));
    auto* b = static_cast<std::uint8_t*>(blocks.back());
    EXPECT_EQ(b[4095], 0);
    std::memset(b, 0x11, 4096);
  }
  EXPECT_EQ(page_block_pool::counts().slabs, slabs);
  EXPECT_LE(page_block_pool::counts().rested_slabs, before.rested_slabs);
  for (void*& p : blocks) mm.FreeAndNilMem(p);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
  page_block_pool::set_empty_slab_limit(limit);
}

TEST(MemoryManager, EngineInstanceAndBuffers) {
  TKVTMemoryManager& mm = AcquireMemoryManager();
  EXPECT_EQ(&mm, &EngineMemoryManager());
  EXPECT_GT(DefaultMaxMemoryPageCount.load(), 0);
  EXPECT_GT(mm.GetFreeMemorySize(), 0);

  const std::int64_t before = mm.TotalMemAllocated();
  {
    EngineBuffer zeroed = make_zeroed_engine_buffer(33);
    EXPECT_EQ(engine_buffer_size(zeroed), 33);
    EXPECT_TRUE(std::all_of(zeroed.get(), zeroed.get() + 33, [](std::byte b) { return b == std::byte{0}; }));
    EngineBuffer moved = std::move(zeroed);
    EXPECT_EQ(mm.TotalMemAllocated(), before + 33);
  }
  EXPECT_EQ(mm.TotalMemAllocated(), before);

  EngineBuffer damaged = make_engine_buffer(4);
  damaged[4] = std::byte{1};
  EXPECT_KVT_ERROR(free_engine_buffer(damaged), 30137);
  EXPECT_EQ(damaged, nullptr);
  ReleaseMemoryManager();
}

// The sanitizers bring their own allocator; the settings are glibc's.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && defined(__GLIBC__)
std::int64_t minor_faults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// Allocates Count blocks of Bytes, writes every byte, frees them all; the
// minor page faults that took.
std::int64_t faults_of_a_run(std::size_t Count, std::size_t Bytes) {
  const std::int64_t before = minor_faults();
  std::vector<void*> blocks;
  for (std::size_t i = 0; i < Count; ++i) {
    blocks.push_back(std::malloc(Bytes));
    std::memset(blocks.back(), 0x5A, Bytes);
  }
  // Read back, so the writes cannot be left out.
  volatile unsigned char seen = 0;
  for (void* b : blocks) {
    seen = seen + static_cast<unsigned char*>(b)[Bytes - 1];
    std::free(b);
  }
  return minor_faults() - before;
}

TEST(MemoryManager, FreedHeapServesTheNextRunWithoutNewPages) {
  // A statement's result pages (100 KiB blocks, 48 MiB in all) and a sort
  // array of 24 MiB, freed at its end: the next run takes the same memory
  // back without faulting in new pages (left to glibc's defaults, the
  // heap's top and the large block went back to the system, and the
  // second run faulted in every page again).
  AcquireMemoryManager();  // its creation makes the settings
  KeepFreedHeapForReuse();
  for (const auto& [count, bytes] : {std::pair<std::size_t, std::size_t>{480, 100 << 10},
                                     std::pair<std::size_t, std::size_t>{1, 24 << 20}}) {
    SCOPED_TRACE(bytes);
    faults_of_a_run(count, bytes);
    const std::int64_t pages = static_cast<std::int64_t>(count * bytes / 4096);
    EXPECT_LT(faults_of_a_run(count, bytes), pages / 10);
  }
  ReleaseMemoryManager();
}
#endif

}  // namespace
}  // namespace KVTMemory_test
}  // namespace kvt

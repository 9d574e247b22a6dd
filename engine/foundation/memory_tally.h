#pragma once
// memory_tally: the per-thread counts of the engine memory managers. A
// thread keeps, for each manager it uses, a MemoryTally of the bytes it
// allocated minus those it freed and of its calls; only that thread writes
// it (a relaxed load and store, no locked instruction), and a manager adds
// the tallies up when its totals are read. A tally whose bytes pass
// kTallyHandOverBytes either way is handed over to its manager's shared
// total, which bounds how far the high-water mark of several threads can
// run ahead of the true one. When a thread ends, its tallies go to their
// managers; when a manager goes, its tallies are dropped.
//
// Ownership: the registry owns every thread's ThreadTallies block; a block
// lives from the thread's first allocation to the end of the thread.
// Thread safety: the registry's lists, a tally's claim and release and every
// sum are guarded by one process-wide mutex (held across fork() so that a
// child never finds it locked); the counts themselves are atomics written
// by their thread alone.
#include <atomic>
#include <cstdint>

namespace kvt {

class TKVTMemoryManager;

// Net bytes after which a thread hands its tally over to the manager.
inline constexpr std::int64_t kTallyHandOverBytes = std::int64_t{1} << 20;

struct alignas(64) MemoryTally {
  std::atomic<std::uint32_t> owner{0};  // the manager's id; 0: free
  TKVTMemoryManager* manager = nullptr;  // guarded by the registry's mutex
  std::atomic<std::int64_t> held{0};       // bytes since the last hand-over
  std::atomic<std::int64_t> held_peak{0};  // the most `held` was since then
  std::atomic<std::int64_t> calls[4] = {};  // as TKVTMemoryManager::FCalls
};

// The tallies of one thread: one per manager it uses at the same time.
// Beside them, a few freed small blocks per size class that KVTMemory.cpp
// keeps for reuse (see kSpareBlockMax there); the thread alone uses them.
struct ThreadTallies {
  static constexpr int kSlots = 4;
  static constexpr int kSpareClasses = 66;    // malloc sizes 16, 32, .. 1,056
  static constexpr int kSparesPerClass = 4;
  static constexpr std::int64_t kSpareBytesMax = 64 * 1024;
  MemoryTally slots[kSlots];
  void* spare_blocks[kSpareClasses][kSparesPerClass] = {};
  std::uint8_t spare_count[kSpareClasses] = {};
  std::int64_t spare_bytes = 0;
  ThreadTallies* next = nullptr;
  ThreadTallies* prev = nullptr;
};

// The registry of threads and managers (friend of TKVTMemoryManager).
struct MemoryTallies {
  // A new, never repeated manager id (1 and up).
  static std::uint32_t new_id() noexcept;
  static void add_manager(TKVTMemoryManager& m) noexcept;
  static void remove_manager(TKVTMemoryManager& m) noexcept;
  // A new block for the calling thread; nullptr when there is no memory.
  static ThreadTallies* start_thread() noexcept;
  // Hands the block's tallies to their managers and frees it and its
  // spare blocks.
  static void end_thread(ThreadTallies* block) noexcept;
  // The block's tally for m, claimed when there is none yet; nullptr when
  // every slot serves another live manager.
  static MemoryTally* find_or_claim(ThreadTallies& block, TKVTMemoryManager& m) noexcept;
  // Moves the tally's bytes into the manager's shared total.
  static void hand_over(TKVTMemoryManager& m, MemoryTally& t) noexcept;

  struct Sums {
    std::int64_t held = 0;  // shared total plus every tally
    std::int64_t peak = 0;  // shared total plus every tally's peak
    std::int64_t calls[4] = {};
  };
  static Sums sum(const TKVTMemoryManager& m) noexcept;
  // Takes up to `size` bytes off m's total, never below 0.
  static void uncount_clamped(TKVTMemoryManager& m, std::int64_t size) noexcept;
};

}  // namespace kvt

#include "engine/foundation/page_block_pool.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cassert>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#define KVT_POOL_UNDER_ASAN 1
#endif

namespace kvt::page_block_pool {

namespace {

constexpr std::int64_t kPoolUserSizes[kSizeClasses] = {4096, 8192, 16384, 32768};
constexpr std::size_t kSlabHeadBytes = 64;

constexpr std::size_t pool_slot_stride(int c) noexcept {
  return (static_cast<std::size_t>(kPoolUserSizes[c]) + kPooledBlockOverhead + 15) &
         ~std::size_t{15};
}
constexpr std::uint32_t pool_slab_slots(int c) noexcept {
  return static_cast<std::uint32_t>((kSlabBytes - kSlabHeadBytes) / pool_slot_stride(c));
}
static_assert(pool_slab_slots(kSizeClasses - 1) >= 4, "a slab holds a few blocks of every size");

// The head at byte 0 of every slab.
struct SlabHead {
  SlabHead* prev = nullptr;  // the size's list of slabs with a free slot
  SlabHead* next = nullptr;
  void* free_slots = nullptr;  // given back slots, linked through their first 8 bytes
  std::uint32_t carved = 0;    // slots 0 .. carved-1 were handed out at least once
  std::uint32_t taken = 0;     // slots handed out now
  std::int32_t size_class = 0;
  bool listed = false;  // in the size's list
  bool rested = false;  // empty, its pages lent to the system (rest_slab)
};
static_assert(sizeof(SlabHead) <= kSlabHeadBytes);

// Empty slabs kept for reuse, all sizes together, and the most kept.
std::atomic<std::int64_t> g_kept_empty_slabs{0};
std::atomic<std::int64_t> g_empty_slab_limit{kKeptEmptySlabs};

struct SizePool {
  std::mutex mutex;
  SlabHead* open = nullptr;  // slabs with a free slot, most recently freed into first
  std::int64_t slabs = 0;
  std::int64_t empty_slabs = 0;
  std::int64_t rested_slabs = 0;
  std::int64_t taken = 0;
};

void poison_bytes(void* p, std::size_t n) noexcept {
#ifdef KVT_POOL_UNDER_ASAN
  ASAN_POISON_MEMORY_REGION(p, n);
#else
  (void)p;
  (void)n;
#endif
}

void unpoison_bytes(void* p, std::size_t n) noexcept {
#ifdef KVT_POOL_UNDER_ASAN
  ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
  (void)p;
  (void)n;
#endif
}

// Created on first use and never freed: blocks may be given back during
// static destruction.
SizePool* pool_sizes() noexcept {
  static SizePool* const pools = [] {
    auto* p = new SizePool[kSizeClasses];
    pthread_atfork(
        [] {
          for (int c = 0; c < kSizeClasses; ++c) pool_sizes()[c].mutex.lock();
        },
        [] {
          for (int c = kSizeClasses - 1; c >= 0; --c) pool_sizes()[c].mutex.unlock();
        },
        [] {
          for (int c = kSizeClasses - 1; c >= 0; --c) pool_sizes()[c].mutex.unlock();
        });
    return p;
  }();
  return pools;
}

std::byte* slot_at(SlabHead* slab, std::uint32_t i) noexcept {
  return reinterpret_cast<std::byte*>(slab) + kSlabHeadBytes +
         static_cast<std::size_t>(i) * pool_slot_stride(slab->size_class);
}

// kSlabBytes of zeroed memory aligned to kSlabBytes, faulted in whole (one
// call instead of a fault per page); nullptr when the system has none.
void* map_slab() noexcept {
  const std::size_t span = 2 * kSlabBytes;
  void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto at = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (at + kSlabBytes - 1) & ~(std::uintptr_t{kSlabBytes} - 1);
  const std::size_t head = aligned - at;
  if (head != 0) ::munmap(raw, head);
  const std::size_t tail = span - head - kSlabBytes;
  if (tail != 0) ::munmap(reinterpret_cast<void*>(aligned + kSlabBytes), tail);
  void* slab = reinterpret_cast<void*>(aligned);
#ifdef MADV_POPULATE_WRITE
  (void)::madvise(slab, kSlabBytes, MADV_POPULATE_WRITE);  // a hint: faults serve otherwise
#endif
  return slab;
}

void unlink_slab(SizePool& pool, SlabHead* slab) noexcept {
  if (slab->prev != nullptr) slab->prev->next = slab->next;
  if (slab->next != nullptr) slab->next->prev = slab->prev;
  if (pool.open == slab) pool.open = slab->next;
  slab->prev = slab->next = nullptr;
  slab->listed = false;
}

void link_slab_first(SizePool& pool, SlabHead* slab) noexcept {
  slab->prev = nullptr;
  slab->next = pool.open;
  if (pool.open != nullptr) pool.open->prev = slab;
  pool.open = slab;
  slab->listed = true;
}

// REQUIRES pool.mutex.
SlabHead* new_slab(SizePool& pool, int size_class) noexcept {
  void* mem = map_slab();
  if (mem == nullptr) return nullptr;
  auto* slab = new (mem) SlabHead;
  slab->size_class = size_class;
#ifdef KVT_POOL_UNDER_ASAN
  // Pointers held in pooled blocks keep their targets alive for the leak
  // check; untaken slots are out of bounds.
  __lsan_register_root_region(mem, kSlabBytes);
  poison_bytes(static_cast<std::byte*>(mem) + kSlabHeadBytes, kSlabBytes - kSlabHeadBytes);
#endif
  ++pool.slabs;
  ++pool.empty_slabs;
  g_kept_empty_slabs.fetch_add(1, std::memory_order_relaxed);
  link_slab_first(pool, slab);
  return slab;
}

// The slab's pages past its head, as whole pages.
std::size_t slab_page_bytes() noexcept {
  static const std::size_t page = [] {
    const long n = ::sysconf(_SC_PAGESIZE);
    return n > 0 && static_cast<std::size_t>(n) <= kSlabBytes / 2 ? static_cast<std::size_t>(n)
                                                                  : std::size_t{4096};
  }();
  return page;
}

// REQUIRES pool.mutex; the slab is empty. Lets the system take the slab's
// pages past the first (which holds the head) whenever it needs memory;
// pages it took read as zeros again. The slab's slots are carved afresh
// from then on, so no free-list link in those pages is ever read.
void rest_slab(SizePool& pool, SlabHead* slab) noexcept {
  slab->free_slots = nullptr;
  slab->carved = 0;
  slab->rested = true;
  ++pool.rested_slabs;
  poison_bytes(reinterpret_cast<std::byte*>(slab) + kSlabHeadBytes, kSlabBytes - kSlabHeadBytes);
  const std::size_t page = slab_page_bytes();
  (void)::madvise(reinterpret_cast<std::byte*>(slab) + page, kSlabBytes - page, MADV_FREE);
}

// REQUIRES pool.mutex. A rested slab in use again: faulted in whole once
// more (a hint, as for a new slab).
void wake_slab(SizePool& pool, SlabHead* slab) noexcept {
  slab->rested = false;
  --pool.rested_slabs;
#ifdef MADV_POPULATE_WRITE
  const std::size_t page = slab_page_bytes();
  (void)::madvise(reinterpret_cast<std::byte*>(slab) + page, kSlabBytes - page,
                  MADV_POPULATE_WRITE);
#endif
}

}  // namespace

int size_class_of(std::int64_t user_size) noexcept {
  for (int c = 0; c < kSizeClasses; ++c) {
    if (kPoolUserSizes[c] == user_size) return c;
  }
  return -1;
}

void* take(int size_class) noexcept {
  assert(size_class >= 0 && size_class < kSizeClasses);
  SizePool& pool = pool_sizes()[size_class];
  const std::size_t block_bytes =
      static_cast<std::size_t>(kPoolUserSizes[size_class]) + kPooledBlockOverhead;
  std::lock_guard<std::mutex> lock(pool.mutex);
  SlabHead* slab = pool.open;
  if (slab == nullptr) slab = new_slab(pool, size_class);
  if (slab == nullptr) return nullptr;
  if (slab->taken == 0) {
    --pool.empty_slabs;
    if (slab->rested) {
      wake_slab(pool, slab);
    } else {
      g_kept_empty_slabs.fetch_sub(1, std::memory_order_relaxed);
    }
  }
  ++slab->taken;
  std::byte* slot;
  if (slab->free_slots != nullptr) {
    slot = static_cast<std::byte*>(slab->free_slots);
    void* next = nullptr;
    __builtin_memcpy(&next, slot, sizeof next);
    slab->free_slots = next;
  } else {
    slot = slot_at(slab, slab->carved++);
  }
  ++pool.taken;
  if (slab->free_slots == nullptr && slab->carved == pool_slab_slots(size_class)) {
    unlink_slab(pool, slab);
  }
  unpoison_bytes(slot, block_bytes);
  return slot;
}

void give(void* block) noexcept {
  if (block == nullptr) return;
  auto* slab = reinterpret_cast<SlabHead*>(reinterpret_cast<std::uintptr_t>(block) &
                                           ~(std::uintptr_t{kSlabBytes} - 1));
  const int size_class = slab->size_class;
  assert(size_class >= 0 && size_class < kSizeClasses);
  assert((static_cast<std::byte*>(block) - slot_at(slab, 0)) %
             static_cast<std::ptrdiff_t>(pool_slot_stride(size_class)) ==
         0);
  SizePool& pool = pool_sizes()[size_class];
  const std::size_t block_bytes =
      static_cast<std::size_t>(kPoolUserSizes[size_class]) + kPooledBlockOverhead;
  std::lock_guard<std::mutex> lock(pool.mutex);
  poison_bytes(static_cast<std::byte*>(block) + sizeof(void*), block_bytes - sizeof(void*));
  void* next = slab->free_slots;
  __builtin_memcpy(block, &next, sizeof next);
  slab->free_slots = block;
  --pool.taken;
  if (!slab->listed) link_slab_first(pool, slab);
  if (--slab->taken == 0) {
    ++pool.empty_slabs;
    if (g_kept_empty_slabs.fetch_add(1, std::memory_order_relaxed) >=
        g_empty_slab_limit.load(std::memory_order_relaxed)) {
      g_kept_empty_slabs.fetch_sub(1, std::memory_order_relaxed);
      rest_slab(pool, slab);
    }
  }
}

std::int64_t set_empty_slab_limit(std::int64_t slabs) noexcept {
  return g_empty_slab_limit.exchange(slabs < 0 ? 0 : slabs);
}

PoolCounts counts() noexcept {
  PoolCounts out;
  for (int c = 0; c < kSizeClasses; ++c) {
    SizePool& pool = pool_sizes()[c];
    std::lock_guard<std::mutex> lock(pool.mutex);
    out.slabs += pool.slabs;
    out.empty_slabs += pool.empty_slabs;
    out.rested_slabs += pool.rested_slabs;
    out.taken += pool.taken;
  }
  return out;
}

}  // namespace kvt::page_block_pool

#ifdef KVT_POOL_UNDER_ASAN
#undef KVT_POOL_UNDER_ASAN
#endif

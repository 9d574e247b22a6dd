/*
 * Keeps per-thread, per-manager allocation counters and folds them into each TKVTMemoryManager's
 * shared totals. A process-wide registry links every live thread's ThreadTallies block and every
 * live manager into intrusive doubly linked lists guarded by one mutex. A thread looks up or
 * claims a slot in its own block by the manager's id; end_thread, hand_over and remove_manager
 * fold or clear such slots, and sum and uncount_clamped combine the shared totals with all
 * matching slots under the mutex. Manager ids start at 1, so an owner of 0 marks a free slot.
 */
#include "engine/foundation/memory_tally.h"

#include <pthread.h>

#include <cstdlib>
#include <mutex>
#include <new>

#include "engine/foundation/KVTMemory.h"

namespace kvt {

namespace {

struct TallyRegistry {
  std::mutex mutex;
  // List heads, linked through ThreadTallies::next/prev and the managers'
  // FNextManager/FPrevManager; changed only under the mutex.
  ThreadTallies* threads = nullptr;         // the live threads' blocks
  TKVTMemoryManager* managers = nullptr;    // the live managers
};

// Created on first use and never freed: threads and managers may still come
// and go during static destruction.
TallyRegistry& tally_registry() noexcept {
  static TallyRegistry* const registry = [] {
    auto* r = new TallyRegistry;
    // A fork() while another thread holds the mutex would leave the child
    // with a mutex nobody can unlock: hold it across the fork.
    pthread_atfork([] { tally_registry().mutex.lock(); },
                   [] { tally_registry().mutex.unlock(); },
                   [] { tally_registry().mutex.unlock(); });
    return r;
  }();
  return *registry;
}

// Starts at 1 because owner 0 means a free slot; relaxed order suffices since only distinct values
// matter.
std::atomic<std::uint32_t> g_next_manager_id{1};

// Frees a slot and zeroes its counters; each caller here holds the registry mutex.
void clear_tally(MemoryTally& t) noexcept {
  t.owner.store(0, std::memory_order_relaxed);
  t.manager = nullptr;
  t.held.store(0, std::memory_order_relaxed);
  t.held_peak.store(0, std::memory_order_relaxed);
  for (auto& c : t.calls) c.store(0, std::memory_order_relaxed);
}

}  // namespace

std::uint32_t MemoryTallies::new_id() noexcept {
  return g_next_manager_id.fetch_add(1, std::memory_order_relaxed);
}

void MemoryTallies::add_manager(TKVTMemoryManager& m) noexcept {
  TallyRegistry& r = tally_registry();
  std::lock_guard<std::mutex> lk(r.mutex);
  // Pushes at the head; m.FPrevManager is not written, so it is expected to be null already.
  m.FNextManager = r.managers;
  if (r.managers != nullptr) r.managers->FPrevManager = &m;
  r.managers = &m;
}

void MemoryTallies::remove_manager(TKVTMemoryManager& m) noexcept {
  TallyRegistry& r = tally_registry();
  std::lock_guard<std::mutex> lk(r.mutex);
  if (m.FPrevManager != nullptr) {
    m.FPrevManager->FNextManager = m.FNextManager;
  } else {
    r.managers = m.FNextManager;
  }
  if (m.FNextManager != nullptr) m.FNextManager->FPrevManager = m.FPrevManager;
  // Every slot still counting for this id, in any live thread, is freed with its counts dropped,
  // not merged, so sum never sees them again.
  for (ThreadTallies* b = r.threads; b != nullptr; b = b->next) {
    for (MemoryTally& t : b->slots) {
      if (t.owner.load(std::memory_order_relaxed) == m.FId) clear_tally(t);
    }
  }
}

ThreadTallies* MemoryTallies::start_thread() noexcept {
  auto* block = new (std::nothrow) ThreadTallies;
  // On allocation failure the thread stays unregistered and gets nullptr.
  if (block == nullptr) return nullptr;
  TallyRegistry& r = tally_registry();
  std::lock_guard<std::mutex> lk(r.mutex);
  block->next = r.threads;
  if (r.threads != nullptr) r.threads->prev = block;
  r.threads = block;
  return block;
}

void MemoryTallies::end_thread(ThreadTallies* block) noexcept {
  {
    TallyRegistry& r = tally_registry();
    std::lock_guard<std::mutex> lk(r.mutex);
    for (MemoryTally& t : block->slots) {
      if (t.owner.load(std::memory_order_relaxed) == 0 || t.manager == nullptr) continue;
      TKVTMemoryManager& m = *t.manager;
      // Like hand_over, the peak noted is the shared total now plus the slot's peak: shared 1000
      // and slot peak 300 note 1300; then only held is added to the shared total.
      const std::int64_t shared = m.FTotalMemAllocated.load(std::memory_order_relaxed);
      m.note_total(shared + t.held_peak.load(std::memory_order_relaxed));
      m.FTotalMemAllocated.fetch_add(t.held.load(std::memory_order_relaxed),
                                     std::memory_order_relaxed);
      for (int i = 0; i < 4; ++i) {
        m.FCalls[i].fetch_add(t.calls[i].load(std::memory_order_relaxed),
                              std::memory_order_relaxed);
      }
      clear_tally(t);
    }
    if (block->prev != nullptr) {
      block->prev->next = block->next;
    } else {
      r.threads = block->next;
    }
    if (block->next != nullptr) block->next->prev = block->prev;
  }
  // The block is unlinked already, so its cached spare blocks can be freed after the mutex is
  // released.
  for (int c = 0; c < ThreadTallies::kSpareClasses; ++c) {
    for (int i = 0; i < block->spare_count[c]; ++i) std::free(block->spare_blocks[c][i]);
  }
  delete block;
}

MemoryTally* MemoryTallies::find_or_claim(ThreadTallies& block, TKVTMemoryManager& m) noexcept {
  // Only this thread claims its slots, so the lookup needs no lock.
  for (MemoryTally& t : block.slots) {
    if (t.owner.load(std::memory_order_relaxed) == m.FId) return &t;
  }
  // Claiming needs the mutex because remove_manager, end_thread and sum read or clear these slots
  // from other threads.
  std::lock_guard<std::mutex> lk(tally_registry().mutex);
  for (MemoryTally& t : block.slots) {
    if (t.owner.load(std::memory_order_relaxed) != 0) continue;
    clear_tally(t);
    t.manager = &m;
    t.owner.store(m.FId, std::memory_order_relaxed);
    return &t;
  }
  // Every slot of the block is owned by some manager.
  return nullptr;
}

void MemoryTallies::hand_over(TKVTMemoryManager& m, MemoryTally& t) noexcept {
  std::lock_guard<std::mutex> lk(tally_registry().mutex);
  const std::int64_t shared = m.FTotalMemAllocated.load(std::memory_order_relaxed);
  m.note_total(shared + t.held_peak.load(std::memory_order_relaxed));
  m.FTotalMemAllocated.fetch_add(t.held.load(std::memory_order_relaxed),
                                 std::memory_order_relaxed);
  // The slot stays claimed by the manager and keeps its call counts; only its byte counts restart.
  t.held.store(0, std::memory_order_relaxed);
  t.held_peak.store(0, std::memory_order_relaxed);
}

namespace {

// Requires the registry's mutex.
MemoryTallies::Sums sum_locked(const TallyRegistry& r, std::uint32_t id, std::int64_t shared,
                               const std::atomic<std::int64_t> (&calls)[4]) noexcept {
  MemoryTallies::Sums s;
  // Slots add their held and peak to the shared total: shared 1000, slots holding 100 and 200 with
  // peaks 150 and 250 give held 1300 and peak 1400.
  s.held = s.peak = shared;
  for (int i = 0; i < 4; ++i) s.calls[i] = calls[i].load(std::memory_order_relaxed);
  for (const ThreadTallies* b = r.threads; b != nullptr; b = b->next) {
    for (const MemoryTally& t : b->slots) {
      if (t.owner.load(std::memory_order_relaxed) != id) continue;
      s.held += t.held.load(std::memory_order_relaxed);
      s.peak += t.held_peak.load(std::memory_order_relaxed);
      for (int i = 0; i < 4; ++i) s.calls[i] += t.calls[i].load(std::memory_order_relaxed);
    }
  }
  return s;
}

}  // namespace

MemoryTallies::Sums MemoryTallies::sum(const TKVTMemoryManager& m) noexcept {
  TallyRegistry& r = tally_registry();
  std::lock_guard<std::mutex> lk(r.mutex);
  return sum_locked(r, m.FId, m.FTotalMemAllocated.load(std::memory_order_relaxed), m.FCalls);
}

void MemoryTallies::uncount_clamped(TKVTMemoryManager& m, std::int64_t size) noexcept {
  TallyRegistry& r = tally_registry();
  std::lock_guard<std::mutex> lk(r.mutex);
  const std::int64_t held =
      sum_locked(r, m.FId, m.FTotalMemAllocated.load(std::memory_order_relaxed), m.FCalls).held;
  // Never takes more than the manager's whole held total, shared plus slots, and nothing when that
  // total is not positive: held 500 and size 800 subtract 500.
  const std::int64_t take = held <= 0 ? 0 : (size < held ? size : held);
  m.FTotalMemAllocated.fetch_sub(take, std::memory_order_relaxed);
}

}  // namespace kvt

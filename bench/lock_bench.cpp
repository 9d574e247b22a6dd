// The reader/writer lock against std::shared_mutex, and the bit array
// against std::vector<bool>.
//
// Workloads (each registered for kvt and for the peer in the same run):
//   BM_ReadLock/{kvt,shared_mutex}/{nested,not_nested}   one uncontended
//       read lock + unlock per item (the peer has one mode; it runs twice)
//   BM_ReadLock/{kvt,shared_mutex}/{...}/threads:4        the same on four
//       threads at once (readers share; they contend only for the state)
//   BM_WriteLock/{kvt,shared_mutex}/{nested,not_nested}  one uncontended
//       write lock + unlock per item
//   BM_BitsSet/{kvt,plain}/<bits>       SetBit over every bit (a fixed
//       pattern, a third of them set), per bit
//   BM_BitsFindNext/{kvt,plain}/<bits>  visiting every set bit with
//       find_from / std::find, per bit of the array
// The figure to watch is the ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <shared_mutex>
#include <vector>

#include "engine/foundation/KVTCriticalSection.h"
#include "engine/foundation/bits_array.h"

namespace {

using kvt::TKVTReadWriteThreadSyncByCriticalSections;

// One lock per benchmark and mode, shared by its threads.
TKVTReadWriteThreadSyncByCriticalSections& shared_kvt_lock(bool nested) {
  static TKVTReadWriteThreadSyncByCriticalSections nested_lock(true);
  static TKVTReadWriteThreadSyncByCriticalSections plain_lock(false);
  return nested ? nested_lock : plain_lock;
}

std::shared_mutex& shared_peer_lock() {
  static std::shared_mutex lock;
  return lock;
}

void read_kvt(benchmark::State& state, bool nested) {
  auto& lock = shared_kvt_lock(nested);
  for (auto _ : state) {
    lock.WaitAndLockForRead();
    lock.Unlock();
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0 && state.threads() == 1 && lock.active() != 0) {
    state.SkipWithError("lock not free afterwards");
  }
}

void read_peer(benchmark::State& state, bool) {
  auto& lock = shared_peer_lock();
  for (auto _ : state) {
    lock.lock_shared();
    lock.unlock_shared();
  }
  state.SetItemsProcessed(state.iterations());
}

void write_kvt(benchmark::State& state, bool nested) {
  auto& lock = shared_kvt_lock(nested);
  for (auto _ : state) {
    lock.WaitAndLockForWrite();
    lock.Unlock();
  }
  state.SetItemsProcessed(state.iterations());
  if (lock.active() != 0) state.SkipWithError("lock not free afterwards");
}

void write_peer(benchmark::State& state, bool) {
  auto& lock = shared_peer_lock();
  for (auto _ : state) {
    lock.lock();
    lock.unlock();
  }
  state.SetItemsProcessed(state.iterations());
}

bool pattern(std::int64_t i) { return (i * 7) % 3 == 0; }

void bits_set_kvt(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  kvt::TKVTBitsArray bits;
  bits.SetSize(n);
  for (auto _ : state) {
    for (std::int32_t i = 0; i < n; ++i) bits.SetBit(i, pattern(i));
    benchmark::DoNotOptimize(bits.NonZeroBitCount());
  }
  state.SetItemsProcessed(state.iterations() * n);
  if (bits.NonZeroBitCount() != (n + 2) / 3) state.SkipWithError("wrong count");
}

void bits_set_plain(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  std::vector<bool> bits(static_cast<std::size_t>(n));
  for (auto _ : state) {
    for (std::int32_t i = 0; i < n; ++i) bits[static_cast<std::size_t>(i)] = pattern(i);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
  if (std::count(bits.begin(), bits.end(), true) != (n + 2) / 3) state.SkipWithError("wrong count");
}

// Sparse set bits (about 1 in 64) from a fixed seed.
std::vector<bool> sparse_bits(std::int32_t n) {
  std::mt19937 rng(140);
  std::vector<bool> bits(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) bits[static_cast<std::size_t>(i)] = rng() % 64 == 0;
  return bits;
}

void find_next_kvt(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const std::vector<bool> model = sparse_bits(n);
  kvt::TKVTBitsArray bits;
  bits.SetSize(n);
  for (std::int32_t i = 0; i < n; ++i) bits.SetBit(i, model[static_cast<std::size_t>(i)]);
  std::int64_t visited = 0;
  for (auto _ : state) {
    visited = 0;
    for (std::int32_t i = bits.find_from(true, 0); i >= 0; i = bits.find_from(true, i + 1))
      ++visited;
    benchmark::DoNotOptimize(visited);
  }
  state.SetItemsProcessed(state.iterations() * n);
  if (visited != bits.NonZeroBitCount()) state.SkipWithError("wrong count");
}

void find_next_plain(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const std::vector<bool> bits = sparse_bits(n);
  std::int64_t visited = 0;
  for (auto _ : state) {
    visited = 0;
    for (auto it = std::find(bits.begin(), bits.end(), true); it != bits.end();
         it = std::find(it + 1, bits.end(), true)) {
      ++visited;
    }
    benchmark::DoNotOptimize(visited);
  }
  state.SetItemsProcessed(state.iterations() * n);
  if (visited != std::count(bits.begin(), bits.end(), true)) state.SkipWithError("wrong count");
}

void register_all() {
  using LockFn = void (*)(benchmark::State&, bool);
  struct Lock {
    const char* name;
    LockFn fn;
    bool threads;
  };
  for (const Lock l : {Lock{"BM_ReadLock/kvt", &read_kvt, true},
                       Lock{"BM_ReadLock/shared_mutex", &read_peer, true},
                       Lock{"BM_WriteLock/kvt", &write_kvt, false},
                       Lock{"BM_WriteLock/shared_mutex", &write_peer, false}}) {
    for (const bool nested : {true, false}) {
      const std::string name = std::string(l.name) + (nested ? "/nested" : "/not_nested");
      benchmark::RegisterBenchmark(name.c_str(), l.fn, nested);
      if (l.threads) benchmark::RegisterBenchmark(name.c_str(), l.fn, nested)->Threads(4);
    }
  }
  for (auto [name, fn] :
       {std::pair{"BM_BitsSet/kvt", &bits_set_kvt}, std::pair{"BM_BitsSet/plain", &bits_set_plain},
        std::pair{"BM_BitsFindNext/kvt", &find_next_kvt},
        std::pair{"BM_BitsFindNext/plain", &find_next_plain}}) {
    benchmark::RegisterBenchmark(name, fn)->Arg(4096)->Arg(1 << 20);
  }
}

const int registered = (register_all(), 0);

}  // namespace
BENCHMARK_MAIN();

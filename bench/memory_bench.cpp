// Engine memory manager against the C heap.
//
// Workloads (each registered for kvt and for the peer, same sizes, same run):
//   BM_AllocFree/{kvt,malloc}/<bytes>            one allocate/free pair per item
//   BM_AllocFree/{kvt,malloc}/<bytes>/threads:4  the same on four threads
// kvt is EngineMemoryManager().GetMem + FreeAndNilMem (header, guards, atomic
// totals); malloc is std::malloc + std::free. The figure to watch is the ratio.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "engine/foundation/KVTMemory.h"

namespace {

void alloc_free_kvt(benchmark::State& state) {
  kvt::TKVTMemoryManager& mm = kvt::EngineMemoryManager();
  const auto size = static_cast<std::int64_t>(state.range(0));
  for (auto _ : state) {
    void* p = mm.GetMem(size);
    static_cast<volatile char*>(p)[0] = 1;
    benchmark::DoNotOptimize(p);
    mm.FreeAndNilMem(p);
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0 && mm.TotalMemAllocated() < 0) state.SkipWithError("bad total");
}

void alloc_free_malloc(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    void* p = std::malloc(size);
    if (p == nullptr) {
      state.SkipWithError("malloc failed");
      break;
    }
    static_cast<volatile char*>(p)[0] = 1;
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
  state.SetItemsProcessed(state.iterations());
}

void register_all() {
  for (auto [name, fn] : {std::pair{"BM_AllocFree/kvt", &alloc_free_kvt},
                          std::pair{"BM_AllocFree/malloc", &alloc_free_malloc}}) {
    for (const int threads : {1, 4}) {
      auto* b = benchmark::RegisterBenchmark(name, fn);
      for (const std::int64_t size : {16, 64, 1024, 65536}) b->Arg(size);
      if (threads > 1) b->Threads(threads);
    }
  }
}

const int registered = (register_all(), 0);

}  // namespace
BENCHMARK_MAIN();

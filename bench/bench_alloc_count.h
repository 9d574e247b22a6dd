#pragma once
// Counts the heap allocations of a benchmark process: malloc, calloc and
// realloc (operator new goes through malloc) add one each to g_allocs.
// Include it in the one source of a benchmark binary: it replaces glibc's
// entry points for the whole process. A sanitizer build keeps its own
// allocator and counts nothing (KVT_COUNT_ALLOCS 0).
// A workload reports its figure as the counter allocs_per_row: take
// allocs_so_far() before and after the work it counts and hand the
// difference to set_allocs_per_row().
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KVT_COUNT_ALLOCS 0
#else
#define KVT_COUNT_ALLOCS 1
#endif

namespace {
std::atomic<std::int64_t> g_allocs{0};

// The allocations of the process so far.
inline std::int64_t allocs_so_far() { return g_allocs.load(std::memory_order_relaxed); }

// The counter allocs_per_row: `allocs` over `rows` (a count of 0 is taken
// as 1); -1 in a sanitizer build, whose allocator is not counted.
inline void set_allocs_per_row(benchmark::State& state, std::int64_t allocs, std::int64_t rows) {
  state.counters["allocs_per_row"] =
      KVT_COUNT_ALLOCS ? static_cast<double>(allocs) /
                             static_cast<double>(std::max<std::int64_t>(rows, 1))
                       : -1.0;
}
}  // namespace

#if KVT_COUNT_ALLOCS
// glibc's own entry points; the ones below replace malloc for the whole
// process and count each call.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t size) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}
void free(void* p) { __libc_free(p); }
}
#endif

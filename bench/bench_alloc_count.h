#pragma once
// Counts the heap allocations of a benchmark process: malloc, calloc and
// realloc (operator new goes through malloc) add one each to g_allocs.
// Include it in the one source of a benchmark binary: it replaces glibc's
// entry points for the whole process. A sanitizer build keeps its own
// allocator and counts nothing (KVT_COUNT_ALLOCS 0).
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

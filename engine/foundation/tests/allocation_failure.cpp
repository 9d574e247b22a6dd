// The replaced global operator new and delete of allocation_failure.h.
// Replacing them in the test binary takes the allocations away from the
// address sanitizer's own operator new, but not from its malloc and free,
// which still check every block.
#include "engine/foundation/tests/allocation_failure.h"

#include <cstdlib>
#include <new>

namespace kvt::test {
namespace {

thread_local std::int64_t countdown = 0;  // 0: disarmed
thread_local bool injected = false;

// nullptr when this allocation is the chosen one or malloc has no memory.
void* allocate(std::size_t size) noexcept {
  if (countdown > 0 && --countdown == 0) {
    injected = true;
    return nullptr;
  }
  return std::malloc(size == 0 ? 1 : size);
}

void* allocate_or_throw(std::size_t size) {
  void* p = allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// The same for over-aligned types (the page objects of the caches): the
// size rounded up to a multiple of the alignment, as aligned_alloc wants.
void* allocate_aligned(std::size_t size, std::align_val_t al) noexcept {
  if (countdown > 0 && --countdown == 0) {
    injected = true;
    return nullptr;
  }
  const auto a = static_cast<std::size_t>(al);
  return std::aligned_alloc(a, size == 0 ? a : (size + a - 1) / a * a);
}

void* allocate_aligned_or_throw(std::size_t size, std::align_val_t al) {
  void* p = allocate_aligned(size, al);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

FailAllocation::FailAllocation(std::int64_t n) noexcept {
  countdown = n > 0 ? n : 1;
  injected = false;
}

FailAllocation::~FailAllocation() { countdown = 0; }

bool FailAllocation::fired() const noexcept { return injected; }

}  // namespace kvt::test

void* operator new(std::size_t size) { return kvt::test::allocate_or_throw(size); }
void* operator new[](std::size_t size) { return kvt::test::allocate_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return kvt::test::allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return kvt::test::allocate(size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void* operator new(std::size_t size, std::align_val_t al) {
  return kvt::test::allocate_aligned_or_throw(size, al);
}
void* operator new[](std::size_t size, std::align_val_t al) {
  return kvt::test::allocate_aligned_or_throw(size, al);
}
void* operator new(std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
  return kvt::test::allocate_aligned(size, al);
}
void* operator new[](std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
  return kvt::test::allocate_aligned(size, al);
}
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

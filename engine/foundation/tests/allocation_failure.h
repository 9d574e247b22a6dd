#pragma once
// Injected allocation failures for the tests: a test binary that compiles
// allocation_failure.cpp gets a global operator new (the plain, array,
// nothrow and aligned forms) that allocates with malloc (aligned_alloc for
// the aligned ones) and, while a FailAllocation is alive on the calling thread,
// fails that thread's chosen allocation as the system would: std::bad_alloc,
// or nullptr from the nothrow forms. Other threads and the allocations
// before and after it are not affected.
//
// Thread safety: the state is per thread; a FailAllocation belongs to the
// thread that made it.
#include <cstdint>

namespace kvt::test {

class FailAllocation {
 public:
  // Fails the n-th allocation of this thread from now on (1: the next).
  explicit FailAllocation(std::int64_t n = 1) noexcept;
  // Disarms what has not fired yet.
  ~FailAllocation();
  FailAllocation(const FailAllocation&) = delete;
  FailAllocation& operator=(const FailAllocation&) = delete;

  // Whether the chosen allocation was made (and failed).
  bool fired() const noexcept;
};

}  // namespace kvt::test

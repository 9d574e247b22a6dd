#pragma once
// Recycled working arrays of the SQL operators. The large arrays a statement
// fills once and drops at its end (sort entries and rows, hash slots, group
// states) take the storage of a spare the thread keeps and give theirs back
// when done, so the next statement writes into pages the process already
// holds. Freed, such arrays go back to the system (large blocks are mapped
// and unmapped, the heap's top is trimmed), and each fresh page costs a
// fault when first written: on a virtual machine that cost outweighs the
// writes themselves.
// One spare per element type and thread is kept, the largest given back of
// at most kRecycledBytes; a larger array is freed as usual.
// Ownership: the caller owns its vector throughout; the spare belongs to the
// thread and is freed when the thread ends.
// Thread safety: each thread has its own spares.
#include <cstddef>

namespace kvt::sql {

inline constexpr std::size_t kRecycledBytes = std::size_t{64} << 20;

// C: a std::vector or std::basic_string.
template <typename C>
C& recycled_spare() noexcept {
  thread_local C spare;
  return spare;
}

// Gives V (which should be empty) the storage of the thread's spare of its
// type when that is larger than V's own. V is empty afterwards.
template <typename C>
void take_recycled(C& V) noexcept {
  C& spare = recycled_spare<C>();
  V.clear();
  if (spare.capacity() > V.capacity()) V.swap(spare);
}

// Makes V's storage the thread's spare when it is larger than the spare
// and within kRecycledBytes; otherwise frees it. V is empty afterwards,
// without storage of its own.
template <typename C>
void give_back_recycled(C& V) noexcept {
  V.clear();
  C& spare = recycled_spare<C>();
  if (V.capacity() > spare.capacity() &&
      V.capacity() * sizeof(typename C::value_type) <= kRecycledBytes)
    V.swap(spare);
  C().swap(V);
}

}  // namespace kvt::sql

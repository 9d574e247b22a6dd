#pragma once
// Recycled working arrays of the SQL operators. The large arrays a statement
// fills once and drops at its end (sort entries and rows, hash slots, group
// states) take the storage of a spare the thread keeps and give theirs back
// when done, so the next statement writes into pages the process already
// holds. Freed, such arrays go back to the system (large blocks are mapped
// and unmapped, the heap's top is trimmed), and each fresh page costs a
// fault when first written: on a virtual machine that cost outweighs the
// writes themselves.
// Each thread keeps up to kRecycledSpares spares per container type, all of
// them together at most kRecycledBytes; what does not fit is freed as usual.
// Ownership: the caller owns its container throughout; the spares belong to
// the thread and are freed when the thread ends.
// Thread safety: each thread has its own spares.
#include <algorithm>
#include <array>
#include <cstddef>

namespace kvt::sql {

inline constexpr std::size_t kRecycledBytes = std::size_t{32} << 20;
inline constexpr std::size_t kRecycledSpares = 4;

// The bytes the thread's spares of every type hold.
inline std::size_t& recycled_bytes() noexcept {
  thread_local std::size_t bytes = 0;
  return bytes;
}

template <typename C>
std::size_t recycled_size_of(const C& V) noexcept {
  return V.capacity() * sizeof(typename C::value_type);
}

// C: a std::vector or std::basic_string (any type with capacity, clear
// and swap that does not throw).
template <typename C>
std::array<C, kRecycledSpares>& recycled_spares() noexcept {
  thread_local std::array<C, kRecycledSpares> spares;
  return spares;
}

// Gives V (which should be empty) the storage of the thread's largest spare
// of its type when that is larger than V's own. V is empty afterwards.
template <typename C>
void take_recycled(C& V) noexcept {
  V.clear();
  auto& spares = recycled_spares<C>();
  C* best = &spares[0];
  for (C& s : spares)
    if (s.capacity() > best->capacity()) best = &s;
  if (best->capacity() <= V.capacity()) return;
  recycled_bytes() -= recycled_size_of(*best);
  V.swap(*best);
  best->clear();
  recycled_bytes() += recycled_size_of(*best);
}

// Keeps V's storage as a spare of the thread, in place of its smallest
// spare of the type when that is smaller and the bytes kept stay within
// kRecycledBytes; otherwise frees it. V is empty afterwards, without
// storage of its own.
template <typename C>
void give_back_recycled(C& V) noexcept {
  V.clear();
  auto& spares = recycled_spares<C>();
  C* least = &spares[0];
  for (C& s : spares)
    if (s.capacity() < least->capacity()) least = &s;
  const std::size_t in = recycled_size_of(V);
  const std::size_t out = recycled_size_of(*least);
  if (in > out && recycled_bytes() - out + in <= kRecycledBytes) {
    V.swap(*least);
    recycled_bytes() += in - out;
  }
  C().swap(V);
}

}  // namespace kvt::sql

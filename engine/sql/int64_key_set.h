#pragma once
// Int64KeySet: a set of 64-bit keys in one flat array with open addressing
// (linear probing), for membership tests that run once per row: no node
// per key and no allocation per lookup. The set only grows; Clear keeps
// the array for the next fill.
//
// Ownership: owns its array.
// Thread safety: one thread at a time.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvt::sql {

// The hash of a 64-bit key for a table of a power-of-two size (the caller
// masks the low bits): a multiplicative mix spreads runs of consecutive
// keys over the table.
inline std::uint64_t MixInt64Key(std::int64_t Key) noexcept {
  std::uint64_t h = static_cast<std::uint64_t>(Key) * 0x9E3779B97F4A7C15ULL;
  h ^= h >> 29;
  return h;
}

class Int64KeySet {
 public:
  void Clear() noexcept {
    if (size_ == 0 && !has_zero_) return;
    std::fill(slots_.begin(), slots_.end(), 0);
    size_ = 0;
    has_zero_ = false;
  }
  bool Empty() const noexcept { return size_ == 0 && !has_zero_; }

  // Makes room for Count keys at once, so that a fill of a known size
  // does not grow (and rehash) step by step.
  void Reserve(std::size_t Count) {
    std::size_t capacity = slots_.empty() ? 64 : slots_.size();
    while ((Count + 1) * 4 > capacity * 3) capacity *= 2;
    if (capacity > slots_.size()) Rehash(capacity);
  }

  void Insert(std::int64_t Key) {
    // 0 marks a free slot: the key 0 is kept apart.
    if (Key == 0) {
      has_zero_ = true;
      return;
    }
    if ((size_ + 1) * 4 > slots_.size() * 3) Grow();
    std::size_t i = Slot(Key);
    while (slots_[i] != 0) {
      if (slots_[i] == Key) return;
      i = (i + 1) & mask_;
    }
    slots_[i] = Key;
    ++size_;
  }

  bool Contains(std::int64_t Key) const noexcept {
    if (Key == 0) return has_zero_;
    if (size_ == 0) return false;
    for (std::size_t i = Slot(Key);; i = (i + 1) & mask_) {
      if (slots_[i] == Key) return true;
      if (slots_[i] == 0) return false;
    }
  }

 private:
  std::size_t Slot(std::int64_t Key) const noexcept {
    return static_cast<std::size_t>(MixInt64Key(Key)) & mask_;
  }

  void Grow() { Rehash(slots_.empty() ? 64 : slots_.size() * 2); }

  void Rehash(std::size_t capacity) {
    std::vector<std::int64_t> old;
    old.swap(slots_);
    slots_.assign(capacity, 0);
    mask_ = capacity - 1;
    size_ = 0;
    for (std::int64_t k : old)
      if (k != 0) {
        std::size_t i = Slot(k);
        while (slots_[i] != 0) i = (i + 1) & mask_;
        slots_[i] = k;
        ++size_;
      }
  }

  std::vector<std::int64_t> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
  bool has_zero_ = false;
};

}  // namespace kvt::sql

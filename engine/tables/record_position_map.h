#pragma once
// RecordPositionMap: record-id key -> position in a visible-record list,
// for the lists a record bitmap cannot search by order (KVTRecordBitmap.h).
// An open-addressing table with linear probing in one array, so that a scan
// that shows its records one by one adds each without an allocation of its
// own; the table doubles when it is half full.
//
// Keys are the bitmap's id keys (48 bits: page number and item number);
// kEmpty, which no id key reaches, marks a free slot.
// Ownership: owns its array.
// Thread safety: one thread at a time (the bitmap's owner).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvt {

class RecordPositionMap {
 public:
  // Position kept for Key, or -1 when there is none.
  std::int32_t find(std::uint64_t Key) const noexcept {
    if (count_ == 0) return -1;
    for (std::size_t i = home(Key);; i = next(i)) {
      const Slot& s = slots_[i];
      if (s.key == Key) return s.position;
      if (s.key == kEmpty) return -1;
    }
  }

  // Keeps Position for Key unless Key already has one (which stays).
  void emplace(std::uint64_t Key, std::int32_t Position) {
    if ((count_ + 1) * 2 > slots_.size()) grow((count_ + 1) * 2);
    for (std::size_t i = home(Key);; i = next(i)) {
      Slot& s = slots_[i];
      if (s.key == Key) return;
      if (s.key == kEmpty) {
        s = Slot{Key, Position};
        ++count_;
        return;
      }
    }
  }

  // Forgets Key (nothing when it has no position). The entries after it in
  // its probe run move back, so that every lookup still finds its entry
  // without passing a free slot.
  void erase(std::uint64_t Key) noexcept {
    if (count_ == 0) return;
    std::size_t hole = home(Key);
    while (slots_[hole].key != Key) {
      if (slots_[hole].key == kEmpty) return;
      hole = next(hole);
    }
    for (std::size_t i = next(hole);; i = next(i)) {
      const Slot s = slots_[i];
      if (s.key == kEmpty) break;
      // An entry may fill the hole when its home does not lie in the
      // cyclic range (hole, i]: its probe from home passes the hole.
      const std::size_t h = home(s.key);
      const bool passes_hole = hole <= i ? (h <= hole || h > i) : (h <= hole && h > i);
      if (passes_hole) {
        slots_[hole] = s;
        hole = i;
      }
    }
    slots_[hole].key = kEmpty;
    --count_;
  }

  // Room for Count entries without growing.
  void reserve(std::size_t Count) {
    if (Count * 2 > slots_.size()) grow(Count * 2);
  }

  // Forgets every entry; the array stays for the next fill.
  void clear() noexcept {
    if (count_ == 0) return;
    for (Slot& s : slots_) s.key = kEmpty;
    count_ = 0;
  }

  std::size_t size() const noexcept { return count_; }

 private:
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
  struct Slot {
    std::uint64_t key = kEmpty;
    std::int32_t position = -1;
  };

  std::size_t home(std::uint64_t Key) const noexcept {
    // Fibonacci hashing spreads the neighbouring ids of one page.
    return static_cast<std::size_t>((Key * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  std::size_t next(std::size_t i) const noexcept { return (i + 1) & (slots_.size() - 1); }

  // A power of two of at least Wanted slots (16 at least), entries kept.
  void grow(std::size_t Wanted) {
    std::size_t size = 16;
    unsigned bits = 4;
    while (size < Wanted) {
      size *= 2;
      ++bits;
    }
    if (size <= slots_.size()) return;
    std::vector<Slot> old(size);
    old.swap(slots_);
    shift_ = 64 - bits;
    count_ = 0;
    for (const Slot& s : old) {
      if (s.key != kEmpty) emplace(s.key, s.position);
    }
  }

  std::vector<Slot> slots_;  // size a power of two, or empty
  std::size_t count_ = 0;
  unsigned shift_ = 60;      // 64 - log2(slots_.size())
};

}  // namespace kvt

#include "engine/crypto/ppmd_suballocator.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace kvt::ppmd {

namespace {

// Block sizes of the free lists, in units: 4 steps of 1, 4 of 2, 4 of 3,
// then steps of 4 up to 128.
constexpr std::array<std::uint8_t, kIndexCount> kIndexUnits = [] {
  std::array<std::uint8_t, kIndexCount> t{};
  int units = 0;
  for (int i = 0; i < kIndexCount; ++i) {
    units += i < 4 ? 1 : i < 8 ? 2 : i < 12 ? 3 : 4;
    t[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(units);
  }
  return t;
}();
static_assert(kIndexUnits[kIndexCount - 1] == kMaxUnits);

// The smallest list whose blocks hold n units, for n = 1 .. 128 (at n - 1).
constexpr std::array<std::uint8_t, kMaxUnits> kUnitsIndex = [] {
  std::array<std::uint8_t, kMaxUnits> t{};
  int index = 0;
  for (std::uint32_t n = 1; n <= kMaxUnits; ++n) {
    if (kIndexUnits[static_cast<std::size_t>(index)] < n) ++index;
    t[n - 1] = static_cast<std::uint8_t>(index);
  }
  return t;
}();

constexpr std::uint32_t units_of_index(int index) {
  return kIndexUnits[static_cast<std::size_t>(index)];
}
constexpr int index_of_units(std::uint32_t units) { return kUnitsIndex[units - 1]; }

// A free block keeps the offset of the next block of its list in its
// first four bytes (0: none); the rest of it is left as it was.
constexpr std::uint32_t kOffNext = 0;

}  // namespace

namespace {

// One block of model memory kept per thread between calls, all zero. A call
// that codes 100 bytes then costs a few cleared pages, not the clearing of
// its whole model memory (2 to 100 MiB) nor a fresh mapping, whose page
// faults are expensive too.
struct SpareBlock {
  std::uint8_t* base = nullptr;
  std::size_t size = 0;
  SpareBlock() = default;
  SpareBlock(const SpareBlock&) = delete;
  SpareBlock& operator=(const SpareBlock&) = delete;
  ~SpareBlock() {
    if (base != nullptr) ::munmap(base, size);
  }
};
thread_local SpareBlock t_spare;

// Zeroes bytes [begin, end) of a mapped block; the pages of a large range
// go back to the system, which hands them out zeroed when touched again.
void zero_range(std::uint8_t* base, std::size_t begin, std::size_t end) noexcept {
  if (end <= begin) return;
  static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  constexpr std::size_t kLargeRange = std::size_t{256} << 10;
  if (end - begin >= kLargeRange) {
    const std::size_t first = (begin + page - 1) / page * page;
    const std::size_t last = end / page * page;
    if (::madvise(base + first, last - first, MADV_DONTNEED) == 0) {
      std::memset(base + begin, 0, first - begin);
      std::memset(base + last, 0, end - last);
      return;
    }
  }
  std::memset(base + begin, 0, end - begin);
}

}  // namespace

SubAllocator::~SubAllocator() { release(); }

bool SubAllocator::start(std::uint32_t size) noexcept {
  release();
  const std::size_t bytes = std::size_t{kHeapStart} + size;
  if (t_spare.base != nullptr && t_spare.size >= bytes) {
    base_ = std::exchange(t_spare.base, nullptr);
    capacity_ = std::exchange(t_spare.size, 0);
  } else {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    base_ = static_cast<std::uint8_t*>(p);
    capacity_ = bytes;
  }
  end_ = static_cast<std::uint32_t>(bytes);
  dirty_low_begin_ = end_;
  dirty_low_end_ = 0;
  dirty_high_begin_ = end_;
  lay_out();
  return true;
}

// Clears what the model wrote and keeps the larger of this block and the
// thread's spare block for the next call.
void SubAllocator::release() noexcept {
  if (base_ == nullptr) return;
  note_dirty();
  zero_range(base_, dirty_low_begin_, dirty_low_end_);
  zero_range(base_, std::max(dirty_high_begin_, dirty_low_end_), end_);
  if (t_spare.base == nullptr || t_spare.size < capacity_) {
    if (t_spare.base != nullptr) ::munmap(t_spare.base, t_spare.size);
    t_spare.base = base_;
    t_spare.size = capacity_;
  } else {
    ::munmap(base_, capacity_);
  }
  base_ = nullptr;
  end_ = 0;
  capacity_ = 0;
}

// Everything written lies below the highest bottom end (from the reserve
// on once it was released) or above the lowest top end.
void SubAllocator::note_dirty() noexcept {
  dirty_low_begin_ =
      std::min(dirty_low_begin_, reserve_ != 0 ? kHeapStart + kReserveBytes : kHeapStart);
  dirty_low_end_ = std::max(dirty_low_end_, lo_unit_);
  dirty_high_begin_ = std::min(dirty_high_begin_, hi_unit_);
}

void SubAllocator::restart() noexcept {
  note_dirty();
  lay_out();
}

void SubAllocator::lay_out() noexcept {
  free_list_.fill(0);
  const std::uint32_t size = end_ - kHeapStart;
  hi_unit_ = kHeapStart + kUnitSize * (size / kUnitSize);
  reserve_ = kHeapStart;
  lo_unit_ = kHeapStart + kReserveBytes;
}

std::uint32_t SubAllocator::remove_node(int index) noexcept {
  const std::uint32_t block = free_list_[static_cast<std::size_t>(index)];
  free_list_[static_cast<std::size_t>(index)] = load32(block + kOffNext);
  return block;
}

void SubAllocator::insert_node(std::uint32_t block, int index) noexcept {
  store32(block + kOffNext, free_list_[static_cast<std::size_t>(index)]);
  free_list_[static_cast<std::size_t>(index)] = block;
}

// The tail left after cutting a block of old_index down to new_index goes
// back as at most two free blocks: the largest class below the tail's size
// when the tail has no class of its own, then the rest.
void SubAllocator::split_block(std::uint32_t block, int old_index, int new_index) noexcept {
  std::uint32_t tail = units_of_index(old_index) - units_of_index(new_index);
  std::uint32_t at = block + units_of_index(new_index) * kUnitSize;
  int index = index_of_units(tail);
  if (units_of_index(index) != tail) {
    --index;
    insert_node(at, index);
    at += units_of_index(index) * kUnitSize;
    tail -= units_of_index(index);
  }
  insert_node(at, index_of_units(tail));
}

std::uint32_t SubAllocator::alloc_units(std::uint32_t units) noexcept {
  const int index = index_of_units(units);
  if (free_list_[static_cast<std::size_t>(index)] != 0) return remove_node(index);
  const std::uint32_t bytes = units_of_index(index) * kUnitSize;
  if (hi_unit_ - lo_unit_ >= bytes) {
    const std::uint32_t block = lo_unit_;
    lo_unit_ += bytes;
    return block;
  }
  if (reserve_ != 0) {
    for (std::uint32_t i = 0; i < kReserveBlocks; ++i) {
      insert_node(reserve_, kIndexCount - 1);
      reserve_ += kMaxUnits * kUnitSize;
    }
    reserve_ = 0;
  }
  // Only larger classes are searched: the own class was empty, and a
  // request for the largest class fails here even when the reserve has
  // just filled it.
  for (int i = index + 1; i < kIndexCount; ++i) {
    if (free_list_[static_cast<std::size_t>(i)] != 0) {
      const std::uint32_t block = remove_node(i);
      split_block(block, i, index);
      return block;
    }
  }
  return 0;
}

std::uint32_t SubAllocator::alloc_context() noexcept {
  if (hi_unit_ != lo_unit_) return hi_unit_ -= kUnitSize;
  return alloc_units(1);
}

std::uint32_t SubAllocator::expand_units(std::uint32_t block, std::uint32_t old_units) noexcept {
  const int old_index = index_of_units(old_units);
  if (old_index == index_of_units(old_units + 1)) return block;
  const std::uint32_t grown = alloc_units(old_units + 1);
  if (grown != 0) {
    std::memcpy(base_ + grown, base_ + block, units_of_index(old_index) * kUnitSize);
    insert_node(block, old_index);
  }
  return grown;
}

std::uint32_t SubAllocator::shrink_units(std::uint32_t block, std::uint32_t old_units,
                                         std::uint32_t new_units) noexcept {
  const int old_index = index_of_units(old_units);
  const int new_index = index_of_units(new_units);
  if (old_index == new_index) return block;
  if (free_list_[static_cast<std::size_t>(new_index)] != 0) {
    const std::uint32_t moved = remove_node(new_index);
    std::memcpy(base_ + moved, base_ + block, units_of_index(new_index) * kUnitSize);
    insert_node(block, old_index);
    return moved;
  }
  split_block(block, old_index, new_index);
  return block;
}

void SubAllocator::free_units(std::uint32_t block, std::uint32_t units) noexcept {
  insert_node(block, index_of_units(units));
}

}  // namespace kvt::ppmd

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

// A free block's first unit (stamp, size, link). No block in use starts
// with the stamp: a context starts with its symbol count (1 .. 256), a
// symbol list with a symbol and a frequency below 255.
//  off size field
//   0   2   stamp 0xFFFF
//   2   2   unused
//   4   4   size in units (0: glued onto the block before it)
//   8   4   next block of the same list (0: none)
constexpr std::uint16_t kFreeStamp = 0xFFFF;
constexpr std::uint32_t kOffStamp = 0, kOffUnits = 4, kOffNext = 8;
static_assert(kOffNext + 4 == kUnitSize);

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
  if (t_spare.base != nullptr && t_spare.size >= size) {
    base_ = std::exchange(t_spare.base, nullptr);
    capacity_ = std::exchange(t_spare.size, 0);
  } else {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    base_ = static_cast<std::uint8_t*>(p);
    capacity_ = size;
  }
  size_ = size;
  dirty_text_end_ = 0;
  dirty_low_begin_ = size;
  dirty_low_end_ = 0;
  dirty_high_begin_ = size;
  lay_out();
  return true;
}

// Clears what the model wrote and keeps the larger of this block and the
// thread's spare block for the next call.
void SubAllocator::release() noexcept {
  if (base_ == nullptr) return;
  note_dirty();
  zero_range(base_, 0, dirty_text_end_);
  zero_range(base_, dirty_low_begin_, dirty_low_end_);
  zero_range(base_, dirty_high_begin_, size_);
  if (t_spare.base == nullptr || t_spare.size < capacity_) {
    if (t_spare.base != nullptr) ::munmap(t_spare.base, t_spare.size);
    t_spare.base = base_;
    t_spare.size = capacity_;
  } else {
    ::munmap(base_, capacity_);
  }
  base_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

// Everything written lies in the text (a pop can leave one byte written
// past its end) or in the two ranges of units handed out.
void SubAllocator::note_dirty() noexcept {
  dirty_text_end_ = std::max(dirty_text_end_, std::min(text_ + 1, size_));
  dirty_low_begin_ = std::min(dirty_low_begin_, units_start_);
  dirty_low_end_ = std::max(dirty_low_end_, lo_unit_);
  dirty_high_begin_ = std::min(dirty_high_begin_, hi_unit_);
}

void SubAllocator::restart() noexcept {
  note_dirty();
  lay_out();
}

void SubAllocator::lay_out() noexcept {
  free_list_.fill(0);
  glue_count_ = 0;
  text_ = 0;
  hi_unit_ = size_;
  // Seven eighths of the block are units, the rest is text.
  units_start_ = lo_unit_ = size_ - kUnitSize * (size_ / 8 / kUnitSize * 7);
}

std::uint32_t SubAllocator::remove_node(int index) noexcept {
  const std::uint32_t block = free_list_[static_cast<std::size_t>(index)];
  free_list_[static_cast<std::size_t>(index)] = load32(block + kOffNext);
  return block;
}

void SubAllocator::insert_node(std::uint32_t block, int index) noexcept {
  store16(block + kOffStamp, kFreeStamp);
  store32(block + kOffUnits, units_of_index(index));
  store32(block + kOffNext, free_list_[static_cast<std::size_t>(index)]);
  free_list_[static_cast<std::size_t>(index)] = block;
}

void SubAllocator::insert_range(std::uint32_t block, std::uint32_t units) noexcept {
  while (units > 0) {
    int index = units >= kMaxUnits ? kIndexCount - 1 : index_of_units(units);
    if (units_of_index(index) > units) --index;
    insert_node(block, index);
    block += units_of_index(index) * kUnitSize;
    units -= units_of_index(index);
  }
}

void SubAllocator::split_block(std::uint32_t block, int old_index, int new_index) noexcept {
  insert_range(block + units_of_index(new_index) * kUnitSize,
               units_of_index(old_index) - units_of_index(new_index));
}

void SubAllocator::glue_free_blocks() noexcept {
  // One chain of every free block; the lists start empty again.
  std::uint32_t head = 0;
  for (std::uint32_t& list : free_list_) {
    for (std::uint32_t b = list; b != 0;) {
      const std::uint32_t next = load32(b + kOffNext);
      store32(b + kOffNext, head);
      head = b;
      b = next;
    }
    list = 0;
  }
  // Each block swallows the free blocks right after it. The gap and the end
  // of the block stop the walk (the gap's bytes are stale).
  for (std::uint32_t b = head; b != 0; b = load32(b + kOffNext)) {
    std::uint32_t units = load32(b + kOffUnits);
    if (units == 0) continue;
    for (;;) {
      const std::uint64_t n = b + std::uint64_t{units} * kUnitSize;
      if (n == lo_unit_ || n >= size_) break;
      const auto after = static_cast<std::uint32_t>(n);
      if (load16(after + kOffStamp) != kFreeStamp) break;
      const std::uint32_t more = load32(after + kOffUnits);
      if (more == 0) break;
      units += more;
      store32(after + kOffUnits, 0);
    }
    store32(b + kOffUnits, units);
  }
  // Keep the blocks that are still whole, then file them again (splitting
  // them writes into swallowed blocks, which are out of the chain by then).
  std::uint32_t live = 0;
  for (std::uint32_t b = head; b != 0;) {
    const std::uint32_t next = load32(b + kOffNext);
    if (load32(b + kOffUnits) != 0) {
      store32(b + kOffNext, live);
      live = b;
    }
    b = next;
  }
  for (std::uint32_t b = live; b != 0;) {
    const std::uint32_t next = load32(b + kOffNext);
    insert_range(b, load32(b + kOffUnits));
    b = next;
  }
}

std::uint32_t SubAllocator::alloc_units_rare(int index) noexcept {
  if (glue_count_ == 0) {
    glue_count_ = 255;
    glue_free_blocks();
    if (free_list_[static_cast<std::size_t>(index)] != 0) return remove_node(index);
  }
  for (int i = index + 1; i < kIndexCount; ++i) {
    if (free_list_[static_cast<std::size_t>(i)] != 0) {
      const std::uint32_t block = remove_node(i);
      split_block(block, i, index);
      return block;
    }
  }
  --glue_count_;
  const std::uint32_t bytes = units_of_index(index) * kUnitSize;
  if (units_start_ - text_ > bytes) {
    units_start_ -= bytes;
    return units_start_;
  }
  return 0;
}

std::uint32_t SubAllocator::alloc_context() noexcept {
  if (hi_unit_ != lo_unit_) return hi_unit_ -= kUnitSize;
  if (free_list_[0] != 0) return remove_node(0);
  return alloc_units_rare(0);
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
  return alloc_units_rare(index);
}

std::uint32_t SubAllocator::expand_units(std::uint32_t block, std::uint32_t old_units) noexcept {
  if (old_units >= kMaxUnits) return 0;
  const int old_index = index_of_units(old_units);
  if (old_index == index_of_units(old_units + 1)) return block;
  const std::uint32_t grown = alloc_units(old_units + 1);
  if (grown != 0) {
    std::memcpy(base_ + grown, base_ + block, old_units * kUnitSize);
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
    std::memcpy(base_ + moved, base_ + block, new_units * kUnitSize);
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

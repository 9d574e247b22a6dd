#pragma once
// The PPM model's memory: one block of the model size cut into 12-byte
// units. Contexts are taken one unit at a time from the top down; symbol
// lists (blocks of 1 .. 128 units) from the bottom up, starting above a
// reserve of 128 blocks of 128 units that is handed out only once the two
// ends meet. Addresses are 32-bit offsets into the mapping; the model's
// units begin at kHeapStart, so offset 0 is the null reference.
//
//   kHeapStart .. + kReserveBytes   reserve (given to the free lists once)
//   .. lo_unit                      symbol lists handed out upwards
//   lo_unit .. hi_unit              untouched gap
//   hi_unit .. end                  contexts handed out downwards
//
// Freed blocks go to 38 free lists by size (1, 2, 3, 4, 6, 8, 10, 12, 15,
// 18, 21, 24, 28, 32, ... 128 units). A request takes its own list, then
// the gap; then the reserve is released and a larger free block is split;
// when all of that fails it returns 0 and the model restarts. Free blocks
// are never glued together. Which request fails first decides where the
// model restarts, so encoder and decoder must allocate alike, and the rules
// above are part of the stored format.
//
// Ownership: owns the block while started. The block is an anonymous
// memory mapping, zero-filled; at release the bytes written are cleared and
// the block is kept as the calling thread's spare for its next start() (of
// two blocks the larger is kept, the other unmapped; the spare is unmapped
// when the thread ends).
// Thread safety: one thread at a time; one allocator per coder call. Spare
// blocks are per thread, so calls on different threads share nothing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kvt::ppmd {

inline constexpr std::uint32_t kUnitSize = 12;
inline constexpr int kIndexCount = 38;
inline constexpr std::uint32_t kMaxUnits = 128;
// The first offset of the model's units; below it lie bytes never used.
inline constexpr std::uint32_t kHeapStart = kUnitSize;
// The reserve at the bottom: 128 blocks of 128 units.
inline constexpr std::uint32_t kReserveBlocks = 128;
inline constexpr std::uint32_t kReserveBytes = kReserveBlocks * kMaxUnits * kUnitSize;

class SubAllocator {
 public:
  SubAllocator() noexcept = default;
  SubAllocator(const SubAllocator&) = delete;
  SubAllocator& operator=(const SubAllocator&) = delete;
  ~SubAllocator();

  // Obtains a zero-filled block for a model of `size` bytes (at least
  // 1 MiB, at most 256 MiB) and lays it out empty. Returns false when the
  // system cannot give it.
  bool start(std::uint32_t size) noexcept;
  // Forgets every allocation: empty free lists, the reserve back in place,
  // everything above it in the gap.
  void restart() noexcept;

  std::uint8_t* base() const noexcept { return base_; }
  // Bytes addressable from base(): the model size plus kHeapStart.
  std::uint32_t size() const noexcept { return end_; }

  // Each returns the block's offset, or 0 when memory is exhausted.
  std::uint32_t alloc_context() noexcept;
  // REQUIRES: 1 <= units <= kMaxUnits.
  std::uint32_t alloc_units(std::uint32_t units) noexcept;
  // Room for old_units + 1 units (old_units < kMaxUnits), with the content
  // of the old block; the old block is freed, unless its size class already
  // had room (then it is returned as it is). On 0 the old block stays.
  std::uint32_t expand_units(std::uint32_t block, std::uint32_t old_units) noexcept;
  // A block of new_units (< old_units) units with the block's first bytes:
  // a free block of the smaller class when there is one (the old block is
  // freed), else the old block with its tail freed.
  std::uint32_t shrink_units(std::uint32_t block, std::uint32_t old_units,
                             std::uint32_t new_units) noexcept;
  void free_units(std::uint32_t block, std::uint32_t units) noexcept;

  // Bytes of the gap between the two ends (for tests).
  std::uint32_t gap_bytes() const noexcept { return hi_unit_ - lo_unit_; }

 private:
  void release() noexcept;
  void note_dirty() noexcept;
  void lay_out() noexcept;
  std::uint32_t remove_node(int index) noexcept;
  void insert_node(std::uint32_t block, int index) noexcept;
  void split_block(std::uint32_t block, int old_index, int new_index) noexcept;

  std::uint32_t load32(std::uint32_t off) const noexcept {
    std::uint32_t v;
    std::memcpy(&v, base_ + off, 4);
    return v;
  }
  void store32(std::uint32_t off, std::uint32_t v) noexcept { std::memcpy(base_ + off, &v, 4); }

  std::uint8_t* base_ = nullptr;
  std::size_t capacity_ = 0;  // bytes mapped (a reused spare may be larger)
  std::uint32_t end_ = 0;     // kHeapStart + the model size
  // Bytes written since start(), cleared at release: [dirty_low_begin_,
  // dirty_low_end_) and [dirty_high_begin_, end_).
  std::uint32_t dirty_low_begin_ = 0;
  std::uint32_t dirty_low_end_ = 0;
  std::uint32_t dirty_high_begin_ = 0;
  std::uint32_t lo_unit_ = 0;
  std::uint32_t hi_unit_ = 0;
  std::uint32_t reserve_ = 0;  // the reserve's offset; 0 once released
  std::array<std::uint32_t, kIndexCount> free_list_{};
};

}  // namespace kvt::ppmd

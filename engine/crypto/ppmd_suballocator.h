#pragma once
// The PPM model's memory: one zero-filled block of the model size, split
// into a text area at the bottom (the symbols coded so far, which stand in
// for contexts not yet made) and a units area of 12-byte units above it
// (contexts and symbol lists). Addresses are 32-bit offsets into the block;
// offset 0 is the null reference (it lies in the text area, which no
// reference into units can reach).
//
//   0 .. text_pos          text written so far (grows up)
//   .. units_start         free text space
//   units_start .. lo_unit units handed out upwards (symbol lists)
//   lo_unit .. hi_unit     untouched gap
//   hi_unit .. end         units handed out downwards (contexts)
//
// Freed units go to 38 free lists by size (1, 2, 3, 4, 6, 8, ... 128 units).
// When a request finds neither a list nor room in the gap, adjacent free
// blocks are glued together (at most every 255 such failures), a larger
// free block is split, or the top of the free text space is taken; when all
// of that fails the request returns 0 and the model restarts.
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

class SubAllocator {
 public:
  SubAllocator() noexcept = default;
  SubAllocator(const SubAllocator&) = delete;
  SubAllocator& operator=(const SubAllocator&) = delete;
  ~SubAllocator();

  // Obtains `size` bytes (a multiple of 4, at least 64 KiB), zero-filled,
  // and lays them out empty. Returns false when the system cannot give them.
  bool start(std::uint32_t size) noexcept;
  // Forgets every allocation: empty text, empty free lists, the whole units
  // area in the gap.
  void restart() noexcept;

  std::uint8_t* base() const noexcept { return base_; }
  std::uint32_t size() const noexcept { return size_; }

  // Text area.
  std::uint32_t text_pos() const noexcept { return text_; }
  std::uint32_t units_start() const noexcept { return units_start_; }
  // Appends a symbol; false when the text reaches the units (restart).
  bool push_text(std::uint8_t symbol) noexcept {
    base_[text_++] = symbol;
    return text_ < units_start_;
  }
  // Takes the last symbol back.
  void pop_text() noexcept { --text_; }

  // Units. Each returns the block's offset, or 0 when memory is exhausted.
  std::uint32_t alloc_context() noexcept;
  std::uint32_t alloc_units(std::uint32_t units) noexcept;
  // Room for old_units + 1 units, with the content of the old block; the old
  // block is freed unless it already had room (then returned as it is).
  // On 0 the old block stays allocated.
  std::uint32_t expand_units(std::uint32_t block, std::uint32_t old_units) noexcept;
  // A block of new_units (< old_units) units with the block's first bytes.
  std::uint32_t shrink_units(std::uint32_t block, std::uint32_t old_units,
                             std::uint32_t new_units) noexcept;
  void free_units(std::uint32_t block, std::uint32_t units) noexcept;

 private:
  void release() noexcept;
  void note_dirty() noexcept;
  void lay_out() noexcept;
  std::uint32_t remove_node(int index) noexcept;
  void insert_node(std::uint32_t block, int index) noexcept;
  void insert_range(std::uint32_t block, std::uint32_t units) noexcept;
  std::uint32_t alloc_units_rare(int index) noexcept;
  void split_block(std::uint32_t block, int old_index, int new_index) noexcept;
  void glue_free_blocks() noexcept;

  std::uint16_t load16(std::uint32_t off) const noexcept {
    std::uint16_t v;
    std::memcpy(&v, base_ + off, 2);
    return v;
  }
  std::uint32_t load32(std::uint32_t off) const noexcept {
    std::uint32_t v;
    std::memcpy(&v, base_ + off, 4);
    return v;
  }
  void store16(std::uint32_t off, std::uint16_t v) noexcept { std::memcpy(base_ + off, &v, 2); }
  void store32(std::uint32_t off, std::uint32_t v) noexcept { std::memcpy(base_ + off, &v, 4); }

  std::uint8_t* base_ = nullptr;
  std::size_t capacity_ = 0;  // bytes mapped (a reused spare may be larger)
  std::uint32_t size_ = 0;    // bytes this model uses
  // Bytes written since start(), cleared at release.
  std::uint32_t dirty_text_end_ = 0;
  std::uint32_t dirty_low_begin_ = 0;
  std::uint32_t dirty_low_end_ = 0;
  std::uint32_t dirty_high_begin_ = 0;
  std::uint32_t text_ = 0;
  std::uint32_t units_start_ = 0;
  std::uint32_t lo_unit_ = 0;
  std::uint32_t hi_unit_ = 0;
  std::array<std::uint32_t, kIndexCount> free_list_{};
  int glue_count_ = 0;
};

}  // namespace kvt::ppmd

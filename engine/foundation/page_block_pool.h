#pragma once
// page_block_pool: where the engine memory manager gets its page-sized
// blocks (user sizes 4, 8, 16 and 32 KiB, the page sizes of the stores).
// Such blocks are carved from slabs of about 256 KiB that are mapped and
// faulted in whole, and a freed block goes back to its slab for the next
// request of its size: a page buffer then costs no malloc call (glibc
// serves these sizes from its sorted bins, its slowest path) and no page
// fault of its own. A slab whose blocks are all free stays ready for reuse
// while the pool keeps fewer than kKeptEmptySlabs such slabs (8 MiB, all
// sizes together); beyond that it rests: its pages are lent back to the
// system (MADV_FREE), which takes them only when it needs memory, and the
// slab is carved afresh when it is used again. Slabs are never unmapped:
// pages a cache dropped are mostly read again soon.
//
// A slab (aligned to kSlabBytes; the slab of a block is found from the
// block's address):
//   off            size     meaning
//   0              64       slab head: size class, free list, counts, links
//   64 + i*stride  stride   slot i: one block (the manager's prefix, user
//                           bytes, tail), stride = block bytes rounded up
//                           to 16
// A free slot holds the link of its slab's free list in its first 8 bytes.
//
// The pool knows nothing of the manager's block layout beyond its size
// (kPooledBlockOverhead bytes besides the user bytes) and never counts
// bytes: the manager accounts a pooled block as it does any other.
//
// Ownership: the pool owns its slabs; a block belongs to whoever took it
// until it is given back.
// Thread safety: internally synchronized (one mutex per size, held across
// fork() so that a child never finds it locked).
#include <cstddef>
#include <cstdint>

namespace kvt::page_block_pool {

// Bytes of a block besides its user bytes (the manager's prefix and tail).
inline constexpr std::size_t kPooledBlockOverhead = 20;
// Slab size and alignment.
inline constexpr std::size_t kSlabBytes = std::size_t{256} * 1024;
inline constexpr int kSizeClasses = 4;
// Empty slabs kept for reuse at most (all sizes together).
inline constexpr std::int64_t kKeptEmptySlabs = 32;

// The size class of a block of `user_size` bytes, or -1 when that size is
// not pooled.
int size_class_of(std::int64_t user_size) noexcept;

// A block of size class `size_class` (kPooledBlockOverhead + its user size
// bytes, 16-byte aligned), its bytes as a freed block left them or zero;
// nullptr when the system has no memory for a new slab.
void* take(int size_class) noexcept;

// Gives back a block that take() returned.
void give(void* block) noexcept;

// Sets how many empty slabs are kept ready (kKeptEmptySlabs unless set;
// below 0 counts as 0) and returns the number it replaces. Slabs kept
// already stay ready until they are taken from.
std::int64_t set_empty_slab_limit(std::int64_t slabs) noexcept;

// What the pool holds now (for tests and diagnostics).
struct PoolCounts {
  std::int64_t slabs = 0;        // mapped slabs, all sizes
  std::int64_t empty_slabs = 0;  // slabs none of whose blocks are taken
  std::int64_t rested_slabs = 0; // empty slabs whose pages are lent back
  std::int64_t taken = 0;        // blocks taken and not given back
};
PoolCounts counts() noexcept;

}  // namespace kvt::page_block_pool

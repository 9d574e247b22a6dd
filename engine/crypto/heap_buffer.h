#pragma once
// HeapBuffer: the owning output buffer of the compression routines
// (CompressBuffer, DecompressBuffer and the zlib, bzip2 and PPM bindings).
// The block comes from the process heap (malloc), not from the engine memory
// manager, so the bindings can grow it with realloc while a library writes
// into it.
//
// Ownership: a HeapBuffer owns its block and frees it in its destructor;
// when EngineWipeEnabled is on, every byte the block held is overwritten
// first (also the old block of a resize), since it may hold plain data of
// an encrypted database. release() hands the block to a caller, who frees
// it with std::free.
// Thread safety: one thread at a time.
#include <cstddef>
#include <cstdint>

namespace kvt {

class HeapBuffer {
 public:
  HeapBuffer() noexcept = default;
  HeapBuffer(const HeapBuffer&) = delete;
  HeapBuffer& operator=(const HeapBuffer&) = delete;
  HeapBuffer(HeapBuffer&& other) noexcept;
  HeapBuffer& operator=(HeapBuffer&& other) noexcept;
  ~HeapBuffer() { reset(); }

  // Replaces the content by `size` bytes (> 0), zero-filled when `zeroed`:
  // in the block it has when the heap gave that block room enough, else in
  // a new one. Returns false, leaving the buffer empty, when the heap has
  // no block that large.
  bool allocate(std::size_t size, bool zeroed) noexcept;
  // Changes the size to `size` (> 0), keeping min(old, new) bytes; the bytes
  // gained are not initialised, and the block stays while it has room.
  // Returns false, changing nothing, when the heap has no block that large.
  bool resize(std::size_t size) noexcept;
  // Frees the block (wiping it first when EngineWipeEnabled is on).
  void reset() noexcept;
  // Gives up ownership: the caller frees the block with std::free.
  std::uint8_t* release() noexcept;

  std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return data_ == nullptr; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace kvt

#include "engine/crypto/heap_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <utility>

#include "engine/foundation/KVTConst.h"
#include "engine/foundation/wipe.h"

namespace kvt {

HeapBuffer::HeapBuffer(HeapBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

HeapBuffer& HeapBuffer::operator=(HeapBuffer&& other) noexcept {
  if (this != &other) {
    reset();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

namespace {

// The bytes the heap gave for the block (at least the size asked for): a
// new content or size up to it stays in the block, so a buffer passed to
// the compression routines block after block allocates only while the
// blocks grow.
std::size_t block_capacity(const std::uint8_t* data) noexcept {
  return data != nullptr ? ::malloc_usable_size(const_cast<std::uint8_t*>(data)) : 0;
}

}  // namespace

bool HeapBuffer::allocate(std::size_t size, bool zeroed) noexcept {
  if (size != 0 && size <= block_capacity(data_)) {
    if (zeroed) std::memset(data_, 0, size);
    size_ = size;
    return true;
  }
  reset();
  if (size == 0) return false;
  void* p = zeroed ? std::calloc(size, 1) : std::malloc(size);
  if (p == nullptr) return false;
  data_ = static_cast<std::uint8_t*>(p);
  size_ = size;
  return true;
}

bool HeapBuffer::resize(std::size_t size) noexcept {
  if (size == 0) return false;
  if (size == size_) return true;
  if (data_ == nullptr) return allocate(size, false);
  if (size <= block_capacity(data_)) {
    size_ = size;
    return true;
  }
  if (!EngineWipeEnabled) {
    void* p = std::realloc(data_, size);
    if (p == nullptr) return false;
    data_ = static_cast<std::uint8_t*>(p);
    size_ = size;
    return true;
  }
  // With wiping on, realloc could leave a copy of the data behind: move it
  // by hand and wipe the old block.
  auto* p = static_cast<std::uint8_t*>(std::malloc(size));
  if (p == nullptr) return false;
  std::memcpy(p, data_, std::min(size, size_));
  reset();
  data_ = p;
  size_ = size;
  return true;
}

void HeapBuffer::reset() noexcept {
  if (data_ == nullptr) return;
  if (EngineWipeEnabled) secure_fill(data_, block_capacity(data_), 0);
  std::free(data_);
  data_ = nullptr;
  size_ = 0;
}

std::uint8_t* HeapBuffer::release() noexcept {
  size_ = 0;
  return std::exchange(data_, nullptr);
}

}  // namespace kvt

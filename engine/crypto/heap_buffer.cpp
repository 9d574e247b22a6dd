#include "engine/crypto/heap_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "engine/foundation/KVTConst.h"
#include "engine/foundation/wipe.h"

namespace kvt {

HeapBuffer::HeapBuffer(HeapBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

HeapBuffer& HeapBuffer::operator=(HeapBuffer&& other) noexcept {
  if (this != &other) {
    reset();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

bool HeapBuffer::allocate(std::size_t size, bool zeroed) noexcept {
  if (size != 0 && data_ != nullptr && size <= capacity_) {
    if (zeroed) std::memset(data_, 0, size);
    size_ = size;
    return true;
  }
  reset();
  if (size == 0) return false;
  void* p = zeroed ? std::calloc(size, 1) : std::malloc(size);
  if (p == nullptr) return false;
  data_ = static_cast<std::uint8_t*>(p);
  size_ = capacity_ = size;
  return true;
}

bool HeapBuffer::resize(std::size_t size) noexcept {
  if (size == 0) return false;
  if (size == size_) return true;
  if (data_ == nullptr) return allocate(size, false);
  if (size <= capacity_) {
    size_ = size;
    return true;
  }
  if (!EngineWipeEnabled) {
    void* p = std::realloc(data_, size);
    if (p == nullptr) return false;
    data_ = static_cast<std::uint8_t*>(p);
    size_ = capacity_ = size;
    return true;
  }
  // With wiping on, realloc could leave a copy of the data behind: move it
  // by hand and wipe the old block.
  auto* p = static_cast<std::uint8_t*>(std::malloc(size));
  if (p == nullptr) return false;
  std::memcpy(p, data_, std::min(size, size_));
  reset();
  data_ = p;
  size_ = capacity_ = size;
  return true;
}

void HeapBuffer::reset() noexcept {
  if (data_ == nullptr) return;
  if (EngineWipeEnabled) secure_fill(data_, capacity_, 0);
  std::free(data_);
  data_ = nullptr;
  size_ = capacity_ = 0;
}

std::uint8_t* HeapBuffer::release() noexcept {
  size_ = capacity_ = 0;
  return std::exchange(data_, nullptr);
}

}  // namespace kvt

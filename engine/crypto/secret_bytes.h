#pragma once
// Owning holders for key material (keys, vectors, passwords, derived keys).
// They are move-only, so secrets are never copied by accident (Clone() makes
// a deliberate copy), and they overwrite their bytes with the cipher
// library's wipe pattern (WipeBuffer: 85, 170, 255, 0) before the memory is
// released or reused. A moved-from holder is empty (SecretBytes) or zero
// (SecretArray).
// Thread safety: one thread at a time per holder.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "engine/foundation/KVTCYXUtil.h"

namespace kvt {

// A byte string of any length.
class SecretBytes {
 public:
  SecretBytes() noexcept = default;
  SecretBytes(const void* Data, std::size_t Size) { assign(Data, Size); }
  explicit SecretBytes(std::string_view Bytes) { assign(Bytes.data(), Bytes.size()); }
  SecretBytes(SecretBytes&& other) noexcept
      : data_(std::move(other.data_)), size_(other.size_) {
    other.size_ = 0;
  }
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      clear();
      data_ = std::move(other.data_);
      size_ = other.size_;
      other.size_ = 0;
    }
    return *this;
  }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { clear(); }

  // Wipes the old bytes, then holds a copy of Size bytes of Data.
  void assign(const void* Data, std::size_t Size) {
    std::unique_ptr<std::uint8_t[]> fresh;
    if (Size > 0) {
      fresh.reset(new std::uint8_t[Size]);
      std::memcpy(fresh.get(), Data, Size);
    }
    clear();
    data_ = std::move(fresh);
    size_ = Size;
  }
  void assign(std::string_view Bytes) { assign(Bytes.data(), Bytes.size()); }
  // Wipes the bytes and becomes empty.
  void clear() noexcept {
    if (data_) WipeBuffer(data_.get(), static_cast<std::ptrdiff_t>(size_));
    data_.reset();
    size_ = 0;
  }
  // Overwrites the bytes in place with Fill, keeping the length.
  void fill(std::uint8_t Fill) noexcept {
    if (size_ > 0) std::memset(data_.get(), Fill, size_);
  }
  SecretBytes Clone() const { return SecretBytes(data(), size_); }

  const std::uint8_t* data() const noexcept { return data_.get(); }
  std::uint8_t* data() noexcept { return data_.get(); }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::string_view view() const noexcept {
    return {reinterpret_cast<const char*>(data_.get()), size_};
  }
  bool operator==(const SecretBytes& other) const noexcept { return view() == other.view(); }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
};

// N bytes in place (the fixed key and vector fields of the settings
// records).
template <std::size_t N>
class SecretArray {
 public:
  SecretArray() noexcept = default;
  SecretArray(SecretArray&& other) noexcept : bytes_(other.bytes_) { other.wipe(); }
  SecretArray& operator=(SecretArray&& other) noexcept {
    if (this != &other) {
      bytes_ = other.bytes_;
      other.wipe();
    }
    return *this;
  }
  SecretArray(const SecretArray&) = delete;
  SecretArray& operator=(const SecretArray&) = delete;
  ~SecretArray() { wipe(); }

  SecretArray Clone() const {
    SecretArray copy;
    copy.bytes_ = bytes_;
    return copy;
  }
  // Overwrites the bytes with the wipe pattern; they end zero.
  void wipe() noexcept { WipeBuffer(bytes_.data(), N); }

  static constexpr std::size_t size() noexcept { return N; }
  std::uint8_t* data() noexcept { return bytes_.data(); }
  const std::uint8_t* data() const noexcept { return bytes_.data(); }
  std::uint8_t& operator[](std::size_t i) noexcept { return bytes_[i]; }
  std::uint8_t operator[](std::size_t i) const noexcept { return bytes_[i]; }

 private:
  std::array<std::uint8_t, N> bytes_{};
};

}  // namespace kvt

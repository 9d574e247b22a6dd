#pragma once
// Helpers shared by the cipher sources of kvt_crypto: big-endian word loads
// and stores (little-endian ones come from le_bytes.h), word-wise XOR of short buffers, and the block-size
// assertion of the block operations. Not a public header.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/foundation/le_bytes.h"

namespace kvt::detail {

inline std::uint32_t load_be32(const std::uint8_t* p) noexcept {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}
inline void store_be32(std::uint8_t* p, std::uint32_t v) noexcept {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

constexpr std::uint32_t rotl32(std::uint32_t v, unsigned n) noexcept {
  return (v << (n & 31)) | (v >> ((32 - n) & 31));
}
constexpr std::uint32_t rotr32(std::uint32_t v, unsigned n) noexcept {
  return (v >> (n & 31)) | (v << ((32 - n) & 31));
}

// d[i] = a[i] ^ b[i] for n bytes, eight at a time; d may equal a or b (each
// chunk is read completely before it is written).
inline void xor_bytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t n,
                      std::uint8_t* d) noexcept {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    x ^= y;
    std::memcpy(d + i, &x, 8);
  }
  for (; i < n; ++i) d[i] = static_cast<std::uint8_t>(a[i] ^ b[i]);
}

// Whether the processor has the AES instructions TCipher_Rijndael can use.
bool aes_instructions_available() noexcept;
// Whether new Rijndael key schedules may use the processor's AES
// instructions (default: yes, where the processor has them); schedules
// already made keep their form. Tests turn it off to run the table code.
// Returns the previous setting.
bool set_aes_instructions_allowed(bool allowed) noexcept;

}  // namespace kvt::detail

// Inside a block operation: throws the assertion failure naming this file
// and line unless Size is the class's block size.
#define KVT_CHECK_BLOCK_SIZE(Size) check_block_size((Size), __FILE__, __LINE__)

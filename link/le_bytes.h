#pragma once
// Little-endian fields in byte buffers (report payloads, tag images): the one
// place the link reads and writes 16-, 32- and 64-bit values. REQUIRES: the
// caller has checked that the field lies inside its buffer.
#include <bit>
#include <cstdint>

namespace logger {

inline std::uint16_t le_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

inline std::uint32_t le_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline double le_f64(const std::uint8_t* p) {
  const std::uint64_t bits = le_u32(p) | (static_cast<std::uint64_t>(le_u32(p + 4)) << 32);
  return std::bit_cast<double>(bits);
}

inline void put_le_u16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void put_le_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline void put_le_f64(std::uint8_t* p, double v) {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  put_le_u32(p, static_cast<std::uint32_t>(bits));
  put_le_u32(p + 4, static_cast<std::uint32_t>(bits >> 32));
}

}  // namespace logger

#pragma once
// logger::sim::Payload: the 62 payload bytes of one report (report bytes 3
// to 64), with little-endian field readers and writers at payload offsets.
// Every word is 16 bits and every dword 32 bits, least significant byte first.
//
// Thread safety: plain functions over values.
#include <array>
#include <bit>
#include <cstdint>

#include "link/logger_protocol.h"

namespace logger::sim {

using Payload = std::array<std::uint8_t, kPayloadSize>;

// REQUIRES (all below): the field lies inside the payload (off + width <= 62).
// Offsets are compile-time constants of the record tables, never device input.
inline std::uint16_t get_u16(const Payload& p, std::size_t off) {
  return static_cast<std::uint16_t>(p.at(off) | (p.at(off + 1) << 8));
}
inline std::int16_t get_i16(const Payload& p, std::size_t off) {
  return static_cast<std::int16_t>(get_u16(p, off));
}
inline std::uint32_t get_u32(const Payload& p, std::size_t off) {
  return static_cast<std::uint32_t>(get_u16(p, off)) |
         (static_cast<std::uint32_t>(get_u16(p, off + 2)) << 16);
}
inline double get_f64(const Payload& p, std::size_t off) {
  const std::uint64_t bits = static_cast<std::uint64_t>(get_u32(p, off)) |
                             (static_cast<std::uint64_t>(get_u32(p, off + 4)) << 32);
  return std::bit_cast<double>(bits);
}

inline void put_u16(Payload& p, std::size_t off, std::uint16_t v) {
  p.at(off) = static_cast<std::uint8_t>(v);
  p.at(off + 1) = static_cast<std::uint8_t>(v >> 8);
}
inline void put_i16(Payload& p, std::size_t off, std::int16_t v) {
  put_u16(p, off, static_cast<std::uint16_t>(v));
}
inline void put_u32(Payload& p, std::size_t off, std::uint32_t v) {
  put_u16(p, off, static_cast<std::uint16_t>(v));
  put_u16(p, off + 2, static_cast<std::uint16_t>(v >> 16));
}
inline void put_f64(Payload& p, std::size_t off, double v) {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  put_u32(p, off, static_cast<std::uint32_t>(bits));
  put_u32(p, off + 4, static_cast<std::uint32_t>(bits >> 32));
}

}  // namespace logger::sim

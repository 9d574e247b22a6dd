#pragma once
// The identities of models and battery tags as the flight and service
// databases store them: a creation date-time (a double), its raw 64-bit bit
// pattern, the low 32 bits of that pattern (the integer by which SQL texts
// select a model's flights), and the pattern in upper-case hexadecimal (the
// service table of a model is named by it).
//
// The low 32 bits are the bit pattern's, not a conversion of the value:
// date-times at whole hours and many other round times have all-zero low
// bits, so such models share the value 0. Stored files and SQL texts rely
// on it.
//
// Pure functions, thread safe.
#include <bit>
#include <cstdint>
#include <string>

namespace app {

inline std::uint64_t id_bit_pattern(double id) noexcept { return std::bit_cast<std::uint64_t>(id); }

// The low 32 bits of the bit pattern, read as an unsigned number.
inline std::uint32_t id_low_bits(double id) noexcept {
  return static_cast<std::uint32_t>(id_bit_pattern(id));
}

// The bit pattern in upper-case hexadecimal with at least min_digits digits.
std::u16string id_hex(double id, int min_digits);

}  // namespace app

#pragma once
// Little-endian fields in byte buffers (page and file headers, stream
// records, stored state): the one place the engine reads and writes 16-, 32-
// and 64-bit values and doubles in stored byte order. Any alignment; any host
// byte order (big-endian hosts swap after the copy). Pure functions, any
// thread. REQUIRES: the caller has checked that the field lies inside its
// buffer.
//
// le_u16 .. le_f64 and put_le_u16 .. put_le_f64 take std::uint8_t or
// std::byte pointers; le_get<T> / le_put serve code generic over the field
// type (any integer or enumeration of 1, 2, 4 or 8 bytes, float, double).
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace kvt {

namespace le_detail {

template <typename U>
constexpr U byte_swap(U v) noexcept {
  U r = 0;
  for (std::size_t i = 0; i < sizeof(U); ++i) {
    r = static_cast<U>((r << 8) | (v & 0xFF));
    v = static_cast<U>(v >> 8);
  }
  return r;
}

template <typename U>
U load(const void* p) noexcept {
  U v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = byte_swap(v);
  return v;
}

template <typename U>
void store(void* p, U v) noexcept {
  if constexpr (std::endian::native == std::endian::big) v = byte_swap(v);
  std::memcpy(p, &v, sizeof v);
}

template <std::size_t N>
using unsigned_of = std::conditional_t<
    N == 1, std::uint8_t,
    std::conditional_t<N == 2, std::uint16_t, std::conditional_t<N == 4, std::uint32_t, std::uint64_t>>>;

template <typename T>
concept Field = (std::is_integral_v<T> || std::is_enum_v<T> || std::is_floating_point_v<T>) &&
                (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);

}  // namespace le_detail

inline std::uint16_t le_u16(const std::uint8_t* p) noexcept { return le_detail::load<std::uint16_t>(p); }
inline std::uint32_t le_u32(const std::uint8_t* p) noexcept { return le_detail::load<std::uint32_t>(p); }
inline std::uint64_t le_u64(const std::uint8_t* p) noexcept { return le_detail::load<std::uint64_t>(p); }
inline double le_f64(const std::uint8_t* p) noexcept { return std::bit_cast<double>(le_u64(p)); }

inline void put_le_u16(std::uint8_t* p, std::uint16_t v) noexcept { le_detail::store(p, v); }
inline void put_le_u32(std::uint8_t* p, std::uint32_t v) noexcept { le_detail::store(p, v); }
inline void put_le_u64(std::uint8_t* p, std::uint64_t v) noexcept { le_detail::store(p, v); }
inline void put_le_f64(std::uint8_t* p, double v) noexcept { put_le_u64(p, std::bit_cast<std::uint64_t>(v)); }

inline std::uint16_t le_u16(const std::byte* p) noexcept { return le_detail::load<std::uint16_t>(p); }
inline std::uint32_t le_u32(const std::byte* p) noexcept { return le_detail::load<std::uint32_t>(p); }
inline std::uint64_t le_u64(const std::byte* p) noexcept { return le_detail::load<std::uint64_t>(p); }
inline double le_f64(const std::byte* p) noexcept { return std::bit_cast<double>(le_u64(p)); }

inline void put_le_u16(std::byte* p, std::uint16_t v) noexcept { le_detail::store(p, v); }
inline void put_le_u32(std::byte* p, std::uint32_t v) noexcept { le_detail::store(p, v); }
inline void put_le_u64(std::byte* p, std::uint64_t v) noexcept { le_detail::store(p, v); }
inline void put_le_f64(std::byte* p, double v) noexcept { put_le_u64(p, std::bit_cast<std::uint64_t>(v)); }

// The field of type T at p. Signed values keep their two's-complement bits.
template <le_detail::Field T>
T le_get(const void* p) noexcept {
  using U = le_detail::unsigned_of<sizeof(T)>;
  const U bits = le_detail::load<U>(p);
  if constexpr (std::is_floating_point_v<T>) {
    return std::bit_cast<T>(bits);
  } else {
    return static_cast<T>(bits);
  }
}

template <le_detail::Field T>
void le_put(void* p, T v) noexcept {
  using U = le_detail::unsigned_of<sizeof(T)>;
  if constexpr (std::is_floating_point_v<T>) {
    le_detail::store(p, std::bit_cast<U>(v));
  } else {
    le_detail::store(p, static_cast<U>(v));
  }
}

}  // namespace kvt

#pragma once
// Checked integer arithmetic for the engine.
//
// Integer arithmetic and indexing in the engine are checked: a result that
// does not fit its type raises EIntOverflow, a value that does not fit the
// type it is narrowed to (or an index outside its range) raises ERangeError,
// an integer division by zero raises EDivByZero. Where arithmetic is meant to
// wrap (CRCs, checksums, hashes, ciphers, random generators, tick counters)
// the code says so with wrap<To>() or plain unsigned arithmetic.
//
// The operations compute the exact mathematical result of operands of any
// integer types (the compiler's overflow builtins) and check that it fits
// the result type: the common type of the operands unless one is named,
// e.g. checked_add<std::int64_t>(u32, i32).
// Thread safety: pure functions.
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

#include "engine/foundation/KVTExcept.h"

namespace kvt {

namespace detail {

template <typename T>
concept Integer = std::integral<T> && !std::is_same_v<T, bool>;

template <typename R, typename A, typename B>
using result_t = std::conditional_t<std::is_void_v<R>, std::common_type_t<A, B>, R>;

}  // namespace detail

[[noreturn]] inline void raise_int_overflow() { throw EIntOverflow(); }
[[noreturn]] inline void raise_range_error() { throw ERangeError(); }
[[noreturn]] inline void raise_div_by_zero() { throw EDivByZero(); }

// a + b; EIntOverflow when the sum does not fit.
template <typename R = void, detail::Integer A, detail::Integer B>
constexpr detail::result_t<R, A, B> checked_add(A a, B b) {
  detail::result_t<R, A, B> r;
  if (__builtin_add_overflow(a, b, &r)) raise_int_overflow();
  return r;
}

// a - b; EIntOverflow when the difference does not fit (also below zero for
// an unsigned result).
template <typename R = void, detail::Integer A, detail::Integer B>
constexpr detail::result_t<R, A, B> checked_sub(A a, B b) {
  detail::result_t<R, A, B> r;
  if (__builtin_sub_overflow(a, b, &r)) raise_int_overflow();
  return r;
}

// a * b; EIntOverflow when the product does not fit.
template <typename R = void, detail::Integer A, detail::Integer B>
constexpr detail::result_t<R, A, B> checked_mul(A a, B b) {
  detail::result_t<R, A, B> r;
  if (__builtin_mul_overflow(a, b, &r)) raise_int_overflow();
  return r;
}

// -a; EIntOverflow for the most negative value (and any non-zero unsigned).
template <detail::Integer T>
constexpr T checked_neg(T a) {
  T r;
  if (__builtin_sub_overflow(T{0}, a, &r)) raise_int_overflow();
  return r;
}

// a / b truncated toward zero; EDivByZero when b is 0, EIntOverflow for the
// most negative value divided by -1.
template <detail::Integer T>
constexpr T checked_div(T a, T b) {
  if (b == 0) raise_div_by_zero();
  if constexpr (std::is_signed_v<T>) {
    if (a == std::numeric_limits<T>::min() && b == -1) raise_int_overflow();
  }
  return static_cast<T>(a / b);
}

// a mod b with the sign of a; EDivByZero when b is 0. The most negative
// value mod -1 is 0.
template <detail::Integer T>
constexpr T checked_mod(T a, T b) {
  if (b == 0) raise_div_by_zero();
  if constexpr (std::is_signed_v<T>) {
    if (b == -1) return 0;
  }
  return static_cast<T>(a % b);
}

// v converted to To; ERangeError when it does not fit.
template <detail::Integer To, detail::Integer From>
constexpr To narrow(From v) {
  if (!std::in_range<To>(v)) raise_range_error();
  return static_cast<To>(v);
}

// v converted to To modulo 2^bits of To: for arithmetic that is meant to
// wrap (CRCs, hashes, tick counters).
template <detail::Integer To, detail::Integer From>
constexpr To wrap(From v) noexcept {
  return static_cast<To>(static_cast<std::make_unsigned_t<To>>(v));
}

// v truncated toward zero into To; EInvalidOp for NaN or an infinity,
// ERangeError when the truncated value does not fit To.
template <detail::Integer To>
To trunc_to(long double v) {
  if (std::isnan(v) || std::isinf(v)) throw EInvalidOp();
  const long double t = std::truncl(v);
  // Both bounds are powers of two (or zero) and exact in long double.
  const long double lo = static_cast<long double>(std::numeric_limits<To>::min());
  const long double hi_excl = std::ldexp(1.0L, std::numeric_limits<To>::digits);
  if (t < lo || t >= hi_excl) raise_range_error();
  return static_cast<To>(t);
}

// index as a position in a sequence of `count` elements; ERangeError when it
// is negative or not below count.
template <detail::Integer I>
constexpr std::size_t checked_index(I index, std::size_t count) {
  if (!std::in_range<std::size_t>(index) || static_cast<std::size_t>(index) >= count) {
    raise_range_error();
  }
  return static_cast<std::size_t>(index);
}

}  // namespace kvt

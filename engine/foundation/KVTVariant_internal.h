#pragma once
// Internals shared by the KVTVariant sources: loading and storing the
// fixed-size layouts, bounded views of text bytes, and the conversion
// kernels that write into the caller's storage (no heap block for the
// fixed-size types). ConvertValue builds its engine blocks on them.
// Thread safety: pure functions.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "engine/foundation/KVTTypes.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/value_size.h"

namespace kvt::detail {

// Storage size of a fixed-size base type; 0 for the others (value_size.h).
constexpr std::int32_t fixed_size(TKVTBaseFieldType t) noexcept { return fixed_value_size(t); }

constexpr bool is_ansi_text(TKVTBaseFieldType t) noexcept {
  return t == bftChar || t == bftVarchar || t == bftClob;
}
constexpr bool is_wide_text(TKVTBaseFieldType t) noexcept {
  return t == bftWideChar || t == bftWideVarchar || t == bftWideClob;
}
constexpr bool is_text(TKVTBaseFieldType t) noexcept { return is_ansi_text(t) || is_wide_text(t); }

template <typename T>
inline T load(const void* p) noexcept {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}
template <typename T>
inline void store(void* p, T v) noexcept {
  std::memcpy(p, &v, sizeof(T));
}

// The 10-byte extended layout. Unnormal bit patterns read as NaN.
long double load_extended(const void* p) noexcept;
void store_extended(void* p, long double v) noexcept;

// The value of an integer type (bftSignedInt8 .. bftUnsignedInt32) and of
// a floating-point type or currency at p.
std::int64_t load_integer(TKVTBaseFieldType st, const std::byte* p) noexcept;
long double load_float(TKVTBaseFieldType st, const std::byte* p) noexcept;

// The ANSI text in n bytes: up to the first zero byte (all n bytes when
// there is none).
std::string_view ansi_view(const std::byte* p, std::int32_t n) noexcept;
// The UTF-16 text in n bytes, up to the first zero unit (a last odd byte is
// ignored). Copied into `scratch` when p is not aligned for char16_t.
std::u16string_view wide_view(const std::byte* p, std::int32_t n, std::u16string& scratch);

// Converts the value at src (n bytes of type st) into the fixed-size type
// dt, writing fixed_size(dt) bytes at dst. Throws EKVTException 30051 when
// the conversion fails and 30052 for a pair without one.
void convert_fixed(TKVTBaseFieldType st, const std::byte* src, std::int32_t n,
                   TKVTBaseFieldType dt, void* dst);

// The general form of v (value_text.h's float_chars) with the ASCII
// decimal separator sep, written to Out (kFloatCharsSize chars of room);
// returns the end of the text.
char* ansi_float_chars(long double v, char16_t sep, char* Out) noexcept;

// The text of a value for a text target dt (any text or BLOB type):
// `wide` tells which of the two strings holds it. Errors as convert_fixed;
// 30052 also for an empty text where dt is a (non-BLOB) text type.
struct TextForm {
  bool wide = false;
  std::string ansi;
  std::u16string utf16;
};
void convert_to_text(TKVTBaseFieldType st, const std::byte* src, std::int32_t n,
                     TKVTBaseFieldType dt, TextForm& out);

// Raises code (30051, 30052) with the two type names.
[[noreturn]] void raise_cast_error(std::int32_t code, TKVTBaseFieldType st, TKVTBaseFieldType dt);

}  // namespace kvt::detail

namespace kvt {

// Gives the operator and function sources access to the value's typed
// reads and writes without widening the public interface.
struct VariantAccess {
  // Compare without its inline fast paths: the general comparison the
  // fast paths must agree with.
  static TKVTCompareResult compare_general(const TKVTVariant& a, const TKVTVariant& b,
                                           bool TrueFalseNullLogic, bool CaseInsensitive,
                                           bool PartialKey) {
    return a.compare_values(b, TrueFalseNullLogic, CaseInsensitive, PartialKey);
  }
  template <typename T>
  static T read(const TKVTVariant& v, TKVTBaseFieldType type) {
    alignas(16) std::byte tmp[16] = {};
    v.get_typed(type, tmp);
    if constexpr (std::is_same_v<T, long double>) {
      return detail::load_extended(tmp);
    } else {
      return detail::load<T>(tmp);
    }
  }
  template <typename T>
  static void write(TKVTVariant& v, TKVTBaseFieldType type, T value) {
    alignas(16) std::byte tmp[16] = {};
    if constexpr (std::is_same_v<T, long double>) {
      detail::store_extended(tmp, value);
    } else {
      detail::store(tmp, value);
    }
    v.set_typed(type, tmp);
  }
};

}  // namespace kvt

#pragma once
// Typed field reader: the class of a base type's values and the number in
// a value's bytes by its base type, shared by the compiled expressions, the
// comparison node's index choice and the SQL operators that key rows (the
// in-memory sort, hash grouping). Value bytes are host order, at any
// address (read by copy, never by cast).
// Ownership: none; pure functions over borrowed bytes.
// Thread safety: pure functions.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/foundation/KVTTypes.h"
#include "engine/foundation/value_size.h"

namespace kvt {

// What a base type's values are, whatever their width.
enum class FieldValueClass : std::uint8_t {
  kNone,      // BLOBs, large texts, bytes, unknown: no class of its own
  kInteger,   // signed and unsigned integers of every width
  kFloat,     // Single, Double, Currency (a double)
  kExtended,  // the 80-bit Extended
  kAnsiText,  // Char, Varchar
  kWideText,  // WideChar, WideVarchar
  kDateTime,  // Date, Time, DateTime
  kLogical,
};

constexpr FieldValueClass field_value_class(TKVTBaseFieldType T) noexcept {
  switch (T) {
    case bftSignedInt8:
    case bftSignedInt16:
    case bftSignedInt32:
    case bftSignedInt64:
    case bftUnsignedInt8:
    case bftUnsignedInt16:
    case bftUnsignedInt32: return FieldValueClass::kInteger;
    case bftSingle:
    case bftDouble:
    case bftCurrency: return FieldValueClass::kFloat;
    case bftExtended: return FieldValueClass::kExtended;
    case bftChar:
    case bftVarchar: return FieldValueClass::kAnsiText;
    case bftWideChar:
    case bftWideVarchar: return FieldValueClass::kWideText;
    case bftDate:
    case bftTime:
    case bftDateTime: return FieldValueClass::kDateTime;
    case bftLogical: return FieldValueClass::kLogical;
    default: return FieldValueClass::kNone;
  }
}

// The class of values an index key compares alike, as a search's choice
// of an index sees it: every number (integer, float, extended) is one class.
constexpr FieldValueClass index_value_class(TKVTBaseFieldType T) noexcept {
  const FieldValueClass c = field_value_class(T);
  return c == FieldValueClass::kFloat || c == FieldValueClass::kExtended ? FieldValueClass::kInteger : c;
}

template <typename T>
T load_field_bytes(const std::byte* P) noexcept {
  T v;
  std::memcpy(&v, P, sizeof v);
  return v;
}

// The value of type T at P (Size bytes) as one 64-bit number that orders
// and compares as the type does: integers as they are, Date and Time their
// day or millisecond count, DateTime the day and then the time of day (each
// signed) in one number, Logical 0 or 1. False, Out untouched, for other
// types and for fewer bytes than the type holds.
inline bool read_ordered_integer(TKVTBaseFieldType T, const std::byte* P, std::int32_t Size,
                                 std::int64_t& Out) noexcept {
  const std::int32_t need = fixed_value_size(T);
  if (need == 0 || Size < need) return false;
  switch (T) {
    case bftSignedInt8: Out = load_field_bytes<std::int8_t>(P); return true;
    case bftSignedInt16: Out = load_field_bytes<std::int16_t>(P); return true;
    case bftSignedInt32:
    case bftDate:
    case bftTime: Out = load_field_bytes<std::int32_t>(P); return true;
    case bftSignedInt64: Out = load_field_bytes<std::int64_t>(P); return true;
    case bftUnsignedInt8: Out = load_field_bytes<std::uint8_t>(P); return true;
    case bftUnsignedInt16: Out = load_field_bytes<std::uint16_t>(P); return true;
    case bftUnsignedInt32: Out = load_field_bytes<std::uint32_t>(P); return true;
    case bftLogical: Out = load_field_bytes<std::uint16_t>(P) != 0 ? 1 : 0; return true;
    case bftDateTime: {
      const std::int64_t day = load_field_bytes<std::int32_t>(P);
      const std::uint32_t time =
          static_cast<std::uint32_t>(load_field_bytes<std::int32_t>(P + 4)) ^ 0x80000000u;
      Out = day * (std::int64_t{1} << 32) + static_cast<std::int64_t>(time);
      return true;
    }
    default: return false;
  }
}

// The value of a Single, Double or Currency at P (Size bytes) as a double.
// False, Out untouched, for other types and too few bytes.
inline bool read_float_field(TKVTBaseFieldType T, const std::byte* P, std::int32_t Size,
                             double& Out) noexcept {
  if (field_value_class(T) != FieldValueClass::kFloat || Size < fixed_value_size(T)) return false;
  Out = T == bftSingle ? static_cast<double>(load_field_bytes<float>(P))
                       : load_field_bytes<double>(P);
  return true;
}

}  // namespace kvt

// TKVTVariant: comparison with NULL outcomes, and the value hash.
//
// Compare works in the common type of its two operands: values of the same
// type are compared as they are, others are converted (fixed-size types,
// and integers and floats as texts, on the stack; other texts into a
// temporary block).
// Numbers of two types compare directly by value when the common type is an
// integer or a double. Texts use the engine collation; identical texts are
// equal without asking it.
#include "engine/foundation/KVTVariant.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTVariant_internal.h"
#include "engine/foundation/collation.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/format_settings.h"
#include "engine/foundation/value_text.h"

namespace kvt {

using namespace detail;

namespace {

// Without branches (the outcome of comparing data is unpredictable):
// cmprLower is 1, cmprGreater 2, and equal (also when either is NaN) 0.
template <typename T>
TKVTCompareResult order(T a, T b) noexcept {
  static_assert(cmprEqual == 0 && cmprLower == 1 && cmprGreater == 2);
  return static_cast<TKVTCompareResult>(static_cast<int>(a < b) | (static_cast<int>(b < a) << 1));
}

TKVTCompareResult from_int(int r) noexcept { return order(r, 0); }

TKVTCompareResult fold(TKVTCompareResult r, bool TrueFalseNullLogic) noexcept {
  if (TrueFalseNullLogic) return r;
  switch (r) {
    case cmprLeftNull: return cmprLower;
    case cmprRightNull: return cmprGreater;
    case cmprBothNull: return cmprEqual;
    default: return r;
  }
}

// One side of a comparison in the common type: its bytes and size.
struct Side {
  const std::byte* p;
  std::int32_t n;
};

// How PartialKey counts: not at all, or by the length of the left or the
// right text.
enum class KeySide : std::uint8_t { None, Left, Right };

// Compares two texts of one width; with a key side, both texts are cut to
// that side's length, so a key equals every text that starts with it.
TKVTCompareResult compare_texts(bool wide, Side a, Side b, bool CaseInsensitive, KeySide key) {
  if (wide) {
    std::u16string sa, sb;
    std::u16string_view va = wide_view(a.p, a.n, sa);
    std::u16string_view vb = wide_view(b.p, b.n, sb);
    if (key != KeySide::None) {
      const std::size_t n = key == KeySide::Left ? va.size() : vb.size();
      va = va.substr(0, n);
      vb = vb.substr(0, n);
    }
    return from_int(collate_compare(va, vb, !CaseInsensitive));
  }
  std::string_view va = ansi_view(a.p, a.n);
  std::string_view vb = ansi_view(b.p, b.n);
  if (key != KeySide::None) {
    const std::size_t n = key == KeySide::Left ? va.size() : vb.size();
    va = va.substr(0, n);
    vb = vb.substr(0, n);
  }
  return from_int(collate_compare_ansi(va, vb, !CaseInsensitive));
}

// Both sides hold type C.
TKVTCompareResult compare_in(TKVTBaseFieldType C, Side a, Side b, bool CaseInsensitive,
                             KeySide key) {
  switch (C) {
    case bftSignedInt8: return order(load<std::int8_t>(a.p), load<std::int8_t>(b.p));
    case bftSignedInt16: return order(load<std::int16_t>(a.p), load<std::int16_t>(b.p));
    case bftSignedInt32:
    case bftDate:
    case bftTime: return order(load<std::int32_t>(a.p), load<std::int32_t>(b.p));
    case bftSignedInt64: return order(load<std::int64_t>(a.p), load<std::int64_t>(b.p));
    case bftUnsignedInt8: return order(load<std::uint8_t>(a.p), load<std::uint8_t>(b.p));
    case bftUnsignedInt16: return order(load<std::uint16_t>(a.p), load<std::uint16_t>(b.p));
    case bftUnsignedInt32: return order(load<std::uint32_t>(a.p), load<std::uint32_t>(b.p));
    case bftSingle: return order(load<float>(a.p), load<float>(b.p));
    case bftDouble:
    case bftCurrency: return order(load<double>(a.p), load<double>(b.p));
    case bftExtended: return order(load_extended(a.p), load_extended(b.p));
    case bftDateTime: {
      const auto x = load<TKVTDateTime>(a.p), y = load<TKVTDateTime>(b.p);
      if (x.Date != y.Date) return order(x.Date, y.Date);
      return order(x.Time, y.Time);
    }
    case bftLogical: return order(load<std::int16_t>(a.p) != 0, load<std::int16_t>(b.p) != 0);
    case bftChar:
    case bftVarchar:
    case bftClob: return compare_texts(false, a, b, CaseInsensitive, key);
    case bftWideChar:
    case bftWideVarchar:
    case bftWideClob: return compare_texts(true, a, b, CaseInsensitive, key);
    default:
      RaiseKVTError(kErrCompareUnknownType, u"Unknown DataType: '%s'", {GetBaseFieldTypeName(C)});
  }
}

// Room for an integer's decimal text and its terminator, as UTF-16.
constexpr std::size_t kIntegerTextRoom = 24;

// Room for a float's text and its terminator.
constexpr std::size_t kFloatTextRoom = kFloatCharsSize + 1;

// Brings one side to type C: fixed types into `fixed`, the decimal text of
// an integer into `digits` and a float's 8-bit text with its terminator
// into `float_text` (the texts the conversion to C gives), other texts
// into `block`.
Side to_common(TKVTBaseFieldType t, Side s, TKVTBaseFieldType C, std::byte* fixed,
               char16_t (&digits)[kIntegerTextRoom], char (&float_text)[kFloatTextRoom],
               EngineBuffer& block) {
  if (t == C || AreStringTypesComparable(t, C)) return s;
  if (const std::int32_t size = fixed_size(C); size != 0) {
    convert_fixed(t, s.p, s.n, C, fixed);
    return {fixed, size};
  }
  // A float against a CHAR or VARCHAR text (a float column against a quoted
  // constant, row after row): the text ConvertValue gives, written here
  // instead of into a block of its own.
  if (t >= bftSingle && t <= bftExtended && (C == bftChar || C == bftVarchar) &&
      s.n >= fixed_size(t)) {
    const char16_t sep = engine_format_settings().DecimalSeparator;
    if (sep < 0x80) {
      char* const end = float_chars(load_float(t, s.p), float_text);
      const auto n = static_cast<std::size_t>(end - float_text);
      if (sep != u'.') std::replace(float_text, end, '.', static_cast<char>(sep));
      *end = '\0';
      return {reinterpret_cast<const std::byte*>(float_text), static_cast<std::int32_t>(n + 1)};
    }
  }
  if (IsIntegerBaseFieldType(t) && (is_ansi_text(C) || is_wide_text(C)) && C != bftClob &&
      C != bftWideClob) {
    char text[kIntegerTextRoom];
    const auto r = std::to_chars(text, text + sizeof text - 1, load_integer(t, s.p));
    const auto n = static_cast<std::int32_t>(r.ptr - text);
    if (is_ansi_text(C)) {
      std::memcpy(digits, text, static_cast<std::size_t>(n));
      return {reinterpret_cast<const std::byte*>(digits), n};
    }
    for (std::int32_t i = 0; i < n; ++i) digits[i] = static_cast<char16_t>(text[i]);
    return {reinterpret_cast<const std::byte*>(digits), n * 2};
  }
  std::int32_t size = 0;
  block = ConvertValue(s.p, s.n, t, C, size);
  return {block.get(), size};
}

// How two numbers of different types compare without conversion: integers
// (bftSignedInt8 .. bftUnsignedInt32) by value, doubles and currency
// amounts as doubles (an integer beside one as a double: its common type).
enum class NumberClass : std::uint8_t { None, Integer, Double };

constexpr NumberClass number_class(TKVTBaseFieldType t) noexcept {
  if (t >= bftSignedInt8 && t <= bftUnsignedInt32) return NumberClass::Integer;
  if (t == bftDouble || t == bftCurrency) return NumberClass::Double;
  return NumberClass::None;
}

std::int64_t integer_at(TKVTBaseFieldType t, const std::byte* p) noexcept {
  switch (t) {
    case bftSignedInt8: return load<std::int8_t>(p);
    case bftSignedInt16: return load<std::int16_t>(p);
    case bftSignedInt32: return load<std::int32_t>(p);
    case bftUnsignedInt8: return load<std::uint8_t>(p);
    case bftUnsignedInt16: return load<std::uint16_t>(p);
    case bftUnsignedInt32: return load<std::uint32_t>(p);
    default: return load<std::int64_t>(p);
  }
}

double double_at(TKVTBaseFieldType t, const std::byte* p) noexcept {
  return number_class(t) == NumberClass::Integer ? static_cast<double>(integer_at(t, p))
                                                 : load<double>(p);
}

}  // namespace

TKVTCompareResult TKVTVariant::compare_values(const TKVTVariant& Value, bool TrueFalseNullLogic,
                                              bool CaseInsensitive, bool PartialKey) const {
  // Two non-null numbers of different types, each of its full size.
  if (const NumberClass ka = number_class(FDataType), kb = number_class(Value.FDataType);
      ka != NumberClass::None && kb != NumberClass::None && FIsNull == 0 && Value.FIsNull == 0 &&
      FPData != nullptr && Value.FPData != nullptr && FDataSize >= fixed_size(FDataType) &&
      Value.FDataSize >= fixed_size(Value.FDataType)) {
    if (ka == NumberClass::Integer && kb == NumberClass::Integer) {
      return order(integer_at(FDataType, FPData), integer_at(Value.FDataType, Value.FPData));
    }
    return order(double_at(FDataType, FPData), double_at(Value.FDataType, Value.FPData));
  }
  const bool self_null = IsNull(), value_null = Value.IsNull();
  // Same fixed-size type: the common case of keys and filters.
  if (FDataType == Value.FDataType && !self_null && !value_null && fixed_size(FDataType) != 0 &&
      FDataSize >= fixed_size(FDataType) && Value.FDataSize >= fixed_size(FDataType)) {
    return compare_in(FDataType, {FPData, FDataSize}, {Value.FPData, Value.FDataSize}, false,
                      KeySide::None);
  }
  if (!self_null && !value_null) {
    if (Value.FIsBLOB && is_text(FDataType) && !FIsBLOB) {
      return Value.CompareMemoAndAnsiString(true, *this, TrueFalseNullLogic, CaseInsensitive,
                                            PartialKey);
    }
    if (FIsBLOB && is_text(Value.FDataType) && !Value.FIsBLOB) {
      return CompareMemoAndAnsiString(false, Value, TrueFalseNullLogic, CaseInsensitive,
                                      PartialKey);
    }
  }
  if (self_null || value_null) {
    const TKVTCompareResult r = self_null && value_null ? cmprBothNull
                                : self_null             ? cmprLeftNull
                                                        : cmprRightNull;
    return fold(r, TrueFalseNullLogic);
  }
  TKVTBaseFieldType C = FDataType;
  if (FDataType != Value.FDataType) {
    C = GetCommonBaseFieldType(FDataType, Value.FDataType);
    if (C == bftUnknown) {
      RaiseKVTError(kErrCompareIncompatibleTypes,
                    u"Cannot compare Incompatible DataTypes: '%s' and '%s'",
                    {GetBaseFieldTypeName(FDataType), GetBaseFieldTypeName(Value.FDataType)});
    }
  }
  // A fixed-size side shorter than its type (bytes set by a caller) cannot
  // be read as that type.
  if ((fixed_size(FDataType) != 0 && FDataSize < fixed_size(FDataType)) ||
      (fixed_size(Value.FDataType) != 0 && Value.FDataSize < fixed_size(Value.FDataType))) {
    RaiseKVTError(kErrCompareUnknownType, u"Unknown DataType: '%s'", {GetBaseFieldTypeName(C)});
  }
  // Mixed numbers: integers compare by value (their common type holds
  // both), doubles and currency amounts as doubles; the result is the one
  // of the conversion below.
  if (IsIntegerBaseFieldType(FDataType) && IsIntegerBaseFieldType(Value.FDataType)) {
    return order(load_integer(FDataType, FPData), load_integer(Value.FDataType, Value.FPData));
  }
  if ((C == bftDouble || C == bftCurrency) && IsNumericBaseFieldType(FDataType) &&
      IsNumericBaseFieldType(Value.FDataType) && FDataType != bftExtended &&
      Value.FDataType != bftExtended) {
    auto as_double = [](TKVTBaseFieldType t, const std::byte* p) {
      return IsIntegerBaseFieldType(t) ? static_cast<double>(load_integer(t, p))
                                       : static_cast<double>(load_float(t, p));
    };
    return order(as_double(FDataType, FPData), as_double(Value.FDataType, Value.FPData));
  }
  alignas(16) std::byte fa[16], fb[16];
  char16_t da[kIntegerTextRoom], db[kIntegerTextRoom];
  char ta[kFloatTextRoom], tb[kFloatTextRoom];
  EngineBuffer ba, bb;
  const Side a = to_common(FDataType, {FPData, FDataSize}, C, fa, da, ta, ba);
  const Side b = to_common(Value.FDataType, {Value.FPData, Value.FDataSize}, C, fb, db, tb, bb);
  return compare_in(C, a, b, CaseInsensitive, PartialKey ? KeySide::Right : KeySide::None);
}

TKVTCompareResult TKVTVariant::compare_ansi_texts(const TKVTVariant& Value, bool CaseInsensitive,
                                                  bool PartialKey) const {
  if (!PartialKey) {
    return from_int(collate_compare_ansi_z(
        reinterpret_cast<const char*>(FPData), static_cast<std::size_t>(std::max(FDataSize, 0)),
        reinterpret_cast<const char*>(Value.FPData),
        static_cast<std::size_t>(std::max(Value.FDataSize, 0)), !CaseInsensitive));
  }
  return compare_texts(false, {FPData, FDataSize}, {Value.FPData, Value.FDataSize},
                       CaseInsensitive, PartialKey ? KeySide::Right : KeySide::None);
}

TKVTCompareResult TKVTVariant::CompareMemoAndAnsiString(bool ReverseResult, const TKVTVariant& Str,
                                                        bool TrueFalseNullLogic,
                                                        bool CaseInsensitive,
                                                        bool PartialKey) const {
  const bool blob_null = IsNull(), str_null = Str.IsNull();
  if (blob_null || str_null) {
    const bool left_null = ReverseResult ? str_null : blob_null;
    const bool right_null = ReverseResult ? blob_null : str_null;
    const TKVTCompareResult r = left_null && right_null ? cmprBothNull
                                : left_null             ? cmprLeftNull
                                                        : cmprRightNull;
    return fold(r, TrueFalseNullLogic);
  }
  if (!is_text(Str.FDataType)) {
    RaiseKVTError(kErrCompareIncompatibleTypes,
                  u"Cannot compare Incompatible DataTypes: '%s' and '%s'",
                  {GetBaseFieldTypeName(FDataType), GetBaseFieldTypeName(Str.FDataType)});
  }
  // The BLOB's bytes read as a text of Str's width (bounded by its size,
  // which stands for the terminator the text form appends).
  const bool wide = is_wide_text(Str.FDataType);
  const Side blob{FPData, FDataSize};
  const Side str{Str.FPData, Str.FDataSize};
  const KeySide none = KeySide::None;
  return ReverseResult
             ? compare_texts(wide, str, blob, CaseInsensitive, PartialKey ? KeySide::Left : none)
             : compare_texts(wide, blob, str, CaseInsensitive, PartialKey ? KeySide::Right : none);
}

std::uint32_t TKVTVariant::GetBinaryHash() const noexcept {
  if (FIsNull != 0 || FPData == nullptr) return 0x73B58EAFu;
  std::int32_t n = FDataSize;
  if (!FIsBLOB && is_ansi_text(FDataType)) n = StrLen();
  else if (!FIsBLOB && is_wide_text(FDataType)) n = StrLen() * 2;
  std::uint32_t h = UpdateCRC32(0xDE3C6A08u, FPData, n);
  if (n <= 10) {
    for (std::int32_t i = 0; i < n; ++i) h += static_cast<std::uint8_t>(FPData[i]);
  }
  return h;
}

}  // namespace kvt

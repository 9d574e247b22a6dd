// TKVTVariant: the SQL scalar functions on values: numeric (ABS .. PI),
// bitwise (AND .. SHR), HEX, DATEADD and DATEDIFF.
//
// Unless a function says otherwise a null Self stays null and the result
// keeps Self's type. Integer results that do not fit raise ERangeError or
// EIntOverflow; floating-point results that are invalid, infinite or
// divided by zero raise EInvalidOp, EOverflow or EZeroDivide.
// DATEADD and DATEDIFF compute in closed form (no stepping), so no
// argument makes them loop.
#include "engine/foundation/KVTVariant.h"

#include <cmath>
#include <numbers>
#include <string>

#include "engine/foundation/KVTCYXFmt.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTVariant_internal.h"
#include "engine/foundation/checked.h"
#include "engine/foundation/code_page.h"
#include "engine/foundation/date_time.h"
#include "engine/foundation/engine_random.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/value_text.h"

namespace kvt {

using namespace detail;

namespace {

using A = VariantAccess;

// Pi at long double precision, used by PI, DEGREES and RADIANS.
constexpr long double kPi = std::numbers::pi_v<long double>;

// Each caller passes its own error code; name fills the message's placeholder.
[[noreturn]] void raise_not_numeric(std::int32_t code, const char16_t* name) {
  RaiseKVTError(code, u"Not numeric argument in numeric operator '%s'", {name});
}

bool numeric_type(TKVTBaseFieldType t) noexcept { return IsNumericBaseFieldType(t); }
bool integer_type(TKVTBaseFieldType t) noexcept { return IsIntegerBaseFieldType(t); }

// A result of a function of a finite argument: invalid results and
// infinities raise as the floating-point unit did.
long double checked_result(long double r, long double x) {
  // Results of infinite or NaN arguments are returned unchecked, so only newly produced invalid
  // values raise. From a finite argument, a NaN result raises EInvalidOp (SQRT of -1). An infinity
  // from argument 0 raises EZeroDivide (LOG of 0), and any other infinity raises EOverflow (EXP of
  // 100000).
  if (!std::isfinite(x)) return r;
  if (std::isnan(r)) throw EInvalidOp();
  if (std::isinf(r)) {
    if (x == 0) throw EZeroDivide();
    throw EOverflow();
  }
  return r;
}

// 10^p as a checked Int32 product (1 for p <= 0).
std::int32_t power_of_ten(std::int64_t p) {
  // checked_mul raises once the product leaves the Int32 range, so a p of 10 or more raises; a p
  // of 0 or less leaves 1.
  std::int32_t scale = 1;
  for (std::int64_t k = 0; k < p; ++k) scale = checked_mul(scale, 10);
  return scale;
}

// 0.5 divided by 10 p times.
long double half_unit(std::int64_t p) {
  // Stops after 64 divisions; the only caller passes p from 0 to 18. For example, p of 2 gives
  // 0.005.
  long double h = 0.5L;
  for (std::int64_t k = 0; k < p && k < 64; ++k) h /= 10;
  return h;
}

// Division rounding toward negative infinity instead of toward zero: -1 / 7 gives -1, not 0, and
// -7 / 7 gives -1. b must not be 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Stores an integer result into Self's own integer type, range-checked.
void write_integer(TKVTVariant& self, std::int64_t v) {
  // Each narrowing raises when v does not fit Self's type; a non-integer Self is left unchanged.
  switch (self.DataType()) {
    case bftSignedInt8: A::write(self, bftSignedInt8, narrow<std::int8_t>(v)); break;
    case bftSignedInt16: A::write(self, bftSignedInt16, narrow<std::int16_t>(v)); break;
    case bftSignedInt32: A::write(self, bftSignedInt32, narrow<std::int32_t>(v)); break;
    case bftSignedInt64: A::write(self, bftSignedInt64, v); break;
    case bftUnsignedInt8: A::write(self, bftUnsignedInt8, narrow<std::uint8_t>(v)); break;
    case bftUnsignedInt16: A::write(self, bftUnsignedInt16, narrow<std::uint16_t>(v)); break;
    case bftUnsignedInt32: A::write(self, bftUnsignedInt32, narrow<std::uint32_t>(v)); break;
    default: break;
  }
}

// Stores a floating-point result into Self's own floating-point type.
void write_float(TKVTVariant& self, long double v) {
  // Only a finite result the target cannot hold raises; every type not listed is written as
  // Extended.
  switch (self.DataType()) {
    case bftSingle: {
      const auto f = static_cast<float>(v);
      if (std::isinf(f) && std::isfinite(v)) throw EOverflow();
      A::write(self, bftSingle, f);
      break;
    }
    case bftDouble:
    case bftCurrency: {
      const auto d = static_cast<double>(v);
      if (std::isinf(d) && std::isfinite(v)) throw EOverflow();
      A::write(self, self.DataType(), d);
      break;
    }
    default: A::write(self, bftExtended, v); break;
  }
}

// Stores a function's result in Self's own type: integers get it rounded
// half to even (range-checked), floating-point types and currency as it is.
void write_result(TKVTVariant& self, long double r) {
  // nearbyint rounds in the current rounding mode, so 2.5 gives 2 and 3.5 gives 4 under the
  // default; trunc_to then raises outside Int64.
  if (integer_type(self.DataType())) {
    write_integer(self, trunc_to<std::int64_t>(std::nearbyint(r)));
  } else {
    write_float(self, r);
  }
}

bool is_float_or_currency(TKVTBaseFieldType t) noexcept {
  return t == bftSingle || t == bftDouble || t == bftExtended || t == bftCurrency;
}

}  // namespace

// --- numeric functions ---------------------------------------------------------------

void TKVTVariant::AbsData() {
  if (IsNull()) return;
  switch (FDataType) {
    // The 8- and 16-bit values are negated in 32 bits, so a minimum such as -128 becomes 128 and
    // narrow raises instead of wrapping.
    case bftSignedInt8: SetAsShortint(narrow<std::int8_t>(std::abs(std::int32_t{AsShortint()}))); return;
    case bftSignedInt16: SetAsSmallint(narrow<std::int16_t>(std::abs(std::int32_t{AsSmallint()}))); return;
    case bftSignedInt32: {
      const std::int32_t v = AsInteger();
      // checked_neg raises for the type's minimum, which has no positive counterpart.
      if (v < 0) SetAsInteger(checked_neg(v));
      return;
    }
    case bftSignedInt64: {
      const std::int64_t v = AsInt64();
      if (v < 0) SetAsInt64(checked_neg(v));
      return;
    }
    case bftUnsignedInt8:
    case bftUnsignedInt16:
    // Unsigned values are already their own absolute value.
    case bftUnsignedInt32: return;
    case bftSingle:
    case bftDouble:
    case bftExtended:
    // Floating-point and currency values keep their type; write_float stores the magnitude.
    case bftCurrency: write_float(*this, std::fabs(AsExtended())); return;
    default:
      raise_not_numeric(kErrAbsNotNumeric, u"*");
  }
}

void TKVTVariant::SignData() {
  if (IsNull()) return;
  if (integer_type(FDataType)) {
    const std::int64_t v = AsInt64();
    // The result is -1, 0 or 1 in Self's own type; unsigned values give only 0 or 1.
    write_integer(*this, v < 0 ? -1 : (v > 0 ? 1 : 0));
    return;
  }
  if (is_float_or_currency(FDataType)) {
    const long double v = AsExtended();
    // A NaN is neither below nor above 0, so it gives 0.
    write_float(*this, v < 0 ? -1.0L : (v > 0 ? 1.0L : 0.0L));
    return;
  }
  raise_not_numeric(kErrSignNotNumeric, u"*");
}

namespace {

// CEILING and FLOOR: a Int32 result for numbers; NULL for anything else.
void round_to_int32(TKVTVariant& self, long double (*Fn)(long double)) {
  // Unlike the other numeric functions, a non-numeric Self becomes null here instead of raising.
  if (self.IsNull() || !numeric_type(self.DataType())) {
    self.SetNull();
    return;
  }
  if (integer_type(self.DataType())) {
    // Integers are already whole, so they are only converted to Int32 by Cast.
    self.Cast(bftSignedInt32);
    return;
  }
  // The rounded value must fit Int32, or trunc_to raises, e.g. CEILING of 3e9.
  const std::int32_t v = trunc_to<std::int32_t>(Fn(self.AsExtended()));
  self.Clear(bftSignedInt32);
  self.SetAsInteger(v);
}

}  // namespace

void TKVTVariant::CeilingData() {
  round_to_int32(*this, [](long double x) { return std::ceil(x); });
}

void TKVTVariant::FloorData() {
  round_to_int32(*this, [](long double x) { return std::floor(x); });
}

void TKVTVariant::ModData(TKVTVariant* Value) {
  // Null or non-numeric operands give null rather than an error.
  if (IsNull() || Value == nullptr || !numeric_type(FDataType) || !numeric_type(Value->FDataType)) {
    SetNull();
    return;
  }
  // Both operands are converted in place, so Value is left as an Int64 after the call.
  Cast(bftSignedInt64);
  Value->Cast(bftSignedInt64);
  SetAsInt64(checked_mod(AsInt64(), Value->AsInt64()));
}

void TKVTVariant::PowerData(TKVTVariant* Value) {
  if (IsNull() || Value == nullptr || !numeric_type(FDataType) || !numeric_type(Value->FDataType)) {
    SetNull();
    return;
  }
  // Integer powers are computed in long double and truncated toward zero, so 2 to the power -1
  // gives 0, and results outside Int64 raise in trunc_to. Both operands are converted in place.
  if (integer_type(FDataType) && integer_type(Value->FDataType)) {
    Cast(bftSignedInt64);
    Value->Cast(bftSignedInt64);
    const long double base = static_cast<long double>(AsInt64());
    const long double r = checked_result(std::pow(base, static_cast<long double>(Value->AsInt64())), base);
    SetAsInt64(trunc_to<std::int64_t>(r));
    return;
  }
  // Any floating-point operand makes the result Extended.
  Cast(bftExtended);
  Value->Cast(bftExtended);
  const long double base = AsExtended();
  SetAsExtended(checked_result(std::pow(base, Value->AsExtended()), base));
}

void TKVTVariant::RandomData(TKVTVariant* Value) {
  if (Value == nullptr || IsNull()) {
    // With no range, the result is an Extended fraction: the drawn integer divided by 2^32.
    const long double r = static_cast<long double>(engine_random(0xFFFFFFFFu)) / 4294967296.0L;
    Clear(bftExtended);
    SetAsExtended(r);
    return;
  }
  // Value is converted to Int32 in place before it is read.
  Value->Cast(bftSignedInt32);
  const std::int32_t range = Value->AsInteger();
  // A range of 0 or less has nothing to draw from: 0.
  const std::int32_t r =
      range > 0 ? static_cast<std::int32_t>(engine_random(static_cast<std::uint32_t>(range))) : 0;
  Clear(bftSignedInt32);
  SetAsInteger(r);
}

// Shared body of ROUND and TRUNCATE. Without a precision, or for TRUNCATE on a null Self, the
// result is a whole Int64, and a null stays null as Int64. With precision p the result is a
// VARCHAR with p decimals, and a null becomes a null VARCHAR.
void TKVTVariant::round_or_truncate(const TKVTVariant* Value, bool Round) {
  if (Value == nullptr || (!Round && IsNull())) {
    if (IsNull()) {
      Clear(bftSignedInt64);
      return;
    }
    Cast(bftExtended);
    const long double x = AsExtended();
    // Whole-number rounding uses nearbyint, so ROUND(2.5) gives 2 under the default rounding mode;
    // truncation drops the fraction toward zero.
    const std::int64_t r = trunc_to<std::int64_t>(Round ? std::nearbyint(x) : std::trunc(x));
    Clear(bftSignedInt64);
    SetAsInt64(r);
    return;
  }
  if (IsNull()) {
    Clear(bftVarchar);
    return;
  }
  const std::int64_t p = Value->AsInt64();
  // Precision must lie from 0 to 18.
  if (p < 0 || p > 18) raise_range_error();
  Cast(bftExtended);
  long double x = AsExtended();
  // Only positive values with a fraction are shifted; whole and negative values are left to
  // fixed_float_text, which writes p decimals. For example, ROUND(2.346, 2) gives (2.346 + 0.005)
  // * 100 = 235.1, kept as 235 and divided back to 2.35; TRUNCATE keeps 234 and gives 2.34.
  if (x - std::trunc(x) > 0) {
    const std::int32_t scale = power_of_ten(p);
    const long double shifted = Round ? (x + half_unit(p)) * scale : x * scale;
    x = static_cast<long double>(trunc_to<std::int64_t>(shifted)) / scale;
  }
  // The digits are encoded with the engine's code page and stored as ANSI text.
  const std::string text = engine_code_page().encode(fixed_float_text(x, static_cast<int>(p)));
  Clear(bftVarchar);
  SetAsString(text);
}

void TKVTVariant::RoundData(const TKVTVariant* Value) { round_or_truncate(Value, true); }
void TKVTVariant::TruncateData(const TKVTVariant* Value) { round_or_truncate(Value, false); }

void TKVTVariant::SqrData() {
  if (IsNull()) return;
  switch (FDataType) {
    case bftSignedInt8:
    case bftUnsignedInt8: {
      const std::int64_t v = AsInt64();
      // 8-bit squares fit UInt16 (255 squared is 65025) and 16-bit squares fit UInt32, so these
      // results go into the wider unsigned type without a check.
      A::write(*this, bftUnsignedInt16, static_cast<std::uint16_t>(v * v));
      return;
    }
    case bftSignedInt16:
    case bftUnsignedInt16: {
      const std::int64_t v = AsInt64();
      A::write(*this, bftUnsignedInt32, static_cast<std::uint32_t>(v * v));
      return;
    }
    case bftSignedInt32: {
      const std::int32_t v = AsInteger();
      // 32-bit squares are stored as Int64, with the multiplication checked by checked_mul.
      A::write(*this, bftSignedInt64, std::int64_t{checked_mul(v, v)});
      return;
    }
    case bftUnsignedInt32: {
      const std::uint32_t v = AsCardinal();
      A::write(*this, bftSignedInt64, std::int64_t{checked_mul(v, v)});
      return;
    }
    case bftSignedInt64: {
      const std::int64_t v = AsInt64();
      SetAsInt64(checked_mul(v, v));
      return;
    }
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency: {
      const long double v = AsExtended();
      // The square is stored as Extended whatever the floating-point or currency type of the
      // source.
      SetAsExtended(checked_result(v * v, v));
      return;
    }
    default:
      raise_not_numeric(kErrSqrNotNumeric, u"SQR");
  }
}

// Shared body of the one-argument math functions. It reads Self as Extended, requires a numeric
// type, applies Fn and stores the checked result in Self's own type. So SQRT of Int32 10 stores 3.
void TKVTVariant::math_function(std::int32_t Code, const char16_t* Name,
                                long double (*Fn)(long double)) {
  if (IsNull()) return;
  const long double x = AsExtended();
  if (!numeric_type(FDataType)) raise_not_numeric(Code, Name);
  const long double r = checked_result(Fn(x), x);
  write_result(*this, r);
}

void TKVTVariant::SqrtData() {
  math_function(kErrSqrtFailed, u"SQRT", [](long double x) { return std::sqrt(x); });
}
void TKVTVariant::ExpData() {
  math_function(kErrExpFailed, u"EXP", [](long double x) { return std::exp(x); });
}
void TKVTVariant::Log10Data() {
  math_function(kErrLog10Failed, u"LOG10", [](long double x) { return std::log10(x); });
}
void TKVTVariant::CosData() {
  math_function(kErrCosFailed, u"COS", [](long double x) { return std::cos(x); });
}
void TKVTVariant::SinData() {
  math_function(kErrSinFailed, u"SIN", [](long double x) { return std::sin(x); });
}
void TKVTVariant::TanData() {
  math_function(kErrTanFailed, u"TAN", [](long double x) { return std::tan(x); });
}
void TKVTVariant::CotData() {
  math_function(kErrCotFailed, u"COT", [](long double x) {
    // A tangent of exactly 0 raises EZeroDivide here instead of producing an infinity.
    const long double t = std::tan(x);
    if (t == 0) throw EZeroDivide();
    return 1.0L / t;
  });
}
void TKVTVariant::AcosData() {
  math_function(kErrAcosFailed, u"ACOS", [](long double x) { return std::acos(x); });
}
void TKVTVariant::AsinData() {
  math_function(kErrAsinFailed, u"ASIN", [](long double x) { return std::asin(x); });
}
void TKVTVariant::AtanData() {
  math_function(kErrAtanFailed, u"ATAN", [](long double x) { return std::atan(x); });
}
void TKVTVariant::DegreesData() {
  // The result keeps Self's type, so DEGREES of an integer is rounded to a whole number.
  math_function(kErrDegreesFailed, u"DEGREES", [](long double x) { return x / kPi * 180; });
}
void TKVTVariant::RadiansData() {
  math_function(kErrRadiansFailed, u"RADIANS", [](long double x) { return x / 180 * kPi; });
}

void TKVTVariant::LogData(const TKVTVariant* Base) {
  // Without a base, or with a null one, this is the natural logarithm.
  if (Base == nullptr || Base->IsNull()) {
    math_function(kErrLogFailed, u"LOG", [](long double x) { return std::log(x); });
    return;
  }
  if (IsNull()) return;
  const long double x = AsExtended();
  const long double b = Base->AsExtended();
  if (!numeric_type(FDataType)) raise_not_numeric(kErrLogFailed, u"LOG");
  // The base's logarithm is the divisor, so a base of 1 gives 0 and raises EZeroDivide. LOG of 8
  // with base 2 gives 3.
  const long double lb = checked_result(std::log(b), b);
  if (lb == 0) throw EZeroDivide();
  const long double r = checked_result(std::log(x), x) / lb;
  write_result(*this, r);
}

void TKVTVariant::Atan2Data(const TKVTVariant* YCoord) {
  // Self holds the x coordinate and YCoord the y coordinate. atan2 is defined for every finite
  // pair, so its result is not checked.
  if (IsNull() || YCoord == nullptr || YCoord->IsNull()) return;
  const long double x = AsExtended();
  const long double y = YCoord->AsExtended();
  if (!numeric_type(FDataType)) raise_not_numeric(kErrAtan2NotNumeric, u"ATAN2");
  const long double r = std::atan2(y, x);
  write_result(*this, r);
}

// Self's earlier type and value do not matter.
void TKVTVariant::PiData() { SetAsExtended(kPi); }

// --- bitwise functions ------------------------------------------------------------------

namespace {

// op 0 is AND, 1 is OR, and any other value XOR.
template <typename I>
I bit_op(int op, I a, I b) noexcept {
  switch (op) {
    case 0: return static_cast<I>(a & b);
    case 1: return static_cast<I>(a | b);
    default: return static_cast<I>(a ^ b);
  }
}

template <typename I>
void bit_apply(TKVTVariant& self, int op, TKVTBaseFieldType t, const TKVTVariant& value) {
  // Self has already been converted to t; both operands are read as I, and the result is written
  // back as type t.
  A::write<I>(self, t, bit_op<I>(op, A::read<I>(self, t), A::read<I>(value, t)));
}

}  // namespace

// Both operands are combined in their common type, so Int8 AND UInt8 works in Int16. Logical pairs
// use Boolean logic instead of bits. A null Value makes Self null and a null Self stays null; any
// other common type raises.
void TKVTVariant::bitwise(int Op, const TKVTVariant& Value) {
  static constexpr std::int32_t kCodes[] = {kErrBitAndNotNumeric, kErrBitOrNotNumeric,
                                            kErrBitXorNotNumeric};
  if (Value.IsNull()) {
    SetNull();
    return;
  }
  if (IsNull()) return;
  const TKVTBaseFieldType C = GetCommonBaseFieldType(FDataType, Value.FDataType);
  // Op also indexes kCodes, so it must be 0, 1 or 2.
  if (!integer_type(C) && C != bftLogical) raise_not_numeric(kCodes[Op], u"*");
  Cast(C);
  switch (C) {
    case bftSignedInt8: return bit_apply<std::int8_t>(*this, Op, C, Value);
    case bftSignedInt16: return bit_apply<std::int16_t>(*this, Op, C, Value);
    case bftSignedInt32: return bit_apply<std::int32_t>(*this, Op, C, Value);
    case bftSignedInt64: return bit_apply<std::int64_t>(*this, Op, C, Value);
    case bftUnsignedInt8: return bit_apply<std::uint8_t>(*this, Op, C, Value);
    case bftUnsignedInt16: return bit_apply<std::uint16_t>(*this, Op, C, Value);
    case bftUnsignedInt32: return bit_apply<std::uint32_t>(*this, Op, C, Value);
    default: {
      const bool a = AsBoolean(), b = Value.AsBoolean();
      SetAsBoolean(Op == 0 ? (a && b) : Op == 1 ? (a || b) : (a != b));
      return;
    }
  }
}

void TKVTVariant::AndData(const TKVTVariant& Value) { bitwise(0, Value); }
void TKVTVariant::OrData(const TKVTVariant& Value) { bitwise(1, Value); }
void TKVTVariant::XorData(const TKVTVariant& Value) { bitwise(2, Value); }

void TKVTVariant::NotData() {
  if (IsNull()) return;
  switch (FDataType) {
    // Complements in Self's own width, so Int8 5 gives -6 and UInt8 5 gives 250.
    case bftSignedInt8: SetAsShortint(static_cast<std::int8_t>(~AsShortint())); return;
    case bftSignedInt16: SetAsSmallint(static_cast<std::int16_t>(~AsSmallint())); return;
    case bftSignedInt32: SetAsInteger(~AsInteger()); return;
    case bftSignedInt64: SetAsInt64(~AsInt64()); return;
    case bftUnsignedInt8: SetAsByte(static_cast<std::uint8_t>(~AsByte())); return;
    case bftUnsignedInt16: SetAsWord(static_cast<std::uint16_t>(~AsWord())); return;
    case bftUnsignedInt32: SetAsCardinal(~AsCardinal()); return;
    case bftLogical: SetAsBoolean(!AsBoolean()); return;
    default:
      raise_not_numeric(kErrBitNotNotNumeric, u"*");
  }
}

void TKVTVariant::shift(bool Left, const TKVTVariant& Value) {
  if (Value.IsNull()) {
    SetNull();
    return;
  }
  if (IsNull()) return;
  // The count is reduced modulo the type's width below. A count of 33 on a 32-bit type shifts by
  // 1, and -1 shifts by 31.
  const std::int64_t count = Value.AsInt64();
  switch (FDataType) {
    case bftSignedInt8:
    case bftSignedInt16:
    case bftSignedInt32:
    case bftUnsignedInt8:
    case bftUnsignedInt16:
    case bftUnsignedInt32: {
      // Widened to 32 bits (sign-extended when signed), shifted by the
      // count modulo 32, zeros shifted in from the left.
      const auto u = static_cast<std::uint32_t>(AsInt64());
      const unsigned c = static_cast<unsigned>(count & 31);
      // For example, Int8 -1 shifted left by 1 is 0xFFFFFFFE, which is -2 as Int32 and fits Int8.
      // Shifted right by 1 it is 0x7FFFFFFF, which does not fit Int8, so narrow raises.
      const std::uint32_t r = Left ? u << c : u >> c;
      switch (FDataType) {
        case bftSignedInt8:
          SetAsShortint(narrow<std::int8_t>(static_cast<std::int32_t>(r)));
          return;
        case bftSignedInt16:
          SetAsSmallint(narrow<std::int16_t>(static_cast<std::int32_t>(r)));
          return;
        case bftUnsignedInt8: SetAsByte(narrow<std::uint8_t>(r)); return;
        case bftUnsignedInt16: SetAsWord(narrow<std::uint16_t>(r)); return;
        // The 32-bit types keep the low 32 bits.
        case bftSignedInt32: SetAsInteger(static_cast<std::int32_t>(r)); return;
        // The remaining type is bftUnsignedInt32.
        default: SetAsCardinal(r); return;
      }
    }
    case bftSignedInt64: {
      // 64-bit shifts are logical too: the value is shifted as unsigned and then reinterpreted as
      // signed.
      const auto u = static_cast<std::uint64_t>(AsInt64());
      const unsigned c = static_cast<unsigned>(count & 63);
      SetAsInt64(static_cast<std::int64_t>(Left ? u << c : u >> c));
      return;
    }
    default:
      raise_not_numeric(Left ? kErrShiftLeftNotNumeric : kErrShiftRightNotNumeric, u"*");
  }
}

void TKVTVariant::ShlData(const TKVTVariant& Value) { shift(true, Value); }
void TKVTVariant::ShrData(const TKVTVariant& Value) { shift(false, Value); }

// --- HEX ---------------------------------------------------------------------------------

void TKVTVariant::HexData(TKVTHexStringFormat Format) {
  // Replaces Self with the hexadecimal digits as a wide CHAR, prefixed with "$" or "0x" by Format;
  // "0x" also lowers the letters.
  if (IsNull()) return;
  std::string digits;
  if (is_text(FDataType)) {
    // The text's bytes up to its first zero character.
    std::size_t n;
    if (is_wide_text(FDataType)) {
      // StrLen counts wide characters, so the byte count is twice that.
      n = static_cast<std::size_t>(StrLen()) * 2;
      if (FIsBLOB) n = static_cast<std::size_t>(FDataSize);
    } else {
      n = FIsBLOB ? static_cast<std::size_t>(FDataSize) : ansi_view(FPData, FDataSize).size();
    }
    if (FIsBLOB) {
      // A CLOB carries no terminator; stop at its first zero character.
      const std::size_t w = is_wide_text(FDataType) ? 2 : 1;
      std::size_t k = 0;
      while (k + w <= n && !(FPData[k] == std::byte{0} && (w == 1 || FPData[k + 1] == std::byte{0}))) k += w;
      n = k;
    }
    // The selected bytes are encoded in memory order.
    digits = TFormat_HEX::Instance().Encode(FPData, static_cast<std::int64_t>(n));
  } else if (integer_type(FDataType)) {
    const std::int64_t v = AsInt64();
    // Digit counts are 2 for 8-bit, 4 for 16-bit, 8 for 32-bit and 16 for Int64. They are
    // minimums, so Int8 -1 gives ffffffff.
    int width = 8;
    std::uint64_t bits;
    switch (FDataType) {
      case bftSignedInt8:
      case bftUnsignedInt8: width = 2; break;
      case bftSignedInt16:
      case bftUnsignedInt16: width = 4; break;
      case bftSignedInt64: width = 16; break;
      default: break;
    }
    if (FDataType == bftSignedInt64) {
      bits = static_cast<std::uint64_t>(v);
    } else {
      // Negative values of the narrower types as 32-bit two's complement.
      bits = static_cast<std::uint32_t>(static_cast<std::int32_t>(v));
    }
    // The printf-style precision pads with leading zeros to at least width digits, so Int16 255
    // gives 00ff.
    digits = utf16_to_utf8(format_text(u"%.*x", {width, bits}));
  } else {
    // Types other than text and integers do not raise; Self is cleared as a CHAR.
    Clear(bftChar);
    return;
  }
  std::u16string text;
  if (Format == ahexfDollar) text = u"$";
  if (Format == ahexfZeroX) text = u"0x";
  for (char c : digits) {
    // Only "0x" lowers letters; the other formats keep the encoder's case.
    if (Format == ahexfZeroX && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    text.push_back(static_cast<char16_t>(c));
  }
  Clear(bftWideChar);
  SetAsWideString(text);
}

// --- DATEADD and DATEDIFF -------------------------------------------------------------------

namespace {

constexpr std::int64_t kMinDay = 1;        // 0001-01-01
constexpr std::int64_t kMaxDay = 3652059;  // 9999-12-31

// Milliseconds per unit for the time parts; every other part maps to 1, so a millisecond part
// counts raw milliseconds.
std::int64_t unit_ms(TKVTDatePart part) noexcept {
  switch (part) {
    case dpHOUR: return 3600000;
    case dpMINUTE: return 60000;
    case dpSECOND: return 1000;
    default: return 1;
  }
}

// Gregorian leap rule: 2000 is a leap year and 1900 is not.
std::uint32_t days_in_month(std::int64_t year, std::uint32_t month) noexcept {
  static constexpr std::uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return kDays[month - 1] + ((month == 2 && leap) ? 1u : 0u);
}

// The index of a moment's unit: moments in the same unit share it, and
// the difference of two indexes is the number of unit boundaries between
// them.
std::int64_t unit_index(TKVTDatePart part, const DayMoment& m) {
  const CalendarDate c = decode_kvt_date(static_cast<std::int32_t>(m.day));
  switch (part) {
    case dpYEAR: return c.year;
    // Quarters and months are counted on one continuous scale, so December of one year and January
    // of the next differ by 1.
    case dpQUARTER: return std::int64_t{c.year} * 4 + (c.month - 1) / 3;
    case dpMONTH: return std::int64_t{c.year} * 12 + (c.month - 1);
    case dpDAY: return m.day;
    // Weeks end on Saturday: day numbers divisible by 7 are Sundays.
    case dpWEEK: return floor_div(m.day, 7);
    // Time parts floor the total millisecond count, so a difference counts the hour, minute or
    // second boundaries crossed, not elapsed full units: 10:59:59 to 11:00:00 is 1 hour.
    default: return floor_div(m.day * kMSecsPerDay + m.ms, unit_ms(part));
  }
}

// Limits every DATEADD and DATEDIFF operand to days kMinDay to kMaxDay, which also keeps the later
// Int64 arithmetic in range.
DayMoment moment_of(const TKVTVariant& v) {
  const DayMoment m = decode_date_time(v.AsTDateTime());
  if (m.day < kMinDay || m.day > kMaxDay) throw EConvertError(u"Date outside the years 1 to 9999");
  return m;
}

}  // namespace

// Adds Number units to Self in place, first converting non-date types to date-time. Any Exception
// leaves Self cleared as bftUnknown instead of raising, whether from a failed conversion or a
// result outside the years 1 to 9999.
void TKVTVariant::DateAdd(TKVTDatePart DatePart, std::int32_t Number) {
  if (DatePart >= dpUNDEFINED) return;
  try {
    if (!IsDateTimeBaseFieldType(FDataType)) Cast(bftDateTime);
    DayMoment m = moment_of(*this);
    const CalendarDate c = decode_kvt_date(static_cast<std::int32_t>(m.day));
    const std::int64_t n = Number;
    switch (DatePart) {
      case dpYEAR:
      case dpQUARTER:
      case dpMONTH: {
        // Years and quarters are counted as months so that one path handles all three.
        const std::int64_t months = DatePart == dpYEAR ? n * 12 : DatePart == dpQUARTER ? n * 3 : n;
        const std::int64_t total = std::int64_t{c.year} * 12 + (c.month - 1) + months;
        // floor_div keeps negative totals right: January minus 1 month gives December of the year
        // before.
        const std::int64_t year = floor_div(total, 12);
        const auto month = static_cast<std::uint32_t>(total - year * 12 + 1);
        if (year < 1 || year > 9999) throw EConvertError(u"Year out of range");
        // The day is clamped to the target month's length, so January 31 plus 1 month gives
        // February 28, or 29 in a leap year.
        const std::uint32_t day = std::min(c.day, days_in_month(year, month));
        m.day = encode_kvt_date(static_cast<std::int32_t>(year), month, day);
        break;
      }
      case dpDAY:
      case dpWEEK:
        // Days and weeks move only the day number and keep the time.
        m.day += DatePart == dpWEEK ? n * 7 : n;
        break;
      default: {
        // Time parts add milliseconds to the total and split it again. Floor division carries into
        // the previous day for negative results, so 00:30 minus 1 hour is 23:30 of the day before.
        const std::int64_t total = m.day * kMSecsPerDay + m.ms + n * unit_ms(DatePart);
        m.day = floor_div(total, kMSecsPerDay);
        m.ms = static_cast<std::int32_t>(total - m.day * kMSecsPerDay);
        break;
      }
    }
    // One range check covers every kind of step.
    if (m.day < kMinDay || m.day > kMaxDay) throw EConvertError(u"Date out of range");
    SetAsTDateTime(encode_date_time(m.day, m.ms));
  } catch (const Exception&) {
    Clear(bftUnknown);
  }
}

// Stores into Self, as Int32, the number of DatePart boundaries crossed from StartDate to EndDate;
// the count is negative when EndDate is earlier. Arguments that are not date types are converted
// to date-time in place. A null argument or any Exception leaves Self cleared as bftUnknown.
void TKVTVariant::DateDiff(TKVTDatePart DatePart, TKVTVariant& StartDate, TKVTVariant& EndDate) {
  if (DatePart >= dpUNDEFINED) return;
  try {
    if (!IsDateTimeBaseFieldType(StartDate.FDataType)) StartDate.Cast(bftDateTime);
    if (!IsDateTimeBaseFieldType(EndDate.FDataType)) EndDate.Cast(bftDateTime);
    if (StartDate.IsNull() || EndDate.IsNull()) {
      Clear(bftUnknown);
      return;
    }
    const std::int64_t count =
        unit_index(DatePart, moment_of(EndDate)) - unit_index(DatePart, moment_of(StartDate));
    // narrow raises when the count exceeds Int32, e.g. milliseconds over many years, and the
    // handler then clears Self.
    const std::int32_t result = narrow<std::int32_t>(count);
    Clear(bftSignedInt32);
    SetAsInteger(result);
  } catch (const Exception&) {
    Clear(bftUnknown);
  }
}

}  // namespace kvt

// TKVTVariant: the arithmetic operators and unary minus.
//
// Self is the left operand and receives the result. Both operands are
// brought to their common type (GetCommonBaseFieldType): Self by Cast, the
// right operand by reading it as that type. Integer results are checked:
// the 8- and 16-bit types raise ERangeError, the wider integers, dates,
// times and date-time parts EIntOverflow. Floating-point results that
// overflow raise EOverflow, invalid ones EInvalidOp.
#include "engine/foundation/KVTVariant.h"

#include <cmath>
#include <string>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTVariant_internal.h"
#include "engine/foundation/checked.h"
#include "engine/foundation/date_time.h"
#include "engine/foundation/field_types.h"

namespace kvt {

using namespace detail;

namespace {

using A = VariantAccess;

constexpr const char16_t* kOperatorText[] = {u"+", u"-", u"*", u"/"};
constexpr std::int32_t kOperatorCode[] = {kErrAddIncompatibleTypes, kErrSubtractIncompatibleTypes,
                                          kErrMultiplyIncompatibleTypes,
                                          kErrDivideIncompatibleTypes};

// A floating-point result of finite operands: overflow and invalid results
// raise as the platform's floating-point unit did.
template <typename F>
F checked_float(F r, F a, F b) {
  if (std::isfinite(a) && std::isfinite(b)) {
    if (std::isinf(r)) throw EOverflow();
    if (std::isnan(r)) throw EInvalidOp();
  }
  return r;
}

template <typename F, typename Op>
F float_op(Op op, F a, F b) {
  switch (op) {
    case 0: return checked_float<F>(a + b, a, b);
    case 1: return checked_float<F>(a - b, a, b);
    case 2: return checked_float<F>(a * b, a, b);
    default:
      if (b == 0 && !std::isnan(a)) {
        if (a == 0) throw EInvalidOp();
        throw EZeroDivide();
      }
      return checked_float<F>(a / b, a, b);
  }
}

template <typename I>
I int_op(int op, I a, I b) {
  switch (op) {
    case 0: return checked_add<I>(a, b);
    case 1: return checked_sub<I>(a, b);
    case 2: return checked_mul<I>(a, b);
    default: return checked_div<I>(a, b);
  }
}

// 8- and 16-bit types: computed in 32 bits, range-checked into the type.
template <typename I>
void small_int_op(TKVTVariant& self, int op, TKVTBaseFieldType type, const TKVTVariant& value) {
  const std::int64_t a = A::read<I>(self, type);
  const std::int64_t b = A::read<I>(value, type);
  std::int64_t r;
  switch (op) {
    case 0: r = a + b; break;
    case 1: r = a - b; break;
    case 2: r = a * b; break;
    default: r = checked_div(a, b); break;
  }
  A::write<I>(self, type, narrow<I>(r));
}

template <typename I>
void wide_int_op(TKVTVariant& self, int op, TKVTBaseFieldType type, const TKVTVariant& value) {
  A::write<I>(self, type, int_op<I>(op, A::read<I>(self, type), A::read<I>(value, type)));
}

template <typename F>
void float_arith(TKVTVariant& self, int op, TKVTBaseFieldType type, const TKVTVariant& value) {
  A::write<F>(self, type, float_op<F>(op, A::read<F>(self, type), A::read<F>(value, type)));
}

}  // namespace

bool TKVTVariant::arithmetic_in_place(int Op, const TKVTVariant& Value) {
  if (FIsNull != 0 || Value.FIsNull != 0 || FPData == nullptr || Value.FPData == nullptr ||
      FIsDataLinked || FDataSize != 8) {
    return false;
  }
  switch (FDataType) {
    case bftSignedInt64: {
      // A 32-bit integer term has Self's type as the common type: it is
      // widened, as reading it as a 64-bit integer would.
      std::int64_t b;
      if (Value.FDataType == bftSignedInt64 && Value.FDataSize >= 8) {
        b = load<std::int64_t>(Value.FPData);
      } else if (Value.FDataType == bftSignedInt32 && Value.FDataSize >= 4) {
        b = load<std::int32_t>(Value.FPData);
      } else {
        return false;
      }
      store(FPData, int_op<std::int64_t>(Op, load<std::int64_t>(FPData), b));
      return true;
    }
    case bftDouble:
    case bftCurrency:
      if (Value.FDataType != FDataType || Value.FDataSize < 8) return false;
      store(FPData, float_op<double>(Op, load<double>(FPData), load<double>(Value.FPData)));
      return true;
    default: return false;
  }
}

void TKVTVariant::arithmetic(ArithOp Op, const TKVTVariant& Value) {
  const int op = static_cast<int>(Op);
  // The running sum of SUM and the like: a 64-bit sum and a term of its
  // type (or a 32-bit integer term of a 64-bit integer sum), computed in
  // place.
  if (arithmetic_in_place(op, Value)) return;
  if (Op == ArithOp::Add && (is_text(FDataType) || is_text(Value.FDataType))) {
    // Concatenation, stored back in Self's own type (1 + '2' is 12).
    if (is_wide_text(FDataType) || is_wide_text(Value.FDataType)) {
      SetAsWideString(AsWideString() + Value.AsWideString());
    } else {
      SetAsString(AsString() + Value.AsString());
    }
    return;
  }
  if (Value.IsNull()) {
    SetNull();
    return;
  }
  if (IsNull()) {
    // SUM starts from a null accumulator.
    if (Op == ArithOp::Add) Assign(&Value, true, false);
    return;
  }
  const TKVTBaseFieldType C = GetCommonBaseFieldType(FDataType, Value.FDataType);
  Cast(C);
  switch (C) {
    case bftSignedInt8: return small_int_op<std::int8_t>(*this, op, C, Value);
    case bftSignedInt16: return small_int_op<std::int16_t>(*this, op, C, Value);
    case bftUnsignedInt8: return small_int_op<std::uint8_t>(*this, op, C, Value);
    case bftUnsignedInt16: return small_int_op<std::uint16_t>(*this, op, C, Value);
    case bftSignedInt32:
    case bftDate:
    case bftTime: return wide_int_op<std::int32_t>(*this, op, C, Value);
    case bftSignedInt64: return wide_int_op<std::int64_t>(*this, op, C, Value);
    case bftUnsignedInt32: return wide_int_op<std::uint32_t>(*this, op, C, Value);
    case bftSingle: return float_arith<float>(*this, op, C, Value);
    case bftDouble:
    case bftCurrency: return float_arith<double>(*this, op, C, Value);
    case bftExtended: return float_arith<long double>(*this, op, C, Value);
    case bftDateTime: {
      const TKVTDateTime a = AsKVTDateTime();
      const TKVTDateTime b = Value.AsKVTDateTime();
      TKVTDateTime r{int_op<std::int32_t>(op, a.Date, b.Date), int_op<std::int32_t>(op, a.Time, b.Time)};
      // The time part carries into the date only upward.
      if (r.Time > kMSecsPerDay - 1) {
        r.Date = checked_add(r.Date, r.Time / kMSecsPerDay);
        r.Time %= kMSecsPerDay;
      }
      SetAsKVTDateTime(r);
      return;
    }
    case bftLogical: {
      // Every operator on Booleans is OR.
      SetAsBoolean(AsBoolean() || Value.AsBoolean());
      return;
    }
    default:
      RaiseKVTError(kOperatorCode[op], u"Not numeric argument in numeric operator '%s'",
                    {kOperatorText[op]});
  }
}

void TKVTVariant::add_other_pairs(const TKVTVariant& Value) {
  // A running sum over a 32-bit integer column: the term widens to the
  // sum's type, the common type, as arithmetic would widen it.
  if (Value.head() == value_head_of(bftSignedInt32, 4) &&
      head() == value_head_of(bftSignedInt64, 8) && !FIsDataLinked) {
    std::int64_t sum;
    if (!__builtin_add_overflow(load<std::int64_t>(FPData),
                                std::int64_t{load<std::int32_t>(Value.FPData)}, &sum)) {
      store(FPData, sum);
      return;
    }
  }
  arithmetic(ArithOp::Add, Value);
}

void TKVTVariant::Sub(const TKVTVariant& Value) { arithmetic(ArithOp::Sub, Value); }
void TKVTVariant::Mul(const TKVTVariant& Value) { arithmetic(ArithOp::Mul, Value); }

void TKVTVariant::Division(const TKVTVariant& Value) {
  try {
    arithmetic(ArithOp::Div, Value);
  } catch (const EKVTException&) {
    throw;
  } catch (const Exception& e) {
    RaiseKVTError(kErrDivisionFailed, u"Division error: %s", {e.message()});
  }
}

void TKVTVariant::InvertValue() {
  if (IsNull()) return;
  switch (FDataType) {
    case bftSignedInt8: SetAsShortint(checked_neg(AsShortint())); return;
    case bftSignedInt16: SetAsSmallint(checked_neg(AsSmallint())); return;
    case bftSignedInt32: SetAsInteger(checked_neg(AsInteger())); return;
    case bftSignedInt64: SetAsInt64(checked_neg(AsInt64())); return;
    // Unsigned values are negated modulo 2^bits (as a signed value of the
    // same width read back unsigned).
    case bftUnsignedInt8: SetAsByte(static_cast<std::uint8_t>(0u - AsByte())); return;
    case bftUnsignedInt16: SetAsWord(static_cast<std::uint16_t>(0u - AsWord())); return;
    case bftUnsignedInt32: SetAsCardinal(0u - AsCardinal()); return;
    case bftSingle: SetAsSingle(-AsSingle()); return;
    case bftDouble: SetAsDouble(-AsDouble()); return;
    case bftCurrency: SetAsCurrency(-AsCurrency()); return;
    case bftExtended: SetAsExtended(-AsExtended()); return;
    case bftDate: SetAsKVTDate(checked_neg(AsKVTDate())); return;
    // A time t becomes the time t before midnight.
    case bftTime: SetAsKVTTime(checked_sub(kMSecsPerDay, AsKVTTime())); return;
    case bftDateTime: {
      const TKVTDateTime v = AsKVTDateTime();
      SetAsKVTDateTime({checked_neg(v.Date), checked_neg(v.Time)});
      return;
    }
    case bftLogical: SetAsBoolean(!AsBoolean()); return;
    default:
      RaiseKVTError(kErrInvertNotNumeric, u"Cannot invert value with not numeric type '%s'",
                    {GetBaseFieldTypeName(FDataType)});
  }
}

}  // namespace kvt

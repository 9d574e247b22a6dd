// Operators and scalar functions of values.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/format_settings.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"

namespace kvt {
namespace KVTVariant_arith_test {
namespace {

// Runs f and returns the what() text of the kvt Exception it raises, or an empty string when f
// returns normally; exceptions of other classes pass through to the caller. This lets a check read
// the whole message text rather than only the native error code.
std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return {};
}

TEST(KVTVariantArith, NullsAndTexts) {
  // Both variants are default-constructed, so a holds no type; adding 5 into it gives 5, the start
  // of a running SUM.
  TKVTVariant a, five;
  five.SetAsInteger(5);
  a.Add(five);  // NULL + 5: the SUM start
  EXPECT_EQ(a.AsInteger(), 5);

  // b holds 5 and n is a typed null Int32; a null term makes the sum null and leaves its type as
  // Int32.
  TKVTVariant b, n(bftSignedInt32);
  b.SetAsInteger(5);
  b.Add(n);
  EXPECT_TRUE(b.IsNull());
  EXPECT_EQ(b.DataType(), bftSignedInt32);

  // Subtracting from a typed null leaves it null, unlike the untyped Add into a above.
  TKVTVariant c(bftSignedInt32);
  c.Sub(five);
  EXPECT_TRUE(c.IsNull());

  TKVTVariant ab, cd;
  ab.SetAsString("ab");
  cd.SetAsString("cd");
  ab.Add(cd);
  EXPECT_EQ(ab.AsString(), "abcd");

  // A null Varchar on the left takes the right text unchanged, so the result is "ab".
  TKVTVariant nt(bftVarchar), x;
  x.SetAsString("ab");
  nt.Add(x);
  EXPECT_EQ(nt.AsString(), "ab");

  // Two null texts give a null result that keeps the Varchar type.
  TKVTVariant e1(bftVarchar), e2(bftVarchar);
  e1.Add(e2);
  EXPECT_TRUE(e1.IsNull());
  EXPECT_EQ(e1.DataType(), bftVarchar);

  // The concatenation goes back into Self's type.
  TKVTVariant one, two;
  // Worked example: 1 becomes "1", "1" + "2" gives "12", and "12" is converted back to Int32 as
  // 12.
  one.SetAsInteger(1);
  two.SetAsString("2");
  one.Add(two);
  EXPECT_EQ(one.DataType(), bftSignedInt32);
  EXPECT_EQ(one.AsInteger(), 12);
  // Here "1" + "x" gives "1x", which cannot go back into Int32, so Add raises 30051.
  TKVTVariant bad;
  bad.SetAsInteger(1);
  two.SetAsString("x");
  EXPECT_KVT_ERROR(bad.Add(two), 30051);

  // A wide operand makes a wide concatenation.
  TKVTVariant w, s;
  w.SetAsWideString(u"\u010D");
  s.SetAsString("a");
  // s is narrow and w is wide, so the sum is read back as the wide text a followed by the wide
  // character.
  s.Add(w);
  EXPECT_EQ(s.AsWideString(), u"a\u010D");
}

TEST(KVTVariantArith, CheckedResults) {
  TKVTVariant u8, hundred;
  // 200 + 100 = 300 does not fit a Byte (at most 255). The result is checked and raises
  // ERangeError; it does not wrap to 44.
  u8.SetAsByte(200);
  hundred.SetAsByte(100);
  EXPECT_THROW(u8.Add(hundred), ERangeError);

  TKVTVariant i, one;
  // A signed Int32 past INT32_MAX raises EIntOverflow, a different class from the Byte case above.
  i.SetAsInteger(INT32_MAX);
  one.SetAsInteger(1);
  EXPECT_THROW(i.Add(one), EIntOverflow);

  TKVTVariant d, day;
  // Dates are checked the same way: INT32_MAX plus one day overflows.
  d.SetAsKVTDate(INT32_MAX);
  day.SetAsKVTDate(1);
  EXPECT_THROW(d.Add(day), EIntOverflow);

  TKVTVariant f, big;
  // 1e308 + 1e308 exceeds the largest double, about 1.8e308, so Add raises EOverflow rather than
  // returning infinity.
  f.SetAsDouble(1e308);
  big.SetAsDouble(1e308);
  EXPECT_THROW(f.Add(big), EOverflow);

  TKVTVariant lg, other;
  // true * false yields true under OR; under AND it would be false.
  lg.SetAsBoolean(true);
  other.SetAsBoolean(false);
  lg.Mul(other);  // every operator on Booleans is OR
  EXPECT_TRUE(lg.AsBoolean());

  TKVTVariant t1, t2;
  t1.SetAsString("a");
  t1.Cast(bftBlob);
  t2.SetAsInteger(1);
  EXPECT_KVT_ERROR(t2.Mul(t1), 30052);  // no common type: the cast fails
}

TEST(KVTVariantArith, Division) {
  TKVTVariant a, z;
  a.SetAsInteger(7);
  z.SetAsInteger(0);
  // The message must contain both the text and the native code 30128, so a change to either one
  // fails this check.
  const std::string m = message_of([&] { a.Division(z); });
  EXPECT_NE(m.find("Division error: Division by zero - Native error: 30128"), std::string::npos) << m;
  TKVTVariant two;
  two.SetAsInteger(2);
  // Integer division truncates: 7 / 2 gives 3.
  a.Division(two);
  EXPECT_EQ(a.AsInteger(), 3);
  TKVTVariant w, wz;
  // An unsigned Word divisor of zero raises the same error as Int32.
  w.SetAsWord(7);
  wz.SetAsWord(0);
  EXPECT_KVT_ERROR(w.Division(wz), 30128);
  TKVTVariant f, fz;
  // Floating-point division by zero also raises 30128 rather than yielding infinity.
  f.SetAsDouble(1);
  fz.SetAsDouble(0);
  EXPECT_KVT_ERROR(f.Division(fz), 30128);
  TKVTVariant m1, mm;
  // INT64_MIN / -1 would be 2^63, which no Int64 holds; this is reported as the division error
  // 30128, not as EIntOverflow.
  m1.SetAsInt64(INT64_MIN);
  mm.SetAsInt64(-1);
  EXPECT_KVT_ERROR(m1.Division(mm), 30128);
}

// A running sum adds in place; a result that does not fit raises and keeps
// the sum, an infinite term stays infinite, and a sum linked to bytes it
// does not own writes its result into its own copy.
TEST(KVTVariantArith, RunningSum) {
  TKVTVariant i, one;
  // INT64_MAX - 1 + 1 reaches INT64_MAX exactly, the last value in range. The next Add would need
  // 2^63, so it raises and leaves the sum at INT64_MAX.
  i.SetAsInt64(INT64_MAX - 1);
  one.SetAsInt64(1);
  i.Add(one);
  EXPECT_EQ(i.AsInt64(), INT64_MAX);
  EXPECT_THROW(i.Add(one), EIntOverflow);
  EXPECT_EQ(i.AsInt64(), INT64_MAX);

  TKVTVariant d, term;
  d.SetAsDouble(1.5);
  term.SetAsDouble(2.25);
  d.Add(term);
  EXPECT_EQ(d.AsDouble(), 3.75);
  term.SetAsDouble(1e308);
  d.SetAsDouble(1e308);
  EXPECT_THROW(d.Add(term), EOverflow);
  EXPECT_EQ(d.AsDouble(), 1e308);
  // The sum is infinite before the step, so adding 1e308 raises no EOverflow; the check asks only
  // that the result stays infinite.
  d.SetAsDouble(INFINITY);
  d.Add(term);
  EXPECT_TRUE(std::isinf(d.AsDouble()));

  std::int64_t outside = 40;
  TKVTVariant linked, two;
  // The final false flag hands no ownership, so Add must not write 42 into outside, which still
  // reads 40 afterwards.
  linked.SetData(&outside, 8, bftSignedInt64, false, false);
  two.SetAsInt64(2);
  linked.Add(two);
  EXPECT_EQ(linked.AsInt64(), 42);
  EXPECT_EQ(outside, 40);

  // A sum that owns an engine block handed to it (not its inline bytes)
  // adds into that block.
  for (const TKVTBaseFieldType type : {bftSignedInt64, bftDouble}) {
    SCOPED_TRACE(type);
    TKVTVariant handed, term2;
    // The block is 8 bytes, enough for both Int64 and Double, and the last flag set to true hands
    // it to the variant. The SetAs calls then write 40 into that block.
    handed.SetData(EngineMemoryManager().GetMem(8), 8, type, false, true);
    if (type == bftDouble) {
      handed.SetAsDouble(40);
      term2.SetAsDouble(2);
    } else {
      handed.SetAsInt64(40);
      term2.SetAsInt64(2);
    }
    handed.Add(term2);
    // AsDouble reads both types, and 42 is exact as a double.
    EXPECT_EQ(handed.AsDouble(), 42);
  }
}

// Add's in-place steps against its general path: each pair is added into
// a sum that holds its bytes inline, into one that owns an engine block and
// into one linked to outside bytes (which only the general path takes),
// with the term owned or linked; every way gives the listed outcome, and a
// step that raises leaves the sum as it was.
TEST(KVTVariantArith, AddInPlaceMatchesGeneralPath) {
  // One side of a case: its type, whether it is null, and its value as a double.
  struct Operand {
    TKVTBaseFieldType type;
    bool null;
    double value;  // every value below is exact as a double
  };
  // As a double this literal rounds to 2^63, so set maps it to INT64_MAX by comparison; a cast of
  // 2^63 to int64 would be out of range.
  constexpr double kMax = 9223372036854775807.0;  // INT64_MAX, as the case builds it
  struct Case {
    Operand sum, term;
    const char* outcome;  // the sum afterwards, or the class of the error
  };
  // The rows show the main rules. A null term makes the sum null in the sum's type. A null sum
  // takes the term's type and value, so a null Int64 plus Int32 2 gives "I4 2". Mixed types give
  // their common type. Infinity plus minus infinity gives NaN without raising.
  const Case cases[] = {
      {{bftSignedInt64, false, 40}, {bftSignedInt64, false, 2}, "I8 42"},
      {{bftSignedInt64, false, kMax}, {bftSignedInt64, false, 1}, "EIntOverflow"},
      {{bftSignedInt64, false, -kMax}, {bftSignedInt64, false, -2}, "EIntOverflow"},
      {{bftSignedInt64, false, -kMax}, {bftSignedInt64, false, -1}, "I8 -9223372036854775808"},
      {{bftSignedInt64, false, 40}, {bftSignedInt64, true, 0}, "null I8"},
      {{bftSignedInt64, true, 0}, {bftSignedInt64, false, 2}, "I8 2"},
      {{bftSignedInt64, false, 40}, {bftSignedInt32, false, -2}, "I8 38"},
      {{bftSignedInt64, false, kMax}, {bftSignedInt32, false, 1}, "EIntOverflow"},
      {{bftSignedInt64, false, -kMax}, {bftSignedInt32, false, -2}, "EIntOverflow"},
      {{bftSignedInt64, false, 40}, {bftSignedInt32, true, 0}, "null I8"},
      {{bftSignedInt64, true, 0}, {bftSignedInt32, false, 2}, "I4 2"},
      {{bftSignedInt32, false, 40}, {bftSignedInt64, false, 2}, "I8 42"},
      {{bftSignedInt64, false, 40}, {bftDouble, false, 0.5}, "Db 40.5"},
      {{bftDouble, false, 0.5}, {bftSignedInt64, false, 40}, "Db 40.5"},
      {{bftDouble, false, 1.5}, {bftDouble, false, 2.25}, "Db 3.75"},
      {{bftDouble, false, 1e308}, {bftDouble, false, 1e308}, "EOverflow"},
      {{bftDouble, false, -1e308}, {bftDouble, false, -1e308}, "EOverflow"},
      {{bftDouble, false, INFINITY}, {bftDouble, false, 1}, "Db inf"},
      {{bftDouble, false, INFINITY}, {bftDouble, false, -INFINITY}, "Db nan"},
      {{bftDouble, false, 1.5}, {bftDouble, true, 0}, "null Db"},
      {{bftDouble, true, 0}, {bftDouble, false, 2.25}, "Db 2.25"},
      {{bftCurrency, false, 1.5}, {bftCurrency, false, 2.25}, "Cu 3.75"},
      {{bftCurrency, false, 1e308}, {bftCurrency, false, 1e308}, "EOverflow"},
  };
  // Clear(o.type) leaves a typed null first, so a null operand keeps its type. Any type other than
  // Int32, Int64 and Currency is filled as a Double.
  const auto set = [](TKVTVariant& v, const Operand& o) {
    v.Clear(o.type);
    if (o.null) return;
    switch (o.type) {
      case bftSignedInt32: v.SetAsInteger(static_cast<std::int32_t>(o.value)); break;
      case bftSignedInt64:
        // -kMax - 1 and kMax are not both exact as doubles: build the ends.
        v.SetAsInt64(o.value == kMax    ? INT64_MAX
                     : o.value == -kMax ? INT64_MIN + 1
                                        : static_cast<std::int64_t>(o.value));
        break;
      case bftCurrency: v.SetAsCurrency(o.value); break;
      default: v.SetAsDouble(o.value); break;
    }
  };
  // Renders a variant as a type tag and a value, to compare with the outcome column. Integers
  // print exactly through AsInt64; other values use %g, so 40.5 prints as "Db 40.5".
  const auto describe = [](const TKVTVariant& v) {
    const char* type = v.DataType() == bftSignedInt32   ? "I4"
                       : v.DataType() == bftSignedInt64 ? "I8"
                       : v.DataType() == bftCurrency    ? "Cu"
                       : v.DataType() == bftDouble      ? "Db"
                                                        : "other";
    if (v.IsNull()) return std::string("null ") + type;
    if (v.DataType() == bftSignedInt32 || v.DataType() == bftSignedInt64) {
      return std::string(type) + " " + std::to_string(v.AsInt64());
    }
    const double d = v.AsDouble();
    char text[32];
    std::snprintf(text, sizeof text, "%s %g", type, d);
    // NaN is written as "nan" itself, so its sign bit cannot change the text.
    return std::isnan(d) ? std::string(type) + " nan" : std::string(text);
  };
  // How the sum holds its bytes. Inline is a plain copy through Assign, Block is an 8-byte engine
  // block the sum owns, and Linked points into the local outside buffer.
  enum class Held { Inline, Block, Linked };
  for (const Case& c : cases) {
    for (const Held held : {Held::Inline, Held::Block, Held::Linked}) {
      for (const bool linked_term : {false, true}) {
        SCOPED_TRACE(::testing::Message() << c.outcome << " held " << static_cast<int>(held)
                                          << " linked term " << linked_term);
        TKVTVariant source, sum, owned_term, term;
        set(source, c.sum);
        set(owned_term, c.term);
        // Only a non-null term is linked, to owned_term's bytes, which live through this
        // iteration. A null term is always copied.
        if (linked_term && !owned_term.IsNull()) {
          term.SetData(owned_term.PData(), owned_term.DataSize(), owned_term.DataType(), false,
                       false);
        } else {
          term.Assign(&owned_term, true, false);
        }
        // The buffer the Linked sum points into is zeroed and aligned; afterwards it is compared
        // with source to prove Add never wrote into it.
        alignas(16) std::byte outside[16] = {};
        if (held == Held::Linked && !source.IsNull()) {
          std::memcpy(outside, source.PData(), static_cast<std::size_t>(source.DataSize()));
          sum.SetData(outside, source.DataSize(), source.DataType(), false, false);
        } else if (held == Held::Block && !source.IsNull() && source.DataSize() == 8) {
          sum.SetData(EngineMemoryManager().GetMem(8), 8, source.DataType(), false, true);
          std::memcpy(sum.PData(), source.PData(), 8);
        } else {
          sum.Assign(&source, true, false);
        }
        // Confirms the sum reads as source before the step, so any difference afterwards comes
        // from Add alone.
        ASSERT_EQ(describe(sum), describe(source));
        std::string outcome;
        try {
          sum.Add(term);
          outcome = describe(sum);
        } catch (const Exception& e) {
          // The class name is compared with outcomes such as "EIntOverflow". The sum must then
          // read as it did before the failed step.
          outcome = e.class_name();
          EXPECT_EQ(describe(sum), describe(source));
        }
        EXPECT_EQ(outcome, c.outcome);
        // A linked sum keeps its result in its own copy, so the outside bytes must still equal
        // source.
        if (held == Held::Linked && !source.IsNull()) {
          // The outside bytes stay.
          const auto size = static_cast<std::size_t>(source.DataSize());
          EXPECT_EQ(std::memcmp(outside, source.PData(), size), 0);
        }
      }
    }
  }
}

TEST(KVTVariantArith, DateTimeParts) {
  TKVTVariant a, b;
  // The second part carries into the first: 80000000 + 10000000 = 90000000, and subtracting one
  // day of 86400000 leaves {11, 3600000}.
  a.SetAsKVTDateTime({10, 80000000});
  b.SetAsKVTDateTime({0, 10000000});
  a.Add(b);
  EXPECT_EQ(a.AsKVTDateTime(), (TKVTDateTime{11, 3600000}));
  TKVTVariant c, d;
  c.SetAsKVTDateTime({10, 1000});
  d.SetAsKVTDateTime({0, 5000});
  // Subtraction does not borrow: 1000 - 5000 leaves -4000 in the second part, and the day stays
  // 10.
  c.Sub(d);
  EXPECT_EQ(c.AsKVTDateTime(), (TKVTDateTime{10, -4000}));
}

TEST(KVTVariantArith, InvertValue) {
  struct Case {
    const char* what;
    void (*fill)(TKVTVariant&);
    const char* expected;
  };
  // Signed values are negated. Unsigned values wrap: a Byte 1 gives 255 and a Cardinal 1 gives
  // 2^32 - 1. A time of 1000 gives 23:59:59, one second before midnight. A Boolean is negated.
  const Case cases[] = {
      {"int", [](TKVTVariant& v) { v.SetAsInteger(5); }, "-5"},
      {"byte 1", [](TKVTVariant& v) { v.SetAsByte(1); }, "255"},
      {"cardinal 1", [](TKVTVariant& v) { v.SetAsCardinal(1); }, "4294967295"},
      {"time 1 s", [](TKVTVariant& v) { v.SetAsKVTTime(1000); }, "23:59:59"},
      {"logical", [](TKVTVariant& v) { v.SetAsBoolean(true); }, "False"},
      {"double", [](TKVTVariant& v) { v.SetAsDouble(1.5); }, "-1.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TKVTVariant v;
    c.fill(v);
    v.InvertValue();
    EXPECT_EQ(v.AsString(), c.expected);
  }
  TKVTVariant m;
  // -(-128) = 128 does not fit a Shortint, so InvertValue raises EIntOverflow.
  m.SetAsShortint(-128);
  EXPECT_THROW(m.InvertValue(), EIntOverflow);
  TKVTVariant t;
  t.SetAsString("x");
  EXPECT_KVT_ERROR(t.InvertValue(), 30123);
}

// Integer operators against exact 128-bit arithmetic: either the exact
// result (when it fits the common type) or the error of that type.
TEST(KVTVariantArith, IntegersMatchExactArithmetic) {
  // The integer types drawn from; Unsigned Int64 is not among them.
  const TKVTBaseFieldType types[] = {bftSignedInt8,   bftSignedInt16,  bftSignedInt32,
                                     bftSignedInt64,  bftUnsignedInt8, bftUnsignedInt16,
                                     bftUnsignedInt32};
  // Gives each type's limits as __int128, so the exact sum, difference or product of any two drawn
  // values fits without overflow. The default branch serves Unsigned Int32.
  auto range = [](TKVTBaseFieldType t) -> std::pair<__int128, __int128> {
    switch (t) {
      case bftSignedInt8: return {INT8_MIN, INT8_MAX};
      case bftSignedInt16: return {INT16_MIN, INT16_MAX};
      case bftSignedInt32: return {INT32_MIN, INT32_MAX};
      case bftSignedInt64: return {INT64_MIN, INT64_MAX};
      case bftUnsignedInt8: return {0, UINT8_MAX};
      case bftUnsignedInt16: return {0, UINT16_MAX};
      default: return {0, UINT32_MAX};
    }
  };
  std::mt19937_64 rng(99);
  // Picks one of four cases with equal odds: the type's minimum, its maximum, a small value from
  // -3 to 3 (raised to lo for unsigned types), or a uniform value over the whole range. The
  // uniform value takes a 128-bit random number modulo span; for Int64, span is 2^64.
  auto draw = [&](TKVTBaseFieldType t) {
    const auto [lo, hi] = range(t);
    switch (rng() % 4) {
      case 0: return lo;
      case 1: return hi;
      case 2: {
        const __int128 small = static_cast<__int128>(rng() % 7) - 3;
        return small < lo ? lo : small;
      }
      default: {
        const auto span = static_cast<unsigned __int128>(hi - lo) + 1;
        return lo + static_cast<__int128>((static_cast<unsigned __int128>(rng()) << 64 | rng()) % span);
      }
    }
  };
  // The seed is fixed, so all 20000 cases repeat from run to run.
  for (int i = 0; i < 20000; ++i) {
    const TKVTBaseFieldType ta = types[rng() % 7], tb = types[rng() % 7];
    const __int128 a = draw(ta), b = draw(tb);
    const int op = static_cast<int>(rng() % 4);
    TKVTVariant x(ta), y(tb);
    x.SetAsInt64(static_cast<std::int64_t>(a));
    y.SetAsInt64(static_cast<std::int64_t>(b));
    // The expected result type is the common type, and its range decides whether the exact result
    // must be accepted or must raise.
    const TKVTBaseFieldType c = GetCommonBaseFieldType(ta, tb);
    const auto [lo, hi] = range(c);
    bool defined = true;
    __int128 r = 0;
    switch (op) {
      case 0: r = a + b; break;
      case 1: r = a - b; break;
      case 2: r = a * b; break;
      default:
        // A zero divisor has no defined result. Otherwise C++ division truncates toward zero, as
        // Division does.
        if (b == 0) defined = false;
        else r = a / b;
    }
    SCOPED_TRACE(std::to_string(ta) + " " + std::to_string(op) + " " + std::to_string(tb) + ": " +
                 std::to_string(static_cast<long long>(a)) + ", " + std::to_string(static_cast<long long>(b)));
    try {
      switch (op) {
        case 0: x.Add(y); break;
        case 1: x.Sub(y); break;
        case 2: x.Mul(y); break;
        default: x.Division(y); break;
      }
      // A step that returns must have a defined, in-range exact result, stored in the common type.
      ASSERT_TRUE(defined && r >= lo && r <= hi);
      EXPECT_EQ(x.DataType(), c);
      EXPECT_EQ(static_cast<__int128>(x.AsInt64()), r);
    } catch (const EKVTException& e) {
      ASSERT_EQ(op, 3);
      EXPECT_EQ(e.NativeError(), 30128);
      EXPECT_TRUE(!defined || r < lo || r > hi);
    } catch (const EIntError&) {
      EXPECT_TRUE(!defined || r < lo || r > hi);
    }
  }
}

// Floating-point operators give the IEEE result of their common type,
// checked against long double arithmetic.
TEST(KVTVariantArith, FloatsMatchLongDoubleReference) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> mant(-1, 1);
  for (int i = 0; i < 5000; ++i) {
    // Each mantissa lies in [-1, 1) and is scaled by 2^-40 up to 2^39, so the products and
    // quotients stay far from the double limits.
    const double a = std::ldexp(mant(rng), static_cast<int>(rng() % 80) - 40);
    const double b = std::ldexp(mant(rng), static_cast<int>(rng() % 80) - 40);
    const int op = static_cast<int>(rng() % 4);
    const long double la = a, lb = b;
    const long double ref = op == 0 ? la + lb : op == 1 ? la - lb : op == 2 ? la * lb : la / lb;
    TKVTVariant x, y;
    x.SetAsDouble(a);
    y.SetAsDouble(b);
    TKVTVariant ex, ey;
    ex.SetAsExtended(la);
    ey.SetAsExtended(lb);
    switch (op) {
      case 0: x.Add(y); ex.Add(ey); break;
      case 1: x.Sub(y); ex.Sub(ey); break;
      case 2: x.Mul(y); ex.Mul(ey); break;
      default: x.Division(y); ex.Division(ey); break;
    }
    // Doubles compute in double (the plain C++ operation), extended values
    // in long double.
    volatile double da = a, db = b;
    const double plain = op == 0 ? da + db : op == 1 ? da - db : op == 2 ? da * db : da / db;
    EXPECT_EQ(x.AsDouble(), plain);
    // 2.3e-16 is just above 2^-52, so the double result must lie within about one unit in the last
    // place of the long double reference.
    EXPECT_NEAR(x.AsDouble(), static_cast<double>(ref), std::fabs(plain) * 2.3e-16);
    EXPECT_EQ(ex.AsExtended(), ref);
  }
}

// --- functions ---------------------------------------------------------------------------

TEST(KVTVariantFunctions, RoundAndTruncate) {
  // The default settings are in force for the table; the comma case below swaps them.
  ScopedFormatSettings dot(FormatSettings{});
  struct Case {
    const char* what;
    double x;
    int decimals;  // -1: no argument
    bool round;
    const char* expected;
    TKVTBaseFieldType type;
  };
  // With no decimals argument, rounding gives an Int64 and sends halves to even: 2.5 gives 2 and
  // 3.5 gives 4. With an argument the result is Varchar text padded to that many decimals, as 7
  // gives "7.00", and halves go up: 1.25 gives 1.3 but -1.25 gives -1.2. Truncation drops digits
  // toward zero.
  const Case cases[] = {
      {"round 2.5", 2.5, -1, true, "2", bftSignedInt64},
      {"round 3.5", 3.5, -1, true, "4", bftSignedInt64},
      {"round 2.5, 0", 2.5, 0, true, "3", bftVarchar},
      {"round 1.25, 1", 1.25, 1, true, "1.3", bftVarchar},
      {"round -1.25, 1", -1.25, 1, true, "-1.2", bftVarchar},
      {"round 7, 2", 7, 2, true, "7.00", bftVarchar},
      {"truncate 2.349, 2", 2.349, 2, false, "2.34", bftVarchar},
      {"truncate -2.7", -2.7, -1, false, "-2", bftSignedInt64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TKVTVariant v, p;
    v.SetAsDouble(c.x);
    p.SetAsInteger(c.decimals);
    const TKVTVariant* arg = c.decimals < 0 ? nullptr : &p;
    if (c.round) v.RoundData(arg);
    else v.TruncateData(arg);
    EXPECT_EQ(v.DataType(), c.type);
    EXPECT_EQ(v.AsString(), c.expected);
  }
  FormatSettings comma;
  comma.DecimalSeparator = u',';
  // The text result follows the current decimal separator, so the same rounding gives "1,3".
  ScopedFormatSettings cs(comma);
  TKVTVariant v, p;
  v.SetAsDouble(1.25);
  p.SetAsInteger(1);
  v.RoundData(&p);
  EXPECT_EQ(v.AsString(), "1,3");
  // NULL stays NULL: ROUND and TRUNCATE alike.
  for (const bool round : {true, false}) {
    TKVTVariant n(bftDouble);
    if (round) n.RoundData(nullptr);
    else n.TruncateData(nullptr);
    EXPECT_TRUE(n.IsNull());
    // Even for a null input, the result type follows the argument: Int64 with no argument, Varchar
    // with one.
    EXPECT_EQ(n.DataType(), bftSignedInt64);
  }
  TKVTVariant n(bftDouble);
  n.RoundData(&p);
  EXPECT_TRUE(n.IsNull());
  EXPECT_EQ(n.DataType(), bftVarchar);
  TKVTVariant neg, minus1;
  neg.SetAsDouble(1.5);
  minus1.SetAsInteger(-1);
  // A negative number of decimals raises ERangeError.
  EXPECT_THROW(neg.RoundData(&minus1), ERangeError);
  TKVTVariant many, ten;
  many.SetAsDouble(1.5);
  ten.SetAsInteger(10);  // 10^10 is no Int32
  EXPECT_THROW(many.RoundData(&ten), EIntOverflow);
}

TEST(KVTVariantFunctions, NumericTable) {
  using Fn = void (*)(TKVTVariant&);
  struct Case {
    const char* what;
    Fn fill;
    Fn apply;
    const char* expected;  // AsString, or "NULL"
    TKVTBaseFieldType type;
  };
  // For ceiling and floor, even an Int8 input comes back as Int32, and text gives NULL without
  // raising. An integer square root truncates: sqrt(10) gives 3. Sqr stays in the input type: 11^2
  // = 121 fits an Int8, but 12^2 = 144 does not. 46340^2 = 2147395600 is just under INT32_MAX. Not
  // on 0 gives -1, the bitwise complement.
  const Case cases[] = {
      {"ceiling 2.1", [](TKVTVariant& v) { v.SetAsDouble(2.1); }, [](TKVTVariant& v) { v.CeilingData(); }, "3", bftSignedInt32},
      {"floor -2.1", [](TKVTVariant& v) { v.SetAsDouble(-2.1); }, [](TKVTVariant& v) { v.FloorData(); }, "-3", bftSignedInt32},
      {"ceiling text", [](TKVTVariant& v) { v.SetAsString("2"); }, [](TKVTVariant& v) { v.CeilingData(); }, "NULL", bftVarchar},
      {"ceiling int8", [](TKVTVariant& v) { v.SetAsShortint(4); }, [](TKVTVariant& v) { v.CeilingData(); }, "4", bftSignedInt32},
      {"sqrt int 10", [](TKVTVariant& v) { v.SetAsInteger(10); }, [](TKVTVariant& v) { v.SqrtData(); }, "3", bftSignedInt32},
      {"sqrt double 10", [](TKVTVariant& v) { v.SetAsDouble(10); }, [](TKVTVariant& v) { v.SqrtData(); }, "3.16227766016838", bftDouble},
      {"sqrt text", [](TKVTVariant& v) { v.SetAsString("4"); }, [](TKVTVariant& v) { v.SqrtData(); }, "error 12512", bftVarchar},
      {"abs -2.5", [](TKVTVariant& v) { v.SetAsDouble(-2.5); }, [](TKVTVariant& v) { v.AbsData(); }, "2.5", bftDouble},
      {"abs int8", [](TKVTVariant& v) { v.SetAsShortint(-7); }, [](TKVTVariant& v) { v.AbsData(); }, "7", bftSignedInt8},
      {"abs text", [](TKVTVariant& v) { v.SetAsString("x"); }, [](TKVTVariant& v) { v.AbsData(); }, "error 11651", bftVarchar},
      {"sign -5", [](TKVTVariant& v) { v.SetAsInteger(-5); }, [](TKVTVariant& v) { v.SignData(); }, "-1", bftSignedInt32},
      {"sign byte 0", [](TKVTVariant& v) { v.SetAsByte(0); }, [](TKVTVariant& v) { v.SignData(); }, "0", bftUnsignedInt8},
      {"sign -0.5", [](TKVTVariant& v) { v.SetAsDouble(-0.5); }, [](TKVTVariant& v) { v.SignData(); }, "-1", bftDouble},
      {"sqr int8 11", [](TKVTVariant& v) { v.SetAsShortint(11); }, [](TKVTVariant& v) { v.SqrData(); }, "121", bftSignedInt8},
      {"sqr int8 12", [](TKVTVariant& v) { v.SetAsShortint(12); }, [](TKVTVariant& v) { v.SqrData(); }, "error 30051", bftSignedInt8},
      {"sqr int32", [](TKVTVariant& v) { v.SetAsInteger(46340); }, [](TKVTVariant& v) { v.SqrData(); }, "2147395600", bftSignedInt32},
      {"sqr date", [](TKVTVariant& v) { v.SetAsKVTDate(5); }, [](TKVTVariant& v) { v.SqrData(); }, "error 12511", bftDate},
      {"exp 0 into int", [](TKVTVariant& v) { v.SetAsInteger(0); }, [](TKVTVariant& v) { v.ExpData(); }, "1", bftSignedInt32},
      {"log10 1000", [](TKVTVariant& v) { v.SetAsDouble(1000); }, [](TKVTVariant& v) { v.Log10Data(); }, "3", bftDouble},
      {"degrees pi", [](TKVTVariant& v) { v.SetAsExtended(std::numbers::pi_v<long double>); }, [](TKVTVariant& v) { v.DegreesData(); }, "180", bftExtended},
      {"radians 180", [](TKVTVariant& v) { v.SetAsDouble(180); }, [](TKVTVariant& v) { v.RadiansData(); }, "3.14159265358979", bftDouble},
      {"cos 0", [](TKVTVariant& v) { v.SetAsDouble(0); }, [](TKVTVariant& v) { v.CosData(); }, "1", bftDouble},
      {"pi into int", [](TKVTVariant& v) { v.SetAsInteger(0); }, [](TKVTVariant& v) { v.PiData(); }, "3", bftSignedInt32},
      {"pi into null", [](TKVTVariant&) {}, [](TKVTVariant& v) { v.PiData(); }, "3.14159265358979", bftExtended},
      {"not 0", [](TKVTVariant& v) { v.SetAsInteger(0); }, [](TKVTVariant& v) { v.NotData(); }, "-1", bftSignedInt32},
      {"not logical", [](TKVTVariant& v) { v.SetAsBoolean(false); }, [](TKVTVariant& v) { v.NotData(); }, "True", bftLogical},
      {"not double", [](TKVTVariant& v) { v.SetAsDouble(1); }, [](TKVTVariant& v) { v.NotData(); }, "error 11647", bftDouble},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TKVTVariant v;
    c.fill(v);
    const std::string expected = c.expected;
    // An expected value starting with "error " names a native code, parsed from the text after
    // those six characters; the type column is not checked for such rows.
    if (expected.rfind("error ", 0) == 0) {
      EXPECT_KVT_ERROR(c.apply(v), std::stoi(expected.substr(6)));
      continue;
    }
    c.apply(v);
    EXPECT_EQ(v.DataType(), c.type);
    if (expected == "NULL") {
      EXPECT_TRUE(v.IsNull());
    } else {
      EXPECT_EQ(v.AsString(), expected);
    }
  }
}

TEST(KVTVariantFunctions, CheckedFunctionResults) {
  TKVTVariant a;
  a.SetAsInt64(INT64_MIN);
  // INT64_MIN and Shortint -128 have no positive counterpart in their type, but they raise
  // different classes, EIntOverflow and ERangeError.
  EXPECT_THROW(a.AbsData(), EIntOverflow);
  TKVTVariant b;
  b.SetAsShortint(-128);
  EXPECT_THROW(b.AbsData(), ERangeError);
  TKVTVariant e;
  e.SetAsInt64(100);
  // e^1000 exceeds the largest double, about e^709.8, so that Exp below raises EOverflow.
  EXPECT_THROW(e.ExpData(), ERangeError);  // e^100 is no Int64
  TKVTVariant s;
  s.SetAsDouble(-1);
  EXPECT_THROW(s.SqrtData(), EInvalidOp);
  TKVTVariant l;
  l.SetAsDouble(0);
  EXPECT_THROW(l.LogData(nullptr), EZeroDivide);
  TKVTVariant c;
  c.SetAsDouble(0);
  EXPECT_THROW(c.CotData(), EZeroDivide);
  TKVTVariant big;
  big.SetAsDouble(1000);
  EXPECT_THROW(big.ExpData(), EOverflow);
  TKVTVariant q;
  q.SetAsInt64(1LL << 32);
  // (2^32)^2 = 2^64, one past the Int64 range.
  EXPECT_THROW(q.SqrData(), EIntOverflow);
}

TEST(KVTVariantFunctions, ModPowerLogRandom) {
  TKVTVariant m, three;
  m.SetAsInteger(-7);
  three.SetAsInteger(3);
  // -7 mod 3 gives -1: the sign follows the dividend, as with C++ %.
  m.ModData(&three);
  EXPECT_EQ(m.DataType(), bftSignedInt64);
  EXPECT_EQ(m.AsInt64(), -1);
  EXPECT_EQ(three.DataType(), bftSignedInt64);  // cast in place
  TKVTVariant z, zero;
  z.SetAsInteger(7);
  zero.SetAsInteger(0);
  EXPECT_THROW(z.ModData(&zero), EDivByZero);
  TKVTVariant nn, null_int(bftSignedInt32);
  nn.SetAsInteger(7);
  // A null integer argument raises 30016, but a text receiver turns null without raising.
  EXPECT_KVT_ERROR(nn.ModData(&null_int), 30016);
  TKVTVariant text, two;
  text.SetAsString("7");
  two.SetAsInteger(2);
  text.ModData(&two);
  EXPECT_TRUE(text.IsNull());
  EXPECT_EQ(text.DataType(), bftVarchar);

  TKVTVariant p, ten;
  p.SetAsInteger(2);
  ten.SetAsInteger(10);
  p.PowerData(&ten);
  EXPECT_EQ(p.DataType(), bftSignedInt64);
  EXPECT_EQ(p.AsInt64(), 1024);
  TKVTVariant pf, half;
  pf.SetAsDouble(2);
  half.SetAsDouble(0.5);
  pf.PowerData(&half);
  EXPECT_EQ(pf.DataType(), bftExtended);
  // A Double base with a fractional exponent gives an Extended, exactly equal to the long double
  // square root of 2.
  EXPECT_EQ(pf.AsExtended(), std::sqrt(2.0L));
  TKVTVariant p0, m1;
  p0.SetAsInteger(0);
  m1.SetAsInteger(-1);
  // 0^-1 would be 1 / 0, so it raises EZeroDivide.
  EXPECT_THROW(p0.PowerData(&m1), EZeroDivide);

  TKVTVariant lg, base;
  lg.SetAsDouble(8);
  base.SetAsDouble(2);
  lg.LogData(&base);
  EXPECT_NEAR(lg.AsDouble(), 3.0, 1e-15);

  TKVTVariant x, y;
  x.SetAsDouble(0);
  y.SetAsDouble(1);
  // With the receiver 0 and the argument 1 the result is π/2, which is atan2(1, 0): the argument
  // is the first atan2 operand.
  x.Atan2Data(&y);
  EXPECT_NEAR(x.AsDouble(), std::numbers::pi / 2, 1e-15);

  // Drawn 100 times. An integer range of 10 yields Int32 values in [0, 10); a null argument yields
  // an Extended in [0, 1).
  for (int i = 0; i < 100; ++i) {
    TKVTVariant r, range;
    range.SetAsInteger(10);
    r.SetAsInteger(1);
    r.RandomData(&range);
    EXPECT_EQ(r.DataType(), bftSignedInt32);
    EXPECT_GE(r.AsInteger(), 0);
    EXPECT_LT(r.AsInteger(), 10);
    TKVTVariant f;
    f.RandomData(nullptr);
    EXPECT_EQ(f.DataType(), bftExtended);
    EXPECT_GE(f.AsExtended(), 0);
    EXPECT_LT(f.AsExtended(), 1);
  }
}

TEST(KVTVariantFunctions, Bitwise) {
  TKVTVariant a, b;
  a.SetAsInteger(12);
  b.SetAsInteger(10);
  // 12 & 10 = 0b1100 & 0b1010 = 8, then 8 | 10 = 10, then 10 ^ 10 = 0.
  a.AndData(b);
  EXPECT_EQ(a.AsInteger(), 8);
  a.OrData(b);
  EXPECT_EQ(a.AsInteger(), 10);
  a.XorData(b);
  EXPECT_EQ(a.AsInteger(), 0);
  TKVTVariant i8, u8;
  i8.SetAsShortint(-1);
  u8.SetAsByte(0x0F);
  // Int8 and Byte meet in Int16, where -1 & 0x0F gives 15.
  i8.AndData(u8);
  EXPECT_EQ(i8.DataType(), bftSignedInt16);
  EXPECT_EQ(i8.AsInteger(), 15);
  TKVTVariant t, f;
  t.SetAsBoolean(true);
  f.SetAsBoolean(true);
  t.XorData(f);
  EXPECT_FALSE(t.AsBoolean());
  TKVTVariant d;
  d.SetAsDouble(1);
  EXPECT_KVT_ERROR(d.AndData(b), 11645);
  TKVTVariant n(bftSignedInt32);
  // a holds 0 here; a null operand makes the result null.
  a.AndData(n);
  EXPECT_TRUE(a.IsNull());

  struct Shift {
    const char* what;
    void (*fill)(TKVTVariant&);
    bool left;
    std::int64_t count;
    const char* expected;
  };
  // Right shifts of negative Int32 and Int64 values shift in zeros: -1 shr 28 gives 0xF = 15. An
  // Int32 shift count of 33 acts as 1, giving 2. Bits shifted out of the top are dropped without
  // an error, so 0x40000000 shl 2 gives 0.
  const Shift shifts[] = {
      {"int32 -1 shr 28", [](TKVTVariant& v) { v.SetAsInteger(-1); }, false, 28, "15"},
      {"int32 1 shl 33", [](TKVTVariant& v) { v.SetAsInteger(1); }, true, 33, "2"},
      {"int32 keeps low bits", [](TKVTVariant& v) { v.SetAsInteger(0x40000000); }, true, 2, "0"},
      {"int8 5 shl 4", [](TKVTVariant& v) { v.SetAsShortint(5); }, true, 4, "80"},
      {"int64 1 shl 63", [](TKVTVariant& v) { v.SetAsInt64(1); }, true, 63, "-9223372036854775808"},
      {"int64 -1 shr 60", [](TKVTVariant& v) { v.SetAsInt64(-1); }, false, 60, "15"},
  };
  for (const Shift& s : shifts) {
    SCOPED_TRACE(s.what);
    TKVTVariant v, c;
    s.fill(v);
    c.SetAsInt64(s.count);
    if (s.left) v.ShlData(c);
    else v.ShrData(c);
    EXPECT_EQ(v.AsString(), s.expected);
  }
  TKVTVariant neg, one;
  neg.SetAsShortint(-1);
  one.SetAsInteger(1);
  // Unlike the Int32 and Int64 cases, a negative Shortint shifted right raises ERangeError.
  EXPECT_THROW(neg.ShrData(one), ERangeError);
  TKVTVariant lg;
  lg.SetAsBoolean(true);
  EXPECT_KVT_ERROR(lg.ShlData(one), 11648);
}

TEST(KVTVariantFunctions, Hex) {
  struct Case {
    const char* what;
    void (*fill)(TKVTVariant&);
    TKVTHexStringFormat format;
    const char16_t* expected;
  };
  // The digit count follows the value's byte size: 4 digits for Int16, 2 for Byte, 16 for Int64,
  // and 8 for Int8 -1. Text is hexed byte by byte, so "AB" gives 4142 and the wide "A" gives 4100.
  // The ZeroX format writes lowercase digits.
  const Case cases[] = {
      {"int16 255", [](TKVTVariant& v) { v.SetAsSmallint(255); }, ahexfDefault, u"00FF"},
      {"dollar", [](TKVTVariant& v) { v.SetAsSmallint(255); }, ahexfDollar, u"$00FF"},
      {"zero x", [](TKVTVariant& v) { v.SetAsSmallint(255); }, ahexfZeroX, u"0x00ff"},
      {"text AB", [](TKVTVariant& v) { v.SetAsString("AB"); }, ahexfDefault, u"4142"},
      {"wide A", [](TKVTVariant& v) { v.SetAsWideString(u"A"); }, ahexfDefault, u"4100"},
      {"int8 -1", [](TKVTVariant& v) { v.SetAsShortint(-1); }, ahexfDefault, u"FFFFFFFF"},
      {"byte 10", [](TKVTVariant& v) { v.SetAsByte(10); }, ahexfDefault, u"0A"},
      {"int64 -1", [](TKVTVariant& v) { v.SetAsInt64(-1); }, ahexfDefault, u"FFFFFFFFFFFFFFFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TKVTVariant v;
    c.fill(v);
    v.HexData(c.format);
    EXPECT_EQ(v.DataType(), bftWideChar);
    EXPECT_EQ(v.AsWideString(), c.expected);
  }
  TKVTVariant d;
  d.SetAsDouble(1);
  // A Double has no hex form here: the result is a null of type Char, not WideChar.
  d.HexData(ahexfDefault);
  EXPECT_TRUE(d.IsNull());
  EXPECT_EQ(d.DataType(), bftChar);
}

}  // namespace
}  // namespace KVTVariant_arith_test
}  // namespace kvt

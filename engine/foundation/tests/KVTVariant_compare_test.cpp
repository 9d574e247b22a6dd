// Comparison of values (with NULL outcomes), as an order, and the hash.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/KVTVariant_internal.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/format_settings.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"

namespace kvt {
namespace KVTVariant_compare_test {
namespace {

using Fill = void (*)(TKVTVariant&);

// Each row builds two values and compares them twice, once with plain null ordering and once with
// three-valued null results. Between them the rows cover nulls, case, key prefixes, mixed numeric
// types, dates, texts beside numbers and large text objects.
TEST(KVTVariantCompare, Table) {
  // One row per pair: what names the row in failure traces, and left and right fill the two
  // values. ci and partial go to Compare's last two arguments. plain is the result expected with
  // three-valued null handling off, and three_valued is the result expected with it on.
  struct Case {
    const char* what;
    Fill left, right;
    bool ci, partial;
    TKVTCompareResult plain, three_valued;
  };
  // A fill that does nothing leaves the default-constructed variant untouched, which every row
  // here uses as a null side.
  const Fill null = [](TKVTVariant&) {};
  // Plain results put a null below every value; this is why "null vs 5" is cmprLower and "null vs
  // null" is cmprEqual. Rows that set partial treat the right side as a key that only has to match
  // a prefix, so "abc" against key "ab" is cmprEqual while the same pair without partial is
  // cmprGreater. Case-insensitive rows make "abc" equal "ABC", and case-sensitive rows put "abc"
  // lower.
  const Case cases[] = {
      {"null vs 5", null, [](TKVTVariant& v) { v.SetAsInteger(5); }, false, false, cmprLower, cmprLeftNull},
      {"5 vs null", [](TKVTVariant& v) { v.SetAsInteger(5); }, null, false, false, cmprGreater, cmprRightNull},
      {"null vs null", null, null, false, false, cmprEqual, cmprBothNull},
      {"abc vs ABC ci", [](TKVTVariant& v) { v.SetAsString("abc"); }, [](TKVTVariant& v) { v.SetAsString("ABC"); }, true, false, cmprEqual, cmprEqual},
      {"abc vs ABC cs", [](TKVTVariant& v) { v.SetAsString("abc"); }, [](TKVTVariant& v) { v.SetAsString("ABC"); }, false, false, cmprLower, cmprLower},
      {"abc vs key ab", [](TKVTVariant& v) { v.SetAsString("abc"); }, [](TKVTVariant& v) { v.SetAsString("ab"); }, false, true, cmprEqual, cmprEqual},
      {"abc vs ab", [](TKVTVariant& v) { v.SetAsString("abc"); }, [](TKVTVariant& v) { v.SetAsString("ab"); }, false, false, cmprGreater, cmprGreater},
      {"wide abc vs key ab", [](TKVTVariant& v) { v.SetAsWideString(u"abc"); }, [](TKVTVariant& v) { v.SetAsWideString(u"AB"); }, true, true, cmprEqual, cmprEqual},
      {"int 10 vs text 9", [](TKVTVariant& v) { v.SetAsInteger(10); }, [](TKVTVariant& v) { v.SetAsString("9"); }, false, false, cmprLower, cmprLower},
      {"int8 -1 vs word 65535", [](TKVTVariant& v) { v.SetAsShortint(-1); }, [](TKVTVariant& v) { v.SetAsWord(65535); }, false, false, cmprLower, cmprLower},
      {"currency 0.5 vs 0", [](TKVTVariant& v) { v.SetAsCurrency(0.5); }, [](TKVTVariant& v) { v.SetAsInteger(0); }, false, false, cmprGreater, cmprGreater},
      {"int64 -1 vs cardinal", [](TKVTVariant& v) { v.SetAsInt64(-1); }, [](TKVTVariant& v) { v.SetAsCardinal(4294967295u); }, false, false, cmprLower, cmprLower},
      {"date vs date text", [](TKVTVariant& v) { v.SetAsKVTDate(738945); }, [](TKVTVariant& v) { v.SetAsString("2024-02-29"); }, false, false, cmprEqual, cmprEqual},
      {"date vs datetime", [](TKVTVariant& v) { v.SetAsKVTDate(738945); }, [](TKVTVariant& v) { v.SetAsKVTDateTime({738945, 5000}); }, false, false, cmprEqual, cmprEqual},
      {"datetime by time", [](TKVTVariant& v) { v.SetAsKVTDateTime({5, 1}); }, [](TKVTVariant& v) { v.SetAsKVTDateTime({5, 2}); }, false, false, cmprLower, cmprLower},
      {"NaN equals 1", [](TKVTVariant& v) { v.SetAsDouble(std::nan("")); }, [](TKVTVariant& v) { v.SetAsDouble(1); }, false, false, cmprEqual, cmprEqual},
      {"false before true", [](TKVTVariant& v) { v.SetAsBoolean(false); }, [](TKVTVariant& v) { v.SetAsBoolean(true); }, false, false, cmprLower, cmprLower},
      {"clob vs text", [](TKVTVariant& v) { v.SetData("abc", 3, bftClob, true, false); }, [](TKVTVariant& v) { v.SetAsString("abd"); }, false, false, cmprLower, cmprLower},
      {"text vs clob", [](TKVTVariant& v) { v.SetAsString("abd"); }, [](TKVTVariant& v) { v.SetData("abc", 3, bftClob, true, false); }, false, false, cmprGreater, cmprGreater},
      {"text vs blob key", [](TKVTVariant& v) { v.SetAsString("ab"); }, [](TKVTVariant& v) { v.SetData("abc", 3, bftBlob, true, false); }, false, true, cmprEqual, cmprEqual},
      {"wide text vs wide clob", [](TKVTVariant& v) { v.SetAsWideString(u"b"); }, [](TKVTVariant& v) { v.SetData(u"a", 2, bftWideClob, true, false); }, false, false, cmprGreater, cmprGreater},
      // Integers beside texts compare as their decimal texts, numbers of two
      // types by value (a double's common type makes both doubles).
      {"int 10 vs key text 1", [](TKVTVariant& v) { v.SetAsInteger(10); }, [](TKVTVariant& v) { v.SetAsString("1"); }, false, true, cmprEqual, cmprEqual},
      {"wide text 9 vs int 10", [](TKVTVariant& v) { v.SetAsWideString(u"9"); }, [](TKVTVariant& v) { v.SetAsInteger(10); }, false, false, cmprGreater, cmprGreater},
      {"int64 min vs text", [](TKVTVariant& v) { v.SetAsInt64(INT64_MIN); }, [](TKVTVariant& v) { v.SetAsString("-9223372036854775808"); }, false, false, cmprEqual, cmprEqual},
      {"cardinal vs double", [](TKVTVariant& v) { v.SetAsCardinal(4294967295u); }, [](TKVTVariant& v) { v.SetAsDouble(4294967295.5); }, false, false, cmprLower, cmprLower},
      {"int64 2^53+1 vs double 2^53", [](TKVTVariant& v) { v.SetAsInt64((std::int64_t{1} << 53) + 1); }, [](TKVTVariant& v) { v.SetAsDouble(9007199254740992.0); }, false, false, cmprEqual, cmprEqual},
      {"double vs currency", [](TKVTVariant& v) { v.SetAsDouble(-0.25); }, [](TKVTVariant& v) { v.SetAsCurrency(-0.5); }, false, false, cmprGreater, cmprGreater},
      {"linked to no bytes is null", [](TKVTVariant& v) { v.SetData(nullptr, 4, bftSignedInt32, false, false); }, [](TKVTVariant& v) { v.SetAsInteger(5); }, false, false, cmprLower, cmprLeftNull},
      {"datetime negative time", [](TKVTVariant& v) { v.SetAsKVTDateTime({5, -1}); }, [](TKVTVariant& v) { v.SetAsKVTDateTime({5, 1}); }, false, false, cmprLower, cmprLower},
      {"datetime date before time", [](TKVTVariant& v) { v.SetAsKVTDateTime({-1, INT32_MAX}); }, [](TKVTVariant& v) { v.SetAsKVTDateTime({0, INT32_MIN}); }, false, false, cmprLower, cmprLower},
      {"ascii text by letters not bytes", [](TKVTVariant& v) { v.SetAsString("b"); }, [](TKVTVariant& v) { v.SetAsString("AB"); }, false, false, cmprGreater, cmprGreater},
  };
  // Both values are filled afresh for each row, so no state carries over from an earlier row, and
  // SCOPED_TRACE names the failing row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TKVTVariant a, b;
    c.left(a);
    c.right(b);
    // The second argument is false, so nulls are ordered like values: lower than any value, and
    // equal to each other.
    EXPECT_EQ(a.Compare(b, false, c.ci, c.partial), c.plain);
    // The second argument is true, so a null side yields cmprLeftNull, cmprRightNull or
    // cmprBothNull instead of an order; pairs without nulls give the same result as in plain mode.
    EXPECT_EQ(a.Compare(b, true, c.ci, c.partial), c.three_valued);
  }
}

// Pairs the comparison cannot order raise engine errors, checked by code: a blob against an
// integer gives 30044, two bytes values give 30047, and a date against text that does not read as
// a date gives 30051.
TEST(KVTVariantCompare, Errors) {
  TKVTVariant blob, i;
  blob.SetData("x", 1, bftBlob, true, false);
  i.SetAsInteger(1);
  EXPECT_KVT_ERROR(blob.Compare(i, false, false, false), 30044);
  TKVTVariant b1, b2;
  b1.SetData("x", 1, bftBytes, true, false);
  b2.SetData("y", 1, bftBytes, true, false);
  EXPECT_KVT_ERROR(b1.Compare(b2, false, false, false), 30047);
  TKVTVariant d, t;
  d.SetAsKVTDate(5);
  t.SetAsString("no date");
  EXPECT_KVT_ERROR(d.Compare(t, false, false, false), 30051);
}

// Compare is a total order on values without NaN: antisymmetric and
// transitive, over mixed numeric types and over texts.
TEST(KVTVariantCompare, TotalOrderOnRandomValues) {
  // The fixed seed makes the same 120 values come back on every run, so a failing pair can be
  // reproduced.
  std::mt19937_64 rng(11);
  // Each value is held by unique_ptr, so the sort below moves pointers, not variants. One value in
  // ten is nulled after it is set.
  auto make_number = [&]() {
    auto v = std::make_unique<TKVTVariant>();
    // Values every type holds exactly, so equal means equal in all types.
    const std::int64_t n = static_cast<std::int64_t>(rng() % 400) - 200;
    switch (rng() % 9) {
      // Halving keeps the shortint in -100..99, inside int8.
      case 0: v->SetAsShortint(static_cast<std::int8_t>(n / 2)); break;
      case 1: v->SetAsSmallint(static_cast<std::int16_t>(n)); break;
      case 2: v->SetAsInteger(static_cast<std::int32_t>(n)); break;
      case 3: v->SetAsInt64(n); break;
      // Byte and the other unsigned cases take the magnitude of n, or half of it for byte: at most
      // 100 for byte and at most 200 for word and cardinal, so no case wraps.
      case 4: v->SetAsByte(static_cast<std::uint8_t>(n < 0 ? -n / 2 : n / 2)); break;
      case 5: v->SetAsWord(static_cast<std::uint16_t>(n < 0 ? -n : n)); break;
      case 6: v->SetAsCardinal(static_cast<std::uint32_t>(n < 0 ? -n : n)); break;
      // Quarters are exact in binary, so for example n = -7 gives exactly -1.75.
      case 7: v->SetAsDouble(static_cast<double>(n) / 4); break;
      // Eighths have at most three decimals, for example 1/8 = 0.125, so the four-decimal currency
      // holds them exactly.
      default: v->SetAsCurrency(static_cast<double>(n) / 8); break;
    }
    // Nulls join the mix; plain mode must still order them consistently, below every number.
    if (rng() % 10 == 0) v->SetNull();
    return v;
  };
  // Texts of 0 to 3 characters drawn from mixed-case letters, two bytes above ASCII, a blank, a
  // hyphen and a dot. Half of them are stored as wide texts by converting each char to one
  // char16_t.
  auto make_text = [&]() {
    auto v = std::make_unique<TKVTVariant>();
    std::string s;
    const char letters[] = "aAbB\xE8\xC8 -.";
    // sizeof letters - 1 leaves out the array's terminating zero, so no text contains a zero
    // character. k = rng() % 4 also produces empty texts.
    for (std::size_t k = rng() % 4; k > 0; --k) s.push_back(letters[rng() % (sizeof letters - 1)]);
    if (rng() % 2) v->SetAsString(s);
    else v->SetAsWideString(std::u16string(s.begin(), s.end()));
    return v;
  };
  // Four runs: numbers and texts, each compared case-sensitively and case-insensitively.
  for (const bool texts : {false, true}) {
    for (const bool ci : {false, true}) {
      SCOPED_TRACE(std::string(texts ? "texts" : "numbers") + (ci ? " ci" : " cs"));
      std::vector<std::unique_ptr<TKVTVariant>> values;
      // 120 values give 14400 ordered pairs for the antisymmetry check.
      for (int i = 0; i < 120; ++i) values.push_back(texts ? make_text() : make_number());
      // Only plain mode without partial matching is checked here; partial matching is not
      // symmetric ("abc" matches key "ab", but not the reverse).
      auto cmp = [&](const TKVTVariant& a, const TKVTVariant& b) {
        return a.Compare(b, false, ci, false);
      };
      for (const auto& a : values) {
        for (const auto& b : values) {
          const TKVTCompareResult ab = cmp(*a, *b), ba = cmp(*b, *a);
          // Antisymmetry: equality must hold in both directions, and cmprLower one way must be
          // cmprGreater the other way.
          ASSERT_EQ(ab == cmprEqual, ba == cmprEqual);
          ASSERT_EQ(ab == cmprLower, ba == cmprGreater);
        }
      }
      // std::sort requires a strict weak order. Treating cmprLower as "less" only gives one if
      // Compare is consistent.
      std::sort(values.begin(), values.end(),
                [&](const auto& a, const auto& b) { return cmp(*a, *b) == cmprLower; });
      // After sorting, no earlier value may compare greater than a later one. Values that compare
      // in a cycle, such as a<b<c<a, fit no linear order, so one of their pairs would fail here.
      for (std::size_t i = 0; i < values.size(); ++i) {
        for (std::size_t j = i + 1; j < values.size(); ++j) {
          ASSERT_NE(cmp(*values[i], *values[j]), cmprGreater) << i << " " << j;
        }
      }
    }
  }
}

// The inline fast paths of Compare (one type, and the mixed integer,
// double and date pairs) give the general comparison's outcome, error
// code included, for every pair of values: boundaries, NaN, infinities,
// nulls, linked bytes, values shorter or longer than their type and random
// integers beside doubles.
TEST(KVTVariantCompare, FastPathsAgreeWithTheGeneralComparison) {
  // Static storage keeps the bytes that values below link to, rather than hold, alive for every
  // comparison.
  static const std::int32_t linked_int = -7;
  static const TKVTDateTime linked_stamp{738945, 0};
  // These eight bytes are read whole, or cut to 2 or 4 bytes, to give values that are longer or
  // shorter than their declared type.
  static const char eight_bytes[8] = {1, 0, 0, 0, 9, 9, 9, 9};
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<std::unique_ptr<TKVTVariant>> values;
  // add appends a default variant and lets fill set it. The value's index in values is what the
  // failure messages print.
  auto add = [&](auto fill) {
    values.push_back(std::make_unique<TKVTVariant>());
    fill(*values.back());
  };
  // A typed null of each of several types, including bftUnknown, so both paths meet nulls of
  // differing kinds on either side.
  for (const TKVTBaseFieldType t : {bftSignedInt32, bftSignedInt64, bftDouble, bftDate,
                                    bftDateTime, bftVarchar, bftUnknown}) {
    add([t](TKVTVariant& v) { v.SetNull(t); });
  }
  for (const std::int32_t x : {INT32_MIN, -1, 0, 1, 5, INT32_MAX}) {
    add([x](TKVTVariant& v) { v.SetAsInteger(x); });
  }
  // A linked integer, a 2-byte value under a 4-byte integer type, and 8 bytes under the same type.
  add([](TKVTVariant& v) { v.SetData(&linked_int, 4, bftSignedInt32, false, false); });
  add([](TKVTVariant& v) { v.SetData("\x01\x00", 2, bftSignedInt32, true, false); });
  add([](TKVTVariant& v) { v.SetData(eight_bytes, 8, bftSignedInt32, true, false); });
  for (const std::int64_t x : {INT64_MIN, std::int64_t{-1}, std::int64_t{5},
                               std::int64_t{INT32_MAX} + 1, (std::int64_t{1} << 53) + 1,
                               INT64_MAX}) {
    add([x](TKVTVariant& v) { v.SetAsInt64(x); });
  }
  add([](TKVTVariant& v) { v.SetData(eight_bytes, 4, bftSignedInt64, true, false); });
  // The doubles include both zeros, values just past int32, 2^53, a value beyond int64's range,
  // both infinities and NaN.
  for (const double x : {-inf, -1e300, -0.0, 0.0, 0.5, 5.0, 2147483647.5,
                         9007199254740992.0, 9.3e18, inf, std::nan("")}) {
    add([x](TKVTVariant& v) { v.SetAsDouble(x); });
  }
  add([](TKVTVariant& v) { v.SetData(eight_bytes, 4, bftDouble, true, false); });
  // Random integers, each beside a double of the same value and one just
  // above it, so integer-double pairs meet all three outcomes.
  std::mt19937 rng(77);
  // Each random x is added as an integer, as the equal double, and as the next double above it. A
  // double holds any int32 exactly, so the second value compares equal to the integer and the
  // third compares greater.
  for (int k = 0; k < 6; ++k) {
    const auto x = static_cast<std::int32_t>(rng());
    add([x](TKVTVariant& v) { v.SetAsInteger(x); });
    add([x](TKVTVariant& v) { v.SetAsDouble(x); });
    add([x, inf](TKVTVariant& v) { v.SetAsDouble(std::nextafter(static_cast<double>(x), inf)); });
  }
  add([](TKVTVariant& v) { v.SetAsCurrency(5); });
  add([](TKVTVariant& v) { v.SetAsSmallint(-1); });
  add([](TKVTVariant& v) { v.SetAsCardinal(4294967295u); });
  // 738945 and 738946 are adjacent days, and 738945 also appears in the date-time values below and
  // in the date text "2024-02-29".
  for (const std::int32_t d : {INT32_MIN, 0, 738945, 738946}) {
    add([d](TKVTVariant& v) { v.SetAsKVTDate(d); });
  }
  add([](TKVTVariant& v) { v.SetData(eight_bytes, 2, bftDate, true, false); });
  add([](TKVTVariant& v) { v.SetAsKVTTime(5000); });
  // Date-times with the time part at its extremes or negative, including a date of -1 with
  // INT32_MAX beside a date of 0 with INT32_MIN. The date must decide these before the time.
  for (const TKVTDateTime s : {TKVTDateTime{738945, 5000}, TKVTDateTime{738945, -1},
                               TKVTDateTime{738944, INT32_MAX}, TKVTDateTime{INT32_MIN, 0},
                               TKVTDateTime{-1, INT32_MAX}, TKVTDateTime{0, INT32_MIN}}) {
    add([s](TKVTVariant& v) { v.SetAsKVTDateTime(s); });
  }
  add([](TKVTVariant& v) { v.SetData(&linked_stamp, 8, bftDateTime, false, false); });
  add([](TKVTVariant& v) { v.SetData(eight_bytes, 4, bftDateTime, true, false); });
  // Texts: equal prefixes, case differences, one text ending first,
  // characters that start a contraction ('l' before a middle dot, 0xB7),
  // bytes outside ASCII and control characters.
  for (const char* s : {"", "5", "9", "abc", "ABC", "ab", "2024-02-29", "abd", "abC", "ab c",
                        "l", "L", "la", "lb", "all", "alm", "al\xB7", "al\xB7x", "\xE8" "aj",
                        "\xC8" "AJ", "caj", "a\x01" "b", "a\tb"}) {
    add([s](TKVTVariant& v) { v.SetAsString(s); });
  }
  // bftChar bytes that continue after a zero, and "all" given with its terminator counted in the
  // size. The VARCHAR "alm" below is given without a terminator.
  add([](TKVTVariant& v) { v.SetData("ab\0x", 4, bftChar, true, false); });
  add([](TKVTVariant& v) { v.SetData("all", 4, bftChar, true, false); });
  add([](TKVTVariant& v) { v.SetData("alm", 3, bftVarchar, true, false); });  // no terminator
  for (const auto& a : values) {
    for (const auto& b : values) {
      // Flag bit 1 selects three-valued mode, bit 2 case-insensitivity and bit 4 partial matching.
      // The sets 0, 1, 2, 4 and 7 test each option alone and all together.
      for (const int flags : {0, 1, 2, 4, 7}) {
        const bool three_valued = flags & 1, ci = flags & 2, partial = flags & 4;
        // Both results start equal, so when both calls throw before assigning, only the error
        // codes decide the outcome.
        TKVTCompareResult fast = cmprBothNull, general = cmprBothNull;
        // test::code_of runs the call and returns the engine error code it raised, or 0 if none.
        const std::int32_t fast_error = test::code_of([&] { fast = a->Compare(*b, three_valued, ci, partial); });
        const std::int32_t general_error = test::code_of([&] {
          // compare_general is reached through VariantAccess, so it skips the inline paths that
          // Compare tries first; its result is the reference.
          general = VariantAccess::compare_general(*a, *b, three_valued, ci, partial);
        });
        // The error codes are checked first, because a pair that throws on both sides leaves both
        // results at their start value.
        ASSERT_EQ(fast_error, general_error)
            << (&a - values.data()) << " vs " << (&b - values.data()) << " flags " << flags;
        ASSERT_EQ(fast, general)
            << (&a - values.data()) << " vs " << (&b - values.data()) << " flags " << flags;
      }
    }
  }
}

// A float beside a CHAR or VARCHAR text compares as the text the float
// converts to (its text written on the stack): the outcome is the one of
// that converted text against the other text, on either side, with either
// decimal separator.
TEST(KVTVariantCompare, FloatBesideTextComparesAsItsConvertedText) {
  // The numbers include fractional days and 1/3, whose text differs between single, double and
  // extended.
  const long double numbers[] = {44927.0L, 44927.5L, 45291.999988426L, -0.25L, 1e20L, 1e-7L,
                                 0.0L, 1.0L / 3.0L};
  // The texts include both decimal separators, exponent forms, an empty text and one that is no
  // number.
  const char* texts[] = {"44927", "44927.5", "44927,5", "4.5E20", "-1", "", "abc", "1E-7"};
  FormatSettings comma;
  comma.DecimalSeparator = u',';
  for (const bool use_comma : {false, true}) {
    std::unique_ptr<ScopedFormatSettings> scope;
    // The comma settings hold for one pass of the outer loop only.
    if (use_comma) scope = std::make_unique<ScopedFormatSettings>(comma);
    for (const TKVTBaseFieldType float_type : {bftSingle, bftDouble, bftExtended}) {
      for (const TKVTBaseFieldType text_type : {bftChar, bftVarchar}) {
        for (const long double x : numbers) {
          for (const char* t : texts) {
            SCOPED_TRACE(std::string(GetBaseFieldTypeName(float_type)) + " " +
                         std::to_string(static_cast<double>(x)) + " vs '" + t + "'" +
                         (use_comma ? " comma" : ""));
            TKVTVariant number, text, converted;
            if (float_type == bftSingle) number.SetAsSingle(static_cast<float>(x));
            else if (float_type == bftDouble) number.SetAsDouble(static_cast<double>(x));
            else number.SetAsExtended(x);
            // The size counts the terminating zero, as strlen + 1.
            text.SetData(t, static_cast<std::int32_t>(std::strlen(t)) + 1, text_type, true, false);
            std::int32_t size = 0;
            // ConvertValue gives the number's text in the target text type and writes its byte
            // count into size. converted holds that text as a plain text value.
            EngineBuffer bytes = ConvertValue(number.PData(), number.DataSize(), float_type,
                                              text_type, size);
            converted.SetData(bytes.get(), size, text_type, true, false);
            // Flag bit 2 selects case-insensitivity and bit 4 partial matching; three-valued mode
            // is never set, since there are no nulls here.
            for (const int flags : {0, 2, 4}) {
              const bool ci = flags & 2, partial = flags & 4;
              // The float on either side must compare exactly as its converted text does.
              EXPECT_EQ(number.Compare(text, false, ci, partial),
                        converted.Compare(text, false, ci, partial));
              EXPECT_EQ(text.Compare(number, false, ci, partial),
                        text.Compare(converted, false, ci, partial));
            }
          }
        }
      }
    }
  }
}

// Reference hash: zlib's CRC-32 is used with its seed and result complemented, as the line below
// notes, starting from a fixed constant. For inputs of at most 10 bytes, the sum of the bytes is
// added to it. For example, the 4-byte integer 0x01020304 adds 1+2+3+4 = 10 to its CRC, whatever
// the byte order.
std::uint32_t reference_hash(const void* data, std::size_t n) {
  // UpdateCRC32(c, d, n) == ~crc32(~c, d, n) for zlib's CRC-32.
  std::uint32_t h = ~static_cast<std::uint32_t>(
      crc32(~0xDE3C6A08u & 0xFFFFFFFFu, static_cast<const Bytef*>(data), static_cast<uInt>(n)));
  // Only short inputs get the byte sum; the 1000-character text below gets the CRC alone.
  if (n <= 10) {
    for (std::size_t i = 0; i < n; ++i) h += static_cast<const std::uint8_t*>(data)[i];
  }
  return h;
}

TEST(KVTVariantHash, MatchesTheDefinition) {
  // A null hashes to one fixed value, whatever its type.
  for (const TKVTBaseFieldType t : {bftSignedInt32, bftVarchar, bftBlob, bftUnknown}) {
    TKVTVariant n(t);
    EXPECT_EQ(n.GetBinaryHash(), 0x73B58EAFu);
  }
  TKVTVariant i;
  i.SetAsInteger(0x01020304);
  const std::uint32_t v = 0x01020304;
  // v holds the same bits as the integer, so the reference sees the same four bytes in memory.
  EXPECT_EQ(i.GetBinaryHash(), reference_hash(&v, 4));
  const std::string long_text(1000, 'q');
  TKVTVariant t;
  t.SetAsString(long_text);
  EXPECT_EQ(t.GetBinaryHash(), reference_hash(long_text.data(), long_text.size()));
  // Bytes after the terminator do not count.
  TKVTVariant a, b;
  // Both values are 4 bytes long, but each ends at its zero after "ab", so only "ab" is hashed.
  a.SetData("ab\0x", 4, bftVarchar, true, false);
  b.SetData("ab\0y", 4, bftVarchar, true, false);
  EXPECT_EQ(a.GetBinaryHash(), b.GetBinaryHash());
  TKVTVariant w;
  w.SetAsWideString(u"ab");
  // The reference takes 4 bytes, the two UTF-16 units without a terminator. Under 10 bytes, so the
  // byte sum is added too.
  EXPECT_EQ(w.GetBinaryHash(), reference_hash(u"ab", 4));
}

}  // namespace
}  // namespace KVTVariant_compare_test
}  // namespace kvt

// The framework's buffer forms of field values, written from a value and
// read back, against bytes written by hand from the table in field.h (the
// date and date-time anchors included); the bookmark form; name lookups
// of the definitions through the collation.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "engine/components/framework/bookmark.h"
#include "engine/components/framework/database_error.h"
#include "engine/components/framework/field.h"
#include "engine/components/framework/field_defs.h"
#include "engine/foundation/KVTExcept.h"

namespace kvt::dbf {
namespace field_test {
namespace {

// Writes each byte as two lowercase hex digits, high nibble first, so that a buffer can be
// compared with the hand-written strings of the cases.
std::string hex(const std::byte* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    // b is 0..255, so b >> 4 and b & 15 both fall in 0..15 and index the sixteen digits.
    const auto b = static_cast<unsigned>(p[i]);
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// 2013-05-01 as a TDateTime, and 13:45:30.250 as a fraction of a day.
constexpr double kMay1 = 41395.0;
// 13 h 45 min 30.250 s is 46,800,000 + 2,700,000 + 30,000 + 250 = 49,530,250 ms; dividing by
// 86,400,000 ms a day gives the fraction of the day.
constexpr double kAt134530250 = 49530250.0 / 86400000.0;

// size is 0 for the fixed-size types; out differs from in where the form loses or changes
// something: the strings keep only what fits, the date keeps only its day, the time only its
// fraction, the bytes are padded, and text or wider integers come back in the field's own type.
struct FormCase {
  const char* name;
  TFieldType type;
  std::int32_t size;
  Variant in;
  const char* bytes;  // the whole buffer form
  Variant out;        // what reading it gives
};

TEST(FieldBufferForm, EachTypeWritesItsFormAndReadsItBack) {
  const FormCase cases[] = {
      {"string cut to size", ftString, 4, Variant::String("abcdef"), "6162636400",
       Variant::String("abcd")},
      {"wide string", ftWideString, 3, Variant::UString(u"h\u00e9"), "6800e90000000000",
       Variant::UString(u"h\u00e9")},
      {"wide string keeps no half pair", ftWideString, 2, Variant::UString(u"a\U0001F600"),
       "610000000000", Variant::UString(u"a")},
      {"smallint", ftSmallint, 0, Variant::Integer(-2), "feff", Variant::Smallint(-2)},
      {"integer from text", ftInteger, 0, Variant::UString(u"258"), "02010000",
       Variant::Integer(258)},
      {"largeint", ftLargeint, 0, Variant::Int64(-1), "ffffffffffffffff", Variant::Int64(-1)},
      {"longword", ftLongWord, 0, Variant::Int64(4000000000), "00286bee",
       Variant::LongWord(4000000000u)},
      {"float", ftFloat, 0, Variant::Double(2.5), "0000000000000440", Variant::Double(2.5)},
      {"boolean true is -1", ftBoolean, 0, Variant::Boolean(true), "ffff", Variant::Boolean(true)},
      {"boolean false", ftBoolean, 0, Variant::Boolean(false), "0000", Variant::Boolean(false)},
      {"date 2013-05-01 is day 734,989", ftDate, 0, Variant::Date(kMay1 + kAt134530250),
       "0d370b00", Variant::Date(kMay1)},
      {"time in ms of the day", ftTime, 0, Variant::Date(kMay1 + kAt134530250), "8ac5f302",
       Variant::Date(kAt134530250)},
      {"date-time 63,503,099,130,250 ms", ftDateTime, 0, Variant::Date(kMay1 + kAt134530250),
       "00c538d5bbe0cc42", Variant::Date(kMay1 + kAt134530250)},
      {"time stamp record", ftTimeStamp, 0, Variant::Date(kMay1 + kAt134530250),
       "dd07050001000d002d001e00fa000000", Variant::Date(kMay1 + kAt134530250)},
      {"bytes padded", ftBytes, 4, Variant::ByteArray({1, 2}), "01020000",
       Variant::ByteArray({1, 2, 0, 0})},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The assertion ties the computed size to the hand-written form at two hex digits per byte, so
    // a wrong size stops the case before anything is written.
    const std::int32_t n = field_data_size(c.type, c.size);
    ASSERT_EQ(static_cast<std::size_t>(n) * 2, std::string(c.bytes).size());
    // The buffer is filled with 0x55 rather than zero, so any byte the writer leaves unset shows
    // up in the hex comparison.
    std::vector<std::byte> buf(static_cast<std::size_t>(n), std::byte{0x55});
    variant_to_field_buffer(c.type, c.size, c.in, buf.data());
    EXPECT_EQ(hex(buf.data(), buf.size()), c.bytes);
    const Variant back = field_buffer_to_variant(c.type, c.size, buf.data());
    // Dates are compared within 1e-9 of a day (86.4 microseconds) because a fraction of a day made
    // from whole milliseconds is not exact as a double.
    if (c.out.VType() == varDate) {
      ASSERT_EQ(back.VType(), varDate);
      EXPECT_NEAR(back.AsDouble(), c.out.AsDouble(), 1e-9);
    } else {
      EXPECT_EQ(back, c.out);
    }
  }
}

TEST(FieldBufferForm, ValuesThatDoNotFitAreRefused) {
  // Eight zeroed bytes are enough for the fixed forms tried here.
  std::byte buf[8]{};
  // A value beyond the type's range, a text that is no number, a BLOB type.
  EXPECT_THROW(variant_to_field_buffer(ftSmallint, 0, Variant::Integer(70000), buf), Exception);
  EXPECT_THROW(variant_to_field_buffer(ftInteger, 0, Variant::UString(u"x1"), buf), Exception);
  EXPECT_THROW(variant_to_field_buffer(ftBlob, 0, Variant::UString(u"x"), buf), EDatabaseError);
  // A memo has no buffer form, so its size is 0 whatever size it is declared with.
  EXPECT_EQ(field_data_size(ftMemo, 10), 0);
}

TEST(Bookmark, IsTheRecordIdAndAZeroByte) {
  const Bookmark b(TKVTRecordID{5, 3});
  // kBookmarkBytes bytes are compared, and the record id read back equals the one the bookmark was
  // made from.
  EXPECT_EQ(hex(b.Data(), kBookmarkBytes), "05000000030000");
  EXPECT_EQ(b.RecordID(), (TKVTRecordID{5, 3}));
  const Bookmark neg(TKVTRecordID{-1, 0xFFFF});
  EXPECT_EQ(hex(neg.Data(), kBookmarkBytes), "ffffffffffff00");
  // FromBytes rebuilds a bookmark equal to the one whose bytes it is given, here with a negative
  // and a maximal part.
  EXPECT_EQ(Bookmark::FromBytes(neg.Bytes()), neg);
}

TEST(Definitions, NamesAreFoundWithoutRegardToCase) {
  FieldDefs f;
  int changes = 0;
  // Each Add fires on_change once, hence 2 after two additions.
  f.on_change = [&] { ++changes; };
  f.Add(u"ID", ftInteger);
  // The size 20 and the required flag are read back below through Find.
  f.Add(u"Stra\u00dfe", ftWideString, 20, true);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(f.IndexOf(u"id"), 0);
  // The ß stays as it is while the other letters change case, so the match rests on the collation
  // and not on a byte comparison.
  EXPECT_EQ(f.IndexOf(u"STRA\u00dfE"), 1);
  EXPECT_TRUE(f.Find(u"stra\u00dfe").Required);
  try {
    f.Find(u"NOPE");
    FAIL();
  } catch (const EDatabaseError& e) {
    // Find fills the framework's not-found text with the name exactly as it was asked for.
    EXPECT_EQ(e.message(), u"Field 'NOPE' not found");
  }

  IndexDefs ix;
  ix.Add(u"PK", u"ID", ixPrimary | ixUnique);
  // An index's fields are given as one text separated by semicolons.
  ix.Add(u"BY_NAME", u"NAME;ID", ixCaseInsensitive);
  EXPECT_EQ(ix.IndexOf(u"by_name"), 1);
  // A field list matches when it is the leading part of an index's fields; with true only
  // case-insensitive indexes qualify, which is why "ID" finds nothing although PK covers it.
  EXPECT_EQ(ix.GetIndexForFields(u"id", false), &ix[0]);
  EXPECT_EQ(ix.GetIndexForFields(u"name", false), &ix[1]);     // leading column
  EXPECT_EQ(ix.GetIndexForFields(u"ID", true), nullptr);       // not case-insensitive
  // A comma with a space matches the semicolon of the definition, since both are taken as
  // separators.
  EXPECT_EQ(ix.GetIndexForFields(u"name, id", true), &ix[1]);
  try {
    // FindIndexForFields raises where GetIndexForFields would give null.
    ix.FindIndexForFields(u"X");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.message(), u"No index for fields 'X'");
  }
  // Spaces around names are dropped, and so are the empty entries between doubled and trailing
  // semicolons.
  EXPECT_EQ(split_field_names(u" A, B;;C; "), (std::vector<std::u16string>{u"A", u"B", u"C"}));
}

}  // namespace
}  // namespace field_test
}  // namespace kvt::dbf

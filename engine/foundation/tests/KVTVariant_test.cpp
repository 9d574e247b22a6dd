// The value object: storage, ownership, typed accessors, the framework's
// variant and the stream form.
#include "engine/foundation/KVTVariant.h"

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/KVTVariant_internal.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/value_size.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/foundation/tests/stream_test_util.h"

namespace kvt {
namespace KVTVariant_test {
namespace {

using test::Bytes;
using test::fill_stream;
using test::hex;
using test::stream_bytes;

Bytes value_bytes(const TKVTVariant& v) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(v.PData());
  return Bytes(p, p + v.DataSize());
}

// The value's own size table for the fixed-size types (kept inline for the
// hot paths) agrees with the engine's storage sizes.
TEST(TKVTVariant, FixedSizesAgreeWithStorageSizes) {
  for (int t = 1; t < kBaseFieldTypeCount; ++t) {
    const auto type = static_cast<TKVTBaseFieldType>(t);
    SCOPED_TRACE(t);
    const bool fixed = IsNumericBaseFieldType(type) || IsDateTimeBaseFieldType(type) ||
                       type == bftLogical;
    EXPECT_EQ(detail::fixed_size(type), fixed ? GetValueDataSize(type, 0) : 0);
  }
}

TEST(TKVTVariant, NewValueIsNullOfItsType) {
  TKVTVariant v(bftSignedInt32);
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.DataType(), bftSignedInt32);
  EXPECT_EQ(v.DataSize(), 0);
  EXPECT_FALSE(v.IsDataLinked());
  EXPECT_KVT_ERROR(v.AsInteger(), 30016);
  EXPECT_EQ(v.AsString(), "");
  EXPECT_EQ(v.AsWideString(), u"");
  EXPECT_EQ(v.StrLen(), -1);
}

// Setters keep the value's type and convert into it; bftUnknown takes the
// setter's type; the empty text makes a null text.
TEST(TKVTVariant, SettersConvertIntoTheValuesType) {
  TKVTVariant v(bftVarchar);
  v.SetAsInteger(5);
  EXPECT_EQ(v.DataType(), bftVarchar);
  EXPECT_EQ(v.DataSize(), 2);
  EXPECT_EQ(v.AsString(), "5");

  TKVTVariant i(bftSignedInt32);
  i.SetAsString("12");
  EXPECT_EQ(i.DataType(), bftSignedInt32);
  EXPECT_EQ(i.AsInteger(), 12);
  i.SetAsString("");
  EXPECT_TRUE(i.IsNull());
  EXPECT_EQ(i.DataType(), bftVarchar);

  TKVTVariant u;
  u.SetAsDouble(2.5);
  EXPECT_EQ(u.DataType(), bftDouble);
  EXPECT_EQ(u.AsDouble(), 2.5);
  EXPECT_EQ(u.AsInteger(), 2);  // the getter converts: truncation

  // A failed conversion leaves the value null of its own type.
  TKVTVariant b(bftUnsignedInt8);
  EXPECT_KVT_ERROR(b.SetAsInteger(300), 30051);
  EXPECT_TRUE(b.IsNull());
  EXPECT_EQ(b.DataType(), bftUnsignedInt8);
}

TEST(TKVTVariant, TypedRoundTripsOfEveryAccessor) {
  TKVTVariant v;
  v.SetAsShortint(-5);
  EXPECT_EQ(v.AsShortint(), -5);
  v.Clear(bftUnknown);
  v.SetAsSmallint(-300);
  EXPECT_EQ(v.AsSmallint(), -300);
  v.Clear(bftUnknown);
  v.SetAsInt64(INT64_MIN);
  EXPECT_EQ(v.AsInt64(), INT64_MIN);
  v.Clear(bftUnknown);
  v.SetAsByte(200);
  EXPECT_EQ(v.AsByte(), 200);
  v.Clear(bftUnknown);
  v.SetAsWord(65535);
  EXPECT_EQ(v.AsWord(), 65535);
  v.Clear(bftUnknown);
  v.SetAsCardinal(4000000000u);
  EXPECT_EQ(v.AsLongWord(), 4000000000u);
  v.Clear(bftUnknown);
  v.SetAsSingle(1.5f);
  EXPECT_EQ(v.AsSingle(), 1.5f);
  v.Clear(bftUnknown);
  v.SetAsExtended(1.0L / 3);
  EXPECT_EQ(v.DataSize(), 10);
  EXPECT_EQ(v.AsExtended(), 1.0L / 3);
  v.Clear(bftUnknown);
  v.SetAsKVTDateTime({738945, 43200000});
  EXPECT_EQ(v.AsKVTDateTime(), (TKVTDateTime{738945, 43200000}));
  EXPECT_EQ(v.AsTDateTime(), 738945 - 693594 + 0.5);
  v.Clear(bftUnknown);
  v.SetAsTDate(1.75);
  EXPECT_EQ(v.DataType(), bftDate);
  EXPECT_EQ(v.AsKVTDate(), 693595);
  v.Clear(bftUnknown);
  v.SetAsTTime(0.25);
  EXPECT_EQ(v.AsKVTTime(), 21600000);
  v.Clear(bftUnknown);
  v.SetAsBoolean(true);
  EXPECT_EQ(value_bytes(v), hex("FF FF"));
  EXPECT_TRUE(v.AsLogical());
  v.Clear(bftUnknown);
  v.SetAsCurrency(12.34);
  EXPECT_EQ(v.DataType(), bftCurrency);
  EXPECT_EQ(v.AsCurrency(), 12.34);
  v.Clear(bftUnknown);
  v.SetAsWideString(u"\u010Dau");
  EXPECT_EQ(v.DataType(), bftWideVarchar);
  EXPECT_EQ(v.DataSize(), 8);
  EXPECT_EQ(v.AsWideString(), u"\u010Dau");
  EXPECT_EQ(v.StrLen(), 3);
}

// A value written in place keeps its buffer; a linked value is never
// written through (its bytes belong to someone else).
TEST(TKVTVariant, SameTypeSetterWritesInPlaceButNotThroughALink) {
  TKVTVariant v;
  v.SetAsInteger(1);
  const std::byte* p = v.PData();
  v.SetAsInteger(2);
  EXPECT_EQ(v.PData(), p);

  std::int32_t record = 7;
  TKVTVariant linked;
  linked.SetData(&record, 4, bftSignedInt32, false, false);
  EXPECT_TRUE(linked.IsDataLinked());
  linked.SetAsInteger(9);
  EXPECT_EQ(record, 7);
  EXPECT_FALSE(linked.IsDataLinked());
  EXPECT_EQ(linked.AsInteger(), 9);
}

TEST(TKVTVariant, AssignLinksOrCopiesAndCutsTexts) {
  TKVTVariant src;
  src.SetAsString("abcdef");

  TKVTVariant link;
  link.Assign(&src, false, false);
  EXPECT_TRUE(link.IsDataLinked());
  EXPECT_EQ(link.PData(), src.PData());
  link.Clear(bftUnknown);  // does not free the source's bytes
  EXPECT_EQ(src.AsString(), "abcdef");

  TKVTVariant copy;
  copy.Assign(&src, true, false);
  EXPECT_FALSE(copy.IsDataLinked());
  EXPECT_NE(copy.PData(), src.PData());
  EXPECT_EQ(copy.AsString(), "abcdef");

  TKVTVariant cut;
  cut.SetMaxStrLen(3);
  cut.Assign(&src, false, false);
  EXPECT_FALSE(cut.IsDataLinked());
  EXPECT_EQ(cut.DataSize(), 4);
  EXPECT_EQ(cut.AsString(), "abc");

  TKVTVariant wide;
  wide.SetAsWideString(u"abcdef");
  TKVTVariant wcut;
  wcut.SetMaxStrLen(2);
  wcut.Assign(&wide, true, false);
  EXPECT_EQ(wcut.DataSize(), 6);
  EXPECT_EQ(wcut.AsWideString(), u"ab");

  // Assigning a null source keeps its type.
  TKVTVariant n(bftDate);
  copy.Assign(&n, true, false);
  EXPECT_TRUE(copy.IsNull());
  EXPECT_EQ(copy.DataType(), bftDate);

  EXPECT_KVT_ERROR(copy.Assign(nullptr, true, false), 12442);
}

// A copy into a value that held anything before is the copy into a fresh
// value: type, size, NULL flag, bytes, and bytes of its own (a later change
// of the source does not show through). The targets include one holding a
// number of the source's type, also after SetNull (a column read row after
// row), and one linked to outside bytes, which a copy must never write.
TEST(TKVTVariant, AssignCopyIsTheSameWhateverTheTargetHeld) {
  using Fill = void (*)(TKVTVariant&);
  static std::int32_t outside = 11;
  const Fill targets[] = {
      [](TKVTVariant&) {},
      [](TKVTVariant& v) { v.SetAsInteger(3); },
      [](TKVTVariant& v) { v.SetAsInteger(3); v.SetNull(); },
      [](TKVTVariant& v) { v.SetAsInt64(-3); },
      [](TKVTVariant& v) { v.SetAsDouble(0.5); },
      [](TKVTVariant& v) { v.SetData(&outside, 4, bftSignedInt32, false, false); },
      [](TKVTVariant& v) { v.SetAsString("ab"); },
      [](TKVTVariant& v) { v.SetAsString(std::string(40, 'x')); },
  };
  const Fill sources[] = {
      [](TKVTVariant& v) { v.SetAsInteger(-7); },
      [](TKVTVariant& v) { v.SetAsInt64(INT64_MIN); },
      [](TKVTVariant& v) { v.SetAsDouble(2.25); },
      [](TKVTVariant& v) { v.SetAsSmallint(9); },
      [](TKVTVariant& v) { v.SetNull(bftSignedInt32); },
      [](TKVTVariant& v) { v.SetAsString("cd"); },
  };
  for (std::size_t t = 0; t < std::size(targets); ++t) {
    for (std::size_t s = 0; s < std::size(sources); ++s) {
      SCOPED_TRACE("target " + std::to_string(t) + ", source " + std::to_string(s));
      TKVTVariant src, fresh, used;
      sources[s](src);
      fresh.Assign(&src, true, false);
      targets[t](used);
      used.Assign(&src, true, false);
      EXPECT_EQ(used.DataType(), fresh.DataType());
      EXPECT_EQ(used.DataSize(), fresh.DataSize());
      EXPECT_EQ(used.IsNull(), fresh.IsNull());
      EXPECT_FALSE(used.IsDataLinked());
      EXPECT_EQ(outside, 11);
      if (fresh.IsNull()) continue;
      const std::string bytes(reinterpret_cast<const char*>(fresh.PData()),
                              static_cast<std::size_t>(fresh.DataSize()));
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(used.PData()), bytes.size()), bytes);
      EXPECT_NE(used.PData(), src.PData());
      src.Clear(bftUnknown);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(used.PData()), bytes.size()), bytes);
    }
  }
}

// A BLOB copies its whole block when the source owns it, only its data
// when the source is linked (the linked bytes are no block of ours).
TEST(TKVTVariant, AssignOfBlobs) {
  EngineBuffer big = make_engine_buffer(64);
  std::memcpy(big.get(), "0123456789", 10);
  TKVTVariant blob;
  blob.SetData(big.release(), 10, bftBlob, false, true);  // hands the block over
  EXPECT_FALSE(blob.IsDataLinked());
  TKVTVariant copy;
  copy.Assign(&blob, true, false);
  EXPECT_EQ(copy.DataSize(), 10);
  EXPECT_EQ(EngineMemoryManager().GetMemoryBufferSize(copy.PData()), 64);

  char bytes[10] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'};
  TKVTVariant linked;
  linked.SetData(bytes, 10, bftBlob, false, false);
  TKVTVariant copy2;
  copy2.Assign(&linked, true, false);
  EXPECT_EQ(copy2.DataSize(), 10);
  EXPECT_EQ(EngineMemoryManager().GetMemoryBufferSize(copy2.PData()), 10);
}

TEST(TKVTVariant, NullFlagAndDataSize) {
  TKVTVariant v;
  v.SetAsInteger(42);
  v.SetNull();
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.DataSize(), 4);  // the buffer stays
  TKVTMemoryStream s;
  v.SaveToStream(s);
  EXPECT_EQ(stream_bytes(s), hex("07 FF"));

  // SetDataSize keeps the bytes up to the smaller size and moves inline
  // bytes to a block when they grow.
  TKVTVariant t;
  t.SetAsString("abc");
  t.SetDataSize(40);
  EXPECT_FALSE(t.IsNull());
  EXPECT_EQ(std::memcmp(t.PData(), "abc", 4), 0);
  EXPECT_EQ(EngineMemoryManager().GetMemoryBufferSize(t.PData()), 40);
  t.SetDataSize(0);
  EXPECT_TRUE(t.IsNull());

  // On a linked value it detaches: the owner's bytes are not touched.
  char owner[4] = {'x', 'y', 'z', 0};
  TKVTVariant l;
  l.SetData(owner, 4, bftVarchar, false, false);
  l.SetDataSize(2);
  EXPECT_FALSE(l.IsDataLinked());
  EXPECT_EQ(std::string(owner), "xyz");
}

TEST(TKVTVariant, CopyDataToAddress) {
  TKVTVariant v;
  v.SetAsString("abcdef");
  char out[8] = {};
  EXPECT_TRUE(v.CopyDataToAddress(out, -1));
  EXPECT_EQ(std::string(out), "abcdef");
  std::memset(out, '-', sizeof out);
  EXPECT_TRUE(v.CopyDataToAddress(out, 3));
  EXPECT_EQ(std::string(out, 4), "abc-");
  TKVTVariant n;
  EXPECT_FALSE(n.CopyDataToAddress(out, -1));
}

TEST(TKVTVariant, BlobValueTakesATextAsVarchar) {
  TKVTVariant v(bftClob);
  EXPECT_TRUE(v.IsBlob());
  v.SetAsString("text");
  EXPECT_EQ(v.DataType(), bftVarchar);
  EXPECT_FALSE(v.IsBlob());
  EXPECT_EQ(v.AsString(), "text");

  // A CLOB reads all its bytes (no terminator).
  TKVTVariant c;
  c.SetData("ab\0cd", 5, bftClob, true, false);
  EXPECT_EQ(c.AsString(), std::string("ab\0cd", 5));
  EXPECT_EQ(c.StrLen(), 5);
}

// Texts in value buffers that lack a terminator (bytes set by a caller) are
// read within their size.
TEST(TKVTVariant, ReadersStayWithinTheDataSize) {
  char bytes[4] = {'a', 'b', 'c', 'd'};
  TKVTVariant v;
  v.SetData(bytes, 4, bftVarchar, false, false);
  EXPECT_EQ(v.StrLen(), 4);
  EXPECT_EQ(v.AsString(), "abcd");
  char16_t wide[2] = {u'x', u'y'};
  TKVTVariant w;
  w.SetData(wide, 4, bftWideVarchar, false, false);
  EXPECT_EQ(w.AsWideString(), u"xy");
  // A fixed-size value shorter than its type reads zero-filled.
  std::uint8_t two[2] = {1, 0};
  TKVTVariant s;
  s.SetData(two, 2, bftSignedInt32, false, false);
  EXPECT_EQ(s.AsInteger(), 1);
}

TEST(TKVTVariant, AsVariantByType) {
  struct Case {
    const char* what;
    void (*fill)(TKVTVariant&);
    Variant expected;
  };
  const Case cases[] = {
      {"int8", [](TKVTVariant& v) { v.SetAsShortint(-3); }, Variant::ShortInt(-3)},
      {"uint32", [](TKVTVariant& v) { v.SetAsCardinal(7); }, Variant::LongWord(7)},
      {"int64", [](TKVTVariant& v) { v.SetAsInt64(-9); }, Variant::Int64(-9)},
      {"extended", [](TKVTVariant& v) { v.SetAsExtended(0.5L); }, Variant::Double(0.5)},
      {"date", [](TKVTVariant& v) { v.SetAsKVTDate(693595); }, Variant::Double(1.0)},
      {"datetime", [](TKVTVariant& v) { v.SetAsKVTDateTime({693596, 43200000}); },
       Variant::Date(2.5)},
      {"logical", [](TKVTVariant& v) { v.SetAsBoolean(true); }, Variant::Boolean(true)},
      {"varchar", [](TKVTVariant& v) { v.SetAsString("ab"); }, Variant::String("ab")},
      {"wide", [](TKVTVariant& v) { v.SetAsWideString(u"ab"); }, Variant::OleStr(u"ab")},
      {"null varchar", [](TKVTVariant& v) { v.Clear(bftVarchar); }, Variant::String("")},
      {"null blob", [](TKVTVariant& v) { v.Clear(bftBlob); }, Variant::String("")},
      {"null clob", [](TKVTVariant& v) { v.Clear(bftClob); }, Variant::Null()},
      {"null bytes", [](TKVTVariant& v) { v.Clear(bftBytes); }, Variant()},
      {"bytes", [](TKVTVariant& v) { v.SetData("\x01\x02\x03", 3, bftBytes, true, false); },
       Variant::ByteArray({1, 2, 3})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TKVTVariant v;
    c.fill(v);
    EXPECT_EQ(v.AsVariant(), c.expected);
  }
  TKVTVariant n(bftSignedInt32);
  EXPECT_KVT_ERROR(n.AsVariant(), 30016);
  TKVTVariant c;
  c.SetData("x", 1, bftClob, true, false);
  EXPECT_KVT_ERROR(c.AsVariant(), 30114);
}

TEST(TKVTVariant, SetAsVariantByVariantType) {
  TKVTVariant v;
  v.SetAsVariant(Variant::Smallint(-2));
  EXPECT_EQ(v.DataType(), bftSignedInt16);
  v.SetAsVariant(Variant::Null());
  EXPECT_TRUE(v.IsNull());
  TKVTVariant d;
  d.SetAsVariant(Variant::Date(1.5));
  EXPECT_EQ(d.DataType(), bftDateTime);
  EXPECT_EQ(d.AsKVTDateTime(), (TKVTDateTime{693595, 43200000}));
  TKVTVariant s;
  s.SetAsVariant(Variant::String("abc", 300));  // a custom 8-bit text type
  EXPECT_EQ(s.AsString(), "abc");
  TKVTVariant b;
  b.SetAsVariant(Variant::ByteArray({9, 8}));
  EXPECT_EQ(b.DataType(), bftBytes);
  EXPECT_EQ(value_bytes(b), hex("09 08"));
  for (const std::uint16_t code : {varEmpty, varError, varDispatch, varDecimal, varUInt64}) {
    SCOPED_TRACE(code);
    TKVTVariant x;
    Variant bad = code == varUInt64 ? Variant::UInt64(1) : Variant::Other(code);
    if (code == varEmpty) bad = Variant();
    EXPECT_KVT_ERROR(x.SetAsVariant(bad), 30113);
  }
}

// --- stream form ------------------------------------------------------------------------

TEST(TKVTVariantStream, GoldenRecords) {
  struct Case {
    const char* what;
    const char* bytes;
    TKVTBaseFieldType type;
    bool null;
  };
  const Case cases[] = {
      {"int32 -2", "07 00 04 00 00 00 FE FF FF FF", bftSignedInt32, false},
      {"varchar ab", "03 00 03 00 00 00 61 62 00", bftVarchar, false},
      {"wide a", "04 00 04 00 00 00 61 00 00 00", bftWideVarchar, false},
      {"datetime", "11 00 08 00 00 00 5A 95 0A 00 00 97 49 01", bftDateTime, false},
      {"null date", "0F FF", bftDate, true},
      {"blob", "12 00 03 00 00 00 01 00 02", bftBlob, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TKVTMemoryStream in;
    fill_stream(in, hex(c.bytes));
    TKVTVariant v;
    v.LoadFromStream(in);
    EXPECT_EQ(in.Position(), in.Size());
    EXPECT_EQ(v.DataType(), c.type);
    EXPECT_EQ(v.IsNull(), c.null);
    TKVTMemoryStream out;
    v.SaveToStream(out);
    EXPECT_EQ(stream_bytes(out), hex(c.bytes));
  }
  TKVTMemoryStream in;
  fill_stream(in, hex("11 00 08 00 00 00 5A 95 0A 00 00 97 49 01"));
  TKVTVariant v;
  v.LoadFromStream(in);
  EXPECT_EQ(v.AsKVTDateTime(), (TKVTDateTime{693594, 21600000}));
}

TEST(TKVTVariantStream, SizeZeroLoadsAsNull) {
  TKVTMemoryStream in;
  fill_stream(in, hex("07 00 00 00 00 00"));
  TKVTVariant v;
  v.LoadFromStream(in);
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.DataSize(), 0);
}

// Bad forms end in the field's error, never in a value that breaks its
// type's layout.
TEST(TKVTVariantStream, RejectsCorruptForms) {
  struct Case {
    const char* what;
    const char* bytes;
    std::int32_t code;
  };
  const Case cases[] = {
      {"empty", "", 10183},
      {"unknown type", "1A 00 04 00 00 00 00 00 00 00", 10183},
      {"no null flag", "07", 10184},
      {"short size", "07 00 04 00", 10185},
      {"int32 of 2 bytes", "07 00 02 00 00 00 01 00", 10185},
      {"int32 of 8 bytes", "07 00 08 00 00 00 01 00 00 00 00 00 00 00", 10185},
      {"odd wide text", "04 00 03 00 00 00 61 00 00", 10185},
      {"data for the unknown type", "00 00 01 00 00 00 00", 10185},
      {"size beyond the stream", "12 00 FF FF FF 7F 00", 10186},
      {"short data", "03 00 05 00 00 00 61 62", 10186},
      {"text without terminator", "03 00 02 00 00 00 61 62", 10186},
      {"wide text without terminator", "04 00 02 00 00 00 61 00", 10186},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TKVTMemoryStream in;
    fill_stream(in, hex(c.bytes));
    TKVTVariant v;
    EXPECT_KVT_ERROR(v.LoadFromStream(in), c.code);
  }
}

TEST(TKVTVariantStream, ShortWritesNameTheField) {
  TKVTVariant v;
  v.SetAsInteger(1);
  for (const auto& [room, code] : {std::pair{0, 10179}, {1, 10180}, {2, 10181}, {6, 10182}}) {
    SCOPED_TRACE(room);
    test::CappedStream s(room);
    EXPECT_KVT_ERROR(v.SaveToStream(s), code);
  }
}

TEST(TKVTVariant, WipesOwnedBytesWhenTheSwitchIsOn) {
  // Observable through the memory manager's block reuse would be flaky;
  // the inline bytes are checked directly.
  EngineWipeEnabled = true;
  auto* v = new TKVTVariant;
  v->SetAsInt64(0x1122334455667788);
  const std::byte* p = v->PData();
  v->Clear(bftUnknown);
  std::uint64_t after;
  std::memcpy(&after, p, 8);  // p points into *v, still alive
  EXPECT_EQ(after, 0u);
  delete v;
  EngineWipeEnabled.reset_for_testing();
}

}  // namespace
}  // namespace KVTVariant_test
}  // namespace kvt

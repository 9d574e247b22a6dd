// Named parameter lists: lookup by name CRC, copies, the stream form, the
// hash and the variant forms.
#include "engine/foundation/KVTSQLParams.h"

#include <gtest/gtest.h>

#include "engine/foundation/KVTStream.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/foundation/tests/stream_test_util.h"

namespace kvt {
namespace KVTSQLParams_test {
namespace {

using test::Bytes;
using test::fill_stream;
using test::hex;
using test::stream_bytes;

// Builds three parameters: an integer, a wide string with a character beyond 8 bits, and a null of
// date type set through Clear.
void fill(TKVTSQLParams& params) {
  TKVTSQLParam* id = params.AddCreated();
  id->SetName(u"ID");
  id->SetAsInteger(7);
  TKVTSQLParam* name = params.AddCreated();
  name->SetName(u"Name");
  name->SetAsWideString(u"\u010Cech");
  TKVTSQLParam* none = params.AddCreated();
  none->SetName(u"Empty");
  none->Clear(bftDate);
}

TEST(TKVTSQLParams, LookupIgnoresCase) {
  TKVTSQLParams params;
  fill(params);
  // Names match regardless of case, and the pointer returned is the stored item itself.
  EXPECT_EQ(params.GetParamByName(u"id"), params.Items(0));
  EXPECT_EQ(params.GetParamIndexByName(u"NAME"), 1);
  EXPECT_EQ(params.GetParamByName(u"missing"), nullptr);
  // FindByNameCRC returns the index of the parameter whose name CRC matches.
  EXPECT_EQ(params.FindByNameCRC(params.Items(2)->NameCRC()), 2);
  // Items checks its index; one past the last raises 11611.
  EXPECT_KVT_ERROR(params.Items(3), 11611);
}

TEST(TKVTSQLParams, GoldenStreamForm) {
  TKVTSQLParams params;
  TKVTSQLParam* p = params.AddCreated();
  p->SetName(u"ID");
  p->SetAsSmallint(-2);
  params.AddCreated();  // no name, null
  TKVTMemoryStream s;
  params.SaveToStream(s);
  const Bytes golden = hex(
      "02 00 00 00"                        // count
      "04 00 00 00 49 00 44 00"            // name "ID"
      "06 00 02 00 00 00 FE FF"            // SMALLINT -2
      "00 00 00 00"                        // no name
      "00 FF");                            // null, type unknown
  EXPECT_EQ(stream_bytes(s), golden);
  // Loading the same bytes into a fresh list restores both parameters.
  TKVTMemoryStream in;
  fill_stream(in, golden);
  TKVTSQLParams back;
  back.LoadFromStream(in);
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back.Items(0)->Name(), u"ID");
  EXPECT_EQ(back.Items(0)->AsSmallint(), -2);
  EXPECT_TRUE(back.Items(1)->IsNull());
}

TEST(TKVTSQLParams, RoundTripKeepsNamesValuesAndHash) {
  TKVTSQLParams params;
  fill(params);
  TKVTMemoryStream s;
  params.SaveToStream(s);
  // Rewind so the load reads from the first saved byte.
  s.SetPosition(0);
  TKVTSQLParams back;
  back.AddCreated();  // replaced by the load
  back.LoadFromStream(s);
  ASSERT_EQ(back.Count(), params.Count());
  for (std::int32_t i = 0; i < params.Count(); ++i) {
    SCOPED_TRACE(i);
    const TKVTSQLParam& a = *params.Items(i);
    const TKVTSQLParam& b = *back.Items(i);
    EXPECT_EQ(a.Name(), b.Name());
    EXPECT_EQ(a.NameCRC(), b.NameCRC());
    EXPECT_EQ(a.DataType(), b.DataType());
    EXPECT_EQ(a.IsNull(), b.IsNull());
    // Equal non-null values compare as cmprEqual, and the null date parameter compares as
    // cmprBothNull.
    EXPECT_EQ(a.Compare(b, true, false, false), a.IsNull() ? cmprBothNull : cmprEqual);
  }
  // The hash depends only on what the round trip kept, so it matches.
  EXPECT_EQ(back.GetHashValue(), params.GetHashValue());
}

TEST(TKVTSQLParams, RejectsCorruptStreams) {
  struct Case {
    const char* what;
    const char* bytes;
    std::int32_t code;
    std::int32_t kept;  // parameters left in the list
  };
  // kept shows how far the load got before failing. Errors in the count leave the list empty; a
  // bad name or value leaves the parameters created so far in place. The count 00 00 00 10 is
  // 268435456, far more than the 6 bytes that follow.
  const Case cases[] = {
      {"no count", "01 00", 11188, 0},
      {"negative count", "FF FF FF FF", 11188, 0},
      {"count beyond the stream", "00 00 00 10 00 00 00 00 00 FF", 11188, 0},
      {"name beyond the stream", "01 00 00 00 10 00 00 00 41 00", 11191, 1},
      {"odd name length", "01 00 00 00 03 00 00 00 41 00 42 00 FF", 11191, 1},
      {"second parameter cut", "02 00 00 00 00 00 00 00 00 FF 02 00 00 00 41 00 07", 10184, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TKVTMemoryStream in;
    fill_stream(in, hex(c.bytes));
    TKVTSQLParams params;
    EXPECT_KVT_ERROR(params.LoadFromStream(in), c.code);
    // A failed load does not remove parameters it already created.
    EXPECT_EQ(params.Count(), c.kept);
  }
}

TEST(TKVTSQLParams, AssignCopiesValuesAndNames) {
  TKVTSQLParams a;
  fill(a);
  TKVTSQLParams b;
  // Assign makes separate copies: the value is not linked to the source and has its own data
  // block.
  b.Assign(&a);
  ASSERT_EQ(b.Count(), 3);
  EXPECT_EQ(b.Items(1)->Name(), u"Name");
  EXPECT_FALSE(b.Items(1)->IsDataLinked());
  EXPECT_NE(b.Items(1)->PData(), a.Items(1)->PData());
  EXPECT_EQ(b.Items(1)->AsWideString(), u"\u010Cech");
  // A null source raises 12092, where the name array's Assign ignores null.
  EXPECT_KVT_ERROR(b.Assign(nullptr), 12092);
}

TEST(TKVTSQLParams, HashFollowsValuesAndOrderNotNames) {
  TKVTSQLParams empty;
  // Even an empty list hashes to a fixed non-zero value.
  EXPECT_EQ(empty.GetHashValue(), 0xF37ADE3Bu);
  TKVTSQLParams a, b;
  for (const int v : {1, 2}) a.AddCreated()->SetAsInteger(v);
  for (const int v : {2, 1}) b.AddCreated()->SetAsInteger(v);
  // The same values in a different order hash differently.
  EXPECT_NE(a.GetHashValue(), b.GetHashValue());
  const std::uint32_t before = a.GetHashValue();
  a.Items(0)->SetName(u"renamed");
  // Names are left out of the hash, so renaming keeps it.
  EXPECT_EQ(a.GetHashValue(), before);
}

TEST(TKVTSQLParams, VariantForms) {
  TKVTSQLParams params;
  // An empty list reads as a null variant.
  EXPECT_EQ(params.AsVariant(), Variant::Null());
  // A plain variant becomes one parameter and reads back as that value, not as a one-element
  // array.
  params.SetAsVariant(Variant::Integer(4));
  ASSERT_EQ(params.Count(), 1);
  EXPECT_EQ(params.AsVariant(), Variant::Integer(4));
  params.SetAsVariant(Variant::VariantArray({Variant::Integer(1), Variant::String("x"),
                                             Variant::Boolean(true)}));
  ASSERT_EQ(params.Count(), 3);
  EXPECT_EQ(params.AsVariant(),
            Variant::VariantArray({Variant::Integer(1), Variant::String("x"), Variant::Boolean(true)}));
  // Setting null empties the list.
  params.SetAsVariant(Variant::Null());
  EXPECT_EQ(params.Count(), 0);
}

TEST(TKVTSQLParams, SetItemsReplacesAndFrees) {
  TKVTSQLParams params;
  fill(params);
  auto p = std::make_unique<TKVTSQLParam>();
  p->SetName(u"New");
  // SetItems takes the new parameter and puts it in place of the one at that index.
  params.SetItems(0, std::move(p));
  EXPECT_EQ(params.Items(0)->Name(), u"New");
  // Index 5 is past the three items and raises 11610, a different code from the 11611 of Items.
  EXPECT_KVT_ERROR(params.SetItems(5, std::make_unique<TKVTSQLParam>()), 11610);
}

}  // namespace
}  // namespace KVTSQLParams_test
}  // namespace kvt

// The cursor base over a hand-built record buffer: field access with and
// without projection, NULL bits, bounds, BLOB values, positions, bookmarks
// and the dataset callbacks.
#include "engine/schema/KVTCursor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/foundation/tests/stream_test_util.h"
#include "engine/schema/record_buffer.h"
#include "engine/schema/tests/schema_test_doubles.h"

namespace kvt {
namespace KVTCursor_test {
namespace {

using test::TestCursor;

// Table T(A integer, B varchar(4), C wide varchar(3), D blob, E smallint):
// bitmap 1 byte, A at 1, B at 5 (5 bytes), C at 10 (8 bytes), D at 18
// (8 bytes), E at 26; a = 28, bookmark at 28, record size 35.
class CursorFixture : public testing::Test {
 protected:
  void SetUp() override {
    TKVTFieldDefs table;
    add(table, u"A", aftInteger, 0);
    add(table, u"B", aftString, 4);
    add(table, u"C", aftWideString, 3);
    add(table, u"D", aftWideMemo, 0);
    add(table, u"E", aftSmallint, 0);
    cursor.FTableName = u"T";
    cursor.init_fields(table);
    // Every byte starts as 0xAA so that a write outside a field's slot shows up; byte 0, the NULL
    // bitmap, is cleared so that no field starts NULL.
    record.assign(static_cast<std::size_t>(cursor.FRecordBufferSize), std::byte{0xAA});
    record[0] = std::byte{0};
    const std::int32_t a = 0x01020304;
    std::memcpy(record.data() + 1, &a, 4);
    // Copies "abc" with its terminator (4 bytes) into B's 5-byte slot.
    std::memcpy(record.data() + 5, "abc", 4);
    // Copies u"xy" with its terminator (6 bytes) into C's 8-byte slot; D's slot keeps the 0xAA
    // filler.
    std::memcpy(record.data() + 10, u"xy", 6);
    const std::int16_t e = -7;
    std::memcpy(record.data() + 26, &e, 2);
    // The cursor reads and writes this vector in place, so later edits to record are seen through
    // the cursor.
    cursor.FCurrentRecordBuffer = record.data();
  }
  static void add(TKVTFieldDefs& defs, const char16_t* name, TKVTAdvancedFieldType t,
                  std::int32_t size) {
    TKVTFieldDef* def = defs.AddCreated();
    def->SetName(name);
    def->SetFieldDefDataType(t, size);
  }
  std::uint8_t at(std::size_t i) const { return std::to_integer<std::uint8_t>(record[i]); }

  TestCursor cursor;
  std::vector<std::byte> record;
};

TEST_F(CursorFixture, LayoutFollowsTheLastField) {
  EXPECT_EQ(cursor.FFieldValuesOffset, 1);
  EXPECT_EQ(cursor.FBookmarkOffset, 28);
  EXPECT_EQ(cursor.FKeyOffset, 28);
  EXPECT_EQ(cursor.FKeyBufferSize, 34);
  EXPECT_EQ(cursor.FRecordSize, 35);
  EXPECT_EQ(cursor.FCalculatedFieldsOffset, 35);
  // On disk, B, C and D each take 6 bytes whatever their declared size, so the record is 25 bytes
  // against 28 in memory.
  EXPECT_EQ(cursor.GetDiskRecordSize(), 1 + 4 + 6 + 6 + 6 + 2);
}

TEST_F(CursorFixture, GetFieldValueReadsEachType) {
  TKVTVariant v;
  // The third argument picks a table field number (true) or a visible field (false), which
  // coincide here without a projection. The last argument false, as for C below, links the variant
  // to the record bytes instead of copying them.
  cursor.GetFieldValue(v, 0, false, true);
  EXPECT_EQ(v.AsInteger(), 0x01020304);
  cursor.GetFieldValue(v, 1, true, true);
  EXPECT_EQ(v.AsString(), "abc");
  cursor.GetFieldValue(v, 2, false, false);
  EXPECT_TRUE(v.IsDataLinked());
  EXPECT_EQ(v.PData(), record.data() + 10);
  EXPECT_EQ(v.AsWideString(), u"xy");
  cursor.GetFieldValue(v, 4, false, true);
  EXPECT_EQ(v.AsSmallint(), -7);

  // Bit 0 of the bitmap is A's NULL bit.
  record[0] = std::byte{0x01};
  cursor.GetFieldValue(v, 0, true, true);
  EXPECT_TRUE(v.IsNull());
}

TEST_F(CursorFixture, ProjectionMapsNullBitsToTableFields) {
  // Visible 0 now shows table field E (4) and visible 1 shows A (0).
  cursor.project({4, 0});
  TKVTVariant v;
  cursor.GetFieldValue(v, 0, false, true);
  EXPECT_EQ(v.AsSmallint(), -7);
  // The bitmap is indexed by table field, so bit 4 (0x10) nulls E, which is visible field 0.
  record[0] = std::byte{0x10};  // E (table field 4) is NULL
  cursor.GetFieldValue(v, 0, false, true);
  EXPECT_TRUE(v.IsNull());
  cursor.GetFieldValue(v, 1, false, true);
  EXPECT_EQ(v.AsInteger(), 0x01020304);

  TKVTVariant n;
  n.SetAsInteger(9);
  cursor.SetFieldValue(n, 1, false);  // visible 1 = table field A
  // Writing A clears only A's bit (bit 0), so E's bit is still set.
  EXPECT_EQ(at(0), 0x10);
  std::int32_t a;
  std::memcpy(&a, record.data() + 1, 4);
  EXPECT_EQ(a, 9);
  // Visible 2 lies past the two-entry projection, so it gets the visible-field get and set codes.
  EXPECT_KVT_ERROR(cursor.GetFieldValue(v, 2, false, true), 10737);
  EXPECT_KVT_ERROR(cursor.SetFieldValue(n, 2, false), 10738);
}

TEST_F(CursorFixture, FieldNumberBoundsHaveTheirCodes) {
  TKVTVariant v;
  v.SetAsInteger(1);
  struct Case {
    std::int32_t field;
    bool direct;
    std::int32_t get_code, set_code;
  };
  // Field 5 is one past E. Each access kind has its own code: direct get 10317, direct set 10318,
  // visible get 10737, visible set 10738.
  const Case cases[] = {{5, true, 10317, 10318}, {-1, true, 10317, 10318},
                        {5, false, 10737, 10738}, {-1, false, 10737, 10738}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.field << (c.direct ? " direct" : " visible"));
    EXPECT_KVT_ERROR(cursor.GetFieldValue(v, c.field, c.direct, true), c.get_code);
    EXPECT_KVT_ERROR(cursor.SetFieldValue(v, c.field, c.direct), c.set_code);
  }
  // GetFieldData and SetFieldData use codes of their own for the same bound.
  EXPECT_KVT_ERROR(cursor.GetFieldData(5, nullptr, record.data()), 10005);
  EXPECT_KVT_ERROR(cursor.SetFieldData(5, nullptr, record.data()), 10006);
  // A slot past the buffer the cursor was given is refused, not read.
  cursor.FRecordBufferSize = 20;
  // E's slot ends at 28, past the 20-byte buffer, so the read is refused with the direct get code.
  EXPECT_KVT_ERROR(cursor.GetFieldValue(v, 4, true, true), 10317);
}

TEST_F(CursorFixture, SettingNullTouchesOnlyTheBit) {
  TKVTVariant null_value(bftSignedInt32);
  const std::vector<std::byte> before = record;
  // A variant built with only a type is written as NULL: bit 0 is set and A's four bytes keep
  // their old contents.
  cursor.SetFieldValue(null_value, 0, true);
  EXPECT_EQ(at(0), 0x01);
  EXPECT_TRUE(std::equal(record.begin() + 1, record.end(), before.begin() + 1));
}

TEST_F(CursorFixture, SetFieldValueCastsAndStaysInsideTheField) {
  // All five NULL bits are set: 0x1F.
  record[0] = std::byte{0x1F};
  TKVTVariant text;
  text.SetAsString("123");
  // The string is cast into the field's type inside the caller's variant, so text itself ends up
  // as a 32-bit integer.
  cursor.SetFieldValue(text, 0, false);  // cast into the integer field
  std::int32_t a;
  std::memcpy(&a, record.data() + 1, 4);
  EXPECT_EQ(a, 123);
  EXPECT_EQ(text.DataType(), bftSignedInt32);

  TKVTVariant longer;
  longer.SetAsString("ABCDEFGH");
  // The 8-character string is cut to 4 characters and a terminator, and C's first byte is not
  // touched.
  cursor.SetFieldValue(longer, 1, true);
  EXPECT_EQ(std::memcmp(record.data() + 5, "ABCD\0", 5), 0);
  EXPECT_EQ(at(10), u'x');  // C untouched

  TKVTVariant wide;
  wide.SetAsWideString(u"pqrstu");
  // Six wide characters are cut to 3 plus a terminator, which is 8 bytes.
  cursor.SetFieldValue(wide, 2, false);
  EXPECT_EQ(std::memcmp(record.data() + 10, u"pqr", 8), 0);
  EXPECT_EQ(at(18), 0xAA);  // D untouched
  // Writing A, B and C cleared bits 0 to 2: 0x1F & ~0x07 = 0x18.
  EXPECT_EQ(at(0), 0x18);

  TKVTVariant blob;
  blob.SetAsString("x");
  // BLOB fields cannot be set through SetFieldValue: 11589 for a direct field, 11591 for a visible
  // one.
  EXPECT_KVT_ERROR(cursor.SetFieldValue(blob, 3, true), 11589);
  EXPECT_KVT_ERROR(cursor.SetFieldValue(blob, 3, false), 11591);
}

TEST_F(CursorFixture, FieldDataCodecCopiesBoundedTexts) {
  char out[8] = {};
  EXPECT_TRUE(cursor.GetFieldData(1, out, record.data()));
  EXPECT_STREQ(out, "abc");
  // For a BLOB field only the NULL state is reported; nothing is copied, so a null destination is
  // accepted.
  EXPECT_TRUE(cursor.GetFieldData(3, nullptr, record.data()));  // BLOB: no copy

  std::memcpy(record.data() + 5, "WXYZQ", 5);  // no terminator in the slot
  std::memset(out, 0x55, sizeof out);
  EXPECT_TRUE(cursor.GetFieldData(1, out, record.data()));
  // Even without a terminator in the slot, at most 4 characters are copied and a terminator is
  // added.
  EXPECT_EQ(std::memcmp(out, "WXYZ\0", 5), 0);

  cursor.SetFieldData(1, "longer text", record.data());
  EXPECT_EQ(std::memcmp(record.data() + 5, "long\0", 5), 0);
  // An empty text sets B's NULL bit (bit 1, 0x02) instead of storing an empty string.
  cursor.SetFieldData(1, "", record.data());
  EXPECT_EQ(at(0) & 0x02, 0x02);
  EXPECT_FALSE(cursor.GetFieldData(1, out, record.data()));
  const std::int32_t five = 5;
  cursor.SetFieldData(0, &five, record.data());
  std::int32_t a = 0;
  EXPECT_TRUE(cursor.GetFieldData(0, &a, record.data()));
  EXPECT_EQ(a, 5);
  // A null source pointer makes A NULL, so the next read returns false.
  cursor.SetFieldData(0, nullptr, record.data());
  EXPECT_FALSE(cursor.GetFieldData(0, &a, record.data()));
}

TEST_F(CursorFixture, BlobValuesGetTheirTerminator) {
  // Ten bytes, that is five wide characters, are handed to the test double's stream for table
  // field D.
  cursor.blobs[3] = {'0', 0, '1', 0, '2', 0, '3', 0, '4', 0};
  TKVTVariant v;
  cursor.GetFieldValue(v, 3, true, true);
  EXPECT_EQ(v.DataType(), bftWideClob);
  // Two zero bytes are appended as a wide terminator: 10 + 2 = 12.
  ASSERT_EQ(v.DataSize(), 12);
  EXPECT_EQ(v.PData()[10], std::byte{0});
  EXPECT_EQ(v.PData()[11], std::byte{0});
  EXPECT_EQ(cursor.closed_blobs, 1);

  cursor.blobs[3].clear();
  cursor.GetBLOBValue(v, 3);
  // An empty stream gives a NULL value that still carries the wide CLOB type, and the stream is
  // closed all the same.
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.DataType(), bftWideClob);
  EXPECT_EQ(cursor.closed_blobs, 2);

  // Under a projection the stream is opened through the visible field
  // that shows the table field.
  cursor.blobs[3] = {'7', 0};
  cursor.project({3, 0});
  cursor.GetFieldValue(v, 0, false, true);
  // Two bytes read through visible 0 plus the 2-byte terminator give 4.
  ASSERT_EQ(v.DataSize(), 4);
  EXPECT_EQ(v.PData()[0], std::byte{'7'});
  cursor.project({0});
  // Once no visible field shows table field 3, its BLOB cannot be opened: 10110.
  EXPECT_KVT_ERROR(cursor.GetBLOBValue(v, 3), 10110);
}

// The close after the read also stores a writer open on the field; its
// failure reaches the caller, whether the value read was empty or not.
TEST_F(CursorFixture, BlobValueReadsPassOnAFailedClose) {
  cursor.close_error = 10101;
  TKVTVariant v;
  for (const std::vector<std::uint8_t>& bytes :
       {std::vector<std::uint8_t>{'a', 'b'}, std::vector<std::uint8_t>{}}) {
    cursor.blobs[3] = bytes;
    EXPECT_KVT_ERROR(cursor.GetBLOBValue(v, 3), 10101);
  }
  // The stream was closed on both reads even though each close failed, and the cursor holds no
  // open streams afterwards.
  EXPECT_EQ(cursor.closed_blobs, 2);
  EXPECT_TRUE(cursor.FBLOBStreams.empty());
}

TEST_F(CursorFixture, InitRecordSetsNullsAndDefaultsOnInsert) {
  TKVTFieldDef* e = cursor.FFieldDefs.GetDef(4);
  e->FDefaultValue.SetAsSmallint(42);
  // Offsets are recomputed after the default is set, as in the field-definition tests, where
  // FDefaultValuesExists is checked after RecalcFieldOffsets.
  cursor.FFieldDefs.RecalcFieldOffsets();
  cursor.InternalInitRecord(record.data(), false);
  // Without insert, every bitmap bit is set, even the three past the fifth field.
  EXPECT_EQ(at(0), 0xFF);
  cursor.InternalInitRecord(record.data(), true);
  // On insert, E's default clears its bit: 0xFF & ~0x10 = 0xEF.
  EXPECT_EQ(at(0), 0xEF);
  std::int16_t v;
  std::memcpy(&v, record.data() + 26, 2);
  EXPECT_EQ(v, 42);
  cursor.FTemporary = true;
  cursor.InternalInitRecord(record.data(), true);
  // A temporary cursor gets no defaults on insert: all bits stay set.
  EXPECT_EQ(at(0), 0xFF);

  EngineBuffer key = cursor.AllocateKeyRecordBuffer();
  cursor.InternalInitKeyBuffer(key.get());
  EXPECT_EQ(std::to_integer<int>(key[0]), 0xFF);
  // The key buffer is 34 bytes (key offset 28 plus 6). Init sets every bit of byte 0 and leaves
  // the last byte 0.
  EXPECT_EQ(std::to_integer<int>(key[33]), 0);
  EXPECT_EQ(engine_buffer_size(key), 34);
  EngineBuffer rec = cursor.AllocateRecordBuffer();
  EXPECT_EQ(engine_buffer_size(rec), cursor.FRecordBufferSize);
  EXPECT_TRUE(cursor.FTempRecordBuffer);
}

TEST_F(CursorFixture, SavedPositionRestoresFlagsAndRecord) {
  cursor.CurrentRecordID = {77, 3};
  cursor.InternalLast();
  EngineBuffer pos = cursor.SavePosition();
  ASSERT_EQ(engine_buffer_size(pos), 8);
  // After InternalLast, byte 1 of the 8-byte position is 1. Restoring brings back LastPosition,
  // clears FirstPosition and returns the saved record id.
  EXPECT_EQ(std::to_integer<int>(pos[1]), 1);
  cursor.InternalFirst();
  cursor.CurrentRecordID = {1, 1};
  cursor.RestorePosition(pos);
  EXPECT_TRUE(cursor.LastPosition);
  EXPECT_FALSE(cursor.FirstPosition);
  EXPECT_EQ(cursor.CurrentRecordID, (TKVTRecordID{77, 3}));
  TKVTCursor::FreePosition(pos);
  // FreePosition also empties the caller's buffer handle.
  EXPECT_FALSE(pos);
}

TEST_F(CursorFixture, BookmarkAndCalculatedFieldsGoThroughTheDataset) {
  test::CountingDataset dataset;
  cursor.Dataset = &dataset;
  cursor.CurrentRecordID = {0x01020304, 0x0506};
  cursor.GetCalcFieldsAndBookMarkData(true);
  // Seven bytes go to offset 28: the two record-id parts little-endian (4 and 2 bytes), then one
  // byte 0x03.
  EXPECT_EQ(std::memcmp(record.data() + 28, "\x04\x03\x02\x01\x06\x05\x03", 7), 0);
  EXPECT_EQ(dataset.calc_calls, 1);
  EXPECT_EQ(dataset.last_buffer, record.data());
  cursor.UpdateIndexDefinitions();
  EXPECT_EQ(dataset.index_calls, 1);
  cursor.FCurrentRecordBuffer = nullptr;
  // With no current record buffer the call raises ERangeError.
  EXPECT_THROW(cursor.GetCalcFieldsAndBookMarkData(false), ERangeError);
}

TEST_F(CursorFixture, RefreshKeepsAValidPosition) {
  test::CountingDataset dataset;
  cursor.Dataset = &dataset;
  cursor.rows = {{1, 0}, {2, 0}, {3, 0}};
  struct Case {
    const char* what;
    TKVTRecordID current;
    std::vector<TKVTRecordID> rows;
    TKVTRecordID expect;
    bool first;
  };
  const Case cases[] = {
      {"current still there", {2, 0}, {{1, 0}, {2, 0}, {3, 0}}, {2, 0}, false},
      {"deleted: the next one", {2, 0}, {{1, 0}, {3, 0}}, {3, 0}, false},
      {"deleted last: the prior one", {3, 0}, {{1, 0}, {2, 0}}, {2, 0}, false},
      {"table emptied: before the first", {2, 0}, {}, {2, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case swaps in the rows the test double reports and clears both edge flags before the
    // refresh.
    cursor.rows = c.rows;
    cursor.CurrentRecordID = c.current;
    cursor.FirstPosition = cursor.LastPosition = false;
    cursor.InternalRefresh();
    EXPECT_EQ(cursor.FirstPosition, c.first);
    if (!c.first) {
      EXPECT_EQ(cursor.CurrentRecordID, c.expect);
    }
  }
  // Without a filter, a refresh never reactivates the dataset.
  EXPECT_EQ(dataset.activate_calls, 0);
  cursor.FilterRecord = [](const std::byte*) { return true; };
  EXPECT_TRUE(cursor.IsFilterApplied());
  cursor.InternalRefresh();
  EXPECT_EQ(cursor.deactivate_calls, 1);
  // With a filter applied, a refresh deactivates the cursor once and activates the dataset once.
  EXPECT_EQ(dataset.activate_calls, 1);
}

TEST_F(CursorFixture, RenameFieldAndIndexName) {
  // Field names are matched without regard to case, so "b" finds B.
  cursor.RenameField(u"b", u"Bee");
  EXPECT_EQ(cursor.FFieldDefs.GetDef(1)->Name(), u"Bee");
  EXPECT_KVT_ERROR(cursor.RenameField(u"Zed", u"Q"), 30345);
  // A new name that equals another field's name in any case is refused: 30346.
  EXPECT_KVT_ERROR(cursor.RenameField(u"A", u"BEE"), 30346);

  TKVTIndexDef* index = cursor.FIndexDefs.AddCreated();
  index->SetName(u"ByA");
  index->SetObjectID(12);
  cursor.SetIndexName(u"BYA");
  EXPECT_EQ(cursor.FIndexID, 12);
  EXPECT_TRUE(cursor.IsIndexApplied());
  cursor.SetIndexName(u"none");
  // An unknown index name sets FIndexID back to -1.
  EXPECT_EQ(cursor.FIndexID, -1);
  EXPECT_EQ(&cursor.GetIndexDefs(), &cursor.FIndexDefs);
}

TEST_F(CursorFixture, FieldReferencesComeFromAStream) {
  TKVTMemoryStream in;
  test::fill_stream(in, test::hex("04 00 00 00 03 00 00 00 02 00 00 00 01 00 00 00 00 00 00 00"));
  // Five little-endian 32-bit values give each of the five visible fields, in order, its
  // FFieldNoReference.
  cursor.ReceiveFieldNoReferences(in);
  EXPECT_EQ(cursor.FVisibleFieldDefs.GetDef(0)->FFieldNoReference, 4);
  EXPECT_EQ(cursor.FVisibleFieldDefs.GetDef(4)->FFieldNoReference, 0);
  test::fill_stream(in, test::hex("01 00 00 00"));
  // A stream holding a single value for the five visible fields is refused: 11186.
  EXPECT_KVT_ERROR(cursor.ReceiveFieldNoReferences(in), 11186);
}

TEST(KVTCursor, NoFieldsNoDiskRecord) {
  TestCursor cursor;
  // A cursor with no fields has no disk record size: 11625.
  EXPECT_KVT_ERROR(cursor.GetDiskRecordSize(), 11625);
}

}  // namespace
}  // namespace KVTCursor_test
}  // namespace kvt

// Field definitions: the stored form (byte-exact examples), the engine
// version gate, the record layout and the default values.
#include "engine/schema/KVTFieldDefs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/schema/tests/schema_test_util.h"
#include "engine/schema/record_buffer.h"

namespace kvt {
namespace KVTFieldDefs_test {
namespace {

using test::Bytes;
using test::hex;

// The autoincrement column ID of a table: object id 1, INTEGER autoinc,
// sequence 7, the default autoincrement settings.
const char* const kIdFieldHex =
    "04 00 00 00 49 00 44 00 | 01 00 00 00 | 07 | 0C | 00 00 00 00 | 07 00 00 00 |"
    "01 00 00 00 00 00 00 00 | 00 00 00 00 00 00 00 00 | 00 00 00 00 00 00 00 00 |"
    "FF FF FF FF FF FF FF 7F | 00";
// The varchar column Name, object id 2, size 100, under version 7.0.
const char* const kNameFieldHex =
    "08 00 00 00 4E 00 61 00 6D 00 65 00 | 02 00 00 00 | 03 | 02 | 64 00 00 00 |"
    "00 | 00 | 00 90 01 00 | 00 FF";

// Builds the definition that kIdFieldHex encodes. The sequence id is set after the type.
void make_id_field(TKVTFieldDef& def) {
  def.SetName(u"ID");
  def.SetObjectID(1);
  def.SetFieldDefDataType(aftAutoInc, 0);
  def.FSequenceDefObjectId = 7;
}

void make_name_field(TKVTFieldDef& def) {
  def.SetName(u"Name");
  def.SetObjectID(2);
  def.SetFieldDefDataType(aftString, 100);
}

// Serializes one definition into a fresh memory stream and returns its bytes.
Bytes save(const TKVTFieldDef& def) {
  TKVTMemoryStream s;
  def.SaveToStream(s);
  return test::stream_bytes(s);
}

TEST(KVTFieldDef, ExamplesAreWrittenAndReadByteForByte) {
  struct Case {
    const char* what;
    void (*make)(TKVTFieldDef&);
    const char* bytes;
  };
  const Case cases[] = {{"autoincrement ID", make_id_field, kIdFieldHex},
                        {"varchar Name", make_name_field, kNameFieldHex}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TKVTFieldDef def;
    // The version is set before the definition is built and before it is loaded, because the
    // stored form depends on it.
    def.FEngineVersion = 7.0;
    c.make(def);
    EXPECT_EQ(save(def), hex(c.bytes));

    TKVTMemoryStream in;
    test::fill_stream(in, hex(c.bytes));
    TKVTFieldDef read;
    read.FEngineVersion = 7.0;
    read.LoadFromStream(in);
    // The load must use up exactly the example's bytes.
    EXPECT_EQ(in.Position(), in.Size());
    EXPECT_EQ(read.Name(), def.Name());
    EXPECT_EQ(read.NameCRC(), def.NameCRC());
    EXPECT_EQ(read.FBaseFieldType, def.FBaseFieldType);
    EXPECT_EQ(read.FMemoryDataSize, def.FMemoryDataSize);
    EXPECT_EQ(read.FDiskDataSize, def.FDiskDataSize);
    EXPECT_TRUE(read.FDefaultValue.IsNull());
    // Saving the loaded copy must give back the same bytes.
    EXPECT_EQ(save(read), hex(c.bytes));
  }
}

TEST(KVTFieldDef, IdExampleKeepsAutoincrementSettingsAndNoDefault) {
  TKVTMemoryStream in;
  test::fill_stream(in, hex(kIdFieldHex));
  // No version is set here, yet the ID example still loads with its settings.
  TKVTFieldDef read;
  // Loading a form without a default must leave the default NULL, so a value set beforehand must
  // not survive.
  read.FDefaultValue.SetAsInteger(5);  // a stale default must not survive
  read.LoadFromStream(in);
  EXPECT_EQ(read.FSequenceDefObjectId, 7);
  EXPECT_EQ(read.FAutoincMaxValue, 9223372036854775807LL);
  EXPECT_TRUE(read.FDefaultValue.IsNull());
  // An autoincrement field takes 4 bytes in memory.
  EXPECT_EQ(read.FMemoryDataSize, 4);
}

TEST(KVTFieldDef, EngineVersionDecidesTheBlobItems) {
  struct Case {
    TKVTAdvancedFieldType type;
    double version;
    bool blob_items;
  };
  const Case cases[] = {
      {aftString, 2.0, false},   {aftString, 2.099, true}, {aftString, 7.0, true},
      {aftWideString, 2.0, false}, {aftWideString, 7.0, true}, {aftBlob, 0.0, true},
      {aftMemo, 2.0, true},      {aftInteger, 7.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << int{c.type} << " version " << c.version);
    TKVTFieldDef def;
    def.SetName(u"F");
    def.SetFieldDefDataType(c.type, 10);
    def.FBLOBCompressionAlgorithm = acaZLIB;
    def.FBLOBCompressionMode = 6;
    def.FEngineVersion = c.version;
    const Bytes bytes = save(def);
    TKVTFieldDef plain;
    plain.SetName(u"F");
    plain.SetFieldDefDataType(c.type, 10);
    plain.FEngineVersion = 0;
    // The baseline is saved at version 0 and loses 6 bytes if its type has BLOB items even then,
    // leaving the size without them.
    const std::size_t without = save(plain).size() - (plain.HasBlobItems() ? 6 : 0);
    EXPECT_EQ(bytes.size(), without + (c.blob_items ? 6 : 0));

    // Read back under the same version: the settings return.
    TKVTMemoryStream in;
    test::fill_stream(in, bytes);
    TKVTFieldDef read;
    read.FEngineVersion = c.version;
    read.LoadFromStream(in);
    EXPECT_EQ(in.Position(), in.Size());
    // Where the items are not in the form, the algorithm reads back as acaNone.
    EXPECT_EQ(read.FBLOBCompressionAlgorithm, c.blob_items ? acaZLIB : acaNone);
  }
}

TEST(KVTFieldDef, DataSizesFollowTheType) {
  struct Case {
    TKVTAdvancedFieldType type;
    std::int32_t size, memory, disk;
  };
  // Memory sizes add a terminator: 100 + 1 = 101, and (10 + 1) × 2 = 22 for wide. Variable types
  // and BLOBs take 6 bytes on disk, and a BLOB takes 8 in memory.
  const Case cases[] = {{aftString, 100, 101, 6},   {aftWideString, 10, 22, 6},
                        {aftChar, 5, 6, 6},         {aftInteger, 0, 4, 4},
                        {aftBlob, 0, 8, 6},         {aftExtended, 0, 10, 10},
                        {aftDateTime, 0, 8, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.type});
    TKVTFieldDef def;
    def.SetFieldDefDataType(c.type, c.size);
    EXPECT_EQ(def.FMemoryDataSize, c.memory);
    EXPECT_EQ(def.FDiskDataSize, c.disk);
  }
}

TEST(KVTFieldDef, TypesWithoutCounterpartAreRefused) {
  TKVTFieldDef def;
  EXPECT_KVT_ERROR(def.SetFieldDefDataType(aftUnknown, 0), 30007);
  // After the failed call the base type is still bftUnknown.
  EXPECT_EQ(def.FBaseFieldType, bftUnknown);
  EXPECT_KVT_ERROR(def.SetFieldDefDataType(bftBFile, 0), 30008);
}

TEST(KVTFieldDef, AssignCopiesEverythingButReferenceAndVersion) {
  TKVTFieldDef src;
  make_name_field(src);
  src.FDefaultValue.SetAsWideString(u"abc");
  src.FFieldNoReference = 4;
  src.FEngineVersion = 7.0;
  src.FMemoryOffset = 9;
  TKVTFieldDef copy;
  copy.Assign(src);
  EXPECT_EQ(copy.Name(), u"Name");
  EXPECT_EQ(copy.ObjectID(), 2);
  // Assign copies the name, the id and the layout offsets.
  EXPECT_EQ(copy.FMemoryOffset, 9);
  EXPECT_EQ(copy.FDefaultValue.AsWideString(), u"abc");
  // The default is copied into its own storage, not shared with the source.
  EXPECT_NE(copy.FDefaultValue.PData(), src.FDefaultValue.PData());
  EXPECT_EQ(copy.FFieldNoReference, 0);
  // The field reference and the engine version are reset to 0, not copied.
  EXPECT_EQ(copy.FEngineVersion, 0.0);

  TKVTMetaObjectDef other;
  // Assigning from a definition that is not a field definition raises EInvalidCast.
  EXPECT_THROW(copy.Assign(other), EInvalidCast);
}

TEST(KVTFieldDef, CorruptFormsRaiseTheFieldsCode) {
  // Offsets in kNameFieldHex: type bytes at 16 and 17, size at 18.
  const test::ByteFault faults[] = {
      {"unknown base type", 16, 99, 10187},
      {"base type without storage", 16, 0, 10187},
      {"unknown declared type", 17, 200, 10188},
      {"negative field size", 21, 0x80, 10189},
      {"name length past the end", 3, 0x7F, 10166},
      {"default value of an unknown type", 28, 0x7F, 10183},
  };
  test::expect_faults_refused(hex(kNameFieldHex), faults, [](TKVTMemoryStream& in) {
    TKVTFieldDef read;
    read.FEngineVersion = 7.0;
    read.LoadFromStream(in);
  });
}

TEST(KVTFieldDef, EveryTruncationIsAnError) {
  // Cutting the ID example short at any length must raise an error.
  test::expect_truncations_refused(hex(kIdFieldHex), [](TKVTMemoryStream& in) {
    TKVTFieldDef read;
    read.LoadFromStream(in);
  });
}

// --- collection and record layout ----------------------------------------------

void add_ints(TKVTFieldDefs& defs, int n) {
  // Adds n INTEGER fields named Fa, Fb and so on.
  for (int i = 0; i < n; ++i) {
    TKVTFieldDef* def = defs.AddCreated();
    def->SetName(u"F" + std::u16string(1, static_cast<char16_t>(u'a' + i)));
    def->SetFieldDefDataType(aftInteger, 0);
  }
}

TEST(KVTFieldDefs, NullBitmapTakesOneBytePerEightFields) {
  struct Case {
    int fields;
    std::int32_t first_offset, size;
  };
  // The bitmap takes one byte per eight fields, rounded up, and each field takes 4 bytes. For 9
  // fields that is 2 + 36 = 38, and for 17 fields 3 + 68 = 71.
  const Case cases[] = {{1, 1, 5}, {8, 1, 33}, {9, 2, 38}, {16, 2, 66}, {17, 3, 71}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    TKVTFieldDefs defs;
    add_ints(defs, c.fields);
    defs.RecalcFieldOffsets();
    EXPECT_EQ(defs.GetDef(0)->FMemoryOffset, c.first_offset);
    EXPECT_EQ(defs.GetDef(0)->FDiskOffset, c.first_offset);
    EXPECT_EQ(defs.GetMemoryRecordBufferSize(), c.size);
  }
}

TEST(KVTFieldDefs, DiskRecordKeepsAddressesOfOutOfRecordValues) {
  TKVTFieldDefs defs;
  defs.AddCreated()->SetFieldDefDataType(aftInteger, 0);
  defs.AddCreated()->SetFieldDefDataType(aftString, 20);
  defs.AddCreated()->SetFieldDefDataType(aftBlob, 0);
  defs.AddCreated()->SetFieldDefDataType(aftSmallint, 0);
  defs.RecalcFieldOffsets();
  // In memory: INTEGER 4, varchar(20) 21, BLOB 8. On disk both the varchar and the BLOB take 6, so
  // D starts at 17 instead of 34.
  const std::int32_t memory[] = {1, 5, 26, 34};
  const std::int32_t disk[] = {1, 5, 11, 17};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(defs.GetDef(i)->FMemoryOffset, memory[i]);
    EXPECT_EQ(defs.GetDef(i)->FDiskOffset, disk[i]);
  }
  EXPECT_TRUE(defs.FVarcharOrBLOBFieldsExists);
  EXPECT_FALSE(defs.FAutoIncFieldsExists);
  EXPECT_FALSE(defs.FDefaultValuesExists);
}

TEST(KVTFieldDefs, CollectionStreamsEveryFieldUnderItsVersion) {
  TKVTFieldDefs defs;
  make_id_field(*defs.AddCreated());
  make_name_field(*defs.AddCreated());
  defs.FEngineVersion = 7.0;
  TKVTMemoryStream s;
  defs.SaveToStream(s);
  // The collection form is a 4-byte count followed by each field form in order.
  Bytes expected = hex("02 00 00 00");
  const Bytes id = hex(kIdFieldHex), name = hex(kNameFieldHex);
  expected.insert(expected.end(), id.begin(), id.end());
  expected.insert(expected.end(), name.begin(), name.end());
  EXPECT_EQ(test::stream_bytes(s), expected);

  TKVTFieldDefs read;
  read.FEngineVersion = 7.0;
  s.SetPosition(0);
  read.LoadFromStream(s);
  EXPECT_EQ(read.LoadedItemCount(), 2);
  ASSERT_EQ(read.Count(), 2);
  // Fields are found by name without regard to case.
  EXPECT_EQ(read.GetFieldDefByName(u"NAME")->FFieldSize, 100);
}

TEST(KVTFieldDefs, CountsBeyondTheStreamAreRefusedBeforeReading) {
  // Each count claims more definitions than the bytes left could hold. The load raises 10159 and
  // adds no definition.
  for (const char* bytes : {"FF FF FF 7F", "FF FF FF FF", "02 00 00 00 00"}) {
    SCOPED_TRACE(bytes);
    TKVTMemoryStream in;
    test::fill_stream(in, hex(bytes));
    TKVTFieldDefs defs;
    EXPECT_KVT_ERROR(defs.LoadFromStream(in), 10159);
    EXPECT_EQ(defs.Count(), 0);
  }
}

// Defaults never pass their field's slot and texts stay terminated.
TEST(KVTFieldDefs, DefaultValuesStayInsideTheirFields) {
  TKVTFieldDefs defs;
  TKVTFieldDef* code = defs.AddCreated();
  code->SetName(u"Code");
  code->SetFieldDefDataType(aftString, 4);  // 5 bytes
  code->FDefaultValue.SetAsString("ABCDEFGHIJ");
  TKVTFieldDef* wide = defs.AddCreated();
  wide->SetName(u"Wide");
  wide->SetFieldDefDataType(aftWideString, 2);  // 6 bytes
  wide->FDefaultValue.SetAsWideString(u"xyzw");
  TKVTFieldDef* n = defs.AddCreated();
  n->SetName(u"N");
  n->SetFieldDefDataType(aftInteger, 0);
  TKVTFieldDef* k = defs.AddCreated();
  k->SetName(u"K");
  k->SetFieldDefDataType(aftSmallint, 0);
  k->FDefaultValue.SetAsSmallint(-2);
  defs.RecalcFieldOffsets();
  ASSERT_TRUE(defs.FDefaultValuesExists);

  const std::int32_t size = defs.GetMemoryRecordBufferSize();
  std::vector<std::byte> record(static_cast<std::size_t>(size) + 4, std::byte{0xEE});
  // All four fields start NULL (0x0F). The buffer has 4 spare bytes past the record to catch an
  // overrun.
  record[0] = std::byte{0x0F};
  defs.ApplyDefaultValuesToRecordBuffer(record.data());

  // Code, Wide and K have defaults and their bits (0, 1 and 3) are cleared. N has none, so only
  // bit 2 remains: 0x04.
  EXPECT_EQ(std::to_integer<int>(record[0]), 0x04);  // N stays NULL
  EXPECT_EQ(std::memcmp(record.data() + code->FMemoryOffset, "ABCD\0", 5), 0);
  const char16_t xy[] = u"xy";
  // u"xywz" is cut to two wide characters and a terminator, filling Wide's 6 bytes.
  EXPECT_EQ(std::memcmp(record.data() + wide->FMemoryOffset, xy, 6), 0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(std::to_integer<int>(record[static_cast<std::size_t>(n->FMemoryOffset + i)]), 0xEE);
  }
  std::int16_t kv;
  std::memcpy(&kv, record.data() + k->FMemoryOffset, 2);
  EXPECT_EQ(kv, -2);
  // Nothing is written past the record's size.
  for (std::size_t i = static_cast<std::size_t>(size); i < record.size(); ++i) {
    EXPECT_EQ(std::to_integer<int>(record[i]), 0xEE);
  }
}

}  // namespace
}  // namespace KVTFieldDefs_test
}  // namespace kvt

// The table metadata block: random definitions survive a round trip byte
// for byte, a hand-written block reads as its table says, and corrupt or
// truncated blocks give errors, never crashes.
#include "engine/schema/table_metadata.h"
#include "engine/schema/table_managers.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/schema/tests/schema_test_util.h"

namespace kvt {
namespace table_metadata_test {
namespace {

using test::Bytes;
using test::hex;

// Builds a random table definition from a seed: the same seed always gives the same fields,
// indexes, constraints and sequences, so a failing seed can be replayed alone.
class RandomSchema {
 public:
  explicit RandomSchema(unsigned seed) : rng_(seed) {}

  // Fields come first, then indexes and constraints. The counts are drawn in that order from the
  // one engine, so each seed fixes the whole shape: 1 to 12 fields, 0 to 4 indexes and 0 to 5
  // constraints.
  void fill(TableMetadata& m) {
    const int fields = pick(1, 12);
    for (int i = 0; i < fields; ++i) add_field(m, i);
    const int indexes = pick(0, 4);
    for (int i = 0; i < indexes; ++i) add_index(m, i);
    const int constraints = pick(0, 5);
    for (int i = 0; i < constraints; ++i) add_constraint(m, i);
  }

 private:
  // Both ends are included: pick(0, 1) gives 0 or 1, and pick(0, 255) gives any byte value.
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  // mt19937 yields 32-bit values, so the result always lies in 0..4294967295 and is never
  // negative.
  std::int64_t any64() { return static_cast<std::int64_t>(rng_()); }
  // The name is the prefix plus one letter chosen by index, e.g. name(u"F", 2) gives u"FC". Half
  // the time two non-ASCII letters follow, so names beyond ASCII go through the stored form too.
  std::u16string name(const char16_t* prefix, int i) {
    std::u16string s(prefix);
    s += static_cast<char16_t>(u'A' + i);
    if (pick(0, 1)) s += u"\u010D\u00E9";  // non-ASCII letters
    return s;
  }

  void add_field(TableMetadata& m, int i) {
    static const TKVTAdvancedFieldType kTypes[] = {
        aftString, aftWideString, aftInteger, aftLargeint, aftAutoInc, aftAutoIncLargeint,
        aftBlob,   aftMemo,       aftWideMemo, aftDouble,  aftDateTime, aftBoolean,
        aftCurrency, aftChar,     aftBytes,   aftExtended};
    // Field object ids are 100 plus the position: 100, 101 and so on.
    TKVTFieldDef* f = m.Fields.AddCreated();
    f->SetName(name(u"F", i));
    f->SetObjectID(100 + i);
    // kTypes holds 16 entries, so the index is drawn from 0..15.
    const TKVTAdvancedFieldType t = kTypes[pick(0, std::size(kTypes) - 1)];
    // Only the string kinds and aftBytes get a size, from 1 to 300; every other type is given 0.
    f->SetFieldDefDataType(t, IsStringAdvancedFieldType(t) || t == aftBytes ? pick(1, 300) : 0);
    f->FBLOBCompressionAlgorithm = static_cast<TKVTCompressionAlgorithm>(pick(0, 3));
    f->FBLOBCompressionMode = static_cast<std::uint8_t>(pick(0, 9));
    f->FBLOBBlockSize = pick(1, 1 << 20);
    // Each auto-increment field also adds a sequence with the field's name and with
    // FSequenceDefObjectId as its id. The sequence count therefore equals the number of such
    // fields.
    if (f->IsAutoInc()) {
      f->FSequenceDefObjectId = pick(0, 1000);
      f->FAutoincIncrement = any64();
      f->FAutoincInitialValue = any64();
      f->FAutoincMinValue = any64();
      f->FAutoincMaxValue = any64();
      f->FAutoincCycled = static_cast<std::uint8_t>(pick(0, 255));
      TKVTSequenceDef* s = m.Sequences.AddCreated();
      s->SetName(f->Name());
      s->SetObjectID(f->FSequenceDefObjectId);
      s->FLastValue = any64();
      s->FCycled = pick(0, 1) != 0;
    } else if (pick(0, 1) != 0) {
      if (t == aftInteger) f->FDefaultValue.SetAsInteger(pick(-1000, 1000));
      else if (t == aftString) f->FDefaultValue.SetAsString("default");
      else if (t == aftWideString) f->FDefaultValue.SetAsWideString(u"d\u00E9faut");
      else if (t == aftDouble) f->FDefaultValue.SetAsDouble(2.5);
    }
  }

  void add_index(TableMetadata& m, int i) {
    TKVTIndexDef* d = m.Indexes.AddCreated();
    d->SetName(name(u"I", i));
    d->SetObjectID(200 + i);
    // The byte flags take any value up to 255, not just 0 or 1. A byte-for-byte round trip then
    // shows the stored byte itself is kept.
    d->FIndexType = static_cast<TKVTIndexType>(pick(0, 1));
    d->FUnique = static_cast<std::uint8_t>(pick(0, 255));
    d->FPrimary = static_cast<std::uint8_t>(pick(0, 1));
    d->FRootPageNo = pick(-1, 5000);
    const int cols = pick(1, 4);
    d->SetColumnCount(cols);
    for (int c = 0; c < cols; ++c) {
      d->GetIndexColumn(c).SetFieldName(name(u"F", c));
      d->GetIndexColumn(c).FDescending = static_cast<std::uint8_t>(pick(0, 255));
      d->GetIndexColumn(c).FCaseInsensitive = static_cast<std::uint8_t>(pick(0, 255));
    }
  }

  void add_constraint(TableMetadata& m, int i) {
    // The drawn type decides which subclass AddByType builds, and dynamic_cast picks the matching
    // branch. A type with no branch here keeps only its name and id.
    TKVTConstraintDef* d = m.Constraints.AddByType(static_cast<TKVTConstraintType>(pick(0, 5)));
    d->SetName(name(u"C", i));
    d->SetObjectID(300 + i);
    if (auto* nn = dynamic_cast<TKVTConstraintDefNotNull*>(d)) {
      nn->SetNames(u"FA");
      nn->FColumnObjectID = pick(0, 99);
    } else if (auto* ck = dynamic_cast<TKVTConstraintDefCheck*>(d)) {
      ck->SetNames(u"FB");
      ck->FMinValue.SetAsInt64(any64());
      if (pick(0, 1)) ck->FMaxValue.SetAsInt64(any64());
    } else if (auto* uq = dynamic_cast<TKVTConstraintDefUnique*>(d)) {
      uq->FIndexName = u"I0";
      uq->FIndexObjectID = 200;
      // The loop counts down from the drawn number to 1, so the columns are added in reverse
      // order, e.g. FD, FC, FB for 3.
      for (int c = pick(0, 3); c > 0; --c) uq->Columns.push_back({name(u"F", c), c});
    } else if (auto* fk = dynamic_cast<TKVTConstraintDefForeignKeyAction*>(d)) {
      fk->FReferencedTableName = u"Parent";
      fk->FReferencedTableObjectID = pick(0, 99);
      fk->FReferencedFKName = name(u"R", i);
      fk->FReferencedFKObjectID = pick(0, 99);
      fk->FDeleteAction = static_cast<TKVTConstraintForeignKeyAction>(pick(0, 4));
      fk->FUpdateAction = static_cast<TKVTConstraintForeignKeyAction>(pick(0, 4));
      fk->FMatchType = static_cast<TKVTConstraintForeignKeyMatchType>(pick(0, 2));
      for (int c = pick(0, 3); c > 0; --c) fk->Columns.push_back({name(u"F", c), c});
    }
  }

  std::mt19937 rng_;
};

// Writes the definition at the given format version and returns the bytes the stream holds.
Bytes save(TableMetadata& m, double version) {
  TKVTMemoryStream s;
  save_table_metadata(m, s, version);
  return test::stream_bytes(s);
}

// Seeds 1 to 200 run in turn. Every third seed (3, 6, ...) streams at version 2.0 and the rest at
// 7.0, so both layouts are checked.
TEST(TableMetadata, RandomDefinitionsRoundTripByteForByte) {
  for (unsigned seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    const double version = seed % 3 == 0 ? 2.0 : 7.0;
    TableMetadata m;
    RandomSchema(seed).fill(m);
    const Bytes first = save(m, version);

    // The load must consume exactly what the save wrote; the position check below shows no byte is
    // left over.
    TKVTMemoryStream in;
    test::fill_stream(in, first);
    TableMetadata read;
    load_table_metadata(read, in, version);
    EXPECT_EQ(in.Position(), in.Size());
    ASSERT_EQ(read.Fields.Count(), m.Fields.Count());
    ASSERT_EQ(read.Indexes.Count(), m.Indexes.Count());
    ASSERT_EQ(read.Constraints.Count(), m.Constraints.Count());
    ASSERT_EQ(read.Sequences.Count(), m.Sequences.Count());
    // The generated definition was never loaded, so its offsets are computed here. The loaded copy
    // must match them.
    m.Fields.RecalcFieldOffsets();
    for (std::int32_t i = 0; i < m.Fields.Count(); ++i) {
      const TKVTFieldDef& a = *m.Fields.GetDef(i);
      const TKVTFieldDef& b = *read.Fields.GetDef(i);
      EXPECT_EQ(b.NameCRC(), a.NameCRC());
      EXPECT_EQ(b.FMemoryOffset, a.FMemoryOffset);
      EXPECT_EQ(b.FDiskOffset, a.FDiskOffset);
      EXPECT_EQ(b.FDefaultValue.IsNull(), a.FDefaultValue.IsNull());
    }
    EXPECT_EQ(read.Constraints.ForeignKeysExists(), m.Constraints.ForeignKeysExists());
    // Saving the loaded definition again must give the first bytes exactly. This covers every
    // value the count and offset checks above do not compare.
    EXPECT_EQ(save(read, version), first);
  }
}

// A table Orders(ID autoinc, Name varchar(100)) with its sequence, a NOT
// NULL constraint on Name and a primary index on ID, written by hand from
// the tables in the .cpp files.
const char* const kOrdersMetadataHex =
    // sequence block: 1 sequence ID (object id 7)
    "01 00 00 00 | 04 00 00 00 49 00 44 00 | 07 00 00 00 | 0B |"
    "00 00 00 00 00 00 00 00 | FF FF FF FF 00 00 00 00 | 00 00 00 00 00 00 00 00 |"
    "01 00 00 00 00 00 00 00 | 01 |"
    // field definitions: 2
    "02 00 00 00 |"
    "04 00 00 00 49 00 44 00 | 01 00 00 00 | 07 | 0C | 00 00 00 00 | 07 00 00 00 |"
    "01 00 00 00 00 00 00 00 | 00 00 00 00 00 00 00 00 | 00 00 00 00 00 00 00 00 |"
    "FF FF FF FF FF FF FF 7F | 00 |"
    "08 00 00 00 4E 00 61 00 6D 00 65 00 | 02 00 00 00 | 03 | 02 | 64 00 00 00 |"
    "00 | 00 | 00 90 01 00 | 00 FF |"
    // constraint definitions: 1 NOT NULL "NN_Name" on column 2
    "01 00 00 00 | 03 | 0E 00 00 00 4E 00 4E 00 5F 00 4E 00 61 00 6D 00 65 00 |"
    "05 00 00 00 | 02 00 00 00 | 08 00 00 00 4E 00 61 00 6D 00 65 00 |"
    // index definitions: 1 primary unique index "PK" on ID, root page 3
    "01 00 00 00 | 04 00 00 00 50 00 4B 00 | 06 00 00 00 | 00 | 01 | 01 |"
    "01 00 00 00 | 03 00 00 00 | 04 00 00 00 49 00 44 00 | 00 | 00";

// The hand-written block is loaded at the default version. It must be consumed in full, and saving
// it again at kDefaultEngineVersion must reproduce the same bytes.
TEST(TableMetadata, HandWrittenBlockReadsAndWritesBack) {
  TKVTMemoryStream in;
  test::fill_stream(in, hex(kOrdersMetadataHex));
  TableMetadata m;
  load_table_metadata(m, in);
  EXPECT_EQ(in.Position(), in.Size());
  ASSERT_EQ(m.Fields.Count(), 2);
  EXPECT_TRUE(m.Fields.GetDef(0)->IsAutoInc());
  EXPECT_EQ(m.Fields.GetDef(1)->FMemoryOffset, 5);  // bitmap 1 + ID 4
  // Name starts at offset 5, so a buffer of 106 leaves 101 bytes from that offset.
  EXPECT_EQ(m.Fields.GetMemoryRecordBufferSize(), 106);
  EXPECT_TRUE(m.Fields.FAutoIncFieldsExists);
  const auto* nn = dynamic_cast<TKVTConstraintDefNotNull*>(m.Constraints.GetDef(0));
  ASSERT_NE(nn, nullptr);
  EXPECT_EQ(nn->FColumnName, u"Name");
  EXPECT_EQ(nn->ObjectID(), 5);
  EXPECT_EQ(m.Indexes.FindPrimaryIndex()->FRootPageNo, 3);
  EXPECT_EQ(m.Sequences.GetDef(0)->ObjectID(), 7);
  EXPECT_EQ(save(m, kDefaultEngineVersion), hex(kOrdersMetadataHex));
}

// Every prefix, from the empty one up to one byte short of the full block, must raise
// EKVTException rather than read past the end.
TEST(TableMetadata, TruncatedBlocksAreErrors) {
  test::expect_truncations_refused(hex(kOrdersMetadataHex), [](TKVTMemoryStream& in) {
    TableMetadata m;
    load_table_metadata(m, in);
  });
}

// Each offset indexes the decoded bytes. Offset 3 is the high byte of the little-endian sequence
// count, so 0x7F there turns 01 00 00 00 into 0x7F000001. The field count starts at 50, after 4 +
// 8 + 4 + 1 + 32 + 1 bytes of the sequence block, so offset 53 makes it 0x40000002.
TEST(TableMetadata, CorruptCountsAndEnumsAreRefused) {
  // Offsets into kOrdersMetadataHex.
  const test::ByteFault faults[] = {
      {"sequence count", 3, 0x7F, 10218},
      {"sequence data type", 16, 0xFF, 10212},
      {"field count", 53, 0x40, 10159},
      {"constraint count", 142, 0x80, 10159},
      {"constraint type", 143, 9, 30316},
      {"index type", 198, 2, 10349},
      {"index column count", 204, 0x10, 10352},
  };
  // Each fault is applied to a fresh copy of the good bytes and loaded into a new TableMetadata.
  test::expect_faults_refused(hex(kOrdersMetadataHex), faults, [](TKVTMemoryStream& in) {
    TableMetadata m;
    load_table_metadata(m, in);
  });
}

}  // namespace
}  // namespace table_metadata_test
}  // namespace kvt

namespace kvt {
namespace table_metadata_test {
namespace {

// A disk table's managers: the field manager streams under the database's
// format version, the index manager appends its storage's data.
class PageDataIndexManager : public TKVTBaseIndexManager {
 public:
  using TKVTBaseIndexManager::TKVTBaseIndexManager;
  // Holds what LoadPageData read; it stays 0 until a load.
  std::uint32_t marker = 0;

 protected:
  // Appends a fixed 4-byte marker after the definitions. The test reads it back to show the index
  // manager streams its page data in both directions.
  void SavePageData(TKVTStream& Stream) override {
    save_le_to_stream<std::uint32_t>(0xC0FFEE, Stream, 1);
  }
  void LoadPageData(TKVTStream& Stream) override {
    marker = load_le_from_stream<std::uint32_t>(Stream, 1);
  }
};

// Ids handed out from 40 on while any are left; then the sequence overflow
// error, as the database's own id sequence gives it.
class CountingIdSource final : public ObjectIdSource {
 public:
  // Hands out next and then advances it. With left at 1 only id 40 is ever given; the next call
  // raises kErrSequenceOverflow.
  std::int32_t GetNewObjectId() override {
    if (left == 0) RaiseKVTError(kErrSequenceOverflow, u"Sequence '%s' overflow", {u"ids"});
    --left;
    return next++;
  }
  std::int32_t next = 40;
  int left = 1;
};

// The lookup ignores letter case, and a found sequence takes no id, so the single id is spent only
// on the first creation.
TEST(TableManagers, SequencesCreatedByNameTakeTheirIdsFromTheSource) {
  CountingIdSource ids;
  TKVTBaseSequenceManager m(&ids);
  TKVTSequenceDef* created = m.GetOrCreateSequenceDefByName(u"Seq");
  EXPECT_EQ(created->Name(), u"Seq");
  EXPECT_EQ(created->ObjectID(), 40);
  // Found by name in any letter case: no id is taken (none is left).
  EXPECT_EQ(m.GetOrCreateSequenceDefByName(u"SEQ"), created);
  // No id left: the source's error passes on and no nameless sequence stays.
  EXPECT_KVT_ERROR(m.GetOrCreateSequenceDefByName(u"Other"), kErrSequenceOverflow);
  // A count of 1 shows the failed creation left no sequence behind.
  EXPECT_EQ(m.FSequenceDefs.Count(), 1);
}

// The field manager's default version is 7.0. One string field is saved once at that version and
// once at 2.0 to compare the two layouts.
TEST(TableManagers, FieldManagerStreamsUnderItsVersion) {
  TKVTBaseSequenceManager sequences(nullptr);
  TKVTBaseFieldManager fields(nullptr, &sequences);
  EXPECT_EQ(fields.EngineVersion, 7.0);
  TKVTFieldDef* name = fields.FFieldDefs.AddCreated();
  name->SetName(u"Name");
  name->SetFieldDefDataType(aftString, 10);
  TKVTMemoryStream v7, v2;
  fields.SaveToStream(v7);
  fields.EngineVersion = 2.0;
  fields.SaveToStream(v2);
  // There is only one field, so the whole 6-byte difference is that field's BLOB settings, which
  // the 2.0 layout leaves out.
  EXPECT_EQ(v7.StreamSize(), v2.StreamSize() + 6);  // the BLOB settings

  TKVTBaseFieldManager read(nullptr, &sequences);
  read.EngineVersion = 2.0;
  v2.SetPosition(0);
  read.LoadFromStream(v2);
  EXPECT_EQ(v2.Position(), v2.Size());
  // Loading at 2.0 consumes the shorter form and still places the first field at offset 1.
  EXPECT_EQ(read.FFieldDefs.GetDef(0)->FMemoryOffset, 1);

  // The index definitions and then the page data must round trip through SaveToStream and
  // LoadFromStream; marker shows LoadPageData read what SavePageData wrote.
  PageDataIndexManager indexes(nullptr), indexes_read(nullptr);
  indexes.FIndexDefs.AddCreated()->SetName(u"PK");
  TKVTMemoryStream s;
  indexes.SaveToStream(s);
  s.SetPosition(0);
  indexes_read.LoadFromStream(s);
  EXPECT_EQ(indexes_read.FIndexDefs.Count(), 1);
  EXPECT_EQ(indexes_read.marker, 0xC0FFEEu);
}

}  // namespace
}  // namespace table_metadata_test
}  // namespace kvt

// The field manager's autoincrement values and the sequence manager: values
// generated and given for every integer column type (bounds, cycling,
// negative increments, explicit negative values), what a failure leaves in
// the record, per-session last values (also across a renamed table's
// sequence of the same name), the lookup errors, and generated sequence
// names with their random suffix.
#include "engine/schema/table_managers.h"

#include <gtest/gtest.h>

#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/foundation/engine_random.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/schema/record_buffer.h"
#include "engine/tables/tests/tables_test_doubles.h"
#include "engine/tables/tests/tables_test_util.h"

namespace kvt {
namespace field_manager_test {
namespace {

constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

// A value of an integer field in a record buffer, little-endian, signed
// types sign-extended.
std::int64_t read_field(const std::vector<std::byte>& rec, const TKVTFieldDef& f) {
  std::uint64_t bits = 0;
  for (std::int32_t i = f.FMemoryDataSize - 1; i >= 0; --i) {
    bits = (bits << 8) | std::to_integer<std::uint64_t>(rec[f.FMemoryOffset + i]);
  }
  const bool is_signed = f.FBaseFieldType >= bftSignedInt8 && f.FBaseFieldType <= bftSignedInt64;
  const int width = 8 * f.FMemoryDataSize;
  if (is_signed && width < 64 && ((bits >> (width - 1)) & 1U) != 0) bits |= ~0ULL << width;
  return static_cast<std::int64_t>(bits);
}

void write_field(std::vector<std::byte>& rec, const TKVTFieldDef& f, std::int64_t v) {
  auto bits = static_cast<std::uint64_t>(v);
  for (std::int32_t i = 0; i < f.FMemoryDataSize; ++i, bits >>= 8) {
    rec[f.FMemoryOffset + i] = static_cast<std::byte>(bits & 0xFF);
  }
}

// A table "T" of the test database: a plain Int32 "N" in front, so the
// autoincrement fields lie past the first NULL bit and offset.
class FieldManagerTest : public ::testing::Test {
 protected:
  struct Autoinc {
    const char16_t* name;
    TKVTAdvancedFieldType type;
    std::int64_t initial, increment, min, max;
    bool cycled;
  };

  test::TestTableData& make_table(const std::vector<Autoinc>& autoincs,
                                  std::u16string_view name = u"T") {
    auto owned = std::make_unique<test::TestTableData>(&data_);
    test::TestTableData& t = *owned;
    data_.AddTableData(std::move(owned));
    t.SetTableName(name);
    TKVTFieldDefs fields;
    test::add_field(fields, u"N", bftSignedInt32);
    for (const Autoinc& a : autoincs) {
      TKVTFieldDef* f = test::add_field(fields, a.name, a.type);
      f->FAutoincInitialValue = a.initial;
      f->FAutoincIncrement = a.increment;
      f->FAutoincMinValue = a.min;
      f->FAutoincMaxValue = a.max;
      f->FAutoincCycled = a.cycled ? 255 : 0;
    }
    TKVTIndexDefs none;
    t.define(fields, none);
    return t;
  }
  // A new record: N = 7, every autoincrement field NULL.
  static std::vector<std::byte> blank_record(const TKVTTableData& t) {
    std::vector<std::byte> rec(static_cast<std::size_t>(t.CalcRecordBufferSize()));
    const TKVTFieldDefs& defs = t.FieldDefs();
    write_field(rec, *defs.GetDef(0), 7);
    for (std::int32_t i = 1; i < defs.Count(); ++i) SetFieldNull(rec.data(), i, true);
    return rec;
  }
  static std::int32_t sequence_id(const TKVTTableData& t, std::int32_t field_no) {
    return t.FieldDefs().GetDef(field_no)->FSequenceDefObjectId;
  }

  test::TestDatabaseData data_;
  test::TestSession s1_, s2_, s3_;
};

// ---------------------------------------------------------------------------
// Autoincrement values of one column, record after record

TEST_F(FieldManagerTest, AutoincValuesOfEveryIntegerType) {
  constexpr auto kOverflow = std::nullopt;  // the step raises kErrSequenceOverflow
  struct Step {
    std::optional<std::int64_t> given;   // none: the field is NULL
    std::optional<std::int64_t> expect;  // the field's value after, or kOverflow
  };
  struct Case {
    const char* what;
    Autoinc column;
    std::vector<Step> steps;
    std::optional<std::int64_t> last_after;  // the sequence's LastValue at the end
  };
  const auto gen = std::nullopt;
  const Case cases[] = {
      {"Int32: initial + increment first; explicit 10 moves on, 5 behind does not",
       {u"ID", aftAutoIncInteger, 0, 1, 0, kI64Max, false},
       {{gen, 1}, {gen, 2}, {gen, 3}, {10, 10}, {gen, 11}, {5, 5}, {gen, 12}},
       12},
      {"Int32: explicit -1 is read as -1, not 2^32 - 1",
       {u"ID", aftAutoIncInteger, 0, 1, 0, kI64Max, false},
       {{-1, -1}, {gen, 1}},
       1},
      {"Int32: a negative increment runs on below MinValue",
       {u"ID", aftAutoInc, 2, -2, 0, kI64Max, false},
       {{gen, 0}, {gen, -2}, {gen, -4}},
       -4},
      {"Int8: explicit negative with a descending sequence",
       {u"ID", aftAutoIncShortint, 0, -1, 0, 100, false},
       {{gen, -1}, {-10, -10}, {gen, -11}, {-3, -3}, {gen, -12}},
       -12},
      {"Int8: stops at 127 (declared max 2^63 - 1); each refused step is kept",
       {u"ID", aftAutoIncShortint, 126, 1, 0, kI64Max, false},
       {{gen, 127}, {gen, kOverflow}, {gen, kOverflow}},
       129},
      {"Int8: a descending sequence stops at -128",
       {u"ID", aftAutoIncShortint, -127, -1, 0, 100, false},
       {{gen, -128}, {gen, kOverflow}},
       -129},
      {"Int8: a descending cycling sequence restarts at its maximum",
       {u"ID", aftAutoIncShortint, -127, -1, 0, 100, true},
       {{gen, -128}, {gen, 100}, {gen, 99}},
       99},
      {"Int16: explicit -300 read with its sign",
       {u"ID", aftAutoIncSmallint, 0, 1, 0, kI64Max, false},
       {{-300, -300}, {gen, 1}, {32767, 32767}, {gen, kOverflow}},
       32768},
      {"Int64: the sum passing Int64 raises kErrSequenceOverflow, LastValue kept",
       {u"ID", aftAutoIncLargeint, kI64Max - 1, 1, 0, kI64Max, false},
       {{gen, kI64Max}, {gen, kOverflow}, {gen, kOverflow}},
       kI64Max},
      {"Int64: the sum passing Int64 cycles to MinValue",
       {u"ID", aftAutoIncLargeint, kI64Max, 1, -3, kI64Max, true},
       {{gen, -3}, {gen, -2}},
       -2},
      {"Int64: descending past the Int64 minimum",
       {u"ID", aftAutoIncLargeint, kI64Min + 1, -1, 0, kI64Max, false},
       {{gen, kI64Min}, {gen, kOverflow}},
       kI64Min},
      {"UInt8: 200 given is taken as 200",
       {u"ID", aftAutoIncByte, 0, 1, 0, kI64Max, false},
       {{200, 200}, {gen, 201}},
       201},
      {"UInt8: stops at 255, never 0 again",
       {u"ID", aftAutoIncByte, 253, 1, 0, kI64Max, false},
       {{gen, 254}, {gen, 255}, {gen, kOverflow}, {gen, kOverflow}},
       257},
      {"UInt8: cycles after 255 to MinValue",
       {u"ID", aftAutoIncByte, 254, 1, 1, kI64Max, true},
       {{gen, 255}, {gen, 1}, {gen, 2}},
       2},
      {"UInt8: cycling without a value to restart at (MinValue 300)",
       {u"ID", aftAutoIncByte, 255, 1, 300, kI64Max, true},
       {{gen, kOverflow}},
       255},
      {"UInt8: a descending sequence stops at 0",
       {u"ID", aftAutoIncByte, 2, -1, 0, kI64Max, false},
       {{gen, 1}, {gen, 0}, {gen, kOverflow}},
       -1},
      {"UInt16: cycles at the declared maximum 1000",
       {u"ID", aftAutoIncWord, 998, 1, 5, 1000, true},
       {{gen, 999}, {gen, 1000}, {gen, 5}},
       5},
      {"UInt16: 65535 given, then the bound",
       {u"ID", aftAutoIncWord, 0, 1, 0, kI64Max, false},
       {{65535, 65535}, {gen, kOverflow}},
       65536},
      {"UInt32: 4000000000 given is read unsigned",
       {u"ID", aftAutoIncCardinal, 0, 1, 0, kI64Max, false},
       {{4000000000LL, 4000000000LL}, {gen, 4000000001LL}},
       4000000001LL},
      {"UInt32: stops at 2^32 - 1",
       {u"ID", aftAutoIncCardinal, 4294967294LL, 1, 0, kI64Max, false},
       {{gen, 4294967295LL}, {gen, kOverflow}},
       4294967296LL},
      {"Int32: increment 5 goes on from an explicit value",
       {u"ID", aftAutoIncInteger, 7, 5, 0, kI64Max, false},
       {{gen, 12}, {100, 100}, {gen, 105}},
       105},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    data_.FreeAllTableData();
    TKVTTableData& t = make_table({c.column});
    const TKVTFieldDef& f = *t.FieldDefs().GetDef(1);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE(i);
      std::vector<std::byte> rec = blank_record(t);
      if (step.given) {
        write_field(rec, f, *step.given);
        SetFieldNull(rec.data(), 1, false);
      }
      if (!step.expect) {
        EXPECT_KVT_ERROR(t.FieldManager()->ApplyAutoIncValuesToRecordBuffer(&s1_, rec.data()),
                         kErrSequenceOverflow);
        continue;
      }
      t.FieldManager()->ApplyAutoIncValuesToRecordBuffer(&s1_, rec.data());
      EXPECT_FALSE(IsFieldNull(rec.data(), 1));
      EXPECT_EQ(read_field(rec, f), *step.expect);
      EXPECT_EQ(t.SequenceManager()->GetLastVal(&s1_, sequence_id(t, 1)), *step.expect);
      EXPECT_EQ(read_field(rec, *t.FieldDefs().GetDef(0)), 7);  // N untouched
      EXPECT_FALSE(IsFieldNull(rec.data(), 0));
    }
    if (c.last_after) {
      EXPECT_EQ(t.SequenceManager()->GetSequenceDef(sequence_id(t, 1))->FLastValue, *c.last_after);
    }
  }
}

// Two autoincrement columns: each has its own sequence; when the second
// fails, the first keeps the value it got and the error ends the call.
TEST_F(FieldManagerTest, FailureOfALaterFieldKeepsEarlierValues) {
  TKVTTableData& t = make_table({{u"A", aftAutoIncInteger, 40, 1, 0, kI64Max, false},
                                 {u"B", aftAutoIncByte, 255, 1, 0, kI64Max, false}});
  ASSERT_NE(sequence_id(t, 1), sequence_id(t, 2));
  std::vector<std::byte> rec = blank_record(t);
  EXPECT_KVT_ERROR(t.FieldManager()->ApplyAutoIncValuesToRecordBuffer(&s1_, rec.data()),
                   kErrSequenceOverflow);
  EXPECT_EQ(read_field(rec, *t.FieldDefs().GetDef(1)), 41);
  EXPECT_FALSE(IsFieldNull(rec.data(), 1));
  EXPECT_TRUE(IsFieldNull(rec.data(), 2));
}

// A table without autoincrement fields: the record stays as it was.
TEST_F(FieldManagerTest, RecordWithoutAutoincFieldsIsLeftAlone) {
  TKVTTableData& t = make_table({});
  std::vector<std::byte> rec = blank_record(t);
  SetFieldNull(rec.data(), 0, true);
  const std::vector<std::byte> before = rec;
  t.FieldManager()->ApplyAutoIncValuesToRecordBuffer(&s1_, rec.data());
  EXPECT_EQ(rec, before);
}

// Definitions from a damaged stream: an autoincrement field of a non-integer
// storage type, and a sequence whose type is wider than its field's.
TEST_F(FieldManagerTest, DamagedDefinitionsGiveEngineErrors) {
  {
    TKVTTableData& t = make_table({{u"ID", aftAutoIncInteger, 0, 1, 0, kI64Max, false}});
    TKVTFieldDef& f = *t.FieldManager()->FFieldDefs.GetDef(1);
    f.FBaseFieldType = bftDouble;
    std::vector<std::byte> rec = blank_record(t);
    EXPECT_KVT_ERROR(t.FieldManager()->ApplyAutoIncValuesToRecordBuffer(&s1_, rec.data()),
                     kErrAutoincStorageType);
  }
  TKVTTableData& t = make_table({{u"B", aftAutoIncByte, 255, 1, 0, kI64Max, false}}, u"U");
  t.SequenceManager()->GetSequenceDef(sequence_id(t, 1))->FDataType = bftSignedInt64;
  std::vector<std::byte> rec = blank_record(t);
  EXPECT_KVT_ERROR(t.FieldManager()->ApplyAutoIncValuesToRecordBuffer(&s1_, rec.data()),
                   kErrSequenceOverflow);
  EXPECT_TRUE(IsFieldNull(rec.data(), 1));
}

// ---------------------------------------------------------------------------
// Sequence manager

TEST_F(FieldManagerTest, LastValuesArePerSession) {
  TKVTTableData& t = make_table({{u"ID", aftAutoIncInteger, 0, 1, 0, kI64Max, false}});
  TKVTBaseSequenceManager& m = *t.SequenceManager();
  const std::int32_t id = sequence_id(t, 1);
  EXPECT_EQ(m.GetNextVal(&s1_, id), 1);
  EXPECT_EQ(m.GetNextVal(&s2_, id), 2);
  EXPECT_EQ(m.GetLastVal(&s1_, id), 1);
  EXPECT_EQ(m.GetLastVal(&s2_, id), 2);
  // A session that never got a value has none, whatever the others did.
  EXPECT_KVT_ERROR(m.GetLastVal(&s3_, id), kErrNoSessionLastValue);
  EXPECT_KVT_ERROR(m.GetLastVal(nullptr, id), kErrNoSessionLastValue);
  // A value given, even one behind the sequence, is the session's last.
  m.GetNextVal(&s1_, id, -5);
  EXPECT_EQ(m.GetLastVal(&s1_, id), -5);
  EXPECT_EQ(m.GetSequenceDef(id)->FLastValue, 2);
  // Without a session the sequence still moves.
  EXPECT_EQ(m.GetNextVal(nullptr, id), 3);
  EXPECT_EQ(m.GetLastVal(&s2_, id), 2);
}

// A renamed table keeps its sequence's name; a new table of the old name
// gets a sequence of the same name. A session's last value of one is not
// the other's.
TEST_F(FieldManagerTest, LastValueBelongsToTheSequenceNotItsName) {
  TKVTTableData& renamed = make_table({{u"ID", aftAutoIncInteger, 0, 1, 0, kI64Max, false}});
  renamed.SetTableName(u"Old");
  TKVTTableData& fresh = make_table({{u"ID", aftAutoIncInteger, 100, 1, 0, kI64Max, false}});
  const TKVTSequenceDef& a = *renamed.SequenceManager()->GetSequenceDef(sequence_id(renamed, 1));
  const TKVTSequenceDef& b = *fresh.SequenceManager()->GetSequenceDef(sequence_id(fresh, 1));
  ASSERT_EQ(a.Name(), b.Name());
  ASSERT_NE(a.ObjectID(), b.ObjectID());
  EXPECT_EQ(renamed.SequenceManager()->GetNextVal(&s1_, a.ObjectID()), 1);
  EXPECT_KVT_ERROR(fresh.SequenceManager()->GetLastVal(&s1_, b.ObjectID()),
                   kErrNoSessionLastValue);
  EXPECT_EQ(fresh.SequenceManager()->GetNextVal(&s1_, b.ObjectID()), 101);
  EXPECT_EQ(renamed.SequenceManager()->GetLastVal(&s1_, a.ObjectID()), 1);
}

// The session's last value is kept under the sequence's current name and
// id, also when they change between two values (the name is built once
// and kept across rows).
TEST_F(FieldManagerTest, LastValueFollowsARenamedSequence) {
  struct Case {
    const char* what;
    std::u16string name;  // empty: keep the name
    std::int32_t id_step;
  };
  const Case cases[] = {
      {"same length, other name", u"$S_Autoinc$T$XY", 0},
      {"old name followed by its old suffix", u"", 0},
      {"other object id", u"", 1000},
  };
  test::TestSession* const sessions[] = {&s1_, &s2_, &s3_};
  static_assert(std::size(cases) == std::size(sessions));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    TKVTTableData& t = make_table({{u"ID", aftAutoIncInteger, 0, 1, 0, kI64Max, false}});
    TKVTBaseSequenceManager& m = *t.SequenceManager();
    TKVTSequenceDef& def = *m.GetSequenceDef(sequence_id(t, 1));
    test::TestSession& session = *sessions[i];
    ASSERT_EQ(m.GetNextVal(&session, def.ObjectID()), 1);
    const std::u16string old_key = session_sequence_value_name(def);
    if (!c.name.empty()) {
      ASSERT_EQ(c.name.size(), def.Name().size());
      def.SetName(c.name);
    } else if (c.id_step == 0) {
      def.SetName(old_key);  // the old name with the old "#id" behind it
    }
    def.SetObjectID(def.ObjectID() + c.id_step);
    EXPECT_EQ(m.GetNextVal(&session, def.ObjectID()), 2);
    EXPECT_EQ(m.GetLastVal(&session, def.ObjectID()), 2);
    m.GetNextVal(&session, def.ObjectID(), 7);
    EXPECT_EQ(m.GetLastVal(&session, def.ObjectID()), 7);
    EXPECT_EQ(session.NamedObjectCount(), 2);  // the old key's entry and the current one
  }
}

TEST_F(FieldManagerTest, UnknownSequenceIdsRaiseEachOperationsCode) {
  TKVTTableData& t = make_table({{u"ID", aftAutoIncInteger, 0, 1, 0, kI64Max, false}});
  TKVTBaseSequenceManager& m = *t.SequenceManager();
  constexpr std::int32_t kMissing = 9999;
  EXPECT_KVT_ERROR(m.GetNextVal(&s1_, kMissing), kErrNextValSequenceNotFound);
  EXPECT_KVT_ERROR(m.GetNextVal(&s1_, kMissing, 5), kErrExplicitValSequenceNotFound);
  EXPECT_KVT_ERROR(m.GetLastVal(&s1_, kMissing), kErrLastValSequenceNotFound);
  EXPECT_KVT_ERROR(m.GetSequenceDef(kMissing), kErrSequenceDefNotFound);
  try {
    m.GetNextVal(&s1_, kMissing);
  } catch (const EKVTException& e) {
    EXPECT_EQ(std::string(e.what()), "Sequence #9999 not found - Native error: 30010");
  }
  EXPECT_EQ(s1_.NamedObjectCount(), 0);
}

TEST_F(FieldManagerTest, GetOrCreateFindsByNameOrAddsWithANewObjectId) {
  TKVTTableData& t = make_table({{u"ID", aftAutoIncInteger, 0, 1, 0, kI64Max, false}});
  TKVTBaseSequenceManager& m = *t.SequenceManager();
  TKVTSequenceDef* existing = m.GetSequenceDef(sequence_id(t, 1));
  EXPECT_EQ(m.GetOrCreateSequenceDefByName(u"$s_autoinc$t$id"), existing);
  const std::int32_t next_id = static_cast<std::int32_t>(data_.LastObjectId()) + 1;
  TKVTSequenceDef* created = m.GetOrCreateSequenceDefByName(u"Other");
  EXPECT_EQ(created->Name(), u"Other");
  EXPECT_EQ(created->ObjectID(), next_id);
  EXPECT_EQ(m.FSequenceDefs.Count(), 2);
  EXPECT_EQ(m.GetOrCreateSequenceDefByName(u"OTHER"), created);
}

// ---------------------------------------------------------------------------
// Generated names

TEST_F(FieldManagerTest, GeneratedNamesAndTheirClashSuffix) {
  TKVTTableData& t = make_table({});
  TKVTBaseSequenceManager& m = *t.SequenceManager();
  EXPECT_EQ(m.GenerateSequenceName(true, u"ID", u"Flights"), u"$S_Autoinc$Flights$ID");
  EXPECT_EQ(m.GenerateSequenceName(false, u"ID", u"Flights"), u"$S_Linked$Flights$ID");

  // Taken (letter case does not matter): the name and a number 0..65534.
  m.FSequenceDefs.AddCreated()->SetName(u"$s_autoinc$FLIGHTS$id");
  const std::u16string base = u"$S_Autoinc$Flights$ID";
  engine_random_seed(7);
  const std::u16string first = m.GenerateSequenceName(true, u"ID", u"Flights");
  ASSERT_GT(first.size(), base.size());
  ASSERT_EQ(first.substr(0, base.size()), base);
  const std::u16string digits = first.substr(base.size());
  std::int64_t suffix = 0;
  for (char16_t ch : digits) {
    ASSERT_TRUE(ch >= u'0' && ch <= u'9') << static_cast<int>(ch);
    suffix = suffix * 10 + (ch - u'0');
  }
  EXPECT_LE(suffix, 65534);
  engine_random_seed(7);
  EXPECT_EQ(m.GenerateSequenceName(true, u"ID", u"Flights"), first);

  // When the first draw is taken too, the next draw is used.
  m.FSequenceDefs.AddCreated()->SetName(first);
  engine_random_seed(7);
  const std::u16string second = m.GenerateSequenceName(true, u"ID", u"Flights");
  EXPECT_NE(second, first);
  EXPECT_EQ(second.substr(0, base.size()), base);
}

// A column dropped and added again: the table makes its sequence under a
// suffixed name, and the field names the new sequence.
TEST_F(FieldManagerTest, AutoincSequenceOfAClashingColumnGetsASuffix) {
  test::TestTableData& t = make_table({{u"ID", aftAutoIncInteger, 0, 1, 0, kI64Max, false}});
  const std::int32_t old_id = sequence_id(t, 1);
  t.CreateAutoincSequences();  // the field's sequence name is now taken
  const TKVTSequenceDefs& seqs = t.SequenceManager()->FSequenceDefs;
  ASSERT_EQ(seqs.Count(), 2);
  const TKVTSequenceDef& added = *seqs.GetDef(1);
  EXPECT_NE(added.Name(), u"$S_Autoinc$T$ID");
  EXPECT_EQ(added.Name().substr(0, 15), u"$S_Autoinc$T$ID");
  EXPECT_EQ(sequence_id(t, 1), added.ObjectID());
  EXPECT_NE(old_id, added.ObjectID());
}

}  // namespace
}  // namespace field_manager_test
}  // namespace kvt

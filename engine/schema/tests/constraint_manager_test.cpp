// The constraint manager against a table double: linking by name (each
// kind's error for a missing field or index), generated names, the key
// constraints of indexes, foreign-key actions, and CHECK bounds of another
// type than their field, which compare as in their common type whether or
// not they convert exactly (an Int64 bound on a byte field, a fractional
// double bound on an integer field, a UTF-16 bound on an 8-bit text field).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/schema/KVTConstraintDefs.h"
#include "engine/schema/KVTFieldDefs.h"
#include "engine/schema/KVTIndexDefs.h"
#include "engine/schema/record_buffer.h"
#include "engine/schema/table_managers.h"
#include "engine/schema/tests/schema_test_doubles.h"

namespace kvt {
namespace constraint_manager_test {
namespace {

// Fields B (byte), I (integer), S (varchar 10), W (wide varchar 10) with
// object ids 11..14; index IX_I (id 21) over I; a record with every field
// NULL.
class Table final : public ConstraintTable {
 public:
  Table() {
    const struct {
      const char16_t* name;
      TKVTAdvancedFieldType type;
      std::int32_t size;
    } fields[] = {{u"B", aftByte, 0}, {u"I", aftInteger, 0}, {u"S", aftString, 10},
                  {u"W", aftWideString, 10}};
    std::int32_t id = 11;
    for (const auto& f : fields) {
      TKVTFieldDef* d = FFields.AddCreated();
      d->SetName(f.name);
      d->SetFieldDefDataType(f.type, f.size);
      d->SetObjectID(id++);
    }
    FFields.RecalcFieldOffsets();
    TKVTIndexDef* ix = FIndexes.AddCreated();
    ix->SetName(u"IX_I");
    ix->SetColumnCount(1);
    ix->GetIndexColumn(0).SetFieldName(u"I");
    ix->SetObjectID(21);
    const TKVTFieldDef* last = FFields.GetDef(FFields.Count() - 1);
    record.assign(static_cast<std::size_t>(last->FMemoryOffset + last->FMemoryDataSize),
                  std::byte{0});
    for (std::int32_t f = 0; f < FFields.Count(); ++f) SetFieldNull(record.data(), f, true);
  }
  const TKVTFieldDefs& ConstraintFieldDefs() const override { return FFields; }
  const TKVTIndexDefs* ConstraintIndexDefs() const override { return &FIndexes; }
  const std::u16string& ConstraintTableName() const override { return FName; }
  std::int32_t NewConstraintObjectId() override { return next_id++; }
  bool IsUniqueConstraintFailed(TKVTCursor&, std::int32_t, std::int32_t, const std::byte*,
                                const std::byte*, bool, const TKVTRecordID&) override {
    return duplicate;
  }
  bool IsForeignKeyConstraintFailed(TKVTCursor&, const TKVTConstraintDefForeignKey&) override {
    return missing_parent;
  }

  void set(std::int32_t field, const TKVTVariant& v) {
    SetFieldDataToRecordBuffer(field, FFields, v.IsNull() ? nullptr : v.PData(), record.data(),
                               static_cast<std::int64_t>(record.size()));
  }

  TKVTFieldDefs FFields;
  TKVTIndexDefs FIndexes;
  std::u16string FName = u"T";
  std::int32_t next_id = 100;
  bool duplicate = false;
  bool missing_parent = false;
  std::vector<std::byte> record;
};

// The native error of the check of the table's record; 0 when it holds.
std::int32_t check(TKVTBaseConstraintManager& m, Table& t, bool SkipFK = false) {
  test::TestCursor cursor;
  try {
    m.CheckConstraints(cursor, 1, t.record.data(), nullptr, true, TKVTRecordID{}, SkipFK);
  } catch (const EKVTException& e) {
    return e.NativeError();
  }
  return 0;
}

TEST(ConstraintManager, LinkingReportsEachKindsMissingFieldOrIndex) {
  Table t;
  struct Case {
    const char* what;
    void (*fill)(TKVTConstraintDefs&);
    std::int32_t code;
  };
  const Case cases[] = {
      {"pk index", [](TKVTConstraintDefs& d) { d.AddPK()->FIndexName = u"NONE"; },
       kErrLinkPrimaryKeyIndex},
      {"pk field",
       [](TKVTConstraintDefs& d) {
         auto* k = d.AddPK();
         k->FIndexName = u"IX_I";
         k->Columns.push_back({u"NONE", 0});
       },
       kErrLinkPrimaryKeyField},
      {"unique index", [](TKVTConstraintDefs& d) { d.AddUnique()->FIndexName = u"NONE"; },
       kErrLinkUniqueIndex},
      {"unique field",
       [](TKVTConstraintDefs& d) {
         auto* k = d.AddUnique();
         k->FIndexName = u"ix_i";  // names compare without case
         k->Columns.push_back({u"NONE", 0});
       },
       kErrLinkUniqueField},
      {"fk field", [](TKVTConstraintDefs& d) { d.AddFK()->Columns.push_back({u"NONE", 0}); },
       kErrLinkForeignKeyField},
      {"not null", [](TKVTConstraintDefs& d) { d.AddNotNull()->FColumnName = u"NONE"; },
       kErrLinkConstraintField},
      {"check", [](TKVTConstraintDefs& d) { d.AddCheck()->FColumnName = u"NONE"; },
       kErrLinkConstraintField},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TKVTBaseConstraintManager m(&t);
    k.fill(m.FConstraintDefs);
    EXPECT_KVT_ERROR(m.LinkObjectIds(), k.code);
  }
  TKVTBaseConstraintManager m(&t);
  TKVTConstraintDefUnique* key = m.FConstraintDefs.AddUnique();
  key->FIndexName = u"IX_I";
  key->Columns.push_back({u"I", 0});
  m.FConstraintDefs.AddNotNull()->FColumnName = u"s";
  EXPECT_TRUE(m.Empty());
  m.LinkObjectIds();
  EXPECT_FALSE(m.Empty());
  EXPECT_EQ(key->FIndexObjectID, 21);
  EXPECT_EQ(key->Columns[0].ColumnObjectID, 12);
  EXPECT_EQ(static_cast<TKVTConstraintDefNotNull*>(m.FConstraintDefs.GetDef(1))->FColumnObjectID,
            13);
}

TEST(ConstraintManager, NamesKeysOfIndexesAndForeignKeyActions) {
  Table t;
  TKVTBaseConstraintManager m(&t);
  m.FConstraintDefs.AddCheck()->FColumnName = u"I";
  m.FConstraintDefs.AddCheck()->FColumnName = u"I";
  m.FConstraintDefs.AddFK();
  m.LinkObjectIds();
  m.FillConstraintAutoNames();
  EXPECT_EQ(m.FConstraintDefs.GetDef(0)->Name(), u"$C_Check$I");
  EXPECT_EQ(m.FConstraintDefs.GetDef(1)->Name().substr(0, 10), u"$C_Check$I");
  EXPECT_GT(m.FConstraintDefs.GetDef(1)->Name().size(), 10u);
  EXPECT_EQ(m.FConstraintDefs.GetDef(2)->Name().substr(0, 12), u"FOREIGN_KEY_");
  m.FConstraintDefs.AddPK();
  EXPECT_KVT_ERROR(m.FillConstraintAutoNames(), kErrUnnamedKeyConstraint);
  m.FConstraintDefs.Delete(3);

  // A unique index brings its constraint, linked, with a new id; a plain
  // index nothing; dropping removes only that index's constraint.
  TKVTIndexDef unique;
  unique.Assign(*t.FIndexes.GetDef(0));
  unique.FUnique = 255;
  m.AddConstraintFromIndex(unique);
  ASSERT_EQ(m.FConstraintDefs.Count(), 4);
  const auto* key = static_cast<const TKVTConstraintDefUnique*>(m.FConstraintDefs.GetDef(3));
  EXPECT_EQ(key->ConstraintType(), ctUnique);
  EXPECT_EQ(key->Name(), u"IX_I");
  EXPECT_EQ(key->ObjectID(), 100);
  EXPECT_EQ(key->Columns.at(0).ColumnObjectID, 12);
  TKVTIndexDef plain;
  plain.Assign(*t.FIndexes.GetDef(0));
  m.AddConstraintFromIndex(plain);
  EXPECT_EQ(m.FConstraintDefs.Count(), 4);
  m.DeleteConstraintForIndexID(99);
  EXPECT_EQ(m.FConstraintDefs.Count(), 4);
  m.DeleteConstraintForIndexID(21);
  EXPECT_EQ(m.FConstraintDefs.Count(), 3);

  // The action a referenced table keeps, named after the key; a second one
  // of the same key gets a unique name.
  TKVTConstraintDefForeignKey fk;
  fk.SetName(u"FK_X");
  fk.SetObjectID(7);
  fk.Columns.push_back({u"I", 12});
  fk.FDeleteAction = cfkaCascade;
  fk.FMatchType = cfkmtFull;
  const bool was_empty = m.Empty();
  TKVTConstraintDefForeignKeyAction* a = m.AddForeignKeyAction(fk, u"CHILD", 55);
  EXPECT_EQ(a->Name(), u"FK_X_Action");
  EXPECT_EQ(a->ObjectID(), 101);
  EXPECT_EQ(a->FReferencedTableName, u"CHILD");
  EXPECT_EQ(a->FReferencedTableObjectID, 55);
  EXPECT_EQ(a->FReferencedFKName, u"FK_X");
  EXPECT_EQ(a->FReferencedFKObjectID, 7);
  EXPECT_EQ(a->Columns, fk.Columns);
  EXPECT_EQ(a->FDeleteAction, cfkaCascade);
  EXPECT_EQ(a->FMatchType, cfkmtFull);
  EXPECT_EQ(m.Empty(), was_empty);
  EXPECT_EQ(m.AddForeignKeyAction(fk, u"CHILD", 55)->Name().substr(0, 12), u"FK_X_Action_");
}

// Bounds of another type than their field compare as in their common type.
TEST(ConstraintManager, BoundsOfAnotherTypeCompareInTheCommonType) {
  struct Case {
    const char* what;
    std::int32_t field;
    void (*bound)(TKVTVariant&);
    bool is_min;
    void (*value)(TKVTVariant&);
    std::int32_t code;
  };
  const Case cases[] = {
      {"int64 max on byte, inside", 0, [](TKVTVariant& b) { b.SetAsInt64(200); }, false,
       [](TKVTVariant& v) { v.SetAsByte(200); }, 0},
      {"int64 max on byte, above", 0, [](TKVTVariant& b) { b.SetAsInt64(200); }, false,
       [](TKVTVariant& v) { v.SetAsByte(201); }, kErrCheckAboveMaxValue},
      {"int64 max beyond a byte", 0, [](TKVTVariant& b) { b.SetAsInt64(1000); }, false,
       [](TKVTVariant& v) { v.SetAsByte(255); }, 0},
      {"int64 min below a byte", 0, [](TKVTVariant& b) { b.SetAsInt64(-5); }, true,
       [](TKVTVariant& v) { v.SetAsByte(0); }, 0},
      {"fractional min on integer, 1", 1, [](TKVTVariant& b) { b.SetAsDouble(1.5); }, true,
       [](TKVTVariant& v) { v.SetAsInteger(1); }, kErrCheckBelowMinValue},
      {"fractional min on integer, 2", 1, [](TKVTVariant& b) { b.SetAsDouble(1.5); }, true,
       [](TKVTVariant& v) { v.SetAsInteger(2); }, 0},
      {"fractional max on integer", 1, [](TKVTVariant& b) { b.SetAsDouble(-0.5); }, false,
       [](TKVTVariant& v) { v.SetAsInteger(0); }, kErrCheckAboveMaxValue},
      {"whole double max on integer", 1, [](TKVTVariant& b) { b.SetAsDouble(7); }, false,
       [](TKVTVariant& v) { v.SetAsInteger(7); }, 0},
      {"wide min on text", 2, [](TKVTVariant& b) { b.SetAsWideString(u"B"); }, true,
       [](TKVTVariant& v) { v.SetAsString("b"); }, kErrCheckBelowMinValue},
      {"wide min on text, above", 2, [](TKVTVariant& b) { b.SetAsWideString(u"B"); }, true,
       [](TKVTVariant& v) { v.SetAsString("Ba"); }, 0},
      {"wide bound outside the code page", 2, [](TKVTVariant& b) { b.SetAsWideString(u"\u4e2d"); },
       false, [](TKVTVariant& v) { v.SetAsString("zz"); }, 0},
      {"text max on wide", 3, [](TKVTVariant& b) { b.SetAsString("m"); }, false,
       [](TKVTVariant& v) { v.SetAsWideString(u"n"); }, kErrCheckAboveMaxValue},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Table t;
    TKVTBaseConstraintManager m(&t);
    TKVTConstraintDefCheck* c = m.FConstraintDefs.AddCheck();
    c->SetName(u"C");
    c->FColumnName = t.FFields.GetDef(k.field)->Name();
    k.bound(k.is_min ? c->FMinValue : c->FMaxValue);
    m.LinkObjectIds();
    TKVTVariant v(t.FFields.GetDef(k.field)->FBaseFieldType);
    k.value(v);
    t.set(k.field, v);
    EXPECT_EQ(check(m, t), k.code);
    // The same answer again, from the resolved form.
    EXPECT_EQ(check(m, t), k.code);
  }
}

// Checks go in list order; SkipFKCheck skips only foreign keys; a NULL
// passes a CHECK and a UNIQUE but not a NOT NULL or a PRIMARY KEY column.
TEST(ConstraintManager, ListOrderNullsAndSkippedForeignKeys) {
  Table t;
  TKVTBaseConstraintManager m(&t);
  TKVTConstraintDefForeignKey* fk = m.FConstraintDefs.AddFK();
  fk->SetName(u"FK");
  TKVTConstraintDefUnique* uq = m.FConstraintDefs.AddUnique();
  uq->SetName(u"UQ");
  uq->FIndexName = u"IX_I";
  uq->Columns.push_back({u"I", 0});
  TKVTConstraintDefCheck* ck = m.FConstraintDefs.AddCheck();
  ck->FColumnName = u"I";
  ck->FMaxValue.SetAsInteger(5);
  TKVTConstraintDefNotNull* nn = m.FConstraintDefs.AddNotNull();
  nn->FColumnName = u"B";
  m.LinkObjectIds();
  m.FillConstraintAutoNames();

  t.missing_parent = true;
  t.duplicate = true;
  EXPECT_EQ(check(m, t), kErrForeignKeyViolated);
  EXPECT_EQ(check(m, t, true), kErrUniqueConstraintDuplicate);
  t.duplicate = false;
  EXPECT_EQ(check(m, t, true), kErrNotNullViolated);  // I NULL passes the CHECK
  TKVTVariant b(bftUnsignedInt8), i(bftSignedInt32);
  b.SetAsByte(1);
  t.set(0, b);
  EXPECT_EQ(check(m, t, true), 0);
  i.SetAsInteger(6);
  t.set(1, i);
  EXPECT_EQ(check(m, t, true), kErrCheckAboveMaxValue);

  // A PRIMARY KEY column refuses NULL before the key is looked up.
  TKVTBaseConstraintManager pk_only(&t);
  TKVTConstraintDefPrimary* pk = pk_only.FConstraintDefs.AddPK();
  pk->SetName(u"PK");
  pk->FIndexName = u"IX_I";
  pk->Columns.push_back({u"W", 0});
  pk_only.LinkObjectIds();
  EXPECT_EQ(check(pk_only, t), kErrPrimaryKeyNull);
  // A column whose field went away.
  pk->Columns[0].ColumnObjectID = 999;
  EXPECT_EQ(check(pk_only, t), kErrPrimaryKeyFieldNotFound);
}

}  // namespace
}  // namespace constraint_manager_test
}  // namespace kvt

// The component-level definitions and the conversions between the
// framework's, the component's and the engine's descriptions of a table:
// the type table both ways (the lossy round trips included), sizes, NOT
// NULL and CHECK, key constraints from indexes, index options and column
// lists, foreign keys, and the version text.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/components/KVTMain.h"
#include "engine/components/adv_definitions.h"
#include "engine/components/definition_mapping.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/format_settings.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"

namespace kvt {
namespace definition_mapping_test {
namespace {

using test::code_of;

struct TypeCase {
  TFieldType framework;
  std::int32_t size;
  TKVTAdvancedFieldType engine;  // aftUnknown: refused with 30289
  std::int32_t engine_size;
  TFieldType back;
};

// Each framework type is checked in both directions, and the expected sizes show that the engine
// size is the one that comes back. The lossy rows, such as ftWideString returning as the same type
// while ftFixedWideChar returns as ftWideString, are spelled out row by row.
TEST(DefinitionMapping, FrameworkTypesBecomeEngineTypesAndBack) {
  const TypeCase cases[] = {
      {ftFixedChar, 5, aftChar, 5, ftFixedChar},
      {ftGuid, 10, aftChar, 38, ftFixedChar},  // a GUID is CHAR(38) whatever its size
      {ftString, 30, aftString, 30, ftString},
      {ftWideString, 7, aftWideChar, 7, ftWideString},  // fixed width, and back the same
      {ftFixedWideChar, 7, aftWideChar, 7, ftWideString},
      {ftShortint, 0, aftShortint, 0, ftShortint},
      {ftSmallint, 0, aftSmallint, 0, ftSmallint},
      {ftInteger, 0, aftInteger, 0, ftInteger},
      {ftLargeint, 0, aftLargeint, 0, ftLargeint},
      {ftByte, 0, aftByte, 0, ftByte},
      {ftWord, 0, aftWord, 0, ftWord},
      {ftLongWord, 0, aftCardinal, 0, ftLongWord},
      {ftAutoInc, 0, aftAutoInc, 0, ftAutoInc},
      {ftFloat, 0, aftDouble, 0, ftFloat},
      {ftBoolean, 0, aftBoolean, 0, ftBoolean},
      {ftCurrency, 0, aftCurrency, 0, ftCurrency},
      {ftDate, 0, aftDate, 0, ftDate},
      {ftTime, 0, aftTime, 0, ftTime},
      {ftDateTime, 0, aftDateTime, 0, ftDateTime},
      {ftTimeStamp, 0, aftTimeStamp, 0, ftTimeStamp},
      {ftBytes, 16, aftBytes, 16, ftBytes},
      {ftVarBytes, 16, aftVarBytes, 16, ftVarBytes},
      {ftBlob, 0, aftBlob, 0, ftBlob},
      {ftParadoxOle, 0, aftBlob, 0, ftBlob},
      {ftTypedBinary, 0, aftBlob, 0, ftBlob},
      {ftDBaseOle, 0, aftBlob, 0, ftBlob},
      {ftGraphic, 0, aftGraphic, 0, ftGraphic},
      {ftMemo, 0, aftMemo, 0, ftMemo},
      {ftFmtMemo, 0, aftFormattedMemo, 0, ftFmtMemo},
      {ftWideMemo, 0, aftWideMemo, 0, ftWideMemo},
      {ftBCD, 0, aftUnknown, 0, ftUnknown},
      {ftFMTBcd, 0, aftUnknown, 0, ftUnknown},
      {ftExtended, 0, aftUnknown, 0, ftUnknown},
      {ftVariant, 0, aftUnknown, 0, ftUnknown},
      {ftUnknown, 0, aftUnknown, 0, ftUnknown},
  };
  // A single row exercises three conversions: framework to advanced, framework to engine, and
  // advanced back to framework.
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.framework));
    dbf::FieldDefs fw;
    // Required is set true so that each conversion can be seen to carry the flag along.
    fw.Add(u"F", c.framework, c.size, true);
    TKVTAdvFieldDefs adv;
    TKVTFieldDefs engine;
    // Both forward conversions must refuse an unsupported type with the same code. Nothing is
    // produced that could be converted back, so the row ends here.
    if (c.engine == aftUnknown) {
      EXPECT_EQ(code_of([&] { DBFieldDefsToAdvFieldDefs(fw, adv); }), kErrUnknownFieldType);
      EXPECT_EQ(code_of([&] { DBFieldDefsToKVTFieldDefs(fw, engine); }), kErrUnknownFieldType);
      continue;
    }
    DBFieldDefsToAdvFieldDefs(fw, adv);
    ASSERT_EQ(adv.Count(), 1);
    EXPECT_EQ(adv.Items(0).DataType, c.engine);
    EXPECT_EQ(adv.Items(0).Size, c.engine_size);
    EXPECT_TRUE(adv.Items(0).Required);
    DBFieldDefsToKVTFieldDefs(fw, engine);
    EXPECT_EQ(engine.GetDef(0)->FAdvancedFieldType, c.engine);
    EXPECT_EQ(engine.GetDef(0)->FFieldSize, c.engine_size);
    dbf::FieldDefs back;
    // The way back starts from the advanced definitions, not the framework list. For example,
    // ftParadoxOle becomes aftBlob and returns as ftBlob.
    AdvFieldDefsToDBFieldDefs(adv, back);
    EXPECT_EQ(back[0].DataType, c.back);
    // The size that comes back is the engine size, not the declared one. A GUID declared with size
    // 10 therefore returns as ftFixedChar of size 38.
    EXPECT_EQ(back[0].Size, c.engine_size);
    EXPECT_TRUE(back[0].Required);
  }
  // Engine types that no framework type produces, and where they land.
  const std::pair<TKVTAdvancedFieldType, TFieldType> engine_only[] = {
      {aftWideString, ftWideString},   {aftAutoIncShortint, ftAutoInc},
      {aftAutoIncSmallint, ftAutoInc}, {aftAutoIncInteger, ftAutoInc},
      {aftAutoIncByte, ftAutoInc},     {aftAutoIncWord, ftAutoInc},
      {aftAutoIncCardinal, ftAutoInc}, {aftAutoIncLargeint, ftLargeint},
      {aftSingle, ftFloat},            {aftExtended, ftFloat},
      {aftUnknown, ftUnknown}};
  // These engine types are added straight to the advanced definitions, because no framework type
  // produces them. Only the framework type each one lands on is checked.
  for (const auto& [engine, fw] : engine_only) {
    SCOPED_TRACE(static_cast<int>(engine));
    TKVTAdvFieldDefs adv;
    adv.Add(u"F", engine, 0, false);
    dbf::FieldDefs out;
    AdvFieldDefsToDBFieldDefs(adv, out);
    EXPECT_EQ(out[0].DataType, fw);
  }
  // The lossy round trips: through the framework a varying wide string
  // comes back fixed-width, a single a double, a 64-bit autoincrement a
  // plain 64-bit integer.
  for (const auto& [from, to] : {std::pair{aftWideString, aftWideChar}, {aftSingle, aftDouble},
                                 {aftExtended, aftDouble}, {aftAutoIncLargeint, aftLargeint}}) {
    // `again` is rebuilt from the framework list alone, so whatever the framework type cannot
    // express is lost. A 64-bit autoincrement, for example, returns as a plain aftLargeint.
    TKVTAdvFieldDefs adv, again;
    adv.Add(u"F", from, 4, false);
    dbf::FieldDefs fw;
    AdvFieldDefsToDBFieldDefs(adv, fw);
    DBFieldDefsToAdvFieldDefs(fw, again);
    EXPECT_EQ(again.Items(0).DataType, to);
  }
}

// A single call fills the engine's field definitions and rebuilds the constraint list from the
// Required flags, the MinValue and MaxValue ranges, and the primary index.
TEST(DefinitionMapping, AdvancedDefinitionsBecomeWhatCreateTableTakes) {
  TKVTAdvFieldDefs adv;
  adv.Add(u"ID", aftAutoInc, 0, true);
  adv.Add(u"S", aftString, 0, false);  // varchar without a size: 20
  // A negative size is treated like a missing one and gets the same default of 20 as the varchar
  // above.
  adv.Add(u"W", aftWideChar, -3, false);
  adv.Add(u"M", aftMemo, 0, false);    // a memo keeps size 0
  TKVTAdvFieldDef* n = adv.Add(u"N", aftInteger, 0, true);
  n->MinValue.SetAsInteger(1);
  n->DefaultValue.SetAsInteger(5);
  n->BlobCompressionAlgorithm = TCompressionAlgorithm::caBZIP;
  TKVTIndexDefs ix;
  // The primary index carries object id 7, which must reappear as the key constraint's index
  // object id.
  TKVTIndexDef* pk = ix.AddCreated();
  pk->SetName(u"PK");
  pk->FPrimary = 1;
  pk->SetObjectID(7);
  pk->SetColumnCount(1);
  pk->GetIndexColumn(0).SetFieldName(u"ID");
  // This index is neither primary nor unique, so it must produce no key constraint.
  TKVTIndexDef* plain = ix.AddCreated();
  plain->SetName(u"BY_S");
  plain->SetColumnCount(1);
  plain->GetIndexColumn(0).SetFieldName(u"S");

  TKVTFieldDefs f;
  TKVTConstraintDefs cons;
  // A leftover entry is added before the call. The expected count of 4 shows that the list is
  // cleared rather than appended to.
  cons.AddNotNull()->SetNames(u"stale");
  AdvFieldDefsToKVTDefs(adv, f, ix, cons, false);
  ASSERT_EQ(f.Count(), 5);
  EXPECT_EQ(f.GetDef(1)->FFieldSize, 20);
  // The memory size is one more than the field size: 20 + 1 = 21.
  EXPECT_EQ(f.GetDef(1)->FMemoryDataSize, 21);
  EXPECT_EQ(f.GetDef(2)->FFieldSize, 20);
  EXPECT_EQ(f.GetDef(3)->FFieldSize, 0);
  EXPECT_EQ(f.GetDef(4)->FDefaultValue.AsInteger(), 5);
  // The component's caBZIP has to become the engine's acaBZIP.
  EXPECT_EQ(f.GetDef(4)->FBLOBCompressionAlgorithm, acaBZIP);
  // NOT NULL ID, NOT NULL N, CHECK N, then the primary key; nothing for
  // the plain index; the stale entry is gone.
  ASSERT_EQ(cons.Count(), 4);
  // Constraints follow field order. The two NOT NULLs come first, for ID and N, then N's CHECK,
  // then the key built from the primary index.
  EXPECT_EQ(cons.GetDef(0)->ConstraintType(), ctNotNull);
  EXPECT_EQ(static_cast<TKVTConstraintDefNotNull*>(cons.GetDef(0))->FColumnName, u"ID");
  EXPECT_EQ(cons.GetDef(2)->ConstraintType(), ctCheck);
  const auto* check = static_cast<TKVTConstraintDefCheck*>(cons.GetDef(2));
  EXPECT_EQ(check->FMinValue.AsInteger(), 1);
  // Only MinValue was set on N, so the check's upper bound stays null rather than becoming zero.
  EXPECT_TRUE(check->FMaxValue.IsNull());
  ASSERT_EQ(cons.GetDef(3)->ConstraintType(), ctPK);
  const auto* key = static_cast<TKVTConstraintDefUnique*>(cons.GetDef(3));
  EXPECT_EQ(key->FIndexObjectID, 7);
  EXPECT_EQ(key->Columns.at(0).ColumnName, u"ID");

  // With the last argument true, the expected empty list shows that no constraints are produced
  // and that the four from the previous call are cleared.
  AdvFieldDefsToKVTDefs(adv, f, ix, cons, true);  // a temporary table's
  EXPECT_EQ(cons.Count(), 0);
}

// Constraints refer to columns by object id. They are resolved through the full field list, but
// results are produced only for the fields in the visible list.
TEST(DefinitionMapping, ConstraintsBecomeRequiredAndRangesOfTheColumnsShown) {
  // Table fields A (object id 11), B (12), C (13); the visible list shows
  // C then A.
  TKVTFieldDefs all, visible;
  // Ids 11, 12 and 13 are what the constraints below refer to.
  for (const auto& [name, id] : {std::pair{u"A", 11}, {u"B", 12}, {u"C", 13}}) {
    TKVTFieldDef* d = all.AddCreated();
    d->SetName(name);
    d->SetObjectID(id);
    d->SetFieldDefDataType(aftInteger, 0);
  }
  // Each visible field copies the table field at position `ref` and keeps that position in
  // FFieldNoReference. So C points at index 2 (id 13) and A at index 0 (id 11).
  for (const auto& [name, ref] : {std::pair{u"C", 2}, {u"A", 0}}) {
    TKVTFieldDef* d = visible.AddCreated();
    d->Assign(*all.GetDef(ref));
    d->SetName(name);
    d->FFieldNoReference = ref;
  }
  TKVTConstraintDefs cons;
  // The NOT NULL on id 11 must make A required.
  cons.AddNotNull()->FColumnObjectID = 11;
  cons.AddNotNull()->FColumnObjectID = 12;  // B is not shown: nothing
  // The CHECK on C sets only a maximum. It must come out as C's MaxValue of 9 without making C
  // required.
  TKVTConstraintDefCheck* ck = cons.AddCheck();
  ck->FColumnObjectID = 13;
  ck->FMaxValue.SetAsInteger(9);
  // The unique constraint is present to show that it changes neither Required nor the ranges.
  cons.AddUnique();
  TKVTAdvFieldDefs adv;
  FieldDefsToAdvFieldDefs(visible, all, cons, adv);
  // Output follows the visible list in order and size: C first, A second, B left out.
  ASSERT_EQ(adv.Count(), 2);
  EXPECT_EQ(adv.Items(0).Name, u"C");
  EXPECT_FALSE(adv.Items(0).Required);
  EXPECT_EQ(adv.Items(0).MaxValue.AsInteger(), 9);
  EXPECT_TRUE(adv.Items(1).Required);
  dbf::FieldDefs fw;
  // The framework conversion reads the same NOT NULL constraints and gives the same Required
  // flags.
  KVTFieldDefsToDBFieldDefs(visible, cons, fw);
  EXPECT_FALSE(fw[0].Required);
  EXPECT_TRUE(fw[1].Required);

  // A NOT NULL on an id that is in neither list raises an error. This differs from id 12, whose
  // field exists but is not shown.
  cons.AddNotNull()->FColumnObjectID = 99;
  EXPECT_EQ(code_of([&] { FieldDefsToAdvFieldDefs(visible, all, cons, adv); }),
            kErrAdvNotNullFieldNotFound);
  // A separate list ensures that only the CHECK with the unknown id can raise this error.
  TKVTConstraintDefs bad_check;
  bad_check.AddCheck()->FColumnObjectID = 99;
  EXPECT_EQ(code_of([&] { FieldDefsToAdvFieldDefs(visible, all, bad_check, adv); }),
            kErrAdvCheckFieldNotFound);
}

// Describes one FillKVTIndexDef call: its inputs, plus either the expected columns with their
// per-column flags or the nonzero code the call must fail with.
struct IndexCase {
  const char* name;
  std::u16string fields;
  dbf::IndexOptions options;
  std::u16string desc, caseins;
  std::vector<std::u16string> columns;
  std::vector<bool> descending, case_insensitive;
  std::int32_t code;
};

TEST(DefinitionMapping, IndexOptionsAndColumnListsFillTheEngineIndex) {
  dbf::FieldDefs fw;
  fw.Add(u"A", ftInteger);
  // Column A exists only in `fw` and column B only in `adv`. Both lists are passed on every call,
  // so a name may be found in either.
  TKVTAdvFieldDefs adv;
  adv.Add(u"B", aftInteger, 0, false);
  const IndexCase cases[] = {
      {"comma and blank", u"A, B", 0, u"", u"", {u"A", u"B"}, {false, false}, {false, false}, 0},
      {"descending without a list: every column", u"A;B", dbf::ixDescending, u"", u"",
       {u"A", u"B"}, {true, true}, {false, false}, 0},
      {"the list wins over the option", u"A;B", dbf::ixDescending | dbf::ixCaseInsensitive,
       u"B", u"A", {u"A", u"B"}, {false, true}, {true, false}, 0},
      {"names in the lists are spelled exactly", u"A;B", 0, u"b", u"", {u"A", u"B"},
       {false, false}, {false, false}, 0},
      {"a column nobody knows", u"A;Z", 0, u"", u"", {}, {}, {}, kErrIndexDefUnknownField},
      {"no columns", u"", 0, u"", u"", {}, {}, {}, kErrIndexDefNoFields},
  };
  for (const IndexCase& c : cases) {
    SCOPED_TRACE(c.name);
    TKVTIndexDef ix;
    const std::int32_t code = code_of([&] {
      // ixUnique is added to every case, so each result can be checked for Unique while Primary
      // stays false.
      FillKVTIndexDef(ix, u"IX", c.fields, c.options | dbf::ixUnique, c.desc, c.caseins, &fw, &adv);
    });
    EXPECT_EQ(code, c.code);
    // A refused call leaves nothing in the index to check.
    if (code != 0) continue;
    EXPECT_TRUE(ix.Unique());
    EXPECT_FALSE(ix.Primary());
    ASSERT_EQ(ix.ColumnCount(), static_cast<std::int32_t>(c.columns.size()));
    for (std::int32_t i = 0; i < ix.ColumnCount(); ++i) {
      EXPECT_EQ(ix.GetIndexColumn(i).FFieldName, c.columns[i]);
      EXPECT_EQ(ix.GetIndexColumn(i).Descending(), c.descending[i]);
      EXPECT_EQ(ix.GetIndexColumn(i).CaseInsensitive(), c.case_insensitive[i]);
    }
  }
  // A fresh definition is used to look at the message text of the unknown-field refusal.
  TKVTIndexDef ix;
  try {
    FillKVTIndexDef(ix, u"IX", u"A;Z", 0, u"", u"", &fw, &adv);
  } catch (const EKVTException& e) {
    // The message names the unknown column exactly as it was written.
    EXPECT_NE(e.message().find(u"Cannot find index field 'Z'"), std::u16string::npos);
  }
  // An empty index name is refused. The advanced list is null here, and the only column, A, is
  // found in `fw`.
  EXPECT_EQ(code_of([&] { FillKVTIndexDef(ix, u"", u"A", 0, u"", u"", &fw, nullptr); }),
            kErrIndexDefEmptyName);

  // And back: columns and the two lists joined with ";".
  dbf::IndexDefs dbix;
  dbix.Add(u"PK", u"A", dbf::ixPrimary);
  // This case has the case-insensitive option but no list. On the way back it becomes the full
  // list "A;B", and Options drops to 0.
  dbix.Add(u"X", u"A;B", dbf::ixCaseInsensitive).DescFields = u"B";
  TKVTIndexDefs engine;
  DBIndexDefsToKVTIndexDefs(dbix, engine, &fw, &adv);
  dbf::IndexDefs back;
  KVTIndexDefsToDBIndexDefs(engine, back);
  ASSERT_EQ(back.Count(), 2);
  // The primary option survives the round trip unchanged.
  EXPECT_EQ(back[0].Options, dbf::ixPrimary);
  EXPECT_EQ(back[1].Fields, u"A;B");
  EXPECT_EQ(back[1].DescFields, u"B");
  EXPECT_EQ(back[1].CaseInsFields, u"A;B");
  EXPECT_EQ(back[1].Options, 0);
}

TEST(DefinitionMapping, ForeignKeysBecomeConstraintsAndBack) {
  TKVTForeignKeyDefs fks;
  // The column text has a blank after the semicolon. It must still be cut into A and B.
  fks.Add(u"FK1", u"A; B", u"Parent", fkmtFull, fkaCascade, fkaSetNull);
  TKVTConstraintDefs cons;
  ForeignKeyDefsToConstraintDefs(fks, cons);
  ASSERT_EQ(cons.Count(), 1);
  const auto* fk = static_cast<TKVTConstraintDefForeignKey*>(cons.GetDef(0));
  EXPECT_EQ(fk->Name(), u"FK1");
  // A new constraint has no object yet, so its id is -1, and so is each column's.
  EXPECT_EQ(fk->ObjectID(), -1);
  EXPECT_EQ(fk->FMatchType, cfkmtFull);
  EXPECT_EQ(fk->FDeleteAction, cfkaCascade);
  EXPECT_EQ(fk->FUpdateAction, cfkaSetNull);
  EXPECT_EQ(fk->Columns, (std::vector<TKVTConstraintColumn>{{u"A", -1}, {u"B", -1}}));

  // An FK action entry sits between the two keys. The count of 2 below shows that it is skipped.
  cons.AddFKAction();  // not converted back
  // This key is built directly as a constraint. Its column ids 3 and 4 are dropped in the text
  // form.
  TKVTConstraintDefForeignKey* xy = cons.AddFK();
  xy->SetName(u"FK2");
  xy->Columns = {{u"X", 3}, {u"Y", 4}};
  TKVTForeignKeyDefs back;
  // This entry is present before the call. The count of 2 shows that, with the last argument true,
  // the list is replaced and OLD is gone.
  back.Add(u"OLD", u"Q", u"T", fkmtDefault, fkaDefault, fkaDefault);
  ConstraintDefsToForeignKeyDefs(cons, back, true);
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back.Items(0)->Columns, u"A;B");
  EXPECT_EQ(back.Items(0)->DeleteAction, fkaCascade);
  EXPECT_EQ(back.Items(1)->Columns, u"X;Y");
  // Items past the end returns nullptr rather than throwing, unlike Delete below.
  EXPECT_EQ(back.Items(5), nullptr);

  // The old name is given in capitals but still matches "Parent", so matching ignores case.
  RenameForeignKeyReferences(u"PARENT", u"Parent2", back);
  EXPECT_EQ(back.Items(0)->ReferencedTableName, u"Parent2");
  EXPECT_EQ(back.IndexOf(u"fk2"), 1);

  TKVTForeignKeyDef empty;
  empty.Name = u"E";
  TKVTConstraintDefForeignKey target;
  EXPECT_EQ(code_of([&] { ForeignKeyDefToConstraintDef(empty, target); }), kErrFKDefNoColumns);
  EXPECT_EQ(code_of([&] { back.DeleteForeignKeyDef(u"NONE"); }), kErrForeignKeyDefNotFound);
  // There are two entries, so index 2 is one past the end.
  EXPECT_EQ(code_of([&] { back.Delete(2); }), kErrForeignKeyDefIndex);
  // Deleting by name also ignores case. FK2 remains.
  back.DeleteForeignKeyDef(u"fk1");
  EXPECT_EQ(back.Count(), 1);
}

TEST(DefinitionMapping, AdvancedDefinitionsAreFoundWithoutRegardToCaseAndCopyTheirValues) {
  TKVTAdvFieldDefs adv;
  adv.Add(u"NAME", aftWideChar, 10, false);
  // Finding this name by its lower-case form shows that the case-insensitive match covers Ä and ä,
  // not just ASCII.
  TKVTAdvFieldDef* n = adv.Add(u"\u00c4RGER", aftInteger, 0, true);
  n->DefaultValue.SetAsInteger(3);
  EXPECT_EQ(adv.IndexOf(u"name"), 0);
  EXPECT_EQ(adv.Find(u"\u00e4rger"), n);
  EXPECT_EQ(adv.Find(u"other"), nullptr);
  // The fixed-width aftWideChar field alone does not count. Only the aftWideString added next
  // makes this true.
  EXPECT_FALSE(adv.IsVarcharExists());
  adv.Add(u"V", aftWideString, 5, false);
  EXPECT_TRUE(adv.IsVarcharExists());

  TKVTAdvFieldDefs copy;
  // The copy is independent. Changing adv's default afterwards leaves the copy's value at 3.
  copy.Assign(adv);
  adv.Items(1).DefaultValue.SetAsInteger(4);
  EXPECT_EQ(copy.Items(1).DefaultValue.AsInteger(), 3);
  EXPECT_TRUE(copy.Items(1).Required);
  EXPECT_EQ(code_of([&] { copy.DeleteFieldDef(u"nope"); }), kErrAdvFieldDefNotFound);
  copy.DeleteFieldDef(u"v");
  EXPECT_EQ(copy.Count(), 2);
  // Unlike the foreign-key list, an index past the end throws ERangeError here.
  EXPECT_THROW(copy.Items(2), ERangeError);

  EXPECT_EQ(CompressionAlgorithmToKVT(TCompressionAlgorithm::caPPM), acaPPM);
  // A value cast from 9 is expected to map to caNone rather than throw.
  EXPECT_EQ(KVTToCompressionAlgorithm(static_cast<TKVTCompressionAlgorithm>(9)),
            TCompressionAlgorithm::caNone);
  dbf::FieldDefs fw;
  fw.Add(u"Abc", ftInteger);
  // Whole names are compared without regard to case. "ABC" matches "Abc", but the prefix "AB" does
  // not.
  EXPECT_TRUE(DBFieldDefsContain(fw, u"ABC"));
  EXPECT_FALSE(DBFieldDefsContain(fw, u"AB"));
}

TEST(DefinitionMapping, ColumnListsAreCutAtSemicolonsAndCommas) {
  const std::pair<std::u16string, std::vector<std::u16string>> cases[] = {
      {u"A, B", {u"A", u"B"}},
      {u"A;;B", {u"A", u"", u"B"}},
      {u"", {}},
      {u"A;", {u"A"}},
      {u" \tX\r\n ,Y", {u"X", u"Y"}},
      {u";", {u""}},
  };
  // Each run starts from a list holding "stale", so the expected results show the list is cleared
  // first. A trailing separator after a name adds nothing, yet ";" alone and "A;;B" keep their
  // empty names.
  for (const auto& [text, names] : cases) {
    std::vector<std::u16string> list{u"stale"};
    FieldNamesToList(&list, text);
    EXPECT_EQ(list, names);
  }
  // A null list pointer is accepted, and nothing is filled.
  FieldNamesToList(nullptr, u"A");  // nothing to fill
}

TEST(EngineVersion, IsSevenWithTwoDecimalsAndAPointWhateverTheSettings) {
  // Starts from the engine's own settings and changes only the decimal separator, to a comma.
  FormatSettings comma = engine_format_settings();
  comma.DecimalSeparator = u',';
  ScopedFormatSettings scoped(comma);
  // The text keeps a point, two decimals and a trailing blank despite the comma setting.
  EXPECT_EQ(GetEngineVersionText(), "7.00 ");
  // Reading the version leaves the scoped settings as they were.
  EXPECT_EQ(engine_format_settings().DecimalSeparator, u',');
}

}  // namespace
}  // namespace definition_mapping_test
}  // namespace kvt

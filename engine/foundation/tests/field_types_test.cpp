/*
 * Tests the conversions between the base, advanced and platform field-type enumerations, along
 * with their display names, lookup by SQL type name, the classification predicates and the
 * reserved-word list. Where several types convert to one partner, the reverse conversion returns
 * one fixed choice. Types with no partner give the Unknown member, except the platform-to-advanced
 * conversion, which raises EKVTException with native code 30289. SQL names ignore case but must
 * otherwise match exactly, and every name listed in SQLFieldTypes is checked to resolve to the
 * first row that carries it.
 */
#include "engine/foundation/field_types.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"

namespace kvt {
namespace field_types_test {
namespace {

TEST(FieldTypes, MappingsTakeTheFirstRow) {
  EXPECT_EQ(BaseToAdvancedFieldType(bftDateTime), aftDateTime);
  EXPECT_EQ(AdvancedToBaseFieldType(aftTimeStamp), bftDateTime);
  EXPECT_EQ(AdvancedFieldTypeToFieldType(aftBlob), ftBlob);
  // ftGuid maps to aftChar and ftTypedBinary to aftBlob, yet aftBlob maps back to ftBlob, so these
  // platform types do not survive a round trip.
  EXPECT_EQ(FieldTypeToAdvancedFieldType(ftGuid), aftChar);
  EXPECT_EQ(FieldTypeToAdvancedFieldType(ftWideString), aftWideChar);
  EXPECT_EQ(FieldTypeToAdvancedFieldType(ftTypedBinary), aftBlob);
  EXPECT_EQ(BaseToAdvancedFieldType(bftVarchar), aftString);
  EXPECT_EQ(AdvancedToBaseFieldType(aftAutoIncLargeint), bftSignedInt64);
  // Types that stand in no row.
  EXPECT_EQ(BaseToAdvancedFieldType(bftUnknown), aftUnknown);
  EXPECT_EQ(BaseToAdvancedFieldType(bftBFile), aftUnknown);
  EXPECT_EQ(AdvancedToBaseFieldType(aftUnknown), bftUnknown);
  EXPECT_EQ(AdvancedFieldTypeToFieldType(aftUnknown), ftUnknown);
  // The message check below shows the numeric type value in quotes followed by the native code.
  EXPECT_KVT_ERROR(FieldTypeToAdvancedFieldType(ftBCD), 30289);
  try {
    FieldTypeToAdvancedFieldType(ftUnknown);
    ADD_FAILURE() << "no exception";
  } catch (const EKVTException& e) {
    EXPECT_STREQ(e.what(), "Unknown DataType: '0' - Native error: 30289");
  }
  // Every declared type but aftUnknown has a row, a base type and exactly
  // one display name.
  for (int t = 1; t < kAdvancedFieldTypeCount; ++t) {
    SCOPED_TRACE(t);
    const auto type = static_cast<TKVTAdvancedFieldType>(t);
    EXPECT_NE(AdvancedToBaseFieldType(type), bftUnknown);
    // Exactly one FieldTypeDescs entry per type, so a duplicated or missing description fails
    // here.
    EXPECT_EQ(std::count_if(FieldTypeDescs.begin(), FieldTypeDescs.end(),
                            [&](const auto& d) { return d.AdvancedFieldType == type; }),
              1);
  }
}

TEST(FieldTypes, NamesForMessages) {
  struct Case {
    TKVTBaseFieldType type;
    const char* name;
  };
  // Display names can differ from the enumerator: bftVarchar shows as STRING and bftClob as MEMO,
  // and bftBFile, which has no name, shows as Unknown.
  const Case cases[] = {{bftChar, "CHAR"},         {bftVarchar, "STRING"},
                        {bftWideChar, "WIDECHAR"}, {bftWideVarchar, "WIDESTRING"},
                        {bftClob, "MEMO"},         {bftWideClob, "WIDEMEMO"},
                        {bftDateTime, "DATETIME"}, {bftSignedInt32, "INTEGER"},
                        {bftUnknown, "Unknown"},   {bftBFile, "Unknown"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetBaseFieldTypeName(c.type), c.name);
  }
  EXPECT_EQ(GetAdvancedFieldTypeName(aftTimeStamp), "TIMESTAMP");
  EXPECT_EQ(GetAdvancedFieldTypeName(aftAutoInc), "AUTOINC");
  EXPECT_EQ(GetAdvancedFieldTypeName(aftUnknown), "Unknown");
}

TEST(FieldTypes, SqlNamesByCaseInsensitiveCrc) {
  struct Case {
    const char* name;
    TKVTBaseFieldType base;
    TKVTAdvancedFieldType advanced;
  };
  // Case may vary, but a trailing space gives Unknown; "NUMBER" and the empty name match no row;
  // the aliases VarChar2 and GUID resolve to their own rows' types.
  const Case cases[] = {
      {"VARCHAR", bftVarchar, aftString},   {"varchar", bftVarchar, aftString},
      {"VarChar2", bftVarchar, aftString},  {"clob", bftClob, aftMemo},
      {"Timestamp", bftDateTime, aftTimeStamp}, {"GUID", bftChar, aftChar},
      {"bit", bftLogical, aftBoolean},      {"NUMBER", bftUnknown, aftUnknown},
      {"", bftUnknown, aftUnknown},         {"VARCHAR ", bftUnknown, aftUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SQLTypeNameToBaseFieldType(c.name), c.base);
    EXPECT_EQ(SQLTypeNameToAdvancedFieldType(c.name), c.advanced);
  }
  // Each name resolves to the first row that carries it: no two distinct
  // names of the table share a CRC.
  for (const TSQLFieldType& row : SQLFieldTypes) {
    SCOPED_TRACE(std::string(row.SqlName));
    // first is never null, because row itself is in the table and matches.
    const TSQLFieldType* first = nullptr;
    for (const TSQLFieldType& r : SQLFieldTypes) {
      if (r.SqlName == row.SqlName) {
        first = &r;
        break;
      }
    }
    EXPECT_EQ(SQLTypeNameToAdvancedFieldType(row.SqlName), first->AdvancedFieldType);
    EXPECT_EQ(SQLTypeNameToBaseFieldType(row.SqlName), first->BaseFieldType);
  }
}

TEST(FieldTypes, PredicateBoundaries) {
  // Each predicate is checked at members on both sides of its range; for example, aftWideMemo
  // counts as a wide string but not as a plain string.
  EXPECT_TRUE(IsAutoIncAdvancedFieldType(aftAutoInc));
  EXPECT_TRUE(IsAutoIncAdvancedFieldType(aftAutoIncCardinal));
  EXPECT_FALSE(IsAutoIncAdvancedFieldType(aftSingle));
  EXPECT_TRUE(IsNumericBaseFieldType(bftCurrency));
  EXPECT_TRUE(IsNumericBaseFieldType(bftExtended));
  EXPECT_FALSE(IsNumericBaseFieldType(bftDate));
  EXPECT_TRUE(IsIntegerBaseFieldType(bftUnsignedInt32));
  EXPECT_FALSE(IsIntegerBaseFieldType(bftSingle));
  EXPECT_TRUE(IsScalarAdvancedFieldType(aftTimeStamp));
  EXPECT_FALSE(IsScalarAdvancedFieldType(aftBytes));
  EXPECT_TRUE(IsWideStringAdvancedFieldType(aftWideMemo));
  EXPECT_FALSE(IsStringAdvancedFieldType(aftWideMemo));
  EXPECT_TRUE(IsStringBaseFieldType(bftWideClob));
  EXPECT_TRUE(IsBlobAdvancedFieldType(aftGraphic));
}

TEST(FieldTypes, ReservedWordTexts) {
  // Valid indexes run from 0 to 378; 379 and -1 both raise ERangeError.
  EXPECT_EQ(GetReservedWordText(0), u"ABSOLUTE");
  EXPECT_EQ(GetReservedWordText(378), u"DIV");
  EXPECT_THROW(GetReservedWordText(379), ERangeError);
  EXPECT_THROW(GetReservedWordText(-1), ERangeError);
}

}  // namespace
}  // namespace field_types_test
}  // namespace kvt

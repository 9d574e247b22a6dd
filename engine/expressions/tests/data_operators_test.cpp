#include "engine/expressions/data_operators.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/expressions/sql_type_names.h"

namespace kvt {
namespace data_operators_test {
namespace {

TEST(DataOperators, StoredNumbersAreFixed) {
  // Nodes store and compare operators by number.
  EXPECT_EQ(doUNDEFINED, 0);
  EXPECT_EQ(doEQ, 1);
  EXPECT_EQ(doCONCAT, 25);
  EXPECT_EQ(doMONTH, 47);
  EXPECT_EQ(doCAST, 73);
  EXPECT_EQ(doSubQuery, 80);
  EXPECT_EQ(doPI, 108);
  EXPECT_EQ(attBoth, 2);
  EXPECT_EQ(bvfHEX, 1);
}

TEST(DataOperators, DisplayTexts) {
  struct Case {
    TKVTDataOperator op;
    std::string_view name;
  };
  const Case cases[] = {
      {doEQ, "="},         {doNE, "<>"},          {doGE, ">="},
      {doLE, "<="},        {doNOT, "NOT"},        {doNOTLIKE, "NOT LIKE"},
      {doISNULLFUNCTION, "ISNULL"}, {doISNULL, "IS NULL"}, {doISNOTNULL, "IS NOT NULL"},
      {doADD, "+"},        {doDIV, "/"},          {doCONCAT, "||"},
      {doCOUNTALL, "COUNT(*)"}, {doGROUP_CONCAT, "GROUP_CONCAT"}, {doLOG10, "LOG10"},
      {doMSECOND, "MSECOND"}, {doPI, "PI"},
      // no text of their own
      {doUNDEFINED, "unknown"}, {doIN, "unknown"}, {doMONTH, "unknown"},
      {doMOD, "unknown"},  {doNULLIFFUNCTION, "unknown"}, {doSubQueryALL, "unknown"},
      {static_cast<TKVTDataOperator>(200), "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    EXPECT_EQ(GetOperatorName(c.op), c.name);
  }
  // 66 operators have a text, each its own.
  std::set<std::string_view> texts;
  int named = 0;
  for (std::size_t i = 0; i < kDataOperatorCount; ++i) {
    const std::string_view name = GetOperatorName(static_cast<TKVTDataOperator>(i));
    ASSERT_FALSE(name.empty()) << i;
    if (name == "unknown") continue;
    ++named;
    texts.insert(name);
  }
  EXPECT_EQ(named, 66);
  EXPECT_EQ(texts.size(), 66u);
}

TEST(SqlTypeNames, BothDirections) {
  // Names in any letter case; unknown names give aftUnknown.
  for (const std::string_view name : {"VARCHAR", "varchar", "VarChar"}) {
    EXPECT_EQ(SQLTypeNameToAdvancedFieldType(name), aftString) << name;
  }
  EXPECT_EQ(SQLTypeNameToAdvancedFieldType("TEXT"), aftUnknown);
  EXPECT_EQ(SQLTypeNameToAdvancedFieldType(""), aftUnknown);

  // A type with several names gives the name of its first row.
  EXPECT_EQ(AdvancedFieldTypeToSQLTypeName(aftDouble), "FLOAT");
  EXPECT_EQ(AdvancedFieldTypeToSQLTypeName(aftChar), "CHAR");
  EXPECT_EQ(AdvancedFieldTypeToSQLTypeName(aftBoolean), "LOGICAL");
  EXPECT_EQ(AdvancedFieldTypeToSQLTypeName(aftString), "STRING");
  EXPECT_EQ(AdvancedFieldTypeToSQLTypeName(aftUnknown), "");

  // Every row's name leads back to a type whose first name leads to it.
  for (const TSQLFieldType& row : SQLFieldTypes) {
    SCOPED_TRACE(std::string(row.SqlName));
    const TKVTAdvancedFieldType type = SQLTypeNameToAdvancedFieldType(row.SqlName);
    EXPECT_EQ(type, row.AdvancedFieldType);
    EXPECT_EQ(SQLTypeNameToAdvancedFieldType(AdvancedFieldTypeToSQLTypeName(type)), type);
  }
}

}  // namespace
}  // namespace data_operators_test
}  // namespace kvt

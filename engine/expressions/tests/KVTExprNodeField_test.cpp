// Field and comparison nodes: binding to a cursor, record buffers and
// operators; linked values; the NULL rules of both logic modes; operand
// order, case and prefix matching; narrowing of wide constants.
#include "engine/expressions/KVTExprNodeField.h"

#include <gtest/gtest.h>

#include "engine/expressions/KVTExprNodeComparison.h"
#include "engine/expressions/tests/expr_node_test_util.h"
#include "engine/foundation/code_page.h"

namespace kvt {
namespace KVTExprNodeField_test {
namespace {

using namespace test;

class FieldNode : public TableFixture {};

TEST_F(FieldNode, BindsToTheCursorFieldOfThatName) {
  std::byte* r = row(5, "abc", u"wx");
  cursor.FCurrentRecordBuffer = r;
  TKVTExprNodeField b(nullptr, &cursor, u"b", u"");  // names ignore case
  EXPECT_EQ(b.FieldNo(), 1);
  EXPECT_EQ(b.FieldOffsetInBuffer(), cursor.FFieldDefs.GetDef(1)->FMemoryOffset);
  EXPECT_EQ(b.FieldSize(), cursor.FFieldDefs.GetDef(1)->FMemoryDataSize);
  EXPECT_EQ(b.GetDataType(), aftString);
  EXPECT_EQ(b.BaseFieldType(), bftVarchar);
  // The value is linked into the current record, not copied.
  const TKVTVariant* v = b.GetDataValue();
  EXPECT_TRUE(v->IsDataLinked());
  EXPECT_EQ(v->PData(), r + b.FieldOffsetInBuffer());
  EXPECT_EQ(v->AsString(), "abc");
  // Another record buffer; a NULL field gives NULL of the field's type.
  b.AssignCursorBuffer(row(1));
  EXPECT_TRUE(b.GetDataValue()->IsNull());
  EXPECT_EQ(b.GetDataValue()->DataType(), bftVarchar);

  EXPECT_KVT_ERROR(TKVTExprNodeField(nullptr, &cursor, u"Z", u""), kErrFieldNotFoundInCursor);
  EXPECT_KVT_ERROR(b.AssignCursor(nullptr), kErrAssignNilCursor);
  // A binding kept on purpose is not touched.
  b.SetDoNotReassign(true);
  b.AssignCursor(nullptr);
  b.AssignAO(nullptr);
  EXPECT_EQ(b.Cursor(), &cursor);
}

TEST_F(FieldNode, VisibleFieldsAndBlobs) {
  // A projection that shows only E and D, under other names' positions.
  cursor.project({4, 3});
  cursor.FVisibleFieldDefs.GetDef(0)->SetName(u"Shown");
  TKVTExprNodeField shown(nullptr, &cursor, u"SHOWN", u"");
  EXPECT_EQ(shown.FieldNo(), 4);
  std::byte* r = row(1, std::nullopt, std::nullopt, 2.5);
  SetFieldNull(r, 3, false);  // D holds a BLOB the cursor reads
  cursor.blobs[3] = {'h', 0, 'i', 0};
  shown.AssignCursorBuffer(r);
  EXPECT_EQ(shown.GetDataValue()->AsDouble(), 2.5);
  std::byte* current = row(0);
  cursor.FCurrentRecordBuffer = current;
  TKVTExprNodeField d(nullptr, &cursor, u"D", u"");
  d.AssignCursorBuffer(r);
  EXPECT_EQ(std::u16string(d.GetDataValue()->AsWideString().c_str()), u"hi");
  EXPECT_EQ(cursor.FCurrentRecordBuffer, current);  // put back after the read
}

TEST_F(FieldNode, UnboundReadsAreRefused) {
  TKVTExprNodeField unbound(nullptr, nullptr, u"A", u"");
  EXPECT_KVT_ERROR(unbound.GetDataValue(), kErrFieldNotBound);
  // A buffer given to a node that was never bound: no NULL bit to read.
  unbound.AssignCursorBuffer(row(1));
  EXPECT_KVT_ERROR(unbound.GetDataValue(), kErrFieldNotBound);
  // A bound field whose cursor went away.
  TKVTExprNodeField a(nullptr, &cursor, u"A", u"");
  a.AssignAO(nullptr);
  a.AssignCursorBuffer(row(1));
  EXPECT_KVT_ERROR(a.GetDataValue(), kErrFieldValueNoCursor);
}

TEST_F(FieldNode, BindsToAnOperator) {
  FakeAO ao;
  ao.fields = {{u"T", u"a", aftInteger, 4}, {u"U", u"a", aftInteger, 4}, {u"U", u"b", aftLargeint, 8}};
  ao.dataset_fields = {u"b"};
  TKVTExprNodeField ub(nullptr, nullptr, u"b", u"U");
  ub.AssignAO(&ao);
  EXPECT_EQ(ub.FieldNo(), 2);
  EXPECT_EQ(ub.GetDataType(), aftLargeint);
  EXPECT_EQ(ub.GetDataSize(), 8);
  ao.row[2] = 99;
  EXPECT_EQ(ub.GetDataValue()->AsInt64(), 99);
  ub.AssignCursorBuffer(row(1));  // ignored while bound to an operator
  EXPECT_EQ(ub.GetDataValue()->AsInt64(), 99);
  EXPECT_TRUE(ub.CanBeAssignedToSourceDataset(&ao));
  FakeAO other = ao;
  EXPECT_FALSE(ub.CanBeAssignedToSourceDataset(&other));  // not its operator

  // a matches two result fields; T.a one.
  TKVTExprNodeField a(nullptr, nullptr, u"a", u"");
  EXPECT_FALSE(a.CanBeAssigned(&ao));
  try {
    a.AssignAO(&ao);
    ADD_FAILURE() << "no error";
  } catch (const EKVTException& e) {
    EXPECT_EQ(e.NativeError(), kErrFieldNotFoundInAO);
    EXPECT_NE(std::string(e.what()).find("Field '.a' not found"), std::string::npos) << e.what();
  }
  TKVTExprNodeField ta(nullptr, nullptr, u"a", u"T");
  EXPECT_TRUE(ta.CanBeAssigned(&ao));
  EXPECT_FALSE(ta.CanBeAssigned(nullptr));
}

TEST_F(FieldNode, NamesInMessagesAndAliases) {
  TKVTExprNodeField qualified(nullptr, nullptr, u"a", u"T");
  TKVTExprNodeField bare(nullptr, nullptr, u"total", u"");
  try {
    qualified.CheckInvalidFieldNames();
    ADD_FAILURE() << "no error";
  } catch (const EKVTException& e) {
    EXPECT_EQ(e.NativeError(), kErrInvalidFieldName);
    EXPECT_NE(std::string(e.what()).find("Field 'T.a' not found"), std::string::npos);
  }
  try {
    bare.CheckInvalidFieldNames();
    ADD_FAILURE() << "no error";
  } catch (const EKVTException& e) {
    EXPECT_NE(std::string(e.what()).find("Field 'total' not found"), std::string::npos);
  }
  // SELECT q AS Total ... WHERE total > 1: the alias becomes the column.
  const TKVTSelectListItem items[] = {
      {u"", false, u"x", true, nullptr, u"TOTAL"},  // an expression: not taken
      {u"S", false, u"q", false, nullptr, u"Total"},
  };
  bare.ReplacePseudonyms(items);
  EXPECT_EQ(bare.FieldName(), u"q");
  EXPECT_EQ(bare.TableName(), u"S");
  EXPECT_EQ(bare.FieldNameCRC(), CalcNameCRC(u"Q", true));
  qualified.ReplacePseudonyms(items);  // a qualified name is no alias
  EXPECT_EQ(qualified.FieldName(), u"a");
  TKVTSelectListItem item;
  item.ValueExpr = reinterpret_cast<TKVTExpression*>(0x10);
  qualified.FillItem(item);
  EXPECT_EQ(item.TableName, u"T");
  EXPECT_EQ(item.FieldName, u"a");
  EXPECT_EQ(item.ValueExpr, nullptr);
}

// --- comparisons -------------------------------------------------------------------------------

TEST(ComparisonNode, NullRulesOfBothModes) {
  // Expected truth for = <> > < >= <= with L, R as given ("N": NULL).
  struct Case {
    const char* l;
    const char* r;
    const char* three_valued;  // = <> > < >= <=
    const char* two_valued;
  };
  const Case cases[] = {
      {"N", "5", "FTFFFF", "FTFTFT"},  // NULL lowest
      {"5", "N", "FTFFFF", "FTTFTF"},
      {"N", "N", "FTFFFF", "TFFFTT"},  // NULL = NULL
      {"5", "5", "TFFFTT", "TFFFTT"},
      {"4", "5", "FTFTFT", "FTFTFT"},
  };
  const TKVTDataOperator ops[] = {doEQ, doNE, doGT, doLT, doGE, doLE};
  auto value = [](const char* s) { return s[0] == 'N' ? lit_null(bftSignedInt64) : lit_int(s[0] - '0'); };
  for (const Case& c : cases) {
    for (const bool three : {true, false}) {
      for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(testing::Message() << c.l << " " << GetOperatorName(ops[i]) << " " << c.r
                                        << (three ? " three-valued" : " two-valued"));
        NodePtr n = cmp(ops[i], value(c.l), value(c.r), three);
        const char expected = (three ? c.three_valued : c.two_valued)[i];
        // Never NULL: both evaluations give the same Boolean.
        EXPECT_EQ(truth(*n), std::string(1, expected));
        EXPECT_EQ(truth2(*n), std::string(1, expected));
      }
    }
  }
}

TEST(ComparisonNode, OneOperandTestsAndFaults) {
  NodePtr is_null = cmp(doISNULL, lit_null(), nullptr);
  EXPECT_EQ(truth(*is_null), "T");
  NodePtr not_null = cmp(doISNOTNULL, lit_str("x"), nullptr);
  EXPECT_EQ(truth(*not_null), "T");
  // An equality with one operand keeps it on the left.
  NodePtr lone = cmp(doEQ, lit_int(1), nullptr);
  EXPECT_NE(lone->GetFieldNode(), nullptr);
  EXPECT_KVT_ERROR(lone->GetBooleanValue(), kErrBooleanValueNil);
  NodePtr bad = cmp(doADD, lit_int(1), lit_int(1));
  try {
    bad->GetDataValue();
    ADD_FAILURE() << "no error";
  } catch (const EKVTException& e) {
    EXPECT_EQ(e.NativeError(), kErrComparisonUnknownOperator);
    EXPECT_NE(std::string(e.what()).find("Unknown operator: '+'"), std::string::npos);
  }
  TKVTVariant date;
  date.SetAsKVTDate(5);
  EXPECT_KVT_ERROR(cmp(doEQ, const_node(date), lit_bool(true))->GetBooleanValue(),
                   kErrCompareIncompatibleTypes);
}

class ComparisonTable : public TableFixture {};

TEST_F(ComparisonTable, OperandOrderCaseAndPrefix) {
  // A field goes to the left of an equality; 5 < A keeps its order.
  NodePtr eq = cmp(doEQ, lit_int(5), field(u"A"));
  EXPECT_NE(dynamic_cast<TKVTExprNodeField*>(eq->GetFieldNode()), nullptr);
  EXPECT_NE(dynamic_cast<TKVTExprNodeConst*>(eq->GetParameterNode()), nullptr);
  NodePtr lt = cmp(doLT, lit_int(5), field(u"A"));
  const std::int32_t values[] = {4, 5, 6};
  const char* expected[] = {"F", "F", "T"};
  for (int i = 0; i < 3; ++i) {
    lt->AssignCursorBuffer(row(values[i]));
    EXPECT_EQ(truth(*lt), expected[i]) << values[i];
  }
  // name = 'Sm' as a prefix match.
  NodePtr prefix = cmp(doEQ, field(u"B"), lit_str("Sm"), true, false, true);
  for (const auto& [text, match] : {std::pair{"Smith", "T"}, {"Smart", "T"}, {"S", "F"}, {"sm", "F"}}) {
    prefix->AssignCursorBuffer(row(0, text));
    EXPECT_EQ(truth(*prefix), match) << text;
  }
  // Case follows the cursor the tree is bound to.
  NodePtr ci = cmp(doEQ, field(u"B"), lit_str("SMITH"));
  cursor.FCurrentRecordBuffer = row(0, "Smith");
  cursor.FCaseInsensitive = true;
  ci->AssignCursor(&cursor);
  EXPECT_EQ(truth(*ci), "T");
  cursor.FCaseInsensitive = false;
  ci->AssignCursor(&cursor);
  EXPECT_EQ(truth(*ci), "F");
}

TEST_F(ComparisonTable, WideConstantAgainstAnsiField) {
  // Narrowed once when the code page holds every character ...
  NodePtr eq = cmp(doEQ, field(u"B"), lit_wide(u"Žluť"));
  eq->AdjustConstDataTypes();
  EXPECT_EQ(eq->GetParameterNode()->StoredValue().DataType(), bftVarchar);
  eq->AdjustConstDataTypes();  // a second binding changes nothing
  EXPECT_EQ(eq->GetParameterNode()->StoredValue().DataType(), bftVarchar);
  eq->AssignCursorBuffer(row(0, engine_code_page().encode(u"Žluť")));
  EXPECT_EQ(truth(*eq), "T");
  // ... and left wide when it does not: Ω is no '?' stored in the field.
  NodePtr omega = cmp(doEQ, field(u"B"), lit_wide(u"Ω"));
  omega->AdjustConstDataTypes();
  EXPECT_EQ(omega->GetParameterNode()->StoredValue().DataType(), bftWideVarchar);
  omega->AssignCursorBuffer(row(0, "?"));
  EXPECT_EQ(truth(*omega), "F");
  omega->AssignCursorBuffer(row(0, "x"));
  EXPECT_EQ(truth(*omega), "F");
}

}  // namespace
}  // namespace KVTExprNodeField_test
}  // namespace kvt

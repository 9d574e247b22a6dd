// The expression object: evaluation in both logics, copies, the list.
#include "engine/expressions/KVTExpressions.h"
#include "engine/expressions/tests/expr_node_test_util.h"

namespace kvt::test {
namespace KVTExpressions_object_test {
namespace {

using ExpressionObject = TableFixture;

TEST_F(ExpressionObject, TwoValuedValueLeavesTheRootUntouched) {
  TKVTExpression expr(nullptr, nullptr);
  expr.ParseForFilter(&cursor, u"NULL", false, false);
  ASSERT_TRUE(expr.IsNullConst());
  const TKVTVariant* two_valued = expr.GetValue(false);
  ASSERT_NE(two_valued, nullptr);
  EXPECT_FALSE(two_valued->IsNull());
  EXPECT_FALSE(two_valued->AsBoolean());
  // The constant is still NULL afterwards.
  EXPECT_TRUE(expr.GetValue(true)->IsNull());
  EXPECT_TRUE(expr.IsNullConst());

  // A comparison with a NULL operand is false in both logics, never NULL.
  expr.ParseForFilter(&cursor, u"A = 1", false, false);
  expr.AssignCursorBuffer(row(std::nullopt));
  EXPECT_FALSE(expr.GetValue(true)->IsNull());
  EXPECT_FALSE(expr.GetValue(true)->AsBoolean());
  EXPECT_FALSE(expr.GetValue(false)->AsBoolean());

  TKVTExpression empty(nullptr, nullptr);
  EXPECT_EQ(empty.GetValue(true), nullptr);
  EXPECT_KVT_ERROR(empty.GetResult(), kErrExpressionEmpty);
  std::u16string table, field;
  EXPECT_KVT_ERROR(expr.GetFieldInfo(table, field), kErrNodeIsNotField);
}

TEST_F(ExpressionObject, CopiesAreDeep) {
  TKVTSQLParams sub_query_params;
  sub_query_params.AddCreated()->SetAsInteger(5);
  TKVTExpressions source;
  TKVTExpression* filter = source.AddCreated(nullptr, nullptr);
  filter->ParseForFilter(&cursor, u"A IN (1, 2) AND B = 'x'", false, false);
  filter->SetParams(&sub_query_params);
  source.AddCreated(nullptr, nullptr);  // an empty one is copied as empty

  TKVTExpressions copy;
  copy.Assign(&source);
  ASSERT_EQ(copy.Count(), 2);
  TKVTExpression& first = *copy.Items(0);
  EXPECT_NE(first.RootExprNode(), filter->RootExprNode());
  EXPECT_TRUE(copy.Items(1)->IsEmpty());
  // The copy owns its parameter list: changing it leaves the statement's.
  ASSERT_NE(first.Params(), nullptr);
  EXPECT_NE(first.Params(), &sub_query_params);
  first.Params()->Items(0)->SetAsInteger(9);
  EXPECT_EQ(sub_query_params.Items(0)->AsInteger(), 5);

  std::byte* hit = row(2, std::string("x"));
  first.AssignCursorBuffer(hit);
  filter->AssignCursorBuffer(hit);
  EXPECT_TRUE(first.GetResult());
  // Changing the copy's tree leaves the source's.
  first.RootExprNode()->Clear();
  EXPECT_EQ(filter->RootExprNode()->ChildrenCount(), 2);
  EXPECT_TRUE(filter->GetResult());

  EXPECT_KVT_ERROR(copy.Assign(nullptr), kErrExpressionsAssignNil);
}

TEST_F(ExpressionObject, BindsToAnotherCursorAndAdjustsConstants) {
  TKVTExpression expr(nullptr, nullptr);
  expr.ParseForFilter(&cursor, u"B = 'abc'", false, false);
  // The wide literal was narrowed against the 8-bit field at the parse.
  EXPECT_EQ(expr.RootExprNode()->GetParameterNode()->StoredValue().DataType(), bftChar);
  TestCursor other;
  other.FTableName = u"U";
  other.init_fields(cursor.FFieldDefs);
  other.FCaseInsensitive = true;
  expr.AssignCursor(&other);
  EXPECT_TRUE(expr.CaseInsensitive());
  std::u16string table, field;
  TKVTExpression column(nullptr, nullptr);
  column.ParseForFilter(&cursor, u"T.B", false, false);
  column.GetFieldInfo(table, field);
  EXPECT_EQ(table, u"T");
  EXPECT_EQ(field, u"B");
}

}  // namespace
}  // namespace KVTExpressions_object_test
}  // namespace kvt::test

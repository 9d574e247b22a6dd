// The node base: operands, declared types and sizes, copies, the NULL walk
// with its evaluation passes, parameter and outer-field extraction.
#include "engine/expressions/KVTExprNode.h"

#include <gtest/gtest.h>

#include "engine/expressions/tests/expr_node_test_util.h"

namespace kvt {
namespace KVTExprNode_test {
namespace {

using namespace test;

std::unique_ptr<StubNode> stub(TKVTAdvancedFieldType type = aftUnknown, std::int32_t size = 0) {
  auto n = std::make_unique<StubNode>(nullptr, false, false);
  n->type = type;
  n->size = size;
  return n;
}

TEST(ExprNode, NullOperandsAreSkippedInOrder) {
  auto a = stub(), b = stub(), c = stub();
  TKVTExprNode* pa = a.get();
  TKVTExprNode* pc = c.get();
  StubNode n(nullptr, doADD, std::move(a), nullptr, std::move(c), true, false);
  ASSERT_EQ(n.ChildrenCount(), 2);
  EXPECT_EQ(n.Child(0), pa);
  EXPECT_EQ(n.Child(1), pc);
  EXPECT_EQ(n.Operator(), doADD);
  EXPECT_TRUE(n.CaseInsensitive());
  EXPECT_THROW(n.Child(2), ERangeError);
  EXPECT_TRUE(n.StoredValue().IsNull());
}

TEST(ExprNode, DeclaredTypeIsTheCommonTypeLeftToRight) {
  StubNode none(nullptr, false, false);
  none.base_type = true;
  EXPECT_EQ(none.GetDataType(), aftUnknown);
  StubNode n(nullptr, doADD, stub(aftSmallint), stub(aftInteger), stub(aftDouble), false, false);
  n.base_type = true;
  EXPECT_EQ(n.GetDataType(), aftDouble);
  StubNode m(nullptr, doADD, stub(aftWord), stub(aftString), false, false);
  m.base_type = true;
  EXPECT_EQ(m.GetDataType(), aftString);
}

TEST(ExprNode, DeclaredSizeOfTextResults) {
  struct Case {
    const char* what;
    TKVTDataOperator op;
    TKVTAdvancedFieldType result;
    std::vector<std::pair<TKVTAdvancedFieldType, std::int32_t>> operands;
    std::int32_t size;
  };
  const Case cases[] = {
      {"+ of two short wide varchars", doADD, aftWideString, {{aftWideString, 5}, {aftWideString, 7}}, 2048},
      // An operand wider than 1024 keeps its width: the result is never cut.
      {"MAX of a wide varchar(2000)", doMAX, aftString, {{aftString, 2000}}, 2000},
      {"|| of 2000 and 10", doCONCAT, aftString, {{aftString, 2000}, {aftString, 10}}, 3024},
      {"|| of fixed chars", doCONCAT, aftChar, {{aftChar, 3}, {aftChar, 0}}, 3 + 1024},
      {"GROUP_CONCAT", doGROUP_CONCAT, aftString, {{aftString, 5000}}, 1024},
      {"HEX of a word", doHEX, aftString, {{aftWord, 0}}, 5},
      {"HEX of a text", doHEX, aftString, {{aftString, 10}}, 22},
      {"HEX of an unsized text", doHEX, aftString, {{aftString, 0}}, 1024},
      {"HEX of a double", doHEX, aftString, {{aftDouble, 0}}, 0},
      {"other operator", doUPPER, aftString, {{aftString, 10}}, 0},
      {"no text result", doADD, aftInteger, {{aftString, 10}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StubNode n(nullptr, c.op, false, false);
    n.type = c.result;
    n.base_size = true;
    for (const auto& [type, size] : c.operands) n.AddChild(stub(type, size));
    EXPECT_EQ(n.GetDataSize(), c.size);
  }
  // HEX's second operand asks for a "$" (1) or "0x" (2) prefix.
  for (const auto& [format, size] : {std::pair{1, 6}, {2, 7}, {3, 5}}) {
    SCOPED_TRACE(format);
    StubNode n(nullptr, doHEX, stub(aftWord), lit_int(format), false, false);
    n.type = aftString;
    n.base_size = true;
    EXPECT_EQ(n.GetDataSize(), size);
  }
  StubNode text_format(nullptr, doHEX, stub(aftWord), lit_str("x"), false, false);
  text_format.type = aftString;
  text_format.base_size = true;
  EXPECT_EQ(text_format.GetDataSize(), 5);
}

TEST(ExprNode, BooleanValueOfNullIsFalseAndOfNoValueAnError) {
  auto n = stub();
  n->null_when_child_null = false;
  EXPECT_FALSE(n->GetBooleanValue());
  n->value().SetAsInteger(7);
  EXPECT_TRUE(n->GetBooleanValue());
  n->return_nil = true;
  EXPECT_KVT_ERROR(n->GetBooleanValue(), kErrBooleanValueNil);
}

class ExprNodeTable : public TableFixture {};

TEST_F(ExprNodeTable, CopyIsIndependentOfItsSource) {
  auto* expr_a = reinterpret_cast<TKVTExpression*>(0x1000);
  auto* expr_b = reinterpret_cast<TKVTExpression*>(0x2000);
  std::byte* r1 = row(7, "xyz");
  std::byte* r2 = row(3, "abc");
  // 5 < A AND B LIKE 'x%' AND 5 = A ... built with the constant first.
  NodePtr tree = boolean(doAND, nodes(cmp(doLT, lit_int(5), field(u"A")),
                                      boolean(doLIKE, nodes(field(u"B"), lit_str("x%"))),
                                      cmp(doEQ, lit_int(5), field(u"A"))));
  tree->SetParentExpr(expr_a);
  NodePtr copy = tree->MakeCopy(expr_b);
  tree.reset();
  EXPECT_EQ(copy->ParentExpr(), expr_b);
  EXPECT_EQ(copy->Child(0)->ParentExpr(), expr_b);
  EXPECT_EQ(copy->Child(1)->Child(0)->ParentExpr(), expr_b);
  // The copy keeps the binding and the operand order of its source.
  // 5 < A keeps the constant on the left ...
  EXPECT_NE(dynamic_cast<TKVTExprNodeConst*>(copy->Child(0)->GetFieldNode()), nullptr);
  EXPECT_NE(dynamic_cast<TKVTExprNodeField*>(copy->Child(0)->GetParameterNode()), nullptr);
  copy->AssignCursorBuffer(r1);
  EXPECT_EQ(truth(*copy->Child(0)), "T");
  EXPECT_EQ(truth(*copy->Child(1)), "T");
  copy->AssignCursorBuffer(r2);
  EXPECT_EQ(truth(*copy->Child(0)), "F");
  // ... and 5 = A, copied, still finds the equality on A.
  TKVTExprNode* n1 = nullptr;
  TKVTExprNode* n2 = nullptr;
  EXPECT_EQ(copy->FindComaprisonEQWithField(CalcNameCRC(u"a", true), n1, n2), copy->Child(2));
  EXPECT_NE(dynamic_cast<TKVTExprNodeField*>(n1), nullptr);
  EXPECT_NE(dynamic_cast<TKVTExprNodeConst*>(n2), nullptr);
  EXPECT_EQ(copy->FindComaprisonEQWithField(CalcNameCRC(u"B", true), n1, n2), nullptr);
}

TEST_F(ExprNodeTable, CopyAndAssignFailures) {
  StubNode plain(nullptr, false, false);
  try {
    (void)plain.MakeCopy(nullptr);
    ADD_FAILURE() << "no error";
  } catch (const EKVTException& e) {
    EXPECT_EQ(e.NativeError(), kErrMakeCopyNotSupported);
    const std::string text = e.what();
    EXPECT_NE(text.find("Error in TKVTExprNode object - cannot make a copy of the command. Self = "),
              std::string::npos) << text;
    // The address shows with at least 8 hexadecimal digits.
    const std::size_t at = text.find("Self = ") + 7;
    EXPECT_GE(text.find_first_not_of("0123456789ABCDEF", at) - at, 8u) << text;
  }
  NodePtr f = field(u"A");
  NodePtr c = cmp(doEQ, field(u"A"), lit_int(1));
  try {
    f->Assign(c.get());
    ADD_FAILURE() << "no error";
  } catch (const EKVTException& e) {
    EXPECT_EQ(e.NativeError(), kErrAssignInvalidClass);
    EXPECT_NE(std::string(e.what()).find(
                  "Self.ClassName = TKVTExprNodeField, Source.ClassName = TKVTExprNodeComparison"),
              std::string::npos);
  }
  EXPECT_KVT_ERROR(f->Assign(nullptr), kErrAssignNilSource);
  f->Assign(f.get());  // a node assigned to itself stays as it is
  EXPECT_EQ(dynamic_cast<TKVTExprNodeField&>(*f).FieldNo(), 0);
}

TEST_F(ExprNodeTable, HasNullValuesSeesAnyNullBelow) {
  std::byte* b_null = row(1);
  std::byte* none_null = row(1, "x");
  // a + b as a node whose value is NULL when an operand is.
  StubNode sum(nullptr, doADD, field(u"A"), field(u"B"), false, false);
  sum.AssignCursorBuffer(b_null);
  EXPECT_TRUE(sum.HasNullValues());
  sum.AssignCursorBuffer(none_null);
  EXPECT_FALSE(sum.HasNullValues());
  // A node whose own value is not NULL over a NULL operand (a null-handling
  // function) is still caught by the walk.
  sum.null_when_child_null = false;
  sum.AssignCursorBuffer(b_null);
  EXPECT_TRUE(sum.HasNullValues());
}

TEST_F(ExprNodeTable, HasNullValuesEvaluatesEachNodeOncePerCall) {
  // A chain of 40 nodes over one leaf: the walk asks every node, but each
  // is evaluated once, as part of the root's value.
  auto leaf = stub();
  StubNode* leaf_ptr = leaf.get();
  NodePtr chain = std::move(leaf);
  std::vector<StubNode*> links;
  for (int i = 0; i < 40; ++i) {
    auto link = std::make_unique<StubNode>(nullptr, doADD, std::move(chain), false, false);
    links.push_back(link.get());
    chain = std::move(link);
  }
  EXPECT_FALSE(chain->HasNullValues());
  EXPECT_EQ(leaf_ptr->evaluations, 1);
  for (const StubNode* l : links) EXPECT_EQ(l->evaluations, 1);
  // A new call is a new pass: the row may have changed.
  leaf_ptr->null_when_child_null = false;
  leaf_ptr->value().Clear(bftSignedInt32);
  EXPECT_TRUE(chain->HasNullValues());
  EXPECT_EQ(leaf_ptr->evaluations, 2);
  // Outside a pass nothing is cached: every evaluation is fresh.
  chain->GetDataValue();
  chain->GetDataValue();
  EXPECT_EQ(leaf_ptr->evaluations, 4);
}

TEST_F(ExprNodeTable, HasNullValuesReadsTheCurrentRecord) {
  NodePtr a = field(u"A");
  std::byte* rows[] = {row(1), row({}), row(3)};
  const bool expected[] = {false, true, false};
  for (int i = 0; i < 3; ++i) {
    a->AssignCursorBuffer(rows[i]);
    EXPECT_EQ(a->HasNullValues(), expected[i]) << i;
  }
}

TEST_F(ExprNodeTable, ExtractsParametersAndOuterFields) {
  // Inner operator: fields x and y of table I. A = x is a correlation: A
  // belongs to the outer query.
  FakeAO inner;
  inner.fields = {{u"I", u"x", aftLargeint, 0}, {u"I", u"y", aftLargeint, 0}};
  auto outer_a = std::make_unique<TKVTExprNodeField>(nullptr, nullptr, u"A", u"T");
  TKVTExprNode* outer_ptr = outer_a.get();
  TKVTVariant p;
  p.SetAsInteger(1);
  NodePtr tree = boolean(doAND, nodes(cmp(doEQ, std::move(outer_a), std::make_unique<TKVTExprNodeField>(
                                                                        nullptr, nullptr, u"x", u"")),
                                      cmp(doGT, std::make_unique<TKVTExprNodeField>(nullptr, nullptr, u"y", u""),
                                          const_node(p, true))));
  std::vector<TKVTExprNode*> params;
  tree->ExtractAllParameterNodes(params);
  ASSERT_EQ(params.size(), 1u);
  EXPECT_TRUE(params[0]->IsParameter());

  EXPECT_FALSE(tree->CanBeAssigned(&inner));
  TKVTExternalFieldNodeList outer;
  EXPECT_TRUE(tree->ExtractAllExternalFieldNodes(outer, &inner));
  ASSERT_EQ(outer.size(), 1u);
  EXPECT_EQ(outer[0].Field, outer_ptr);
  EXPECT_EQ(outer[0].RemovedField.get(), outer_ptr);  // out of the tree, owned by the list
  EXPECT_EQ(tree->Child(0)->Child(0), outer[0].Const);
  EXPECT_TRUE(tree->CanBeAssigned(&inner));
  // The comparison now reads the stand-in, which the statement fills from
  // the outer row.
  tree->AssignAO(&inner);
  inner.row = {{0, 42}, {1, 5}};
  TKVTVariant outer_value;
  outer_value.SetAsInt64(42);
  dynamic_cast<TKVTExprNodeConst&>(*outer[0].Const).SetDataValue(outer_value, true);
  EXPECT_EQ(truth(*tree), "T");
  outer_value.SetAsInt64(41);
  dynamic_cast<TKVTExprNodeConst&>(*outer[0].Const).SetDataValue(outer_value, true);
  EXPECT_EQ(truth(*tree), "F");
  // A second walk finds nothing more.
  EXPECT_FALSE(tree->ExtractAllExternalFieldNodes(outer, &inner));
  EXPECT_EQ(outer.size(), 1u);
}

TEST(ExprNode, CorrelatedSubQueryAnywhereBelow) {
  auto deep = stub();
  StubNode* deep_ptr = deep.get();
  StubNode root(nullptr, doADD, stub(), std::make_unique<StubNode>(nullptr, doADD, std::move(deep), false, false),
                false, false);
  EXPECT_FALSE(root.CorrelatedSubQueriesExists());
  deep_ptr->correlated = true;
  EXPECT_TRUE(root.CorrelatedSubQueriesExists());
}

}  // namespace
}  // namespace KVTExprNode_test
}  // namespace kvt

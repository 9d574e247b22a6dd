// Boolean and constant nodes: Kleene logic on both paths, IN (also through
// its sorted list), BETWEEN, LIKE with ESCAPE, constant sizes, node
// descriptions, and evaluation over many records that leaves the records
// and constants as they were and allocates nothing per row.
#include "engine/expressions/KVTExprNodeBoolean.h"

#include <gtest/gtest.h>

#include <random>

#include "engine/expressions/expr_node_description.h"
#include "engine/expressions/tests/expr_node_test_util.h"
#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/code_page.h"

namespace kvt {
namespace KVTExprNodeBoolean_test {
namespace {

using namespace test;

// 'N' yields a NULL of logical type, 'T' yields true, and any other letter yields false.
NodePtr tri(char t) {
  if (t == 'N') return lit_null(bftLogical);
  return lit_bool(t == 'T');
}

// Each case gives one letter per operand child, the result on the three-valued path (truth) and
// the result on the two-valued path (truth2). They differ where NULL is involved: the two-valued
// path reads a NULL as false. So NULL AND TRUE is N on one path and F on the other, and NOT NULL
// becomes NOT FALSE, which is T. An AND with no children is T and an OR with none is F.
TEST(BooleanNode, KleeneLogicOnBothPaths) {
  struct Case {
    TKVTDataOperator op;
    const char* operands;
    const char* three_valued;
    const char* two_valued;
  };
  const Case cases[] = {
      {doAND, "NF", "F", "F"}, {doAND, "NT", "N", "F"}, {doAND, "TT", "T", "T"},
      {doAND, "", "T", "T"},   {doOR, "NT", "T", "T"},  {doOR, "NF", "N", "F"},
      {doOR, "FF", "F", "F"},  {doOR, "", "F", "F"},    {doNOT, "N", "N", "T"},
      {doNOT, "T", "F", "F"},  {doNOT, "F", "T", "T"},  {doAND, "TNT", "N", "F"},
      {doISNULL, "N", "T", "T"}, {doISNOTNULL, "N", "F", "F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << GetOperatorName(c.op) << " " << c.operands);
    std::vector<NodePtr> children;
    for (const char* p = c.operands; *p != 0; ++p) children.push_back(tri(*p));
    NodePtr n = boolean(c.op, std::move(children));
    EXPECT_EQ(truth(*n), c.three_valued);
    EXPECT_EQ(truth2(*n), c.two_valued);
  }
  // NOT (x = NULL): the comparison is false (never NULL), so NOT gives true.
  NodePtr not_eq_null =
      boolean(doNOT, nodes(cmp(doEQ, lit_int(1), lit_null(bftSignedInt64))));
  EXPECT_EQ(truth(*not_eq_null), "T");
  EXPECT_EQ(truth2(*not_eq_null), "T");
  // Children the two-valued AND is told to ignore count as satisfied.
  auto and_node = std::make_unique<TKVTExprNodeBoolean>(nullptr, doAND, tri('T'), tri('F'), false, false);
  // Child 1 is the false literal. Once it is ignored, the two-valued AND sees only TRUE and gives
  // T. The three-valued path does not consult the ignore list and still gives F.
  and_node->IgnoreNodes().push_back(and_node->Child(1));
  EXPECT_EQ(truth2(*and_node), "T");
  EXPECT_EQ(truth(*and_node), "F");
}

TEST(BooleanNode, UnknownOperator) {
  NodePtr n = boolean(doADD, nodes(lit_int(1)));
  // A boolean node built with ADD must refuse on both evaluation paths with the same error.
  EXPECT_KVT_ERROR(n->GetDataValue(), kErrBooleanUnknownOperator);
  EXPECT_KVT_ERROR(n->GetBooleanValue(), kErrBooleanUnknownOperator);
}

// The trailing true argument in the "ci" cases asks for case-insensitive comparison. The 'a' IN
// ('A') case still gives F because IN ignores that flag. NULL on either side of IN, BETWEEN or
// LIKE gives F, and the negated form gives T, never N.
TEST(BooleanNode, InBetweenAndLikeAreNeverNull) {
  struct Case {
    const char* what;
    NodePtr node;
    const char* result;  // on both paths
  };
  Case cases[] = {
      {"NULL IN (1, 2)", boolean(doIN, nodes(lit_null(), lit_int(1), lit_int(2))), "F"},
      {"NULL NOT IN (1, 2)", boolean(doNOTIN, nodes(lit_null(), lit_int(1), lit_int(2))), "T"},
      {"3 NOT IN (1, NULL)", boolean(doNOTIN, nodes(lit_int(3), lit_int(1), lit_null())), "T"},
      {"2 IN (1, 2)", boolean(doIN, nodes(lit_i32(2), lit_int(1), lit_int(2))), "T"},
      {"'a' IN ('A') case-insensitive", boolean(doIN, nodes(lit_str("a"), lit_str("A")), true), "F"},
      {"5 BETWEEN 5 AND 5", boolean(doBETWEEN, nodes(lit_int(5), lit_int(5), lit_int(5))), "T"},
      {"5 BETWEEN 6 AND 4", boolean(doBETWEEN, nodes(lit_int(5), lit_int(6), lit_int(4))), "F"},
      {"5 BETWEEN NULL AND 9", boolean(doBETWEEN, nodes(lit_int(5), lit_null(), lit_int(9))), "F"},
      {"5 NOT BETWEEN NULL AND 9", boolean(doNOTBETWEEN, nodes(lit_int(5), lit_null(), lit_int(9))), "T"},
      {"'b' BETWEEN 'A' AND 'C' ci", boolean(doBETWEEN, nodes(lit_str("b"), lit_str("A"), lit_str("C")), true), "T"},
      {"'b' BETWEEN 'A' AND 'C' cs", boolean(doBETWEEN, nodes(lit_str("b"), lit_str("A"), lit_str("C")), false), "T"},
      {"'b' BETWEEN 'B' AND 'C' ci", boolean(doBETWEEN, nodes(lit_str("b"), lit_str("B"), lit_str("C")), true), "T"},
      // The collation puts lower case before upper case.
      {"'b' BETWEEN 'B' AND 'C' cs", boolean(doBETWEEN, nodes(lit_str("b"), lit_str("B"), lit_str("C")), false), "F"},
      {"'x' LIKE NULL", boolean(doLIKE, nodes(lit_str("x"), lit_null(bftSignedInt32))), "F"},
      {"'x' NOT LIKE NULL", boolean(doNOTLIKE, nodes(lit_str("x"), lit_null(bftSignedInt32))), "T"},
      {"'ABC' LIKE 'a%' ci", boolean(doLIKE, nodes(lit_str("ABC"), lit_str("a%")), true), "T"},
      {"'ABC' LIKE 'a%' cs", boolean(doLIKE, nodes(lit_str("ABC"), lit_str("a%")), false), "F"},
      {"wide LIKE ansi", boolean(doLIKE, nodes(lit_wide(u"Ωmega"), lit_str("_mega"))), "T"},
      {"12 LIKE '1%'", boolean(doLIKE, nodes(lit_int(12), lit_str("1%"))), "T"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(truth(*c.node), c.result);
    EXPECT_EQ(truth2(*c.node), c.result);
  }
  // An integer on the left of LIKE is matched as its text (12 LIKE '1%' above), but an integer
  // pattern is refused with kErrLikeNotString.
  EXPECT_KVT_ERROR(boolean(doLIKE, nodes(lit_int(1), lit_int(1)))->GetBooleanValue(), kErrLikeNotString);
}

TEST(BooleanNode, LikeEscape) {
  struct Case {
    const char* text;
    const char* pattern;
    NodePtr escape;
    const char* like;  // "T", "F", or "E" for the invalid-escape error
  };
  // The escaped % in "50!%" matches only a literal %, so "50!abc" fails. With escape 5, the
  // pattern "55%" reads as a literal 5 and then %, so "5x" matches and "60" does not.
  Case cases[] = {
      {"50%", "50!%", lit_str("!"), "T"},
      {"50!abc", "50!%", lit_str("!"), "F"},
      {"a_b", "a!_b", lit_wide(u"!"), "T"},
      {"axb", "a!_b", lit_str("!"), "F"},
      {"50%", "50!%", lit_null(bftVarchar), "F"},  // unknown escape, unknown result
      {"50%", "50!%", lit_str(""), "F"},           // the empty text is NULL
      {"50%", "50!%", lit_str("!!"), "E"},
      {"50%", "50!%", lit_wide(u"Ω"), "E"},        // no such character in 8-bit text
      {"5x", "55%", lit_int(5), "T"},              // a number as its text
      {"60", "55%", lit_int(5), "F"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "'" << c.text << "' LIKE '" << c.pattern << "'");
    NodePtr like = boolean(doLIKE, nodes(lit_str(c.text), lit_str(c.pattern), std::move(c.escape)));
    // An invalid escape must raise the same error on both paths rather than give a result.
    if (std::string(c.like) == "E") {
      EXPECT_KVT_ERROR(like->GetBooleanValue(), kErrInvalidLikeEscape);
      EXPECT_KVT_ERROR(like->GetDataValue(), kErrInvalidLikeEscape);
    } else {
      EXPECT_EQ(truth2(*like), c.like);
      EXPECT_EQ(truth(*like), c.like);
    }
  }
  try {
    // A two-character escape. The message must carry the description followed by the native error
    // number.
    boolean(doLIKE, nodes(lit_str("a"), lit_str("a"), lit_str("ab")))->GetBooleanValue();
  } catch (const EKVTException& e) {
    EXPECT_NE(std::string(e.what()).find("Invalid escape string for LIKE - Native error: 12501"),
              std::string::npos);
  }
}

class BooleanTable : public TableFixture {};

TEST_F(BooleanTable, LikePatternFromAParameterFollowsItsValue) {
  TKVTVariant p(bftVarchar);
  p.SetAsString("a%");
  // The pattern is a parameter constant. It is changed through SetDataValue after the first match,
  // and the next evaluation must use the new text.
  auto pattern = const_node(p, true);
  auto* pattern_ptr = dynamic_cast<TKVTExprNodeConst*>(pattern.get());
  NodePtr like = boolean(doLIKE, nodes(field(u"B"), std::move(pattern)));
  like->AssignCursorBuffer(row(0, "abc"));
  EXPECT_EQ(truth2(*like), "T");
  p.SetAsString("b%");
  pattern_ptr->SetDataValue(p, true);
  EXPECT_EQ(truth2(*like), "F");
  // A literal pattern changed through the node is seen as well.
  NodePtr literal = boolean(doLIKE, nodes(field(u"B"), lit_str("a%")));
  literal->AssignCursorBuffer(row(0, "abc"));
  EXPECT_EQ(truth2(*literal), "T");
  dynamic_cast<TKVTExprNodeConst&>(*literal->Child(1)).SetDataValue(p, true);
  EXPECT_EQ(truth2(*literal), "F");
  // A UTF-16 field (its units need not be aligned in the record).
  NodePtr wide = boolean(doLIKE, nodes(field(u"C"), lit_str(engine_code_page().encode(u"%ř"))), true);
  wide->AssignCursorBuffer(row(0, std::nullopt, u"ŘEŘ"));
  EXPECT_EQ(truth2(*wide), "T");
}

TEST_F(BooleanTable, SortedInListFindsWhatAScanFinds) {
  std::mt19937 rng(5);
  // Integers of mixed widths, and texts differing only in case.
  std::vector<NodePtr> ints;
  ints.push_back(field(u"A"));
  // The literals alternate between 64-bit and 32-bit integers in -30..29, and A runs over -35..35.
  // The tests therefore cover values below, inside and above the list, with duplicates and a NULL
  // among the literals.
  for (int i = 0; i < 40; ++i) ints.push_back(i % 2 == 0 ? lit_int(static_cast<int>(rng() % 60) - 30) : lit_i32(static_cast<int>(rng() % 60) - 30));
  ints.push_back(lit_null());
  NodePtr in_ints = boolean(doIN, std::move(ints));
  std::vector<NodePtr> texts;
  texts.push_back(field(u"B"));
  for (const char* s : {"ab", "Ab", "AB", "b", "abc", "a", "zz", "Zz", "m", "ab"}) texts.push_back(lit_str(s));
  // The texts differ only in case. NOT IN ignores the case flag, so its answer must be the exact
  // negation of the scan below.
  NodePtr in_texts = boolean(doNOTIN, std::move(texts), true);  // IN ignores the case flag
  // A reference answer computed by comparing x with every child from index 1 onward. Child 0 is
  // the tested field.
  auto scan = [](TKVTExprNode& in, const TKVTVariant& x) {
    for (std::int32_t i = 1; i < in.ChildrenCount(); ++i) {
      if (x.Compare(in.Child(i)->StoredValue(), false, false, false) == cmprEqual) return true;
    }
    return false;
  };
  for (int a = -35; a <= 35; ++a) {
    std::byte* r = row(a);
    in_ints->AssignCursorBuffer(r);
    TKVTVariant x;
    x.SetAsInteger(a);
    // ASSERT stops at the first disagreement so that one bad value does not flood the output.
    // UsedSortedInList then confirms the sorted path was the one compared.
    ASSERT_EQ(in_ints->GetBooleanValue(), scan(*in_ints, x)) << a;
    EXPECT_TRUE(dynamic_cast<TKVTExprNodeBoolean&>(*in_ints).UsedSortedInList());
  }
  for (const char* s : {"ab", "aB", "AB", "Ab", "abc", "ABC", "zz", "ZZ", "m", "M", "q"}) {
    in_texts->AssignCursorBuffer(row(0, s));
    TKVTVariant x(bftVarchar);
    x.SetAsString(s);
    ASSERT_EQ(in_texts->GetBooleanValue(), !scan(*in_texts, x)) << s;
    EXPECT_TRUE(dynamic_cast<TKVTExprNodeBoolean&>(*in_texts).UsedSortedInList());
  }
  // A changed literal is found after the change.
  TKVTVariant v;
  v.SetAsInt64(1000);
  // Child 1 is the first literal. After its value changes to 1000, a row with A = 1000 must be
  // found, so the sorted list cannot keep the old value.
  dynamic_cast<TKVTExprNodeConst&>(*in_ints->Child(1)).SetDataValue(v, true);
  in_ints->AssignCursorBuffer(row(1000));
  EXPECT_TRUE(in_ints->GetBooleanValue());
}

TEST_F(BooleanTable, InListsThatAreScanned) {
  // Builds A IN (0..9, extra), with a caller-chosen extra child that decides whether the list can
  // be sorted.
  auto list = [&](NodePtr extra) {
    std::vector<NodePtr> c;
    c.push_back(field(u"A"));
    for (int i = 0; i < 10; ++i) c.push_back(lit_int(i));
    c.push_back(std::move(extra));
    return boolean(doIN, std::move(c));
  };
  TKVTVariant p;
  p.SetAsInteger(77);
  struct Case {
    const char* what;
    NodePtr in;
  };
  Case cases[] = {
      {"a parameter in the list", list(const_node(p, true))},
      {"a floating-point literal", list(lit_double(77.0))},
      {"a field in the list", list(field(u"A"))},
  };
  // In each case the list contains 77 only through the extra child. The node must still find 77,
  // and must do it by scanning.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.in->AssignCursorBuffer(row(77));
    EXPECT_TRUE(c.in->GetBooleanValue());
    EXPECT_FALSE(dynamic_cast<TKVTExprNodeBoolean&>(*c.in).UsedSortedInList());
  }
  // A tested value of another kind than the list is scanned too: 2.0 = 2.
  NodePtr mixed = list(lit_int(20));
  auto* in = dynamic_cast<TKVTExprNodeBoolean*>(mixed.get());
  // The tested child becomes E, a double. The double value 2.0 must still equal the integer
  // literal 2, found by a scan.
  in->ReplaceChild(0, field(u"E"));
  mixed->AssignCursorBuffer(row(0, std::nullopt, std::nullopt, 2.0));
  EXPECT_TRUE(mixed->GetBooleanValue());
  EXPECT_FALSE(in->UsedSortedInList());
}

TEST_F(BooleanTable, ManyRowsLeaveRecordsAndConstantsAloneAndAllocateNothing) {
  // A filter over every node kind of this layer, bound like a dataset filter.
  NodePtr filter = boolean(
      doOR,
      nodes(boolean(doAND, nodes(cmp(doGT, field(u"A"), lit_int(5)),
                                 boolean(doLIKE, nodes(field(u"B"), lit_str("x%")), true),
                                 boolean(doNOT, nodes(cmp(doEQ, field(u"B"), lit_wide(u"xq")))))),
            boolean(doIN, nodes(field(u"A"), lit_int(1), lit_int(2), lit_int(3), lit_int(4),
                                lit_int(5), lit_int(6), lit_int(7), lit_int(8), lit_int(9))),
            boolean(doBETWEEN, nodes(field(u"E"), lit_double(0.5), lit_double(1.5))),
            cmp(doISNULL, field(u"C"), nullptr)));
  filter->AssignCursor(&cursor);
  // Constant types are adjusted after binding, as for a dataset filter, before the constants are
  // imaged.
  filter->AdjustConstDataTypes();
  std::vector<std::byte*> rows;
  for (int i = 0; i < 200; ++i) {
    // Every seventh row has NULL A and B. The other rows mix A = i % 13, B as "xa" or "Xq", and E
    // in steps of 0.5, so each branch of the OR both passes and fails somewhere.
    rows.push_back(i % 7 == 0 ? row(std::nullopt, std::nullopt, u"w")
                              : row(i % 13, i % 3 == 0 ? "xa" : "Xq", u"w", (i % 4) * 0.5));
  }
  const std::vector<std::vector<std::byte>> records_before = buffers;
  std::vector<std::string> constants_before;
  // A depth-first walk that collects every constant node in the tree, at any depth.
  std::vector<const TKVTExprNode*> stack{filter.get()};
  std::vector<const TKVTExprNode*> constants;
  while (!stack.empty()) {
    const TKVTExprNode* n = stack.back();
    stack.pop_back();
    if (dynamic_cast<const TKVTExprNodeConst*>(n) != nullptr) constants.push_back(n);
    for (std::int32_t i = 0; i < n->ChildrenCount(); ++i) stack.push_back(n->Child(i));
  }
  // A constant as its type and bytes.
  auto image = [](const TKVTExprNode* k) {
    const TKVTVariant& v = k->StoredValue();
    std::string bytes(1, static_cast<char>(v.DataType()));
    if (!v.IsNull()) bytes.append(reinterpret_cast<const char*>(v.PData()), static_cast<std::size_t>(v.DataSize()));
    return bytes;
  };
  for (const TKVTExprNode* k : constants) constants_before.push_back(image(k));

  filter->AssignCursorBuffer(rows[1]);
  filter->GetBooleanValue();  // first use: the IN list and the pattern are analysed
  filter->GetDataValue();
  // The counter is read after the warm-up evaluation, so the analysis done on first use is not
  // counted against the per-row loop.
  const std::int64_t allocations = EngineMemoryManager().GetMemCallCount();
  int passed = 0;
  for (std::byte* r : rows) {
    filter->AssignCursorBuffer(r);
    const bool two = filter->GetBooleanValue();
    const TKVTVariant* three = filter->GetDataValue();
    // Both paths agree on every row: the two-valued result is true exactly when the three-valued
    // result is a non-NULL true.
    EXPECT_EQ(two, !three->IsNull() && three->AsBoolean());
    passed += two ? 1 : 0;
    // HasNullValues is called inside the counted loop, so it is held to the same rule of no
    // allocation.
    filter->HasNullValues();
  }
  EXPECT_EQ(EngineMemoryManager().GetMemCallCount(), allocations);
  // The filter must pass some rows and reject others; otherwise the comparisons above would prove
  // little.
  EXPECT_GT(passed, 0);
  EXPECT_LT(passed, 200);
  EXPECT_TRUE(buffers == records_before);
  for (std::size_t i = 0; i < constants.size(); ++i) {
    EXPECT_EQ(image(constants[i]), constants_before[i]) << i;
  }
}

TEST(ConstNode, SizesAndParameters) {
  // The sizes are in bytes: 3 for 8-bit text, 6 for three UTF-16 units, 0 for a NULL text and 0
  // for an integer.
  EXPECT_EQ(lit_str("abc")->GetDataSize(), 3);
  EXPECT_EQ(lit_wide(u"abc")->GetDataSize(), 6);
  EXPECT_EQ(lit_null(bftVarchar)->GetDataSize(), 0);
  EXPECT_EQ(lit_int(5)->GetDataSize(), 0);
  EXPECT_EQ(lit_int(5)->GetDataType(), aftLargeint);
  TKVTExprNodeConst param(nullptr, true, false);  // a parameter without a value
  param.SetIsParameter(true);
  param.SetParamCRC(CalcNameCRC(u"p", true));
  EXPECT_TRUE(param.GetDataValue()->IsNull());
  EXPECT_EQ(param.GetDataType(), aftUnknown);
  NodePtr copy = param.MakeCopy(nullptr);
  EXPECT_TRUE(copy->IsParameter());
  // The copy keeps the parameter flag and the CRC. The CRC is checked against the upper-case name,
  // so under this flag "p" and "P" must hash alike.
  EXPECT_EQ(copy->ParamCRC(), CalcNameCRC(u"P", true));
}

class Description : public TableFixture {};

// A description is the class name with the value, the qualified field or the operator and child
// count. IN shows its operator as "unknown". Texts longer than 64 characters are cut to 64
// followed by "...", while exactly 64 characters are kept whole.
TEST_F(Description, NamesNodesAndCutsLongTexts) {
  EXPECT_EQ(GetNodeDescription(nullptr), u"nil");
  NodePtr null_const = lit_null();
  EXPECT_EQ(GetNodeDescription(null_const.get()), u"TKVTExprNodeConst()");
  NodePtr five = lit_int(5);
  EXPECT_EQ(GetNodeDescription(five.get()), u"TKVTExprNodeConst(5)");
  TKVTExprNodeField a(nullptr, nullptr, u"a", u"T");
  EXPECT_EQ(GetNodeDescription(&a), u"TKVTExprNodeField(T.a)");
  NodePtr and_node = boolean(doAND, nodes(lit_int(1), lit_int(2)));
  EXPECT_EQ(GetNodeDescription(and_node.get()), u"TKVTExprNodeBoolean(AND,2)");
  NodePtr in_node = boolean(doIN, nodes(lit_int(1), lit_int(2), lit_int(3)));
  EXPECT_EQ(GetNodeDescription(in_node.get()), u"TKVTExprNodeBoolean(unknown,3)");
  NodePtr eq = cmp(doEQ, field(u"A"), lit_int(1));
  EXPECT_EQ(GetNodeDescription(eq.get()), u"TKVTExprNodeComparison(=,2)");
  const std::string big(100000, 'x');
  NodePtr long_text = lit_str(big);
  EXPECT_EQ(GetNodeDescription(long_text.get()),
            u"TKVTExprNodeConst(" + std::u16string(64, u'x') + u"...)");
  NodePtr exactly = lit_str(std::string(64, 'y'));
  EXPECT_EQ(GetNodeDescription(exactly.get()), u"TKVTExprNodeConst(" + std::u16string(64, u'y') + u")");
}

}  // namespace
}  // namespace KVTExprNodeBoolean_test
}  // namespace kvt

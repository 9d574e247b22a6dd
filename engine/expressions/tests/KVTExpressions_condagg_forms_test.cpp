// The conditional forms (ISNULL, NULLIF, COALESCE / IFNULL, CASE) and the
// aggregate forms (COUNT(*), COUNT, SUM, AVG, MIN, MAX, STDDEV,
// GROUP_CONCAT): texts parsed over the record-buffer fixture into their
// nodes, evaluated in filters and over groups of rows, and their parse
// errors (code, message, place).
#include <string>
#include <vector>

#include "engine/expressions/KVTExprNodeAggregated.h"
#include "engine/expressions/KVTExprNodeConditional.h"
#include "engine/expressions/KVTExpressions.h"
#include "engine/expressions/function_forms.h"
#include "engine/expressions/tests/expr_node_test_util.h"
#include "engine/expressions/tests/lexer_test_util.h"

namespace kvt::test {
namespace KVTExpressions_condagg_forms_test {
namespace {

// Test fixture over the record-buffer table. All three helpers call ParseForFilter with false for
// both flags, so any case-insensitivity comes from the cursor alone.
class ConditionalAndAggregateForms : public TableFixture {
 protected:
  // The text's value over the row A = 2, B = 'ab', C NULL, E NULL, as text
  // ("null" for NULL), bound to the cursor as a dataset filter is (the
  // nodes take the cursor's case setting).
  std::string value_of(std::u16string_view text, bool case_insensitive = false) {
    // This is set before parsing and binding. The same fixture cursor serves every case, so the
    // flag is written on each call rather than left over from the previous one.
    cursor.FCaseInsensitive = case_insensitive;
    TKVTExpression expr(nullptr, nullptr);
    expr.ParseForFilter(&cursor, text, false, false);
    // The expression is parsed over a cursor whose flag is already set and then bound to it. This
    // is how NULLIF(B, 'AB') gives 'ab' with the flag off and NULL with it on.
    expr.AssignCursor(&cursor);
    expr.AssignCursorBuffer(row(2, "ab"));
    // A null pointer is reported as "nil", which keeps it apart from a NULL value ("null") and
    // from a value's text.
    const TKVTVariant* v = expr.GetValue(true);
    if (v == nullptr) return "nil";
    return v->IsNull() ? "null" : v->AsString();
  }
  // The text's value after one group over rows of A (and B = 'b<A>').
  std::string over_group(std::u16string_view text, std::initializer_list<std::optional<std::int32_t>> as) {
    TKVTExpression expr(nullptr, nullptr);
    expr.ParseForFilter(&cursor, text, false, false);
    // Init comes before any row, so the aggregates start from an empty group. With no rows at all
    // SUM(A) stays NULL, while two rows of NULL A give 0.
    expr.Init();
    for (const auto& a : as) {
      // A NULL A makes B NULL as well. Otherwise B is 'b' followed by A, so rows {3, 1, 3} give B
      // values b3, b1, b3.
      expr.AssignCursorBuffer(row(a, a ? std::optional<std::string>("b" + std::to_string(*a)) : std::nullopt));
      // Each row is accumulated right after its buffer is assigned, so every aggregate node reads
      // that row before the next one replaces it.
      expr.Accumulate(1);
    }
    // The value is read only after the last row, so it covers the whole group.
    const TKVTVariant* v = expr.GetValue(true);
    return v == nullptr ? "nil" : v->IsNull() ? "null" : v->AsString();
  }
  // The tree's root, parsed from text.
  NodePtr tree(std::u16string_view text) {
    // The root is taken out of expr, so the node returned still lives after expr goes out of scope
    // at return; the tests cast it and inspect it.
    TKVTExpression expr(nullptr, nullptr);
    expr.ParseForFilter(&cursor, text, false, false);
    return expr.ReleaseRootExprNode();
  }
};

// Each case is evaluated over the one row. For example, ISNULL(E, 7) + 1 takes 7 for the NULL E
// and adds 1 to give 8, while ISNULL with one argument is a test giving True or False. CASE E WHEN
// NULL falls to ELSE because NULL matches no WHEN, and a searched CASE with no match and no ELSE
// gives NULL.
TEST_F(ConditionalAndAggregateForms, ConditionalFormsEvaluateInFilters) {
  const struct {
    const char16_t* text;
    const char* value;
    bool case_insensitive = false;
  } cases[] = {
      {u"ISNULL(E)", "True"},
      {u"ISNULL(A)", "False"},
      {u"ISNULL(E, 7) + 1", "8"},
      {u"ISNULL(C, B)", "ab"},
      {u"NULLIF(A, 2)", "null"},
      {u"NULLIF(A, 3)", "2"},
      // Filters take the cursor's case setting.
      {u"NULLIF(B, 'AB')", "ab"},
      {u"NULLIF(B, 'AB')", "null", true},
      {u"COALESCE(E, C, B)", "ab"},
      {u"IFNULL(E, A)", "2"},
      {u"COALESCE(E, NULL)", "null"},
      {u"COALESCE(B, '') <> ''", "True"},
      {u"CASE A WHEN 1 THEN 'one' WHEN 2 THEN 'two' ELSE 'many' END", "two"},
      {u"CASE B WHEN 'AB' THEN 1 ELSE 0 END", "0"},
      {u"CASE B WHEN 'AB' THEN 1 ELSE 0 END", "1", true},
      {u"CASE WHEN A > 5 THEN 'big' WHEN A > 1 THEN 'mid' END", "mid"},
      {u"CASE WHEN A > 5 THEN 'big' END", "null"},
      {u"CASE E WHEN NULL THEN 1 ELSE 2 END", "2"},
      {u"CASE WHEN A > 5 THEN A ELSE 0 END > 3 AND COALESCE(B, '') <> ''", "False"},
      {u"(CASE WHEN ISNULL(E) THEN 10 END) * 2", "20"},
  };
  // SCOPED_TRACE names the text in any failure, which matters because several texts repeat with
  // only the case flag differing.
  for (const auto& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.text));
    EXPECT_EQ(value_of(c.text, c.case_insensitive), c.value);
  }
}

// Checks the node classes the parser builds and their shape, not their values.
TEST_F(ConditionalAndAggregateForms, FormsBuildTheirNodes) {
  NodePtr simple = tree(u"CASE A WHEN 1 THEN 'a' ELSE 'b' END");
  auto* c = dynamic_cast<TKVTExprNodeCase*>(simple.get());
  ASSERT_NE(c, nullptr);
  // SimpleForm tells CASE followed by an operand from CASE followed straight by WHEN. Both trees
  // count four children, though one has one WHEN and the other has two.
  EXPECT_TRUE(c->SimpleForm());
  EXPECT_EQ(c->NumWhen(), 1);
  EXPECT_EQ(c->ChildrenCount(), 4);
  NodePtr searched = tree(u"CASE WHEN A = 1 THEN 'a' WHEN A = 2 THEN 'b' END");
  c = dynamic_cast<TKVTExprNodeCase*>(searched.get());
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(c->SimpleForm());
  EXPECT_EQ(c->NumWhen(), 2);
  EXPECT_EQ(c->ChildrenCount(), 4);
  EXPECT_EQ(tree(u"COALESCE(A, B, 1)")->ChildrenCount(), 3);
  // IFNULL is parsed into the same coalesce node class as COALESCE, so the two evaluate alike in
  // the filter cases.
  EXPECT_NE(dynamic_cast<TKVTExprNodeCoalesceFunction*>(tree(u"IFNULL(A, 1)").get()), nullptr);
  EXPECT_EQ(tree(u"ISNULL(A)")->ChildrenCount(), 1);
  EXPECT_NE(dynamic_cast<TKVTExprNodeNullIfFunction*>(tree(u"NULLIF(A, 1)").get()), nullptr);

  // Gives the expected operator, DISTINCT and DESC flags and child count for each aggregate text.
  // DISTINCT may stand before the parenthesis, and ASC leaves Desc false as if it were absent.
  // COUNT(*) has no child, and the GROUP_CONCAT separator is its second child.
  const struct {
    const char16_t* text;
    TKVTDataOperator op;
    bool distinct, desc;
    std::int32_t children;
  } aggregates[] = {
      {u"COUNT(*)", doCOUNTALL, false, false, 0},
      {u"COUNT(A)", doCOUNT, false, false, 1},
      {u"SUM(DISTINCT A)", doSUM, true, false, 1},
      {u"SUM DISTINCT (A)", doSUM, true, false, 1},
      {u"SUM(ASC A)", doSUM, false, false, 1},
      {u"SUM(DESC A)", doSUM, false, true, 1},
      {u"AVG(A)", doAVG, false, false, 1},
      {u"MIN(B)", doMIN, false, false, 1},
      {u"MAX(B)", doMAX, false, false, 1},
      {u"STDEV(A)", doSTDDEV, false, false, 1},
      {u"STDDEV(A, 5)", doSTDDEV, false, false, 1},  // the second argument is read, not kept
      {u"GROUP_CONCAT(DISTINCT DESC B, ';')", doGROUP_CONCAT, true, true, 2},
  };
  for (const auto& a : aggregates) {
    SCOPED_TRACE(utf16_to_utf8(a.text));
    NodePtr n = tree(a.text);
    auto* node = dynamic_cast<TKVTExprNodeAggregated*>(n.get());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->Operator(), a.op);
    EXPECT_EQ(node->Distinct(), a.distinct);
    EXPECT_EQ(node->Desc(), a.desc);
    EXPECT_EQ(node->ChildrenCount(), a.children);
    // Every aggregate here reports case-insensitive, even though tree() parses with the case flag
    // off.
    EXPECT_TRUE(node->CaseInsensitive());
  }
}

// COUNT(A) * 10 + COUNT(DISTINCT A) over A = 1, 1, NULL, 3 counts three non-NULL values and two
// distinct ones, so 3 * 10 + 2 = 32. STDDEV over 2, 4, 4, 4, 5, 5, 7, 9 has mean 5 and squared
// deviations summing to 32. The root of 32 / 7 is 2.138090..., which is scaled and rounded to
// 2138090. AVG of 1 and 2 is given as 1.
TEST_F(ConditionalAndAggregateForms, AggregatesRunOverAGroup) {
  const struct {
    const char16_t* text;
    std::initializer_list<std::optional<std::int32_t>> rows;
    const char* value;
  } cases[] = {
      {u"COUNT(*)", {1, std::nullopt, 3}, "3"},
      {u"COUNT(A) * 10 + COUNT(DISTINCT A)", {1, 1, std::nullopt, 3}, "32"},
      {u"SUM(A) + 1", {1, 2, 3}, "7"},
      {u"SUM(A)", {std::nullopt, std::nullopt}, "0"},
      {u"SUM(A)", {}, "null"},
      {u"AVG(A)", {1, 2}, "1"},
      {u"MIN(A) || '..' || MAX(A)", {5, 2, 9}, "2..9"},
      {u"GROUP_CONCAT(B)", {3, 1, 3}, "b1,b3,b3"},
      {u"GROUP_CONCAT(DISTINCT B, '; ')", {3, 1, 3}, "b1; b3"},
      {u"GROUP_CONCAT(DESC A)", {3, 1, 3}, "3,3,1"},
      {u"ROUND(STDDEV(A) * 1000000)", {2, 4, 4, 4, 5, 5, 7, 9}, "2138090"},
      {u"SUM(COALESCE(E, A))", {1, 2}, "3"},
      {u"SUM(CASE WHEN A > 1 THEN 1 ELSE 0 END)", {1, 2, 3}, "2"},
  };
  // over_group builds a fresh expression for each case, so no group state carries from one case to
  // the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.text));
    EXPECT_EQ(over_group(c.text, c.rows), c.value);
  }
}

// Columns count from 1 and point at the offending token; for example, 'A' in "ISNULL A" is column
// 8. Inside COALESCE the outer message wraps the inner one, with the inner native error number at
// its end.
TEST_F(ConditionalAndAggregateForms, ReportErrorsWithTokenAndPlace) {
  const ParseErrorCase cases[] = {
      {u"ISNULL A", kErrIsNullOpenExpected, "'(' symbol expected, but 'A' found at line 1, column 8"},
      {u"ISNULL()", kErrIsNullArgumentExpected, "Argument expected for function 'ISNULL' at line 1, column 8"},
      {u"ISNULL(A B)", kErrIsNullCloseMissing, "Missing symbol ')' at line 1, column 10"},
      {u"NULLIF A", kErrNullIfOpenExpected, nullptr},
      {u"NULLIF(, 1)", kErrNullIfFirstArgumentExpected, "Argument expected for function 'unknown' at line 1, column 8"},
      {u"NULLIF(A 1)", kErrNullIfSecondArgumentExpected, nullptr},
      {u"NULLIF(A, )", kErrNullIfSecondArgumentExpected, nullptr},
      {u"NULLIF(A, 1 2)", kErrNullIfCloseMissing, "Missing symbol ')' at line 1, column 13"},
      {u"COALESCE A", kErrCoalesceOpenExpected, "'(' symbol expected, but 'A' found at line 1, column 10"},
      // Inside the list every error is reported as 12406 carrying the first.
      {u"COALESCE()", kErrCoalesceParameters,
       "Error - cannot parse COALESCE parameters at line 1, column 10. Error: \r\n"
       "Error - cannot parse COALESCE. Parameters missed at line 1, column 10. - Native error: 12410"},
      {u"COALESCE(A B C)", kErrCoalesceParameters,
       "Error - cannot parse COALESCE parameters at line 1, column 12. Error: \r\n"
       "Token ',' expected, but 'B' found at line 1, column 12 - Native error: 12404"},
      {u"COALESCE(A, , B)", kErrCoalesceParameters,
       "Error - cannot parse COALESCE parameters at line 1, column 13. Error: \r\n"
       "Argument expected for function 'COALESCE' at line 1, column 13 - Native error: 12404"},
      {u"COALESCE(A, 1 +)", kErrCoalesceParameters, nullptr},
      {u"CASE", kErrCaseAtEnd, "Argument expected for function 'CASE' at line 1, column 1"},
      {u"CASE WHEN A = 1 THEN 'a' ELSE 'b' WHEN A = 2 THEN 'c' END", kErrCaseOperator,
       "Error - cannot parse CASE operator at line 1, column 33. Error: \r\n"
       "Token 'END' expected, but 'WHEN' found at line 1, column 33 - Native error: 12417"},
      {u"CASE A END", kErrCaseOperator, nullptr},
      {u"CASE A 1", kErrCaseOperator, nullptr},
      {u"CASE WHEN A = 1 'a' END", kErrCaseOperator, nullptr},
      {u"CASE WHEN A = 1 THEN 'a'", kErrCaseOperator, nullptr},
      {u"CASE WHEN A = 1 THEN", kErrCaseOperator, nullptr},
      {u"CASE WHEN A = 1 THEN 'a' ELSE", kErrCaseOperator, nullptr},
      {u"COUNT(* A)", kErrCountAllCloseExpected, "Token ')' expected, but 'A' found at line 1, column 9"},
      {u"SUM A", kErrAggregateOpenExpected, "Token '(' expected, but 'A' found at line 1, column 5"},
      {u"SUM()", kErrAggregateArgumentExpected, "Argument expected for function 'SUM' at line 1, column 5"},
      {u"GROUP_CONCAT(B, )", kErrAggregateSecondArgumentExpected, nullptr},
      {u"COUNT(A B)", kErrAggregateCloseExpected, "Token ')' expected, but 'B' found at line 1, column 9"},
      {u"SUM(A, 1)", kErrAggregateCloseExpected, nullptr},
  };
  expect_parse_errors(cases);
}

}  // namespace
}  // namespace KVTExpressions_condagg_forms_test
}  // namespace kvt::test

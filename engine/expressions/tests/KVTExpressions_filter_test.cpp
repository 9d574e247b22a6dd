// Filters and locate conditions parsed for a cursor and evaluated per
// record must agree with the same condition written by hand; foreign-key
// checks and action filters follow the NULL rules of their logic.
#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <tuple>

#include "engine/expressions/KVTExprNodeConst.h"
#include "engine/expressions/KVTLexer.h"
#include "engine/expressions/KVTExpressions.h"
#include "engine/expressions/compiled_expression.h"
#include "engine/expressions/tests/expr_node_test_util.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/schema/KVTConstraintDefs.h"
#include "engine/schema/KVTIndexDefs.h"

namespace kvt::test {
namespace KVTExpressions_filter_test {
namespace {

struct Row {
  std::optional<std::int32_t> a;
  std::optional<std::string> b;  // 8-bit, code page text
  std::optional<std::u16string> c;
  std::optional<double> e;
};

const Row kRows[] = {
    {1, "abc", u"\u017dlu\u0165", 1.0},  // "Zlut" with caron: fits the code page
    {2, "ABX", u"\u03a9mega", 2.5},      // Greek Omega: it does not
    {3, std::nullopt, std::nullopt, std::nullopt},
    {std::nullopt, "x%y", u"abc", 3.0},
    {2, "ab", u"\u017elu\u0165", 0.5},
};

class ExpressionFilter : public TableFixture {
 protected:
  void SetUp() override {
    TableFixture::SetUp();
    for (const Row& r : kRows) buffers_.push_back(row(r.a, r.b, r.c, r.e));
  }
  // Which rows the expression accepts, as a string of 0 and 1.
  std::string accepted(TKVTExpression& expr) {
    std::string out;
    for (std::byte* buffer : buffers_) {
      expr.AssignCursorBuffer(buffer);
      out += expr.GetResult() ? '1' : '0';
    }
    return out;
  }
  std::string expected(const std::function<bool(const Row&)>& pred) {
    std::string out;
    for (const Row& r : kRows) out += pred(r) ? '1' : '0';
    return out;
  }
  std::vector<std::byte*> buffers_;
};

bool eq(const std::optional<std::int32_t>& v, std::int32_t x) { return v && *v == x; }
bool starts(const std::optional<std::string>& v, std::string_view p) { return v && v->starts_with(p); }
bool lower_eq(const std::optional<std::string>& v, std::string_view x) {
  if (!v || v->size() != x.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>((*v)[i])) != std::tolower(static_cast<unsigned char>(x[i]))) return false;
  }
  return true;
}

TEST_F(ExpressionFilter, AgreesWithTheConditionWrittenByHand) {
  struct Case {
    const char16_t* filter;
    bool ci, partial;
    std::function<bool(const Row&)> pred;
  };
  const Case cases[] = {
      {u"A = 2", false, false, [](const Row& r) { return eq(r.a, 2); }},
      {u"A <> 2", false, false, [](const Row& r) { return !eq(r.a, 2); }},  // NULL <> 2 is true
      {u"A > 1", false, false, [](const Row& r) { return r.a && *r.a > 1; }},
      {u"A >= 2 AND E < 2", false, false, [](const Row& r) { return r.a && *r.a >= 2 && r.e && *r.e < 2; }},
      {u"A <= 1 OR E > 2.75", false, false, [](const Row& r) { return (r.a && *r.a <= 1) || (r.e && *r.e > 2.75); }},
      {u"A = NULL", false, false, [](const Row& r) { return !r.a; }},
      {u"A <> NULL", false, false, [](const Row& r) { return r.a.has_value(); }},
      {u"B = ''", false, false, [](const Row& r) { return !r.b; }},
      {u"B != ''", false, false, [](const Row& r) { return r.b.has_value(); }},
      {u"A IS NOT NULL AND B IS NULL", false, false, [](const Row& r) { return r.a && !r.b; }},
      {u"A IN (1, 3)", false, false, [](const Row& r) { return eq(r.a, 1) || eq(r.a, 3); }},
      {u"A IN (1 3)", false, false, [](const Row& r) { return eq(r.a, 1) || eq(r.a, 3); }},
      {u"A NOT IN (1, 3)", false, false, [](const Row& r) { return !eq(r.a, 1) && !eq(r.a, 3); }},
      {u"A BETWEEN 2 AND 3", false, false, [](const Row& r) { return r.a && *r.a >= 2 && *r.a <= 3; }},
      {u"A NOT BETWEEN (1) AND 2", false, false, [](const Row& r) { return !(r.a && *r.a >= 1 && *r.a <= 2); }},
      {u"(A) BETWEEN 2 AND 3", false, false, [](const Row& r) { return r.a && *r.a >= 2 && *r.a <= 3; }},
      {u"(A) IN (2)", false, false, [](const Row& r) { return eq(r.a, 2); }},
      {u"B LIKE 'ab%'", false, false, [](const Row& r) { return starts(r.b, "ab"); }},
      {u"B NOT LIKE 'ab%'", false, false, [](const Row& r) { return !starts(r.b, "ab"); }},
      {u"B LIKE 'x!%%' ESCAPE '!'", false, false, [](const Row& r) { return starts(r.b, "x%"); }},
      {u"B LIKE 'ab%' AND A = 2", false, false, [](const Row& r) { return starts(r.b, "ab") && eq(r.a, 2); }},
      // NOT takes the whole expression to its right.
      {u"NOT A = 2 AND E < 1", false, false, [](const Row& r) { return !(eq(r.a, 2) && r.e && *r.e < 1); }},
      {u"!(A = 1)", false, false, [](const Row& r) { return !eq(r.a, 1); }},
      // AND and OR group left to right at equal priority.
      {u"A = 1 OR A = 2 AND B = 'ab'", false, false, [](const Row& r) { return (eq(r.a, 1) || eq(r.a, 2)) && r.b == "ab"; }},
      {u"A = 1 OR (A = 2 AND B = 'ab')", false, false, [](const Row& r) { return eq(r.a, 1) || (eq(r.a, 2) && r.b == "ab"); }},
      {u"A = 1 || A = 3", false, false, [](const Row& r) { return eq(r.a, 1) || eq(r.a, 3); }},
      {u"A = 1 && E = 1", false, false, [](const Row& r) { return eq(r.a, 1) && r.e == 1.0; }},
      // A postfix predicate after a parenthesised operand applies to it.
      {u"(A = 2) IS TRUE", false, false, [](const Row& r) { return eq(r.a, 2); }},
      {u"(A = 2) IS NOT TRUE", false, false, [](const Row& r) { return !eq(r.a, 2); }},
      {u"A = -1 OR E > -1.5 AND A < +3", false, false, [](const Row& r) { return (eq(r.a, -1) || (r.e && *r.e > -1.5)) && r.a && *r.a < 3; }},
      {u"[A] = 3 OR T.E = 3", false, false, [](const Row& r) { return eq(r.a, 3) || r.e == 3.0; }},
      {u"E = 2.5", false, false, [](const Row& r) { return r.e == 2.5; }},
      // ANSI and wide texts, flags.
      {u"B = 'ABC'", false, false, [](const Row& r) { return r.b == "ABC"; }},
      {u"B = 'ABC'", true, false, [](const Row& r) { return lower_eq(r.b, "abc"); }},
      {u"B = 'ab'", false, true, [](const Row& r) { return starts(r.b, "ab"); }},
      {u"B = 'ab'", true, true, [](const Row& r) { return starts(r.b, "ab") || starts(r.b, "AB"); }},
      {u"C = '\u017dlu\u0165'", false, false, [](const Row& r) { return r.c == u"\u017dlu\u0165"; }},
      {u"C = '\u017dlu\u0165'", true, false, [](const Row& r) { return r.c == u"\u017dlu\u0165" || r.c == u"\u017elu\u0165"; }},
      {u"C = '\u03a9mega'", false, false, [](const Row& r) { return r.c == u"\u03a9mega"; }},
      {u"C < 'b'", false, false, [](const Row& r) { return r.c == u"abc"; }},
      // Arithmetic: priorities, grouping to the left, NULL operands.
      {u"A + 1 > 2", false, false, [](const Row& r) { return r.a && *r.a + 1 > 2; }},
      {u"A + A + 1 = 5", false, false, [](const Row& r) { return eq(r.a, 2); }},
      {u"A - 1 - 1 = 0", false, false, [](const Row& r) { return eq(r.a, 2); }},
      {u"1 + A * 2 = 5", false, false, [](const Row& r) { return eq(r.a, 2); }},
      {u"A / 2 = 1", false, false, [](const Row& r) { return r.a && *r.a / 2 == 1; }},
      {u"A MOD 2 = 1", false, false, [](const Row& r) { return r.a && *r.a % 2 == 1; }},
      {u"-A = -2", false, false, [](const Row& r) { return eq(r.a, 2); }},
      {u"-(A + 1) < -2", false, false, [](const Row& r) { return r.a && *r.a > 1; }},
      {u"(~A) = -3", false, false, [](const Row& r) { return eq(r.a, 2); }},
      {u"A & 1 = 1", false, false, [](const Row& r) { return r.a && (*r.a & 1) == 1; }},
      {u"A | 4 = 6 OR A XOR 1 = 2", false, false, [](const Row& r) { return r.a && ((*r.a | 4) == 6 || (*r.a ^ 1) == 2); }},
      {u"A SHL 1 = 4 AND A SHR 1 = 1", false, false, [](const Row& r) { return eq(r.a, 2); }},
      {u"A + E > 3", false, false, [](const Row& r) { return r.a && r.e && *r.a + *r.e > 3; }},
      {u"E * 2 > 1 + A", false, false, [](const Row& r) { return r.a && r.e && *r.e * 2 > *r.a + 1; }},
      // Concatenation: "||" and "+" with a text operand; NULL counts as empty.
      // "||" is read at OR's priority, hence the parentheses.
      {u"(B || 'z') = 'abcz'", false, false, [](const Row& r) { return r.b == "abc"; }},
      {u"B + '!' = 'ab!'", false, false, [](const Row& r) { return r.b == "ab"; }},
      {u"('<' || B || '>') = '<>'", false, false, [](const Row& r) { return !r.b; }},
      {u"(B || C) = 'x%yabc'", false, false, [](const Row& r) { return r.b == "x%y"; }},
      {u"(B || C) = 'ABX\u03a9mega'", false, false, [](const Row& r) { return r.c == u"\u03a9mega"; }},
      {u"(A || B) = '1abc'", false, false, [](const Row& r) { return eq(r.a, 1); }},
      {u"A + B = '2ab'", false, false, [](const Row& r) { return eq(r.a, 2) && r.b == "ab"; }},
      {u"B LIKE 'a' || '%'", false, false, [](const Row& r) { return starts(r.b, "a"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.filter) + (c.ci ? " (case-insensitive)" : "") + (c.partial ? " (partial)" : ""));
    TKVTExpression expr(nullptr, nullptr);
    expr.ParseForFilter(&cursor, c.filter, c.ci, c.partial);
    EXPECT_EQ(accepted(expr), expected(c.pred));
    // Bound again to the cursor (case-sensitive), the condition keeps the
    // options it was parsed with.
    expr.AssignCursor(&cursor);
    EXPECT_EQ(accepted(expr), expected(c.pred)) << "after AssignCursor";
  }
}

TEST_F(ExpressionFilter, HostileValuesEndInEngineErrorsOrFinish) {
  // A zero divisor in a filter is the engine's division error, never the
  // platform's. Row 0 has A = 1, E = 1; row 2 has A = 3 and E NULL: "/"
  // gives NULL there, MOD the value type's NULL-divisor error.
  const struct {
    const char16_t* filter;
    std::int32_t null_divisor;  // the error on row 2; 0: the filter is false there
  } cases[] = {
      {u"A MOD 0 = 1", kErrDivisionFailed},
      {u"A / 0 = 1", kErrDivisionFailed},
      {u"MOD(A, E - E) = 0", kErrValueIsNull},
      {u"A / (E - E) = 1", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.filter));
    TKVTExpression expr(nullptr, nullptr);
    expr.ParseForFilter(&cursor, c.filter, false, false);
    expr.AssignCursorBuffer(buffers_[0]);
    EXPECT_KVT_ERROR(expr.GetResult(), kErrDivisionFailed);
    expr.AssignCursorBuffer(buffers_[2]);
    if (c.null_divisor != 0) {
      EXPECT_KVT_ERROR(expr.GetResult(), c.null_divisor);
    } else {
      EXPECT_FALSE(expr.GetResult());
    }
  }
  // A pattern of many '%' against a long text: false, at once.
  TKVTExpression like(nullptr, nullptr);
  like.ParseForFilter(&cursor, u"'" + std::u16string(10000, u'a') + u"' LIKE '%a%a%a%a%b' OR A = 1", false, false);
  EXPECT_EQ(accepted(like), "10000");
}

// The constants of a tree with their values, as text.
void collect_constants(const TKVTExprNode* n, std::vector<std::string>& out) {
  if (dynamic_cast<const TKVTExprNodeConst*>(n) != nullptr) {
    out.push_back(n->StoredValue().IsNull() ? "null" : n->StoredValue().AsString());
  }
  for (std::int32_t i = 0; i < n->ChildrenCount(); ++i) collect_constants(n->Child(i), out);
}

TEST_F(ExpressionFilter, ArithmeticLeavesRecordBuffersAndConstantsUnchanged) {
  // The nodes work in place on values linked to the buffer and to the
  // literals; evaluating row after row must write neither.
  const struct {
    const char16_t* filter;
    std::function<bool(const Row&)> pred;
  } cases[] = {
      {u"A + 1 > E", [](const Row& r) { return r.a && r.e && *r.a + 1 > *r.e; }},
      {u"A * 2 - 1 - E > 1", [](const Row& r) { return r.a && r.e && *r.a * 2 - 1 - *r.e > 1; }},
      {u"-A < -1 AND -E < -1", [](const Row& r) { return r.a && r.e && *r.a > 1 && *r.e > 1; }},
      {u"(B || 'x') = 'abx'", [](const Row& r) { return r.b == "ab"; }},
      {u"(C || '!') = 'abc!'", [](const Row& r) { return r.c == u"abc"; }},
  };
  std::vector<std::vector<std::byte>> before;
  for (std::byte* b : buffers_) before.emplace_back(b, b + cursor.FRecordBufferSize);
  for (const auto& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.filter));
    TKVTExpression expr(nullptr, nullptr);
    expr.ParseForFilter(&cursor, c.filter, false, false);
    std::vector<std::string> constants;
    collect_constants(expr.RootExprNode(), constants);
    for (int pass = 0; pass < 50; ++pass) ASSERT_EQ(accepted(expr), expected(c.pred)) << "pass " << pass;
    std::vector<std::string> after;
    collect_constants(expr.RootExprNode(), after);
    EXPECT_EQ(after, constants);
    for (std::size_t i = 0; i < buffers_.size(); ++i) {
      EXPECT_TRUE(std::equal(before[i].begin(), before[i].end(), buffers_[i])) << "row " << i;
    }
  }
}

TEST_F(ExpressionFilter, LocateComparesInTwoValuedLogic) {
  // A NULL key finds NULL fields, which a filter's comparison never does.
  TKVTExpression locate(nullptr, nullptr);
  locate.ParseForLocate(&cursor, u"A; B", Variant::VariantArray({Variant::Integer(3), Variant::Null()}), false, false);
  EXPECT_FALSE(locate.ThreeValueLogic());
  EXPECT_EQ(accepted(locate), "00100");
  TKVTExpression filter(nullptr, nullptr);
  filter.ParseForFilter(&cursor, u"A = 3 AND B = B", false, false);
  EXPECT_EQ(accepted(filter), "00000");

  // One name with a one-element array takes the element.
  locate.ParseForLocate(&cursor, u"A", Variant::VariantArray({Variant::Integer(2)}), false, false);
  EXPECT_EQ(accepted(locate), "01001");
  // A wide key that fits the code page is compared as 8-bit text.
  locate.ParseForLocate(&cursor, u"B", Variant::OleStr(u"ab"), false, true);
  EXPECT_EQ(locate.RootExprNode()->GetParameterNode()->StoredValue().DataType(), bftChar);
  EXPECT_EQ(accepted(locate), "10001");
  locate.ParseForLocate(&cursor, u"C", Variant::OleStr(u"\u017elu\u0165"), true, false);
  EXPECT_EQ(accepted(locate), "10001");

  EXPECT_KVT_ERROR(locate.ParseForLocate(&cursor, u"A", Variant::VariantArray({Variant::Integer(1), Variant::Integer(2)}), false, false),
                   kErrLocateCountMismatch);
  // No field with one value is a count mismatch; no field with no value
  // has no name to search.
  EXPECT_KVT_ERROR(locate.ParseForLocate(&cursor, u"", Variant::Integer(1), false, false), kErrLocateCountMismatch);
  EXPECT_KVT_ERROR(locate.ParseForLocate(&cursor, u" ; ", Variant::Integer(1), false, false), kErrLocateCountMismatch);
  EXPECT_KVT_ERROR(locate.ParseForLocate(&cursor, u"", Variant::VariantArray({}), false, false), kErrLocateNoFieldName);
  EXPECT_KVT_ERROR(locate.ParseForLocate(&cursor, u"Z", Variant::Integer(1), false, false), kErrFieldNotFoundInCursor);
  EXPECT_TRUE(locate.IsEmpty());
}

TEST_F(ExpressionFilter, ReusableLocateTakesNewKeyValues) {
  TKVTSQLParams params;
  params.AddCreated();
  params.AddCreated();
  TKVTExpression locate(nullptr, &params);
  TKVTWideStringList names;
  names.Add(u"A");
  names.Add(u"C");
  locate.ParseForLocate(&cursor, names, false, false);
  locate.SetLocateParams(Variant::VariantArray({Variant::Integer(1), Variant::OleStr(u"\u017dlu\u0165")}));
  EXPECT_EQ(params.Items(1)->DataType(), bftChar);  // fits: the entry keeps the 8-bit kind
  EXPECT_EQ(accepted(locate), "10000");
  // A text the code page cannot hold stays wide instead of becoming '?'.
  locate.SetLocateParams(Variant::VariantArray({Variant::Integer(2), Variant::OleStr(u"\u03a9mega")}));
  EXPECT_TRUE(params.Items(1)->IsWideStringDataType());
  EXPECT_EQ(accepted(locate), "01000");

  EXPECT_KVT_ERROR(locate.SetLocateParams(Variant::Integer(1)), kErrLocateParamsCount);
  TKVTExpression no_params(nullptr, nullptr);
  EXPECT_KVT_ERROR(no_params.SetLocateParams(Variant::Integer(1)), kErrLocateParamsNil);
  TKVTWideStringList empty;
  EXPECT_KVT_ERROR(no_params.ParseForLocate(&cursor, empty, false, false), kErrLocateEmptyFieldList);
}


// A filter runs compiled from its second record on; a new constant value,
// a new LIKE pattern and a part added to the tree all take effect at once.
TEST_F(ExpressionFilter, CompiledFilterFollowsChangesToItsTree) {
  TKVTExpression expr(nullptr, nullptr);
  expr.ParseForFilter(&cursor, u"A > 1 AND B LIKE 'a%'", false, false);
  const auto a_gt = [](std::int32_t x) { return [x](const Row& r) { return r.a && *r.a > x; }; };
  EXPECT_EQ(accepted(expr), expected([&](const Row& r) { return a_gt(1)(r) && starts(r.b, "a"); }));
  EXPECT_EQ(accepted(expr), expected([&](const Row& r) { return a_gt(1)(r) && starts(r.b, "a"); }));

  TKVTExprNode& root = *expr.RootExprNode();
  auto* bound = root.Child(0)->Child(1)->AsConstNode();
  auto* pattern = root.Child(1)->Child(1)->AsConstNode();
  ASSERT_NE(bound, nullptr);
  ASSERT_NE(pattern, nullptr);
  TKVTVariant v;
  v.SetAsInt64(0);
  bound->SetDataValue(v, true);
  EXPECT_EQ(accepted(expr), expected([&](const Row& r) { return a_gt(0)(r) && starts(r.b, "a"); }));
  TKVTVariant p;
  p.Clear(bftVarchar);
  p.SetAsString("%b%");
  pattern->SetDataValue(p, true);
  const auto has_b = [](const Row& r) { return r.b && r.b->find('b') != std::string::npos; };
  EXPECT_EQ(accepted(expr), expected([&](const Row& r) { return a_gt(0)(r) && has_b(r); }));

  TKVTExpression part(nullptr, nullptr);
  part.ParseForFilter(&cursor, u"E < 2", false, false);
  expr.AddNode(part.ReleaseRootExprNode());
  EXPECT_EQ(accepted(expr), expected([&](const Row& r) {
              return a_gt(0)(r) && has_b(r) && r.e && *r.e < 2;
            }));
}

// A constant linked to a value outside the tree reads that value's bytes,
// which may change between records without the tree hearing of it: the
// compiled filter reads them again for every record, as the tree does.
TEST_F(ExpressionFilter, CompiledFilterReadsALinkedConstantForEveryRecord) {
  TKVTExpression expr(nullptr, nullptr);
  expr.ParseForFilter(&cursor, u"A > 0 AND E < 9", false, false);
  auto* bound = expr.RootExprNode()->Child(0)->Child(1)->AsConstNode();
  ASSERT_NE(bound, nullptr);
  TKVTVariant outside;
  outside.SetAsInteger(1);
  bound->SetDataValue(outside, false);
  const auto a_gt = [](std::int32_t x) { return [x](const Row& r) { return r.a && *r.a > x && r.e; }; };
  EXPECT_EQ(accepted(expr), expected(a_gt(1)));
  EXPECT_EQ(accepted(expr), expected(a_gt(1)));
  ASSERT_EQ(outside.DataSize(), 4);
  const std::int32_t two = 2;
  std::memcpy(outside.PData(), &two, sizeof two);
  EXPECT_EQ(accepted(expr), expected(a_gt(2)));
}

TEST_F(ExpressionFilter, FilterFailingAfterItsConditionKeepsNoTree) {
  // The condition "B" parses; the command after it does not lex.
  TKVTExpression expr(nullptr, nullptr);
  expr.ParseForFilter(&cursor, u"A = 1", false, false);
  ASSERT_FALSE(expr.IsEmpty());
  EXPECT_KVT_ERROR(expr.ParseForFilter(&cursor, u"B; 'abc", false, false), kErrUnterminatedString);
  EXPECT_TRUE(expr.IsEmpty());
  EXPECT_KVT_ERROR(expr.GetResult(), kErrExpressionEmpty);
}

TEST_F(ExpressionFilter, AnOperatorLeftWithoutItsOperandFailsAsAnEngineError) {
  // The list element "'ab' NOT" leaves a NOT without its operand, and "~"
  // right before ")" a bitwise NOT without one: reading either is the
  // engine's missing-value error, on both evaluation paths.
  for (const char16_t* text : {u"C NOT IN ('ab' NOT )", u"CAST(A AS VARCHAR(~)) = '1'"}) {
    SCOPED_TRACE(utf16_to_utf8(text));
    TKVTExpression expr(nullptr, nullptr);
    try {
      expr.ParseForFilter(&cursor, text, false, false);
    } catch (const EKVTException&) {
      SUCCEED() << "refused at parse time";
      continue;
    }
    expr.AssignCursorBuffer(buffers_.front());
    EXPECT_KVT_ERROR(expr.GetResult(), kErrBooleanValueNil);
    EXPECT_KVT_ERROR(expr.GetValue(true), kErrBooleanValueNil);
  }
}

// --- foreign keys ------------------------------------------------------------------------------

// A two-column key table behind a test cursor: (int, varchar) columns with
// object ids, one record buffer per row.
struct KeyTable {
  KeyTable(const char16_t* first, const char16_t* second, std::int32_t first_id) {
    TKVTFieldDefs defs;
    for (const auto& [name, type, size] :
         {std::tuple{first, aftInteger, 0}, std::tuple{second, aftString, 10}}) {
      TKVTFieldDef* def = defs.AddCreated();
      def->SetName(name);
      def->SetFieldDefDataType(type, size);
      def->SetObjectID(first_id++);
    }
    cursor.init_fields(defs);
  }
  // A record holding (k1, k2); "" stands for NULL text.
  std::byte* record(std::optional<std::int32_t> k1, std::string_view k2) {
    auto& buffer = buffers.emplace_back(static_cast<std::size_t>(cursor.FRecordBufferSize), std::byte{0});
    std::byte* p = buffer.data();
    SetFieldNull(p, 0, true);
    SetFieldNull(p, 1, true);
    TKVTVariant v;
    if (k1) {
      v.Clear(bftSignedInt32);
      v.SetAsInteger(*k1);
      cursor.SetFieldValue(v, 0, true, p);
    }
    if (!k2.empty()) {
      v.Clear(bftVarchar);
      v.SetAsString(k2);
      cursor.SetFieldValue(v, 1, true, p);
    }
    return p;
  }
  TestCursor cursor;
  std::vector<std::vector<std::byte>> buffers;
};

TEST(ForeignKeyConditions, FollowTheNullRulesOfTheirLogic) {
  // Parent P(K1, K2) with primary key (K1, K2); child C(F1, F2) refers to it.
  KeyTable parent(u"K1", u"K2", 10);
  KeyTable child(u"F1", u"F2", 20);
  TKVTIndexDef primary;
  primary.SetColumnCount(2);
  primary.GetIndexColumn(0).SetFieldName(u"K1");
  primary.GetIndexColumn(1).SetFieldName(u"K2");
  TKVTConstraintDefForeignKeyAction fk;
  fk.Columns = {{u"F1", 20}, {u"F2", 21}};

  // The check finds the parent row of the child's record: two-valued, the
  // child's NULL parts not compared. The action filter finds the child rows
  // of the parent's record: two-valued with its NULL parts not compared
  // (MATCH SIMPLE), or three-valued comparing every part (MATCH PARTIAL),
  // where a NULL on either side never equals.
  struct Case {
    std::optional<std::int32_t> f1;
    const char* f2;
    std::optional<std::int32_t> k1;
    const char* k2;
    char check, simple, partial;  // '1' / '0'
  };
  const std::nullopt_t N = std::nullopt;
  const Case cases[] = {
      {1, "a", 1, "a", '1', '1', '1'},
      {1, "a", 1, "b", '0', '0', '0'},
      {1, "a", 2, "a", '0', '0', '0'},
      {1, "", 1, "a", '1', '0', '0'},  // child NULL, parent not: NULL is lowest
      {N, "a", 2, "a", '1', '0', '0'},
      {1, "a", 1, "", '0', '1', '0'},  // parent NULL, child not
      {1, "", 1, "", '1', '1', '0'},   // both NULL: equal in two-valued logic only
      {N, "", 1, "a", 'E', '0', '0'},  // a check needs a value: no condition
      {2, "", 1, "", '0', '0', '0'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "child (" << (c.f1 ? std::to_string(*c.f1) : "NULL") << ", "
                                    << (*c.f2 ? c.f2 : "NULL") << ") parent ("
                                    << (c.k1 ? std::to_string(*c.k1) : "NULL") << ", "
                                    << (*c.k2 ? c.k2 : "NULL") << ")");
    std::byte* child_record = child.record(c.f1, c.f2);
    std::byte* parent_record = parent.record(c.k1, c.k2);
    const auto result = [](TKVTExpression& e) {
      if (e.IsEmpty()) return 'E';
      // Both evaluation paths agree: comparisons never give NULL here.
      const TKVTVariant* v = e.GetValue(true);
      EXPECT_TRUE(v != nullptr && !v->IsNull());
      const bool r = e.GetResult();
      EXPECT_EQ(v->AsBoolean(), r);
      return r ? '1' : '0';
    };

    child.cursor.FCurrentRecordBuffer = child_record;
    TKVTExpression check(nullptr, nullptr);
    check.PrepareForeignKeyCheck(&parent.cursor, &child.cursor, fk, primary);
    EXPECT_FALSE(check.ThreeValueLogic());
    check.AssignCursorBuffer(parent_record);
    EXPECT_EQ(result(check), c.check) << "check";

    parent.cursor.FCurrentRecordBuffer = parent_record;
    for (const auto& [match, want] : {std::pair{cfkmtDefault, c.simple}, std::pair{cfkmtPartial, c.partial}}) {
      fk.FMatchType = match;
      TKVTExpression filter(nullptr, nullptr);
      filter.PrepareForeignKeyActionFilter(&child.cursor, &parent.cursor, fk, primary);
      EXPECT_EQ(filter.ThreeValueLogic(), match == cfkmtPartial);
      filter.AssignCursorBuffer(child_record);
      EXPECT_EQ(result(filter), want) << (match == cfkmtPartial ? "MATCH PARTIAL" : "MATCH SIMPLE (default)");
    }
  }
}

// A field compared with a literal number is read straight from the record
// buffer by the compiled form: for every width and kind of number column,
// against integer, fractional and NULL constants, the compiled form gives
// the tree's truth, value and errors, NULL fields included.
class CompiledFieldComparison : public CursorFixture {
 protected:
  void SetUp() override {
    TKVTFieldDefs table;
    for (const auto& [name, type] : kColumns) add(table, name, type, 0);
    cursor.FTableName = u"N";
    cursor.init_fields(table);
    for (const std::optional<std::int32_t>& x : {std::optional<std::int32_t>(-3), {0}, {5}, {100},
                                                 std::optional<std::int32_t>()}) {
      std::byte* p = null_row();
      for (std::int32_t f = 0; x && f < cursor.FFieldDefs.Count(); ++f) {
        const bool is_unsigned = kColumns[f].second == aftByte || kColumns[f].second == aftWord ||
                                 kColumns[f].second == aftCardinal;
        TKVTVariant v;
        v.SetAsInteger(is_unsigned && *x < 0 ? -*x : *x);
        cursor.SetFieldValue(v, f, false, p);
      }
      rows_.push_back(p);
    }
  }
  static constexpr std::pair<const char16_t*, TKVTAdvancedFieldType> kColumns[] = {
      {u"S8", aftShortint}, {u"S16", aftSmallint}, {u"U8", aftByte},   {u"U16", aftWord},
      {u"U32", aftCardinal}, {u"S32", aftInteger}, {u"S64", aftLargeint}, {u"F4", aftSingle},
      {u"F8", aftDouble},   {u"CUR", aftCurrency}, {u"DT", aftDate},
  };
  std::vector<std::byte*> rows_;

  // What `run` gives, or the error it raises (the engine's number, or the
  // value type's own overflow and range errors).
  template <typename Run>
  static std::string outcome(const Run& run) {
    try {
      return run();
    } catch (const EKVTException& e) {
      return "error " + std::to_string(e.NativeError());
    } catch (const std::exception& e) {
      return std::string("error ") + e.what();
    }
  }
  // A result value as the two forms are compared: nil, NULL or its text,
  // with its type when asked.
  static std::string value_text(const TKVTVariant* v, bool with_type) {
    if (v == nullptr) return "nil";
    const std::string type = with_type ? " " + std::to_string(v->DataType()) : "";
    return (v->IsNull() ? std::string("NULL") : v->AsString()) + type;
  }
  // Parses `text` as a filter over the cursor; false for a form the parser
  // refuses, which has nothing to compare.
  bool parse(TKVTExpression& expr, const std::u16string& text) {
    try {
      expr.ParseForFilter(&cursor, text, false, false);
      return true;
    } catch (const EKVTException&) {
      return false;
    }
  }
};

TEST_F(CompiledFieldComparison, AgreesWithTheTree) {
  int failures = 0;
  for (const auto& column : kColumns) {
    for (const char16_t* op : {u" < ", u" = ", u" >= ", u" <> "}) {
      for (const char16_t* constant : {u"5", u"-3", u"5.5", u"100", u"NULL"}) {
        const std::u16string text = std::u16string(column.first) + op + constant;
        TKVTExpression expr(nullptr, nullptr);
        if (!parse(expr, text)) continue;
        TKVTExprNode& root = *expr.RootExprNode();
        CompiledExpression program(root);
        for (std::byte* row : rows_) {
          const std::string tree = outcome([&] {
            expr.AssignCursorBuffer(row);
            const TKVTVariant* v = root.GetDataValue();
            return std::string(root.GetBooleanValue() ? "T " : "F ") + value_text(v, false);
          });
          const std::string compiled = outcome([&] {
            program.AssignCursorBuffer(row);
            const bool truth = program.Result();
            const TKVTVariant* v = program.Value();
            return std::string(truth ? "T " : "F ") + value_text(v, false);
          });
          // The object itself, which runs its program from the second row on.
          const std::string object = outcome([&] {
            expr.AssignCursorBuffer(row);
            return std::string(expr.GetResult() ? "T" : "F");
          });
          if ((tree != compiled || tree.substr(0, 1) != object.substr(0, 1)) && ++failures <= 20) {
            ADD_FAILURE() << utf16_to_utf8(text) << ": tree " << tree << ", compiled " << compiled
                          << ", object " << object;
          }
        }
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

// The compiled comparison of a field with a constant works out where the
// field lies once per binding and constant generation: with the constant on
// either side, under every operator, for every number column and NULL, it
// gives the tree's truth, also after the constant takes a new value, the
// row under the same buffer is rewritten, or the field is bound again.
TEST_F(CompiledFieldComparison, PlannedComparisonFollowsConstantsRowsAndBindings) {
  int failures = 0;
  const auto check = [&](TKVTExpression& expr, CompiledExpression& program, std::byte* row,
                         const std::string& what) {
    TKVTExprNode& root = *expr.RootExprNode();
    const std::string tree = outcome([&] {
      expr.AssignCursorBuffer(row);
      return std::string(root.GetBooleanValue() ? "T" : "F");
    });
    const std::string compiled = outcome([&] {
      program.AssignCursorBuffer(row);
      return std::string(program.Result() ? "T" : "F");
    });
    if (tree != compiled && ++failures <= 20) {
      ADD_FAILURE() << what << ": tree " << tree << ", compiled " << compiled;
    }
  };
  const char16_t* const kOps[] = {u" < ", u" <= ", u" = ", u" <> ", u" >= ", u" > "};
  for (const auto& column : kColumns) {
    for (const char16_t* op : kOps) {
      for (const bool const_left : {false, true}) {
        for (const char16_t* constant : {u"5", u"-3", u"5.5", u"100", u"NULL", u"3000000000"}) {
          const std::u16string text = const_left ? constant + std::u16string(op) + column.first
                                                 : column.first + std::u16string(op) + constant;
          TKVTExpression expr(nullptr, nullptr);
          if (!parse(expr, text)) continue;
          CompiledExpression program(*expr.RootExprNode());
          const std::string name = utf16_to_utf8(text);
          for (std::byte* row : rows_) check(expr, program, row, name);
          // A new value of the constant: the plan is worked out again.
          TKVTExprNode& root = *expr.RootExprNode();
          if (root.ChildrenCount() != 2) continue;
          TKVTExprNode* c = root.Child(const_left ? 0 : 1);
          if (c == nullptr || c->AsConstNode() == nullptr) continue;
          TKVTVariant v;
          v.SetAsInteger(0);
          c->AsConstNode()->SetDataValue(v, true);
          for (std::byte* row : rows_) check(expr, program, row, name + " (then 0)");
          // The row under one bound buffer rewritten, NULL set and cleared.
          std::byte* row = rows_.front();
          expr.AssignCursorBuffer(row);
          program.AssignCursorBuffer(row);
          const auto no = static_cast<std::int32_t>(&column - kColumns);
          for (const std::int32_t x : {0, 1, 7, 5}) {
            TKVTVariant w;
            w.SetAsInteger(x);
            cursor.SetFieldValue(w, no, false, row);
            check(expr, program, row, name + " (row rewritten)");
          }
          SetFieldNull(row, no, true);
          check(expr, program, row, name + " (row set NULL)");
          // Bound again to the cursor: another slot of the same buffer.
          expr.AssignCursor(&cursor);
          check(expr, program, row, name + " (bound again)");
        }
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

// The compiled form computes + - * / of numbers itself: for every pair of
// number columns, and a column with a fractional or integer constant, in
// either order, near the integer limits too, its value and errors are the
// tree's (a Single first and a Double second once gave the Double alone).
TEST_F(CompiledFieldComparison, ArithmeticAgreesWithTheTree) {
  std::vector<std::u16string> operands;
  for (const auto& column : kColumns) operands.emplace_back(column.first);
  operands.insert(operands.end(), {u"2", u"1.5", u"NULL", u"2147483647", u"9223372036854775807"});
  int failures = 0;
  for (const std::u16string& left : operands) {
    for (const std::u16string& right : operands) {
      for (const char16_t* op : {u" + ", u" - ", u" * ", u" / "}) {
        const std::u16string text = left + op + right + u" * 3";
        TKVTExpression expr(nullptr, nullptr);
        if (!parse(expr, text)) continue;
        TKVTExprNode& root = *expr.RootExprNode();
        CompiledExpression program(root);
        for (std::byte* row : rows_) {
          const std::string tree = outcome([&] {
            expr.AssignCursorBuffer(row);
            const TKVTVariant* v = root.GetDataValue();
            return value_text(v, true);
          });
          const std::string compiled = outcome([&] {
            program.AssignCursorBuffer(row);
            const TKVTVariant* v = program.Value();
            return value_text(v, true);
          });
          if (tree != compiled && ++failures <= 20) {
            ADD_FAILURE() << utf16_to_utf8(text) << ": tree " << tree << ", compiled " << compiled;
          }
        }
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

// An operator that reads its fields in place from one record (the NULL
// bit of field n is bit n): the slot per row, the places decided once, and
// the values the tree reads through GetFieldValue.
class PlacedAO : public FakeAO {
 public:
  struct Column {
    std::int32_t offset;
    TKVTBaseFieldType type;
    std::int32_t size;
  };
  std::vector<Column> columns;
  std::vector<std::byte> record = std::vector<std::byte>(64);
  bool places_offered = true;
  int places_asked = 0;

  template <typename T>
  void set(std::int32_t no, std::optional<T> value) {
    const Column& c = columns[static_cast<std::size_t>(no)];
    const auto bit = std::byte{static_cast<unsigned char>(1u << no)};
    record[0] = value ? (record[0] & ~bit) : (record[0] | bit);
    if (value) std::memcpy(record.data() + c.offset, &*value, sizeof(T));
  }
  // The layout changed: the places given before no longer hold.
  void move_places() { ForgetFieldPlaces(); }

  void GetFieldValue(TKVTVariant& Value, std::int32_t FieldNo, bool, bool) override {
    const Column& c = columns[static_cast<std::size_t>(FieldNo)];
    if ((std::to_integer<unsigned>(record[0]) >> FieldNo & 1u) != 0)
      Value.Clear(c.type);
    else
      Value.SetData(record.data() + c.offset, c.size, c.type, true, false);
  }
  bool CurrentFieldSlot(std::int32_t FieldNo, FieldSlot& Slot) override {
    const Column& c = columns[static_cast<std::size_t>(FieldNo)];
    Slot = {record.data(), c.offset, c.size, FieldNo, c.type};
    return true;
  }
  bool FieldPlace(std::int32_t FieldNo, FieldSlot& Slot) override {
    ++places_asked;
    if (!places_offered) return false;
    const Column& c = columns[static_cast<std::size_t>(FieldNo)];
    Slot = {nullptr, c.offset, c.size, FieldNo, c.type};
    return true;
  }
  const std::byte* CurrentPlacesRecord() override { return record.data(); }
};

// Fields bound to an operator that reads them in place are read at the
// places it gives once, in integer programs too: values, NULLs and
// overflows are the tree's; the places are asked again only when the
// operator says they moved, and a moved place is read where it now lies.
TEST(CompiledOperatorFields, AgreeWithTheTreeAndFollowMovedPlaces) {
  PlacedAO ao;
  ao.fields = {{u"T", u"A", aftInteger, 4}, {u"T", u"B", aftInteger, 4},
               {u"T", u"C", aftLargeint, 8}, {u"T", u"D", aftDouble, 8}};
  ao.columns = {{8, bftSignedInt32, 4}, {12, bftSignedInt32, 4}, {16, bftSignedInt64, 8},
                {24, bftDouble, 8}};
  struct Row {
    std::optional<std::int32_t> a, b;
    std::optional<std::int64_t> c;
    std::optional<double> d;
  };
  const Row rows[] = {
      {3, 5, 7, 1.5},
      {{}, 5, {}, 2.0},
      {2147483647, -2147483647 - 1, 9223372036854775807, -0.5},
      {-4, 0, -9, {}},
  };
  const auto outcome = [](const std::function<const TKVTVariant*()>& run) -> std::string {
    try {
      const TKVTVariant* v = run();
      if (v == nullptr) return "nil";
      return (v->IsNull() ? std::string("NULL") : v->AsString()) + " " +
             std::to_string(v->DataType());
    } catch (const EKVTException& e) {
      return "error " + std::to_string(e.NativeError());
    } catch (const std::exception& e) {
      return std::string("error ") + e.what();
    }
  };
  for (const char16_t* text : {u"A * 2 - B", u"A + C", u"C * 2 + A", u"D - A * 3", u"A * B * 3",
                               u"B - A - 1"}) {
    SCOPED_TRACE(utf16_to_utf8(text));
    TKVTLexer lexer(text, nullptr);
    ASSERT_TRUE(lexer.GetNextCommand());
    TKVTExpression expr(nullptr, nullptr);
    expr.ParseForValueExpression(lexer);
    expr.AssignAO(&ao);
    TKVTExprNode& root = *expr.RootExprNode();
    CompiledExpression program(root);
    ao.places_offered = true;
    ao.places_asked = 0;
    int asked_first = -1;
    for (int pass = 0; pass < 3; ++pass) {
      if (pass == 1) {
        // A and B trade places.
        std::swap(ao.columns[0].offset, ao.columns[1].offset);
        ao.move_places();
      } else if (pass == 2) {
        // Read through the slot of each row instead.
        ao.places_offered = false;
        ao.move_places();
      }
      for (const Row& r : rows) {
        ao.set(0, r.a);
        ao.set(1, r.b);
        ao.set(2, r.c);
        ao.set(3, r.d);
        const std::string tree = outcome([&] { return root.GetDataValue(); });
        const std::string compiled = outcome([&] { return program.Value(); });
        EXPECT_EQ(compiled, tree) << "pass " << pass;
        if (asked_first < 0) asked_first = ao.places_asked;
      }
      if (pass == 0) {
        EXPECT_GT(asked_first, 0);
        EXPECT_EQ(ao.places_asked, asked_first);  // not per row
      }
    }
  }
}

}  // namespace
}  // namespace KVTExpressions_filter_test
}  // namespace kvt::test

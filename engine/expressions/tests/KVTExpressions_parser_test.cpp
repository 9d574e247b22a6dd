// Parse errors (code, message, place), hostile nesting, the trees the
// grammar builds, and the forms that go through the SQL layer's factory.
#include <string>

#include "engine/expressions/KVTExpressions.h"
#include "engine/expressions/expression_node_factory.h"
#include "engine/expressions/tests/expr_node_test_util.h"
#include "engine/expressions/tests/lexer_test_util.h"

namespace kvt::test {
namespace KVTExpressions_parser_test {
namespace {

using ExpressionParser = TableFixture;

TEST_F(ExpressionParser, ReportsErrorsWithTokenAndPlace) {
  const ParseErrorCase cases[] = {
      {u"A = 1 B = 2", kErrFilterUnexpectedToken, "Unexpected token 'B' found at line 1, column 7"},
      {u"A = 1 2", kErrFilterUnexpectedToken, "Unexpected token '2' found at line 1, column 7"},
      {u"A = 1\n AND", kErrFilterUnexpectedToken, "Unexpected token 'AND' found at line 2, column 2"},
      {u"A = 1 NOT", kErrFilterUnexpectedToken, "Unexpected token 'NOT' found at line 1, column 7"},
      {u"A AND", kErrBinaryOperands,
       "Error parsing operator - some operands not parsed, operand1 = TKVTExprNodeField(.A), operand2 = nil, "
       "operator = 'AND', token = AND, line = 1, column = 3"},
      {u"A =", kErrComparisonOperands,
       "Error parsing operator - some operands not parsed, operand1 = TKVTExprNodeField(.A), operand2 = nil, "
       "operator = '=', token = =, line = 1, column = 3"},
      {u"NOT", kErrNotAtEnd, "Expression expected, but 'NOT' found at line 1, column 1"},
      {u"= 5", kErrLeftOperandExpected, "Expression expected, but '=' found at line 1, column 1"},
      {u"A IN ()", kErrInListExpected, "Expression expected, but ')' found at line 1, column 7"},
      {u"A IN", kErrInListExpected, "Expression expected, but 'IN' found at line 1, column 3"},
      {u"A BETWEEN 1", kErrBetweenBoundsExpected, "Expression expected, but '1' found at line 1, column 11"},
      {u"A BETWEEN 1 + 1 AND 5", kErrBetweenBoundsExpected, "Expression expected, but '1' found at line 1, column 11"},
      {u"B LIKE", kErrLikePatternExpected, "Expression expected, but 'LIKE' found at line 1, column 3"},
      {u"(A = 1 B)", kErrRightParenExpected, "')' symbol expected, but 'B' found at line 1, column 8"},
      {u"A = ANY (1, 2)", kErrLeftOperandExpected, "Expression expected, but '(' found at line 1, column 9"},
      {u"A = 1 AND ()", kErrBinaryOperands, nullptr},
      {u"Z = 1", kErrFieldNotFoundInCursor, nullptr},
      // A lone ':' is a name, so the field is missing; a bracketed DATE after
      // a table name is a field name too.
      {u"A = :", kErrFieldNotFoundInCursor, "Field ':' not found"},
      {u"T.[DATE] = 1", kErrFieldNotFoundInCursor, "Field 'DATE' not found"},
      {u"B = 'abc", kErrUnterminatedString, "Unterminated string at line 1, column 5"},
      {u"A = 99999999999999999999", 30051, nullptr},
      // Sub-queries come from the SQL layer; without it there are none.
      {u"A IN (SELECT A FROM T)", kErrNotSupportedYet, nullptr},
  };
  expect_parse_errors(cases);
}

// The quoted token text is cut to its first 64 characters plus "...", so the 5000-character name
// yields a message of fixed length whose column still points at the token's start.
TEST_F(ExpressionParser, CutsLongTokenTextsInMessages) {
  const std::u16string name(5000, u'x');
  std::int32_t code = 0;
  const std::string what = parse_error(u"A = 1 " + name, code);
  EXPECT_EQ(code, kErrFilterUnexpectedToken);
  EXPECT_EQ(what, error_text(code, u"Unexpected token '" + std::u16string(64, u'x') +
                                       u"...' found at line 1, column 7"));
  // The binary-operator error also prints its operands; a quoted 5000-character string operand
  // must not make that message grow past 400 bytes.
  const std::string operand = parse_error(u"'" + name + u"' AND", code);
  EXPECT_EQ(code, kErrBinaryOperands);
  EXPECT_LT(operand.size(), 400u) << operand;
}

// Deep nesting is refused with kErrExpressionTooComplex, and the failed parse leaves the
// expression empty; 1,000 parentheses pass and 1,001 do not, so the limit lies exactly between
// them.
TEST_F(ExpressionParser, RefusesNestingAndTreesTooDeepForTheStack) {
  const auto repeat = [](std::u16string_view s, int n) {
    std::u16string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    const char* what;
    std::u16string filter;
    bool accepted;
  };
  // One comparison followed by 5000 more, joined alternately by OR and AND.
  std::u16string chain = u"A = 1";
  for (int i = 0; i < 5000; ++i) chain += i % 2 == 0 ? u" OR A = 2" : u" AND A = 3";
  const Case cases[] = {
      {"1,000 parentheses", repeat(u"(", 1000) + u"A = 2" + repeat(u")", 1000), true},
      {"1,001 parentheses", repeat(u"(", 1001) + u"A = 2" + repeat(u")", 1001), false},
      {"100,000 parentheses", repeat(u"(", 100000) + u"A = 2" + repeat(u")", 100000), false},
      {"1,000 NOT", repeat(u"NOT ", 1000) + u"A = 2", true},
      {"100,000 NOT", repeat(u"NOT ", 100000) + u"A = 2", false},
      {"100,000 !", repeat(u"! ", 100000) + u"A = 2", false},
      {"100,000 +", u"A = " + repeat(u"+ ", 100000) + u"2", false},
      {"100,000 nested IN lists", u"A IN " + repeat(u"(A IN ", 100000) + u"(1)" + repeat(u")", 100000), false},
      {"alternating AND and OR", chain, false},
      {"1 MB of 1-1-1-...", u"A = " + repeat(u"1-", 500000) + u"1", false},
      {"1 MB of A*A*A*...", repeat(u"A*", 500000) + u"A = 1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TKVTExpression expr(nullptr, nullptr);
    // Accepted forms are checked against a row with A = 2, where the innermost comparison holds.
    if (c.accepted) {
      expr.ParseForFilter(&cursor, c.filter, false, false);
      expr.AssignCursorBuffer(row(2));
      EXPECT_TRUE(expr.GetResult());  // 1,000 NOT cancel out
    } else {
      EXPECT_KVT_ERROR(expr.ParseForFilter(&cursor, c.filter, false, false), kErrExpressionTooComplex);
      EXPECT_TRUE(expr.IsEmpty());
    }
  }
}

TEST_F(ExpressionParser, ParsesATenMegabyteLiteralAndQuotesItShort) {
  // Lexed and parsed once, compared per row; a message quoting it is cut.
  const std::u16string text(10u << 20, u'x');
  TKVTExpression expr(nullptr, nullptr);
  expr.ParseForFilter(&cursor, u"B = '" + text + u"' OR A = 2", false, false);
  // A = 1 and B = "xx" fail both sides of the OR, so the result is false; the next row sets A = 2
  // and the OR holds.
  expr.AssignCursorBuffer(row(1, "xx"));
  EXPECT_FALSE(expr.GetResult());
  expr.AssignCursorBuffer(row(2));
  EXPECT_TRUE(expr.GetResult());
  std::int32_t code = 0;
  // The unexpected token is the whole 10 MiB literal, yet the message quotes only 64 characters of
  // it.
  const std::string what = parse_error(u"A = 1 '" + text + u"'", code);
  EXPECT_EQ(code, kErrFilterUnexpectedToken);
  EXPECT_EQ(what, error_text(code, u"Unexpected token '" + std::u16string(64, u'x') +
                                       u"...' found at line 1, column 7"));
}

// The shape of a tree, written with the operators' display texts.
std::string shape(const TKVTExprNode* n) {
  // Fields print their bare name without a table, constants their string form or "null", so "A =
  // 1" prints as =(A,1).
  if (auto* f = dynamic_cast<const TKVTExprNodeField*>(n)) return utf16_to_utf8(f->FieldName());
  if (dynamic_cast<const TKVTExprNodeConst*>(n) != nullptr) {
    return n->StoredValue().IsNull() ? "null" : n->StoredValue().AsString();
  }
  // Operators without a display text are shown by number.
  std::string out = GetOperatorName(n->Operator()) == "unknown"
                        ? "op" + std::to_string(n->Operator()) + "("
                        : std::string(GetOperatorName(n->Operator())) + "(";
  // Every child follows its operator inside parentheses, separated by commas.
  for (std::int32_t i = 0; i < n->ChildrenCount(); ++i) out += (i ? "," : "") + shape(n->Child(i));
  return out + ")";
}

// The expected trees show that OR binds tighter than AND, NOT covers the whole AND to its right,
// runs of AND or + merge into one node while - nests left to right, comparisons with NULL or ''
// become IS NULL or IS NOT NULL, and IS TRUE collapses to its operand.
TEST_F(ExpressionParser, BuildsTheGrammarsTrees) {
  const struct {
    const char16_t* text;
    const char* tree;
  } cases[] = {
      {u"A = 1 OR B = 2 AND E = 3", "AND(OR(=(A,1),=(B,2)),=(E,3))"},
      {u"A = 1 AND B = 2 AND E = 3", "AND(=(A,1),=(B,2),=(E,3))"},
      {u"NOT A = 1 AND B = 2", "NOT(AND(=(A,1),=(B,2)))"},
      {u"A = NULL OR A == '' OR A <> NULL OR A != ''", "OR(IS NULL(A),IS NULL(A),IS NOT NULL(A),IS NOT NULL(A))"},
      {u"A IS TRUE", "A"},
      {u"A IS NOT TRUE OR A IS FALSE OR A IS NOT FALSE OR A IS UNKNOWN", "OR(NOT(A),NOT(A),A,IS NULL(A))"},
      {u"A IS NULL IS NULL", "IS NULL(IS NULL(A))"},
      {u"B LIKE 'a%' ESCAPE '!'", "LIKE(B,a%,!)"},
      {u"B LIKE '+'", "LIKE(B,+)"},
      {u"A BETWEEN (1) AND 2", "op12(A,1,2)"},
      {u"A NOT IN (1 2, 3)", "op11(A,1,2,3)"},
      {u"A = -1", "=(A,-1)"},
      {u"A + A + 1 > 0", ">(+(A,A,1),0)"},
      {u"A - A - 1 > 0", ">(-(-(A,A),1),0)"},
      {u"-A * 2 = 1", "=(*(-(A),2),1)"},
      {u"A = A + E * 2", "=(A,+(A,*(E,2)))"},
      {u"A + A * E - 1 > 0", ">(-(+(A,*(A,E)),1),0)"},
      {u"-A + 1 = 0", "=(+(-(A),1),0)"},
      {u"(~A + 1) = 0", "=(op66(+(A,1)),0)"},  // "~" takes all to its right
      {u"('a' || B || 'c') = 'x'", "=(||(a,B,c),x)"},
      {u"'a' + B + 'c' = 'x'", "=(||(a,B,c),x)"},
      // "||" is OR's priority, and a concatenation only beside a text.
      {u"'a' || 'b' = 'ab'", "||(a,=(b,ab))"},
      {u"A || E", "OR(A,E)"},
      {u"A", "A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.text));
    TKVTExpression expr(nullptr, nullptr);
    // The shape is read straight after the parse, with no row assigned.
    expr.ParseForFilter(&cursor, c.text, false, false);
    EXPECT_EQ(shape(expr.RootExprNode()), c.tree);
  }
}

// The lexer must first be moved to a command with GetNextCommand; after the parse, GetCurrentToken
// yields the first token not used, or false when the input ran out, as after the lone '-' literal.
TEST_F(ExpressionParser, ValueExpressionLeavesTheLexerAfterIt) {
  // SQL statements go on after the expression; the parse stops at the
  // first token that continues none ("a NOT" leaves NOT).
  const struct {
    const char16_t* text;
    const char16_t* next;
  } cases[] = {{u"A = 1 FROM", u"FROM"}, {u"A NOT", u"NOT"}, {u"'-'", nullptr}, {u"A = 1 AND", u"AND"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.text));
    TKVTLexer lexer(c.text, nullptr);
    ASSERT_TRUE(lexer.GetNextCommand());
    TKVTExpression expr(nullptr, nullptr);
    // Unlike ParseForFilter, trailing tokens such as FROM or a dangling AND raise no error here.
    expr.ParseForValueExpression(lexer);
    EXPECT_FALSE(expr.IsEmpty());
    TToken next;
    const bool more = lexer.GetCurrentToken(next);
    EXPECT_EQ(more, c.next != nullptr);
    if (more) {
      EXPECT_EQ(next.Text, c.next);
    }
  }
}

// A stand-in for the SQL layer: a "query" is SELECT and one token; its node
// records what the parser handed over.
class FakeSqlFactory : public SqlNodeFactory {
 public:
  // The four arguments the parser passed: the sub-query operator, whether a NOT was seen, whether
  // a left operand node came along, and the comparison operator.
  struct Call {
    TKVTDataOperator op;
    bool negated;
    bool has_source;
    TKVTDataOperator comparison;
  };
  // Takes two tokens from the lexer, the SELECT and the word after it, and answers with a constant
  // TRUE node owned by Expr.
  NodePtr CreateSubQuery(TKVTExpression& Expr, TKVTLexer& Lexer, TKVTDataOperator Operator, bool bNot,
                         NodePtr SourceNode, TKVTDataOperator ComparisonOperator) override {
    calls.push_back({Operator, bNot, SourceNode != nullptr, ComparisonOperator});
    TToken t;
    Lexer.GetNextToken(t);
    Lexer.GetNextToken(t);
    auto node = std::make_unique<TKVTExprNodeConst>(&Expr, true, false);
    TKVTVariant v;
    v.SetAsBoolean(true);
    node->SetDataValue(v, true);
    return node;
  }
  // Only string tokens beginning with '@' become a constant 7; any other token gets nullptr.
  NodePtr CreateVariable(TKVTExpression& Expr, const TToken& Token) override {
    if (Token.TokenType != tktString || !Token.Text.starts_with(u"@")) return nullptr;
    auto node = std::make_unique<TKVTExprNodeConst>(&Expr, true, false);
    TKVTVariant v;
    v.SetAsInt64(7);
    node->SetDataValue(v, true);
    return node;
  }
  NodePtr ParseStoredFunctionCall(TKVTExpression&, TKVTLexer&) override { return nullptr; }
  std::vector<Call> calls;
};

// Installs a factory for its own lifetime and puts the previous one back on destruction, so a
// failed assertion in the test still leaves the global factory as it was.
class FactoryScope {
 public:
  explicit FactoryScope(SqlNodeFactory* f) : old_(SetSqlNodeFactory(f)) {}
  ~FactoryScope() { SetSqlNodeFactory(old_); }
 private:
  SqlNodeFactory* old_;
};

// Each form must reach the factory exactly once; IN passes its left operand as the source with
// doEQ, ALL and SOME pass the written comparison, and a NOT after it, as in "<= NOT SOME", sets
// the negated flag. EXISTS and a scalar sub-query pass no source node.
TEST_F(ExpressionParser, HandsSubQueriesAndVariablesToTheSqlLayer) {
  FakeSqlFactory factory;
  const FactoryScope scope(&factory);
  const struct {
    const char16_t* text;
    FakeSqlFactory::Call call;
  } cases[] = {
      {u"A IN (SELECT x)", {doSubQueryIN, false, true, doEQ}},
      {u"A NOT IN (SELECT x)", {doSubQueryIN, true, true, doEQ}},
      {u"A > ALL (SELECT x)", {doSubQueryALL, false, true, doGT}},
      {u"A <= NOT SOME (SELECT x)", {doSubQueryANY, true, true, doLE}},
      {u"EXISTS (SELECT x)", {doSubQueryEXISTS, false, false, doEQ}},
      {u"NOT EXISTS (SELECT x)", {doSubQueryEXISTS, true, false, doEQ}},
      {u"A = (SELECT x)", {doSubQuery, false, false, doEQ}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.text));
    // Cleared per case, so the size check counts the calls of this parse only.
    factory.calls.clear();
    TKVTExpression expr(nullptr, nullptr);
    expr.ParseForFilter(&cursor, c.text, false, false);
    ASSERT_EQ(factory.calls.size(), 1u);
    EXPECT_EQ(factory.calls[0].op, c.call.op);
    EXPECT_EQ(factory.calls[0].negated, c.call.negated);
    EXPECT_EQ(factory.calls[0].has_source, c.call.has_source);
    EXPECT_EQ(factory.calls[0].comparison, c.call.comparison);
  }
  TKVTExpression expr(nullptr, nullptr);
  // "@v" reaches CreateVariable, and its constant 7 takes the place of the right operand.
  expr.ParseForFilter(&cursor, u"A = @v", false, false);
  EXPECT_EQ(shape(expr.RootExprNode()), "=(A,7)");
}

}  // namespace
}  // namespace KVTExpressions_parser_test
}  // namespace kvt::test

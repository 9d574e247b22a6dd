// The built-in function forms: texts parsed over the record-buffer fixture
// and evaluated, their parse errors (code, message, place), and LASTAUTOINC
// through a reader factory the test supplies.
#include <map>
#include <string>

#include "engine/expressions/KVTExpressions.h"
#include "engine/expressions/autoinc_reader.h"
#include "engine/expressions/function_forms.h"
#include "engine/expressions/tests/expr_node_test_util.h"
#include "engine/expressions/tests/lexer_test_util.h"

namespace kvt::test {
namespace KVTExpressions_functions_test {
namespace {

// Fixture for the function forms, built on TableFixture, whose cursor supplies the columns A, B, C
// and E that the texts name.
class FunctionForms : public TableFixture {
 protected:
  // The text's value over the row A = 2, B = 'ab', C = 'xy', E = 2.5, as
  // text ("null" for NULL).
  std::string value_of(std::u16string_view text) {
    // A fresh expression on each call means no running total from CUMSUM or CUMPROD carries from
    // one text to the next.
    TKVTExpression expr(nullptr, nullptr);
    // The text is parsed against the cursor before any row exists; the row buffer is attached
    // afterwards, so one parsed expression can be evaluated over several rows.
    expr.ParseForFilter(&cursor, text, false, false);
    expr.AssignCursorBuffer(row(2, "ab", u"xy", 2.5));
    const TKVTVariant* v = expr.GetValue(true);
    // "nil" is kept apart from "null", so a case that expects a NULL result fails if GetValue
    // returns no value at all.
    if (v == nullptr) return "nil";
    return v->IsNull() ? "null" : v->AsString();
  }
};

// Each text is evaluated over the fixture row and compared as a string. For example, ABS(A - 5)
// with A = 2 gives |-3| = 3, and SQR(A) + SQUARE(3) gives 4 + 9 = 13. ROUND(ATAN2(0.0, 1.0) * 100)
// treats 1.0 as y, so it yields pi/2 * 100 = 157.08, which rounds to 157. LENGTH(NULL) leaves the
// sum at 2 rather than making it NULL.
TEST_F(FunctionForms, EvaluateToTheirValues) {
  const struct {
    const char16_t* text;
    const char* value;
  } cases[] = {
      // Arithmetic.
      {u"ABS(A - 5)", "3"},
      {u"CEILING(E) + CEIL(2.1)", "6"},
      {u"FLOOR(E)", "2"},
      {u"SIGN(-E)", "-1"},
      {u"SQRT(16)", "4"},
      {u"SQR(A) + SQUARE(3)", "13"},
      {u"POWER(2, 10) + POW(A, 3)", "1032"},
      {u"MOD(7, A)", "1"},
      {u"ROUND(2.5)", "2"},  // half to even
      {u"ROUND(E * 1.03, 2)", "2.58"},
      {u"TRUNCATE(2.567, 1)", "2.5"},
      {u"TRUNC(E)", "2"},
      {u"EXP(0) + LOG(1) + LN(1) + LOG10(100)", "3"},
      {u"COS(0) + SIN(0) + TAN(0) + ATAN2(1.0, 0)", "1"},
      {u"ROUND(ATAN2(0.0, 1.0) * 100)", "157"},  // x first, then y
      {u"DEGREES(PI)", "180"},
      {u"ROUND(PI * 100)", "314"},
      {u"1 + ABS(-1) * 2", "3"},
      // Strings.
      {u"UPPER(B) || LOWER('XY')", "ABxy"},
      {u"LENGTH(B) + LENGTH(NULL)", "2"},
      {u"POSITION('b' IN B)", "2"},
      {u"POS('c', 'abc')", "3"},
      {u"POS(B || 'x', 'xabx')", "2"},
      {u"'[' || TRIM('  x  ') || LTRIM(' y ') || RTRIM(' z ') || ']'", "[xy  z]"},
      {u"TRIM(LEADING 'x' FROM 'xxaxx')", "axx"},
      {u"TRIM(TRAILING 'x' FROM 'xxaxx')", "xxa"},
      {u"TRIM(BOTH 'x' FROM 'xxaxx')", "a"},
      {u"SUBSTRING('abcdef' FROM 2 FOR 3)", "bcd"},
      {u"SUBSTRING('abcdef', A + 1)", "cdef"},
      {u"SUBSTRING('abcdef' FROM 0 FOR 2)", "ab"},
      {u"ASCII('A') + ASCII(B)", "162"},
      {u"CHR(66) || CHAR(67)", "BC"},
      {u"REPEAT(B, 3)", "ababab"},
      {u"REPEAT('-' FROM A)", "--"},
      {u"REPLACE('a-b-c', '-', B)", "aabbabc"},
      {u"CONCAT('a', B) || 'z'", "aabz"},
      {u"CONCAT(A FROM C)", "2xy"},
      // CAST and TOBLOB.
      {u"CAST('42' AS INTEGER) + 1", "43"},
      {u"CAST(12345, VARCHAR(2))", "12"},
      {u"CAST(A AS VARCHAR) || 'x'", "2x"},
      {u"TOBLOB('QUJD')", "ABC"},
      {u"TOBLOB('414243', HEX)", "ABC"},
      {u"TOBLOB('QUJD', MIME64)", "ABC"},
  };
  // The loop continues past a failing case, so one run reports every mismatch.
  for (const auto& c : cases) {
    // The trace names the failing text in the test output, since all the cases share one EXPECT.
    SCOPED_TRACE(utf16_to_utf8(c.text));
    EXPECT_EQ(value_of(c.text), c.value);
  }
}

TEST_F(FunctionForms, RandomAndRunningFunctions) {
  // RANDOM alone is in [0, 1); with a bound an integer below it.
  TKVTExpression expr(nullptr, nullptr);
  // This text reads no column, so no row buffer is attached before GetResult.
  expr.ParseForFilter(&cursor, u"RANDOM >= 0 AND RAND < 1", false, false);
  // Twenty evaluations sample the range, where a single call could pass by chance.
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(expr.GetResult());

  // CUMSUM and CUMPROD run over the rows in evaluation order.
  TKVTExpression sum(nullptr, nullptr);
  // One expression object is reused over all three rows, so the running values build up across
  // calls; value_of could not show this because it builds a new expression each time.
  sum.ParseForFilter(&cursor, u"CUMSUM(A) * 100 + CUMPROD(A)", false, false);
  std::string out;
  for (int a : {1, 2, 3}) {
    // For rows 1, 2 and 3, CUMSUM gives 1, 3, 6 and CUMPROD gives 1, 2, 6, so the values are 101,
    // 302 and 606.
    sum.AssignCursorBuffer(row(a));
    out += sum.GetValue(true)->AsString() + " ";
  }
  EXPECT_EQ(out, "101 302 606 ");
}

// ROUND to four places turns pi into 3.1416, with PI written bare.
TEST_F(FunctionForms, PiIsNoCall) {
  // PI and RANDOM stand without parentheses.
  EXPECT_EQ(value_of(u"ROUND(PI, 4)"), "3.1416");
}

// Each case pairs a bad text with the code the parser must report and, where one is given, its
// full message. The messages carry the parser's own wording: PI() is rejected as an extra
// argument, and an unknown CAST type is reported as 'Unknown' instead of the name written.
TEST_F(FunctionForms, ReportErrorsWithTokenAndPlace) {
  // (The lexer does not count a text's opening quote in the columns.)
  const ParseErrorCase cases[] = {
      {u"ABS 1", kErrMathOpenExpected, "'(' symbol expected, but '1' found at line 1, column 5"},
      {u"ABS(\n  )", kErrMathArgumentExpected, "Argument expected for function 'unknown' at line 2, column 3"},
      {u"PI()", kErrMathArgumentExpected, "Argument expected for function 'PI' at line 1, column 4"},
      {u"MOD(1 2)", kErrMathCommaExpected, "Token ',' expected, but '2' found at line 1, column 7"},
      {u"POWER(1, )", kErrMathSecondArgumentExpected, nullptr},
      {u"ROUND(1, )", kErrMathOptionalArgumentExpected, nullptr},
      {u"ABS(1 2)", kErrMathCloseExpected, "')' symbol expected, but '2' found at line 1, column 7"},
      {u"POS 'a'", kErrPosOpenExpected, "Token '(' expected, but 'a' found at line 1, column 5"},
      {u"POS(, 'a')", kErrPosFirstArgumentExpected, "Argument expected for function 'POS' at line 1, column 5"},
      {u"POS('a' 'b')", kErrPosSeparatorExpected, "Token ',' or 'IN' expected, but 'b' found at line 1, column 8"},
      {u"POSITION('a' IN )", kErrPosSecondArgumentExpected, "Argument expected for function 'POS' at line 1, column 16"},
      {u"POS('a', 'b' 'c')", kErrPosCloseExpected, nullptr},
      {u"LENGTH 'a'", kErrLengthOpenExpected, nullptr},
      {u"LENGTH()", kErrLengthArgumentExpected, "Argument expected for function 'LENGTH' at line 1, column 8"},
      {u"LENGTH('a' 'b')", kErrLengthCloseExpected, "Token ')' expected, but 'b' found at line 1, column 11"},
      {u"UPPER 'a'", kErrStringOpenExpected, nullptr},
      {u"UPPER()", kErrStringArgumentExpected, nullptr},
      {u"LOWER('a' 'b')", kErrStringCloseExpected, nullptr},
      {u"TRIM(LEADING FROM 'x')", kErrTrimCharExpected,
       "String argument expected for function 'TRIM', but 'FROM' found at line 1, column 14"},
      {u"TRIM(BOTH 'x' 'y')", kErrTrimFromExpected, "Token 'FROM' expected, but 'y' found at line 1, column 14"},
      {u"TRIM(BOTH 'x' FROM )", kErrTrimTextExpected, nullptr},
      {u"TRIM(BOTH 'x' FROM 'y' 'z')", kErrTrimCloseExpected, nullptr},
      {u"SUBSTRING 'a'", kErrSubstringOpenExpected, nullptr},
      {u"SUBSTRING(, 1)", kErrSubstringTextExpected, nullptr},
      {u"SUBSTRING('abc' 1)", kErrSubstringFromExpected,
       "Token ',' or 'from' expected, but '1' found at line 1, column 16"},
      {u"SUBSTRING('abc' FROM )", kErrSubstringStartExpected, nullptr},
      {u"SUBSTRING('abc' FROM 1 2)", kErrSubstringForExpected,
       "Token ')' or ',' or 'FOR' expected, but '2' found at line 1, column 23"},
      {u"SUBSTRING('abc' FROM 1 FOR )", kErrSubstringStartExpected, nullptr},
      {u"SUBSTRING('abc', 1, 2 3)", kErrSubstringCloseExpected, nullptr},
      {u"REPEAT 'a'", kErrPairOpenExpected, nullptr},
      {u"REPEAT(, 2)", kErrPairFirstArgumentExpected, nullptr},
      {u"REPEAT('a' 2)", kErrPairSeparatorExpected, "Token ',' expected, but '2' found at line 1, column 11"},
      {u"CONCAT('a', )", kErrPairSecondArgumentExpected, nullptr},
      {u"CONCAT('a', 'b' 'c')", kErrPairCloseExpected, nullptr},
      {u"REPLACE 'a'", kErrReplaceOpenExpected, nullptr},
      {u"REPLACE(, 'a', 'b')", kErrReplaceTextExpected, nullptr},
      {u"REPLACE('a' 'a', 'b')", kErrReplaceFirstCommaExpected, nullptr},
      {u"REPLACE('a', , 'b')", kErrReplaceFindExpected, nullptr},
      {u"REPLACE('a', 'b')", kErrReplaceSecondCommaExpected, "Token ',' expected, but ')' found at line 1, column 15"},
      {u"REPLACE('a', 'b', )", kErrReplaceWithExpected, nullptr},
      {u"REPLACE('a', 'b', 'c' 'd')", kErrReplaceCloseExpected, nullptr},
      {u"CAST(A AS BLOB)", kErrCastTypeNotAllowed, "Cannot convert an expression to specified type: 'BLOB'"},
      {u"CAST(A AS NOTATYPE)", kErrCastTypeNotAllowed, "Cannot convert an expression to specified type: 'Unknown'"},
      {u"CAST(A AS VARCHAR())", kErrCastSizeExpected,
       "Numeric argument expected for function 'CAST', but ')' found at line 1, column 19"},
      // The size's ")" is required, not skipped whatever it is.
      {u"CAST(A AS VARCHAR(10 20))", kErrCastCloseExpected, "Token ')' expected, but '20' found at line 1, column 22"},
      {u"CAST(A AS INTEGER B)", kErrCastCloseExpected, "Token ')' expected, but 'B' found at line 1, column 19"},
      {u"TOBLOB 'a'", kErrToBlobOpenExpected, nullptr},
      {u"TOBLOB(1)", kErrToBlobTextExpected,
       "Const BLOB value as quoted string expected, but '1' found at line 1, column 8"},
      {u"TOBLOB('QUJD', OCT)", kErrToBlobFormatExpected,
       "BLOB value format expected, but 'OCT' found at line 1, column 15"},
      {u"TOBLOB('QUJD' HEX)", kErrToBlobCloseExpected, nullptr},
      {u"LASTAUTOINC(T, ID)", kErrLastAutoincNoReader,
       "LASTAUTOINC cannot be read here: no table reader is set for the expression at line 1, column 1"},
  };
  // Without a reader factory passed here, the LASTAUTOINC case stops at kErrLastAutoincNoReader
  // before any table is opened.
  expect_parse_errors(cases);
}

// Tables by name, each with the columns it has and their last values.
class FakeAutoincFactory : public TKVTAutoincReaderFactory {
 public:
  // The reader holds a reference to the factory's map, not a copy. Changes made to the map after
  // Open are therefore seen by the next read, which the reevaluation test depends on.
  class Reader : public TKVTAutoincReader {
   public:
    explicit Reader(std::map<std::u16string, std::int64_t>& columns) : columns_(columns) {}
    TKVTAdvancedFieldType ColumnType(std::u16string_view name) override {
      // Only names listed in the map count as autoinc columns. Any other name yields aftUnknown,
      // which is how the NOPE case reaches kErrAutoincFieldNotFound.
      return columns_.contains(std::u16string(name)) ? aftAutoInc : aftUnknown;
    }
    std::int64_t LastAutoincValue(std::u16string_view name) override {
      // at throws for a name that is not in the map.
      return columns_.at(std::u16string(name));
    }

   private:
    std::map<std::u16string, std::int64_t>& columns_;
  };
  // Each opened table is recorded, so the test can check how the database, table name and memory
  // flag were resolved from the text.
  std::unique_ptr<TKVTAutoincReader> Open(const TKVTAutoincTable& table) override {
    opened.push_back(table);
    return std::make_unique<Reader>(columns);
  }
  // ID starts at 7, so the cases expect 7 + 1 = 8.
  std::map<std::u16string, std::int64_t> columns{{u"ID", 7}};
  std::vector<TKVTAutoincTable> opened;
};

// An unqualified table takes the database name set on the expression ("main"). A leading name
// selects that database, and MEMORY gives an empty database with InMemory set.
TEST_F(FunctionForms, LastAutoincReadsThroughTheExpressionsReader) {
  FakeAutoincFactory factory;
  const struct {
    const char16_t* text;
    const char* database;
    const char16_t* table;
    bool in_memory;
  } cases[] = {
      {u"LASTAUTOINC(T, ID) + 1", "main", u"T", false},
      {u"LASTAUTOINC(other T, ID) + 1", "other", u"T", false},
      {u"LASTAUTOINC(MEMORY T, ID) + 1", "", u"T", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.text));
    // The factory is shared by all the cases, so its record of opened tables is cleared for each
    // one.
    factory.opened.clear();
    TKVTExpression expr(nullptr, nullptr);
    expr.SetDatabaseName("main");
    // The factory must be set before parsing, because the table is opened while the text is
    // parsed.
    expr.SetAutoincReaderFactory(&factory);
    expr.ParseForFilter(&cursor, c.text, false, false);
    // Exactly one Open is expected, and it happens during parsing, before any evaluation.
    ASSERT_EQ(factory.opened.size(), 1u);
    EXPECT_EQ(factory.opened[0].DatabaseName, c.database);
    EXPECT_EQ(factory.opened[0].TableName, c.table);
    EXPECT_EQ(factory.opened[0].InMemory, c.in_memory);
    EXPECT_EQ(expr.GetValue(true)->AsString(), "8");
    // Setting ID to 9 makes the next evaluation give 10, which shows the value is read again on
    // each evaluation and not stored at parse time.
    factory.columns[u"ID"] = 9;  // read anew at every evaluation
    EXPECT_EQ(expr.GetValue(true)->AsString(), "10");
    // ID is restored to 7 so the next case again expects 8.
    factory.columns[u"ID"] = 7;
  }
  struct ErrorCase {
    const char16_t* text;
    std::int32_t code;
  };
  for (const ErrorCase& c : {ErrorCase{u"LASTAUTOINC T", kErrLastAutoincOpenExpected},
                             ErrorCase{u"LASTAUTOINC(T ID)", kErrLastAutoincCommaExpected},
                             ErrorCase{u"LASTAUTOINC(T, ID 1)", kErrLastAutoincCloseExpected},
                             ErrorCase{u"LASTAUTOINC(T, NOPE)", kErrAutoincFieldNotFound}}) {
    SCOPED_TRACE(utf16_to_utf8(c.text));
    std::int32_t code = 0;
    // Passing the factory gets these texts past the no-reader error, so the syntax checks and the
    // column lookup are reached. The returned message is printed when the code does not match.
    const std::string what = parse_error(c.text, code, &factory);
    EXPECT_EQ(code, c.code) << what;
  }
}

}  // namespace
}  // namespace KVTExpressions_functions_test
}  // namespace kvt::test

#pragma once
// Where this engine's expressions and SQLite's deliberately part ways. Each
// row is an expression in both dialects, the result each gives and the
// rule of this engine behind the difference. The differential test
// (sqlite_differential_test.cpp) runs every row and requires both results
// exactly as written here; its generator keeps clear of these cases.
//
// Results as text: "NULL"; "true" / "false" for a Boolean of ours; "error
// <code>" for an engine error; otherwise the value's own text (SQLite's
// sqlite3_column_text, so a real prints as "3.0"). Both sides evaluate over
// the one-row table A = 2147483647, B = 'ab', E = 1.0.

namespace kvt::test {

struct SqliteLedgerRow {
  const char16_t* ours_text;
  const char* sqlite_text;
  const char* ours;
  const char* sqlite;
  const char* rule;
};

inline constexpr SqliteLedgerRow kSqliteLedger[] = {
    // Grammar.
    {u"1 OR 0 AND 0", "1 OR 0 AND 0", "false", "1",
     "AND and OR have equal priority and group left to right"},
    {u"NOT 1 = 1 AND 0", "NOT 1 = 1 AND 0", "true", "0",
     "NOT takes the whole expression to its right"},
    {u"~1 + 1", "~1 + 1", "-3", "-1", "~ takes the whole expression to its right"},
    {u"4 | 1 & 2", "4 | 1 & 2", "4", "0", "& binds like *, | like +"},
    {u"2 + 1 & 1", "2 + 1 & 1", "3", "1", "& binds like *, tighter than +"},
    // NULL and the empty string.
    {u"(1 + NULL) < 2", "(1 + NULL) < 2", "false", "NULL",
     "a comparison with a NULL operand is false (<> true), never NULL"},
    {u"(1 + NULL) <> 2", "(1 + NULL) <> 2", "true", "NULL",
     "a comparison with a NULL operand is false (<> true), never NULL"},
    {u"NULL = NULL", "NULL = NULL", "true", "NULL", "= NULL is IS NULL"},
    {u"'' IS NULL", "'' IS NULL", "true", "0", "an empty string is NULL"},
    {u"(NULL + 1) IN (1, 2)", "(NULL + 1) IN (1, 2)", "false", "NULL",
     "IN, BETWEEN and LIKE are false with a NULL operand (their NOT forms true)"},
    {u"'a' || NULL", "'a' || NULL", "a", "NULL", "concatenation reads NULL as empty"},
    // Types.
    {u"'a' < 'B'", "'a' < 'B'", "true", "0",
     "texts are ordered by the collation (letters before case), not by code"},
    {u"1 = '1'", "1 = '1'", "true", "0", "a number and a text compare in their common type"},
    {u"A + A", "A + A", "error Integer overflow", "4294967294",
     "arithmetic works in the operands' common type (two INTEGER values in 32 bits) and an "
     "overflow is an error"},
    {u"1e300 * 1e300", "1e300 * 1e300", "error Floating point overflow", "Inf",
     "a floating-point overflow is an error"},
    {u"'3' + 1", "'3' + 1", "31", "4", "+ with a text operand concatenates"},
    {u"'3' * 2", "'3' * 2", "error 30126", "6", "a text is no number in arithmetic"},
    {u"ABS('x')", "abs('x')", "error 11651", "0.0", "a text is no number in arithmetic"},
    {u"E || 'x'", "E || 'x'", "1x", "1.0x", "a whole double prints without a fraction"},
    // Functions.
    {u"ROUND(2.5)", "round(2.5)", "2", "3.0", "ROUND(x) rounds half to even, to an integer"},
    {u"ROUND(13.25) / 2", "round(13.25) / 2", "6", "6.5",
     "ROUND(x) gives an integer, so what follows is integer arithmetic"},
    {u"LENGTH(NULL)", "length(NULL)", "0", "NULL", "the length of NULL is 0"},
    {u"SUBSTRING('abcdef' FROM 0 FOR 2)", "substr('abcdef', 0, 2)", "ab", "a",
     "SUBSTRING positions below 1 count as 1"},
    {u"SUBSTRING('abc' FROM 2 FOR -1)", "substr('abc', 2, -1)", "NULL", "a",
     "a SUBSTRING count below 1 gives nothing, and nothing is NULL"},
    {u"SUBSTRING('abc' FROM NULL FOR 1)", "substr('abc', NULL, 1)", "error 30016", "NULL",
     "a NULL SUBSTRING position or count is an error"},
    {u"TRIM('  ')", "trim('  ')", "NULL", "", "an empty string is NULL"},
    {u"REPLACE('abc', 'b', NULL)", "replace('abc', 'b', NULL)", "ac", "NULL",
     "REPLACE reads a NULL replacement as empty"},
    {u"REPLACE('abc', NULL, 'b')", "replace('abc', NULL, 'b')", "abc", "NULL",
     "REPLACE with nothing to find returns the text unchanged"},
    {u"ROUND(1e20)", "round(1e20)", "error Range check error", "1.0e+20",
     "ROUND(x) gives a 64-bit integer"},
    {u"POS('', 'abc')", "instr('abc', '')", "0", "1", "POS of an empty operand is 0"},
    {u"1 / 0", "1 / 0", "error 30128", "NULL", "division by zero is an error"},
    // Dates.
    {u"TOSTRING(DATEADD(MONTH, 1, TODATE('2020-01-31', 'YYYY-MM-DD')), 'YYYY-MM-DD')",
     "date('2020-01-31', '+1 month')", "2020-02-29", "2020-03-02",
     "adding months keeps the day within the target month (the last day when it is shorter)"},
    {u"WEEK(TODATE('2012-12-31', 'YYYY-MM-DD'))", "strftime('%W', '2012-12-31')", "54", "53",
     "WEEK counts 1 on 1 January, a new week at each Monday after it"},
    // Conditional forms.
    {u"NULLIF('abc', 'ABC')", "nullif('abc', 'ABC')", "NULL", "abc",
     "NULLIF and simple CASE built by the parser compare texts without case"},
    {u"CASE 'abc' WHEN 'ABC' THEN 1 ELSE 0 END", "CASE 'abc' WHEN 'ABC' THEN 1 ELSE 0 END", "1",
     "0", "NULLIF and simple CASE built by the parser compare texts without case"},
    {u"COALESCE(1.5 + NULL, 7) / 2", "coalesce(1.5 + NULL, 7) / 2", "3.5", "3",
     "COALESCE casts its value to the common type of all its alternatives"},
};

// Aggregates over one group: Values are the group's values of one column
// (A, integers, or B, texts), comma-separated, "NULL" for a NULL; the
// results as above.
struct SqliteAggregateLedgerRow {
  const char16_t* ours_text;
  const char* sqlite_text;
  char column;  // 'A' or 'B'
  const char* values;
  const char* ours;
  const char* sqlite;
  const char* rule;
};

inline constexpr SqliteAggregateLedgerRow kSqliteAggregateLedger[] = {
    {u"AVG(A)", "avg(A)", 'A', "1,2", "1", "1.5", "AVG of integers keeps the integer quotient"},
    {u"SUM(A)", "sum(A)", 'A', "NULL,NULL", "0", "NULL", "SUM over rows that are all NULL is 0"},
    {u"GROUP_CONCAT(B)", "group_concat(B)", 'B', "b,a,b", "a,b,b", "b,a,b",
     "GROUP_CONCAT lists the values sorted, not in row order"},
    {u"MAX(B)", "max(B)", 'B', "a,B", "B", "a",
     "MIN and MAX built by the parser compare texts without case"},
};

}  // namespace kvt::test

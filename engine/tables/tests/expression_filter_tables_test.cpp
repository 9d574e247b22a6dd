// Filters over real tables: rows with NULL fields, ANSI and 16-bit texts, a
// double, integers and dates on both sides of 1899-12-30 are inserted into a
// memory table and a disk table through a local session and cursor; each
// filter text is parsed for the cursor, bound to it and evaluated on every
// record buffer the cursor reads. The records it accepts must be the ones
// the same condition written by hand accepts. LASTAUTOINC reads the table
// through a cursor of the session and follows its inserts.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "engine/expressions/KVTExpressions.h"
#include "engine/expressions/autoinc_reader.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/schema/record_buffer.h"
#include "engine/tables/KVTLocalCursor.h"
#include "engine/tables/KVTLocalSession.h"
#include "engine/tables/tests/disk_database_folder.h"
#include "engine/tables/tests/tables_test_util.h"

namespace kvt {
namespace expression_filter_tables_test {
namespace {

// Table fields (all visible, so visible numbers are the same).
constexpr std::int32_t kId = 0, kA = 1, kS = 2, kW = 3, kX = 4, kD = 5;

// One row of table T, without its ID, which comes from autoincrement; an empty optional leaves
// that field NULL on insert.
struct Row {
  std::optional<std::int32_t> a;
  std::optional<std::string> s;     // ANSI varchar(20), code page text
  std::optional<std::u16string> w;  // 16-bit varchar(20)
  std::optional<double> x;
  // Keeping the date as a yyyymmdd integer lets the hand-written conditions compare dates
  // numerically; for example 18991229 < 18991230.
  std::optional<std::int32_t> d;    // a date as yyyymmdd
};

// Inserted in this order: row i gets the autoincrement ID i + 1.
const Row kRows[] = {
    {1, "abc", u"\u017dlu\u0165", 1.5, 18500601},      // 1850-06-01
    {2, "ABX", u"\u03a9mega", -2.25, 20200229},
    {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    {std::nullopt, "x%y", u"abc", 3.0, 18991229},      // the day before day 0
    {7, "  pad  ", u"  Pad ", 0.5, 18991230},          // day 0
    {-3, "50%off", std::nullopt, std::nullopt, 16000101},
};
// There are six rows, so each expected string has six characters, one per row.
constexpr std::int32_t kRowCount = static_cast<std::int32_t>(std::size(kRows));

// Turns yyyymmdd into ISO text; for example 18500601 splits into 1850, 06 and 01, giving
// "1850-06-01". The output is ASCII, so widening each byte to char16_t is exact.
std::u16string date_text(std::int32_t yyyymmdd) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", yyyymmdd / 10000, yyyymmdd / 100 % 100,
                yyyymmdd % 100);
  return std::u16string(buf, buf + 10);
}

// Each helper is false when the field is NULL, just as a comparison with a NULL operand is false
// in a filter.
bool a_is(const Row& r, std::int32_t v) { return r.a && *r.a == v; }
bool s_is(const Row& r, std::string_view v) { return r.s && *r.s == v; }
bool w_is(const Row& r, std::u16string_view v) { return r.w && *r.w == v; }
bool d_below(const Row& r, std::int32_t v) { return r.d && *r.d < v; }
std::string lower(std::string s) {
  // The cast to unsigned char keeps tolower from receiving a negative value.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The parameter chooses the engine: false runs on a memory table, true on a disk table.
class ExpressionFilterTables : public ::testing::TestWithParam<bool> {
 protected:
  bool disk() const { return GetParam(); }

  void SetUp() override {
    if (disk()) {
      // Disk runs create a fresh database file in their own folder and then connect a session to
      // it.
      folder_.session()->CreateDatabase();
      session_ = folder_.connected_session();
    } else {
      // The memory database outlives the test, which is why TearDown drops T.
      session_ = test::memory_session("ExpressionFilterTables");
    }
    TKVTFieldDefs f;
    TKVTIndexDefs ix;
    TKVTConstraintDefs cons;
    // An increment of 1 gives IDs 1 to 6 in insertion order, the order that expected() assumes.
    test::add_field(f, u"ID", aftAutoIncInteger)->FAutoincIncrement = 1;
    test::add_field(f, u"A", aftInteger);
    test::add_field(f, u"S", aftString, 20);
    test::add_field(f, u"W", aftWideString, 20);
    test::add_field(f, u"X", aftDouble);
    test::add_field(f, u"D", aftDate);
    // A temporary cursor creates the table; cursors_.open then gives the working cursor used for
    // inserts and reads.
    test::local_cursor(*session_, u"T")->CreateTable(f, ix, cons);
    cursor_ = cursors_.open(*session_, u"T");
    for (const Row& r : kRows) insert(r);
    ASSERT_EQ(cursor_->GetRecordCount(), kRowCount);
  }
  void TearDown() override {
    // The memory database outlives the test: its table goes.
    cursor_.reset();
    if (!disk()) test::local_cursor(*session_, u"T")->DeleteTable(false);
  }

  void insert(const Row& r) {
    TKVTLocalCursor& c = *cursor_;
    // Starts a fresh record in the current buffer; any field that is not set below keeps its
    // initial state, and the rows rely on this for NULL.
    c.InternalInitRecord(c.FCurrentRecordBuffer, true);
    TKVTVariant v;
    if (r.a) {
      // Before each value is set, the variant is cleared to the type of the field that receives
      // it.
      v.Clear(bftSignedInt32);
      v.SetAsInteger(*r.a);
      c.SetFieldValue(v, kA, false);
    }
    if (r.s) {
      v.Clear(bftVarchar);
      v.SetAsString(*r.s);
      c.SetFieldValue(v, kS, false);
    }
    if (r.w) {
      v.Clear(bftWideVarchar);
      v.SetAsWideString(*r.w);
      c.SetFieldValue(v, kW, false);
    }
    if (r.x) {
      v.Clear(bftDouble);
      v.SetAsDouble(*r.x);
      c.SetFieldValue(v, kX, false);
    }
    if (r.d) {
      v.Clear(bftDate);
      // The date goes in as ISO text from date_text, and the engine converts it to the field's
      // date.
      v.SetAsWideString(date_text(*r.d));
      c.SetFieldValue(v, kD, false);
    }
    // A failed post is reported in FErrorCode rather than thrown, hence the assertion after it.
    c.InternalPost(true);
    ASSERT_EQ(c.FErrorCode, 0) << utf16_to_utf8(c.FErrorMessage);
  }

  // Which rows (in ID order) the expression accepts, as a string of 0 and
  // 1; the expression reads each record buffer the cursor fills.
  std::string accepted(TKVTExpression& expr) {
    // Results are keyed by ID, so the string comes out in ID order whatever order the cursor reads
    // records in.
    std::map<std::int64_t, char> by_id;
    TKVTLocalCursor& c = *cursor_;
    c.InternalFirst();
    // Every record, the first included, is fetched with grmNext; the six-character expectations
    // depend on that.
    while (c.GetRecordBuffer(grmNext) == grrOK) {
      // Each fetch fills FCurrentRecordBuffer, so the expression is pointed at it again before
      // every evaluation.
      expr.AssignCursorBuffer(c.FCurrentRecordBuffer);
      by_id[test::get_int64(c, kId)] = expr.GetResult() ? '1' : '0';
    }
    std::string out;
    // The map iterates in ascending ID, so the row with ID i+1 lands at position i.
    for (const auto& [id, r] : by_id) out += r;
    return out;
  }
  // Applies pred to kRows in insertion order; for example a_is(r, 2) gives "010000", which lines
  // up with accepted() because row i has ID i+1.
  static std::string expected(const std::function<bool(const Row&)>& pred) {
    std::string out;
    for (const Row& r : kRows) out += pred(r) ? '1' : '0';
    return out;
  }

  test::DiskDatabaseFolder folder_{"exprfilter", "filters.db"};
  std::unique_ptr<TKVTLocalSession> session_;
  test::CursorBuffers cursors_;
  std::unique_ptr<TKVTLocalCursor> cursor_;
};

TEST_P(ExpressionFilterTables, FiltersAgreeWithTheConditionWrittenByHand) {
  // ci asks for case-insensitive comparison and partial for partial-key comparison; pred is the
  // same condition written in C++.
  struct Case {
    const char16_t* filter;
    bool ci, partial;
    std::function<bool(const Row&)> pred;
  };
  // Worked values: "A / 2 = -1" accepts only -3, since -3/2 truncates to -1 (the 7 gives 3). ROUND
  // half-even takes 0.5 to 0, 1.5 to 2 and -22.5 to -22. DAYOFYEAR of 2020-02-29 is 31 + 29 = 60.
  // Adding a year to 2020-02-29 gives 2021-02-28. DATEDIFF from 1899-12-29 to 1899-12-31 is 2. "W
  // = NULL" accepts exactly the rows whose W is NULL.
  const Case cases[] = {
      // Comparisons and logic; a NULL operand makes every comparison but
      // "<>" false.
      {u"A = 2", false, false, [](const Row& r) { return a_is(r, 2); }},
      {u"A <> 2", false, false, [](const Row& r) { return !a_is(r, 2); }},
      {u"A >= 1 AND X < 2", false, false, [](const Row& r) { return r.a && *r.a >= 1 && r.x && *r.x < 2; }},
      {u"A < 0 OR X > 2", false, false, [](const Row& r) { return (r.a && *r.a < 0) || (r.x && *r.x > 2); }},
      {u"NOT A = 1", false, false, [](const Row& r) { return !a_is(r, 1); }},
      {u"A IN (1, 7)", false, false, [](const Row& r) { return a_is(r, 1) || a_is(r, 7); }},
      {u"A NOT IN (1, 7)", false, false, [](const Row& r) { return !a_is(r, 1) && !a_is(r, 7); }},
      {u"A BETWEEN 0 AND 5", false, false, [](const Row& r) { return r.a && *r.a >= 0 && *r.a <= 5; }},
      {u"A NOT BETWEEN 0 AND 5", false, false, [](const Row& r) { return !(r.a && *r.a >= 0 && *r.a <= 5); }},
      {u"A IS NULL", false, false, [](const Row& r) { return !r.a; }},
      {u"S IS NOT NULL AND W IS NULL", false, false, [](const Row& r) { return r.s && !r.w; }},
      {u"W = NULL", false, false, [](const Row& r) { return !r.w; }},
      // LIKE, with an escape character.
      {u"S LIKE 'a%'", false, false, [](const Row& r) { return r.s && r.s->starts_with("a"); }},
      {u"S NOT LIKE '%b%'", false, false, [](const Row& r) { return !(r.s && r.s->find('b') != std::string::npos); }},
      {u"S LIKE '50!%%' ESCAPE '!'", false, false, [](const Row& r) { return r.s && r.s->starts_with("50%"); }},
      {u"S LIKE '%!%%' ESCAPE '!'", false, false, [](const Row& r) { return r.s && r.s->find('%') != std::string::npos; }},
      {u"W LIKE '_mega'", false, false, [](const Row& r) { return w_is(r, u"\u03a9mega"); }},
      // Arithmetic: integer division truncates, MOD keeps the sign.
      {u"A * 2 + 1 = 5", false, false, [](const Row& r) { return a_is(r, 2); }},
      {u"A - X > 0", false, false, [](const Row& r) { return r.a && r.x && *r.a - *r.x > 0; }},
      {u"A / 2 = -1", false, false, [](const Row& r) { return a_is(r, -3); }},
      {u"A MOD 3 = 1", false, false, [](const Row& r) { return r.a && *r.a % 3 == 1; }},
      {u"-A > 0", false, false, [](const Row& r) { return r.a && *r.a < 0; }},
      {u"X * 2 = 3", false, false, [](const Row& r) { return r.x == 1.5; }},
      // Bitwise.
      {u"A & 3 = 3", false, false, [](const Row& r) { return r.a && (*r.a & 3) == 3; }},
      {u"A | 1 = 3", false, false, [](const Row& r) { return r.a && (*r.a | 1) == 3; }},
      {u"A XOR 1 = 3", false, false, [](const Row& r) { return r.a && (*r.a ^ 1) == 3; }},
      {u"A SHL 2 = 8 OR A SHR 1 = 3", false, false, [](const Row& r) { return a_is(r, 2) || a_is(r, 7); }},
      {u"(~A) = 2", false, false, [](const Row& r) { return a_is(r, -3); }},
      // Math functions; ROUND is half-even.
      {u"ABS(A) = 3", false, false, [](const Row& r) { return a_is(r, -3); }},
      {u"SIGN(X) = -1", false, false, [](const Row& r) { return r.x && *r.x < 0; }},
      {u"CEILING(X) = 2 OR FLOOR(X) = -3", false, false, [](const Row& r) { return r.x == 1.5 || r.x == -2.25; }},
      {u"POWER(A, 2) = 49", false, false, [](const Row& r) { return a_is(r, 7); }},
      {u"SQR(A) = 9", false, false, [](const Row& r) { return a_is(r, -3); }},
      {u"MOD(A, 4) = -3", false, false, [](const Row& r) { return a_is(r, -3); }},
      {u"ROUND(X) = 2", false, false, [](const Row& r) { return r.x == 1.5; }},
      {u"ROUND(X) = 0", false, false, [](const Row& r) { return r.x == 0.5; }},
      {u"ROUND(X * 10) = -22", false, false, [](const Row& r) { return r.x == -2.25; }},
      // String functions on ANSI and 16-bit texts.
      {u"UPPER(S) = 'ABC'", false, false, [](const Row& r) { return s_is(r, "abc"); }},
      {u"LOWER(S) = 'abx'", false, false, [](const Row& r) { return s_is(r, "ABX"); }},
      {u"UPPER(W) = '\u017dLU\u0164'", false, false, [](const Row& r) { return w_is(r, u"\u017dlu\u0165"); }},
      {u"LOWER(W) = '\u03c9mega'", false, false, [](const Row& r) { return w_is(r, u"\u03a9mega"); }},
      {u"TRIM(S) = 'pad'", false, false, [](const Row& r) { return s_is(r, "  pad  "); }},
      {u"LTRIM(S) = 'pad  ' AND RTRIM(S) = '  pad'", false, false, [](const Row& r) { return s_is(r, "  pad  "); }},
      {u"TRIM(LEADING 'x' FROM S) = '%y'", false, false, [](const Row& r) { return s_is(r, "x%y"); }},
      {u"TRIM(TRAILING 'c' FROM S) = 'ab'", false, false, [](const Row& r) { return s_is(r, "abc"); }},
      {u"TRIM(BOTH ' ' FROM W) = 'Pad'", false, false, [](const Row& r) { return w_is(r, u"  Pad "); }},
      {u"TRIM(W) = 'Pad'", false, false, [](const Row& r) { return w_is(r, u"  Pad "); }},
      {u"LENGTH(S) = 3", false, false, [](const Row& r) { return r.s && r.s->size() == 3; }},
      {u"LENGTH(W) = 0", false, false, [](const Row& r) { return !r.w; }},  // LENGTH(NULL) is 0
      {u"POS('b', S) = 2", false, false, [](const Row& r) { return s_is(r, "abc"); }},
      {u"POS('mega', W) = 2", false, false, [](const Row& r) { return w_is(r, u"\u03a9mega"); }},
      {u"SUBSTRING(S FROM 2 FOR 2) = 'bc'", false, false, [](const Row& r) { return s_is(r, "abc"); }},
      {u"SUBSTRING(W FROM 2) = 'mega'", false, false, [](const Row& r) { return w_is(r, u"\u03a9mega"); }},
      {u"ASCII(S) = 97", false, false, [](const Row& r) { return r.s && r.s->starts_with("a"); }},
      {u"S = (CHR(97) || 'bc')", false, false, [](const Row& r) { return s_is(r, "abc"); }},
      {u"REPEAT(S, 2) = 'abcabc'", false, false, [](const Row& r) { return s_is(r, "abc"); }},
      {u"REPLACE(S, 'b', 'XY') = 'aXYc'", false, false, [](const Row& r) { return s_is(r, "abc"); }},
      {u"REPLACE(W, 'mega', '') = '\u03a9'", false, false, [](const Row& r) { return w_is(r, u"\u03a9mega"); }},
      // Concatenation; NULL counts as empty.
      {u"(S || W) = 'abc\u017dlu\u0165'", false, false, [](const Row& r) { return a_is(r, 1); }},
      {u"S + '!' = 'ABX!'", false, false, [](const Row& r) { return s_is(r, "ABX"); }},
      {u"('<' || S || '>') = '<>'", false, false, [](const Row& r) { return !r.s; }},
      {u"(A || S) = '2ABX'", false, false, [](const Row& r) { return a_is(r, 2); }},
      // CAST.
      {u"CAST(A AS VARCHAR(10)) = '7'", false, false, [](const Row& r) { return a_is(r, 7); }},
      {u"CAST(X AS INTEGER) = 3", false, false, [](const Row& r) { return r.x == 3.0; }},
      {u"CAST(A AS DOUBLE) / 2 = 3.5", false, false, [](const Row& r) { return a_is(r, 7); }},
      // Dates on both sides of 1899-12-30.
      {u"D < '1899-12-30'", false, false, [](const Row& r) { return d_below(r, 18991230); }},
      {u"D >= '1899-12-30'", false, false, [](const Row& r) { return r.d && *r.d >= 18991230; }},
      {u"D = '1899-12-29'", false, false, [](const Row& r) { return r.d == 18991229; }},
      {u"D BETWEEN '1600-01-01' AND '1850-06-01'", false, false, [](const Row& r) { return d_below(r, 18500602); }},
      {u"D = CAST('1600-01-01' AS DATE)", false, false, [](const Row& r) { return r.d == 16000101; }},
      {u"D > CAST('1899-12-29' AS DATE) AND D < '2000-01-01'", false, false, [](const Row& r) { return r.d == 18991230; }},
      // Date parts, date arithmetic and date formats.
      {u"YEAR(D) = 2020 AND MONTH(D) IN (1, 2, 3)", false, false, [](const Row& r) { return r.d && *r.d / 10000 == 2020 && *r.d / 100 % 100 <= 3; }},
      {u"EXTRACT(YEAR FROM D) < 1700", false, false, [](const Row& r) { return d_below(r, 17000101); }},
      {u"DAY(D) = 29", false, false, [](const Row& r) { return r.d && *r.d % 100 == 29; }},
      {u"DAYOFYEAR(D) = 60", false, false, [](const Row& r) { return r.d == 20200229; }},
      {u"DATEADD(DAY, 1, D) = '1899-12-30'", false, false, [](const Row& r) { return r.d == 18991229; }},
      {u"DATEADD(YEAR, 1, D) = '2021-02-28'", false, false, [](const Row& r) { return r.d == 20200229; }},
      {u"DATEDIFF(DAY, D, '1899-12-31') = 2", false, false, [](const Row& r) { return r.d == 18991229; }},
      {u"TOSTRING(D, 'DD.MM.YYYY') = '01.06.1850'", false, false, [](const Row& r) { return r.d == 18500601; }},
      {u"D = TODATE('29.12.1899', 'DD.MM.YYYY')", false, false, [](const Row& r) { return r.d == 18991229; }},
      // Conditional forms: NULL fields take the replacement.
      {u"COALESCE(A, 0) = 0", false, false, [](const Row& r) { return !r.a; }},
      {u"IFNULL(S, 'none') = 'none'", false, false, [](const Row& r) { return !r.s; }},
      {u"ISNULL(X)", false, false, [](const Row& r) { return !r.x; }},
      {u"ISNULL(A, -1) < 0", false, false, [](const Row& r) { return !r.a || *r.a < 0; }},
      {u"NULLIF(A, 7) IS NULL", false, false, [](const Row& r) { return !r.a || *r.a == 7; }},
      {u"CASE WHEN A > 1 THEN 'big' ELSE 'small' END = 'big'", false, false, [](const Row& r) { return r.a && *r.a > 1; }},
      {u"CASE A WHEN 1 THEN 10 WHEN 2 THEN 20 END = 20", false, false, [](const Row& r) { return a_is(r, 2); }},
      // Case-insensitive and partial-key comparisons.
      {u"S = 'abc'", false, false, [](const Row& r) { return s_is(r, "abc"); }},
      {u"S = 'ABC'", true, false, [](const Row& r) { return r.s && lower(*r.s) == "abc"; }},
      {u"S = 'abx'", true, false, [](const Row& r) { return s_is(r, "ABX"); }},
      {u"W = '\u017elu\u0165'", true, false, [](const Row& r) { return w_is(r, u"\u017dlu\u0165"); }},
      {u"W = '\u017elu\u0165'", false, false, [](const Row&) { return false; }},
      {u"S = 'ab'", false, true, [](const Row& r) { return r.s && r.s->starts_with("ab"); }},
      {u"S = 'ab'", true, true, [](const Row& r) { return r.s && lower(*r.s).starts_with("ab"); }},
      {u"W = '\u03a9'", false, true, [](const Row& r) { return w_is(r, u"\u03a9mega"); }},
      {u"W = 'abc'", false, false, [](const Row& r) { return w_is(r, u"abc"); }},
  };
  // Each case gets its own expression, parsed for the cursor and then bound to it, so no state
  // carries over from one case to the next.
  for (const Case& c : cases) {
    // The trace names the filter and its flags, so a mismatch shows which case failed.
    SCOPED_TRACE(utf16_to_utf8(c.filter) + (c.ci ? " (case-insensitive)" : "") +
                 (c.partial ? " (partial)" : ""));
    TKVTExpression expr(nullptr, nullptr);
    expr.ParseForFilter(cursor_.get(), c.filter, c.ci, c.partial);
    expr.AssignCursor(cursor_.get());
    EXPECT_EQ(accepted(expr), expected(c.pred));
  }
}

// Opens the table LASTAUTOINC names in a new cursor of the session.
class SessionAutoincReaders : public TKVTAutoincReaderFactory {
 public:
  explicit SessionAutoincReaders(TKVTLocalSession& s) : session_(s) {}
  // Every Open makes a new session cursor on the named table, opens it and hands it to the reader,
  // which owns it from then on.
  std::unique_ptr<TKVTAutoincReader> Open(const TKVTAutoincTable& Table) override {
    std::unique_ptr<TKVTCursor> c = test::local_cursor(session_, Table.TableName);
    c->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    return std::make_unique<TKVTCursorAutoincReader>(std::move(c));
  }

 private:
  // The session is held by reference and must outlive the factory and every reader it opens.
  TKVTLocalSession& session_;
};

TEST_P(ExpressionFilterTables, LastAutoincFollowsTheTablesInserts) {
  // readers is declared before expr, so it is destroyed after the expression that points at it.
  SessionAutoincReaders readers(*session_);
  TKVTExpression expr(nullptr, nullptr);
  expr.SetAutoincReaderFactory(&readers);
  expr.ParseForFilter(cursor_.get(), u"ID = LASTAUTOINC(T, ID)", false, false);
  // Only the last inserted row, ID 6, equals LASTAUTOINC; the other five do not.
  EXPECT_EQ(accepted(expr), "000001");
  insert(kRows[0]);
  // After the seventh insert only ID 7 matches, so the value is not fixed at parse time.
  EXPECT_EQ(accepted(expr), "0000001");  // read anew at each evaluation
  // A column the table lacks fails the parse.
  EXPECT_KVT_ERROR(expr.ParseForFilter(cursor_.get(), u"ID = LASTAUTOINC(T, NOPE)", false, false),
                   kErrAutoincFieldNotFound);
  // A failed parse leaves the expression empty.
  EXPECT_TRUE(expr.IsEmpty());
}

// Every test runs twice, once on a memory table and once on a disk table, named Memory and Disk in
// the output.
INSTANTIATE_TEST_SUITE_P(Engines, ExpressionFilterTables, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Disk" : "Memory"; });

}  // namespace
}  // namespace expression_filter_tables_test
}  // namespace kvt

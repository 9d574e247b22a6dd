// The expression evaluator against SQLite: generated, fully parenthesised
// expressions over integers, doubles, strings, NULLs and the columns of a
// one-row table (COALESCE, NULLIF and CASE among them), written in both
// dialects and evaluated on both sides; aggregates over generated groups
// of rows; and the ledger of the differences this engine keeps on purpose
// (sqlite_ledger.h).
//
// The generator writes only what both dialects mean alike: comparisons,
// IN, BETWEEN and LIKE are wrapped in coalesce() on SQLite's side (ours are
// never NULL: false, or true for <> and the NOT forms); LIKE is
// case-sensitive on both; strings are ASCII, never empty and never NULL
// (ours reads an empty string as NULL and concatenates NULL as empty);
// strings are ordered only against strings of one letter case (ours
// orders by collation, SQLite by code); no literal NULL is compared; no
// division by zero; ROUND only where no half is to be rounded, and its
// integer result cast to one on SQLite's side.
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/expressions/KVTExpressions.h"
#include "engine/expressions/compiled_expression.h"
#include "engine/expressions/tests/expr_node_test_util.h"
#include "engine/expressions/tests/sqlite_ledger.h"

namespace kvt::test {
namespace sqlite_differential_test {
namespace {

// One expression in both dialects.
struct Both {
  std::string ours, peer;
};

enum class Letters { Lower, Upper, Mixed };

Letters join(Letters a, Letters b) { return a == b ? a : Letters::Mixed; }

struct Str {
  Both text;
  Letters letters;
  int min_length;  // a lower bound of the value's length (>= 1)
};

struct Num {
  Both text;
  bool real;  // else an integer (or NULL)
};

// The generator. Sizes stay small enough that no integer operation
// overflows 64 bits: literals below 50 in magnitude and a depth of 3.
class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  Both any() {
    switch (pick(3)) {
      case 0: return boolean(3);
      case 1: return num(3, true).text;
      default: return str(3, true).text;
    }
  }

 private:
  int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }
  static Both same(const std::string& s) { return {s, s}; }
  static Both wrap(const char* ours_op, const char* peer_op, const Both& a, const Both& b) {
    return {"(" + a.ours + " " + ours_op + " " + b.ours + ")",
            "(" + a.peer + " " + peer_op + " " + b.peer + ")"};
  }

  std::string int_literal() {
    const int v = pick(99) - 49;
    return v < 0 ? "(" + std::to_string(v) + ")" : std::to_string(v);
  }
  std::string nonzero_literal() {
    const int v = pick(9) + 1;
    return pick(2) == 0 ? std::to_string(v) : "(-" + std::to_string(v) + ")";
  }
  // Binary fractions, so both sides hold the same double; never a half,
  // so ROUND of one has no tie to break.
  std::string real_literal() {
    static const char* const kFractions[] = {".25", ".75", ".125", ".875"};
    const std::string s = std::to_string(pick(20)) + kFractions[pick(4)];
    return pick(3) == 0 ? "(-" + s + ")" : s;
  }
  std::string word(int length, bool upper) {
    std::string s;
    for (int i = 0; i < length; ++i) s += static_cast<char>((upper ? 'A' : 'a') + pick(4));
    return s;
  }

  // A number; null_literal allows a literal NULL at the top.
  Num num(int depth, bool null_literal) {
    if (depth == 0 || pick(4) == 0) {
      switch (pick(null_literal ? 6 : 5)) {
        case 0:
        case 1: return {same(int_literal()), false};
        case 2: return {same(real_literal()), true};
        case 3: return {same("A"), false};
        case 4: return {same("E"), true};
        default: return {same("NULL"), false};
      }
    }
    const int d = depth - 1;
    switch (pick(12)) {
      case 10:
      case 11: return conditional_num(d);
      case 0:
      case 1:
      case 2: {
        static const char* const kOps[] = {"+", "-", "*"};
        const char* op = kOps[pick(3)];
        const Num a = num(d, true), b = num(d, true);
        return {wrap(op, op, a.text, b.text), a.real || b.real};
      }
      case 3: {
        // Integer division truncates on both sides.
        const Num a = num(d, true);
        const bool real = pick(3) == 0;
        const Both b = same(real ? real_literal() : nonzero_literal());
        return {wrap("/", "/", a.text, b), a.real || real};
      }
      case 4: {
        const Num a = num(d, true);
        return {{"(-" + a.text.ours + ")", "(-" + a.text.peer + ")"}, a.real};
      }
      case 5: {
        const Num a = num(d, true);
        return {{"ABS(" + a.text.ours + ")", "abs(" + a.text.peer + ")"}, a.real};
      }
      case 6: {
        // ROUND of an integer, or of a literal with no half to round; ours
        // gives an integer, SQLite a real.
        const Both a = pick(2) == 0 ? integer(d).text : same(real_literal());
        return {{"ROUND(" + a.ours + ")", "CAST(round(" + a.peer + ") AS INTEGER)"}, false};
      }
      case 7: {
        const Str s = str(d);
        return {{"LENGTH(" + s.text.ours + ")", "length(" + s.text.peer + ")"}, false};
      }
      default: {
        // Bitwise AND / OR of integers.
        const Num a = integer(d), b = integer(d);
        const char* op = pick(2) == 0 ? "&" : "|";
        return {wrap(op, op, a.text, b.text), false};
      }
    }
  }
  Num integer(int depth) {
    for (;;) {
      Num n = num(depth, true);
      if (!n.real) return n;
    }
  }

  // A string: never empty, no spaces; NULL only with may_be_null, and then
  // only below UPPER, LOWER, SUBSTRING and REPLACE's first operand (ours
  // concatenates NULL as empty and gives it the length 0).
  Str str(int depth, bool may_be_null = false) {
    if (may_be_null && pick(6) == 0) {
      static const char* const kOurs[] = {"UPPER(NULL)", "SUBSTRING(NULL FROM 1 FOR 2)"};
      static const char* const kPeer[] = {"upper(NULL)", "substr(NULL, 1, 2)"};
      const int k = pick(2);
      return {{kOurs[k], kPeer[k]}, Letters::Lower, 1};
    }
    if (depth == 0 || pick(4) == 0) {
      if (pick(5) == 0) return {same("B"), Letters::Lower, 2};
      const int length = pick(3) + 1;
      const bool upper = pick(4) == 0;
      return {same("'" + word(length, upper) + "'"), upper ? Letters::Upper : Letters::Lower,
              length};
    }
    const int d = depth - 1;
    switch (pick(7)) {
      case 6: return conditional_str(d);
      case 0: {
        if (pick(4) == 0) {
          // An integer concatenated prints as its digits on both sides (one
          // that may be NULL is left out).
          const Num n = integer(d);
          const Str b = str(d);
          const std::string& t = n.text.ours;
          if (t.find("NULL") == std::string::npos && t.find('A') == std::string::npos) {
            return {wrap("||", "||", n.text, b.text), b.letters, b.min_length + 1};
          }
        }
        const Str a = str(d), b = str(d);
        return {wrap("||", "||", a.text, b.text), join(a.letters, b.letters),
                a.min_length + b.min_length};
      }
      case 1: {
        const Str a = str(d, may_be_null);
        return {{"UPPER(" + a.text.ours + ")", "upper(" + a.text.peer + ")"}, Letters::Upper,
                a.min_length};
      }
      case 2: {
        const Str a = str(d, may_be_null);
        return {{"LOWER(" + a.text.ours + ")", "lower(" + a.text.peer + ")"}, Letters::Lower,
                a.min_length};
      }
      case 3: {
        // Start within the value, so the part is never empty.
        const Str a = str(d, may_be_null);
        const int from = pick(a.min_length) + 1;
        const int count = pick(3) + 1;
        const std::string f = std::to_string(from), n = std::to_string(count);
        return {{"SUBSTRING(" + a.text.ours + " FROM " + f + " FOR " + n + ")",
                 "substr(" + a.text.peer + ", " + f + ", " + n + ")"},
                a.letters, std::min(count, a.min_length - from + 1)};
      }
      case 4: {
        const Str a = str(d, may_be_null);
        const bool upper = pick(3) == 0;
        const std::string find = "'" + word(1, pick(2) == 0) + "'";
        const std::string by = "'" + word(pick(2) + 1, upper) + "'";
        return {{"REPLACE(" + a.text.ours + ", " + find + ", " + by + ")",
                 "replace(" + a.text.peer + ", " + find + ", " + by + ")"},
                join(a.letters, upper ? Letters::Upper : Letters::Lower), 1};
      }
      default: {
        const Str a = str(d);
        return {{"TRIM(' ' || " + a.text.ours + " || '  ')",
                 "trim(' ' || " + a.text.peer + " || '  ')"},
                a.letters, a.min_length};
      }
    }
  }

  // --- conditional forms ---------------------------------------------------------------
  // COALESCE, NULLIF and CASE over numbers; the same text on both sides
  // (SQLite's CASE and coalesce() read alike).
  Num conditional_num(int d) {
    switch (pick(4)) {
      case 0: {
        // Alternatives of one kind: ours casts the value to the common type
        // of all of them (a ledger row), SQLite keeps the chosen one's.
        const Num a = num(d, true);
        Num b = num(d, true);
        for (int tries = 0; b.real != a.real && tries < 20; ++tries) b = num(d, true);
        if (b.real != a.real) return a;
        return {{"COALESCE(" + a.text.ours + ", " + b.text.ours + ")",
                 "coalesce(" + a.text.peer + ", " + b.text.peer + ")"},
                a.real || b.real};
      }
      case 1: {
        const Num a = num(d, true), b = num(d, true);
        return {{"NULLIF(" + a.text.ours + ", " + b.text.ours + ")",
                 "nullif(" + a.text.peer + ", " + b.text.peer + ")"},
                a.real};
      }
      case 2: {
        // CASE WHEN c THEN r ... [ELSE e] END
        const int n = pick(2) + 1;
        Both text{"CASE", "CASE"};
        bool real = false;
        for (int i = 0; i < n; ++i) {
          const Both c = boolean(d);
          const Num r = num(d, true);
          real = real || r.real;
          text.ours += " WHEN " + c.ours + " THEN " + r.text.ours;
          text.peer += " WHEN " + c.peer + " THEN " + r.text.peer;
        }
        if (pick(2) == 0) {
          const Num e = num(d, true);
          real = real || e.real;
          text.ours += " ELSE " + e.text.ours;
          text.peer += " ELSE " + e.text.peer;
        }
        return {{"(" + text.ours + " END)", "(" + text.peer + " END)"}, real};
      }
      default: {
        // CASE x WHEN v THEN r ... [ELSE e] END (a NULL x matches nothing)
        const Num x = num(d, true);
        Both text{"CASE " + x.text.ours, "CASE " + x.text.peer};
        bool real = false;
        const int n = pick(2) + 1;
        for (int i = 0; i < n; ++i) {
          const std::string v = pick(3) == 0 ? real_literal() : int_literal();
          const Num r = num(d, true);
          real = real || r.real;
          text.ours += " WHEN " + v + " THEN " + r.text.ours;
          text.peer += " WHEN " + v + " THEN " + r.text.peer;
        }
        if (pick(2) == 0) {
          const Num e = num(d, true);
          real = real || e.real;
          text.ours += " ELSE " + e.text.ours;
          text.peer += " ELSE " + e.text.peer;
        }
        return {{"(" + text.ours + " END)", "(" + text.peer + " END)"}, real};
      }
    }
  }
  // COALESCE and CASE over strings that are never NULL as a whole; a
  // simple CASE compares texts of lower-case letters only (ours compares
  // without case in parsed nodes, SQLite by code).
  Str conditional_str(int d) {
    switch (pick(3)) {
      case 0: {
        const Str a = str(d, true), b = str(d);
        return {{"COALESCE(" + a.text.ours + ", " + b.text.ours + ")",
                 "coalesce(" + a.text.peer + ", " + b.text.peer + ")"},
                join(a.letters, b.letters), std::min(a.min_length, b.min_length)};
      }
      case 1: {
        const Both c = boolean(d);
        const Str r = str(d), e = str(d);
        return {{"(CASE WHEN " + c.ours + " THEN " + r.text.ours + " ELSE " + e.text.ours + " END)",
                 "(CASE WHEN " + c.peer + " THEN " + r.text.peer + " ELSE " + e.text.peer + " END)"},
                join(r.letters, e.letters), std::min(r.min_length, e.min_length)};
      }
      default: {
        const Str x = str(d);
        if (x.letters != Letters::Lower) return conditional_str(d);
        const std::string v = "'" + word(pick(2) + 1, false) + "'";
        const Str r = str(d), e = str(d);
        return {{"(CASE " + x.text.ours + " WHEN " + v + " THEN " + r.text.ours + " ELSE " +
                     e.text.ours + " END)",
                 "(CASE " + x.text.peer + " WHEN " + v + " THEN " + r.text.peer + " ELSE " +
                     e.text.peer + " END)"},
                join(r.letters, e.letters), std::min(r.min_length, e.min_length)};
      }
    }
  }

  // A LIKE pattern: letters of either case, % and _.
  std::string pattern() {
    std::string p = "'";
    const int length = pick(4) + 1;
    for (int i = 0; i < length; ++i) {
      switch (pick(5)) {
        case 0: p += '%'; break;
        case 1: p += '_'; break;
        case 2: p += static_cast<char>('A' + pick(4)); break;
        default: p += static_cast<char>('a' + pick(4)); break;
      }
    }
    return p + "'";
  }

  // A comparison of two numbers or two strings (strings ordered only when
  // both have letters of one case).
  Both compare(int depth) {
    static const char* const kOps[] = {"=", "<>", "<", ">", "<=", ">="};
    const int op = pick(6);
    Both a, b;
    if (pick(2) == 0) {
      a = num(depth, false).text;
      b = num(depth, false).text;
    } else {
      const Str x = str(depth, true);
      Str y = str(depth, true);
      if (op >= 2) {
        for (int tries = 0; (y.letters != x.letters || x.letters == Letters::Mixed) && tries < 20;
             ++tries) {
          y = str(depth, true);
        }
        if (y.letters != x.letters || x.letters == Letters::Mixed) {
          return {"(" + x.text.ours + " = " + x.text.ours + ")",
                  "coalesce(" + x.text.peer + " = " + x.text.peer + ", 0)"};
        }
      }
      a = x.text;
      b = y.text;
    }
    const std::string o = kOps[op];
    return {"(" + a.ours + " " + o + " " + b.ours + ")",
            "coalesce(" + a.peer + " " + o + " " + b.peer + ", " + (op == 1 ? "1" : "0") + ")"};
  }

  static Both negatable(bool negate, const std::string& ours_pos, const std::string& ours_neg,
                        const std::string& peer) {
    return {negate ? ours_neg : ours_pos,
            negate ? "(NOT coalesce(" + peer + ", 0))" : "coalesce(" + peer + ", 0)"};
  }

  Both boolean(int depth) {
    const int d = std::max(depth - 1, 0);
    switch (depth == 0 ? pick(2) : pick(8)) {
      case 0: return compare(d);
      case 1: {
        // x [NOT] IN (literals of its kind)
        const bool negate = pick(2) == 0;
        Both x;
        std::string list;
        const int n = pick(3) + 1;
        if (pick(2) == 0) {
          x = num(d, false).text;
          for (int i = 0; i < n; ++i) list += (i ? ", " : "") + int_literal();
        } else {
          x = str(d, true).text;
          for (int i = 0; i < n; ++i) {
            list += (i ? ", '" : "'") + word(pick(2) + 1, pick(3) == 0) + "'";
          }
        }
        const std::string in = " IN (" + list + ")";
        return negatable(negate, "(" + x.ours + in + ")", "(" + x.ours + " NOT" + in + ")",
                         x.peer + in);
      }
      case 2: {
        // x [NOT] BETWEEN lo AND hi (bounds parenthesised: single terms)
        const bool negate = pick(2) == 0;
        Both x, lo, hi;
        if (pick(2) == 0) {
          x = num(d, false).text;
          lo = num(d, false).text;
          hi = num(d, false).text;
        } else {
          const bool upper = pick(2) == 0;
          x = same("'" + word(pick(3) + 1, upper) + "'");
          lo = same("'" + word(pick(2) + 1, upper) + "'");
          hi = same("'" + word(pick(2) + 1, upper) + "'");
        }
        const std::string bounds =
            " BETWEEN (" + lo.ours + ") AND (" + hi.ours + ")";
        return negatable(negate, "(" + x.ours + bounds + ")", "(" + x.ours + " NOT" + bounds + ")",
                         x.peer + " BETWEEN (" + lo.peer + ") AND (" + hi.peer + ")");
      }
      case 3: {
        const bool negate = pick(2) == 0;
        const Str x = str(d, true);
        const std::string p = pattern();
        return negatable(negate, "(" + x.text.ours + " LIKE " + p + ")",
                         "(" + x.text.ours + " NOT LIKE " + p + ")", x.text.peer + " LIKE " + p);
      }
      case 4:
      case 5: {
        const char* op = pick(2) == 0 ? "AND" : "OR";
        return wrap(op, op, boolean(d), boolean(d));
      }
      default: {
        const Both a = boolean(d);
        return {"(NOT " + a.ours + ")", "(NOT " + a.peer + ")"};
      }
    }
  }

  std::mt19937_64 rng_;
};

// --- the two sides --------------------------------------------------------------------

struct Row {
  std::optional<std::int32_t> a;
  std::string b;
  std::optional<double> e;
};

class Sqlite {
 public:
  Sqlite() {
    EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    exec("PRAGMA case_sensitive_like = 1");
    exec("CREATE TABLE t(A INTEGER, B TEXT, E REAL)");
  }
  ~Sqlite() { sqlite3_close(db_); }
  Sqlite(const Sqlite&) = delete;
  Sqlite& operator=(const Sqlite&) = delete;

  void exec(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << sql << ": " << (error ? error : "");
    sqlite3_free(error);
  }
  void set_row(const Row& r) {
    exec("DELETE FROM t");
    exec("INSERT INTO t VALUES (" + (r.a ? std::to_string(*r.a) : "NULL") + ", '" + r.b + "', " +
         (r.e ? std::to_string(*r.e) : "NULL") + ")");
  }

  // The value of `SELECT expr FROM t`: its type (SQLITE_INTEGER ..) and
  // text ("NULL" for NULL, "error: ..." when it fails).
  struct Result {
    int type = SQLITE_NULL;
    std::string text = "NULL";
  };
  Result select(const std::string& expr) { return query("SELECT " + expr + " FROM t"); }
  // The same for a whole query.
  Result query(const std::string& sql) {
    Result out;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      out.text = std::string("error: ") + sqlite3_errmsg(db_);
      return out;
    }
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      out.type = sqlite3_column_type(stmt, 0);
      if (out.type != SQLITE_NULL) {
        out.text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      }
    } else {
      out.text = std::string("error: ") + sqlite3_errmsg(db_);
    }
    sqlite3_finalize(stmt);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

class SqliteDifferential : public TableFixture {
 protected:
  // Our value of the text over the record buffer, in the ledger's form.
  struct Ours {
    std::string text;
    bool number = false;
    bool boolean = false;
  };
  Ours ours(TKVTExpression& expr, std::byte* buffer) {
    try {
      expr.AssignCursorBuffer(buffer);
      const TKVTVariant* v = expr.GetValue(true);
      if (v == nullptr) return {"nil"};
      if (v->IsNull()) return {"NULL"};
      if (v->DataType() == bftLogical) return {v->AsBoolean() ? "true" : "false", false, true};
      return {v->AsString(), v->IsNumericDataType(), false};
    } catch (const EKVTException& e) {
      return {"error " + std::to_string(e.NativeError())};
    } catch (const Exception& e) {
      return {std::string("error ") + e.what()};
    }
  }
  std::unique_ptr<TKVTExpression> parse(std::u16string_view text, std::string& error) {
    auto expr = std::make_unique<TKVTExpression>(nullptr, nullptr);
    try {
      expr->ParseForFilter(&cursor, text, false, false);
    } catch (const EKVTException& e) {
      error = "error " + std::to_string(e.NativeError()) + ": " + e.what();
      return nullptr;
    }
    return expr;
  }

  static bool agree(const Ours& o, const Sqlite::Result& s) {
    if (o.text == "NULL" || s.type == SQLITE_NULL) return o.text == "NULL" && s.type == SQLITE_NULL;
    if (o.boolean) return s.type == SQLITE_INTEGER && s.text == (o.text == "true" ? "1" : "0");
    if (o.number) {
      if (s.type != SQLITE_INTEGER && s.type != SQLITE_FLOAT) return false;
      const double x = std::strtod(o.text.c_str(), nullptr);
      const double y = std::strtod(s.text.c_str(), nullptr);
      return std::fabs(x - y) <= 1e-9 * std::max(1.0, std::fabs(y));
    }
    return s.type == SQLITE_TEXT && o.text == s.text;
  }
};

TEST_F(SqliteDifferential, GeneratedExpressionsAgree) {
  const Row rows[] = {{3, "ab", 2.5}, {std::nullopt, "ab", std::nullopt}, {-2, "cab", -0.75}};
  Generator gen(20261213);
  std::vector<Both> texts;
  for (int i = 0; i < 2000; ++i) texts.push_back(gen.any());

  std::vector<std::unique_ptr<TKVTExpression>> parsed;
  int failures = 0;
  for (const Both& t : texts) {
    std::string error;
    parsed.push_back(parse(utf8_to_utf16(t.ours), error));
    if (!parsed.back() && ++failures <= 20) {
      ADD_FAILURE() << t.ours << "\n  does not parse: " << error;
    }
  }
  Sqlite peer;
  for (const Row& r : rows) {
    peer.set_row(r);
    std::byte* buffer = row(r.a, r.b, std::nullopt, r.e);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (!parsed[i]) continue;
      const Ours o = ours(*parsed[i], buffer);
      const Sqlite::Result s = peer.select(texts[i].peer);
      if (!agree(o, s) && ++failures <= 20) {
        ADD_FAILURE() << "row A=" << (r.a ? std::to_string(*r.a) : "NULL") << " E="
                      << (r.e ? std::to_string(*r.e) : "NULL") << "\n  ours:   " << texts[i].ours
                      << " -> " << o.text << "\n  SQLite: " << texts[i].peer << " -> " << s.text;
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

// The compiled form against the tree, errors included: every generated
// text as a condition, and comparisons, BETWEEN and IS NULL built from
// pairs of them (numbers against texts too, so the type errors are
// compared as well), over the rows above and rows at the edges of the
// column types (32-bit overflow in A + A, infinities in E * E).
TEST_F(SqliteDifferential, CompiledFormAgreesWithTheTree) {
  const Row rows[] = {{3, "ab", 2.5},
                      {std::nullopt, "ab", std::nullopt},
                      {-2, "cab", -0.75},
                      {2147483647, "zab%", 1e308},
                      {-2147483647 - 1, "a_b", -1e308},
                      // A number met again against the same text, then
                      // against another text.
                      {3, "3", 2.5},
                      {3, "3", 2.5},
                      {3, "2.5", 2.5},
                      {3, "3", -0.75}};
  Generator gen(20261214);
  std::vector<std::string> texts;
  for (int i = 0; i < 2000; ++i) texts.push_back(gen.any().ours);
  const std::vector<std::string> columns = {"A", "B", "E", "A + A", "E * E", "A * 2 - E",
                                            "-A", "A / 2", "E / 0.5", "B LIKE '%a%'"};
  for (std::size_t i = 0; i < 2000; i += 4) {
    const std::string x = texts[i];
    const std::string y = i % 8 == 0 ? columns[i / 8 % columns.size()] : texts[i + 1];
    const std::string z = texts[i + 2];
    texts.push_back("(" + x + ") < (" + y + ")");
    texts.push_back("(" + y + ") = (" + x + ") OR (" + z + ") IS NULL");
    texts.push_back("NOT ((" + x + ") BETWEEN (" + y + ") AND (" + z + "))");
    texts.push_back("(" + y + ") <> (" + z + ") AND (" + x + ") >= (" + y + ")");
  }

  // Numbers compared with texts, which compare as texts.
  for (const char* t : {"A = '3'", "'3' = A", "E = '2.5'", "E <> '2.5'", "A < '20'", "E >= '-1'",
                        "A = B", "B = E", "A + 0 = B", "E > B", "A = '3' AND E = '2.5'"})
    texts.push_back(t);

  // "true", "false" or the error of one evaluation.
  const auto outcome = [](const auto& evaluate) -> std::string {
    try {
      return evaluate() ? "true" : "false";
    } catch (const EKVTException& e) {
      return "error " + std::to_string(e.NativeError());
    } catch (const Exception& e) {
      return std::string("error ") + e.what();
    }
  };
  // The type and text of one value, or its error.
  const auto shown = [](const auto& evaluate) -> std::string {
    try {
      const TKVTVariant* v = evaluate();
      if (v == nullptr) return "nil";
      const std::string type = std::to_string(static_cast<int>(v->DataType()));
      return v->IsNull() ? "NULL " + type : type + " " + v->AsString();
    } catch (const EKVTException& e) {
      return "error " + std::to_string(e.NativeError());
    } catch (const Exception& e) {
      return std::string("error ") + e.what();
    }
  };
  int failures = 0;
  std::size_t fast = 0;
  for (const std::string& text : texts) {
    std::string error;
    const auto expr = parse(utf8_to_utf16(text), error);
    if (!expr) continue;
    TKVTExprNode& root = *expr->RootExprNode();
    CompiledExpression program(root);
    fast += program.FastSteps();
    for (const Row& r : rows) {
      std::byte* buffer = row(r.a, r.b, std::nullopt, r.e);
      const std::string tree = outcome([&] {
        expr->AssignCursorBuffer(buffer);
        return root.GetBooleanValue();
      });
      ASSERT_TRUE(program.IsCurrent(root));
      const std::string compiled = outcome([&] {
        program.AssignCursorBuffer(buffer);
        return program.Result();
      });
      // The expression object runs the compiled form from its second
      // evaluation on.
      const std::string object = outcome([&] { return expr->GetResult(); });
      const std::string tree_value = shown([&] { return root.GetDataValue(); });
      const std::string compiled_value = shown([&] { return program.Value(); });
      if ((tree != compiled || tree != object || tree_value != compiled_value) && ++failures <= 20) {
        ADD_FAILURE() << text << "\n  A=" << (r.a ? std::to_string(*r.a) : "NULL") << " B=" << r.b
                      << " E=" << (r.e ? std::to_string(*r.e) : "NULL") << "\n  tree " << tree
                      << ", compiled " << compiled << ", object " << object << "\n  values: tree "
                      << tree_value << ", compiled " << compiled_value;
      }
    }
  }
  EXPECT_EQ(failures, 0);
  // Most steps of these texts have a fast path (not every one goes to the
  // node).
  EXPECT_GT(fast, texts.size());
}

TEST_F(SqliteDifferential, LedgerDifferencesStayAsWritten) {
  Sqlite peer;
  peer.set_row({2147483647, "ab", 1.0});
  std::byte* buffer = row(2147483647, "ab", std::nullopt, 1.0);
  for (const SqliteLedgerRow& l : kSqliteLedger) {
    SCOPED_TRACE(utf16_to_utf8(l.ours_text) + "  (" + l.rule + ")");
    std::string error;
    auto expr = parse(l.ours_text, error);
    EXPECT_EQ(expr ? ours(*expr, buffer).text : error.substr(0, error.find(':')), l.ours);
    EXPECT_NE(std::string(l.ours), l.sqlite);
    EXPECT_EQ(peer.select(l.sqlite_text).text, l.sqlite);
  }
}

// --- date parts against strftime ---------------------------------------------------------------

// Ours reads the date with TODATE, SQLite takes the same text; each part
// has its strftime form (the ISO week through the Thursday of the date's
// week, as SQLite 3.40 has no %V; our WEEK counts 1 on 1 January, so it is
// %W plus 1 unless the year begins on a Monday).
TEST_F(SqliteDifferential, DatePartsAgreeWithStrftime) {
  struct Part {
    const char* ours;  // %s: the date
    const char* peer;  // %s: the date
  };
  const Part parts[] = {
      {"YEAR(%s)", "CAST(strftime('%Y', %s) AS INTEGER)"},
      {"QUARTER(%s)", "(CAST(strftime('%m', %s) AS INTEGER) + 2) / 3"},
      {"MONTH(%s)", "CAST(strftime('%m', %s) AS INTEGER)"},
      {"DAY(%s)", "CAST(strftime('%d', %s) AS INTEGER)"},
      {"HOUR(%s)", "CAST(strftime('%H', %s) AS INTEGER)"},
      {"MINUTE(%s)", "CAST(strftime('%M', %s) AS INTEGER)"},
      {"SECOND(%s)", "CAST(strftime('%S', %s) AS INTEGER)"},
      {"DAYOFYEAR(%s)", "CAST(strftime('%j', %s) AS INTEGER)"},
      {"WEEKDAY(%s)", "CAST(strftime('%w', %s) AS INTEGER) + 1"},
      {"DAYOFWEEK(%s)", "(CAST(strftime('%w', %s) AS INTEGER) + 6) % 7 + 1"},
      {"WEEK(%s)",
       "CAST(strftime('%W', %s) AS INTEGER) + (strftime('%w', date(%s, 'start of year')) <> '1')"},
      {"ISOWEEK(%s)",
       "(CAST(strftime('%j', date(%s, '-3 days', 'weekday 4')) AS INTEGER) - 1) / 7 + 1"},
      {"TOSTRING(%s, 'YYYY-MM-DD HH24:NN:SS')", "strftime('%Y-%m-%d %H:%M:%S', %s)"},
      {"TOSTRING(DATEADD(DAY, 40, %s), 'YYYY-MM-DD')", "date(%s, '+40 days')"},
      {"DATEDIFF(DAY, TODATE('2000-01-01', 'YYYY-MM-DD'), %s)",
       "CAST(julianday(date(%s)) - julianday('2000-01-01') AS INTEGER)"},
  };
  const auto fill = [](std::string form, const std::string& date) {
    for (std::size_t at = form.find("%s"); at != std::string::npos; at = form.find("%s", at)) {
      form.replace(at, 2, date);
      at += date.size();
    }
    return form;
  };
  std::mt19937_64 rng(20261213);
  std::uniform_int_distribution<int> year(1601, 9998), month(1, 12), day(1, 28), hour(0, 23),
      minute(0, 59);
  std::vector<std::string> dates = {"2012-12-31 00:00:00", "2021-01-01 23:59:59",
                                    "2020-02-29 12:00:00", "2024-12-30 06:30:15",
                                    "1601-01-01 00:00:00", "9998-12-31 23:59:59"};
  while (dates.size() < 300) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year(rng), month(rng),
                  day(rng), hour(rng), minute(rng), minute(rng));
    dates.emplace_back(text);
  }
  Sqlite peer;
  peer.set_row({1, "ab", 1.0});
  std::byte* buffer = row(1, "ab", std::nullopt, 1.0);
  int failures = 0;
  for (const std::string& date : dates) {
    const std::string ours_date = "TODATE('" + date + "', 'YYYY-MM-DD HH24:NN:SS')";
    const std::string peer_date = "'" + date + "'";
    for (const Part& p : parts) {
      const std::string ours_text = fill(p.ours, ours_date);
      const std::string peer_text = fill(p.peer, peer_date);
      std::string error;
      auto expr = parse(utf8_to_utf16(ours_text), error);
      const Ours o = expr ? ours(*expr, buffer) : Ours{error};
      const Sqlite::Result s = peer.select(peer_text);
      if (!agree(o, s) && ++failures <= 20) {
        ADD_FAILURE() << "ours:   " << ours_text << " -> " << o.text << "\n  SQLite: " << peer_text
                      << " -> " << s.text;
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

// --- aggregates over groups ---------------------------------------------------------------

// Rows of generated groups (fixed seed), each aggregate evaluated per group
// on both sides: ours through Init, Accumulate per row and GetValue,
// SQLite's through GROUP BY over the rows in the order the aggregate needs.
class SqliteAggregateDifferential : public SqliteDifferential {
 protected:
  struct GroupRow {
    int g;
    std::optional<std::int32_t> a;
    std::optional<std::string> b;
    std::optional<double> e;
  };
  // Our results per group, in the ledger's form.
  std::vector<Ours> ours_by_group(std::u16string_view text, const std::vector<GroupRow>& rows,
                                  const std::vector<std::byte*>& buffers, int groups) {
    std::string error;
    auto expr = parse(text, error);
    if (!expr) return {Ours{error}};
    std::vector<Ours> out;
    for (int g = 0; g < groups; ++g) {
      try {
        expr->Init();
        for (std::size_t i = 0; i < rows.size(); ++i) {
          if (rows[i].g != g) continue;
          expr->AssignCursorBuffer(buffers[i]);
          expr->Accumulate(1);
        }
        const TKVTVariant* v = expr->GetValue(true);
        if (v == nullptr || v->IsNull()) {
          out.push_back({"NULL"});
        } else {
          out.push_back({v->AsString(), v->IsNumericDataType(), false});
        }
      } catch (const Exception& e) {
        out.push_back({std::string("error ") + e.what()});
      }
    }
    return out;
  }
};

TEST_F(SqliteAggregateDifferential, AggregatesOverGeneratedGroupsAgree) {
  constexpr int kGroups = 40;
  std::mt19937_64 rng(20261213);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
  std::vector<GroupRow> rows;
  for (int i = 0; i < 400; ++i) {
    GroupRow r{pick(kGroups), std::nullopt, std::nullopt, std::nullopt};
    if (pick(7) != 0) r.a = pick(101) - 50;
    if (pick(7) != 0) {
      std::string w;
      for (int k = pick(3); k >= 0; --k) w += static_cast<char>('a' + pick(4));
      r.b = w;
    }
    if (pick(7) != 0) r.e = pick(41) / 8.0 - 2.5;  // binary fractions: exact sums
    rows.push_back(r);
  }
  // Groups where every value is NULL, and a group of one row.
  rows.push_back({kGroups, std::nullopt, std::nullopt, std::nullopt});
  rows.push_back({kGroups, std::nullopt, std::nullopt, std::nullopt});
  rows.push_back({kGroups + 1, 7, "d", 0.5});

  Sqlite peer;
  peer.exec("CREATE TABLE g(G INTEGER, A INTEGER, B TEXT, E REAL)");
  std::vector<std::byte*> buffers;
  for (const GroupRow& r : rows) {
    peer.exec("INSERT INTO g VALUES (" + std::to_string(r.g) + ", " +
              (r.a ? std::to_string(*r.a) : "NULL") + ", " + (r.b ? "'" + *r.b + "'" : "NULL") +
              ", " + (r.e ? std::to_string(*r.e) : "NULL") + ")");
    buffers.push_back(row(r.a, r.b, std::nullopt, r.e));
  }

  // Ours, SQLite's, and the order SQLite reads the group's rows in.
  // Kept on purpose: SUM over NULLs is 0 and AVG of integers the integer quotient.
  const struct {
    const char16_t* ours;
    const char* peer;
    const char* order;
  } cases[] = {
      {u"COUNT(*)", "count(*)", "A"},
      {u"COUNT(A)", "count(A)", "A"},
      {u"COUNT(DISTINCT A)", "count(DISTINCT A)", "A"},
      {u"COUNT(DISTINCT B)", "count(DISTINCT B)", "A"},
      {u"SUM(A)", "coalesce(sum(A), 0)", "A"},
      {u"SUM(DISTINCT A)", "coalesce(sum(DISTINCT A), 0)", "A"},
      {u"SUM(E)", "coalesce(sum(E), 0)", "A"},
      {u"AVG(A)", "sum(A) / count(A)", "A"},
      {u"AVG(E)", "avg(E)", "A"},
      {u"AVG(DISTINCT E)", "avg(DISTINCT E)", "A"},
      {u"MIN(A)", "min(A)", "A"},
      {u"MAX(E)", "max(E)", "A"},
      {u"MIN(B)", "min(B)", "A"},
      {u"MAX(B)", "max(B)", "A"},
      {u"MAX(A) - MIN(A)", "max(A) - min(A)", "A"},
      {u"GROUP_CONCAT(B)", "group_concat(B)", "B"},
      {u"GROUP_CONCAT(DISTINCT B)", "group_concat(DISTINCT B)", "B"},
      {u"GROUP_CONCAT(DESC B, ';')", "group_concat(B, ';')", "B DESC"},
      {u"GROUP_CONCAT(A)", "group_concat(A)", "A"},
      {u"STDDEV(E)",
       "CASE WHEN count(E) = 1 THEN 0.0 ELSE "
       "sqrt((sum(E * E) - sum(E) * sum(E) / count(E)) / (count(E) - 1)) END",
       "A"},
      {u"SUM(COALESCE(A, 0) + 1)", "sum(coalesce(A, 0) + 1)", "A"},
      {u"COUNT(NULLIF(A, 0))", "count(nullif(A, 0))", "A"},
      {u"SUM(CASE WHEN A > 0 THEN A ELSE 0 END)", "sum(CASE WHEN A > 0 THEN A ELSE 0 END)", "A"},
      {u"COUNT(CASE B WHEN 'a' THEN 1 END)", "count(CASE B WHEN 'a' THEN 1 END)", "A"},
  };
  const int groups = kGroups + 2;
  int failures = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.ours));
    const std::vector<Ours> mine = ours_by_group(c.ours, rows, buffers, groups);
    ASSERT_EQ(mine.size(), static_cast<std::size_t>(groups)) << mine.front().text;
    for (int g = 0; g < groups; ++g) {
      const Sqlite::Result s = peer.query("SELECT " + std::string(c.peer) +
                                          " FROM (SELECT * FROM g WHERE G = " + std::to_string(g) +
                                          " ORDER BY " + c.order + ")");
      if (!agree(mine[static_cast<std::size_t>(g)], s) && ++failures <= 20) {
        ADD_FAILURE() << "group " << g << ": ours " << mine[static_cast<std::size_t>(g)].text
                      << ", SQLite " << s.text;
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

TEST_F(SqliteAggregateDifferential, LedgerDifferencesStayAsWritten) {
  for (const SqliteAggregateLedgerRow& l : kSqliteAggregateLedger) {
    SCOPED_TRACE(utf16_to_utf8(l.ours_text) + "  (" + l.rule + ")");
    Sqlite peer;
    peer.exec("CREATE TABLE g(A INTEGER, B TEXT)");
    std::vector<GroupRow> rows;
    std::vector<std::byte*> buffers;
    std::string values = l.values;
    for (std::size_t start = 0; start <= values.size();) {
      const std::size_t end = std::min(values.find(',', start), values.size());
      const std::string v = values.substr(start, end - start);
      start = end + 1;
      GroupRow r{0, std::nullopt, std::nullopt, std::nullopt};
      if (v != "NULL") {
        if (l.column == 'A') {
          r.a = std::stoi(v);
        } else {
          r.b = v;
        }
      }
      const std::string sql_value = v == "NULL" ? v : l.column == 'A' ? v : "'" + v + "'";
      peer.exec(l.column == 'A' ? "INSERT INTO g VALUES (" + sql_value + ", NULL)"
                                : "INSERT INTO g VALUES (NULL, " + sql_value + ")");
      rows.push_back(r);
      buffers.push_back(row(r.a, r.b));
    }
    const std::vector<Ours> mine = ours_by_group(l.ours_text, rows, buffers, 1);
    EXPECT_EQ(mine.front().text, l.ours);
    EXPECT_NE(std::string(l.ours), l.sqlite);
    EXPECT_EQ(peer.query("SELECT " + std::string(l.sqlite_text) + " FROM g").text, l.sqlite);
  }
}

}  // namespace
}  // namespace sqlite_differential_test
}  // namespace kvt::test

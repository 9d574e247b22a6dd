// The SELECT path and the data-change statements against SQLite: seeded tables (integers with NULLs and
// duplicates, doubles, strings of mixed case) are loaded through table
// components into an in-memory database and the same rows into SQLite;
// generated SELECT statements (filters, joins, grouping, set operations,
// sub-queries, ORDER BY over a unique key, TOP against LIMIT), each written
// once and rendered in both dialects, run through the query component and
// through SQLite, and their rows must agree (as multisets where no ORDER BY
// fixes the order).
//
// The dialect's deliberate differences are listed in the ledger
// sql_differential_ledger.txt beside this file, each under the key the
// test knows it by. The generator steers clear of them, except for a few
// statements it marks with a key on purpose; a differing statement is
// accepted only when it carries a key the ledger holds. Every ledger entry
// has probes below that must still differ, so an entry that no longer
// occurs fails the test, as does a probe whose key is not in the ledger.
//
// INSERT, UPDATE and DELETE: generated scripts (VALUES with column lists in
// any order and defaults, INSERT ... SELECT with filters and joins, UPDATE
// with constants, expressions, IN sub-queries and parameters run again with
// new values, DELETE) run statement by statement on a table with a unique
// key, a default and an autoincrement column in both engines; after each
// statement the rows affected and the table (as a multiset) must agree.
// Their deliberate differences have a ledger of their own,
// sql_change_differential_ledger.txt, with probes of their own.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/KVTTable.h"
#include "engine/components/tests/component_test_util.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/expressions/function_forms.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/query/KVTQuery.h"
#include "engine/sql/KVTAOJoin.h"
#include "engine/query/tests/sql_peer.h"
#include "platform/core/utf.h"

#ifndef KVT_SQL_LEDGER
#error "KVT_SQL_LEDGER names the ledger file"
#endif
#ifndef KVT_SQL_CHANGE_LEDGER
#error "KVT_SQL_CHANGE_LEDGER names the ledger file of INSERT, UPDATE and DELETE"
#endif

namespace kvt {
namespace sql_differential_test {
namespace {

// Sub-query statements (in FROM; IN, EXISTS, scalar, ANY/ALL) in the
// generated mix.
constexpr bool kGenerateSubqueries = true;

using namespace sql_peer;

// --- the generated tables ---------------------------------------------------------------

const std::vector<std::string> kWords = {"apple", "Apple", "APPLE", "pear", "Pear", "kiwi",
                                         "Kiwi",  "fig",   "plum",  "Plum", "lime", "LIME"};

// One row: ID unique, I nullable with duplicates, J not null with
// duplicates (the join column), D nullable double (quarters), S nullable
// mixed-case word.
struct GenRow {
  std::int32_t id;
  std::optional<std::int32_t> i;
  std::int32_t j;
  std::optional<double> d;
  std::string s;  // empty: NULL (no word is empty)
};

struct GenTable {
  std::string name;
  std::vector<GenRow> rows;
  const char* index_column;  // nullptr: no index
};

std::vector<GenTable> make_tables(std::uint64_t seed, int rows) {
  Rng rng(seed);
  const int sizes[] = {rows, rows * 7 / 10 + 3, std::min(rows, 40)};
  const char* index_columns[] = {"ID", "J", nullptr};
  std::vector<GenTable> tables;
  for (int t = 0; t < 3; ++t) {
    GenTable g{"T" + std::to_string(t + 1), {}, index_columns[t]};
    const int n = sizes[t];
    const int j_range = std::max(3, n / 3);
    for (int k = 0; k < n; ++k) {
      GenRow r;
      r.id = k + 1;
      if (!rng.chance(15)) r.i = rng.below(10);
      r.j = rng.below(j_range);
      if (!rng.chance(15)) r.d = (rng.below(61) - 20) * 0.25;
      if (!rng.chance(10)) r.s = rng.pick(kWords);
      g.rows.push_back(r);
    }
    tables.push_back(std::move(g));
  }
  return tables;
}

void load_ours(const std::string& database, const GenTable& g) {
  TKVTTable t;
  t.SetSessionName("Work");
  t.SetInMemory(true);
  t.SetDatabaseName(database);
  t.SetTableName(utf8_to_utf16(g.name));
  t.GetFieldDefs().Add(u"ID", ftInteger);
  t.GetFieldDefs().Add(u"I", ftInteger);
  t.GetFieldDefs().Add(u"J", ftInteger);
  t.GetFieldDefs().Add(u"D", ftFloat);
  t.GetFieldDefs().Add(u"S", ftWideString, 12);
  t.CreateTable();
  if (g.index_column != nullptr) {
    t.AddIndex(utf8_to_utf16(g.name + "_" + g.index_column), utf8_to_utf16(g.index_column), 0);
  }
  t.Open();
  for (const GenRow& r : g.rows) {
    t.Append();
    t.FieldByName(u"ID").SetAsInteger(r.id);
    if (r.i) t.FieldByName(u"I").SetAsInteger(*r.i);
    t.FieldByName(u"J").SetAsInteger(r.j);
    if (r.d) t.FieldByName(u"D").SetAsFloat(*r.d);
    if (!r.s.empty()) t.FieldByName(u"S").SetAsWideString(utf8_to_utf16(r.s));
    t.Post();
  }
  t.Close();
}

void load_sqlite(sqlite3* db, const GenTable& g) {
  auto exec = [db](const std::string& sql) {
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  };
  exec("CREATE TABLE " + g.name + " (ID INTEGER, I INTEGER, J INTEGER, D REAL, S TEXT)");
  if (g.index_column != nullptr) {
    exec("CREATE INDEX " + g.name + "_" + g.index_column + " ON " + g.name + " (" +
         g.index_column + ")");
  }
  sqlite3_stmt* ins = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, ("INSERT INTO " + g.name + " VALUES (?, ?, ?, ?, ?)").c_str(),
                               -1, &ins, nullptr),
            SQLITE_OK);
  exec("BEGIN");
  for (const GenRow& r : g.rows) {
    sqlite3_bind_int(ins, 1, r.id);
    if (r.i) sqlite3_bind_int(ins, 2, *r.i); else sqlite3_bind_null(ins, 2);
    sqlite3_bind_int(ins, 3, r.j);
    if (r.d) sqlite3_bind_double(ins, 4, *r.d); else sqlite3_bind_null(ins, 4);
    if (!r.s.empty()) {
      sqlite3_bind_text(ins, 5, r.s.c_str(), -1, SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(ins, 5);
    }
    EXPECT_EQ(sqlite3_step(ins), SQLITE_DONE);
    sqlite3_reset(ins);
  }
  exec("COMMIT");
  sqlite3_finalize(ins);
}

// --- the statement generator ------------------------------------------------------------

// A statement in both dialects. Ordered: an ORDER BY over a unique key fixes
// the row order. Keys: the ledger differences the statement may show.
struct Stmt {
  std::string ours, lite;
  bool ordered = false;
  std::set<std::string> keys;
};

class Generator {
 public:
  explicit Generator(std::uint64_t seed, int t1_rows) : rng_(seed), t1_rows_(t1_rows) {}

  Stmt next() {
    keys_.clear();
    Stmt s;
    const int kinds = kGenerateSubqueries ? 6 : 4;
    switch (rng_.below(kinds)) {
      case 0: s = filter_scan(); break;
      case 1: s = join(); break;
      case 2: s = grouping(); break;
      case 3: s = set_operation(); break;
      case 4: s = from_subquery(); break;
      default: s = subquery(); break;
    }
    s.keys.insert(keys_.begin(), keys_.end());
    return s;
  }

 private:
  std::string num(int below) { return std::to_string(rng_.below(below)); }
  std::string col(const std::string& alias, const char* c) {
    return alias.empty() ? c : alias + "." + c;
  }

  // One predicate over the columns of alias that reads the same in both
  // dialects (no NOT or <> on a column that may be NULL, no '' and no text
  // against a double).
  Two predicate(const std::string& a) {
    switch (rng_.below(12)) {
      case 0: return col(a, "I") + " = " + num(10);
      case 1: return col(a, "I") + " < " + num(10);
      case 2: return col(a, "I") + " >= " + num(10);
      case 3: return col(a, "I") + " BETWEEN " + num(4) + " AND " + std::to_string(4 + rng_.below(6));
      case 4: return col(a, "I") + " IN (" + num(10) + ", " + num(10) + ", " + num(10) + ")";
      case 5: return col(a, "I") + (rng_.chance(50) ? " IS NULL" : " IS NOT NULL");
      case 6: return col(a, "J") + " <> " + num(std::max(3, t1_rows_ / 3));
      case 7: return "NOT (" + col(a, "J") + " < " + num(std::max(3, t1_rows_ / 3)) + ")";
      case 8: return col(a, "D") + " > " + number_text((rng_.below(61) - 20) * 0.25 + 0.125);
      case 9: return col(a, "S") + " = '" + rng_.pick(kWords) + "'";
      case 10: return col(a, "S") + " IN ('" + rng_.pick(kWords) + "', '" + rng_.pick(kWords) + "')";
      default:
        if (rng_.chance(20)) {
          keys_.insert("null-comparison-true");
          return col(a, "I") + " <> " + num(10);
        }
        return col(a, "ID") + " < " + std::to_string(1 + rng_.below(t1_rows_ + 1));
    }
  }

  // Up to three predicates joined by AND/OR, parenthesised, because the
  // dialect gives AND and OR the same priority; now and then a mixed chain
  // without parentheses, marked for the ledger.
  Two condition(const std::string& a) {
    Two c = predicate(a);
    const int more = rng_.below(3);
    if (more == 2 && rng_.chance(15)) {
      keys_.insert("and-or-priority");
      return c + " OR " + predicate(a) + " AND " + predicate(a);
    }
    for (int k = 0; k < more; ++k) {
      c = "(" + c + (rng_.chance(50) ? ") AND (" : ") OR (") + predicate(a) + ")";
    }
    return c;
  }

  // SELECT ... FROM T1 WHERE ... [ORDER BY ID] [TOP n, m / LIMIT].
  Stmt filter_scan() {
    const std::vector<std::string> cols = {"I", "J", "D", "S", "J * 2 + ID", "I + J"};
    const bool distinct = rng_.chance(25);
    std::string list;
    const int count = 1 + rng_.below(3);
    for (int k = 0; k < count; ++k) list += (k ? ", " : "") + rng_.pick(cols);
    Stmt s;
    if (distinct) {
      Two t = "SELECT DISTINCT " + list + " FROM T1 WHERE " + condition("");
      s.ours = t.ours;
      s.lite = t.lite;
      return s;
    }
    const bool ordered = rng_.chance(60);
    const bool top = ordered && rng_.chance(50);
    // The order: the unique key, or other columns before it (NULLs of I
    // come first ascending and last descending, in both dialects).
    const std::string order = rng_.pick(std::vector<std::string>{
        "ID", "ID DESC", "ID", "J, ID", "J DESC, ID DESC", "I, ID", "I DESC, ID", "D, ID"});
    Two head = "SELECT ";
    std::string limit;
    if (top) {
      const int n = rng_.below(12);
      std::string top_text = std::to_string(n);
      int offset = 0;
      if (rng_.chance(50)) {
        const int m = rng_.below(8);
        top_text += ", " + std::to_string(m);
        offset = std::max(m, 1) - 1;
      }
      head = Two("SELECT TOP " + top_text + " ", "SELECT ");
      limit = " LIMIT " + std::to_string(n) + " OFFSET " + std::to_string(offset);
    }
    Two t = head + "ID, " + list + " FROM T1";
    if (rng_.chance(85)) t += " WHERE " + condition("");
    if (ordered) t += " ORDER BY " + order;
    s.ours = t.ours;
    s.lite = t.lite + limit;
    s.ordered = ordered;
    return s;
  }

  // Joins of T1 with T2 (index on J) or T3 (no index): inner, LEFT, RIGHT,
  // FULL, or a comma list with the equality in WHERE.
  Stmt join() {
    const std::string other = rng_.chance(50) ? "T2" : "T3";
    const int form = rng_.below(6);
    // The join column: the integer, or now and then the mixed-case words.
    Two on = rng_.chance(20) ? "a.S = b.S" : "a.J = b.J";
    if (rng_.chance(30)) on += rng_.chance(50) ? " AND a.I = b.I" : " AND b.I > " + num(8);
    Two t = "SELECT a.ID, b.ID, a.I, b.D, b.S FROM T1 a ";
    bool ordered = true;
    switch (form) {
      case 0:
        t += "JOIN " + other + " b ON " + on;
        if (rng_.chance(60)) t += " WHERE (" + condition("a") + ") AND (" + condition("b") + ")";
        break;
      case 1:
        t += "INNER JOIN " + other + " b ON " + on;
        if (rng_.chance(60)) t += " WHERE " + condition("b");
        break;
      case 2:
        t += "LEFT JOIN " + other + " b ON " + on;
        if (rng_.chance(60)) t += " WHERE " + condition("a");
        break;
      case 3:
        t += "RIGHT JOIN " + other + " b ON " + on;
        if (rng_.chance(60)) t += " WHERE " + condition("b");
        ordered = false;
        break;
      case 4:
        t += "FULL JOIN " + other + " b ON " + on;
        ordered = false;
        break;
      default:
        t += ", " + other + " b WHERE " + on;
        if (rng_.chance(60)) t += " AND (" + condition("a") + ")";
        break;
    }
    ordered = ordered && rng_.chance(50);
    if (ordered) t += " ORDER BY 1, 2";
    Stmt s{t.ours, t.lite, ordered, {}};
    return s;
  }

  // Grouping over a nullable integer, the join column or the mixed-case
  // words, with HAVING; or aggregates over the whole (filtered) table.
  Stmt grouping() {
    const std::vector<std::string> aggregates = {"COUNT(*)", "COUNT(I)", "SUM(J)", "MIN(I)",
                                                 "MAX(D)",   "MAX(ID)",  "MIN(D)", "COUNT(S)"};
    std::string list;
    const int count = 1 + rng_.below(3);
    for (int k = 0; k < count; ++k) list += (k ? ", " : "") + rng_.pick(aggregates);
    Two t;
    if (rng_.chance(20)) {
      t = "SELECT " + list + " FROM T" + std::to_string(1 + rng_.below(3));
      if (rng_.chance(70)) t += " WHERE " + condition("");
    } else {
      const std::string g = rng_.pick(std::vector<std::string>{"I", "J", "S", "J, S", "S, I"});
      t = "SELECT " + g + ", " + list + " FROM T" + std::to_string(1 + rng_.below(3));
      if (rng_.chance(60)) t += " WHERE " + condition("");
      t += " GROUP BY " + g;
      if (rng_.chance(40)) {
        t += rng_.chance(50) ? " HAVING COUNT(*) > " + num(4) : " HAVING SUM(J) >= " + num(20);
      }
    }
    return Stmt{t.ours, t.lite, false, {}};
  }

  // Two or three operands under UNION [ALL], EXCEPT, INTERSECT; INTERSECT
  // only as the first operator (it binds tighter in this dialect).
  Stmt set_operation() {
    // Pairs of column lists; the last pairs an integer with a double, whose
    // equal values must meet.
    const std::vector<std::pair<std::string, std::string>> lists = {
        {"J, I", "J, I"}, {"I", "I"}, {"S", "S"}, {"J, S", "J, S"}, {"J", "D * 4"}};
    const auto& cols = rng_.pick(lists);
    bool right = false;
    auto operand = [&](const std::string& table) {
      Two o = "SELECT " + (right ? cols.second : cols.first) + " FROM " + table;
      right = !right;
      if (rng_.chance(70)) o += " WHERE " + condition("");
      return o;
    };
    const std::vector<std::string> ops = {" UNION ", " UNION ALL ", " EXCEPT ", " INTERSECT "};
    const std::vector<std::string> later = {" UNION ", " UNION ALL ", " EXCEPT "};
    Two t = operand("T1") + rng_.pick(ops) + operand("T2");
    if (rng_.chance(30)) t += rng_.pick(later) + operand("T3");
    return Stmt{t.ours, t.lite, false, {}};
  }

  // A sub-query in FROM.
  Stmt from_subquery() {
    Two t = "SELECT x.ID, x.I, x.S FROM (SELECT ID, I, J, D, S FROM T1 WHERE " + condition("") +
            ") x WHERE " + condition("x");
    const bool ordered = rng_.chance(50);
    if (ordered) t += " ORDER BY 1";
    return Stmt{t.ours, t.lite, ordered, {}};
  }

  // Sub-queries in WHERE and in the select list, correlated or not.
  Stmt subquery() {
    const std::string inner = rng_.chance(50) ? "T2" : "T3";
    Two where;
    switch (rng_.below(6)) {
      case 0:
        where = "a.J IN (SELECT b.J FROM " + inner + " b WHERE " + condition("b") + ")";
        break;
      case 1:
        where = "a.J NOT IN (SELECT b.J FROM " + inner + " b WHERE " + condition("b") + ")";
        break;
      case 2:
        where = std::string(rng_.chance(50) ? "" : "NOT ") + "EXISTS (SELECT * FROM " + inner +
                " b WHERE b.J = a.J AND (" + condition("b") + "))";
        break;
      case 3:
        where = "a.J >= (SELECT MIN(b.J) FROM " + inner + " b WHERE b.I = a.I)";
        break;
      case 4: {
        // x op ANY / ALL (S): SQLite has neither; with no NULL on either
        // side they are EXISTS over S with x op y, and NOT EXISTS with the
        // negated comparison.
        const std::string op = rng_.pick(std::vector<std::string>{"<", ">", "=", "<="});
        const bool all = rng_.chance(50);
        const Two cond = condition("b");
        where = Two("a.J " + op + (all ? " ALL" : " ANY") + " (SELECT b.J FROM " + inner +
                        " b WHERE " + cond.ours + ")",
                    std::string(all ? "NOT EXISTS" : "EXISTS") + " (SELECT 1 FROM " + inner +
                        " b WHERE (" + cond.lite + ") AND " + (all ? "NOT " : "") + "(a.J " + op +
                        " b.J))");
        break;
      }
      default:
        where = "a.ID IN (SELECT b.ID FROM " + inner + " b WHERE b.J = a.J AND (" +
                condition("b") + "))";
        break;
    }
    // Now and then a correlated scalar sub-query in the select list.
    const std::vector<std::string> aggregates = {"COUNT(*)", "MAX(c.ID)", "SUM(c.J)", "MIN(c.I)"};
    Two t = "SELECT a.ID, a.J";
    if (rng_.chance(50)) {
      t += ", (SELECT " + rng_.pick(aggregates) + " FROM " + inner + " c WHERE c.J = a.J)";
    }
    t += " FROM T1 a WHERE " + where;
    const bool ordered = rng_.chance(50);
    if (ordered) t += " ORDER BY 1";
    return Stmt{t.ours, t.lite, ordered, {}};
  }

  Rng rng_;
  int t1_rows_;
  std::set<std::string> keys_;
};

// --- the fixture ------------------------------------------------------------------------

class SqlDifferential : public test::ComponentTest {
 protected:
  // In-memory databases "D<n>" (case-sensitive) and "N<n>"
  // (case-insensitive) and a fresh SQLite peer, all with the tables of
  // seed; the queries run against the new databases.
  void load(std::uint64_t seed, int rows) {
    close();
    tables_ = make_tables(seed, rows);
    const std::string n = std::to_string(++loads_);
    for (const std::string& name : {"D" + n, "N" + n}) {
      auto* db = new TKVTDatabase(&session_);
      db->SetDatabaseName(name);
      db->SetInMemory(true);
      if (name[0] == 'N') db->SetCaseInsensitive(true);
      db->CreateDatabase();
      db->Open();
      for (const GenTable& g : tables_) load_ours(name, g);
    }
    ASSERT_EQ(sqlite3_open(":memory:", &peer_), SQLITE_OK);
    for (const GenTable& g : tables_) load_sqlite(peer_, g);
    for (auto* q : {&q_, &qn_}) {
      q->SetSessionName("Work");
      q->SetInMemory(true);
    }
    q_.SetDatabaseName("D" + n);
    qn_.SetDatabaseName("N" + n);
  }
  void close() {
    q_.Close();
    qn_.Close();
    sqlite3_close(peer_);
    peer_ = nullptr;
  }
  ~SqlDifferential() override { close(); }

  TKVTSession& session_ = SessionList().OpenSession("Work");
  std::vector<GenTable> tables_;
  sqlite3* peer_ = nullptr;
  int loads_ = 0;
  TKVTQuery q_, qn_;
};

// Generated statements over tables of 10 to 1,000 rows agree with SQLite;
// a difference is accepted only under a ledger key the statement carries.
TEST_F(SqlDifferential, GeneratedSelectsAgreeWithSQLite) {
  const std::map<std::string, std::string> ledger = read_ledger(KVT_SQL_LEDGER);
  struct Seed {
    std::uint64_t seed;
    int rows;
    int statements;
  };
  const Seed seeds[] = {{1, 10, 200}, {2, 57, 200}, {3, 300, 150}, {4, 1000, 60}};
  int failures = 0;
  for (const Seed& sd : seeds) {
    SCOPED_TRACE("seed " + std::to_string(sd.seed));
    load(sd.seed, sd.rows);
    Generator gen(sd.seed * 7919, sd.rows);
    for (int k = 0; k < sd.statements; ++k) {
      const Stmt s = gen.next();
      const Result ours = run_ours(q_, s.ours);
      const Result lite = run_sqlite(peer_, s.lite);
      if (!lite.error.empty()) {
        ADD_FAILURE() << "the peer refused a generated statement: " << s.lite << "\n" << lite.error;
        continue;
      }
      if (same(ours, lite, s.ordered, false)) continue;
      const bool known = std::any_of(s.keys.begin(), s.keys.end(),
                                     [&](const std::string& key) { return ledger.count(key) > 0; });
      if (known) continue;
      if (++failures <= 25) {
        ADD_FAILURE() << "differs from SQLite: " << s.ours << "\n  SQLite: " << s.lite
                      << "\n  ours:   " << summary(ours, false)
                      << "\n  SQLite: " << summary(lite, false);
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

// Each ledger entry still occurs: its probes differ from SQLite. Every
// probe's key is in the ledger and every entry has a probe.
TEST_F(SqlDifferential, EveryLedgerEntryStillOccurs) {
  struct Probe {
    const char* key;
    bool case_insensitive;  // run in database "N"
    bool names;             // compare the column names too
    std::int32_t code;      // the error ours gives, 0: ours returns rows
    const char* ours;
    const char* lite;       // nullptr: the same text
  };
  const Probe probes[] = {
      {"and-or-priority", false, false, 0, "SELECT ID FROM T1 WHERE J = 1 OR J = 2 AND I = 3", nullptr},
      {"empty-string-is-null", false, false, 0, "SELECT ID FROM T1 WHERE S = ''", nullptr},
      {"double-against-text-literal", false, false, 0, "SELECT ID FROM T1 WHERE D < '10'", nullptr},
      {"null-comparison-true", false, false, 0, "SELECT ID FROM T1 WHERE I <> 3", nullptr},
      {"null-comparison-true", false, false, 0, "SELECT ID FROM T1 WHERE NOT (I = 3)", nullptr},
      {"in-never-null", false, false, 0, "SELECT ID FROM T1 WHERE I NOT IN (1, 2)", nullptr},
      {"intersect-binds-tighter", false, false, 0,
       "SELECT J FROM T1 UNION SELECT J FROM T2 INTERSECT SELECT J FROM T3", nullptr},
      {"intersect-except-all", false, false, 0, "SELECT J FROM T1 INTERSECT ALL SELECT J FROM T3",
       "SELECT J FROM (SELECT J, ROW_NUMBER() OVER (PARTITION BY J) FROM T1 INTERSECT "
       "SELECT J, ROW_NUMBER() OVER (PARTITION BY J) FROM T3)"},
      {"intersect-except-all", false, false, 0, "SELECT J FROM T1 EXCEPT ALL SELECT J FROM T3",
       "SELECT J FROM (SELECT J, ROW_NUMBER() OVER (PARTITION BY J) FROM T1 EXCEPT "
       "SELECT J, ROW_NUMBER() OVER (PARTITION BY J) FROM T3)"},
      {"case-sensitive-keys", true, false, 0, "SELECT DISTINCT S FROM T1",
       "SELECT DISTINCT S COLLATE NOCASE FROM T1"},
      {"case-sensitive-keys", true, false, 0, "SELECT S, COUNT(*) FROM T1 GROUP BY S",
       "SELECT S, COUNT(*) FROM T1 GROUP BY S COLLATE NOCASE"},
      {"duplicate-column-names", false, true, 0, "SELECT * FROM T1 a, T3 b WHERE a.J = b.J", nullptr},
      {"natural-using-star", false, false, 0, "SELECT * FROM T1 JOIN T3 USING (J)", nullptr},
      {"trailing-tokens-ignored", false, false, 0, "SELECT ID FROM T1 LIMIT 3", nullptr},
      {"from-required", false, false, 30184 /* FROM expected */, "SELECT 1", nullptr},
      {"union-column-count", false, false, 0, "SELECT ID, J FROM T1 UNION ALL SELECT ID FROM T3",
       nullptr},
      {"join-needs-equality", false, false, kErrJoinNoColumns, "SELECT a.ID FROM T1 a JOIN T3 b ON a.J < b.J",
       nullptr},
      {"sum-of-nulls-is-zero", false, false, 0, "SELECT SUM(I) FROM T1 WHERE I IS NULL", nullptr},
      {"integer-average-truncates", false, false, 0, "SELECT AVG(ID) FROM T1", nullptr},
      {"min-max-ignore-case", false, false, 0,
       "SELECT MIN(S) FROM T1 WHERE S IN ('apple', 'Kiwi')", nullptr},
      {"text-collation-order", false, false, 0, "SELECT ID FROM T1 WHERE S < 'a'", nullptr},
      {"division-by-zero-error", false, false, kErrDivisionFailed, "SELECT ID / 0 FROM T1", nullptr},
      {"null-literal-is-null-test", false, false, 0, "SELECT ID FROM T1 WHERE I = NULL", nullptr},
      {"null-literal-is-null-test", false, false, 0, "SELECT ID FROM T1 WHERE NULL = NULL", nullptr},
      {"null-literal-is-null-test", false, false, 0, "SELECT ID FROM T1 WHERE I <> NULL", nullptr},
      {"postfix-predicates-bind-tighter", false, false, 0,
       "SELECT ID, J + I BETWEEN 1 AND 2 FROM T1", nullptr},
      {"postfix-predicates-bind-tighter", false, false, 0, "SELECT ID, J + I IN (1, 2) FROM T1",
       nullptr},
      {"postfix-predicates-bind-tighter", false, false, 0, "SELECT ID, J + I = NULL FROM T1",
       nullptr},
      {"table-name-beside-alias", false, false, 0, "SELECT T1.ID FROM T1 a WHERE a.ID < 5",
       nullptr},
      {"no-real-type", false, false, kErrCastTypeNotAllowed, "SELECT CAST(J AS REAL) FROM T1",
       nullptr},
      {"empty-aggregate-plain-columns-null", false, false, 0,
       "SELECT 5, COUNT(*) FROM T1 WHERE ID < 0", nullptr},
      {"aggregates-take-no-all", false, false, kErrAggregateArgumentExpected,
       "SELECT SUM(ALL J) FROM T1", nullptr},
      {"aggregates-take-no-all", false, false, kErrAggregateArgumentExpected,
       "SELECT COUNT(ALL I) FROM T1", nullptr},
  };
  load(5, 200);
  check_ledger_probes(KVT_SQL_LEDGER, probes, [&](const Probe& p) {
    const Result ours = run_ours(p.case_insensitive ? qn_ : q_, p.ours);
    const Result lite = run_sqlite(peer_, p.lite != nullptr ? p.lite : p.ours);
    // The difference is the one the entry names: ours gives rows where it
    // should, or the error it should.
    EXPECT_EQ(ours.code, p.code) << ours.error;
    EXPECT_FALSE(same(ours, lite, false, p.names))
        << "ledger entry " << p.key << " no longer occurs; both give " << summary(ours, p.names);
  });
}


// --- INSERT, UPDATE and DELETE ----------------------------------------------------------

// Table C: K unique key, I integer (NULLs, duplicates), D double, S word,
// F integer with default 5, N autoincrement.
void create_change_table(const std::string& database, sqlite3* peer) {
  TKVTTable t;
  t.SetSessionName("Work");
  t.SetInMemory(true);
  t.SetDatabaseName(database);
  t.SetTableName(u"C");
  t.AdvFieldDefs().Add(u"K", aftInteger, 0, false);
  t.AdvFieldDefs().Add(u"I", aftInteger, 0, false);
  t.AdvFieldDefs().Add(u"D", aftDouble, 0, false);
  t.AdvFieldDefs().Add(u"S", aftWideString, 12, false);
  t.AdvFieldDefs().Add(u"F", aftInteger, 0, false)->DefaultValue.SetAsInteger(5);
  t.AdvFieldDefs().Add(u"N", aftAutoInc, 0, false);
  t.CreateTable();
  t.AddIndex(u"C_K", u"K", dbf::ixUnique);
  if (peer != nullptr) {
    ASSERT_EQ(sqlite3_exec(peer,
                           "CREATE TABLE C (K INTEGER UNIQUE, I INTEGER, D REAL, S TEXT, "
                           "F INTEGER DEFAULT 5, N INTEGER PRIMARY KEY AUTOINCREMENT)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
}

// What a data-change statement did: its error, rows affected and the table.
struct Change {
  std::string error;
  std::int32_t code = 0;
  std::int64_t affected = 0;
  std::vector<std::string> rows;
};

constexpr const char* kChangeTable = "SELECT K, I, D, S, F, N FROM C";

Change change_ours(TKVTQuery& q, const std::string& sql) {
  Change c;
  try {
    q.Close();
    q.SQL().SetText(utf8_to_utf16(sql));
    q.ExecSQL();
    c.affected = q.RowsAffected();
  } catch (const EKVTException& e) {
    c.code = e.NativeError();
    c.error = std::to_string(e.NativeError()) + " " + utf16_to_utf8(e.message());
  } catch (const Exception& e) {
    c.error = utf16_to_utf8(e.message());
  }
  q.Close();
  c.rows = run_ours(q, kChangeTable).rows;
  q.Close();
  std::sort(c.rows.begin(), c.rows.end());
  return c;
}

Change change_sqlite(sqlite3* db, const std::string& sql) {
  Change c;
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    c.error = message != nullptr ? message : "error";
  } else {
    c.affected = sqlite3_changes(db);
  }
  sqlite3_free(message);
  c.rows = run_sqlite(db, kChangeTable).rows;
  std::sort(c.rows.begin(), c.rows.end());
  return c;
}

bool same_change(const Change& a, const Change& b) {
  return a.error.empty() == b.error.empty() && a.affected == b.affected && a.rows == b.rows;
}

std::string change_summary(const Change& c, const Change* other = nullptr) {
  std::string s = c.error.empty() ? std::to_string(c.affected) + " affected" : "error: " + c.error;
  s += "; " + std::to_string(c.rows.size()) + " rows";
  if (other != nullptr) {
    // The first rows the other side does not have.
    std::vector<std::string> only;
    std::set_difference(c.rows.begin(), c.rows.end(), other->rows.begin(), other->rows.end(),
                        std::back_inserter(only));
    for (std::size_t i = 0; i < only.size() && i < 4; ++i) s += " (" + only[i] + ")";
  }
  return s;
}

// One step of a script: a statement in both dialects; a parameterised one
// runs twice on our side through one query with new values, and as the two
// statements with the values written in on the peer's.
struct ChangeStep {
  std::string ours, lite;
  std::vector<std::pair<std::string, std::int32_t>> first, second;  // parameter values
  std::string lite_second;
};

class ChangeGenerator {
 public:
  ChangeGenerator(std::uint64_t seed, int rows) : rng_(seed), rows_(rows) {}

  ChangeStep next() {
    switch (rng_.below(8)) {
      case 0: case 1: return insert_values();
      case 2: return insert_select();
      case 3: return update_constants();
      case 4: return update_expression();
      case 5: return update_with_parameters();
      default: return remove();
    }
  }

 private:
  std::string num(int below) { return std::to_string(rng_.below(below)); }
  std::string word() { return "'" + rng_.pick(kWords) + "'"; }
  // A fresh key for each inserted row, above the loaded ones.
  std::string key() { return std::to_string(next_key_++); }

  // A predicate over C that reads the same in both dialects: no "<>" or
  // NOT on a column that may be NULL, no '' and no text against a double.
  std::string predicate() {
    switch (rng_.below(8)) {
      case 0: return "I = " + num(10);
      case 1: return "I < " + num(10);
      case 2: return "I IS NULL";
      case 3: return "D > " + number_text((rng_.below(61) - 20) * 0.25 + 0.125);
      case 4: return "S = " + word();
      case 5: return "S IN (" + word() + ", " + word() + ")";
      case 6: return "K IN (SELECT ID FROM T1 WHERE J = " + num(std::max(3, rows_ / 3)) + ")";
      default: return "K < " + std::to_string(1 + rng_.below(rows_ + 1));
    }
  }
  std::string where() { return rng_.chance(85) ? " WHERE " + predicate() : ""; }

  // VALUES with a column list in any order; columns left out take their
  // defaults.
  ChangeStep insert_values() {
    std::vector<std::pair<std::string, std::string>> cols = {{"K", key()}};
    if (rng_.chance(70)) cols.emplace_back("I", rng_.chance(15) ? "NULL" : num(10));
    if (rng_.chance(60)) cols.emplace_back("D", number_text((rng_.below(61) - 20) * 0.25));
    if (rng_.chance(60)) cols.emplace_back("S", rng_.chance(10) ? "NULL" : word());
    if (rng_.chance(30)) cols.emplace_back("F", num(100));
    for (std::size_t k = cols.size(); k > 1; --k)
      std::swap(cols[k - 1], cols[static_cast<std::size_t>(rng_.below(static_cast<int>(k)))]);
    std::string names, values;
    for (const auto& [n, v] : cols) {
      names += (names.empty() ? "" : ", ") + n;
      values += (values.empty() ? "" : ", ") + v;
    }
    const std::string sql = "INSERT INTO C (" + names + ") VALUES (" + values + ")";
    return {sql, sql, {}, {}, {}};
  }

  // INSERT ... SELECT from a filtered table or a join; the keys are made
  // unique from the source rows' ids, and the rows come in key order, so
  // both engines number them alike.
  ChangeStep insert_select() {
    const std::string base = std::to_string(next_key_);
    next_key_ += 2000000;
    std::string sql;
    if (rng_.chance(50)) {
      sql = "INSERT INTO C (K, I, D, S) SELECT ID + " + base + ", I, D, S FROM T2 WHERE J < " +
            num(std::max(3, rows_ / 3)) + " ORDER BY 1";
    } else {
      sql = "INSERT INTO C (S, K, I) SELECT b.S, a.ID * 1000 + b.ID + " + base +
            ", a.I FROM T1 a JOIN T3 b ON a.J = b.J WHERE a.ID < " + num(rows_ / 2 + 2) +
            " ORDER BY 2";
    }
    return {sql, sql, {}, {}, {}};
  }

  ChangeStep update_constants() {
    std::string sets = rng_.chance(50) ? "F = " + num(100) : "S = " + word();
    if (rng_.chance(40)) sets += ", I = " + (rng_.chance(20) ? std::string("NULL") : num(10));
    const std::string sql = "UPDATE C SET " + sets + where();
    return {sql, sql, {}, {}, {}};
  }

  ChangeStep update_expression() {
    const std::vector<std::string> sets = {"I = I + 1", "D = D * 2", "F = F + I",
                                           "I = F - 3, F = I", "D = D + I"};
    const std::string sql = "UPDATE C SET " + rng_.pick(sets) + where();
    return {sql, sql, {}, {}, {}};
  }

  ChangeStep update_with_parameters() {
    const std::int32_t v1 = rng_.below(100), w1 = rng_.below(10);
    const std::int32_t v2 = rng_.below(100), w2 = rng_.below(10);
    auto lite = [](std::int32_t v, std::int32_t w) {
      return "UPDATE C SET F = " + std::to_string(v) + " WHERE I = " + std::to_string(w);
    };
    return {"UPDATE C SET F = :v WHERE I = :w", lite(v1, w1), {{"v", v1}, {"w", w1}},
            {{"v", v2}, {"w", w2}}, lite(v2, w2)};
  }

  ChangeStep remove() {
    const std::string sql = "DELETE FROM C" + (rng_.chance(90) ? " WHERE " + predicate() : "");
    return {sql, sql, {}, {}, {}};
  }

  Rng rng_;
  int rows_;
  std::int64_t next_key_ = 1000000;
};

// C filled from T1 in both engines.
void fill_change_table(TKVTQuery& q, sqlite3* peer) {
  const std::string sql = "INSERT INTO C (K, I, D, S) SELECT ID, I, D, S FROM T1";
  const Change ours = change_ours(q, sql);
  ASSERT_TRUE(ours.error.empty()) << ours.error;
  ASSERT_TRUE(change_sqlite(peer, sql).error.empty());
}

// Generated scripts run statement by statement; after each one the rows
// affected and the table agree with SQLite.
TEST_F(SqlDifferential, GeneratedDataChangesAgreeWithSQLite) {
  struct Seed {
    std::uint64_t seed;
    int rows;
    int steps;
  };
  const Seed seeds[] = {{11, 10, 60}, {12, 120, 60}, {13, 1000, 25}};
  int failures = 0;
  for (const Seed& sd : seeds) {
    SCOPED_TRACE("seed " + std::to_string(sd.seed));
    load(sd.seed, sd.rows);
    create_change_table(q_.DatabaseName(), peer_);
    fill_change_table(q_, peer_);
    ChangeGenerator gen(sd.seed * 104729, sd.rows);
    for (int k = 0; k < sd.steps && failures < 10; ++k) {
      const ChangeStep step = gen.next();
      std::vector<std::pair<std::string, std::string>> runs;  // ours, lite
      Change ours, lite;
      if (step.first.empty()) {
        ours = change_ours(q_, step.ours);
        lite = change_sqlite(peer_, step.lite);
        runs.emplace_back(step.ours, step.lite);
      } else {
        // One query, run twice with new values.
        TKVTQuery p;
        p.SetSessionName("Work");
        p.SetInMemory(true);
        p.SetDatabaseName(q_.DatabaseName());
        p.SQL().SetText(utf8_to_utf16(step.ours));
        for (const auto* values : {&step.first, &step.second}) {
          for (const auto& [name, v] : *values) p.ParamByName(utf8_to_utf16(name)).SetAsInteger(v);
          ours = Change{};
          try {
            p.ExecSQL();
            ours.affected = p.RowsAffected();
          } catch (const Exception& e) {
            ours.error = utf16_to_utf8(e.message());
          }
          ours.rows = run_ours(q_, kChangeTable).rows;
          q_.Close();
          std::sort(ours.rows.begin(), ours.rows.end());
          lite = change_sqlite(peer_, values == &step.first ? step.lite : step.lite_second);
          if (!same_change(ours, lite)) break;
        }
      }
      if (!lite.error.empty()) ADD_FAILURE() << "the peer refused: " << step.lite << "\n" << lite.error;
      if (same_change(ours, lite)) continue;
      ++failures;
      ADD_FAILURE() << "differs from SQLite: " << step.ours << "\n  SQLite: " << step.lite
                    << "\n  ours:   " << change_summary(ours, &lite)
                    << "\n  SQLite: " << change_summary(lite, &ours);
    }
  }
  EXPECT_EQ(failures, 0);
}

// Each entry of the data-change ledger still occurs, and every entry has
// a probe.
TEST_F(SqlDifferential, EveryDataChangeLedgerEntryStillOccurs) {
  const LedgerProbe probes[] = {
      {"insert-empty-string-is-null", 0, "INSERT INTO C (K, S) VALUES (-1, '')", nullptr},
      {"insert-defaults-only", 0, "INSERT INTO C", nullptr},
      {"insert-select-keeps-other-rows", 11350,
       "INSERT INTO C (K, I) SELECT J, I FROM T1 WHERE ID < 40", nullptr},
      {"values-one-row", 30360, "INSERT INTO C (K) VALUES (-5), (-6)", nullptr},
      {"delete-needs-from", 30184, "DELETE C", nullptr},
      {"update-order-by-needs-index", 12431, "UPDATE C SET F = 1 WHERE I > 0 ORDER BY I",
       nullptr},
  };
  check_ledger_probes(KVT_SQL_CHANGE_LEDGER, probes, [&](const LedgerProbe& p) {
    load(21, 40);
    create_change_table(q_.DatabaseName(), peer_);
    fill_change_table(q_, peer_);
    const Change ours = change_ours(q_, p.ours);
    const Change lite = change_sqlite(peer_, p.lite_text());
    EXPECT_EQ(ours.code, p.code) << ours.error;
    // Where both refuse the text, the difference is in how.
    EXPECT_FALSE(same_change(ours, lite) && ours.error == lite.error)
        << "ledger entry " << p.key << " no longer occurs; both give " << change_summary(ours);
  });
}

}  // namespace
}  // namespace sql_differential_test
}  // namespace kvt

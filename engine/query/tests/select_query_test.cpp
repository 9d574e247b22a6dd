// SELECT statements run as SQL text through the query component over
// tables made with table components, compared with SQLite on the same
// rows: joins (one LEFT), grouping with HAVING, a UNION of grouped
// selects, ORDER BY on two keys, TOP n, m, names that are both a column and
// an alias, DISTINCT over groups, unary signs, INTO, and a script with
// parameters run again with new values.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/components/KVTSessionList.h"
#include "engine/components/KVTTable.h"
#include "engine/components/tests/component_test_util.h"
#include "engine/expressions/KVTExprNodeField.h"
#include "engine/expressions/KVTExpressions.h"
#include "engine/expressions/KVTLexer.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/query/KVTQuery.h"
#include "engine/sql/KVTAOJoin.h"
#include "engine/sql/KVTAOTable.h"
#include "engine/sql/KVTLocalSQLProcessor.h"
#include "engine/sql/KVTSQLCursorCommand.h"
#include "engine/sql/KVTSQLSelect.h"
#include "engine/sql/KVTSQLUnion.h"
#include "engine/sql/plan_choices.h"
#include "engine/sql/tests/sqlite_peer.h"
#include "platform/core/utf.h"

namespace kvt {
namespace select_query_test {
namespace {

using test::sorted;

// EMP: duplicates and NULLs in DEPT and SALARY, names differing in case.
// DEPT: a department without employees and one without a city. CITY.
struct Emp {
  // The three tables' rows are stored twice: in the engine's table and in the SQLite peer. Every
  // comparison with the peer relies on both holding the same values.
  int id;
  const char16_t* name;
  // std::nullopt leaves the column unset on Append and writes NULL into the peer. The tests rely
  // on these two meaning the same.
  std::optional<int> dept, salary;
};
// "ann" and "Ann" differ only in case. eve has no department, and gus's department 40 has no DEPT
// row, so inner joins on DEPT drop both. The salaries 300 and 150 each occur twice, and dan's
// salary is NULL.
const Emp kEmp[] = {
    {1, u"ann", 10, 300},          {2, u"Bob", 10, 200},           {3, u"cy", 20, 150},
    {4, u"dan", 20, std::nullopt}, {5, u"eve", std::nullopt, 500}, {6, u"Ann", 30, 120},
    {7, u"fay", 10, 90},           {8, u"gus", 40, 300},           {9, u"hal", 20, 150},
    {10, u"ivy", 30, 80}};
struct Dept {
  int id;
  const char16_t* name;
  std::optional<int> city;
};
// Department 50 has no employees, which makes it the anti-join row and the single EXCEPT row.
// Department 30 has no city, so LEFT joins to CITY give it NULLs.
const Dept kDept[] = {
    {10, u"sales", 1}, {20, u"dev", 2}, {30, u"ops", std::nullopt}, {50, u"empty", 1}};
struct City {
  int id;
  const char16_t* name;
};
// No department is in Lima (3), so a RIGHT join or a LEFT join from CITY yields a Lima row with
// NULL department columns.
const City kCity[] = {{1, u"Oslo"}, {2, u"Rome"}, {3, u"Lima"}};

// Formats an optional value as a SQL literal for the peer's INSERT text. For example,
// num(std::nullopt) gives NULL and num(20) gives 20.
std::string num(std::optional<int> v) { return v ? std::to_string(*v) : std::string("NULL"); }

// Each test gets a fresh fixture: the in-memory database "M" in session "Work", the three tables
// filled in both engines, and q_ bound to "M".
class SelectQuery : public test::ComponentTest {
 protected:
  // The order matters here. The database must be created and opened before the tables that name
  // "M" are created, and q_ is bound before any test sets its SQL.
  SelectQuery() {
    db_ = new TKVTDatabase(&session_);
    db_->SetDatabaseName("M");
    db_->SetInMemory(true);
    db_->CreateDatabase();
    db_->Open();
    bind(q_);
    // EXPECT rather than ASSERT, because a constructor cannot return early; a failed open is
    // reported and the fixture goes on.
    EXPECT_EQ(sqlite3_open(":memory:", &peer_), SQLITE_OK);
    make_tables();
  }
  // Only the peer is closed here. db_ was created with &session_ as its constructor argument and
  // is not deleted by the fixture.
  ~SelectQuery() override { sqlite3_close(peer_); }

  // These are the three settings that route a query to the in-memory database "M" of session
  // "Work". The prepared-query tests also use them to bind the fresh components they compare
  // against.
  static void bind(TKVTQuery& q) {
    q.SetSessionName("Work");
    q.SetInMemory(true);
    q.SetDatabaseName("M");
  }
  // The table is bound like a query but neither created nor opened. Callers either define fields
  // and CreateTable, or Open an existing table.
  std::unique_ptr<TKVTTable> table(const char16_t* name) {
    auto t = std::make_unique<TKVTTable>();
    t->SetSessionName("Work");
    t->SetInMemory(true);
    t->SetDatabaseName("M");
    t->SetTableName(name);
    return t;
  }
  void peer(const std::string& sql) { test::peer_exec(peer_, sql); }

  // Each engine row is posted before its peer INSERT runs, so the two stores grow in step. A field
  // left unset after Append is expected to read back as NULL, as the peer's literal NULL does.
  void make_tables() {
    auto e = table(u"EMP");
    e->GetFieldDefs().Add(u"ID", ftInteger, 0);
    e->GetFieldDefs().Add(u"NAME", ftWideString, 20);
    e->GetFieldDefs().Add(u"DEPT", ftInteger, 0);
    e->GetFieldDefs().Add(u"SALARY", ftInteger, 0);
    e->CreateTable();
    e->Open();
    peer("CREATE TABLE EMP(ID INTEGER, NAME TEXT, DEPT INTEGER, SALARY INTEGER)");
    for (const Emp& r : kEmp) {
      e->Append();
      e->FieldByName(u"ID").SetAsInteger(r.id);
      e->FieldByName(u"NAME").SetAsWideString(r.name);
      if (r.dept) e->FieldByName(u"DEPT").SetAsInteger(*r.dept);
      if (r.salary) e->FieldByName(u"SALARY").SetAsInteger(*r.salary);
      e->Post();
      // Names are pasted into the SQL text unescaped; none of the names in the tables contains a
      // quote.
      peer("INSERT INTO EMP VALUES(" + std::to_string(r.id) + ", '" + utf16_to_utf8(r.name) +
           "', " + num(r.dept) + ", " + num(r.salary) + ")");
    }
    // The name column is DNAME here and CNAME in CITY, so ID is the only column name DEPT and CITY
    // share. The USING (ID) case joins on exactly that column.
    auto d = table(u"DEPT");
    d->GetFieldDefs().Add(u"ID", ftInteger, 0);
    d->GetFieldDefs().Add(u"DNAME", ftWideString, 20);
    d->GetFieldDefs().Add(u"CITY", ftInteger, 0);
    d->CreateTable();
    d->Open();
    peer("CREATE TABLE DEPT(ID INTEGER, DNAME TEXT, CITY INTEGER)");
    for (const Dept& r : kDept) {
      d->Append();
      d->FieldByName(u"ID").SetAsInteger(r.id);
      d->FieldByName(u"DNAME").SetAsWideString(r.name);
      if (r.city) d->FieldByName(u"CITY").SetAsInteger(*r.city);
      d->Post();
      peer("INSERT INTO DEPT VALUES(" + std::to_string(r.id) + ", '" + utf16_to_utf8(r.name) +
           "', " + num(r.city) + ")");
    }
    auto c = table(u"CITY");
    c->GetFieldDefs().Add(u"ID", ftInteger, 0);
    c->GetFieldDefs().Add(u"CNAME", ftWideString, 20);
    c->CreateTable();
    c->Open();
    peer("CREATE TABLE CITY(ID INTEGER, CNAME TEXT)");
    for (const City& r : kCity) {
      c->Append();
      c->FieldByName(u"ID").SetAsInteger(r.id);
      c->FieldByName(u"CNAME").SetAsWideString(r.name);
      c->Post();
      peer("INSERT INTO CITY VALUES(" + std::to_string(r.id) + ", '" + utf16_to_utf8(r.name) +
           "')");
    }
  }

  // The rows of q's result in the peer's text form.
  static std::vector<std::string> rows_of(TKVTQuery& q) {
    // Rows are read from First to Eof, which leaves the cursor at Eof; a caller that wants the
    // rows again must go back to First. Each value passes through AsWideString and then UTF-8, so
    // numbers come out in their text form, e.g. 300.
    std::vector<std::string> out;
    for (q.First(); !q.Eof(); q.Next()) {
      std::string row;
      for (std::int32_t i = 0; i < q.FieldCount(); ++i) {
        if (i > 0) row += "|";
        row += q.Fields(i).IsNull() ? "NULL" : utf16_to_utf8(q.Fields(i).AsWideString());
      }
      out.push_back(row);
    }
    return out;
  }
  // Close comes first because q_ may still be open from the previous call. The query is left open
  // afterwards, so columns() and Fields(i).DataType() can still be read on the same result.
  std::vector<std::string> rows(const std::u16string& sql) {
    q_.Close();
    q_.SQL().SetText(sql);
    q_.Open();
    return rows_of(q_);
  }
  // This reads q_ as the last rows() left it, so it only means something after an Open.
  std::vector<std::u16string> columns() {
    std::vector<std::u16string> out;
    for (std::int32_t i = 0; i < q_.FieldCount(); ++i) out.push_back(q_.Fields(i).FieldName());
    return out;
  }
  std::vector<std::string> peer_rows(const std::string& sql) {
    return test::peer_rows(peer_, sql.c_str());
  }

  // Members are initialised in declaration order. session_ is therefore open before the
  // constructor body hands it to the new database.
  test::TempFolder dir_{"select"};
  TKVTSession& session_ = SessionList().OpenSession("Work");
  // db_ is set only in the constructor body, and it is not read anywhere else in the fixture.
  TKVTDatabase* db_;
  TKVTQuery q_;
  sqlite3* peer_ = nullptr;
};

// One statement of the script: our text, the peer's text (empty: the
// same), and whether the order of the rows is fixed by ORDER BY.
struct ScriptCase {
  // This text becomes the SCOPED_TRACE label, which names the failing case.
  const char* what;
  std::u16string sql;
  std::string peer;
  // When this is false, both sides are compared as sorted lists: as multisets, so duplicate rows
  // still count.
  bool ordered;
};

// The case list is built once on the first call, as a function-local static, and then returned by
// reference.
const std::vector<ScriptCase>& script() {
  static const std::vector<ScriptCase> cases = {
      {"two joins, one of them LEFT",
       u"SELECT E.ID, E.NAME, D.DNAME, C.CNAME FROM EMP E JOIN DEPT D ON E.DEPT = D.ID "
       u"LEFT JOIN CITY C ON D.CITY = C.ID ORDER BY E.ID",
       "", true},
      {"comma list joined by WHERE equalities",
       u"SELECT E.NAME, D.DNAME FROM EMP E, DEPT D WHERE E.DEPT = D.ID AND E.SALARY > 100", "",
       false},
      {"GROUP BY with HAVING",
       u"SELECT DEPT, COUNT(*) AS N, SUM(SALARY) AS S FROM EMP WHERE DEPT IS NOT NULL "
       u"GROUP BY DEPT HAVING COUNT(*) > 1 ORDER BY DEPT",
       "", true},
      {"UNION of two grouped selects",
       u"SELECT DEPT, COUNT(*) FROM EMP WHERE DEPT IS NOT NULL GROUP BY DEPT UNION "
       u"SELECT ID, COUNT(*) FROM DEPT GROUP BY ID",
       "", false},
      {"UNION ordered by its first column",
       u"SELECT DEPT FROM EMP WHERE DEPT IS NOT NULL UNION SELECT ID FROM DEPT ORDER BY 1", "",
       true},
      {"ORDER BY on two keys",
       u"SELECT NAME, SALARY FROM EMP WHERE SALARY IS NOT NULL ORDER BY SALARY DESC, ID", "", true},
      {"TOP n, m", u"SELECT TOP 3, 2 ID, NAME FROM EMP ORDER BY ID",
       "SELECT ID, NAME FROM EMP ORDER BY ID LIMIT 3 OFFSET 1", true},
      {"TOP n, 0 starts at the first row", u"SELECT TOP 2, 0 ID FROM EMP ORDER BY ID",
       "SELECT ID FROM EMP ORDER BY ID LIMIT 2", true},
      {"TOP n", u"SELECT TOP 4 ID FROM EMP ORDER BY SALARY DESC, ID",
       "SELECT ID FROM EMP ORDER BY SALARY DESC, ID LIMIT 4", true},
      {"DISTINCT", u"SELECT DISTINCT DEPT FROM EMP WHERE DEPT > 0", "", false},
      {"aggregates over everything", u"SELECT COUNT(*), MAX(SALARY), MIN(ID) FROM EMP", "", false},
      {"INTERSECT binds tighter than UNION",
       u"SELECT ID FROM DEPT UNION SELECT DEPT FROM EMP WHERE DEPT > 0 INTERSECT "
       u"SELECT ID FROM DEPT WHERE CITY = 1",
       "SELECT ID FROM DEPT UNION SELECT * FROM (SELECT DEPT FROM EMP WHERE DEPT > 0 "
       "INTERSECT SELECT ID FROM DEPT WHERE CITY = 1)",
       false},
      {"EXCEPT and MINUS", u"SELECT ID FROM DEPT MINUS SELECT DEPT FROM EMP WHERE DEPT > 0",
       "SELECT ID FROM DEPT EXCEPT SELECT DEPT FROM EMP WHERE DEPT > 0", false},
      {"USING", u"SELECT DNAME, CNAME FROM DEPT JOIN CITY USING (ID)", "", false},
      {"right join", u"SELECT D.DNAME, C.CNAME FROM DEPT D RIGHT JOIN CITY C ON D.CITY = C.ID",
       "SELECT D.DNAME, C.CNAME FROM CITY C LEFT JOIN DEPT D ON D.CITY = C.ID", false},
      {"ON condition on the preserved side keeps unmatched rows",
       u"SELECT D.ID, C.CNAME FROM DEPT D LEFT JOIN CITY C ON D.CITY = C.ID AND D.ID > 10", "",
       false},
      {"alias in WHERE", u"SELECT SALARY AS PAY FROM EMP WHERE PAY > 200",
       "SELECT SALARY AS PAY FROM EMP WHERE SALARY > 200", false},
      {"expression items", u"SELECT ID * 2, NAME || '!' FROM EMP WHERE ID < 4", "", false},
      {"DISTINCT ordered", u"SELECT DISTINCT DEPT FROM EMP WHERE DEPT > 0 ORDER BY DEPT DESC", "",
       true},
      {"constant items only", u"SELECT 1 FROM EMP, DEPT WHERE EMP.DEPT = DEPT.ID", "", false},
      {"COUNT(*) over a cross join", u"SELECT COUNT(*) FROM EMP, CITY", "", false},
      {"COUNT(*) of filtered rows", u"SELECT COUNT(*) FROM EMP WHERE SALARY > 100", "", false},
      {"COUNT(*) of a join with a residual condition",
       u"SELECT COUNT(*) FROM EMP E, DEPT D WHERE E.DEPT = D.ID AND E.SALARY > D.ID * 10", "",
       false},
      {"IN list and LIKE", u"SELECT ID FROM EMP WHERE ID IN (1, 2, 3) OR NAME LIKE 'g%'", "",
       false},
      {"parenthesised join as the left item",
       u"SELECT E.ID, C.CNAME FROM (EMP E JOIN DEPT D ON E.DEPT = D.ID) LEFT JOIN CITY C "
       u"ON D.CITY = C.ID",
       "", false},
      {"self join", u"SELECT A.ID, B.ID FROM EMP A JOIN EMP B ON A.DEPT = B.DEPT WHERE A.ID < B.ID",
       "", false},
      {"three tables by WHERE",
       u"SELECT E.ID, C.CNAME FROM EMP E, DEPT D, CITY C WHERE E.DEPT = D.ID AND D.CITY = C.ID", "",
       false},
      {"grouping over a join",
       u"SELECT D.DNAME, COUNT(*), SUM(E.SALARY) FROM EMP E JOIN DEPT D ON E.DEPT = D.ID "
       u"GROUP BY D.DNAME",
       "", false},
      {"alias in HAVING",
       u"SELECT DEPT, COUNT(*) AS N FROM EMP WHERE DEPT > 0 GROUP BY DEPT HAVING N > 1",
       "SELECT DEPT, COUNT(*) AS N FROM EMP WHERE DEPT > 0 GROUP BY DEPT HAVING COUNT(*) > 1",
       false},
      {"grouped, ordered by an aggregate",
       u"SELECT DEPT, SUM(SALARY) FROM EMP WHERE DEPT > 0 GROUP BY DEPT ORDER BY 2 DESC, 1", "",
       true},
      {"ORDER BY before the set operator orders the whole result",
       u"SELECT ID FROM DEPT ORDER BY ID UNION SELECT ID FROM CITY",
       "SELECT ID FROM DEPT UNION SELECT ID FROM CITY ORDER BY ID", true},
      {"anti join through a LEFT join",
       u"SELECT D.ID FROM DEPT D LEFT JOIN EMP E ON E.DEPT = D.ID WHERE E.ID IS NULL", "", false},
      {"LEFT join over an inner join",
       u"SELECT C.ID, D.ID, E.ID FROM CITY C LEFT JOIN (DEPT D JOIN EMP E ON E.DEPT = D.ID) "
       u"ON D.CITY = C.ID",
       "", false},
      {"WHERE equality across a LEFT join filters",
       u"SELECT D.ID, C.ID FROM DEPT D LEFT JOIN CITY C ON D.CITY = C.ID WHERE D.ID = C.ID", "",
       false},
      // A name is a column of the FROM tables before it is an alias; ORDER
      // BY finds aliases first, GROUP BY and HAVING where no column has
      // the name.
      {"a later item names the column an alias names", u"SELECT ID AS DEPT, DEPT FROM EMP", "",
       false},
      {"an expression item names the column an alias names",
       u"SELECT ID AS DEPT, DEPT + 1 FROM EMP WHERE DEPT > 0", "", false},
      {"WHERE names the column an alias names",
       u"SELECT SALARY AS ID FROM EMP WHERE 5 <= ID", "", false},
      {"WHERE over a join names the column an alias names",
       u"SELECT E.SALARY AS CITY FROM EMP E JOIN DEPT D ON E.DEPT = D.ID WHERE CITY = 1", "",
       false},
      {"HAVING names the column an alias names",
       u"SELECT DEPT AS ID, COUNT(*) FROM EMP WHERE DEPT > 0 GROUP BY DEPT HAVING MIN(ID) < 3",
       "", false},
      {"GROUP BY an alias of a column",
       u"SELECT DEPT AS D, COUNT(*) FROM EMP WHERE DEPT > 0 GROUP BY D", "", false},
      {"ORDER BY an alias that names a column",
       u"SELECT SALARY AS ID, NAME FROM EMP WHERE SALARY IS NOT NULL ORDER BY ID, NAME", "", true},
      // DISTINCT applies to the group rows.
      {"DISTINCT over groups without a grouping column",
       u"SELECT DISTINCT DEPT FROM EMP WHERE DEPT > 0 GROUP BY DEPT, SALARY", "", false},
      {"DISTINCT over group counts", u"SELECT DISTINCT COUNT(*) FROM EMP GROUP BY DEPT", "", false},
      {"DISTINCT over groups with every grouping column",
       u"SELECT DISTINCT DEPT, COUNT(*) FROM EMP GROUP BY DEPT", "", false},
      // A unary plus reads its operand as a unary minus does.
      {"unary plus before a parenthesis, CAST and a function",
       u"SELECT + ( 71 ), + CAST(ID AS INTEGER), + ABS(-ID), - ( ID ), + ID FROM EMP "
       u"WHERE + ( ID ) < 4",
       "", false},
  };
  return cases;
}

// Every statement runs through the single fixture query q_, so each case also checks that q_ can
// be reused after the previous statement.
TEST_F(SelectQuery, ScriptStatementsGiveThePeersRows) {
  for (const ScriptCase& c : script()) {
    SCOPED_TRACE(c.what);
    // The peer's rows are computed first. Empty peer text means the engine's own SQL, converted to
    // UTF-8, is sent to SQLite unchanged.
    const std::vector<std::string> expected =
        peer_rows(c.peer.empty() ? utf16_to_utf8(c.sql) : c.peer);
    std::vector<std::string> got;
    std::u16string message;
    // This is ASSERT, not EXPECT: any code other than 0 ends the whole test here, with the message
    // printed, and the later cases do not run.
    ASSERT_EQ(test::code_of([&] { got = rows(c.sql); }, &message), 0) << utf16_to_utf8(message);
    // Only cases with ORDER BY fixing the whole row order are compared in sequence. TOP cases also
    // sort by ID as a tie breaker so that their rows are fixed.
    if (c.ordered)
      EXPECT_EQ(got, expected);
    else
      EXPECT_EQ(sorted(got), sorted(expected));
  }
}

// A script with a parameter, run by one prepared query component with the
// values p1, p2, p1, returns what fresh components return for each value;
// rows added between runs appear in the next run of the kept statements.
TEST_F(SelectQuery, ScriptWithParametersRerunsLikeFreshComponents) {
  // The script holds two statements, and the rows compared are those of the second one. Its HAVING
  // COUNT(*) >= 1 holds for every group, which is why the peer text leaves it out.
  const std::u16string script =
      u"SELECT E.NAME, D.DNAME FROM EMP E JOIN DEPT D ON E.DEPT = D.ID WHERE E.SALARY > :p "
      u"ORDER BY E.ID;\n"
      u"SELECT DEPT, COUNT(*) AS N, SUM(SALARY) FROM EMP WHERE SALARY > :p AND DEPT > 0 "
      u"GROUP BY DEPT HAVING COUNT(*) >= 1 ORDER BY DEPT";
  // A new component parses and runs the script from scratch for one value. This is the baseline
  // that the reused prepared component must match.
  const auto fresh = [&](int p) {
    TKVTQuery f;
    bind(f);
    f.SQL().SetText(script);
    f.ParamByName(u"p").SetAsInteger(p);
    f.Open();
    return rows_of(f);
  };
  // For example, p = 100 keeps salaries above 100 with a department, giving 10|2|500, 20|2|300,
  // 30|1|120 and 40|1|300. With p = 200, only ann and gus remain: 10|1|300 and 40|1|300.
  const auto peer_for = [&](int p) {
    return peer_rows("SELECT DEPT, COUNT(*) AS N, SUM(SALARY) FROM EMP WHERE SALARY > " +
                     std::to_string(p) + " AND DEPT > 0 GROUP BY DEPT ORDER BY DEPT");
  };
  // The parameter gets a value before Prepare. The loop then only changes the value, without
  // preparing again.
  q_.SQL().SetText(script);
  q_.ParamByName(u"p").SetAsInteger(100);
  q_.Prepare();
  // Going back to 100 after 200 checks that the second run's value does not stay in the kept
  // statements.
  for (int p : {100, 200, 100}) {
    SCOPED_TRACE(p);
    // The query is closed before the parameter changes, so the next Open runs with the new value.
    q_.Close();
    q_.ParamByName(u"p").SetAsInteger(p);
    q_.Open();
    const std::vector<std::string> got = rows_of(q_);
    EXPECT_EQ(got, fresh(p));
    EXPECT_EQ(got, peer_for(p));
  }
  // The kept statements copy again: a row added now is counted.
  auto e = table(u"EMP");
  e->Open();
  e->Append();
  e->FieldByName(u"ID").SetAsInteger(11);
  e->FieldByName(u"DEPT").SetAsInteger(20);
  e->FieldByName(u"SALARY").SetAsInteger(999);
  e->Post();
  // The engine row's NAME was never set, so the peer gets NULL there to stay identical.
  peer("INSERT INTO EMP VALUES(11, NULL, 20, 999)");
  // There is no new Prepare: the statements kept from the earlier runs must read the table as it
  // is now.
  q_.Close();
  q_.Open();
  EXPECT_EQ(rows_of(q_), peer_for(100));
}

// A sub-query in FROM with parameters inside and outside, whose rows carry
// only the columns the outer query reads: a prepared component run with
// p1, p2, p1 returns what fresh components and the peer return, with the
// columns narrowed and copied whole.
TEST_F(SelectQuery, FromSubQueryWithParametersRerunsLikeFreshComponents) {
  // Only DEPT and SALARY of the sub-query's E.* and DNAME are read outside, so pruning can drop
  // the rest. :p appears both inside the sub-query and in the outer WHERE.
  const std::u16string text =
      u"SELECT DEPT, COUNT(*) AS N, SUM(SALARY) AS S FROM (SELECT E.*, D.DNAME FROM EMP E JOIN "
      u"DEPT D ON E.DEPT = D.ID WHERE E.SALARY > :p) X WHERE X.SALARY < :p + 400 GROUP BY DEPT "
      u"ORDER BY DEPT";
  const auto fresh = [&](int p) {
    TKVTQuery f;
    bind(f);
    f.SQL().SetText(text);
    f.ParamByName(u"p").SetAsInteger(p);
    f.Open();
    return rows_of(f);
  };
  // With p = 100, the inner rows are ann, Bob, cy, Ann and hal (gus is lost to the join). All of
  // them are below 500, giving 10|2|500, 20|2|300, 30|1|120. With p = 200, only 10|1|300 is left.
  const auto peer_for = [&](int p) {
    const std::string v = std::to_string(p);
    return peer_rows("SELECT E.DEPT, COUNT(*) AS N, SUM(E.SALARY) AS S FROM EMP E JOIN DEPT D ON "
                     "E.DEPT = D.ID WHERE E.SALARY > " + v + " AND E.SALARY < " + v +
                     " + 400 GROUP BY E.DEPT ORDER BY E.DEPT");
  };
  // The plan choice is a global setting. Each pass builds a new component so that its plan is made
  // under the setting being tested.
  for (const bool narrowed : {true, false}) {
    SCOPED_TRACE(narrowed);
    sql::plan_choices().DerivedColumnPruning = narrowed;
    TKVTQuery q;
    bind(q);
    q.SQL().SetText(text);
    q.ParamByName(u"p").SetAsInteger(100);
    q.Prepare();
    for (int p : {100, 200, 100}) {
      SCOPED_TRACE(p);
      q.Close();
      q.ParamByName(u"p").SetAsInteger(p);
      q.Open();
      const std::vector<std::string> got = rows_of(q);
      // This guards against both sides agreeing on an empty result. Every value in {100, 200}
      // keeps at least one group.
      EXPECT_FALSE(got.empty());
      EXPECT_EQ(got, fresh(p));
      EXPECT_EQ(got, peer_for(p));
    }
  }
  // The global is set back to true here so that tests run after this one see pruning on. Only
  // EXPECTs are used above, so this line is always reached.
  sql::plan_choices().DerivedColumnPruning = true;
}

// A query prepared explicitly without parameters runs its statements again
// from their kept trees: every run, with a row added before it, returns
// what a fresh component returns (copied and live, with the index read
// either way); a script with a statement that returns no rows is parsed
// again on each run instead.
TEST_F(SelectQuery, PreparedQueryWithoutParametersRerunsLikeFreshComponents) {
  {
    // The index on EMP(ID) is created before any case runs, so that ORDER BY ID plans can read it
    // in either index order.
    TKVTQuery ddl;
    bind(ddl);
    ddl.SQL().SetText(u"CREATE INDEX EMP_ID ON EMP (ID)");
    ddl.ExecSQL();
  }
  // kept: the statements are run again from their trees (copied rows),
  // kept_live: also when a live result is asked for (a live table's cursor
  // handed over to the query leaves the tree without it).
  const struct {
    const char16_t* sql;
    // These are the values KeepsStatements() must report after three runs: kept when live is off,
    // kept_live when a live result is asked for.
    bool kept, kept_live;
  } cases[] = {
      {u"SELECT TOP 3 ID, NAME FROM EMP ORDER BY ID DESC", true, true},
      {u"SELECT TOP 4 ID FROM EMP WHERE SALARY > 100 ORDER BY ID", true, true},
      {u"SELECT NAME, SALARY FROM EMP WHERE SALARY > 100 ORDER BY SALARY DESC, ID", true, true},
      {u"SELECT ID, NAME FROM EMP ORDER BY ID DESC", true, true},
      {u"SELECT NAME, DEPT FROM EMP WHERE DEPT = 10 ORDER BY ID", true, true},
      {u"SELECT NAME, DEPT FROM EMP ORDER BY ID", true, false},
      {u"SELECT DEPT, COUNT(*) FROM EMP GROUP BY DEPT ORDER BY DEPT", true, true},
      {u"SELECT E.NAME, D.DNAME FROM EMP E JOIN DEPT D ON E.DEPT = D.ID ORDER BY E.ID", true,
       true},
      {u"SELECT ID FROM EMP WHERE ID IN (SELECT ID FROM EMP WHERE SALARY > 150) ORDER BY ID",
       true, true},
      {u"SELECT X.ID FROM (SELECT ID, SALARY FROM EMP WHERE SALARY > 100) X ORDER BY X.ID DESC",
       true, true},
      {u"SELECT ID FROM EMP; SELECT TOP 2 ID, SALARY FROM EMP ORDER BY ID DESC", true, false},
      {u"UPDATE EMP SET SALARY = SALARY WHERE ID = 0; SELECT TOP 2 ID FROM EMP ORDER BY ID DESC",
       false, false},
  };
  // A new component prepares nothing in advance. It sees every row appended so far, which makes it
  // the reference for each run.
  const auto fresh = [&](const char16_t* sql, bool live) {
    TKVTQuery f;
    bind(f);
    f.SetRequestLive(live);
    f.SQL().SetText(sql);
    f.Open();
    return rows_of(f);
  };
  // The ids start above those of kEmp and grow across every loop: 2 orders × 2 live settings × 12
  // cases × 3 runs append 144 rows, ids 100 to 243, so no ID repeats.
  int next_id = 100;
  for (const bool reverse : {true, false}) {
    // ReverseIndexOrder is a global plan choice. It is set back to true after the loops.
    sql::plan_choices().ReverseIndexOrder = reverse;
    for (const bool live : {false, true}) {
      for (const auto& c : cases) {
        SCOPED_TRACE(utf16_to_utf8(c.sql) + (live ? " live" : "") + (reverse ? "" : " plain"));
        TKVTQuery q;
        bind(q);
        q.SetRequestLive(live);
        q.SQL().SetText(c.sql);
        q.Prepare();
        // The processor handle is taken right after Prepare. The runs below must not replace it.
        TKVTLocalSQLProcessor* handle = q.StmtHandle();
        for (int run = 0; run < 3; ++run) {
          q.Open();
          EXPECT_EQ(rows_of(q), fresh(c.sql, live));
          // The query is closed before the table component appends. The next Open must then show
          // the new row, just as the fresh component does.
          q.Close();
          auto e = table(u"EMP");
          e->Open();
          e->Append();
          e->FieldByName(u"ID").SetAsInteger(next_id);
          e->FieldByName(u"NAME").SetAsWideString(u"n" + utf8_to_utf16(std::to_string(next_id)));
          // The department cycles through 0, 10, 20 and 30. For example, id 100 gives department 0
          // and salary 300, and id 105, a multiple of 7, gives salary 100.
          e->FieldByName(u"DEPT").SetAsInteger(10 * (next_id % 4));
          e->FieldByName(u"SALARY").SetAsInteger(next_id % 7 == 0 ? 100 : next_id * 3 % 400);
          e->Post();
          ++next_id;
        }
        // The same handle after three runs shows the statements were run again by the processor
        // made in Prepare.
        EXPECT_EQ(q.StmtHandle(), handle);
        EXPECT_EQ(handle->KeepsStatements(), live ? c.kept_live : c.kept);
        // The query is unprepared while the loop still holds it, so the next case starts from a
        // new component.
        q.UnPrepare();
      }
    }
  }
  sql::plan_choices().ReverseIndexOrder = true;
  // With a parameter too: a live first statement does not stop the next
  // run (it used to find its source without a cursor).
  const char16_t* script = u"SELECT ID FROM EMP; SELECT ID FROM EMP WHERE SALARY > :p ORDER BY ID";
  TKVTQuery q;
  bind(q);
  q.SetRequestLive(true);
  q.SQL().SetText(script);
  q.Prepare();
  // Each value is compared with a fresh live component given the same script and value.
  for (int p : {100, 200}) {
    q.Close();
    q.ParamByName(u"p").SetAsInteger(p);
    q.Open();
    TKVTQuery f;
    bind(f);
    f.SetRequestLive(true);
    f.SQL().SetText(script);
    f.ParamByName(u"p").SetAsInteger(p);
    f.Open();
    EXPECT_EQ(rows_of(q), rows_of(f));
  }
}

// INTO writes the rows of a query block, and of a union whose
// first operand names the target, into a new table.
TEST_F(SelectQuery, IntoWritesTheRowsIntoATable) {
  // ExecSQL is used, not Open, because the statement writes the new table R. The rows are read
  // back by an ordinary SELECT afterwards.
  q_.SQL().SetText(u"SELECT ID, NAME INTO R FROM EMP WHERE DEPT = 10");
  q_.ExecSQL();
  EXPECT_EQ(rows(u"SELECT * FROM R ORDER BY ID"),
            peer_rows("SELECT ID, NAME FROM EMP WHERE DEPT = 10 ORDER BY ID"));
  // The new table's columns take the names of the select-list items.
  EXPECT_EQ(columns(), (std::vector<std::u16string>{u"ID", u"NAME"}));
  q_.Close();
  // The target U is named in the first operand of the UNION, and the union's rows are written to
  // it.
  q_.SQL().SetText(u"SELECT ID INTO U FROM DEPT UNION SELECT DEPT FROM EMP WHERE DEPT > 0");
  q_.ExecSQL();
  EXPECT_EQ(sorted(rows(u"SELECT * FROM U")),
            sorted(peer_rows("SELECT ID FROM DEPT UNION SELECT DEPT FROM EMP WHERE DEPT > 0")));
  // An EXCEPT result is written as a UNION result is.
  q_.Close();
  q_.SQL().SetText(u"SELECT ID INTO X FROM DEPT EXCEPT SELECT DEPT FROM EMP WHERE DEPT > 0");
  q_.ExecSQL();
  // DEPT has the ids {10, 20, 30, 50}, and the employees' departments above 0 are {10, 20, 30,
  // 40}. The difference is the single row 50.
  EXPECT_EQ(rows(u"SELECT * FROM X"), std::vector<std::string>{"50"});
  // MEMORY names the in-memory database "MEMORY", not the statement's own
  // in-memory database; a table there is read back the same way.
  const std::vector<std::string> tables = rows(u"GET TABLES");
  q_.Close();
  q_.SQL().SetText(u"SELECT * INTO MEMORY Y FROM CITY WHERE ID > 1");
  q_.ExecSQL();
  EXPECT_EQ(rows(u"GET TABLES"), tables);
  // Y keeps the CITY rows with ID above 1, that is 2 and 3. Joined back to M.CITY and ordered,
  // they give Lima, Rome.
  EXPECT_EQ(rows(u"SELECT C.CNAME FROM MEMORY Y, M.CITY C WHERE Y.ID = C.ID ORDER BY 1"),
            (std::vector<std::string>{"Lima", "Rome"}));
}

// This concatenates n copies of s; n of 0 or less gives an empty text.
std::u16string repeat(const std::u16string& s, int n) {
  std::u16string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Wrong SQL fails with its code, naming the token with its line and column
// where the text is at fault; nothing is written, and the same query
// component runs the next statement.
TEST_F(SelectQuery, BrokenStatementsFailWithTheirCodeAndPlace) {
  // The BLOB column exists for the set-operation case, where a BLOB column is paired with an
  // integer one. The table is created but not opened.
  auto doc = table(u"DOC");
  doc->GetFieldDefs().Add(u"ID", ftInteger, 0);
  doc->GetFieldDefs().Add(u"BODY", ftBlob, 0);
  doc->CreateTable();
  struct Case {
    const char* what;
    std::u16string sql;
    std::int32_t code;
    // An empty text matches any message, because find of an empty string returns 0.
    std::u16string text;  // part of the message
  };
  const std::vector<Case> cases = {
      {"unknown statement word", u"SELEKT * FROM EMP", kErrSQLNoStatement,
       u"'SELEKT' found at line 1, column 1"},
      {"unknown table", u"SELECT * FROM NOSUCH", kErrAOTableNotExists, u"'NOSUCH'"},
      {"unknown column", u"SELECT NOPE FROM EMP", kErrAOFieldNotFound, u"NOPE"},
      {"unknown column in WHERE", u"SELECT * FROM EMP WHERE NOPE = 1", kErrInvalidFieldName,
       u"'NOPE'"},
      {"missing FROM", u"SELECT ID", kErrSelectFromExpected,
       u"Token 'FROM' expected, but 'ID' found at line 1, column 8"},
      {"missing FROM before WHERE", u"SELECT ID,\n  NAME WHERE ID = 1", kErrSelectFromExpected,
       u"'ID' found at line 2, column 14"},
      {"unclosed parenthesis", u"SELECT * FROM EMP\nWHERE (ID = 1", kErrMissingRightParenthesis,
       u"')' at line 2, column 7"},
      {"unclosed string", u"SELECT * FROM EMP WHERE NAME = 'ann", kErrUnterminatedString,
       u"line 1, column 32"},
      {"INTO after FROM", u"SELECT * FROM EMP INTO R", kErrSelectIntoAfterFrom,
       u"line 1, column 19"},
      {"GROUP without BY", u"SELECT * FROM EMP GROUP ID", kErrSelectGroupBy,
       u"'BY' expected, but 'ID' found at line 1, column 25"},
      {"ORDER without BY", u"SELECT * FROM EMP ORDER ID", kErrOrderByExpected,
       u"'ID' found at line 1, column 25"},
      {"ORDER BY without a column", u"SELECT * FROM EMP ORDER BY", kErrOrderBySpecStart,
       u"line 1, column 25"},
      {"join word without JOIN", u"SELECT * FROM EMP LEFT DEPT", kErrSelectJoinWordFirst + 3,
       u"'DEPT' found at line 1, column 24"},
      {"JOIN without a table", u"SELECT * FROM EMP JOIN", kErrSelectJoinTable,
       u"line 1, column 19"},
      {"USING without parenthesis", u"SELECT * FROM EMP JOIN DEPT USING ID", kErrSelectUsingParen,
       u"'(' expected, but 'ID' found at line 1, column 35"},
      {"set operator without an operand", u"SELECT * FROM EMP UNION FROM", kErrUnionSelectExpected,
       u"'SELECT' expected, but 'FROM' found at line 1, column 25"},
      {"CORRESPONDING BY without parenthesis",
       u"SELECT ID FROM EMP UNION CORRESPONDING BY ID SELECT ID FROM DEPT",
       kErrUnionCorrespondingParen, u"'ID' found at line 1, column 43"},
      {"TOP without a number", u"SELECT TOP x ID FROM EMP", kErrSelectTopCount,
       u"'x' found at line 1, column 12"},
      {"empty select-list item", u"SELECT , FROM EMP", kErrLeftOperandExpected,
       u"',' found at line 1, column 8"},
      {"GET without TABLES", u"GET X", kErrSelectGetTables, u"'X' found at line 1, column 5"},
      {"ambiguous join column",
       u"SELECT * FROM EMP E JOIN DEPT D ON E.DEPT = D.ID JOIN CITY USING (ID)",
       kErrJoinInvalidField1, u"'ID'"},
      {"join without an equality", u"SELECT * FROM EMP JOIN DEPT ON EMP.SALARY > DEPT.ID",
       kErrJoinNoColumns, u""},
      {"wrong types in a set operation", u"SELECT ID FROM EMP UNION SELECT BODY FROM DOC",
       kErrCompareIncompatibleTypes, u""},
      {"HAVING without grouping", u"SELECT ID FROM EMP HAVING ID > 1",
       kErrSelectHavingNotApplicable, u""},
      {"ORDER BY column 0", u"SELECT * FROM EMP ORDER BY 0", kErrAOOrderByNumber, u""},
      {"ORDER BY past the columns", u"SELECT ID FROM EMP ORDER BY 2", kErrAOOrderByNumber,
       u"number of fields = 1"},
      {"GET TABLES past the columns", u"GET TABLES 99", kErrAOOrderByNumber, u""},
      // Nesting and lengths that would exhaust the stack end in an error.
      {"FROM items nested too deeply",
       u"SELECT * FROM " + std::u16string(20000, u'(') + u"EMP" + std::u16string(20000, u')'),
       kErrExpressionTooComplex, u"line 1, column 1014"},
      {"query expressions nested too deeply",
       std::u16string(20000, u'(') + u"SELECT ID FROM EMP" + std::u16string(20000, u')'),
       kErrExpressionTooComplex, u""},
      {"too many joins", u"SELECT * FROM CITY" + repeat(u" CROSS JOIN CITY", 5000),
       kErrExpressionTooComplex, u""},
      {"joins nesting to the right", u"SELECT * FROM CITY" + repeat(u" JOIN CITY", 5000),
       kErrExpressionTooComplex, u""},
      {"too many set operands",
       u"SELECT ID FROM CITY" + repeat(u" UNION SELECT ID FROM CITY", 5000),
       kErrExpressionTooComplex, u""},
      {"sub-queries nested too deeply",
       repeat(u"SELECT * FROM (", 2000) + u"SELECT * FROM EMP" + std::u16string(2000, u')'),
       kErrExpressionTooComplex, u""},
  };
  // Snapshots of EMP and of the table list. Every failing statement must leave both exactly as
  // they are.
  const std::vector<std::string> before = rows(u"SELECT * FROM EMP ORDER BY ID");
  const std::vector<std::string> tables_before = rows(u"GET TABLES");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // q_ may be open from the snapshot or from the previous check, so it is closed before its text
    // is replaced.
    q_.Close();
    q_.SQL().SetText(c.sql);
    std::u16string message;
    EXPECT_EQ(test::code_of([&] { q_.Open(); }, &message), c.code);
    EXPECT_NE(message.find(c.text), std::u16string::npos) << utf16_to_utf8(message);
    // After a failed Open, the component must be left inactive.
    EXPECT_FALSE(q_.Active());
    // This runs through q_ itself, which also checks that the same component still runs a valid
    // statement right after the failure.
    EXPECT_EQ(rows(u"SELECT * FROM EMP ORDER BY ID"), before);
  }
  EXPECT_EQ(rows(u"GET TABLES"), tables_before);
}

// SUM, AVG and COUNT of a column of every integer width and floating type
// read from the table's row (the plain column) give what the evaluated
// column gives (DISTINCT over distinct values): unsigned values stay
// unsigned, NULLs are skipped, the result types are the same.
TEST_F(SelectQuery, SumsOfEveryNumericWidthGiveTheEvaluatedValues) {
  // One column per type, in the order of cols. The row values below are indexed by the same order.
  auto t = table(u"W");
  const std::pair<const char16_t*, TKVTAdvancedFieldType> cols[] = {
      {u"S", aftShortint}, {u"M", aftSmallint}, {u"B", aftByte},     {u"W", aftWord},
      {u"C", aftCardinal}, {u"F", aftSingle},   {u"Y", aftCurrency}, {u"L", aftLargeint}};
  for (const auto& [name, type] : cols) t->AdvFieldDefs().Add(name, type, 0, false);
  t->CreateTable();
  t->Open();
  // One row per line, in the order of cols; a NULL row in between.
  const double rows_in[][8] = {
      {-128, -32768, 255, 65535, 4294967295.0, 1.5, 2.25, -9e18},
      {127, 32767, 254, 65534, 4294967294.0, -0.25, -1.5, 4e18},
      {1, 2, 3, 4, 5, 1e30, 0.1, 7},
  };
  // Four rows are appended. Row 1 sets no field and stays all NULL, so that every aggregate has a
  // NULL to skip.
  for (int r = 0; r < 4; ++r) {
    t->Append();
    if (r != 1) {
      const double* v = rows_in[r == 0 ? 0 : r - 1];
      for (int c = 0; c < 8; ++c) {
        // Columns 5 and 6 (F and Y) are set as floating values. The rest go through int64: -9e18
        // becomes -9000000000000000000 and 4294967295.0 becomes 4294967295.
        if (c == 5 || c == 6) t->FieldByName(cols[c].first).SetAsFloat(v[c]);
        else t->FieldByName(cols[c].first).SetAsLargeInt(static_cast<std::int64_t>(v[c]));
      }
    }
    t->Post();
  }
  // These are worked sums. S: -128 + 127 + 1 = 0. W: 65535 + 65534 + 4 = 131073. C: 4294967295 +
  // 4294967294 + 5 = 8589934594, which exceeds 32 bits and stays positive. L: -9e18 + 4e18 + 7 =
  // -4999999999999999993.
  EXPECT_EQ(rows(u"SELECT SUM(S), SUM(M), SUM(B), SUM(W), SUM(C), SUM(L) FROM W"),
            (std::vector<std::string>{"0|1|512|131073|8589934594|-4999999999999999993"}));
  for (const auto& [name, type] : cols) {
    const std::u16string c(name);
    SCOPED_TRACE(utf16_to_utf8(c));
    const auto plain = rows(u"SELECT SUM(" + c + u"), AVG(" + c + u"), COUNT(" + c + u") FROM W");
    // The type is read while q_ still holds the plain query's result. The next rows() call
    // replaces that result.
    const TFieldType sum_type = q_.Fields(0).DataType();
    EXPECT_EQ(plain, rows(u"SELECT SUM(DISTINCT " + c + u"), AVG(DISTINCT " + c +
                          u"), COUNT(DISTINCT " + c + u") FROM W"));
    EXPECT_EQ(sum_type, q_.Fields(0).DataType());
  }
}

// In a case-insensitive database, WHERE comparisons ignore case; join
// keys, DISTINCT, grouping, set operations and list IN do not.
TEST_F(SelectQuery, CaseInsensitiveDatabaseComparesConditionsButNotKeysIgnoringCase) {
  // A second in-memory database in the same session, with case-insensitive comparison. Only this
  // test creates it.
  auto* ci = new TKVTDatabase(&session_);
  ci->SetDatabaseName("CI");
  ci->SetInMemory(true);
  ci->SetCaseInsensitive(true);
  ci->CreateDatabase();
  ci->Open();
  const auto make = [&](const char16_t* name, std::vector<const char16_t*> values) {
    auto t = table(name);
    // This overrides the "M" that table() set, so P and Q are created in "CI".
    t->SetDatabaseName("CI");
    t->GetFieldDefs().Add(u"ID", ftInteger, 0);
    t->GetFieldDefs().Add(u"NAME", ftWideString, 10);
    t->CreateTable();
    t->Open();
    int id = 0;
    for (const char16_t* v : values) {
      t->Append();
      t->FieldByName(u"ID").SetAsInteger(++id);
      t->FieldByName(u"NAME").SetAsWideString(v);
      t->Post();
    }
  };
  // P holds the same two names in two cases each, while Q holds one spelling of each.
  make(u"P", {u"ann", u"Ann", u"bob", u"BOB"});
  make(u"Q", {u"ANN", u"bob"});
  // q_ is switched to "CI" for the rest of this test only, because each test gets its own fixture.
  q_.SetDatabaseName("CI");
  q_.SetCaseInsensitive(true);  // a dataset takes the setting from its database's setter
  struct Case {
    const char16_t* sql;
    std::vector<std::string> rows;
  };
  // The expected rows follow from the data. NAME = 'ANN' matches ann and Ann (ids 1 and 2), while
  // the join only pairs the exact spelling bob, P 3 with Q 2. The IN list matches only the exact
  // spellings ann (1) and BOB (4).
  const std::vector<Case> cases = {
      {u"SELECT ID FROM P WHERE NAME = 'ANN'", {"1", "2"}},
      {u"SELECT ID FROM P WHERE NAME > 'azz'", {"3", "4"}},
      {u"SELECT DISTINCT NAME FROM P", {"Ann", "BOB", "ann", "bob"}},
      {u"SELECT NAME, COUNT(*) FROM P GROUP BY NAME", {"Ann|1", "BOB|1", "ann|1", "bob|1"}},
      {u"SELECT P.ID, Q.ID FROM P JOIN Q ON P.NAME = Q.NAME", {"3|2"}},
      {u"SELECT NAME FROM P UNION SELECT NAME FROM Q", {"ANN", "Ann", "BOB", "ann", "bob"}},
      {u"SELECT ID FROM P WHERE NAME IN ('ann', 'BOB')", {"1", "4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.sql));
    // The expected lists are already in sorted byte order, with uppercase letters before
    // lowercase. That is why only the engine's rows are sorted here.
    EXPECT_EQ(sorted(rows(c.sql)), c.rows);
  }
}

}  // namespace
}  // namespace select_query_test
}  // namespace kvt

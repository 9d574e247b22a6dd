// SELECT statements run as SQL text through the query component over
// tables made with table components, compared with SQLite on the same
// rows: joins (one LEFT), grouping with HAVING, a UNION of grouped
// selects, ORDER BY on two keys, TOP n, m, INTO, and a script with
// parameters run again with new values.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/components/KVTSessionList.h"
#include "engine/components/KVTTable.h"
#include "engine/components/tests/component_test_util.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/query/KVTQuery.h"
#include "engine/sql/tests/sqlite_peer.h"
#include "platform/core/utf.h"

namespace kvt {
namespace {

using test::sorted;

// EMP: duplicates and NULLs in DEPT and SALARY, names differing in case.
// DEPT: a department without employees and one without a city. CITY.
struct Emp {
  int id;
  const char16_t* name;
  std::optional<int> dept, salary;
};
const Emp kEmp[] = {{1, u"ann", 10, 300},   {2, u"Bob", 10, 200},   {3, u"cy", 20, 150},
                    {4, u"dan", 20, std::nullopt}, {5, u"eve", std::nullopt, 500},
                    {6, u"Ann", 30, 120},   {7, u"fay", 10, 90},    {8, u"gus", 40, 300},
                    {9, u"hal", 20, 150},   {10, u"ivy", 30, 80}};
struct Dept {
  int id;
  const char16_t* name;
  std::optional<int> city;
};
const Dept kDept[] = {{10, u"sales", 1}, {20, u"dev", 2}, {30, u"ops", std::nullopt},
                      {50, u"empty", 1}};
struct City {
  int id;
  const char16_t* name;
};
const City kCity[] = {{1, u"Oslo"}, {2, u"Rome"}, {3, u"Lima"}};

std::string num(std::optional<int> v) { return v ? std::to_string(*v) : std::string("NULL"); }

class SelectQuery : public test::ComponentTest {
 protected:
  SelectQuery() {
    db_ = new TKVTDatabase(&session_);
    db_->SetDatabaseName("M");
    db_->SetInMemory(true);
    db_->CreateDatabase();
    db_->Open();
    bind(q_);
    EXPECT_EQ(sqlite3_open(":memory:", &peer_), SQLITE_OK);
    make_tables();
  }
  ~SelectQuery() override { sqlite3_close(peer_); }

  static void bind(TKVTQuery& q) {
    q.SetSessionName("Work");
    q.SetInMemory(true);
    q.SetDatabaseName("M");
  }
  std::unique_ptr<TKVTTable> table(const char16_t* name) {
    auto t = std::make_unique<TKVTTable>();
    t->SetSessionName("Work");
    t->SetInMemory(true);
    t->SetDatabaseName("M");
    t->SetTableName(name);
    return t;
  }
  void peer(const std::string& sql) { test::peer_exec(peer_, sql); }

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
      peer("INSERT INTO EMP VALUES(" + std::to_string(r.id) + ", '" + utf16_to_utf8(r.name) +
           "', " + num(r.dept) + ", " + num(r.salary) + ")");
    }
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
  std::vector<std::string> rows(const std::u16string& sql) {
    q_.Close();
    q_.SQL().SetText(sql);
    q_.Open();
    return rows_of(q_);
  }
  std::vector<std::u16string> columns() {
    std::vector<std::u16string> out;
    for (std::int32_t i = 0; i < q_.FieldCount(); ++i) out.push_back(q_.Fields(i).FieldName());
    return out;
  }
  std::vector<std::string> peer_rows(const std::string& sql) {
    return test::peer_rows(peer_, sql.c_str());
  }

  test::TempFolder dir_{"select"};
  TKVTSession& session_ = SessionList().OpenSession("Work");
  TKVTDatabase* db_;
  TKVTQuery q_;
  sqlite3* peer_ = nullptr;
};

// One statement of the script: our text, the peer's text (empty: the
// same), and whether the order of the rows is fixed by ORDER BY.
struct ScriptCase {
  const char* what;
  std::u16string sql;
  std::string peer;
  bool ordered;
};

const std::vector<ScriptCase>& script() {
  static const std::vector<ScriptCase> cases = {
      {"two joins, one of them LEFT",
       u"SELECT E.ID, E.NAME, D.DNAME, C.CNAME FROM EMP E JOIN DEPT D ON E.DEPT = D.ID "
       u"LEFT JOIN CITY C ON D.CITY = C.ID ORDER BY E.ID",
       "", true},
      {"comma list joined by WHERE equalities",
       u"SELECT E.NAME, D.DNAME FROM EMP E, DEPT D WHERE E.DEPT = D.ID AND E.SALARY > 100",
       "", false},
      {"GROUP BY with HAVING",
       u"SELECT DEPT, COUNT(*) AS N, SUM(SALARY) AS S FROM EMP WHERE DEPT IS NOT NULL "
       u"GROUP BY DEPT HAVING COUNT(*) > 1 ORDER BY DEPT",
       "", true},
      {"UNION of two grouped selects",
       u"SELECT DEPT, COUNT(*) FROM EMP WHERE DEPT IS NOT NULL GROUP BY DEPT UNION "
       u"SELECT ID, COUNT(*) FROM DEPT GROUP BY ID",
       "", false},
      {"UNION ordered by its first column",
       u"SELECT DEPT FROM EMP WHERE DEPT IS NOT NULL UNION SELECT ID FROM DEPT ORDER BY 1",
       "", true},
      {"ORDER BY on two keys",
       u"SELECT NAME, SALARY FROM EMP WHERE SALARY IS NOT NULL ORDER BY SALARY DESC, ID", "",
       true},
      {"TOP n, m", u"SELECT TOP 3, 2 ID, NAME FROM EMP ORDER BY ID",
       "SELECT ID, NAME FROM EMP ORDER BY ID LIMIT 3 OFFSET 1", true},
      {"TOP n", u"SELECT TOP 4 ID FROM EMP ORDER BY SALARY DESC, ID",
       "SELECT ID FROM EMP ORDER BY SALARY DESC, ID LIMIT 4", true},
      {"DISTINCT", u"SELECT DISTINCT DEPT FROM EMP WHERE DEPT > 0", "", false},
      {"aggregates over everything", u"SELECT COUNT(*), MAX(SALARY), MIN(ID) FROM EMP", "",
       false},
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
  };
  return cases;
}

TEST_F(SelectQuery, ScriptStatementsGiveThePeersRows) {
  for (const ScriptCase& c : script()) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> expected =
        peer_rows(c.peer.empty() ? utf16_to_utf8(c.sql) : c.peer);
    std::vector<std::string> got;
    ASSERT_EQ(test::code_of([&] { got = rows(c.sql); }), 0);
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
  const std::u16string script =
      u"SELECT E.NAME, D.DNAME FROM EMP E JOIN DEPT D ON E.DEPT = D.ID WHERE E.SALARY > :p "
      u"ORDER BY E.ID;\n"
      u"SELECT DEPT, COUNT(*) AS N, SUM(SALARY) FROM EMP WHERE SALARY > :p AND DEPT > 0 "
      u"GROUP BY DEPT HAVING COUNT(*) >= 1 ORDER BY DEPT";
  const auto fresh = [&](int p) {
    TKVTQuery f;
    bind(f);
    f.SQL().SetText(script);
    f.ParamByName(u"p").SetAsInteger(p);
    f.Open();
    return rows_of(f);
  };
  const auto peer_for = [&](int p) {
    return peer_rows("SELECT DEPT, COUNT(*) AS N, SUM(SALARY) FROM EMP WHERE SALARY > " +
                     std::to_string(p) + " AND DEPT > 0 GROUP BY DEPT ORDER BY DEPT");
  };
  q_.SQL().SetText(script);
  q_.ParamByName(u"p").SetAsInteger(100);
  q_.Prepare();
  for (int p : {100, 200, 100}) {
    SCOPED_TRACE(p);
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
  peer("INSERT INTO EMP VALUES(11, NULL, 20, 999)");
  q_.Close();
  q_.Open();
  EXPECT_EQ(rows_of(q_), peer_for(100));
}

// INTO writes the rows of a query specification, and of a union whose
// first operand names the target, into a new table.
TEST_F(SelectQuery, IntoWritesTheRowsIntoATable) {
  q_.SQL().SetText(u"SELECT ID, NAME INTO R FROM EMP WHERE DEPT = 10");
  q_.ExecSQL();
  EXPECT_EQ(rows(u"SELECT * FROM R ORDER BY ID"),
            peer_rows("SELECT ID, NAME FROM EMP WHERE DEPT = 10 ORDER BY ID"));
  EXPECT_EQ(columns(), (std::vector<std::u16string>{u"ID", u"NAME"}));
  q_.Close();
  q_.SQL().SetText(u"SELECT ID INTO U FROM DEPT UNION SELECT DEPT FROM EMP WHERE DEPT > 0");
  q_.ExecSQL();
  EXPECT_EQ(sorted(rows(u"SELECT * FROM U")),
            sorted(peer_rows("SELECT ID FROM DEPT UNION SELECT DEPT FROM EMP WHERE DEPT > 0")));
}

}  // namespace
}  // namespace kvt

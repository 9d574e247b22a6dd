// Table, index, transaction, database and view statements run as SQL text
// through the query component, and the table component's restructure and
// repair under them: rows, indexes, constraints and foreign keys kept
// across ALTER TABLE on in-memory and disk tables, a failing copy or rename
// that changes nothing or keeps the rows, parse errors naming their token,
// and view texts that lex back to the same tokens.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/KVTTable.h"
#include "engine/expressions/KVTLexer.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/query/KVTQuery.h"
#include "engine/query/tests/query_test_util.h"
#include "engine/schema/KVTViewDefs.h"
#include "engine/storage/database_header_format.h"
#include "engine/tables/KVTTableData.h"
#include "engine/sql/KVTDDLObjects.h"
#include "engine/sql/KVTDDLTable.h"
#include "platform/core/utf.h"

namespace kvt {
namespace data_definition_query_test {
namespace {

using test::query_error_of;

// A table component whose final rename of a restructure fails.
class RenameRefusingTable : public TKVTTable {
 protected:
  void RenameRestructuredCopy(TKVTTable&, std::u16string_view) override {
    throw EKVTException(99999, u"rename refused");
  }
};

class DataDefinitionQuery : public test::QueryDatabaseTest,
                            public ::testing::WithParamInterface<bool> {
 protected:
  DataDefinitionQuery() : QueryDatabaseTest("ddl") { open_database(in_memory()); }
  bool in_memory() const { return GetParam(); }
  // The rows of a table as "a|b|..." texts in their stored order.
  std::vector<std::string> rows(const std::u16string& name) const { return stored_rows(name); }
  std::vector<std::u16string> table_names() {
    auto t = table(u"T");
    std::vector<std::u16string> names = t->GetTableNames();
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::u16string> index_names(const std::u16string& name) {
    auto t = table(name);
    return t->GetIndexNames();
  }
  // Creates and opens an empty database "E" of the kind under test (owned
  // by the session) and runs script in it through replay, which is left
  // set to that database.
  TKVTDatabase* replay_into_empty_database(TKVTQuery& replay, const std::u16string& script) {
    auto* target = new TKVTDatabase(&session_);
    target->SetDatabaseName("E");
    if (in_memory())
      target->SetInMemory(true);
    else
      target->SetDatabaseFileNameAnsi(dir_.path("e.kvt"));
    target->CreateDatabase();
    target->Open();
    replay.SetSessionName("Work");
    replay.SetInMemory(in_memory());
    replay.SetDatabaseName("E");
    replay.SQL().SetText(script);
    replay.ExecSQL();
    return target;
  }
  // Parent P (ID autoincrement primary, CODE unique) and child C with a
  // foreign key to P, plus C's own rows.
  void make_parent_and_child() {
    exec(u"CREATE TABLE P (ID AUTOINC PRIMARY KEY, CODE VARCHAR(10) NOT NULL UNIQUE, "
         u"QTY INTEGER MINVALUE 0 MAXVALUE 100, DATA BLOB)");
    exec(u"CREATE TABLE C (CID INTEGER PRIMARY KEY, PID INTEGER, "
         u"CONSTRAINT FK_C_P FOREIGN KEY (PID) REFERENCES P)");
    exec(u"CREATE INDEX IX_QTY ON P (QTY DESC)");
    for (int i = 1; i <= 4; ++i) {
      exec(u"INSERT INTO P (CODE, QTY, DATA) VALUES ('c" + utf8_to_utf16(std::to_string(i)) +
           u"', " + utf8_to_utf16(std::to_string(i * 10)) + u", 'blob')");
      exec(u"INSERT INTO C VALUES (" + utf8_to_utf16(std::to_string(i)) + u", " +
           utf8_to_utf16(std::to_string(i)) + u")");
    }
  }
};

INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, DataDefinitionQuery, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Memory" : "Disk"; });

// ALTER TABLE through the restructure keeps every row (converted where the
// type changed), the indexes, the constraints and the autoincrement
// sequence; the child's key to the parent is made again as KVTFKTNP_...
TEST_P(DataDefinitionQuery, AlterTableKeepsRowsIndexesConstraintsAndKeys) {
  make_parent_and_child();
  exec(u"ALTER TABLE P ADD (NOTE VARCHAR(20) DEFAULT 'n', EXTRA INTEGER)");
  exec(u"ALTER TABLE P DROP COLUMN EXTRA");
  exec(u"ALTER TABLE P MODIFY (QTY LARGEINT)");
  EXPECT_EQ(rows(u"P"), (std::vector<std::string>{"1|c1|10|blob|n", "2|c2|20|blob|n",
                                                  "3|c3|30|blob|n", "4|c4|40|blob|n"}));
  // The autoincrement sequence goes on; the unique column and the range
  // check still refuse.
  exec(u"INSERT INTO P (CODE, QTY) VALUES ('c5', 50)");
  EXPECT_EQ(rows(u"P").back(), "5|c5|50|NULL|n");
  EXPECT_NE(query_error_of([&] { exec(u"INSERT INTO P (CODE, QTY) VALUES ('c1', 5)"); }), 0);
  EXPECT_NE(query_error_of([&] { exec(u"INSERT INTO P (CODE, QTY) VALUES ('c9', 500)"); }), 0);
  EXPECT_EQ(rows(u"P").size(), 5u);
  std::vector<std::u16string> indexes = index_names(u"P");
  EXPECT_NE(std::find(indexes.begin(), indexes.end(), u"IX_QTY"), indexes.end());
  auto has_prefix = [&](std::u16string_view prefix) {
    return std::any_of(indexes.begin(), indexes.end(),
                       [&](const std::u16string& n) { return n.starts_with(prefix); });
  };
  EXPECT_TRUE(has_prefix(u"C_PK$ID"));
  EXPECT_TRUE(has_prefix(u"C_Unique$CODE"));
  // The child's key was made again to the new table (as KVTFKTNP_FK_C_P,
  // whose prefix the engine's rename takes away): it keeps its name and
  // still guards the parent.
  auto c = table(u"C");
  c->Open();
  ASSERT_EQ(c->ForeignKeyDefs().Count(), 1);
  EXPECT_EQ(c->ForeignKeyDefs().Items(0)->Name, u"FK_C_P");
  EXPECT_EQ(c->ForeignKeyDefs().Items(0)->ReferencedTableName, u"P");
  c->Close();
  EXPECT_NE(query_error_of([&] { exec(u"INSERT INTO C VALUES (9, 77)"); }), 0);
  // No copy is left behind.
  EXPECT_EQ(table_names(), (std::vector<std::u16string>{u"C", u"P"}));
}

// A copy that fails (a NOT NULL column without default over existing rows)
// leaves the table as it was, drops the copy and logs one line; a failing
// final rename keeps the rows in the copy.
TEST_P(DataDefinitionQuery, FailedRestructureChangesNothingOrKeepsTheRowsInTheCopy) {
  make_parent_and_child();
  const std::vector<std::string> before = rows(u"P");
  auto p = table(u"P");
  p->Open();
  p->Close();
  p->RestructureFieldDefs().Add(u"MUST", aftInteger, 0, true);
  std::u16string log;
  EXPECT_FALSE(p->RestructureTable(log));
  EXPECT_TRUE(log.starts_with(u"Error - restructure table 'P' failed. Cannot copy data"));
  EXPECT_EQ(std::count(log.begin(), log.end(), u'\n') >= 1, true);
  EXPECT_EQ(rows(u"P"), before);
  EXPECT_EQ(table_names(), (std::vector<std::u16string>{u"C", u"P"}));

  auto r = table<RenameRefusingTable>(u"C");
  r->Open();
  r->Close();
  std::u16string rename_log;
  EXPECT_FALSE(r->RestructureTable(rename_log));
  EXPECT_NE(rename_log.find(u"Cannot rename temporary table 'TEMP_TABLE_C_"), std::u16string::npos);
  const std::vector<std::u16string> names = table_names();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(names[1].starts_with(u"TEMP_TABLE_C_"));
  EXPECT_EQ(rows(names[1]).size(), 4u);
}

// Both ways of RepairTable give the same rows; copied into another
// database, the list of foreign keys receives the table's own keys (its
// previous contents dropped).
TEST_P(DataDefinitionQuery, RepairThroughBothWaysKeepsTheRows) {
  make_parent_and_child();
  exec(u"CREATE TABLE R (ID INTEGER PRIMARY KEY, S VARCHAR(5), B BLOB)");
  for (int i = 0; i < 20; ++i)
    exec(u"INSERT INTO R VALUES (" + utf8_to_utf16(std::to_string(i)) + u", 's', 'b')");
  const std::vector<std::string> before = rows(u"R");
  for (bool low_level : {false, true}) {
    SCOPED_TRACE(low_level);
    auto r = table(u"R");
    std::u16string log;
    EXPECT_TRUE(r->RepairTable(log, low_level, nullptr, nullptr)) << utf16_to_utf8(log);
    EXPECT_EQ(rows(u"R"), before);
  }
  if (in_memory()) return;
  for (bool low_level : {false, true}) {
    SCOPED_TRACE(low_level);
    auto* e = new TKVTDatabase(&session_);
    e->SetDatabaseName(low_level ? "E1" : "E2");
    e->SetDatabaseFileNameAnsi(dir_.path(low_level ? "e1.kvt" : "e2.kvt"));
    e->CreateDatabase();
    e->Open();
    TKVTForeignKeyDefs keys;
    keys.Add(u"OLD", u"X", u"Y", fkmtDefault, fkaDefault, fkaDefault);
    auto c = table(u"C");
    std::u16string log;
    EXPECT_TRUE(c->RepairTable(log, low_level, e, &keys)) << utf16_to_utf8(log);
    ASSERT_EQ(keys.Count(), 1);
    EXPECT_EQ(keys.Items(0)->ReferencedTableName, u"P");
    EXPECT_EQ(rows(u"C").size(), 4u);
  }
}

TEST_P(DataDefinitionQuery, CreateTableTypesKeysAndOptions) {
  struct Case {
    const char16_t* type;
    TKVTAdvancedFieldType advanced;
    std::int32_t size;
  };
  const Case cases[] = {
      {u"GUID", aftChar, 38},          {u"NUMERIC", aftInteger, 0},
      {u"NUMERIC(3)", aftSmallint, 0},  {u"DECIMAL(2)", aftShortint, 0},
      {u"NUMERIC(10)", aftLargeint, 0}, {u"NUMERIC(10,2)", aftExtended, 0},
      {u"CHAR(5)", aftChar, 5},         {u"VARCHAR2(7)", aftString, 7},
      {u"WIDESTRING(9)", aftWideString, 9}, {u"FIXEDWIDECHAR(3)", aftWideChar, 3},
      {u"VARBYTES(4)", aftVarBytes, 4}, {u"BYTES(4)", aftBytes, 4},
      {u"SIGNEDINT8", aftShortint, 0},  {u"SMALLINT", aftSmallint, 0},
      {u"INT64", aftLargeint, 0},       {u"UNSIGNEDINT16", aftWord, 0},
      {u"CARDINAL", aftCardinal, 0},    {u"BYTE", aftByte, 0},
      {u"AUTOINCWORD", aftAutoIncWord, 0}, {u"AUTOINC(SHORTINT)", aftAutoIncShortint, 0},
      {u"SINGLE", aftSingle, 0},        {u"FLOAT", aftDouble, 0},
      {u"EXTENDED", aftExtended, 0},    {u"BIT", aftBoolean, 0},
      {u"MONEY", aftCurrency, 0},       {u"DATE", aftDate, 0},
      {u"TIMESTAMP", aftTimeStamp, 0},  {u"GRAPHIC", aftGraphic, 0},
      {u"CLOB", aftMemo, 0},            {u"WIDECLOB", aftWideMemo, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.type));
    exec(u"CREATE TABLE T (X " + std::u16string(c.type) + u")");
    auto t = table(u"T");
    t->Open();
    ASSERT_EQ(t->AdvFieldDefs().Count(), 1);
    EXPECT_EQ(t->AdvFieldDefs().Items(0).DataType, c.advanced);
    if (c.size != 0) {
      EXPECT_EQ(t->AdvFieldDefs().Items(0).Size, c.size);
    }
    t->Close();
    exec(u"DROP TABLE T");
  }

  // Keys: a two-column inline primary key, named primary keys, the
  // autoincrement options, a DEFAULT taken at parse time.
  exec(u"CREATE TABLE K (A INTEGER PRIMARY KEY, B INTEGER PRIMARY KEY DESC, "
       u"N AUTOINC(LARGEINT, INCREMENT 5, INITIALVALUE 100, NOCYCLED), "
       u"S VARCHAR(20) NOT NULL DEFAULT 'x' || 'y', "
       u"F FLOAT MINVALUE 0.5 MAXVALUE 2.5) COMMENT 'keys'");
  auto k = table(u"K");
  k->Open();
  EXPECT_EQ(k->Comment(), u"keys");
  const TKVTAdvFieldDef& n = k->AdvFieldDefs().Items(2);
  EXPECT_EQ(n.DataType, aftAutoIncLargeint);
  EXPECT_EQ(n.AutoincIncrement, 5);
  const TKVTAdvFieldDef& f = k->AdvFieldDefs().Items(4);
  EXPECT_DOUBLE_EQ(f.MinValue.AsDouble(), 0.5);  // not cut to an integer
  bool found = false;
  for (std::int32_t i = 0; i < k->GetIndexDefs().Count(); ++i) {
    const dbf::IndexDef& ix = k->GetIndexDefs()[i];
    if ((ix.Options & dbf::ixPrimary) == 0) continue;
    found = true;
    EXPECT_TRUE(ix.Name.starts_with(u"C_PK$A$B")) << utf16_to_utf8(ix.Name);
  }
  EXPECT_TRUE(found);
  k->Close();
  exec(u"INSERT INTO K (A, B, F) VALUES (1, 1, 1)");
  exec(u"INSERT INTO K (A, B, F) VALUES (2, 1, 1)");
  // INITIALVALUE is the value the sequence starts after.
  EXPECT_EQ(rows(u"K"), (std::vector<std::string>{"1|1|105|xy|1", "2|1|110|xy|1"}));
  EXPECT_NE(query_error_of([&] { exec(u"INSERT INTO K (A, B, F) VALUES (3, 1, 3)"); }), 0);

  exec(u"CREATE TABLE N1 (A INTEGER, CONSTRAINT PK1 PRIMARY KEY (A))");
  exec(u"CREATE TABLE N2 (A INTEGER, PRIMARY KEY PK2 (A))");
  EXPECT_EQ(index_names(u"N1"), std::vector<std::u16string>{u"PK1"});
  EXPECT_EQ(index_names(u"N2"), std::vector<std::u16string>{u"PK2"});
  // IF NOT EXISTS on an existing table does nothing.
  exec(u"CREATE TABLE IF NOT EXISTS N1 (Z INTEGER)");
  EXPECT_EQ(query_error_of([&] { exec(u"CREATE TABLE N1 (Z INTEGER)"); }), kErrDDLTableExists);
}

// Every parse error names its token, line and column, and leaves the
// database as it was.
TEST_P(DataDefinitionQuery, ParseErrorsNameTheTokenAndChangeNothing) {
  exec(u"CREATE TABLE T (A INTEGER, B VARCHAR(5))");
  exec(u"INSERT INTO T VALUES (1, 'a')");
  struct Case {
    const char16_t* sql;
    std::int32_t code;
    const char16_t* where;
  };
  const Case cases[] = {
      {u"CREATE TABLE U (A VARCHAR)", kErrDDLSizeParen, u"line 1, column 26"},
      {u"CREATE TABLE U (A INTEGER(10))", kErrDDLOptionSeparator, u"'10' found at line 1, column 27"},
      {u"CREATE TABLE U (A FOO)", kErrDDLUnknownType, u"'FOO' at line 1, column 19"},
      {u"CREATE TABLE U (A AUTOINCWORD(INTEGER))", kErrDDLAutoincOption, u"'INTEGER'"},
      {u"CREATE TABLE U (A AUTOINC(VARCHAR))", kErrDDLAutoincType, u"(VARCHAR)"},
      {u"CREATE TABLE U (A INTEGER DEFAULT 1 DEFAULT 2)", kErrDDLDefaultTwice, u"'A'"},
      {u"CREATE TABLE U (A INTEGER NOT 5)", kErrDDLNotNull, u"'5' found"},
      {u"CREATE TABLE U A INTEGER", kErrDDLLeftParen, u"'INTEGER' found"},
      {u"CREATE TABLE U (A INTEGER) x", kErrDDLTrailingToken, u"'x' found at line 1, column 28"},
      {u"CREATE TABLE U (A INTEGER,\n CONSTRAINT c UNIQUE (A))", kErrDDLUnknownType, u"line 2"},
      {u"CREATE TABLE U (A NUMERIC(x))", kErrDDLPrecision, u"'x'"},
      {u"CREATE TABLE U (A NUMERIC(3,2 x))", kErrDDLScaleEnd, u"'x'"},
      {u"CREATE TABLE U (A INTEGER, FOREIGN (A) REFERENCES T)", kErrDDLForeignKeyWord, u"'('"},
      {u"CREATE TABLE U (A INTEGER, FOREIGN KEY (A) REFERENCES T ON DELETE CASCADE "
       u"ON DELETE CASCADE)", kErrDDLForeignOnOther, u"'DELETE'"},
      {u"CREATE TABLE U (A INTEGER, FOREIGN KEY (A) REFERENCES T ON UPDATE SET x)",
       kErrDDLForeignSet, u"'x'"},
      {u"CREATE TABLE IF EXISTS U (A INTEGER)", kErrDDLCreateNotExists, u"NOT EXISTS"},
      {u"DROP TABLE T CASCADE x", kErrDDLTrailingToken, u"'x'"},
      {u"EMPTY TABLE IF T", kErrDDLEmptyExists, u"'T'"},
      {u"ALTER TABLE T ADD COLUMN C INTEGER", kErrDDLLeftParen, u"'C' found"},
      {u"ALTER TABLE T 5 (C INTEGER)", kErrDDLAlterActionWord, u"'5'"},
      {u"ALTER TABLE T SELECT", kErrDDLAlterAction, u"'SELECT'"},
      {u"ALTER TABLE T DROP CONSTRAINT c ,", kErrDDLConstraintCascade, u"','"},
      {u"ALTER TABLE T RENAME A B", kErrDDLRenameColumnTo, u"'B'"},
      {u"RENAME T U", kErrDDLRenameTableTo, u"'U'"},
      {u"CREATE INDEX I T (A)", kErrIndexOnWord, u"'T'"},
      {u"CREATE UNIQUE TABLE", kErrIndexWord, u"'TABLE'"},
      {u"DROP INDEX I", kErrDropIndexNoDot, u"line 1, column 12"},
      {u"START WORK", kErrStartWord, u"'WORK'"},
      {u"START", kErrStartEnd, u""},
      {u"CREATE DATABASE x", kErrCreateDatabaseWord, u"'x'"},
      {u"CREATE VIEW SELECT AS SELECT 1", kErrCreateViewName, u"'SELECT'"},
      {u"CREATE VIEW V AS SELECT * FROM T COMMENT 'c' x", kErrDDLTrailingToken, u"'x'"},
      {u"DROP VIEW V x", kErrDDLTrailingToken, u"'x'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.sql));
    std::u16string message;
    EXPECT_EQ(query_error_of([&] { exec(c.sql); }, &message), c.code) << utf16_to_utf8(message);
    EXPECT_NE(message.find(c.where), std::u16string::npos) << utf16_to_utf8(message);
    EXPECT_EQ(table_names(), std::vector<std::u16string>{u"T"});
    EXPECT_EQ(rows(u"T"), std::vector<std::string>{"1|a"});
  }
}

TEST_P(DataDefinitionQuery, AlterModifyRenameEmptyDropAndIndexStatements) {
  exec(u"CREATE TABLE T (A INTEGER, C VARCHAR(10) NOT NULL DEFAULT 'd')");
  exec(u"INSERT INTO T (A) VALUES (1)");
  exec(u"ALTER TABLE T MODIFY (C VARCHAR(40))");
  {
    auto t = table(u"T");
    t->Open();
    const TKVTAdvFieldDef& c = t->AdvFieldDefs().Items(1);
    EXPECT_EQ(c.Size, 40);
    EXPECT_TRUE(c.Required);
    EXPECT_EQ(c.DefaultValue.AsWideString(), u"d");
  }
  exec(u"ALTER TABLE T MODIFY COMMENT 'about'");
  exec(u"ALTER TABLE T RENAME COLUMN A TO B");
  exec(u"CREATE UNIQUE INDEX I ON T (B DESC, C NOCASE COLLATE x)");
  exec(u"CREATE INDEX IF NOT EXISTS i ON T (C)");
  EXPECT_EQ(index_names(u"T"), std::vector<std::u16string>{u"I"});
  exec(u"DROP INDEX T.I");
  exec(u"DROP INDEX IF EXISTS T.J");
  EXPECT_TRUE(index_names(u"T").empty());

  // Another cursor holds the table: each statement fails and changes
  // nothing.
  {
    TKVTSession& other = SessionList().OpenSession("Other");
    auto* other_db = new TKVTDatabase(&other);
    other_db->SetDatabaseName("D");
    other_db->SetInMemory(in_memory());
    if (!in_memory()) other_db->SetDatabaseFileNameAnsi(dir_.path("d.kvt"));
    other_db->Open();
    auto holder = table(u"T");
    holder->SetSessionName("Other");
    holder->Open();
    std::vector<const char16_t*> refused = {u"DROP TABLE T", u"EMPTY TABLE T",
                                            u"ALTER TABLE T ADD (X INTEGER)", u"RENAME T TO U"};
    // An in-memory table takes index changes while it is shared.
    if (!in_memory()) refused.push_back(u"CREATE INDEX J ON T (B)");
    for (const char16_t* sql : refused) {
      SCOPED_TRACE(utf16_to_utf8(sql));
      EXPECT_NE(query_error_of([&] { exec(sql); }), 0);
    }
  }
  EXPECT_EQ(rows(u"T"), std::vector<std::string>{"1|d"});
  EXPECT_TRUE(index_names(u"T").empty());

  // A unique index made by CREATE UNIQUE INDEX refuses a second value.
  exec(u"CREATE TABLE W (A INTEGER)");
  exec(u"CREATE UNIQUE INDEX WI ON W (A)");
  exec(u"INSERT INTO W VALUES (1)");
  EXPECT_NE(query_error_of([&] { exec(u"INSERT INTO W VALUES (1)"); }), 0);
  exec(u"DROP TABLE W");

  exec(u"RENAME TABLE T TO U");
  exec(u"RENAME U TO T");
  exec(u"EMPTY TABLE T");
  EXPECT_TRUE(rows(u"T").empty());
  EXPECT_EQ(query_error_of([&] { exec(u"EMPTY TABLE NOPE"); }), kErrDDLEmptyMissing);
  exec(u"EMPTY TABLE IF EXISTS NOPE");
  exec(u"DROP TABLE NOPE");  // a missing table is no error
  exec(u"DROP TABLE IF EXISTS T");
  EXPECT_TRUE(table_names().empty());
}

// EMPTY TABLE on a table that another table's foreign key references acts
// as DELETE of all its rows: refused with DELETE's error when the key has
// no delete action (nothing changes), else with the key's action. A child
// row that references nothing is kept in every case.
TEST_P(DataDefinitionQuery, EmptyTableOnAReferencedTableActsAsDelete) {
  struct Case {
    const char16_t* action;
    std::vector<std::string> parent_after, child_after;  // empty refusal: unchanged
    bool refused;
  };
  const std::vector<Case> cases = {
      {u"", {"1|a", "2|b"}, {"10|1", "11|2", "12|NULL"}, true},
      {u" ON DELETE CASCADE", {}, {"12|NULL"}, false},
      {u" ON DELETE SET NULL", {}, {"10|NULL", "11|NULL", "12|NULL"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.action));
    exec(u"CREATE TABLE P (ID INTEGER PRIMARY KEY, S VARCHAR(4))");
    exec(std::u16string(u"CREATE TABLE C (CID INTEGER PRIMARY KEY, PID INTEGER, "
                        u"FOREIGN KEY (PID) REFERENCES P") +
         c.action + u")");
    exec(u"INSERT INTO P VALUES (1, 'a'); INSERT INTO P VALUES (2, 'b'); "
         u"INSERT INTO C VALUES (10, 1); INSERT INTO C VALUES (11, 2); "
         u"INSERT INTO C VALUES (12, NULL)");
    if (c.refused) {
      std::u16string delete_text, empty_text;
      const std::int32_t delete_code =
          query_error_of([&] { exec(u"DELETE FROM P"); }, &delete_text);
      ASSERT_NE(delete_code, 0);
      EXPECT_EQ(query_error_of([&] { exec(u"EMPTY TABLE P"); }, &empty_text), delete_code);
      EXPECT_EQ(empty_text, delete_text);
    } else {
      exec(u"EMPTY TABLE P");
    }
    auto sorted = [&](const std::u16string& name) {
      std::vector<std::string> r = rows(name);
      std::sort(r.begin(), r.end());
      return r;
    };
    EXPECT_EQ(sorted(u"P"), c.parent_after);
    EXPECT_EQ(sorted(u"C"), c.child_after);
    exec(u"DROP TABLE C CASCADE");
    exec(u"DROP TABLE P");
  }
  // A key of a table on itself needs nothing beyond the table.
  exec(u"CREATE TABLE S (ID INTEGER PRIMARY KEY, UP INTEGER, FOREIGN KEY (UP) REFERENCES S)");
  exec(u"INSERT INTO S VALUES (1, NULL); INSERT INTO S VALUES (2, 1)");
  exec(u"EMPTY TABLE S");
  EXPECT_TRUE(rows(u"S").empty());
}

// An index made or dropped by its own statement stays through a later
// transaction's rollback, and the table takes rows, deletes and index
// changes after it; inside a transaction an index change is refused and
// the transaction's rows still roll back.
TEST_P(DataDefinitionQuery, IndexChangesSurviveALaterRollback) {
  exec(u"CREATE TABLE T (A INTEGER, B INTEGER)");
  exec(u"CREATE INDEX IB ON T (B)");
  exec(u"START TRANSACTION; INSERT INTO T VALUES (1, 8); ROLLBACK");
  exec(u"INSERT INTO T VALUES (2, 8)");
  q_.Close();
  q_.SQL().SetText(u"SELECT A FROM T WHERE B = 8");
  q_.Open();
  EXPECT_EQ(q_.RecordCount(), 1);
  q_.Close();
  exec(u"DROP INDEX T.IB");
  exec(u"START TRANSACTION; INSERT INTO T VALUES (3, 9); ROLLBACK");
  exec(u"CREATE UNIQUE INDEX IA ON T (A)");
  exec(u"EMPTY TABLE T");
  EXPECT_TRUE(rows(u"T").empty());

  exec(u"START TRANSACTION; INSERT INTO T VALUES (4, 4)");
  EXPECT_NE(query_error_of([&] { exec(u"CREATE INDEX IC ON T (B)"); }), 0);
  EXPECT_NE(query_error_of([&] { exec(u"DROP INDEX T.IA"); }), 0);
  exec(u"ROLLBACK");
  EXPECT_TRUE(rows(u"T").empty());
  EXPECT_EQ(index_names(u"T"), std::vector<std::u16string>{u"IA"});
  exec(u"INSERT INTO T VALUES (5, 5)");
  EXPECT_NE(query_error_of([&] { exec(u"INSERT INTO T VALUES (5, 6)"); }), 0);
  EXPECT_EQ(rows(u"T"), std::vector<std::string>{"5|5"});
}

// An index made, dropped or emptied is a complete change of its own: an
// insert refused afterwards, or a rolled back transaction, does not take
// its pages back, so the index can still be read and dropped. "!" marks a
// statement that is refused; each script leaves one row and the unique
// index WI, whose drop lets the refused value in.
TEST_P(DataDefinitionQuery, IndexChangesOutliveRefusedInsertsAndRollbacks) {
  const std::vector<std::vector<std::u16string>> scripts = {
      {u"INSERT INTO W VALUES (1)", u"CREATE UNIQUE INDEX WI ON W (A)",
       u"!INSERT INTO W VALUES (1)"},
      {u"CREATE UNIQUE INDEX WI ON W (A)", u"START TRANSACTION", u"INSERT INTO W VALUES (1)",
       u"!INSERT INTO W VALUES (1)", u"ROLLBACK", u"INSERT INTO W VALUES (1)"},
      {u"INSERT INTO W VALUES (1)", u"CREATE UNIQUE INDEX WX ON W (A)", u"DROP INDEX W.WX",
       u"CREATE UNIQUE INDEX WI ON W (A)", u"START TRANSACTION", u"INSERT INTO W VALUES (2)",
       u"!CREATE INDEX WY ON W (A)", u"ROLLBACK"},
  };
  int n = 0;
  for (const std::vector<std::u16string>& script : scripts) {
    SCOPED_TRACE(n++);
    exec(u"CREATE TABLE W (A INTEGER)");
    for (const std::u16string& line : script) {
      SCOPED_TRACE(utf16_to_utf8(line));
      const bool refused = line[0] == u'!';
      std::u16string message;
      const std::int32_t code =
          query_error_of([&] { exec(refused ? line.substr(1) : line); }, &message);
      EXPECT_EQ(code != 0, refused) << utf16_to_utf8(message);
    }
    EXPECT_EQ(rows(u"W"), std::vector<std::string>{"1"});
    std::u16string message;
    EXPECT_EQ(query_error_of([&] { exec(u"DROP INDEX W.WI"); }, &message), 0)
        << utf16_to_utf8(message);
    EXPECT_TRUE(index_names(u"W").empty());
    exec(u"INSERT INTO W VALUES (1)");
    EXPECT_EQ(rows(u"W"), (std::vector<std::string>{"1", "1"}));
    exec(u"DROP TABLE W");
  }
}

TEST_P(DataDefinitionQuery, TransactionsAndViews) {
  exec(u"CREATE TABLE A (X INTEGER)");
  exec(u"CREATE TABLE B (Y INTEGER)");
  exec(u"START TRANSACTION; INSERT INTO A VALUES (1); INSERT INTO B VALUES (2); ROLLBACK");
  EXPECT_TRUE(rows(u"A").empty());
  EXPECT_TRUE(rows(u"B").empty());
  exec(u"START TRANSACTION; INSERT INTO A VALUES (1)");
  exec(u"INSERT INTO B VALUES (2); COMMIT");
  EXPECT_EQ(rows(u"A"), std::vector<std::string>{"1"});
  EXPECT_EQ(rows(u"B"), std::vector<std::string>{"2"});

  exec(u"CREATE VIEW V (P, Q) AS SELECT X, \"a\"\"b\" FROM [A] WHERE X = 1 "
       u"WITH CHECK OPTION COMMENT 'all'");
  TKVTViewDef* view = db_->Handle()->FindView(u"V");
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->FSelectStatement, u"SELECT X , \"a\"\"b\" FROM [A] WHERE X = 1");
  EXPECT_TRUE(view->FWithCheckOption);
  EXPECT_EQ(view->FComment, u"all");
  // A view over one table reads its rows through SELECT and as a table.
  exec(u"INSERT INTO A VALUES (5); CREATE VIEW V2 AS SELECT X FROM A WHERE X > 2");
  q_.Close();
  q_.SQL().SetText(u"SELECT * FROM V2");
  q_.Open();
  EXPECT_EQ(q_.RecordCount(), 1);
  q_.Close();
  EXPECT_EQ(rows(u"V2"), std::vector<std::string>{"5"});
  // Through a view with CHECK OPTION whose condition is an expression, a
  // bulk update takes values the view still shows and refuses the others,
  // changing nothing.
  exec(u"INSERT INTO A VALUES (7); CREATE VIEW VC AS SELECT X FROM A WHERE X > 2 AND X < 9 "
       u"WITH CHECK OPTION");
  {
    auto vc = table(u"VC");
    vc->Open();
    TKVTVariant inside, outside;
    inside.SetAsInteger(8);
    outside.SetAsInteger(20);
    TKVTWideStringList names;
    names.Add(u"X");
    const TKVTVariant* in_values[] = {&inside};
    vc->UpdateVisibleRecords(names, in_values);
    const TKVTVariant* out_values[] = {&outside};
    EXPECT_EQ(query_error_of([&] { vc->UpdateVisibleRecords(names, out_values); }),
              kErrUpdateVisibleCheckOption);
    vc->Close();
  }
  EXPECT_EQ(rows(u"A"), (std::vector<std::string>{"1", "8", "8"}));
  exec(u"DROP VIEW VC");
  exec(u"DROP VIEW V2");
  exec(u"DROP VIEW V CASCADE");
  EXPECT_EQ(db_->Handle()->FindView(u"V"), nullptr);
  exec(u"DROP VIEW IF EXISTS V");
}

// The view text: each token written so that it lexes back to itself.
TEST(ViewTextRebuild, TokensLexBackToTheSameTokens) {
  const std::u16string source =
      u"SELECT [a]]b], `c``d`, \"e\"\"f\", 'g''h', :p, :`q r`, 1.5 FROM t";
  TKVTLexer lexer(source, nullptr);
  ASSERT_TRUE(lexer.GetNextCommand());
  std::vector<std::pair<TTokenType, std::u16string>> tokens;
  std::u16string rebuilt;
  TToken token;
  for (bool more = lexer.GetCurrentToken(token); more; more = lexer.GetNextToken(token)) {
    tokens.emplace_back(token.TokenType, std::u16string(token.Text));
    if (!rebuilt.empty()) rebuilt += u' ';
    rebuilt += TokenToSQLText(token);
  }
  TKVTLexer again(rebuilt, nullptr);
  ASSERT_TRUE(again.GetNextCommand());
  std::vector<std::pair<TTokenType, std::u16string>> relexed;
  for (bool more = again.GetCurrentToken(token); more; more = again.GetNextToken(token))
    relexed.emplace_back(token.TokenType, std::u16string(token.Text));
  EXPECT_EQ(relexed, tokens) << utf16_to_utf8(rebuilt);
}

// Bulk DELETE and UPDATE over rows with stored BLOB values: the stored
// values go with their rows, changed ones replace them, and the rows left
// keep theirs.
TEST_P(DataDefinitionQuery, BulkDeleteAndUpdateOfRowsWithBLOBs) {
  exec(u"CREATE TABLE P (ID INTEGER, B BLOB, M MEMO)");
  for (int i = 1; i <= 6; ++i) {
    const std::u16string n = utf8_to_utf16(std::to_string(i));
    exec(u"INSERT INTO P VALUES (" + n + u", 'b" + n + u"', 'm" + n + u"')");
  }
  exec(u"INSERT INTO P (ID) VALUES (7)");
  exec(u"UPDATE P SET ID = ID + 10 WHERE ID > 5");
  exec(u"UPDATE P SET M = 'new', B = 'nb' WHERE ID IN (2, 4)");
  exec(u"DELETE FROM P WHERE ID < 4");
  // Freed slots may take later rows: compared in sorted order.
  auto sorted_rows = [&] {
    std::vector<std::string> r = rows(u"P");
    std::sort(r.begin(), r.end());
    return r;
  };
  EXPECT_EQ(sorted_rows(), (std::vector<std::string>{"16|blob|m6", "17|NULL|NULL", "4|blob|new",
                                                     "5|blob|m5"}));
  exec(u"UPDATE P SET M = NULL WHERE ID > 10");
  exec(u"DELETE FROM P WHERE ID > 10");
  exec(u"INSERT INTO P VALUES (8, 'b8', 'm8')");
  EXPECT_EQ(sorted_rows(), (std::vector<std::string>{"4|blob|new", "5|blob|m5", "8|blob|m8"}));
  exec(u"DELETE FROM P");
  EXPECT_TRUE(rows(u"P").empty());
}

// A view reads through another view: its rows, a statement's conditions on
// them beside the views' own, and the column names the views give.
TEST_P(DataDefinitionQuery, ViewsOverViews) {
  exec(u"CREATE TABLE T (A INTEGER, B INTEGER)");
  exec(u"CREATE INDEX IX_A ON T (A)");
  exec(u"INSERT INTO T VALUES (1, 10); INSERT INTO T VALUES (2, 20); "
       u"INSERT INTO T VALUES (3, 30)");
  struct Case {
    const char16_t* sql;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {u"CREATE VIEW V AS SELECT A, B FROM T WHERE A > 1", {}},
      {u"CREATE VIEW V2 AS SELECT * FROM V", {}},
      {u"SELECT * FROM V2 ORDER BY A", {"2|20", "3|30"}},
      {u"SELECT B FROM V2 WHERE A = 3", {"30"}},
      {u"SELECT A FROM V2 WHERE A >= 2 AND A < 3", {"2"}},
      {u"CREATE VIEW V3 AS SELECT B FROM V2", {}},
      {u"SELECT * FROM V3 ORDER BY B", {"20", "30"}},
      // A statement's condition holds beside the views' own.
      {u"SELECT B FROM V WHERE B < 30", {"20"}},
      {u"SELECT B FROM V2 WHERE B < 30", {"20"}},
      {u"CREATE VIEW V4 AS SELECT B FROM V3 WHERE B < 30", {}},
      {u"SELECT * FROM V4", {"20"}},
      {u"UPDATE V SET B = B + 1 WHERE B < 30", {}},
      {u"DELETE FROM V2 WHERE B > 25", {}},
      {u"SELECT * FROM T ORDER BY A", {"1|10", "2|21"}},
      // Column names a view gives are the names its readers see.
      {u"CREATE VIEW VK (K, L) AS SELECT A, B FROM T", {}},
      {u"SELECT K FROM VK WHERE L > 10", {"2"}},
      {u"CREATE VIEW VK2 AS SELECT K FROM VK WHERE K < 3", {}},
      {u"SELECT * FROM VK2 ORDER BY K", {"1", "2"}},
      {u"CREATE VIEW VK3 (N) AS SELECT K FROM VK2", {}},
      {u"SELECT N FROM VK3 WHERE N > 1", {"2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.sql));
    std::vector<std::string> got;
    std::u16string message;
    EXPECT_EQ(query_error_of(
                  [&] {
                    q_.Close();
                    q_.SQL().SetText(c.sql);
                    if (c.rows.empty()) {
                      q_.ExecSQL();
                      return;
                    }
                    q_.Open();
                    for (q_.First(); !q_.Eof(); q_.Next()) {
                      std::string row;
                      for (std::int32_t i = 0; i < q_.FieldCount(); ++i) {
                        if (i > 0) row += '|';
                        row += utf16_to_utf8(q_.Fields(i).AsWideString());
                      }
                      got.push_back(row);
                    }
                  },
                  &message),
              0)
        << utf16_to_utf8(message);
    EXPECT_EQ(got, c.rows);
  }
  q_.Close();
  EXPECT_EQ(rows(u"V3"), std::vector<std::string>{"21"});
  EXPECT_EQ(rows(u"VK3"), (std::vector<std::string>{"1", "2"}));
  // More names than the query has columns: refused when created, with the
  // view's name and the two counts; no view is left behind.
  std::u16string message;
  EXPECT_EQ(query_error_of([&] { exec(u"CREATE VIEW VB (P, Q, R) AS SELECT A, B FROM T"); },
                           &message),
            12577);
  EXPECT_NE(message.find(u"view 'VB'. Invalid columns count specified ( 3 ), query returns 2"),
            std::u16string::npos)
      << utf16_to_utf8(message);
  EXPECT_EQ(db_->Handle()->FindView(u"VB"), nullptr);
}

// The rows of Sql run through Query, as "a|b|..." texts.
std::vector<std::string> query_rows(TKVTQuery& Query, const std::u16string& Sql) {
  Query.Close();
  Query.SQL().SetText(Sql);
  Query.Open();
  std::vector<std::string> got;
  for (Query.First(); !Query.Eof(); Query.Next()) {
    std::string row;
    for (std::int32_t i = 0; i < Query.FieldCount(); ++i) {
      if (i > 0) row += '|';
      row += utf16_to_utf8(Query.Fields(i).AsWideString());
    }
    got.push_back(row);
  }
  Query.Close();
  return got;
}

// Statements over views: a statement's condition holds beside the view's
// own (reads, aggregates, joins, views over views), UPDATE and DELETE
// reach only the view's rows, CHECK OPTION refuses what the view would not
// show, the names a view gives its columns are the ones its readers use,
// and the exported database replays to views with the same rows.
TEST_P(DataDefinitionQuery, StatementsOverViewsKeepTheViewsConditionAndNames) {
  exec(u"CREATE TABLE T (A INTEGER, B INTEGER, C VARCHAR(5))");
  exec(u"CREATE INDEX IX_TA ON T (A)");
  exec(u"CREATE TABLE U (A INTEGER, N VARCHAR(5))");
  exec(u"INSERT INTO T VALUES (5, 1, 'c'); INSERT INTO T VALUES (8, 2, 'c'); "
       u"INSERT INTO T VALUES (11, 1, 'c'); INSERT INTO T VALUES (12, 2, 'c'); "
       u"INSERT INTO T VALUES (15, 1, 'c'); INSERT INTO T VALUES (20, 2, 'c'); "
       u"INSERT INTO U VALUES (5, 'p'); INSERT INTO U VALUES (11, 'q'); "
       u"INSERT INTO U VALUES (15, 'r')");
  exec(u"CREATE VIEW VA AS SELECT * FROM T WHERE A > 10");
  exec(u"CREATE VIEW VN (K, L) AS SELECT A, B FROM T WHERE B = 1");
  exec(u"CREATE VIEW VV AS SELECT A, B FROM VA WHERE B = 2");
  exec(u"CREATE VIEW VC AS SELECT A, B FROM T WHERE A > 10 WITH CHECK OPTION");
  using Rows = std::vector<std::string>;
  struct Case {
    const char16_t* sql;
    Rows rows;               // a SELECT's rows in order
    std::int64_t affected;   // rows changed by any other statement
    std::int32_t code = 0;   // the error raised, -1: any error
  };
  const Case cases[] = {
      {u"SELECT A FROM VA ORDER BY A", {"11", "12", "15", "20"}, 0},
      {u"SELECT A FROM VA WHERE B = 1 ORDER BY A", {"11", "15"}, 0},
      {u"SELECT A FROM VA WHERE A < 13 ORDER BY A DESC", {"12", "11"}, 0},
      {u"SELECT COUNT(*), SUM(B) FROM VA WHERE B = 2", {"2|4"}, 0},
      {u"SELECT MAX(A) FROM VA WHERE B = 1", {"15"}, 0},
      {u"SELECT VA.A, U.N FROM VA INNER JOIN U ON VA.A = U.A WHERE VA.B = 1 ORDER BY VA.A",
       {"11|q", "15|r"}, 0},
      {u"SELECT U.N FROM U, VA WHERE U.A = VA.A AND VA.A < 12", {"q"}, 0},
      {u"SELECT A FROM VV ORDER BY A", {"12", "20"}, 0},
      {u"SELECT A FROM VV WHERE A < 15", {"12"}, 0},
      // The view's names: in the select list, WHERE, ORDER BY and SELECT *.
      {u"SELECT K, L FROM VN WHERE K > 10 ORDER BY K DESC", {"15|1", "11|1"}, 0},
      {u"SELECT * FROM VN ORDER BY L, K", {"5|1", "11|1", "15|1"}, 0},
      {u"SELECT L FROM VN WHERE A > 10", {}, 0, -1},
      // Changes reach only the view's rows.
      {u"UPDATE VA SET C = 'u' WHERE B = 1", {}, 2},
      {u"SELECT A FROM T WHERE C = 'u' ORDER BY A", {"11", "15"}, 0},
      {u"DELETE FROM VA WHERE B = 2 AND A < 15", {}, 1},
      {u"UPDATE VN SET L = 3 WHERE K < 10", {}, 1},
      {u"SELECT A, B FROM T ORDER BY A", {"5|3", "8|2", "11|1", "15|1", "20|2"}, 0},
      // CHECK OPTION holds a row to the view's condition, not the statement's.
      {u"UPDATE VC SET A = 2 WHERE A = 11", {}, 0, -1},
      {u"INSERT INTO VC (A, B) VALUES (1, 1)", {}, 0, -1},
      {u"UPDATE VC SET A = A + 1, B = 2 WHERE A = 15", {}, 1},
      {u"INSERT INTO VC (A, B) VALUES (30, 1)", {}, 1},
      {u"SELECT A, B FROM T ORDER BY A", {"5|3", "8|2", "11|1", "16|2", "20|2", "30|1"}, 0},
      // Column lists that do not fit the query.
      {u"CREATE VIEW VB (P, Q, R) AS SELECT A, B FROM T", {}, 0, 12577},
      {u"CREATE VIEW VB (P, P) AS SELECT A, B FROM T", {}, 0, 12609},
      {u"CREATE VIEW VB (B) AS SELECT A, B FROM T", {}, 0, 12609},
      {u"CREATE VIEW VB (P) AS SELECT A, B FROM T WHERE B = 1", {}, 0},
      {u"SELECT * FROM VB WHERE P > 11 ORDER BY P", {"30|1"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.sql));
    const std::u16string sql = c.sql;
    Rows got;
    std::int64_t affected = 0;
    std::u16string message;
    const std::int32_t code = query_error_of(
        [&] {
          if (sql.starts_with(u"SELECT"))
            got = query_rows(q_, sql);
          else
            affected = exec(sql);
        },
        &message);
    if (c.code == -1)
      EXPECT_NE(code, 0);
    else
      EXPECT_EQ(code, c.code) << utf16_to_utf8(message);
    EXPECT_EQ(got, c.rows);
    EXPECT_EQ(affected, c.affected);
  }
  // SELECT * names the view's columns; past its list they keep theirs.
  const auto field_names = [&](const std::u16string& view) {
    q_.Close();
    q_.SQL().SetText(u"SELECT * FROM " + view);
    q_.Open();
    std::vector<std::u16string> names;
    for (std::int32_t i = 0; i < q_.FieldCount(); ++i) names.push_back(q_.Fields(i).FieldName());
    q_.Close();
    return names;
  };
  EXPECT_EQ(field_names(u"VN"), (std::vector<std::u16string>{u"K", u"L"}));
  EXPECT_EQ(field_names(u"VB"), (std::vector<std::u16string>{u"P", u"B"}));

  // The exported database, replayed into an empty one, reads the same
  // rows through its views.
  const std::u16string script =
      db_->ExportDatabaseToSQL(true, false, true, false, true, true, false, true, true, true);
  TKVTQuery replay;
  replay_into_empty_database(replay, script);
  for (const char16_t* read :
       {u"SELECT * FROM VA ORDER BY A", u"SELECT * FROM VN ORDER BY K",
        u"SELECT K FROM VN WHERE L = 1 ORDER BY K", u"SELECT * FROM VV ORDER BY A",
        u"SELECT * FROM VC ORDER BY A", u"SELECT * FROM VB ORDER BY P"}) {
    SCOPED_TRACE(utf16_to_utf8(read));
    const Rows source = query_rows(q_, read);
    EXPECT_FALSE(source.empty());
    EXPECT_EQ(query_rows(replay, read), source);
  }
}

}  // namespace
}  // namespace data_definition_query_test
}  // namespace kvt

namespace kvt {
namespace data_definition_query_test {
namespace {

// Import from a table and from a query result (string fields become
// fixed-length CHAR of the same size), export with a create routine that
// raises, and a table saved to a file with each algorithm and loaded back.
TEST_P(DataDefinitionQuery, ImportExportAndTableFiles) {
  exec(u"CREATE TABLE S (ID INTEGER, NAME VARCHAR(12), B BLOB)");
  for (int i = 0; i < 30; ++i)
    exec(u"INSERT INTO S VALUES (" + utf8_to_utf16(std::to_string(i)) + u", 'n" +
         utf8_to_utf16(std::to_string(i)) + u"', 'bb')");
  const std::vector<std::string> source_rows = rows(u"S");

  auto from_table = table(u"S");
  auto copy = table(u"I1");
  std::u16string log;
  EXPECT_TRUE(copy->ImportTable(*from_table, log)) << utf16_to_utf8(log);
  EXPECT_EQ(rows(u"I1"), source_rows);

  q_.Close();
  q_.SQL().SetText(u"SELECT ID, NAME FROM S WHERE ID < 5");
  q_.Open();
  auto from_query = table(u"I2");
  EXPECT_TRUE(from_query->ImportTable(q_, log)) << utf16_to_utf8(log);
  q_.Close();
  EXPECT_EQ(rows(u"I2").size(), 5u);
  from_query->Open();
  EXPECT_EQ(from_query->GetFieldDefs()[1].DataType, ftFixedChar);
  EXPECT_EQ(from_query->GetFieldDefs()[1].Size, 12);
  from_query->Close();

  // An export whose create routine raises: one line, the source stays open.
  auto source = table(u"S");
  source->Open();
  auto dest = table(u"E");
  std::u16string export_log;
  EXPECT_FALSE(source->ExportTable(*dest, [] { throw EKVTException(1, u"no room"); }, export_log));
  EXPECT_EQ(std::count(export_log.begin(), export_log.end(), u'\n'), 1);
  EXPECT_TRUE(export_log.starts_with(u"Error exporting table. Cannot create table"));
  EXPECT_TRUE(source->Active());
  source->Close();

  if (!in_memory()) return;  // the table stream is the in-memory databases' format
  const std::string file = dir_.path("s.kvtt");
  for (TCompressionAlgorithm algorithm :
       {TCompressionAlgorithm::caNone, TCompressionAlgorithm::caZLIB,
        TCompressionAlgorithm::caBZIP, TCompressionAlgorithm::caPPM}) {
    SCOPED_TRACE(static_cast<int>(algorithm));
    table(u"S")->SaveTableToFile(file, algorithm, 5, 4096);
    exec(u"DROP TABLE S");
    auto loaded = table(u"");
    loaded->LoadTableFromFile(file);
    EXPECT_EQ(loaded->TableName(), u"S");
    EXPECT_EQ(rows(u"S"), source_rows);
  }
  // A damaged or cut file ends in an engine error and changes nothing;
  // a save that cannot finish leaves the previous file as it was.
  const std::vector<char> good = test::file_bytes(file);
  for (std::size_t cut : {good.size() / 2, std::size_t{7}}) {
    SCOPED_TRACE(cut);
    test::write_file(dir_.path("cut.kvtt"), std::string(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)));
    exec(u"DROP TABLE S");
    EXPECT_NE(query_error_of([&] { table(u"")->LoadTableFromFile(dir_.path("cut.kvtt")); }), 0);
    const std::vector<std::u16string> names = table_names();
    EXPECT_EQ(std::count(names.begin(), names.end(), u"S"), 0);
    table(u"")->LoadTableFromFile(file);
  }
  // The save of a table that is not there fails after the file was begun.
  EXPECT_NE(query_error_of([&] {
              table(u"NOPE")->SaveTableToFile(file, TCompressionAlgorithm::caNone, 0, 4096);
            }),
            0);
  EXPECT_EQ(test::file_bytes(file), good);
}

// CREATE and DROP DATABASE: a file with the stated page size, a word where
// the number belongs leaving the default, in-memory databases, and a drop
// refused while the database is open elsewhere.
TEST_P(DataDefinitionQuery, CreateAndDropDatabase) {
  if (in_memory()) {
    exec(u"CREATE DATABASE MEMORY M");
    exec(u"DROP DATABASE MEMORY M");
    return;
  }
  struct Case {
    std::u16string options;
    std::uint32_t page_size;
  };
  const Case cases[] = {{u"PAGESIZE 8192 MAXSESSIONSCOUNT 10", 8192}, {u"PAGESIZE big", 4096}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = dir_.path("n" + std::to_string(++n) + ".kvt");
    exec(u"CREATE DATABASE FILE '" + utf8_to_utf16(path) + u"' " + c.options);
    ASSERT_TRUE(std::filesystem::exists(path));
    const std::vector<char> bytes = test::file_bytes(path);
    ASSERT_GE(bytes.size(), kDBHeaderSize);
    const TKVTDBHeader header = decode_db_header(
        std::span<const std::uint8_t, kDBHeaderSize>(reinterpret_cast<const std::uint8_t*>(bytes.data()), kDBHeaderSize));
    EXPECT_EQ(header.PageSize, c.page_size);
    auto* db = new TKVTDatabase(&session_);
    db->SetDatabaseName("N" + std::to_string(n));
    db->SetDatabaseFileNameAnsi(path);
    db->Open();
    // Open here: the drop is refused and the file stays.
    EXPECT_EQ(query_error_of([&] { exec(u"DROP DATABASE FILE '" + utf8_to_utf16(path) + u"'"); }),
              12166);
    EXPECT_TRUE(std::filesystem::exists(path));
    db->Close();
    exec(u"DROP DATABASE FILE '" + utf8_to_utf16(path) + u"'");
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

}  // namespace
}  // namespace data_definition_query_test
}  // namespace kvt

namespace kvt {
namespace data_definition_query_test {
namespace {

// The database component's table streams: all tables out and back in; a
// list naming a missing table writes nothing.
TEST_P(DataDefinitionQuery, DatabaseTableStreamsRoundTrip) {
  if (!in_memory()) return;  // the table stream is the in-memory databases' format
  exec(u"CREATE TABLE A (X INTEGER, S VARCHAR(5)); CREATE TABLE B (Y INTEGER)");
  exec(u"INSERT INTO A VALUES (1, 'a'); INSERT INTO A VALUES (2, 'b'); INSERT INTO B VALUES (3)");
  TKVTMemoryStream stream;
  db_->SaveAllTablesToStream(stream, TCompressionAlgorithm::caZLIB, 5, 4096);
  exec(u"DROP TABLE A; DROP TABLE B");
  stream.SetPosition(0);
  db_->LoadAllTablesFromStream(stream);
  EXPECT_EQ(rows(u"A"), (std::vector<std::string>{"1|a", "2|b"}));
  EXPECT_EQ(rows(u"B"), std::vector<std::string>{"3"});

  TKVTWideStringList list;
  list.Add(u"A");
  list.Add(u"NOPE");
  TKVTMemoryStream refused;
  EXPECT_NE(query_error_of([&] {
              db_->SaveTablesToStream(&list, refused, TCompressionAlgorithm::caNone, 0, 4096);
            }),
            0);
  EXPECT_EQ(refused.StreamSize(), 0);
}

}  // namespace
}  // namespace data_definition_query_test
}  // namespace kvt

namespace kvt {
namespace data_definition_query_test {
namespace {

// A database with a column of every type, indexes, constraints, foreign
// keys and views, exported as an SQL script and run through a query
// component into an empty database, exports to the same script again (the
// definitions, generated index names and rows, BLOBs with zero bytes and
// wide memos included), reads its views and goes on with its
// autoincrement sequence.
TEST_P(DataDefinitionQuery, ExportedScriptRebuildsTheDatabase) {
  exec(u"CREATE TABLE P (ID AUTOINC, "
       u"C_CHAR CHAR(4), C_STR VARCHAR(20) NOT NULL DEFAULT 'd''x', C_WCHAR WIDECHAR(5), "
       u"C_WSTR WIDESTRING(10), C_SMALL SMALLINT, C_INT INTEGER MINVALUE -5 MAXVALUE 1000, "
       u"C_LARGE LARGEINT, C_WORD WORD, C_SHORT SHORTINT, C_BYTE BYTE, C_CARD CARDINAL, "
       u"C_DBL DOUBLE, C_SGL SINGLE, C_EXT EXTENDED, C_BOOL BOOLEAN, C_CUR CURRENCY, "
       u"C_DATE DATE, C_TIME TIME, C_DT DATETIME, C_TS TIMESTAMP, C_BLOB BLOB, C_MEMO MEMO, "
       u"C_WMEMO WIDEMEMO, C_FMEMO FORMATTEDMEMO, C_GRAPH GRAPHIC, C_BYTES BYTES(4), "
       u"C_VBYTES VARBYTES(8), C_GUID GUID, PRIMARY KEY (ID)) COMMENT 'all types'");
  exec(u"CREATE UNIQUE INDEX P_STR ON P (C_STR DESC)");
  exec(u"CREATE INDEX P_INT_DATE ON P (C_INT, C_DATE)");
  exec(u"CREATE TABLE K (KID INTEGER NOT NULL, PID INTEGER, NOTE VARCHAR(10) UNIQUE, "
       u"PRIMARY KEY (KID), CONSTRAINT FK_K_P FOREIGN KEY (PID) REFERENCES P ON DELETE CASCADE)");
  exec(u"INSERT INTO P (C_CHAR, C_STR, C_WCHAR, C_WSTR, C_SMALL, C_INT, C_LARGE, C_WORD, "
       u"C_SHORT, C_BYTE, C_CARD, C_DBL, C_SGL, C_EXT, C_BOOL, C_CUR, C_DATE, C_TIME, C_DT, "
       u"C_TS, C_BLOB, C_MEMO, C_WMEMO, C_FMEMO, C_GRAPH, C_BYTES, C_VBYTES, C_GUID) VALUES "
       u"('ab', 'O''Brien', 'wc', 'ws', -3, 7, 9000000000, 65000, -7, 200, 4000000000, 1.5, "
       u"0.25, -2.5e10, TRUE, 12.34, TODATE('3/5/2020 0:0:0:0','M/D/YYYY H24:N:S:Z'), "
       u"TODATE('12/30/1899 10:7:0:250','M/D/YYYY H24:N:S:Z'), "
       u"TODATE('3/5/2020 10:7:0:250','M/D/YYYY H24:N:S:Z'), "
       u"TODATE('3/5/2020 23:59:59:999','M/D/YYYY H24:N:S:Z'), TOBLOB('AAECAw==',MIME64), 'memo', "
       u"'wide memo', 'formatted', 'picture', 'abcd', 'vb', "
       u"'{01234567-89AB-CDEF-0123-456789ABCDEF}')");
  exec(u"INSERT INTO P (C_STR, C_INT) VALUES ('second', -5)");
  exec(u"INSERT INTO K VALUES (1, 1, 'one'); INSERT INTO K VALUES (2, 2, NULL)");
  exec(u"CREATE VIEW V_P (N, S) AS SELECT ID, C_STR FROM P WHERE C_INT > 0 "
       u"WITH CHECK OPTION COMMENT 'positive'");
  exec(u"CREATE VIEW V_K AS SELECT KID FROM K WHERE NOTE = \"one\"");

  const std::u16string script =
      db_->ExportDatabaseToSQL(true, false, true, false, true, true, false, true, true, true);
  // Views come last, from their stored definitions.
  const std::size_t view_at = script.find(u"CREATE VIEW V_P (N, S) AS\r\n");
  ASSERT_NE(view_at, std::u16string::npos) << utf16_to_utf8(script);
  EXPECT_GT(view_at, script.find(u"FOREIGN KEY"));
  EXPECT_NE(script.find(u"SELECT ID , C_STR FROM P WHERE C_INT > 0\r\nWITH CHECK OPTION "
                        u"COMMENT 'positive';\r\n"),
            std::u16string::npos);
  // A BLOB keeps its zero bytes.
  EXPECT_NE(script.find(u"TOBLOB ('AAECAw==',MIME64)"), std::u16string::npos) << utf16_to_utf8(script);
  // Without ExportViews they are left out.
  EXPECT_EQ(db_->ExportDatabaseToSQL(true, false, true, false, true, true, false, true, true,
                                     false)
                .find(u"VIEW"),
            std::u16string::npos);
  // The table export of a view gives its statement alone.
  EXPECT_EQ(table(u"V_K")->ExportTableToSQL(true, true, true, true, true, true, true, true),
            u"DROP VIEW [V_K] CASCADE;\r\n\r\nCREATE VIEW [V_K] AS\r\n"
            u"SELECT KID FROM K WHERE NOTE = \"one\"\r\n;\r\n");

  // The replay into an empty database of the same kind.
  TKVTQuery replay;
  TKVTDatabase* target = replay_into_empty_database(replay, script);

  const std::u16string again =
      target->ExportDatabaseToSQL(true, false, true, false, true, true, false, true, true, true);
  EXPECT_EQ(utf16_to_utf8(again), utf16_to_utf8(script));
  replay.Close();
  replay.SQL().SetText(u"SELECT * FROM V_P");
  replay.Open();
  EXPECT_EQ(replay.RecordCount(), 1);
  replay.Close();
  // The autoincrement sequence goes on after the replayed rows.
  replay.SQL().SetText(u"INSERT INTO P (C_STR) VALUES ('third')");
  replay.ExecSQL();
  replay.SQL().SetText(u"SELECT ID FROM P WHERE C_STR = 'third'");
  replay.Open();
  EXPECT_EQ(replay.Fields(0).AsInteger(), 3);
  replay.Close();
}

}  // namespace
}  // namespace data_definition_query_test
}  // namespace kvt

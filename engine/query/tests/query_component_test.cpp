// The query component: its parameter list read from the SQL text (one per
// distinct name, "?" rewritten, text being typed), the binding of each
// parameter type, preparing and running against a database, wrong SQL
// failing with its code while database and query stay usable, and a query
// that keeps its statements outliving its session or database.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/components/KVTSessionList.h"
#include "engine/components/KVTTable.h"
#include "engine/components/tests/component_test_util.h"
#include "engine/foundation/KVTSQLParams.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/query/KVTQuery.h"
#include "engine/tables/KVTLocalSession.h"
#include "engine/query/query_params.h"
#include "engine/query/tests/query_test_util.h"
#include "engine/sql/KVTLocalSQLProcessor.h"
#include "engine/sql/KVTSQLSelect.h"
#include "engine/sql/tests/sql_test_commands.h"
#include "engine/tables/KVTLocalCursor.h"

namespace kvt {
namespace query_component_test {
namespace {

std::vector<std::u16string> names_of(dbf::Params& p) {
  std::vector<std::u16string> names;
  for (std::int32_t i = 0; i < p.Count(); ++i) names.push_back(p.Items(i).Name());
  return names;
}

TEST(QueryParams, OneParameterPerDistinctNameInOrderOfFirstAppearance) {
  struct Case {
    std::u16string sql;
    std::vector<std::u16string> names;
  };
  const std::vector<Case> cases = {
      {u"SELECT * FROM t WHERE a = :a AND b = :B OR c = :A AND d = :c", {u"a", u"B", u"c"}},
      {u"SELECT ':x', [:y] FROM t WHERE a = :z", {u"z"}},
      {u"UPDATE t SET a = :v; DELETE FROM t WHERE b = :w OR c = :V", {u"v", u"w"}},
      {u"SELECT 1", {}},
      // Texts being typed: the parameters before the fault, no exception.
      {u"SELECT :a, :b FROM t WHERE n = 'abc", {u"a", u"b"}},
      {u"SELECT :a FROM t WHERE (n = :b", {u"a", u"b"}},
      {u"SELECT :a; SELECT :b, 12x", {u"a", u"b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.sql));
    EXPECT_EQ(ParamNamesOfSQL(c.sql), c.names);
  }
}

class QueryTest : public test::ComponentTest {
 protected:
  QueryTest() {
    db_ = new TKVTDatabase(&session_);
    db_->SetDatabaseName("M");
    db_->SetInMemory(true);
    db_->CreateDatabase();
    q_.SetSessionName("Work");
    q_.SetInMemory(true);
    q_.SetDatabaseName("M");
  }
  test::TempFolder dir_{"query"};
  TKVTSession& session_ = SessionList().OpenSession("Work");
  TKVTDatabase* db_;
  TKVTQuery q_;
};

TEST_F(QueryTest, TextChangesRebuildParamsKeepValuesAndRewritePositionalOnes) {
  q_.SQL().SetText(u"SELECT * FROM t WHERE a = :a AND b = :b");
  q_.ParamByName(u"A").SetAsInteger(5);
  q_.SQL().SetText(u"SELECT * FROM t WHERE b = :b AND c = :c AND a = :a");
  EXPECT_EQ(names_of(q_.Params()), (std::vector<std::u16string>{u"b", u"c", u"a"}));
  EXPECT_EQ(q_.ParamByName(u"a").Value().AsInt64(), 5);
  EXPECT_TRUE(q_.ParamByName(u"c").IsNull());
  EXPECT_NE(test::db_error_of([&] { q_.ParamByName(u"d"); }).find(u"Parameter 'd' not found"),
            std::u16string::npos);

  q_.SQL().SetText(u"SELECT * FROM t WHERE a = ? AND b = '?' AND c = ?");
  EXPECT_EQ(names_of(q_.Params()),
            (std::vector<std::u16string>{u"KVT_MS_Param0", u"KVT_MS_Param1"}));
  EXPECT_NE(q_.Text().find(u"c = :KVT_MS_Param1"), std::u16string::npos);
  EXPECT_NE(q_.Text().find(u"b = \"?\""), std::u16string::npos) << utf16_to_utf8(q_.Text());

  // Without ParamCheck the list stays.
  q_.SetParamCheck(false);
  q_.SQL().SetText(u"SELECT :other");
  EXPECT_EQ(q_.ParamCount(), 2);
  // Still typing: no exception, the names so far.
  q_.SetParamCheck(true);
  q_.SQL().SetText(u"SELECT * FROM t WHERE a = :a AND n = 'unfinish");
  EXPECT_EQ(names_of(q_.Params()), (std::vector<std::u16string>{u"a"}));
}

TEST(QueryParams, EachTypeIsBoundAsTheEngineValueOfItsKind) {
  dbf::Params p;
  p.CreateParam(ftUnknown, u"i").SetAsInteger(-7);
  p.CreateParam(ftUnknown, u"l").SetAsLargeInt(1LL << 40);
  p.CreateParam(ftUnknown, u"f").SetAsFloat(2.5);
  p.CreateParam(ftUnknown, u"s").SetAsString("abc");
  p.CreateParam(ftUnknown, u"w").SetAsWideString(u"\u00e4\u00f6");
  p.CreateParam(ftUnknown, u"d").SetAsDateTime(45000.5);
  p.CreateParam(ftUnknown, u"b").SetAsBlob(std::string("\0\1\2", 3));
  p.CreateParam(ftUnknown, u"e").SetAsBlob("");
  p.CreateParam(ftUnknown, u"n").SetNull(ftInteger);
  p.CreateParam(ftInteger, u"u");  // never given a value
  TKVTSQLParams out;
  out.AddCreated()->SetName(u"old");
  BindParams(p, out);
  ASSERT_EQ(out.Count(), p.Count());
  for (std::int32_t i = 0; i < out.Count(); ++i) EXPECT_EQ(out.Items(i)->Name(), p.Items(i).Name());
  EXPECT_EQ(out.Items(0)->AsInteger(), -7);
  EXPECT_EQ(out.Items(1)->AsInt64(), 1LL << 40);
  EXPECT_DOUBLE_EQ(out.Items(2)->AsDouble(), 2.5);
  EXPECT_EQ(out.Items(3)->AsString(), "abc");
  EXPECT_EQ(out.Items(4)->AsWideString(), u"\u00e4\u00f6");
  EXPECT_DOUBLE_EQ(out.Items(5)->AsTDateTime(), 45000.5);
  EXPECT_EQ(out.Items(6)->DataType(), bftBlob);
  ASSERT_EQ(out.Items(6)->DataSize(), 3);
  EXPECT_EQ(std::memcmp(out.Items(6)->PData(), "\0\1\2", 3), 0);
  EXPECT_TRUE(out.Items(7)->IsNull());
  EXPECT_EQ(out.Items(7)->DataType(), bftBlob);
  EXPECT_TRUE(out.Items(8)->IsNull());
  EXPECT_TRUE(out.Items(9)->IsNull());
}

// Wrong SQL fails with the dispatch's code; the query and its database stay
// usable (a later text runs into its own result).
TEST_F(QueryTest, WrongSQLFailsWithItsCodeAndLeavesQueryAndDatabaseUsable) {
  struct Case {
    std::u16string sql;
    std::int32_t code;
  };
  const std::vector<Case> cases = {
      {u"WHERE a = 1", kErrSQLReservedWordNoStatement},
      {u"foo bar", kErrSQLNoStatement},
      {u"CREATE TRIGGER x", kErrSQLCreateObjectType},
      {u"SELECT 1; DROP", kErrSelectFromExpected},  // the first statement stops the run
      {u"COMMIT", kErrCommitNoTransaction},
      {u"SELECT 'unfinished", 30061},
  };
  EXPECT_EQ(q_.RowsAffected(), -1);
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.sql));
    q_.SQL().SetText(c.sql);
    EXPECT_EQ(test::code_of([&] { q_.ExecSQL(); }), c.code);
    EXPECT_FALSE(q_.Prepared());
    EXPECT_EQ(q_.DBFlags(), 0u);
    EXPECT_EQ(test::code_of([&] { q_.Open(); }), c.code);
    EXPECT_FALSE(q_.Active());
    EXPECT_EQ(q_.DBFlags(), 0u);
  }
  // The database still serves a table.
  db_->Open();
  test::create_rows(*db_, u"T", test::sample_rows());
  EXPECT_EQ(test::read_rows(*db_, u"T").size(), test::sample_rows().size());
}

TEST_F(QueryTest, PreparedQueryKeepsItsHandleAndBindsBeforeEachRun) {
  q_.SQL().SetText(u"INSERT INTO t VALUES (:a, :b)");
  q_.ParamByName(u"a").SetAsInteger(1);
  q_.ParamByName(u"b").SetAsWideString(u"x");
  q_.Prepare();
  ASSERT_TRUE(q_.Prepared());
  TKVTLocalSQLProcessor* handle = q_.StmtHandle();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->FDefaultDatabaseParams.DatabaseName, "M");
  EXPECT_TRUE(handle->FDefaultDatabaseParams.InMemory);
  // The run fails (no table t), after binding.
  EXPECT_EQ(test::code_of([&] { q_.ExecSQL(); }), kErrCursorTableDoesNotExist);
  // Still prepared (reason 1 held), with the values bound in order.
  ASSERT_EQ(q_.StmtHandle(), handle);
  ASSERT_EQ(handle->SQLParams().Count(), 2);
  EXPECT_EQ(handle->SQLParams().Items(0)->AsInteger(), 1);
  EXPECT_EQ(handle->SQLParams().Items(1)->AsWideString(), u"x");
  q_.ParamByName(u"a").Clear();
  EXPECT_EQ(test::code_of([&] { q_.ExecSQL(); }), kErrCursorTableDoesNotExist);
  EXPECT_TRUE(handle->SQLParams().Items(0)->IsNull());
  // A new text disconnects and unprepares.
  q_.SQL().SetText(u"COMMIT");
  EXPECT_FALSE(q_.Prepared());
  EXPECT_EQ(q_.StmtHandle(), nullptr);
  EXPECT_EQ(q_.DBFlags(), 0u);
  // Empty text.
  q_.SQL().Clear();
  EXPECT_EQ(test::code_of([&] { q_.ExecSQL(); }), kErrQueryNoSQL);
  EXPECT_EQ(test::code_of([&] { q_.Prepare(); }), kErrQueryPrepareNoSQL);
  EXPECT_EQ(q_.DBFlags(), 0u);
}

// A query whose statements are the counting test statements.
class CountingQuery : public TKVTQuery {
 public:
  test::RunLog* log = nullptr;  // the last handle's

 protected:
  std::unique_ptr<TKVTLocalSQLProcessor> NewStatementHandle() override {
    auto handle = std::make_unique<test::TestProcessor>(this);
    log = &handle->log;
    return handle;
  }
};

// Open on statements that return no rows runs them and then fails with
// 20001; the rows affected survive unpreparing; before any run they are -1.
TEST_F(QueryTest, OpenWithoutRowsRunsTheStatementsAndRowsAffectedSurvive) {
  CountingQuery q;
  q.SetSessionName("Work");
  q.SetInMemory(true);
  q.SetDatabaseName("M");
  q.SQL().SetText(u"INSERT 2; INSERT 5");
  EXPECT_EQ(q.RowsAffected(), -1);
  EXPECT_EQ(test::code_of([&] { q.Open(); }), kErrDataSetNoHandle);
  ASSERT_NE(q.log, nullptr);
  EXPECT_FALSE(q.Active());
  EXPECT_FALSE(q.Prepared());
  EXPECT_EQ(q.DBFlags(), 0u);
  EXPECT_EQ(q.RowsAffected(), 7);

  q.SQL().SetText(u"INSERT 4");
  q.ExecSQL();
  EXPECT_FALSE(q.Prepared());
  EXPECT_EQ(q.RowsAffected(), 4);

  // Prepared explicitly with a parameter: the handle and its parsed
  // statements stay across runs, which take the new values.
  q.SQL().SetText(u"INSERT 1 :a; INSERT 10 :a");
  q.ParamByName(u"a").SetAsInteger(1);
  q.Prepare();
  TKVTLocalSQLProcessor* handle = q.StmtHandle();
  q.ExecSQL();
  q.ParamByName(u"a").SetAsInteger(2);
  q.ExecSQL();
  EXPECT_EQ(q.StmtHandle(), handle);
  EXPECT_EQ(q.log->starts.size(), 2u);
  EXPECT_EQ(q.log->reopens, 2);
  EXPECT_EQ(q.log->param_updates, 2);
  EXPECT_EQ(q.RowsAffected(), 11);
  q.UnPrepare();
  EXPECT_EQ(q.RowsAffected(), 11);
  EXPECT_EQ(q.DBFlags(), 0u);
}

// Unbound parameters take the values of the master's current record before
// each run; bound ones keep their own.
TEST_F(QueryTest, MasterRecordSuppliesUnboundParameters) {
  db_->Open();
  test::create_rows(*db_, u"T", test::sample_rows());
  TKVTTable master;
  master.SetSessionName("Work");
  master.SetInMemory(true);
  master.SetDatabaseName("M");
  master.SetTableName(u"T");
  master.Open();
  dbf::DataSource source;
  source.SetDataSet(&master);
  CountingQuery q;
  q.SetSessionName("Work");
  q.SetInMemory(true);
  q.SetDatabaseName("M");
  q.SQL().SetText(u"INSERT 1 :id; INSERT 1 :NAME; INSERT 1 :own");
  q.SetDataSource(&source);
  q.ParamByName(u"own").SetAsInteger(42);
  q.Prepare();
  for (int step = 0; step < 2; ++step) {
    q.ExecSQL();
    const TKVTSQLParams& bound = q.StmtHandle()->SQLParams();
    ASSERT_EQ(bound.Count(), 3);
    EXPECT_EQ(bound.Items(0)->AsVariant(), master.FieldByName(u"ID").Value());
    EXPECT_EQ(bound.Items(1)->AsWideString(), master.FieldByName(u"NAME").Value().AsWideString());
    EXPECT_EQ(bound.Items(2)->AsInteger(), 42);
    EXPECT_FALSE(q.ParamByName(u"id").Bound());
    master.Next();
  }
  std::vector<dbf::Field*> masters, details;
  q.GetDetailLinkFields(masters, details);
  EXPECT_EQ(masters,
            (std::vector<dbf::Field*>{&master.FieldByName(u"ID"), &master.FieldByName(u"NAME")}));
  EXPECT_TRUE(details.empty());
  q.UnPrepare();
}

TEST_F(QueryTest, BlockedExecutionAndCircularMasterAreRefused) {
  q_.SQL().SetText(u"COMMIT");
  db_->BeforeExecuteSQL = [](dbf::Component*, bool& Abort) { Abort = true; };
  EXPECT_NE(test::db_error_of([&] { q_.ExecSQL(); })
                .find(u"Execute SQL script is blocked by database event"),
            std::u16string::npos);
  EXPECT_EQ(q_.DBFlags(), 0u);
  dbf::DataSource own;
  own.SetDataSet(&q_);
  EXPECT_NE(test::db_error_of([&] { q_.SetDataSource(&own); })
                .find(u"Circular datalinks are not allowed"),
            std::u16string::npos);
  EXPECT_EQ(q_.DataSource(), nullptr);
}

}  // namespace
}  // namespace query_component_test
}  // namespace kvt

namespace kvt {
namespace query_component_test {
namespace {

// A live result that shows some columns of a table under their select
// names is a projection of the table's cursor, and the query takes that
// flag from its result cursor; a live result showing the table as it is,
// or a copied result, is none. Closing clears the flag.
TEST_F(QueryTest, ProjectionFlagIsTheResultCursors) {
  db_->Open();
  test::create_rows(*db_, u"T", test::sample_rows());
  struct Case {
    std::u16string sql;
    bool live, projection;
  };
  const Case cases[] = {
      {u"SELECT NAME AS N, ID FROM T", true, true},
      {u"SELECT * FROM T", true, false},
      {u"SELECT NAME AS N, ID FROM T", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.sql) + (c.live ? " live" : " copied"));
    q_.SQL().SetText(c.sql);
    q_.SetRequestLive(c.live);
    q_.Open();
    ASSERT_NE(q_.Handle(), nullptr);
    EXPECT_EQ(q_.Handle()->FIsProjectionSet, c.projection);
    EXPECT_EQ(q_.IsProjectionSet(), c.projection);
    EXPECT_EQ(q_.RecordCount(), 3);
    q_.Close();
    EXPECT_FALSE(q_.IsProjectionSet());
  }
}

// A prepared query run again fills the temporary table of its last run's
// rows again, and the rows are always the run's own: with new values,
// after rows were added to the table, with a Filter the query set on its
// result in between (the table is made anew then) and without it again.
TEST_F(QueryTest, RerunFillsTheLastRunsResultTableAgain) {
  db_->Open();
  test::create_rows(*db_, u"T", {{5, u"e", ""}, {1, u"a", ""}, {4, u"d", ""}, {2, u"b", ""}});
  q_.SQL().SetText(u"SELECT TOP 2 ID, NAME FROM T WHERE ID > :a ORDER BY ID");
  q_.Prepare();
  std::u16string table;
  const auto run = [&](std::int32_t a) {
    q_.ParamByName(u"a").SetAsInteger(a);
    q_.Open();
    table = q_.Handle()->FTableName;
    std::vector<std::string> out;
    for (q_.First(); !q_.Eof(); q_.Next())
      out.push_back(std::to_string(q_.FieldByName(u"ID").AsInteger()) +
                    utf16_to_utf8(q_.FieldByName(u"NAME").AsWideString()));
    q_.Close();
    return out;
  };
  using Rows = std::vector<std::string>;
  EXPECT_EQ(run(0), (Rows{"1a", "2b"}));
  const std::u16string first = table;
  EXPECT_EQ(run(1), (Rows{"2b", "4d"}));
  EXPECT_EQ(table, first);
  TKVTQuery insert;
  insert.SetSessionName("Work");
  insert.SetInMemory(true);
  insert.SetDatabaseName("M");
  insert.SQL().SetText(u"INSERT INTO T (ID, NAME) VALUES (3, 'c')");
  insert.ExecSQL();
  EXPECT_EQ(run(1), (Rows{"2b", "3c"}));
  EXPECT_EQ(table, first);
  q_.SetFilter(u"ID = 2");
  q_.SetFiltered(true);
  EXPECT_EQ(run(0), (Rows{"2b"}));
  q_.SetFiltered(false);
  EXPECT_EQ(run(0), (Rows{"1a", "2b"}));
  EXPECT_EQ(run(3), (Rows{"4d", "5e"}));
}

// A Filter with sub-queries reads the tables of the query's own database,
// whether the query's rows are its table's, read live, or were copied into
// a temporary table of another session; memory and disk databases.
class QueryFilter : public test::QueryDatabaseTest, public ::testing::WithParamInterface<bool> {
 protected:
  QueryFilter() : QueryDatabaseTest("query_filter") { open_database(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, QueryFilter, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Memory" : "Disk"; });

TEST_P(QueryFilter, SubQueriesReadTheQuerysDatabaseAlsoOverCopiedRows) {
  test::create_rows(*db_, u"T", {{3, u"c", ""}, {1, u"a", ""}, {6, u"f", ""},
                                 {2, u"b", ""}, {5, u"e", ""}, {4, u"d", ""}});
  test::create_rows(*db_, u"U", {{9, u"x", ""}, {2, u"y", ""}, {4, u"z", ""}});
  struct Query {
    const char16_t* sql;
    bool live;    // RequestLive
    bool copied;  // the rows are in a temporary table
    std::int64_t min_id;
  };
  const Query queries[] = {
      {u"SELECT * FROM T", true, false, 1},
      {u"SELECT * FROM T", false, true, 1},
      {u"SELECT ID, NAME FROM T WHERE ID > 1 ORDER BY NAME DESC", true, true, 2},
  };
  struct Filter {
    const char16_t* text;
    std::vector<std::int64_t> ids;  // sorted; the rows of ID 1 .. 6
  };
  const Filter filters[] = {
      {u"ID IN (SELECT ID FROM U)", {2, 4}},
      {u"NOT EXISTS (SELECT * FROM U WHERE ID > 5) OR ID = 1", {1}},
      {u"ID >= ALL (SELECT ID FROM U WHERE ID < 5)", {4, 5, 6}},
  };
  for (const Query& query : queries) {
    for (const Filter& filter : filters) {
      SCOPED_TRACE(utf16_to_utf8(query.sql) + (query.live ? " live, " : " copied, ") +
                   utf16_to_utf8(filter.text));
      q_.Close();
      q_.SQL().SetText(query.sql);
      q_.SetRequestLive(query.live);
      q_.SetFilter(filter.text);
      q_.SetFiltered(true);
      std::u16string message;
      ASSERT_EQ(test::query_error_of([&] { q_.Open(); }, &message), 0) << utf16_to_utf8(message);
      ASSERT_NE(q_.Handle(), nullptr);
      EXPECT_EQ(q_.Handle()->FTemporary, query.copied);
      std::vector<std::int64_t> ids;
      for (q_.First(); !q_.Eof(); q_.Next()) ids.push_back(q_.FieldByName(u"ID").AsInteger());
      std::sort(ids.begin(), ids.end());
      std::vector<std::int64_t> expected = filter.ids;
      std::erase_if(expected, [&](std::int64_t id) { return id < query.min_id; });
      EXPECT_EQ(ids, expected);
    }
  }
  q_.Close();
}

}  // namespace
}  // namespace query_component_test
}  // namespace kvt

namespace kvt {
namespace query_component_test {
namespace {

// A query keeps its prepared statements, their result cursor and the
// temporary database of its copied rows between runs. Whatever goes first,
// the session closing, its database closing or being freed, or the query
// itself, nothing is touched after it was freed; a query whose database
// went away reports that on its next open or opens again. Memory and disk
// databases.
class QueryOutlived : public test::QueryDatabaseTest, public ::testing::WithParamInterface<bool> {
 protected:
  QueryOutlived() : QueryDatabaseTest("query_outlived") {}
};

INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, QueryOutlived, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Memory" : "Disk"; });

TEST_P(QueryOutlived, SessionOrDatabaseGoingFirstLeavesTheQuerySafe) {
  int cases = 0;
  enum class Ending { SessionClosed, SessionFreed, DatabaseClosed, DatabaseFreed, QueryFreed };
  enum class Kept { PreparedRunOnce, PreparedOpen, ParameterOpen, ParameterRunOnce };
  const Ending endings[] = {Ending::SessionClosed, Ending::SessionFreed, Ending::DatabaseClosed,
                            Ending::DatabaseFreed, Ending::QueryFreed};
  const Kept kepts[] = {Kept::PreparedRunOnce, Kept::PreparedOpen, Kept::ParameterOpen,
                        Kept::ParameterRunOnce};
  // Copied rows (a temporary table), then a live result; each without and
  // with a parameter.
  struct Text {
    const char16_t* plain;
    const char16_t* with_param;
  };
  const Text texts[] = {
      {u"SELECT ID, NAME FROM T ORDER BY NAME DESC",
       u"SELECT ID, NAME FROM T WHERE ID > :a ORDER BY NAME"},
      {u"SELECT * FROM T", u"SELECT * FROM T WHERE ID > :a"},
  };
  for (const Text& text : texts) {
    for (Ending ending : endings) {
      for (Kept kept : kepts) {
        SCOPED_TRACE(utf16_to_utf8(text.plain) + " ending " + std::to_string(static_cast<int>(ending)) +
                     " kept " + std::to_string(static_cast<int>(kept)));
        // A database of its own for each case: a freed one leaves its name
        // to the component the query's next open makes.
        const std::string name = "D" + std::to_string(++cases);
        TKVTSession* session = &session_;
        if (ending == Ending::SessionFreed) {
          session = new TKVTSession(nullptr);
          session->SetSessionName("Own" + name);
        }
        session->Open();
        db_ = new TKVTDatabase(session);
        db_->SetDatabaseName(name);
        db_->SetInMemory(GetParam());
        if (!GetParam()) db_->SetDatabaseFileNameAnsi(dir_.path(name + ".kvt"));
        db_->CreateDatabase();
        db_->Open();
        test::create_rows(*db_, u"T", test::sample_rows());
        auto q = std::make_unique<TKVTQuery>();
        q->SetSessionName(session->SessionName());
        q->SetInMemory(GetParam());
        q->SetDatabaseName(name);
        const bool with_param = kept == Kept::ParameterOpen || kept == Kept::ParameterRunOnce;
        q->SQL().SetText(with_param ? text.with_param : text.plain);
        if (with_param)
          q->ParamByName(u"a").SetAsInteger(0);
        else
          q->Prepare();
        q->Open();
        ASSERT_EQ(q->RecordCount(), 3);
        if (kept == Kept::PreparedRunOnce || kept == Kept::ParameterRunOnce) q->Close();
        switch (ending) {
          case Ending::SessionClosed: session_.Close(); break;
          case Ending::SessionFreed:
            delete session;
            db_ = nullptr;
            break;
          case Ending::DatabaseClosed: db_->Close(); break;
          case Ending::DatabaseFreed:
            delete db_;
            db_ = nullptr;
            break;
          case Ending::QueryFreed: q.reset(); session_.Close(); continue;
        }
        EXPECT_FALSE(q->Active());
        // The next open runs again, or says why it cannot: the session is
        // gone, or a freed disk database left no file name behind.
        const std::int32_t expected = ending == Ending::SessionFreed ? kErrInvalidSessionName
                                      : ending == Ending::DatabaseFreed && !GetParam()
                                          ? kErrDataSetCannotOpenDatabase
                                          : 0;
        std::u16string message;
        ASSERT_EQ(test::query_error_of([&] { q->Open(); }, &message), expected)
            << utf16_to_utf8(message);
        if (expected == 0)
          EXPECT_EQ(q->RecordCount(), 3);
        else
          EXPECT_FALSE(q->Active());
        q->Close();
        q.reset();
      }
    }
  }
}

}  // namespace
}  // namespace query_component_test
}  // namespace kvt

// The table operator's copy-or-live decision over a table with and without
// indexes: filters handed to the source cursor give the rows the operator
// base gives evaluating them row by row (and SQLite's), copied or live;
// which settings force a copy; ORDER BY served by an existing index;
// ORDER BY INDEX; a kept operator re-run with new parameter values; and
// the errors of the ordering.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/KVTTable.h"
#include "engine/components/tests/component_test_util.h"
#include "engine/expressions/KVTExprNodeConst.h"
#include "engine/expressions/KVTExpressions.h"
#include "engine/expressions/KVTLexer.h"
#include "engine/foundation/KVTSQLParams.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/schema/KVTCursor.h"
#include "engine/sql/KVTAOTable.h"
#include "engine/sql/KVTSelectList.h"
#include "engine/sql/tests/operator_test_util.h"
#include "engine/sql/tests/sqlite_peer.h"
#include "platform/core/utf.h"

namespace kvt {
namespace table_operator_test {
namespace {

using test::code_of;
using test::rows_of;
using test::sorted;

// One seeded row: a null `name` pointer stands for SQL NULL and a negative `grp` for a NULL GRP,
// so -1 can never be stored as a real group.
struct Row {
  std::int32_t id;
  const char16_t* name;  // nullptr: NULL
  std::int32_t grp;      // -1: NULL
};
// The ten rows hold values differing only in case ('a'/'A', 'b'/'B'), two NULL GRPs (ids 4, 9) and
// one NULL NAME (id 5), so the filters below meet case-sensitive comparison and NULL handling.
const Row kRows[] = {{1, u"a", 1}, {2, u"A", 2}, {3, u"b", 2}, {4, u"a", -1}, {5, nullptr, 3},
                     {6, u"c", 1}, {7, u"B", 2}, {8, u"b", 3}, {9, u"d", -1}, {10, u"a", 2}};

class TableOperator : public test::ComponentTest {
 protected:
  // Builds the engine tables T and TI from kRows, then the same rows into one SQLite table T;
  // because TI holds the same rows, expected results for either engine table come from the peer's
  // T.
  void SetUp() override {
    db_ = new TKVTDatabase(&session_);
    db_->SetDatabaseName("D");
    db_->SetInMemory(true);
    db_->CreateDatabase();
    db_->Open();
    ASSERT_EQ(sqlite3_open(":memory:", &peer_), SQLITE_OK);
    // The peer's column types match the engine's ftInteger, ftWideString and ftInteger fields, so
    // both render rows alike.
    test::peer_exec(peer_, "CREATE TABLE T(ID INTEGER, NAME TEXT, GRP INTEGER)");
    // T without indexes, TI with the same rows and indexes on GRP and ID.
    for (const char16_t* name : {u"T", u"TI"}) {
      auto t = test::memory_table(name);
      t->GetFieldDefs().Add(u"ID", ftInteger, 0);
      t->GetFieldDefs().Add(u"NAME", ftWideString, 20);
      t->GetFieldDefs().Add(u"GRP", ftInteger, 0);
      // Fields are defined before CreateTable, and indexes are added before Open.
      t->CreateTable();
      if (std::u16string_view(name) == u"TI") {
        t->AddIndex(u"IX_GRP", u"GRP", {});
        // CopyOrLive expects this index to serve ORDER BY ID DESC, both as a plain ORDER BY and as
        // ORDER BY INDEX.
        t->AddIndex(u"IX_ID_DESC", u"ID", {}, u"ID");
      }
      t->Open();
      for (const Row& r : kRows) {
        // A field left unassigned before Post stays NULL, which is how the NULL markers of Row
        // reach the table.
        t->Append();
        t->FieldByName(u"ID").SetAsInteger(r.id);
        if (r.name != nullptr) t->FieldByName(u"NAME").SetAsWideString(r.name);
        if (r.grp >= 0) t->FieldByName(u"GRP").SetAsInteger(r.grp);
        t->Post();
      }
    }
    // Each NULL marker is written as the literal NULL, and each name as a quoted string.
    for (const Row& r : kRows)
      test::peer_exec(
          peer_, "INSERT INTO T VALUES(" + std::to_string(r.id) + ", " +
                     (r.name ? "'" + utf16_to_utf8(r.name) + "'" : std::string("NULL")) + ", " +
                     (r.grp >= 0 ? std::to_string(r.grp) : "NULL") + ")");
  }
  // Only the peer is closed here; db_ belongs to session_.
  void TearDown() override { sqlite3_close(peer_); }

  // The lexer gets `params` so a `:p` in the text binds to that parameter list; the expression has
  // no owner and no dataset.
  static std::unique_ptr<TKVTExpression> parse(const char16_t* text,
                                               const TKVTSQLParams* params = nullptr) {
    TKVTLexer lexer(text, params);
    EXPECT_TRUE(lexer.GetNextCommand());
    auto e = std::make_unique<TKVTExpression>(nullptr, nullptr);
    e->ParseForValueExpression(lexer);
    return e;
  }
  // A "*" entry sets AllFields, so OrderingErrors resolves its ordering against every column of
  // the table.
  static void select(sql::TKVTAO& ao, const std::vector<const char16_t*>& columns) {
    TKVTFields items;
    for (const char16_t* c : columns) {
      TKVTSelectListItem s;
      s.FieldName = c;
      s.AllFields = std::u16string_view(c) == u"*";
      items.Append(s);
    }
    ao.SetResultFields(items.Items(), false);
  }
  // Each test builds a fresh operator over database "D" in the "Work" session, the same session
  // that session_ opens.
  std::unique_ptr<sql::TKVTAOTable> table_op(const char16_t* table) {
    return std::make_unique<sql::TKVTAOTable>(nullptr, nullptr, "D", "Work", table, u"", true,
                                              false);
  }
  std::vector<std::string> peer_rows(const std::string& sql) {
    return test::peer_rows(peer_, sql.c_str());
  }

  // Initialized when the fixture is constructed, so the session exists before SetUp creates db_ in
  // it.
  TKVTSession& session_ = SessionList().OpenSession("Work");
  TKVTDatabase* db_ = nullptr;  // owned by session_
  sqlite3* peer_ = nullptr;
};

// Filters the source cursor can take whole, in part (an expression part
// stays with the operator) or through an index of TI.
const struct FilterCase {
  const char16_t* where;
  // The SQLite form of the filter: engine LIKE 'b%' maps to GLOB 'b*', because SQLite's LIKE
  // ignores ASCII case while GLOB does not. For example, the last-but-one case must give ids 3 and
  // 8 and leave out 7 ('B', GRP 2).
  const char* peer_where;
} kFilters[] = {
    {u"GRP = 2", "GRP = 2"},
    {u"GRP = 2 AND ID > 3", "GRP = 2 AND ID > 3"},
    {u"NAME = 'a'", "NAME = 'a'"},
    {u"GRP IS NULL", "GRP IS NULL"},
    {u"(ID > 8) OR (GRP = 1)", "ID > 8 OR GRP = 1"},
    {u"GRP = 2 AND ID * 2 > 6", "GRP = 2 AND ID * 2 > 6"},
    {u"NAME LIKE 'b%' AND GRP >= 2", "NAME GLOB 'b*' AND GRP >= 2"},
    {u"GRP = 7", "GRP = 7"},
};

// For each table and filter, the rows from the operator base's row-by-row evaluation and from the
// table operator (copied and live) must equal SQLite's; results are compared sorted since no order
// is requested. For example, GRP = 2 AND ID * 2 > 6 keeps ids 7 and 10 of GRP 2's ids 2, 3, 7 and
// 10, and GRP = 7 gives no rows.
TEST_F(TableOperator, PushedFiltersGiveTheRowsOfUnpushedOnes) {
  for (const char16_t* table : {u"T", u"TI"}) {
    for (const FilterCase& f : kFilters) {
      SCOPED_TRACE(utf16_to_utf8(table) + ": " + utf16_to_utf8(f.where));
      const auto expected = peer_rows(std::string("SELECT ID, NAME FROM T WHERE ") + f.peer_where);
      // Row by row through the operator base.
      test::FixtureTableAO unpushed(test::memory_table(table), u"");
      unpushed.SetFilter(parse(f.where));
      select(unpushed, {u"ID", u"NAME"});
      unpushed.Execute(true);
      EXPECT_EQ(sorted(rows_of(unpushed)), sorted(expected));
      for (bool live : {false, true}) {
        SCOPED_TRACE(live ? "live" : "copy");
        auto op = table_op(table);
        op->SetRequestLive(live);
        op->SetFilter(parse(f.where));
        select(*op, {u"ID", u"NAME"});
        op->Execute(true);
        // None of these cases sets anything that forces a copy, so Live follows the request.
        EXPECT_EQ(op->Live(), live);
        EXPECT_EQ(sorted(rows_of(*op)), sorted(expected));
        // Every case has a part the source cursor evaluates.
        ASSERT_NE(op->SourceCursor(), nullptr);
        EXPECT_NE(op->SourceCursor()->FSQLFilterExpression, nullptr);
        // A live cursor reads through the operator's filter: it is not
        // handed over to outlive it; a copy's cursor is.
        EXPECT_EQ(op->ResetRootAOCursorInResultDataset() == nullptr, live);
      }
    }
  }
}

// Each case configures an operator, locks the table, runs it and checks three things that must
// agree: whether it went live, whether the lock survived, and whether the result dataset is the
// source itself.
TEST_F(TableOperator, CopyOrLive) {
  struct Case {
    const char* label;
    const char16_t* table;
    std::function<void(sql::TKVTAOTable&)> setup;
    bool live;
    // SQL for the expected rows; when `ordered` is set the rows are compared in sequence,
    // otherwise sorted.
    const char* peer;  // ordered rows when `ordered`
    bool ordered = false;
  };
  // One sort key by column name, with column number 0, ascending unless `desc`.
  const auto sort = [](const char16_t* column, bool desc) {
    return std::vector<TKVTSortSpecification>{{u"", column, 0, desc, false}};
  };
  const std::vector<Case> cases = {
      {"root without a live request", u"T", [](auto& op) { select(op, {u"ID"}); }, false,
       "SELECT ID FROM T"},
      {"live request", u"T",
       [](auto& op) {
         op.SetRequestLive(true);
         select(op, {u"NAME", u"ID"});
       },
       true, "SELECT NAME, ID FROM T"},
      {"TOP", u"T",
       [](auto& op) {
         op.SetRequestLive(true);
         select(op, {u"ID"});
         // Compared in order with no ORDER BY, so the operator must return the first three rows in
         // insertion order: ids 1, 2 and 3.
         op.SetTopRowCount(1, 3);
       },
       false, "SELECT ID FROM T LIMIT 3", true},
      {"DISTINCT", u"T",
       [](auto& op) {
         op.SetRequestLive(true);
         select(op, {u"GRP"});
         // GRP holds 1, 2, 3 and NULL, so DISTINCT must give four rows.
         op.ApplyDistinct();
       },
       false, "SELECT DISTINCT GRP FROM T"},
      {"same column twice", u"T",
       [](auto& op) {
         op.SetRequestLive(true);
         select(op, {u"ID", u"ID"});
       },
       false, "SELECT ID, ID FROM T"},
      {"ORDER BY an indexed column", u"TI",
       [&](auto& op) {
         op.SetRequestLive(true);
         select(op, {u"GRP"});
         // TI's IX_GRP serves this order, so the live request is kept.
         op.SetOrderBy(sort(u"GRP", false), u"");
       },
       true, "SELECT GRP FROM T ORDER BY GRP", true},
      {"ORDER BY a descending index", u"TI",
       [&](auto& op) {
         op.SetRequestLive(true);
         select(op, {u"ID", u"NAME"});
         op.SetOrderBy(sort(u"ID", true), u"");
       },
       true, "SELECT ID, NAME FROM T ORDER BY ID DESC", true},
      {"ORDER BY without an index", u"T",
       [&](auto& op) {
         op.SetRequestLive(true);
         select(op, {u"ID"});
         // T has no index on ID, so sorting forces a copy despite the live request.
         op.SetOrderBy(sort(u"ID", true), u"");
       },
       false, "SELECT ID FROM T ORDER BY ID DESC", true},
      {"copy ordered by the source's index", u"TI",
       [&](auto& op) {
         // Without a live request the result is still a copy, but it must come out in the index's
         // order.
         select(op, {u"ID"});
         op.SetOrderBy(sort(u"ID", true), u"");
       },
       false, "SELECT ID FROM T ORDER BY ID DESC", true},
      {"ORDER BY INDEX live", u"TI",
       [](auto& op) {
         op.SetRequestLive(true);
         select(op, {u"ID"});
         // Lower-case here and upper-case in the next case: both names must find IX_ID_DESC.
         op.SetOrderBy({}, u"ix_id_desc");
       },
       true, "SELECT ID FROM T ORDER BY ID DESC", true},
      {"ORDER BY INDEX copied", u"TI",
       [](auto& op) {
         select(op, {u"ID"});
         op.SetOrderBy({}, u"IX_ID_DESC");
       },
       false, "SELECT ID FROM T ORDER BY ID DESC", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto op = table_op(c.table);
    c.setup(*op);
    // The lock is taken before Execute so the test can check whether Execute released it.
    op->LockTable(false);
    EXPECT_TRUE(op->TableLocked());
    op->Execute(true);
    EXPECT_EQ(op->Live(), c.live);
    // A copy releases the source's lock at once; a live source keeps it.
    EXPECT_EQ(op->TableLocked(), c.live);
    // Live means the operator hands out its source dataset itself.
    EXPECT_EQ(op->ResultDataset() == op->SourceDataset(), c.live);
    const auto expected = peer_rows(c.peer);
    if (c.ordered)
      EXPECT_EQ(rows_of(*op), expected);
    else
      EXPECT_EQ(sorted(rows_of(*op)), sorted(expected));
    // Releases the lock still held by the live cases.
    op->UnlockTable();
  }
}

// The filter holds a parameter node, so the values 2, 3, 2 and 5 must give ids {2, 3, 7, 10}, {5,
// 8}, the first set again, and no rows, since no row has GRP 5.
TEST_F(TableOperator, KeptOperatorReRunsWithNewParameterValues) {
  // GRP = :p goes to the source cursor; each run of the kept operator gives
  // the rows of that run's value, copied or live.
  for (bool live : {false, true}) {
    SCOPED_TRACE(live ? "live" : "copy");
    TKVTSQLParams params;
    TKVTSQLParam* p = params.AddCreated();
    p->SetName(u"p");
    p->SetAsInteger(2);
    auto op = table_op(u"TI");
    op->SetRequestLive(live);
    op->SetFilter(parse(u"GRP = :p", &params));
    select(*op, {u"ID"});
    bool first = true;
    for (std::int32_t value : {2, 3, 2, 5}) {
      SCOPED_TRACE(value);
      if (!first) {
        // Without parameter nodes the new value could not reach the filter; the run stops here
        // instead of checking stale rows.
        ASSERT_FALSE(op->ParamNodes().empty());
        TKVTVariant v;
        v.SetAsInteger(value);
        for (TKVTExprNode* n : op->ParamNodes())
          static_cast<TKVTExprNodeConst*>(n)->SetDataValue(v, true);
        // Asks the next Execute to rebuild the result instead of keeping the previous run's.
        op->SetRestartMaterialization(true);
      }
      first = false;
      op->Execute(true);
      EXPECT_EQ(op->Live(), live);
      EXPECT_EQ(sorted(rows_of(*op)),
                sorted(peer_rows("SELECT ID FROM T WHERE GRP = " + std::to_string(value))));
    }
  }
}

// A leaf under a pass-through root goes live without a live request, and its cursor filter alone
// must yield ids 7 and 10.
TEST_F(TableOperator, NonRootLiveLeafFeedsItsParent) {
  // Under another operator the leaf reads live, filtered by its cursor.
  auto leaf = table_op(u"TI");
  leaf->SetFilter(parse(u"GRP = 2 AND ID * 2 > 6"));
  // Raw pointer kept before ownership of the leaf moves to the root.
  sql::TKVTAOTable* l = leaf.get();
  test::PassAO root(std::move(leaf));
  select(root, {u"ID", u"NAME"});
  root.SetParametrized(true);  // keeps the leaf after the copy
  root.Execute(true);
  EXPECT_TRUE(l->Live());
  EXPECT_EQ(sorted(rows_of(root)), sorted(peer_rows("SELECT ID, NAME FROM T WHERE GRP = 2 AND "
                                                    "ID * 2 > 6")));
}

// Each act must throw EKVTException with the given native code; a null message part skips the text
// check. The last two cases throw in SetOrderBy itself, before any Execute.
TEST_F(TableOperator, OrderingErrors) {
  struct Case {
    const char* label;
    const char16_t* table;
    std::function<void(sql::TKVTAOTable&)> act;
    std::int32_t code;
    const char16_t* message_part;
  };
  const std::vector<Case> cases = {
      {"ORDER BY INDEX of a missing index", u"TI",
       [](auto& op) {
         op.SetOrderBy({}, u"NOPE");
         op.Execute(true);
       },
       kErrAOTableOrderByIndex, u"index 'NOPE' does not exist in table 'TI'"},
      {"ORDER BY INDEX on TABLES", u"TABLES",
       [](auto& op) {
         op.SetOrderBy({}, u"IX_GRP");
         op.Execute(true);
       },
       kErrAOTableOrderByIndex, u"'IX_GRP'"},
      {"ORDER BY a number past TABLES' columns", u"TABLES",
       [](auto& op) {
         // With no column name the number 9 is used, and it lies past TABLES' columns.
         op.SetOrderBy({{u"", u"", 9, false, false}}, u"");
       },
       kErrAOOrderByNumber, nullptr},
      {"ORDER BY a name TABLES lacks", u"TABLES",
       [](auto& op) {
         op.SetOrderBy({{u"", u"Owner", 0, false, false}}, u"");
       },
       kErrAOOrderByColumnNotFound, u"Owner"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto op = table_op(c.table);
    select(*op, {u"*"});
    try {
      c.act(*op);
      // Reached only when act returns normally; an exception of another type escapes the test.
      ADD_FAILURE() << "no error";
    } catch (const EKVTException& e) {
      EXPECT_EQ(e.NativeError(), c.code);
      if (c.message_part != nullptr) {
        EXPECT_NE(e.message().find(c.message_part), std::u16string::npos)
            << utf16_to_utf8(e.message());
      }
    }
  }
}

// TABLES lists the database's two tables; ordering by name descending puts "TI" before "T",
// because "T" is a prefix of "TI".
TEST_F(TableOperator, TablesOrderedByNameColumnDescending) {
  auto op = table_op(u"TABLES");
  select(*op, {u"Table Name"});
  op->SetOrderBy({{u"", u"Table Name", 0, true, false}}, u"");
  op->Execute(true);
  EXPECT_EQ(rows_of(*op), (std::vector<std::string>{"TI", "T"}));
}

}  // namespace
}  // namespace table_operator_test
}  // namespace kvt

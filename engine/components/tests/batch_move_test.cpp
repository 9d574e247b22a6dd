// The batch move between table components of a disk database: its five
// modes against a destination with a unique index, mappings that swap
// columns, a record count from the current record, commits every
// CommitCount records and an abort that rolls back only the open batch,
// key-violation, problem and changed tables, progress, and the parameter
// errors. The database file is verified after every test.
#include "engine/components/KVTBatchMove.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/KVTTable.h"
#include "engine/components/tests/component_test_util.h"
#include "engine/storage/tests/database_verifier.h"
#include "engine/tables/KVTLocalSession.h"
#include "engine/tables/tests/tables_test_util.h"
#include "platform/core/utf.h"

namespace kvt {
namespace batch_move_test {
namespace {

using Rows = std::vector<std::string>;

// Each test gets a disk database created and opened in a temporary folder, plus an in-memory
// database "M" on the same session; the table components the tests make are kept in tables_.
class BatchMove : public test::ComponentTest {
 protected:
  BatchMove() {
    db_ = test::create_open_database(session_, dir_, false);
    // Made with the session as its owner argument and not deleted by the fixture.
    auto* mem = new TKVTDatabase(&session_);
    mem->SetDatabaseName("M");
    mem->SetInMemory(true);
    mem->CreateDatabase();
    mem->Open();
  }
  ~BatchMove() override {
    // The table components are destroyed first, so the database is closed with none attached, and
    // the verifier then reads the file.
    tables_.clear();
    db_->Close();
    const test::VerifierReport report = test::verify_database_file(dir_.path("d.kvt"));
    EXPECT_TRUE(report.clean()) << report.text();
  }

  // This only sets up a component on an existing or future table; it creates nothing.
  TKVTTable& table(const char16_t* name, bool in_memory = false) {
    auto t = std::make_unique<TKVTTable>();
    t->SetSessionName("Work");
    t->SetInMemory(in_memory);
    t->SetDatabaseName(in_memory ? "M" : "D");
    t->SetTableName(name);
    tables_.push_back(std::move(t));
    return *tables_.back();
  }
  // K integer (unique index UX, active), A integer, S text(Width).
  TKVTTable& make(const char16_t* name, const std::vector<std::tuple<int, int, const char*>>& rows,
                  std::int32_t width = 10, bool in_memory = false) {
    TKVTTable& t = table(name, in_memory);
    t.AdvFieldDefs().Add(u"K", aftInteger, 0, false);
    t.AdvFieldDefs().Add(u"A", aftInteger, 0, false);
    t.AdvFieldDefs().Add(u"S", aftString, width, false);
    t.CreateTable();
    t.AddIndex(u"UX", u"K", dbf::ixUnique);
    t.SetIndexName(u"UX");
    t.Open();
    for (const auto& [k, a, s] : rows) {
      t.Append();
      t.Fields(0).SetAsInteger(k);
      t.Fields(1).SetAsInteger(a);
      t.Fields(2).SetAsString(s);
      t.Post();
    }
    return t;
  }
  // Opens a closed table for the read and closes it again; rows are "K|A|S" with NULL for nulls,
  // sorted so the index order does not matter.
  static Rows rows_of(TKVTTable& t) {
    const bool open = t.Active();
    if (!open) t.Open();
    Rows out;
    for (t.First(); !t.Eof(); t.Next()) {
      std::string row;
      for (std::int32_t i = 0; i < t.FieldCount(); ++i) {
        if (i > 0) row += "|";
        row += t.Fields(i).IsNull() ? "NULL" : utf16_to_utf8(t.Fields(i).AsWideString());
      }
      out.push_back(row);
    }
    std::sort(out.begin(), out.end());
    if (!open) t.Close();
    return out;
  }
  TKVTLocalSession& engine() { return test::engine_session(*db_); }

  test::TempFolder dir_{"batch"};
  // Members are initialised in declaration order, so dir_ and session_ exist before the
  // constructor body makes the databases with them.
  TKVTSession& session_ = SessionList().OpenSession("Work");
  TKVTDatabase* db_;
  std::vector<std::unique_ptr<TKVTTable>> tables_;
};

TEST_F(BatchMove, EachModeAgainstAUniqueIndex) {
  struct Case {
    const char* what;
    TKVTBatchMode mode;
    Rows rows;
    std::int64_t moved, key_viol, changed;
    Rows changed_rows;
  };
  // The source holds keys 2, 3 and 4 and the destination 1 and 2. Append refuses key 2 and adds 3
  // and 4; update rewrites key 2 only; append-update rewrites 2 and adds 3 and 4, moving 3; delete
  // removes key 2; copy makes the destination from the source. The changed table gets the
  // destination's old row 2.
  const Case cases[] = {
      {"append: the duplicate key is refused", TKVTBatchMode::batAppend,
       {"1|10|a", "2|20|b", "3|30|c", "4|40|d"}, 2, 1, 0, {}},
      {"update without appending", TKVTBatchMode::batUpdate, {"1|10|a", "2|22|x"}, 1, 0, 1,
       {"2|20|b"}},
      {"update with appending", TKVTBatchMode::batAppendUpdate,
       {"1|10|a", "2|22|x", "3|30|c", "4|40|d"}, 3, 0, 1, {"2|20|b"}},
      {"delete", TKVTBatchMode::batDelete, {"1|10|a"}, 1, 0, 1, {"2|20|b"}},
      {"copy creates the table", TKVTBatchMode::batCopy, {"2|22|x", "3|30|c", "4|40|d"}, 3, 0, 0,
       {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case uses fresh names (S1, D1, KV1, CH1, ...) because the tables stay in the database
    // from one case to the next.
    const std::u16string suffix = utf8_to_utf16(std::to_string(++n));
    TKVTTable& src = make((u"S" + suffix).c_str(), {{2, 22, "x"}, {3, 30, "c"}, {4, 40, "d"}});
    TKVTTable* dst = nullptr;
    if (c.mode == TKVTBatchMode::batCopy) {
      dst = &table((u"D" + suffix).c_str());
    } else {
      dst = &make((u"D" + suffix).c_str(), {{1, 10, "a"}, {2, 20, "b"}});
    }
    TKVTBatchMove move;
    move.SetSource(&src);
    move.SetDestination(dst);
    move.Mode = c.mode;
    move.AbortOnKeyViol = false;
    move.KeyViolTableName = u"KV" + suffix;
    move.ChangedTableName = u"CH" + suffix;
    move.Execute();
    EXPECT_EQ(rows_of(*dst), c.rows);
    EXPECT_EQ(move.MovedCount(), c.moved);
    EXPECT_EQ(move.KeyViolCount(), c.key_viol);
    EXPECT_EQ(move.ChangedCount(), c.changed);
    // New components are opened over the key-violation and changed tables that the move wrote.
    EXPECT_EQ(rows_of(table((u"CH" + suffix).c_str())), c.changed_rows);
    EXPECT_EQ(rows_of(table((u"KV" + suffix).c_str())),
              c.key_viol == 1 ? Rows{"2|22|x"} : Rows{});
    // No transaction is left open after Execute, whatever the mode.
    EXPECT_FALSE(db_->InTransaction());
  }
}

TEST_F(BatchMove, MappingsCarryEachSourceColumnIntoItsDestinationColumn) {
  TKVTTable& src = make(u"S", {{1, 100, "p"}, {2, 200, "q"}});
  TKVTTable& dst = make(u"D", {});
  TKVTBatchMove move;
  move.SetSource(&src);
  move.SetDestination(&dst);
  // "K=A" gives destination K the source's A, hence the swapped values in the result; "S" alone
  // maps the field of the same name.
  move.Mappings = {u"K=A", u"A=K", u"S"};
  move.Execute();
  EXPECT_EQ(rows_of(dst), (Rows{"100|1|p", "200|2|q"}));
  // A mapping that names no field of the source.
  move.Mappings = {u"K=NOPE"};
  EXPECT_THROW(move.Execute(), dbf::EDatabaseError);
}

TEST_F(BatchMove, RecordCountStartsAtTheCurrentRecordAndTheSourceStaysThere) {
  TKVTTable& src = make(u"S", {{1, 1, "a"}, {2, 2, "b"}, {3, 3, "c"}, {4, 4, "d"}, {5, 5, "e"},
                               {6, 6, "f"}, {7, 7, "g"}});
  TKVTTable& dst = make(u"D", {});
  src.First();
  // From the first record, MoveBy(4) lands on the fifth (K = 5); a RecordCount of 2 moves the
  // records with keys 5 and 6 only.
  src.MoveBy(4);
  ASSERT_EQ(src.Fields(0).AsInteger(), 5);
  TKVTBatchMove move;
  move.SetSource(&src);
  move.SetDestination(&dst);
  move.RecordCount = 2;
  move.Execute();
  EXPECT_EQ(rows_of(dst), (Rows{"5|5|e", "6|6|f"}));
  EXPECT_EQ(src.Fields(0).AsInteger(), 5);
}

// 2,500 records: commits after 1,000 and 2,000 and a final one; an abort
// after 1,500 keeps the first batch only. Progress runs from 0 to 1.
TEST_F(BatchMove, CommitsEveryCommitCountAndAnAbortDropsOnlyTheOpenBatch) {
  std::vector<std::tuple<int, int, const char*>> rows;
  for (int i = 0; i < 2500; ++i) rows.emplace_back(i, i, "r");
  // The 2,500-row source is in memory; the destinations are on disk.
  TKVTTable& src = make(u"S", rows, 10, true);
  for (bool abort : {false, true}) {
    SCOPED_TRACE(abort ? "abort after 1,500" : "whole run");
    TKVTTable& dst = make(abort ? u"D2" : u"D1", {});
    TKVTBatchMove move;
    move.SetSource(&src);
    move.SetDestination(&dst);
    std::vector<double> progress;
    move.OnProgress = [&](dbf::Component* sender, double p, TKVTTableOperation op, bool& stop) {
      EXPECT_EQ(sender, &move);
      EXPECT_EQ(op, TKVTTableOperation::tbopBatchAppend);
      progress.push_back(p);
      // The stop is asked for on the 1,500th progress call, which the test's comment above places
      // after 1,500 records.
      stop = abort && progress.size() == 1500;
    };
    const std::int64_t committed = engine().TransactionsCommitted();
    move.Execute();
    // The whole run commits at 1,000, at 2,000 and once more for the last 500; the abort keeps
    // only the one commit at 1,000.
    EXPECT_EQ(engine().TransactionsCommitted() - committed, abort ? 1 : 3);
    EXPECT_EQ(rows_of(dst).size(), abort ? 1000u : 2500u);
    ASSERT_FALSE(progress.empty());
    // Progress is a fraction here, running up to 1 and never falling.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_GT(progress.front(), 0);
    EXPECT_LE(progress.back(), 1);
    EXPECT_FALSE(db_->InTransaction());
  }
}

TEST_F(BatchMove, RefusedAndCutRecordsStopTheRunOrGoToTheirTables) {
  // The second row's text has six characters, more than a width of 3 takes.
  TKVTTable& src = make(u"S", {{1, 1, "ab"}, {2, 2, "abcdef"}, {3, 3, "cd"}});
  // The key violation stops the run and rolls the batch back.
  TKVTTable& dup = make(u"D1", {{3, 0, "z"}});
  TKVTBatchMove move;
  move.SetSource(&src);
  move.SetDestination(&dup);
  // Problems are left to the problem table, so only the key violation can stop this run.
  move.AbortOnProblem = false;
  try {
    move.Execute();
    ADD_FAILURE() << "no key violation";
  } catch (const dbf::EDatabaseError& e) {
    EXPECT_NE(e.message().find(u"Batch move aborted due to key violation in destination table. "
                               u"Error message: "),
              std::u16string::npos);
  }
  // The destination keeps only its own row: the first two records moved were rolled back with the
  // run.
  EXPECT_EQ(rows_of(dup), (Rows{"3|0|z"}));

  // A text the destination cuts short is a problem record.
  TKVTTable& narrow = make(u"D2", {}, 3);
  move.SetDestination(&narrow);
  move.ProblemTableName = u"PROBLEMS";
  move.Execute();
  EXPECT_EQ(move.ProblemCount(), 1);
  EXPECT_EQ(rows_of(narrow), (Rows{"1|1|ab", "3|3|cd"}));
  // The cut record goes whole into the problem table, while the destination takes the other two.
  EXPECT_EQ(rows_of(table(u"PROBLEMS")), (Rows{"2|2|abcdef"}));
  move.AbortOnProblem = true;
  TKVTTable& narrow2 = make(u"D3", {}, 3);
  move.SetDestination(&narrow2);
  move.ProblemTableName.clear();
  // With AbortOnProblem and no problem table the run raises, and the earlier record of the batch
  // is gone too.
  EXPECT_THROW(move.Execute(), dbf::EDatabaseError);
  EXPECT_EQ(rows_of(narrow2), Rows{});
}

TEST_F(BatchMove, ParameterErrors) {
  TKVTTable& src = make(u"S", {{1, 1, "a"}});
  // This table has no index and is created but not opened.
  TKVTTable& noindex = table(u"N");
  noindex.AdvFieldDefs().Add(u"K", aftInteger, 0, false);
  noindex.CreateTable();
  struct Case {
    const char* what;
    TKVTDataSet* source;
    TKVTTable* dest;
    TKVTBatchMode mode;
    std::int64_t commit_count;
    const char16_t* message;
  };
  const Case cases[] = {
      {"no source", nullptr, &noindex, TKVTBatchMode::batAppend, 1000,
       u"Invalid batch move parameters"},
      {"same component", &src, &src, TKVTBatchMode::batAppend, 1000,
       u"Invalid batch move parameters"},
      {"commit count", &src, &noindex, TKVTBatchMode::batAppend, 0,
       u"Invalid batch move commit count"},
      {"update without an index", &src, &noindex, TKVTBatchMode::batUpdate, 1000,
       u"Invalid batch move - destination table should have active index for this mode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TKVTBatchMove move;
    move.SetSource(c.source);
    move.SetDestination(c.dest);
    move.Mode = c.mode;
    move.CommitCount = c.commit_count;
    EXPECT_EQ(test::db_error_of([&] { move.Execute(); }), c.message);
    // Each case leaves the table empty, so the parameters are checked before any record moves.
    EXPECT_EQ(rows_of(noindex), Rows{});
  }
  // A destroyed source is forgotten.
  TKVTBatchMove move;
  {
    // Destroyed at the end of the block; Source() then reads null, so the move holds no pointer to
    // it.
    auto gone = std::make_unique<TKVTTable>();
    move.SetSource(gone.get());
  }
  EXPECT_EQ(move.Source(), nullptr);
}

}  // namespace
}  // namespace batch_move_test
}  // namespace kvt

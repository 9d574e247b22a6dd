#pragma once
// TableWalkTest: the fixture of the tests that run statements with a plan
// choice that walks a base table's rows in one pass, off and on: a
// database "W" of session "Work" in memory or in a file (the test
// parameter: true for memory), its tables as components, and one run of a
// statement with the choice set (its error code, the record its result
// shows after the fill, its rows with each value's field type, whether it
// walked). A test class names its choice and how a run tells that it
// walked; it creates its own tables.
// Thread safety: the test's thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/KVTTable.h"
#include "engine/components/tests/component_test_util.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/sql/KVTRelationalAlgebra.h"
#include "engine/sql/tests/sql_text_runner.h"
#include "engine/sql/tests/sqlite_peer.h"
#include "platform/core/utf.h"

namespace kvt::test {

// What one run of a statement gave: its error code (0: none), the record
// the result shows after the fill, its rows with each value's field type,
// and whether the plan walked the table.
struct WalkOutcome {
  std::int32_t code = 0;
  std::string shown;
  std::vector<std::string> rows;
  bool walked = false;
};

// A statement of a case table and whether the plan walks for it.
struct WalkCase {
  const char16_t* text;
  bool walks;
};

class TableWalkTest : public ComponentTest, public ::testing::WithParamInterface<bool> {
 protected:
  explicit TableWalkTest(const char* folder) : dir_(folder) {}

  // The choice the runs set, and whether root's run walked the table.
  virtual std::atomic<bool>& choice() const = 0;
  virtual bool walked(sql::TKVTAO& root) const = 0;

  // Creates and opens the database (called first by the test's SetUp).
  void open_database() {
    db_ = new TKVTDatabase(&session_);
    db_->SetDatabaseName("W");
    if (GetParam())
      db_->SetInMemory(true);
    else
      db_->SetDatabaseFileNameAnsi(dir_.path("w.kvt"));
    db_->CreateDatabase();
    db_->Open();
  }

  std::unique_ptr<TKVTTable> table(std::u16string_view name) const {
    auto t = std::make_unique<TKVTTable>();
    t->SetSessionName("Work");
    t->SetInMemory(GetParam());
    t->SetDatabaseName("W");
    t->SetTableName(name);
    return t;
  }

  // Runs text with the walk on or off (the choice is on again afterwards).
  WalkOutcome run(const char16_t* text, bool walk) const {
    choice() = walk;
    WalkOutcome out;
    out.code = code_of([&] {
      SqlRun r = run_sql(text, false, "W", GetParam());
      out.walked = walked(*r.root);
      TKVTTable& result = *r.root->ResultDataset();
      for (std::int32_t i = 0; i < result.FieldCount(); ++i)
        out.shown += utf16_to_utf8(result.Fields(i).AsWideString()) + "|";
      out.rows = typed_rows_of(result);
    });
    choice() = true;
    return out;
  }

  // Text gives the same outcome both ways, and walks the table when Walks
  // says so.
  void expect_same_both_ways(const char16_t* text, bool walks) const {
    SCOPED_TRACE(utf16_to_utf8(text));
    const WalkOutcome stepped = run(text, false);
    const WalkOutcome walked_run = run(text, true);
    EXPECT_FALSE(stepped.walked);
    EXPECT_EQ(walked_run.code, stepped.code);
    EXPECT_EQ(walked_run.shown, stepped.shown);
    EXPECT_EQ(walked_run.rows, stepped.rows);
    if (stepped.code == 0) {
      EXPECT_EQ(walked_run.walked, walks);
    }
  }

  // Inside a transaction, changes the rows of Tables as a session would
  // (every fifth row deleted, every third of the others changed by Edit
  // between Edit and Post, ten rows appended with ids 1000-1009 by Fill
  // between Append and Post): each of Texts then gives the same outcome
  // both ways, walking, and other rows than before the changes; after the
  // rollback, its rows of before again, both ways alike.
  template <class EditRow, class FillRow>
  void expect_same_over_uncommitted_changes(std::initializer_list<const char16_t*> Texts,
                                            std::initializer_list<const char16_t*> Tables,
                                            EditRow Edit, FillRow Fill) {
    std::vector<WalkOutcome> before;
    for (const char16_t* text : Texts) before.push_back(run(text, true));
    db_->StartTransaction();
    for (const char16_t* name : Tables) {
      auto t = table(name);
      t->Open();
      t->First();
      int i = 0;
      while (!t->Eof()) {
        if (i % 5 == 0) {
          t->Delete();
        } else {
          if (i % 3 == 0) {
            t->Edit();
            Edit(*t, i);
            t->Post();
          }
          t->Next();
        }
        ++i;
      }
      for (int k = 1000; k < 1010; ++k) {
        t->Append();
        Fill(*t, k);
        t->Post();
      }
    }
    std::size_t i = 0;
    for (const char16_t* text : Texts) {
      expect_same_both_ways(text, true);
      EXPECT_NE(run(text, true).rows, before[i++].rows);
    }
    db_->Rollback();
    i = 0;
    for (const char16_t* text : Texts) {
      EXPECT_EQ(run(text, true).rows, before[i++].rows);
      expect_same_both_ways(text, true);
    }
  }

  TempFolder dir_;
  TKVTSession& session_ = SessionList().OpenSession("Work");
  TKVTDatabase* db_ = nullptr;  // owned by session_
};

}  // namespace kvt::test

// Sub-queries in conditions from the program's start: this binary makes no
// statement processor, so the expression parser must get its sub-query
// nodes from the engine's start alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTMain.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/KVTTable.h"
#include "engine/components/framework/database_error.h"
#include "engine/components/tests/component_test_util.h"
#include "engine/expressions/KVTExpressions.h"
#include "engine/expressions/KVTLexer.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/variant.h"
#include "engine/sql/KVTExprNodeSubQuery.h"
#include "platform/core/utf.h"

namespace kvt {
namespace subquery_filters_at_start_test {
namespace {

TEST(SubQueryConditionsAtStart, ParseBeforeAnyStatement) {
  KVTMainScope main;
  TKVTSession& session = SessionList().OpenSession("Work");
  auto* db = new TKVTDatabase(&session);  // owned by the session
  db->SetDatabaseName("D");
  db->SetInMemory(true);
  db->CreateDatabase();
  db->Open();
  auto u = std::make_unique<TKVTTable>();
  u->SetSessionName("Work");
  u->SetInMemory(true);
  u->SetDatabaseName("D");
  u->SetTableName(u"U");
  u->GetFieldDefs().Add(u"V", ftInteger, 0);
  u->CreateTable();
  for (const char16_t* text : {u"V IN (SELECT V FROM U)", u"EXISTS (SELECT * FROM U WHERE V > 5)",
                               u"V > ALL (SELECT V FROM U)"}) {
    SCOPED_TRACE(utf16_to_utf8(text));
    TKVTLexer lexer(text, nullptr);
    ASSERT_TRUE(lexer.GetNextCommand());
    TKVTExpression condition(&test::engine_session(*db), nullptr);
    condition.SetDatabaseName("D");
    condition.SetSessionName("Work");
    condition.SetInMemory(true);
    try {
      condition.ParseForBooleanExpression(lexer);
    } catch (const EKVTException& e) {
      FAIL() << e.NativeError() << " " << utf16_to_utf8(e.message());
    }
    EXPECT_NE(dynamic_cast<TKVTExprNodeSubQuery*>(condition.RootExprNode()), nullptr);
  }
}

// IDs of the records that ds shows, in its order.
std::vector<std::int64_t> ids_of(TKVTTable& ds) {
  std::vector<std::int64_t> out;
  for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(ds.FieldByName(u"ID").AsInteger());
  return out;
}

// The conditions of a dataset, its Locate and a raw cursor's filter read
// their sub-queries in the database of the dataset's own session, memory
// or disk, without anything else naming it, and as the process's first
// engine work. The session is not the default one, and the database is
// opened under its name only, so that a sub-query sent elsewhere fails.
TEST(SubQueryConditionsAtStart, FiltersReadTheDatasetsDatabase) {
  KVTMainScope main;
  test::TempFolder dir("subq_start");
  struct Case {
    std::u16string filter;
    std::vector<std::int64_t> ids;
  };
  const Case cases[] = {
      {u"ID IN (SELECT ID FROM U)", {2, 4}},
      {u"ID NOT IN (SELECT ID FROM U WHERE ID < 5)", {1, 3, 5, 6}},
      {u"EXISTS (SELECT * FROM U WHERE ID > 8) AND ID > 4", {5, 6}},
      {u"NOT EXISTS (SELECT * FROM U WHERE ID > 5) OR ID = 1", {1}},
      {u"ID >= ALL (SELECT ID FROM U WHERE ID < 5)", {4, 5, 6}},
  };
  for (const bool in_memory : {true, false}) {
    SCOPED_TRACE(in_memory ? "memory" : "disk");
    const std::string session_name = in_memory ? "Mem" : "Disk";
    TKVTSession& session = SessionList().OpenSession(session_name);
    TKVTDatabase* db = test::create_open_database(session, dir, in_memory);
    test::create_rows(*db, u"T", {{3, u"c", ""}, {1, u"a", ""}, {6, u"f", ""},
                                  {2, u"b", ""}, {5, u"e", ""}, {4, u"d", ""}});
    test::create_rows(*db, u"U", {{9, u"x", ""}, {2, u"y", ""}, {4, u"z", ""}});

    TKVTTable t;
    t.SetSessionName(session_name);
    t.SetInMemory(in_memory);
    t.SetDatabaseName("D");
    t.SetTableName(u"T");
    t.SetIndexName(u"IX_ID");
    t.Open();
    for (const Case& c : cases) {
      SCOPED_TRACE(utf16_to_utf8(c.filter));
      try {
        t.SetFilter(c.filter);
        t.SetFiltered(true);
        EXPECT_EQ(ids_of(t), c.ids);
        // Locate searches through the filter: a record it hides is not found.
        for (std::int64_t id = 1; id <= 6; ++id) {
          const bool shown = std::find(c.ids.begin(), c.ids.end(), id) != c.ids.end();
          EXPECT_EQ(t.Locate(u"ID", Variant::Integer(static_cast<std::int32_t>(id)), 0), shown)
              << id;
        }
        t.SetFiltered(false);

        // The same condition as the filter of a raw engine cursor.
        std::vector<std::byte> buffer;
        auto cursor = test::open_cursor(*db, u"T", buffer);
        cursor->SetIndexName(u"IX_ID");
        cursor->ActivateFilters(c.filter, false, false);
        std::vector<std::int64_t> seen;
        cursor->InternalFirst();
        while (cursor->GetRecordBuffer(grmNext) == grrOK) {
          TKVTVariant v;
          cursor->GetFieldValue(v, 0, false, true);
          seen.push_back(v.AsInt64());
        }
        EXPECT_EQ(seen, c.ids);
        EXPECT_EQ(cursor->GetRecordCount(), static_cast<std::int64_t>(c.ids.size()));
      } catch (const EKVTException& e) {
        ADD_FAILURE() << e.NativeError() << " " << utf16_to_utf8(e.message());
      } catch (const dbf::EDatabaseError& e) {
        ADD_FAILURE() << utf16_to_utf8(e.message());
      }
    }
    t.Close();
  }
}

}  // namespace
}  // namespace subquery_filters_at_start_test
}  // namespace kvt

// Sub-queries in conditions from the program's start: this binary makes no
// statement processor, so the expression parser must get its sub-query
// nodes from the engine's start alone.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTMain.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/KVTTable.h"
#include "engine/components/tests/component_test_util.h"
#include "engine/expressions/KVTExpressions.h"
#include "engine/expressions/KVTLexer.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/field_types.h"
#include "engine/sql/KVTExprNodeSubQuery.h"
#include "platform/core/utf.h"

namespace kvt {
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

}  // namespace
}  // namespace kvt

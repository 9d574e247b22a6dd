// SELECT statements run through the query component over tables made with
// table components.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/components/KVTSessionList.h"
#include "engine/components/KVTTable.h"
#include "engine/components/tests/component_test_util.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/query/KVTQuery.h"
#include "platform/core/utf.h"

namespace kvt {
namespace {

class SelectQuery : public test::ComponentTest {
 protected:
  SelectQuery() {
    db_ = new TKVTDatabase(&session_);
    db_->SetDatabaseName("M");
    db_->SetInMemory(true);
    db_->CreateDatabase();
    db_->Open();
    q_.SetSessionName("Work");
    q_.SetInMemory(true);
    q_.SetDatabaseName("M");
    auto t = table(u"T");
    t->GetFieldDefs().Add(u"ID", ftInteger, 0);
    t->GetFieldDefs().Add(u"NAME", ftWideString, 20);
    t->CreateTable();
    t->Open();
    for (int i = 1; i <= 5; ++i) {
      t->Append();
      t->FieldByName(u"ID").SetAsInteger(i);
      t->FieldByName(u"NAME").SetAsWideString(i % 2 ? u"odd" : u"even");
      t->Post();
    }
  }
  std::unique_ptr<TKVTTable> table(const char16_t* name) {
    auto t = std::make_unique<TKVTTable>();
    t->SetSessionName("Work");
    t->SetInMemory(true);
    t->SetDatabaseName("M");
    t->SetTableName(name);
    return t;
  }
  std::vector<std::string> rows(const char16_t* sql) {
    q_.Close();
    q_.SQL().SetText(sql);
    q_.Open();
    std::vector<std::string> out;
    for (q_.First(); !q_.Eof(); q_.Next()) {
      std::string row;
      for (std::int32_t i = 0; i < q_.FieldCount(); ++i) {
        if (i > 0) row += "|";
        row += q_.Fields(i).IsNull() ? "NULL" : utf16_to_utf8(q_.Fields(i).AsWideString());
      }
      out.push_back(row);
    }
    return out;
  }
  test::TempFolder dir_{"select"};
  TKVTSession& session_ = SessionList().OpenSession("Work");
  TKVTDatabase* db_;
  TKVTQuery q_;
};

TEST_F(SelectQuery, Smoke) {
  EXPECT_EQ(rows(u"SELECT * FROM T").size(), 5u);
  EXPECT_EQ(rows(u"SELECT ID, NAME FROM T WHERE ID > 2 ORDER BY NAME, ID DESC"),
            (std::vector<std::string>{"4|even", "5|odd", "3|odd"}));
}

}  // namespace
}  // namespace kvt

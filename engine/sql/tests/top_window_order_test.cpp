// TOP windows over an ORDER BY that the copy sorts: the rows equal the
// same window cut from the whole ordered result, ties (kept in the order
// the rows were read), NULLs, descending keys, several keys and windows
// past the end included.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/KVTTable.h"
#include "engine/components/tests/component_test_util.h"
#include "engine/sql/tests/sql_text_runner.h"
#include "engine/sql/tests/sqlite_peer.h"
#include "platform/core/utf.h"

namespace kvt {
namespace {

// T(ID, V integer with ties and NULLs, W double, S text) in "D".
class TopWindowOrder : public test::ComponentTest {
 protected:
  TopWindowOrder() {
    db_ = new TKVTDatabase(&session_);
    db_->SetDatabaseName("D");
    db_->SetInMemory(true);
    db_->CreateDatabase();
    db_->Open();
    auto t = test::memory_table(u"T");
    t->GetFieldDefs().Add(u"ID", ftInteger, 0);
    t->GetFieldDefs().Add(u"V", ftInteger, 0);
    t->GetFieldDefs().Add(u"W", ftFloat, 0);
    t->GetFieldDefs().Add(u"S", ftWideString, 4);
    t->CreateTable();
    t->Open();
    for (int i = 0; i < 60; ++i) {
      t->Append();
      t->FieldByName(u"ID").SetAsInteger(i);
      if (i % 11 != 3) t->FieldByName(u"V").SetAsInteger((i * 37) % 7);
      t->FieldByName(u"W").SetAsFloat(((i * 13) % 17) / 4.0);
      t->FieldByName(u"S").SetAsWideString(utf8_to_utf16(std::string(1, "cabd"[i % 4])));
      t->Post();
    }
  }
  std::vector<std::string> rows(const std::u16string& text) {
    test::SqlRun run = test::run_sql(text);
    return test::rows_of(*run.root);
  }
  test::TempFolder dir_{"sqltop"};
  TKVTSession& session_ = SessionList().OpenSession("Work");
  TKVTDatabase* db_ = nullptr;  // owned by session_
};

TEST_F(TopWindowOrder, WindowsEqualTheCutOfTheWholeOrderedResult) {
  const char16_t* orders[] = {u"V", u"V DESC", u"V, W DESC", u"W DESC, V", u"S, V DESC", u"W"};
  const struct {
    int count, first;  // TOP count, first (0: none given)
  } windows[] = {{1, 0}, {5, 0}, {3, 4}, {7, 55}, {100, 0}, {2, 70}};
  for (const char16_t* order : orders) {
    for (const char16_t* where : {u"", u" WHERE ID > 10"}) {
      const std::u16string tail = std::u16string(where) + u" ORDER BY " + order;
      const std::vector<std::string> all = rows(u"SELECT ID, V, W FROM T" + tail);
      for (const auto& w : windows) {
        std::u16string top = utf8_to_utf16(std::to_string(w.count));
        if (w.first > 0) top += u", " + utf8_to_utf16(std::to_string(w.first));
        const std::u16string text = u"SELECT TOP " + top + u" ID, V, W FROM T" + tail;
        SCOPED_TRACE(utf16_to_utf8(text));
        const std::size_t from =
            std::min(all.size(), static_cast<std::size_t>(std::max(w.first, 1) - 1));
        const std::size_t to = std::min(all.size(), from + static_cast<std::size_t>(w.count));
        EXPECT_EQ(rows(text), std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(from),
                                                       all.begin() + static_cast<std::ptrdiff_t>(to)));
      }
    }
  }
}

}  // namespace
}  // namespace kvt

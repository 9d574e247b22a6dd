// Range filters on an indexed column answered through an index scan: every
// form gives the rows the same filter gives on an unindexed copy of the
// column (NULLs, empty and reversed ranges, bounds that are no integer,
// descending and case-insensitive indexes, ranges mixed with other parts).
#include <gtest/gtest.h>

#include <optional>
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
namespace index_range_filter_test {
namespace {

// T(ID, K indexed, N = K unindexed, D = K under a descending index,
// S indexed without case, P = S unindexed) in the in-memory database "D".
class IndexRangeFilter : public test::ComponentTest {
 protected:
  IndexRangeFilter() {
    db_ = new TKVTDatabase(&session_);
    db_->SetDatabaseName("D");
    db_->SetInMemory(true);
    db_->CreateDatabase();
    db_->Open();
    auto t = test::memory_table(u"T");
    t->GetFieldDefs().Add(u"ID", ftInteger, 0);
    for (const char16_t* name : {u"K", u"N", u"D"}) t->GetFieldDefs().Add(name, ftInteger, 0);
    t->GetFieldDefs().Add(u"S", ftWideString, 8);
    t->GetFieldDefs().Add(u"P", ftWideString, 8);
    t->CreateTable();
    t->AddIndex(u"IK", u"K", 0);
    t->AddIndex(u"ID_DESC", u"D", 0, u"D");
    t->AddIndex(u"IS", u"S", dbf::ixCaseInsensitive, {}, u"S");
    t->Open();
    const std::optional<int> keys[] = {5, std::nullopt, 1, 9, 3, 7, std::nullopt, 2, 8, 4, 6, 0};
    const char16_t* texts[] = {u"b", u"B", u"a", u"c", u"", u"bb", u"C", u"d", u"A", u"b", u"D", u"e"};
    for (int i = 0; i < 12; ++i) {
      t->Append();
      t->FieldByName(u"ID").SetAsInteger(i + 1);
      for (const char16_t* name : {u"K", u"N", u"D"})
        if (keys[i]) t->FieldByName(name).SetAsInteger(*keys[i]);
      for (const char16_t* name : {u"S", u"P"})
        if (*texts[i] != u'\0') t->FieldByName(name).SetAsWideString(texts[i]);
      t->Post();
    }
  }
  std::vector<std::string> ids(const std::u16string& where) {
    test::SqlRun run = test::run_sql(u"SELECT ID FROM T WHERE " + where + u" ORDER BY ID", true);
    return test::rows_of(*run.root);
  }
  test::TempFolder dir_{"sqlrange"};
  TKVTSession& session_ = SessionList().OpenSession("Work");
  TKVTDatabase* db_ = nullptr;  // owned by session_
};

// Each filter ("#" stands for the column) on K, on D and on N agrees.
TEST_F(IndexRangeFilter, RangesOnAnIndexedColumnFindWhatAScanFinds) {
  const struct {
    const char16_t* filter;
    std::vector<std::string> expected;
  } cases[] = {
      {u"# BETWEEN 2 AND 6", {"1", "5", "8", "10", "11"}},
      {u"# BETWEEN 6 AND 2", {}},
      {u"# BETWEEN 3 AND 3", {"5"}},
      {u"# BETWEEN 2.5 AND 6", {"1", "5", "10", "11"}},
      {u"# BETWEEN -5 AND 100", {"1", "3", "4", "5", "6", "8", "9", "10", "11", "12"}},
      {u"# NOT BETWEEN 2 AND 6", {"2", "3", "4", "6", "7", "9", "12"}},  // NULL too
      {u"# >= 2 AND # <= 6", {"1", "5", "8", "10", "11"}},
      {u"# BETWEEN 2 AND 6 AND ID > 4", {"5", "8", "10", "11"}},
      {u"ID < 4 AND # BETWEEN 0 AND 8", {"1", "3"}},
      {u"(# BETWEEN 2 AND 6) OR ID = 2", {"1", "2", "5", "8", "10", "11"}},
      {u"# BETWEEN 2 AND 6 AND # BETWEEN 4 AND 9", {"1", "10", "11"}},
  };
  for (const auto& c : cases) {
    for (const char16_t* column : {u"K", u"D", u"N"}) {
      std::u16string where = c.filter;
      for (std::size_t at; (at = where.find(u'#')) != std::u16string::npos;)
        where.replace(at, 1, column);
      SCOPED_TRACE(utf16_to_utf8(where));
      EXPECT_EQ(ids(where), c.expected);
    }
  }
}

// Text ranges under the index that ignores case, as the statement does.
TEST_F(IndexRangeFilter, TextRangesIgnoreCaseLikeTheStatement) {
  for (const char16_t* column : {u"S", u"P"}) {
    const std::u16string c = column;
    SCOPED_TRACE(utf16_to_utf8(c));
    EXPECT_EQ(ids(c + u" BETWEEN 'b' AND 'c'"),
              (std::vector<std::string>{"1", "2", "4", "6", "7", "10"}));
    EXPECT_EQ(ids(c + u" BETWEEN 'B' AND 'BB'"), (std::vector<std::string>{"1", "2", "6", "10"}));
  }
}

}  // namespace
}  // namespace index_range_filter_test
}  // namespace kvt

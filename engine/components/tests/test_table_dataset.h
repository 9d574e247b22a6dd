#pragma once
// Shared by the dataset tests: a stand-in for the table component.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "engine/components/KVTDataSet.h"
#include "engine/tables/KVTLocalCursor.h"
#include "engine/tables/KVTLocalSession.h"

namespace kvt::test {

// The smallest dataset over one table: its cursor opens the table by name
// (made first when `create` is set) and reads it in the order of index
// `index` (when set).
class TestTable : public TKVTDataSet {
 public:
  using TKVTDataSet::TKVTDataSet;
  ~TestTable() override { Close(); }
  std::u16string table;
  std::u16string index;
  std::int64_t fake_count = -1;  // >= 0: the count the cursor reports
  // When set: creates the table through the new cursor before it opens.
  std::function<void(TKVTCursor&)> create;

 protected:
  std::unique_ptr<TKVTCursor> CreateHandle() override {
    auto& session = *static_cast<TKVTLocalSession*>(Database()->Handle());
    std::unique_ptr<TKVTCursor> c;
    if (fake_count >= 0) {
      auto counted = std::make_unique<CountedCursor>(fake_count);
      counted->FTableName = table;
      counted->FSession = &session;
      c = std::move(counted);
    } else {
      c = session.CreateCursor(table, false);
    }
    if (create) create(*c);
    c->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    if (!index.empty()) c->SetIndexName(index);
    return c;
  }

 private:
  class CountedCursor : public TKVTLocalCursor {
   public:
    explicit CountedCursor(std::int64_t n) : n_(n) {}
    std::int64_t GetRecordCount() override { return n_; }
    std::int64_t GetRecNo() override { return n_; }

   private:
    std::int64_t n_;
  };
};

// A closed TestTable over `table` of database "D" in session "Work", in
// the order of IX_ID; in memory when `in_memory` is set.
inline std::unique_ptr<TestTable> make_test_table(const std::string& name, std::u16string table,
                                                  bool in_memory) {
  auto t = std::make_unique<TestTable>();
  t->SetName(name);
  t->SetSessionName("Work");
  if (in_memory) t->SetInMemory(true);
  t->SetDatabaseName("D");
  t->table = std::move(table);
  t->index = u"IX_ID";
  return t;
}

}  // namespace kvt::test

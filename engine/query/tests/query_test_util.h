#pragma once
// Shared by the query component's tests: the native code of a raised error,
// and a fixture with a database "D" in session "Work" (in memory, or a file
// in the test's own folder), a query bound to it, table components bound
// the same way, and the rows of a table as texts.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/KVTTable.h"
#include "engine/components/tests/component_test_util.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/query/KVTQuery.h"
#include "platform/core/utf.h"

namespace kvt::test {

// The native code of what Call raised: 0 when nothing, -1 for an error
// without a native code. Message, when given, receives the error's text.
template <class F>
std::int32_t query_error_of(F&& Call, std::u16string* Message = nullptr) {
  try {
    Call();
  } catch (const EKVTException& e) {
    if (Message != nullptr) *Message = e.message();
    return e.NativeError();
  } catch (const Exception& e) {
    if (Message != nullptr) *Message = e.message();
    return -1;
  }
  return 0;
}

class QueryDatabaseTest : public ComponentTest {
 protected:
  explicit QueryDatabaseTest(const std::string& FolderTag) : dir_(FolderTag) {}

  // Creates and opens "D": in memory, or as "d.kvt" in the test's folder;
  // binds q_ to it. The session owns the database component.
  void open_database(bool InMemory) {
    in_memory_ = InMemory;
    db_ = new TKVTDatabase(&session_);
    db_->SetDatabaseName("D");
    if (InMemory)
      db_->SetInMemory(true);
    else
      db_->SetDatabaseFileNameAnsi(dir_.path("d.kvt"));
    db_->CreateDatabase();
    db_->Open();
    bind(q_);
  }
  void bind(TKVTDataSet& DataSet) const {
    DataSet.SetSessionName("Work");
    DataSet.SetInMemory(in_memory_);
    DataSet.SetDatabaseName("D");
  }
  template <class T = TKVTTable>
  std::unique_ptr<T> table(const std::u16string& Name) const {
    auto t = std::make_unique<T>();
    bind(*t);
    t->SetTableName(Name);
    return t;
  }
  // Runs Sql through q_; returns the rows it affected.
  std::int64_t exec(const std::u16string& Sql) {
    q_.Close();
    q_.SQL().SetText(Sql);
    q_.ExecSQL();
    return q_.RowsAffected();
  }
  // The rows of a table as "a|b|..." texts in their stored order (NULL for
  // a null value, "blob" for a BLOB).
  std::vector<std::string> stored_rows(const std::u16string& Name) const {
    auto t = table(Name);
    t->Open();
    std::vector<std::string> out;
    for (t->First(); !t->Eof(); t->Next()) {
      std::string row;
      for (std::int32_t i = 0; i < t->FieldCount(); ++i) {
        if (i > 0) row += '|';
        const dbf::Field& f = t->Fields(i);
        if (f.IsNull())
          row += "NULL";
        else if (f.DataType() == ftBlob)
          row += "blob";
        else
          row += utf16_to_utf8(f.AsWideString());
      }
      out.push_back(row);
    }
    return out;
  }

  TempFolder dir_;
  TKVTSession& session_ = SessionList().OpenSession("Work");
  TKVTDatabase* db_ = nullptr;
  TKVTQuery q_;
  bool in_memory_ = true;
};

}  // namespace kvt::test

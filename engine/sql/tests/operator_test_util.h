#pragma once
// Shared by the operator tests and benchmarks: a table leaf over an open
// table component, standing in for the table operator of the SELECT
// builder. Its result tables open in session SessionName.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "engine/components/KVTTable.h"
#include "engine/expressions/KVTExpressions.h"
#include "engine/sql/KVTRelationalAlgebra.h"

namespace kvt::test {

// A table leaf over an open table component: one hidden link per column.
class FixtureTableAO : public sql::TKVTAO {
 public:
  FixtureTableAO(std::unique_ptr<TKVTTable> Table, std::u16string_view Alias,
                 std::string SessionName = "Work")
      : sql::TKVTAO(nullptr, nullptr, std::move(SessionName), Table->TableName(), Alias, nullptr,
                    nullptr),
        table_(std::move(Table)) {
    FIsAOTable = true;
    table_->Open();
    for (std::int32_t i = 0; i < table_->FieldCount(); ++i) {
      const dbf::Field& f = table_->Fields(i);
      sql::TKVTFieldLink l;
      l.FieldName = f.FieldName();
      l.OriginalFieldName = f.FieldName();
      l.TableName = table_->TableName();
      l.TableAlias = std::u16string(Alias);
      l.FieldType = table_->AdvFieldDefs().Items(i).DataType;
      l.FieldSize = table_->AdvFieldDefs().Items(i).Size;
      l.Dataset = table_.get();
      l.FieldNo = i;
      l.IsHidden = true;
      AddFieldLink(std::move(l));
    }
  }

 protected:
  void InternalFirst() override { table_->First(); }
  void InternalNext() override { table_->Next(); }
  bool InternalEof() override { return table_->Eof(); }
  std::int64_t InternalGetRecordCount() override { return table_->RecordCount(); }

 private:
  std::unique_ptr<TKVTTable> table_;
};

// An inner operator over one child that exposes the child's columns as
// they are (as grouping does with its group columns).
class PassAO : public sql::TKVTAO {
 public:
  explicit PassAO(std::unique_ptr<sql::TKVTAO> Child)
      : sql::TKVTAO(nullptr, nullptr, "Work", u"", u"", std::move(Child), nullptr) {
    for (std::int32_t i = 0; i < Left()->FieldCount(); ++i) {
      sql::TKVTFieldLink l = Left()->FieldLinks()[static_cast<std::size_t>(i)];
      l.AO = Left();
      l.Dataset = nullptr;
      l.FieldNo = i;
      l.IsExpression = false;
      l.Expr = nullptr;
      l.DisplayName.clear();
      AddFieldLink(std::move(l));
    }
  }

 protected:
  void InternalFirst() override { Left()->First(); }
  void InternalNext() override { Left()->Next(); }
  bool InternalEof() override { return Left()->GetEof(); }
  std::int64_t InternalGetRecordCount() override { return Left()->GetRecordCount(); }
};

}  // namespace kvt::test

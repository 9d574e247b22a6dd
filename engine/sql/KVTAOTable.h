#pragma once
// TKVTAOTable: the leaf of an operator tree for one FROM item, a base
// table (or a view the table component opens), or the system table
// TABLES: one row per table of the database, sorted by name, with its
// creation date, last change, last operation, failure flags, change
// counters and comment. TABLES is built into a temporary table when the
// operator is made; a real table of that name takes precedence.
// The rows are copied into the operator's result table by the operator
// base; the source stays open until the operator is destroyed.
// Ownership: the operator owns its source table component and releases a
// table lock it holds when destroyed.
// Thread safety: as every operator, one statement's thread.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/KVTRelationalAlgebra.h"

namespace kvt {

inline constexpr std::int32_t kErrAOTableOpen = 10303;       // "Cannot open table or sub-query ..."
inline constexpr std::int32_t kErrAOTableNotExists = 11505;  // "Table '%s' does not exist"

namespace sql {

class TKVTAOTable : public TKVTAO {
 public:
  // Opens the table (DatabaseName, SessionName, TableName; bInMemory for a
  // table of an in-memory database); bSystemTable forces TABLES. 11505 for
  // a missing in-memory table; any other failure to open is raised as
  // 10303 naming the table, database, session and the inner message.
  TKVTAOTable(TKVTBaseSession* Session, TKVTSQLParams* Params, std::string DatabaseName,
              std::string SessionName, std::u16string_view TableName,
              std::u16string_view TableAlias, bool bInMemory, bool bSystemTable);
  ~TKVTAOTable() override;

  void LockTable(bool bWriteMode) override;
  void UnlockTable() override;
  void GetTableNames(TKVTBaseSession* Session, std::vector<std::u16string>& TableNames) override;
  bool SourceDatasetFieldExists(std::u16string_view FieldName) override;

  bool IsSystemTable() const noexcept { return FSystemTable; }
  bool TableLocked() const noexcept { return FTableLocked; }
  TKVTTable* SourceDataset() const noexcept { return FSourceDataset.get(); }

 protected:
  void InternalFirst() override;
  void InternalNext() override;
  bool InternalEof() override;
  std::int64_t InternalGetRecordCount() override;

 private:
  void BuildSystemTable();

  std::unique_ptr<TKVTTable> FSourceDataset;
  bool FSystemTable = false;
  bool FTableLocked = false;
  bool FTableLockedInWriteMode = false;
  bool FInMemory = false;
  std::string FDatabaseName;
};

}  // namespace sql
}  // namespace kvt

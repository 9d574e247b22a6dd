#pragma once
// KVTBatchMove: TKVTBatchMove, the component that moves the records of a
// source dataset into a destination table: appending them, updating the
// records with the same key (and appending the others), deleting the
// records with the same key, or creating the destination as a copy of the
// source and filling it. It runs in transactions of the destination's
// database, committing every CommitCount records; an error or an abort
// through OnProgress rolls back only the open batch. Records the
// destination refuses go to a key-violation table, records whose values
// do not survive the copy (a text cut short) to a problem table, and the
// records it replaces or deletes to a changed table, when those are named.
//
// Fields are copied along the correspondence of source and destination
// positions (Mappings: "destination=source" or one name for both; without
// them the first n fields by position); the auxiliary tables take the
// source's or the destination's fields by position.
//
// Ownership: borrows Source and Destination (forgotten when they are
// destroyed); owns the auxiliary table components during Execute (their
// stored tables stay in the database).
// Thread safety: one thread at a time (the component's).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/KVTDatabase.h"
#include "engine/components/framework/dbf_component.h"

namespace kvt {

class TKVTDataSet;
class TKVTTable;

enum class TKVTBatchMode { batAppend, batUpdate, batAppendUpdate, batCopy, batDelete };

class TKVTBatchMove : public dbf::Component {
 public:
  explicit TKVTBatchMove(dbf::Component* AOwner = nullptr);
  ~TKVTBatchMove() override;

  TKVTDataSet* Source() const noexcept { return FSource; }
  void SetSource(TKVTDataSet* Value);
  TKVTTable* Destination() const noexcept { return FDestination; }
  void SetDestination(TKVTTable* Value);

  TKVTBatchMode Mode = TKVTBatchMode::batAppend;
  std::vector<std::u16string> Mappings;
  std::int64_t RecordCount = 0;  // records to process from the current one; 0: all
  std::int64_t CommitCount = 1000;
  bool UseTransactions = true;
  bool AbortOnKeyViol = true;
  bool AbortOnProblem = true;
  std::u16string ProblemTableName, KeyViolTableName, ChangedTableName;
  // Progress is the fraction of records processed, 0 to 1.
  TKVTTableProgress OnProgress;

  std::int64_t MovedCount() const noexcept { return FMovedCount; }
  std::int64_t KeyViolCount() const noexcept { return FKeyViolCount; }
  std::int64_t ProblemCount() const noexcept { return FProblemCount; }
  std::int64_t ChangedCount() const noexcept { return FChangedCount; }

  // Runs the move. Database errors "Invalid batch move parameters" (no
  // source or destination, or both the same), "Invalid batch move commit
  // count", "Invalid batch move - destination table should have active
  // index for this mode" (before any record is moved), the two abort
  // errors, "Field '%s' not found" for a mapping naming a missing field;
  // errors of the datasets pass on after the open batch was rolled back.
  void Execute();

 protected:
  void Notification(dbf::Component* AComponent, dbf::Operation Op) override;

 private:
  void BuildCorrespondence(std::int32_t n);
  void CreateDestinationAsCopy();
  std::unique_ptr<TKVTTable> CreateAuxTable(const std::u16string& Name, TKVTDataSet& Like);
  void DoBatchMove(TKVTBatchMode RunMode);
  bool CopyBatchRecordFields();
  void PostOrReport();
  void AppendBatchRecord();
  void UpdateBatchRecord(bool Append);
  void DeleteBatchRecord();
  // The destination's key fields from the source record (SetKey state).
  void SetKeyFromSource();
  void WriteRecord(TKVTTable* Table, TKVTDataSet& From, std::int64_t& Counter);
  [[noreturn]] void RaiseKeyViolation(const std::u16string& Message);

  TKVTDataSet* FSource = nullptr;        // borrowed
  TKVTTable* FDestination = nullptr;     // borrowed
  std::unique_ptr<TKVTTable> FProblemTable, FKeyViolTable, FChangedTable;
  std::vector<std::int32_t> FSrcPos, FDstPos;
  std::int64_t FMovedCount = 0, FKeyViolCount = 0, FProblemCount = 0, FChangedCount = 0;
};

}  // namespace kvt

#pragma once
// The base managers through which a table keeps its definitions: fields
// (with the format version they stream under), indexes, constraints and
// sequences. The tables layer derives its managers from these and adds the
// storage behind them (index B-trees, the disk table's files); here they
// hold the definitions and write and read their collection forms.
//
// Ownership: each manager owns its definitions and borrows its table data
// (or database data), which outlives it.
// Thread safety: one thread at a time; the table data's lock covers them.
#include <cstdint>

#include "engine/foundation/KVTRecordID.h"
#include "engine/schema/KVTConstraintDefs.h"
#include "engine/schema/KVTFieldDefs.h"
#include "engine/schema/KVTIndexDefs.h"
#include "engine/schema/KVTSequenceDefs.h"

namespace kvt {

class TKVTDatabaseData;  // the open database (tables layer)
class TKVTTableData;     // a table shared by its cursors (tables layer)

// The abstract record store of one table. Each engine (disk, memory,
// temporary) derives its own; the table data reaches rows only through
// these eleven operations.
class TKVTBaseRecordManager {
 public:
  explicit TKVTBaseRecordManager(std::int32_t RecordBufferSize) : FRecordBufferSize(RecordBufferSize) {}
  TKVTBaseRecordManager(const TKVTBaseRecordManager&) = delete;
  TKVTBaseRecordManager& operator=(const TKVTBaseRecordManager&) = delete;
  virtual ~TKVTBaseRecordManager() = default;

  // --- virtual operations, in the engine's order ---
  virtual std::int64_t GetRecordCount() { return FRecordCount; }
  virtual void Empty(std::int32_t SessionID) = 0;
  // Stores a new row and returns its address in RecordID.
  virtual bool AddRecord(std::byte* RecordBuffer, TKVTRecordID& RecordID, std::int32_t SessionID) = 0;
  // The base changes nothing and answers false.
  virtual bool UpdateRecord(std::byte* /*RecordBuffer*/, const TKVTRecordID& /*RecordID*/,
                            std::int32_t /*SessionID*/) {
    return false;
  }
  virtual bool DeleteRecord(TKVTRecordID& /*RecordID*/, std::int32_t /*SessionID*/) { return false; }
  virtual bool IsRecordExists(TKVTRecordID& RecordID, std::int32_t SessionID) = 0;
  // grmCurrent reads the row at NavigationInfo.RecordID; grmNext / grmPrior
  // step in physical order (from FirstPosition / LastPosition or the
  // record id). Sets GetRecordResult.
  virtual void GetRecordBuffer(TKVTNavigationInfo& NavigationInfo) = 0;
  virtual std::int64_t GetApproximateRecNo(const TKVTRecordID& RecordID, std::int32_t SessionID) = 0;
  virtual void LoadFromStream(TKVTStream& /*Stream*/) {}
  virtual void SaveToStream(TKVTStream& /*Stream*/) {}
  virtual void AddLoadedRecord(std::byte* /*RecordBuffer*/, std::int32_t& /*RecordPos*/) {}

  std::int32_t RecordBufferSize() const noexcept { return FRecordBufferSize; }
  bool Repair() const noexcept { return FRepair; }
  void SetRepair(bool v) noexcept { FRepair = v; }

 protected:
  std::int32_t FRecordBufferSize;
  std::int64_t FRecordCount = 0;
  bool FRepair = false;
};

class TKVTBaseSequenceManager {
 public:
  explicit TKVTBaseSequenceManager(TKVTDatabaseData* DatabaseData) : FDatabaseData(DatabaseData) {}
  TKVTBaseSequenceManager(const TKVTBaseSequenceManager&) = delete;
  TKVTBaseSequenceManager& operator=(const TKVTBaseSequenceManager&) = delete;
  virtual ~TKVTBaseSequenceManager() = default;

  TKVTSequenceDefs FSequenceDefs;

 protected:
  TKVTDatabaseData* FDatabaseData;  // borrowed
};

class TKVTBaseFieldManager {
 public:
  // EngineVersion starts at 7.0; disk tables set the database's format
  // version before each save or load.
  TKVTBaseFieldManager(TKVTTableData* TableData, TKVTBaseSequenceManager* SequenceManager)
      : FTableData(TableData), FSequenceManager(SequenceManager) {}
  TKVTBaseFieldManager(const TKVTBaseFieldManager&) = delete;
  TKVTBaseFieldManager& operator=(const TKVTBaseFieldManager&) = delete;
  virtual ~TKVTBaseFieldManager() = default;

  // The field definitions' form under EngineVersion (copied into them
  // first); loading recomputes the offsets.
  virtual void LoadFromStream(TKVTStream& Stream);
  virtual void SaveToStream(TKVTStream& Stream);

  TKVTFieldDefs FFieldDefs;
  double EngineVersion = kDefaultEngineVersion;

 protected:
  TKVTTableData* FTableData;                   // borrowed
  TKVTBaseSequenceManager* FSequenceManager;   // borrowed
};

class TKVTBaseIndexManager {
 public:
  explicit TKVTBaseIndexManager(TKVTTableData* TableData) : FTableData(TableData) {}
  TKVTBaseIndexManager(const TKVTBaseIndexManager&) = delete;
  TKVTBaseIndexManager& operator=(const TKVTBaseIndexManager&) = delete;
  virtual ~TKVTBaseIndexManager() = default;

  // The index definitions' form, then the page manager's own data
  // (LoadPageData / SavePageData).
  virtual void LoadFromStream(TKVTStream& Stream);
  virtual void SaveToStream(TKVTStream& Stream);

  TKVTIndexDefs FIndexDefs;
  TKVTTableData* TableData() const noexcept { return FTableData; }

 protected:
  // The storage's data after the definitions; the base has none.
  virtual void LoadPageData(TKVTStream&) {}
  virtual void SavePageData(TKVTStream&) {}

  TKVTTableData* FTableData;  // borrowed
};

class TKVTBaseConstraintManager {
 public:
  explicit TKVTBaseConstraintManager(TKVTTableData* TableData) : FTableData(TableData) {}
  TKVTBaseConstraintManager(const TKVTBaseConstraintManager&) = delete;
  TKVTBaseConstraintManager& operator=(const TKVTBaseConstraintManager&) = delete;
  virtual ~TKVTBaseConstraintManager() = default;

  // The constraint definitions' form.
  virtual void LoadFromStream(TKVTStream& Stream) { FConstraintDefs.LoadFromStream(Stream); }
  virtual void SaveToStream(TKVTStream& Stream) { FConstraintDefs.SaveToStream(Stream); }

  TKVTConstraintDefs FConstraintDefs;

 protected:
  TKVTTableData* FTableData;  // borrowed
};

}  // namespace kvt

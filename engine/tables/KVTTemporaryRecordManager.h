#pragma once
// KVTTemporaryRecordManager: the record store of a temporary table. Records
// are only appended. Record i (0-based, in insertion order) is either in
// memory, in page i div AllocRecordsBy at byte (i mod AllocRecordsBy) x
// RecordBufferSize, or, once the pages would pass the TEMP memory budget,
// in the spill file at byte (i - CachedRecordCount) x RecordBufferSize. The
// memory records are always records 0 .. CachedRecordCount - 1: after the
// first spilled record every later one is spilled too. A record id holds i
// in its 6 bytes (PageNo the low 32 bits, PageItemNo bits 32 to 47).
//
// The TEMP memory budget is one byte counter for the memory pages of every
// temporary table of the process: a page that would take the pages past it
// is not made, and its records go to the spill instead. The spill is an
// unlinked temporary file (TKVTTempFileStream), encrypted while
// EngineWipeEnabled is on, removed with the manager on every path. The
// stream form (SaveToStream / LoadFromStream) is tabled in
// KVTTemporaryRecordManager.cpp.
//
// Ownership: owns its pages (engine memory, their bytes counted in the
// budget until freed) and its spill file.
// Thread safety: one thread at a time (the temporary table's statement);
// the budget counter is atomic.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/KVTRecordID.h"
#include "engine/schema/table_managers.h"

namespace kvt {

class TKVTStream;
class TKVTTempFileStream;

// "Invalid record size = 0": a manager for records of no bytes.
inline constexpr std::int32_t kErrTemporaryInvalidRecordSize = 10124;
// Stream form: a short write of each field.
inline constexpr std::int32_t kErrTemporaryRecordsWriteBufferSize = 11215;
inline constexpr std::int32_t kErrTemporaryRecordsWriteCount = 11216;
inline constexpr std::int32_t kErrTemporaryRecordsWriteRecordsPerPage = 11208;
inline constexpr std::int32_t kErrTemporaryRecordsWritePageSize = 11209;
inline constexpr std::int32_t kErrTemporaryRecordsWriteAllocBy = 11213;
inline constexpr std::int32_t kErrTemporaryRecordsWriteFullPage = 11211;
inline constexpr std::int32_t kErrTemporaryRecordsWriteLastPage = 11210;
inline constexpr std::int32_t kErrTemporaryRecordsWriteSpill = 11212;
// Stream form: a short read, or a value that does not fit the table's
// definitions or the bytes left (then nothing was allocated).
inline constexpr std::int32_t kErrTemporaryRecordsReadBufferSize = 11217;
inline constexpr std::int32_t kErrTemporaryRecordsReadCount = 11218;
inline constexpr std::int32_t kErrTemporaryRecordsReadRecordsPerPage = 11219;
inline constexpr std::int32_t kErrTemporaryRecordsReadPageSize = 11220;
inline constexpr std::int32_t kErrTemporaryRecordsReadAllocBy = 11224;
inline constexpr std::int32_t kErrTemporaryRecordsReadFullPage = 11222;
inline constexpr std::int32_t kErrTemporaryRecordsReadLastPage = 11221;
inline constexpr std::int32_t kErrTemporaryRecordsReadSpill = 11223;
// "Error - too many records in temporary table (%s part)": the memory part
// or the spill would pass 2^31 - 1 records.
inline constexpr std::int32_t kErrTemporaryRecordPartFull = 20420;

// The largest AllocRecordsBy a stream may declare.
inline constexpr std::int32_t kMaxTemporaryAllocRecordsBy = 1000000;

// The TEMP memory budget in bytes: DefaultMaxMemoryPageCount x 4,096 unless
// set. SetTemporaryRecordBudget(-1) goes back to that default.
std::int64_t TemporaryRecordBudget() noexcept;
void SetTemporaryRecordBudget(std::int64_t Bytes) noexcept;
// Bytes of record pages that temporary tables hold now.
std::int64_t TemporaryRecordBytesInUse() noexcept;

class TKVTTemporaryRecordManager : public TKVTBaseRecordManager {
 public:
  // A loaded record that the table refuses (a text without its end): the
  // load raises the read code of its part.
  using RecordCheck = std::function<bool(const std::byte* Record)>;

  // 10124 for RecordBufferSize <= 0. RecordsPerPage 0 becomes 1 (kept and
  // saved only); AllocRecordsBy is clamped to 1 .. kMaxTemporaryAllocRecordsBy.
  TKVTTemporaryRecordManager(std::int32_t RecordBufferSize, std::int32_t RecordsPerPage,
                             std::int32_t AllocRecordsBy);
  ~TKVTTemporaryRecordManager() override;

  // Forgets every record: pages wiped (EngineWipeEnabled) and freed, their
  // bytes back to the budget, the spill file closed (and so gone).
  void Empty(std::int32_t SessionID) override;
  // Appends a copy of RecordBuffer; RecordID becomes its index. False when
  // the spill cannot take it. 20420 when its part is full.
  bool AddRecord(std::byte* RecordBuffer, TKVTRecordID& RecordID, std::int32_t SessionID) override;
  bool IsRecordExists(TKVTRecordID& RecordID, std::int32_t SessionID) override;
  void GetRecordBuffer(TKVTNavigationInfo& NavigationInfo) override;
  std::int64_t GetApproximateRecNo(const TKVTRecordID& RecordID, std::int32_t SessionID) override;
  // REQUIRES: the manager is new or emptied; FRecordBufferSize is the size
  // of the table's loaded definitions. On failure the manager is empty.
  void LoadFromStream(TKVTStream& Stream) override;
  void SaveToStream(TKVTStream& Stream) override;

  // Copies record i into Buffer (RecordBufferSize bytes); false when there
  // is no such record or the spill cannot give it.
  bool ReadRecord(std::byte* Buffer, std::int64_t i);

  void SetRecordCheck(RecordCheck Check) { check_ = std::move(Check); }

  static std::int64_t RecordIndex(const TKVTRecordID& RecordID) noexcept {
    return (std::int64_t{RecordID.PageItemNo} << 32) | static_cast<std::uint32_t>(RecordID.PageNo);
  }
  static TKVTRecordID RecordIDOf(std::int64_t i) noexcept {
    return {static_cast<std::int32_t>(static_cast<std::uint32_t>(i)),
            static_cast<std::uint16_t>(static_cast<std::uint64_t>(i) >> 32)};
  }

  std::int32_t RecordsPerPage() const noexcept { return FRecordsPerPage; }
  std::int32_t PageSize() const noexcept { return FPageSize; }
  std::int32_t AllocRecordsBy() const noexcept { return FAllocRecordsBy; }
  std::int32_t CachedRecordCount() const noexcept { return FCachedRecordCount; }
  std::int32_t AllocatedRecordCount() const noexcept { return FAllocatedRecordCount; }
  std::int32_t TempPageRecordCount() const noexcept { return FTempPageRecordCount; }
  std::size_t MemoryPageCount() const noexcept { return FBufferList.size(); }
  // The spill file; null before the first spilled record.
  TKVTTempFileStream* SpillStream() const noexcept { return FTempPageFile.get(); }

 private:
  // A new memory page within the budget, or none (budget or memory).
  bool add_page();
  void free_pages() noexcept;
  TKVTTempFileStream& spill();
  std::int64_t page_bytes() const noexcept;
  void load_records(TKVTStream& Stream, std::int64_t Count);

  std::int32_t FRecordsPerPage;
  std::int32_t FPageSize;
  std::int32_t FAllocRecordsBy;
  std::int32_t FCachedRecordCount = 0;
  std::int32_t FAllocatedRecordCount = 0;
  std::int32_t FTempPageRecordCount = 0;
  std::vector<EngineBuffer> FBufferList;
  std::unique_ptr<TKVTTempFileStream> FTempPageFile;
  RecordCheck check_;
};

}  // namespace kvt

#pragma once
// KVTMemoryRecordManager: the record store of a table of an in-memory
// database. Every record is a fixed-size memory record buffer in one
// contiguous array of slots; a delete-flag bitmap marks the slots that hold
// no live record. A record's id is its slot (PageNo = slot, PageItemNo = 0).
// Slots are handed out in increasing order, so ids grow with insertion;
// deleting the tail record makes its slot the next one handed out, and
// deleting the last record empties the store, which then starts at slot 0.
// The saved state (counts, first and last slot, bitmap) is tabled in
// KVTMemoryRecordManager.cpp above SaveToStream / LoadFromStream.
//
// What the manager takes from its table: the table's field definitions
// (borrowed; they locate the BLOB fields and must outlive the manager and
// keep their layout: a table whose layout changes gets a new manager) and,
// optionally, a BlobBlockSink (borrowed) that receives the BLOB value
// blocks released by updates and deletes.
// Ownership: owns the slot array and the bitmap (engine memory). The BLOB
// value blocks that live rows point to belong to the store: an update or a
// delete hands the blocks it releases to the sink (or frees them when there
// is none); Empty forgets rows without touching their blocks, so the table
// releases them first (release_blob_values).
// Thread safety: one thread at a time; the table data serialises access.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/KVTRecordID.h"
#include "engine/schema/KVTFieldDefs.h"
#include "engine/schema/table_managers.h"

namespace kvt {

// Native error codes raised by TKVTMemoryRecordManager.
inline constexpr std::int32_t kErrInvalidRecordSize = 10011;
inline constexpr std::int32_t kErrRetrievingNilBuffer = 10019;
inline constexpr std::int32_t kErrRecordIDByRecNoBit = 10457;
// The saved state's fields (write, read), a state that does not fit its
// records, a record number past the allocated slots.
inline constexpr std::int32_t kErrMemoryRecordsWriteAllocated = 10444;
inline constexpr std::int32_t kErrMemoryRecordsWriteNoDeleted = 10445;
inline constexpr std::int32_t kErrMemoryRecordsWriteFirst = 10446;
inline constexpr std::int32_t kErrMemoryRecordsWriteLast = 10447;
inline constexpr std::int32_t kErrMemoryRecordsWriteBitmap = 10448;
inline constexpr std::int32_t kErrMemoryRecordsReadAllocated = 10449;
inline constexpr std::int32_t kErrMemoryRecordsReadNoDeleted = 10450;
inline constexpr std::int32_t kErrMemoryRecordsReadFirst = 10451;
inline constexpr std::int32_t kErrMemoryRecordsReadLast = 10452;
inline constexpr std::int32_t kErrMemoryRecordsReadBitmap = 10453;
inline constexpr std::int32_t kErrMemoryRecordsBadState = 10454;
inline constexpr std::int32_t kErrMemoryRecordsPastAllocated = 10847;

class TKVTStream;

// Receives the BLOB value blocks (engine memory blocks) that an update or a
// delete takes out of stored rows. The table data's undo log implements it
// to keep the blocks until the change can no longer be undone; without a
// sink the manager frees them at once (wiping them while EngineWipeEnabled).
// The manager calls it before it changes the row: when it throws, the sink
// has taken none of the blocks and the change is not made.
class BlobBlockSink {
 public:
  virtual ~BlobBlockSink() = default;
  // Takes ownership of every block of Blocks (none is null).
  virtual void TakeReleasedBlocks(std::span<void* const> Blocks) = 0;
};

class TKVTMemoryRecordManager : public TKVTBaseRecordManager {
 public:
  // Throws EKVTException 10011 "Invalid record size = 0" for a
  // RecordBufferSize of 0 or less, ERangeError when a BLOB field's slot does
  // not lie inside RecordBufferSize. AllocRecordsBy: the first allocation
  // in slots; 0 or less grows the store one slot at a time. Sink may be
  // null (blocks are freed).
  TKVTMemoryRecordManager(const TKVTFieldDefs& FieldDefs, std::int32_t RecordBufferSize,
                          std::int32_t AllocRecordsBy, BlobBlockSink* Sink = nullptr);
  // Empty(-1): frees the slot array and the bitmap, not the BLOB blocks.
  ~TKVTMemoryRecordManager() override;

  // --- record-manager operations (SessionID is ignored everywhere) ---
  // Forgets every record and frees both buffers. FNoRecordsDeleted stays.
  void Empty(std::int32_t SessionID) override;
  // Appends RecordBuffer (RecordBufferSize bytes) in the next slot and
  // returns it in RecordID. False, with nothing changed, when the store
  // cannot grow (memory refused, more than 2^31 - 1 slots).
  bool AddRecord(std::byte* RecordBuffer, TKVTRecordID& RecordID, std::int32_t SessionID) override;
  // Overwrites the live record in RecordID's slot, handing the BLOB blocks
  // the new buffer replaces to the sink first (RewriteBLOBValues). False
  // when the slot holds no live record or the sink failed.
  bool UpdateRecord(std::byte* RecordBuffer, const TKVTRecordID& RecordID,
                    std::int32_t SessionID) override;
  // Frees the slot, handing its BLOB blocks to the sink first. The new
  // last slot is returned in RecordID.PageNo when the deleted record was
  // the last. False when the slot holds no live record or the sink failed.
  bool DeleteRecord(TKVTRecordID& RecordID, std::int32_t SessionID) override;
  bool IsRecordExists(TKVTRecordID& RecordID, std::int32_t SessionID) override;
  // One navigation step in slot order, copying the record found into
  // NavigationInfo.RecordBuffer. Throws 10019 "Error retreiving record"
  // when there is no buffer to copy to.
  void GetRecordBuffer(TKVTNavigationInfo& NavigationInfo) override;
  // Starts loading a live slot's bytes into the processor cache, so a read
  // that follows a search waits less for memory (a table of many rows
  // misses the cache on nearly every random row).
  void PrefetchRecord(const TKVTRecordID& RecordID) const noexcept override;
  // -1 outside [first, last] or when empty; 1 with one record; else
  // ((slot - first) * (last - first)) / RecordCount rounded half to even,
  // plus 1, in exact integer arithmetic.
  std::int64_t GetApproximateRecNo(const TKVTRecordID& RecordID, std::int32_t SessionID) override;
  // The saved state, tabled in the .cpp. Loading without the record count
  // takes it from the bitmap; prefer the overload below.
  void LoadFromStream(TKVTStream& Stream) override;
  void SaveToStream(TKVTStream& Stream) override;
  // Places a record read from a stream in the slot it had when saved. The
  // caller starts with RecordPos = -1 and calls once per record in saved
  // order. Throws 10847 "Invalid record No = %d" when the record would lie
  // beyond the allocated slots, 10454 when it would lie beyond the saved
  // last slot.
  void AddLoadedRecord(std::byte* RecordBuffer, std::int32_t& RecordPos) override;

  // Reads the saved state for a table of RecordCount records (the count the
  // table stream's header carries) and checks it before the slot array is
  // allocated; a state that does not fit raises 10454 (checks in the .cpp).
  // The store is emptied first. Short reads raise 10449 to 10453.
  void LoadFromStream(TKVTStream& Stream, std::int64_t RecordCount);
  // After the last AddLoadedRecord: raises 10454 when fewer records were
  // placed than the loaded state holds.
  void EndLoadedRecords() const;

  // --- BLOB values ---
  // For every BLOB field: when the stored value in DestRecordBuffer exists
  // and the value in SourceRecordBuffer is NULL or marked modified, the
  // stored block is handed to the sink; the new value is then marked not
  // modified in Source whenever the stored one was released or NULL.
  // Returns nothing; used by UpdateRecord (which copies Source over the
  // slot afterwards). Throws what the sink throws (nothing changed then).
  void RewriteBLOBValues(std::byte* SourceRecordBuffer, std::byte* DestRecordBuffer);
  // Hands the blocks of every live record to the sink and marks those
  // fields NULL in the slots (for emptying or dropping the table).
  void release_blob_values();
  void SetBlobBlockSink(BlobBlockSink* Sink) noexcept { sink_ = Sink; }
  BlobBlockSink* blob_block_sink() const noexcept { return sink_; }

  // --- undo of changes (used by the memory table's undo log) ---
  // Puts Image back into Slot as a live record, growing the store when the
  // slot lies beyond it, and recomputes first, last and count. The image's
  // BLOB blocks become the row's again. Growth errors leave the store as
  // it was.
  void RestoreRecord(std::int32_t Slot, const std::byte* Image);
  // The "no record was ever deleted" flag as it was before a change.
  void RestoreNoRecordsDeleted(bool Value) noexcept { FNoRecordsDeleted = Value; }

  // Every row of the store as one piece: emptying or dropping a table
  // takes the slot array and bitmap out whole and an undo puts them back,
  // so neither copies a row. The rows keep their BLOB blocks.
  struct TakenRows {
    EngineBuffer records;
    EngineBuffer flags;
    std::int32_t allocated = 0;
    std::int32_t first = 0;
    std::int32_t last = 0;
    std::int64_t count = 0;
  };
  // Moves every row out; the store is then empty as after Empty (the
  // "no record was ever deleted" flag stays).
  TakenRows take_rows() noexcept;
  // Puts rows taken by take_rows back; Rows is empty afterwards. An empty
  // store takes the buffers back as they are; a store that holds rows gets
  // each taken row restored into its slot (the store grows once first: a
  // growth error passes on with nothing changed and Rows kept).
  void put_back_rows(TakenRows& Rows);

  // --- slots and record numbers ---
  // n = 0 frees both buffers; otherwise sizes the array to n slots and the
  // bitmap to ceil(n / 8) bytes (bytes it gains are 0xFF: slots free).
  // ERangeError for n < 0, the memory manager's errors when refused.
  void SetAllocatedRecordCount(std::int32_t n);
  TKVTGetRecordResult StepFromFirst(TKVTGetRecordMode GetRecordMode, TKVTRecordID& RecordID) const;
  TKVTGetRecordResult StepFromLast(TKVTGetRecordMode GetRecordMode, TKVTRecordID& RecordID) const;
  TKVTGetRecordResult StepFromRecord(TKVTGetRecordMode GetRecordMode, TKVTRecordID& RecordID) const;
  // The slot of 0-based record number N, or -1 when N < 0 or N >= the
  // record count. Throws 10457 "Invalid bit no = %d, number of bits = %d"
  // when the bitmap holds fewer live slots than the count says.
  std::int64_t GetRecordIDByRecNo(std::int64_t N) const;
  // The 1-based record number of a slot (the live slots up to it), or -1
  // for a slot outside [0, last].
  std::int64_t GetRecNoByRecordID(std::int64_t Slot) const;

  // Read access for the table data and tests.
  std::int32_t AllocatedRecordCount() const noexcept { return FAllocatedRecordCount; }
  std::int32_t AllocRecordsBy() const noexcept { return FAllocRecordsBy; }
  std::int32_t FirstRecordID() const noexcept { return FFirstRecordID; }
  std::int32_t LastRecordID() const noexcept { return FLastRecordID; }
  bool NoRecordsDeleted() const noexcept { return FNoRecordsDeleted; }
  // The delete flag of a slot below AllocatedRecordCount().
  bool slot_flagged(std::int32_t Slot) const noexcept;
  // The stored bytes of a slot below AllocatedRecordCount().
  const std::byte* slot_data(std::int32_t Slot) const noexcept;

  // Zero bits of each byte value (FBitsTable[0] = 8, FBitsTable[255] = 0).
  static const std::array<std::uint8_t, 256> FBitsTable;

 private:
  // Where AddLoadedRecord stands in the bitmap.
  struct TKVTLoadingRecordsInfo {
    std::int64_t ByteNo = 0;
    std::int32_t BitNo = 0;
  };

  std::byte* slot_ptr(std::int32_t Slot) const noexcept;
  void set_flag(std::int32_t Slot, bool Deleted) noexcept;
  // Grows both buffers to cover NewCount slots; FAllocatedRecordCount is
  // set only when both succeeded. New bitmap bytes are 0xFF.
  void grow_to(std::int32_t NewCount);
  // Hands Blocks to the sink, or frees them.
  void hand_over(std::span<void* const> Blocks);
  // The non-null blocks of the BLOB fields that are not NULL in Record.
  void collect_blocks(const std::byte* Record, std::vector<void*>& Blocks) const;
  // Live slots among [0, Slot] (REQUIRES: 0 <= Slot < allocated).
  std::int64_t clear_flags_up_to(std::int64_t Slot) const noexcept;

  const TKVTFieldDefs& FieldDefs_;       // borrowed: the table's fields
  std::vector<std::int32_t> blob_fields_;  // numbers of the BLOB fields
  BlobBlockSink* sink_;                  // borrowed; null: free blocks

  EngineBuffer FRecordBuffer;      // FAllocatedRecordCount x FRecordBufferSize
  EngineBuffer FDeleteFlagBuffer;  // ceil(FAllocatedRecordCount / 8) bytes
  std::int32_t FAllocatedRecordCount = 0;
  std::int32_t FAllocRecordsBy;
  std::int32_t FFirstRecordID = 0;
  std::int32_t FLastRecordID = 0;
  bool FNoRecordsDeleted = true;
  TKVTLoadingRecordsInfo FLoadingRecordInfo;
  std::int64_t loaded_expected_ = 0;  // live records of the loaded state
};

}  // namespace kvt

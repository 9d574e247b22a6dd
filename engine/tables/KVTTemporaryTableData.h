#pragma once
// KVTTemporaryTableData: TKVTTemporaryTableData, a table of the temporary
// database "TEMP": intermediate results of a statement, reached only by
// the cursors given its generated name. It takes no locks, has no
// transactions and accepts only inserts; it drops itself (and its table
// data frees itself) when the last cursor that has it open closes. Records
// live in a TKVTTemporaryRecordManager (memory pages within the TEMP
// budget, then an unlinked spill), index pages in the table's own
// TKVTTemporaryPageManager, BLOB values as items appended to FBLOBFile, a
// temporary stream (unlinked once it moves to a file):
//   off size  field             meaning
//   0   4     NumBlocks         Int32, the value's compressed blocks
//   4   8     UncompressedSize  Int64
//   12  8     DataSize          Int64, n
//   20  n     the compressed block chain
// A non-NULL BLOB field of a record holds its item's Int64 position in
// FBLOBFile in its 8 bytes; older items of a field stay, unreferenced.
// The table stream is tabled in temporary_table_stream.cpp.
//
// Ownership: its database data owns it (DeleteTable frees it, see there);
// it owns its page manager, cache, record manager and BLOB stream.
// Thread safety: one thread at a time (the statement that made it).
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "engine/tables/KVTTableData.h"
#include "engine/tables/KVTTemporaryRecordManager.h"

namespace kvt {

class TKVTTemporaryPageManager;
class TKVTTemporaryStream;

// "Error creating table - no fields were specified".
inline constexpr std::int32_t kErrCreateTemporaryTableNoFields = 10132;
// "Foreign keys are not supported in temporary tables".
inline constexpr std::int32_t kErrTemporaryForeignKeys = 11426;
// "Nil pointer occured": DeleteTable without session on a table with
// indexes; InsertRecord without record manager / record buffer; Set/Get
// RecNo without record manager; BLOB access without BLOB stream.
inline constexpr std::int32_t kErrTemporaryDropNoSession = 11886;
inline constexpr std::int32_t kErrTemporaryInsertNoRecordManager = 10134;
inline constexpr std::int32_t kErrTemporaryInsertNoRecordBuffer = 10135;
inline constexpr std::int32_t kErrTemporarySetRecNoNilManager = 10136;
inline constexpr std::int32_t kErrTemporaryGetRecNoNilManager = 10137;
inline constexpr std::int32_t kErrTemporaryBLOBReadNoStream = 10140;
inline constexpr std::int32_t kErrTemporaryBLOBWriteNoStream = 10144;
// "Error - operation is not supported": DeleteVisibleRecords.
inline constexpr std::int32_t kErrTemporaryNotSupported = 11301;
// BLOB items: the item's position (10141 "Cannot set stream position ..."),
// its head or data (10142 read message), appending (10422 position, 10145
// write message).
inline constexpr std::int32_t kErrTemporaryBLOBPosition = 10141;
inline constexpr std::int32_t kErrTemporaryBLOBItemRead = 10142;
inline constexpr std::int32_t kErrTemporaryBLOBAppendPosition = 10422;
inline constexpr std::int32_t kErrTemporaryBLOBItemWrite = 10145;
// Table stream: BLOBSize write / read, a BLOB field without block size.
inline constexpr std::int32_t kErrTemporaryBLOBSizeWrite = 11194;
inline constexpr std::int32_t kErrTemporaryBLOBSizeRead = 11195;
inline constexpr std::int32_t kErrTemporaryBLOBBlockSizeZero = 11333;

class TKVTTemporaryTableData : public TKVTTableData {
 public:
  TKVTTemporaryTableData(TKVTDatabaseData* aDatabaseData, std::int32_t RecordsPerPage,
                         std::int32_t AllocRecordsBy);
  ~TKVTTemporaryTableData() override;

  TKVTPageManager* GetPageManager() const override;
  void CreateRecordManager() override;
  void LockTableData(bool /*WriteMode*/) override {}
  void UnlockTableData() override {}
  // 10132 without fields; the cursor's name; the definition checks; 11426
  // for foreign keys; no sequences.
  void CreateTable(TKVTCursor& Cursor, TKVTFieldDefs& FieldDefs, TKVTIndexDefs& IndexDefs,
                   TKVTConstraintDefs& ConstraintDefs) override;
  // The base drop, the indexes (11886 without Session when there are any),
  // the records and BLOB values; then, unless DesignMode with cursors
  // still open, this table data frees itself: the caller must not use it
  // (nor free it) afterwards.
  void DeleteTable(TKVTBaseSession* Session, bool Cascade, bool DesignMode) override;
  void EmptyTable(TKVTCursor& Cursor, bool SkipFKCheck) override;
  // Empties the table while Cursor, the one cursor that has it open, keeps
  // it open (a statement's result table filled again on its next run):
  // records, index entries and BLOB items go, the definitions stay. 10072
  // when another cursor has the table open.
  void EmptyForSoleCursor(TKVTCursor& Cursor);
  // The table stream (temporary_table_stream.cpp). Loading gives the table
  // a new generated name; every count is checked before use.
  void LoadTableFromStream(TKVTCursor& Cursor, TKVTStream& Stream) override;
  void SaveTableToStream(TKVTStream& Stream, TKVTCompressionAlgorithm CompressionAlgorithm,
                         std::uint8_t CompressionMode, std::int32_t BlockSize,
                         bool SkipCheckIsTableOpened) override;
  void OpenTable(TKVTCursor& Cursor) override;
  // After the last cursor (unless it is creating the table) the table is
  // dropped and this table data freed.
  void CloseTable(TKVTCursor& Cursor) override;
  void AddIndex(TKVTIndexDef& IndexDef, TKVTCursor& Cursor) override;
  std::int64_t GetBitmapRecNoByRecordID(const TKVTRecordID& RecordID) override {
    return TKVTTemporaryRecordManager::RecordIndex(RecordID);
  }
  TKVTRecordID GetRecordIDByBitmapRecNo(std::int64_t RecordNo) override {
    return TKVTTemporaryRecordManager::RecordIDOf(RecordNo);
  }
  std::int32_t CompareRecordID(const TKVTRecordID& RecordID1,
                               const TKVTRecordID& RecordID2) override {
    return compare_record_id_temporary(RecordID1, RecordID2);
  }
  TKVTStream* InternalCreateBlobStream(TKVTCursor& Cursor, bool ToInsert, std::int32_t FieldNo,
                                       TKVTBLOBOpenMode OpenMode) override;
  void WriteBLOBFieldToRecordBuffer(TKVTCursor& Cursor, std::int32_t FieldNo,
                                    TKVTStream& BLOBStream) override;
  void ClearBLOBFieldInRecordBuffer(std::byte* /*RecordBuffer*/, std::int32_t /*FieldNo*/) override {}
  bool InsertRecord(TKVTCursor& Cursor) override;
  // Reads and searches first commit the index changes of the inserts
  // before them (see FPendingIndexInserts).
  bool FindRecord(TKVTCursor& Cursor, TKVTExpression* SearchExpression,
                  const TKVTScanSearchCondition* KeyCondition, bool Restart, bool GoForward,
                  TKVTRecordID* ResultRecordID, TKVTRecordBitmap* RecordBitmap, bool InternalCall,
                  bool StopAtFirstFoundRecord) override;
  bool IsRecordExists(TKVTCursor& Cursor) override;
  TKVTGetRecordResult GetRecordBuffer(TKVTCursor& Cursor, TKVTGetRecordMode GetRecordMode) override;
  std::optional<TKVTGetRecordResult> ScanCursorRecords(TKVTCursor& Cursor,
                                                       std::span<const std::uint8_t> Read,
                                                       TKVTRecordVisitor& Visitor,
                                                       bool Backward = false,
                                                       const std::byte* Key = nullptr,
                                                       std::int32_t KeyFieldCount = 0) override;
  std::int64_t GetRecordCount(TKVTCursor& Cursor, bool InternalCall) override;
  void SetRecNo(TKVTCursor& Cursor, std::int64_t RecNo) override;
  std::int64_t GetRecNo(TKVTCursor& Cursor) override;
  bool Locate(TKVTCursor& Cursor, TKVTExpression* SearchExpression) override;
  bool FindKey(TKVTCursor& Cursor, TKVTSearchCondition SearchCondition) override;
  bool KeyExists(TKVTCursor& Cursor) override;
  bool DeleteRecord(TKVTCursor& /*Cursor*/) override { return false; }
  bool UpdateRecord(TKVTCursor& /*Cursor*/) override { return false; }
  void DeleteVisibleRecords(TKVTCursor& Cursor) override;
  void InternalSetRecNo(TKVTCursor& Cursor, std::int64_t RecNo) override;
  std::int64_t InternalGetRecNo(TKVTCursor& Cursor) override;

  // A new empty BLOB stream when the table has BLOB fields.
  void CreateBLOBFile();
  void FreeBLOBFile();

  TKVTTemporaryRecordManager* TemporaryRecordManager() const noexcept {
    return static_cast<TKVTTemporaryRecordManager*>(FRecordManager.get());
  }
  TKVTTemporaryStream* BLOBFile() const noexcept { return FBLOBFile.get(); }

  const std::int32_t FRecordsPerPage;
  const std::int32_t FAllocRecordsBy;

 private:
  // Whether a loaded record's texts end inside their fields.
  bool record_texts_end(const std::byte* Record) const;
  void load_table(TKVTStream& Stream);
  // Walks every loaded index over the loaded records; raises 20385.
  void check_loaded_indexes();

  // Commits the index pages that inserts changed since the last commit.
  void ApplyPendingIndexChanges();

  std::unique_ptr<TKVTTemporaryPageManager> FPageManager;
  std::unique_ptr<TKVTTemporaryStream> FBLOBFile;
  // Inserts whose index changes are not committed yet. Committing after
  // every insert wrote each changed index page to the page store and took
  // it back for the next insert; the changes of up to
  // kIndexInsertsPerCommit inserts stay in the cache's change set instead
  // (the session's own reads find them there) and are committed before any
  // read, search, stream save, index change, emptying or drop.
  static constexpr std::int32_t kIndexInsertsPerCommit = 256;
  std::int32_t FPendingIndexInserts = 0;
  std::int32_t FPendingSessionID = -1;  // the session of the pending changes
};

}  // namespace kvt

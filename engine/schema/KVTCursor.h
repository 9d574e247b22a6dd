#pragma once
// KVTCursor: TKVTCursor, the engine's abstract table cursor, through which a
// dataset component or an SQL statement creates, opens, reads, edits and
// drops one table of one session; and ICursorOwner, the callbacks a cursor
// makes into the dataset that owns it. The cursor keeps the state every
// implementation shares (names, modes, definition copies, record-buffer
// layout, position, key, range and filter state, edit result) and
// implements the record-buffer accessors; the 55 virtual operations are the
// contract the in-process cursor of the tables layer fulfils (47 of them
// pure here).
//
// Record buffer (n table fields, a = end of the last field's memory slot):
//   0 .. ceil(n/8) - 1          NULL bitmap (KVTFieldDefs.h)
//   FFieldValuesOffset .. a - 1 field values at their MemoryOffsets
//   FBookmarkOffset (= a)       bookmark: TKVTRecordID, 6 bytes
//   a + 6                       bookmark flag: 0 stored record, 3 inserted
//   FCalculatedFieldsOffset     (= a + 7) the dataset's calculated fields
// FRecordSize = a + 7; FRecordBufferSize = FRecordSize plus the dataset's
// calculated area. A key buffer (FKeyBufferSize = a + 6 bytes) has the same
// layout up to the record address at FKeyOffset (= a).
// Saved position (SavePosition), 8 bytes: FirstPosition, LastPosition
// (one byte each), then CurrentRecordID in its 6-byte stored form.
//
// Ownership: the cursor owns its definition copies, FTempRecordBuffer and
// the BLOB streams it opened; it borrows its session, its dataset
// (ICursorOwner), FCurrentRecordBuffer and FEditRecordBuffer (the
// dataset's), the key and range buffers (the dataset's) and the SQL filter
// (the statement's). FFilterExpression, FRecordBitmap and
// FCurrentRecordPositionInIndex belong to the implementation, which frees
// them. Buffers handed out by Allocate*/SavePosition belong to the caller.
// Thread safety: one thread at a time (the owning dataset or statement);
// the cursor has no lock of its own, table locking is the implementation's.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <span>
#include <vector>

#include "engine/crypto/KVTCompression.h"
#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/KVTRecordID.h"
#include "engine/foundation/KVTScanSearchCondition.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/table_info.h"
#include "engine/foundation/variant.h"
#include "engine/schema/KVTConstraintDefs.h"
#include "engine/schema/KVTFieldDefs.h"
#include "engine/schema/KVTIndexDefs.h"
#include "engine/schema/kept_indexes.h"

namespace kvt {

// Native error codes raised by TKVTCursor.
inline constexpr std::int32_t kErrRenameFieldNotFound = 30345;
inline constexpr std::int32_t kErrRenameFieldExists = 30346;
inline constexpr std::int32_t kErrGetFieldDataNumber = 10005;
inline constexpr std::int32_t kErrSetFieldDataNumber = 10006;
inline constexpr std::int32_t kErrGetFieldValueNumber = 10317;
inline constexpr std::int32_t kErrGetFieldValueNilRecord = 10737;
inline constexpr std::int32_t kErrSetFieldValueNumber = 10318;
inline constexpr std::int32_t kErrSetFieldValueNilRecord = 10738;
inline constexpr std::int32_t kErrSetBlobValueDirect = 11589;
inline constexpr std::int32_t kErrSetBlobValue = 11591;
inline constexpr std::int32_t kErrGetBLOBValueNumber = 10110;
inline constexpr std::int32_t kErrGetBLOBValueRead = 10117;
inline constexpr std::int32_t kErrCursorRecordSizeNoFields = 11625;
inline constexpr std::int32_t kErrLoadFieldNoReference = 11186;

class TKVTBaseSession;
class TKVTCursor;
class TKVTIndexKeySearch;  // a kept key-search state (index_key_search.h)
class TKVTExpression;     // a parsed filter (expressions layer)
class TKVTRecordBitmap;   // the visible-record set (tables layer)
class TKVTRecordVisitor;  // what a walk of the rows calls (table_managers.h)
class TKVTWideStringList;
class TKVTVariant;

// Open modes of a BLOB stream.
enum TKVTBLOBOpenMode : std::uint8_t { bomWrite = 0, bomRead = 1, bomReadWrite = 2 };

// Compression of new BLOBs.
struct TKVTCompression {
  TKVTCompressionAlgorithm CompressionAlgorithm = acaNone;
  std::uint8_t CompressionMode = 0;  // 0 .. 9
  std::uint8_t CompressionLevel = 0;
};

// Results of the edit operations in FErrorCode.
inline constexpr std::int32_t kCursorEditOK = 0;
inline constexpr std::int32_t kCursorInsertFailed = -1;
inline constexpr std::int32_t kCursorUpdateFailed = -2;
inline constexpr std::int32_t kCursorDeleteFailed = -3;
inline constexpr std::int32_t kCursorUndoneAfterError = -8;
inline constexpr std::int32_t kCursorEditTemporary = -9;
inline constexpr std::int32_t kCursorDeleteTemporary = -10;
inline constexpr std::int32_t kCursorCancelTemporary = -11;

// Bookmark flags after the record address.
inline constexpr std::uint8_t kBookmarkFlagStored = 0;
inline constexpr std::uint8_t kBookmarkFlagInserted = 3;
inline constexpr std::int32_t kBookmarkSize = 7;  // address + flag
inline constexpr std::int32_t kSavedPositionSize = 8;

// What a cursor calls in the dataset that owns it.
class ICursorOwner {
 public:
  virtual ~ICursorOwner() = default;
  // Clears the calculated fields of RecordBuffer and computes them again.
  virtual void ClearAndGetCalcFields(std::byte* RecordBuffer) = 0;
  // Installs the dataset's current filter on its cursor again (the
  // cursor's ActivateFilters or DeactivateFilters, and FilterRecord).
  virtual void ActivateFilters() = 0;
  // Copies Cursor.GetIndexDefs() into the dataset's index definitions.
  virtual void UpdateIndexDefinitions(TKVTCursor& Cursor) = 0;
};

// The dataset's record filter: true when the record in RecordBuffer is to
// be shown.
using TKVTFilterRecordEvent = std::function<bool(const std::byte* RecordBuffer)>;

class TKVTCursor {
 public:
  TKVTCursor();
  TKVTCursor(const TKVTCursor&) = delete;
  TKVTCursor& operator=(const TKVTCursor&) = delete;
  virtual ~TKVTCursor();

  // --- virtual operations, in the engine's order -------------------------------
  virtual void SetCaseInsensitive(bool Value) { FCaseInsensitive = Value; }
  // Creates TableName from the definitions (an in-memory or temporary table
  // of that name is dropped first; RootPageNo of each index reset to -1).
  virtual void CreateTable(const TKVTFieldDefs& FieldDefs, const TKVTIndexDefs& IndexDefs,
                           const TKVTConstraintDefs& ConstraintDefs) = 0;
  virtual void DeleteTable(bool Cascade) = 0;
  virtual void EmptyTable() = 0;
  // Afterwards TableName is NewTableName.
  virtual void RenameTable(std::u16string_view NewTableName) = 0;
  // Base: renames the entry of FFieldDefs; 30345 "Field '%s' not found",
  // 30346 "Cannot rename field '%s'. Field '%s' already exists".
  virtual void RenameField(std::u16string_view FieldName, std::u16string_view NewFieldName);
  // Checks and repairs the table, appending the report to Log.
  virtual bool RepairTable(std::u16string& Log, TKVTBaseSession* NewSession,
                           TKVTConstraintDefs* ConstraintDefs) = 0;
  virtual void AddForeignKey(const TKVTConstraintDefForeignKey& ConstraintDef) = 0;
  virtual void DeleteConstraint(std::u16string_view Name, bool Cascade, bool FKPartialDelete) = 0;
  virtual void LoadTableFromStream(TKVTStream& Stream) = 0;
  virtual void SaveTableToStream(TKVTStream& Stream, TKVTCompressionAlgorithm CompressionAlgorithm,
                                 std::uint8_t CompressionMode, std::int32_t BlockSize,
                                 bool SkipCheckIsTableOpened, bool DoNotCloseTable) = 0;
  virtual std::u16string ExportTableToSQL(bool ExportStructure, bool AddDropTableCommand,
                                          bool ExportIndexes, bool AddDropIndexCommand,
                                          bool ExportData, bool ExportBLOBFields,
                                          bool UseBracketsForNames, bool ExportForeignKeys) = 0;
  // Rebuilds FFieldDefs (offsets computed), FVisibleFieldDefs (unless a
  // projection is being set), the layout fields above and FConstraintDefs.
  virtual void InternalInitFieldDefs() = 0;
  // Opens TableName; a missing in-memory table is created from the
  // definitions (which may then be null).
  virtual void OpenTableByFieldDefs(const TKVTFieldDefs* FieldDefs, const TKVTIndexDefs* IndexDefs,
                                    const TKVTConstraintDefs* ConstraintDefs) = 0;
  virtual void UpdateTableDefinitions() {}
  virtual void CloseTable() = 0;
  // Base: sets every bit of the NULL bitmap; in insert mode on a
  // non-temporary cursor then applies the default values.
  virtual void InternalInitRecord(std::byte* RecordBuffer, bool InsertMode);
  // Base: FIndexDefs.
  virtual TKVTIndexDefs& GetIndexDefs() { return FIndexDefs; }
  virtual void AddIndex(const TKVTIndexDef& IndexDef) = 0;
  virtual void DeleteIndex(std::u16string_view Name) = 0;
  virtual void DeleteAllIndexes() = 0;
  // Name of an index serving the columns with the markers, or empty.
  virtual std::u16string FindIndex(const TKVTWideStringList& FieldNamesList,
                                   const TKVTWideStringList& AscDescList,
                                   const TKVTWideStringList& CaseSensitivityList) = 0;
  virtual bool IsTemporaryTable() = 0;
  virtual bool IsMemoryTable() = 0;
  virtual bool IsRecordExists() = 0;
  virtual std::int64_t GetRecordCount() = 0;
  // Moves to the current, next or prior visible record and fills
  // FCurrentRecordBuffer; after grrOK the bookmark is written and the
  // dataset computes its calculated fields (GetCalcFieldsAndBookMarkData).
  virtual TKVTGetRecordResult GetRecordBuffer(TKVTGetRecordMode GetRecordMode) = 0;
  virtual void SetRecNo(std::int64_t Value) = 0;
  virtual std::int64_t GetRecNo() = 0;
  // Base: re-installs the filters, then keeps a valid position: the
  // current record, else the next, else the prior, else before the first.
  virtual void InternalRefresh();
  virtual void InternalInsert() {}
  virtual void InternalEdit() = 0;
  virtual void InternalCancel(bool ToInsert) = 0;
  virtual void InternalPost(bool ToInsert) = 0;
  virtual void InternalDelete() = 0;
  virtual void DeleteVisibleRecords() = 0;
  // Sets the fields FieldNos (table numbering) of every visible record to
  // Values (one per field number).
  virtual void UpdateVisibleRecords(std::span<const std::int32_t> FieldNos,
                                    std::span<const TKVTVariant* const> Values) = 0;
  virtual void DisableRecordBitmap() = 0;
  virtual void ApplyProjection(const TKVTWideStringList& FieldNamesList,
                               const TKVTWideStringList* AliasList) = 0;
  virtual void ActivateFilters(std::u16string_view FilterText, bool CaseInsensitive,
                               bool PartialKey) = 0;
  virtual void DeactivateFilters() = 0;
  // KeyFields separated by ";" or ","; KeyValues one value or an array.
  virtual bool Locate(std::u16string_view KeyFields, const Variant& KeyValues,
                      bool CaseInsensitive, bool PartialKey) = 0;
  virtual bool FindKey(TKVTSearchCondition SearchCondition) = 0;
  virtual void ResetRange() = 0;
  virtual void ApplyRange(std::byte* StartBuffer, std::byte* EndBuffer,
                          std::int32_t StartKeyFieldCount, std::int32_t EndKeyFieldCount,
                          bool StartExclusive, bool EndExclusive) = 0;
  virtual void SetSQLFilter(TKVTExpression* FilterExpr) = 0;
  // A stream over BLOB field FieldNo (table numbering) of the current
  // record; the cursor keeps it in FBLOBStreams until InternalCloseBLOB or
  // ClearBLOBStreams, the caller borrows it.
  virtual TKVTStream* InternalCreateBlobStream(bool ToInsert, std::int32_t FieldNo,
                                               TKVTBLOBOpenMode OpenMode) = 0;
  virtual void InternalCloseBLOB(std::int32_t FieldNo) = 0;
  virtual void ClearBLOBStreams(bool WriteOnly) = 0;
  virtual std::int64_t LastAutoincValue(std::int32_t FieldNo) = 0;
  virtual void SetLastAutoincValue(std::int64_t Value, std::int32_t FieldNo) = 0;
  virtual TKVTTableState GetTableState() = 0;
  virtual void LockTable(bool bWriteMode) = 0;
  virtual void UnlockTable(bool bWriteMode) = 0;
  // Walks the visible records from the first, in the cursor's order
  // (Backward: from the last, in the opposite order), without moving the
  // cursor: each row is the current record buffer
  // while Visitor sees it, and only the fields Read marks (one flag per
  // field of FFieldDefs) are sure to be read into it (unread_slots.h).
  // Answers how the walk ended (grrEOF; grrBOF walking backwards; grrOK
  // when the visitor ended it,
  // grrError at an unreadable row), or nothing, having read nothing,
  // where the cursor cannot walk so (the base; a restricted view): the
  // caller steps through the records instead. With Key (a key buffer of
  // the cursor's index, its first KeyFieldCount columns set), the walk
  // reads only the records whose index key equals it, in the index's
  // order; nothing, having read nothing, for a cursor without an index.
  virtual std::optional<TKVTGetRecordResult> ScanVisibleRecords(
      std::span<const std::uint8_t> /*Read*/, TKVTRecordVisitor& /*Visitor*/,
      bool /*Backward*/ = false, const std::byte* /*Key*/ = nullptr,
      std::int32_t /*KeyFieldCount*/ = 0) {
    return std::nullopt;
  }

  // --- index, fields, buffers ------------------------------------------------------
  const std::u16string& IndexName() const noexcept { return FIndexName; }
  // Stores the name; FIndexID := ObjectID of that index in FIndexDefs, -1
  // when there is none.
  void SetIndexName(std::u16string_view Value);

  // Visible field FieldNo: its FieldNoReference's value in RecordBuffer
  // (FRecordBufferSize bytes) into Buffer, as GetFieldDataFromRecordBuffer
  // does (record_buffer.h); false for NULL. 10005 for a bad field number.
  bool GetFieldData(std::int32_t FieldNo, void* Buffer, const std::byte* RecordBuffer) const;
  // The reverse (SetFieldDataToRecordBuffer); 10006 for a bad field number.
  void SetFieldData(std::int32_t FieldNo, const void* Buffer, std::byte* RecordBuffer) const;
  // Field FieldNo of FCurrentRecordBuffer into Value: with DirectAccess a
  // table field (10317 when out of range), else a visible field (10737)
  // whose NULL bit is that of its FieldNoReference and whose bytes lie at
  // the visible definition's MemoryOffset. NULL gives a null value, a BLOB
  // field GetBLOBValue, any other field its MemoryDataSize bytes (copied
  // with CopyFlag, else linked to the record buffer). A slot outside
  // FRecordBufferSize raises the field-number code.
  void GetFieldValue(TKVTVariant& Value, std::int32_t FieldNo, bool DirectAccess, bool CopyFlag);
  // Value into field FieldNo of RecordBuffer (FCurrentRecordBuffer when
  // null). A null value sets only the NULL bit. Otherwise the bit is
  // cleared, BLOB fields are refused (11589 with DirectAccess, 11591
  // without), Value is cast in place to the field's type (with DirectAccess
  // only when the types differ) and copied into the slot: at most
  // MemoryDataSize bytes, a text cut at a character boundary and always
  // terminated. Field-number bounds as GetFieldValue (10318, 10738).
  void SetFieldValue(TKVTVariant& Value, std::int32_t FieldNo, bool DirectAccess,
                     std::byte* RecordBuffer = nullptr);
  // V becomes null with table field aFieldNo's type; when the field's read
  // stream holds bytes, V gets them plus a terminator (two zero bytes for
  // bftWideClob, one otherwise). The stream is opened and closed through
  // the first visible field showing aFieldNo (10110 when none does). The
  // close, which stores any writer open on the field, always runs; its
  // error is raised when the read itself succeeded.
  void GetBLOBValue(TKVTVariant& V, std::int32_t aFieldNo);

  // FRecordBufferSize bytes (not cleared); the first call also creates
  // FTempRecordBuffer.
  EngineBuffer AllocateRecordBuffer();
  static void FreeRecordBuffer(EngineBuffer& Buffer) { Buffer.reset(); }
  // FKeyBufferSize bytes.
  EngineBuffer AllocateKeyRecordBuffer();
  // Zero-fills FKeyBufferSize bytes, then InternalInitRecord(.., false).
  void InternalInitKeyBuffer(std::byte* RecordBuffer);

  void InternalFirst() noexcept { FirstPosition = true; LastPosition = false; }
  void InternalLast() noexcept { FirstPosition = false; LastPosition = true; }
  EngineBuffer SavePosition() const;
  // The saved position (SavePosition's form) of the fields given: a caller
  // that keeps them in plain fields makes the buffer only when it needs it.
  static EngineBuffer SavedPosition(bool FirstPosition, bool LastPosition,
                                    const TKVTRecordID& RecordID);
  // Restores a position made by SavePosition; a null Pos changes nothing.
  void RestorePosition(const EngineBuffer& Pos);
  static void FreePosition(EngineBuffer& Pos) { Pos.reset(); }

  // Writes CurrentRecordID and the flag (3 when bInsert, else 0) at
  // FBookmarkOffset of FCurrentRecordBuffer, then has the dataset, when
  // there is one, compute its calculated fields. ERangeError when the
  // bookmark does not fit FRecordBufferSize or there is no current buffer.
  void GetCalcFieldsAndBookMarkData(bool bInsert);
  // DiskOffset + DiskDataSize of the last field; 11625 without fields.
  std::int32_t GetDiskRecordSize() const;

  bool IsIndexApplied() const noexcept { return FIndexID != -1; }
  bool IsFilterApplied() const noexcept {
    return FFilterExpression != nullptr || static_cast<bool>(FilterRecord) || HasSQLFilter();
  }
  // A statement's SQL filter or a view's condition.
  bool HasSQLFilter() const noexcept {
    return FSQLFilterExpression != nullptr || !FViewSQLFilters.empty();
  }
  bool IsRangeApplied() const noexcept {
    return FRangeStartBuffer != nullptr || FRangeEndBuffer != nullptr;
  }
  bool IsViewRestricted() const noexcept { return IsFilterApplied() || IsRangeApplied(); }
  // Has the dataset, when there is one, take the index definitions again.
  void UpdateIndexDefinitions();
  // One Int32 per visible field into its FieldNoReference (11186).
  void ReceiveFieldNoReferences(TKVTStream& Stream);

  // --- state (the engine's fields; each a property without the F) --------------
  std::int32_t FMemoryTableAllocBy = 0;
  bool FSettingProjection = false;
  bool FIsProjectionSet = false;
  std::u16string FComment;
  std::u16string FTableName;
  std::u16string FIndexName;
  std::int32_t FIndexID = -1;
  bool FReadOnly = false, FExclusive = false, FInMemory = false, FTemporary = false;
  TKVTBaseSession* FSession = nullptr;
  // The session whose database the sub-queries of the Filter text read;
  // null: FSession. The dataset sets its own database's session, which
  // differs when a query's rows were copied into a temporary table.
  TKVTBaseSession* FFilterSession = nullptr;
  bool FIsOpen = false;
  bool FPhysicalOrder = false;
  void* FCurrentRecordPositionInIndex = nullptr;
  EngineBuffer FTempRecordBuffer;
  std::byte* FCurrentRecordBuffer = nullptr;
  std::byte* FEditRecordBuffer = nullptr;
  TKVTConstraintDefs FConstraintDefs;
  TKVTCompression FBLOBCompression;
  TKVTFieldDefs FFieldDefs;
  TKVTFieldDefs FVisibleFieldDefs;
  TKVTIndexDefs FIndexDefs;
  std::vector<std::unique_ptr<TKVTStream>> FBLOBStreams;
  TKVTRecordBitmap* FRecordBitmap = nullptr;
  bool FIsClientCursor = false, FCreateTableStarted = false, FRandomOrder = false,
       FSkipTableExistsCheck = false, FDirectSetAutoInc = false, FCaseInsensitive = false,
       FIsView = false, FIsViewWithCheckOption = false;
  std::u16string FViewName, FViewColumns, FViewSelect;
  // The columns a view shows its readers (names as the view gives them,
  // FFieldNoReference the table field): a projection over the view names
  // these. Empty for a table's own cursor.
  TKVTFieldDefs FViewFieldDefs;
  std::int32_t FErrorCode = 0;
  std::u16string FErrorMessage;
  bool FIsDesignMode = false;
  std::int32_t FRecordBufferSize = 0;
  std::int32_t FRecordSize = 0;
  std::int32_t FKeyBufferSize = 0, FKeyOffset = 0, FKeyFieldCount = 0;
  std::int32_t FFieldValuesOffset = 0, FCalculatedFieldsOffset = 0, FBookmarkOffset = 0;
  TKVTExpression* FFilterExpression = nullptr;
  TKVTExpression* FSQLFilterExpression = nullptr;
  // The conditions of the views the cursor reads for (each view over
  // another adds its own), in force beside a statement's SQL filter; the
  // views' queries own them (FKeepAlive).
  std::vector<TKVTExpression*> FViewSQLFilters;
  std::byte* FKeyBuffer = nullptr;
  // The implementation's key searches keep their index search state here
  // between calls (created on the first, freed with the cursor or when the
  // implementation closes the table).
  std::unique_ptr<TKVTIndexKeySearch> FKeySearch;
  // The open indexes the implementation's inserts went through last (freed
  // with the cursor or when the implementation closes the table).
  KeptIndexes FKeptIndexes;
  std::byte* FRangeStartBuffer = nullptr;
  std::byte* FRangeEndBuffer = nullptr;
  bool FRangeStartExclusive = false, FRangeEndExclusive = false;
  std::int32_t FRangeStartKeyFieldCount = 0, FRangeEndKeyFieldCount = 0;
  bool FRepair = false;
  TKVTRecordID CurrentRecordID;
  bool FirstPosition = false, LastPosition = false;
  TKVTFilterRecordEvent FilterRecord;
  ICursorOwner* Dataset = nullptr;
  // What the cursor's rows depend on beyond its table (the query of a
  // view, whose filter the cursor uses); released after the cursor.
  std::shared_ptr<void> FKeepAlive;

 protected:
  // Sets the layout fields from FFieldDefs as the record buffer table above
  // says (for implementations of InternalInitFieldDefs): FieldValuesOffset,
  // BookmarkOffset, KeyOffset, KeyBufferSize, RecordSize, RecordBufferSize
  // and CalculatedFieldsOffset.
  void set_record_layout();

 private:
  // The definition, its NULL-bit number and slot for a field access.
  struct FieldSlot {
    const TKVTFieldDef* Def;
    std::int32_t NullBit;
  };
  FieldSlot field_slot(std::int32_t FieldNo, bool DirectAccess, std::int32_t DirectCode,
                       std::int32_t VisibleCode) const;
};

}  // namespace kvt

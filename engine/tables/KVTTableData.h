#pragma once
// KVTTableData: TKVTTableData, one open table of one database, shared by
// every cursor of every session that opens it; the storage engines derive
// from it. It is also the table its storage structures see through
// TKVTStorageTable, every page operation going to its table cache. Sources:
// KVTTableData.cpp and _definitions, _navigation, _search, _blobs (marked
// at their sections below).
//
// Ownership: its database data owns it; it owns its managers, table cache,
// record caches and cursor list (not the cursors) and borrows its database
// data and page store. Thread safety: the storage engines hold the "Main"
// lock (table_data_lock()) for writing around whole-table operations
// (definitions, opening); it serialises them rather than guarding single
// members. The "CursorList" lock (cursor_list_lock()) guards the cursor
// list. Both are re-entrant for the holding thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/KVTCriticalSection.h"
#include "engine/foundation/KVTRecordID.h"
#include "engine/foundation/KVTScanSearchCondition.h"
#include "engine/foundation/table_info.h"
#include "engine/schema/KVTCursor.h"
#include "engine/schema/table_managers.h"
#include "engine/storage/storage_table.h"
#include "engine/tables/KVTIndexManager.h"
#include "engine/tables/record_caches.h"

namespace kvt {

// Table and index definition checks (KVTTableData_definitions.cpp).
inline constexpr std::int32_t kErrNoFieldsDefined = 11429;
inline constexpr std::int32_t kErrUnnamedField = 11432;
inline constexpr std::int32_t kErrDuplicateFieldName = 11430;
inline constexpr std::int32_t kErrUnnamedIndex = 11433;
inline constexpr std::int32_t kErrIndexWithoutFields = 11434;
inline constexpr std::int32_t kErrDuplicateIndexName = 11428;
inline constexpr std::int32_t kErrMultiplePrimaryKeys = 11427;
inline constexpr std::int32_t kErrDuplicateConstraintName = 11431;
inline constexpr std::int32_t kErrDeleteTableForeignKey = 11481;
inline constexpr std::int32_t kErrEmptyTableOpenElsewhere = 10072;
inline constexpr std::int32_t kErrEmptyTableNilSession = 11887;
inline constexpr std::int32_t kErrRenameTableOpenElsewhere = 10150;
inline constexpr std::int32_t kErrRenameFieldMissing = 30343;
inline constexpr std::int32_t kErrRenameFieldDuplicate = 30344;
inline constexpr std::int32_t kErrRenameFieldInIndex = 11489;
inline constexpr std::int32_t kErrRenameFieldInForeignKey = 11488;
inline constexpr std::int32_t kErrDeleteIndexNilSession = 11888;

class TKVTCache;
class TKVTDatabaseData;
class TKVTLocalCursor;
class TKVTExpression;
class TKVTRecordBitmap;
class TKVTTableCache;

// Table-data errors of this unit.
inline constexpr std::int32_t kErrNoFieldsSpecified = 10131;
inline constexpr std::int32_t kErrBlobBlockSizeZero = 10421;
inline constexpr std::int32_t kErrLoadTableOpen = 10152;
// "Cannot delete table '%s'. Table is open by another dataset".
inline constexpr std::int32_t kErrDeleteTableOpen = 20017;
inline constexpr std::int32_t kErrSaveTableOpen = 10153;
inline constexpr std::int32_t kErrCloseTableNoSession = 11631;
inline constexpr std::int32_t kErrSequenceBlockWrite = 10205;
inline constexpr std::int32_t kErrSequenceBlockRead = 10218;
// A page operation on a table whose database has no page store (no table
// cache): "Nil pointer occured".
inline constexpr std::int32_t kErrTableHasNoCache = 20302;
// SaveSequencesToStream: an autoincrement field names a sequence the table
// does not have ("Nil pointer occured"); nothing is written.
inline constexpr std::int32_t kErrAutoincSequenceMissing = 20303;
// A row operation of the index manager on a table without record manager
// ("Nil pointer occured").
inline constexpr std::int32_t kErrTableHasNoRecordManager = 20304;

// BLOB values in record buffers.
// "Stream block size = 0 is not allowed": a BLOB field without block size.
inline constexpr std::int32_t kErrBLOBStreamBlockSizeZero = 10420;
// "Nil pointer occured": a non-NULL BLOB field to be read holds no block.
inline constexpr std::int32_t kErrBLOBValueNilOnRead = 10112;
// "Cannot read from stream. ...": the compressed bytes of a written BLOB
// stream could not be read completely.
inline constexpr std::int32_t kErrBLOBValueShortRead = 10117;
// "Nil pointer occured": a non-NULL BLOB field to be freed holds no block.
inline constexpr std::int32_t kErrBLOBValueNilOnFree = 10118;
// "Invalid field number - FieldNo = %d, FieldCount = %d": a BLOB operation
// names a field the table does not have.
inline constexpr std::int32_t kErrBLOBFieldNoInvalid = 20305;
// "Field '%s' is not a BLOB field": a BLOB operation on another field type
// (its slot is too small for a block address and marker).
inline constexpr std::int32_t kErrNotABLOBField = 20306;
// "Nil pointer occured": a BLOB value is written from a stream that is not
// a table BLOB stream, or into a cursor without a current record buffer.
inline constexpr std::int32_t kErrBLOBWriteNoStreamOrBuffer = 20307;
// "Value block of field '%s' is damaged": a value block shorter than its
// 12-byte head.
inline constexpr std::int32_t kErrBLOBValueBlockDamaged = 20308;
// "Cannot write to stream. ...": a value block could not be copied into the
// temporary stream a read stream works on.
inline constexpr std::int32_t kErrBLOBValueCopyShortWrite = 20309;
// --- navigation and visible records (KVTTableData_navigation.cpp) -----------
inline constexpr std::int32_t kErrNavigateNoRecordManager = 10015;  // "Nil pointer occured"
inline constexpr std::int32_t kErrNavigateNoIndexManager = 10380;   // "Nil pointer occured"
inline constexpr std::int32_t kErrNavigateNoRecordBuffer = 10016;   // "Nil pointer occured"
// "Error - cannot load record (PageNo = %d, PageItemNo = %d) in table '%s'"
inline constexpr std::int32_t kErrDeleteVisibleCannotLoad = 11466;
inline constexpr std::int32_t kErrUpdateVisibleCannotLoad = 11449;
// "Invalid item number - ItemNo = %d, ItemCount = %d" (values, names)
inline constexpr std::int32_t kErrUpdateVisibleValueCount = 11448;
// "Cannot find field %s in table %s"
inline constexpr std::int32_t kErrUpdateVisibleNoField = 11447;
// "Error - cannot update record in table '%s' from view '%s' with CHECK
// OPTION. ..."
inline constexpr std::int32_t kErrUpdateVisibleCheckOption = 12608;
// A restricted view whose cursor has no record bitmap ("Nil pointer
// occured").
inline constexpr std::int32_t kErrViewHasNoRecordBitmap = 20320;
// A record that a search reaches (a step of the walk that collects a view's
// visible records, or an index entry whose record must be tested) cannot be
// read ("Error - cannot load record ...").
inline constexpr std::int32_t kErrFillBitmapCannotLoad = 20321;
// --- record search (KVTTableData_search.cpp) ----------------------------------
// "Pointer is nil": the index of a cost estimate / of the chosen range pair
// is not among the table's indexes.
inline constexpr std::int32_t kErrSearchEstimateNoIndex = 20058;
inline constexpr std::int32_t kErrSearchPairNoIndex = 20059;
// "Invalid condition number = %d, count = %d"
inline constexpr std::int32_t kErrSearchConditionNo = 10382;
// "Cannot find record position in index %d, RecordID = %d %d": the start
// record of a search in another index than the cursor's cannot be read,
// was read under another id, or has no entry in the cursor's index; a
// found record has no entry in the cursor's index (filling a bitmap /
// looking for the nearest record).
inline constexpr std::int32_t kErrSearchStartCannotRead = 10387;
inline constexpr std::int32_t kErrSearchStartOtherID = 10415;
inline constexpr std::int32_t kErrSearchStartNoPosition = 10386;
inline constexpr std::int32_t kErrSearchFoundNoPositionBitmap = 11331;
inline constexpr std::int32_t kErrSearchFoundNoPosition = 10432;
// "Nil pointer occured": Locate without a search expression.
inline constexpr std::int32_t kErrLocateNoExpression = 11375;
// "Nil pointer occured": a key condition without key buffer (FindKey on a
// cursor whose dataset gave it no key buffer).
inline constexpr std::int32_t kErrSearchKeyWithoutBuffer = 20370;

// --- foreign keys (KVTTableData_foreign_keys.cpp) ------------------------------
// Definition of a key against the referenced primary key: no primary key,
// column counts differ, a key field missing, a primary-key field missing,
// field types that do not fit.
inline constexpr std::int32_t kErrFKReferencedNoPrimaryKey = 11442;
inline constexpr std::int32_t kErrFKColumnCountDiffers = 11443;
inline constexpr std::int32_t kErrFKFieldMissing = 11444;
inline constexpr std::int32_t kErrFKPrimaryKeyFieldMissing = 11445;
inline constexpr std::int32_t kErrFKTypesMismatch = 11446;
// AddForeignKey: name in use, column missing, an existing row violates it.
inline constexpr std::int32_t kErrFKNameInUse = 11588;
inline constexpr std::int32_t kErrFKColumnMissing = 11587;
inline constexpr std::int32_t kErrFKExistingRecordViolates = 11586;
// AddForeignKeyAction made no action ("Nil pointer occured").
inline constexpr std::int32_t kErrFKActionNotMade = 11875;
// The check of a row: a column id without field, an unknown MATCH type,
// the referenced table without (enough) primary key, the referenced table
// cannot be opened.
inline constexpr std::int32_t kErrFKColumnNotFound = 11422;
inline constexpr std::int32_t kErrFKInvalidMatchType = 11421;
inline constexpr std::int32_t kErrFKCheckNoPrimaryKey = 11424;
inline constexpr std::int32_t kErrFKCheckPrimaryKeyColumns = 11425;
inline constexpr std::int32_t kErrFKCannotOpenReferenced = 11423;
// "Invalid foreign key tempoaray name = %s": the bare temporary prefix.
inline constexpr std::int32_t kErrFKTemporaryName = 11585;
// DeleteConstraint: no such constraint; the self-referencing counterpart
// missing; the constraint gone after its counterpart; a referenced primary
// key without CASCADE.
inline constexpr std::int32_t kErrConstraintNotFound = 11482;
inline constexpr std::int32_t kErrFKSelfCounterpartMissing = 12364;
inline constexpr std::int32_t kErrConstraintGone = 12172;
inline constexpr std::int32_t kErrPrimaryKeyReferenced = 11483;
// Actions: this table without (enough) primary key, the default action with
// referencing rows (update, delete), an unknown action, a cascade without
// primary key or key field, an unknown kind for the referencing rows.
inline constexpr std::int32_t kErrFKActionNoPrimaryKey = 11457;
inline constexpr std::int32_t kErrFKActionPrimaryKeyColumns = 11458;
inline constexpr std::int32_t kErrFKUpdateRestricted = 11454;
inline constexpr std::int32_t kErrFKDeleteRestricted = 11455;
inline constexpr std::int32_t kErrFKInvalidAction = 11456;
inline constexpr std::int32_t kErrFKCascadeNoPrimaryKey = 11460;
inline constexpr std::int32_t kErrFKCascadeFieldMissing = 11461;
inline constexpr std::int32_t kErrFKInvalidUpdateAction = 11462;
// "Nil pointer occured": the other table of a key cannot be reached (a
// cursor without session or not a local one), or a key change on a table
// without field or constraint manager.
inline constexpr std::int32_t kErrFKAuxiliaryNoSession = 20396;
inline constexpr std::int32_t kErrFKTableNotReady = 20397;

class TKVTTableData : public TKVTStorageTable, public ConstraintTable {
 public:
  // Empty name, no managers, TableState 0, LastModificationDate now; a
  // table cache over aPageManager, the database's page store (borrowed; it
  // outlives the table data), with the store's cache as parent, when one is
  // given. The creator adds it to the database data.
  TKVTTableData(TKVTDatabaseData* aDatabaseData, TKVTPageManager* aPageManager);
  // Frees the record caches, the managers (index, field, constraint,
  // record, sequence) and the cache. The database data has taken it out of
  // its list before.
  ~TKVTTableData() override;

  // --- virtual operations, in the engine's slot order --------------------------
  // "= 0": each storage engine's own. Operations whose layer is not built
  // yet raise kErrNotSupportedYet ("Error - operation is not supported").
  virtual TKVTPageManager* GetPageManager() const = 0;
  // Base: -1.
  virtual std::int32_t GetTableID() const { return -1; }
  // A copy of the state record.
  virtual TKVTTableState LoadTableState() { return FTableState; }
  // Base: nothing (no stored state record).
  virtual void SaveTableState() {}
  virtual TKVTLastTableOperation GetLastTableOperation() {
    return static_cast<TKVTLastTableOperation>(FTableState.LastTableOperation);
  }
  // Data counter + 1 (0xFFFFFFFF wraps to 0), then Operation and Now().
  virtual void IncTableState(TKVTLastTableOperation Operation);
  // Metadata counter + 1 (255 wraps to 0), then Now() and Operation.
  virtual void IncTableMetaDataState(TKVTLastTableOperation Operation);
  // The date-time stamped on changes: the local time (a storage engine may
  // take it from its database's clock).
  virtual double Now() const;
  virtual void CreateRecordManager() = 0;
  // Replaces the index manager: new object ids for IndexDefs (the caller's
  // collection receives them), then a copy of them.
  virtual void CreateIndexManager(TKVTIndexDefs& IndexDefs);
  // Cursor's FFieldValuesOffset := the first field's MemoryOffset,
  // FRecordSize := CalcRecordBufferSize (10131 without fields).
  virtual void InitCursorRecordSize(TKVTCursor& Cursor);
  // The "Main" lock for write (true) or read, given back by
  // UnlockTableData. The mode is chosen at run time, which the thread-safety
  // analysis cannot follow: this library's own code takes the scoped guards
  // over table_data_lock() instead.
  virtual void LockTableData(bool WriteMode);
  virtual void UnlockTableData();
  // Base: nothing (no stored definitions).
  virtual void SaveMetaData(std::int32_t /*SessionID*/) {}
  // Whether no session uses the table data any more, so that its database
  // data may free it (TKVTDatabaseData::FreeTableDataIfUnused). Base: false,
  // it lives as long as its database data.
  virtual bool IsUnused() { return false; }
  // The session's table lock around a record operation
  // (TKVTAdvancedTableData). Base: nothing.
  virtual void LockTable(bool /*bWriteMode*/, TKVTBaseSession* /*Session*/,
                         std::int32_t /*ErrorCode*/, bool /*DoNotLockThread*/) {}
  virtual void UnlockTable(bool /*bWriteMode*/, TKVTBaseSession* /*Session*/,
                           bool /*DoNotLockThread*/) {}
  virtual void CreateTable(TKVTCursor& Cursor, TKVTFieldDefs& FieldDefs, TKVTIndexDefs& IndexDefs,
                           TKVTConstraintDefs& ConstraintDefs) = 0;
  // The base definition changes are in KVTTableData_definitions.cpp.
  // Base: 20017 while a cursor has the table open (outside DesignMode);
  // with foreign keys 11481 unless Cascade; with CASCADE the counterparts
  // in the other tables go first.
  virtual void DeleteTable(TKVTBaseSession* Session, bool Cascade, bool DesignMode);
  // Base: 10072 while a cursor has the table open; then every index is
  // emptied.
  virtual void EmptyTable(TKVTCursor& Cursor, bool SkipFKCheck);
  // Base: 10150 while a cursor has the table open; the name in the keys of
  // this and the related tables goes through RenameReferencesInOtherTables.
  virtual void RenameTable(TKVTCursor& Cursor, std::u16string_view NewTableName);
  // Foreign-key definitions (KVTTableData_foreign_keys.cpp): the key is
  // checked against both tables and the existing rows, then its action is
  // registered in the referenced table; a failure leaves neither behind.
  virtual void AddForeignKey(TKVTCursor& Cursor, const TKVTConstraintDefForeignKey& ConstraintDef);
  virtual void DeleteConstraint(TKVTCursor& Cursor, std::u16string_view Name, bool Cascade,
                                bool FKPartialDelete);
  virtual void RenameReferenceTableName(TKVTCursor& Cursor, std::u16string_view OldName,
                                        std::u16string_view NewName);
  // Base: 10152 while a cursor has the table open; else nothing.
  virtual void LoadTableFromStream(TKVTCursor& Cursor, TKVTStream& Stream);
  // Base: 10153 while a cursor has the table open, unless skipped.
  virtual void SaveTableToStream(TKVTStream& Stream, TKVTCompressionAlgorithm CompressionAlgorithm,
                                 std::uint8_t CompressionMode, std::int32_t BlockSize,
                                 bool SkipCheckIsTableOpened);
  // Appends Cursor to the cursor list, makes the record caches on the first
  // open, marks the cursor open, lets it take the table's definitions and
  // copies the comment into it; all under the cursor-list write lock.
  virtual void OpenTable(TKVTCursor& Cursor);
  // Removes Cursor from the list (11631 when it has no session; it stays
  // removed). Forgets the session's index positions when that was its last
  // cursor here, recomputes FExclusive from the remaining cursors of other
  // sessions, frees the record caches after the last cursor; all under the
  // cursor-list write lock.
  virtual void CloseTable(TKVTCursor& Cursor);
  // Base: 30343 for an unknown field, 30344 when the new name is taken,
  // 11489 for a field an index includes, 11488 for a foreign-key column.
  virtual void RenameField(TKVTCursor& Cursor, std::u16string_view FieldName,
                           std::u16string_view NewFieldName);
  // The index changes (KVTTableData_definitions.cpp).
  virtual void AddIndex(TKVTIndexDef& IndexDef, TKVTCursor& Cursor);
  virtual void DeleteIndex(std::int32_t IndexID, TKVTCursor& Cursor);
  virtual void EmptyIndex(std::int32_t IndexID, std::int32_t SessionID);
  virtual void DeleteAllIndexes(TKVTCursor& Cursor);
  virtual void EmptyAllIndexes(std::int32_t SessionID);
  // Called on the referenced table: appends the action of the foreign key
  // ConstraintDef of table TableName; 11875 when none is made. The action
  // is owned by the constraint manager.
  virtual TKVTConstraintDefForeignKeyAction* AddForeignKeyAction(
      TKVTCursor& Cursor, const TKVTConstraintDefForeignKey& ConstraintDef,
      std::int32_t ReferencedTableObjectID, std::u16string_view TableName);
  // For a table being created: checks each foreign key against its
  // referenced table and registers its action there; each referenced table
  // stores its definitions afterwards.
  virtual void LinkForeignKeys(TKVTCursor& Cursor);
  // The restrictions of the table's foreign-key actions on the change of
  // Cursor's record (ToUpdate: the current buffer holds the new values, the
  // edit buffer the stored ones), checked before anything changes: a
  // default action with referencing rows refuses (11454 / 11455), and so
  // does one anywhere down an ON DELETE CASCADE chain.
  virtual void CheckForeignKeyRestrictions(TKVTCursor& Cursor, bool ToUpdate);
  // CheckForeignKeyRestrictions for the delete of each record of Ids (read
  // into Cursor's current buffer in turn), where rows of Ids do not count
  // as referencing rows that refuse: they go with the same statement.
  void CheckForeignKeyRestrictionsOfRows(TKVTCursor& Cursor, const std::vector<TKVTRecordID>& Ids);
  // Runs the actions for the record just deleted or updated through Cursor.
  virtual void ExecuteForeignKeyActions(TKVTCursor& Cursor, bool ToUpdate);
  // Whether an action of this table may change rows of another table
  // (CASCADE, SET NULL, SET DEFAULT) on a delete or an update.
  bool ForeignKeyActionsChangeRows(bool ToUpdate) const;
  virtual std::int64_t GetBitmapRecNoByRecordID(const TKVTRecordID& RecordID) = 0;
  virtual TKVTRecordID GetRecordIDByBitmapRecNo(std::int64_t RecordNo) = 0;
  // The next record of the cursor's view in its order (from its current
  // record, or from the first / last one with Restart) that satisfies the
  // range, the filters, KeyCondition and SearchExpression; with
  // StopAtFirstFoundRecord any such record. Its id goes to ResultRecordID.
  // With RecordBitmap every such record is added to it (ids in the cursor's
  // order unless it is in random order) and the result is false. A table
  // without records, or conditions that exclude each other, find nothing
  // without reading a record. A cursor before the first record searching
  // forward (after the last, backward) starts as with Restart; the other
  // way round it finds nothing. InternalCall matters to the advanced table
  // data only (it takes no table lock then). A search expression and the
  // cursor's filter and SQL filter expressions are tested on each candidate
  // record (index conditions taken out of them narrow the scan).
  virtual bool FindRecord(TKVTCursor& Cursor, TKVTExpression* SearchExpression,
                          const TKVTScanSearchCondition* KeyCondition, bool Restart,
                          bool GoForward, TKVTRecordID* ResultRecordID,
                          TKVTRecordBitmap* RecordBitmap, bool InternalCall,
                          bool StopAtFirstFoundRecord);
  virtual bool IsRecordExists(TKVTCursor& Cursor);
  virtual std::int32_t CompareRecordID(const TKVTRecordID& RecordID1,
                                       const TKVTRecordID& RecordID2) = 0;
  // The cursor's step (its view, order and position) into its current
  // record buffer: grrOK, grrBOF / grrEOF off either end, grrError when a
  // grmCurrent record is not there (any more). Errors of the step (a
  // damaged or unreadable page or row, a view without its bitmap) raise:
  // a scan does not end early as if the table had no more records.
  virtual TKVTGetRecordResult GetRecordBuffer(TKVTCursor& Cursor, TKVTGetRecordMode GetRecordMode);
  virtual TKVTStream* InternalCreateBlobStream(TKVTCursor& Cursor, bool ToInsert,
                                               std::int32_t FieldNo, TKVTBLOBOpenMode OpenMode);
  // Stores a modified BLOBStream (a TKVTLocalBLOBStream) as field FieldNo's
  // value in the cursor's current record buffer (an empty one as NULL). The
  // compressed stream is flushed first; its failure (10085, 10099-10101, or
  // the error that failed the stream earlier) and every later one (10117 a
  // short read of the compressed bytes) are raised with the field's value
  // left as it was.
  virtual void WriteBLOBFieldToRecordBuffer(TKVTCursor& Cursor, std::int32_t FieldNo,
                                            TKVTStream& BLOBStream);
  virtual void ClearBLOBFieldInRecordBuffer(std::byte* RecordBuffer, std::int32_t FieldNo);
  // Checks a new (ToInsert) or changed record against the table's
  // constraints through the constraint manager, when it has any, then
  // against every unique or primary index no key constraint stands for
  // (30320, as a unique constraint named after the index); raises the first
  // violation (table_managers.h). Nothing is changed either way.
  virtual void CheckConstraints(TKVTCursor& Cursor, std::int32_t SessionID,
                                const std::byte* NewRecordBuffer, const std::byte* OldRecordBuffer,
                                bool ToInsert, const TKVTRecordID& CurrentRecordID,
                                bool SkipFKCheck);
  // Whether CheckConstraints has anything to check: a constraint, or a
  // unique or primary index without a key constraint.
  bool HasRecordChecks() const;
  virtual bool InsertRecord(TKVTCursor& Cursor) = 0;
  virtual bool DeleteRecord(TKVTCursor& Cursor) = 0;
  virtual bool UpdateRecord(TKVTCursor& Cursor) = 0;
  // Base: nothing.
  virtual void EditRecord(TKVTCursor& /*Cursor*/) {}
  virtual void CancelRecord(TKVTCursor& Cursor, bool ToInsert);
  virtual void DeleteVisibleRecords(TKVTCursor& Cursor);
  virtual void UpdateVisibleRecords(TKVTCursor& Cursor, const TKVTWideStringList& FieldNames,
                                    std::span<const TKVTVariant* const> FieldValues,
                                    bool SkipFKCheck);
  virtual std::int64_t GetRecordCount(TKVTCursor& Cursor, bool InternalCall);
  virtual void SetRecNo(TKVTCursor& Cursor, std::int64_t RecNo);
  // -1 off either end, on an empty view and for a record that is not there;
  // read errors raise.
  virtual std::int64_t GetRecNo(TKVTCursor& Cursor);
  virtual void InternalSetRecNo(TKVTCursor& Cursor, std::int64_t RecNo) = 0;
  virtual std::int64_t InternalGetRecNo(TKVTCursor& Cursor) = 0;
  // Base: 0 / nothing.
  virtual std::int64_t LastAutoincValue(std::int32_t /*FieldNo*/, TKVTBaseSession* /*Session*/) {
    return 0;
  }
  virtual void SetLastAutoincValue(std::int64_t /*Value*/, std::int32_t /*FieldNo*/,
                                   TKVTCursor& /*Cursor*/) {}
  // The table cache's ApplyChanges (kErrTableHasNoCache without one).
  virtual void ApplyChanges(std::uint32_t State1, TKVTDBStateType StateType2,
                            std::uint32_t State2);

  // Drops every table lock SessionID holds (the database data's
  // RemoveAllLocks). Base: a table without session locks has none.
  virtual void RemoveAllSessionLocks(std::int32_t /*SessionID*/) {}

  // --- BLOB values in record buffers (KVTTableData_blobs.cpp) ----------------------
  // While a record is inserted or edited, a BLOB field's new value lives in
  // an engine memory block the record buffer owns (slot layout in
  // record_buffer.h); the marker says whether the slot points to such a
  // block (modified) or to the stored value.
  // Block layout: [NumBlocks Int32][UncompressedSize Int64][compressed bytes].
  //
  // Frees the block of every non-NULL BLOB field of RecordBuffer, in field
  // order (ClearBLOBFieldInRecordBuffer); nothing without BLOB fields.
  void ClearBLOBFieldsInRecordBuffer(std::byte* RecordBuffer);
  // Frees the blocks of the BLOB fields marked modified in the cursor's
  // current record buffer (what a cancel discards); fields marked not
  // modified keep their slots.
  void ClearTemporaryBLOBValues(TKVTCursor& Cursor);
  // Sets the marker of every non-NULL BLOB field of the cursor's current
  // record buffer to Modified; NULL fields keep theirs. Returns the numbers
  // of the fields whose marker changed, so a failed add or update can give
  // exactly those back with RestoreBLOBValuesModified.
  std::vector<std::int32_t> SetBLOBValuesModified(bool Modified, TKVTCursor& Cursor);
  // Sets the marker of each field of FieldNos back to what it was before
  // SetBLOBValuesModified(Modified, ...) changed it (!Modified).
  void RestoreBLOBValuesModified(bool Modified, TKVTCursor& Cursor,
                                 const std::vector<std::int32_t>& FieldNos);
  // --- navigation and visible records (KVTTableData_navigation.cpp) ---------
  // One step of NavigationInfo for SessionID (stored in the info): in index
  // order through the index manager when IndexID is not -1 and the mode is
  // not grmCurrent, otherwise through the record manager (its Repair flag
  // set from FRepair). 10015 without record manager, 10380 without index
  // manager, 10016 without record buffer. A prior step before the first
  // record answers grrBOF, a next step after the last grrEOF, without
  // asking a manager. The position flags are settled
  // from the answer: grrOK clears both, grrBOF leaves the step before the
  // first record, grrEOF after the last; grrError leaves them as they were.
  void NavigateRecord(std::int32_t SessionID, TKVTNavigationInfo& NavigationInfo);
  // NavigateRecord steps with NavigationInfo's mode (grmNext or grmPrior)
  // until one does not answer grrOK, calling Visitor after each row read;
  // a visitor that answers false ends the walk at its row (grrOK). The
  // same checks, errors and flags as NavigateRecord; a walk in physical
  // order is the record manager's (ScanRecords), a walk in index order
  // reads the rows after a step along the index's leaves while the index
  // stays as the step found it (TKVTIndexManager::WalkOn).
  void ScanRecords(std::int32_t SessionID, TKVTNavigationInfo& NavigationInfo,
                   TKVTRecordVisitor& Visitor);
  // Walks the records Cursor shows, from its first in its order (its
  // index, else physical order), as next steps of GetRecordBuffer from
  // before the first would read them (Backward: from its last, as prior
  // steps from after the last would), without moving the cursor: each
  // row is read into a work buffer, which is the cursor's current record
  // buffer while Visitor sees the row (the cursor's own is put back
  // after the walk). Only the fields Read marks (one flag per field, the
  // table's numbering) and those of the index order are sure to be read;
  // the others may be left unread (unread_slots.h). A visitor that
  // answers false ends the walk. Answers how the walk ended (grrEOF past
  // the last row, grrBOF before the first walking backwards, grrOK when
  // the visitor ended it, grrError at a row that
  // cannot be read), or nothing, having read nothing, for a cursor whose
  // view is restricted (a filter or range): the caller steps instead.
  // With Key (a key buffer of the cursor's index with its first
  // KeyFieldCount columns set), only the records whose index key equals
  // it are walked, forwards in the index's order, through one scan of
  // that index (scan_key_records); nothing for a cursor without an index
  // or walking backwards.
  // Raises as the steps do.
  virtual std::optional<TKVTGetRecordResult> ScanCursorRecords(TKVTCursor& Cursor,
                                                               std::span<const std::uint8_t> Read,
                                                               TKVTRecordVisitor& Visitor,
                                                               bool Backward = false,
                                                               const std::byte* Key = nullptr,
                                                               std::int32_t KeyFieldCount = 0);
  // A NavigateRecord step from the cursor's position in its order into its
  // current record buffer; the reached id and flags go back to the cursor.
  TKVTGetRecordResult NavigateCursor(TKVTCursor& Cursor, TKVTGetRecordMode GetRecordMode);
  // Collects the cursor's visible records into its record bitmap (emptied
  // first) and activates it; an empty table leaves it inactive and empty.
  // The cursor's current buffer and position are restored, also on failure.
  void FillRecordBitmap(TKVTCursor& Cursor);

  // --- record search (KVTTableData_search.cpp) -------------------------------------
  // A search starts from a list of conditions a record must satisfy: index
  // conditions (an index, a comparison, a key buffer and how many leading
  // index fields it covers) and expression conditions. The conditions on
  // one index are merged into the narrowest ones (or found to exclude each
  // other), one condition or a pair on one index is chosen to scan, and
  // every record the scan reaches is tested against the rest. Positions
  // First and Second name conditions of the array; -1 is none.
  //
  // Appends, in this order: a copy of KeyCondition (20370 without key
  // buffer), SearchExpression, the cursor's filter and SQL filter
  // expressions, and the range on the cursor's index: its start as scGreater
  // (exclusive) or scGreaterEqual, its end as scLower or scLowerEqual.
  void BuildScanConditions(TKVTCursor& Cursor, TKVTScanSearchConditionArray& Conditions,
                           const TKVTScanSearchCondition* KeyCondition,
                           TKVTExpression* SearchExpression);
  // Merges the index conditions index by index (indexes in order of first
  // appearance, each condition offered to those already kept on its index),
  // drops duplicates and appends the expression conditions. Empty: no
  // record can satisfy the conditions; Conditions is then unchanged, as it
  // is on failure.
  void OptimizeScanConditions(TKVTScanSearchConditionArray& Conditions, bool& Empty);
  // Merges B into A when one condition implies the other or they combine
  // into one (Merged; A then holds the result, with A's index and no
  // expression), or finds that no key satisfies both (Empty). Nothing for
  // a condition without key buffer or with scNone. Keys compare in A's
  // index over the shorter key.
  void MergeScanConditions(TKVTScanSearchCondition& A, const TKVTScanSearchCondition& B,
                           bool& Merged, bool& Empty);
  // Deletes every condition that equals a later one (IsSameScanCondition):
  // of each group of equal conditions the last stays.
  void RemoveDuplicateScanConditions(TKVTScanSearchConditionArray& Conditions);
  // Same index, same comparison (not scNone), same key field count and keys
  // equal over that many fields.
  bool IsSameScanCondition(const TKVTScanSearchCondition& A, const TKVTScanSearchCondition& B);
  // First (where the scan starts) and Second (where it ends, or -1):
  // ChooseUniqueEqualityCondition, else ChooseIndexConditionsByCost, else
  // ChooseFirstIndexCondition. A pair is ordered lower bound first going
  // forward, upper bound first going backward; an equality paired with a
  // bound takes the other end. 20059 when the pair's index is unknown.
  void ChooseScanConditions(std::int32_t SessionID, const TKVTScanSearchConditionArray& Conditions,
                            std::int32_t& Second, std::int32_t& First, bool GoForward,
                            const TKVTRecordID& CurrentRecordID, std::int32_t CursorIndexID);
  // The first equality on a unique search index; else the only equality;
  // else the only index condition when it is on the cursor's index.
  bool ChooseUniqueEqualityCondition(const TKVTScanSearchConditionArray& Conditions,
                                     std::int32_t CursorIndexID, std::int32_t& Second,
                                     std::int32_t& First);
  // The condition (or pair of neighbouring conditions on one index) with
  // the smallest estimated record count below the table's count, kept only
  // when its square does not exceed the threshold: the table's record count
  // for an indexed cursor, a fifth of the records after the current one in
  // physical order. 20058 when an index is unknown.
  bool ChooseIndexConditionsByCost(std::int32_t SessionID,
                                   const TKVTScanSearchConditionArray& Conditions,
                                   std::int32_t& Second, std::int32_t& First,
                                   const TKVTRecordID& CurrentRecordID, std::int32_t CursorIndexID);
  // The first index condition, with its neighbour on the same index as
  // the other end when there is one.
  bool ChooseFirstIndexCondition(const TKVTScanSearchConditionArray& Conditions,
                                 std::int32_t CursorIndexID, std::int32_t& Second,
                                 std::int32_t& First);
  // A primary or unique index, or one whose first column is an
  // autoincrement field. 20018 for an unknown index.
  bool IsUniqueSearchIndex(std::int32_t IndexID);
  // Whether the key of RecordBuffer satisfies the index condition (false
  // for scNone or a condition without key buffer).
  bool IsScanConditionSatisfied(const TKVTScanSearchCondition& Condition,
                                const std::byte* RecordBuffer);

  // Whether a record the scan reaches must be read and tested: some
  // condition besides First and Second remains, or a filter callback.
  bool NeedsRecordCheck(const TKVTScanSearchConditionArray& Conditions, std::int32_t First,
                        bool FilterRecordGiven, std::int32_t Second);
  // Tests RecordBuffer against every condition but First and Second, then
  // against the cursor's filter callback (the cursor's current record
  // buffer is kept across the call).
  bool IsRecordAcceptedByConditions(const TKVTScanSearchConditionArray& Conditions,
                                    std::int32_t First, const std::byte* RecordBuffer,
                                    TKVTCursor& Cursor, std::int32_t Second);
  // Whether the cursor's current record lies within its range (true without
  // one). 20018 when the cursor's index is unknown.
  bool IsRecordInRange(TKVTCursor& Cursor);
  // The range, the filter expressions and the filter callback accept the
  // cursor's current record.
  bool IsCursorRecordAccepted(TKVTCursor& Cursor);
  // The cursor's conditions but a statement's own SQL filter (the range,
  // the dataset's filter, the conditions of the views the cursor reads for
  // and the filter callback) accept its current record: what CHECK OPTION
  // holds a changed or new record to.
  bool IsViewRecordAccepted(TKVTCursor& Cursor);
  // The first record of the view in the cursor's order that satisfies
  // SearchExpression becomes the current record and is read; not found, the
  // cursor stays where it was. 11375 without expression.
  virtual bool Locate(TKVTCursor& Cursor, TKVTExpression* SearchExpression);
  // The first record of the view in the cursor's order whose key in the
  // cursor's index compares with the cursor's key buffer (FKeyBuffer over
  // FKeyFieldCount fields) as SearchCondition says becomes the current
  // record; it is not read. Not found (always for scNone), the cursor stays
  // where it was. 20370 without key buffer.
  virtual bool FindKey(TKVTCursor& Cursor, TKVTSearchCondition SearchCondition);
  // Whether FindKey(Cursor, scEqual) would find a record, answered from the
  // cursor's index alone (IndexKeyExists): the cursor does not move and no
  // row is read. A cursor that something else restricts (filter, range,
  // view) is asked through FindKey and moves as it does. Errors as FindKey.
  virtual bool KeyExists(TKVTCursor& Cursor);
  // Whether the index Key.IndexID holds an entry equal to Key (scEqual over
  // its KeyFieldCount columns), through the kept search state Search (made
  // when empty): the existence probe of KeyExists and of the foreign-key
  // check. REQUIRES: the caller holds the table's read lock; the index
  // exists.
  bool IndexKeyExists(std::int32_t SessionID, const TKVTScanSearchCondition& Key,
                      std::unique_ptr<TKVTIndexKeySearch>& Search);
  // Inserts the cursor's current record into its visible records, after the
  // nearest record before it in the cursor's order that the view accepts
  // (first when there is none). The current buffer and position are kept.
  void ShowRecord(TKVTCursor& Cursor);
  // After an insert through the cursor (its bitmap active): a record the
  // view accepts joins the visible records (at its place in the cursor's
  // index order, else last); one it rejects stays hidden and the cursor
  // goes back to SavedPosition, its record read again.
  void ShowInsertedRecord(TKVTCursor& Cursor, const EngineBuffer& SavedPosition);
  // After an update through the cursor (its bitmap active; the current
  // buffer holds the new values, the edit buffer the old ones): a record
  // still accepted moves to its new place when its key in the cursor's
  // index changed; one no longer accepted is hidden and the cursor moves
  // to the next visible record, else the prior one.
  void RefreshUpdatedRecordVisibility(TKVTCursor& Cursor);

  // --- names, layout, managers ------------------------------------------------------
  // Stores the name and its case-insensitive name CRC.
  void SetTableName(std::u16string_view Value);
  std::uint32_t TableNameCRC() const noexcept { return FTableNameCRC; }
  // The "Main" and "CursorList" locks, for ReadLockGuard / WriteLockGuard.
  TKVTReadWriteThreadSyncByCriticalSections& table_data_lock() const
      KVT_RETURN_CAPABILITY(*FThreadSync) {
    return *FThreadSync;
  }
  TKVTReadWriteThreadSyncByCriticalSections& cursor_list_lock() const
      KVT_RETURN_CAPABILITY(*FCursorListThreadSync) {
    return *FCursorListThreadSync;
  }
  // The cursor-list lock with the mode chosen at run time (see
  // LockTableData).
  void LockCursorList(bool WriteMode);
  void UnlockCursorList();
  // The last field's MemoryOffset + MemoryDataSize; 10131 without fields.
  std::int32_t CalcRecordBufferSize() const;
  // Each definition of Defs, in order, gets a new object id of the
  // database data.
  void AssignNewObjectIds(TKVTMetaObjectDefs& Defs);
  void CreateSequenceManager();
  // Replaces the field manager (bound to the sequence manager): new object
  // ids for FieldDefs, a copy with its offsets computed, then
  // BLOBFieldsPresent; 10421 naming the first BLOB field whose block size
  // is 0 (the manager stays replaced).
  void CreateFieldManager(TKVTFieldDefs& FieldDefs);
  // Replaces the constraint manager: new object ids for ConstraintDefs,
  // then a copy of them, linked to the table's fields and indexes
  // (LinkObjectIds: the field and index managers come first) and with
  // generated names for the unnamed ones. Link errors pass on.
  void CreateConstraintManager(TKVTConstraintDefs& ConstraintDefs);
  // One sequence per autoincrement field, named by the sequence manager's
  // GenerateSequenceName ("$S_Autoinc$<table>$<field>", a random suffix
  // when a sequence of the table has that name), from the field's
  // autoincrement settings; the field then names it.
  void CreateAutoincSequences();
  // The sequence block: Int32 count of autoincrement fields (10205), then
  // their sequences' stream forms in field order. 20303 (nothing written)
  // when a field names a sequence the table does not have.
  void SaveSequencesToStream(TKVTStream& Stream);
  // Reads the block back into the sequence manager (cleared first); a
  // count that is negative or larger than the bytes left can hold raises
  // 10218 before anything is read.
  void LoadSequencesFromStream(TKVTStream& Stream);
  // The initial counters of a new table: never 0xFFFFFFFF; a byte.
  static std::uint32_t GetRandomTableState();
  static std::uint8_t GetRandomTableMetaDataState();
  // Sets (true) or clears bit 0 of TableFailureFlags, the other bits kept.
  void SetTableFailureFlag(bool Value);
  // True when Cursor opens exclusively while a cursor of another session
  // has the table open.
  bool CheckCannotOpenExclusive(TKVTCursor* Cursor);
  // The record manager's count; 0 without one.
  std::int64_t InternalGetRecordCount();

  // --- page operations: the table cache's (kErrTableHasNoCache without one) --
  TKVTPage* AddPage(std::int32_t SessionID, TKVTDBStateType StateType, std::uint32_t State,
                    bool DoNotUse) override;
  void RemovePage(std::int32_t SessionID, std::int32_t PageNo, TKVTDBStateType StateType,
                  std::uint32_t State) override;
  void AddPages(TKVTPageArray& Pages, std::int32_t NumPagesToAdd, bool ConsecutiveOrder,
                std::int32_t SessionID, TKVTDBStateType StateType, std::uint32_t State,
                bool DoNotUse) override;
  void RemovePages(const TKVTPageArray& Pages, std::int32_t SessionID, TKVTDBStateType StateType,
                   std::uint32_t State, std::int32_t NumPagesFromEnd) override;
  TKVTPage* GetPage(std::int32_t SessionID, std::int32_t PageNo, TKVTDBStateType StateType,
                    std::uint32_t State, bool ReadPage, bool UpdatePage, bool MakeCopy) override;
  void PutPage(TKVTPage* Page) override;
  void PutKeptPage(TKVTPage* Page) override;
  std::uint64_t PageReadEpoch() const override;
  void UpdatePage(std::int32_t SessionID, TKVTPage* Page, TKVTDBStateType StateType,
                  std::uint32_t State, bool MakeCopy) override;
  void CancelChanges();

  // --- TKVTStorageTable ---------------------------------------------------------------
  std::int32_t TableID() const override { return GetTableID(); }
  const std::u16string& TableName() const override { return FTableName; }
  // The data counter (the state record's TableState).
  std::uint32_t TableState() const override { return FTableState.TableState; }
  // The field manager's definitions (empty without a field manager).
  const TKVTFieldDefs& FieldDefs() const override;
  TKVTPageManager* PageManager() const override { return GetPageManager(); }
  // Base: 0 (no random search for free room); the disk table gives its
  // database's option.
  std::int32_t RandomSearchRetryCount() const override { return 0; }
  TKVTBaseRecordManager* RecordManager() const override { return FRecordManager.get(); }

  // --- properties ------------------------------------------------------------------------
  TKVTDatabaseData* DatabaseData() const noexcept { return FDatabaseData; }
  TKVTBaseFieldManager* FieldManager() const noexcept { return FFieldManager.get(); }
  TKVTIndexManager* IndexManager() const noexcept { return FIndexManager.get(); }
  TKVTBaseConstraintManager* ConstraintManager() const noexcept {
    return FConstraintManager.get();
  }

  // --- ConstraintTable (the constraint manager's view of the table) ---------------------
  const TKVTFieldDefs& ConstraintFieldDefs() const override { return FieldDefs(); }
  const TKVTIndexDefs* ConstraintIndexDefs() const override;
  const std::u16string& ConstraintTableName() const override { return FTableName; }
  std::int32_t NewConstraintObjectId() override;
  // False for a table without records (the index is not opened); else
  // whether the index IndexID refuses NewRecordBuffer's key, as a new
  // record (ToInsert) or as the change of OldRecordBuffer. 20018 when no
  // index has that id. CurrentRecordID is not used. The index is the one
  // Cursor's inserts kept while that is current (no open-list lock).
  bool IsUniqueConstraintFailed(TKVTCursor& Cursor, std::int32_t SessionID, std::int32_t IndexID,
                                const std::byte* NewRecordBuffer,
                                const std::byte* OldRecordBuffer, bool ToInsert,
                                const TKVTRecordID& CurrentRecordID) override;
  // Whether the current record of Cursor has no referenced row under the
  // key's MATCH rule (KVTTableData_foreign_keys.cpp).
  bool IsForeignKeyConstraintFailed(TKVTCursor& Cursor,
                                    const TKVTConstraintDefForeignKey& ConstraintDef) override;

  // --- foreign keys (KVTTableData_foreign_keys.cpp) ---------------------------------
  // 11442 .. 11446 when the key does not fit the referenced primary key
  // (RefCursor's table, or this one when SelfReference).
  void CheckForeignKeyDefinition(const TKVTConstraintDefForeignKeyAction& ConstraintDef,
                                 TKVTCursor& RefCursor, bool SelfReference);
  // 11586 for the first record of Cursor's table without a referenced row.
  void CheckForeignKeyOnExistingRecords(TKVTCursor& Cursor, TKVTCursor& RefCursor,
                                        const TKVTConstraintDefForeignKeyAction& ConstraintDef);
  // The MATCH rule over the key columns of Cursor's current record: true
  // when no lookup is needed; Violated when the columns break the rule.
  bool CheckForeignKeyMatch(TKVTCursor& Cursor,
                            const TKVTConstraintDefForeignKeyAction& ConstraintDef,
                            bool& Violated);
  // The condition that finds the referenced row (11424, 11425).
  std::unique_ptr<TKVTExpression> CreateForeignKeyCheckExpression(
      TKVTCursor& RefCursor, TKVTCursor& Cursor,
      const TKVTConstraintDefForeignKeyAction& ConstraintDef);
  // Whether the update through Cursor changes the primary key.
  bool IsPrimaryKeyUpdated(TKVTCursor& Cursor);
  // Renames OldName to NewName in the keys of the tables this one is
  // related to, then in its own.
  void RenameReferencesInOtherTables(TKVTCursor& Cursor, std::u16string_view OldName,
                                     std::u16string_view NewName);
  // Drops, in every other table this one is related to, the counterpart
  // of each key and action of this table (the table is being dropped).
  void DropForeignKeysInOtherTables(TKVTBaseSession* Session);
  // Name without the temporary prefix "KVTFKTNP_" (any letter case); 11585
  // for the bare prefix. Other names come back unchanged.
  static std::u16string StripTemporaryFKNamePrefix(std::u16string_view Name);
  // The constraint's name and its ReferencedFKName without the prefix.
  static void RestoreForeignKeyNames(TKVTConstraintDef& ConstraintDef);
  TKVTBaseSequenceManager* SequenceManager() const noexcept { return FSequenceManager.get(); }
  TKVTTableCache* Cache() const noexcept { return FCache.get(); }
  TKVTLastTableOperation LastTableOperation() { return GetLastTableOperation(); }
  const TKVTTableState& TableStateRecord() const noexcept { return FTableState; }
  void SetTableStateRecord(const TKVTTableState& Value) noexcept { FTableState = Value; }
  bool BLOBFieldsPresent() const noexcept { return FBLOBFieldsPresent; }
  bool InMemory() const noexcept { return FInMemory; }
  bool Temporary() const noexcept { return FTemporary; }
  // A snapshot of the cursor list (under its read lock).
  std::vector<TKVTCursor*> CursorList();
  bool RecordCachesExist() const noexcept { return FRecordCachesExist; }
  // The pool of record buffers of CalcRecordBufferSize bytes; null while no
  // cursor has the table open.
  TKVTRecordBufferCache* RecordBufferCache() const noexcept { return FRecordBufferCache.get(); }

  // --- state (the engine's fields) -----------------------------------------------------
  bool FRepair = false;
  std::u16string FComment;
  double FCreationDate = 0;
  TKVTCompression FBLOBCompression;
  bool FActive = false;
  // Written under the cursor-list lock as cursors open and close, read by
  // every lock request of other sessions' threads without it.
  std::atomic<bool> FExclusive{false};

  // --- table definitions and alterations (KVTTableData_definitions.cpp) -----
  // The checks a new table's definitions pass before an engine creates it,
  // in this order; each stops at the first failure. Names compare
  // upper-cased.
  // Fields: none 11429; per field in order an empty name 11432, then a
  // name another field also has 11430 (the upper-cased name).
  void CheckFieldDefs(const TKVTFieldDefs& FieldDefs) const;
  // Per index in order: an empty name 11433, no column 11434, a name
  // another index also has 11428 (both with the upper-cased name); after
  // all of them, more than one primary index 11427.
  void CheckIndexDefs(const TKVTIndexDefs& IndexDefs) const;
  // A named constraint whose name another constraint also has: 11431.
  // Unnamed constraints are skipped (they are named later).
  void CheckConstraintDefs(const TKVTConstraintDefs& ConstraintDefs) const;

 protected:
  // The record caches: the record-buffer pool (and, once the expressions
  // layer gives it a locate-condition parser, the find-record cache), made
  // on the first OpenTable and freed after the last CloseTable.
  virtual void CreateRecordCaches();
  virtual void FreeRecordCaches();
  // The table cache or kErrTableHasNoCache.
  TKVTTableCache& cache() const;

  // --- BLOB values in record buffers ---
  // The stream over a non-NULL BLOB field that is not marked modified in
  // the cursor's current record buffer (the stored value). Base: the slot
  // holds a value block as a modified one does (memory tables keep their
  // stored values in such blocks); a disk table reads the stored item
  // through its record manager instead.
  virtual TKVTStream* CreateStoredBLOBStream(TKVTCursor& Cursor, std::int32_t FieldNo,
                                             TKVTBLOBOpenMode OpenMode);
  // A stream over the value block of BLOB field FieldNo in RecordBuffer
  // (10112 for a nil slot).
  TKVTStream* CreateBLOBStreamFromBlock(TKVTCursor& Cursor, const std::byte* RecordBuffer,
                                        std::int32_t FieldNo, TKVTBLOBOpenMode OpenMode);
  // The definition of BLOB field FieldNo (20305, 20306).
  const TKVTFieldDef& blob_field_def(std::int32_t FieldNo) const;

  TKVTDatabaseData* const FDatabaseData;  // borrowed: owns this table data
  std::unique_ptr<TKVTReadWriteThreadSyncByCriticalSections> FThreadSync;  // "Main"
  std::unique_ptr<TKVTTableCache> FCache;
  std::u16string FTableName;
  std::uint32_t FTableNameCRC = 0;
  std::unique_ptr<TKVTBaseSequenceManager> FSequenceManager;
  std::unique_ptr<TKVTBaseFieldManager> FFieldManager;
  std::unique_ptr<TKVTBaseConstraintManager> FConstraintManager;
  std::unique_ptr<TKVTIndexManager> FIndexManager;
  std::unique_ptr<TKVTBaseRecordManager> FRecordManager;
  // Borrowed cursors.
  std::vector<TKVTCursor*> FCursorList KVT_GUARDED_BY(*FCursorListThreadSync);
  std::unique_ptr<TKVTReadWriteThreadSyncByCriticalSections> FCursorListThreadSync;
  bool FBLOBFieldsPresent = false;
  bool FInMemory = false;
  bool FTemporary = false;
  // The state counters: plain fields, changed under the callers' locks.
  TKVTTableState FTableState;
  bool FRecordCachesExist = false;
  std::unique_ptr<TKVTRecordBufferCache> FRecordBufferCache;

 private:
  // --- navigation (KVTTableData_navigation.cpp) -----------------------------
  // A step's checks (10015, 10380, 10016 without a manager or a buffer) and its
  // answer before the first or after the last record; true when the step
  // is answered there and no manager is asked.
  bool answered_at_an_end(std::int32_t SessionID, TKVTNavigationInfo& NavigationInfo) const;
  // --- table definitions and alterations (KVTTableData_definitions.cpp) -----
  // Every open cursor takes a copy of the index definitions and tells its
  // dataset, under the cursor-list write lock.
  void refresh_cursor_index_defs();
  // --- foreign keys (KVTTableData_foreign_keys.cpp) ---
  // The restrictions of this table's actions on the change of Cursor's row;
  // rows an ON DELETE CASCADE takes along are queued for the outermost
  // CheckForeignKeyRestrictions.
  void check_restrictions_of_row(TKVTCursor& Cursor, bool ToUpdate);
  // The actions on the rows that reference Cursor's row; the deletes of an
  // ON DELETE CASCADE are queued for the outermost ExecuteForeignKeyActions.
  void run_actions_of_row(TKVTCursor& Cursor, bool ToUpdate);
  // --- navigation and visible records (KVTTableData_navigation.cpp) ---------
  // The cursor's record bitmap; kErrViewHasNoRecordBitmap without one.
  TKVTRecordBitmap& view_bitmap(TKVTCursor& Cursor) const;
  // The ids a bulk delete or update acts on, taken before the first change:
  // the visible records (the bitmap filled first when the view is
  // restricted), else every record in physical order. ErrorCode names a
  // record that cannot be read.
  std::vector<TKVTRecordID> bulk_record_ids(TKVTCursor& Cursor, std::int32_t ErrorCode);
  // Reads record RecordID into the cursor's current buffer and makes it the
  // current record; ErrorCode when it cannot be read.
  void read_bulk_record(TKVTCursor& Cursor, const TKVTRecordID& RecordID, std::int32_t ErrorCode);
  [[noreturn]] void raise_cannot_load(std::int32_t ErrorCode, const TKVTRecordID& RecordID) const;

  // --- record search (KVTTableData_search.cpp) ---
  // What one search works with: FindRecord's arguments, the cursor's
  // order and the chosen conditions.
  struct search_request {
    TKVTCursor& Cursor;
    std::int32_t SessionID;
    const TKVTScanSearchConditionArray& Conditions;
    bool StopAtFirstFoundRecord;
    bool RandomOrder;
    TKVTRecordBitmap* RecordBitmap;
    TKVTRecordID* ResultRecordID;
    bool GoForward;
    bool Restart;
    TKVTRecordID StartRecordID;
    std::int32_t CursorIndexID;
    std::int32_t Second;
    std::int32_t First;
  };
  // The dispatch to the four strategies by the chosen condition and the
  // cursor's order.
  bool SearchByConditions(const search_request& Request);
  // No index condition: a walk in the cursor's order.
  bool SearchByNavigation(const search_request& Request);
  // A scan of the cursor's own index from the current record.
  bool SearchInCursorIndex(const search_request& Request);
  // A scan of an index for a cursor in physical order: the nearest match
  // by record id.
  bool SearchInPhysicalOrder(const search_request& Request);
  // A scan of another index than the cursor's: the nearest match by its
  // place in the cursor's index.
  bool SearchInOtherIndex(const search_request& Request);
  // The open index of IndexID, or ErrorCode "Pointer is nil" when the table
  // has no such index.
  std::shared_ptr<TKVTIndex> search_index(std::int32_t IndexID, std::int32_t ErrorCode);
  // Reads RecordID into Buffer; false when it cannot be read.
  bool read_search_record(std::int32_t SessionID, const TKVTRecordID& RecordID, std::byte* Buffer);
  // Bytes of a work buffer that may reach the cursor's dataset.
  std::int32_t search_buffer_size(const TKVTCursor& Cursor) const;
  // Whether a key search on the cursor is a search of its index alone (no
  // filter, range, view condition or filter callback; a key buffer and an
  // index of this table).
  bool key_search_in_index_only(const TKVTCursor& Cursor) const;
  // The key branch of ScanCursorRecords: the index's entries equal to Key
  // scanned once, each record read by its id into Buffer (the cursor's
  // current record buffer, Skip its SkipValues) and visited.
  TKVTGetRecordResult scan_key_records(TKVTCursor& Cursor, const std::byte* Key,
                                       std::int32_t KeyFieldCount, const std::uint8_t* Skip,
                                       std::byte* Buffer, TKVTRecordVisitor& Visitor);
  // FindKey on a cursor with no other restriction: one descent of its index.
  bool find_key_in_index(TKVTCursor& Cursor, const TKVTScanSearchCondition& Key);
  // Search prepared for a search of index IndexID, which Index is set to:
  // the index Search kept while the open-index list stays as it was when
  // Search took it (no lock and no share of the index per probe), else the
  // one OpenIndex gives. Search keeps a share of it, so Index stays valid
  // until Search's next Prepare or Release.
  TKVTIndexSearchInfo& prepare_key_search(TKVTIndexKeySearch& Search, std::int32_t IndexID,
                                          TKVTIndex*& Index);
  bool find_key_or_expression(TKVTCursor& Cursor, TKVTExpression* SearchExpression,
                              const TKVTScanSearchCondition* KeyCondition, bool ReadFound);
};

}  // namespace kvt

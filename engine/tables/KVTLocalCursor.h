#pragma once
// KVTLocalCursor: TKVTLocalCursor, the in-process cursor a local session
// hands to a dataset (TKVTLocalSession::CreateCursor). It stores no rows: it
// binds to the shared table data of its table and keeps the dataset's own
// state: definition copies, record layout (KVTCursor.h), position, record
// bitmap, BLOB streams. States: closed -> OpenTableByFieldDefs / OpenTable
// -> open -> CloseTable -> closed. Sources: KVTLocalCursor.cpp and _tables,
// _records, _search (marked at their sections below).
//
// Ownership: owns its definition copies, record bitmap, BLOB streams,
// temporary record buffer and dataset filter (FFilterExpression); borrows
// its session, database data, table data and SQL filter (the statement's). Thread safety: one thread at a time (the dataset's); the table data
// and database data lock themselves.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/schema/KVTCursor.h"

namespace kvt {

class TKVTDatabaseData;
class TKVTLocalBLOBStream;
class TKVTRecordBitmapTable;
class TKVTTableData;

// "Nil pointer occured": CreateTable got no table data.
inline constexpr std::int32_t kErrCursorCreateNoTableData = 10523;
// "Cannot perform this operation inside a transaction": disk DeleteTable,
// RenameTable, RenameField.
inline constexpr std::int32_t kErrCursorDeleteInTransaction = 10838;
inline constexpr std::int32_t kErrCursorRenameInTransaction = 10839;
inline constexpr std::int32_t kErrCursorRenameFieldInTransaction = 11165;
// "Table not found, table name = %s", one code per operation.
inline constexpr std::int32_t kErrCursorDeleteNotFound = 10027;
inline constexpr std::int32_t kErrCursorEmptyNotFound = 10073;
inline constexpr std::int32_t kErrCursorRenameNotFound = 10151;
inline constexpr std::int32_t kErrCursorRenameFieldNotFound = 11166;
inline constexpr std::int32_t kErrCursorAddFKNotFound = 11582;
inline constexpr std::int32_t kErrCursorDeleteConstraintNotFound = 11484;
inline constexpr std::int32_t kErrCursorStreamNotFound = 10154;
// "Error - table '%s' is not opened in exclusive mode".
inline constexpr std::int32_t kErrCursorAddFKNotExclusive = 11583;
inline constexpr std::int32_t kErrCursorDeleteConstraintNotExclusive = 11486;
// "Table '%s' does not exist": OpenTableByFieldDefs.
inline constexpr std::int32_t kErrCursorTableDoesNotExist = 12434;
// "Cannot create index '%s'. Index already exists".
inline constexpr std::int32_t kErrCursorIndexExists = 20022;
// "Cannot delete index '%s'. Index not found".
inline constexpr std::int32_t kErrCursorIndexNotFound = 20021;
// SaveTableToStream: "Nil pointer occured" without a session; the
// DatabaseData-not-found message when the session holds no database data.
inline constexpr std::int32_t kErrCursorSaveNoSession = 11762;
inline constexpr std::int32_t kErrCursorSaveNoDatabaseData = 11761;
// "Cannot delete table '%s'. Table is open by another dataset": a disk
// table to be dropped is open in another cursor.
inline constexpr std::int32_t kErrCursorDeleteTableOpen = 20017;
// "Error - table '%s' is in use": a disk table whose field is to be renamed
// is open in another cursor.
inline constexpr std::int32_t kErrCursorRenameFieldTableOpen = 10782;
// "Nil pointer occured": a table operation of a cursor whose session is not
// a local session holding a database data.
inline constexpr std::int32_t kErrCursorNoDatabaseData = 20340;
// "Nil pointer occured": a record-level operation on a cursor without a
// table data (not open).
inline constexpr std::int32_t kErrCursorNotOpen = 20341;
// "Nil pointer occured": an update post or a delete whose current record
// buffer is missing or too small to hold the bookmark (reported as -2 / -3).
inline constexpr std::int32_t kErrCursorNoRecordBuffer = 20348;
// "Invalid item number - ItemNo = %d, ItemCount = %d": UpdateVisibleRecords
// with a field number outside the table's fields.
inline constexpr std::int32_t kErrCursorUpdateVisibleFieldNo = 20349;

// ApplyProjection: "Error - different lists length. L1 = %d, L2 = %d",
// "No fields were specified while setting projection", "Cannot find field
// %s".
inline constexpr std::int32_t kErrProjectionListLengths = 10321;
inline constexpr std::int32_t kErrProjectionNoFields = 10322;
inline constexpr std::int32_t kErrProjectionNoField = 10323;
// RepairTable: "Error - table '%s' is not opened in exclusive mode" (the
// code of the field rename's transaction refusal, as the engine has it);
// a record that cannot be read ends the forward (11167) or the backward
// (11168) pass; a BLOB value that the new table's stream does not take
// whole.
inline constexpr std::int32_t kErrRepairNotExclusive = 11165;
inline constexpr std::int32_t kErrRepairReadForward = 11167;
inline constexpr std::int32_t kErrRepairReadBackward = 11168;
inline constexpr std::int32_t kErrRepairBLOBWrite = 20398;
// Answers other than a record, an error or the end that a repair pass
// takes at one place before it counts the record as unreadable.
inline constexpr std::int32_t kRepairReadRetries = 3;
// LockTable: the table data's lock error when the lock is refused.
inline constexpr std::int32_t kErrCursorLockTable = 11892;

// The engine's default allocation step for memory tables.
inline constexpr std::int32_t kDefaultMemoryTableAllocBy = 1000;

class TKVTLocalCursor : public TKVTCursor {
 public:
  // Closed; FMemoryTableAllocBy 1000, FIndexID -1, no table data, no
  // database data, no bitmap, no streams.
  TKVTLocalCursor();
  // CloseTable and the temporary record buffer's release; never throws.
  ~TKVTLocalCursor() override;

  // --- opening, closing, definitions (KVTLocalCursor_tables.cpp) ------------
  // The table data is found or created through the session's database
  // data. The definition operations (create, delete, empty, rename, load)
  // run on a closed cursor and leave it closed. A table data made for one
  // of them (a disk table's drop, empty, rename, field rename) is freed
  // again afterwards by its database data.
  //
  // Closes, drops an in-memory or temporary table of that name first, then
  // has the table data create the table from copies of the definitions
  // (their RootPageNo -1). The cursor stays closed. 10523 without a table
  // data.
  void CreateTable(const TKVTFieldDefs& FieldDefs, const TKVTIndexDefs& IndexDefs,
                   const TKVTConstraintDefs& ConstraintDefs) override;
  // Closes, then drops the table. A disk table: 10838 inside a transaction,
  // 20017 while another cursor has it open. Without a table data: 10027 on
  // a disk database, the view of that name dropped in memory.
  void DeleteTable(bool Cascade) override;
  // 10073 without a table data. No transaction test. A table that foreign
  // keys of other tables reference is emptied as a delete of all its rows
  // (DeleteVisibleRecords): refused as that delete is when a referencing
  // row has no delete action, else with each key's action.
  void EmptyTable() override;
  // Empties the temporary table this open cursor reads, which no other
  // cursor has open, and stands before its first row; the cursor stays
  // open. kErrCursorNotOpen when closed, 11301 ("operation is not
  // supported") for a table that is not temporary, 10072 when another
  // cursor has it open.
  void EmptyOwnTemporaryTable();
  // Disk: 10839 inside a transaction. 10151 without a table data.
  // Afterwards FTableName is NewTableName.
  void RenameTable(std::u16string_view NewTableName) override;
  // Disk: 11165 inside a transaction, 10782 while another cursor has the
  // table open. 11166 without a table data.
  void RenameField(std::u16string_view FieldName, std::u16string_view NewFieldName) override;
  // 11582 / 11484 without a table data, 11583 / 11486 unless exclusive.
  void AddForeignKey(const TKVTConstraintDefForeignKey& ConstraintDef) override;
  void DeleteConstraint(std::u16string_view Name, bool Cascade, bool FKPartialDelete) override;
  // Replaces the table named in the stream (cascading drop first) and
  // leaves it loaded; the cursor stays closed. 10154 without a table data.
  void LoadTableFromStream(TKVTStream& Stream) override;
  // 11762 without a session, 11761 when it holds no database data, 10154
  // when the table is not open in the database. Unless DoNotCloseTable,
  // the cursor leaves the table data afterwards.
  void SaveTableToStream(TKVTStream& Stream, TKVTCompressionAlgorithm CompressionAlgorithm,
                         std::uint8_t CompressionMode, std::int32_t BlockSize,
                         bool SkipCheckIsTableOpened, bool DoNotCloseTable) override;
  // Takes the field definitions of the table data, computes the layout
  // (FRecordSize = E + 7, bookmark at E, key buffer E + 6) and, unless a
  // projection is being set, the visible fields; then the constraints.
  void InternalInitFieldDefs() override;
  // Opens FTableName; a missing in-memory table is created from
  // FieldDefs. 12434 when the table does not exist. In design mode an empty
  // in-memory table whose definitions differ is rebuilt. Nothing for a view
  // or an open cursor. Any definitions may be null.
  void OpenTableByFieldDefs(const TKVTFieldDefs* FieldDefs, const TKVTIndexDefs* IndexDefs,
                            const TKVTConstraintDefs* ConstraintDefs) override;
  // When open: index and constraint copies from the table's managers, then
  // InternalInitFieldDefs.
  void UpdateTableDefinitions() override;
  void CloseTable() override;
  // FIndexDefs, refreshed from the table's index manager when open.
  TKVTIndexDefs& GetIndexDefs() override;
  // 20022 when the name exists; 20021 when it does not. The copies are
  // refreshed afterwards.
  void AddIndex(const TKVTIndexDef& IndexDef) override;
  void DeleteIndex(std::u16string_view Name) override;
  void DeleteAllIndexes() override;
  // The name of the table's index over those columns, or empty.
  std::u16string FindIndex(const TKVTWideStringList& FieldNamesList,
                           const TKVTWideStringList& AscDescList,
                           const TKVTWideStringList& CaseSensitivityList) override;
  // The table data's flags; false without a table data.
  bool IsTemporaryTable() override;
  bool IsMemoryTable() override;

  // Binds the cursor to an open table data for an engine-internal scan;
  // the cursor is not registered in its cursor list and closing leaves it.
  void OpenTable(TKVTTableData* aTableData);
  // Whether the given definitions differ from the cursor's copies in field
  // count, names, types and sizes, index count, names, column counts, kinds
  // and flags, constraint count, names and kinds. Null counts as empty.
  bool TableDefinitionsDiffer(const TKVTFieldDefs* FieldDefs, const TKVTIndexDefs* IndexDefs,
                              const TKVTConstraintDefs* ConstraintDefs) const;

  // --- record level (KVTLocalCursor.cpp) -------------------------------------
  // Copies what can be read of the disk table into a new table that then
  // replaces it (or is built in NewSession's database); every problem is
  // appended to Log. The cursor must be exclusive (kErrRepairNotExclusive);
  // memory and temporary cursors answer true at once. False, with the old
  // table kept, when the new one cannot be made or put in place. Closed
  // afterwards. Details in KVTLocalCursor_repair.cpp.
  bool RepairTable(std::u16string& Log, TKVTBaseSession* NewSession,
                   TKVTConstraintDefs* ConstraintDefs) override;
  // The table (or view) as an SQL script (KVTLocalCursor_export.cpp,
  // layout in table_sql_export.cpp); the foreign keys, when asked for,
  // follow the other statements directly.
  std::u16string ExportTableToSQL(bool ExportStructure, bool AddDropTableCommand,
                                  bool ExportIndexes, bool AddDropIndexCommand, bool ExportData,
                                  bool ExportBLOBFields, bool UseBracketsForNames,
                                  bool ExportForeignKeys) override;
  // Forwarded to the table data (kErrCursorNotOpen without one).
  bool IsRecordExists() override;
  std::int64_t GetRecordCount() override;
  void SetRecNo(std::int64_t Value) override;
  std::int64_t GetRecNo() override;
  void DeleteVisibleRecords() override;
  std::int64_t LastAutoincValue(std::int32_t FieldNo) override;
  void SetLastAutoincValue(std::int64_t Value, std::int32_t FieldNo) override;
  TKVTTableState GetTableState() override;

  // --- BLOB streams (KVTLocalCursor.cpp) -------------------------------------
  // InternalCreateBlobStream and InternalCloseBLOB take visible field
  // numbers and work on the table field the visible one shows
  // (FFieldNoReference); at most one writable stream per table field.
  // Closing a field writes its writable streams into the current record
  // buffer and releases every stream of it; ClearBLOBStreams discards
  // streams (before post and cancel only the writable ones), closing those
  // a dataset-side stream still holds through the dataset.
  TKVTStream* InternalCreateBlobStream(bool ToInsert, std::int32_t FieldNo,
                                       TKVTBLOBOpenMode OpenMode) override;
  void InternalCloseBLOB(std::int32_t FieldNo) override;
  void ClearBLOBStreams(bool WriteOnly) override;

  // --- reading and editing records (KVTLocalCursor_records.cpp) --------------
  // Records read with their bookmark; the editing cycle reports its outcome
  // in FErrorCode / FErrorMessage (table in KVTLocalCursor_records.cpp).
  // The table data's step; on grrOK the bookmark is written. A damaged or
  // unreadable page or row raises its engine error (the scan does not end
  // as if there were no more records).
  TKVTGetRecordResult GetRecordBuffer(TKVTGetRecordMode GetRecordMode) override;
  void InternalEdit() override;
  void InternalCancel(bool ToInsert) override;
  void InternalPost(bool ToInsert) override;
  void InternalDelete() override;
  void UpdateVisibleRecords(std::span<const std::int32_t> FieldNos,
                            std::span<const TKVTVariant* const> Values) override;

  // --- what the cursor sees (KVTLocalCursor_search.cpp) -----------------------
  // Empties the record bitmap (inactive) so that the next navigation
  // collects the visible records again.
  void DisableRecordBitmap() override;
  // FVisibleFieldDefs := copies of the named fields in that order (a field
  // may appear more than once), each renamed to its non-empty alias, with
  // FFieldNoReference its number in FFieldDefs. A null AliasList keeps every
  // name. 10321 for lists of different lengths, 10322 for none, 10323 for
  // an unknown name (the fields before it stay visible).
  void ApplyProjection(const TKVTWideStringList& FieldNamesList,
                       const TKVTWideStringList* AliasList) override;
  // Parses FilterText as the dataset filter on this cursor's fields and
  // empties the record bitmap. The text is parsed into a new expression
  // that replaces the previous filter only once it parsed: a text that does
  // not parse raises the parser's error and the previous filter stays in
  // force. Its sub-queries read the database of FFilterSession (without
  // one, FSession's).
  void ActivateFilters(std::u16string_view FilterText, bool CaseInsensitive,
                       bool PartialKey) override;
  // Frees the dataset filter and empties the record bitmap; does nothing at
  // all while an SQL filter is set.
  void DeactivateFilters() override;
  // Moves to the first visible record, in the cursor's order, whose key
  // fields (names separated by ";" or ",") equal KeyValues (one value or an
  // array), and reads it; false, the position unchanged, when there is
  // none. The parser's errors for names and values that do not match.
  bool Locate(std::u16string_view KeyFields, const Variant& KeyValues, bool CaseInsensitive,
              bool PartialKey) override;
  // The table data's FindKey: the cursor moves to the first visible record
  // whose key compares with FKeyBuffer as SearchCondition says; the record
  // is not read. kErrCursorNotOpen without a table data.
  bool FindKey(TKVTSearchCondition SearchCondition) override;
  // The table data's KeyExists: whether FindKey(scEqual) would find a
  // record; the cursor does not move. kErrCursorNotOpen without a table
  // data.
  bool KeyExists();
  // The range on the current index: the buffers are borrowed from the
  // dataset; both empty the record bitmap.
  void ResetRange() override;
  void ApplyRange(std::byte* StartBuffer, std::byte* EndBuffer, std::int32_t StartKeyFieldCount,
                  std::int32_t EndKeyFieldCount, bool StartExclusive, bool EndExclusive) override;
  // The SQL filter (borrowed: the statement owns it, also the one it
  // replaces, which is not freed); a filter is bound to this cursor's
  // fields. The record bitmap stays as it is: a statement sets its filter
  // before it reads.
  void SetSQLFilter(TKVTExpression* FilterExpr) override;
  // The table lock for the cursor's session (write or read), held until
  // UnlockTable; 11892 when it is refused, kErrCursorNotOpen without a table
  // data. The table data's thread lock is not kept between the calls.
  void LockTable(bool bWriteMode) override;
  void UnlockTable(bool bWriteMode) override;
  // The table data's walk (ScanCursorRecords).
  std::optional<TKVTGetRecordResult> ScanVisibleRecords(std::span<const std::uint8_t> Read,
                                                        TKVTRecordVisitor& Visitor,
                                                        bool Backward = false,
                                                        const std::byte* Key = nullptr,
                                                        std::int32_t KeyFieldCount = 0) override;

  // --- state (the engine's fields) -------------------------------------------
  TKVTTableData* FTableData = nullptr;        // borrowed (the database data's)
  TKVTDatabaseData* FDatabaseData = nullptr;  // borrowed (the session's)
  bool FDoNotCloseTableData = false;

 protected:
  // The table name a table stream holds (the memory engine's table stream
  // format), the stream position unchanged.
  virtual std::u16string ReadTableNameFromStream(TKVTStream& Stream);

 private:
  // FDatabaseData := the session's database data; kErrCursorNoDatabaseData
  // when there is none.
  TKVTDatabaseData& session_database_data();
  TKVTTableData* table_data_for_change(std::int32_t InTransactionCode, std::int32_t OpenCode,
                                       std::u16string_view OpenText, bool& MadeHere);
  bool memory_or_temporary() const noexcept { return FInMemory || FTemporary; }
  bool in_transaction() const;
  // The table data of an open cursor, else kErrCursorNotOpen.
  TKVTTableData& table_data() const;
  // A fresh empty BLOB stream list and record bitmap over FTableData.
  void reset_position_state();
  void free_record_bitmap() noexcept;
  // Frees FTableData when the operation made it for itself (a disk table),
  // else forgets it.
  void release_table_data() noexcept;
  // Refreshes the index and constraint copies after an index change.
  void refresh_index_and_constraint_defs();
  // Opens the table and, when foreign keys of other tables reference it,
  // deletes every row as DeleteVisibleRecords does; closed again
  // afterwards. True when the rows were deleted so.
  bool empty_by_deleting_rows();

  // --- records (KVTLocalCursor_records.cpp) ---
  // The table data is a temporary table's (statements alone change it).
  bool temporary_table_data() const;
  // CurrentRecordID := the bookmark in FCurrentRecordBuffer;
  // kErrCursorNoRecordBuffer when the buffer cannot hold one.
  void take_bookmark_from_buffer();
  void post_insert();
  void post_update();

  // --- BLOB streams (KVTLocalCursor.cpp) ---
  // The table field visible field FieldNo shows; Code (with the field
  // number and count) for a number outside the visible or table fields.
  std::int32_t blob_table_field_no(std::int32_t FieldNo, std::int32_t Code) const;
  // Entry Index of FBLOBStreams; EmptyCode when it holds no table BLOB
  // stream.
  TKVTLocalBLOBStream& blob_stream_at(std::size_t Index, std::int32_t EmptyCode) const;
  // Unlinks and deletes the dataset-side stream Stream is linked to; its
  // destructor closes the field through the dataset. Returns the failure of
  // that close, which the destructor could not pass on.
  std::exception_ptr release_user_blob_stream(TKVTLocalBLOBStream& Stream);

  // What the record bitmap reads of the table data.
  std::unique_ptr<TKVTRecordBitmapTable> FBitmapTable;
  // The dataset filter FFilterExpression points at.
  std::unique_ptr<TKVTExpression> filter_expression_;
  // While the cursor deletes dataset-side streams (depth > 0), the first
  // failure of a field close they made.
  std::int32_t blob_release_depth_ = 0;
  std::exception_ptr blob_close_failure_;
};

}  // namespace kvt

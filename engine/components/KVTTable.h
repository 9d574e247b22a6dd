#pragma once
// KVTTable: TKVTTable, the dataset component over one stored table of an
// engine database, named by TableName. Besides reading and editing the
// table's records (TKVTDataSet) it creates, drops, empties and renames
// tables, renames fields, adds and drops foreign keys and constraints,
// selects the order by an index (by name or by its fields), adds and drops
// indexes, searches by key, restricts the visible records to key ranges,
// follows a master dataset, and reads and sets autoincrement values.
//
// Every structural operation runs on a closed table through an operation
// cursor of its own (run_table_operation: the check list, the native code
// raised when no cursor can be made, the OpenView flag and the cursor
// work); the cursor is freed and the table-operation reason released
// whatever happens.
//
// Key buffers (six, made by TKVTDataSet when the table opens, in this
// order): lookup, range start, range end, current range start, current
// range end, saved. Each is a record buffer's field part followed, at the
// cursor's FKeyOffset, by a trailer, little-endian:
//   off size field       meaning
//   +0   1   Modified    1 when the key was edited (a range is in force)
//   +1   1   Exclusive   0 or 1: the key itself is excluded
//   +2   4   FieldCount  signed; the leading index fields compared, 0 = all
// Key edits happen in the SetKey state between SetKey / EditKey /
// SetRangeStart / SetRangeEnd / EditRangeStart / EditRangeEnd and Post
// (kept) or Cancel (the key as it was before).
//
// Ownership: owns its master data link; borrows its master data source
// (forgotten when that source is destroyed).
// Thread safety: one thread at a time (the dataset's).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/KVTDataSet.h"
#include "engine/components/framework/master_data_link.h"
#include "engine/foundation/table_info.h"
#include "engine/foundation/variant.h"

namespace kvt {

class TKVTBatchMove;
class TKVTStream;
class TKVTWideStringList;
enum class TKVTBatchMode;

// Native error codes of the table component (text "Nil pointer occured"
// unless named).
inline constexpr std::int32_t kErrTableKeyExclusiveGet = 10282;
inline constexpr std::int32_t kErrTableKeyExclusiveSet = 10283;
inline constexpr std::int32_t kErrTableKeyFieldCountGet = 10284;
inline constexpr std::int32_t kErrTableKeyFieldCountSet = 10285;
inline constexpr std::int32_t kErrTableSetKeyBuffer = 10286;
inline constexpr std::int32_t kErrTablePostKeyBuffer = 10288;
inline constexpr std::int32_t kErrTableSetKeyFields = 10289;
inline constexpr std::int32_t kErrTableGotoKey = 10290;
inline constexpr std::int32_t kErrTableGotoNearest = 10291;
inline constexpr std::int32_t kErrTableSetCursorRange = 10296;
inline constexpr std::int32_t kErrTableSetLinkRanges = 10299;
inline constexpr std::int32_t kErrTableNoDatabase = 10915;
inline constexpr std::int32_t kErrTableOpenNoCursor = 10916;  // "Error - cannot create cursor"
// "Error - cannot create cursor" of the operations.
inline constexpr std::int32_t kErrTableCreateNoCursor = 10919;
inline constexpr std::int32_t kErrTableDeleteNoCursor = 10920;
inline constexpr std::int32_t kErrTableEmptyNoCursor = 10921;
inline constexpr std::int32_t kErrTableRenameNoCursor = 10922;
inline constexpr std::int32_t kErrTableRenameFieldNoCursor = 10959;
inline constexpr std::int32_t kErrTableFindIndexNoCursor = 11382;
inline constexpr std::int32_t kErrTableDeleteConstraintNoCursor = 11579;
inline constexpr std::int32_t kErrTableAddForeignKeyNoCursor = 11580;
// "Error - table '%s' is not opened in exclusive mode".
inline constexpr std::int32_t kErrTableAddIndexNotExclusive = 11617;
inline constexpr std::int32_t kErrTableDeleteIndexNotExclusive = 11618;
inline constexpr std::int32_t kErrTableDeleteAllIndexesNotExclusive = 11619;
inline constexpr std::int32_t kErrTableInvalidIndexName = 20046;  // "Invalid index name '%s'"
inline constexpr std::int32_t kErrTableNoIndexField = 20047;      // "Cannot find index field '%s'"
// Restructure, repair and transfer (KVTTable_transfer.cpp).
inline constexpr std::int32_t kErrTableImportNoCursor = 10259;
inline constexpr std::int32_t kErrTableExportNoCursor = 10262;
inline constexpr std::int32_t kErrTableLoadStreamNoCursor = 10923;
inline constexpr std::int32_t kErrTableSaveStreamNoCursor = 10924;
inline constexpr std::int32_t kErrTableRepairNoCursor = 11166;
// No database component for the several-table transfers.
inline constexpr std::int32_t kErrTableSaveAllTablesNoDatabase = 11340;
inline constexpr std::int32_t kErrTableLoadAllTablesNoDatabase = 11341;
inline constexpr std::int32_t kErrTableSaveTablesNoDatabase = 11608;
inline constexpr std::int32_t kErrTableReferencingKeyMissing = 11581;  // "Cannot find foreign key '%s'"
// The name prefix of the copy a restructure builds, and of the foreign
// keys of other tables made again to point at it.
inline constexpr std::string_view kRestructureCopyPrefix = "TEMP_TABLE_";
inline constexpr std::u16string_view kRecreatedForeignKeyPrefix = u"KVTFKTNP_";

class TKVTTable : public TKVTDataSet {
 public:
  explicit TKVTTable(dbf::Component* AOwner = nullptr);
  ~TKVTTable() override;

  // --- properties -------------------------------------------------------------------
  const std::u16string& TableName() const noexcept { return FTableName; }
  // A changed name needs a closed table.
  void SetTableName(std::u16string_view Value);
  // Empty while a field list selects the index.
  std::u16string IndexName() const { return FIndexByFields ? std::u16string() : FIndexSelection; }
  void SetIndexName(std::u16string_view Value);
  std::u16string IndexFieldNames() const {
    return FIndexByFields ? FIndexSelection : std::u16string();
  }
  // ";"-separated; empty clears the selection.
  void SetIndexFieldNames(std::u16string_view Value);
  std::int32_t IndexFieldCount() const noexcept { return ActiveIndexFieldCount(); }
  bool StoreDefs() const noexcept { return FStoreDefs; }
  void SetStoreDefs(bool Value) noexcept { FStoreDefs = Value; }
  const std::u16string& Comment() const noexcept { return FComment; }
  void SetComment(std::u16string_view Value) { FComment.assign(Value); }
  bool Exclusive() const noexcept { return FExclusive; }
  void SetExclusive(bool Value);
  std::int32_t MemoryTableAllocBy() const noexcept { return FMemoryTableAllocBy; }
  void SetMemoryTableAllocBy(std::int32_t Value) noexcept { FMemoryTableAllocBy = Value; }
  // True (on a closed table) names the database "TEMP_<thread id>": the
  // table lives in the engine's temporary database.
  void SetTemporary(bool Value);
  TKVTTableProgress OnProgress;
  // Calls OnProgress with this table as Sender.
  void DoProgress(double Progress, TKVTTableOperation Operation, bool& Abort);

  // --- master / detail --------------------------------------------------------------
  dbf::DataSource* MasterSource() const noexcept { return FMasterLink->GetDataSource(); }
  // "Circular datalinks are not allowed" for a source that leads back here.
  void SetMasterSource(dbf::DataSource* Value);
  const std::u16string& MasterFields() const noexcept { return FMasterLink->FieldNames(); }
  void SetMasterFields(std::u16string_view Value) { FMasterLink->SetFieldNames(Value); }

  // --- structural operations on a closed table ---------------------------------------
  void CreateTable();
  void DeleteTable(bool Cascade = false);
  void EmptyTable();
  void RenameTable(std::u16string_view NewTableName);
  void RenameField(std::u16string_view FieldName, std::u16string_view NewFieldName);
  void AddForeignKey(const TKVTForeignKeyDef& ForeignKeyDef);
  void DeleteConstraint(std::u16string_view Name, bool Cascade);

  // --- restructure, repair and transfer (KVTTable_transfer.cpp) -----------------------
  // Each appends one line ending in CR LF to Log per failure and returns
  // false when it appended any; the forms without Log use a local one.
  // RestructureTable rebuilds the closed table from RestructureFieldDefs,
  // RestructureIndexDefs and RestructureForeignKeyDefs through a copy
  // named "TEMP_TABLE_<name>_<unique>": the records are copied, the copy
  // takes the table's place, and foreign keys of other tables that named
  // the table are made again as "KVTFKTNP_<old name>". A failure before
  // the table was deleted leaves it as it was; a failure of the final
  // rename leaves the rows in the copy. On a disk database the sequence is
  // one write group: a crash leaves the old table or the new one, and a
  // group that cannot be written leaves the old one (one more log line).
  // Other writers of the database wait for it meanwhile.
  bool RestructureTable();
  bool RestructureTable(std::u16string& Log);
  // UseLowLevelTableAccess: the engine cursor's page-level repair (into
  // NewDatabase's session when given; FKDefs then receives the table's
  // foreign keys, its previous contents dropped). Otherwise the copy of
  // RestructureTable with the table's own definitions; with NewDatabase
  // the table is copied into that database under its own name and FKDefs
  // receives its foreign keys.
  bool RepairTable(bool UseLowLevelTableAccess);
  bool RepairTable(std::u16string& Log, bool UseLowLevelTableAccess, TKVTDatabase* NewDatabase,
                   TKVTForeignKeyDefs* FKDefs);
  // Creates the closed table from SourceTable's definitions (string
  // fields become fixed-length CHAR fields of the same size) and copies its
  // records.
  bool ImportTable(dbf::DataSet& SourceTable);
  bool ImportTable(dbf::DataSet& SourceTable, std::u16string& Log);
  // Gives DestinationTable this table's definitions, lets CreateTablePointer
  // create it, and copies the records. An open table returns to its record.
  bool ExportTable(dbf::DataSet& DestinationTable, const std::function<void()>& CreateTablePointer);
  bool ExportTable(dbf::DataSet& DestinationTable, const std::function<void()>& CreateTablePointer,
                   std::u16string& Log);
  std::u16string ExportTableToSQL(bool ExportStructure, bool AddDropTableCommand,
                                  bool ExportIndexes, bool AddDropIndexCommand, bool ExportData,
                                  bool ExportBLOBFields, bool UseBracketsForNames,
                                  bool ExportForeignKeys);
  // One table in the in-memory database stream format's table stream.
  void SaveTableToStream(TKVTStream& Stream, TCompressionAlgorithm CompressionAlgorithm,
                         std::uint8_t CompressionMode, std::int32_t BlockSize);
  // Loading replaces the table of the stream's name; a load that fails
  // leaves no table of its own behind and brings the replaced one back.
  void LoadTableFromStream(TKVTStream& Stream);
  // Several tables of the table's database in the database component's
  // table-stream format (TKVTDatabase::SaveTablesToStream and friends),
  // through the database component opened for the call; the table must be
  // closed. No database component: 11608 (SaveTablesToStream), 11340
  // (SaveAllTablesToStream), 11341 (LoadAllTablesFromStream).
  void SaveTablesToStream(const TKVTWideStringList* TableList, TKVTStream& Stream,
                          TCompressionAlgorithm CompressionAlgorithm,
                          std::uint8_t CompressionMode, std::int32_t BlockSize);
  void SaveAllTablesToStream(TKVTStream& Stream, TCompressionAlgorithm CompressionAlgorithm,
                             std::uint8_t CompressionMode, std::int32_t BlockSize);
  void LoadAllTablesFromStream(TKVTStream& Stream);
  // The file forms open FileName when it is not empty, else
  // FileNameUnicode. Saves write through the atomic writer: a save that
  // fails leaves the previous file byte for byte as it was. Loads open the
  // file for reading, denying others write access.
  void SaveTableToFile(const std::string& FileName, TCompressionAlgorithm CompressionAlgorithm,
                       std::uint8_t CompressionMode, std::int32_t BlockSize,
                       const std::u16string& FileNameUnicode = {});
  void LoadTableFromFile(const std::string& FileName, const std::u16string& FileNameUnicode = {});
  void SaveTablesToFile(const TKVTWideStringList* TableList, const std::string& FileName,
                        TCompressionAlgorithm CompressionAlgorithm, std::uint8_t CompressionMode,
                        std::int32_t BlockSize, const std::u16string& FileNameUnicode = {});
  void SaveAllTablesToFile(const std::string& FileName, TCompressionAlgorithm CompressionAlgorithm,
                           std::uint8_t CompressionMode, std::int32_t BlockSize,
                           const std::u16string& FileNameUnicode = {});
  void LoadAllTablesFromFile(const std::string& FileName,
                             const std::u16string& FileNameUnicode = {});
  // A batch move from ASource into this table; the number of records moved.
  std::int64_t BatchMove(TKVTDataSet& ASource, TKVTBatchMode AMode);

  // --- indexes (open or closed; a shared disk table refuses) -------------------------
  void AddIndex(std::u16string_view Name, std::u16string_view Fields, dbf::IndexOptions Options,
                std::u16string_view DescFields = {}, std::u16string_view CaseInsFields = {});
  void DeleteIndex(std::u16string_view Name);
  void DeleteAllIndexes();
  std::vector<std::u16string> GetIndexNames();
  // The name of an index serving the columns; 11382 on a closed table.
  std::u16string FindIndex(const TKVTWideStringList& FieldNamesList,
                           const TKVTWideStringList& AscDescList,
                           const TKVTWideStringList& CaseSensitivityList);

  // --- questions --------------------------------------------------------------------
  bool Exists();
  bool IsSystemTable();
  TKVTTableState GetTableState();
  std::vector<std::u16string> GetTableNames();

  // --- keys (open table) --------------------------------------------------------------
  // The field at position Index of the active index: "Field index out of
  // range", "Cannot access index field '%s'".
  dbf::Field& GetIndexField(std::int32_t Index);
  void SetIndexField(std::int32_t Index, const dbf::Field& Value) {
    GetIndexField(Index).Assign(Value);
  }
  void SetKey();
  void EditKey();
  bool GotoKey();
  // GotoKey with a key the caller keeps: Key is a key buffer of the table's
  // cursor (TKVTCursor::AllocateKeyRecordBuffer) whose first KeyFieldCount
  // index fields the caller wrote, and no SetKey state is entered, so a
  // caller probing many keys fills one buffer again and again. Not found,
  // the table stays where it was.
  bool GotoKeyBuffer(std::byte* Key, std::int32_t KeyFieldCount);
  // The first key at or after the lookup key (after it when KeyExclusive);
  // the last record when none qualifies.
  void GotoNearest();
  bool FindKey(const std::vector<Variant>& KeyValues);
  void FindNearest(const std::vector<Variant>& KeyValues);
  bool KeyExclusive();
  void SetKeyExclusive(bool Value);
  std::int32_t KeyFieldCount();
  void SetKeyFieldCount(std::int32_t Value);

  // --- ranges -------------------------------------------------------------------------
  void SetRangeStart();
  void SetRangeEnd();
  void EditRangeStart();
  void EditRangeEnd();
  // Moves to the first record when the range changed.
  void ApplyRange();
  void CancelRange();
  void SetRange(const std::vector<Variant>& StartValues, const std::vector<Variant>& EndValues);
  // Hands the range buffers to the cursor when they differ from the range
  // in force; true when it did.
  bool SetCursorRange();

  // --- autoincrement ------------------------------------------------------------------
  // -1 on a closed table.
  std::int64_t LastAutoincValue(std::int32_t FieldIndex);
  std::int64_t LastAutoincValue(std::u16string_view FieldName);
  void SetLastAutoincValue(std::int64_t Value, std::int32_t FieldIndex);
  void SetLastAutoincValue(std::int64_t Value, std::u16string_view FieldName);

 protected:
  // The shared routine of RestructureTable and the copying repair.
  bool RestructureOrRepair(bool Repair, std::u16string& Log, TKVTDatabase* NewDatabase,
                           TKVTForeignKeyDefs* FKDefs);
  // The last step of a restructure: the finished copy takes the table's
  // name (a seam for tests of a failing rename).
  virtual void RenameRestructuredCopy(TKVTTable& Copy, std::u16string_view NewName) {
    Copy.RenameTable(NewName);
  }
  std::unique_ptr<TKVTCursor> CreateHandle() override;
  void AfterOpenCursor() override { CheckMasterRange(); }
  // Index fields of a new record take the master's link values, then the
  // OnNewRecord event.
  void DoOnNewRecord() override;
  bool NewRecordTakesValues() const override { return FMasterLink->Active(); }
  void LeaveSetKey(bool Commit) override { PostKeyBuffer(Commit); }
  void Notification(dbf::Component* AComponent, dbf::Operation Op) override;

 private:
  // Key buffers by their role (the order of TKVTDataSet's key buffers).
  enum KeyIndex : std::size_t { kKeyLookup, kKeyRangeStart, kKeyRangeEnd, kKeyCurRangeStart,
                                kKeyCurRangeEnd, kKeySave };
  // Checks of a structural operation (a set).
  enum OpCheck : unsigned {
    kCheckNone = 0, kCheckName = 1, kCheckReadOnly = 2, kCheckReadOnlyFirst = 4, kCheckExists = 8
  };

  // "Missing TableName property" for an empty name of a table that is not
  // temporary.
  void CheckTableName() const;
  // A cursor of the database's engine session on TableName (10915 without
  // a database component); null when the session made none.
  std::unique_ptr<TKVTCursor> CreateOperationCursor(bool OpenView);
  // The cursor an open of the table uses, opened (10916 when none).
  std::unique_ptr<TKVTCursor> OpenTableCursor();
  // The shared frame of the structural operations.
  void run_table_operation(std::int32_t NoCursorCode, bool OpenView, unsigned Checks,
                           const std::function<void(TKVTCursor&)>& Work);
  // The shared frame of index maintenance.
  void run_index_operation(std::int32_t NotExclusiveCode,
                           const std::function<void(TKVTCursor&)>& Work);
  // The index name the selection names for a cursor's indexes.
  std::u16string resolve_index_name(TKVTCursor& Cursor);
  void set_index_selection(std::u16string_view Value, bool ByFields);
  // Field definitions read from a cursor opened for the time of the call.
  void init_field_defs_closed();
  // The table's definitions read through a cursor opened for the call,
  // under the index-list database-use reason.
  void read_definitions_through_own_cursor();
  // Makes again, for each foreign key of another table that references
  // this one, a key named "KVTFKTNP_" + its name referencing Copy.
  void RecreateReferencingForeignKeys(TKVTTable& Copy);

  TKVTCursor& cursor(std::int32_t MissingCode) const;
  std::byte* key_trailer(const std::byte* Buffer) const;
  // The common start of GotoKey and GotoNearest: browse mode, the
  // before-scroll event, and the lookup buffer with its field count handed
  // to the cursor (MissingCode without one).
  TKVTCursor& start_key_search(std::int32_t MissingCode);
  void SetKeyBuffer(KeyIndex Index, bool Clear);
  void PostKeyBuffer(bool Commit);
  void SetKeyFields(KeyIndex Index, const std::vector<Variant>& Values);
  void SetLinkRanges();
  void CheckMasterRange();
  void MasterChanged();
  void MasterDisabled();
  std::int32_t field_index(std::u16string_view FieldName) const;

  std::u16string FTableName;
  std::u16string FIndexSelection;
  bool FIndexByFields = false;
  bool FStoreDefs = false;
  std::u16string FComment;
  bool FExclusive = false;
  std::int32_t FMemoryTableAllocBy = 1000;
  // Handed to every cursor the table opens while a repair runs.
  bool FRepairCursors = false;
  std::unique_ptr<dbf::MasterDataLink> FMasterLink;
};

}  // namespace kvt

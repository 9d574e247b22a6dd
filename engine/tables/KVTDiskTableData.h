#pragma once
// KVTDiskTableData: TKVTDiskTableData, the shared open table of a disk
// database. It adds to the advanced table data what a table needs inside a
// database file: its entry in the tables list, its internal files (metadata:
// field, index and constraint definitions; most-updated data: the
// autoincrement sequences and the page-map list; the lock file), its
// 16-byte state record, and the commit of its page changes to the table
// cache.
//
// Files and the state they are accessed with:
//   metadata           page type 14  dbstTableMetaData, created, read and
//                      deleted with TableMetaDataState, written with
//                      TableState
//   most-updated data  page type 15  dbstTableMostUpdatedData, TableState
//   lock file          page type 9   dbstTableLockFile
//   state record       16 bytes at TableItem.TableStateAddress, direct
//
// Life: created closed by the database data; the first cursor's OpenTable
// opens its files, the last CloseTable closes them. CreateTable,
// DeleteTable, EmptyTable and RenameTable refuse an open table.
// Re-creating an existing table in place drops its old indexes with their
// pages and creates the new ones on fresh root pages, as a new table does.
//
// Write groups: each definition change is one group of the page manager:
// a new table's pages with its catalogue entry, a new index's pages with
// the definitions that name them, a dropped table's entry with the freeing
// of its pages, and the write phase of RenameTable; so a crash leaves no
// pages that nothing owns. Groups are opened after the tables-list lock
// (lock order: table-data lock, tables-list lock, table locks, group
// mutex, cursor-list lock).
//
// Ownership: owns its file objects and managers; borrows the database data
// and its page manager. Thread safety: every operation here runs under the
// table-data write lock.
#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/storage/KVTTableListFile.h"
#include "engine/tables/KVTAdvancedTableData.h"

namespace kvt {

// Native error codes raised by TKVTDiskTableData. Table-list work has two
// codes: locking the list failed, unlocking it failed.
inline constexpr std::int32_t kErrDiskTableNilPageManager = 20362;
inline constexpr std::int32_t kErrDiskRecordSizeNoFields = 10515;
inline constexpr std::int32_t kErrSaveMetaDataNil = 20363;
inline constexpr std::int32_t kErrMostUpdatedNilRecords = 20364;
inline constexpr std::int32_t kErrOpenTableSession = 10669;
inline constexpr std::int32_t kErrOpenTableListLock = 10796;
inline constexpr std::int32_t kErrOpenTableListUnlock = 10798;
inline constexpr std::int32_t kErrOpenTableMissing = 10797;
inline constexpr std::int32_t kErrOpenTableExclusive = 10810;
inline constexpr std::int32_t kErrOpenTableLockExclusive = 10799;
inline constexpr std::int32_t kErrOpenTableLockShared = 10800;
inline constexpr std::int32_t kErrCloseTableSession = 10801;
inline constexpr std::int32_t kErrCreateDiskTableNoFields = 10025;
inline constexpr std::int32_t kErrCreateTableInUse = 10779;
inline constexpr std::int32_t kErrCreateTableListLock = 10616;
inline constexpr std::int32_t kErrCreateTableListUnlock = 10617;
inline constexpr std::int32_t kErrNewTableListLock = 12387;
inline constexpr std::int32_t kErrNewTableListUnlock = 12388;
inline constexpr std::int32_t kErrRecreateTableListLock = 12385;
inline constexpr std::int32_t kErrRecreateTableListUnlock = 12386;
inline constexpr std::int32_t kErrDeleteTableInUse = 10782;
inline constexpr std::int32_t kErrDeleteTableListLock = 12171;
inline constexpr std::int32_t kErrDeleteTableNotExclusive = 11891;
inline constexpr std::int32_t kErrDeleteTableMissing = 10780;
inline constexpr std::int32_t kErrEmptyTableInUse = 10785;
inline constexpr std::int32_t kErrEmptyTableInTransaction = 10836;
inline constexpr std::int32_t kErrRenameTableInUse = 10789;
inline constexpr std::int32_t kErrRenameTableListLock = 10790;
inline constexpr std::int32_t kErrRenameTableListUnlock = 10794;
inline constexpr std::int32_t kErrRenameDiskTableExists = 11490;
inline constexpr std::int32_t kErrRenameTableMissing = 10791;
inline constexpr std::int32_t kErrRenameTableRestoreLock = 12169;
inline constexpr std::int32_t kErrRenameTableRestoreUnlock = 12170;
inline constexpr std::int32_t kErrLoadTableFromStreamNotSupported = 11668;
inline constexpr std::int32_t kErrSaveTableToStreamNotSupported = 11669;
inline constexpr std::int32_t kErrRenameFieldNotExclusive = 10804;
inline constexpr std::int32_t kErrRenameFieldInTransaction = 10837;
inline constexpr std::int32_t kErrAddIndexNotExclusive = 10609;
inline constexpr std::int32_t kErrAddIndexInTransaction = 10834;
inline constexpr std::int32_t kErrDeleteIndexNotExclusive = 10610;
inline constexpr std::int32_t kErrDeleteIndexInTransaction = 10835;
inline constexpr std::int32_t kErrDeleteAllIndexesNotExclusive = 10611;
inline constexpr std::int32_t kErrRecNoNilRecords = 10567;
inline constexpr std::int32_t kErrRecordIDNilRecords = 10566;
inline constexpr std::int32_t kErrCannotSetRecNo = 10580;
inline constexpr std::int32_t kErrStoredBLOBBlockSize = 10628;
inline constexpr std::int32_t kErrStoredBLOBNilData = 10631;

class TKVTDiskDatabaseData;
class TKVTDiskPageManager;
class TKVTDiskRecordManager;
class TKVTInternalDBFile;
class TKVTTableLockFile;

class TKVTDiskTableData : public TKVTAdvancedTableData {
 public:
  // DiskPageManager: the open database's page store (borrowed; the database
  // data frees its table data before it closes the store), or null while
  // the database is closed.
  TKVTDiskTableData(TKVTDiskDatabaseData* DiskDatabaseData, TKVTDiskPageManager* DiskPageManager);
  ~TKVTDiskTableData() override;

  const char* class_name() const noexcept { return "TKVTDiskTableData"; }

  TKVTPageManager* GetPageManager() const override;
  std::int32_t GetTableID() const override { return FTableItem.TableID; }
  std::int32_t RandomSearchRetryCount() const override { return FRandomSearchRetryCount; }
  // The stored row's size: DiskOffset + DiskDataSize of the last field.
  std::int32_t GetRecordSize() const;
  // The table's state record as stored.
  TKVTTableState LoadTableState() override;
  void SaveTableState() override;
  void CreateRecordManager() override;
  void SaveMetaData(std::int32_t SessionID) override;
  // No cursor has the table open and no transaction holds it.
  bool IsUnused() override;
  void CreateTable(TKVTCursor& Cursor, TKVTFieldDefs& FieldDefs, TKVTIndexDefs& IndexDefs,
                   TKVTConstraintDefs& ConstraintDefs) override;
  void DeleteTable(TKVTBaseSession* Session, bool Cascade, bool DesignMode) override;
  void EmptyTable(TKVTCursor& Cursor, bool SkipFKCheck) override;
  void RenameTable(TKVTCursor& Cursor, std::u16string_view NewTableName) override;
  // A disk table has no table stream: 11668 / 11669.
  void LoadTableFromStream(TKVTCursor& Cursor, TKVTStream& Stream) override;
  void SaveTableToStream(TKVTStream& Stream, TKVTCompressionAlgorithm CompressionAlgorithm,
                         std::uint8_t CompressionMode, std::int32_t BlockSize,
                         bool SkipCheckIsTableOpened) override;
  void OpenTable(TKVTCursor& Cursor) override;
  void CloseTable(TKVTCursor& Cursor) override;
  void RenameField(TKVTCursor& Cursor, std::u16string_view FieldName,
                   std::u16string_view NewFieldName) override;
  void AddIndex(TKVTIndexDef& IndexDef, TKVTCursor& Cursor) override;
  void DeleteIndex(std::int32_t IndexID, TKVTCursor& Cursor) override;
  // The foreign-key changes of the table data, then, on a table open in a
  // cursor, its definitions are stored (a table being created, dropped or
  // renamed stores them as part of that operation).
  void AddForeignKey(TKVTCursor& Cursor, const TKVTConstraintDefForeignKey& ConstraintDef) override;
  TKVTConstraintDefForeignKeyAction* AddForeignKeyAction(
      TKVTCursor& Cursor, const TKVTConstraintDefForeignKey& ConstraintDef,
      std::int32_t ReferencedTableObjectID, std::u16string_view TableName) override;
  void DeleteConstraint(TKVTCursor& Cursor, std::u16string_view Name, bool Cascade,
                        bool FKPartialDelete) override;
  void RenameReferenceTableName(TKVTCursor& Cursor, std::u16string_view OldName,
                                std::u16string_view NewName) override;
  void DeleteAllIndexes(TKVTCursor& Cursor) override;
  std::int64_t GetBitmapRecNoByRecordID(const TKVTRecordID& RecordID) override;
  TKVTRecordID GetRecordIDByBitmapRecNo(std::int64_t RecordNo) override;
  std::int32_t CompareRecordID(const TKVTRecordID& RecordID1,
                               const TKVTRecordID& RecordID2) override;
  void InternalSetRecNo(TKVTCursor& Cursor, std::int64_t RecNo) override;
  std::int64_t InternalGetRecNo(TKVTCursor& Cursor) override;
  void LoadMostUpdatedData(std::int32_t SessionID) override;
  void SaveMostUpdatedData(std::int32_t SessionID) override;
  void EmptyAllRecords(std::int32_t SessionID) override;

  const TKVTTableListItem& TableItem() const noexcept { return FTableItem; }

 protected:
  // A stored BLOB value of the current record, read from its value item.
  TKVTStream* CreateStoredBLOBStream(TKVTCursor& Cursor, std::int32_t FieldNo,
                                     TKVTBLOBOpenMode OpenMode) override;

 private:
  void OpenTableFiles(std::int32_t SessionID);
  void CloseTableFiles() noexcept;
  // As the last cursor closes: stores a transaction's pending most-updated
  // data, then closes the files; when that store fails the files stay open
  // (the commit stores it or fails).
  void close_files_keeping_pending();
  void new_file_objects();
  void free_file_objects() noexcept;
  // SaveMetaData (and SaveMostUpdatedData), ApplyChanges, SaveTableState in
  // one write group; on failure the cache's changes are dropped and the
  // state reloaded before the error passes on.
  void commit_definition_change(std::int32_t SessionID, bool WithMostUpdatedData);
  // A foreign-key change of the table data under the table's "Main" lock,
  // its definitions stored afterwards when the table is open.
  template <typename Change>
  auto change_foreign_keys(TKVTCursor& Cursor, Change&& change);
  template <typename Change>
  void change_indexes(TKVTCursor& Cursor, std::int32_t NotExclusiveCode,
                      std::int32_t InTransactionCode, Change&& change);
  void cancel_and_reload() noexcept;
  void create_new_table(TKVTCursor& Cursor, TKVTFieldDefs& FieldDefs, TKVTIndexDefs& IndexDefs,
                        TKVTConstraintDefs& ConstraintDefs);
  void recreate_table(TKVTCursor& Cursor, TKVTFieldDefs& FieldDefs, TKVTIndexDefs& IndexDefs,
                      TKVTConstraintDefs& ConstraintDefs);
  void install_managers(TKVTCursor& Cursor, TKVTFieldDefs& FieldDefs, TKVTIndexDefs& IndexDefs,
                        TKVTConstraintDefs& ConstraintDefs);
  TKVTDiskPageManager& disk() const;
  TKVTDiskRecordManager& disk_records(std::int32_t Code) const;
  std::u16string database_name() const;
  [[noreturn]] void raise_in_use(std::int32_t Code) const;
  [[noreturn]] void raise_missing(std::int32_t Code, std::u16string_view Name) const;
  [[noreturn]] void raise_in_transaction(std::int32_t Code) const;

  std::int32_t FRandomSearchRetryCount = 10;
  TKVTTableListItem FTableItem;
  // While a drop works on a table whose catalogue entry (and state slot) is
  // already gone: the state was read before, and the freed slot is neither
  // read nor written again.
  bool FEntryRemoved = false;
  TKVTDiskDatabaseData* const FDiskDatabaseData;  // borrowed: owns this table data
  TKVTDiskPageManager* const FDiskPageManager;    // borrowed: the database's store
  std::unique_ptr<TKVTInternalDBFile> FTableMetaDataFile;
  std::unique_ptr<TKVTInternalDBFile> FTableMostUpdatedFile;
  std::unique_ptr<TKVTTableLockFile> FTableLockFile;
};

}  // namespace kvt

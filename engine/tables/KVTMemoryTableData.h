#pragma once
// KVTMemoryTableData: TKVTMemoryTableData, a table of an in-memory
// database. Rows live in a TKVTMemoryRecordManager (slot = record id,
// PageItemNo 0), index pages in the table's own memory page store under a
// table cache without a parent. Every row change goes through the table's
// undo log (memory_undo_log.h): outside a transaction a failed insert,
// update, delete or empty is undone row by row and its index pages are
// cancelled, so rows and indexes agree again; inside a transaction the
// entries stay until the table's commit discards them or its rollback undoes
// them (newest first) before the page changes are cancelled. A failed
// operation also drops the cache's shared index pages (they are copied
// again from the store), since the index may have changed one of them
// before handing it to the change set.
//
// Dropping the table (DeleteTable) needs the dropping session's exclusive
// table lock, so a cursor of another session that has the table open
// refuses it, as does any other open cursor; a refused drop changes
// nothing. Whoever dropped it then has its database data free the table
// data (FreeTableData).
//
// Ownership: owns its page store, cache, record manager and undo log;
// borrows its database data, which owns it. Thread safety: as the advanced
// table data; the undo log has its own mutex, held around each write
// operation and each commit or rollback.
#include <cstdint>
#include <memory>

#include "engine/storage/KVTMemoryPageManager.h"
#include "engine/tables/KVTAdvancedTableData.h"
#include "engine/tables/memory_undo_log.h"

namespace kvt {

// Native error codes raised by TKVTMemoryTableData.
inline constexpr std::int32_t kErrCreateMemoryTableNoFields = 11989;
inline constexpr std::int32_t kErrRenameMemoryTableExists = 11491;
inline constexpr std::int32_t kErrMemoryLockExclusive = 11912;
inline constexpr std::int32_t kErrMemoryLockShared = 11913;
inline constexpr std::int32_t kErrSetRecNoNilManager = 10074;
inline constexpr std::int32_t kErrGetRecNoNilManager = 10033;

// Dropping a table: no session (11885); the table is part of an open
// transaction (10838, "Cannot perform this operation inside a
// transaction"); the session cannot get the exclusive table lock (11893).
inline constexpr std::int32_t kErrMemoryDropNoSession = 11885;
inline constexpr std::int32_t kErrMemoryDropInTransaction = 10838;
inline constexpr std::int32_t kErrMemoryDropNotExclusive = 11893;
// Adding, dropping or emptying an index while a transaction has changed
// the table: the same code and text as the drop.
inline constexpr std::int32_t kErrMemoryIndexInTransaction = 10838;

class TKVTMemoryTableData : public TKVTAdvancedTableData {
 public:
  TKVTMemoryTableData(TKVTDatabaseData* aDatabaseData, std::int32_t AllocRecordsBy);
  // Forgets the rows with their BLOB blocks and the index pages.
  ~TKVTMemoryTableData() override;

  TKVTPageManager* GetPageManager() const override { return FPageManager.get(); }
  void CreateRecordManager() override;
  void CreateTable(TKVTCursor& Cursor, TKVTFieldDefs& FieldDefs, TKVTIndexDefs& IndexDefs,
                   TKVTConstraintDefs& ConstraintDefs) override;
  // In this order: 11885 without a session; 10838 while the table is part
  // of an open transaction (of Session, or written by any); the exclusive
  // (X) table lock for Session or 11893; 20017 while a cursor has the table
  // open (unless DesignMode); the views that refer to the table go with
  // Cascade, else they refuse the drop (12626); the base drop; then the
  // indexes, the rows with their BLOB values, and the page changes applied.
  // A failure after the lock leaves rows and index pages as they were; the
  // lock is released in every case.
  void DeleteTable(TKVTBaseSession* Session, bool Cascade, bool DesignMode) override;
  void EmptyTable(TKVTCursor& Cursor, bool SkipFKCheck) override;
  // Index changes are complete steps: the index pages they add or free are
  // applied to the page store at once, so a later cancelled change (a
  // refused insert, a rollback) cannot take back an index's pages while
  // its definition stays. A failure cancels the pages and passes on.
  // 10838 while a transaction has changed the table: applying would commit
  // the transaction's own index pages with it.
  void AddIndex(TKVTIndexDef& IndexDef, TKVTCursor& Cursor) override;
  void DeleteIndex(std::int32_t IndexID, TKVTCursor& Cursor) override;
  void EmptyIndex(std::int32_t IndexID, std::int32_t SessionID) override;
  void RenameTable(TKVTCursor& Cursor, std::u16string_view NewTableName) override;
  void OpenTable(TKVTCursor& Cursor) override;
  void CloseTable(TKVTCursor& Cursor) override;
  std::int64_t GetBitmapRecNoByRecordID(const TKVTRecordID& RecordID) override {
    return RecordID.PageNo;
  }
  TKVTRecordID GetRecordIDByBitmapRecNo(std::int64_t RecordNo) override;
  std::int32_t CompareRecordID(const TKVTRecordID& RecordID1,
                               const TKVTRecordID& RecordID2) override;
  void InternalSetRecNo(TKVTCursor& Cursor, std::int64_t RecNo) override;
  // The memory database's date clock (the local time for a table of
  // another database).
  double Now() const override;
  std::int64_t InternalGetRecNo(TKVTCursor& Cursor) override;

  // Row changes, each one undoable step (see the header comment).
  bool InsertRecord(TKVTCursor& Cursor) override;
  bool DeleteRecord(TKVTCursor& Cursor) override;
  bool UpdateRecord(TKVTCursor& Cursor) override;
  void DeleteVisibleRecords(TKVTCursor& Cursor) override;
  void UpdateVisibleRecords(TKVTCursor& Cursor, const TKVTWideStringList& FieldNames,
                            std::span<const TKVTVariant* const> FieldValues,
                            bool SkipFKCheck) override;
  // Takes every row out into the undo log (its BLOB blocks with it).
  void EmptyAllRecords(std::int32_t SessionID) override;
  void Commit(std::int32_t aSessionID) override;
  // Puts the rows back from the undo log, then ends the transaction as the
  // base does. When a row cannot be put back (memory refused) the log is
  // dropped, the transaction ends all the same and the error passes on:
  // rows not put back keep the transaction's changes.
  void Rollback(std::int32_t aSessionID) override;

  TKVTMemoryRecordManager* MemoryRecordManager() const noexcept {
    return static_cast<TKVTMemoryRecordManager*>(FRecordManager.get());
  }
  std::size_t UndoEntryCount();

  // --- table stream (memory_database_stream.cpp) ---
  // Base check (10152), then LoadTableStream; on failure the table keeps
  // the cursor's name and holds no half-loaded definitions or rows.
  void LoadTableFromStream(TKVTCursor& Cursor, TKVTStream& Stream) override;
  void SaveTableToStream(TKVTStream& Stream, TKVTCompressionAlgorithm CompressionAlgorithm,
                         std::uint8_t CompressionMode, std::int32_t BlockSize,
                         bool SkipCheckIsTableOpened) override;
  // Reads one table stream into this fresh table data (no cursor has it
  // open), every value checked before use. LoadLimit bounds the size of a
  // compressed table block once decompressed.
  void LoadTableStream(TKVTStream& Stream, std::int64_t LoadLimit);
  // The 42-byte table stream header (memory_database_stream.cpp).
  struct StreamHeader;

  std::int32_t FAllocRecordsBy;
  std::int32_t FLoadedRecordCount = 0;

 private:
  class LoggingRecordManager;
  class PageStore;
  // Runs one write operation: outside a transaction, the outermost call
  // drops its entries on success and undoes them on failure (or a false
  // result).
  template <typename Op>
  auto guarded(TKVTBaseSession* Session, Op&& op);
  // One index change as a complete step (AddIndex above).
  template <typename Change>
  void change_index(TKVTBaseSession* Session, Change&& change);
  // Table stream pieces (memory_database_stream.cpp).
  void write_stream_header(TKVTStream& Stream, const StreamHeader& Header);
  void read_stream_header(TKVTStream& Stream, StreamHeader& Header);
  void write_table_block(TKVTStream& Target);
  // Announces the block's approximate size to a memory stream Target.
  void presize(TKVTStream& Target);
  void read_table_block(TKVTStream& Source, std::int64_t RecordCount);
  void save_records(TKVTStream& Target);
  void load_records(TKVTStream& Source, std::int64_t RecordCount);
  // Walks every loaded index over the loaded rows; raises 20385.
  void check_loaded_indexes(std::int64_t RecordCount);


  std::unique_ptr<TKVTMemoryPageManager> FPageManager;
  // Re-entrant: a write operation may run others inside it.
  TKVTCriticalSection undo_sync_{this, "TKVTMemoryTableData", "Undo"};
  MemoryUndoLog undo_ KVT_GUARDED_BY(undo_sync_);
  // How many write operations are running inside each other.
  int depth_ KVT_GUARDED_BY(undo_sync_) = 0;
};

}  // namespace kvt

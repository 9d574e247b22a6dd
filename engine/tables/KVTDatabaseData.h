#pragma once
// KVTDatabaseData: TKVTDatabaseData, one open database of the process,
// shared by every session that works with it: the connected sessions, the
// open tables (one TKVTTableData each), the object-id sequence every schema
// object of the database takes its id from, the page store, the lock
// parameters and the stored-function catalogue. The base keeps the
// bookkeeping that does not depend on storage and gives every
// storage-dependent operation a neutral answer; the disk, memory and
// temporary engines derive from it. Also the process-wide list of open
// database data (DatabaseDataList) and its lookup FindDatabaseData.
//
// The tables core is split by concern: KVTDatabaseData (this unit),
// KVTTableData (a shared open table), KVTIndexManager (routing of row
// changes to the indexes), KVTLocalSession (the in-process session),
// database_file_key (the identity of a disk file).
//
// Names: tables are one name when their case-insensitive name CRCs are
// (stored catalogues rely on it); the same goes for the names of memory and
// temporary databases. A disk database is found by its file's identity
// (database_file_key.h), so two files whose names differ only in letter
// case are two databases, and two spellings of one file are one.
//
// Ownership: a database data owns its table data (each is taken out of the
// list before it is freed: FreeTableData, FreeTableDataIfUnused), its
// object-id sequence and its stored-function catalogue; it borrows its
// sessions and its page store (created and freed by the storage engine).
// The list owns the database data added to it and frees one that reports
// it is unused (FreeIfUnused); whoever takes one out (Remove) owns it.
// Thread safety: the database-data lock (database_data_lock()) guards the
// session and table lists (and what a derived engine marks guarded by it);
// a reader must not take it again, the writer may. A separate mutex makes
// find-or-create of a table atomic; the object-id lock guards the object-id
// sequence; the list has its own re-entrant lock. Lock order, outer to
// inner: the list, the find-or-create mutex, the database data, a table
// data. The members each lock guards are marked for clang's thread-safety
// analysis.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/crypto/KVTCompression.h"
#include "engine/foundation/KVTCriticalSection.h"
#include "engine/foundation/engine_routines.h"
#include "engine/foundation/table_info.h"
#include "engine/schema/KVTSequenceDefs.h"
#include "engine/schema/KVTStoredFunctionManager.h"
#include "engine/schema/object_id_source.h"

namespace kvt {

class TKVTBaseSession;
class TKVTCursor;
class TKVTPageManager;
class TKVTSQLParams;
class TKVTTableData;
class TKVTVariant;
class TKVTViewDef;
class TKVTWideStringList;

// Codes of the stored-function operations when the database has no
// catalogue, one per operation.
inline constexpr std::int32_t kErrNoSFMCreate = 12006;
inline constexpr std::int32_t kErrNoSFMCreateObject = 12105;
inline constexpr std::int32_t kErrNoSFMParse = 12107;
inline constexpr std::int32_t kErrNoSFMDrop = 12007;
inline constexpr std::int32_t kErrNoSFMAlter = 12208;
inline constexpr std::int32_t kErrNoSFMRename = 12224;
inline constexpr std::int32_t kErrNoSFMExecute = 12008;
inline constexpr std::int32_t kErrNoSFMFind = 12009;
inline constexpr std::int32_t kErrNoSFMGetByName = 12476;
inline constexpr std::int32_t kErrNoSFMList = 12010;
inline constexpr std::int32_t kErrNoSFMListWide = 12011;
inline constexpr std::int32_t kErrNoSFMExport = 12138;
// Base CreateView / DropView.
inline constexpr std::int32_t kErrCreateViewNotSupported = 12562;
inline constexpr std::int32_t kErrDropViewNotSupported = 12563;
// kErrNotSupportedYet (20301) lives in engine/foundation/KVTExcept.h.

// The object-id source of the schema's managers (object_id_source.h).
// The codes of a definition text that does not parse: create from a
// text, alter.
inline constexpr std::int32_t kErrCreateParse = 12012;
inline constexpr std::int32_t kErrAlterParse = 12207;

class TKVTDatabaseData : public ObjectIdSource {
 public:
  // Empty lists and names, both flags false, lock parameters (0, 0), no
  // page store and no stored-function catalogue; a fresh object-id
  // sequence.
  TKVTDatabaseData();
  TKVTDatabaseData(const TKVTDatabaseData&) = delete;
  TKVTDatabaseData& operator=(const TKVTDatabaseData&) = delete;
  // Frees every table data (FreeAllTableData) and the catalogue. A derived
  // engine whose table data use its own members calls FreeAllTableData in
  // its own destructor first. REQUIRES: not in DatabaseDataList (its owner
  // takes it out first).
  ~TKVTDatabaseData() override;

  // The class name the engine shows in messages.
  virtual const char* class_name() const noexcept { return "TKVTDatabaseData"; }

  // --- virtual operations, in the engine's order ------------------------------
  // Appends the name of every open table data, in list order.
  virtual void InternalGetTablesList(TKVTBaseSession* Session, TKVTWideStringList& List)
      KVT_REQUIRES_SHARED(FThreadSync);
  // Base: AddSession / RemoveSession.
  virtual void ConnectSession(TKVTBaseSession* Session);
  virtual void DisconnectSession(TKVTBaseSession* Session);
  // Whether its owner frees it once it is unused (IsUnused), the list's
  // FreeIfUnused. Base: false, it stays for the life of the process (a
  // memory database's tables live in it). A disk database: true.
  virtual bool FreeWhenUnused() const { return false; }
  // InternalGetTablesList under the read lock.
  virtual void GetTablesList(TKVTBaseSession* Session, TKVTWideStringList& List);
  // One entry per open table data (name, comment, state, creation date),
  // sorted by name when asked.
  virtual TKVTTableInfoArray GetTablesInfo(bool SortByTableName);
  // The state of the first open table of that name; zeros when the name is
  // empty or no open table has it.
  virtual TKVTTableState GetTableState(std::u16string_view TableName);
  // Whether a table of that name is open in this process (false for an
  // empty name); the engines extend it to their catalogues.
  virtual bool TableExists(TKVTBaseSession* Session, std::u16string_view TableName);
  virtual void LoadDatabaseFromStream(TKVTBaseSession* Session, TKVTStream& Stream) = 0;
  virtual void SaveDatabaseToStream(TKVTBaseSession* Session, TKVTStream& Stream,
                                    TKVTCompressionAlgorithm CompressionAlgorithm,
                                    std::uint8_t CompressionMode, std::int32_t BlockSize) = 0;
  // Base: nothing.
  virtual void CreateDatabase(TKVTBaseSession* /*Session*/) {}
  // A new table data for Cursor's table, added to the list (AddTableData);
  // the database data owns it, the caller borrows it.
  virtual TKVTTableData* CreateTableData(TKVTCursor& Cursor) = 0;
  // The open table data of Cursor's table (by name CRC), or nullptr.
  virtual TKVTTableData* FindTableData(TKVTCursor& Cursor);
  // FindTableData, else CreateTableData. Atomic: two threads opening the
  // same table get one table data (the creation runs under the
  // find-or-create mutex, after a second lookup).
  // Held across finding (or creating) a table data and opening it, and
  // across closing and freeing one, so that no table data is freed while
  // another thread is between finding and opening it (find-or-create takes
  // it too). Taken before any table lock.
  std::unique_lock<std::recursive_mutex> LockTableDataLifetime() {
    return std::unique_lock<std::recursive_mutex>(FFindOrCreateSync);
  }
  virtual TKVTTableData* FindOrCreateTableData(TKVTCursor& Cursor);
  // Neutral answers of a database without storage of its own.
  virtual void FlushFileBuffers() {}
  virtual double GetFormatVersion(TKVTBaseSession* /*Session*/) { return 0.0; }
  virtual std::int32_t GetTotalPageCount(TKVTBaseSession* /*Session*/) { return 0; }
  virtual std::int32_t GetFreePageCount(TKVTBaseSession* /*Session*/) { return 0; }
  virtual bool IsDatabaseEncrypted(TKVTBaseSession* /*Session*/) { return false; }
  virtual bool IsDatabaseEncryptedByPassword(TKVTBaseSession* /*Session*/) { return true; }
  virtual bool IsCryptoParamsValid(TKVTBaseSession* /*Session*/) { return true; }
  virtual void MakeExeDatabase(TKVTBaseSession* /*Session*/, std::u16string_view /*ExeFileName*/,
                               std::u16string_view /*ExeDatabaseFileName*/) {}
  virtual void RemoveDatabaseFromExe(TKVTBaseSession* /*Session*/) {}
  virtual bool IsKuvetraDatabaseFile(TKVTBaseSession* /*Session*/) { return false; }
  virtual std::u16string GetTableComment(std::u16string_view /*TableName*/) { return {}; }
  virtual void SetTableComment(std::u16string_view /*TableName*/,
                               std::u16string_view /*Comment*/) {}
  // Base: 12562 / 12563 "Error - operation is not supported".
  virtual void CreateView(TKVTBaseSession* Session, std::u16string_view ViewName,
                          const TKVTViewDef& ViewDef);
  virtual void DropView(TKVTBaseSession* Session, std::u16string_view ViewName, bool bCascade);
  // Base: nullptr.
  virtual TKVTViewDef* FindView(TKVTBaseSession* /*Session*/, std::u16string_view /*ViewName*/) {
    return nullptr;
  }

  // --- locking -------------------------------------------------------------------
  // The database-data lock, for ReadLockGuard / WriteLockGuard: a thread
  // that holds it for reading must not take it again; the writer may.
  TKVTReadWriteThreadSyncByCriticalSections& database_data_lock()
      KVT_RETURN_CAPABILITY(FThreadSync) {
    return FThreadSync;
  }
  // The same lock for write (true) or read, given back by
  // UnlockDatabaseData. The mode is chosen at run time, which the
  // thread-safety analysis cannot follow: this library's own code takes the
  // scoped guards over database_data_lock() instead.
  void LockDatabaseData(bool Write);
  void UnlockDatabaseData();

  // --- sessions ------------------------------------------------------------------
  // Under the write lock. Removing a session that is not listed changes
  // nothing.
  void AddSession(TKVTBaseSession* Session);
  void RemoveSession(TKVTBaseSession* Session);
  std::int32_t GetSessionsCount();
  std::int32_t SessionsCount() { return GetSessionsCount(); }
  // The smallest session id from 1 up that no connected session uses.
  std::int32_t GetFreeSessionID();
  // Sessions that use the database data for queries without being
  // connected to it (a local session's attach). An attached session keeps
  // the database data alive as a connected one does.
  void AddAttachment() noexcept { ++FAttachments; }
  void RemoveAttachment() noexcept { --FAttachments; }
  std::int32_t GetAttachmentsCount() const noexcept { return FAttachments.load(); }
  // No session connected and none attached: what the list's FreeIfUnused
  // tests of a database data that is freed when unused.
  bool IsUnused() { return GetSessionsCount() == 0 && GetAttachmentsCount() == 0; }

  // --- table data ----------------------------------------------------------------
  // The list owns what it holds; each operation takes the write lock.
  // Appends TableData (nothing for null) and returns it, borrowed.
  TKVTTableData* AddTableData(std::unique_ptr<TKVTTableData> TableData);
  // Takes TableData out of the list and hands it to the caller; null when
  // it is not listed.
  [[nodiscard]] std::unique_ptr<TKVTTableData> RemoveTableData(TKVTTableData* TableData);
  // RemoveTableData, then frees it once the lock is given back (nothing
  // when it is not listed).
  void FreeTableData(TKVTTableData* TableData);
  // Frees TableData when it is listed and says it is unused
  // (TKVTTableData::IsUnused). Under LockTableDataLifetime, so no other
  // thread is between finding and opening it meanwhile. TableData is only
  // compared until it is found listed: a pointer to a table data already
  // freed by another caller is harmless.
  void FreeTableDataIfUnused(TKVTTableData* TableData);
  // Frees every table data of the list, in creation order, each taken out
  // of it first; the write lock is held throughout.
  void FreeAllTableData();
  std::int32_t TableDataCount();
  // Calls Fn with the table data list under the database-data lock, for
  // reading unless Write (Fn must not take that lock again); the database
  // stream's save, the table comments of an in-memory database.
  void WithTableDataList(const std::function<void(const std::vector<TKVTTableData*>&)>& Fn,
                         bool Write = false);
  // The table data named Name (case-insensitive), or nullptr; read lock.
  TKVTTableData* FindTableDataByName(std::u16string_view Name);
  // Drops every lock SessionID holds on the open tables (tables without
  // session locks have none).
  void RemoveAllLocks(std::int32_t SessionID);
  // Empties the page store's cache; nothing without a page store.
  void ClearCache();
  // The next value of the object-id sequence. ERangeError when it leaves
  // the Int32 range; the sequence's own overflow error passes through.
  std::int32_t GetNewObjectId() override;
  // The last object id handed out (what a saved in-memory table records).
  std::int64_t LastObjectId();
  // Makes the last object id at least Value, so that later ids pass the
  // ids of a loaded table; a smaller Value changes nothing.
  void RaiseLastObjectId(std::int64_t Value);

  // --- stored functions: forwarded to the catalogue ------------------------------
  // The layer that implements the catalogue registers how one is made
  // (nullptr unregisters). MakeStoredFunctionCatalogue: the registered
  // factory's catalogue for Data, nullptr without a factory.
  using CatalogueFactory =
      std::function<std::unique_ptr<TKVTStoredFunctionManager>(TKVTDatabaseData*)>;
  static void SetStoredFunctionCatalogueFactory(CatalogueFactory Factory);
  static std::unique_ptr<TKVTStoredFunctionManager> MakeStoredFunctionCatalogue(
      TKVTDatabaseData* Data);
  // An in-memory database without a catalogue gets one from the factory
  // (first use); the catalogue, or nullptr when there is none.
  TKVTStoredFunctionManager* EnsureStoredFunctionCatalogue();
  // Each raises its own code (kErrNoSFM*) with the "Stored Function Manager
  // is not created" text when the database has no catalogue. Creating from
  // a script parses the text outside the catalogue's lock (the parser is
  // the SQL layer's catalogue; a catalogue without one raises
  // kErrNotSupportedYet).
  void CreateStoredFunction(TKVTBaseSession* Session, std::u16string_view SQLScript);
  void CreateStoredFunction(TKVTStoredFunctionPtr StoredFunction, std::u16string_view SQLScript);
  // SQLScript is emptied first, also when the call then fails.
  void ParseStoredFunction(TKVTBaseSession* Session, TKVTLexer& Lexer, TToken& Token,
                           TKVTStoredFunctionPtr& StoredFunction,
                           std::u16string& SQLScript);
  void DropStoredFunction(TKVTBaseSession* Session, std::u16string_view FunctionName);
  void AlterStoredFunction(TKVTBaseSession* Session, std::u16string_view FunctionName,
                           std::u16string_view NewSQLScript);
  void AlterStoredFunctionRename(TKVTBaseSession* Session, std::u16string_view FunctionName,
                                 std::u16string_view NewFunctionName);
  bool ExecuteStoredFunction(TKVTBaseSession* Session, std::u16string_view FunctionName,
                             TKVTSQLParams* Params, TKVTVariant& ResultValue);
  std::u16string FindStoredFunction(std::u16string_view FunctionName);
  TKVTStoredFunction* GetStoredFunctionByName(std::u16string_view FunctionName,
                                              TKVTBaseSession* Session);
  // Without a catalogue: nullptr, no error.
  TKVTStoredFunction* ParseStoredFunctionParams(TKVTBaseSession* Session, TKVTLexer& Lexer,
                                                TKVTStoredFunction* ParentFunction,
                                                TToken& Token,
                                                std::unique_ptr<TKVTExpressions>& Params);
  void GetStoredFunctions(std::vector<std::u16string>& FunctionNames,
                          std::vector<std::u16string>* FunctionSQLScripts,
                          bool SortNamesByAlphabet);
  void GetStoredFunctions(TKVTWideStringList& FunctionNames,
                          TKVTWideStringList* FunctionSQLScripts, bool SortNamesByAlphabet);
  std::u16string ExportStoredFunctionsToSQL();

  // --- state (the engine's fields; each a property without the F) ---------------
  std::string FDatabaseName;            // file name, memory database name, "TEMP"
  std::u16string FDatabaseNameUnicode;  // a disk database's file name, or empty
  TKVTPageManager* FPageManager = nullptr;  // borrowed: the storage engine's
  bool FInMemory = false;
  bool FTemporary = false;
  TKVTLockParams FLockParams;
  std::unique_ptr<TKVTStoredFunctionManager> FStoredFunctionsManager;

 private:
  std::mutex catalogue_sync_;  // guards the first making of the catalogue

  // The catalogue, or the stored-function error Code.
  TKVTStoredFunctionManager& catalogue(std::int32_t Code);

  // The table data pointers of the list, in creation order.
  std::vector<TKVTTableData*> table_data_pointers() KVT_REQUIRES_SHARED(FThreadSync);

  TKVTReadWriteThreadSyncByCriticalSections FThreadSync;
  // Not marked for the analysis: it guards no member. It keeps finding and
  // opening a table data apart from closing and freeing one, and callers
  // hold it as a std::unique_lock (LockTableDataLifetime).
  std::recursive_mutex FFindOrCreateSync;
  TKVTCriticalSection FObjectIdSync;  // guards the object-id sequence
  // Borrowed, in connection order.
  std::vector<TKVTBaseSession*> FSessionList KVT_GUARDED_BY(FThreadSync);
  std::atomic<std::int32_t> FAttachments{0};
  // In creation order.
  std::vector<std::unique_ptr<TKVTTableData>> FTableDataList KVT_GUARDED_BY(FThreadSync);
  std::unique_ptr<TKVTSequenceDef> FObjectIdSequence KVT_PT_GUARDED_BY(FObjectIdSync);
};

// ---------------------------------------------------------------------------
// The process-wide list of open database data. The engine's start-up adds
// the memory database "MEMORY" and the temporary database "TEMP" before any
// session exists; local sessions add the disk and memory databases they
// create. The list owns its entries and frees one that reports it is unused
// (FreeIfUnused); an entry taken out with Remove belongs to the caller.
// Its lock is re-entrant: a thread holding it may look up, add, remove or
// free database data.
// Thread safety: every operation takes the lock itself; hold it (Lock or
// DatabaseDataListLock) around a find-then-use that must stay atomic.
// ---------------------------------------------------------------------------
class TKVTDatabaseDataList {
 public:
  void Lock() KVT_ACQUIRE(FLock) { FLock.WaitAndLockForWrite(); }
  void Unlock() KVT_RELEASE(FLock) { FLock.Unlock(); }
  TKVTCriticalSection& list_lock() KVT_RETURN_CAPABILITY(FLock) { return FLock; }
  // Appends Data (nothing for null) and returns it, borrowed.
  TKVTDatabaseData* Add(std::unique_ptr<TKVTDatabaseData> Data);
  // Takes Data out and hands it to the caller; null when it is not listed.
  [[nodiscard]] std::unique_ptr<TKVTDatabaseData> Remove(TKVTDatabaseData* Data);
  // Frees Data when it is listed, is freed when unused (FreeWhenUnused) and
  // is unused (IsUnused): taken out and destroyed under the list's lock. A
  // retired Data (Retire) is destroyed once it is unused, whatever its
  // kind. Data is only compared until it is found listed or retired.
  void FreeIfUnused(TKVTDatabaseData* Data);
  // Takes Data out of the list at once, so no name finds it any more, and
  // destroys it now when unused, else when its last session or attachment
  // leaves (FreeIfUnused, which every detaching local session calls). For
  // a dropped in-memory database that other sessions still use: they keep
  // working on it until they detach. Nothing for data that is not listed.
  void Retire(TKVTDatabaseData* Data);
  // Retired database data not yet destroyed.
  std::int32_t RetiredCount();
  // Destroys every retired database data whatever its use; for the end of
  // the process, after the last session has gone.
  void FreeAllRetired();
  bool Contains(const TKVTDatabaseData* Data);
  std::int32_t Count();
  // A copy of the entries, in list order.
  std::vector<TKVTDatabaseData*> Items();

 private:
  TKVTCriticalSection FLock;  // re-entrant
  std::vector<std::unique_ptr<TKVTDatabaseData>> FItems KVT_GUARDED_BY(FLock);
  // Out of the list, destroyed when unused (Retire).
  std::vector<std::unique_ptr<TKVTDatabaseData>> FRetired KVT_GUARDED_BY(FLock);
};

// The one list of the process (created on first use, never destroyed).
TKVTDatabaseDataList& DatabaseDataList();

// Holds the list's lock for its lifetime.
class KVT_SCOPED_CAPABILITY DatabaseDataListLock {
 public:
  DatabaseDataListLock() KVT_ACQUIRE(DatabaseDataList().list_lock()) {
    DatabaseDataList().Lock();
  }
  ~DatabaseDataListLock() KVT_RELEASE() { DatabaseDataList().Unlock(); }
  DatabaseDataListLock(const DatabaseDataListLock&) = delete;
  DatabaseDataListLock& operator=(const DatabaseDataListLock&) = delete;
};

// The first listed database data that matches, or nullptr:
//  - InMemory (and not Temporary): a memory database whose name has the
//    name CRC of DatabaseName;
//  - Temporary (and not InMemory): the temporary database of that name;
//  - neither: a memory or temporary database whose 8-bit or UTF-16 name
//    has the name CRC of the name searched (DatabaseNameUnicode when given,
//    else DatabaseName), or a disk database whose file is the file of that
//    name (database_file_key.h);
//  - both: none.
// 8-bit names are of the engine code page.
TKVTDatabaseData* FindDatabaseData(bool InMemory, bool Temporary, std::string_view DatabaseName,
                                   std::u16string_view DatabaseNameUnicode);

}  // namespace kvt

#pragma once
// KVTDiskDatabaseData: TKVTDiskDatabaseData, the open disk database shared
// by every session of one database file. It creates new database files
// (system directory, active-sessions file, tables list, stored-function
// file), opens the file for the first session that connects and closes it
// when the last one leaves, answers questions about a database file (format
// version, page counts, encryption) also while no session has it open,
// forwards the tables-list questions (names, infos, states, comments,
// views) to the tables list under the tables-list lock, makes the disk
// table data of a table and appends a database to an executable.
//
// States: created (no page manager) -> CreateDatabase (file made, closed
// again) -> first ConnectSession opens (page manager, directory, sessions
// file, tables list, stored functions) -> further sessions only register
// -> the last DisconnectSession closes -> DatabaseDataList's FreeIfUnused
// frees the object (unused: no session connected, none attached).
//
// Session ids are handed out from the session list (the smallest free id
// from 1); the sessions file is kept open but its byte locks lock nothing
// in this file layer, so it is not asked for slots.
//
// Stored functions: the file's stored-function catalogue lives in a
// TKVTDiskStoredFunctionManager over an in-memory catalogue that the SQL
// layer supplies through SetStoredFunctionCatalogueFactory; until it does,
// an empty catalogue is used that reads a file without functions and
// refuses to create or read any (kErrNotSupportedYet).
//
// Ownership: owns its page manager (while open), directory, sessions file
// and tables list; the table data it creates are owned by the base list.
// Thread safety: connects are serialised by the database-data lock; the
// tables-list operations run under the page manager's tables-list lock
// (shared for reading, exclusive for changes and FindView). Lock order:
// database-data lock, tables-list lock, write-group mutex. The open file's
// objects (page manager, directory, sessions file, tables list) change only
// when the first session connects or the last one leaves, which the
// process-wide list's lock keeps apart from every other connect; the
// tables-list lock is the page manager's (a file byte lock and a thread
// lock, either of which may be refused with an error) and guards the tables
// list in storage. Neither is marked for the thread-safety analysis.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <type_traits>
#include <string>
#include <string_view>

#include "engine/crypto/KVTCrypto.h"
#include "engine/schema/KVTViewDefs.h"
#include "engine/schema/KVTSession.h"
#include "engine/storage/KVTTableListFile.h"
#include "engine/tables/KVTDatabaseData.h"

namespace kvt {

// Native error codes raised by TKVTDiskDatabaseData. Table-list work has
// two codes: locking the list failed, unlocking it failed.
inline constexpr std::int32_t kErrCopyStreamWrite = 10104;
inline constexpr std::int32_t kErrTableListNil = 20361;
inline constexpr std::int32_t kErrGetTablesListLock = 11798;
inline constexpr std::int32_t kErrGetTablesListUnlock = 10613;
inline constexpr std::int32_t kErrGetTablesInfoLock = 11927;
inline constexpr std::int32_t kErrGetTablesInfoUnlock = 11928;
inline constexpr std::int32_t kErrGetTableStateLock = 11929;
inline constexpr std::int32_t kErrGetTableStateUnlock = 11930;
inline constexpr std::int32_t kErrTableExistsLock = 10614;
inline constexpr std::int32_t kErrTableExistsUnlock = 10615;
inline constexpr std::int32_t kErrGetTableCommentLock = 11965;
inline constexpr std::int32_t kErrGetTableCommentUnlock = 11966;
inline constexpr std::int32_t kErrSetTableCommentLock = 11967;
inline constexpr std::int32_t kErrSetTableCommentUnlock = 11968;
inline constexpr std::int32_t kErrCreateViewLock = 12567;
inline constexpr std::int32_t kErrCreateViewUnlock = 12569;
inline constexpr std::int32_t kErrDropViewLock = 12581;
inline constexpr std::int32_t kErrDropViewUnlock = 12582;
inline constexpr std::int32_t kErrFindViewLock = 12572;
inline constexpr std::int32_t kErrFindViewUnlock = 12573;

class TKVTActiveSessionFile;
class TKVTDiskPageManager;
class TKVTSystemDirectory;

inline constexpr std::int32_t kErrDatabaseFileInUse = 10498;     // "... is in use."
inline constexpr std::int32_t kErrTooManySessions = 10843;       // session count
inline constexpr std::int32_t kErrSessionIDTooLarge = 11334;     // session id
inline constexpr std::int32_t kErrViewNameExists = 12568;        // "Table '%s' already exists"
// The most sessions one database data connects.
inline constexpr std::int32_t kMaxConnectedSessions = 1000000;
// Copying a database into an executable while a write group is open on
// this thread or a journal waits for recovery.
inline constexpr std::int32_t kErrExeCopyWhileWriting = 20360;

class TKVTDiskDatabaseData : public TKVTDatabaseData {
 public:
  // The in-memory catalogue of an opened or created database comes from
  // the factory of TKVTDatabaseData (the SQL layer's); without one, the
  // built-in empty catalogue.

  TKVTDiskDatabaseData();
  // Closes the file when it is still open (the engine frees an open
  // database data only after a failure elsewhere), then wipes the crypto
  // parameters.
  ~TKVTDiskDatabaseData() override;

  const char* class_name() const noexcept override { return "TKVTDiskDatabaseData"; }

  void ConnectSession(TKVTBaseSession* Session) override;
  void DisconnectSession(TKVTBaseSession* Session) override;
  // Freed by its owner once no session uses it; a later connect opens the
  // file again in a new database data.
  bool FreeWhenUnused() const override { return true; }
  void GetTablesList(TKVTBaseSession* Session, TKVTWideStringList& List) override;
  TKVTTableInfoArray GetTablesInfo(bool SortByTableName) override;
  TKVTTableState GetTableState(std::u16string_view TableName) override;
  bool TableExists(TKVTBaseSession* Session, std::u16string_view TableName) override;
  // Not available for disk databases: kErrNotSupportedYet.
  void LoadDatabaseFromStream(TKVTBaseSession* Session, TKVTStream& Stream) override;
  void SaveDatabaseToStream(TKVTBaseSession* Session, TKVTStream& Stream,
                            TKVTCompressionAlgorithm CompressionAlgorithm,
                            std::uint8_t CompressionMode, std::int32_t BlockSize) override;
  void CreateDatabase(TKVTBaseSession* Session) override;
  TKVTTableData* CreateTableData(TKVTCursor& Cursor) override;
  void FlushFileBuffers() override;
  double GetFormatVersion(TKVTBaseSession* Session) override;
  std::int32_t GetTotalPageCount(TKVTBaseSession* Session) override;
  std::int32_t GetFreePageCount(TKVTBaseSession* Session) override;
  bool IsDatabaseEncrypted(TKVTBaseSession* Session) override;
  bool IsDatabaseEncryptedByPassword(TKVTBaseSession* Session) override;
  bool IsCryptoParamsValid(TKVTBaseSession* Session) override;
  void MakeExeDatabase(TKVTBaseSession* Session, std::u16string_view ExeFileName,
                       std::u16string_view ExeDatabaseFileName) override;
  void RemoveDatabaseFromExe(TKVTBaseSession* Session) override;
  bool IsKuvetraDatabaseFile(TKVTBaseSession* Session) override;
  std::u16string GetTableComment(std::u16string_view TableName) override;
  void SetTableComment(std::u16string_view TableName, std::u16string_view Comment) override;
  void CreateView(TKVTBaseSession* Session, std::u16string_view ViewName,
                  const TKVTViewDef& ViewDef) override;
  void DropView(TKVTBaseSession* Session, std::u16string_view ViewName, bool bCascade) override;
  // A copy the caller owns (nullptr when there is no such view).
  TKVTViewDef* FindView(TKVTBaseSession* Session, std::u16string_view ViewName) override;

  // --- for the disk table data ---------------------------------------------------
  bool IsOpen() const noexcept { return FDiskPageManager != nullptr; }
  TKVTDiskPageManager* DiskPageManager() const noexcept { return FDiskPageManager.get(); }
  // The tables list of the open database ("Nil pointer occured" when closed).
  TKVTTableListFile& TableList();
  // The tables-list lock; a refusal raises Code with the lock / unlock text.
  void InternalLockTableList(bool Exclusive, std::int32_t Code);
  void InternalUnlockTableList(std::int32_t Code);
  // The tables-list lock for one scope: taken by the constructor (LockCode),
  // given back by Release (UnlockCode raised when that fails) or, on an
  // error path, by the destructor, whose own failure is dropped so the
  // first error is the one reported.
  class TableListLock {
   public:
    TableListLock(TKVTDiskDatabaseData& Data, bool Exclusive, std::int32_t LockCode,
                  std::int32_t UnlockCode)
        : data_(Data), unlock_code_(UnlockCode) {
      data_.InternalLockTableList(Exclusive, LockCode);
    }
    ~TableListLock() {
      if (!held_) return;
      try {
        data_.InternalUnlockTableList(unlock_code_);
      } catch (...) {
      }
    }
    TableListLock(const TableListLock&) = delete;
    TableListLock& operator=(const TableListLock&) = delete;
    void Release() {
      held_ = false;
      data_.InternalUnlockTableList(unlock_code_);
    }

   private:
    TKVTDiskDatabaseData& data_;
    const std::int32_t unlock_code_;
    bool held_ = true;
  };

  // Locks the tables list, loads it and runs Work(list); the lock is given
  // up afterwards, also when the work fails, which marks the list for a
  // reload first when MarkNotLoadedOnError.
  template <typename Work>
  auto with_table_list(bool Exclusive, std::int32_t LockCode, std::int32_t UnlockCode,
                       bool MarkNotLoadedOnError, Work&& work);

  TKVTOptions FOptions;
  TKVTCryptoInfo FCryptoParams;

 private:
  void OpenDatabaseFile(TKVTBaseSession* Session);
  void CloseDatabaseFile() noexcept;
  void copy_session_settings(TKVTBaseSession* Session);
  // Runs Work with the open page manager, or with a short-lived one opened
  // read-only, shared and without the password check.
  template <typename Work>
  auto with_page_manager(TKVTBaseSession* Session, Work&& work);

  std::unique_ptr<TKVTDiskPageManager> FDiskPageManager;
  std::unique_ptr<TKVTSystemDirectory> FSystemDir;
  std::unique_ptr<TKVTActiveSessionFile> FActiveSessionsFile;
  std::unique_ptr<TKVTTableListFile> FTableListFile;
  // Copies handed out by FindView, one per view name.
  TKVTCriticalSection FFoundViewsSync{this, "TKVTDiskDatabaseData", "FoundViews"};
  std::map<std::uint32_t, std::unique_ptr<TKVTViewDef>> FFoundViews
      KVT_GUARDED_BY(FFoundViewsSync);
};

template <typename Work>
auto TKVTDiskDatabaseData::with_table_list(bool Exclusive, std::int32_t LockCode,
                                           std::int32_t UnlockCode, bool MarkNotLoadedOnError,
                                           Work&& work) {
  TableListLock lock(*this, Exclusive, LockCode, UnlockCode);
  auto run = [&] {
    try {
      TKVTTableListFile& list = TableList();
      list.Load();
      return work(list);
    } catch (...) {
      if (MarkNotLoadedOnError && FTableListFile) FTableListFile->SetNotLoaded(true);
      throw;
    }
  };
  if constexpr (std::is_void_v<decltype(run())>) {
    run();
    lock.Release();
  } else {
    auto result = run();
    lock.Release();
    return result;
  }
}

}  // namespace kvt

#pragma once
// KVTDatabase: TKVTDatabase, the component through which programs name,
// open, create, delete and rename one engine database, and through which
// every dataset reaches it. A database is a disk file, an in-memory
// database (kept in the process until deleted) or the process-wide
// temporary database. All engine work goes through the component's engine
// session (its handle, a TKVTLocalSession), which exists exactly while the
// component is connected.
//
// States: disconnected -> connected by Open (also through Connected, a
// dataset, or the session's DoOpenDatabase); connected -> disconnected by
// Close, by changing DatabaseName, InMemory, a file name or Handle, by
// KeepConnection false without references, by the session's last
// CloseDatabase, and by destruction. Closing disconnects the datasets that
// hold the component first, and closes every component of the same session
// that shares this component's engine session (HandleShared) before that
// session is freed. CreateDatabase, DeleteDatabase and RenameDatabase need a
// disconnected component and leave it so; LoadDatabaseFromStream reconnects
// a component that was connected.
//
// Whole-file operations keep a database's journal with it
// (database_file_ops.h): deleting refuses a file open anywhere and removes
// the journal after the file; renaming never replaces a file and refuses a
// database with a hot journal; saving to a file replaces it atomically.
//
// Sources: KVTDatabase.cpp (properties, connection, forwarded operations),
// KVTDatabase_files.cpp (create, delete, rename, streams and files),
// KVTDatabase_exe.cpp (databases appended to executables),
// KVTDatabase_backup.cpp (backup files), KVTDatabase_maintenance.cpp
// (compact, repair, copy and settings changes through a rebuilt file).
// Ownership: the component owns its engine session (unless it acquired
// another component's), its editors and its lock; it borrows its session
// component and its datasets.
// Thread safety: one thread at a time per component; the reference count
// has its own lock, which the session also takes in CloseDatabase.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/database_param_editors.h"
#include "engine/components/framework/dbf_component.h"
#include "engine/crypto/crypto_params_editor.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/table_info.h"

namespace kvt {

class TKVTBaseSession;
class TKVTSession;
class TKVTSQLParams;
class TKVTStream;
class TKVTTable;
class TKVTWideStringList;

// Engine errors of the database component.
inline constexpr std::int32_t kErrIsEncryptedNoDatabase = 10735;
inline constexpr std::int32_t kErrIsEncryptedByPasswordNoDatabase = 10736;
inline constexpr std::int32_t kErrIsCryptoParamsValidNoDatabase = 10737;
inline constexpr std::int32_t kErrGetTablesListNilWide = 10877;
inline constexpr std::int32_t kErrGetTablesListNil = 11952;
inline constexpr std::int32_t kErrSaveTablesNilList = 11609;
inline constexpr std::int32_t kErrSaveTablesCountWrite = 11339;
inline constexpr std::int32_t kErrLoadTablesCountRead = 11342;
inline constexpr std::int32_t kErrMemoryDatabaseInUse = 11945;
inline constexpr std::int32_t kErrCannotDeleteDatabaseFile = 12166;
inline constexpr std::int32_t kErrDeleteTemporaryDatabase = 12167;
// Databases appended to executables (KVTDatabase_exe.cpp).
inline constexpr std::int32_t kErrMakeExeNoDatabaseFile = 11286;
inline constexpr std::int32_t kErrMakeExeNotExclusive = 11287;
inline constexpr std::int32_t kErrRemoveExeNoDatabaseFile = 11297;
inline constexpr std::int32_t kErrRemoveExeNotExclusive = 11299;
// The output named for an executable with an appended database is the
// database file itself: writing it would destroy the database.
inline constexpr std::int32_t kErrExeOutputIsDatabase = 30464;

enum class TKVTDatabaseOperation {
  dbopCompact, dbopRepair, dbopCopy, dbopChangeDatabaseSettings, dbopBackup, dbopRestore
};
// What GetBackupInfo tells of a backup file. Date is the local time of the
// backup as stored (days since 30 December 1899); FileSize the size of the
// database file it holds.
struct TKVTBackupInfo {
  double Date = 0;
  std::int64_t FileSize = 0;
  std::u16string Description;
  bool Encrypted = false;
  bool EncryptedByPassword = false;
  std::int32_t TableCount = 0;
};

// Engine errors of backup and restore (KVTDatabase_backup.cpp).
inline constexpr std::int32_t kErrBackupFileNameEmpty = 11745;
inline constexpr std::int32_t kErrRestoreFileNameEmpty = 11746;
inline constexpr std::int32_t kErrBackupWriteDescription = 11353;
inline constexpr std::int32_t kErrBackupReadHeader = 11356;
inline constexpr std::int32_t kErrBackupReadDescription = 11357;

// Engine errors of the maintenance operations (KVTDatabase_maintenance.cpp).
inline constexpr std::int32_t kErrCompactDatabaseFailed = 10739;
inline constexpr std::int32_t kErrCompactNotDiskDatabase = 10740;
inline constexpr std::int32_t kErrRepairNotDiskDatabase = 10741;
inline constexpr std::int32_t kErrChangeSettingsNotDiskDatabase = 50029;
inline constexpr std::int32_t kErrDatabaseNotExclusive = 10743;
// CopyDatabase without a new file name.
inline constexpr std::int32_t kErrCopyDatabaseNoFileName = 30470;

enum class TKVTTableOperation {
  tbopImport, tbopExport, tbopCopy, tbopRestructure, tbopRepair, tbopBatchAppend,
  tbopBatchUpdate, tbopBatchAppendUpdate, tbopBatchCopy, tbopBatchDelete
};

using TKVTFieldValues = std::vector<TKVTVariant>;
using TKVTComponentNotifyEvent = std::function<void(dbf::Component* Sender)>;
using TKVTBeforeRecordEvent = std::function<void(
    dbf::Component* Sender, std::u16string_view TableName, const TKVTFieldValues& FieldValues,
    bool& Abort)>;
using TKVTAfterRecordEvent = std::function<void(
    dbf::Component* Sender, std::u16string_view TableName, const TKVTFieldValues& FieldValues)>;
using TKVTBeforeUpdateRecordEvent = std::function<void(
    dbf::Component* Sender, std::u16string_view TableName, const TKVTFieldValues& OldFieldValues,
    const TKVTFieldValues& NewFieldValues, bool& Abort)>;
using TKVTAfterUpdateRecordEvent = std::function<void(
    dbf::Component* Sender, std::u16string_view TableName, const TKVTFieldValues& OldFieldValues,
    const TKVTFieldValues& NewFieldValues)>;
using TKVTBeforeExecuteSQLEvent = std::function<void(dbf::Component* Sender, bool& Abort)>;
using TKVTDatabaseProgress = std::function<void(
    dbf::Component* Sender, double Progress, TKVTDatabaseOperation Operation, bool& Abort)>;
using TKVTTableProgress = std::function<void(
    dbf::Component* Sender, double Progress, TKVTTableOperation Operation, bool& Abort)>;
using TKVTOnError = std::function<void(dbf::Component* Sender, std::int32_t ErrorCode,
                                       std::int32_t NativeError, std::string_view ErrorMessage)>;

// What the database component needs of a dataset that holds it (the
// dataset layer implements it).
class TKVTDatabaseDataSet {
 public:
  virtual ~TKVTDatabaseDataSet() = default;
  // Closes the dataset and lets go of the database (it unregisters).
  virtual void Disconnect() = 0;
  virtual bool Active() = 0;
  virtual void Open() = 0;
  virtual void Close() = 0;
  virtual void SetCaseInsensitive(bool Value) = 0;
};

class TKVTDatabase : public dbf::Component {
 public:
  // Joins AOwner when it is a session, else the default session; a unique
  // name "KuvetraDB_..."; KeepConnection and Exclusive true.
  explicit TKVTDatabase(dbf::Component* AOwner);
  // Close; leaves its session.
  ~TKVTDatabase() override;

  // --- properties ---------------------------------------------------------------
  bool Connected() const noexcept { return FHandle != nullptr; }
  void SetConnected(bool Value);
  const std::string& DatabaseName() const noexcept { return FDatabaseName; }
  void SetDatabaseName(const std::string& Value);
  bool InMemory() const noexcept { return FInMemory; }
  void SetInMemory(bool Value);
  bool HandleShared() const noexcept { return FHandleShared; }
  void SetHandleShared(bool Value) noexcept { FHandleShared = Value; }
  const std::string& SessionName() const noexcept { return FSessionName; }
  void SetSessionName(const std::string& Value);
  bool KeepConnection() const noexcept { return FKeepConnection; }
  void SetKeepConnection(bool Value);
  const std::string& DatabaseFileNameAnsi() const noexcept { return FDatabaseFileName; }
  void SetDatabaseFileNameAnsi(const std::string& Value);  // clears the wide name
  const std::u16string& DatabaseFileNameUnicode() const noexcept {
    return FDatabaseFileNameUnicode;
  }
  void SetDatabaseFileNameUnicode(const std::u16string& Value);  // clears the ANSI name
  const std::u16string& DatabaseFileName() const noexcept { return FDatabaseFileNameUnicode; }
  void SetDatabaseFileName(const std::u16string& Value) { SetDatabaseFileNameUnicode(Value); }
  bool Exclusive() const noexcept { return FExclusive; }
  void SetExclusive(bool Value) noexcept { FExclusive = Value; }
  bool ReadOnly() const noexcept { return FReadOnly; }
  void SetReadOnly(bool Value) noexcept { FReadOnly = Value; }
  bool CaseInsensitive() const noexcept { return FCaseInsensitive; }
  void SetCaseInsensitive(bool Value);
  // The engine session's format version; 7.0 when disconnected.
  double FormatVersion();
  bool Temporary() const noexcept { return FTemporary; }
  void SetTemporary(bool Value) noexcept { FTemporary = Value; }
  bool SkipDatabaseNameCheck() const noexcept { return FSkipDatabaseNameCheck; }
  void SetSkipDatabaseNameCheck(bool Value) noexcept { FSkipDatabaseNameCheck = Value; }
  TKVTSession* Session() const noexcept { return FSession; }
  TKVTBaseSession* Handle() const noexcept { return FHandle; }
  // Closes; then (non-null) adopts Handle as an acquired engine session of
  // this component's session component ("Database handle owned by a
  // different session" otherwise).
  void SetHandle(TKVTBaseSession* Value);
  std::int32_t RefCount();

  TKVTBackupParamsEditor& BackupParams() noexcept { return *FBackupParams; }
  TKVTLockParamsEditor& LockParams() noexcept { return *FLockParamsEditor; }
  TKVTOptionsEditor& Options() noexcept { return *FOptionsEditor; }
  TKVTCryptoParamsEditor& CryptoParams() noexcept { return *FCryptoParamsEditor; }

  // --- connection ---------------------------------------------------------------
  // Connects when disconnected (BeforeConnect, name check, session bound and
  // started, a shared or new engine session connected, the editors showing
  // the opened database's settings, dbOpen, AfterConnect); then one more
  // reference. Engine errors propagate; "Database open error" when the
  // engine session cannot be made. A failed Open leaves the component
  // disconnected and the count unchanged.
  void Open();
  // Nothing when disconnected; else BeforeDisconnect, dbClose, datasets
  // disconnected, components sharing this engine session closed, the engine
  // session released, the count 0, AfterDisconnect.
  void Close();
  // An engine session attached, or the database found open, or (asked
  // through a temporary engine session) the file exists.
  bool Exists();
  void RegisterDataSet(TKVTDatabaseDataSet* DataSet);
  void RemoveDataset(TKVTDatabaseDataSet* DataSet);
  std::int32_t DataSetCount() const noexcept { return static_cast<std::int32_t>(FDataSets.size()); }
  TKVTDatabaseDataSet* DataSets(std::int32_t Index) const { return FDataSets.at(Index); }
  void CloseDataSets();

  // --- database-level operations (KVTDatabase_files.cpp) -----------------------
  // A new disk file with the options and encryption settings, or a new
  // in-memory database; leaves the component disconnected.
  void CreateDatabase();
  // In memory: unlisted at once, destroyed when its last engine session
  // detaches (11945 while other sessions use it, unless the name check is
  // off). TEMP: 12167. Disk: 12166 before anything is removed when the
  // file is open in this process or another; the journal goes with it.
  void DeleteDatabase();
  // Renames the file (wide names when the new wide name is given, else the
  // ANSI names); never onto an existing file, never with a hot journal.
  // Raises kErrRenameDatabaseFile (or kErrDatabaseNeedsRecovery) on any
  // failure, and nothing changes.
  void RenameDatabase(const std::string& NewDatabaseFileName,
                      const std::u16string& NewDatabaseFileNameUnicode);
  // Replaces the in-memory database with the stream's; the datasets that
  // were open are reopened. A failed load leaves no database.
  void LoadDatabaseFromStream(TKVTStream& Stream);
  void SaveDatabaseToStream(TKVTStream& Stream, TCompressionAlgorithm CompressionAlgorithm,
                            std::uint8_t CompressionMode, std::int32_t BlockSize);
  // ANSI name when not empty, else the wide one. The file is replaced
  // atomically: a failed save leaves the previous file as it was.
  void SaveDatabaseToFile(const std::string& FileName, const std::u16string& FileNameUnicode,
                          TCompressionAlgorithm CompressionAlgorithm,
                          std::uint8_t CompressionMode, std::int32_t BlockSize);
  void LoadDatabaseFromFile(const std::string& FileName, const std::u16string& FileNameUnicode);
  // The table count (32-bit LE) and each listed table's stream. 11609 for
  // no list; a table that cannot be saved leaves Stream as it was. Loading
  // takes back the tables it loaded when the stream fails part-way, and
  // brings back the tables they replaced (a table stream replaces the
  // table of its name).
  void SaveTablesToStream(const TKVTWideStringList* TableList, TKVTStream& Stream,
                          TCompressionAlgorithm CompressionAlgorithm,
                          std::uint8_t CompressionMode, std::int32_t BlockSize);
  void SaveAllTablesToStream(TKVTStream& Stream, TCompressionAlgorithm CompressionAlgorithm,
                             std::uint8_t CompressionMode, std::int32_t BlockSize);
  void LoadAllTablesFromStream(TKVTStream& Stream);
  std::u16string ExportDatabaseToSQL(bool ExportStructure, bool AddDropTableCommand,
                                     bool ExportIndexes, bool AddDropIndexCommand,
                                     bool ExportData, bool ExportBLOBFields,
                                     bool UseBracketsForNames, bool ExportForeignKeys,
                                     bool ExportStoredFunctions, bool ExportViews);

  // --- backup and restore (KVTDatabase_backup.cpp) ------------------------------
  // Each needs a disconnected component (" 4"). Files are opened by the
  // ANSI name when it is not empty, else by the wide one; existence is
  // decided by the wide name when it is not empty.
  //
  // Writes the database file into a backup file with BackupParams. The
  // database file is locked against every other open for the whole copy
  // (refused with " 4"); a database with a hot journal is refused
  // (kErrDatabaseNeedsRecovery). The backup file is replaced atomically
  // after its last block: a failure or an abort from OnProgress leaves the
  // previous backup file as it was (an abort raises nothing). A block size
  // of 0 or less is refused (10418) before anything is written.
  void Backup(const std::string& BackupFileName, const std::u16string& BackupFileNameUnicode);
  // Rebuilds the database file from a backup file. Every header field,
  // section size and block is checked ("Error - invalid backup file"); the
  // bytes go to a temporary file beside the database, which replaces the
  // database only when it has exactly the stored size and starts with a
  // valid database header; the database's journal is removed with it. A
  // failure or an abort leaves the database file as it was.
  void Restore(const std::string& BackupFileName, const std::u16string& BackupFileNameUnicode);
  // The description, table names (into Tables when given), table count,
  // database size and date of a backup file. For an encrypted backup that
  // BackupParams' crypto settings do not open, only the two encryption
  // flags are set and Tables is left alone.
  TKVTBackupInfo GetBackupInfo(const std::string& BackupFileName, TKVTWideStringList* Tables,
                               const std::u16string& BackupFileNameUnicode);
  // Whether the file exists, has at least a header and starts with the
  // backup signature; never raises for a foreign file.
  bool IsKuvetraBackupFile(const std::string& BackupFileName,
                           const std::u16string& BackupFileNameUnicode);
  // False unless IsKuvetraBackupFile; then true for a backup that is not
  // encrypted, else whether BackupParams' crypto settings open it.
  bool IsKuvetraBackupFileCryptoParamsValid(const std::string& BackupFileName,
                                            const std::u16string& BackupFileNameUnicode);

  // --- maintenance through a rebuilt copy (KVTDatabase_maintenance.cpp) --------
  // Each rebuilds the closed disk database into a new file: the tables
  // (through the table-level repair copy), their foreign keys, the stored
  // functions and the views. The new file is built beside its target as
  // ".<name>.kvttmpXXXXXX" without syncs, synced once, and renamed over the
  // target while no other open of the target exists; every other ending
  // removes it, and the target stays as it was. Progress goes to
  // OnProgress (abort: False, "Operation aborted" in the log), the tables'
  // progress to OnTableProgress. Need a disconnected component (" 4") and,
  // except for a copy, Exclusive (10743); they leave it disconnected.
  //
  // Raises 10739 with the log when the rebuild fails; 10740 for an
  // in-memory or temporary database.
  void CompactDatabase();
  // Goes on after a table that cannot be copied and returns False then;
  // the database is still replaced, and the original file is kept as
  // "<name>.before-repair-<yyyymmdd-hhmmss>", named in the log. 10741 for
  // an in-memory or temporary database.
  bool RepairDatabase(std::u16string& Log, bool UseLowLevelTableAccess);
  bool RepairDatabase(bool UseLowLevelTableAccess);
  // Rebuilds with the given page options and encryption (either may be
  // null: the database's own); on success the component takes them over.
  // 50029 for an in-memory or temporary database.
  bool ChangeDatabaseSettings(const TKVTOptionsEditor* Options,
                              const TKVTCryptoParamsEditor* CryptoParams);
  // Writes the rebuilt database to the new file (the ANSI name when given,
  // else the wide one) and leaves this one's file as it was; works on a
  // database shared with others. Needs a disconnected component (" 2").
  bool CopyDatabase(std::u16string& Log, const std::string& NewDatabaseFileName,
                    const std::u16string& NewDatabaseFileNameUnicode);
  bool CopyDatabase(const std::string& NewDatabaseFileName,
                    const std::u16string& NewDatabaseFileNameUnicode);

  // --- databases appended to executables (KVTDatabase_exe.cpp) -----------------
  // Each needs a database name and binds and starts the session component;
  // an engine session is made for the call when the component has none.
  // The component is left connected or not, as it was.
  //
  // Writes ExeDatabaseFileName as the bytes of ExeFileName followed by the
  // whole database file, through the atomic writer: the output takes the
  // executable's permission bits, and a failure leaves any old output as it
  // was. The output may name the executable itself (the database is then
  // appended to it); it may not be the database file (30464). Needs a
  // disconnected component (" 2"), an existing file (11286) and Exclusive
  // (11287); a database with a hot journal is refused.
  void MakeExeDatabase(const std::string& ExeFileName, const std::string& ExeDatabaseFileName);
  // Cuts the appended database off the component's file. Needs a
  // disconnected component, an existing file (11297) and Exclusive (11299);
  // a plain database file, or a database that does not run to the end of
  // the file, is refused and left as it is.
  void RemoveDatabaseFromExe();
  // Whether the component's file (a database file or an executable with an
  // appended database) holds a database of this engine; false for a
  // missing file.
  bool IsKuvetraDatabaseFile();

  // --- questions that connect for the time of the question ---------------------
  // False for an empty name (without connecting) and when the database
  // cannot be connected.
  bool TableExists(std::u16string_view TableName);
  // 10877 for no list.
  void GetTablesList(TKVTWideStringList* List);
  // 11952 for no list; the list is cleared first.
  void GetTablesList(std::vector<std::u16string>* List);
  TKVTTableInfoArray GetTablesInfo(bool SortByTableName);
  TKVTTableState GetTableState(std::u16string_view TableName);

  // --- forwarded to the engine session; "Database is not opened" when
  // disconnected -----------------------------------------------------------------
  std::u16string GetTableComment(std::u16string_view TableName);
  void SetTableComment(std::u16string_view TableName, std::u16string_view Comment);
  void CreateStoredFunction(std::u16string_view SQLScript);
  void DropStoredFunction(std::u16string_view FunctionName);
  void AlterStoredFunction(std::u16string_view FunctionName, std::u16string_view NewSQLScript);
  void AlterStoredFunctionRename(std::u16string_view FunctionName,
                                 std::u16string_view NewFunctionName);
  bool ExecuteStoredFunction(std::u16string_view FunctionName, TKVTVariant& ResultValue,
                             TKVTSQLParams* Params);
  std::u16string FindStoredFunction(std::u16string_view FunctionName);
  void GetStoredFunctions(TKVTWideStringList& FunctionNames,
                          TKVTWideStringList* FunctionSQLScripts, bool SortNamesByAlphabet);
  void ExportStoredFunctionsToSQL(std::u16string& SQL);
  void CreateView(std::u16string_view ViewName, std::u16string_view SelectStatement,
                  const TKVTWideStringList* Columns, bool bWithCheckOption,
                  std::u16string_view Comment);
  void DropView(std::u16string_view ViewName, bool bCascade);
  bool InTransaction();
  void StartTransaction();
  void Commit(bool FlushFileBuffers = true);
  void Rollback();
  void FlushFileBuffers();
  // Only when connected.
  void RemoveAllLocks();
  void ClearCache();
  // Always "Error - operation is not supported" once connected.
  void SendMessage(std::string_view Text);

  bool IsStoredFunctionManagerExists();
  std::int32_t TotalPageCount();
  std::int32_t FreePageCount();
  std::int32_t UsedPageCount();
  double Density();
  bool IsDatabaseEncrypted();
  bool IsDatabaseEncryptedByPassword();
  bool IsCryptoParamsValid();

  // --- record and SQL events ---------------------------------------------------
  // Each DoBefore... sets Abort false, then calls the handler when set.
  void DoBeforeInsertRecord(dbf::Component* Sender, std::u16string_view TableName,
                            const TKVTFieldValues& FieldValues, bool& Abort);
  void DoAfterInsertRecord(dbf::Component* Sender, std::u16string_view TableName,
                           const TKVTFieldValues& FieldValues);
  void DoBeforeUpdateRecord(dbf::Component* Sender, std::u16string_view TableName,
                            const TKVTFieldValues& OldFieldValues,
                            const TKVTFieldValues& NewFieldValues, bool& Abort);
  void DoAfterUpdateRecord(dbf::Component* Sender, std::u16string_view TableName,
                           const TKVTFieldValues& OldFieldValues,
                           const TKVTFieldValues& NewFieldValues);
  void DoBeforeDeleteRecord(dbf::Component* Sender, std::u16string_view TableName,
                            const TKVTFieldValues& FieldValues, bool& Abort);
  void DoAfterDeleteRecord(dbf::Component* Sender, std::u16string_view TableName,
                           const TKVTFieldValues& FieldValues);
  void DoBeforeExecuteSQL(dbf::Component* Sender, bool& Abort);
  void DoAfterExecuteSQL(dbf::Component* Sender);
  void DoProgress(double Progress, TKVTDatabaseOperation Operation, bool& Abort);

  TKVTComponentNotifyEvent BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;
  TKVTBeforeRecordEvent BeforeInsertRecord, BeforeDeleteRecord;
  TKVTAfterRecordEvent AfterInsertRecord, AfterDeleteRecord;
  TKVTBeforeUpdateRecordEvent BeforeUpdateRecord;
  TKVTAfterUpdateRecordEvent AfterUpdateRecord;
  TKVTBeforeExecuteSQLEvent BeforeExecuteSQL;
  TKVTComponentNotifyEvent AfterExecuteSQL;
  TKVTDatabaseProgress OnProgress;
  TKVTTableProgress OnTableProgress;
  TKVTOnError OnError;  // kept; nothing raises it

  // --- checks (database errors) -------------------------------------------------
  void CheckDatabaseName();     // "Database name missing"
  void CheckInactive();         // "... on an open database 2"
  void CheckInactiveForChange();  // "... on an open database 4"
  void CheckActive();           // "Database is not opened"
  // "... on an open database 3" with diagnostic lines when another
  // component of the session with that name is open (unless both share
  // their engine session).
  void ValidateName(const std::string& Name);

 protected:
  void Notification(dbf::Component* AComponent, dbf::Operation Op) override;

 private:
  // A table component on this database for the table-stream transfers.
  void bind_transfer_table(TKVTTable& Table) const;
  friend class TKVTSession;
  void CreateHandle();
  // The routine behind the maintenance operations.
  bool RunDatabaseOperation(bool Repair, std::u16string& Log, bool UseLowLevelTableAccess,
                            const TKVTOptionsEditor* Options,
                            const TKVTCryptoParamsEditor* CryptoParams,
                            const std::string& NewDatabaseFileName,
                            const std::u16string& NewDatabaseFileNameUnicode);
  // Ends an operation: "Operation aborted" in the log, the new database
  // closed and deleted, this one closed.
  void AbortDatabaseOperation(TKVTDatabase& TempDatabase, std::u16string& Log);
  // The steps shared by MakeExeDatabase and RemoveDatabaseFromExe.
  void check_exe_operation(std::int32_t MissingCode, std::int32_t ExclusiveCode);
  template <typename Operation>
  auto with_engine_session(Operation&& operation);
  void FreeHandle() noexcept;
  void BindSession(bool Activate);
  void leave_session() noexcept;
  // Closes the components of this session that acquired FHandle.
  void close_sharing_components();
  // Backup and restore's shared first step: disconnected, names given.
  std::string backup_file_path(const std::string& AnsiName, const std::u16string& WideName,
                               std::int32_t EmptyCode);
  // The database file's UTF-8 path (WideFirst: the wide name when set).
  std::string file_path(bool WideFirst) const;
  // The name shown in file messages: the wide name when set, else ANSI.
  std::u16string shown_file_name() const;
  template <typename Call>
  auto with_temporary_connection(Call&& call);
  template <typename Call>
  auto encryption_query(std::int32_t MissingCode, Call&& call);

  std::vector<TKVTDatabaseDataSet*> FDataSets;  // borrowed
  bool FKeepConnection = true;
  bool FTemporary = false;
  bool FAcquiredHandle = false;  // FHandle belongs to another component
  bool FHandleShared = false;
  bool FReadOnly = false;
  std::int32_t FRefCount = 0;  // guarded by FThreadSyncRefCount
  std::unique_ptr<TKVTBaseSession> FOwnHandle;  // the engine session made here
  TKVTBaseSession* FHandle = nullptr;  // FOwnHandle or an acquired one
  TKVTSession* FSession = nullptr;     // borrowed; free notification
  std::string FSessionName;
  std::string FDatabaseName;
  bool FInMemory = false;
  std::string FDatabaseFileName;
  std::u16string FDatabaseFileNameUnicode;
  bool FExclusive = true;
  bool FLocalDatabase = true;
  bool FSkipDatabaseNameCheck = false;
  std::mutex FThreadSyncRefCount;
  bool FCaseInsensitive = false;
  std::unique_ptr<TKVTBackupParamsEditor> FBackupParams;
  std::unique_ptr<TKVTLockParamsEditor> FLockParamsEditor;
  std::unique_ptr<TKVTOptionsEditor> FOptionsEditor;
  std::unique_ptr<TKVTCryptoParamsEditor> FCryptoParamsEditor;
};

}  // namespace kvt

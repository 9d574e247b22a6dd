#pragma once
// KVTLocalSession: TKVTLocalSession, the in-process session: where the
// database component enters the engine core. It finds or creates the
// shared database data of its database in DatabaseDataList, connects to it
// and forwards to it everything that concerns the whole database (tables
// list and states, stored functions, views, comments, streams).
//
// Attaching. A session is attached while it has a database data. It is
// attached either as a connected session (SetConnected(true): the database
// data's ConnectSession gives it its id) or, for a query made while
// detached (GetFormatVersion, GetTotalPageCount, GetFreePageCount,
// TableExists, the database streams), as an attachment that stays after
// the query. An attachment is counted by the database data, so the
// database data is not freed under the session when the last connected
// session leaves; a later SetConnected(true) connects the attached session
// properly, and disconnecting releases whichever it holds. Other queries
// made while detached (the encryption tests, executable databases) attach
// only for the call and leave DatabaseDataList as they found it.
//
// Transactions: StartTransaction makes a TKVTTransaction, which the shared
// tables join as the session touches them (the session is their
// TableTransactionHost); a successful Commit or a Rollback frees it, a
// failed Commit keeps it (GetInTransaction stays true) until Rollback or
// the disconnect, which rolls an open transaction back.
//
// Views: creating one and opening its rows go through the SQL layer's
// hooks (SetViewSqlHooks); until they are handed over, both raise
// kErrNotSupportedYet. CreateCursor gives a TKVTLocalCursor for a table.
// The database data of a new database comes from NewDatabaseData, which the
// memory and disk engines provide.
//
// Ownership: borrows its database data (shared, owned by
// DatabaseDataList). Thread safety: one thread at a time per session;
// attaching and detaching run under the DatabaseDataList lock.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/schema/KVTSession.h"
#include "engine/tables/KVTAdvancedTableData.h"
#include "engine/tables/KVTTransaction.h"

namespace kvt {

// Stored-function calls on a session with no database attached.
inline constexpr std::int32_t kErrCreateStoredFunctionDetached = 12000;
inline constexpr std::int32_t kErrCreateStoredFunctionObjectDetached = 12104;
inline constexpr std::int32_t kErrParseStoredFunctionDetached = 12108;
inline constexpr std::int32_t kErrDropStoredFunctionDetached = 12001;
inline constexpr std::int32_t kErrAlterStoredFunctionDetached = 12209;
inline constexpr std::int32_t kErrRenameStoredFunctionDetached = 12223;
inline constexpr std::int32_t kErrExecuteStoredFunctionDetached = 12002;
inline constexpr std::int32_t kErrFindStoredFunctionDetached = 12003;
inline constexpr std::int32_t kErrGetStoredFunctionDetached = 12475;
inline constexpr std::int32_t kErrParseStoredFunctionParamsDetached = 12090;
inline constexpr std::int32_t kErrGetStoredFunctionsDetached = 12004;
inline constexpr std::int32_t kErrGetStoredFunctionsWideDetached = 12005;
inline constexpr std::int32_t kErrExportStoredFunctionsDetached = 12139;

class TKVTDatabaseData;
class TKVTLocalCursor;

// Session codes ("Nil pointer occured" when the session is not attached).
inline constexpr std::int32_t kErrSessionFlushDetached = 11235;
inline constexpr std::int32_t kErrSessionSetCommentDetached = 11969;
inline constexpr std::int32_t kErrSessionCreateViewDetached = 12565;
inline constexpr std::int32_t kErrSessionDropViewDetached = 12566;
inline constexpr std::int32_t kErrStartTransactionDetached = 10813;
inline constexpr std::int32_t kErrTransactionAlreadyStarted = 10814;
inline constexpr std::int32_t kErrCommitDetached = 10815;
inline constexpr std::int32_t kErrCommitNoTransaction = 10816;
inline constexpr std::int32_t kErrRollbackDetached = 10817;
inline constexpr std::int32_t kErrRollbackNoTransaction = 10818;
inline constexpr std::int32_t kErrTransactionNotOnDisk = 10831;
inline constexpr std::int32_t kErrDatabaseAlreadyOpen = 20092;
// A table used after a failed commit, before the session's Rollback.
inline constexpr std::int32_t kErrTransactionNeedsRollback = 20332;

// What views need of the SQL layer, which sits above this one and hands
// it over at its start: the names of the tables a select text reads (kept
// with a new view), and the rows of a view's select text as a cursor.
// Until it is handed over, creating and opening views raise 20301.
struct TKVTViewSqlHooks {
  std::vector<std::u16string> (*TablesRead)(TKVTBaseSession& Session,
                                            std::u16string_view SelectStatement) = nullptr;
  std::unique_ptr<TKVTCursor> (*OpenView)(TKVTBaseSession& Session,
                                          const TKVTViewDef& View) = nullptr;
};
// Once at start, before sessions run on other threads.
void SetViewSqlHooks(const TKVTViewSqlHooks& Hooks) noexcept;

class TKVTLocalSession : public TKVTBaseSession, public TableTransactionHost {
 public:
  // Detached; lock parameters RetryCount 1; empty session variables.
  TKVTLocalSession();
  // Detaches (SetConnected(false)).
  ~TKVTLocalSession() override;

  // --- TKVTBaseSession ---------------------------------------------------------
  // Attached (connected or holding an attachment).
  bool GetConnected() override { return FDatabaseData != nullptr; }
  // True: connects to the database data found or created for the session's
  // kind and name (also when the session holds an attachment only); a
  // refused ConnectSession leaves the session detached and the database
  // data released when unused. False: rolls an open transaction back and
  // releases the database data (a connected session disconnects), which
  // DatabaseDataList frees when unused; a failed rollback passes on once
  // the session has left.
  void SetConnected(bool Value) override;
  // 20092 when the database is open already; otherwise a new database data
  // makes the database and is released again, also on failure. The
  // session is detached afterwards.
  void CreateDatabase() override;
  void FlushFileBuffers() override;
  double GetFormatVersion() override;
  std::int32_t GetTotalPageCount() override;
  std::int32_t GetFreePageCount() override;
  bool IsDatabaseEncrypted() override;
  bool IsDatabaseEncryptedByPassword() override;
  bool IsCryptoParamsValid() override;
  // In memory: whether the database data is listed; else whether the file
  // exists.
  bool GetDatabaseExists() override;
  void GetTablesList(TKVTWideStringList& List) override;
  TKVTTableInfoArray GetTablesInfo(bool SortByTableName) override;
  TKVTTableState GetTableState(std::u16string_view TableName) override;
  bool TableExists(std::u16string_view TableName) override;
  // The SQL script of every table in the tables list, in its order
  // (KVTLocalSession_export.cpp), each table opened shared and read only in
  // a cursor of its own; then CR LF and the foreign keys of all tables; then
  // the stored functions; with ExportViews, last, each view's DROP (on
  // request) and CREATE VIEW statement from its stored definition. No
  // tables: the empty text, without the stored functions.
  std::u16string ExportDatabaseToSQL(bool ExportStructure, bool AddDropTableCommand,
                                     bool ExportIndexes, bool AddDropIndexCommand,
                                     bool ExportData, bool ExportBLOBFields,
                                     bool UseBracketsForNames, bool ExportForeignKeys,
                                     bool ExportStoredFunctions, bool ExportViews) override;
  void LoadDatabaseFromStream(TKVTStream& Stream) override;
  void SaveDatabaseToStream(TKVTStream& Stream, TKVTCompressionAlgorithm CompressionAlgorithm,
                            std::uint8_t CompressionMode, std::int32_t BlockSize) override;
  void MakeExeDatabase(std::u16string_view ExeFileName,
                       std::u16string_view ExeDatabaseFileName) override;
  void RemoveDatabaseFromExe() override;
  bool IsKuvetraDatabaseFile() override;
  bool GetInTransaction() override { return FTransaction != nullptr; }
  // 10813 detached, 10814 already started, 10831 on the temporary database
  // (by its flag or its name "TEMP"); in-memory databases take transactions.
  void StartTransaction() override;
  // 10815 / 10817 detached, 10816 / 10818 without a transaction. A commit
  // that raises keeps the (rolled back) transaction until Rollback. A
  // rollback ends the transaction also when a table's rollback fails; the
  // first such error passes on.
  void Commit(bool FlushFileBuffers) override;
  void Rollback() override;
  // The error text of the file flush after the last Commit(true), empty
  // when it succeeded: the commit itself stands either way.
  const std::u16string& LastCommitFlushError() const noexcept { return FLastCommitFlushError; }
  // Transactions started and committed by this session since it was made.
  std::int64_t TransactionsStarted() const noexcept { return FTransactionsStarted; }
  std::int64_t TransactionsCommitted() const noexcept { return FTransactionsCommitted; }
  void RemoveAllLocks() override;
  void ClearCache() override;
  std::u16string GetTableComment(std::u16string_view TableName) override;
  void SetTableComment(std::u16string_view TableName, std::u16string_view Comment) override;
  // Stored functions: "Nil pointer occured" with the operation's code when
  // detached, else the database data's operation.
  void CreateStoredFunction(std::u16string_view SQLScript) override;
  void CreateStoredFunction(TKVTStoredFunctionPtr StoredFunction,
                            std::u16string_view SQLScript) override;
  void ParseStoredFunction(TKVTLexer& Lexer, TToken& Token,
                           TKVTStoredFunctionPtr& StoredFunction,
                           std::u16string& SQLScript) override;
  void DropStoredFunction(std::u16string_view FunctionName) override;
  void AlterStoredFunction(std::u16string_view FunctionName,
                           std::u16string_view NewSQLScript) override;
  void AlterStoredFunctionRename(std::u16string_view FunctionName,
                                 std::u16string_view NewFunctionName) override;
  bool ExecuteStoredFunction(std::u16string_view FunctionName, TKVTVariant& ResultValue,
                             TKVTSQLParams* Params) override;
  std::u16string FindStoredFunction(std::u16string_view FunctionName) override;
  TKVTStoredFunction* GetStoredFunctionByName(std::u16string_view FunctionName) override;
  TKVTStoredFunction* ParseStoredFunctionParams(TKVTLexer& Lexer,
                                                TKVTStoredFunction* ParentFunction,
                                                TToken& Token,
                                                std::unique_ptr<TKVTExpressions>& Params) override;
  void GetStoredFunctions(std::vector<std::u16string>& FunctionNames,
                          std::vector<std::u16string>* FunctionSQLScripts,
                          bool SortNamesByAlphabet) override;
  void GetStoredFunctions(TKVTWideStringList& FunctionNames,
                          TKVTWideStringList* FunctionSQLScripts,
                          bool SortNamesByAlphabet) override;
  // Appends each function's text, separated by CR LF.
  void ExportStoredFunctionsToSQL(std::u16string& SQL) override;
  void CreateView(std::u16string_view ViewName, std::u16string_view SelectStatement,
                  const TKVTWideStringList* Columns, bool bWithCheckOption,
                  std::u16string_view Comment) override;
  void DropView(std::u16string_view ViewName, bool bCascade) override;
  TKVTViewDef* FindView(std::u16string_view ViewName) override;
  // Forgets the database data without detaching (it has left the list).
  void CloseLocalSessionWithoutDatabase() override;
  std::unique_ptr<TKVTCursor> CreateCursor(std::u16string_view TableName, bool bOpenView) override;

  // --- TableTransactionHost -----------------------------------------------------
  bool IsTableDataInTransaction(const TKVTAdvancedTableData* TableData) override;
  bool AddTableData(TKVTAdvancedTableData* TableData) override;
  void MarkTransactionFailed() override;

  TKVTDatabaseData* DatabaseData() const noexcept { return FDatabaseData; }
  // Connected through ConnectSession (not only attached).
  bool SessionConnected() const noexcept { return FSessionConnected; }

 protected:
  // A new database data for this session's database (in memory: named
  // FDatabaseFileName; on disk: FDatabaseFileName and its UTF-16 form, the
  // session's options, crypto and lock parameters). Base: not built yet.
  virtual std::unique_ptr<TKVTDatabaseData> NewDatabaseData();

 private:
  // REQUIRE the DatabaseDataList lock.
  TKVTDatabaseData* find_database_data();
  TKVTDatabaseData* create_database_data();  // listed
  TKVTDatabaseData* find_or_create_database_data();
  // Attach-and-keep: attached afterwards (an attachment when detached).
  TKVTDatabaseData& attach_and_keep();
  // The database data, or "Nil pointer occured" with Code.
  TKVTDatabaseData& attached(std::int32_t Code);
  // Runs Call with the database data, attaching for the call only when
  // detached (a database data created for it is freed again).
  template <typename Call>
  auto with_transient_attach(Call&& call);
  // A local cursor on the table TableName of this session (not opened).
  std::unique_ptr<TKVTLocalCursor> table_cursor(std::u16string_view TableName);

  TKVTDatabaseData* FDatabaseData = nullptr;  // borrowed
  bool FSessionConnected = false;  // ConnectSession done (else an attachment)
  std::unique_ptr<TKVTTransaction> FTransaction;  // the open transaction
  std::u16string FLastCommitFlushError;
  std::int64_t FTransactionsStarted = 0;
  std::int64_t FTransactionsCommitted = 0;
};

}  // namespace kvt

/*
 * Manages an in-process session's link to the shared database data of its database, which lives in
 * DatabaseDataList and is found or created under the list lock. A session either connects to that
 * data, keeps an attachment after a detached query, or attaches for a single call and leaves the
 * list as it found it. Most methods forward to the database data: those that go through attached()
 * raise a nil pointer error with an operation code when detached, while some getters return an
 * empty result instead. Transactions are held in FTransaction and end through Commit, Rollback or
 * the disconnect. Creating and opening views go through hooks that SetViewSqlHooks stores for all
 * sessions.
 */
#include "engine/tables/KVTLocalSession.h"

#include "engine/tables/KVTDiskDatabaseData.h"

#include <exception>
#include <utility>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/schema/KVTCursor.h"
#include "engine/schema/KVTViewDefs.h"
#include "engine/tables/KVTDatabaseData.h"
#include "engine/tables/KVTLocalCursor.h"
#include "engine/tables/KVTMemoryDatabaseData.h"
#include "engine/tables/KVTTemporaryDatabaseData.h"

namespace kvt {

namespace {

// Marked noreturn so that NewDatabaseData, CreateView and CreateCursor can use it as the end of a
// branch without returning a value.
[[noreturn]] void not_supported_yet() { RaiseNotSupportedYet(kErrNotSupportedYet); }

}  // namespace

TKVTLocalSession::TKVTLocalSession() {
  // This value is copied into every disk database data this session creates, both in
  // create_database_data and in with_transient_attach.
  FLockParams.RetryCount = 1;
  SessionVariables();
}

TKVTLocalSession::~TKVTLocalSession() {
  try {
    // Disconnecting here rolls back an open transaction and releases the database data, so
    // DatabaseDataList can free it once nothing else uses it.
    SetConnected(false);
  } catch (...) {
    // A destructor cannot report it; the session is gone either way.
  }
}

// ---------------------------------------------------------------------------
// Finding and creating the database data (under the DatabaseDataList lock)

TKVTDatabaseData* TKVTLocalSession::find_database_data() {
  // The temporary database is always looked up by the fixed name "TEMP" with no UTF-16 name;
  // in-memory databases by FDatabaseName; disk databases by the file name in both forms.
  if (FTemporary) return FindDatabaseData(false, true, "TEMP", u"");
  if (FInMemory) return FindDatabaseData(true, false, FDatabaseName, u"");
  return FindDatabaseData(false, false, FDatabaseFileName, FDatabaseFileNameUnicode);
}

// Memory databases: the memory engine's database data; disk databases: the
// disk engine's; the temporary database "TEMP" (made on first use, then kept
// for the process): the temporary engine's.
std::unique_ptr<TKVTDatabaseData> TKVTLocalSession::NewDatabaseData() {
  // The order of the tests matters: a session that is both in memory and temporary passes this
  // line and raises on the next one.
  if (FInMemory && !FTemporary) return std::make_unique<TKVTMemoryDatabaseData>();
  if (FInMemory) not_supported_yet();
  if (FTemporary) return std::make_unique<TKVTTemporaryDatabaseData>();
  return std::make_unique<TKVTDiskDatabaseData>();
}

TKVTDatabaseData* TKVTLocalSession::create_database_data() {
  std::unique_ptr<TKVTDatabaseData> data = NewDatabaseData();
  // Temporary data keeps whatever name its own type gives it; every other kind takes the session's
  // file name.
  if (!FTemporary) data->FDatabaseName = FDatabaseFileName;
  // Only disk data gets the UTF-16 name and the lock parameters.
  if (!FInMemory && !FTemporary) {
    data->FDatabaseNameUnicode = FDatabaseFileNameUnicode;
    data->FLockParams = FLockParams;
  }
  // Add hands back a raw pointer; ownership stays with the list.
  return DatabaseDataList().Add(std::move(data));  // the list frees it when unused
}

TKVTDatabaseData* TKVTLocalSession::find_or_create_database_data() {
  // The caller must hold the DatabaseDataList lock, as with find_database_data and
  // create_database_data.
  if (TKVTDatabaseData* found = find_database_data()) return found;
  return create_database_data();
}

TKVTDatabaseData& TKVTLocalSession::attach_and_keep() {
  DatabaseDataListLock lock;
  // A session that is already attached, whether connected or holding an attachment, keeps what it
  // has and nothing is counted again.
  if (FDatabaseData == nullptr) {
    TKVTDatabaseData* data = find_or_create_database_data();
    // The attachment count keeps the data alive after the last connected session leaves.
    // FSessionConnected set to false tells SetConnected(false) to call RemoveAttachment rather
    // than DisconnectSession.
    data->AddAttachment();
    FDatabaseData = data;
    FSessionConnected = false;
  }
  return *FDatabaseData;
}

TKVTDatabaseData& TKVTLocalSession::attached(std::int32_t Code) {
  // No implicit attach here: operations using this need a session that is already attached.
  if (FDatabaseData == nullptr) RaiseNilPointer(Code);
  return *FDatabaseData;
}

template <typename Call>
auto TKVTLocalSession::with_transient_attach(Call&& call) {
  DatabaseDataListLock lock;
  // Already attached: the call runs on the session's own data and nothing is added to the list or
  // removed from it.
  if (FDatabaseData != nullptr) return call(*FDatabaseData);
  TKVTDatabaseData* data = find_database_data();
  // Takes a database data made here out of the list again and frees it, on
  // every path.
  struct unlist_created {
    TKVTDatabaseData* created = nullptr;
    // Declared after lock, so it is destroyed first and the removal still runs under the list
    // lock, whether call returns or throws. A data that was found, not made, is left alone because
    // created stays null.
    ~unlist_created() {
      if (created != nullptr) DatabaseDataList().Remove(created).reset();
    }
  } made_here;
  if (data == nullptr) {
    // The same setup as create_database_data, kept inline so the pointer can be handed to
    // made_here.
    std::unique_ptr<TKVTDatabaseData> created = NewDatabaseData();
    if (!FTemporary) created->FDatabaseName = FDatabaseFileName;
    if (!FInMemory && !FTemporary) {
      created->FDatabaseNameUnicode = FDatabaseFileNameUnicode;
      created->FLockParams = FLockParams;
    }
    data = DatabaseDataList().Add(std::move(created));
    made_here.created = data;
  }
  // The list lock stays held, so nobody else finds a database data made
  // here.
  return call(*data);
}

// ---------------------------------------------------------------------------
// Connecting

void TKVTLocalSession::SetConnected(bool Value) {
  DatabaseDataListLock lock;
  if (Value) {
    // Already connected: nothing to do. A session holding only an attachment goes on and connects.
    if (FDatabaseData != nullptr && FSessionConnected) return;
    TKVTDatabaseData* data = FDatabaseData;
    // Records whether an attachment has to be dropped once the outcome of the connect is known.
    const bool was_attached = data != nullptr;
    if (data == nullptr) data = find_or_create_database_data();
    FTransaction.reset();
    try {
      data->ConnectSession(this);
    } catch (...) {
      // On a refused connect, a detached session whose data was just created leaves that data with
      // no users, so FreeIfUnused frees it before the error passes on.
      if (was_attached) data->RemoveAttachment();
      FDatabaseData = nullptr;
      FSessionConnected = false;
      DatabaseDataList().FreeIfUnused(data);
      throw;
    }
    // Once connected, the connection itself keeps the data alive, so the attachment is dropped and
    // the session never holds both.
    if (was_attached) data->RemoveAttachment();
    FDatabaseData = data;
    FSessionConnected = true;
    return;
  }
  if (FDatabaseData == nullptr) return;
  TKVTDatabaseData* data = FDatabaseData;
  // Captured before the fields are cleared; it decides between DisconnectSession and
  // RemoveAttachment.
  const bool connected = FSessionConnected;
  // A failed rollback does not keep the session connected: it is passed on
  // once the session has left.
  std::exception_ptr rollback_failure;
  if (FTransaction != nullptr) {
    // Rolled back while the session still holds its id and locks.
    std::unique_ptr<TKVTTransaction> open = std::move(FTransaction);
    try {
      open->Rollback();
    } catch (...) {
      rollback_failure = std::current_exception();
    }
  }
  // Cleared before leaving, so the session no longer reports itself as attached while the
  // disconnect runs.
  FDatabaseData = nullptr;
  FSessionConnected = false;
  if (connected) {
    data->DisconnectSession(this);
    FSessionID = -1;  // the id is the database's to give to the next session
  } else {
    data->RemoveAttachment();
  }
  // Frees the data only when no connected session or attachment is left on it.
  DatabaseDataList().FreeIfUnused(data);
  // Passed on only after the whole teardown, so a failed rollback still leaves the session
  // detached.
  if (rollback_failure) std::rethrow_exception(rollback_failure);
}

void TKVTLocalSession::CreateDatabase() {
  DatabaseDataListLock lock;
  // Any listed data counts, including one that another session opened.
  if (find_database_data() != nullptr) {
    RaiseKVTError(kErrDatabaseAlreadyOpen, u"Cannot create database. Database is already open");
  }
  // Listed without an attachment, so FreeIfUnused removes it again afterwards and the session ends
  // detached.
  TKVTDatabaseData* data = create_database_data();
  try {
    data->CreateDatabase(this);
  } catch (...) {
    DatabaseDataList().FreeIfUnused(data);
    throw;
  }
  DatabaseDataList().FreeIfUnused(data);
}

void TKVTLocalSession::CloseLocalSessionWithoutDatabase() {
  // The database and its tables are gone: nothing is left to roll back.
  if (FTransaction != nullptr) FTransaction->Abandon();
  FTransaction.reset();
  // Neither RemoveAttachment nor DisconnectSession is called, because the data has already left
  // the list.
  FDatabaseData = nullptr;
  FSessionConnected = false;
}

// ---------------------------------------------------------------------------
// Database-wide queries

void TKVTLocalSession::FlushFileBuffers() { attached(kErrSessionFlushDetached).FlushFileBuffers(); }

// On a detached session this finds or creates the data and keeps an attachment, so later queries
// reuse it.
double TKVTLocalSession::GetFormatVersion() { return attach_and_keep().GetFormatVersion(this); }

std::int32_t TKVTLocalSession::GetTotalPageCount() {
  return attach_and_keep().GetTotalPageCount(this);
}

std::int32_t TKVTLocalSession::GetFreePageCount() {
  return attach_and_keep().GetFreePageCount(this);
}

bool TKVTLocalSession::IsDatabaseEncrypted() {
  // Attaches only for this call; a database data created for the check is removed again
  // afterwards.
  return with_transient_attach([this](TKVTDatabaseData& d) { return d.IsDatabaseEncrypted(this); });
}

bool TKVTLocalSession::IsDatabaseEncryptedByPassword() {
  return with_transient_attach(
      [this](TKVTDatabaseData& d) { return d.IsDatabaseEncryptedByPassword(this); });
}

bool TKVTLocalSession::IsCryptoParamsValid() {
  return with_transient_attach([this](TKVTDatabaseData& d) { return d.IsCryptoParamsValid(this); });
}

void TKVTLocalSession::MakeExeDatabase(std::u16string_view ExeFileName,
                                       std::u16string_view ExeDatabaseFileName) {
  // Captures by reference; the string views are used only during the call.
  with_transient_attach([&](TKVTDatabaseData& d) {
    d.MakeExeDatabase(this, ExeFileName, ExeDatabaseFileName);
  });
}

void TKVTLocalSession::RemoveDatabaseFromExe() {
  with_transient_attach([this](TKVTDatabaseData& d) { d.RemoveDatabaseFromExe(this); });
}

bool TKVTLocalSession::IsKuvetraDatabaseFile() {
  return with_transient_attach(
      [this](TKVTDatabaseData& d) { return d.IsKuvetraDatabaseFile(this); });
}

bool TKVTLocalSession::GetDatabaseExists() {
  // The in-memory case looks only at the list under its lock; the disk case checks the file
  // without attaching, so no database data is created.
  if (FInMemory) {
    DatabaseDataListLock lock;
    return find_database_data() != nullptr;
  }
  return FileExistsEx(FDatabaseFileName, FDatabaseFileNameUnicode);
}

void TKVTLocalSession::GetTablesList(TKVTWideStringList& List) {
  // Detached: the list is left unchanged and nothing attaches.
  if (FDatabaseData != nullptr) FDatabaseData->GetTablesList(this, List);
}

TKVTTableInfoArray TKVTLocalSession::GetTablesInfo(bool SortByTableName) {
  // Detached: an empty array, with no attach.
  if (FDatabaseData == nullptr) return {};
  return FDatabaseData->GetTablesInfo(SortByTableName);
}

TKVTTableState TKVTLocalSession::GetTableState(std::u16string_view TableName) {
  if (FDatabaseData == nullptr) return {};
  return FDatabaseData->GetTableState(TableName);
}

bool TKVTLocalSession::TableExists(std::u16string_view TableName) {
  // Attaches and keeps the attachment, like the page-count queries.
  return attach_and_keep().TableExists(this, TableName);
}

void TKVTLocalSession::LoadDatabaseFromStream(TKVTStream& Stream) {
  attach_and_keep().LoadDatabaseFromStream(this, Stream);
}

void TKVTLocalSession::SaveDatabaseToStream(TKVTStream& Stream,
                                            TKVTCompressionAlgorithm CompressionAlgorithm,
                                            std::uint8_t CompressionMode,
                                            std::int32_t BlockSize) {
  attach_and_keep().SaveDatabaseToStream(this, Stream, CompressionAlgorithm, CompressionMode,
                                         BlockSize);
}

// ---------------------------------------------------------------------------
// Transactions

void TKVTLocalSession::StartTransaction() {
  // The checks run in a fixed order: detached (10813), already started (10814), then the temporary
  // database (10831) under the list lock.
  TKVTDatabaseData& data = attached(kErrStartTransactionDetached);
  if (FTransaction != nullptr) {
    RaiseKVTError(kErrTransactionAlreadyStarted, u"Transaction already started in database '%s'",
                  {data.FDatabaseName});
  }
  DatabaseDataListLock lock;
  // The temporary database by its flag, and by its name as well.
  if (data.FTemporary || data.FDatabaseName == "TEMP") {
    RaiseKVTError(kErrTransactionNotOnDisk,
                  u"Cannot start transaction. Only disk databases are allowed for this");
  }
  FTransaction = std::make_unique<TKVTTransaction>(this, &data);
  // Counted only after the transaction has been built successfully.
  ++FTransactionsStarted;
}

void TKVTLocalSession::Commit(bool FlushFileBuffers) {
  TKVTDatabaseData& data = attached(kErrCommitDetached);
  if (FTransaction == nullptr) {
    RaiseKVTError(kErrCommitNoTransaction, u"Transaction is not started in database '%s'",
                  {data.FDatabaseName});
  }
  // Cleared first so that a flush error from an earlier commit is never reported for this one.
  FLastCommitFlushError.clear();
  // A commit that raises has rolled back and finished the transaction; the
  // session keeps it until Rollback.
  FTransaction->Commit(FlushFileBuffers);
  // Read before the reset, because the error text belongs to the transaction.
  FLastCommitFlushError = FTransaction->FlushError();
  FTransaction.reset();
  ++FTransactionsCommitted;
}

void TKVTLocalSession::Rollback() {
  TKVTDatabaseData& data = attached(kErrRollbackDetached);
  if (FTransaction == nullptr) {
    RaiseKVTError(kErrRollbackNoTransaction, u"Transaction is not started in database '%s'",
                  {data.FDatabaseName});
  }
  // Taken out of FTransaction before Rollback runs, so the transaction ends even when Rollback
  // throws.
  std::unique_ptr<TKVTTransaction> open = std::move(FTransaction);
  open->Rollback();
}

bool TKVTLocalSession::IsTableDataInTransaction(const TKVTAdvancedTableData* TableData) {
  // A finished transaction, left behind by a failed commit, reports no table as being in it.
  return FTransaction != nullptr && !FTransaction->IsFinished() &&
         FTransaction->ContainsTableData(TableData);
}

bool TKVTLocalSession::AddTableData(TKVTAdvancedTableData* TableData) {
  // With no transaction open, the table works outside any transaction.
  if (FTransaction == nullptr) return false;
  if (FTransaction->IsFinished()) {
    // A failed commit has rolled everything back; work done now would
    // belong to no transaction.
    RaiseKVTError(kErrTransactionNeedsRollback,
                  u"The transaction in database '%s' has failed and was rolled back. Call "
                  u"Rollback before using its tables",
                  {FDatabaseData != nullptr ? FDatabaseData->FDatabaseName : std::string()});
  }
  return FTransaction->AddTableData(TableData);
}

void TKVTLocalSession::MarkTransactionFailed() {
  // Does nothing when no transaction is open.
  if (FTransaction != nullptr) FTransaction->MarkFailed();
}

void TKVTLocalSession::RemoveAllLocks() {
  // Locks are removed by this session's id.
  if (FDatabaseData != nullptr) FDatabaseData->RemoveAllLocks(FSessionID);
}

void TKVTLocalSession::ClearCache() {
  if (FDatabaseData != nullptr) FDatabaseData->ClearCache();
}

std::u16string TKVTLocalSession::GetTableComment(std::u16string_view TableName) {
  if (FDatabaseData == nullptr) return {};
  return FDatabaseData->GetTableComment(TableName);
}

void TKVTLocalSession::SetTableComment(std::u16string_view TableName,
                                       std::u16string_view Comment) {
  attached(kErrSessionSetCommentDetached).SetTableComment(TableName, Comment);
}

// ---------------------------------------------------------------------------
// Stored functions

void TKVTLocalSession::CreateStoredFunction(std::u16string_view SQLScript) {
  attached(kErrCreateStoredFunctionDetached).CreateStoredFunction(this, SQLScript);
}

void TKVTLocalSession::CreateStoredFunction(TKVTStoredFunctionPtr StoredFunction,
                                            std::u16string_view SQLScript) {
  attached(kErrCreateStoredFunctionObjectDetached)
      .CreateStoredFunction(std::move(StoredFunction), SQLScript);
}

void TKVTLocalSession::ParseStoredFunction(TKVTLexer& Lexer, TToken& Token,
                                           TKVTStoredFunctionPtr& StoredFunction,
                                           std::u16string& SQLScript) {
  // Cleared before the attached check, so SQLScript is empty even when the detached error is
  // raised.
  SQLScript.clear();
  attached(kErrParseStoredFunctionDetached)
      .ParseStoredFunction(this, Lexer, Token, StoredFunction, SQLScript);
}

void TKVTLocalSession::DropStoredFunction(std::u16string_view FunctionName) {
  attached(kErrDropStoredFunctionDetached).DropStoredFunction(this, FunctionName);
}

void TKVTLocalSession::AlterStoredFunction(std::u16string_view FunctionName,
                                           std::u16string_view NewSQLScript) {
  attached(kErrAlterStoredFunctionDetached).AlterStoredFunction(this, FunctionName, NewSQLScript);
}

void TKVTLocalSession::AlterStoredFunctionRename(std::u16string_view FunctionName,
                                                 std::u16string_view NewFunctionName) {
  attached(kErrRenameStoredFunctionDetached)
      .AlterStoredFunctionRename(this, FunctionName, NewFunctionName);
}

bool TKVTLocalSession::ExecuteStoredFunction(std::u16string_view FunctionName,
                                             TKVTVariant& ResultValue, TKVTSQLParams* Params) {
  // The database data takes Params before ResultValue, in the reverse of this method's order.
  return attached(kErrExecuteStoredFunctionDetached)
      .ExecuteStoredFunction(this, FunctionName, Params, ResultValue);
}

std::u16string TKVTLocalSession::FindStoredFunction(std::u16string_view FunctionName) {
  return attached(kErrFindStoredFunctionDetached).FindStoredFunction(FunctionName);
}

TKVTStoredFunction* TKVTLocalSession::GetStoredFunctionByName(std::u16string_view FunctionName) {
  return attached(kErrGetStoredFunctionDetached).GetStoredFunctionByName(FunctionName, this);
}

TKVTStoredFunction* TKVTLocalSession::ParseStoredFunctionParams(
    TKVTLexer& Lexer, TKVTStoredFunction* ParentFunction, TToken& Token,
    std::unique_ptr<TKVTExpressions>& Params) {
  return attached(kErrParseStoredFunctionParamsDetached)
      .ParseStoredFunctionParams(this, Lexer, ParentFunction, Token, Params);
}

void TKVTLocalSession::GetStoredFunctions(std::vector<std::u16string>& FunctionNames,
                                          std::vector<std::u16string>* FunctionSQLScripts,
                                          bool SortNamesByAlphabet) {
  attached(kErrGetStoredFunctionsDetached)
      .GetStoredFunctions(FunctionNames, FunctionSQLScripts, SortNamesByAlphabet);
}

void TKVTLocalSession::GetStoredFunctions(TKVTWideStringList& FunctionNames,
                                          TKVTWideStringList* FunctionSQLScripts,
                                          bool SortNamesByAlphabet) {
  attached(kErrGetStoredFunctionsWideDetached)
      .GetStoredFunctions(FunctionNames, FunctionSQLScripts, SortNamesByAlphabet);
}

void TKVTLocalSession::ExportStoredFunctionsToSQL(std::u16string& SQL) {
  const std::u16string text =
      attached(kErrExportStoredFunctionsDetached).ExportStoredFunctionsToSQL();
  // Example: SQL "A" with text "B" gives "A\r\nB"; an empty SQL gives just "B"; an empty text
  // leaves SQL unchanged.
  if (text.empty()) return;
  if (!SQL.empty()) SQL += u"\r\n";
  SQL += text;
}

// ---------------------------------------------------------------------------
// Views and cursors

namespace {
// Shared by every session; both function pointers stay null until SetViewSqlHooks runs.
TKVTViewSqlHooks view_sql_hooks;
}  // namespace

// A plain copy with no lock, which is why the header asks for it to run once at start.
void SetViewSqlHooks(const TKVTViewSqlHooks& Hooks) noexcept { view_sql_hooks = Hooks; }

void TKVTLocalSession::CreateView(std::u16string_view ViewName,
                                  std::u16string_view SelectStatement,
                                  const TKVTWideStringList* Columns, bool bWithCheckOption,
                                  std::u16string_view Comment) {
  TKVTDatabaseData& data = attached(kErrSessionCreateViewDetached);
  // The detached check runs before the hook check, so a detached session gets 12565 even when no
  // hooks are set.
  if (view_sql_hooks.TablesRead == nullptr) not_supported_yet();
  // The select text is run once: it must be valid, and the tables it reads
  // are kept with the view.
  TKVTWideStringList children;
  // The table names come from the SQL layer's reading of the select text.
  for (const std::u16string& name : view_sql_hooks.TablesRead(*this, SelectStatement))
    children.Add(name, true);
  const TKVTViewDef view(ViewName, SelectStatement, children, Columns, bWithCheckOption, Comment);
  data.CreateView(this, ViewName, view);
}

void TKVTLocalSession::DropView(std::u16string_view ViewName, bool bCascade) {
  attached(kErrSessionDropViewDetached).DropView(this, ViewName, bCascade);
}

TKVTViewDef* TKVTLocalSession::FindView(std::u16string_view ViewName) {
  if (FDatabaseData == nullptr) return nullptr;
  return FDatabaseData->FindView(this, ViewName);
}

std::unique_ptr<TKVTCursor> TKVTLocalSession::CreateCursor(std::u16string_view TableName,
                                                           bool bOpenView) {
  // A view's cursor is the result cursor of its query, which the SQL layer
  // makes (TKVTViewSqlHooks).
  if (bOpenView) {
    // A view is tried first, and only a name with no view falls back to a table cursor. With
    // bOpenView false, the result is always a table cursor, even when a view has that name.
    if (const TKVTViewDef* view = FindView(TableName)) {
      if (view_sql_hooks.OpenView == nullptr) not_supported_yet();
      return view_sql_hooks.OpenView(*this, *view);
    }
  }
  return table_cursor(TableName);
}

std::unique_ptr<TKVTLocalCursor> TKVTLocalSession::table_cursor(std::u16string_view TableName) {
  // The cursor is only set up here, not opened; the caller opens it.
  auto cursor = std::make_unique<TKVTLocalCursor>();
  cursor->FTableName.assign(TableName);
  cursor->FSession = this;
  // A cursor of the temporary database works on temporary tables, which
  // free themselves when their last cursor closes.
  cursor->FTemporary = FTemporary;
  return cursor;
}

}  // namespace kvt

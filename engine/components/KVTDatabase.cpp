/*
 * Connects a database component to a session component and to an engine session, then passes
 * table, view, stored-function and transaction work on to that engine session. The session
 * component is the owner when the owner is one, otherwise the default session; it also holds the
 * list of its databases and is locked while an engine session is built and connected. Open either
 * takes a shared engine session from the session (FAcquiredHandle) or builds one it owns
 * (FOwnHandle), and counts each call in FRefCount under FThreadSyncRefCount. Close runs in a fixed
 * order: notify, disconnect datasets, close components that borrowed this engine session, drop or
 * free the handle, and reset the count.
 */
#include "engine/components/KVTDatabase.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "engine/components/KVTMain.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/component_messages.h"
#include "engine/components/framework/database_error.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/foundation/engine_routines.h"
#include "engine/tables/KVTDatabaseData.h"
#include "engine/tables/KVTLocalSession.h"

namespace kvt {

namespace {

using component_messages::kMsgNotSupported;
using component_messages::kMsgOpenDatabase;
using component_messages::msg;

constexpr std::size_t kMsgDatabaseNameMissing = 128;
constexpr std::size_t kMsgDatabaseOpenError = 129;
constexpr std::size_t kMsgHandleOtherSession = 157;
constexpr std::size_t kMsgDatabaseNotOpened = 400;

// Errors of the platform's exception class: the engine's, the framework's
// and the library's, but not an allocation failure.
template <typename Body, typename OnError>
void catching_engine_errors(Body&& body, OnError&& on_error) {
  // Anything not derived from std::exception passes through untouched, as does an allocation
  // failure.
  try {
    body();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    on_error(e);
  }
}

// An engine Exception gives its own message; any other exception gives its what() text, read as
// UTF-8.
std::u16string exception_text(const std::exception& e) {
  if (const auto* k = dynamic_cast<const Exception*>(&e)) return k->message();
  return utf8_to_utf16(e.what());
}

// Reference count under the component's lock.
}  // namespace

// The free notification lets Notification see the session being removed; the default name is made
// unique by MakeUniqueName, so a fresh component passes ValidateName.
TKVTDatabase::TKVTDatabase(dbf::Component* AOwner) : dbf::Component(AOwner) {
  auto* as_session = dynamic_cast<TKVTSession*>(AOwner);
  FSession = as_session != nullptr ? as_session : &DefaultSession();
  FSession->FreeNotification(this);
  FSessionName = FSession->SessionName();
  FSession->AddDatabase(this);
  FDatabaseName = MakeUniqueName("KuvetraDB_");
  FBackupParams = std::make_unique<TKVTBackupParamsEditor>();
  FLockParamsEditor = std::make_unique<TKVTLockParamsEditor>();
  FOptionsEditor = std::make_unique<TKVTOptionsEditor>();
  FCryptoParamsEditor = std::make_unique<TKVTCryptoParamsEditor>();
}

TKVTDatabase::~TKVTDatabase() {
  // Marked first so SetSessionName, reached while the component is torn down, does not bind a
  // session again.
  SetDestroying();
  try {
    Close();
  } catch (...) {
    // Close only raises from user handlers; the component goes anyway.
  }
  // After Close this only clears a handle Close left behind, for example when a handler threw
  // before the handle was dropped.
  FreeHandle();
  leave_session();
}

void TKVTDatabase::leave_session() noexcept {
  // FSession is cleared before the session is told, so a second call, or a call reached from
  // inside RemoveDatabase, does nothing.
  if (FSession == nullptr) return;
  TKVTSession* s = FSession;
  FSession = nullptr;
  s->RemoveFreeNotification(this);
  s->RemoveDatabase(this);
}

void TKVTDatabase::Notification(dbf::Component* AComponent, dbf::Operation Op) {
  dbf::Component::Notification(AComponent, Op);
  if (Op != dbf::Operation::Remove || AComponent == nullptr || AComponent != FSession) return;
  // The session goes: the database closes and stops referring to it (the
  // default session's name stays, for a session made again under it). The
  // session is past its own destructor: it is only compared.
  const bool was_default = AComponent == GetDefaultSession();
  // Cleared before Close, so Close sends no event to the departing session and
  // close_sharing_components returns at once.
  FSession = nullptr;
  try {
    Close();
  } catch (...) {
  }
  FreeHandle();
  if (!was_default) FSessionName.clear();
}

// ---------------------------------------------------------------------------
// Properties

std::int32_t TKVTDatabase::RefCount() {
  std::lock_guard lock(FThreadSyncRefCount);
  return FRefCount;
}

void TKVTDatabase::SetConnected(bool Value) {
  // Open runs only when not connected, so this path adds at most one to the reference count.
  if (Value == Connected()) return;
  if (Value) {
    Open();
  } else {
    Close();
  }
}

void TKVTDatabase::SetDatabaseName(const std::string& Value) {
  if (Value == FDatabaseName) return;
  // With the check skipped, the name is stored as is: no Close and no clash test against the
  // session.
  if (!FSkipDatabaseNameCheck) {
    if (Connected()) Close();
    CheckInactiveForChange();
    // Raises when another referenced component of the same session already uses the name;
    // FDatabaseName keeps its old value then.
    ValidateName(Value);
  }
  FDatabaseName = Value;
}

void TKVTDatabase::SetInMemory(bool Value) {
  if (Value == FInMemory) return;
  if (Connected()) Close();
  CheckInactiveForChange();
  ValidateName(FDatabaseName);
  // The name check above runs while FInMemory still holds the previous value.
  FInMemory = Value;
}

void TKVTDatabase::SetSessionName(const std::string& Value) {
  CheckInactiveForChange();
  if (Value == FSessionName) return;
  FSessionName = Value;
  // With false, BindSession only moves to a session that already exists under the new name;
  // otherwise FSession stays as it was.
  if (!Destroying()) BindSession(false);
}

void TKVTDatabase::SetKeepConnection(bool Value) {
  if (Value == FKeepConnection) return;
  FKeepConnection = Value;
  // Nothing else holds the connection once it is not kept, so it closes at once.
  if (!Value && RefCount() == 0) Close();
}

void TKVTDatabase::SetDatabaseFileNameAnsi(const std::string& Value) {
  // The two file name forms replace each other: setting one closes on change and always clears the
  // other.
  if (Value != FDatabaseFileName) {
    SetConnected(false);
    FDatabaseFileName = Value;
  }
  FDatabaseFileNameUnicode.clear();
}

void TKVTDatabase::SetDatabaseFileNameUnicode(const std::u16string& Value) {
  if (Value != FDatabaseFileNameUnicode) {
    SetConnected(false);
    FDatabaseFileNameUnicode = Value;
  }
  FDatabaseFileName.clear();
}

void TKVTDatabase::SetCaseInsensitive(bool Value) {
  FCaseInsensitive = Value;
  // Sent to the open engine session and to every registered dataset, so all of them compare the
  // same way.
  if (FHandle != nullptr) FHandle->SetCaseInsensitive(Value);
  for (TKVTDatabaseDataSet* d : FDataSets) d->SetCaseInsensitive(Value);
}

double TKVTDatabase::FormatVersion() {
  // Without an engine session a fixed default is reported.
  return FHandle != nullptr ? FHandle->GetFormatVersion() : 7.0;
}

void TKVTDatabase::SetHandle(TKVTBaseSession* Value) {
  if (Connected()) Close();
  if (Value == nullptr) return;
  CheckDatabaseName();
  BindSession(true);
  // The engine session must belong to this component's session; otherwise this raises and FHandle
  // stays empty.
  if (Value->FSessionHandle != FSession->Handle()) {
    dbf::DatabaseError(msg(kMsgHandleOtherSession), this);
  }
  FHandle = Value;
  FSession->NotifyDatabaseEvent(TKVTDatabaseEvent::dbOpen, this);
  // Marked as borrowed: Close then drops the pointer without freeing what another owner holds.
  FAcquiredHandle = true;
}

// ---------------------------------------------------------------------------
// Checks

void TKVTDatabase::CheckDatabaseName() {
  // A temporary database may have no name.
  if (FDatabaseName.empty() && !FTemporary) dbf::DatabaseError(msg(kMsgDatabaseNameMissing), this);
}

void TKVTDatabase::CheckInactive() {
  if (Connected()) dbf::DatabaseError(std::u16string(msg(kMsgOpenDatabase)) + u" 2", this);
}

void TKVTDatabase::CheckInactiveForChange() {
  if (Connected()) dbf::DatabaseError(std::u16string(msg(kMsgOpenDatabase)) + u" 4", this);
}

void TKVTDatabase::CheckActive() {
  if (!Connected()) dbf::DatabaseError(msg(kMsgDatabaseNotOpened), this);
}

void TKVTDatabase::ValidateName(const std::string& Name) {
  // There is no clash while names are unchecked, the name is empty, or there is no session to
  // search.
  if (FSkipDatabaseNameCheck || Name.empty() || FSession == nullptr) return;
  TKVTDatabase* other = FSession->FindDatabase(Name, FInMemory, FTemporary, nullptr);
  if (other == nullptr || other == this) return;
  if (other->FHandleShared && FHandleShared) return;
  const std::int32_t count = other->RefCount();
  // A component with the same name counts only while it is referenced; both being shared is also
  // allowed.
  if (count == 0) return;
  // The identities: the low 32 bits of the object addresses.
  const auto id = [](const void* p) {
    // On 64-bit builds the upper half of the address is dropped, so two components can show the
    // same value.
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
  };
  std::u16string text = std::u16string(msg(kMsgOpenDatabase)) + u" 3";
  text += u"\r\nTemporary = " + std::u16string(other->FTemporary ? u"True" : u"False");
  text += u"\r\nRefCount = " + format_text(u"%d", {count});
  text += u"\r\nName = " + format_text(u"%s", {Name});
  text += u"\r\nDatabase = " + format_text(u"%.8x", {id(other)});
  text += u"\r\nSelf = " + format_text(u"%.8x", {id(this)});
  dbf::DatabaseError(text, nullptr);
}

// ---------------------------------------------------------------------------
// Engine session and session component

void TKVTDatabase::CreateHandle() {
  // Any handle held before is given up first; an owned one is freed by the reset.
  FHandle = nullptr;
  FOwnHandle.reset();
  auto s = std::make_unique<TKVTLocalSession>();
  s->FInMemory = FInMemory;
  s->FDatabaseName = FDatabaseName;
  s->FSessionName = FSessionName;
  // A temporary database is never in memory; for both kinds the database name takes the file
  // name's place.
  s->FTemporary = FTemporary && !FInMemory;
  s->FDatabaseFileName = FInMemory || FTemporary ? FDatabaseName : FDatabaseFileName;
  s->FDatabaseFileNameUnicode = FDatabaseFileNameUnicode;
  s->FLockParams = FLockParamsEditor->GetLockParams();
  s->FOptions = FOptionsEditor->GetOptions();
  s->FCryptoParams = FCryptoParamsEditor->GetCryptoParams();
  s->FCaseInsensitive = FCaseInsensitive;
  // Without a session component the engine session gets no session handle.
  if (FSession != nullptr) s->FSessionHandle = FSession->FHandle;
  FOwnHandle = std::move(s);
  FHandle = FOwnHandle.get();
  // Built here, so owned: Close will free it rather than just drop it.
  FAcquiredHandle = false;
}

void TKVTDatabase::FreeHandle() noexcept {
  if (FOwnHandle != nullptr) {
    try {
      // Disconnect errors are swallowed, so the function can be noexcept and still release the
      // engine session.
      if (FOwnHandle->GetConnected()) FOwnHandle->SetConnected(false);
    } catch (...) {
      // A failed disconnect cannot keep the engine session: it is freed.
    }
    FOwnHandle.reset();
  }
  FHandle = nullptr;
}

void TKVTDatabase::BindSession(bool Activate) {
  // With Activate, the session is fetched by name from the session list; without it, only an
  // existing one is found and null means no change.
  TKVTSession* found = Activate ? &SessionList().GetSessionByName(FSessionName)
                                : SessionList().FindSession(FSessionName);
  // Moving to another session moves the notification and the database list entry with it.
  if (found != nullptr && found != FSession) {
    if (FSession != nullptr) {
      FSession->RemoveFreeNotification(this);
      FSession->RemoveDatabase(this);
    }
    FSession = found;
    FSession->FreeNotification(this);
    FSession->AddDatabase(this);
    try {
      ValidateName(FDatabaseName);
    } catch (...) {
      // The name clashes in the new session, so it is cleared before the error goes on; the
      // component stays bound to the new session.
      FDatabaseName.clear();
      throw;
    }
  }
  // Even without a switch, an activating call makes sure the session is active.
  if (Activate && FSession != nullptr) FSession->SetActive(true);
}

// ---------------------------------------------------------------------------
// Connection

void TKVTDatabase::Open() {
  // Only the first Open connects and fires the connect events; later calls just add to the
  // reference count.
  if (FHandle == nullptr) {
    if (BeforeConnect) BeforeConnect(this);
    CheckDatabaseName();
    BindSession(true);
    TKVTBaseSession* shared =
        FHandleShared ? FSession->FindSharedHandle(FDatabaseName, FInMemory, FTemporary) : nullptr;
    // A shared engine session of the same name and kind is reused and marked borrowed, with no
    // session lock and no dbOpen event.
    if (shared != nullptr) {
      FHandle = shared;
      FAcquiredHandle = true;
    } else {
      // Each path out of this block, normal or by error, unlocks the session again.
      FSession->LockSession(true);
      std::u16string kept;
      catching_engine_errors([&] { CreateHandle(); },
                             [&](const std::exception& e) {
                               kept = exception_text(e);
                               FOwnHandle.reset();
                               FHandle = nullptr;
                             });
      // Either CreateHandle failed, with its message kept in kept, or no handle was made; both
      // raise the open error.
      if (FHandle == nullptr) {
        FSession->UnlockSession();
        dbf::DatabaseError(std::u16string(msg(kMsgDatabaseOpenError)) + u"\r\n" + kept, this);
      }
      try {
        FHandle->FReadOnly = FReadOnly;
        FHandle->FExclusive = FExclusive;
        FHandle->SetConnected(true);
        // Read back because the engine session may open read-only even when writing was asked for.
        FReadOnly = FHandle->FReadOnly;
      } catch (...) {
        // A failed connect frees the engine session so FHandle is empty and the component stays
        // closed.
        FreeHandle();
        FSession->UnlockSession();
        throw;
      }
      try {
        // The editors now show what the engine session actually used on connecting.
        FOptionsEditor->SetOptions(FHandle->FOptions);
        FCryptoParamsEditor->SetCryptoParams(FHandle->FCryptoParams);
        FSession->NotifyDatabaseEvent(TKVTDatabaseEvent::dbOpen, this);
      } catch (...) {
        FSession->UnlockSession();
        throw;
      }
      FSession->UnlockSession();
    }
    if (AfterConnect) AfterConnect(this);
  }
  std::lock_guard lock(FThreadSyncRefCount);
  // Counted after connecting, so a failed Open leaves the count as it was.
  ++FRefCount;
}

void TKVTDatabase::close_sharing_components() {
  // Only the owner of an engine session closes its borrowers; a borrower closing leaves the others
  // alone.
  if (FSession == nullptr || FHandle == nullptr || FAcquiredHandle) return;
  // A copy: closing changes nothing in the list, but a handler might.
  const std::vector<TKVTDatabase*> all = FSession->FDatabases;
  for (TKVTDatabase* d : all) {
    if (d != this && d->FAcquiredHandle && d->FHandle == FHandle) d->Close();
  }
}

void TKVTDatabase::Close() {
  // Nothing to do when not connected, and no disconnect events fire.
  if (FHandle == nullptr) return;
  if (BeforeDisconnect) BeforeDisconnect(this);
  // Skipped when the session is gone, as after Notification.
  if (FSession != nullptr) FSession->NotifyDatabaseEvent(TKVTDatabaseEvent::dbClose, this);
  // Datasets are disconnected before the engine session they read from goes away.
  CloseDataSets();
  // Components that share this engine session lose it before it is freed.
  close_sharing_components();
  if (FAcquiredHandle) {
    FAcquiredHandle = false;
    FHandle = nullptr;
  } else {
    FreeHandle();
  }
  {
    std::lock_guard lock(FThreadSyncRefCount);
    // Reset to zero whatever number of Open calls came before, so one Close ends every reference.
    FRefCount = 0;
  }
  if (AfterDisconnect) AfterDisconnect(this);
}

void TKVTDatabase::RegisterDataSet(TKVTDatabaseDataSet* DataSet) {
  // A null dataset is ignored; a dataset registered twice is listed twice.
  if (DataSet != nullptr) FDataSets.push_back(DataSet);
}

void TKVTDatabase::RemoveDataset(TKVTDatabaseDataSet* DataSet) {
  const auto it = std::find(FDataSets.begin(), FDataSets.end(), DataSet);
  // Only the first matching entry is removed.
  if (it != FDataSets.end()) FDataSets.erase(it);
}

void TKVTDatabase::CloseDataSets() {
  // Taken from the back; Disconnect normally calls RemoveDataset, which shortens the list.
  while (!FDataSets.empty()) {
    TKVTDatabaseDataSet* last = FDataSets.back();
    last->Disconnect();
    // A dataset that did not unregister is taken off, so this ends.
    if (!FDataSets.empty() && FDataSets.back() == last) FDataSets.pop_back();
  }
}

bool TKVTDatabase::Exists() {
  // Connected means the database exists.
  if (FHandle != nullptr) return true;
  {
    DatabaseDataListLock lock;
    // In-memory databases are looked up by name only, and answer here inside the lock.
    if (FInMemory) return FindDatabaseData(true, false, FDatabaseName, u"") != nullptr;
    const bool open = FTemporary ? FindDatabaseData(false, true, FDatabaseName, u"") != nullptr
                                 : FindDatabaseData(false, false, FDatabaseFileName,
                                                    FDatabaseFileNameUnicode) != nullptr;
    if (open) return true;
  }
  // Not open anywhere: a temporary engine session is built, asked without connecting, and always
  // freed.
  CreateHandle();
  bool exists = false;
  try {
    exists = FHandle->GetDatabaseExists();
  } catch (...) {
    FreeHandle();
    throw;
  }
  FreeHandle();
  return exists;
}

// ---------------------------------------------------------------------------
// Questions that connect for the time of the question

template <typename Call>
auto TKVTDatabase::with_temporary_connection(Call&& call) {
  // Connects for the call and puts the earlier state back on every exit, even when the call
  // throws.
  const bool was = Connected();
  SetConnected(true);
  struct restore {
    TKVTDatabase& d;
    bool was;
    ~restore() {
      try {
        // Errors while restoring are swallowed so the call's own result or error comes through.
        d.SetConnected(was);
      } catch (...) {
      }
    }
  } r{*this, was};
  return call(*FHandle);
}

bool TKVTDatabase::TableExists(std::u16string_view TableName) {
  // An empty name never exists.
  if (TableName.empty()) return false;
  const bool was = Connected();
  bool result = false;
  try {
    SetConnected(true);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    // A database that cannot be connected has no tables, so connection errors other than
    // allocation failure give false.
    return false;
  }
  result = FHandle->TableExists(TableName);
  SetConnected(was);
  return result;
}

void TKVTDatabase::GetTablesList(TKVTWideStringList* List) {
  if (List == nullptr) RaiseNilPointer(kErrGetTablesListNilWide);
  with_temporary_connection([&](TKVTBaseSession& s) { s.GetTablesList(*List); });
}

void TKVTDatabase::GetTablesList(std::vector<std::u16string>* List) {
  if (List == nullptr) RaiseNilPointer(kErrGetTablesListNil);
  TKVTWideStringList list;
  with_temporary_connection([&](TKVTBaseSession& s) { s.GetTablesList(list); });
  // Cleared only after the query worked, so on error the caller's list is left as it was.
  List->clear();
  for (std::int32_t i = 0; i < list.Count(); ++i) List->push_back(list.GetStrings(i));
}

TKVTTableInfoArray TKVTDatabase::GetTablesInfo(bool SortByTableName) {
  return with_temporary_connection(
      [&](TKVTBaseSession& s) { return s.GetTablesInfo(SortByTableName); });
}

TKVTTableState TKVTDatabase::GetTableState(std::u16string_view TableName) {
  return with_temporary_connection(
      [&](TKVTBaseSession& s) { return s.GetTableState(TableName); });
}

std::u16string TKVTDatabase::ExportDatabaseToSQL(bool ExportStructure, bool AddDropTableCommand,
                                                 bool ExportIndexes, bool AddDropIndexCommand,
                                                 bool ExportData, bool ExportBLOBFields,
                                                 bool UseBracketsForNames, bool ExportForeignKeys,
                                                 bool ExportStoredFunctions, bool ExportViews) {
  const bool was = Connected();
  // Opens only when closed and closes again only in that case; an open database keeps its
  // reference count.
  if (!was) Open();
  std::u16string result;
  try {
    result = FHandle->ExportDatabaseToSQL(ExportStructure, AddDropTableCommand, ExportIndexes,
                                          AddDropIndexCommand, ExportData, ExportBLOBFields,
                                          UseBracketsForNames, ExportForeignKeys,
                                          ExportStoredFunctions, ExportViews);
  } catch (...) {
    if (!was) Close();
    throw;
  }
  if (!was) Close();
  return result;
}

// ---------------------------------------------------------------------------
// Forwarded operations

std::u16string TKVTDatabase::GetTableComment(std::u16string_view TableName) {
  // Each forwarding call below raises the not-opened error unless connected, so FHandle is set
  // when used.
  CheckActive();
  return FHandle->GetTableComment(TableName);
}
void TKVTDatabase::SetTableComment(std::u16string_view TableName, std::u16string_view Comment) {
  CheckActive();
  FHandle->SetTableComment(TableName, Comment);
}
void TKVTDatabase::CreateStoredFunction(std::u16string_view SQLScript) {
  CheckActive();
  FHandle->CreateStoredFunction(SQLScript);
}
void TKVTDatabase::DropStoredFunction(std::u16string_view FunctionName) {
  CheckActive();
  FHandle->DropStoredFunction(FunctionName);
}
void TKVTDatabase::AlterStoredFunction(std::u16string_view FunctionName,
                                       std::u16string_view NewSQLScript) {
  CheckActive();
  FHandle->AlterStoredFunction(FunctionName, NewSQLScript);
}
void TKVTDatabase::AlterStoredFunctionRename(std::u16string_view FunctionName,
                                             std::u16string_view NewFunctionName) {
  CheckActive();
  FHandle->AlterStoredFunctionRename(FunctionName, NewFunctionName);
}
bool TKVTDatabase::ExecuteStoredFunction(std::u16string_view FunctionName,
                                         TKVTVariant& ResultValue, TKVTSQLParams* Params) {
  CheckActive();
  return FHandle->ExecuteStoredFunction(FunctionName, ResultValue, Params);
}
std::u16string TKVTDatabase::FindStoredFunction(std::u16string_view FunctionName) {
  CheckActive();
  return FHandle->FindStoredFunction(FunctionName);
}
void TKVTDatabase::GetStoredFunctions(TKVTWideStringList& FunctionNames,
                                      TKVTWideStringList* FunctionSQLScripts,
                                      bool SortNamesByAlphabet) {
  CheckActive();
  FHandle->GetStoredFunctions(FunctionNames, FunctionSQLScripts, SortNamesByAlphabet);
}
void TKVTDatabase::ExportStoredFunctionsToSQL(std::u16string& SQL) {
  CheckActive();
  FHandle->ExportStoredFunctionsToSQL(SQL);
}
void TKVTDatabase::CreateView(std::u16string_view ViewName, std::u16string_view SelectStatement,
                              const TKVTWideStringList* Columns, bool bWithCheckOption,
                              std::u16string_view Comment) {
  CheckActive();
  FHandle->CreateView(ViewName, SelectStatement, Columns, bWithCheckOption, Comment);
}
void TKVTDatabase::DropView(std::u16string_view ViewName, bool bCascade) {
  CheckActive();
  FHandle->DropView(ViewName, bCascade);
}
bool TKVTDatabase::InTransaction() {
  CheckActive();
  return FHandle->GetInTransaction();
}
void TKVTDatabase::StartTransaction() {
  CheckActive();
  FHandle->StartTransaction();
}
void TKVTDatabase::Commit(bool FlushFileBuffers) {
  CheckActive();
  FHandle->Commit(FlushFileBuffers);
}
void TKVTDatabase::Rollback() {
  CheckActive();
  FHandle->Rollback();
}
void TKVTDatabase::FlushFileBuffers() {
  CheckActive();
  FHandle->FlushFileBuffers();
}
void TKVTDatabase::RemoveAllLocks() {
  // These two do nothing when not connected instead of raising.
  if (FHandle != nullptr) FHandle->RemoveAllLocks();
}
void TKVTDatabase::ClearCache() {
  if (FHandle != nullptr) FHandle->ClearCache();
}
void TKVTDatabase::SendMessage(std::string_view /*Text*/) {
  CheckActive();
  // After the active check this always raises a not-supported error.
  dbf::DatabaseError(msg(kMsgNotSupported), nullptr);
}

bool TKVTDatabase::IsStoredFunctionManagerExists() {
  // In-memory databases always have it; file databases need a format version from just under 5.1
  // up.
  return FInMemory || FormatVersion() >= 5.099999999;
}
std::int32_t TKVTDatabase::TotalPageCount() {
  return FHandle != nullptr ? FHandle->GetTotalPageCount() : 0;
}
std::int32_t TKVTDatabase::FreePageCount() {
  return FHandle != nullptr ? FHandle->GetFreePageCount() : 0;
}
std::int32_t TKVTDatabase::UsedPageCount() {
  // Both counts come from the same engine session, so used pages are total minus free.
  return FHandle != nullptr ? TotalPageCount() - FreePageCount() : 0;
}
// Used pages as a percentage of all pages; 200 total and 50 free give 150 / 200 * 100 = 75.
double TKVTDatabase::Density() {
  if (FHandle == nullptr) return 0;
  const std::int32_t total = TotalPageCount();
  // A database with no pages has density 0 rather than a division by zero.
  if (total == 0) return 0;
  return static_cast<double>(total - FreePageCount()) / total * 100.0;
}

template <typename Call>
auto TKVTDatabase::encryption_query(std::int32_t MissingCode, Call&& call) {
  // Raises with the given code when there is no database to ask.
  if (!Exists()) {
    RaiseKVTError(MissingCode, kMessageTable[415], {shown_file_name()});
  }
  CheckDatabaseName();
  BindSession(true);
  FSession->LockSession(true);
  // Without a connection, a temporary engine session is built but never connected, and it is freed
  // on exit.
  const bool temporary = FHandle == nullptr;
  struct undo {
    TKVTDatabase& d;
    bool temporary;
    ~undo() {
      if (temporary) d.FreeHandle();
      // The session is unlocked on every exit, also when the call throws.
      d.FSession->UnlockSession();
    }
  } u{*this, temporary};
  if (temporary) CreateHandle();
  return call(*FHandle);
}

bool TKVTDatabase::IsDatabaseEncrypted() {
  return encryption_query(kErrIsEncryptedNoDatabase,
                          [](TKVTBaseSession& s) { return s.IsDatabaseEncrypted(); });
}
bool TKVTDatabase::IsDatabaseEncryptedByPassword() {
  return encryption_query(kErrIsEncryptedByPasswordNoDatabase,
                          [](TKVTBaseSession& s) { return s.IsDatabaseEncryptedByPassword(); });
}
bool TKVTDatabase::IsCryptoParamsValid() {
  return encryption_query(kErrIsCryptoParamsValidNoDatabase, [this](TKVTBaseSession& s) {
    // The editor's current parameters are put on the engine session first, so what gets checked is
    // what would be used, not what it holds.
    s.FCryptoParams = FCryptoParamsEditor->GetCryptoParams();
    return s.IsCryptoParamsValid();
  });
}

// ---------------------------------------------------------------------------
// Events

void TKVTDatabase::DoBeforeInsertRecord(dbf::Component* Sender, std::u16string_view TableName,
                                        const TKVTFieldValues& FieldValues, bool& Abort) {
  // Reset first, so without a handler the insert goes on; the handler may set it to stop the
  // insert.
  Abort = false;
  if (BeforeInsertRecord) BeforeInsertRecord(Sender, TableName, FieldValues, Abort);
}
void TKVTDatabase::DoAfterInsertRecord(dbf::Component* Sender, std::u16string_view TableName,
                                       const TKVTFieldValues& FieldValues) {
  if (AfterInsertRecord) AfterInsertRecord(Sender, TableName, FieldValues);
}
void TKVTDatabase::DoBeforeUpdateRecord(dbf::Component* Sender, std::u16string_view TableName,
                                        const TKVTFieldValues& OldFieldValues,
                                        const TKVTFieldValues& NewFieldValues, bool& Abort) {
  // As for inserts: only a handler can stop the update.
  Abort = false;
  if (BeforeUpdateRecord) {
    BeforeUpdateRecord(Sender, TableName, OldFieldValues, NewFieldValues, Abort);
  }
}
void TKVTDatabase::DoAfterUpdateRecord(dbf::Component* Sender, std::u16string_view TableName,
                                       const TKVTFieldValues& OldFieldValues,
                                       const TKVTFieldValues& NewFieldValues) {
  if (AfterUpdateRecord) AfterUpdateRecord(Sender, TableName, OldFieldValues, NewFieldValues);
}
void TKVTDatabase::DoBeforeDeleteRecord(dbf::Component* Sender, std::u16string_view TableName,
                                        const TKVTFieldValues& FieldValues, bool& Abort) {
  Abort = false;
  // As for inserts: only a handler can stop the delete.
  if (BeforeDeleteRecord) BeforeDeleteRecord(Sender, TableName, FieldValues, Abort);
}
void TKVTDatabase::DoAfterDeleteRecord(dbf::Component* Sender, std::u16string_view TableName,
                                       const TKVTFieldValues& FieldValues) {
  if (AfterDeleteRecord) AfterDeleteRecord(Sender, TableName, FieldValues);
}
void TKVTDatabase::DoBeforeExecuteSQL(dbf::Component* Sender, bool& Abort) {
  // Without a handler the SQL runs.
  Abort = false;
  if (BeforeExecuteSQL) BeforeExecuteSQL(Sender, Abort);
}
void TKVTDatabase::DoAfterExecuteSQL(dbf::Component* Sender) {
  if (AfterExecuteSQL) AfterExecuteSQL(Sender);
}
void TKVTDatabase::DoProgress(double Progress, TKVTDatabaseOperation Operation, bool& Abort) {
  // Unlike the Before events, Abort is not reset here; it keeps the caller's value unless the
  // handler changes it.
  if (OnProgress) OnProgress(this, Progress, Operation, Abort);
}

}  // namespace kvt

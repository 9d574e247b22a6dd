/*
 * Keeps the state that every session of one database shares and the process-wide list of open
 * databases. TKVTDatabaseData owns its table data and the stored-function catalogue, and keeps a
 * plain list of session pointers. A reader/writer FThreadSync guards the session and table lists.
 * FObjectIdSync guards the object-id sequence, catalogue_sync_ guards the catalogue's one-time
 * creation, and the catalogue's own Lock(true) guards each change to it. TKVTDatabaseDataList
 * holds open database data in FItems and retired ones in FRetired, freeing each once it is unused.
 * FindDatabaseData searches FItems by name CRC, or by file key for disk databases.
 */
#include "engine/tables/KVTDatabaseData.h"

#include <algorithm>
#include <limits>
#include <set>

#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/foundation/code_page.h"
#include "engine/schema/KVTCursor.h"
#include "engine/schema/KVTSession.h"
#include "engine/storage/KVTPageManager.h"
#include "engine/tables/KVTTableData.h"
#include "engine/tables/database_file_key.h"

namespace kvt {

namespace {

// catalogue() fills the four %s in order: class name, 8-bit name, wide name, and "True" or "False"
// for FInMemory.
constexpr std::u16string_view kNoSFMText =
    u"Error - Stored Function Manager is not created. Probably you are using old database format "
    u"(before v.5.10). Try to repair the database file. ClassName = %s, DatabaseName = '%s', "
    u"DatabaseNameUnicode = '%s', InMemory = %s";

// A name as the name CRCs see it: 8-bit names are of the engine code page.
std::u16string wide_name(std::string_view Name) { return engine_code_page().decode(Name); }

// The tables layer is one user of the engine memory manager from start-up
// to exit.
struct memory_manager_user {
  memory_manager_user() { AcquireMemoryManager(); }
  ~memory_manager_user() { ReleaseMemoryManager(); }
};
// A namespace-scope object, so the constructor's acquire runs during this unit's static
// initialization and the release runs during static destruction at exit.
const memory_manager_user g_memory_manager_user;

}  // namespace

// ---------------------------------------------------------------------------
// Construction

TKVTDatabaseData::TKVTDatabaseData()
    : FThreadSync(false, this, "TKVTDatabaseData", ""),
      FObjectIdSync(this, "TKVTDatabaseData", "ObjectIds"),
      FObjectIdSequence(std::make_unique<TKVTSequenceDef>()) {}

// Every table data is destroyed first, under the write lock, and only then the catalogue.
TKVTDatabaseData::~TKVTDatabaseData() {
  FreeAllTableData();
  FStoredFunctionsManager.reset();
}

// ---------------------------------------------------------------------------
// Locking and sessions

// Lock wrapper: read or write chosen at run time and given back by the
// matching Unlock call, which the thread-safety analysis cannot follow.
void TKVTDatabaseData::LockDatabaseData(bool Write) KVT_NO_THREAD_SAFETY_ANALYSIS {
  // Write picks exclusive or shared mode; each call must be paired with exactly one
  // UnlockDatabaseData.
  FThreadSync.Lock(Write);
}
void TKVTDatabaseData::UnlockDatabaseData() KVT_NO_THREAD_SAFETY_ANALYSIS { FThreadSync.Unlock(); }

// Duplicates are not checked: adding the same session twice lists it twice.
void TKVTDatabaseData::AddSession(TKVTBaseSession* Session) {
  WriteLockGuard lock(FThreadSync);
  FSessionList.push_back(Session);
}

// Only the first matching entry is erased; a session not in the list changes nothing.
void TKVTDatabaseData::RemoveSession(TKVTBaseSession* Session) {
  WriteLockGuard lock(FThreadSync);
  const auto it = std::find(FSessionList.begin(), FSessionList.end(), Session);
  if (it != FSessionList.end()) FSessionList.erase(it);
}

std::int32_t TKVTDatabaseData::GetSessionsCount() {
  ReadLockGuard lock(FThreadSync);
  // Counts every entry, including any null entries that GetFreeSessionID skips.
  return static_cast<std::int32_t>(FSessionList.size());
}

// The first id from 1 up that no session has: the ids in use, sorted, and
// the first gap (the same answer as rescanning after every hit, without
// its quadratic cost).
std::int32_t TKVTDatabaseData::GetFreeSessionID() {
  // Example: sessions with ids 1, 2 and 4 give the set {1, 2, 4}, so id goes 1, 2, 3 and 3 is
  // returned. An empty list gives 1, and ids of 0 or below never block anything.
  ReadLockGuard lock(FThreadSync);
  std::set<std::int32_t> used;
  for (const TKVTBaseSession* s : FSessionList) {
    if (s != nullptr) used.insert(s->FSessionID);
  }
  std::int32_t id = 1;
  while (used.count(id) != 0) ++id;
  return id;
}

// Connecting and disconnecting only add to and remove from the session list.
void TKVTDatabaseData::ConnectSession(TKVTBaseSession* Session) { AddSession(Session); }
void TKVTDatabaseData::DisconnectSession(TKVTBaseSession* Session) { RemoveSession(Session); }

// ---------------------------------------------------------------------------
// Table data

TKVTTableData* TKVTDatabaseData::AddTableData(std::unique_ptr<TKVTTableData> TableData) {
  TKVTTableData* added = TableData.get();
  // A null pointer is returned at once, without locking; the returned raw pointer stays valid
  // while the list owns the table.
  if (added == nullptr) return nullptr;
  WriteLockGuard lock(FThreadSync);
  FTableDataList.push_back(std::move(TableData));
  return added;
}

// Ownership goes back to the caller and nothing is destroyed here; a table that is not listed
// gives nullptr.
std::unique_ptr<TKVTTableData> TKVTDatabaseData::RemoveTableData(TKVTTableData* TableData) {
  WriteLockGuard lock(FThreadSync);
  const auto it = std::find_if(FTableDataList.begin(), FTableDataList.end(),
                               [TableData](const auto& t) { return t.get() == TableData; });
  if (it == FTableDataList.end()) return nullptr;
  std::unique_ptr<TKVTTableData> taken = std::move(*it);
  FTableDataList.erase(it);
  return taken;
}

void TKVTDatabaseData::FreeTableData(TKVTTableData* TableData) {
  RemoveTableData(TableData).reset();  // the lock is given back by now
}

void TKVTDatabaseData::FreeTableDataIfUnused(TKVTTableData* TableData) {
  // The lifetime lock is held until return, so it spans both the membership check and the free.
  auto lifetime = LockTableDataLifetime();
  bool listed = false;
  {
    ReadLockGuard lock(FThreadSync);
    // TableData is only compared here, never dereferenced, so a pointer that is not listed is safe
    // to pass in.
    for (const auto& table : FTableDataList) listed = listed || table.get() == TableData;
  }
  // The read lock is released before FreeTableData takes the write lock, and IsUnused is called
  // only for a listed table.
  if (listed && TableData->IsUnused()) FreeTableData(TableData);
}

void TKVTDatabaseData::FreeAllTableData() {
  WriteLockGuard lock(FThreadSync);
  // Each table is moved out of the list before it is destroyed, so the list never holds a
  // destroyed entry; unlike FreeTableData, destruction here runs with the write lock held.
  while (!FTableDataList.empty()) {
    std::unique_ptr<TKVTTableData> table = std::move(FTableDataList.front());
    FTableDataList.erase(FTableDataList.begin());
    table.reset();  // destructors do not throw
  }
}

std::int32_t TKVTDatabaseData::TableDataCount() {
  ReadLockGuard lock(FThreadSync);
  return static_cast<std::int32_t>(FTableDataList.size());
}

void TKVTDatabaseData::RemoveAllLocks(std::int32_t SessionID) {
  // A read lock is enough because the list does not change; each table's RemoveAllSessionLocks
  // does its own locking.
  ReadLockGuard lock(FThreadSync);
  for (const auto& table : FTableDataList) table->RemoveAllSessionLocks(SessionID);
}

void TKVTDatabaseData::ClearCache() {
  // Without a page manager there is nothing to clear.
  if (FPageManager != nullptr) FPageManager->ClearCache();
}

std::int32_t TKVTDatabaseData::GetNewObjectId() {
  WriteLockGuard lock(FObjectIdSync);
  // Values outside the int32 range raise ERangeError instead of being truncated; for example
  // 2147483648 raises.
  const std::int64_t value = FObjectIdSequence->GetNextVal();
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    throw ERangeError();
  }
  return static_cast<std::int32_t>(value);
}

std::int64_t TKVTDatabaseData::LastObjectId() {
  WriteLockGuard lock(FObjectIdSync);
  return FObjectIdSequence->FLastValue;
}

void TKVTDatabaseData::RaiseLastObjectId(std::int64_t Value) {
  WriteLockGuard lock(FObjectIdSync);
  // The value only ever moves up: asking for 10 when FLastValue is 12 leaves 12.
  if (Value > FObjectIdSequence->FLastValue) FObjectIdSequence->FLastValue = Value;
}

void TKVTDatabaseData::InternalGetTablesList(TKVTBaseSession* /*Session*/,
                                             TKVTWideStringList& List) {
  // Takes no lock, so callers must hold FThreadSync, as GetTablesList does.
  for (const auto& table : FTableDataList) List.Add(table->TableName());
}

void TKVTDatabaseData::GetTablesList(TKVTBaseSession* Session, TKVTWideStringList& List) {
  ReadLockGuard lock(FThreadSync);
  InternalGetTablesList(Session, List);
}

TKVTTableInfoArray TKVTDatabaseData::GetTablesInfo(bool SortByTableName) {
  TKVTTableInfoArray result;
  {
    // Snapshots are collected under the read lock, and sorting happens after it is released.
    ReadLockGuard lock(FThreadSync);
    for (const auto& table : FTableDataList) {
      TKVTTableInfo info;
      info.TableName = table->TableName();
      info.Comment = table->FComment;
      info.TableState = table->TableStateRecord();
      info.CreationDate = table->FCreationDate;
      result.push_back(std::move(info));
    }
  }
  if (!result.empty() && SortByTableName) {
    // The bounds are inclusive (three tables sort 0..2), and the empty check keeps the upper bound
    // from being -1.
    SortTableInfoArray(result, 0, static_cast<std::int32_t>(result.size()) - 1);
  }
  return result;
}

TKVTTableState TKVTDatabaseData::GetTableState(std::u16string_view TableName) {
  TKVTTableState state;
  // An empty name gives a default-constructed state without taking the lock.
  if (TableName.empty()) return state;
  const std::uint32_t key = CalcNameCRC(TableName, true);
  ReadLockGuard lock(FThreadSync);
  // The first listed table whose name CRC equals the key is the answer.
  for (const auto& table : FTableDataList) {
    if (table->TableNameCRC() == key) return table->TableStateRecord();
  }
  return state;
}

bool TKVTDatabaseData::TableExists(TKVTBaseSession* /*Session*/, std::u16string_view TableName) {
  if (TableName.empty()) return false;
  const std::uint32_t key = CalcNameCRC(TableName, true);
  ReadLockGuard lock(FThreadSync);
  for (const auto& table : FTableDataList) {
    if (table->TableNameCRC() == key) return true;
  }
  return false;
}

TKVTTableData* TKVTDatabaseData::FindTableData(TKVTCursor& Cursor) {
  ReadLockGuard lock(FThreadSync);
  // An empty list returns before the cursor's name is hashed.
  if (FTableDataList.empty()) return nullptr;
  const std::uint32_t key = CalcNameCRC(Cursor.FTableName, true);
  for (const auto& table : FTableDataList) {
    if (table->TableNameCRC() == key) return table.get();
  }
  return nullptr;
}

// Takes no lock; WithTableDataList calls it with FThreadSync held, and the pointers are borrowed.
std::vector<TKVTTableData*> TKVTDatabaseData::table_data_pointers() {
  std::vector<TKVTTableData*> tables;
  tables.reserve(FTableDataList.size());
  for (const auto& table : FTableDataList) tables.push_back(table.get());
  return tables;
}

// Fn runs with FThreadSync held in the chosen mode, so the list cannot change while Fn sees it;
// the pointers must not be kept after Fn returns.
void TKVTDatabaseData::WithTableDataList(
    const std::function<void(const std::vector<TKVTTableData*>&)>& Fn, bool Write) {
  if (Write) {
    WriteLockGuard lock(FThreadSync);
    Fn(table_data_pointers());
  } else {
    ReadLockGuard lock(FThreadSync);
    Fn(table_data_pointers());
  }
}

TKVTTableData* TKVTDatabaseData::FindTableDataByName(std::u16string_view Name) {
  ReadLockGuard lock(FThreadSync);
  const std::uint32_t key = CalcNameCRC(Name, true);
  for (const auto& table : FTableDataList) {
    if (table->TableNameCRC() == key) return table.get();
  }
  return nullptr;
}

TKVTTableData* TKVTDatabaseData::FindOrCreateTableData(TKVTCursor& Cursor) {
  // The first lookup takes no creation mutex. The second, under FFindOrCreateSync, finds a table
  // data that another thread created in between, so racing callers call CreateTableData only once
  // for it.
  if (TKVTTableData* found = FindTableData(Cursor)) return found;
  std::lock_guard<std::recursive_mutex> guard(FFindOrCreateSync);
  if (TKVTTableData* found = FindTableData(Cursor)) return found;
  return CreateTableData(Cursor);
}

void TKVTDatabaseData::CreateView(TKVTBaseSession* /*Session*/, std::u16string_view /*ViewName*/,
                                  const TKVTViewDef& /*ViewDef*/) {
  // Always raises; views cannot be created at this level.
  RaiseNotSupportedYet(kErrCreateViewNotSupported);
}

void TKVTDatabaseData::DropView(TKVTBaseSession* /*Session*/, std::u16string_view /*ViewName*/,
                                bool /*bCascade*/) {
  // Always raises, like CreateView.
  RaiseNotSupportedYet(kErrDropViewNotSupported);
}

// ---------------------------------------------------------------------------
// Stored functions

namespace {

// Function-local statics are built on first use, so setting the factory during another unit's
// static initialization still finds them constructed.
std::mutex& factory_sync() {
  static std::mutex m;
  return m;
}
TKVTDatabaseData::CatalogueFactory& factory() {
  static TKVTDatabaseData::CatalogueFactory f;
  return f;
}

}  // namespace

// Later EnsureStoredFunctionCatalogue calls use the new factory; catalogues already created stay
// as they are.
void TKVTDatabaseData::SetStoredFunctionCatalogueFactory(CatalogueFactory Factory) {
  std::lock_guard lock(factory_sync());
  factory() = std::move(Factory);
}

std::unique_ptr<TKVTStoredFunctionManager> TKVTDatabaseData::MakeStoredFunctionCatalogue(
    TKVTDatabaseData* Data) {
  // The factory is copied under the mutex and called after the mutex is released, so a concurrent
  // Set does not affect this call; an empty factory gives nullptr.
  CatalogueFactory f;
  {
    std::lock_guard lock(factory_sync());
    f = factory();
  }
  return f ? f(Data) : nullptr;
}

TKVTStoredFunctionManager* TKVTDatabaseData::EnsureStoredFunctionCatalogue() {
  std::lock_guard lock(catalogue_sync_);
  // A catalogue is made only for in-memory, non-temporary databases, at most once, since creation
  // is serialized and checks for null. When the factory returns nullptr, the next call tries
  // again.
  if (FStoredFunctionsManager == nullptr && FInMemory && !FTemporary) {
    FStoredFunctionsManager = MakeStoredFunctionCatalogue(this);
  }
  return FStoredFunctionsManager.get();
}

TKVTStoredFunctionManager& TKVTDatabaseData::catalogue(std::int32_t Code) {
  // Each caller passes its own error code, so the raised error shows which operation found no
  // catalogue.
  if (EnsureStoredFunctionCatalogue() == nullptr) {
    RaiseKVTError(Code, kNoSFMText,
                  {class_name(), FDatabaseName, FDatabaseNameUnicode,
                   FInMemory ? "True" : "False"});
  }
  return *FStoredFunctionsManager;
}

void TKVTDatabaseData::CreateStoredFunction(TKVTBaseSession* Session,
                                            std::u16string_view SQLScript) {
  TKVTStoredFunctionManager& c = catalogue(kErrNoSFMCreate);
  // Parsed before the catalogue's write lock is taken.
  TKVTStoredFunctionPtr parsed = c.ParseDefinitionText(Session, SQLScript, kErrCreateParse);
  // The write lock is given back on both the normal and the throwing path, and the exception is
  // rethrown unchanged.
  c.Lock(true);
  try {
    c.InternalCreateStoredFunction(std::move(parsed), SQLScript);
  } catch (...) {
    c.Unlock(true);
    throw;
  }
  c.Unlock(true);
}

void TKVTDatabaseData::CreateStoredFunction(TKVTStoredFunctionPtr StoredFunction,
                                            std::u16string_view SQLScript) {
  TKVTStoredFunctionManager& c = catalogue(kErrNoSFMCreateObject);
  c.Lock(true);
  try {
    c.InternalCreateStoredFunction(std::move(StoredFunction), SQLScript);
  } catch (...) {
    c.Unlock(true);
    throw;
  }
  c.Unlock(true);
}

void TKVTDatabaseData::ParseStoredFunction(TKVTBaseSession* Session, TKVTLexer& Lexer,
                                           TToken& Token, TKVTStoredFunctionPtr& StoredFunction,
                                           std::u16string& SQLScript) {
  // Cleared first, so SQLScript is empty when the catalogue is missing; StoredFunction is assigned
  // only when the parse returns.
  SQLScript.clear();
  StoredFunction = catalogue(kErrNoSFMParse).ParseStoredFunction(Session, Lexer, Token, SQLScript);
}

namespace {

// Runs Change under the catalogue's write lock, released on every path.
template <typename F>
void under_write_lock(TKVTStoredFunctionManager& c, F&& Change) {
  // This is the same lock, unlock, rethrow pattern as CreateStoredFunction, shared by Drop, Alter
  // and Rename.
  c.Lock(true);
  try {
    Change();
  } catch (...) {
    c.Unlock(true);
    throw;
  }
  c.Unlock(true);
}

}  // namespace

void TKVTDatabaseData::DropStoredFunction(TKVTBaseSession* /*Session*/,
                                          std::u16string_view FunctionName) {
  TKVTStoredFunctionManager& c = catalogue(kErrNoSFMDrop);
  under_write_lock(c, [&] { c.InternalDropStoredFunction(FunctionName); });
}

void TKVTDatabaseData::AlterStoredFunction(TKVTBaseSession* Session,
                                           std::u16string_view FunctionName,
                                           std::u16string_view NewSQLScript) {
  TKVTStoredFunctionManager& c = catalogue(kErrNoSFMAlter);
  // The new text is parsed before the write lock is taken: its body may
  // call functions, whose lookup takes the catalogue's lock.
  TKVTStoredFunctionPtr parsed = c.ParseDefinitionText(Session, NewSQLScript, kErrAlterParse);
  under_write_lock(c, [&] {
    c.InternalAlterStoredFunction(std::move(parsed), FunctionName, NewSQLScript);
  });
}

void TKVTDatabaseData::AlterStoredFunctionRename(TKVTBaseSession* /*Session*/,
                                                 std::u16string_view FunctionName,
                                                 std::u16string_view NewFunctionName) {
  TKVTStoredFunctionManager& c = catalogue(kErrNoSFMRename);
  under_write_lock(c, [&] { c.InternalAlterStoredFunctionRename(FunctionName, NewFunctionName); });
}

bool TKVTDatabaseData::ExecuteStoredFunction(TKVTBaseSession* Session,
                                             std::u16string_view FunctionName,
                                             TKVTSQLParams* Params, TKVTVariant& ResultValue) {
  return catalogue(kErrNoSFMExecute).ExecuteStoredFunction(Session, FunctionName, ResultValue,
                                                           Params);
}

std::u16string TKVTDatabaseData::FindStoredFunction(std::u16string_view FunctionName) {
  return catalogue(kErrNoSFMFind).FindStoredFunction(FunctionName);
}

TKVTStoredFunction* TKVTDatabaseData::GetStoredFunctionByName(std::u16string_view FunctionName,
                                                              TKVTBaseSession* Session) {
  return catalogue(kErrNoSFMGetByName).GetStoredFunctionByName(FunctionName, Session);
}

TKVTStoredFunction* TKVTDatabaseData::ParseStoredFunctionParams(
    TKVTBaseSession* Session, TKVTLexer& Lexer, TKVTStoredFunction* ParentFunction,
    TToken& Token, std::unique_ptr<TKVTExpressions>& Params) {
  TKVTStoredFunctionManager* c = EnsureStoredFunctionCatalogue();
  // Unlike the other catalogue calls, a missing catalogue gives nullptr here instead of raising.
  if (c == nullptr) return nullptr;
  return c->ParseStoredFunctionParams(Session, Lexer, ParentFunction, Token,
                                                            Params);
}

void TKVTDatabaseData::GetStoredFunctions(std::vector<std::u16string>& FunctionNames,
                                          std::vector<std::u16string>* FunctionSQLScripts,
                                          bool SortNamesByAlphabet) {
  catalogue(kErrNoSFMList).GetStoredFunctions(FunctionNames, FunctionSQLScripts,
                                              SortNamesByAlphabet);
}

void TKVTDatabaseData::GetStoredFunctions(TKVTWideStringList& FunctionNames,
                                          TKVTWideStringList* FunctionSQLScripts,
                                          bool SortNamesByAlphabet) {
  catalogue(kErrNoSFMListWide).GetStoredFunctions(FunctionNames, FunctionSQLScripts,
                                                  SortNamesByAlphabet);
}

std::u16string TKVTDatabaseData::ExportStoredFunctionsToSQL() {
  std::u16string sql;
  catalogue(kErrNoSFMExport).ExportStoredFunctionsToSQL(sql);
  return sql;
}

// ---------------------------------------------------------------------------
// The list of open database data

namespace {

template <typename Items>
auto find_item(Items& List, const TKVTDatabaseData* Data) {
  // Entries are matched by the identity of the owned pointer, not by name.
  return std::find_if(List.begin(), List.end(), [Data](const auto& d) { return d.get() == Data; });
}

}  // namespace

TKVTDatabaseData* TKVTDatabaseDataList::Add(std::unique_ptr<TKVTDatabaseData> Data) {
  TKVTDatabaseData* added = Data.get();
  // Null input returns nullptr without locking, as AddTableData does.
  if (added == nullptr) return nullptr;
  WriteLockGuard lock(FLock);
  FItems.push_back(std::move(Data));
  return added;
}

std::unique_ptr<TKVTDatabaseData> TKVTDatabaseDataList::Remove(TKVTDatabaseData* Data) {
  WriteLockGuard lock(FLock);
  const auto it = find_item(FItems, Data);
  if (it == FItems.end()) return nullptr;
  std::unique_ptr<TKVTDatabaseData> taken = std::move(*it);
  FItems.erase(it);
  return taken;
}

void TKVTDatabaseDataList::FreeIfUnused(TKVTDatabaseData* Data) {
  WriteLockGuard lock(FLock);
  const auto it = find_item(FItems, Data);
  // Data is dereferenced only after it is found in one of the lists. An unknown pointer changes
  // nothing.
  if (it == FItems.end()) {
    const auto retired = find_item(FRetired, Data);
    // A retired database data is freed once it is unused, whether or not FreeWhenUnused is set.
    if (retired == FRetired.end() || !Data->IsUnused()) return;
    std::unique_ptr<TKVTDatabaseData> taken = std::move(*retired);
    FRetired.erase(retired);
    taken.reset();
    return;
  }
  // A listed database data is freed only when FreeWhenUnused and IsUnused both hold.
  if (!Data->FreeWhenUnused() || !Data->IsUnused()) return;
  std::unique_ptr<TKVTDatabaseData> taken = std::move(*it);
  FItems.erase(it);
  taken.reset();  // out of the list before it is destroyed
}

// Once out of FItems, Contains, Count, Items and therefore FindDatabaseData no longer see it. A
// data still in use waits in FRetired for FreeIfUnused or FreeAllRetired.
void TKVTDatabaseDataList::Retire(TKVTDatabaseData* Data) {
  WriteLockGuard lock(FLock);
  const auto it = find_item(FItems, Data);
  if (it == FItems.end()) return;
  std::unique_ptr<TKVTDatabaseData> taken = std::move(*it);
  FItems.erase(it);
  if (taken->IsUnused()) {
    taken.reset();
    return;
  }
  FRetired.push_back(std::move(taken));
}

std::int32_t TKVTDatabaseDataList::RetiredCount() {
  WriteLockGuard lock(FLock);
  return static_cast<std::int32_t>(FRetired.size());
}

// Every retired data is destroyed, last first, without checking IsUnused.
void TKVTDatabaseDataList::FreeAllRetired() {
  WriteLockGuard lock(FLock);
  while (!FRetired.empty()) {
    std::unique_ptr<TKVTDatabaseData> taken = std::move(FRetired.back());
    FRetired.pop_back();
    taken.reset();
  }
}

bool TKVTDatabaseDataList::Contains(const TKVTDatabaseData* Data) {
  WriteLockGuard lock(FLock);
  return find_item(FItems, Data) != FItems.end();
}

std::int32_t TKVTDatabaseDataList::Count() {
  WriteLockGuard lock(FLock);
  return static_cast<std::int32_t>(FItems.size());
}

// Returns a snapshot of borrowed pointers; the list can change once this call returns.
std::vector<TKVTDatabaseData*> TKVTDatabaseDataList::Items() {
  WriteLockGuard lock(FLock);
  std::vector<TKVTDatabaseData*> items;
  items.reserve(FItems.size());
  for (const auto& d : FItems) items.push_back(d.get());
  return items;
}

TKVTDatabaseDataList& DatabaseDataList() {
  // Never destroyed: database data may leave the list from other static
  // destructors at exit.
  static TKVTDatabaseDataList* list = new TKVTDatabaseDataList();
  return *list;
}

TKVTDatabaseData* FindDatabaseData(bool InMemory, bool Temporary, std::string_view DatabaseName,
                                   std::u16string_view DatabaseNameUnicode) {
  // Both flags together match no database data and give nullptr.
  if (InMemory && Temporary) return nullptr;
  const bool disk = !InMemory && !Temporary;
  // Disk databases are searched by their wide name when one is given; every other search uses the
  // 8-bit name decoded with the engine code page.
  const std::u16string searched = disk && !DatabaseNameUnicode.empty()
                                      ? std::u16string(DatabaseNameUnicode)
                                      : wide_name(DatabaseName);
  if (searched.empty()) return nullptr;  // an empty name names no database
  const std::uint32_t key = CalcNameCRC(searched, true);
  // A name's CRC matches only a name that is there.
  const auto named = [key](std::u16string_view name) {
    return !name.empty() && CalcNameCRC(name, true) == key;
  };
  database_file_key file_key;
  // The searched file key is built lazily, only when the first disk-to-disk comparison is reached,
  // so a scan that meets no disk entry never computes it.
  bool file_key_made = false;

  // The list lock is held for the whole scan; Items also takes FLock on its own.
  DatabaseDataListLock lock;
  for (TKVTDatabaseData* d : DatabaseDataList().Items()) {
    if (d == nullptr) continue;
    if (InMemory) {
      // In-memory and temporary searches match only data of the same kind, by 8-bit name.
      if (d->FInMemory && named(wide_name(d->FDatabaseName))) return d;
    } else if (Temporary) {
      if (d->FTemporary && named(wide_name(d->FDatabaseName))) return d;
    } else if (d->FInMemory || d->FTemporary) {
      // A disk search matches in-memory or temporary data by either of their names, so it can
      // return such data when a name is the same.
      if (named(d->FDatabaseNameUnicode) || named(wide_name(d->FDatabaseName))) return d;
    } else {
      if (!file_key_made) {
        file_key = database_file_key_of(searched);
        file_key_made = true;
      }
      // Each disk entry's key comes from its wide name when set, else from its decoded 8-bit name,
      // and is compared to the searched file key.
      const std::u16string own = !d->FDatabaseNameUnicode.empty() ? d->FDatabaseNameUnicode
                                                                   : wide_name(d->FDatabaseName);
      if (same_database_file(database_file_key_of(own), file_key)) return d;
    }
  }
  return nullptr;
}

}  // namespace kvt

/*
 * Adds multi-session locking and transactions to a table. Each read or write operation takes the
 * session's table lock through TableLockScope and runs the base TKVTTableData operation, and each
 * write then publishes its change through apply_change. LockTable takes three things in turn: a
 * lock-manager lock (S or RW outside a transaction, IRW on joining one), a per-table sessions lock
 * that stays held until UnlockTable unless DoNotLockThread is set, and a lock count under
 * FLockSync whose first holder rereads the table state. One session id at a time is held as the
 * transaction writer (FTransactionSessionID, -1 for none). The writer's changes stay in memory
 * with FMUDPending set until Commit writes them in a disk write group or Rollback cancels them.
 * FTransactionMUD tells whether memory holds the writer's version or the stored one, and
 * count_lock reloads when the locking session's role differs.
 */
#include "engine/tables/KVTAdvancedTableData.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <typeinfo>

#include "engine/foundation/KVTExcept.h"
#include "engine/schema/KVTSession.h"
#include "engine/storage/KVTCache.h"
#include "engine/storage/KVTDiskEngine.h"
#include "engine/storage/KVTPage.h"
#include "engine/tables/KVTDatabaseData.h"
#include "engine/tables/KVTLocalSession.h"
#include "engine/tables/KVTRecordBitmap.h"

namespace kvt {

namespace {

// A null session maps to -1, the same value FTransactionSessionID holds when no session writes.
std::int32_t sid_of(TKVTBaseSession* Session) {
  return Session != nullptr ? Session->FSessionID : -1;
}
// A null session counts as outside any transaction.
bool in_transaction(TKVTBaseSession* Session) {
  return Session != nullptr && Session->GetInTransaction();
}
// Text for the InMemory field of the error messages.
const char16_t* true_false(bool v) { return v ? u"True" : u"False"; }
// The transaction host behind Session, or null. A plain local session (every
// lock of a statement in a transaction asks) is told by one type comparison
// instead of a cross-cast through the class hierarchy.
TableTransactionHost* transaction_host(TKVTBaseSession& Session) {
  if (typeid(Session) == typeid(TKVTLocalSession)) return static_cast<TKVTLocalSession*>(&Session);
  return dynamic_cast<TableTransactionHost*>(&Session);
}

// Brings an active record bitmap up to date after a change that is already
// made. The change stands whatever happens here: a bitmap that cannot be
// updated is deactivated, so the next navigation rebuilds it.
template <typename Update>
void refresh_view(TKVTCursor& Cursor, Update&& update) {
  // Only an active bitmap is kept in step. An inactive one is rebuilt anyway, so there is nothing
  // to refresh.
  if (Cursor.FRecordBitmap == nullptr || !Cursor.FRecordBitmap->Active()) return;
  try {
    update();
  } catch (...) {
    Cursor.FRecordBitmap->SetActive(false);
  }
}

// The session's table lock for one operation: taken by the constructor
// (LockTable, which raises ErrorCode when the lock is refused and then
// holds nothing), given back by UnlockTable when the scope ends. The pages
// the operation gives back share one reading of the engine clock as their
// use time (PageUseTimeScope).
class TableLockScope {
 public:
  // The lock is taken in the body, after page_use_times_ is built. If LockTable raises, the
  // destructor does not run, so UnlockTable is never called for a lock that was not taken.
  TableLockScope(TKVTTableData& Table, bool Write, TKVTBaseSession* Session,
                 std::int32_t ErrorCode)
      : table_(Table), write_(Write), session_(Session) {
    table_.LockTable(write_, session_, ErrorCode, false);
  }
  // The destructor body runs before the members are destroyed, so the page use-time scope still
  // encloses the unlock.
  ~TableLockScope() { table_.UnlockTable(write_, session_, false); }
  TableLockScope(const TableLockScope&) = delete;
  TableLockScope& operator=(const TableLockScope&) = delete;

 private:
  PageUseTimeScope page_use_times_;  // first: opened before the lock is taken
  TKVTTableData& table_;
  const bool write_;
  TKVTBaseSession* const session_;
};

}  // namespace

// The three syncs guard separate state. FLockSync guards the lock count and the most-updated
// flags. FSessionsSync is the sessions lock held across an operation. FTransactionSync guards the
// list of registered transaction sessions.
TKVTAdvancedTableData::TKVTAdvancedTableData(TKVTDatabaseData* aDatabaseData,
                                             TKVTPageManager* aPageManager)
    : TKVTTableData(aDatabaseData, aPageManager),
      FLockSync(std::make_unique<TKVTReadWriteThreadSyncBySingleCriticalSection>(
          this, "TKVTAdvancedTableData", "LockSync")),
      FSessionsSync(std::make_unique<TKVTReadWriteThreadSyncBySingleCriticalSection>(
          this, "TKVTAdvancedTableData", "SessionsSync")),
      FTransactionSync(std::make_unique<TKVTReadWriteThreadSyncBySingleCriticalSection>(
          this, "TKVTAdvancedTableData", "TransactionSync")) {}

// Reset in the body, so the lock manager, which was given this table, goes before the syncs and
// the base table part are destroyed.
TKVTAdvancedTableData::~TKVTAdvancedTableData() { FLockManager.reset(); }

// Until this runs, lock_manager() raises kErrTableHasNoLockManager. Every TryTo... wrapper
// therefore raises, and LockTable on a non-exclusive table skips its fast read path.
void TKVTAdvancedTableData::CreateLockManager(EngineClock* clock, LockWaitSleeper* sleeper) {
  FLockManager = std::make_unique<TKVTTableLockManager>(this, false, clock, sleeper);
}

TKVTLockParams TKVTAdvancedTableData::TableLockParams() const {
  // A table without a database gets default lock parameters.
  return FDatabaseData != nullptr ? FDatabaseData->FLockParams : TKVTLockParams{};
}

std::uint32_t TKVTAdvancedTableData::MaxWaitLockTime() const {
  return lock_manager().MaxWaitLockTime();
}

// An atomic snapshot taken without FLockSync; it can change right after it is read.
std::uint32_t TKVTAdvancedTableData::LockCount() { return FLockCount.load(); }

// Decrements by one but never below zero. The compare-exchange reloads v and retries when another
// thread changed the count in between, and a count already at 0 is left as it is.
void TKVTAdvancedTableData::drop_lock_count() noexcept {
  std::uint32_t v = FLockCount.load();
  while (v > 0 && !FLockCount.compare_exchange_weak(v, v - 1)) {
  }
}

// Counts every session registered in FTransactionSessions, readers and the writer alike.
std::uint32_t TKVTAdvancedTableData::TransactionCount() {
  WriteLockGuard lock(*FTransactionSync);
  return static_cast<std::uint32_t>(FTransactionSessions.size());
}

// Read under FLockSync, the lock under which count_lock, CommitWrite and ApplyChanges set it
// together with FMUDState.
bool TKVTAdvancedTableData::MUDLoaded() const {
  WriteLockGuard lock(*FLockSync);
  return FMUDLoaded;
}

bool TKVTAdvancedTableData::TransactionMUD() const {
  WriteLockGuard lock(*FLockSync);
  return FTransactionMUD;
}

// Only bit 0 of TableFailureFlags is touched. For example, flags 6 become 7 when Failed and go
// back to 6 when cleared, and every other bit stays. With Skip set nothing changes.
void TKVTAdvancedTableData::SetTableStateFailureFlag(TKVTTableState& TableState, bool Failed,
                                                     bool Skip) {
  if (Skip) return;
  if (Failed) {
    TableState.TableFailureFlags = static_cast<decltype(TableState.TableFailureFlags)>(
        TableState.TableFailureFlags | 1u);
  } else {
    TableState.TableFailureFlags = static_cast<decltype(TableState.TableFailureFlags)>(
        TableState.TableFailureFlags & ~1u);
  }
}

// ---------------------------------------------------------------------------
// Errors

TKVTTableLockManager& TKVTAdvancedTableData::lock_manager() const {
  // Raises rather than return a reference to nothing. Methods that test FLockManager themselves
  // take their own path without it instead.
  if (FLockManager == nullptr) RaiseNilPointer(kErrTableHasNoLockManager);
  return *FLockManager;
}

// Builds the refused-lock error with the mode text (S, RW or IRW) and the session, then raises it.
void TKVTAdvancedTableData::raise_lock_refused(std::int32_t ErrorCode, std::u16string_view Mode,
                                               std::int32_t SessionID) const {
  RaiseKVTError(ErrorCode,
                u"Error - cannot lock table in '%s' mode, table name = '%s', FInMemory = %s, "
                u"SessionID = %d",
                {Mode, FTableName, true_false(FInMemory), SessionID});
}

// BOF selects which of the two position messages is raised.
void TKVTAdvancedTableData::raise_position(std::int32_t ErrorCode, bool BOF,
                                           std::int32_t SessionID) const {
  RaiseKVTError(ErrorCode,
                BOF ? u"Error in table '%s', inMemory = %s - cursor is on BOF position. "
                      u"SessionID = %d"
                    : u"Error in table '%s', inMemory = %s - cursor is on EOF position. "
                      u"SessionID = %d",
                {FTableName, true_false(FInMemory), SessionID});
}

// The page item number is widened to int32 for the %d slot.
void TKVTAdvancedTableData::raise_no_record(std::int32_t ErrorCode, const TKVTRecordID& RecordID,
                                            std::int32_t SessionID) const {
  RaiseKVTError(ErrorCode,
                u"Error in table '%s', inMemory = %s - record does not exist. ID = (%d, %d), "
                u"SessionID = %d",
                {FTableName, true_false(FInMemory), RecordID.PageNo,
                 static_cast<std::int32_t>(RecordID.PageItemNo), SessionID});
}

// ---------------------------------------------------------------------------
// Lock-manager wrappers

bool TKVTAdvancedTableData::TryToLockTableIS(std::int32_t id) {
  // Only the U wrapper passes a record; every other mode locks the whole table. The S and IRW
  // wrappers take bInTransaction, which LockTable sets to true only when the table joins a
  // transaction.
  return lock_manager().LockTable(id, ltIS, nullptr, false);
}
bool TKVTAdvancedTableData::TryToLockTableS(std::int32_t id, bool bInTransaction) {
  return lock_manager().LockTable(id, ltS, nullptr, bInTransaction);
}
bool TKVTAdvancedTableData::TryToLockTableIRW(std::int32_t id, bool bInTransaction) {
  return lock_manager().LockTable(id, ltIRW, nullptr, bInTransaction);
}
bool TKVTAdvancedTableData::TryToLockTableRW(std::int32_t id) {
  return lock_manager().LockTable(id, ltRW, nullptr, false);
}
bool TKVTAdvancedTableData::TryToLockTableX(std::int32_t id) {
  return lock_manager().LockTable(id, ltX, nullptr, false);
}
bool TKVTAdvancedTableData::TryToLockRecordU(std::int32_t id, const TKVTRecordID& r) {
  return lock_manager().LockTable(id, ltU, &r, false);
}
void TKVTAdvancedTableData::TryToUnlockTableIS(std::int32_t id) { lock_manager().UnlockTable(id, ltIS); }
void TKVTAdvancedTableData::TryToUnlockTableS(std::int32_t id) { lock_manager().UnlockTable(id, ltS); }
void TKVTAdvancedTableData::TryToUnlockTableIRW(std::int32_t id) {
  lock_manager().UnlockTable(id, ltIRW);
}
void TKVTAdvancedTableData::TryToUnlockTableRW(std::int32_t id) { lock_manager().UnlockTable(id, ltRW); }
void TKVTAdvancedTableData::TryToUnlockTableX(std::int32_t id) { lock_manager().UnlockTable(id, ltX); }
// The record is not passed on: the lock manager releases U by session and mode alone.
void TKVTAdvancedTableData::TryToUnlockRecordU(std::int32_t id, const TKVTRecordID&) {
  lock_manager().UnlockTable(id, ltU);
}
bool TKVTAdvancedTableData::TryToLockRWForCommit(std::int32_t id) {
  return lock_manager().TryToLockRWForCommit(id);
}
// Unlike the wrappers, this does nothing without a lock manager instead of raising.
void TKVTAdvancedTableData::RemoveAllSessionLocks(std::int32_t id) {
  if (FLockManager != nullptr) FLockManager->UnlockSessionAll(id);
}

// ---------------------------------------------------------------------------
// Transactions

bool TKVTAdvancedTableData::AddToTransaction(TKVTBaseSession* Session) {
  // Only a session that is a TableTransactionHost can hold tables in a transaction; any other
  // session, or a null one, raises with its class name. The host's result becomes LockTable's
  // Added, which decides whether the lock is counted once or twice.
  auto* host = dynamic_cast<TableTransactionHost*>(Session);
  if (host == nullptr) {
    RaiseKVTError(kErrNotALocalSession, u"Error - not a local session object, classname = %s",
                  {std::string_view(Session != nullptr ? typeid(*Session).name() : "nil")});
  }
  return host->AddTableData(this);
}

// A linear search; every caller holds FTransactionSync.
bool TKVTAdvancedTableData::registered(std::int32_t SessionID) const {
  return std::find(FTransactionSessions.begin(), FTransactionSessions.end(), SessionID) !=
         FTransactionSessions.end();
}

// Called with FTransactionSync held. The writer claim is cleared only when it belongs to this
// session, so a reader's end leaves another session's claim in place.
void TKVTAdvancedTableData::finish_transaction_locked(std::int32_t SessionID) {
  if (FLockManager != nullptr) FLockManager->FinishTransaction(SessionID);
  if (FTransactionSessionID.load() == SessionID) FTransactionSessionID.store(-1);
  std::erase(FTransactionSessions, SessionID);
}

// A session never registered with this table returns at once, so a commit over tables the session
// never locked does nothing here.
void TKVTAdvancedTableData::Commit(std::int32_t aSessionID) {
  if (!InTransactionOf(aSessionID)) return;
  // The whole commit write runs in one disk write group. For other page managers BeginWriteGroup
  // and EndWriteGroup do nothing.
  BeginWriteGroup();
  try {
    CommitWrite(aSessionID);
  } catch (...) {
    EndWriteGroup(true);
    if (dynamic_cast<TKVTDiskPageManager*>(GetPageManager()) != nullptr) {
      // The group was rolled back: memory follows the file.
      CommitUndo();
    } else {
      // What was applied stays: there is no group to roll back.
      FCommitBegun = false;
      FCommitApplied = false;
    }
    throw;
  }
  try {
    EndWriteGroup(false);
  } catch (...) {
    // The group was rolled back: memory follows the file.
    CommitUndo();
    throw;
  }
  // Reached only when the write group ended without error. The session is unregistered and its
  // transaction lock count is given back.
  CommitFinish(aSessionID);
}

bool TKVTAdvancedTableData::InTransactionOf(std::int32_t aSessionID) {
  WriteLockGuard transactions(*FTransactionSync);
  return registered(aSessionID);
}

// Only the writer session writes. A session that only read in the transaction leaves with both
// flags false, so CommitUndo does nothing for it.
void TKVTAdvancedTableData::CommitWrite(std::int32_t aSessionID) {
  FCommitBegun = false;
  FCommitApplied = false;
  if (aSessionID != FTransactionSessionID.load()) return;
  bool writer_version = false;
  {
    WriteLockGuard counts(*FLockSync);
    writer_version = FTransactionMUD;
  }
  // This snapshot is what CommitUndo restores when the stored state cannot be read back.
  FStateBeforeCommit = FTableState;
  FCommitBegun = true;
  // Memory must hold the writer's version before it is saved. When it holds the stored version
  // (FTransactionMUD false) and the table is open, LoadMostUpdatedData is called for this session
  // first.
  if (!writer_version && FIsTableOpened) LoadMostUpdatedData(aSessionID);
  SaveMostUpdatedDataIfPending();
  // The failure flag is saved set before the changes apply and cleared afterwards, so a state
  // saved in between carries bit 0 set.
  SetTableFailureFlag(true);
  IncTableState(ltoCommit);
  SaveTableState();
  ApplyChanges(FTableState.TableState, TKVTDBStateType::dbstTableMetaData,
               FTableState.TableMetaDataState);
  // From here on CommitUndo must also revoke the changes applied to the cache.
  FCommitApplied = true;
  SetTableFailureFlag(false);
  SaveTableState();
  // Memory now matches the committed state, so it holds neither the transaction's version nor a
  // stale one.
  WriteLockGuard counts(*FLockSync);
  FMUDState = FTableState.TableState;
  FMUDLoaded = true;
  FTransactionMUD = false;
}

// Runs after the file holds the commit.
void TKVTAdvancedTableData::CommitFinish(std::int32_t aSessionID) {
  FCommitBegun = false;
  FCommitApplied = false;
  // Pages of a table not held open go back to the parent cache once the transaction ends. A failed
  // export is not an error.
  if (!FInMemory && !FIsTableOpened && FCache != nullptr) {
    try {
      FCache->ExportPagesToParent();
    } catch (...) {
      // The pages stay in the table cache; they are read again later.
    }
  }
  {
    WriteLockGuard transactions(*FTransactionSync);
    finish_transaction_locked(aSessionID);
  }
  // Gives back the extra count LockTable added (Count 2) when the table joined the transaction.
  drop_lock_count();
}

// Marked noexcept because it runs inside Commit's catch blocks, before the first error is
// rethrown.
void TKVTAdvancedTableData::CommitUndo() noexcept {
  if (!FCommitBegun) return;
  FCommitBegun = false;
  // The cache changes are revoked only when ApplyChanges had completed.
  if (FCommitApplied && FCache != nullptr) FCache->RevokeAppliedChanges();
  FCommitApplied = false;
  // The snapshot is set first, so it remains if LoadTableState raises.
  FTableState = FStateBeforeCommit;
  try {
    FTableState = LoadTableState();
  } catch (...) {
    // The state from before the commit, which the file held then.
  }
  // What memory holds of the most-updated data is the transaction's
  // version: the rollback (or the next lock) loads the file's.
  WriteLockGuard counts(*FLockSync);
  FTransactionMUD = true;
}

// The writer is decided under FTransactionSync. Readers of the transaction skip CancelChanges.
void TKVTAdvancedTableData::Rollback(std::int32_t aSessionID) {
  bool writer = false;
  {
    WriteLockGuard transactions(*FTransactionSync);
    if (!registered(aSessionID)) return;
    writer = aSessionID == FTransactionSessionID.load();
  }
  // Read after the registry lock is released; -1 means no session writes.
  const std::int32_t other_writer = FTransactionSessionID.load();
  if (writer) {
    // What the transaction changed in memory goes with its change set.
    FMUDPending.store(false);
    try {
      CancelChanges();
    } catch (...) {
      // Nothing of the transaction reaches storage either way.
    }
  }
  // A reader exports the cache pages only while no other session writes. A writer always exports
  // its own.
  if ((other_writer == -1 || writer) && !FInMemory && !FIsTableOpened && FCache != nullptr) {
    try {
      FCache->ExportPagesToParent();
    } catch (...) {
    }
  }
  {
    WriteLockGuard transactions(*FTransactionSync);
    if (writer) {
      WriteLockGuard counts(*FLockSync);
      FTransactionSessionID.store(-1);
      // Memory still holds the departing writer's version, so LoadMostUpdatedData is called to
      // match it to the stored state.
      if (FTransactionMUD && FIsTableOpened) {
        try {
          LoadMostUpdatedData(aSessionID);
          FTransactionMUD = false;
        } catch (...) {
          // Reloaded at the next lock: FTransactionMUD no longer matches.
        }
      }
    }
    finish_transaction_locked(aSessionID);
  }
  // As in CommitFinish, gives back the count the transaction kept.
  drop_lock_count();
}

// ---------------------------------------------------------------------------
// Table locks

namespace {
// How many tables' sessions locks this thread holds: more than none means
// the table is reached from inside another table's operation (a foreign-key
// check or action, a sub-query filter).
thread_local int t_sessions_syncs_held = 0;
}  // namespace

// The first sessions lock a thread takes waits without limit. Any further one, of any table, takes
// the bounded path. The thread-local count rises only when a lock is actually got.
inline bool TKVTAdvancedTableData::hold_sessions_sync() {
  if (t_sessions_syncs_held != 0) return hold_nested_sessions_sync();
  FSessionsSync->WaitAndLockForWrite();
  ++t_sessions_syncs_held;
  return true;
}
bool TKVTAdvancedTableData::hold_nested_sessions_sync() {
  // A nested access never waits without a time-out: two threads reaching
  // each other's tables from inside their own would hold each other's
  // sessions lock for good. It tries for the lock manager's time-out.
  bool got = FSessionsSync->TryLock();
  // For example, with MaxWaitLockTime 200 the thread tries once, then up to 200 more times with a
  // 1 ms sleep before each try. Without a lock manager it tries only once.
  const std::uint32_t tries = FLockManager != nullptr ? MaxWaitLockTime() : 0;
  for (std::uint32_t i = 0; !got && i < tries; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    got = FSessionsSync->TryLock();
  }
  if (!got) return false;
  ++t_sessions_syncs_held;
  return true;
}
// Must pair with a successful hold_sessions_sync on the same thread, or the thread-local count no
// longer matches the locks held.
inline void TKVTAdvancedTableData::release_sessions_sync() {
  --t_sessions_syncs_held;
  FSessionsSync->Unlock();
}

inline void TKVTAdvancedTableData::lock_for_read(std::int32_t session_id, std::int32_t ErrorCode,
                                          bool DoNotLockThread) {
  // Dereferenced without a check: LockTable calls this only when FLockManager is set.
  TKVTTableLockManager& locks = *FLockManager;
  // fast records which kind of shared lock was taken, and is passed to unlock_shared when the lock
  // is given back on failure.
  const bool fast = locks.TryLockSharedFast(session_id);
  if (!fast && !locks.LockTable(session_id, ltS, nullptr, false)) {
    raise_lock_refused(ErrorCode, u"S", session_id);
  }
  // If the sessions lock cannot be had, the shared lock is given back before raising, so a refusal
  // leaves nothing held.
  if (!hold_sessions_sync()) {
    unlock_shared(locks, session_id, fast);
    raise_lock_refused(ErrorCode, u"S", session_id);
  }
  try {
    count_lock(session_id, 1);
  } catch (...) {
    release_sessions_sync();
    unlock_shared(locks, session_id, fast);
    throw;
  }
  // With DoNotLockThread the sessions lock guarded only the counting. UnlockTable must then also
  // be called with DoNotLockThread.
  if (DoNotLockThread) release_sessions_sync();
}

// Count is 1 per operation, or 2 when the table has just joined a transaction; the extra one stays
// until Commit or Rollback drops it.
inline void TKVTAdvancedTableData::count_lock(std::int32_t session_id, std::uint32_t Count) {
  // Another session's loads below must not drop the transaction writer's
  // newer most-updated data: it is stored first, before FLockSync is taken
  // (storing opens a write group, and a commit takes FLockSync inside its
  // group).
  if (FMUDPending.load(std::memory_order_acquire) && session_id != FTransactionSessionID.load()) {
    SaveMostUpdatedDataIfPending();
  }
  WriteLockGuard counts(*FLockSync);
  // The first holder refreshes. The table state is reread unless the page manager is exclusive,
  // and LoadMostUpdatedData runs when nothing is loaded yet or the state has moved past FMUDState.
  if (FLockCount == 0) {
    TKVTPageManager* pm = GetPageManager();
    if (pm != nullptr && !pm->Exclusive()) FTableState = LoadTableState();
    if (!FMUDLoaded || FTableState.TableState != FMUDState) {
      LoadMostUpdatedData(session_id);
      FMUDLoaded = true;
      FMUDState = FTableState.TableState;
    }
    // Records which version memory now holds: the writer's or the stored one.
    FTransactionMUD = session_id == FTransactionSessionID.load();
  }
  FLockCount += Count;
  // Example: memory holds the writer's version (FTransactionMUD true) and a reader locks. writer
  // is false and differs, so LoadMostUpdatedData runs and FTransactionMUD becomes false; the
  // writer's next lock switches it back.
  const bool writer = session_id == FTransactionSessionID.load();
  if (writer != FTransactionMUD) {
    try {
      LoadMostUpdatedData(session_id);
    } catch (...) {
      // Give back what this call counted; the transaction's own count stays.
      drop_lock_count();
      throw;
    }
    FTransactionMUD = writer;
  }
}

// The sessions lock stays held after LockTable unless DoNotLockThread, and
// UnlockTable gives it back (hold_sessions_sync / release_sessions_sync).
void TKVTAdvancedTableData::LockTable(bool bWriteMode, TKVTBaseSession* Session,
                                      std::int32_t ErrorCode, bool DoNotLockThread) {
  // -1 for a null session, the same value as no writer.
  const std::int32_t session_id = sid_of(Session);
  // The usual call of a cursor: a read outside a transaction. Its own path
  // keeps the work per call small.
  if (!bWriteMode && !FExclusive && FLockManager != nullptr &&
      session_id != FTransactionSessionID.load() && !in_transaction(Session)) {
    // A read outside a transaction by a session that is not the writer, with a lock manager
    // present.
    lock_for_read(session_id, ErrorCode, DoNotLockThread);
    return;
  }
  const bool InTrans = in_transaction(Session);
  // An exclusive table takes no lock-manager lock, no sessions lock and no count. Only the
  // transaction registration and the writer claim are kept, and UnlockTable returns at once to
  // match.
  if (FExclusive) {
    if (InTrans) {
      WriteLockGuard transactions(*FTransactionSync);
      if (!registered(session_id)) {
        AddToTransaction(Session);
        FTransactionSessions.push_back(session_id);
      }
      if (bWriteMode) FTransactionSessionID.store(session_id);
    }
    return;
  }

  // taken and took_lock record the one lock give_back may release: RW or S taken outside a
  // transaction. An IRW taken on joining a transaction is left to the transaction's end.
  bool Added = false;
  TKVTLockType taken = ltIS;
  bool took_lock = false;
  const auto give_back = [&] {
    if (took_lock) lock_manager().UnlockTable(session_id, taken);
  };
  // The writer is already registered and holds IRW, so it goes straight to counting.
  if (session_id == FTransactionSessionID.load()) {
    // The transaction's writer: its IRW is held until the transaction ends.
  } else if (InTrans) {
    TableTransactionHost* host = transaction_host(*Session);
    if (host == nullptr) AddToTransaction(Session);  // raises kErrNotALocalSession
    if (!host->IsTableDataInTransaction(this)) {
      // The table joins the transaction only with its IRW lock held, so a
      // refused lock leaves nothing for the transaction's end to undo.
      if (!TryToLockTableIRW(session_id, true)) raise_lock_refused(ErrorCode, u"IRW", session_id);
      try {
        Added = AddToTransaction(Session);
      } catch (...) {
        // The IRW was taken for the transaction, so the lock manager is told that the transaction
        // finished when the table could not join.
        lock_manager().FinishTransaction(session_id);
        throw;
      }
    }
    // A read of a table already in the transaction (a foreign-key check of
    // every inserted row) neither registers nor claims the writer: it
    // takes no turn of the sessions-registry lock.
    if (Added || bWriteMode) {
      WriteLockGuard transactions(*FTransactionSync);
      // The session is registered only when AddToTransaction reports the table as new, and never
      // twice.
      if (Added && !registered(session_id)) FTransactionSessions.push_back(session_id);
      const std::int32_t writer = FTransactionSessionID.load();
      // The first session to write claims the writer role. A second session that wants to write
      // while the claim is held raises kErrAnotherTransactionWrites; reads by other sessions pass.
      if (writer == -1) {
        if (bWriteMode) FTransactionSessionID.store(session_id);
      } else if (writer != session_id && bWriteMode) {
        RaiseKVTError(kErrAnotherTransactionWrites,
                      u"Error in table '%s', inMemory = %s - another transaction already "
                      u"started table writing. FTransactionID = %d, SessionID = %d",
                      {FTableName, true_false(FInMemory), writer, session_id});
      }
    }
  } else if (bWriteMode) {
    // Outside a transaction a write takes RW for the one operation, and UnlockTable gives it back.
    if (!TryToLockTableRW(session_id)) raise_lock_refused(ErrorCode, u"RW", session_id);
    taken = ltRW;
    took_lock = true;
  } else {
    // A read outside a transaction without a lock manager: raises 20330.
    if (!TryToLockTableS(session_id, false)) raise_lock_refused(ErrorCode, u"S", session_id);
    taken = ltS;
    took_lock = true;
  }

  // As in lock_for_read, a failure gives back only the operation's own lock before raising.
  if (!hold_sessions_sync()) {
    give_back();
    raise_lock_refused(ErrorCode, bWriteMode ? u"RW" : u"S", session_id);
  }
  try {
    // For example, a session inserting inside a transaction into a table it had not touched: Added
    // is true and the count rises by 2. UnlockTable drops 1, and Commit or Rollback drops the
    // other.
    count_lock(session_id, Added ? 2 : 1);
  } catch (...) {
    release_sessions_sync();
    give_back();
    throw;
  }
  if (DoNotLockThread) release_sessions_sync();
}

void TKVTAdvancedTableData::UnlockTable(bool bWriteMode, TKVTBaseSession* Session,
                                        bool DoNotLockThread) {
  // Matches LockTable's exclusive path, which counted nothing.
  if (FExclusive) return;
  const std::int32_t session_id = sid_of(Session);
  // Inside a transaction the lock-manager locks stay until the transaction ends. Only the count
  // and the sessions lock are given back here.
  if (FLockManager != nullptr && !in_transaction(Session)) {
    if (bWriteMode) {
      FLockManager->UnlockTable(session_id, ltRW);
    } else {
      unlock_shared(*FLockManager, session_id, true);
    }
  }
  drop_lock_count();
  // DoNotLockThread must equal LockTable's, since in that case the sessions lock was already given
  // back.
  if (!DoNotLockThread) release_sessions_sync();
}

// ---------------------------------------------------------------------------
// Most-updated data and applying changes

// FLockSync is re-entrant: LockTable and Rollback call this with it held.
void TKVTAdvancedTableData::LoadMostUpdatedData(std::int32_t) {
  // In this class this only marks memory as matching the current table state; no data is read
  // here.
  WriteLockGuard counts(*FLockSync);
  FMUDState = FTableState.TableState;
  FMUDLoaded = true;
}

void TKVTAdvancedTableData::ApplyChanges(std::uint32_t State1, TKVTDBStateType StateType2,
                                         std::uint32_t State2) {
  // After the base applies the changes, memory holds the stored version at State1, not a
  // transaction's.
  TKVTTableData::ApplyChanges(State1, StateType2, State2);
  WriteLockGuard counts(*FLockSync);
  FMUDState = State1;
  FMUDLoaded = true;
  FTransactionMUD = false;
}

void TKVTAdvancedTableData::CancelOperationChanges(std::int32_t SessionID) {
  // The writer's changes are not cancelled per operation: they stay for Commit to write or
  // Rollback to cancel.
  if (SessionID == FTransactionSessionID.load()) return;
  if (FCache != nullptr) CancelChanges();
  LoadMostUpdatedData(SessionID);
}

void TKVTAdvancedTableData::BeginWriteGroup() {
  // Only a disk page manager groups writes; other page managers get no group.
  if (auto* disk = dynamic_cast<TKVTDiskPageManager*>(GetPageManager())) disk->BeginGroup();
}

void TKVTAdvancedTableData::EndWriteGroup(bool Failed) {
  auto* disk = dynamic_cast<TKVTDiskPageManager*>(GetPageManager());
  if (disk == nullptr) return;
  if (Failed) {
    // A failed group is marked so that nothing of it is ended as written.
    disk->FailGroup();
  } else {
    // A group that cannot be written is rolled back by EndGroup, whose
    // error passes on: the change did not reach the file.
    disk->EndGroup();
  }
}

// IncState false lets a caller that already counted the operation (SetLastAutoincValue) write
// without counting it twice.
void TKVTAdvancedTableData::write_through(TKVTLastTableOperation Operation, bool IncState) {
  BeginWriteGroup();
  try {
    // The failure flag brackets ApplyChanges here too, each state saved inside the same group.
    if (IncState) IncTableState(Operation);
    SetTableFailureFlag(true);
    SaveTableState();
    ApplyChanges(FTableState.TableState, TKVTDBStateType::dbstNone, 0);
    SetTableFailureFlag(false);
    SaveTableState();
  } catch (...) {
    EndWriteGroup(true);
    throw;
  }
  EndWriteGroup(false);
}

void TKVTAdvancedTableData::SaveMostUpdatedDataIfPending() {
  // Read first: the exchange, a locked write, is only needed when due.
  if (!FMUDPending.load(std::memory_order_acquire) || !FMUDPending.exchange(false)) return;
  try {
    // Saved as the writer session, whichever session triggered the save.
    SaveMostUpdatedData(FTransactionSessionID.load());
  } catch (...) {
    // On failure the flag is set again, so the next caller retries the save.
    FMUDPending.store(true);
    throw;
  }
}

void TKVTAdvancedTableData::apply_change(TKVTBaseSession* Session,
                                         TKVTLastTableOperation Operation) {
  const std::int32_t session_id = sid_of(Session);
  // Outside a transaction the change is saved and written through at once, raising the table
  // state.
  if (!in_transaction(Session)) {
    SaveMostUpdatedData(session_id);
    write_through(Operation, true);
  } else if (session_id == FTransactionSessionID.load()) {
    // Rewriting the whole most-updated data at every change of a bulk
    // transaction would cost more than the change. A release store (no
    // locked exchange per row): no load here depends on a total order with
    // other stores, and the readers load it with acquire order.
    FMUDPending.store(true, std::memory_order_release);
  } else {
    // Any other session in a transaction saves the data at once, with no state increase and no
    // write group.
    SaveMostUpdatedData(session_id);
  }
}

void TKVTAdvancedTableData::fail_after_change(TKVTBaseSession* Session) {
  // The transaction is marked failed first. For the writer CancelOperationChanges then does
  // nothing, so its cache changes stay for Rollback.
  if (in_transaction(Session)) {
    if (auto* host = dynamic_cast<TableTransactionHost*>(Session)) host->MarkTransactionFailed();
  }
  cancel_quietly(sid_of(Session));
}

// A view with CHECK OPTION takes only records it shows itself.
void TKVTAdvancedTableData::check_view_option(TKVTCursor& Cursor, std::int32_t ErrorCode,
                                              std::u16string_view Verb) {
  // Returns without a check when the cursor is not a view with CHECK OPTION.
  if (!Cursor.FIsViewWithCheckOption || IsViewRecordAccepted(Cursor)) return;
  RaiseKVTError(ErrorCode,
                u"Error - cannot %s record in table '%s' from view '%s' with CHECK OPTION. "
                u"Record with such field values does not belong to this view.",
                {Verb, FTableName, Cursor.FViewName});
}

void TKVTAdvancedTableData::cancel_quietly(std::int32_t SessionID) noexcept {
  try {
    CancelOperationChanges(SessionID);
  } catch (...) {
    // The first error is the one the caller sees.
  }
}

// ---------------------------------------------------------------------------
// Reads

bool TKVTAdvancedTableData::FindRecord(TKVTCursor& Cursor, TKVTExpression* SearchExpression,
                                       const TKVTScanSearchCondition* KeyCondition, bool Restart,
                                       bool GoForward, TKVTRecordID* ResultRecordID,
                                       TKVTRecordBitmap* RecordBitmap, bool InternalCall,
                                       bool StopAtFirstFoundRecord) {
  // Internal calls run under a lock their caller already holds, so they skip TableLockScope.
  if (InternalCall) {
    return TKVTTableData::FindRecord(Cursor, SearchExpression, KeyCondition, Restart, GoForward,
                                     ResultRecordID, RecordBitmap, InternalCall,
                                     StopAtFirstFoundRecord);
  }
  // A read lock for the call, released when lock leaves scope, including when the base raises.
  TableLockScope lock(*this, false, Cursor.FSession, kErrLockFindRecord);
  return TKVTTableData::FindRecord(Cursor, SearchExpression, KeyCondition, Restart, GoForward,
                                   ResultRecordID, RecordBitmap, InternalCall,
                                   StopAtFirstFoundRecord);
}

bool TKVTAdvancedTableData::Locate(TKVTCursor& Cursor, TKVTExpression* SearchExpression) {
  TableLockScope lock(*this, false, Cursor.FSession, kErrLockFindRecord);
  return TKVTTableData::Locate(Cursor, SearchExpression);
}

bool TKVTAdvancedTableData::FindKey(TKVTCursor& Cursor, TKVTSearchCondition SearchCondition) {
  TableLockScope lock(*this, false, Cursor.FSession, kErrLockFindRecord);
  return TKVTTableData::FindKey(Cursor, SearchCondition);
}

bool TKVTAdvancedTableData::KeyExists(TKVTCursor& Cursor) {
  TableLockScope lock(*this, false, Cursor.FSession, kErrLockFindRecord);
  return TKVTTableData::KeyExists(Cursor);
}

bool TKVTAdvancedTableData::IsRecordExists(TKVTCursor& Cursor) {
  TableLockScope lock(*this, false, Cursor.FSession, kErrLockIsRecordExists);
  return TKVTTableData::IsRecordExists(Cursor);
}

TKVTGetRecordResult TKVTAdvancedTableData::GetRecordBuffer(TKVTCursor& Cursor,
                                                           TKVTGetRecordMode GetRecordMode) {
  TableLockScope lock(*this, false, Cursor.FSession, kErrLockGetRecordBuffer);
  return TKVTTableData::GetRecordBuffer(Cursor, GetRecordMode);
}

std::optional<TKVTGetRecordResult> TKVTAdvancedTableData::ScanCursorRecords(
    TKVTCursor& Cursor, std::span<const std::uint8_t> Read, TKVTRecordVisitor& Visitor,
    bool Backward, const std::byte* Key, std::int32_t KeyFieldCount) {
  // Returns nullopt without locking for scans not served here: a restricted view, or a key scan
  // that runs backward or uses a cursor with no index (FIndexID -1).
  if (Cursor.IsViewRestricted() || (Key != nullptr && (Backward || Cursor.FIndexID == -1)))
    return std::nullopt;
  TableLockScope lock(*this, false, Cursor.FSession, kErrLockGetRecordBuffer);
  return TKVTTableData::ScanCursorRecords(Cursor, Read, Visitor, Backward, Key, KeyFieldCount);
}

std::int64_t TKVTAdvancedTableData::GetRecordCount(TKVTCursor& Cursor, bool InternalCall) {
  if (InternalCall) return TKVTTableData::GetRecordCount(Cursor, InternalCall);
  TableLockScope lock(*this, false, Cursor.FSession, kErrLockGetRecordCount);
  return TKVTTableData::GetRecordCount(Cursor, InternalCall);
}

void TKVTAdvancedTableData::SetRecNo(TKVTCursor& Cursor, std::int64_t RecNo) {
  TableLockScope lock(*this, false, Cursor.FSession, kErrLockSetRecNo);
  TKVTTableData::SetRecNo(Cursor, RecNo);
}

std::int64_t TKVTAdvancedTableData::GetRecNo(TKVTCursor& Cursor) {
  TableLockScope lock(*this, false, Cursor.FSession, kErrLockGetRecNo);
  return TKVTTableData::GetRecNo(Cursor);
}

std::int64_t TKVTAdvancedTableData::LastAutoincValue(std::int32_t FieldNo,
                                                     TKVTBaseSession* Session) {
  TableLockScope lock(*this, false, Session, kErrLockLastAutoinc);
  // The value comes from the field's sequence, not from the table's records.
  const TKVTFieldDef* field = FFieldManager->FFieldDefs.GetDef(FieldNo);
  return FSequenceManager->GetLastVal(Session, field->FSequenceDefObjectId);
}

void TKVTAdvancedTableData::SetLastAutoincValue(std::int64_t Value, std::int32_t FieldNo,
                                                TKVTCursor& Cursor) {
  TKVTBaseSession* session = Cursor.FSession;
  const std::int32_t session_id = sid_of(session);
  // A write lock, since the sequence value and the table state change.
  TableLockScope lock(*this, true, session, kErrLockSetLastAutoinc);
  try {
    const TKVTFieldDef* field = FFieldManager->FFieldDefs.GetDef(FieldNo);
    FSequenceManager->GetSequenceDef(field->FSequenceDefObjectId)->FLastValue = Value;
    SaveMostUpdatedData(session_id);
    // The state is raised here, so write_through gets IncState false and the state is raised once.
    // Inside a transaction it is raised but only written at commit.
    IncTableState(ltoSetAutoInc);
    if (!in_transaction(session)) write_through(ltoSetAutoInc, false);
  } catch (...) {
    try {
      // Outside a transaction the cache changes are cancelled. Inside one they stay with the
      // transaction, and only the most-updated data is reloaded.
      if (!in_transaction(session) && FCache != nullptr) CancelChanges();
      LoadMostUpdatedData(session_id);
    } catch (...) {
    }
    throw;
  }
}

// ---------------------------------------------------------------------------
// Writes

bool TKVTAdvancedTableData::InsertRecord(TKVTCursor& Cursor) {
  // These checks raise before any lock is taken.
  if (FRecordManager == nullptr) RaiseNilPointer(kErrInsertNoRecordManager);
  if (Cursor.FCurrentRecordBuffer == nullptr) {
    RaiseNilPointer(kErrInsertNoRecordBuffer);
  }
  TKVTBaseSession* session = Cursor.FSession;
  const std::int32_t session_id = sid_of(session);
  TableLockScope lock(*this, true, session, kErrLockInsertRecord);
  // The position before the insert, for the refresh of a shown view; its
  // buffer is made only for that refresh.
  const bool was_first = Cursor.FirstPosition;
  const bool was_last = Cursor.LastPosition;
  const TKVTRecordID was_at = Cursor.CurrentRecordID;

  // For an in-memory table this lists the BLOB fields SetBLOBValuesModified marked as unmodified.
  // RestoreBLOBValuesModified puts them back when the insert does not happen.
  std::vector<std::int32_t> unmarked;
  try {
    if (FInMemory) unmarked = SetBLOBValuesModified(false, Cursor);
    // Autoinc values are filled in unless the cursor set them directly.
    if (!Cursor.FDirectSetAutoInc) {
      FFieldManager->ApplyAutoIncValuesToRecordBuffer(session, Cursor.FCurrentRecordBuffer);
    }
    if (HasRecordChecks()) {
      CheckConstraints(Cursor, session_id, Cursor.FCurrentRecordBuffer, Cursor.FEditRecordBuffer,
                       true, Cursor.CurrentRecordID, false);
    }
    check_view_option(Cursor, kErrInsertCheckOption, u"insert");
  } catch (...) {
    // Nothing was changed yet: the new BLOB values stay the cursor's.
    if (FInMemory) RestoreBLOBValuesModified(false, Cursor, unmarked);
    cancel_quietly(session_id);
    // Marks the cursor as undone after the error.
    Cursor.FErrorCode = kCursorUndoneAfterError;
    throw;
  }

  bool Ok = false;
  bool changed = false;
  try {
    // A false result is no error: the BLOB marks and changes are undone, and false is returned.
    Ok = FRecordManager->AddRecord(Cursor.FCurrentRecordBuffer, Cursor.CurrentRecordID, session_id);
    if (Ok) {
      // From here a failure counts as a change made, so fail_after_change marks the transaction
      // failed.
      changed = true;
      if (FIndexManager != nullptr && FIndexManager->FIndexDefs.Count() > 0) {
        FIndexManager->InsertRecord(Cursor);
      }
      apply_change(session, ltoInsert);
      // Clears both BOF and EOF, so the cursor is on the new record.
      Cursor.FirstPosition = false;
      Cursor.LastPosition = false;
      refresh_view(Cursor, [&] {
        ShowInsertedRecord(Cursor, TKVTCursor::SavedPosition(was_first, was_last, was_at));
      });
    } else {
      if (FInMemory) RestoreBLOBValuesModified(false, Cursor, unmarked);
      CancelOperationChanges(session_id);
    }
  } catch (...) {
    if (FInMemory && !changed) RestoreBLOBValuesModified(false, Cursor, unmarked);
    if (changed) {
      fail_after_change(session);
    } else {
      cancel_quietly(session_id);
    }
    throw;
  }
  return Ok;
}

void TKVTAdvancedTableData::EditRecord(TKVTCursor& Cursor) {
  const std::int32_t session_id = sid_of(Cursor.FSession);
  // The position checks raise before any lock is taken.
  if (Cursor.FirstPosition) raise_position(kErrEditOnBOF, true, session_id);
  if (Cursor.LastPosition) raise_position(kErrEditOnEOF, false, session_id);
  // Outside a transaction the IRW lock is only a probe, taken and released at once, to tell
  // whether another session holds the table in a way that bars writing.
  if (!in_transaction(Cursor.FSession)) {
    if (!TryToLockTableIRW(session_id, false)) {
      RaiseKVTError(kErrEditTableWritten,
                    u"Error - cannot lock table in '%s' mode, table name = '%s', SessionID = %d",
                    {u"IRW", FTableName, session_id});
    }
    TryToUnlockTableIRW(session_id);
  }
  // The U lock on the record outlasts EditRecord. It is held until UpdateRecord succeeds or
  // CancelRecord runs.
  if (!TryToLockRecordU(session_id, Cursor.CurrentRecordID)) {
    RaiseKVTError(kErrEditRecordLocked,
                  u"Error editing record - cannot lock record in '%s' mode. TableName = '%s', "
                  u"InMemory = %s, SessionID = %d, PageNo = %d, PageItemNo = %d",
                  {u"U", FTableName, true_false(FInMemory), session_id,
                   Cursor.CurrentRecordID.PageNo,
                   static_cast<std::int32_t>(Cursor.CurrentRecordID.PageItemNo)});
  }
}

void TKVTAdvancedTableData::CancelRecord(TKVTCursor& Cursor, bool ToInsert) {
  TKVTTableData::CancelRecord(Cursor, ToInsert);
  // Cancelling an insert has no U lock to release.
  if (!ToInsert && FLockManager != nullptr) {
    TryToUnlockRecordU(sid_of(Cursor.FSession), Cursor.CurrentRecordID);
  }
}

bool TKVTAdvancedTableData::UpdateRecord(TKVTCursor& Cursor) {
  TKVTBaseSession* session = Cursor.FSession;
  const std::int32_t session_id = sid_of(session);
  if (Cursor.FirstPosition) raise_position(kErrUpdateOnBOF, true, session_id);
  if (Cursor.LastPosition) raise_position(kErrUpdateOnEOF, false, session_id);
  TableLockScope lock(*this, true, session, kErrLockUpdateRecord);

  TKVTRecordID id = Cursor.CurrentRecordID;
  // The record must still exist for this session, checked under the write lock.
  if (FRecordManager == nullptr || !FRecordManager->IsRecordExists(id, session_id)) {
    raise_no_record(kErrUpdateNoRecord, Cursor.CurrentRecordID, session_id);
  }
  // Found once and used both for the restriction check and for running the actions.
  const bool fk_actions = FConstraintManager != nullptr &&
                          FConstraintManager->FConstraintDefs.ForeignKeysActionsUpdateExists();
  try {
    if (HasRecordChecks()) {
      CheckConstraints(Cursor, session_id, Cursor.FCurrentRecordBuffer, Cursor.FEditRecordBuffer,
                       false, Cursor.CurrentRecordID, false);
    }
    check_view_option(Cursor, kErrUpdateCheckOption, u"update");
    // Referencing rows that refuse the change are found before anything
    // is changed.
    if (fk_actions) CheckForeignKeyRestrictions(Cursor, true);
  } catch (...) {
    cancel_quietly(session_id);
    Cursor.FErrorCode = kCursorUndoneAfterError;
    throw;
  }

  bool Ok = false;
  try {
    // The indexes are updated before the record. Any failure from here on goes through
    // fail_after_change.
    if (FIndexManager != nullptr && FIndexManager->FIndexDefs.Count() > 0) {
      FIndexManager->UpdateRecord(Cursor);
    }
    Ok = FRecordManager->UpdateRecord(Cursor.FCurrentRecordBuffer, Cursor.CurrentRecordID,
                                      session_id);
    if (Ok) {
      // Foreign-key actions run only after the record is updated, under the same lock.
      if (fk_actions) ExecuteForeignKeyActions(Cursor, true);
      if (FInMemory) SetBLOBValuesModified(false, Cursor);
      apply_change(session, ltoUpdate);
      const TKVTRecordID updated = Cursor.CurrentRecordID;
      // U is released only on success. On failure it stays until CancelRecord.
      if (FLockManager != nullptr) TryToUnlockRecordU(session_id, updated);
      refresh_view(Cursor, [&] { RefreshUpdatedRecordVisibility(Cursor); });
    } else {
      // A false result after the indexes have changed is handled as a failure too.
      fail_after_change(session);
    }
  } catch (...) {
    fail_after_change(session);
    throw;
  }
  return Ok;
}

bool TKVTAdvancedTableData::DeleteRecord(TKVTCursor& Cursor) {
  TKVTBaseSession* session = Cursor.FSession;
  const std::int32_t session_id = sid_of(session);
  if (Cursor.FirstPosition) raise_position(kErrDeleteOnBOF, true, session_id);
  if (Cursor.LastPosition) raise_position(kErrDeleteOnEOF, false, session_id);
  if (FRecordManager == nullptr) RaiseNilPointer(kErrDeleteNoRecordManager);
  const TKVTRecordID R = Cursor.CurrentRecordID;
  // U is taken on R before the table lock and released by unlock_u.
  if (!TryToLockRecordU(session_id, R)) {
    RaiseKVTError(kErrDeleteRecordLocked,
                  u"Error editing record - cannot lock record in '%s' mode. TableName = '%s', "
                  u"InMemory = %s, SessionID = %d, PageNo = %d, PageItemNo = %d",
                  {u"U", FTableName, true_false(FInMemory), session_id, R.PageNo,
                   static_cast<std::int32_t>(R.PageItemNo)});
  }
  // Releases U on every exit, normal or raised, after the inner table-lock scope has closed.
  struct UnlockU {
    TKVTAdvancedTableData& t;
    std::int32_t sid;
    TKVTCursor& c;
    ~UnlockU() { t.TryToUnlockRecordU(sid, c.CurrentRecordID); }
  } unlock_u{*this, session_id, Cursor};

  bool Ok = false;
  std::int64_t C = 0;
  {
    // An inner scope, so the table lock is released before U.
    TableLockScope lock(*this, true, session, kErrLockDeleteRecord);
    const bool fk_actions = FConstraintManager != nullptr &&
                            FConstraintManager->FConstraintDefs.ForeignKeysActionsDeleteExists();
    bool changed = false;
    TKVTRecordID N{};
    bool has_next = false;
    try {
      TKVTRecordID probe = R;
      if (!FRecordManager->IsRecordExists(probe, session_id)) {
        raise_no_record(kErrDeleteNoRecord, R, session_id);
      }
      if (fk_actions) CheckForeignKeyRestrictions(Cursor, false);
      // The record the cursor moves to afterwards: the next one, else the
      // prior one, read into a scratch buffer so the cursor's buffer stays.
      {
        // A scratch buffer sized from the record size. The cursor's own buffer pointer and
        // position are swapped out and restored after both tries.
        std::vector<std::byte> scratch(static_cast<std::size_t>(CalcRecordBufferSize()) + 64);
        std::byte* own = Cursor.FCurrentRecordBuffer;
        const bool first = Cursor.FirstPosition, last = Cursor.LastPosition;
        Cursor.FCurrentRecordBuffer = scratch.data();
        try {
          // Next is tried first, then prior. For example, deleting the last record moves to the
          // one before it.
          for (TKVTGetRecordMode mode : {grmNext, grmPrior}) {
            Cursor.CurrentRecordID = R;
            Cursor.FirstPosition = first;
            Cursor.LastPosition = last;
            if (TKVTTableData::GetRecordBuffer(Cursor, mode) == grrOK) {
              N = Cursor.CurrentRecordID;
              has_next = true;
              break;
            }
          }
        } catch (...) {
          // An error while probing means there is no neighbour, not that the delete failed.
          has_next = false;
        }
        Cursor.FCurrentRecordBuffer = own;
        Cursor.CurrentRecordID = R;
        Cursor.FirstPosition = first;
        Cursor.LastPosition = last;
      }
      // changed is set before the index delete, so a failure inside it is handled as a change
      // made.
      if (FIndexManager != nullptr && FIndexManager->FIndexDefs.Count() > 0) {
        changed = true;
        FIndexManager->DeleteRecord(Cursor);
      }
      TKVTRecordID victim = R;
      Ok = FRecordManager->DeleteRecord(victim, session_id);
      if (!Ok) {
        if (changed) {
          fail_after_change(session);
        } else {
          CancelOperationChanges(session_id);
        }
        // The record manager refused. The changes are undone and false is returned as the lock
        // scope closes.
        return false;
      }
      changed = true;
      if (fk_actions) ExecuteForeignKeyActions(Cursor, false);
      apply_change(session, ltoDelete);
      // The deleted record is hidden only in an active bitmap that still shows it.
      if (Cursor.FRecordBitmap != nullptr && Cursor.FRecordBitmap->Active() &&
          Cursor.FRecordBitmap->IsRecordVisible(R)) {
        Cursor.FRecordBitmap->HideRecord(R);
      }
      // The count after the delete decides where the cursor goes.
      C = FRecordManager->GetRecordCount();
    } catch (...) {
      if (changed) {
        fail_after_change(session);
      } else {
        cancel_quietly(session_id);
      }
      throw;
    }
    // For example, with C 5 and a neighbour N the cursor moves to N, and with C 0 it goes to BOF.
    // With C 5 and no neighbour it stays at R.
    if (C > 0 && has_next) {
      Cursor.FirstPosition = false;
      Cursor.LastPosition = false;
      Cursor.CurrentRecordID = N;
    } else if (C == 0) {
      Cursor.FirstPosition = true;
      Cursor.LastPosition = false;
    }
  }
  return Ok;
}

void TKVTAdvancedTableData::DeleteVisibleRecords(TKVTCursor& Cursor) {
  TKVTBaseSession* session = Cursor.FSession;
  const std::int32_t session_id = sid_of(session);
  TableLockScope lock(*this, true, session, kErrLockDeleteVisible);
  // T is the table's record count. V is the number the cursor sees: its active bitmap's count,
  // else T.
  const std::int64_t T = InternalGetRecordCount();
  const std::int64_t V = Cursor.FRecordBitmap != nullptr && Cursor.FRecordBitmap->Active()
                             ? Cursor.FRecordBitmap->GetRecordCount()
                             : T;
  // With nothing visible it returns without change.
  if (V <= 0) return;
  // A bitmap showing more records than the table holds raises.
  if (T < V) {
    RaiseKVTError(kErrDeleteVisibleCount, u"Invalid record count = %d. Limit is %d", {V, T});
  }
  const bool fk_actions = FConstraintManager != nullptr &&
                          FConstraintManager->FConstraintDefs.ForeignKeysActionsDeleteExists();
  try {
    // For example, with T 100 and V 100, no foreign-key delete actions and no view restriction,
    // the whole table and its indexes are emptied in one step. With V 40 the base deletes the
    // visible records.
    if (V < T || fk_actions || Cursor.IsViewRestricted()) {
      TKVTTableData::DeleteVisibleRecords(Cursor);
    } else {
      if (FInMemory) {
        EmptyAllRecords(session_id);
      } else {
        FRecordManager->Empty(session_id);
      }
      EmptyAllIndexes(session_id);
    }
    // One apply_change covers the whole deletion.
    apply_change(session, ltoDelete);
  } catch (...) {
    fail_after_change(session);
    throw;
  }
  // Afterwards the cursor is at BOF.
  Cursor.FirstPosition = true;
  Cursor.LastPosition = false;
}

void TKVTAdvancedTableData::UpdateVisibleRecords(TKVTCursor& Cursor,
                                                 const TKVTWideStringList& FieldNames,
                                                 std::span<const TKVTVariant* const> FieldValues,
                                                 bool SkipFKCheck) {
  TKVTBaseSession* session = Cursor.FSession;
  TableLockScope lock(*this, true, session, kErrLockUpdateVisible);
  try {
    // The base updates each visible record, and one apply_change covers the batch.
    TKVTTableData::UpdateVisibleRecords(Cursor, FieldNames, FieldValues, SkipFKCheck);
    apply_change(session, ltoUpdate);
  } catch (...) {
    fail_after_change(session);
    throw;
  }
}

}  // namespace kvt

#pragma once
// KVTAdvancedTableData: TKVTAdvancedTableData, the table data of a table
// that several sessions share (disk and memory tables; temporary tables do
// without it). Around every record operation it takes the session's table
// lock through its own lock manager (S or RW outside a transaction, IRW
// inside one, U on a record being edited or deleted); it keeps the table's
// transaction state (at most one session's transaction writes the table;
// its changes stay in the table cache until that transaction commits, and
// each table's part of commit and rollback is done here); it keeps the
// most-updated data (what changes with nearly every record operation) in
// the version the working session must see; and outside a transaction it
// writes each change through to storage, with bit 0 of TableFailureFlags
// set while it is being written, as one write group of the page manager.
// Inside a transaction the writer's most-updated data is kept in memory and
// stored in its change set only when it must be: before any session's
// version is loaded over it, before the table's files close, and at the
// commit (SaveMostUpdatedDataIfPending), not at every change.
//
// Transaction states of the table, per session S:
//   free (TransactionSessionID -1)
//     -> S registered (LockTable inside S's transaction, once its IRW lock
//        is granted) -> S writes (its first write sets TransactionSessionID)
//     -> finished (Commit or Rollback of S, once; later calls do nothing).
//
// Foreign-key actions and constraint checks go through the table data's
// slots only when the table has such definitions, so tables without them
// pay nothing for them. A change whose foreign-key actions are refused is
// refused before anything changes (CheckForeignKeyRestrictions); the
// actions run after the row's own change (ExecuteForeignKeyActions).
//
// Ownership: owns its lock manager and lock objects; borrows its database
// data. Thread safety: FSessionsSync is held from LockTable to UnlockTable,
// so one thread at a time works on the records; FTransactionSync guards the
// sessions registered with the table; FLockSync guards the most-updated-data
// state and the lock count's going up (it goes down without it). Lock order FSessionsSync, FTransactionSync,
// FLockSync; lock-manager waits happen before any of them is taken. A
// commit's write group (its page manager's group mutex) comes before
// FLockSync and after FTransactionSync, which the commit takes only
// outside the group.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/foundation/KVTCriticalSection.h"
#include "engine/tables/KVTTableData.h"
#include "engine/tables/KVTTableLockManager.h"

namespace kvt {

class TKVTAdvancedTableData;
class EngineClock;

// Lock refused within the lock time-out ("cannot lock table in '%s' mode").
inline constexpr std::int32_t kErrLockFindRecord = 11894;
inline constexpr std::int32_t kErrLockIsRecordExists = 11895;
inline constexpr std::int32_t kErrLockGetRecordBuffer = 11896;
inline constexpr std::int32_t kErrLockInsertRecord = 11897;
inline constexpr std::int32_t kErrLockDeleteRecord = 11898;
inline constexpr std::int32_t kErrLockUpdateRecord = 11899;
inline constexpr std::int32_t kErrLockDeleteVisible = 11900;
inline constexpr std::int32_t kErrLockUpdateVisible = 11901;
inline constexpr std::int32_t kErrLockGetRecordCount = 11902;
inline constexpr std::int32_t kErrLockSetRecNo = 11903;
inline constexpr std::int32_t kErrLockGetRecNo = 11904;
inline constexpr std::int32_t kErrLockLastAutoinc = 11905;
inline constexpr std::int32_t kErrLockSetLastAutoinc = 11906;
// "Error - not a local session object, classname = %s"
inline constexpr std::int32_t kErrNotALocalSession = 11909;
// "... another transaction already started table writing ..."
inline constexpr std::int32_t kErrAnotherTransactionWrites = 11943;
// "Nil pointer occured"
inline constexpr std::int32_t kErrInsertNoRecordManager = 10531;
inline constexpr std::int32_t kErrInsertNoRecordBuffer = 10532;
inline constexpr std::int32_t kErrDeleteNoRecordManager = 10560;
// Cursor on BOF / EOF.
inline constexpr std::int32_t kErrUpdateOnBOF = 11917;
inline constexpr std::int32_t kErrUpdateOnEOF = 11918;
inline constexpr std::int32_t kErrEditOnBOF = 11919;
inline constexpr std::int32_t kErrEditOnEOF = 11920;
inline constexpr std::int32_t kErrDeleteOnBOF = 11921;
inline constexpr std::int32_t kErrDeleteOnEOF = 11922;
// Record does not exist.
inline constexpr std::int32_t kErrUpdateNoRecord = 11916;
inline constexpr std::int32_t kErrDeleteNoRecord = 11923;
// Edit while another session writes the table (IRW refused).
inline constexpr std::int32_t kErrEditTableWritten = 10552;
// The record's U lock refused: edit / delete.
inline constexpr std::int32_t kErrEditRecordLocked = 10583;
inline constexpr std::int32_t kErrDeleteRecordLocked = 10562;
// View WITH CHECK OPTION: insert / update of a record outside the view.
inline constexpr std::int32_t kErrInsertCheckOption = 12578;
inline constexpr std::int32_t kErrUpdateCheckOption = 12579;
// "Invalid record count = %d. Limit is %d"
inline constexpr std::int32_t kErrDeleteVisibleCount = 11311;
// A lock operation on a table whose storage engine has not created its
// lock manager yet ("Nil pointer occured").
inline constexpr std::int32_t kErrTableHasNoLockManager = 20330;

// What a session's open transaction offers the shared tables it touches.
// Sessions that can hold transactions implement it beside TKVTBaseSession.
class TableTransactionHost {
 public:
  virtual ~TableTransactionHost() = default;
  // Whether TableData is in the open transaction's list.
  virtual bool IsTableDataInTransaction(const TKVTAdvancedTableData* TableData) = 0;
  // Adds TableData to the list; true when it was not there yet.
  virtual bool AddTableData(TKVTAdvancedTableData* TableData) = 0;
  // A change failed after it had altered the table inside the transaction:
  // the transaction must not commit that state (its Commit rolls back and
  // raises).
  virtual void MarkTransactionFailed() = 0;
};

class TKVTAdvancedTableData : public TKVTTableData, public TableLockOwner {
 public:
  // No lock manager yet, no transaction (TransactionSessionID -1), no
  // most-updated data loaded; aPageManager as for the table data.
  TKVTAdvancedTableData(TKVTDatabaseData* aDatabaseData, TKVTPageManager* aPageManager);
  ~TKVTAdvancedTableData() override;

  // The storage engine creates the lock manager after construction (file-
  // server mode off). clock/sleeper: the lock waits' seam (nullptr: the
  // engine clock and sleeping the thread).
  void CreateLockManager(EngineClock* clock = nullptr, LockWaitSleeper* sleeper = nullptr);
  TKVTTableLockManager* LockManager() const noexcept { return FLockManager.get(); }

  // --- overrides of the table data -------------------------------------------------
  // Takes the session's lock (S / RW outside a transaction, IRW inside;
  // none for the transaction's writer or an exclusive table), raising
  // ErrorCode when it is refused, then FSessionsSync (kept until
  // UnlockTable unless DoNotLockThread) and makes the session's version of
  // the most-updated data current. Inside a transaction the table joins the
  // session's transaction only once its IRW lock is held. 11943 when
  // another transaction writes the table, 11909 for a session that cannot
  // hold transactions.
  void LockTable(bool bWriteMode, TKVTBaseSession* Session, std::int32_t ErrorCode,
                 bool DoNotLockThread) override;
  // Releases what LockTable took (a transaction's IRW stays until it ends).
  void UnlockTable(bool bWriteMode, TKVTBaseSession* Session, bool DoNotLockThread) override;
  bool FindRecord(TKVTCursor& Cursor, TKVTExpression* SearchExpression,
                  const TKVTScanSearchCondition* KeyCondition, bool Restart, bool GoForward,
                  TKVTRecordID* ResultRecordID, TKVTRecordBitmap* RecordBitmap, bool InternalCall,
                  bool StopAtFirstFoundRecord) override;
  // The search and the move to the found record under one table lock
  // (11894 when it is refused).
  bool Locate(TKVTCursor& Cursor, TKVTExpression* SearchExpression) override;
  bool FindKey(TKVTCursor& Cursor, TKVTSearchCondition SearchCondition) override;
  bool KeyExists(TKVTCursor& Cursor) override;
  bool IsRecordExists(TKVTCursor& Cursor) override;
  // The base's step under the table lock: raises the lock time-out (11896),
  // errors of reloading the most-updated data and those of the step (a
  // damaged or unreadable page or row).
  TKVTGetRecordResult GetRecordBuffer(TKVTCursor& Cursor, TKVTGetRecordMode GetRecordMode) override;
  // The base's walk under the table lock, taken once for the walk (the
  // same lock and errors as GetRecordBuffer's steps).
  std::optional<TKVTGetRecordResult> ScanCursorRecords(TKVTCursor& Cursor,
                                                       std::span<const std::uint8_t> Read,
                                                       TKVTRecordVisitor& Visitor,
                                                       bool Backward = false,
                                                       const std::byte* Key = nullptr,
                                                       std::int32_t KeyFieldCount = 0) override;
  // Autoincrement values, constraint check (tables with constraints), the
  // row and its indexes, then the write-through outside a transaction. A
  // failed check leaves FErrorCode -8 and the table unchanged.
  bool InsertRecord(TKVTCursor& Cursor) override;
  bool DeleteRecord(TKVTCursor& Cursor) override;
  bool UpdateRecord(TKVTCursor& Cursor) override;
  // 11919 / 11920 on BOF / EOF; outside a transaction 10552 while another
  // session writes the table; 10583 when the record's U lock is refused.
  // The U lock stays until UpdateRecord succeeds or CancelRecord.
  void EditRecord(TKVTCursor& Cursor) override;
  void CancelRecord(TKVTCursor& Cursor, bool ToInsert) override;
  void DeleteVisibleRecords(TKVTCursor& Cursor) override;
  void UpdateVisibleRecords(TKVTCursor& Cursor, const TKVTWideStringList& FieldNames,
                            std::span<const TKVTVariant* const> FieldValues,
                            bool SkipFKCheck) override;
  std::int64_t GetRecordCount(TKVTCursor& Cursor, bool InternalCall) override;
  void SetRecNo(TKVTCursor& Cursor, std::int64_t RecNo) override;
  std::int64_t GetRecNo(TKVTCursor& Cursor) override;
  // The session's last value of the field's sequence (table field number).
  std::int64_t LastAutoincValue(std::int32_t FieldNo, TKVTBaseSession* Session) override;
  void SetLastAutoincValue(std::int64_t Value, std::int32_t FieldNo, TKVTCursor& Cursor) override;
  // The inherited write, then the most-updated data counts as current.
  void ApplyChanges(std::uint32_t State1, TKVTDBStateType StateType2,
                    std::uint32_t State2) override;
  void RemoveAllSessionLocks(std::int32_t aSessionID) override;

  // --- its own virtual operations ----------------------------------------------------
  // Makes SessionID's version of the most-updated data current. Base: the
  // loaded state becomes the table's.
  virtual void LoadMostUpdatedData(std::int32_t SessionID);
  // Stores it in the table cache. Base: nothing.
  virtual void SaveMostUpdatedData(std::int32_t /*SessionID*/) {}
  // Stores the transaction writer's most-updated data when changes since
  // its last store are only in memory; errors pass on and it stays due.
  void SaveMostUpdatedDataIfPending();
  // Removes every record at once (memory tables).
  virtual void EmptyAllRecords(std::int32_t SessionID) = 0;

  // --- lock-manager wrappers ----------------------------------------------------------
  // The requests may wait: never while this table data's own locks are held.
  bool TryToLockTableIS(std::int32_t aSessionID) KVT_EXCLUDES(*FTransactionSync, *FLockSync);
  bool TryToLockTableS(std::int32_t aSessionID, bool bInTransaction)
      KVT_EXCLUDES(*FTransactionSync, *FLockSync);
  bool TryToLockTableIRW(std::int32_t aSessionID, bool bInTransaction)
      KVT_EXCLUDES(*FTransactionSync, *FLockSync);
  bool TryToLockTableRW(std::int32_t aSessionID) KVT_EXCLUDES(*FTransactionSync, *FLockSync);
  bool TryToLockTableX(std::int32_t aSessionID) KVT_EXCLUDES(*FTransactionSync, *FLockSync);
  bool TryToLockRecordU(std::int32_t aSessionID, const TKVTRecordID& aRecordID)
      KVT_EXCLUDES(*FTransactionSync, *FLockSync);
  void TryToUnlockTableIS(std::int32_t aSessionID);
  void TryToUnlockTableS(std::int32_t aSessionID);
  void TryToUnlockTableIRW(std::int32_t aSessionID);
  void TryToUnlockTableRW(std::int32_t aSessionID);
  void TryToUnlockTableX(std::int32_t aSessionID);
  void TryToUnlockRecordU(std::int32_t aSessionID, const TKVTRecordID& aRecordID);
  bool TryToLockRWForCommit(std::int32_t SessionID);

  // --- the table's part of a transaction's end ---------------------------------------
  // Writes the session's changes (when it wrote the table) with the failure
  // flag set around them, then ends the session's transaction here. Once
  // per session and transaction: a session not registered with the table
  // (never joined, or already finished) changes nothing. An error of the
  // write leaves the session registered, so its Rollback can still end it.
  // Virtual so in-memory tables can settle their row undo log (rows live
  // outside the table cache).
  virtual void Commit(std::int32_t aSessionID);
  // The same in steps, for a transaction that writes all its tables in one
  // write group of their page manager. Before the group: whether the session
  // is registered with the table (only such a table takes the steps below).
  // Inside the group: CommitWrite writes the session's changes when it
  // wrote the table. Once the group is committed: CommitFinish ends the
  // session's transaction here. When the group failed and was rolled back:
  // CommitUndo puts what memory holds of the table back to what the file
  // holds (the pages the commit wrote and added go from the cache, the state
  // record is read again, the most-updated data counts as the
  // transaction's), then Rollback ends the session's transaction.
  bool InTransactionOf(std::int32_t aSessionID);
  void CommitWrite(std::int32_t aSessionID);
  void CommitFinish(std::int32_t aSessionID);
  void CommitUndo() noexcept;
  // Drops the session's changes (only when it is the table's writer: a
  // reader's rollback never touches another session's changes) and ends
  // its transaction here; nothing for a session not registered.
  virtual void Rollback(std::int32_t aSessionID);

  // --- properties ----------------------------------------------------------------------
  bool Exclusive() const noexcept { return FExclusive; }
  std::int32_t TransactionSessionID() const noexcept { return FTransactionSessionID.load(); }
  std::uint32_t MaxWaitLockTime() const;
  std::uint32_t LockCount();
  std::uint32_t TransactionCount();
  bool MUDLoaded() const;
  bool TransactionMUD() const;
  // Set by the storage engines while some cursor has the table open.
  bool FIsTableOpened = false;

  // --- TableLockOwner -------------------------------------------------------------------
  TKVTLockParams TableLockParams() const override;
  bool TableExclusive() const override { return FExclusive; }
  std::int32_t TableTransactionSessionID() const override { return FTransactionSessionID.load(); }

  // Sets (Failed) or clears bit 0 of State's TableFailureFlags unless Skip.
  static void SetTableStateFailureFlag(TKVTTableState& TableState, bool Failed, bool Skip);

 protected:
  // Joins Session's open transaction: true when the table was not in its
  // list yet. 11909 for a session that cannot hold transactions.
  bool AddToTransaction(TKVTBaseSession* Session);
  // After a failed change: a session that is not the transaction's writer
  // loses the table cache's pending changes and reloads the most-updated
  // data; the writer keeps them for its transaction's rollback.
  void CancelOperationChanges(std::int32_t SessionID);
  // The write group around a write-through or commit: the disk page
  // manager's BeginGroup / EndGroup (FailGroup when Failed); nothing for
  // stores without a journal. Ending raises when the group cannot be
  // written (it is rolled back then); failing never raises.
  virtual void BeginWriteGroup();
  virtual void EndWriteGroup(bool Failed);

  std::unique_ptr<TKVTTableLockManager> FLockManager;

 private:
  // Steps of a change after it succeeded: outside a transaction, save the
  // most-updated data and write it through; for a transaction's writer,
  // note that the saved version is behind.
  void apply_change(TKVTBaseSession* Session, TKVTLastTableOperation Operation);
  // State + 1, flag set, saved, written, flag cleared, saved: one group.
  void write_through(TKVTLastTableOperation Operation, bool IncState);
  // A failure after the physical change: inside the session's transaction
  // the transaction is marked failed; in any case the operation's changes
  // are cancelled as far as they are this session's alone.
  void fail_after_change(TKVTBaseSession* Session);
  TKVTTableLockManager& lock_manager() const;
  // LockTable's read outside a transaction by a session that does not
  // write the table: S through the lock manager's fast path when it can,
  // else its ordinary request; then the sessions lock and count_lock.
  // Inlined: it is most of a cursor call's locking.
  [[gnu::always_inline]] void lock_for_read(std::int32_t session_id, std::int32_t ErrorCode,
                                            bool DoNotLockThread)
      KVT_EXCLUDES(*FTransactionSync, *FLockSync);
  // Gives back an S lock of the session: the fast path's first when Fast.
  static void unlock_shared(TKVTTableLockManager& Locks, std::int32_t session_id,
                            bool Fast) noexcept {
    if (!Fast || !Locks.UnlockSharedFast(session_id)) Locks.UnlockTable(session_id, ltS);
  }
  // Under the sessions lock: stores the transaction writer's pending
  // most-updated data for another session, adds Count to the lock count
  // (the first holder reloads the table state and, when it changed, the
  // most-updated data) and makes the session's version current. An error
  // leaves the count as it was. Inlined in both callers (each call of a
  // cursor passes here).
  [[gnu::always_inline]] void count_lock(std::int32_t session_id, std::uint32_t Count) KVT_EXCLUDES(*FLockSync);
  [[noreturn]] void raise_lock_refused(std::int32_t ErrorCode, std::u16string_view Mode,
                                       std::int32_t SessionID) const;
  [[noreturn]] void raise_position(std::int32_t ErrorCode, bool BOF, std::int32_t SessionID) const;
  [[noreturn]] void raise_no_record(std::int32_t ErrorCode, const TKVTRecordID& RecordID,
                                    std::int32_t SessionID) const;
  // CancelOperationChanges, its own error dropped (a first one is on its
  // way to the caller).
  void cancel_quietly(std::int32_t SessionID) noexcept;
  // ErrorCode when the cursor is a view with CHECK OPTION that does not
  // accept its current record; Verb names the change in the message.
  void check_view_option(TKVTCursor& Cursor, std::int32_t ErrorCode, std::u16string_view Verb);
  // One hold less on the lock count (none below 0).
  void drop_lock_count() noexcept;
  bool registered(std::int32_t SessionID) const KVT_REQUIRES(*FTransactionSync);
  // Ends SessionID's transaction on the table (lock manager, writer,
  // registration, counters).
  void finish_transaction_locked(std::int32_t SessionID) KVT_REQUIRES(*FTransactionSync);
  // FSessionsSync is taken in LockTable and given back in UnlockTable (or at
  // once with DoNotLockThread): held across calls, so the analysis cannot
  // pair them and these two stay outside it. A thread that holds another
  // table's sessions lock already (a nested access) tries for the lock
  // manager's time-out only: false when it did not get it.
  // Both inlined: every call of a cursor takes and gives back this lock.
  [[gnu::always_inline]] bool hold_sessions_sync() KVT_NO_THREAD_SAFETY_ANALYSIS;
  bool hold_nested_sessions_sync() KVT_NO_THREAD_SAFETY_ANALYSIS;
  [[gnu::always_inline]] void release_sessions_sync() KVT_NO_THREAD_SAFETY_ANALYSIS;

  std::unique_ptr<TKVTReadWriteThreadSyncBySingleCriticalSection> FLockSync;
  // How many lock holds count on the table now (each LockTable not yet
  // given back, and each open transaction of the table). It goes up only
  // under FLockSync, where the first holder reloads the table state; it
  // goes down without it (drop_lock_count), since a holder leaving has
  // nothing to do under that lock: a count taken as it leaves is the same
  // as one taken just before it left.
  std::atomic<std::uint32_t> FLockCount{0};
  std::unique_ptr<TKVTReadWriteThreadSyncBySingleCriticalSection> FSessionsSync;
  // The most-updated data loaded last: whether it is, the table state it
  // belongs to and whether it is the transaction writer's version.
  bool FMUDLoaded KVT_GUARDED_BY(*FLockSync) = false;
  std::uint32_t FMUDState KVT_GUARDED_BY(*FLockSync) = 0;
  bool FTransactionMUD KVT_GUARDED_BY(*FLockSync) = false;
  // The transaction writer's most-updated data in memory is newer than the
  // version in its change set.
  std::atomic<bool> FMUDPending{false};
  std::unique_ptr<TKVTReadWriteThreadSyncBySingleCriticalSection> FTransactionSync;
  // Sessions whose transactions have the table in their lists; their number
  // is FTransactionCount.
  std::vector<std::int32_t> FTransactionSessions KVT_GUARDED_BY(*FTransactionSync);
  std::atomic<std::int32_t> FTransactionSessionID{-1};
  // Set by CommitWrite for CommitUndo, on the committing thread while its
  // commit locks keep every other session away from the table: whether the
  // commit began to change the table (and its state record before), and
  // whether its changes reached the cache's shared pages.
  bool FCommitBegun = false;
  bool FCommitApplied = false;
  TKVTTableState FStateBeforeCommit;
};

}  // namespace kvt

#pragma once
// KVTTableLockManager: TKVTTableLockManager, the lock manager of one table.
// It grants the sessions of this process table locks in six modes (IS, S,
// IRW, RW, U on one record, X), keeps one entry per session that holds or
// waits for a lock, lets a request wait by polling with short sleeps until
// it is granted or its time is up, keeps the locks of a transaction until
// FinishTransaction, and can mirror every lock into a lock file through
// three callbacks (file-server mode: kept as part of the lock manager's
// interface, but no storage engine of this system turns it on, and the
// table lock file leaves out the operations the callbacks would call).
//
// Waits: a request that cannot be granted sleeps between tries; the sleep
// depends on how far the wait has come (its wait level, 0 to 255) and
// alternates with 1 ms. A conflicting request that has waited longer (a
// higher wait level) goes first, unless the asker already holds shared or
// intent locks the other does not. There is no deadlock detection: a wait
// ends with a false result after MaxWaitLockTime.
//
// Read fast path: a cursor call outside a transaction takes its S lock
// through TryLockSharedFast, two atomic counts (its session's slot and the
// table's total) and no manager lock, while no session holds RW (the only
// mode S conflicts with) and no S, IRW or RW request waits (which a new S
// request would have to let go first). A
// session asking for RW raises a flag before it looks at the holders, and
// counts the fast holders of other sessions as S holders; a fast reader
// counts itself before it looks at the flag; so one of the two always sees
// the other, and a reader arriving while RW is held or awaited goes the
// ordinary way (and waits behind the writer as the rules say). A session
// that holds a fast S already (a statement's lock around its cursor calls)
// takes a further one the fast way whatever waits, as the rules grant a
// mode held at once: its holds are counted before the writer looks, and
// the new one is counted before any of them goes, so the writer keeps
// seeing them. Sent the ordinary way instead, its request would wait
// behind the writer, which waits for its fast hold, until both time out.
// Fast holds are not entries: the snapshots below do not show them
// (FastSharedCount does). No hold is kept between a cursor's calls: each
// call takes its S and gives it back, so a cursor whose owner is not in a
// call never keeps a writer waiting.
//
// Ownership: borrows its owner (the table data) and the clock and sleeper
// it was given, all of which must outlive it; owns the entries and the
// transaction records.
// Thread safety: internally synchronized; each session calls from one
// thread at a time. FThreadSync guards the entries, both entry lists and
// the table-wide state; FThreadSyncTransactions guards the transaction
// records and is only ever taken inside FThreadSync, never around it. No
// lock is held while a request sleeps. It calls nothing that takes a table
// or database lock (the file-server callbacks must not either).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/foundation/KVTCriticalSection.h"
#include "engine/foundation/KVTRecordID.h"
#include "engine/foundation/engine_routines.h"
#include "engine/storage/table_lock_types.h"

namespace kvt {

class EngineClock;

// Create without a table data: "Nil pointer occured".
inline constexpr std::int32_t kErrLockManagerNoTableData = 11944;

// The longest lock wait in ms. Lock parameters whose product is larger are
// cut to it rather than refused: waits are measured as differences of the
// 32-bit tick counter, which stay meaningful up to this length.
inline constexpr std::uint32_t kMaxLockWaitTime = 0x7FFFFFFF;

// What the lock manager reads of the table data that owns it. The table
// data answers from plain fields without taking any of its locks: the lock
// manager is the innermost lock of the tables layer.
class TableLockOwner {
 public:
  virtual ~TableLockOwner() = default;
  // The database's lock parameters (RetryCount, Delay).
  virtual TKVTLockParams TableLockParams() const = 0;
  // Whether a cursor has the table open exclusively.
  virtual bool TableExclusive() const = 0;
  // The session whose transaction writes the table, or -1.
  virtual std::int32_t TableTransactionSessionID() const = 0;
};

// How a waiting request sleeps between tries: ms milliseconds; 0 gives up
// the rest of the time slice. Tests put one in that moves a manual clock.
class LockWaitSleeper {
 public:
  virtual ~LockWaitSleeper() = default;
  virtual void sleep_ms(std::uint32_t ms) = 0;
};
// Sleeps the calling thread (yields for 0).
LockWaitSleeper& system_lock_wait_sleeper() noexcept;

// The locks one session keeps on this table until its transaction ends.
struct TKVTTransactionLockInfo {
  std::int32_t SessionID = -1;
  bool LockIS = false;
  bool LockS = false;
  bool LockIRW = false;
  bool LockRW = false;
};

// The table-wide lock state.
struct TKVTTableLockInfo {
  std::int32_t LockXSessionID = -1;
  std::int32_t LockIRWSessionID = -1;
  std::int32_t LockRWSessionID = -1;
  std::uint32_t NumLockIS = 0;  // all sessions together
  std::uint32_t NumLockS = 0;   // all sessions together
  std::uint32_t NumLockU = 0;   // sessions that hold a U lock
};

// The file-server callbacks (methods of a storage engine).
using TKVTLockTableInFileServer = std::function<bool(PKVTSessionLockInfo)>;
using TKVTUnlockTableInFileServer = std::function<bool(PKVTSessionLockInfo)>;
using TKVTClearWaitLevelInFileServer = std::function<void(PKVTSessionLockInfo)>;

class TKVTTableLockManager {
 public:
  // Raises 11944 when aTableData is null. MaxWaitLockTime is RetryCount x
  // Delay of the owner's lock parameters (RetryCount when Delay is 0), cut
  // to kMaxLockWaitTime; a negative RetryCount or Delay raises ERangeError.
  // clock: the tick counter of the waits (nullptr: the process-wide engine
  // clock at each reading); sleeper: nullptr sleeps the thread.
  TKVTTableLockManager(TableLockOwner* aTableData, bool aFileServer,
                       EngineClock* clock = nullptr, LockWaitSleeper* sleeper = nullptr);
  // Every remaining entry has its locks released and is freed.
  ~TKVTTableLockManager();
  TKVTTableLockManager(const TKVTTableLockManager&) = delete;
  TKVTTableLockManager& operator=(const TKVTTableLockManager&) = delete;

  // True once the lock is held; false when it could not be granted within
  // MaxWaitLockTime (the caller raises its own error). PRecordID: the record
  // of a U request. bInTransaction: an IS, S, IRW or RW lock kept until
  // FinishTransaction; a mode the transaction already keeps is true at once.
  bool LockTable(std::int32_t SessionID, TKVTLockType LockType,
                 const TKVTRecordID* PRecordID = nullptr, bool bInTransaction = false);
  // Releases one lock of the mode; never raises. Inside a transaction the
  // session's last IS stays until FinishTransaction, and the end of X keeps
  // IS and IRW (the transaction's writer) or S, released with the
  // transaction.
  void UnlockTable(std::int32_t SessionID, TKVTLockType LockType) noexcept;
  // Releases every lock of the session and frees its entry; the transaction
  // record stays. Never raises.
  void UnlockSessionAll(std::int32_t SessionID) noexcept;
  // One try, without waiting, to take RW for the commit of the session's
  // transaction; a transaction without IRW here answers the table's
  // Exclusive flag. A refused try leaves the session waiting for RW, so
  // that the retries keep their place. Never raises (an error is false).
  bool TryToLockRWForCommit(std::int32_t SessionID) noexcept;
  // Ends the session's transaction on this table: its wait ends and the
  // locks kept for the transaction are released. Never raises.
  void FinishTransaction(std::int32_t SessionID) noexcept;

  bool FileServer() const noexcept { return FFileServer.load(); }
  std::uint32_t MaxWaitLockTime() const noexcept { return FMaxWaitLockTime; }
  std::uint32_t NormalDelay() const noexcept { return FNormalDelay; }
  std::uint32_t MinDelay() const noexcept { return FMinDelay; }
  // Set before the table is used (not synchronized with lock calls).
  void SetLockTableInFileServer(TKVTLockTableInFileServer f) { FLockTableInFileServer = std::move(f); }
  void SetUnlockTableInFileServer(TKVTUnlockTableInFileServer f) {
    FUnlockTableInFileServer = std::move(f);
  }
  void SetClearWaitLevelInFileServer(TKVTClearWaitLevelInFileServer f) {
    FClearWaitLevelInFileServer = std::move(f);
  }

  // The sleep before the next try of a wait that began at WaitTime:
  // (MaxWaitLockTime shr 8) + 1 ms up to wait level 127, the normal delay
  // up to level 192, the minimal delay above.
  std::uint32_t GetLockDelay(std::uint32_t WaitTime);

  // An S lock outside a transaction without waiting and without the
  // manager's lock, while no session holds RW and no S, IRW or RW request
  // waits, or whatever waits when the session holds a fast S already: true
  // when taken (give it back with UnlockSharedFast). False sends the caller
  // to LockTable. Never raises.
  bool TryLockSharedFast(std::int32_t SessionID) noexcept;
  // Gives back one S lock of the session taken by TryLockSharedFast; false
  // when it holds none (the caller then releases through UnlockTable).
  bool UnlockSharedFast(std::int32_t SessionID) noexcept;
  // S locks held through the fast path now, all sessions together.
  std::uint32_t FastSharedCount() const noexcept { return FFastShared.load(); }

  // --- snapshots, for diagnostics and tests ------------------------------------
  TKVTTableLockInfo TableLockInfo();
  std::optional<TKVTSessionLockInfo> SessionLockInfo(std::int32_t SessionID);
  std::optional<TKVTTransactionLockInfo> TransactionLockInfo(std::int32_t SessionID);
  // The sessions waiting now, in the order they began to wait.
  std::vector<std::int32_t> WaitingSessions();

 private:
  struct Guard;

  std::uint32_t now() noexcept;
  std::uint8_t wait_level_of(const TKVTSessionLockInfo& Entry) noexcept;
  TKVTSessionLockInfo* find_entry(std::int32_t SessionID) noexcept KVT_REQUIRES(FThreadSync);
  void remove_waiting(TKVTSessionLockInfo* Entry) noexcept KVT_REQUIRES(FThreadSync);
  void free_entry(TKVTSessionLockInfo* Entry) noexcept KVT_REQUIRES(FThreadSync);
  std::optional<TKVTTransactionLockInfo> find_transaction(std::int32_t SessionID);
  void mark_transaction(std::int32_t SessionID, TKVTLockType Mode);

  // Under FThreadSync. One try: registers the wait when new, grants when
  // possible. WaitStart receives the start of the session's wait.
  bool TryLock(std::int32_t SessionID, TKVTLockType LockType, const TKVTRecordID* PRecordID,
               std::uint32_t& WaitStart);
  bool IsLockHeld(const TKVTSessionLockInfo& Entry) const noexcept KVT_REQUIRES(FThreadSync);
  bool IsLockCompatible(const TKVTSessionLockInfo& Entry) const noexcept KVT_REQUIRES(FThreadSync);
  bool HasPriorWaiter(const TKVTSessionLockInfo& Entry) noexcept KVT_REQUIRES(FThreadSync);
  void GrantLock(TKVTSessionLockInfo& Entry) noexcept KVT_REQUIRES(FThreadSync);
  void ReleaseLock(TKVTSessionLockInfo& Entry, bool All) noexcept KVT_REQUIRES(FThreadSync);
  void ReleaseLockOfType(TKVTSessionLockInfo& Entry, TKVTLockType Mode, bool All) KVT_REQUIRES(FThreadSync);
  void file_server_unlock(TKVTSessionLockInfo& Entry) KVT_REQUIRES(FThreadSync);
  // Fast S holds of sessions other than SessionID.
  std::uint32_t fast_shared_of_others(std::int32_t SessionID) const noexcept;
  // Sets FSharedBlocked from the entries: RW held, or an S, IRW or RW
  // request waiting.
  void update_shared_blocked_locked() noexcept KVT_REQUIRES(FThreadSync);
  // Under FThreadSync; frees the entry when the session then holds no lock
  // (Entry is then dangling).
  void InternalUnlock(TKVTSessionLockInfo* Entry, bool All, TKVTLockType LockType) noexcept;

  TableLockOwner* const LTableData;  // borrowed: owns this manager
  EngineClock* const FClock;         // borrowed; nullptr = process-wide clock
  LockWaitSleeper& FSleeper;         // borrowed
  TKVTCriticalSection FThreadSync;
  TKVTCriticalSection FThreadSyncTransactions KVT_ACQUIRED_AFTER(FThreadSync);
  std::atomic<bool> FFileServer;
  std::uint32_t FMaxWaitLockTime = 0;
  std::uint32_t FNormalDelay = 0;
  std::uint32_t FMinDelay = 0;
  TKVTLockTableInFileServer FLockTableInFileServer;
  TKVTUnlockTableInFileServer FUnlockTableInFileServer;
  TKVTClearWaitLevelInFileServer FClearWaitLevelInFileServer;
  TKVTTableLockInfo FTableLockInfo KVT_GUARDED_BY(FThreadSync);
  std::vector<std::unique_ptr<TKVTSessionLockInfo>> FSessionLocks KVT_GUARDED_BY(FThreadSync);
  std::vector<TKVTSessionLockInfo*> FWaitingSessionLocks KVT_GUARDED_BY(FThreadSync);
  std::vector<TKVTTransactionLockInfo> FTransactionLocks KVT_GUARDED_BY(FThreadSyncTransactions);

  // The fast path's state (see the file comment). A session holding fast S
  // locks owns one slot of FFastSlots, near the slot its id hashes to, for
  // as long as it holds one; a session finding no free slot near its own
  // goes the ordinary way. A thread remembers the slot it used last and
  // takes its next hold of the same session there without probing.
  static constexpr std::uint32_t kFastSessionSlots = 256;
  static std::uint32_t fast_slot_home(std::int32_t SessionID) noexcept;
  // The slot the session owns now, or nullptr.
  std::atomic<std::uint64_t>* find_fast_slot(std::int32_t SessionID) const noexcept;
  // Counts one more fast hold of the session in its slot, claiming a free
  // one when it owns none; false when none is free near its home. Probes
  // the slots near its home: the caller tries add_hinted_fast_hold first.
  bool add_fast_hold(std::int32_t SessionID) noexcept;
  // Counts one fast hold of the session less, freeing its slot with its last
  // one; false when the session has none. Probes like add_fast_hold.
  bool remove_fast_hold(std::int32_t SessionID) noexcept;
  // One more fast hold of a session that holds one already, whatever waits;
  // false when it holds none.
  bool add_nested_fast_hold(std::int32_t SessionID) noexcept;
  // The same two through the slot this thread used last for the session
  // only (no probing); false sends the caller to the two above.
  bool add_hinted_fast_hold(std::int32_t SessionID) noexcept;
  bool remove_hinted_fast_hold(std::int32_t SessionID) noexcept;
  std::atomic<bool> FSharedBlocked{false};
  std::atomic<std::uint32_t> FFastShared{0};
  std::unique_ptr<std::atomic<std::uint64_t>[]> FFastSlots;
};

}  // namespace kvt

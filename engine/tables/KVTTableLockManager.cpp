#include "engine/tables/KVTTableLockManager.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <thread>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/checked.h"
#include "engine/foundation/engine_clock.h"

namespace kvt {

namespace {

class ThreadSleeper final : public LockWaitSleeper {
 public:
  void sleep_ms(std::uint32_t ms) override {
    if (ms == 0) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
  }
};

// The total wait of the lock parameters, cut to kMaxLockWaitTime. A
// negative value raises ERangeError.
std::uint32_t lock_wait_time(const TKVTLockParams& p) {
  const auto retries = narrow<std::uint32_t>(p.RetryCount);
  const auto delay = narrow<std::uint32_t>(p.Delay);
  const std::uint64_t total = delay == 0 ? retries : std::uint64_t{retries} * delay;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(total, kMaxLockWaitTime));
}

// Whether the entry's session holds no shared or intent-read-write lock.
bool holds_no_s_or_irw(const TKVTSessionLockInfo& entry) noexcept {
  return entry.NumLocksS == 0 && entry.NumLocksIRW == 0;
}

// Whether A's request may go on beside B's waiting request.
bool AreLockRequestsCompatible(const TKVTSessionLockInfo& A, const TKVTSessionLockInfo& B) noexcept {
  if (&A == &B) return true;
  switch (A.WaitLockType) {
    case ltIS:
      return !B.LockX;
    case ltS:
    case ltIRW:
    case ltRW:
      return B.WaitLockType == ltIS || B.WaitLockType == ltU || B.WaitLockType == ltX;
    case ltU:
      if (B.LockU) return !(B.LockedRecordID == A.LockedRecordID);
      return !B.LockX;
    case ltX:
      return false;
  }
  return false;
}

// Whether A's request goes ahead of B's whatever their wait levels: X over
// a waiting IS, and a session that holds S or IRW over one that holds
// neither ("holds none" read as: no S and no IRW, since every session with
// the table open holds IS).
bool HasLockPrecedence(const TKVTSessionLockInfo& A, const TKVTSessionLockInfo& B) noexcept {
  if (A.WaitLockType == ltX && B.WaitLockType == ltIS) return true;
  if (A.WaitLockType == ltU || A.WaitLockType == ltIS) return false;
  if (A.NumLocksS > 0 && holds_no_s_or_irw(B)) return true;
  return A.NumLocksIRW > 0;
}

// An entry is freed only once its session holds no lock at all: freeing
// one that still counts S, IRW, RW or U would leave those in the table-wide
// state for good.
bool holds_nothing(const TKVTSessionLockInfo& e) noexcept {
  return e.NumLocksIS == 0 && e.NumLocksS == 0 && e.NumLocksIRW == 0 && !e.LockRW && !e.LockU &&
         !e.LockX;
}

void dec(std::uint32_t& v) noexcept {
  if (v > 0) --v;
}

// A fast slot packs its session id (high half) and that session's fast S
// holds (low half) into one word, so that a slot changes owner and count in
// one step: a slot is free (session -1, no holds) or owned with at least one
// hold, and it goes back to free with its owner's last hold. A give-back
// from another thread (UnlockSessionAll) that raced with the owner's last
// give-back and a new owner's claim then fails its exchange instead of
// taking a hold of the new owner.
constexpr std::uint64_t kFreeFastSlot = std::uint64_t{0xFFFFFFFFu} << 32;
constexpr std::uint32_t kFastSlotProbes = 8;

constexpr std::int32_t fast_slot_session(std::uint64_t v) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v >> 32));
}
constexpr std::uint32_t fast_slot_holds(std::uint64_t v) noexcept {
  return static_cast<std::uint32_t>(v);
}
constexpr std::uint64_t fast_slot_value(std::int32_t SessionID, std::uint32_t Holds) noexcept {
  return (std::uint64_t{static_cast<std::uint32_t>(SessionID)} << 32) | Holds;
}

// The fast slot this thread used last: in which manager, for which session
// and where. A session calls from one thread at a time and only its own
// thread claims a slot for it, so while the remembered slot is the
// session's, or free, the session owns no other slot of that manager: a
// hold taken there keeps the rule of one slot per session without probing
// the others.
struct FastSlotHint {
  const void* manager = nullptr;
  std::int32_t session = -1;
  std::uint32_t index = 0;
};
thread_local FastSlotHint t_fast_slot_hint;

}  // namespace

LockWaitSleeper& system_lock_wait_sleeper() noexcept {
  static ThreadSleeper sleeper;
  return sleeper;
}

// Holds a critical section for a scope.
struct KVT_SCOPED_CAPABILITY TKVTTableLockManager::Guard {
  explicit Guard(TKVTCriticalSection& s) KVT_ACQUIRE(s) : lock_(s) { lock_.WaitAndLockForWrite(); }
  ~Guard() KVT_RELEASE() { lock_.Unlock(); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  TKVTCriticalSection& lock_;
};

TKVTTableLockManager::TKVTTableLockManager(TableLockOwner* aTableData, bool aFileServer,
                                           EngineClock* clock, LockWaitSleeper* sleeper)
    : LTableData(aTableData),
      FClock(clock),
      FSleeper(sleeper ? *sleeper : system_lock_wait_sleeper()),
      FThreadSync(this, "TKVTTableLockManager", "Sessions"),
      FThreadSyncTransactions(this, "TKVTTableLockManager", "Transactions"),
      FFileServer(aFileServer),
      FFastSlots(std::make_unique<std::atomic<std::uint64_t>[]>(kFastSessionSlots)) {
  for (std::uint32_t i = 0; i < kFastSessionSlots; ++i) FFastSlots[i].store(kFreeFastSlot);
  if (!aTableData) RaiseNilPointer(kErrLockManagerNoTableData);
  const TKVTLockParams params = aTableData->TableLockParams();
  FMaxWaitLockTime = lock_wait_time(params);
  FNormalDelay = narrow<std::uint32_t>(params.Delay);
  if (aFileServer) {
    if (FNormalDelay == 0) FNormalDelay = 1;
    FMinDelay = 1;
  } else {
    FMinDelay = 0;
  }
}

TKVTTableLockManager::~TKVTTableLockManager() {
  Guard g(FThreadSync);
  for (auto& e : FSessionLocks) {
    for (int m = ltIS; m <= ltX; ++m) {
      try {
        ReleaseLockOfType(*e, static_cast<TKVTLockType>(m), true);
      } catch (...) {
        // A file-server callback failed: the entry goes all the same.
      }
    }
  }
  FWaitingSessionLocks.clear();
  FSessionLocks.clear();
}

std::uint32_t TKVTTableLockManager::now() noexcept {
  return FClock ? FClock->tick_count() : GetEngineTickCount();
}

std::uint8_t TKVTTableLockManager::wait_level_of(const TKVTSessionLockInfo& Entry) noexcept {
  return wait_level(GetTickCountDiff(now(), Entry.WaitTime), FMaxWaitLockTime);
}

std::uint32_t TKVTTableLockManager::GetLockDelay(std::uint32_t WaitTime) {
  const std::uint8_t level = wait_level(GetTickCountDiff(now(), WaitTime), FMaxWaitLockTime);
  if (level <= 127) return (FMaxWaitLockTime >> 8) + 1;
  if (level <= 192) return FNormalDelay;
  return FMinDelay;
}

TKVTSessionLockInfo* TKVTTableLockManager::find_entry(std::int32_t SessionID) noexcept {
  for (auto& e : FSessionLocks) {
    if (e->SessionID == SessionID) return e.get();
  }
  return nullptr;
}

// --- the read fast path -------------------------------------------------------

std::uint32_t TKVTTableLockManager::fast_slot_home(std::int32_t SessionID) noexcept {
  // Session ids of memory databases are thread ids, spread over large
  // numbers: a multiplicative hash takes its top bits.
  static_assert((kFastSessionSlots & (kFastSessionSlots - 1)) == 0);
  return (static_cast<std::uint32_t>(SessionID) * 0x9E3779B1u) >> 24 & (kFastSessionSlots - 1);
}

std::atomic<std::uint64_t>* TKVTTableLockManager::find_fast_slot(
    std::int32_t SessionID) const noexcept {
  const std::uint32_t home = fast_slot_home(SessionID);
  for (std::uint32_t i = 0; i < kFastSlotProbes; ++i) {
    std::atomic<std::uint64_t>& slot = FFastSlots[(home + i) & (kFastSessionSlots - 1)];
    if (fast_slot_session(slot.load()) == SessionID) return &slot;
  }
  return nullptr;
}

// The slot this thread used last for the session: its own, or free (see
// FastSlotHint). Taken by another session meanwhile, or never used, it is
// false and the caller probes. Inlined into the fast path's two calls.
[[gnu::always_inline]] inline bool TKVTTableLockManager::add_hinted_fast_hold(
    std::int32_t SessionID) noexcept {
  const FastSlotHint& hint = t_fast_slot_hint;
  if (hint.manager != this || hint.session != SessionID) return false;
  std::atomic<std::uint64_t>& slot = FFastSlots[hint.index];
  std::uint64_t v = slot.load();
  while (v == kFreeFastSlot || fast_slot_session(v) == SessionID) {
    const std::uint64_t next = v == kFreeFastSlot ? fast_slot_value(SessionID, 1) : v + 1;
    if (slot.compare_exchange_weak(v, next)) return true;
  }
  return false;
}

[[gnu::always_inline]] inline bool TKVTTableLockManager::remove_hinted_fast_hold(
    std::int32_t SessionID) noexcept {
  const FastSlotHint& hint = t_fast_slot_hint;
  if (hint.manager != this || hint.session != SessionID) return false;
  std::atomic<std::uint64_t>& slot = FFastSlots[hint.index];
  std::uint64_t v = slot.load();
  while (fast_slot_session(v) == SessionID && fast_slot_holds(v) > 0) {
    const std::uint64_t next = fast_slot_holds(v) == 1 ? kFreeFastSlot : v - 1;
    if (slot.compare_exchange_weak(v, next)) return true;
  }
  return false;
}

bool TKVTTableLockManager::add_fast_hold(std::int32_t SessionID) noexcept {
  // The caller has tried the slot this thread used last (add_hinted_fast_hold).
  FastSlotHint& hint = t_fast_slot_hint;
  // The session's own slot first: a session holds at most one, since only
  // its own thread claims one for it and a slot is looked for before one is
  // claimed.
  if (std::atomic<std::uint64_t>* slot = find_fast_slot(SessionID)) {
    std::uint64_t v = slot->load();
    while (fast_slot_session(v) == SessionID) {
      if (slot->compare_exchange_weak(v, v + 1)) {
        hint = {this, SessionID, static_cast<std::uint32_t>(slot - FFastSlots.get())};
        return true;
      }
    }
    // Emptied meanwhile by UnlockSessionAll: claim a slot anew.
  }
  const std::uint32_t home = fast_slot_home(SessionID);
  for (std::uint32_t i = 0; i < kFastSlotProbes; ++i) {
    const std::uint32_t index = (home + i) & (kFastSessionSlots - 1);
    std::uint64_t expected = kFreeFastSlot;
    if (FFastSlots[index].compare_exchange_strong(expected, fast_slot_value(SessionID, 1))) {
      hint = {this, SessionID, index};
      return true;
    }
  }
  return false;  // every slot near its home is taken: the ordinary way
}

bool TKVTTableLockManager::remove_fast_hold(std::int32_t SessionID) noexcept {
  // The caller has tried the slot this thread used last
  // (remove_hinted_fast_hold).
  std::atomic<std::uint64_t>* slot = find_fast_slot(SessionID);
  if (slot == nullptr) return false;
  std::uint64_t v = slot->load();
  while (fast_slot_session(v) == SessionID && fast_slot_holds(v) > 0) {
    const std::uint64_t next = fast_slot_holds(v) == 1 ? kFreeFastSlot : v - 1;
    if (slot->compare_exchange_weak(v, next)) return true;
  }
  return false;
}

bool TKVTTableLockManager::TryLockSharedFast(std::int32_t SessionID) noexcept {
  if (SessionID < 0 || FFileServer.load()) return false;
  if (FSharedBlocked.load()) return add_nested_fast_hold(SessionID);
  // Counted before the flag is read again; a writer raises the flag before
  // it reads the counts (both sequentially consistent).
  if (!add_hinted_fast_hold(SessionID) && !add_fast_hold(SessionID)) return false;
  FFastShared.fetch_add(1);
  if (!FSharedBlocked.load()) return true;
  FFastShared.fetch_sub(1);
  if (!remove_hinted_fast_hold(SessionID)) remove_fast_hold(SessionID);
  return false;
}

bool TKVTTableLockManager::add_nested_fast_hold(std::int32_t SessionID) noexcept {
  // The session holds S already (a statement's lock around its cursor
  // calls): the rules grant a mode it holds at once, whoever waits. Its
  // holds count for a waiting writer already, and this one is added to
  // them before any goes, so the writer never sees them drop to none.
  std::atomic<std::uint64_t>* slot = find_fast_slot(SessionID);
  if (slot == nullptr) return false;
  std::uint64_t v = slot->load();
  while (fast_slot_session(v) == SessionID && fast_slot_holds(v) > 0) {
    if (slot->compare_exchange_weak(v, v + 1)) {
      FFastShared.fetch_add(1);
      return true;
    }
  }
  return false;
}

bool TKVTTableLockManager::UnlockSharedFast(std::int32_t SessionID) noexcept {
  if (SessionID < 0 || FFastShared.load() == 0) return false;
  // The slot's count goes down before the total, so that the total never
  // shows fewer holds than the slots (see fast_shared_of_others).
  if (!remove_hinted_fast_hold(SessionID) && !remove_fast_hold(SessionID)) return false;
  FFastShared.fetch_sub(1);
  return true;
}

std::uint32_t TKVTTableLockManager::fast_shared_of_others(std::int32_t SessionID) const noexcept {
  const std::uint32_t all = FFastShared.load();
  if (all == 0 || SessionID < 0) return all;
  const std::atomic<std::uint64_t>* slot = find_fast_slot(SessionID);
  const std::uint32_t own = slot != nullptr ? fast_slot_holds(slot->load()) : 0;
  return all > own ? all - own : 0;
}

void TKVTTableLockManager::update_shared_blocked_locked() noexcept {
  // RW held; or a request waiting that a new S request would have to let
  // go first (S, IRW or RW: see AreLockRequestsCompatible).
  bool blocked = FTableLockInfo.LockRWSessionID != -1;
  for (const TKVTSessionLockInfo* w : FWaitingSessionLocks) {
    if (blocked) break;
    blocked = w->WaitLockType == ltS || w->WaitLockType == ltIRW || w->WaitLockType == ltRW;
  }
  FSharedBlocked.store(blocked);
}

void TKVTTableLockManager::remove_waiting(TKVTSessionLockInfo* Entry) noexcept {
  std::erase(FWaitingSessionLocks, Entry);
  Entry->IsWaiting = false;
}

void TKVTTableLockManager::free_entry(TKVTSessionLockInfo* Entry) noexcept {
  std::erase(FWaitingSessionLocks, Entry);
  std::erase_if(FSessionLocks, [Entry](const auto& e) { return e.get() == Entry; });
}

std::optional<TKVTTransactionLockInfo> TKVTTableLockManager::find_transaction(
    std::int32_t SessionID) {
  Guard g(FThreadSyncTransactions);
  for (const auto& t : FTransactionLocks) {
    if (t.SessionID == SessionID) return t;
  }
  return std::nullopt;
}

void TKVTTableLockManager::mark_transaction(std::int32_t SessionID, TKVTLockType Mode) {
  Guard g(FThreadSyncTransactions);
  auto it = std::find_if(FTransactionLocks.begin(), FTransactionLocks.end(),
                         [SessionID](const auto& t) { return t.SessionID == SessionID; });
  if (it == FTransactionLocks.end()) {
    FTransactionLocks.push_back(TKVTTransactionLockInfo{SessionID});
    it = std::prev(FTransactionLocks.end());
  }
  switch (Mode) {
    case ltIS: it->LockIS = true; break;
    case ltS: it->LockS = true; break;
    case ltIRW: it->LockIRW = true; break;
    case ltRW: it->LockRW = true; break;
    default: break;
  }
}

// --- granting ----------------------------------------------------------------

bool TKVTTableLockManager::TryLock(std::int32_t SessionID, TKVTLockType LockType,
                                   const TKVTRecordID* PRecordID, std::uint32_t& WaitStart) {
  Guard g(FThreadSync);
  // The entry is looked up on every try rather than kept across the sleeps:
  // UnlockSessionAll from another thread may free it meanwhile, and the
  // next try then starts a new wait.
  TKVTSessionLockInfo* entry = find_entry(SessionID);
  if (!entry) {
    FSessionLocks.push_back(std::make_unique<TKVTSessionLockInfo>());
    entry = FSessionLocks.back().get();
    entry->SessionID = SessionID;
    entry->LockedRecordID = {};
  }
  if (!entry->IsWaiting) {
    entry->IsWaiting = true;
    entry->WaitLockType = LockType;
    if (LockType == ltU && PRecordID) entry->LockedRecordID = *PRecordID;
    entry->WaitTime = now();
    FWaitingSessionLocks.push_back(entry);
  }
  // A waiting entry is a retry of the same request: WaitTime keeps the
  // start of the wait.
  WaitStart = entry->WaitTime;
  // Raised before the holders are looked at: a fast reader arriving from
  // now on goes the ordinary way.
  if (LockType == ltRW) FSharedBlocked.store(true);

  bool granted = IsLockHeld(*entry);
  if (!granted) {
    granted = IsLockCompatible(*entry);
    if (granted && FWaitingSessionLocks.size() > 1) granted = !HasPriorWaiter(*entry);
    if (granted && FFileServer.load()) {
      if (FLockTableInFileServer) {
        granted = FLockTableInFileServer(entry);
      } else {
        FFileServer.store(false);
      }
    }
  }
  if (granted) {
    remove_waiting(entry);
    GrantLock(*entry);
  }
  update_shared_blocked_locked();
  return granted;
}

bool TKVTTableLockManager::IsLockHeld(const TKVTSessionLockInfo& Entry) const noexcept {
  if (Entry.LockX) return true;
  switch (Entry.WaitLockType) {
    case ltIS:
      return Entry.NumLocksIS > 0;
    case ltS:
      return Entry.NumLocksS > 0 || Entry.NumLocksIRW > 0 || Entry.LockRW;
    case ltIRW:
      return Entry.NumLocksIRW > 0 || Entry.LockRW;
    case ltRW:
      return Entry.LockRW;
    case ltU:
    case ltX:
      return false;
  }
  return false;
}

bool TKVTTableLockManager::IsLockCompatible(const TKVTSessionLockInfo& Entry) const noexcept {
  const TKVTTableLockInfo& t = FTableLockInfo;
  switch (Entry.WaitLockType) {
    case ltIS:
      return Entry.NumLocksIS > 0 || t.LockXSessionID == -1;
    case ltS:
      return Entry.NumLocksS > 0 || t.LockRWSessionID == -1;
    case ltIRW:
      return Entry.NumLocksIRW > 0 || (t.LockIRWSessionID == -1 && t.LockRWSessionID == -1);
    case ltRW: {
      if (t.LockRWSessionID != -1) return false;
      if (t.LockIRWSessionID != -1 && t.LockIRWSessionID != Entry.SessionID) return false;
      if (fast_shared_of_others(Entry.SessionID) != 0) return false;
      if (t.NumLockS == 0) return true;
      if (Entry.NumLocksS == 0) return false;
      return std::none_of(FSessionLocks.begin(), FSessionLocks.end(), [&](const auto& e) {
        return e.get() != &Entry && e->NumLocksS > 0;
      });
    }
    case ltU:
      return std::none_of(FSessionLocks.begin(), FSessionLocks.end(), [&](const auto& e) {
        return e.get() != &Entry && e->LockU && e->LockedRecordID == Entry.LockedRecordID;
      });
    case ltX:
      return t.LockXSessionID == -1 && t.NumLockIS <= Entry.NumLocksIS;
  }
  return false;
}

bool TKVTTableLockManager::HasPriorWaiter(const TKVTSessionLockInfo& Entry) noexcept {
  const std::uint8_t level = wait_level_of(Entry);
  for (const TKVTSessionLockInfo* w : FWaitingSessionLocks) {
    if (w == &Entry) continue;
    if (HasLockPrecedence(Entry, *w) || AreLockRequestsCompatible(Entry, *w)) continue;
    if (wait_level_of(*w) > level) return true;
  }
  return false;
}

void TKVTTableLockManager::GrantLock(TKVTSessionLockInfo& Entry) noexcept {
  TKVTTableLockInfo& t = FTableLockInfo;
  switch (Entry.WaitLockType) {
    case ltIS:
      ++Entry.NumLocksIS;
      ++t.NumLockIS;
      break;
    case ltS:
      ++Entry.NumLocksS;
      ++t.NumLockS;
      break;
    case ltIRW:
      ++Entry.NumLocksIRW;
      t.LockIRWSessionID = Entry.SessionID;
      break;
    case ltRW:
      Entry.LockRW = true;
      t.LockRWSessionID = Entry.SessionID;
      break;
    case ltU:
      // A second U of the same session (it holds X) counts once.
      if (!Entry.LockU) ++t.NumLockU;
      Entry.LockU = true;
      break;
    case ltX:
      Entry.LockX = true;
      t.LockXSessionID = Entry.SessionID;
      break;
  }
}

bool TKVTTableLockManager::LockTable(std::int32_t SessionID, TKVTLockType LockType,
                                     const TKVTRecordID* PRecordID, bool bInTransaction) {
  const bool transactional = bInTransaction && LockType <= ltRW;
  if (transactional) {
    const auto rec = find_transaction(SessionID);
    if (rec) {
      const bool kept = (LockType == ltIS && rec->LockIS) || (LockType == ltS && rec->LockS) ||
                        (LockType == ltIRW && rec->LockIRW) || (LockType == ltRW && rec->LockRW);
      if (kept) return true;
    }
  }

  // A refused U request of a session that already holds U must leave the
  // held lock on its record: the entry has one record field, which a U
  // request overwrites while it waits.
  std::optional<TKVTRecordID> held_u;
  if (LockType == ltU) {
    Guard g(FThreadSync);
    if (TKVTSessionLockInfo* entry = find_entry(SessionID); entry && entry->LockU) {
      held_u = entry->LockedRecordID;
    }
  }

  std::uint32_t wait_start = 0;
  bool toggle = false;
  bool ok = false;
  for (;;) {
    ok = TryLock(SessionID, LockType, PRecordID, wait_start);
    if (ok) break;
    FSleeper.sleep_ms(toggle ? 1 : GetLockDelay(wait_start));
    toggle = !toggle;
    if (GetTickCountDiff(now(), wait_start) > FMaxWaitLockTime) break;
  }

  if (!ok) {
    Guard g(FThreadSync);
    if (TKVTSessionLockInfo* entry = find_entry(SessionID)) {
      remove_waiting(entry);
      if (held_u && entry->LockU) entry->LockedRecordID = *held_u;
      if (holds_nothing(*entry)) {
        free_entry(entry);
      } else if (FFileServer.load()) {
        if (FClearWaitLevelInFileServer) {
          FClearWaitLevelInFileServer(entry);
        } else {
          FFileServer.store(false);
        }
      }
    }
    update_shared_blocked_locked();
    return false;
  }
  // A U or X taken in a transaction opens the session's transaction record
  // too (marking no mode), so that the end of X inside the transaction keeps
  // the transaction's IS and IRW or S until FinishTransaction.
  if (bInTransaction) mark_transaction(SessionID, LockType);
  return true;
}

// --- releasing ---------------------------------------------------------------

void TKVTTableLockManager::ReleaseLock(TKVTSessionLockInfo& Entry, bool All) noexcept {
  TKVTTableLockInfo& t = FTableLockInfo;
  switch (Entry.WaitLockType) {
    case ltIS:
    case ltS: {
      std::uint32_t& mine = Entry.WaitLockType == ltIS ? Entry.NumLocksIS : Entry.NumLocksS;
      std::uint32_t& table = Entry.WaitLockType == ltIS ? t.NumLockIS : t.NumLockS;
      if (All) {
        table = table > mine ? table - mine : 0;
        mine = 0;
      } else {
        dec(table);
        dec(mine);
      }
      break;
    }
    case ltIRW:
      if (All) {
        Entry.NumLocksIRW = 0;
      } else {
        dec(Entry.NumLocksIRW);
      }
      if (Entry.NumLocksIRW == 0) t.LockIRWSessionID = -1;
      break;
    case ltRW:
      Entry.LockRW = false;
      t.LockRWSessionID = -1;
      break;
    case ltU:
      Entry.LockU = false;
      dec(t.NumLockU);
      break;
    case ltX:
      Entry.LockX = false;
      t.LockXSessionID = -1;
      break;
  }
}

void TKVTTableLockManager::file_server_unlock(TKVTSessionLockInfo& Entry) {
  if (!FFileServer.load()) return;
  if (FUnlockTableInFileServer) {
    FUnlockTableInFileServer(&Entry);
  } else {
    FFileServer.store(false);
  }
}

void TKVTTableLockManager::ReleaseLockOfType(TKVTSessionLockInfo& Entry, TKVTLockType Mode,
                                             bool All) {
  Entry.WaitLockType = Mode;
  switch (Mode) {
    case ltIS:
      if (Entry.NumLocksIS > 0) ReleaseLock(Entry, All);
      if (Entry.NumLocksIS == 0) file_server_unlock(Entry);
      break;
    case ltS:
    case ltIRW: {
      const std::uint32_t count = Mode == ltS ? Entry.NumLocksS : Entry.NumLocksIRW;
      if (count > 0) {
        if (count == 1) file_server_unlock(Entry);
        ReleaseLock(Entry, All);
      }
      break;
    }
    case ltRW:
      if (Entry.LockRW) {
        file_server_unlock(Entry);
        ReleaseLock(Entry, All);
      }
      break;
    case ltU:
    case ltX:
      if (Mode == ltU ? Entry.LockU : Entry.LockX) {
        ReleaseLock(Entry, All);
        file_server_unlock(Entry);
      }
      break;
  }
}

void TKVTTableLockManager::InternalUnlock(TKVTSessionLockInfo* Entry, bool All,
                                          TKVTLockType LockType) noexcept {
  Guard g(FThreadSync);
  try {
    if (!All && (LockType == ltX || LockType == ltIS)) {
      const auto rec = find_transaction(Entry->SessionID);
      if (rec) {
        if (LockType == ltX) {
          // The end of X inside a transaction keeps the transaction's locks.
          // Each is granted at once (the session still holds X) and marked,
          // so that FinishTransaction releases it. A session without X has
          // nothing to end: it takes nothing (a try would leave it waiting).
          if (!Entry->LockX) return;
          std::uint32_t start = 0;
          const std::int32_t sid = Entry->SessionID;
          if (!rec->LockIS && TryLock(sid, ltIS, nullptr, start)) mark_transaction(sid, ltIS);
          if (LTableData->TableTransactionSessionID() == sid) {
            if (!rec->LockIRW && TryLock(sid, ltIRW, nullptr, start)) {
              mark_transaction(sid, ltIRW);
            }
          } else if (!rec->LockS && TryLock(sid, ltS, nullptr, start)) {
            mark_transaction(sid, ltS);
          }
        } else if (Entry->NumLocksIS == 1) {
          // The session's last IS stays until the transaction ends.
          mark_transaction(Entry->SessionID, ltIS);
          return;
        }
      }
    }
    if (All) {
      for (int m = ltIS; m <= ltX; ++m) ReleaseLockOfType(*Entry, static_cast<TKVTLockType>(m), true);
    } else {
      ReleaseLockOfType(*Entry, LockType, false);
    }
  } catch (...) {
    // Releases never fail their caller; only a file-server callback throws.
  }
  if (holds_nothing(*Entry)) free_entry(Entry);
  update_shared_blocked_locked();
}

void TKVTTableLockManager::UnlockTable(std::int32_t SessionID, TKVTLockType LockType) noexcept {
  // The release runs under FThreadSync as the grants do, so the table-wide
  // counts never change unguarded.
  Guard g(FThreadSync);
  if (TKVTSessionLockInfo* entry = find_entry(SessionID)) InternalUnlock(entry, false, LockType);
}

void TKVTTableLockManager::UnlockSessionAll(std::int32_t SessionID) noexcept {
  while (UnlockSharedFast(SessionID)) {
  }
  Guard g(FThreadSync);
  if (TKVTSessionLockInfo* entry = find_entry(SessionID)) {
    InternalUnlock(entry, true, ltIS);
  }
}

bool TKVTTableLockManager::TryToLockRWForCommit(std::int32_t SessionID) noexcept {
  try {
    const auto rec = find_transaction(SessionID);
    if (!rec || !rec->LockIRW) return LTableData->TableExclusive();
    std::uint32_t start = 0;
    const bool ok = TryLock(SessionID, ltRW, nullptr, start);
    if (ok) mark_transaction(SessionID, ltRW);
    return ok;
  } catch (...) {
    // A refused try: the commit then fails with its lock error.
    return false;
  }
}

void TKVTTableLockManager::FinishTransaction(std::int32_t SessionID) noexcept {
  try {
    Guard g(FThreadSync);
    if (TKVTSessionLockInfo* entry = find_entry(SessionID)) remove_waiting(entry);
    update_shared_blocked_locked();
  } catch (...) {
    // Ending a transaction goes on step by step; no caller could mend it.
  }
  std::optional<TKVTTransactionLockInfo> rec;
  try {
    Guard g(FThreadSyncTransactions);
    const auto it = std::find_if(FTransactionLocks.begin(), FTransactionLocks.end(),
                                 [SessionID](const auto& t) { return t.SessionID == SessionID; });
    if (it != FTransactionLocks.end()) {
      rec = *it;
      FTransactionLocks.erase(it);
    }
  } catch (...) {
    // As above.
  }
  if (!rec) return;
  try {
    Guard g(FThreadSync);
    const std::pair<bool, TKVTLockType> modes[] = {
        {rec->LockRW, ltRW}, {rec->LockIRW, ltIRW}, {rec->LockS, ltS}, {rec->LockIS, ltIS}};
    for (const auto& [marked, mode] : modes) {
      if (!marked) continue;
      // Looked up again: the entry is freed once it holds nothing.
      TKVTSessionLockInfo* entry = find_entry(SessionID);
      if (!entry) break;
      InternalUnlock(entry, false, mode);
    }
  } catch (...) {
    // As above.
  }
}

// --- snapshots ---------------------------------------------------------------

TKVTTableLockInfo TKVTTableLockManager::TableLockInfo() {
  Guard g(FThreadSync);
  return FTableLockInfo;
}

std::optional<TKVTSessionLockInfo> TKVTTableLockManager::SessionLockInfo(std::int32_t SessionID) {
  Guard g(FThreadSync);
  if (const TKVTSessionLockInfo* e = find_entry(SessionID)) return *e;
  return std::nullopt;
}

std::optional<TKVTTransactionLockInfo> TKVTTableLockManager::TransactionLockInfo(
    std::int32_t SessionID) {
  return find_transaction(SessionID);
}

std::vector<std::int32_t> TKVTTableLockManager::WaitingSessions() {
  Guard g(FThreadSync);
  std::vector<std::int32_t> ids;
  for (const TKVTSessionLockInfo* e : FWaitingSessionLocks) ids.push_back(e->SessionID);
  return ids;
}

}  // namespace kvt

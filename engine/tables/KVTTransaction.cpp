// KVTTransaction: the tables a session's transaction touches, their commit
// (RW locks for the written tables first, then every table in one write
// group on a disk database, table by table elsewhere) and their rollback.
#include "engine/tables/KVTTransaction.h"

#include <algorithm>
#include <exception>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/engine_clock.h"
#include "engine/schema/KVTSession.h"
#include "engine/storage/KVTDiskEngine.h"
#include "engine/tables/KVTAdvancedTableData.h"
#include "engine/tables/KVTDatabaseData.h"
#include "engine/tables/KVTDiskDatabaseData.h"
#include "engine/tables/KVTTableLockManager.h"

namespace kvt {

TKVTTransaction::TKVTTransaction(TKVTBaseSession* aSession, TKVTDatabaseData* aDatabaseData,
                                 LockWaitSleeper* Sleeper)
    : FSession(aSession),
      FSessionID(aSession != nullptr ? aSession->FSessionID : -1),
      FDatabaseData(aDatabaseData),
      FSleeper(Sleeper != nullptr ? Sleeper : &system_lock_wait_sleeper()) {
  if (auto* disk = dynamic_cast<TKVTDiskDatabaseData*>(aDatabaseData)) {
    FDeferredMaps = disk->DiskPageManager();
    FGroupPages = FDeferredMaps;
    if (FDeferredMaps != nullptr) FDeferredMaps->BeginDeferredMapWrites();
  }
}

TKVTTransaction::~TKVTTransaction() {
  // A destructor cannot report a table's failed rollback.
  if (!FIsFinished) rollback_from(0);
  end_deferred_maps();
}

void TKVTTransaction::end_deferred_maps() noexcept {
  if (FDeferredMaps != nullptr) FDeferredMaps->EndDeferredMapWrites();
  FDeferredMaps = nullptr;
}

bool TKVTTransaction::AddTableData(TKVTTableData* TableData) {
  if (TableData == nullptr) RaiseNilPointer(kErrTransactionNilTable);
  auto* advanced = dynamic_cast<TKVTAdvancedTableData*>(TableData);
  if (advanced == nullptr || ContainsTableData(advanced)) return false;
  FTableDataList.push_back(advanced);
  return true;
}

bool TKVTTransaction::ContainsTableData(const TKVTAdvancedTableData* TableData) const {
  return std::find(FTableDataList.begin(), FTableDataList.end(), TableData) !=
         FTableDataList.end();
}

bool TKVTTransaction::LockTablesForCommit() {
  std::vector<TKVTAdvancedTableData*> pending;
  std::uint32_t lock_time = 0;
  for (TKVTAdvancedTableData* t : FTableDataList) {
    if (t->TransactionSessionID() == -1) continue;
    pending.push_back(t);
    if (lock_time == 0) lock_time = t->MaxWaitLockTime();
  }
  EngineClock& clock = engine_clock();
  const std::uint32_t start = clock.tick_count();
  for (;;) {
    std::erase_if(pending,
                  [&](TKVTAdvancedTableData* t) { return t->TryToLockRWForCommit(FSessionID); });
    if (pending.empty()) return true;
    if (clock.tick_count() - start > lock_time) return false;
    // The tables are held by readers for a moment: wait a millisecond
    // instead of spinning a core for the whole wait time.
    FSleeper->sleep_ms(1);
  }
}

void TKVTTransaction::release_tables() noexcept {
  // Only the database data dereferences an entry, and only while it still
  // lists it: a table data another session freed meanwhile is skipped.
  for (TKVTAdvancedTableData* table : FTableDataList) {
    if (FDatabaseData == nullptr) break;
    try {
      FDatabaseData->FreeTableDataIfUnused(table);
    } catch (...) {
      // The table data stays listed; the database data frees it later.
    }
  }
  FTableDataList.clear();
}

std::exception_ptr TKVTTransaction::rollback_from(std::size_t From) noexcept {
  std::exception_ptr failure;
  for (std::size_t i = From; i < FTableDataList.size(); ++i) {
    try {
      FTableDataList[i]->Rollback(FSessionID);
    } catch (...) {
      // The other tables are rolled back all the same.
      if (!failure) failure = std::current_exception();
    }
  }
  release_tables();
  FIsFinished = true;
  end_deferred_maps();
  return failure;
}

void TKVTTransaction::Commit(bool FlushFileBuffers) {
  FFlushError.clear();
  if (FIsFinished) return;
  // On each failure path below the commit's own error is the one passed
  // on; a table's failed rollback there is secondary and not reported.
  if (FFailed) {
    rollback_from(0);
    RaiseKVTError(kErrCommitAfterFailedChange,
                  u"Commit operation failed - rollback called. A change made in this "
                  u"transaction failed before it was complete");
  }
  bool locked = false;
  try {
    locked = LockTablesForCommit();
  } catch (...) {
    rollback_from(0);
    throw;
  }
  if (!locked) {
    rollback_from(0);
    RaiseKVTError(kErrCommitTablesLocked,
                  u"Commit operation failed - rollback called. Some of modified tables are "
                  u"locked by other sessions");
  }
  std::exception_ptr late_failure;
  if (FGroupPages != nullptr) {
    late_failure = commit_in_one_group();
  } else {
    for (std::size_t i = 0; i < FTableDataList.size(); ++i) {
      try {
        FTableDataList[i]->Commit(FSessionID);
      } catch (...) {
        // Tables before i are committed and finished; i and the rest go.
        rollback_from(i);
        throw;
      }
    }
  }
  release_tables();
  FIsFinished = true;
  end_deferred_maps();
  if (late_failure) std::rethrow_exception(late_failure);
  if (FlushFileBuffers && FDatabaseData != nullptr) {
    try {
      FDatabaseData->FlushFileBuffers();
    } catch (const Exception& e) {
      FFlushError = e.message();
    } catch (const std::exception& e) {
      const std::string_view what = e.what();
      FFlushError.assign(what.begin(), what.end());
    }
  }
}

std::exception_ptr TKVTTransaction::commit_in_one_group() {
  // Registration is asked before the group: the group mutex comes after
  // the tables' own locks.
  std::vector<TKVTAdvancedTableData*> joined;
  try {
    joined.reserve(FTableDataList.size());
    for (TKVTAdvancedTableData* t : FTableDataList) {
      if (t->InTransactionOf(FSessionID)) joined.push_back(t);
    }
  } catch (...) {
    rollback_from(0);
    throw;
  }
  bool group_open = false;
  try {
    FGroupPages->BeginGroup();
    group_open = true;
    for (TKVTAdvancedTableData* t : joined) t->CommitWrite(FSessionID);
    group_open = false;
    // A group that cannot be written is rolled back here, and raises.
    FGroupPages->EndGroup();
  } catch (...) {
    if (group_open) FGroupPages->FailGroup();
    // Nothing of the commit is in the file: memory follows it, then every
    // table is rolled back.
    for (TKVTAdvancedTableData* t : joined) t->CommitUndo();
    rollback_from(0);
    throw;
  }
  // Committed: every table ends its part. An error here does not undo the
  // commit; the table's transaction is ended all the same and the first
  // such error passes on.
  std::exception_ptr failure;
  for (TKVTAdvancedTableData* t : joined) {
    try {
      t->CommitFinish(FSessionID);
    } catch (...) {
      if (!failure) failure = std::current_exception();
      try {
        t->Rollback(FSessionID);
      } catch (...) {
      }
    }
  }
  return failure;
}

void TKVTTransaction::Rollback() {
  if (FIsFinished) return;
  if (const std::exception_ptr failure = rollback_from(0)) std::rethrow_exception(failure);
}

void TKVTTransaction::Abandon() noexcept {
  FDeferredMaps = nullptr;  // gone with the database
  FGroupPages = nullptr;
  FTableDataList.clear();
  FIsFinished = true;
}

}  // namespace kvt

#pragma once
// KVTTransaction: TKVTTransaction, the open transaction of one local
// session. It only collects the tables the transaction touches, in the
// order they joined it, and drives their commit or rollback; each table's
// part (its locks to the end of the transaction, its writer, applying or
// dropping its cache's changes) is the advanced table data's.
//
// On a disk database a commit writes every table in one write group of the
// database's journal: the file takes all of the transaction's changes or,
// after a failure or a crash anywhere in the commit, none of them. When the
// group fails, the tables' shared pages that the commit wrote are dropped
// and their state records read again, so memory holds what the file holds,
// then every table is rolled back and the exception passes on. Elsewhere
// (in-memory databases, which have no journal) a commit applies table by
// table: when table k's commit raises, tables 1..k-1 stay committed, table
// k and the rest are rolled back, and the exception passes on. Every table
// is committed or rolled back exactly once per transaction; a rollback of a
// finished transaction changes nothing. A transaction belongs to one
// session, hence to one database.
//
// A change that failed after it had altered a table inside the transaction
// marks the transaction failed (MarkFailed): its commit then rolls back and
// raises 20331 instead of writing a state the caller was told did not
// happen.
//
// While open on a disk database, the page numbers the tables take are
// written to the free-space maps by the commit's write groups rather than
// each in a synced group of its own (TKVTDiskPageManager::
// BeginDeferredMapWrites).
//
// Ownership: the session owns the transaction; the session, its database
// data and the tables are borrowed. Once every table's part is done, the
// database data frees those no session uses any more, and the list is
// dropped. Thread safety: one thread at a time (the session's).
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace kvt {

class TKVTBaseSession;
class TKVTDatabaseData;
class TKVTTableData;
class TKVTAdvancedTableData;
class LockWaitSleeper;
class TKVTDiskPageManager;

// "Commit operation failed - rollback called. Some of modified tables are
// locked by other sessions"
inline constexpr std::int32_t kErrCommitTablesLocked = 10826;
// AddTableData with nil ("Nil pointer occured").
inline constexpr std::int32_t kErrTransactionNilTable = 11908;
// Commit of a transaction in which a change failed half-way.
inline constexpr std::int32_t kErrCommitAfterFailedChange = 20331;

class TKVTTransaction {
 public:
  // Sleeper: how the commit waits between its attempts to lock the written
  // tables (nullptr: sleeping the thread).
  TKVTTransaction(TKVTBaseSession* aSession, TKVTDatabaseData* aDatabaseData,
                  LockWaitSleeper* Sleeper = nullptr);
  // Rolls an unfinished transaction back (errors are swallowed).
  ~TKVTTransaction();
  TKVTTransaction(const TKVTTransaction&) = delete;
  TKVTTransaction& operator=(const TKVTTransaction&) = delete;

  // Adds an advanced table data not in the list yet: true when added (the
  // table then takes the transaction's IRW lock). False for another kind
  // of table data or one already listed; 11908 for nil.
  bool AddTableData(TKVTTableData* TableData);
  bool ContainsTableData(const TKVTAdvancedTableData* TableData) const;

  // Locks every written table RW for the commit (10826 after rolling back
  // when that fails within the tables' wait time; any other error while
  // locking rolls back and passes on), commits the tables (see above), then
  // flushes the database's files when FlushFileBuffers. A flush error does
  // not undo the commit: it is kept in FlushError().
  void Commit(bool FlushFileBuffers);
  // Rolls back every table not finished yet; then the transaction is
  // finished. A table whose rollback fails does not stop the others; the
  // first such error passes on afterwards.
  void Rollback();
  // The database has gone (its tables with it): finished without touching
  // any table.
  void Abandon() noexcept;
  void MarkFailed() noexcept { FFailed = true; }

  bool IsFinished() const noexcept { return FIsFinished; }
  std::int32_t SessionID() const noexcept { return FSessionID; }
  // The text of the error the final flush of the last commit raised, empty
  // when it succeeded or was not asked for.
  const std::u16string& FlushError() const noexcept { return FFlushError; }

 private:
  // Takes the commit's RW lock on every table this transaction writes,
  // trying again until the first such table's wait time has passed; false
  // when that time passed. Errors pass on.
  bool LockTablesForCommit();
  // Rolls back the tables from position From on and finishes; returns the
  // first table's error (null when none failed).
  std::exception_ptr rollback_from(std::size_t From) noexcept;
  // Lets go of every table: the database data frees those that are unused
  // now (FreeTableDataIfUnused); the list is emptied.
  void release_tables() noexcept;
  // Ends the deferral of map writes this transaction began (once).
  void end_deferred_maps() noexcept;
  // Commits every table in one write group of FGroupPages. A failure of
  // the group rolls every table back and passes on; once the group is
  // committed, an error ending a table's part is returned (the rest are
  // ended all the same).
  std::exception_ptr commit_in_one_group();

  TKVTBaseSession* FSession;        // borrowed
  std::int32_t FSessionID;
  TKVTDatabaseData* FDatabaseData;  // borrowed
  LockWaitSleeper* FSleeper;        // borrowed
  bool FIsFinished = false;
  bool FFailed = false;
  std::vector<TKVTAdvancedTableData*> FTableDataList;  // borrowed, each once
  std::u16string FFlushError;
  // The disk database's page manager while this transaction defers its
  // free-space-map writes to the commit's groups (borrowed).
  TKVTDiskPageManager* FDeferredMaps = nullptr;
  // The disk database's page manager, whose write group takes the whole
  // commit (borrowed; null for other databases).
  TKVTDiskPageManager* FGroupPages = nullptr;
};

}  // namespace kvt

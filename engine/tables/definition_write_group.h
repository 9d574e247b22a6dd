#pragma once
// definition_write_group: one write group around a sequence of definition
// changes of a disk database, such as a table's restructure (create the
// copy, fill it, drop the old table, rename the copy), so that a killed
// process leaves the database as it was before the sequence or as it is
// after it: the journal rolls an unfinished group back at the next open.
//
// The tables-list lock is taken for writing first (it comes before the
// group mutex in the lock order, and each step takes it again), then the
// group is begun; Commit ends both. While the group is open, writes of
// other threads to the database wait for it. For a database that is not
// an open disk database (in-memory, temporary) the object does nothing.
//
// A commit that fails rolls the whole sequence back in the file; the
// tables list and the database cache are then dropped from memory so that
// they are read again (the caller's tables must be closed by then).
//
// Ownership: borrows the database data, which must stay connected until
// the object ends. Thread safety: used by the thread that made it.
#include <cstdint>

namespace kvt {

class TKVTDatabaseData;
class TKVTDiskDatabaseData;

// The tables list could not be locked or unlocked for the sequence.
inline constexpr std::int32_t kErrDefinitionGroupLock = 30480;
inline constexpr std::int32_t kErrDefinitionGroupUnlock = 30481;

class TKVTDefinitionWriteGroup {
 public:
  // Locks the tables list (kErrDefinitionGroupLock when refused) and begins
  // the group.
  explicit TKVTDefinitionWriteGroup(TKVTDatabaseData* Data);
  // Commits when Commit was not called, dropping its error.
  ~TKVTDefinitionWriteGroup();
  TKVTDefinitionWriteGroup(const TKVTDefinitionWriteGroup&) = delete;
  TKVTDefinitionWriteGroup& operator=(const TKVTDefinitionWriteGroup&) = delete;

  // Ends the group and gives the tables list back. When the group cannot be
  // written (or one of its parts failed) everything in it is rolled back
  // and the journal's error (30381) passes on.
  void Commit();
  bool Active() const noexcept { return FData != nullptr; }

 private:
  TKVTDiskDatabaseData* FData = nullptr;  // borrowed; null when inactive
};

}  // namespace kvt

#pragma once
// memory_undo_log: the undo log of an in-memory table. Memory rows are
// written in place in the record manager's slots, so the table cache (which
// undoes index pages) cannot undo them; this log keeps, per row change, what
// is needed to put the row store back as it was:
//   Added   {slot, old no-deleted flag}            undo: remove the row again
//   Updated {slot, before image, released blocks}  undo: image back
//   Deleted {slot, before image, blocks, flag}     undo: image back
//   Emptied {the store's slot array and bitmap taken out whole, all
//            blocks, flag}                       undo: arrays put back
// BLOB value blocks that a change takes out of stored rows are handed to
// the log (it is the record manager's BlobBlockSink) and stay alive until
// the entry is discarded, so an undone change points at live blocks again
// and nothing is freed twice. Discarding an entry frees its blocks (wiped
// when the engine's wipe is on).
//
// Entries are undone in reverse order; a row removed by undoing an add then
// always is the store's tail as it was when the row was added.
//
// Ownership: owns its entries and the blocks in them; borrows the record
// manager and field definitions. Thread safety: one thread at a time (the
// memory table data holds its undo lock around every use).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "engine/schema/KVTFieldDefs.h"
#include "engine/tables/KVTMemoryRecordManager.h"

namespace kvt {

class MemoryUndoLog final : public BlobBlockSink {
 public:
  enum class Kind : std::uint8_t { Added, Updated, Deleted, Emptied };

  MemoryUndoLog() = default;
  MemoryUndoLog(const MemoryUndoLog&) = delete;
  MemoryUndoLog& operator=(const MemoryUndoLog&) = delete;
  // Frees the blocks of every entry (the changes stay).
  ~MemoryUndoLog() override;

  // The store the log undoes into (its sink is set to this log); nullptr
  // detaches. The log must be empty when the store changes.
  void attach(TKVTMemoryRecordManager* Store, const TKVTFieldDefs* FieldDefs);

  // The number of entries: a savepoint for undo_to / discard_to.
  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }

  // Record-manager operations that log themselves. Each behaves as the
  // store's own operation; when it changes nothing, nothing is logged.
  bool add(std::byte* RecordBuffer, TKVTRecordID& RecordID, std::int32_t SessionID);
  bool update(std::byte* RecordBuffer, const TKVTRecordID& RecordID, std::int32_t SessionID);
  bool remove(TKVTRecordID& RecordID, std::int32_t SessionID);
  // Takes every row out (their BLOB blocks into the entry) and empties the
  // store. The rows are not copied: the entry keeps the store's arrays.
  void empty_store();

  // Undoes the entries above Mark, newest first, and drops them. Errors
  // of an undo step (memory refused when a slot array must grow again)
  // leave the remaining entries in the log and pass on.
  void undo_to(std::size_t Mark);
  // Drops the entries above Mark, freeing the blocks they hold.
  void discard_to(std::size_t Mark) noexcept;

  // BlobBlockSink: the blocks join the entry being made.
  void TakeReleasedBlocks(std::span<void* const> Blocks) override;

 private:
  // What an update, delete or emptying must give back; an add needs none,
  // so a bulk insert logs a few bytes per row.
  struct Saved {
    std::vector<std::byte> image;  // Updated, Deleted: the row before
    TKVTMemoryRecordManager::TakenRows rows;  // Emptied
    std::vector<void*> blocks;     // released by the change; owned
  };
  struct Entry {
    Kind kind = Kind::Added;
    bool no_records_deleted = true;
    std::int32_t slot = 0;
    std::unique_ptr<Saved> saved;  // null for Added
  };
  void undo(Entry& E);
  static void free_blocks(std::vector<void*>& Blocks) noexcept;
  void blocks_of(const std::byte* Record, std::vector<void*>& Out) const;
  std::vector<std::byte> image_of(std::int32_t Slot) const;

  TKVTMemoryRecordManager* store_ = nullptr;
  const TKVTFieldDefs* defs_ = nullptr;
  std::vector<Entry> entries_;
  bool collecting_ = false;  // the back entry takes released blocks
};

}  // namespace kvt

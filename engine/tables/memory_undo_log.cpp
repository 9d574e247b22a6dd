/*
 * Implements the memory table's undo log. Each logging operation (add, update, remove,
 * empty_store) pushes an entry, then calls the record manager's own base-class operation. undo_to
 * replays entries newest first to put rows back, and discard_to drops entries and frees the BLOB
 * blocks they hold. While an update or delete runs, collecting_ sends the blocks the store
 * releases into the back entry; blocks released at any other time are freed at once. attach
 * discards every entry, so the log must be empty before the store changes.
 */
#include "engine/tables/memory_undo_log.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/field_types.h"
#include "engine/schema/record_buffer.h"

namespace kvt {

// Drops every entry without undoing it, freeing the blocks the entries hold.
MemoryUndoLog::~MemoryUndoLog() { discard_to(0); }

void MemoryUndoLog::attach(TKVTMemoryRecordManager* Store, const TKVTFieldDefs* FieldDefs) {
  discard_to(0);
  // The old store's sink is cleared only when the store actually changes; re-attaching the same
  // store just sets the sink to this log again.
  if (store_ != nullptr && store_ != Store) store_->SetBlobBlockSink(nullptr);
  store_ = Store;
  defs_ = FieldDefs;
  if (store_ != nullptr) store_->SetBlobBlockSink(this);
}

void MemoryUndoLog::free_blocks(std::vector<void*>& Blocks) noexcept {
  for (void* block : Blocks) adopt_engine_buffer(block).reset();  // wipes when enabled
  Blocks.clear();
}

void MemoryUndoLog::blocks_of(const std::byte* Record, std::vector<void*>& Out) const {
  // With no field definitions, no block addresses are collected, so the Updated undo frees nothing
  // and empty_store keeps no blocks.
  if (defs_ == nullptr) return;
  for (std::int32_t f = 0; f < defs_->GetCount(); ++f) {
    const TKVTFieldDef& def = *defs_->GetDef(f);
    if (!IsBlobBaseFieldType(def.FBaseFieldType) || IsFieldNull(Record, f)) continue;
    if (void* block = blob_block_address(Record, def)) Out.push_back(block);
  }
}

std::vector<std::byte> MemoryUndoLog::image_of(std::int32_t Slot) const {
  const std::byte* data = store_->slot_data(Slot);
  return {data, data + store_->RecordBufferSize()};
}

void MemoryUndoLog::TakeReleasedBlocks(std::span<void* const> Blocks) {
  // Blocks are kept only inside an update or delete window whose back entry has a Saved record to
  // hold them.
  if (!collecting_ || entries_.empty() || !entries_.back().saved) {
    // Not a logged change: nothing can bring the blocks back.
    for (void* block : Blocks) adopt_engine_buffer(block).reset();
    return;
  }
  auto& kept = entries_.back().saved->blocks;
  kept.insert(kept.end(), Blocks.begin(), Blocks.end());
}

bool MemoryUndoLog::add(std::byte* RecordBuffer, TKVTRecordID& RecordID, std::int32_t SessionID) {
  // Room for the entry first, so that logging cannot fail after the add.
  // Growing geometrically keeps a transaction's inserts linear in its rows.
  if (entries_.size() == entries_.capacity()) {
    // For example, capacity 0 grows to 64, then 128, then 256.
    entries_.reserve(std::max<std::size_t>(64, entries_.capacity() * 2));
  }
  // Read before the add so that undoing restores the flag the store had before this row arrived.
  const bool flag = store_->NoRecordsDeleted();
  // The qualified call runs TKVTMemoryRecordManager's own implementation, not any override of it.
  if (!store_->TKVTMemoryRecordManager::AddRecord(RecordBuffer, RecordID, SessionID)) return false;
  Entry e;
  e.kind = Kind::Added;
  e.slot = RecordID.PageNo;
  e.no_records_deleted = flag;
  entries_.push_back(std::move(e));
  return true;
}

bool MemoryUndoLog::update(std::byte* RecordBuffer, const TKVTRecordID& RecordID,
                           std::int32_t SessionID) {
  // The existence check works on a copy, so it cannot alter the caller's id.
  TKVTRecordID probe = RecordID;
  if (!store_->IsRecordExists(probe, SessionID)) return false;
  Entry e;
  e.kind = Kind::Updated;
  e.slot = RecordID.PageNo;
  e.saved = std::make_unique<Saved>();
  // The before image must be copied before the update writes the slot in place.
  e.saved->image = image_of(RecordID.PageNo);
  entries_.push_back(std::move(e));
  // collecting_ is true only around the store call, so only blocks released by this update join
  // this entry.
  collecting_ = true;
  bool ok = false;
  try {
    ok = store_->TKVTMemoryRecordManager::UpdateRecord(RecordBuffer, RecordID, SessionID);
  } catch (...) {
    collecting_ = false;
    entries_.pop_back();  // the sink took nothing when the update failed
    throw;
  }
  collecting_ = false;
  // A refused update changed nothing, so its entry and image go.
  if (!ok) entries_.pop_back();
  return ok;
}

bool MemoryUndoLog::remove(TKVTRecordID& RecordID, std::int32_t SessionID) {
  TKVTRecordID probe = RecordID;
  if (!store_->IsRecordExists(probe, SessionID)) return false;
  Entry e;
  e.kind = Kind::Deleted;
  e.slot = RecordID.PageNo;
  e.no_records_deleted = store_->NoRecordsDeleted();
  e.saved = std::make_unique<Saved>();
  e.saved->image = image_of(RecordID.PageNo);
  entries_.push_back(std::move(e));
  collecting_ = true;
  bool ok = false;
  try {
    ok = store_->TKVTMemoryRecordManager::DeleteRecord(RecordID, SessionID);
  } catch (...) {
    collecting_ = false;
    entries_.pop_back();
    throw;
  }
  collecting_ = false;
  if (!ok) entries_.pop_back();
  return ok;
}

void MemoryUndoLog::empty_store() {
  Entry e;
  e.kind = Kind::Emptied;
  e.no_records_deleted = store_->NoRecordsDeleted();
  e.saved = std::make_unique<Saved>();
  Saved& saved = *e.saved;
  bool has_blobs = false;
  // Without any BLOB field there are no blocks to gather, so the slot scan is skipped.
  for (std::int32_t f = 0; defs_ != nullptr && f < defs_->GetCount(); ++f) {
    has_blobs = has_blobs || IsBlobBaseFieldType(defs_->GetDef(f)->FBaseFieldType);
  }
  if (store_->GetRecordCount() > 0 && has_blobs) {
    for (std::int32_t s = store_->FirstRecordID(); s <= store_->LastRecordID(); ++s) {
      // Slots for which slot_flagged is true are skipped; blocks are gathered only from the other
      // rows.
      if (!store_->slot_flagged(s)) blocks_of(store_->slot_data(s), saved.blocks);
    }
  }
  entries_.push_back(std::move(e));
  // The taken rows keep the block addresses; the store forgets them
  // without freeing, so the entry now owns them.
  entries_.back().saved->rows = store_->take_rows();
}

void MemoryUndoLog::undo(Entry& E) {
  switch (E.kind) {
    case Kind::Added: {
      // The added row's blocks were the new values: nothing else holds them.
      BlobBlockSink* sink = store_->blob_block_sink();
      store_->SetBlobBlockSink(nullptr);
      // The session -1 and page offset 0 are passed as the delete needs them to reach the slot.
      TKVTRecordID id{E.slot, 0};
      store_->TKVTMemoryRecordManager::DeleteRecord(id, -1);
      store_->SetBlobBlockSink(sink);
      store_->RestoreNoRecordsDeleted(E.no_records_deleted);
      break;
    }
    case Kind::Updated: {
      // Blocks of the new values that the old row does not hold go now.
      std::vector<void*> now, before;
      blocks_of(store_->slot_data(E.slot), now);
      blocks_of(E.saved->image.data(), before);
      // For example, with now {A,B} and before {B,C}, gone is {A}. C comes back through the
      // restored row, so the saved list is cleared without freeing it.
      std::vector<void*> gone;
      for (void* b : now) {
        if (std::find(before.begin(), before.end(), b) == before.end()) gone.push_back(b);
      }
      store_->RestoreRecord(E.slot, E.saved->image.data());
      // Freed only after the restore, when no row refers to them any more.
      free_blocks(gone);
      E.saved->blocks.clear();  // the row holds them again
      break;
    }
    case Kind::Deleted:
      store_->RestoreRecord(E.slot, E.saved->image.data());
      store_->RestoreNoRecordsDeleted(E.no_records_deleted);
      E.saved->blocks.clear();
      break;
    case Kind::Emptied: {
      Saved& saved = *E.saved;
      // Later entries are undone already, so the store is empty again and
      // takes its arrays back whole.
      store_->put_back_rows(saved.rows);
      store_->RestoreNoRecordsDeleted(E.no_records_deleted);
      saved.blocks.clear();
      break;
    }
  }
}

void MemoryUndoLog::undo_to(std::size_t Mark) {
  while (entries_.size() > Mark) {
    // The entry is popped only after its undo succeeds, so a throwing step leaves it and the older
    // entries in the log.
    undo(entries_.back());
    entries_.pop_back();
  }
}

void MemoryUndoLog::discard_to(std::size_t Mark) noexcept {
  while (entries_.size() > Mark) {
    // Added entries have no Saved record and so no blocks to free.
    if (entries_.back().saved) free_blocks(entries_.back().saved->blocks);
    entries_.pop_back();
  }
}

}  // namespace kvt

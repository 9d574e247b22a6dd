/*
 * Locks a disk database's tables list for writing around one page-manager group, so the definition
 * changes made between construction and Commit are written or rolled back together. An object left
 * inactive (FData null) makes Commit return at once.
 */
#include "engine/tables/definition_write_group.h"

#include <utility>

#include "engine/storage/KVTDiskEngine.h"
#include "engine/tables/KVTDiskDatabaseData.h"

namespace kvt {

TKVTDefinitionWriteGroup::TKVTDefinitionWriteGroup(TKVTDatabaseData* Data) {
  auto* disk = dynamic_cast<TKVTDiskDatabaseData*>(Data);
  if (disk == nullptr || !disk->IsOpen() || disk->DiskPageManager()->journal() == nullptr) return;
  disk->InternalLockTableList(true, kErrDefinitionGroupLock);
  try {
    disk->DiskPageManager()->BeginGroup();
  } catch (...) {
    // FData is still null here, so nothing later would unlock; the lock goes back before the
    // rethrow.
    try {
      disk->InternalUnlockTableList(kErrDefinitionGroupUnlock);
    } catch (...) {
    }
    throw;
  }
  FData = disk;
}

TKVTDefinitionWriteGroup::~TKVTDefinitionWriteGroup() {
  try {
    Commit();
  } catch (...) {
  }
}

void TKVTDefinitionWriteGroup::Commit() {
  // The exchange makes Commit run once: the destructor's call after an explicit Commit finds null.
  TKVTDiskDatabaseData* data = std::exchange(FData, nullptr);
  if (data == nullptr) return;
  TKVTDiskPageManager* pm = data->DiskPageManager();
  try {
    pm->EndGroup();
  } catch (...) {
    // Nothing of the sequence is in the file: what memory holds of the
    // tables list and of the pages is read again.
    try {
      data->TableList().SetNotLoaded(true);
    } catch (...) {
    }
    try {
      pm->ClearCache();
    } catch (...) {
    }
    try {
      data->InternalUnlockTableList(kErrDefinitionGroupUnlock);
    } catch (...) {
    }
    throw;
  }
  data->InternalUnlockTableList(kErrDefinitionGroupUnlock);
}

}  // namespace kvt

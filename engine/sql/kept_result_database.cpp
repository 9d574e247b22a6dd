/*
 * Keeps one extra open reference to a table's database: Hold opens and registers for removal
 * notice, Release unregisters and closes it, and a Remove notification drops the pointer without
 * closing, since the component is already going.
 */
#include "engine/sql/kept_result_database.h"

#include <utility>

#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTTable.h"

namespace kvt::sql {

KeptResultDatabase::KeptResultDatabase() : dbf::Component(nullptr) {}

KeptResultDatabase::~KeptResultDatabase() { Release(); }

void KeptResultDatabase::Hold(TKVTTable& Table) {
  // At most one reference is held; later calls keep the first.
  if (FDatabase != nullptr) return;
  TKVTDatabase* db = nullptr;
  try {
    db = Table.OpenDatabase();
  } catch (...) {
    return;
  }
  if (db == nullptr) return;
  FDatabase = db;
  FreeNotification(db);
}

void KeptResultDatabase::Release() noexcept {
  // Cleared first, so a repeated Release or the destructor closes nothing twice.
  TKVTDatabase* db = std::exchange(FDatabase, nullptr);
  if (db == nullptr) return;
  RemoveFreeNotification(db);
  try {
    TKVTDataSet::CloseDatabase(db);
  } catch (...) {
    // The session frees an unused temporary database on its own.
  }
}

void KeptResultDatabase::Notification(dbf::Component* AComponent, dbf::Operation Op) {
  dbf::Component::Notification(AComponent, Op);
  // Only the kept database's removal clears it, leaving Release nothing to close.
  if (Op == dbf::Operation::Remove && AComponent != nullptr &&
      AComponent == static_cast<dbf::Component*>(FDatabase))
    FDatabase = nullptr;
}

}  // namespace kvt::sql

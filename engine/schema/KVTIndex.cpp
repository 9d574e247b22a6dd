/*
 * Binds an index to its manager and the manager's table data at construction; every create and
 * open path does the same one step, replacing the index's own definition with a fresh copy of the
 * caller's.
 */
#include "engine/schema/KVTIndex.h"

#include "engine/foundation/KVTExcept.h"
#include "engine/schema/table_managers.h"

namespace kvt {
namespace {

TKVTBaseIndexManager* checked_manager(TKVTBaseIndexManager* aIndexManager) {
  if (aIndexManager == nullptr) RaiseNilPointer(kErrIndexNilManager);
  return aIndexManager;
}

}  // namespace

// LIndexManager is declared before LTableData, so checked_manager throws 11881 before the manager
// is dereferenced for its table data.
TKVTIndex::TKVTIndex(TKVTBaseIndexManager* aIndexManager)
    : LIndexManager(checked_manager(aIndexManager)), LTableData(aIndexManager->TableData()) {
  if (LTableData == nullptr) RaiseNilPointer(kErrIndexNilTable);
}

TKVTIndex::TKVTIndex(TKVTBaseIndexManager* aIndexManager, bool TableGiven)
    : LIndexManager(checked_manager(aIndexManager)), LTableData(aIndexManager->TableData()) {
  if (!TableGiven) RaiseNilPointer(kErrIndexNilTable);
}

TKVTIndex::~TKVTIndex() = default;

// The copy is complete before FIndexDef is replaced, so if Assign throws, the previous definition
// stays.
void TKVTIndex::copy_definition(const TKVTIndexDef& aIndexDef) {
  auto copy = std::make_unique<TKVTIndexDef>();
  copy->Assign(aIndexDef);
  FIndexDef = std::move(copy);
}

void TKVTIndex::CreateIndex(TKVTCursor& /*Cursor*/, TKVTIndexDef& aIndexDef) {
  copy_definition(aIndexDef);
}

void TKVTIndex::CreateIndex(std::int32_t /*SessionID*/, std::int32_t /*pageNo*/,
                            TKVTIndexDef& aIndexDef) {
  copy_definition(aIndexDef);
}

void TKVTIndex::OpenIndex(const TKVTIndexDef& aIndexDef) { copy_definition(aIndexDef); }

}  // namespace kvt

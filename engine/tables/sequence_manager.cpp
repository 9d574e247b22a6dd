// The part of the sequence manager (engine/schema/table_managers.h) that
// needs the tables layer: new sequences take their object ids from the
// database data.
#include "engine/schema/table_managers.h"

#include "engine/tables/KVTDatabaseData.h"

namespace kvt {

TKVTSequenceDef* TKVTBaseSequenceManager::GetOrCreateSequenceDefByName(
    std::u16string_view SequenceName) {
  if (TKVTSequenceDef* found = FSequenceDefs.GetSequenceDefByName(SequenceName)) return found;
  // The id first: when the database has none left, no nameless sequence
  // stays behind.
  const std::int32_t id = FDatabaseData->GetNewObjectId();
  TKVTSequenceDef* created = FSequenceDefs.AddCreated();
  created->SetName(SequenceName);
  created->SetObjectID(id);
  return created;
}

}  // namespace kvt

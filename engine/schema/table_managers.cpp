#include "engine/schema/table_managers.h"

namespace kvt {

void TKVTBaseFieldManager::LoadFromStream(TKVTStream& Stream) {
  FFieldDefs.FEngineVersion = EngineVersion;
  FFieldDefs.LoadFromStream(Stream);
  FFieldDefs.RecalcFieldOffsets();
}

void TKVTBaseFieldManager::SaveToStream(TKVTStream& Stream) {
  FFieldDefs.FEngineVersion = EngineVersion;
  FFieldDefs.SaveToStream(Stream);
}

void TKVTBaseIndexManager::LoadFromStream(TKVTStream& Stream) {
  FIndexDefs.LoadFromStream(Stream);
  LoadPageData(Stream);
}

void TKVTBaseIndexManager::SaveToStream(TKVTStream& Stream) {
  FIndexDefs.SaveToStream(Stream);
  SavePageData(Stream);
}

}  // namespace kvt

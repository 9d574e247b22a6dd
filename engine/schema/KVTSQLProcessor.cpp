/*
 * Implements the base part of opening a query and the storing of the statement text.
 */
#include "engine/schema/KVTSQLProcessor.h"

namespace kvt {

TKVTCursor* TKVTSQLProcessor::OpenQuery(TKVTWideStringList*) {
  FParamsChanged = false;
  if (FSQLParams.Count() > 0) {
    const std::uint32_t hash = FSQLParams.GetHashValue();
    // The first open skips UpdateParams and only records the hash.
    if (!FNeverOpened && hash != FParamsHash) UpdateParams();
    FParamsHash = hash;
  }
  FRowsAffected = 0;
  return nullptr;
}

void TKVTSQLProcessor::PrepareStatement(std::u16string_view SQLText) {
  FSqlText.assign(SQLText.substr(0, SQLText.find(u'\0')));
}

}  // namespace kvt

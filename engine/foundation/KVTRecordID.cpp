/*
 * Moves a record ID through a stream in its fixed 6-byte stored form by way of a stack buffer, so
 * the struct's in-memory padding never reaches the stream.
 */
#include "engine/foundation/KVTRecordID.h"

#include "engine/foundation/KVTStream.h"

namespace kvt {

void SaveRecordIDToStream(const TKVTRecordID& RecordID, TKVTStream& Stream,
                          std::int32_t ErrorCode) {
  unsigned char bytes[kRecordIDSize];
  StoreRecordID(RecordID, bytes);
  SaveDataToStream(bytes, kRecordIDSize, Stream, ErrorCode);
}

TKVTRecordID LoadRecordIDFromStream(TKVTStream& Stream, std::int32_t ErrorCode) {
  unsigned char bytes[kRecordIDSize];
  LoadDataFromStream(bytes, kRecordIDSize, Stream, ErrorCode);
  return LoadRecordID(bytes);
}

}  // namespace kvt

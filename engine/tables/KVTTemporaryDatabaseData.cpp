/*
 * Manages the temporary database "TEMP", which is marked temporary and not in-memory and holds the
 * engine memory manager for its whole life. Every session connected to it gets session ID 0. Each
 * new temporary table gets a generated name that no listed table's name CRC matches, and the name
 * is picked and the table added under the database write lock. Loading from and saving to a stream
 * both raise not-supported.
 */
#include "engine/tables/KVTTemporaryDatabaseData.h"

#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/engine_routines.h"
#include "engine/foundation/string_helpers.h"
#include "engine/schema/KVTCursor.h"
#include "engine/schema/KVTSession.h"
#include "engine/tables/KVTTemporaryTableData.h"

namespace kvt {

TKVTTemporaryDatabaseData::TKVTTemporaryDatabaseData() {
  // The engine memory manager, held while the temporary database lives;
  // its creation sets DefaultMaxMemoryPageCount, which the TEMP budget
  // follows by default.
  AcquireMemoryManager();
  FDatabaseName = "TEMP";
  FTemporary = true;
  FInMemory = false;
}

TKVTTemporaryDatabaseData::~TKVTTemporaryDatabaseData() {
  // Tables are freed before the memory manager taken in the constructor is released.
  FreeAllTableData();
  ReleaseMemoryManager();
}

void TKVTTemporaryDatabaseData::ConnectSession(TKVTBaseSession* Session) {
  TKVTDatabaseData::ConnectSession(Session);
  // Overrides whatever ID the base connect gave, so all TEMP sessions share 0.
  Session->FSessionID = 0;
}

std::u16string TKVTTemporaryDatabaseData::NewTableName() {
  // Only CRCs are compared, so a fresh name whose CRC equals a listed table's is also redrawn.
  for (;;) {
    const std::string drawn = MakeUniqueName("TEMPORARY_TABLE_");
    // Widens each char to one char16_t.
    std::u16string name(drawn.begin(), drawn.end());
    const std::uint32_t crc = CalcNameCRC(name, true);
    bool taken = false;
    WithTableDataList([&](const std::vector<TKVTTableData*>& tables) {
      for (const TKVTTableData* table : tables) {
        if (table != nullptr && table->TableNameCRC() == crc) taken = true;
      }
    });
    if (!taken) return name;
  }
}

TKVTTableData* TKVTTemporaryDatabaseData::CreateTableData(TKVTCursor& Cursor) {
  auto table = std::make_unique<TKVTTemporaryTableData>(this, kRecordsPerPage, kAllocRecordsBy);
  // Picking the name and listing the table happen under one write lock, so
  // no other thread takes the same name meanwhile.
  WriteLockGuard lock(database_data_lock());
  const std::u16string name = NewTableName();
  table->SetTableName(name);
  Cursor.FTableName = name;
  return AddTableData(std::move(table));
}

void TKVTTemporaryDatabaseData::LoadDatabaseFromStream(TKVTBaseSession*, TKVTStream&) {
  RaiseNotSupportedYet(kErrNotSupportedYet);
}

void TKVTTemporaryDatabaseData::SaveDatabaseToStream(TKVTBaseSession*, TKVTStream&,
                                                     TKVTCompressionAlgorithm, std::uint8_t,
                                                     std::int32_t) {
  RaiseNotSupportedYet(kErrNotSupportedYet);
}

}  // namespace kvt

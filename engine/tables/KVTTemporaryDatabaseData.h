#pragma once
// KVTTemporaryDatabaseData: TKVTTemporaryDatabaseData, the one temporary
// database "TEMP" of the process, home of the temporary tables that
// statements make for their intermediate results. It lives as long as the
// process (its list entry is never freed when unused). Every session of it
// has id 0; its tables take no locks and it has no transactions (a session
// refuses to start one here).
//
// Ownership: owns its table data (base); holds a reference on the engine
// memory manager while it lives. Thread safety: the database-data
// lock guards the table list; CreateTableData holds it for writing while it
// picks a table's name and lists it.
#include "engine/tables/KVTDatabaseData.h"

namespace kvt {

class TKVTTemporaryDatabaseData : public TKVTDatabaseData {
 public:
  // Records per page kept by a new table's record manager, records per
  // memory page.
  static constexpr std::int32_t kRecordsPerPage = 10;
  static constexpr std::int32_t kAllocRecordsBy = 1000;

  TKVTTemporaryDatabaseData();
  ~TKVTTemporaryDatabaseData() override;
  const char* class_name() const noexcept override { return "TKVTTemporaryDatabaseData"; }

  // Adds the session; its id becomes 0.
  void ConnectSession(TKVTBaseSession* Session) override;
  // A new temporary table data under a generated name "TEMPORARY_TABLE_..."
  // whose name CRC no listed table has; the cursor's table name becomes
  // that name (the one it asked for is not used).
  TKVTTableData* CreateTableData(TKVTCursor& Cursor) override;
  // A generated table name whose name CRC no listed table has. Takes the
  // read lock (nested under the caller's write lock when it holds one).
  std::u16string NewTableName();

  // The temporary database has no stream of its own: both raise
  // kErrNotSupportedYet.
  void LoadDatabaseFromStream(TKVTBaseSession* Session, TKVTStream& Stream) override;
  void SaveDatabaseToStream(TKVTBaseSession* Session, TKVTStream& Stream,
                            TKVTCompressionAlgorithm CompressionAlgorithm,
                            std::uint8_t CompressionMode, std::int32_t BlockSize) override;
};

}  // namespace kvt

#pragma once
// KVTMemoryDatabaseData: TKVTMemoryDatabaseData, an in-memory database
// ("MEMORY" or a named one). Its tables (TKVTMemoryTableData, each with its
// own page store), views and comments live as long as the process or until
// the database is deleted; the last session leaving keeps them. Lock waits:
// RetryCount 1000, Delay 1 ms. Sessions of one thread share one session id
// (the thread's). The dates its tables record (creation, last
// modification) come from its date clock: the local time unless the
// creator gave another one (tests fix it so saved streams are exact).
// A table's comment is kept by its table data (FComment): given at
// creation, changed through SetTableComment, saved and loaded with the
// table in the database stream.
//
// Ownership: owns its table data (base) and view definitions. Thread
// safety: the database-data lock guards the table list and the views; the
// stream lock serialises database saves and loads and guards the kept
// stored-function block.
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "engine/schema/KVTViewDefs.h"
#include "engine/tables/KVTDatabaseData.h"

namespace kvt {

// Views: CreateView of a name a table or view has (12623), DropView of a
// name none has (12624), dropping a view (12625) or a table (12626) that
// views refer to, without CASCADE.
inline constexpr std::int32_t kErrViewNameTaken = 12623;
inline constexpr std::int32_t kErrViewNotFound = 12624;
inline constexpr std::int32_t kErrViewReferencedByViews = 12625;
inline constexpr std::int32_t kErrTableReferencedByViews = 12626;

class TKVTMemoryDatabaseData : public TKVTDatabaseData {
 public:
  // Days since 1899-12-30 (TDateTime), as the tables' dates are kept.
  using DateClock = std::function<double()>;

  // Clock: the source of the tables' dates; empty means the local time.
  explicit TKVTMemoryDatabaseData(DateClock Clock = {});
  ~TKVTMemoryDatabaseData() override;
  const char* class_name() const noexcept override { return "TKVTMemoryDatabaseData"; }

  void InternalGetTablesList(TKVTBaseSession* Session, TKVTWideStringList& List) override
      KVT_REQUIRES_SHARED(database_data_lock());
  void ConnectSession(TKVTBaseSession* Session) override;
  bool TableExists(TKVTBaseSession* Session, std::u16string_view TableName) override;
  // The database stream (memory_database_stream.cpp).
  void LoadDatabaseFromStream(TKVTBaseSession* Session, TKVTStream& Stream) override;
  void SaveDatabaseToStream(TKVTBaseSession* Session, TKVTStream& Stream,
                            TKVTCompressionAlgorithm CompressionAlgorithm,
                            std::uint8_t CompressionMode, std::int32_t BlockSize) override;
  TKVTTableData* CreateTableData(TKVTCursor& Cursor) override;
  // The comment of the table of that name (case-insensitive), empty when
  // there is none (views are not looked at); under the read lock.
  std::u16string GetTableComment(std::u16string_view TableName) override;
  // Sets the comment of the table of that name; nothing when there is none.
  // Takes the table-data lifetime lock (cursors copy the comment when they
  // open the table), the database-data lock for writing and the table's
  // table-data lock (a table save writes the comment under it).
  void SetTableComment(std::u16string_view TableName, std::u16string_view Comment) override;
  void CreateView(TKVTBaseSession* Session, std::u16string_view ViewName,
                  const TKVTViewDef& ViewDef) override;
  void DropView(TKVTBaseSession* Session, std::u16string_view ViewName, bool bCascade) override;
  // Borrowed from the database until the view is dropped.
  TKVTViewDef* FindView(TKVTBaseSession* Session, std::u16string_view ViewName) override;
  // A table Name is being dropped, under the write lock: with Cascade the
  // views that refer to it go; without, such a view refuses the drop
  // (12626, nothing changed). Then a view called Name is deleted: true
  // when there was one.
  bool CheckDeleteTableOrView(std::u16string_view Name, bool Cascade);

  // The current date-time by the database's date clock.
  double Now() const;

  TKVTViewDefs FViewDefs KVT_GUARDED_BY(database_data_lock());
  // The largest decompressed table block a database load accepts (the
  // writer's own limit by default; firmware readers set less).
  std::int64_t FStreamLoadLimit = 0x7FFFFFFF;
  // The stored-function block of the last load, kept as read while the
  // database has no catalogue to hand it to; saved back unchanged.
  std::vector<std::byte> FStoredFunctionBlock KVT_GUARDED_BY(stream_sync_);

 private:
  const DateClock date_clock_;
  // Serialises database saves and loads (memory_database_stream.cpp).
  TKVTCriticalSection stream_sync_{this, "TKVTMemoryDatabaseData", "Stream"};
};

}  // namespace kvt

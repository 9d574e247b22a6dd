#pragma once
// Helpers shared by the benchmarks of the tables layer: table definitions
// built field by field, the session a disk database is opened with, and a
// cursor opened with a record buffer. One thread, as the benchmarks run.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/KVTDiskEngine.h"
#include "engine/tables/KVTDatabaseData.h"
#include "engine/tables/KVTLocalCursor.h"
#include "engine/tables/KVTLocalSession.h"

namespace kvt::bench {

inline TKVTFieldDef* add_field(TKVTFieldDefs& defs, const char16_t* name,
                               TKVTAdvancedFieldType type, std::int32_t size) {
  TKVTFieldDef* d = defs.AddCreated();
  d->SetName(name);
  d->SetFieldDefDataType(type, size);
  return d;
}

// A one-column index on field.
inline TKVTIndexDef* add_index(TKVTIndexDefs& defs, const char16_t* name, const char16_t* field) {
  TKVTIndexDef* k = defs.AddCreated();
  k->SetName(name);
  k->SetColumnCount(1);
  k->GetIndexColumn(0).SetFieldName(field);
  return k;
}

// A session on the database file path, not yet connected: pages of 4 KiB in
// extents of 8, opened exclusively, as the program opens its databases.
inline std::unique_ptr<TKVTLocalSession> exclusive_session(const std::string& path) {
  auto x = std::make_unique<TKVTLocalSession>();
  x->FDatabaseFileName = path;
  x->FOptions.MaxSessionCount = 4;
  x->FOptions.PageSize = 4096;
  x->FOptions.ExtentPageCount = 8;
  x->FLockParams = TKVTLockParams{1000, 1};
  x->FExclusive = true;
  return x;
}

// Switches syncing off for the connected session's disk database.
inline void sync_off(TKVTLocalSession& s) {
  if (auto* pm = dynamic_cast<TKVTDiskPageManager*>(s.DatabaseData()->FPageManager)) {
    pm->SetSyncMode(SyncMode::Off);
  }
}

// Opens c over its table and gives it a zeroed record buffer, kept in
// buffers (which must outlive the cursor).
inline void open_with_buffer(TKVTLocalCursor& c, std::vector<std::vector<std::byte>>& buffers) {
  c.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  buffers.emplace_back(static_cast<std::size_t>(c.FRecordBufferSize), std::byte{0});
  c.FCurrentRecordBuffer = buffers.back().data();
}

// Copies Size raw bytes into Field's slot of c's current record buffer,
// the table data's insert then taking the buffer as it is (a buffer
// cleared first has every NULL bit off).
inline void put_field(TKVTLocalCursor& c, std::int32_t Field, const void* Value, std::size_t Size) {
  std::memcpy(c.FCurrentRecordBuffer + c.FFieldDefs.GetDef(Field)->FMemoryOffset, Value, Size);
}

}  // namespace kvt::bench

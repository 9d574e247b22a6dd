#pragma once
// Test support shared by the tables tests: table definitions built a field
// and an index at a time, integer field values through a cursor, local
// cursors opened with record buffers as the dataset opens them, connected
// sessions of an in-memory database, and the database verifier over a disk
// database file.
//
// Ownership: CursorBuffers owns the record buffers of the cursors it opens
// and must outlive them.
// Thread safety: a CursorBuffers is used by one thread at a time; the free
// functions are as safe as the objects they are given.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/KVTVariant.h"
#include "engine/schema/KVTCursor.h"
#include "engine/schema/KVTFieldDefs.h"
#include "engine/schema/KVTIndexDefs.h"
#include "engine/storage/KVTDiskEngine.h"
#include "engine/storage/tests/database_verifier.h"
#include "engine/tables/KVTLocalCursor.h"
#include "engine/tables/KVTLocalSession.h"

namespace kvt::test {

// Appends field `name` of `type` (an advanced or a base field type) and
// `size` to `fields`; returns it for further settings.
template <class FieldType>
TKVTFieldDef* add_field(TKVTFieldDefs& fields, std::u16string_view name, FieldType type,
                        std::int32_t size = 0) {
  TKVTFieldDef* def = fields.AddCreated();
  def->SetName(name);
  def->SetFieldDefDataType(type, size);
  return def;
}

// Appends index `name` over the one field `field`.
inline TKVTIndexDef* add_index(TKVTIndexDefs& indexes, std::u16string_view name,
                               std::u16string_view field) {
  TKVTIndexDef* def = indexes.AddCreated();
  def->SetName(name);
  def->SetColumnCount(1);
  def->GetIndexColumn(0).SetFieldName(field);
  return def;
}

// Field `field` of the cursor's current record, as an integer.
inline void set_int64(TKVTCursor& c, std::int32_t field, std::int64_t value) {
  TKVTVariant v;
  v.SetAsInt64(value);
  c.SetFieldValue(v, field, false);
}
inline std::int64_t get_int64(TKVTCursor& c, std::int32_t field) {
  TKVTVariant v;
  c.GetFieldValue(v, field, false, true);
  return v.AsInt64();
}

// A new cursor of `s` on table `table`, not yet open.
inline std::unique_ptr<TKVTLocalCursor> local_cursor(TKVTLocalSession& s,
                                                     std::u16string_view table) {
  return std::unique_ptr<TKVTLocalCursor>(
      static_cast<TKVTLocalCursor*>(s.CreateCursor(table, false).release()));
}

// Opens tables in new cursors, each with a record buffer of its own.
class CursorBuffers {
 public:
  // Table `table` open in a new cursor of `s` with its current record
  // buffer set; in the order of `index` when one is named.
  std::unique_ptr<TKVTLocalCursor> open(TKVTLocalSession& s, std::u16string_view table,
                                        std::u16string_view index = {}) {
    auto c = local_cursor(s, table);
    open(*c, index);
    return c;
  }
  // Opens c, a cursor created and set up by the caller, the same way.
  TKVTLocalCursor& open(TKVTLocalCursor& c, std::u16string_view index = {}) {
    c.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    buffers_.emplace_back(static_cast<std::size_t>(c.FRecordBufferSize), std::byte{0});
    c.FCurrentRecordBuffer = buffers_.back().data();
    if (!index.empty()) c.SetIndexName(index);
    return c;
  }

 private:
  std::vector<std::vector<std::byte>> buffers_;
};

// A connected session of the in-memory database `name`.
inline std::unique_ptr<TKVTLocalSession> memory_session(const std::string& name) {
  auto s = std::make_unique<TKVTLocalSession>();
  s->FInMemory = true;
  s->FDatabaseName = name;
  s->FDatabaseFileName = name;
  s->SetConnected(true);
  return s;
}

// The database verifier's report on the disk database file `path`, opened
// read only (no session may have it open for writing).
inline VerifierReport verify_database_file(const std::string& path) {
  TKVTDiskPageManager pm(TKVTLockParams{});
  bool read_only = true;
  pm.OpenDatabase(path, {}, read_only, false, true);
  return VerifyDatabase(pm);
}

}  // namespace kvt::test

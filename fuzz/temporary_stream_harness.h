#pragma once
// Shared by the temporary-stream fuzz target and its seed generator: a
// session of the temporary database, tables made and loaded through local
// cursors, and a full read of a table (physical order, every index order,
// every BLOB value up to a bound).
//
// Thread safety: one thread at a time.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/KVTStream.h"
#include "engine/tables/KVTLocalCursor.h"
#include "engine/tables/KVTLocalSession.h"

namespace kvt::fuzz {

// A connected session of "TEMP".
std::unique_ptr<TKVTLocalSession> temporary_session();

// A table made from Fields and Indexes, Rows records (ID = i, NAME text of
// i, every BLOB field a value of i % 5 x 700 bytes, NULL for 0), saved as a
// temporary table stream; the table is dropped again.
struct SeedTable {
  bool blob = false;
  bool index = false;
  std::int32_t rows = 0;
};
std::vector<std::uint8_t> make_table_stream(TKVTLocalSession& Session, const SeedTable& Table);

// Loads Bytes as a temporary table stream, reads the loaded table whole
// and drops it. Returns the records read in physical order; engine errors
// pass on (the table is gone then too).
std::int64_t load_and_read(TKVTLocalSession& Session, const std::uint8_t* Bytes, std::size_t Size);

}  // namespace kvt::fuzz

#pragma once
// Test utility: the database verifier. It walks a disk database from the
// top, the way the engine finds everything: the free-space map pages, the
// system directory, the database-wide internal files it lists, the tables
// list with its table-state pages, and for each table its metadata,
// most-updated-data and lock files, its page map, row pages and value
// items and its index trees. Every page below TotalPageCount must be owned
// by exactly one structure or be free, and the free-space maps must agree:
//   - a page owned twice, or owned and marked free, is an error;
//   - a page marked used and owned by nothing is "leaked" (allowed after a
//     crash between two write groups, so it is reported apart);
//   - map bits beyond TotalPageCount are tolerated (a shrink leaves them).
// Inside each structure it checks what a reader relies on: page types and
// owners in page headers, row counts against the slot bitmaps, item maps
// against their pages, every value item referenced by exactly one row,
// index entries against the live rows.
//
// Thread safety: run it on a database nobody else changes meanwhile.
#include <cstdint>
#include <string>
#include <vector>

namespace kvt {
class TKVTDiskPageManager;
}

namespace kvt::test {

struct VerifierReport {
  std::vector<std::string> errors;   // structural faults
  std::vector<std::int32_t> leaked;  // used in the maps, owned by nothing
  std::int32_t tables = 0;           // tables walked
  std::int64_t rows = 0;             // rows walked
  std::int32_t index_entries = 0;    // index entries walked
  bool clean() const { return errors.empty() && leaked.empty(); }
  // One line per fault, for test failure messages.
  std::string text() const;
};

// Walks the open database PageManager (read only).
VerifierReport VerifyDatabase(TKVTDiskPageManager& PageManager);

}  // namespace kvt::test

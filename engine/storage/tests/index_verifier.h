#pragma once
// Test utility of the database verifier: the library's shape walk over one
// B-tree index (btree_walk.h: levels linked both ways in the parents'
// order, each page met once, then the tree's integrity check) plus the row
// side: every leaf entry names a live row and every live row has exactly
// one entry. It reports the faults it finds (it does not stop at the
// first) and the index pages it met, so the verifier can check that each
// page is owned once.
// Thread safety: one thread at a time; the pages come through the given
// access, which must stay valid for the call.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/KVTRecordID.h"
#include "engine/storage/KVTBTree.h"
#include "engine/storage/KVTBTreeIndex.h"

namespace kvt::test {

struct IndexWalkReport {
  std::vector<std::string> faults;   // empty: the index is sound
  std::vector<std::int32_t> pages;   // every page met, each once, root first
  bool ok() const noexcept { return faults.empty(); }
};

using RowIsLive = std::function<bool(const TKVTRecordID&)>;

// Walks the tree of RootPageNo (-1: an index without pages) through Access
// with KeyRef's key layout.
IndexWalkReport walk_index(TKVTBTreePageAccess& Access, TKVTBTreeKeyRef& KeyRef,
                           std::int32_t RootPageNo, const RowIsLive& is_live,
                           const std::vector<TKVTRecordID>& live_rows);

// The same over an index object as SessionID sees it.
IndexWalkReport walk_index(TKVTBTreeIndex& Index, std::int32_t SessionID,
                           const RowIsLive& is_live, const std::vector<TKVTRecordID>& live_rows);

}  // namespace kvt::test

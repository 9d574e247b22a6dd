/*
 * Checks one B-tree index in two passes. walk_btree checks the tree's shape and returns its faults
 * and the pages it visited, and for each leaf entry it calls back here. The callback counts the
 * entry's record id and returns text for an entry whose row is not live. Afterwards each row in
 * live_rows must have been counted exactly once. The second overload only takes the page access,
 * key layout and root from the index object and forwards them.
 */
#include "engine/storage/tests/index_verifier.h"

#include <map>
#include <sstream>
#include <utility>

#include "engine/storage/btree_walk.h"

namespace kvt::test {
namespace {

std::string rid_text(const TKVTRecordID& r) {
  std::ostringstream s;
  s << "(" << r.PageNo << ", " << r.PageItemNo << ")";
  return s.str();
}

using RidKey = std::pair<std::int32_t, std::uint16_t>;

}  // namespace

IndexWalkReport walk_index(TKVTBTreePageAccess& Access, TKVTBTreeKeyRef& KeyRef,
                           std::int32_t RootPageNo, const RowIsLive& is_live,
                           const std::vector<TKVTRecordID>& live_rows) {
  // The shape walk is the library's (btree_walk.h); the verifier adds the
  // row side: every live row has exactly one entry.
  std::map<RidKey, int> entries;
  BTreeWalkResult walk = walk_btree(Access, KeyRef, RootPageNo, [&](const TKVTRecordID& id, const std::byte*) {
    // Counted before the liveness check, so dead entries and duplicates are both counted; a row
    // entered twice ends with 2 here.
    ++entries[{id.PageNo, id.PageItemNo}];
    // The returned text is this entry's fault; an empty string means the row is live.
    return is_live(id) ? std::string() : "entry names no live row " + rid_text(id);
  });
  IndexWalkReport r;
  r.faults = std::move(walk.faults);
  r.pages = std::move(walk.pages);
  for (const TKVTRecordID& row : live_rows) {
    const auto it = entries.find({row.PageNo, row.PageItemNo});
    // A row with no entry gets 0 and one with two entries gets 2; each is reported, e.g. "row (99,
    // 1) has 0 entries in the index".
    const int n = it == entries.end() ? 0 : it->second;
    if (n != 1)
      r.faults.push_back("row " + rid_text(row) + " has " + std::to_string(n) +
                         " entries in the index");
  }
  return r;
}

IndexWalkReport walk_index(TKVTBTreeIndex& Index, std::int32_t SessionID,
                           const RowIsLive& is_live, const std::vector<TKVTRecordID>& live_rows) {
  TKVTBTreeKeyRef key_ref = Index.KeyRef();
  return walk_index(Index.PageAccess(SessionID), key_ref, Index.RootPageNo(), is_live, live_rows);
}

}  // namespace kvt::test

#pragma once
// kept_indexes: KeptIndexes, the open indexes a cursor's inserts went
// through last, in definition order, kept from one insert to the next so
// that an insert loop does not look each index up in its manager's open
// list (a mutex and a share per index) for every row.
//
// The list serves only the manager it was taken from and only while that
// manager's open-list version is the one read before the indexes were
// opened: the version moves on to a number unique in the process whenever
// the open list changes (an index opened, closed, emptied, dropped), so a
// kept index is one the manager would hand out again for that definition.
//
// Ownership: holds a share of each kept index, so an index closed meanwhile
// is never freed under the cursor; clear() drops them (the cursor does so
// when it closes its table).
// Thread safety: one thread at a time (the owning cursor's).
#include <cstdint>
#include <memory>
#include <vector>

namespace kvt {

class TKVTIndex;

struct KeptIndexes {
  const void* manager = nullptr;  // the index manager they came from
  std::uint64_t list_version = 0; // its open-list version before they were opened
  std::vector<std::shared_ptr<TKVTIndex>> indexes;

  void clear() noexcept {
    manager = nullptr;
    list_version = 0;
    indexes.clear();
  }
};

}  // namespace kvt

#pragma once
// btree_walk: a walk over one B-tree index that checks the shape of its
// pages before anyone navigates them (index pages loaded from a stream, the
// database verifier). Level by level from the root it checks that every
// page can be read and passes the page check (flags, key size, entries
// inside the page), that no page is met twice (no cycle, no shared child),
// that the depth stays within the key path's levels, that each level is
// one chain linked both ways in the order the parents list their children
// (so sibling steps end), that leaves and nodes do not mix on a level and
// that nodes have entries; every leaf entry's reference goes to the
// caller's check. Only a tree whose shape is sound then gets the tree's
// own integrity check (key order, separators), which descends recursively
// and so must not meet shared pages.
//
// MemoryStorePageAccess hands out copies of the pages of a memory page
// store for such a walk: read-only, a page not in use is refused.
//
// Thread safety: one thread at a time; the access and the store must stay
// valid for the call.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/KVTRecordID.h"
#include "engine/storage/KVTBTree.h"

namespace kvt {

class TKVTMemoryPageManager;

struct BTreeWalkResult {
  std::vector<std::string> faults;  // empty: the index is sound
  std::vector<std::int32_t> pages;  // every page met, each once, root first
  std::int64_t entries = 0;         // leaf entries seen
  bool ok() const noexcept { return faults.empty(); }
};

// Checks one leaf entry (its reference and its key, KeySize bytes): empty
// when fine, else what is wrong.
using BTreeEntryCheck = std::function<std::string(const TKVTRecordID&, const std::byte* Key)>;

// Walks the tree of RootPageNo (-1: an index without pages, nothing to
// walk) through Access with KeyRef's key layout. Stops once MaxFaults
// faults are recorded. Engine errors of the access or the page checks
// become faults; nothing is raised. Every page taken is released.
BTreeWalkResult walk_btree(TKVTBTreePageAccess& Access, TKVTBTreeKeyRef& KeyRef,
                           std::int32_t RootPageNo, const BTreeEntryCheck& CheckEntry,
                           std::size_t MaxFaults = std::numeric_limits<std::size_t>::max());

// Read-only pages of a memory page store: GetIndexPage gives a copy of a
// page in use (raises 20081 "Index page is corrupt" for a number that is
// not); the changing operations raise 20081 too.
class MemoryStorePageAccess final : public TKVTBTreePageAccess {
 public:
  // Store (borrowed) must outlive this object.
  explicit MemoryStorePageAccess(TKVTMemoryPageManager& Store) noexcept : store_(Store) {}
  ~MemoryStorePageAccess() override;
  TKVTPage* NewIndexPage() override;
  TKVTPage* GetIndexPage(std::int32_t PageNo) override;
  void ReleaseIndexPage(TKVTPage* Page) noexcept override;
  void FreeIndexPage(TKVTPage* Page) override;
  void UpdatePage(TKVTPage* Page) override;

 private:
  struct Held {
    std::unique_ptr<TKVTPage> page;
    int holds = 0;
  };
  TKVTMemoryPageManager& store_;
  std::map<std::int32_t, Held> held_;
};

}  // namespace kvt

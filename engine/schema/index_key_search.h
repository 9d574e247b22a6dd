#pragma once
// index_key_search: TKVTIndexKeySearch, the search state a cursor keeps
// from one key search on an index to the next, so that a caller probing
// the same index row after row (a join, an EXISTS test) neither creates
// nor frees a state per probe, and the state's copy of the last leaf it
// read can answer the next probe that lands there.
//
// Ownership: holds a share of the index it last searched, so the state is
// never handed to another index that took the same address; the state
// itself is owned. Release drops both (the cursor does so when it closes).
// Thread safety: one thread at a time (the owning cursor's).
#include <cstdint>
#include <memory>

namespace kvt {

class TKVTIndex;
class TKVTIndexSearchInfo;

class TKVTIndexKeySearch {
 public:
  TKVTIndexKeySearch();
  ~TKVTIndexKeySearch();
  TKVTIndexKeySearch(const TKVTIndexKeySearch&) = delete;
  TKVTIndexKeySearch& operator=(const TKVTIndexKeySearch&) = delete;

  // A search state of Index, ready for a scan's first step: the kept one
  // when it belongs to Index and can be reused, else a new one kept from
  // now on. Valid until the next call or Release.
  // ListOwner and ListVersion, when given, say where Index came from: the
  // open-index list of that owner (an index manager) as it stood at that
  // version (read before the index was asked for). KeptIndex answers from
  // them.
  TKVTIndexSearchInfo& Prepare(const std::shared_ptr<TKVTIndex>& Index,
                               const void* ListOwner = nullptr, std::uint64_t ListVersion = 0);
  // The index kept from the last Prepare when that came from ListOwner's
  // open-index list at ListVersion and the index has the id IndexID; else
  // null. Valid until the next Prepare or Release.
  const std::shared_ptr<TKVTIndex>* KeptIndex(const void* ListOwner, std::uint64_t ListVersion,
                                              std::int32_t IndexID) const noexcept;
  void Release() noexcept;

 private:
  std::shared_ptr<TKVTIndex> index_;
  std::unique_ptr<TKVTIndexSearchInfo> info_;
  const void* list_owner_ = nullptr;  // compared only, never used
  std::uint64_t list_version_ = 0;
};

}  // namespace kvt

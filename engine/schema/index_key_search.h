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
  TKVTIndexSearchInfo& Prepare(const std::shared_ptr<TKVTIndex>& Index);
  void Release() noexcept;

 private:
  std::shared_ptr<TKVTIndex> index_;
  std::unique_ptr<TKVTIndexSearchInfo> info_;
};

}  // namespace kvt

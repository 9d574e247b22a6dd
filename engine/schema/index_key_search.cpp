#include "engine/schema/index_key_search.h"

#include "engine/schema/KVTIndex.h"

namespace kvt {

TKVTIndexKeySearch::TKVTIndexKeySearch() = default;

TKVTIndexKeySearch::~TKVTIndexKeySearch() { Release(); }

TKVTIndexSearchInfo& TKVTIndexKeySearch::Prepare(const std::shared_ptr<TKVTIndex>& Index) {
  if (info_ != nullptr && index_ == Index && info_->Reuse()) return *info_;
  Release();
  std::unique_ptr<TKVTIndexSearchInfo> info = Index->CreateSearchInfo();
  // Without reuse the state serves this one search and is replaced next
  // time.
  info->Reuse();
  index_ = Index;
  info_ = std::move(info);
  return *info_;
}

void TKVTIndexKeySearch::Release() noexcept {
  if (info_ != nullptr && index_ != nullptr) {
    try {
      index_->FreeSearchInfo(info_);
    } catch (...) {
      // Freeing a state has nothing to report that a caller could mend.
    }
  }
  info_.reset();
  index_.reset();
}

}  // namespace kvt

#include "engine/schema/index_key_search.h"

#include "engine/schema/KVTIndex.h"

namespace kvt {

TKVTIndexKeySearch::TKVTIndexKeySearch() = default;

TKVTIndexKeySearch::~TKVTIndexKeySearch() { Release(); }

TKVTIndexSearchInfo& TKVTIndexKeySearch::Prepare(const std::shared_ptr<TKVTIndex>& Index,
                                                const void* ListOwner,
                                                std::uint64_t ListVersion) {
  if (info_ != nullptr && index_ == Index && info_->Reuse()) {
    list_owner_ = ListOwner;
    list_version_ = ListVersion;
    return *info_;
  }
  // Index may be the kept index_ itself (KeptIndex), which Release drops.
  std::shared_ptr<TKVTIndex> index = Index;
  Release();
  std::unique_ptr<TKVTIndexSearchInfo> info = index->CreateSearchInfo();
  // Without reuse the state serves this one search and is replaced next
  // time.
  info->Reuse();
  index_ = std::move(index);
  info_ = std::move(info);
  list_owner_ = ListOwner;
  list_version_ = ListVersion;
  return *info_;
}

const std::shared_ptr<TKVTIndex>* TKVTIndexKeySearch::KeptIndex(
    const void* ListOwner, std::uint64_t ListVersion, std::int32_t IndexID) const noexcept {
  if (ListOwner == nullptr || list_owner_ != ListOwner || list_version_ != ListVersion ||
      info_ == nullptr || index_ == nullptr) {
    return nullptr;
  }
  const TKVTIndexDef* def = index_->IndexDef();
  return def != nullptr && def->ObjectID() == IndexID ? &index_ : nullptr;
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
  list_owner_ = nullptr;
  list_version_ = 0;
}

}  // namespace kvt

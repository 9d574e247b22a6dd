// TKVTPageManager: base behaviour of the page stores (KVTPageManager.h).
#include "engine/storage/KVTPageManager.h"

#include "engine/foundation/KVTExcept.h"
#include "engine/storage/KVTCache.h"
#include "engine/storage/KVTPageArray.h"
#include "engine/storage/storage_messages.h"

namespace kvt {

// The data size is the page size less the header, in 16-bit arithmetic: a 4096-byte page with a
// 16-byte header leaves 4080. The cache is created last, once the sizes are set, and is handed
// this store.
TKVTPageManager::TKVTPageManager(std::uint16_t aPageSize, std::uint16_t aPageHeaderSize)
    : FPageSize(aPageSize),
      FPageHeaderSize(aPageHeaderSize),
      FPageDataSize(static_cast<std::uint16_t>(aPageSize - aPageHeaderSize)) {
  FCache = std::make_unique<TKVTDatabaseCache>(this);
}

// A descendant has normally emptied FCache already; resetting an empty unique_ptr does nothing, so
// this second call does no harm.
TKVTPageManager::~TKVTPageManager() { destroy_cache(); }

void TKVTPageManager::destroy_cache() noexcept { FCache.reset(); }

std::int32_t TKVTPageManager::GetPageCount() { return FPageCount.load(); }
void TKVTPageManager::LoadFromStream(TKVTStream&) {}
void TKVTPageManager::SaveToStream(TKVTStream&) {}
std::int32_t TKVTPageManager::DirectAddPage() { return -1; }
void TKVTPageManager::InitPage(TKVTPage*) {}
bool TKVTPageManager::IsSystemPage(std::int32_t) { return false; }
void TKVTPageManager::FlushFileBuffers() {}

// One page object is reused: its number is reset to -1 before each InternalAddPage, which gives it
// the new number that is then inserted into Pages. A Count of zero or less adds nothing.
void TKVTPageManager::DirectAddPages(TKVTPageArray& Pages, std::int32_t Count, bool) {
  TKVTPage page(this, nullptr);
  for (std::int32_t i = 0; i < Count; ++i) {
    page.SetPageNo(-1);
    InternalAddPage(&page);
    Pages.Insert(page.PageNo(), false);
  }
}

// Walks Pages from the end; a Count of zero or less removes every entry. Example: with five
// numbers and Count 2, items 4 then 3 are removed and the loop stops.
void TKVTPageManager::DirectRemovePages(const TKVTPageArray& Pages, std::int32_t Count) {
  std::int32_t done = 0;
  for (std::int32_t i = Pages.Count() - 1; i >= 0; --i) {
    if (Count > 0 && done >= Count) break;
    InternalRemovePage(Pages.GetItem(i));
    ++done;
  }
}

// The page is checked before its buffer, so only a page that has a buffer reaches the descendant's
// InternalReadPage.
void TKVTPageManager::DirectReadPage(TKVTPage* aPage) {
  if (!aPage) RaiseNilPointer(kErrDirectReadNilPage);
  if (!aPage->PageBuffer()) RaiseNilPointer(kErrDirectReadNilBuffer);
  InternalReadPage(aPage);
}

void TKVTPageManager::DirectWritePage(TKVTPage* aPage) {
  if (!aPage) RaiseNilPointer(kErrDirectWriteNilPage);
  if (!aPage->PageBuffer()) RaiseNilPointer(kErrDirectWriteNilBuffer);
  InternalWritePage(aPage);
}

// No checks here: the number goes straight to the descendant's InternalRemovePage.
void TKVTPageManager::DirectRemovePage(std::int32_t PageNo) { InternalRemovePage(PageNo); }

// These forwarders rely on FCache, which exists from construction until destroy_cache.
TKVTPage* TKVTPageManager::GetPage(std::int32_t SessionID, std::int32_t PageNo,
                                   TKVTDBStateType StateType, std::uint32_t State, bool ReadPage,
                                   bool UpdatePage, bool MakeCopy) {
  return FCache->GetPage(SessionID, PageNo, StateType, State, ReadPage, UpdatePage, MakeCopy);
}
void TKVTPageManager::PutPage(TKVTPage* aPage) { FCache->PutPage(aPage); }
void TKVTPageManager::UpdatePage(std::int32_t SessionID, TKVTPage* Page,
                                 TKVTDBStateType StateType, std::uint32_t State, bool MakeCopy) {
  FCache->UpdatePage(SessionID, Page, StateType, State, MakeCopy);
}
void TKVTPageManager::ApplyChanges(std::uint32_t State1, TKVTDBStateType StateType2,
                                   std::uint32_t State2) {
  FCache->ApplyChanges(State1, StateType2, State2);
}
void TKVTPageManager::CancelChanges() { FCache->CancelChanges(); }
void TKVTPageManager::ClearCache() { FCache->ClearAllSharedPages(); }

}  // namespace kvt

// The page caches (KVTCache.h).
#include "engine/storage/KVTCache.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/engine_clock.h"
#include "engine/storage/KVTPageManager.h"
#include "engine/storage/cache_manager.h"
#include "engine/storage/page_line_hint.h"
#include "engine/storage/storage_messages.h"

namespace kvt {

namespace {
// Owns a page object that no array holds yet (reference count 0).
using NewPage = std::unique_ptr<TKVTPage>;


// Where a new cache's read epoch starts: far from every other cache's, so
// a page kept from a cache gone is never taken for one of a new cache.
std::uint64_t first_read_epoch() noexcept {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(std::uint64_t{1} << 32);
}

// Drops one get of a page the cache pinned on the caller's behalf.
void unpin_and_release(TKVTPage* page) noexcept {
  if (page->unpin()) TKVTPage::release(page);
}
}  // namespace

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

TKVTCache::TKVTCache(TKVTPageManager* PageManager) : TKVTCache(PageManager, false) {}

TKVTCache::TKVTCache(TKVTPageManager* PageManager, bool IsDatabaseCache)
    : LPageManager(PageManager),
      manager_(&current_cache_manager()),
      is_database_cache_(IsDatabaseCache),
      FSharedSync(this, "TKVTCache", "SharedSync"),
      FActiveSync(this, "TKVTCache", "ActiveSync") {
  FReadEpoch.store(first_read_epoch());
  manager_->AddCache(this, is_database_cache_);
}

TKVTCache::~TKVTCache() {
  manager_->RemoveCache(this, is_database_cache_);
  ClearAllSharedPages();
  try {
    CancelChanges();
  } catch (...) {
    // A destructor cannot report it; the change set goes either way.
  }
}

// ---------------------------------------------------------------------------
// Internal operations
// ---------------------------------------------------------------------------

TKVTPage* TKVTCache::CreatePage(std::int32_t PageNo, TKVTDBStateType StateType,
                                const void* Parent, std::uint32_t State) {
  NewPage page(new TKVTPage(LPageManager, this));
  page->SetPageNo(PageNo);
  LPageManager->InitPage(page.get());
  // Stores whose InitPage leaves the buffer to the cache get a fresh one.
  if (!page->PageBuffer()) page->AllocPageBuffer();
  page->SetState(State);
  page->SetStateType(StateType);
  page->SetParent(Parent);
  page->SetTableID(-1);
  page->SetUpdated(Parent != &FSharedPages);
  return page.release();
}

void TKVTCache::begin_changes_locked(std::int32_t SessionID, TKVTDBStateType StateType,
                                     std::uint32_t State) {
  const std::int32_t active = FActiveSessionID.load();
  if (active != -1 && active != SessionID) {
    const std::string self = storage_text::address_text(this);
    RaiseKVTError(kErrModificationAlreadyStarted, storage_text::ModificationAlreadyStarted(),
                  {SessionID, active, static_cast<std::int32_t>(StateType), State,
                   std::string_view(ClassName()), std::string_view(self)});
  }
  if (active == -1) FActiveSessionID.store(SessionID);
  if (StateType == TKVTDBStateType::dbstTableMetaData) {
    FState2 = State;
  } else {
    FState1 = State;
  }
}

void TKVTCache::BeginChanges(std::int32_t SessionID, TKVTDBStateType StateType,
                             std::uint32_t State) {
  WriteLockGuard a(FActiveSync);
  begin_changes_locked(SessionID, StateType, State);
}

void TKVTCache::CopyPage(TKVTPage* Source, TKVTPage* Target) {
  Source->Lock();
  try {
    if (!Target->PageBuffer()) Target->AllocPageBuffer();
    if (Target->PageBuffer() != Source->PageBuffer()) {
      std::memcpy(Target->PageBuffer(), Source->PageBuffer(),
                  static_cast<std::size_t>(Source->PageSize()));
    }
    Target->SetState(Source->State());
    Target->SetStateType(Source->StateType());
    Target->touch();
  } catch (...) {
    Source->Unlock();
    throw;
  }
  Source->Unlock();
}

bool TKVTCache::RefreshPageState(TKVTPage* Page, std::uint32_t State1, std::uint32_t State2,
                                 TKVTDBStateType StateType2, std::uint32_t FState1v,
                                 std::uint32_t FState2v) {
  if (StateType2 != TKVTDBStateType::dbstNone && StateType2 == Page->StateType()) {
    if (Page->Updated() || Page->State() == State2 || Page->State() == FState2v) {
      Page->SetState(State2);
      return true;
    }
    return false;
  }
  if (Page->Updated() || Page->State() == State1 || Page->State() == FState1v) {
    Page->SetState(State1);
    return true;
  }
  return false;
}

TKVTPage* TKVTCache::find_shared_locked(std::int32_t PageNo) const {
  return FSharedPages.get(PageNo);
}

void TKVTCache::put_shared_locked(TKVTPage* Page) {
  const std::int32_t no = Page->PageNo();
  // May throw (no room for the entry) before anything changed.
  const auto [it, added] = FSharedPages.try_emplace(no, Page);
  Page->SetParent(&FSharedPages);
  it->buffer_hint = Page->PageBuffer();
  if (added) {
    Page->add_ref();
    return;
  }
  TKVTPage* old = it->second;
  if (old == Page) return;
  bump_read_epoch();
  Page->add_ref();
  it->second = Page;
  TKVTPage::release(old);
}

bool TKVTCache::drop_shared_locked(std::int32_t PageNo, TKVTPage* Only) {
  const auto it = FSharedPages.find(PageNo);
  if (it == FSharedPages.end()) return false;
  TKVTPage* page = it->second;
  if (Only && page != Only) return false;
  bump_read_epoch();
  FSharedPages.erase(it);
  TKVTPage::release(page);
  return true;
}

bool TKVTCache::take_sole_shared(TKVTPage* Page, std::int32_t PageNo) {
  // Before the pins are looked at: a reader that pins a kept page after
  // this sees the new epoch and lets the page go.
  bump_read_epoch();
  WriteLockGuard s(FSharedSync);
  const auto it = FSharedPages.find(PageNo);
  if (it == FSharedPages.end() || it->second != Page || Page->UseCount() != 1) return false;
  FSharedPages.erase(it);
  return true;
}

TKVTCache::CommitRecord TKVTCache::CommitRun::at(std::uint64_t CommitNo) const noexcept {
  const auto k = static_cast<std::uint32_t>(CommitNo - First);
  CommitRecord r = Rec;
  r.State1 += k;
  r.FState1 += k;
  return r;
}

void TKVTCache::log_commit_locked(const CommitRecord& Rec) {
  const std::uint64_t commit = FCommitNo + 1;
  if (!FCommitLog.empty()) {
    CommitRun& last = FCommitLog.back();
    const CommitRecord next = last.at(last.Last + 1);
    if (last.Last == FCommitNo && next.State1 == Rec.State1 && next.FState1 == Rec.FState1 &&
        Rec.StateType2 == last.Rec.StateType2 && Rec.State2 == last.Rec.State2 &&
        Rec.FState2 == last.Rec.FState2) {
      last.Last = commit;
      return;
    }
  }
  FCommitLog.push_back(CommitRun{commit, commit, Rec});
  if (FCommitLog.size() > kCommitLogSize) FCommitLog.pop_front();
}

bool TKVTCache::page_is_current_locked(TKVTPage* Page) {
  const std::uint64_t r = Page->refresh_no();
  if (r == FCommitNo) return true;
  if (r > FCommitNo || FCommitLog.empty() || r + 1 < FCommitLog.front().First) return false;
  // The run holding commit r + 1 (the log's runs are consecutive).
  std::size_t i = FCommitLog.size() - 1;
  while (FCommitLog[i].First > r + 1) --i;
  std::uint64_t c = r + 1;
  for (; i < FCommitLog.size(); ++i) {
    const CommitRun& run = FCommitLog[i];
    const CommitRecord first = run.at(c);
    if (!RefreshPageState(Page, first.State1, first.State2, first.StateType2, first.FState1,
                          first.FState2)) {
      return false;
    }
    Page->SetUpdated(false);
    if (c < run.Last) {
      // The rest of the run, at once: a page of the metadata part keeps
      // State2, which each later commit of the run accepts; any other page
      // now holds State1 of commit c, which commit c + 1 accepts only as
      // its FState1 (its State1 is one more), so only when the run's
      // State1 is one above its FState1; then every later commit accepts
      // it too.
      const CommitRecord last = run.at(run.Last);
      if (last.StateType2 != TKVTDBStateType::dbstNone && last.StateType2 == Page->StateType()) {
        Page->SetState(last.State2);
      } else if (first.State1 == first.FState1 + 1) {
        Page->SetState(last.State1);
      } else {
        return false;
      }
    }
    c = run.Last + 1;
  }
  Page->set_refresh_no(FCommitNo);
  return true;
}

bool TKVTCache::refresh_shared_locked(TKVTPage* Page) {
  const bool current = page_is_current_locked(Page);
  if (!current) drop_shared_locked(Page->PageNo(), Page);
  return current;
}

TKVTPage* TKVTCache::new_change_page_locked(std::int32_t PageNo, std::int32_t SessionID,
                                            TKVTDBStateType StateType, std::uint32_t State,
                                            bool DoNotUse) {
  NewPage page(CreatePage(PageNo, StateType, &FUpdatedPages, State));
  page->SetSessionID(SessionID);
  page->SetUpdated(true);
  FUpdatedPages.Insert(PageNo, page.get());
  page->add_ref();
  TKVTPage* p = page.release();
  if (!DoNotUse) p->pin();
  return p;
}

TKVTPage* TKVTCache::ReloadPage(TKVTPage* Page) {
  const std::int32_t no = Page->PageNo();
  NewPage fresh;
  try {
    fresh.reset(CreatePage(no, Page->StateType(), &FSharedPages, Page->State()));
  } catch (...) {
    // The caller's get of the old object ends here all the same.
    unpin_and_release(Page);
    throw;
  }
  fresh->SetTableID(Page->TableID());
  try {
    Page->Lock();
    try {
      LPageManager->DirectReadPage(fresh.get());
    } catch (...) {
      Page->Unlock();
      throw;
    }
    Page->Unlock();
  } catch (...) {
    {
      WriteLockGuard s(FSharedSync);
      drop_shared_locked(no, Page);
    }
    unpin_and_release(Page);
    throw;
  }
  fresh->SetState(Page->State());
  fresh->SetStateType(Page->StateType());
  fresh->SetUpdated(Page->Updated());
  fresh->set_refresh_no(Page->refresh_no());
  TKVTPage* result = nullptr;
  try {
    WriteLockGuard s(FSharedSync);
    TKVTPage* cur = find_shared_locked(no);
    if (cur == Page || cur == nullptr) {
      put_shared_locked(fresh.get());
      result = fresh.release();
      result->pin();
    } else if (refresh_shared_locked(cur)) {
      // Another thread put a newer object there meanwhile: use it.
      result = cur;
      result->pin();
    } else {
      put_shared_locked(fresh.get());
      result = fresh.release();
      result->pin();
    }
  } catch (...) {
    // The shared list could not take the fresh object (it is freed): the
    // caller's get of the old one ends all the same.
    unpin_and_release(Page);
    throw;
  }
  unpin_and_release(Page);
  return result;
}

void TKVTCache::clear_change_set_locked() noexcept {
  for (std::int32_t i = 0; i < FUpdatedPages.Count(); ++i) {
    TKVTPage* p = FUpdatedPages.GetValue(i);
    p->SetParent(nullptr);
    TKVTPage::release(p);
  }
  FUpdatedPages.Clear();
}

// ---------------------------------------------------------------------------
// Gets and releases
// ---------------------------------------------------------------------------

TKVTPage* TKVTCache::GetPage(std::int32_t SessionID, std::int32_t PageNo,
                             TKVTDBStateType StateType, std::uint32_t State, bool ReadPage,
                             bool UpdatePage, bool MakeCopy) {
  if ((MakeCopy && !UpdatePage) || SessionID == -1) {
    RaiseKVTError(kErrGetPageInvalidParameters, storage_text::GetPageInvalidParameters(),
                  {PageNo, SessionID});
  }
  TKVTPage* page = nullptr;
  if (UpdatePage) {
    // Step 3 for a change: the session's own changed page is handed out
    // as it is. No page object moves, so readers' kept pages stay valid
    // and the read epoch stays; only a page that joins the change set
    // below moves it on.
    {
      WriteLockGuard a(FActiveSync);
      begin_changes_locked(SessionID, StateType, State);
      page = FUpdatedPages.FindValue(PageNo);
      if (page) page->pin();
    }
    if (page) return page;
    bump_read_epoch();
  } else if (SessionID == FActiveSessionID.load()) {
    // Step 3: the session's own changed page.
    ReadLockGuard a(FActiveSync);
    page = FUpdatedPages.FindValue(PageNo);
    if (page) page->pin();
  }
  if (page) return page;

  // Step 4: a shared page, pinned while the lookup lock is held.
  bool stale = false;
  {
    ReadLockGuard s(FSharedSync);
    const PageNoMap::value_type* entry = FSharedPages.entry(PageNo);
    page = entry != nullptr ? entry->second : nullptr;
    // The bytes' first lines are asked for now, alongside the page object
    // the checks below read, rather than after it.
    if (entry != nullptr && entry->buffer_hint != nullptr) {
      const PageLineHint::Lines lines = PageLineHint::current();
      __builtin_prefetch(entry->buffer_hint);
      if (lines.first >= 0) __builtin_prefetch(entry->buffer_hint + lines.first);
      if (lines.second >= 0) __builtin_prefetch(entry->buffer_hint + lines.second);
    }
    if (page && page->refresh_no() == FCommitNo) {
      page->pin();
    } else if (page) {
      stale = true;
      page = nullptr;
    }
  }
  if (stale) {
    WriteLockGuard s(FSharedSync);
    page = find_shared_locked(PageNo);
    if (page && refresh_shared_locked(page)) {
      page->pin();
    } else {
      page = nullptr;
    }
  }
  if (page && ReadPage && (page->State() != State || page->StateType() != StateType)) {
    page = ReloadPage(page);
  }

  if (!page) {
    // Step 5: a new page object.
    const void* list = UpdatePage ? static_cast<const void*>(&FUpdatedPages) : &FSharedPages;
    NewPage fresh(CreatePage(PageNo, StateType, list, State));
    if (ReadPage) LPageManager->DirectReadPage(fresh.get());
    if (UpdatePage) {
      NewPage copy;
      if (MakeCopy) {
        copy.reset(CreatePage(PageNo, StateType, &FSharedPages, State));
        CopyPage(fresh.get(), copy.get());
      }
      WriteLockGuard a(FActiveSync);
      if (TKVTPage* existing = FUpdatedPages.FindValue(PageNo)) {
        existing->pin();
        return existing;
      }
      fresh->SetSessionID(SessionID);
      FUpdatedPages.Insert(PageNo, fresh.get());
      fresh->add_ref();
      TKVTPage* result = fresh.release();
      result->pin();
      if (copy) {
        // The shared copy only spares other sessions a read: when the list
        // cannot take it, it is freed and the caller still gets its page
        // (thrown past here, the pin just taken would never be put back).
        try {
          WriteLockGuard s(FSharedSync);
          if (!find_shared_locked(PageNo)) {
            copy->set_refresh_no(FCommitNo);
            put_shared_locked(copy.get());
            copy.release();
          }
        } catch (...) {
        }
      }
      return result;
    }
    WriteLockGuard s(FSharedSync);
    if (TKVTPage* existing = find_shared_locked(PageNo)) {
      // Another reader put it there meanwhile.
      if (refresh_shared_locked(existing)) {
        existing->pin();
        return existing;
      }
    }
    fresh->set_refresh_no(FCommitNo);
    put_shared_locked(fresh.get());
    TKVTPage* result = fresh.release();
    result->pin();
    return result;
  }

  // Step 6: a shared page handed to the change set.
  if (UpdatePage && page->Parent() != &FUpdatedPages) {
    page->SetUpdated(true);
    // Nobody else holds the shared page (this get is its only one): it is
    // taken out of the shared pages under their lock, so nobody can get it
    // any more, and moves to the change set instead of being copied. Other
    // sessions read the page again from the store, which holds what was
    // committed.
    if (MakeCopy && take_sole_shared(page, PageNo)) {
      WriteLockGuard a(FActiveSync);
      if (TKVTPage* existing = FUpdatedPages.FindValue(PageNo)) {
        existing->pin();
        unpin_and_release(page);
        TKVTPage::release(page);  // the shared list's reference
        return existing;
      }
      try {
        FUpdatedPages.Insert(PageNo, page);  // takes the shared list's reference
      } catch (...) {
        // Out of both lists now: the get and the shared list's reference
        // go, and with them the page.
        unpin_and_release(page);
        TKVTPage::release(page);
        throw;
      }
      page->SetParent(&FUpdatedPages);
      page->SetSessionID(SessionID);
      return page;
    }
    if (MakeCopy) {
      NewPage np;
      try {
        np.reset(CreatePage(PageNo, StateType, &FUpdatedPages, State));
        CopyPage(page, np.get());
      } catch (...) {
        unpin_and_release(page);
        throw;
      }
      TKVTPage* result = nullptr;
      try {
        WriteLockGuard a(FActiveSync);
        result = FUpdatedPages.FindValue(PageNo);
        if (result) {
          result->pin();
        } else {
          np->SetSessionID(SessionID);
          np->SetUpdated(true);
          FUpdatedPages.Insert(PageNo, np.get());
          np->add_ref();
          result = np.release();
          result->pin();
        }
      } catch (...) {
        unpin_and_release(page);
        throw;
      }
      unpin_and_release(page);
      return result;
    }
    {
      WriteLockGuard a(FActiveSync);
      if (TKVTPage* existing = FUpdatedPages.FindValue(PageNo)) {
        existing->pin();
        unpin_and_release(page);
        return existing;
      }
      try {
        FUpdatedPages.Insert(PageNo, page);
      } catch (...) {
        unpin_and_release(page);
        throw;
      }
      page->add_ref();
      page->SetParent(&FUpdatedPages);
      page->SetSessionID(SessionID);
    }
    WriteLockGuard s(FSharedSync);
    drop_shared_locked(PageNo, page);
  }
  return page;
}

void TKVTCache::PutPage(TKVTPage* Page, bool StampClock) {
  if (!Page) return;
  // Only the idle sweep of the shared pages reads a page's use time, and
  // a change-set page gets its time when the commit makes it shared: its
  // release reads no clock.
  const bool stamp = StampClock && Page->Parent() != &FUpdatedPages;
  if (!Page->unpin(stamp)) return;
  if (Page->Deleted() && Page->UseCount() == 0) {
    WriteLockGuard a(FActiveSync);
    const std::int32_t pos = FUpdatedPages.IndexOf(Page->PageNo());
    if (pos >= 0 && FUpdatedPages.GetValue(pos) == Page) {
      bump_read_epoch();
      FUpdatedPages.DeleteAt(pos);
      Page->SetParent(nullptr);
      TKVTPage::release(Page);
    }
  }
  TKVTPage::release(Page);
}

void TKVTCache::UpdatePage(std::int32_t SessionID, TKVTPage* Page, TKVTDBStateType StateType,
                           std::uint32_t State, bool MakeCopy) {
  const std::int32_t no = Page->PageNo();
  {
    // A page already in the change set stays as it is: the read epoch
    // moves on only for a page that joins it.
    WriteLockGuard a(FActiveSync);
    begin_changes_locked(SessionID, StateType, State);
    if (FUpdatedPages.FindValue(no) == Page) return;
  }
  bump_read_epoch();
  if (MakeCopy) {
    NewPage copy(CreatePage(no, Page->StateType(), &FSharedPages, Page->State()));
    CopyPage(Page, copy.get());
    copy->SetTableID(Page->TableID());
    copy->set_refresh_no(Page->refresh_no());
    {
      WriteLockGuard s(FSharedSync);
      put_shared_locked(copy.get());
      copy.release();
    }
    WriteLockGuard a(FActiveSync);
    FUpdatedPages.Insert(no, Page);
    Page->add_ref();
    Page->SetSessionID(SessionID);
  } else {
    {
      WriteLockGuard a(FActiveSync);
      FUpdatedPages.Insert(no, Page);
      Page->add_ref();
      Page->SetSessionID(SessionID);
    }
    WriteLockGuard s(FSharedSync);
    drop_shared_locked(no);
  }
  Page->SetUpdated(true);
  Page->SetParent(&FUpdatedPages);
}

// ---------------------------------------------------------------------------
// Allocation and release of pages
// ---------------------------------------------------------------------------

TKVTPage* TKVTCache::AddPage(std::int32_t SessionID, TKVTDBStateType StateType,
                             std::uint32_t State, bool DoNotUse) {
  bump_read_epoch();
  WriteLockGuard a(FActiveSync);
  begin_changes_locked(SessionID, StateType, State);
  std::int32_t no = -1;
  for (std::int32_t i = FDeletedPages.Count() - 1; i >= 0; --i) {
    const std::int32_t n = FDeletedPages.GetItem(i);
    if (!FUpdatedPages.FindValue(n)) {
      no = n;
      FDeletedPages.DeleteByPosition(i);
      break;
    }
  }
  const bool reused = no >= 0;
  if (!reused) {
    no = LPageManager->DirectAddPage();
    FAddedPages.Insert(no, true);
  }
  try {
    return new_change_page_locked(no, SessionID, StateType, State, DoNotUse);
  } catch (...) {
    if (reused) FDeletedPages.Insert(no, true);
    throw;
  }
}

void TKVTCache::AddPages(TKVTPageArray& Pages, std::int32_t NumPagesToAdd, bool ConsecutiveOrder,
                         std::int32_t SessionID, TKVTDBStateType StateType, std::uint32_t State,
                         bool DoNotUse) {
  bump_read_epoch();
  WriteLockGuard a(FActiveSync);
  begin_changes_locked(SessionID, StateType, State);
  if (NumPagesToAdd <= 0) return;
  std::vector<std::int32_t> reused;
  std::vector<TKVTPage*> created;
  try {
    if (!ConsecutiveOrder && FDeletedPages.Count() > 0) {
      const std::int32_t start = Pages.Count();
      Pages.MoveFrom(FDeletedPages, NumPagesToAdd);
      for (std::int32_t i = Pages.Count() - 1; i >= start; --i) {
        const std::int32_t n = Pages.GetItem(i);
        if (FUpdatedPages.FindValue(n)) {
          FDeletedPages.Insert(n, true);
          Pages.DeleteByPosition(i);
        }
      }
      for (std::int32_t i = start; i < Pages.Count(); ++i) reused.push_back(Pages.GetItem(i));
      for (const std::int32_t n : reused) {
        created.push_back(new_change_page_locked(n, SessionID, StateType, State, DoNotUse));
      }
    }
    const std::int32_t missing = NumPagesToAdd - static_cast<std::int32_t>(reused.size());
    if (missing > 0) {
      TKVTPageArray fresh;
      LPageManager->DirectAddPages(fresh, missing, ConsecutiveOrder);
      for (std::int32_t i = 0; i < fresh.Count(); ++i) {
        const std::int32_t n = fresh.GetItem(i);
        FAddedPages.Insert(n, true);
        Pages.Insert(n, false);
        new_change_page_locked(n, SessionID, StateType, State, DoNotUse);
      }
    }
  } catch (...) {
    for (const std::int32_t n : reused) {
      Pages.Delete(n);
      const std::int32_t pos = FUpdatedPages.IndexOf(n);
      if (pos >= 0) {
        TKVTPage* p = FUpdatedPages.GetValue(pos);
        FUpdatedPages.DeleteAt(pos);
        if (!DoNotUse && p->unpin()) TKVTPage::release(p);
        TKVTPage::release(p);
      }
      FDeletedPages.Insert(n, true);
    }
    throw;
  }
}

void TKVTCache::RemovePage(std::int32_t SessionID, std::int32_t PageNo, TKVTDBStateType StateType,
                           std::uint32_t State) {
  bump_read_epoch();
  WriteLockGuard a(FActiveSync);
  begin_changes_locked(SessionID, StateType, State);
  const std::int32_t idx = FDeletedPages.Find(PageNo);
  if (idx >= 0)
    RaiseKVTError(kErrRemovePageExists, storage_text::PageAlreadyExists(), {PageNo, idx});
  remove_change_page_locked(PageNo);
  FDeletedPages.Insert(PageNo, true);
}

void TKVTCache::remove_change_page_locked(std::int32_t PageNo) {
  const std::int32_t pos = FUpdatedPages.IndexOf(PageNo);
  if (pos >= 0) {
    TKVTPage* p = FUpdatedPages.GetValue(pos);
    if (p->UseCount() <= 0) {
      FUpdatedPages.DeleteAt(pos);
      p->SetParent(nullptr);
      TKVTPage::release(p);
    } else {
      p->SetDeleted(true);  // freed at its last PutPage
    }
  }
  FAddedPages.Delete(PageNo);
}

void TKVTCache::RemovePages(const TKVTPageArray& Pages, std::int32_t SessionID,
                            TKVTDBStateType StateType, std::uint32_t State,
                            std::int32_t NumPagesFromEnd) {
  if (Pages.Count() == 0) return;
  bump_read_epoch();
  WriteLockGuard a(FActiveSync);
  begin_changes_locked(SessionID, StateType, State);
  const std::int32_t count = Pages.Count();
  const std::int32_t first =
      (NumPagesFromEnd <= 0 || NumPagesFromEnd >= count) ? 0 : count - NumPagesFromEnd;
  for (std::int32_t i = first; i < count; ++i) {
    const std::int32_t n = Pages.GetItem(i);
    const std::int32_t idx = FDeletedPages.Find(n);
    if (idx >= 0) RaiseKVTError(kErrRemovePagesExists, storage_text::PageAlreadyExists(), {n, idx});
  }
  for (std::int32_t i = first; i < count; ++i) {
    remove_change_page_locked(Pages.GetItem(i));
  }
  for (std::int32_t i = first; i < count; ++i) FDeletedPages.Insert(Pages.GetItem(i), true);
}

// ---------------------------------------------------------------------------
// Commit and rollback
// ---------------------------------------------------------------------------

void TKVTCache::ApplyChanges(std::uint32_t State1, TKVTDBStateType StateType2,
                             std::uint32_t State2) {
  WriteLockGuard a(FActiveSync);
  FAppliedWritten.clear();
  FAppliedAdded.Clear();
  if (FActiveSessionID.load() == -1) return;
  WriteLockGuard s(FSharedSync);
  const std::int32_t n = FUpdatedPages.Count();
  // Noted before anything is written: when noting fails, nothing changed.
  FAppliedWritten.reserve(static_cast<std::size_t>(n));
  for (std::int32_t k = 0; k < n; ++k) {
    if (!FUpdatedPages.GetValue(k)->Deleted()) FAppliedWritten.push_back(FUpdatedPages.GetKey(k));
  }
  FAppliedAdded.Assign(FAddedPages);
  bump_read_epoch();
  const std::uint64_t commit = FCommitNo + 1;
  const CommitRecord rec{State1, FState1, StateType2, State2, FState2};

  // Step 1: write the changed pages and make them shared.
  std::int32_t i = 0;
  try {
    for (; i < n; ++i) {
      TKVTPage* p = FUpdatedPages.GetValue(i);
      if (p->Deleted()) continue;
      LPageManager->DirectWritePage(p);
    }
  } catch (...) {
    // Nothing was made shared yet: the change set stays as it is for
    // CancelChanges; the shared pages of the numbers written so far are
    // dropped (the store now holds newer bytes than they do).
    for (std::int32_t k = 0; k < i; ++k) drop_shared_locked(FUpdatedPages.GetKey(k));
    FAppliedWritten.clear();
    FAppliedAdded.Clear();
    throw;
  }
  for (i = 0; i < n; ++i) {
    TKVTPage* p = FUpdatedPages.GetValue(i);
    if (p->Deleted()) {
      p->SetParent(nullptr);
      TKVTPage::release(p);
      continue;
    }
    RefreshPageState(p, rec.State1, rec.State2, rec.StateType2, rec.FState1, rec.FState2);
    // MakePageShared; pins of other holders keep their counts.
    p->touch();
    p->SetUpdated(false);
    p->set_refresh_no(commit);
    put_shared_locked(p);
    TKVTPage::release(p);  // the change set's reference
  }
  // Step 2.
  FUpdatedPages.Clear();
  // Step 3: freed numbers go back to the store.
  if (FDeletedPages.Count() > 0) {
    try {
      LPageManager->DirectRemovePages(FDeletedPages, 0);
    } catch (...) {
      // The commit stands: numbers the store did not take back stay
      // allocated and unused (space is lost, no data).
    }
    for (std::int32_t k = 0; k < FDeletedPages.Count(); ++k) {
      drop_shared_locked(FDeletedPages.GetItem(k));
    }
  }
  // Step 4.
  FDeletedPages.Clear();
  FAddedPages.Clear();
  // Step 5, lazily: the other shared pages are refreshed when next met.
  log_commit_locked(rec);
  FCommitNo = commit;
  bump_read_epoch();
  // Step 6.
  FActiveSessionID.store(-1);
}

void TKVTCache::RevokeAppliedChanges() noexcept {
  WriteLockGuard a(FActiveSync);
  if (FAppliedWritten.empty() && FAppliedAdded.Count() == 0) return;
  WriteLockGuard s(FSharedSync);
  bump_read_epoch();
  for (const std::int32_t no : FAppliedWritten) drop_shared_locked(no);
  for (std::int32_t k = 0; k < FAppliedAdded.Count(); ++k) {
    drop_shared_locked(FAppliedAdded.GetItem(k));
  }
  if (FAppliedAdded.Count() > 0) {
    try {
      LPageManager->DirectRemovePages(FAppliedAdded, 0);
    } catch (...) {
      // The numbers stay allocated and unused (space is lost, no data).
    }
  }
  FAppliedWritten.clear();
  FAppliedAdded.Clear();
  bump_read_epoch();
}

void TKVTCache::CancelChanges() {
  if (FActiveSessionID.load() == -1) return;
  WriteLockGuard a(FActiveSync);
  WriteLockGuard s(FSharedSync);
  bump_read_epoch();
  FActiveSessionID.store(-1);
  if (FAddedPages.Count() > 0) {
    try {
      LPageManager->DirectRemovePages(FAddedPages, 0);
    } catch (...) {
      // The cancel goes on (it also runs after other failures): numbers
      // the store did not take back stay allocated and unused.
    }
    // A copy made for a new number (GetPage with MakeCopy) goes too.
    for (std::int32_t k = 0; k < FAddedPages.Count(); ++k) {
      drop_shared_locked(FAddedPages.GetItem(k));
    }
  }
  FAddedPages.Clear();
  FDeletedPages.Clear();
  clear_change_set_locked();
  bump_read_epoch();
}

// ---------------------------------------------------------------------------
// Eviction
// ---------------------------------------------------------------------------

void TKVTCache::ClearAllSharedPages() {
  WriteLockGuard s(FSharedSync);
  bump_read_epoch();
  for (const auto& [no, p, hint] : FSharedPages) {
    p->SetParent(nullptr);
    TKVTPage::release(p);
  }
  FSharedPages.clear();
}

void TKVTCache::ClearIdleSharedPages() {
  WriteLockGuard s(FSharedSync);
  const CacheSweepSettings& settings = manager_->settings();
  const std::uint32_t now = manager_->now();
  for (auto it = FSharedPages.begin(); it != FSharedPages.end();) {
    TKVTPage* p = it->second;
    const bool current = page_is_current_locked(p);
    const bool idle = p->UseCount() == 0 &&
                      GetTickCountDiff(now, p->LastAccessTime()) > settings.idle_ms;
    if (current && !idle) {
      ++it;
      continue;
    }
    bump_read_epoch();
    it = FSharedPages.erase(it);
    p->SetParent(nullptr);
    TKVTPage::release(p);
  }
}

void TKVTCache::ClearSharedCache() {
  ClearIdleSharedPages();
  const std::int64_t limit = manager_->memory_limit();
  if (EngineMemoryManager().TotalMemAllocated() < limit) return;
  std::vector<EvictionCandidate> candidates;
  CollectEvictionCandidates(candidates);
  std::sort(candidates.begin(), candidates.end(), EvictionCandidate::older);
  const std::size_t n = MemoryRuleEvictionCount(
      candidates, EngineMemoryManager().TotalMemAllocated(), limit, manager_->cache_floor());
  std::vector<std::int32_t> batch;
  batch.reserve(n);
  for (std::size_t i = 0; i < n; ++i) batch.push_back(candidates[i].page_no);
  EvictUnpinned(batch);
}

std::size_t TKVTCache::MemoryRuleEvictionCount(const std::vector<EvictionCandidate>& Oldest,
                                               std::int64_t MemoryInUse,
                                               std::int64_t MemoryLimit,
                                               std::int64_t Floor) noexcept {
  std::int64_t cached = 0;
  for (const EvictionCandidate& c : Oldest) cached += c.bytes;
  // Down below the limit means at least one byte under it.
  const std::int64_t excess = MemoryInUse - MemoryLimit;
  std::size_t n = 0;
  std::int64_t freed = 0;
  while (n < Oldest.size() && freed <= excess && cached - freed - Oldest[n].bytes >= Floor) {
    freed += Oldest[n++].bytes;
  }
  return n;
}

void TKVTCache::CollectEvictionCandidates(std::vector<EvictionCandidate>& Out) const {
  ReadLockGuard s(FSharedSync);
  Out.reserve(Out.size() + FSharedPages.size());
  for (const auto& [no, p, hint] : FSharedPages) {
    if (p->UseCount() != 0 || !p->OwnBuffer()) continue;
    Out.push_back(EvictionCandidate{p->AccessStamp(), no, std::int64_t{p->PageSize()},
                                    const_cast<TKVTCache*>(this)});
  }
}

std::int32_t TKVTCache::EvictUnpinned(const std::vector<std::int32_t>& PageNos) {
  if (PageNos.empty()) return 0;
  WriteLockGuard s(FSharedSync);
  std::int32_t evicted = 0;
  for (const std::int32_t no : PageNos) {
    const auto it = FSharedPages.find(no);
    // A page got (or replaced) since it was listed stays.
    if (it == FSharedPages.end() || it->second->UseCount() != 0) continue;
    TKVTPage* p = it->second;
    bump_read_epoch();
    FSharedPages.erase(it);
    p->SetParent(nullptr);
    TKVTPage::release(p);
    ++evicted;
  }
  return evicted;
}

void TKVTCache::move_shared_pages_locked(TKVTCache& to, std::int32_t TableID) {
  bump_read_epoch();
  to.bump_read_epoch();
  if (TableID < 0) {
    // Every page moves: the target grows once for all of them.
    try {
      to.FSharedPages.reserve(to.FSharedPages.size() + FSharedPages.size());
    } catch (const std::bad_alloc&) {
      // It grows page by page instead; a page it finds no room for goes.
    }
  }
  for (auto it = FSharedPages.begin(); it != FSharedPages.end();) {
    TKVTPage* p = it->second;
    if (TableID >= 0 && p->TableID() != TableID) {
      ++it;
      continue;
    }
    it = FSharedPages.erase(it);
    const bool current = page_is_current_locked(p);
    if (current) {
      p->set_refresh_no(to.FCommitNo);
      try {
        to.put_shared_locked(p);
      } catch (...) {
        // The target has no room for it: the page goes (it is read again).
        p->SetParent(nullptr);
      }
    }
    TKVTPage::release(p);  // this list's reference
  }
}

// ---------------------------------------------------------------------------
// Snapshots
// ---------------------------------------------------------------------------

std::int32_t TKVTCache::SharedPageCount() const {
  ReadLockGuard s(FSharedSync);
  return static_cast<std::int32_t>(FSharedPages.size());
}
std::int32_t TKVTCache::UpdatedPageCount() const {
  ReadLockGuard a(FActiveSync);
  return FUpdatedPages.Count();
}
std::int32_t TKVTCache::AddedPageCount() const {
  ReadLockGuard a(FActiveSync);
  return FAddedPages.Count();
}
std::int32_t TKVTCache::DeletedPageCount() const {
  ReadLockGuard a(FActiveSync);
  return FDeletedPages.Count();
}
bool TKVTCache::IsPageShared(std::int32_t PageNo) const {
  ReadLockGuard s(FSharedSync);
  return find_shared_locked(PageNo) != nullptr;
}
bool TKVTCache::IsPageInChangeSet(std::int32_t PageNo) const {
  ReadLockGuard a(FActiveSync);
  return FUpdatedPages.IndexOf(PageNo) >= 0;
}

// ---------------------------------------------------------------------------
// TKVTDatabaseCache
// ---------------------------------------------------------------------------

TKVTDatabaseCache::TKVTDatabaseCache(TKVTPageManager* PageManager)
    : TKVTCache(PageManager, true), FChildrenSync(this, "TKVTDatabaseCache", "ChildrenSync") {}

TKVTDatabaseCache::~TKVTDatabaseCache() = default;

void TKVTDatabaseCache::AddChildren(TKVTCache* Cache) {
  WriteLockGuard g(FChildrenSync);
  if (std::find(FChildren.begin(), FChildren.end(), Cache) == FChildren.end()) {
    FChildren.push_back(Cache);
  }
}

void TKVTDatabaseCache::DeleteChildren(TKVTCache* Cache) {
  WriteLockGuard g(FChildrenSync);
  const auto it = std::find(FChildren.begin(), FChildren.end(), Cache);
  if (it != FChildren.end()) FChildren.erase(it);
}

std::size_t TKVTDatabaseCache::ChildCount() const {
  WriteLockGuard g(FChildrenSync);
  return FChildren.size();
}

// ---------------------------------------------------------------------------
// TKVTTableCache
// ---------------------------------------------------------------------------

TKVTTableCache::TKVTTableCache(TKVTPageManager* PageManager, TKVTCache* ParentCache)
    : TKVTCache(PageManager, false), LParentCache(ParentCache) {}

TKVTTableCache::~TKVTTableCache() {
  try {
    if (ActiveSessionID() != -1) CancelChanges();
  } catch (...) {
    // A destructor cannot report it; the change set goes either way.
  }
  try {
    ExportPagesToParent();
  } catch (...) {
    // The pages are freed with this cache; the parent reads them again.
  }
}

TKVTPage* TKVTTableCache::CreatePage(std::int32_t PageNo, TKVTDBStateType StateType,
                                     const void* Parent, std::uint32_t State) {
  TKVTPage* page = TKVTCache::CreatePage(PageNo, StateType, Parent, State);
  page->SetTableID(FTableID.load());
  return page;
}

void TKVTTableCache::ImportPagesFromParent() {
  if (!LParentCache) return;
  const std::int32_t table_id = FTableID.load();
  if (table_id == -1)
    RaiseKVTError(kErrImportPagesInvalidTable, storage_text::InvalidTableID(), {table_id});
  WriteLockGuard own(FSharedSync);
  if (auto* db = dynamic_cast<TKVTDatabaseCache*>(LParentCache)) {
    db->AddChildren(this);
    FAddedToParentCache.store(true);
  }
  WriteLockGuard parent(LParentCache->FSharedSync);
  LParentCache->move_shared_pages_locked(*this, table_id);
}

void TKVTTableCache::ExportPagesToParent() {
  if (!LParentCache || FTableID.load() == -1) return;
  if (FAddedToParentCache.exchange(false)) {
    if (auto* db = dynamic_cast<TKVTDatabaseCache*>(LParentCache)) db->DeleteChildren(this);
  }
  WriteLockGuard own(FSharedSync);
  WriteLockGuard parent(LParentCache->FSharedSync);
  move_shared_pages_locked(*LParentCache, -1);
}

}  // namespace kvt

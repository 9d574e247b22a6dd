// Free-space maps of a disk database (TKVTDatabaseFreeSpaceManager).
//
// Terms: PageDataSize = PageSize - 21; E = ExtentPageCount (>= 4);
// PagePerPFSPage = PageDataSize * 8; PagePerExt = PagePerPFSPage * E (one
// GAM interval). A PFS page is page k * PagePerPFSPage; the GAM and SGAM
// pages of interval m are m * PagePerExt + 1 and + 2.
//
// Map page (PageSize bytes, never encrypted), little-endian:
//  off  size          field       meaning
//   0   21            page header "KVSP", NextPageNo -1, ObjectID -1,
//                                 CRC32 0, PageType 1, 0, 0, 0
//  21   PageDataSize  bitmap      bit b = bit (b mod 8) of byte b div 8
//   PFS bit b: page (PFS page + b) in use (map pages are in use);
//   GAM bit e: extent e of the interval holds a used page;
//   SGAM bit e: all E pages of extent e are in use.
// Bits past the database's last page or extent are 0 (a shrink may leave
// map-page bits set beyond TotalPageCount; they are re-created on growth).
//
// Allocation order (decides page numbers, hence file contents): lowest GAM
// interval, lowest extent whose SGAM bit is 0, lowest free page in it; a
// page at the end of the file only when none is free (AppendPage).
//
// Each public operation is one unit of work. Deferred (read-write
// exclusive open): lock, work on the held map pages, State + 1, unlock; the
// changes stay pending until the next outermost write group on any thread
// ends, which writes the changed map pages and the FSM header and grows the
// file to TotalPageCount pages inside itself (before_commit), so a page's
// number reaches the file in the same group as its contents. While a
// session transaction defers map writes, a group that changed nothing in
// the file and freed nothing leaves them pending (no page it names can
// have reached the file): the transaction's own groups that only bracket
// its cache, such as a table's internal-file writes, cost no sync. A failed
// operation restores the held pages and header it changed; a failed group
// leaves the changes pending. Pages freed inside a group are freed only at
// that group's end: until it commits they may still be in use by whatever
// the group's rollback restores.
// Otherwise each operation is one write group of its own: lock, work on
// copies of the map pages it touches, State + 1, write the changed map
// pages and the FSM header, grow the file to TotalPageCount pages, unlock.
// A failure drops the copies, reads the header back and rolls the group
// back, so maps, header and file length stay as before.
#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/foundation/KVTExcept.h"
#include "engine/storage/KVTDiskEngine.h"
#include "engine/storage/KVTPageArray.h"

namespace kvt {
namespace {

constexpr const char* kind_name(int kind) {
  return kind == 0 ? "PFS" : kind == 1 ? "GAM" : "SGAM";
}

[[noreturn]] void raise_bit(std::int32_t code, std::int64_t bit, std::int32_t page_data_size) {
  RaiseKVTError(code, u"Error - invalid BitNo = %d, PageDataSize = %d", {bit, page_data_size});
}

}  // namespace

TKVTDatabaseFreeSpaceManager::TKVTDatabaseFreeSpaceManager(TKVTDiskPageManager* aPageManager,
                                                           TKVTLockParams aLockParams)
    : LPageManager(aPageManager), FLockParams(aLockParams) {
  FExtentPageCount = LPageManager->FDBHeader.ExtentPageCount;
  FPageDataSize = LPageManager->PageDataSize();
  FPagePerPFSPage = static_cast<std::int64_t>(FPageDataSize) * 8;
  FPagePerExt = FPagePerPFSPage * FExtentPageCount;
  if (LPageManager->FJournal) LPageManager->FJournal->set_group_hooks(this);
}

TKVTDatabaseFreeSpaceManager::~TKVTDatabaseFreeSpaceManager() {
  if (LPageManager->FJournal && LPageManager->FJournal->hooks() == this) {
    LPageManager->FJournal->set_group_hooks(nullptr);
  }
  give_back_pages();
}

bool TKVTDatabaseFreeSpaceManager::deferred() const noexcept {
  return LPageManager->FJournal != nullptr && LPageManager->FExclusive && !LPageManager->FReadOnly;
}

bool TKVTDatabaseFreeSpaceManager::IsMapPage(std::int64_t PageNo) const noexcept {
  if (PageNo < 0 || FPagePerPFSPage <= 0) return false;
  if (PageNo % FPagePerPFSPage == 0) return true;
  const std::int64_t r = PageNo % FPagePerExt;
  return r == 1 || r == 2;
}

bool TKVTDatabaseFreeSpaceManager::get_bit(const std::uint8_t* data, std::int64_t bit) const {
  return (data[bit >> 3] >> (bit & 7)) & 1;
}

void TKVTDatabaseFreeSpaceManager::set_bit(std::uint8_t* data, std::int64_t bit, bool value) const {
  const auto mask = static_cast<std::uint8_t>(1u << (bit & 7));
  if (value) {
    data[bit >> 3] |= mask;
  } else {
    data[bit >> 3] &= static_cast<std::uint8_t>(~mask);
  }
}

std::int64_t TKVTDatabaseFreeSpaceManager::used_page_in(std::int64_t PFSPageNo, std::int64_t From,
                                                      std::int64_t To, bool CountMapPages) {
  if (From >= To) return -1;
  std::vector<std::uint8_t> page(LPageManager->PageSize(), 0);
  const auto held = held_.find(static_cast<std::int32_t>(PFSPageNo));
  if (held != held_.end()) {
    page = held->second;
  } else {
    LPageManager->ReadPageImage(static_cast<std::int32_t>(PFSPageNo), page.data(), true);
  }
  const std::uint8_t* bits = page.data() + kDiskPageHeaderSize;
  for (std::int64_t p = From; p < To; ++p) {
    const bool map_page = IsMapPage(p);
    if (map_page ? CountMapPages : get_bit(bits, p - PFSPageNo)) return p;
  }
  return -1;
}

std::int64_t TKVTDatabaseFreeSpaceManager::FirstUsedPageFrom(std::int64_t FirstPageNo) {
  const std::int64_t T = FHeader.TotalPageCount;
  const std::int64_t from = std::max<std::int64_t>(FirstPageNo, 0);
  if (from >= T) return -1;
  const std::int64_t pfs_no = from - from % FPagePerPFSPage;
  if (pfs_no == from) return from;  // a PFS page itself
  const std::int64_t end = std::min(T, pfs_no + FPagePerPFSPage);
  const std::int64_t used = used_page_in(pfs_no, from, end, true);
  if (used >= 0) return used;
  return end < T ? end : -1;  // the next PFS page
}

std::int64_t TKVTDatabaseFreeSpaceManager::UsedPageBeyondCount(std::int64_t EndPageNo) {
  const std::int64_t T = FHeader.TotalPageCount;
  if (EndPageNo <= T || T <= 0) return -1;
  const std::int64_t pfs_no = T - T % FPagePerPFSPage;
  if (pfs_no == T) return -1;
  return used_page_in(pfs_no, T, std::min(EndPageNo, pfs_no + FPagePerPFSPage), false);
}

void TKVTDatabaseFreeSpaceManager::give_back_pages() noexcept {
  held_.clear();
  changed_.clear();
}

// The data area of map page PageNo. `read` false creates the page (zeroed
// bitmap, fresh header); `update` marks it changed.
std::uint8_t* TKVTDatabaseFreeSpaceManager::map_data(std::int32_t PageNo, MapKind kind,
                                                     bool update, bool read) {
  if (undo_.open && (update || !read)) save_undo(PageNo);
  auto it = held_.find(PageNo);
  if (it == held_.end() || !read) {
    std::vector<std::uint8_t> page(LPageManager->PageSize(), 0);
    if (read) {
      try {
        LPageManager->ReadPageImage(PageNo, page.data(), true);
      } catch (const Exception& e) {
        RaiseKVTError(
            kErrFreeSpaceGetPage,
            u"Error in FreeSpaceManager - GetPage failed. PageNo = %d, PageType = %s.\r\n%s",
            {PageNo, kind_name(static_cast<int>(kind)), e.message()});
      }
    } else {
      auto* b = reinterpret_cast<std::byte*>(page.data());
      InitPageHeader(b);
      TKVTDiskPageHeader h = TKVTDiskPageHeader::decode(b);
      h.PageType = PageTypeIDEmpty;
      h.encode(b);
    }
    it = held_.insert_or_assign(PageNo, std::move(page)).first;
  }
  if ((update || !read) && changed_.count(PageNo) == 0) {
    if (undo_.open) undo_.added.push_back(PageNo);
    changed_.insert(PageNo);
  }
  return it->second.data() + kDiskPageHeaderSize;
}

void TKVTDatabaseFreeSpaceManager::write_changed_pages() {
  for (const std::int32_t page_no : changed_) {
    LPageManager->WritePageImage(page_no, held_.at(page_no).data(), true);
  }
}

void TKVTDatabaseFreeSpaceManager::save_undo(std::int32_t PageNo) {
  for (std::size_t i = 0; i < undo_.used; ++i) {
    if (undo_.pages[i].page_no == PageNo) return;
  }
  if (undo_.used == undo_.pages.size()) undo_.pages.emplace_back();
  UndoPage& slot = undo_.pages[undo_.used];
  const auto it = held_.find(PageNo);
  slot.page_no = PageNo;
  slot.held = it != held_.end();
  if (slot.held) slot.image.assign(it->second.begin(), it->second.end());
  ++undo_.used;
}

void TKVTDatabaseFreeSpaceManager::begin_undo() {
  undo_.open = true;
  undo_.header = FHeader;
  undo_.used = 0;
  undo_.added.clear();
}

void TKVTDatabaseFreeSpaceManager::end_undo() noexcept {
  undo_.open = false;
  undo_.used = 0;
  undo_.added.clear();
}

void TKVTDatabaseFreeSpaceManager::restore_undo() noexcept {
  for (std::size_t i = 0; i < undo_.used; ++i) {
    UndoPage& slot = undo_.pages[i];
    if (slot.held) {
      // An operation replaces held pages but never drops one, so the page
      // is still held: its image goes back without allocating.
      const auto it = held_.find(slot.page_no);
      if (it != held_.end()) it->second.swap(slot.image);
    } else {
      held_.erase(slot.page_no);
    }
  }
  for (const std::int32_t page_no : undo_.added) changed_.erase(page_no);
  FHeader = undo_.header;
  end_undo();
}

void TKVTDatabaseFreeSpaceManager::defer_release(std::int32_t PageNo) {
  if (PageNo >= 0 && IsMapPage(PageNo)) {
    RaiseKVTError(kErrReleaseSystemPage,
                  u"Invalid PageNo = %d - system page. TotalPageCount = %d, PagePerExt = %d, "
                  u"PagePerPFSPage = %d",
                  {PageNo, FHeader.TotalPageCount, FPagePerExt, FPagePerPFSPage});
  }
  if (PageNo < 0 || PageNo >= FHeader.TotalPageCount) {
    RaiseKVTError(kErrReleasePageNo, u"Invalid PageNo = %d, TotalPageCount = %d",
                  {PageNo, FHeader.TotalPageCount});
  }
  const std::int64_t pfs_no = PageNo - PageNo % FPagePerPFSPage;
  const std::uint8_t* pfs = map_data(static_cast<std::int32_t>(pfs_no), MapKind::PFS, false, true);
  if (!get_bit(pfs, PageNo - pfs_no) ||
      std::find(group_frees_.begin(), group_frees_.end(), PageNo) != group_frees_.end()) {
    RaiseKVTError(kErrPageAlreadyDeleted, u"Error - page is already deleted. PageNo = %d", {PageNo});
  }
  group_frees_.push_back(PageNo);
}

// Deferred: the work changes held pages and the header in memory only.
template <typename Work>
void TKVTDatabaseFreeSpaceManager::run_deferred(const Codes& codes, Work&& work) {
  if (!LPageManager->LockFreeSpaceManager(true)) {
    RaiseKVTError(codes.lock, u"Error locking FreeSpaceManager in database '%s'",
                  {LPageManager->GetDatabaseFileName()});
  }
  if (undo_.open) {
    LPageManager->UnlockFreeSpaceManager();
    RaiseKVTError(codes.held_pfs, u"Error in FreeSpaceManager - page is not free");
  }
  const std::size_t frees_before = group_frees_.size();
  begin_undo();
  try {
    work();
    FHeader.State += 1;
  } catch (...) {
    restore_undo();
    group_frees_.resize(frees_before);
    LPageManager->UnlockFreeSpaceManager();
    throw;
  }
  end_undo();
  pending_.store(true);
  if (!LPageManager->UnlockFreeSpaceManager()) {
    RaiseKVTError(codes.unlock, u"Error unlocking FreeSpaceManager in database '%s'",
                  {LPageManager->GetDatabaseFileName()});
  }
}

// Deferred while the page manager defers map writes (a session transaction
// is open): the change waits for the next group to end. Otherwise the
// operation joins this thread's group or runs in one of its own, whose end
// writes it, as every operation did before deferral.
template <typename Work>
void TKVTDatabaseFreeSpaceManager::run_any(const Codes& codes, bool read_header_first,
                                           Work&& work) {
  if (!deferred()) {
    run_operation(codes, read_header_first, work);
    return;
  }
  std::optional<WriteGroup> group;
  if (LPageManager->FDeferMapWrites.load() == 0) group.emplace(*LPageManager->FJournal);
  run_deferred(codes, work);
  if (group) group->commit();
}

void TKVTDatabaseFreeSpaceManager::release_or_defer(std::int32_t PageNo) {
  if (deferred() && LPageManager->FJournal->in_group_on_this_thread()) {
    defer_release(PageNo);
  } else {
    ReleasePage(PageNo);
  }
}

void TKVTDatabaseFreeSpaceManager::before_commit() {
  if (hook_locked_ || (group_frees_.empty() && !pending_.load())) return;
  // While a session transaction defers map writes, a group that changed
  // nothing in the file (a table's internal file kept in the transaction's
  // cache) leaves the pending changes to the next group that does: nothing
  // on disk can name a page it has not written. Frees are never left.
  if (group_frees_.empty() && LPageManager->FDeferMapWrites.load() > 0 &&
      !LPageManager->FJournal->group_changed_on_this_thread()) {
    return;
  }
  if (!LPageManager->LockFreeSpaceManager(true)) {
    RaiseKVTError(kErrOpenLockFreeSpace, u"Error locking FreeSpaceManager in database '%s'",
                  {LPageManager->GetDatabaseFileName()});
  }
  // Held to after_group: no other change can slip between what this group
  // writes and its outcome.
  hook_locked_ = true;
  begin_undo();
  for (const std::int32_t page_no : group_frees_) ReleasePage(page_no);
  if (!group_frees_.empty()) FHeader.State += 1;
  group_frees_.clear();
  write_changed_pages();
  LPageManager->WriteFSMHeader(FHeader);
  LPageManager->extend_file_to(FHeader.TotalPageCount);
}

void TKVTDatabaseFreeSpaceManager::after_group(bool committed) noexcept {
  if (!hook_locked_) {
    // Pages freed by a group that failed stay with their owner.
    if (!committed) group_frees_.clear();
    return;
  }
  if (committed) {
    end_undo();
    changed_.clear();
    pending_.store(false);
  } else {
    restore_undo();
  }
  group_frees_.clear();
  hook_locked_ = false;
  LPageManager->UnlockFreeSpaceManager();
}

template <typename Work>
void TKVTDatabaseFreeSpaceManager::run_operation(const Codes& codes, bool read_header_first,
                                                 Work&& work) {
  // A read-only open has no journal; its header write fails below.
  std::optional<WriteGroup> group;
  if (LPageManager->FJournal) group.emplace(*LPageManager->FJournal);
  if (!LPageManager->LockFreeSpaceManager(true)) {
    RaiseKVTError(codes.lock, u"Error locking FreeSpaceManager in database '%s'",
                  {LPageManager->GetDatabaseFileName()});
  }
  try {
    if (!held_.empty()) {
      RaiseKVTError(codes.held_pfs, u"Error in FreeSpaceManager - page is not free");
    }
    work();
    FHeader.State += 1;
    write_changed_pages();
    give_back_pages();
    LPageManager->WriteFSMHeader(FHeader);
    // Pages the maps now count exist in the file from this group on: no
    // crash leaves the file shorter than the pages in use (an open refuses
    // such a file as a truncated copy).
    LPageManager->extend_file_to(FHeader.TotalPageCount);
  } catch (...) {
    auto restore_header = [this] {
      try {
        TKVTFSMHeader h;
        LPageManager->ReadFSMHeader(h);
        FHeader = h;
      } catch (...) {
        // A secondary error: the operation's own one is passed on.
      }
    };
    if (read_header_first) restore_header();
    give_back_pages();
    if (!read_header_first) restore_header();
    LPageManager->UnlockFreeSpaceManager();
    throw;  // the group rolls back in its destructor
  }
  const bool unlocked = LPageManager->UnlockFreeSpaceManager();
  if (group) group->commit();
  if (!unlocked) {
    RaiseKVTError(codes.unlock, u"Error unlocking FreeSpaceManager in database '%s'",
                  {LPageManager->GetDatabaseFileName()});
  }
}

void TKVTDatabaseFreeSpaceManager::CreateFreeSpaceManager() {
  if (FExtentPageCount < kMinExtentPageCount) {
    RaiseKVTError(kErrExtentPageCountTooSmall, u"Error - Too small ExtentPageCount: < 4");
  }
  if (FPagePerPFSPage % FExtentPageCount != 0) {
    // An extent would straddle two PFS pages once the file grows that far.
    RaiseKVTError(kErrExtentPageCountDivide,
                  u"Error - ExtentPageCount = %d does not divide PagePerPFSPage = %d",
                  {FExtentPageCount, FPagePerPFSPage});
  }
  give_back_pages();
  FHeader = TKVTFSMHeader{3, 0, 0};
  std::uint8_t* gam = map_data(1, MapKind::GAM, true, false);
  map_data(2, MapKind::SGAM, true, false);
  std::uint8_t* pfs = map_data(0, MapKind::PFS, true, false);
  set_bit(pfs, 0, true);
  set_bit(pfs, 1, true);
  set_bit(pfs, 2, true);
  set_bit(gam, 0, true);
  WriteGroup group(*LPageManager->FJournal);
  LPageManager->AdjustFileSize();
  write_changed_pages();
  give_back_pages();
  LPageManager->WriteFSMHeader(FHeader);
  group.commit();
}

std::int32_t TKVTDatabaseFreeSpaceManager::GetPage() {
  std::int32_t result = -1;
  run_any({kErrGetPageLock, kErrGetPageHeldPFS, kErrGetPageHeldGAM, kErrGetPageHeldSGAM,
                 kErrGetPageUnlock},
                true, [&] { result = FindFreePage(); });
  return result;
}

void TKVTDatabaseFreeSpaceManager::FreePage(std::int32_t PageNo) {
  run_any({kErrFreePageLock, kErrFreePageHeldPFS, kErrFreePageHeldGAM, kErrFreePageHeldSGAM,
                 kErrFreePageUnlock},
                false, [&] { release_or_defer(PageNo); });
}

void TKVTDatabaseFreeSpaceManager::GetPages(TKVTPageArray& Pages, std::uint32_t NumPagesToAdd,
                                            bool ConsecutiveOrder) {
  const std::int32_t old_count = Pages.Count();
  try {
    run_any({kErrGetPagesLock, kErrGetPagesHeldPFS, kErrGetPagesHeldGAM, kErrGetPagesHeldSGAM,
                   kErrGetPagesUnlock},
                  false, [&] {
                    for (std::uint32_t i = 0; i < NumPagesToAdd; ++i) {
                      Pages.Insert(ConsecutiveOrder ? AppendPage() : FindFreePage(), false);
                    }
                  });
  } catch (...) {
    Pages.SetSize(old_count);
    throw;
  }
}

void TKVTDatabaseFreeSpaceManager::FreePages(const TKVTPageArray& Pages,
                                             std::uint32_t NumPagesFromEnd) {
  const std::int32_t count = Pages.Count();
  if (count == 0) return;
  run_any({kErrFreePagesLock, kErrFreePagesHeldPFS, kErrFreePagesHeldGAM,
                 kErrFreePagesHeldSGAM, kErrFreePagesUnlock},
                false, [&] {
                  const std::int32_t n =
                      NumPagesFromEnd == 0
                          ? count
                          : static_cast<std::int32_t>(std::min<std::uint32_t>(
                                NumPagesFromEnd, static_cast<std::uint32_t>(count)));
                  for (std::int32_t i = 0; i < n; ++i) release_or_defer(Pages.GetItem(count - 1 - i));
                });
}

std::int32_t TKVTDatabaseFreeSpaceManager::FindFreePage() {
  const std::int64_t T = FHeader.TotalPageCount;
  const std::int64_t E = FExtentPageCount;
  const std::int64_t gam_count = (T - 1) / FPagePerExt + 1;
  if (FHeader.FreePageCount <= 0) return AppendPage();
  for (std::int64_t i = 0; i < gam_count; ++i) {
    const bool last = i == gam_count - 1;
    const std::int64_t base = i * FPagePerExt;
    std::uint8_t* sgam = map_data(static_cast<std::int32_t>(base + 2), MapKind::SGAM, false, true);
    std::uint8_t* gam = map_data(static_cast<std::int32_t>(base + 1), MapKind::GAM, false, true);
    const std::int64_t n =
        last ? std::min((T - base) / E, FPagePerPFSPage - 1) : FPagePerPFSPage - 1;
    std::int64_t e = 0;
    while (e <= n && get_bit(sgam, e)) ++e;
    if (e > n) {
      if (last) return AppendPage();
      continue;
    }
    const std::int64_t F = base + e * E;
    const std::int64_t pfs_no = F - F % FPagePerPFSPage;
    std::uint8_t* pfs = map_data(static_cast<std::int32_t>(pfs_no), MapKind::PFS, false, true);
    const std::int64_t j = F - pfs_no;
    const std::int64_t D = j + E - 1;
    if (j < 0 || j >= FPagePerPFSPage) raise_bit(kErrFindFreePageExtentBit, j, FPageDataSize);
    if (D < 0 || D >= FPagePerPFSPage) raise_bit(kErrFindFreePageDataBit, D, FPageDataSize);
    std::int64_t k = 0;
    std::int64_t candidate = -1;
    for (std::int64_t b = j; b <= D; ++b) {
      if (get_bit(pfs, b)) {
        ++k;
      } else if (candidate < 0) {
        candidate = F + (b - j);
      }
    }
    if (candidate < 0 || candidate >= T) {
      if (last) return AppendPage();
      raise_bit(kErrFindFreePageBit, -1, FPageDataSize);
    }
    const std::int64_t bit = candidate - pfs_no;
    if (bit < 0 || bit >= FPagePerPFSPage) raise_bit(kErrFindFreePageBit, bit, FPageDataSize);
    if (e < 0 || e >= FPagePerPFSPage) raise_bit(kErrFindFreePageEndBit, e, FPageDataSize);
    pfs = map_data(static_cast<std::int32_t>(pfs_no), MapKind::PFS, true, true);
    set_bit(pfs, bit, true);
    if (k == 0 && !get_bit(gam, e)) {
      gam = map_data(static_cast<std::int32_t>(base + 1), MapKind::GAM, true, true);
      set_bit(gam, e, true);
    }
    if (k >= E - 1 && !get_bit(sgam, e)) {
      sgam = map_data(static_cast<std::int32_t>(base + 2), MapKind::SGAM, true, true);
      set_bit(sgam, e, true);
    }
    FHeader.FreePageCount = FHeader.FreePageCount < 1 ? 0 : FHeader.FreePageCount - 1;
    return static_cast<std::int32_t>(candidate);
  }
  return AppendPage();
}

std::int32_t TKVTDatabaseFreeSpaceManager::AppendPage() {
  const std::int64_t T = FHeader.TotalPageCount;
  const std::int64_t E = FExtentPageCount;
  if (T + 4 > INT32_MAX) {
    RaiseKVTError(kErrInvalidPageNo, u"Invalid PageNo = %d", {T});
  }
  if (T % FPagePerExt == 0) {
    std::uint8_t* pfs = map_data(static_cast<std::int32_t>(T), MapKind::PFS, true, false);
    std::uint8_t* gam = map_data(static_cast<std::int32_t>(T + 1), MapKind::GAM, true, false);
    std::uint8_t* sgam = map_data(static_cast<std::int32_t>(T + 2), MapKind::SGAM, true, false);
    for (int b = 0; b < 4; ++b) set_bit(pfs, b, true);
    set_bit(gam, 0, true);
    if (E == 4) set_bit(sgam, 0, true);
    FHeader.TotalPageCount = static_cast<std::int32_t>(T + 4);
    return static_cast<std::int32_t>(T + 3);
  }
  const std::int64_t gam_no = T - T % FPagePerExt + 1;
  const std::int64_t ext_bit = (T % FPagePerExt) / E;
  if (T % FPagePerPFSPage == 0) {
    std::uint8_t* pfs = map_data(static_cast<std::int32_t>(T), MapKind::PFS, true, false);
    std::uint8_t* gam = map_data(static_cast<std::int32_t>(gam_no), MapKind::GAM, true, true);
    set_bit(pfs, 0, true);
    set_bit(pfs, 1, true);
    set_bit(gam, ext_bit, true);
    FHeader.TotalPageCount = static_cast<std::int32_t>(T + 2);
    return static_cast<std::int32_t>(T + 1);
  }
  const std::int64_t pfs_no = T - T % FPagePerPFSPage;
  std::uint8_t* pfs = map_data(static_cast<std::int32_t>(pfs_no), MapKind::PFS, true, true);
  set_bit(pfs, T - pfs_no, true);
  if (T % E == 0) {
    std::uint8_t* gam = map_data(static_cast<std::int32_t>(gam_no), MapKind::GAM, true, true);
    set_bit(gam, ext_bit, true);
  }
  if (T % E == E - 1) {
    // T ends its extent. The extent is full only when its other pages are
    // in use too: consecutive allocations append even while free pages
    // exist, and a free page under a set SGAM bit would never be found.
    const std::int64_t first = T - (E - 1) - pfs_no;
    bool full = first >= 0;
    for (std::int64_t b = std::max<std::int64_t>(first, 0); full && b < T - pfs_no; ++b) {
      full = get_bit(pfs, b);
    }
    if (full) {
      std::uint8_t* sgam =
          map_data(static_cast<std::int32_t>(gam_no + 1), MapKind::SGAM, true, true);
      set_bit(sgam, ext_bit, true);
    }
  }
  FHeader.TotalPageCount = static_cast<std::int32_t>(T + 1);
  return static_cast<std::int32_t>(T);
}

void TKVTDatabaseFreeSpaceManager::ReleasePage(std::int32_t PageNo) {
  const std::int64_t T = FHeader.TotalPageCount;
  const std::int64_t E = FExtentPageCount;
  if (PageNo >= 0 && IsMapPage(PageNo)) {
    RaiseKVTError(kErrReleaseSystemPage,
                  u"Invalid PageNo = %d - system page. TotalPageCount = %d, PagePerExt = %d, "
                  u"PagePerPFSPage = %d",
                  {PageNo, FHeader.TotalPageCount, FPagePerExt, FPagePerPFSPage});
  }
  if (PageNo < 0 || PageNo >= T) {
    RaiseKVTError(kErrReleasePageNo, u"Invalid PageNo = %d, TotalPageCount = %d",
                  {PageNo, FHeader.TotalPageCount});
  }
  const std::int64_t pfs_no = PageNo - PageNo % FPagePerPFSPage;
  const std::int64_t bit = PageNo - pfs_no;
  std::uint8_t* pfs = map_data(static_cast<std::int32_t>(pfs_no), MapKind::PFS, true, true);
  if (!get_bit(pfs, bit)) {
    RaiseKVTError(kErrPageAlreadyDeleted, u"Error - page is already deleted. PageNo = %d",
                  {PageNo});
  }
  set_bit(pfs, bit, false);
  const bool next_free = bit + 1 < FPagePerPFSPage && !get_bit(pfs, bit + 1);
  const std::int64_t F = (PageNo / E) * E;
  const std::int64_t j = F - pfs_no;
  const std::int64_t D = j + E - 1;
  if (j < 0 || j >= FPagePerPFSPage) raise_bit(kErrReleasePageExtentBit, j, FPageDataSize);
  if (D < 0 || D >= FPagePerPFSPage) raise_bit(kErrReleasePageDataBit, D, FPageDataSize);
  std::int64_t k = 0;
  for (std::int64_t b = j; b <= D; ++b) k += get_bit(pfs, b) ? 1 : 0;
  const std::int64_t gam_no = PageNo - PageNo % FPagePerExt + 1;
  const std::int64_t ext_bit = (PageNo % FPagePerExt) / E;
  if (ext_bit >= FPagePerPFSPage)
    raise_bit(k == 0 ? kErrReleaseFirstExtentBit : kErrReleaseNextExtentBit, ext_bit,
              FPageDataSize);
  if (k == 0) {
    set_bit(map_data(static_cast<std::int32_t>(gam_no), MapKind::GAM, true, true), ext_bit, false);
  }
  if (k == E - 1) {
    set_bit(map_data(static_cast<std::int32_t>(gam_no + 1), MapKind::SGAM, true, true), ext_bit,
            false);
  }
  FHeader.FreePageCount += 1;
  if (PageNo + 1 == T || next_free) TruncateFreeTail();
}

void TKVTDatabaseFreeSpaceManager::TruncateFreeTail() {
  const std::int64_t L = FHeader.TotalPageCount - 1;
  std::int64_t pfs_no = L - L % FPagePerPFSPage;
  std::int64_t b = L - pfs_no;
  if (b < 0 || b >= FPagePerPFSPage) raise_bit(kErrTruncateFreeTailBit, b, FPageDataSize);
  if (b <= 0) return;
  std::int64_t counted = 0;
  std::int64_t stop = -1;
  for (;;) {
    std::uint8_t* pfs = map_data(static_cast<std::int32_t>(pfs_no), MapKind::PFS, false, true);
    for (; b >= 0; --b) {
      const std::int64_t page = pfs_no + b;
      if (!get_bit(pfs, b)) {
        ++counted;
        continue;
      }
      if (page <= 2 || !IsMapPage(page)) {
        stop = page;
        break;
      }
    }
    if (stop >= 0 || pfs_no == 0) break;
    pfs_no -= FPagePerPFSPage;
    b = FPagePerPFSPage - 1;
  }
  if (stop < 0) stop = 2;
  if (stop < L) {
    FHeader.TotalPageCount = static_cast<std::int32_t>(stop + 1);
    if (FHeader.FreePageCount >= counted) {
      FHeader.FreePageCount -= static_cast<std::int32_t>(counted);
    }
  }
}

}  // namespace kvt

/*
 * Keeps the table's page map: each table-PFS page holds a 2-byte entry per database page (row
 * count, free bytes or 0xFFFF) followed by 2-bit kinds, and the manager holds the list of those
 * pages (one item per range of n page numbers) with each item's row total. AddPage allocates a
 * page and grows the item list to cover its number; callers then write the entry through
 * SetPageRecordCount, possibly reusing the map page a room search held in FoundMapEntry. Room
 * searches keep per-item, per-kind hints, lookups keep a memo of entries read, and row navigation
 * and row numbering walk entries using the item totals to skip whole ranges.
 */
#include "engine/storage/KVTTablePageMaps.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/le_bytes.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/checked.h"
#include "engine/foundation/engine_random.h"
#include "engine/storage/KVTPageArray.h"
#include "engine/storage/KVTPageManager.h"
#include "engine/storage/held_page.h"
#include "engine/storage/storage_table.h"

namespace kvt {

// Table-PFS page (header page type 13, ObjectID = the table's id). Byte
// order little-endian. n = PageDataSize * 8 div 18 entries; item i of the
// table's list covers database pages i*n .. i*n + n - 1. Offsets from the
// page data:
//   off        size  field   meaning
//   2k         2     entry   page i*n + k: 0xFFFF not the table's; row page:
//                            its row count; row continuation: 0; value page:
//                            free bytes of a shared item page, 0 for a chain
//                            page
//   2n + k/4   bits  kind    bits 2(k mod 4), 2(k mod 4)+1 (low pair first):
//                            TKVTTablePageType; meaningless while the entry
//                            is 0xFFFF
// A new table-PFS page gets its 2n entry bytes set to 0xFF; its kind bits
// are written when a page is added.
//
// Persisted list (in the table's most-updated data), little-endian:
//   off  size   field              reader's check              bad value
//   0    4      PageCount          >= 0; covered by the items   10598
//   4    4      TablePFSPageCount  >= 0; = ceil(PageCount / n);  10598
//                                  8 x count bytes remain       11775
//   8    8 x c  items: PageNo      >= 0, listed once            10598, 10480
//                      PageRecordCount  >= 0                    10598
// Example: a table reaching page 82 with one table-PFS page at page 13
// covering 872 rows: 83, 1, {13, 872}.
namespace {

// An entry is 2 bytes; a persisted item is two int32 fields, PageNo then PageRecordCount.
constexpr std::int32_t kPageMapEntrySize = 2;
constexpr std::int32_t kPersistedItemSize = 8;

// Entry k sits at byte 2k of the page data, little-endian.
std::uint16_t read_entry(const std::byte* data, std::int32_t k) noexcept {
  return le_u16(data + k * kPageMapEntrySize);
}
void write_entry(std::byte* data, std::int32_t k, std::uint16_t v) noexcept {
  put_le_u16(data + k * kPageMapEntrySize, v);
}

// Both row kinds map to dbstRow; only the value kinds get their own state type for AddPage and
// GetPage.
TKVTDBStateType state_type_of(TKVTTablePageType kind) noexcept {
  switch (kind) {
    case tptVarchar:
      return TKVTDBStateType::dbstVarchar;
    case tptBLOB:
      return TKVTDBStateType::dbstBLOB;
    default:
      return TKVTDBStateType::dbstRow;
  }
}

}  // namespace

TKVTTablePageMapsManager::TKVTTablePageMapsManager(TKVTStorageTable* aTableData,
                                                   std::int32_t aRandomSearchRetryCount)
    : TableData(aTableData), FRandomSearchRetryCount(aRandomSearchRetryCount) {
  if (TableData == nullptr) RaiseNilPointer(kErrPageMapsNilTable);
  const TKVTPageManager* pm = TableData->PageManager();
  if (pm == nullptr) RaiseNilPointer(kErrPageMapsNilPageManager);
  const std::int32_t pds = pm->PageDataSize();
  // Each page needs 16 entry bits plus 2 kind bits, so n = bits / 18; e.g. a PageDataSize of 4096
  // gives 32768 / 18 = 1820 entries, kinds from byte 3640 over 455 bytes, 4095 bytes in all.
  FPFSItemsPerPage = narrow<std::uint16_t>(pds * 8 / 18);
  FPageTypeOffset = narrow<std::uint16_t>(FPFSItemsPerPage * kPageMapEntrySize);
  // set_random_seed can restart this generator with a fixed seed.
  random_.seed(engine_random(0x7FFFFFFF));
}

// ---------------------------------------------------------------------------
// Items and entries
// ---------------------------------------------------------------------------

std::int32_t TKVTTablePageMapsManager::item_index_of(std::int32_t PageNo,
                                                     std::int32_t ErrorCode) const {
  // The check is against the item count, not FPageCount: with n 1820 and 3 items, page 5000 passes
  // even if FPageCount is 3700, while page 5460 raises ErrorCode.
  if (PageNo < 0 || PageNo / FPFSItemsPerPage >= FTablePFSPageCount) {
    RaiseKVTError(ErrorCode, u"Invalid PageNo = %d, Count = %d", {PageNo, FTablePFSPageCount});
  }
  return PageNo / FPFSItemsPerPage;
}

// Only the last item is partly used; e.g. FPageCount 3700 and n 1820 give item 2 a last entry of
// 3699 mod 1820 = 59. An empty table gives -1, so loops up to it do not run.
std::int32_t TKVTTablePageMapsManager::last_entry(std::int32_t item) const noexcept {
  if (item == FTablePFSPageCount - 1) {
    if (FPageCount <= 0) return -1;
    return (FPageCount - 1) % FPFSItemsPerPage;
  }
  return FPFSItemsPerPage - 1;
}

// The HeldPage gives the page back if the type check raises; release hands the still-held page to
// the caller, who wraps it in its own HeldPage.
TKVTPage* TKVTTablePageMapsManager::get_pfs_page(std::int32_t SessionID, std::int32_t item) {
  HeldPage page(TableData,
                pfs_reads_.get(SessionID,
                               FTablePFSPageMapItems[static_cast<std::size_t>(item)].PageNo,
                               TKVTDBStateType::dbstTablePFS, TableData->TableState()));
  // A damaged map page must not read as "no more row pages".
  check_table_page_type(page.get(), PageTypeIDTablePFS, TableData->TableName());
  return page.release();
}

void TKVTTablePageMapsManager::mark_updated(std::int32_t SessionID, TKVTPage* page) {
  // A row-by-row insert updates the same map page for every row: it is
  // handed to the change set once per read epoch (change_set_mark.h).
  const std::uint32_t state = TableData->TableState();
  // Already handed over for this page, session, state and epoch: nothing to do.
  if (marked_.holds(page, SessionID, state, TableData->PageReadEpoch())) return;
  // Cleared before UpdatePage, so a raise there leaves no mark and the next call hands the page
  // over again.
  marked_.clear();
  TableData->UpdatePage(SessionID, page, TKVTDBStateType::dbstTablePFS, state, false);
  marked_.set(page, SessionID, state, TableData->PageReadEpoch());
}

namespace {

// `extreme` of a search hint widened by one more entry value.
std::int32_t widen(std::int32_t extreme, TKVTTablePageType kind, std::uint16_t value) noexcept {
  // A negative extreme is kEmpty: the first value becomes the summary; after that row pages keep
  // the minimum count, value kinds the maximum free bytes.
  if (extreme < 0) return value;
  return kind == tptRowStart ? std::min<std::int32_t>(extreme, value)
                             : std::max<std::int32_t>(extreme, value);
}

// No entry summed up in `extreme` has room for Size.
bool none_has_room(std::int32_t extreme, TKVTTablePageType kind, std::int32_t Size) noexcept {
  // An empty summary means nothing lies below start to miss. For row pages the smallest count
  // being >= Size means no count is below Size; for values the largest free size below Size means
  // none fits.
  if (extreme < 0) return true;
  return kind == tptRowStart ? extreme >= Size : extreme < Size;
}

}  // namespace

void TKVTTablePageMapsManager::note_entry(std::int32_t item, std::int32_t entry,
                                          TKVTTablePageType kind, std::uint16_t value) noexcept {
  // 0xFFFF entries are not the table's pages and never have room.
  if (value == kNoTablePage) return;
  SearchHint& h = hints_[static_cast<std::size_t>(item)].kind[kind];
  // Entries at or beyond start are scanned anyway; only entries below it are summed up. Widening
  // alone is kept: e.g. start 50, extreme 100, page 10 now at 300 free gives extreme 300, so a
  // request for 200 scans from 0 again; a shrinking entry leaves the summary too wide, which costs
  // a scan but never skips a page with room.
  if (entry < h.start) h.extreme = widen(h.extreme, kind, value);
}

bool TKVTTablePageMapsManager::has_room(std::uint16_t value, std::int32_t entry_kind,
                                        TKVTTablePageType kind,
                                        std::int32_t Size) const noexcept {
  // An entry of another kind never has room, whatever its value.
  if (value == kNoTablePage || entry_kind != kind) return false;
  return kind == tptRowStart ? value < Size : value >= Size;
}

void TKVTTablePageMapsManager::AddTablePFSPageItem(std::int32_t PageNo) {
  // A negative count is only possible from corrupted state; it is rejected before the duplicate
  // scan.
  if (FTablePFSPageCount < 0)
    RaiseKVTError(kErrPFSPageCount, u"Invalid PageNo = %d", {FTablePFSPageCount});
  // A linear scan over the items: each table-PFS page number may be listed once.
  for (std::int32_t i = 0; i < FTablePFSPageCount; ++i) {
    if (FTablePFSPageMapItems[static_cast<std::size_t>(i)].PageNo == PageNo) {
      RaiseKVTError(
          kErrAddTablePFSPage,
          u"Error - cannot add table PFS page. PageCount = %d, No = %d, Item[No].PageNo = "
          u"%d, PageNo = %d",
          {FTablePFSPageCount, i, PageNo, PageNo});
    }
  }
  // Item i stands for pages i*n .. i*n + n - 1 whatever its page number: a
  // table-PFS page taken from a freed low page number is appended too.
  FTablePFSPageMapItems.push_back({PageNo, 0});
  // hints_ stays index-parallel to the item list; note_entry and searches index both by item.
  hints_.emplace_back();
  FTablePFSPageCount = checked_add(FTablePFSPageCount, 1);
}

void TKVTTablePageMapsManager::SetTablePageType(std::int32_t SessionID, std::int32_t PageNo,
                                                TKVTTablePageType TablePageType) {
  const std::int32_t item = item_index_of(PageNo, kErrSetTablePageTypeNo);
  const std::int32_t k = PageNo % FPFSItemsPerPage;
  HeldPage pfs(TableData, get_pfs_page(SessionID, item));
  // The kind of entry k lives in byte 2n + k/4 at bits 2(k mod 4) and 2(k mod 4)+1; e.g. k 6 is in
  // byte 2n + 1, bits 4 and 5.
  auto* byte = reinterpret_cast<unsigned char*>(pfs.data()) + FPageTypeOffset + k / 4;
  const int shift = 2 * (k % 4);
  const auto updated = static_cast<unsigned char>((*byte & ~(3u << shift)) |
                                                  (static_cast<unsigned>(TablePageType) << shift));
  // An unchanged byte is not written, so the map page does not enter the change set for nothing.
  if (updated != *byte) {
    // The page goes to the change set before its bytes change.
    mark_updated(SessionID, pfs.get());
    *byte = updated;
    // The entry's current value now counts as the new kind for that kind's hint.
    note_entry(item, k, TablePageType, read_entry(pfs.data(), k));
  }
}

void TKVTTablePageMapsManager::SetPageRecordCount(std::int32_t SessionID, std::int32_t PageNo,
                                                  TKVTTablePageType TablePageType,
                                                  std::uint16_t Value, FoundMapEntry* Found) {
  const std::int32_t item = item_index_of(PageNo, kErrSetPageRecordCountNo);
  const std::int32_t k = PageNo % FPFSItemsPerPage;
  HeldPage pfs;
  // The held map page is reused only when it lists this very page; the move empties Found, so that
  // page is given back when pfs goes at the end of this call, early return included.
  if (Found != nullptr && Found->map_page && Found->page_no == PageNo) {
    pfs = std::move(Found->map_page);
  } else {
    pfs = HeldPage(TableData, get_pfs_page(SessionID, item));
  }
  const std::uint16_t old = read_entry(pfs.data(), k);
  // Equal values leave the page, the change set and the totals untouched.
  if (old == Value) return;
  mark_updated(SessionID, pfs.get());
  write_entry(pfs.data(), k, Value);
  // The hint takes the kind stored in the kind bits, not the argument.
  const auto stored_kind = static_cast<TKVTTablePageType>(
      (std::to_integer<unsigned>(pfs.data()[FPageTypeOffset + k / 4]) >> (2 * (k % 4))) & 3u);
  note_entry(item, k, stored_kind, Value);
  // Row totals follow the TablePageType argument; only tptRowStart changes them.
  if (TablePageType == tptRowStart) {
    std::int32_t delta = 0;
    // 0xFFFF counts as 0 rows: old 0xFFFF, new 5 gives +5; old 5, new 0xFFFF gives -5; old 5, new
    // 7 gives +2.
    if (old == kNoTablePage) {
      delta = Value;
    } else if (Value == kNoTablePage) {
      delta = -static_cast<std::int32_t>(old);
    } else {
      delta = static_cast<std::int32_t>(Value) - static_cast<std::int32_t>(old);
    }
    auto& total = FTablePFSPageMapItems[static_cast<std::size_t>(item)].PageRecordCount;
    // The item total is overflow-checked; record_total_ follows the same delta so GetRecordCount
    // stays their sum.
    total = checked_add(total, delta);
    record_total_ += delta;
  }
}

std::uint16_t TKVTTablePageMapsManager::GetPageRecordCount(std::int32_t SessionID,
                                                           std::int32_t PageNo) {
  const std::int32_t item = item_index_of(PageNo, kErrGetPageRecordCountNo);
  HeldPage pfs(TableData, get_pfs_page(SessionID, item));
  return read_entry(pfs.data(), PageNo % FPFSItemsPerPage);
}

namespace {

// Bit 31 marks a kept entry, so the zeros a resize fills in never match a tag; the generation
// takes bits 18-30, leaving bits 16-17 for the kind and 0-15 for the value.
constexpr std::uint32_t kMemoKept = 1u << 31;
constexpr std::uint32_t kMemoGenerationMask = 0x1FFF;  // 13 bits, at bit 18

constexpr std::uint32_t memo_tag(std::uint32_t generation) noexcept {
  // E.g. generation 8193 masks to 1 and gives 0x80040000.
  return kMemoKept | (generation & kMemoGenerationMask) << 18;
}

}  // namespace

void TKVTTablePageMapsManager::forget_entries() noexcept {
  const std::lock_guard<SmallMutex> lock(memo_mutex_);
  memo_.entries.clear();
  // Epoch 0 is never stored for a kept entry, so no lookup matches until a read stores again under
  // a new generation.
  memo_.epoch = 0;
}

void TKVTTablePageMapsManager::GetPageTypeAndRecordCount(std::int32_t SessionID,
                                                         std::int32_t PageNo,
                                                         TKVTTablePageType& TablePageType,
                                                         std::uint16_t& PageRecordCount) {
  // Checked first, so a memo hit still raises 10515 for a page beyond the map.
  const std::int32_t item = item_index_of(PageNo, kErrGetPageRecordCountNo);
  const std::int32_t k = PageNo % FPFSItemsPerPage;
  const auto at = static_cast<std::size_t>(PageNo);
  // Tables without a read epoch (0) keep nothing.
  const std::uint64_t epoch = TableData->PageReadEpoch();
  const std::uint32_t state = TableData->TableState();
  if (epoch != 0) {
    const std::lock_guard<SmallMutex> lock(memo_mutex_);
    if (memo_.epoch == epoch && memo_.state == state && memo_.session == SessionID &&
        at < memo_.entries.size()) {
      const std::uint32_t e = memo_.entries[at];
      // Masking off the low 18 bits leaves bit 31 and the generation; a zero slot or an entry of
      // an older generation does not match the current tag.
      if ((e & ~0x3FFFFu) == memo_tag(memo_.generation)) {
        TablePageType = static_cast<TKVTTablePageType>((e >> 16) & 3u);
        PageRecordCount = static_cast<std::uint16_t>(e & 0xFFFFu);
        return;
      }
    }
  }
  HeldPage pfs(TableData, get_pfs_page(SessionID, item));
  const auto byte = std::to_integer<unsigned>(pfs.data()[FPageTypeOffset + k / 4]);
  TablePageType = static_cast<TKVTTablePageType>((byte >> (2 * (k % 4))) & 3u);
  PageRecordCount = read_entry(pfs.data(), k);
  // The epoch read again after the get: the page is the one a get at that
  // epoch hands out.
  if (epoch == 0 || pfs->Updated() || !pfs->OwnBuffer() || TableData->PageReadEpoch() != epoch) {
    return;
  }
  const std::lock_guard<SmallMutex> lock(memo_mutex_);
  // Any change of epoch, state or session bumps the generation, which makes every kept entry stale
  // without touching the vector.
  if (memo_.epoch != epoch || memo_.state != state || memo_.session != SessionID) {
    memo_.epoch = epoch;
    memo_.state = state;
    memo_.session = SessionID;
    // A generation that wrapped round may meet entries of its earlier
    // turn: they go.
    if ((++memo_.generation & kMemoGenerationMask) == 0) memo_.entries.clear();
  }
  try {
    // item_index_of already proved PageNo < items x n, so the cap never falls below at + 1; growth
    // doubles, e.g. size 6 and page 7 give 12 slots.
    if (at >= memo_.entries.size()) {
      // The map covers the page numbers below PageCount: never more.
      const std::size_t covered = static_cast<std::size_t>(FTablePFSPageCount) * FPFSItemsPerPage;
      memo_.entries.resize(std::min(covered, std::max(at + 1, 2 * memo_.entries.size())), 0);
    }
  } catch (const std::bad_alloc&) {
    // Without room the entry is not kept and the next lookup reads the map page again.
    return;  // the memo only spares reads: without room the map is read
  }
  // Packed as the EntryMemo notes: tag, kind at bits 16-17, value in the low 16 bits.
  memo_.entries[at] = memo_tag(memo_.generation) | static_cast<std::uint32_t>(TablePageType) << 16 |
                      PageRecordCount;
}

// ---------------------------------------------------------------------------
// Pages
// ---------------------------------------------------------------------------

void TKVTTablePageMapsManager::init_pfs_page(TKVTPage* page) {
  set_table_page_header(page, PageTypeIDTablePFS, -1, TableData->TableID());
  // Only the 2n entry bytes get 0xFF, so every entry reads 0xFFFF; the kind bits after them are
  // left as they are.
  std::memset(page->PageData(), 0xFF, FPageTypeOffset);
}

TKVTPage* TKVTTablePageMapsManager::AddPage(std::int32_t SessionID,
                                            TKVTTablePageType TablePageType) {
  const std::uint32_t state = TableData->TableState();
  // The data page is allocated first; its number decides whether the map must grow.
  HeldPage page(TableData, TableData->AddPage(SessionID, state_type_of(TablePageType), state, false));
  const std::int32_t P = page.no();
  // A page number below FPageCount is already covered; the map grows only past its end.
  if (P >= FPageCount) {
    // E.g. P 3700 with n 1820 needs item 2, so 3 items; with 1 item listed, D is 2.
    const std::int32_t needed = P / FPFSItemsPerPage + 1;
    if (needed > FTablePFSPageCount) {
      const std::int32_t D = needed - FTablePFSPageCount;
      // The new table-PFS pages stand for the next D ranges, in the order
      // they were allocated.
      TKVTPageArray added;
      if (D == 1) {
        TKVTPage* p = TableData->AddPage(SessionID, TKVTDBStateType::dbstTablePFS, state, true);
        added.Insert(p->PageNo(), false);
      } else {
        TableData->AddPages(added, D, false, SessionID, TKVTDBStateType::dbstTablePFS, state, true);
      }
      // Each new map page is read, initialised and appended in the order of the array, so the
      // ranges follow that order.
      for (std::int32_t i = 0; i < added.Count(); ++i) {
        HeldPage pfs(TableData, TableData->GetPage(SessionID, added.GetItem(i),
                                                   TKVTDBStateType::dbstTablePFS, state, false,
                                                   true, false));
        init_pfs_page(pfs.get());
        AddTablePFSPageItem(pfs.no());
      }
    }
    // FPageCount becomes P + 1, moving the last item's last_entry along with it.
    FPageCount = checked_add(P, 1);
  }
  // The kind is written here; the entry itself waits for the caller's SetPageRecordCount.
  SetTablePageType(SessionID, P, TablePageType);
  return page.release();
}

void TKVTTablePageMapsManager::RemovePage(std::int32_t SessionID, std::int32_t PageNo,
                                          TKVTTablePageType TablePageType) {
  // Setting 0xFFFF through SetPageRecordCount also removes the page's rows from the item and table
  // totals when TablePageType is tptRowStart.
  SetPageRecordCount(SessionID, PageNo, TablePageType, kNoTablePage);
}

TKVTPage* TKVTTablePageMapsManager::GetPageForAddingNewData(std::int32_t SessionID,
                                                            TKVTTablePageType TablePageType,
                                                            std::int32_t Size,
                                                            std::uint16_t& PageRecordCount,
                                                            FoundMapEntry* Found) {
  if (FTablePFSPageCount > 0) {
    // Sequential when the retries can cover every item: the last item first, then downwards; e.g.
    // 3 items and 5 retries try items 2, 1, 0, then stop.
    const bool sequential = FRandomSearchRetryCount >= FTablePFSPageCount;
    std::vector<std::int32_t> tried;  // random mode only
    for (std::int32_t t = 0; t < FRandomSearchRetryCount; ++t) {
      std::int32_t item = 0;
      if (t == 0) {
        // Every search tries the newest range first.
        item = FTablePFSPageCount - 1;
      } else if (sequential) {
        if (t >= FTablePFSPageCount) break;
        item = FTablePFSPageCount - 1 - t;
      } else {
        std::uniform_int_distribution<std::int32_t> pick(0, 0x7FFFFFFE);
        item = pick(random_) % FTablePFSPageCount;
        const std::int32_t no = FTablePFSPageMapItems[static_cast<std::size_t>(item)].PageNo;
        // A map page already tried is skipped, but the attempt still counts against the retry
        // count.
        if (std::find(tried.begin(), tried.end(), no) != tried.end()) continue;
      }
      if (!sequential) tried.push_back(FTablePFSPageMapItems[static_cast<std::size_t>(item)].PageNo);

      SearchHint& hint = hints_[static_cast<std::size_t>(item)].kind[TablePageType];
      // When no entry summed up below start has room, the scan starts at start and carries on that
      // summary; otherwise it scans from entry 0 with an empty summary.
      const bool skip_below = none_has_room(hint.extreme, TablePageType, Size);
      const std::int32_t from = skip_below ? hint.start : 0;
      std::int32_t extreme = skip_below ? hint.extreme : kEmpty;
      const std::int32_t last = last_entry(item);
      std::int32_t found = -1;
      std::uint16_t value = 0;
      HeldPage pfs;
      // A hint already past the last entry needs no map page read at all.
      if (from <= last) {
        pfs = HeldPage(TableData, get_pfs_page(SessionID, item));
        ++search_reads_;
        const std::byte* data = pfs.data();
        const auto* kinds = reinterpret_cast<const unsigned char*>(data) + FPageTypeOffset;
        for (std::int32_t k = from; k <= last; ++k) {
          const std::uint16_t v = read_entry(data, k);
          if (v == kNoTablePage) continue;
          const std::int32_t kind = (kinds[k / 4] >> (2 * (k % 4))) & 3;
          if (kind != TablePageType) continue;
          if (has_room(v, kind, TablePageType, Size)) {
            found = k;
            value = v;
            break;
          }
          extreme = widen(extreme, TablePageType, v);
        }
        // The found entry is not summed up: the next search starts at it and tests it again. With
        // no find, start goes to last + 1 and extreme covers the whole page.
        hint.start = found >= 0 ? found : last + 1;
        hint.extreme = extreme;
      }
      // Found page number is item x n + entry; e.g. item 1, entry 5 with n 1820 is page 1825.
      if (found >= 0) {
        TKVTPage* page =
            TableData->GetPage(SessionID, item * FPFSItemsPerPage + found,
                               state_type_of(TablePageType), TableData->TableState(), true, true,
                               false);
        PageRecordCount = value;
        if (Found != nullptr) {
          // Handing the map page over in Found lets SetPageRecordCount write the entry without
          // reading it again; with no Found it is given back when pfs goes.
          Found->map_page = std::move(pfs);
          Found->page_no = page->PageNo();
        }
        return page;
      }
    }
  }
  // No retry found room: a fresh page, reported with 0xFFFF as its entry.
  TKVTPage* page = AddPage(SessionID, TablePageType);
  PageRecordCount = kNoTablePage;
  return page;
}

// ---------------------------------------------------------------------------
// Row pages in order, row numbers
// ---------------------------------------------------------------------------

std::int32_t TKVTTablePageMapsManager::scan_row_pages(std::int32_t SessionID, std::int32_t item,
                                                      std::int32_t from, bool upward) {
  const std::int32_t last = last_entry(item);
  // A start past the range returns -1 without reading the map page.
  if (upward ? from > last : from < 0) return -1;
  HeldPage pfs(TableData, get_pfs_page(SessionID, item));
  const std::byte* data = pfs.data();
  const auto* kinds = reinterpret_cast<const unsigned char*>(data) + FPageTypeOffset;
  const std::int32_t step = upward ? 1 : -1;
  // A downward scan starts no higher than last_entry, so entries past FPageCount are not read.
  for (std::int32_t k = std::min(from, last); upward ? k <= last : k >= 0; k += step) {
    if (read_entry(data, k) == kNoTablePage) continue;
    if (((kinds[k / 4] >> (2 * (k % 4))) & 3) == tptRowStart) return item * FPFSItemsPerPage + k;
  }
  return -1;
}

std::int32_t TKVTTablePageMapsManager::GetFirstRowBeginPageNo(std::int32_t SessionID) {
  for (std::int32_t i = 0; i < FTablePFSPageCount; ++i) {
    // Items whose row total is 0 are passed without reading their map page.
    if (FTablePFSPageMapItems[static_cast<std::size_t>(i)].PageRecordCount <= 0) continue;
    const std::int32_t r = scan_row_pages(SessionID, i, 0, true);
    if (r >= 0) return r;
  }
  return -1;
}

std::int32_t TKVTTablePageMapsManager::GetLastRowBeginPageNo(std::int32_t SessionID) {
  for (std::int32_t i = FTablePFSPageCount - 1; i >= 0; --i) {
    if (FTablePFSPageMapItems[static_cast<std::size_t>(i)].PageRecordCount <= 0) continue;
    const std::int32_t r = scan_row_pages(SessionID, i, last_entry(i), false);
    if (r >= 0) return r;
  }
  return -1;
}

std::int32_t TKVTTablePageMapsManager::GetNextRowBeginPageNo(std::int32_t SessionID,
                                                             std::int32_t PageNo) {
  if (PageNo < 0) return GetFirstRowBeginPageNo(SessionID);
  // Starting at entry k + 1; e.g. n 1820 and PageNo 1819 give 1820, past the last entry, so
  // scan_row_pages returns -1 at once and the next item starts at 0.
  std::int32_t from = PageNo % FPFSItemsPerPage + 1;
  for (std::int32_t i = PageNo / FPFSItemsPerPage; i < FTablePFSPageCount; ++i, from = 0) {
    if (FTablePFSPageMapItems[static_cast<std::size_t>(i)].PageRecordCount <= 0) continue;
    const std::int32_t r = scan_row_pages(SessionID, i, from, true);
    if (r >= 0) return r;
  }
  return -1;
}

std::int32_t TKVTTablePageMapsManager::GetPriorRowBeginPageNo(std::int32_t SessionID,
                                                              std::int32_t PageNo) {
  if (PageNo < 0 || FTablePFSPageCount == 0) return -1;
  std::int32_t i = PageNo / FPFSItemsPerPage;
  // Starting at entry k - 1; for k 0 that is -1, which scan_row_pages rejects without a read
  // before moving to the item below.
  std::int32_t from = PageNo % FPFSItemsPerPage - 1;
  // A page number beyond the map starts from the last entry of the last item.
  if (i >= FTablePFSPageCount) {
    i = FTablePFSPageCount - 1;
    from = last_entry(i);
  }
  for (; i >= 0; --i) {
    if (FTablePFSPageMapItems[static_cast<std::size_t>(i)].PageRecordCount > 0) {
      const std::int32_t r = scan_row_pages(SessionID, i, from, false);
      if (r >= 0) return r;
    }
    // Each lower item is scanned from its own last entry down.
    if (i > 0) from = last_entry(i - 1);
  }
  return -1;
}

std::int64_t TKVTTablePageMapsManager::GetRecNoByRecordID(std::int32_t SessionID,
                                                          const TKVTRecordID& RecordID) {
  if (FTablePFSPageCount == 0 || RecordID.PageNo < 0) return -1;
  const std::int32_t item = RecordID.PageNo / FPFSItemsPerPage;
  if (item >= FTablePFSPageCount) return -1;
  std::int64_t total = 0;
  // Whole items below the page's range add their totals without any page read.
  for (std::int32_t i = 0; i < item; ++i) {
    total += FTablePFSPageMapItems[static_cast<std::size_t>(i)].PageRecordCount;
  }
  const std::int32_t below = RecordID.PageNo % FPFSItemsPerPage;
  // With no entries below the page in its range, or no rows in that item, the sum so far is the
  // answer.
  if (below == 0 || FTablePFSPageMapItems[static_cast<std::size_t>(item)].PageRecordCount <= 0) {
    return total;
  }
  HeldPage pfs(TableData, get_pfs_page(SessionID, item));
  const std::byte* data = pfs.data();
  const auto* kinds = reinterpret_cast<const unsigned char*>(data) + FPageTypeOffset;
  // E.g. item totals 872 and 500, n 1820 and page 1825: 872 plus the row counts of row pages 1820
  // to 1824.
  for (std::int32_t k = 0; k < below; ++k) {
    const std::uint16_t v = read_entry(data, k);
    if (v != kNoTablePage && ((kinds[k / 4] >> (2 * (k % 4))) & 3) == tptRowStart) total += v;
  }
  return total;
}

TKVTRecordID TKVTTablePageMapsManager::GetRecordIDByRecNo(std::int32_t SessionID,
                                                          std::int64_t RecNo) {
  TKVTRecordID none{-1, 0};
  if (RecNo < 0) return none;
  std::int64_t total = 0;
  for (std::int32_t i = 0; i < FTablePFSPageCount; ++i) {
    const std::int32_t count = FTablePFSPageMapItems[static_cast<std::size_t>(i)].PageRecordCount;
    // The item totals pick the one range holding row RecNo; e.g. totals 872 and 500 and RecNo 900
    // read only item 1, starting at t 872.
    if (RecNo < total + count) {
      HeldPage pfs(TableData, get_pfs_page(SessionID, i));
      const std::byte* data = pfs.data();
      const auto* kinds = reinterpret_cast<const unsigned char*>(data) + FPageTypeOffset;
      std::int64_t t = total;
      const std::int32_t last = last_entry(i);
      for (std::int32_t k = 0; k <= last; ++k) {
        const std::uint16_t v = read_entry(data, k);
        if (v == kNoTablePage || ((kinds[k / 4] >> (2 * (k % 4))) & 3) != tptRowStart) continue;
        if (RecNo < t + v) {
          // The row's position is its offset within that page's count; e.g. RecNo 900 on the first
          // row page of item 1 holding 40 rows gives position 28.
          return TKVTRecordID{i * FPFSItemsPerPage + k, narrow<std::uint16_t>(RecNo - t)};
        }
        t += v;
      }
    }
    // A map page whose entries add up to less than its total falls through here and the walk goes
    // on with the next item.
    total += count;
  }
  return none;
}

std::int64_t TKVTTablePageMapsManager::GetRecordCount() const noexcept { return record_total_; }

void TKVTTablePageMapsManager::Empty(std::int32_t SessionID) {
  if (FTablePFSPageCount > 0) {
    TKVTPageArray pages;
    for (std::int32_t i = 0; i < FTablePFSPageCount; ++i) {
      HeldPage pfs(TableData, get_pfs_page(SessionID, i));
      const std::int32_t last = last_entry(i);
      // Every page listed with an entry, of any kind, is collected; the map pages follow, so all
      // are freed by one RemovePages call.
      for (std::int32_t k = 0; k <= last; ++k) {
        if (read_entry(pfs.data(), k) != kNoTablePage) pages.Insert(i * FPFSItemsPerPage + k, true);
      }
    }
    for (const auto& item : FTablePFSPageMapItems) pages.Insert(item.PageNo, true);
    TableData->RemovePages(pages, SessionID, TKVTDBStateType::dbstData, TableData->TableState(), 0);
  }
  // In-memory state is reset after the pages are freed: a raise while freeing leaves the map as it
  // was.
  FTablePFSPageMapItems.clear();
  record_total_ = 0;
  hints_.clear();
  FTablePFSPageCount = 0;
  FPageCount = 0;
  forget_entries();
}

// ---------------------------------------------------------------------------
// Persisted list
// ---------------------------------------------------------------------------

void TKVTTablePageMapsManager::SaveFileToStream(TKVTStream& Stream) const {
  // Written in the persisted-list order, which LoadFileFromStream reads back field by field.
  save_le_to_stream<std::int32_t>(FPageCount, Stream, kErrSavePageMapCount);
  save_le_to_stream<std::int32_t>(FTablePFSPageCount, Stream, kErrSavePFSPageCount);
  for (const auto& item : FTablePFSPageMapItems) {
    save_le_to_stream<std::int32_t>(item.PageNo, Stream, kErrSavePFSItem);
    save_le_to_stream<std::int32_t>(item.PageRecordCount, Stream, kErrSavePFSItem);
  }
}

void TKVTTablePageMapsManager::LoadFileFromStream(TKVTStream& Stream) {
  const auto page_count = load_le_from_stream<std::int32_t>(Stream, kErrLoadPageMapCount);
  const auto count = load_le_from_stream<std::int32_t>(Stream, kErrLoadPFSPageCount);
  const std::int64_t n = FPFSItemsPerPage;
  // The map covers exactly the pages below PageCount: ceil(PageCount / n)
  // table-PFS pages.
  if (page_count < 0 || count < 0 || count != (page_count + n - 1) / n) {
    RaiseKVTError(kErrLoadPageMapInvalid, u"Invalid PageNo = %d, Count = %d", {page_count, count});
  }
  const std::int64_t position = Stream.Position();
  const std::int64_t remaining = Stream.Size() - position;
  const std::int64_t wanted = std::int64_t{count} * kPersistedItemSize;
  // The stream length is checked before the vector is sized, so a huge count raises instead of
  // allocating.
  if (wanted > remaining) {
    RaiseKVTError(kErrLoadPFSItem,
                  u"Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, "
                  u"Bytes Read = %d",
                  {position, Stream.Size(), wanted, std::max<std::int64_t>(remaining, 0)});
  }
  // Items are built in locals; members change only after every item has passed its checks.
  std::vector<TKVTTablePFSPageMapItem> items(static_cast<std::size_t>(count));
  std::unordered_map<std::int32_t, std::int32_t> listed;  // page number -> item
  for (std::int32_t i = 0; i < count; ++i) {
    auto& item = items[static_cast<std::size_t>(i)];
    item.PageNo = load_le_from_stream<std::int32_t>(Stream, kErrLoadPFSItem);
    item.PageRecordCount = load_le_from_stream<std::int32_t>(Stream, kErrLoadPFSItem);
    if (item.PageNo < 0)
      RaiseKVTError(kErrLoadPageMapInvalid, u"Invalid PageNo = %d, Count = %d",
                    {item.PageNo, count});
    if (item.PageRecordCount < 0) {
      RaiseKVTError(kErrLoadPageMapInvalid, u"Invalid PageNo = %d, Count = %d",
                    {item.PageRecordCount, count});
    }
    // The map gives the index of the first listing for the duplicate error.
    const auto [at, fresh] = listed.emplace(item.PageNo, i);
    if (!fresh) {
      RaiseKVTError(kErrAddTablePFSPage,
                    u"Error - cannot add table PFS page. PageCount = %d, No = %d, "
                    u"Item[No].PageNo = %d, PageNo = %d",
                    {count, at->second, item.PageNo, item.PageNo});
    }
  }
  FPageCount = page_count;
  FTablePFSPageCount = count;
  FTablePFSPageMapItems = std::move(items);
  // The total is summed again from the loaded items rather than stored in the stream.
  record_total_ = 0;
  for (const auto& item : FTablePFSPageMapItems) record_total_ += item.PageRecordCount;
  // Hints and memo refer to the old map pages, so they are reset with the new list.
  hints_.assign(FTablePFSPageMapItems.size(), ItemHints{});
  forget_entries();
}

}  // namespace kvt

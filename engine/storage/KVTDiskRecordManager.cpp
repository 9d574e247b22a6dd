#include "engine/storage/KVTDiskRecordManager.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/checked.h"
#include "engine/schema/KVTFieldDefs.h"
#include "engine/storage/KVTDiskEngine.h"
#include "engine/storage/KVTPageManager.h"
#include "engine/storage/held_page.h"
#include "engine/storage/page_line_hint.h"
#include "engine/storage/storage_table.h"

namespace kvt {

// Rows. Byte order little-endian; offsets from the page data (after the
// 21-byte page header).
//
// Geometry (fixed at creation): PDS = PageDataSize; DRBS = the stored row's
// size (DiskOffset + DiskDataSize of the last field). LargeRows when DRBS >
// (PDS - 1) div 2. RecordsPerPage (RPP): 1 for large rows, else the largest
// count with ceil(RPP/8) + RPP x DRBS <= PDS (below 2: error 10522).
// Example: 29-byte rows on 4,096-byte pages: RPP 139, bitmap 18 bytes.
//
// Stored row (DRBS bytes): the NULL bitmap of the record buffer, then each
// field at its DiskOffset: fixed types as in the record buffer, varchar and
// BLOB fields as the 6-byte TKVTRecordID of their value item.
//
// Row page, header PageType 12, ObjectID = table id:
//   small rows  off 0, B = ceil(RPP/8) bytes: slot bitmap, bit s set = slot
//               s free (a new page starts all 0xFF, so bits past RPP stay
//               set); slot s at B + s x DRBS, DRBS bytes; NextPageNo -1;
//               page-map entry tptRowStart = rows in the page
//   large rows  a chain of ceil(DRBS/PDS) pages, piece k of the row at data
//               byte 0 of page k; NextPageNo links them (-1 last); map
//               entries tptRowStart 1 (first page), tptRowContinue 0
// Record id: {row page, slot}, large rows {first page, 0}. Record numbers
// are 1-based in physical order (pages ascending, slots ascending).
// Bitmap numbers: (PageNo shl W) or slot, W = bit width of RPP (8 for 139).

namespace {

bool slot_free(const std::byte* data, std::int32_t s) noexcept {
  return (std::to_integer<unsigned>(data[s / 8]) >> (s % 8) & 1u) != 0;
}
// The lowest free slot below Count, -1 when every one is used. Bytes whose
// slots are all used are passed over whole: a page filled in order finds
// its next slot after a few byte tests instead of a test per slot.
std::int32_t first_free_slot(const std::byte* data, std::int32_t Count) noexcept {
  const std::int32_t bytes = (Count + 7) / 8;
  for (std::int32_t b = 0; b < bytes; ++b) {
    const unsigned bits = std::to_integer<unsigned>(data[b]);
    if (bits == 0) continue;
    const std::int32_t s = b * 8 + std::countr_zero(bits);
    return s < Count ? s : -1;
  }
  return -1;
}
void set_slot_free(std::byte* data, std::int32_t s, bool free) noexcept {
  const auto bit = static_cast<std::byte>(1u << (s % 8));
  data[s / 8] = free ? (data[s / 8] | bit) : (data[s / 8] & ~bit);
}

}  // namespace

TKVTDiskRecordManager::TKVTDiskRecordManager(std::int32_t aRecordBufferSize,
                                             std::int32_t aDiskRecordBufferSize,
                                             TKVTStorageTable* aTableData)
    : TKVTBaseRecordManager(aRecordBufferSize), TableData(aTableData) {
  if (TableData == nullptr) RaiseNilPointer(kErrRecordManagerNilTable);
  const TKVTPageManager* pm = TableData->PageManager();
  if (pm == nullptr) RaiseNilPointer(kErrRecordManagerNilPageManager);
  FDiskRecordBufferSize = aDiskRecordBufferSize;
  FPageDataSize = pm->PageDataSize();
  page_header_size_ = std::int32_t{pm->PageSize()} - FPageDataSize;
  const std::int32_t pds = FPageDataSize;
  FLargeRows = FDiskRecordBufferSize > (pds - 1) / 2;
  if (FLargeRows) {
    FRecordsPerPage = 1;
  } else {
    std::int32_t rpp = FDiskRecordBufferSize > 0 ? pds / FDiskRecordBufferSize : 0;
    while (rpp > 0 && (rpp + 7) / 8 + std::int64_t{rpp} * FDiskRecordBufferSize > pds) --rpp;
    if (rpp <= 1) {
      RaiseKVTError(kErrRecordsPerPage,
                    u"Error calculating records per page. RecordsPerPage = %d, "
                    u"DiskRecordBufferSize = %d, PageDataSize = %d",
                    {rpp, FDiskRecordBufferSize, pds});
    }
    FRecordsPerPage = rpp;
  }
  bitmap_shift_ = std::bit_width(static_cast<std::uint32_t>(FRecordsPerPage & 0xFFFF));
  DiskRecordBuffer = make_zeroed_engine_buffer(FDiskRecordBufferSize);
  FTablePageMapsManager =
      std::make_unique<TKVTTablePageMapsManager>(TableData, TableData->RandomSearchRetryCount());
}

TKVTDiskRecordManager::~TKVTDiskRecordManager() { drop_scan_pages(); }

void TKVTDiskRecordManager::drop_scan_pages() noexcept {
  if (scan_.page != nullptr) TKVTPage::release(scan_.page);
  scan_ = ScanPage{};
  if (scan_item_.page != nullptr) TKVTPage::release(scan_item_.page);
  scan_item_ = ScanItemPage{};
}

void TKVTDiskRecordManager::keep_scan_page(const HeldPage& Page, std::int32_t SessionID,
                                           std::uint64_t Epoch) noexcept {
  const TKVTPage* page = Page.get();
  if (page == scan_.page && Epoch == scan_.epoch) return;
  if (scan_.page != nullptr) TKVTPage::release(scan_.page);
  scan_ = ScanPage{};
  if (page == nullptr || Epoch == 0 || page->Updated() || !page->OwnBuffer()) return;
  Page->add_ref();
  scan_ = ScanPage{Page.get(), SessionID, TableData->TableState(), Epoch};
}

void TKVTDiskRecordManager::keep_scan_item_page(const HeldPage& Page, std::int32_t SessionID,
                                                TKVTDBStateType StateType, std::uint32_t State,
                                                std::uint64_t Epoch) noexcept {
  TKVTPage* page = Page.get();
  if (page == scan_item_.page && Epoch == scan_item_.epoch) return;
  if (scan_item_.page != nullptr) TKVTPage::release(scan_item_.page);
  scan_item_ = ScanItemPage{};
  if (page == nullptr || Epoch == 0 || page->Updated() || !page->OwnBuffer()) return;
  page->add_ref();
  scan_item_ = ScanItemPage{page, SessionID, State, StateType, Epoch, nullptr};
}

TKVTPage* TKVTDiskRecordManager::scan_item_page(std::int32_t SessionID, std::int32_t PageNo,
                                                TKVTDBStateType StateType, std::uint32_t State,
                                                std::uint64_t Epoch) const noexcept {
  TKVTPage* page = scan_item_.page;
  if (page == nullptr || page->PageNo() != PageNo || scan_item_.session != SessionID ||
      scan_item_.state != State || scan_item_.state_type != StateType) {
    return nullptr;
  }
  return Epoch != 0 && scan_item_.epoch == Epoch ? page : nullptr;
}

const TKVTPage* TKVTDiskRecordManager::scan_page(std::int32_t SessionID,
                                                 std::int32_t PageNo) const noexcept {
  const TKVTPage* page = scan_.page;
  if (page == nullptr || page->PageNo() != PageNo || scan_.session != SessionID) return nullptr;
  if (scan_.epoch != TableData->PageReadEpoch() || scan_.state != TableData->TableState()) {
    return nullptr;
  }
  return page;
}

bool TKVTDiskRecordManager::has_values() const noexcept {
  return TableData->FieldDefs().FVarcharOrBLOBFieldsExists;
}

std::int64_t TKVTDiskRecordManager::total_page_count() {
  if (auto* disk = dynamic_cast<TKVTDiskPageManager*>(TableData->PageManager())) {
    return disk->GetPageCount();
  }
  return INT32_MAX;  // other stores: no file to bound the numbers
}

void TKVTDiskRecordManager::raise_row_error(std::int32_t code, std::int64_t Offset,
                                            std::int64_t Size, std::int32_t PageNo,
                                            std::int32_t NextPageNo) const {
  RaiseKVTError(code,
                u"Error loading record from disk. TableName = '%s', Offset = %d, Size = %d, "
                u"PageNo = %d, NextPageNo = %d",
                {TableData->TableName(), Offset, Size, PageNo, NextPageNo});
}

void TKVTDiskRecordManager::raise_count_error(std::int32_t code,
                                              std::int32_t PageRecordCount) const {
  RaiseKVTError(code,
                u"Error - invalid page record count. TableName = '%s', PageRecordCount = %d, "
                u"RecordsPerPage = %d",
                {TableData->TableName(), PageRecordCount, FRecordsPerPage});
}

std::int32_t TKVTDiskRecordManager::used_slot(const std::byte* data, std::int32_t from,
                                              bool upward) const noexcept {
  if (upward) {
    for (std::int32_t s = std::max(from, 0); s < FRecordsPerPage; ++s) {
      if (!slot_free(data, s)) return s;
    }
  } else {
    for (std::int32_t s = std::min(from, FRecordsPerPage - 1); s >= 0; --s) {
      if (!slot_free(data, s)) return s;
    }
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Stored rows
// ---------------------------------------------------------------------------

void TKVTDiskRecordManager::read_row(std::int32_t SessionID, const TKVTRecordID& RecordID,
                                     std::byte* Dest, const HeldPage* Held) {
  if (!FLargeRows) {
    HeldPage got;
    if (Held == nullptr || !*Held || Held->no() != RecordID.PageNo) {
      got = get_row_page(SessionID, RecordID.PageNo);
      Held = &got;
    }
    const HeldPage& page = *Held;
    const std::int32_t slot = RecordID.PageItemNo;
    const std::int64_t offset = SlotBitmapSize() + std::int64_t{slot} * FDiskRecordBufferSize;
    if (slot >= FRecordsPerPage || offset + FDiskRecordBufferSize > FPageDataSize) {
      raise_row_error(kErrReadRowOffset, offset, FDiskRecordBufferSize, RecordID.PageNo, -1);
    }
    if (slot_free(page.data(), slot)) {
      RaiseKVTError(kErrRecordDeleted,
                    u"Error loading record - record is deleted. TableName = '%s', PageNo = %d, "
                    u"PageItemNo = %d",
                    {TableData->TableName(), RecordID.PageNo, RecordID.PageItemNo});
    }
    std::memcpy(Dest, page.data() + offset, static_cast<std::size_t>(FDiskRecordBufferSize));
    return;
  }
  // A chain: whole pages, then the remainder from the last one. The row's
  // size bounds the walk.
  std::int64_t done = 0;
  std::int32_t no = RecordID.PageNo;
  while (true) {
    HeldPage page = get_row_page(SessionID, no);
    const std::int64_t n = std::min<std::int64_t>(FPageDataSize, FDiskRecordBufferSize - done);
    std::memcpy(Dest + done, page.data(), static_cast<std::size_t>(n));
    done += n;
    const std::int32_t next = table_page_header(page.get()).NextPageNo;
    if (done == FDiskRecordBufferSize) {
      if (next != -1) raise_row_error(kErrReadRowChain, done, FDiskRecordBufferSize, no, next);
      return;
    }
    if (next == -1) raise_row_error(kErrReadRowChain, done, FDiskRecordBufferSize, no, next);
    no = next;
  }
}

void TKVTDiskRecordManager::write_row(std::int32_t SessionID, const TKVTRecordID& RecordID) {
  const std::uint32_t state = TableData->TableState();
  const std::byte* row = DiskRecordBuffer.get();
  if (!FLargeRows) {
    HeldPage page(TableData, TableData->GetPage(SessionID, RecordID.PageNo,
                                                TKVTDBStateType::dbstRow, state, true, true, false));
    const std::int32_t slot = RecordID.PageItemNo;
    const std::int64_t offset = SlotBitmapSize() + std::int64_t{slot} * FDiskRecordBufferSize;
    if (slot >= FRecordsPerPage || offset + FDiskRecordBufferSize > FPageDataSize) {
      raise_row_error(kErrWriteRowOffset, offset, FDiskRecordBufferSize, RecordID.PageNo, -1);
    }
    if (slot_free(page.data(), slot)) {
      RaiseKVTError(kErrRecordDeleted,
                    u"Error loading record - record is deleted. TableName = '%s', PageNo = %d, "
                    u"PageItemNo = %d",
                    {TableData->TableName(), RecordID.PageNo, RecordID.PageItemNo});
    }
    std::memcpy(page.data() + offset, row, static_cast<std::size_t>(FDiskRecordBufferSize));
    return;
  }
  std::int64_t done = 0;
  std::int32_t no = RecordID.PageNo;
  while (done < FDiskRecordBufferSize) {
    if (no == -1)
      raise_row_error(kErrWriteRowOffset, done, FDiskRecordBufferSize, RecordID.PageNo, no);
    HeldPage page(TableData,
                  TableData->GetPage(SessionID, no, TKVTDBStateType::dbstRow, state, true, true,
                                     false));
    const std::int64_t n = std::min<std::int64_t>(FPageDataSize, FDiskRecordBufferSize - done);
    std::memcpy(page.data(), row + done, static_cast<std::size_t>(n));
    done += n;
    no = table_page_header(page.get()).NextPageNo;
  }
}

void TKVTDiskRecordManager::read_record(std::int32_t SessionID, const TKVTRecordID& RecordID,
                                        std::byte* RecordBuffer, HeldPage& RowPage,
                                        const std::uint8_t* SkipValues) {
  if (has_values()) {
    read_row(SessionID, RecordID, DiskRecordBuffer.get(), &RowPage);
    RowPage.reset();
    unpack(RecordBuffer, SessionID, SkipValues);
  } else {
    // Without out-of-row values the stored row is the record buffer's start.
    read_row(SessionID, RecordID, RecordBuffer, &RowPage);
    RowPage.reset();
  }
}

void TKVTDiskRecordManager::read_scan_record(std::int32_t SessionID, const TKVTRecordID& RecordID,
                                             std::byte* RecordBuffer,
                                             const std::uint8_t* SkipValues) {
  // The step found the row's slot used in this page, within the page.
  const std::byte* row = scan_.page->PageData() + SlotBitmapSize() +
                         std::int64_t{RecordID.PageItemNo} * FDiskRecordBufferSize;
  if (has_values()) {
    std::memcpy(DiskRecordBuffer.get(), row, static_cast<std::size_t>(FDiskRecordBufferSize));
    unpack(RecordBuffer, SessionID, SkipValues);
  } else {
    std::memcpy(RecordBuffer, row, static_cast<std::size_t>(FDiskRecordBufferSize));
  }
}

// ---------------------------------------------------------------------------
// Add, update, delete
// ---------------------------------------------------------------------------

bool TKVTDiskRecordManager::AddRecord(std::byte* RecordBuffer, TKVTRecordID& RecordID,
                                      std::int32_t SessionID) {
  pack(RecordBuffer, SessionID);
  const std::int32_t table_id = TableData->TableID();
  TKVTTablePageMapsManager& map = *FTablePageMapsManager;
  const std::byte* row = DiskRecordBuffer.get();
  if (!FLargeRows) {
    std::uint16_t count = 0;
    FoundMapEntry map_entry;  // the map page that lists the page found
    HeldPage page(TableData, map.GetPageForAddingNewData(SessionID, tptRowStart, FRecordsPerPage,
                                                         count, &map_entry));
    if (!page->Updated()) {
      RaiseKVTError(kErrAddRecordPageNotUpdated, u"Error - page is not updated, pageNo = %d",
                    {page.no()});
    }
    std::byte* data = page.data();
    const std::int32_t bitmap_size = SlotBitmapSize();
    if (count == kNoTablePage) std::memset(data, 0xFF, static_cast<std::size_t>(bitmap_size));
    set_table_page_header(page.get(), PageTypeIDTableRows, -1, table_id);
    if (count != kNoTablePage && count >= FRecordsPerPage)
      raise_count_error(kErrAddRecordPageCount, count);
    const std::int32_t slot = first_free_slot(data, FRecordsPerPage);
    if (slot < 0) {
      RaiseKVTError(kErrAddRecordToPage,
                    u"Error adding record to page. TableName = '%s', PageNo = %d",
                    {TableData->TableName(), page.no()});
    }
    const std::int64_t offset = bitmap_size + std::int64_t{slot} * FDiskRecordBufferSize;
    if (offset + FDiskRecordBufferSize > FPageDataSize) {
      raise_row_error(kErrAddRecordOffset, offset, FDiskRecordBufferSize, page.no(), -1);
    }
    set_slot_free(data, slot, false);
    std::memcpy(data + offset, row, static_cast<std::size_t>(FDiskRecordBufferSize));
    const std::int32_t no = page.no();
    page.reset();
    map.SetPageRecordCount(SessionID, no, tptRowStart,
                           count == kNoTablePage ? std::uint16_t{1}
                                                 : static_cast<std::uint16_t>(count + 1),
                           &map_entry);
    RecordID = TKVTRecordID{no, static_cast<std::uint16_t>(slot)};
    return true;
  }
  // A large row: a new chain, page by page.
  HeldPage prev;
  std::int32_t first = -1;
  for (std::int64_t done = 0; done < FDiskRecordBufferSize;) {
    const TKVTTablePageType kind = done == 0 ? tptRowStart : tptRowContinue;
    HeldPage page(TableData, map.AddPage(SessionID, kind));
    if (!page->Updated()) {
      RaiseKVTError(kErrAddRecordPageNotUpdatedLast, u"Error - page is not updated, pageNo = %d",
                    {page.no()});
    }
    set_table_page_header(page.get(), PageTypeIDTableRows, -1, table_id);
    const std::int64_t n = std::min<std::int64_t>(FPageDataSize, FDiskRecordBufferSize - done);
    std::memcpy(page.data(), row + done, static_cast<std::size_t>(n));
    done += n;
    if (prev) set_table_page_header(prev.get(), PageTypeIDTableRows, page.no(), table_id);
    if (first < 0) first = page.no();
    map.SetPageRecordCount(SessionID, page.no(), kind,
                           kind == tptRowStart ? std::uint16_t{1} : std::uint16_t{0});
    prev = std::move(page);
  }
  RecordID = TKVTRecordID{first, 0};
  return true;
}

bool TKVTDiskRecordManager::UpdateRecord(std::byte* RecordBuffer, const TKVTRecordID& RecordID,
                                         std::int32_t SessionID) {
  if (has_values()) {
    read_row(SessionID, RecordID, DiskRecordBuffer.get());
    delete_row_items(SessionID, RecordBuffer);
  }
  pack(RecordBuffer, SessionID);
  write_row(SessionID, RecordID);
  return true;
}

bool TKVTDiskRecordManager::DeleteRecord(TKVTRecordID& RecordID, std::int32_t SessionID) {
  const std::uint32_t state = TableData->TableState();
  TKVTTablePageMapsManager& map = *FTablePageMapsManager;
  if (has_values()) {
    read_row(SessionID, RecordID, DiskRecordBuffer.get());
    delete_row_items(SessionID, nullptr);
  }
  if (!FLargeRows) {
    const std::int32_t no = RecordID.PageNo;
    const std::uint16_t count = map.GetPageRecordCount(SessionID, no);
    if (count == 0) raise_count_error(kErrDeleteRecordEmptyPage, count);
    if (count == kNoTablePage) raise_count_error(kErrDeleteRecordNoPage, count);
    HeldPage page(TableData,
                  TableData->GetPage(SessionID, no, TKVTDBStateType::dbstRow, state, true,
                                     count != 1, false));
    const std::int32_t slot = RecordID.PageItemNo;
    // Only a row that is there is removed: a free slot would otherwise
    // take a row count (or the whole page) from the rows that remain.
    if (slot >= FRecordsPerPage || slot_free(page.data(), slot)) {
      RaiseKVTError(kErrRecordDeleted,
                    u"Error loading record - record is deleted. TableName = '%s', PageNo = %d, "
                    u"PageItemNo = %d",
                    {TableData->TableName(), no, RecordID.PageItemNo});
    }
    if (count == 1) {
      page.reset();
      map.RemovePage(SessionID, no, tptRowStart);
      TableData->RemovePage(SessionID, no, TKVTDBStateType::dbstRow, state);
    } else {
      set_slot_free(page.data(), slot, true);
      page.reset();
      map.SetPageRecordCount(SessionID, no, tptRowStart, static_cast<std::uint16_t>(count - 1));
    }
    return true;
  }
  const std::uint16_t count = map.GetPageRecordCount(SessionID, RecordID.PageNo);
  if (count != 1) raise_count_error(kErrDeleteRecordLastCount, count);
  std::int64_t total = 0;
  std::int32_t no = RecordID.PageNo;
  bool first = true;
  while (no != -1) {
    std::int32_t next = -1;
    try {
      HeldPage page(TableData, TableData->GetPage(SessionID, no, TKVTDBStateType::dbstRow, state,
                                                  true, false, false));
      next = table_page_header(page.get()).NextPageNo;
    } catch (const Exception&) {
      RaiseKVTError(kErrDeleteRecordRemovePage,
                    u"Error deleting record - cannot remove page. TableName = '%s', "
                    u"RecordID.PageNo = %d, PageNo = %d, DataSize = %d, DiskRecordBufferSize = %d",
                    {TableData->TableName(), RecordID.PageNo, no, total, FDiskRecordBufferSize});
    }
    map.RemovePage(SessionID, no, first ? tptRowStart : tptRowContinue);
    TableData->RemovePage(SessionID, no, TKVTDBStateType::dbstRow, state);
    total += FPageDataSize;
    first = false;
    // A chain longer than the row is not ours past its end.
    if (next != -1 && total >= FDiskRecordBufferSize) {
      RaiseKVTError(kErrDeleteRecordDataSize,
                    u"Error reading row data - invalid DataSize. DataSize = %d, CompressedSize = "
                    u"%d, TableName = '%s', PageNo = %d",
                    {total, FDiskRecordBufferSize, TableData->TableName(), next});
    }
    no = next;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Existence, navigation, numbers
// ---------------------------------------------------------------------------

bool TKVTDiskRecordManager::IsRecordExists(TKVTRecordID& RecordID, std::int32_t SessionID) {
  TKVTTablePageMapsManager& map = *FTablePageMapsManager;
  if (map.GetRecordCount() == 0) return false;
  if (RecordID.PageNo < 0 || RecordID.PageNo / map.PFSItemsPerPage() >= map.TablePFSPageCount()) {
    return false;
  }
  TKVTTablePageType kind = tptRowStart;
  std::uint16_t count = 0;
  map.GetPageTypeAndRecordCount(SessionID, RecordID.PageNo, kind, count);
  if (kind != tptRowStart) return false;
  if (FLargeRows) return count == 1;
  if (count == 0 || count == kNoTablePage || RecordID.PageItemNo >= FRecordsPerPage) return false;
  HeldPage page(TableData, TableData->GetPage(SessionID, RecordID.PageNo, TKVTDBStateType::dbstRow,
                                              TableData->TableState(), true, false, false));
  return !slot_free(page.data(), RecordID.PageItemNo);
}

HeldPage TKVTDiskRecordManager::get_row_page(std::int32_t SessionID, std::int32_t PageNo,
                                             bool Kept, std::int32_t Slot) {
  const bool one_row = !FLargeRows && Slot >= 0 && Slot < FRecordsPerPage;
  // The row's first and last lines, fetched with the page object when the
  // cache has to look the page up.
  const std::int32_t row_at =
      one_row ? page_header_size() + SlotBitmapSize() + Slot * FDiskRecordBufferSize : -1;
  const PageLineHint hint(row_at, one_row ? row_at + FDiskRecordBufferSize - 1 : -1);
  HeldPage page(TableData, Kept ? row_reads_.get(SessionID, PageNo, TKVTDBStateType::dbstRow,
                                                 TableData->TableState())
                                : TableData->GetPage(SessionID, PageNo, TKVTDBStateType::dbstRow,
                                                     TableData->TableState(), true, false, false));
  if (one_row) {
    // A random read meets a page it has not touched lately: the row's
    // lines are fetched alongside the header's instead of after it.
    const std::byte* row =
        page.data() + SlotBitmapSize() + std::int64_t{Slot} * FDiskRecordBufferSize;
    __builtin_prefetch(row);
    __builtin_prefetch(row + FDiskRecordBufferSize - 1);
  }
  check_table_page_type(page.get(), PageTypeIDTableRows, TableData->TableName());
  return page;
}

void TKVTDiskRecordManager::raise_navigation_error(std::int32_t SessionID, std::int32_t PageNo,
                                                   std::int32_t Slot) const {
  RaiseKVTError(has_values() ? kErrLoadRecordWithValues : kErrLoadRecord,
                u"Error loading record. TableName = %s, SessionID = %d, PageNo = %d, ItemNo = %d",
                {TableData->TableName(), SessionID, PageNo, Slot});
}

TKVTGetRecordResult TKVTDiskRecordManager::current_row(const TKVTNavigationInfo& Info,
                                                       HeldPage& RowPage, bool& FromScan,
                                                       bool Kept) {
  TKVTTablePageMapsManager& map = *FTablePageMapsManager;
  const std::int32_t no = Info.RecordID.PageNo;
  // The walk's page is listed and its bytes are as they were.
  if (const TKVTPage* kept = FLargeRows ? nullptr : scan_page(Info.SessionID, no)) {
    if (Info.RecordID.PageItemNo >= FRecordsPerPage ||
        slot_free(kept->PageData(), Info.RecordID.PageItemNo)) {
      return grrError;
    }
    FromScan = true;
    return grrOK;
  }
  if (no < 0 || no / map.PFSItemsPerPage() >= map.TablePFSPageCount()) return grrError;
  TKVTTablePageType kind = tptRowStart;
  std::uint16_t count = 0;
  map.GetPageTypeAndRecordCount(Info.SessionID, no, kind, count);
  if (kind != tptRowStart || count == 0 || count == kNoTablePage) return grrError;
  if (FLargeRows) return count == 1 && Info.RecordID.PageItemNo == 0 ? grrOK : grrError;
  if (Info.RecordID.PageItemNo >= FRecordsPerPage) return grrError;
  HeldPage page = get_row_page(Info.SessionID, no, Kept, Info.RecordID.PageItemNo);
  if (slot_free(page.data(), Info.RecordID.PageItemNo)) return grrError;
  RowPage = std::move(page);
  return grrOK;
}

// Page reads raise: a page that cannot be read, or a row page the map
// lists that holds no row, is damage, not the end of the table.
TKVTGetRecordResult TKVTDiskRecordManager::step(TKVTNavigationInfo& Info, HeldPage& RowPage,
                                                bool& FromScan, bool Kept) {
  TKVTTablePageMapsManager& map = *FTablePageMapsManager;
  const std::int32_t sid = Info.SessionID;
  FromScan = false;
  // The used slot of row page `no` nearest to `from` in the direction.
  // The page stays in RowPage when it has one, for the read of that row.
  auto slot_in = [&](std::int32_t no, std::int32_t from, bool upward) {
    if (FLargeRows) return from == 0 || !upward ? 0 : -1;
    HeldPage page = get_row_page(sid, no);
    const std::int32_t s = used_slot(page.data(), from, upward);
    if (s >= 0) RowPage = std::move(page);
    return s;
  };
  // The first row of a listed row page, entered from its start or end.
  auto first_slot_in = [&](std::int32_t no, bool upward) {
    const std::int32_t from = upward ? 0 : FRecordsPerPage - 1;
    const std::int32_t s = slot_in(no, from, upward);
    if (s < 0) raise_navigation_error(sid, no, from);
    return s;
  };
  if (Info.FirstPosition || Info.LastPosition) {
    const bool from_first = Info.FirstPosition;
    if (Info.GetRecordMode == grmCurrent) return grrError;
    if (from_first && Info.GetRecordMode == grmPrior) return grrBOF;
    if (!from_first && Info.GetRecordMode == grmNext) return grrEOF;
    const std::int32_t no =
        from_first ? map.GetFirstRowBeginPageNo(sid) : map.GetLastRowBeginPageNo(sid);
    if (no < 0) return from_first ? grrEOF : grrBOF;
    const std::int32_t s = first_slot_in(no, from_first);
    Info.RecordID = TKVTRecordID{no, static_cast<std::uint16_t>(s)};
    Info.FirstPosition = false;
    Info.LastPosition = false;
    return grrOK;
  }
  if (Info.GetRecordMode == grmCurrent) return current_row(Info, RowPage, FromScan, Kept);
  const bool upward = Info.GetRecordMode == grmNext;
  const std::int32_t current = Info.RecordID.PageNo;
  const std::int32_t from_slot =
      upward ? Info.RecordID.PageItemNo + 1 : Info.RecordID.PageItemNo - 1;
  // The walk's page: still listed, its bytes as they were when it was got.
  const TKVTPage* kept = FLargeRows || current < 0 ? nullptr : scan_page(sid, current);
  if (kept != nullptr) {
    const std::int32_t s = used_slot(kept->PageData(), from_slot, upward);
    if (s >= 0) {
      Info.RecordID.PageItemNo = static_cast<std::uint16_t>(s);
      FromScan = true;
      return grrOK;
    }
  }
  // The current page is looked at only while the map still lists it as a
  // row page of the table (its row may have been the last one there). A
  // row page still kept since the map listed it needs no look at the map:
  // the table's pages, its map's included, are as they were then.
  if (kept == nullptr && !FLargeRows && current >= 0 &&
      current / map.PFSItemsPerPage() < map.TablePFSPageCount()) {
    const std::uint64_t epoch = TableData->PageReadEpoch();
    std::optional<RowPageNote> kept_note;
    HeldPage page(TableData, row_reads_.find(sid, current, TKVTDBStateType::dbstRow,
                                             TableData->TableState(), kept_note));
    const bool noted = kept_note && kept_note->listed;
    bool listed = noted;
    if (!listed) {
      TKVTTablePageType kind = tptRowStart;
      std::uint16_t count = 0;
      map.GetPageTypeAndRecordCount(sid, current, kind, count);
      listed = kind == tptRowStart && count != kNoTablePage;
    }
    if (listed) {
      if (page) {
        check_table_page_type(page.get(), PageTypeIDTableRows, TableData->TableName());
      } else {
        page = get_row_page(sid, current);
      }
      if (!noted && epoch != 0 && TableData->PageReadEpoch() == epoch) {
        row_reads_.set_note(page.get(), RowPageNote{true});
      }
      const std::int32_t s = used_slot(page.data(), from_slot, upward);
      if (s >= 0) {
        RowPage = std::move(page);
        Info.RecordID.PageItemNo = static_cast<std::uint16_t>(s);
        return grrOK;
      }
    }
  }
  const std::int32_t no =
      upward ? map.GetNextRowBeginPageNo(sid, current) : map.GetPriorRowBeginPageNo(sid, current);
  if (no < 0) return upward ? grrEOF : grrBOF;
  const std::int32_t s = first_slot_in(no, upward);
  Info.RecordID = TKVTRecordID{no, static_cast<std::uint16_t>(s)};
  return grrOK;
}

void TKVTDiskRecordManager::GetRecordBuffer(TKVTNavigationInfo& NavigationInfo) {
  get_record(NavigationInfo, true);
}

void TKVTDiskRecordManager::GetWalkRecord(TKVTNavigationInfo& NavigationInfo) {
  get_record(NavigationInfo, NavigationInfo.GetRecordMode != grmCurrent);
}

void TKVTDiskRecordManager::get_record(TKVTNavigationInfo& NavigationInfo, bool Kept) {
  // The row page the step found the row in, held for reading it: nothing
  // changes the table between the two. The epoch is read before any page
  // is got, so a page kept for the walk is never newer than its epoch.
  const std::uint64_t epoch = TableData->PageReadEpoch();
  HeldPage row_page;
  bool from_scan = false;
  const TKVTGetRecordResult result = step(NavigationInfo, row_page, from_scan, Kept);
  NavigationInfo.GetRecordResult = result;
  if (result != grrOK) return;
  if (!from_scan) keep_scan_page(row_page, NavigationInfo.SessionID, epoch);
  try {
    auto* buffer = static_cast<std::byte*>(NavigationInfo.RecordBuffer);
    if (from_scan) {
      read_scan_record(NavigationInfo.SessionID, NavigationInfo.RecordID, buffer,
                       NavigationInfo.SkipValues);
    } else {
      read_record(NavigationInfo.SessionID, NavigationInfo.RecordID, buffer, row_page,
                  NavigationInfo.SkipValues);
    }
  } catch (const Exception&) {
    raise_navigation_error(NavigationInfo.SessionID, NavigationInfo.RecordID.PageNo,
                           NavigationInfo.RecordID.PageItemNo);
  }
}

std::atomic<bool>& disk_page_scan_enabled() noexcept {
  static std::atomic<bool> enabled{true};
  return enabled;
}

void TKVTDiskRecordManager::ScanRecords(TKVTNavigationInfo& NavigationInfo,
                                        TKVTRecordVisitor& Visitor) {
  if (FLargeRows || NavigationInfo.GetRecordMode != grmNext ||
      !disk_page_scan_enabled().load(std::memory_order_relaxed)) {
    TKVTBaseRecordManager::ScanRecords(NavigationInfo, Visitor);
    return;
  }
  const std::int32_t sid = NavigationInfo.SessionID;
  auto* buffer = static_cast<std::byte*>(NavigationInfo.RecordBuffer);
  const bool values = has_values();
  // The walk's own copy of its field copies: a read the visitor makes of
  // this table with other flags works the shared ones out anew.
  const TKVTFieldDefs& defs = TableData->FieldDefs();
  const std::vector<FieldCopy> copies =
      !values ? std::vector<FieldCopy>{}
      : NavigationInfo.SkipValues == nullptr ? field_copies(defs)
                                             : read_copies(defs, NavigationInfo.SkipValues);
  // Only a text read goes through the disk record buffer (the item address
  // is read there); every other copy is made from the row in the page.
  const bool via_row_buffer =
      std::any_of(copies.begin(), copies.end(),
                  [](const FieldCopy& c) { return c.kind == FieldCopy::kVarchar; });
  const bool plain = plain_copies(copies);
  const PlainUnpack plain_plan = values && plain ? plain_unpack(copies) : PlainUnpack{};
  for (;;) {
    if (!step_and_visit(NavigationInfo, Visitor)) return;
    // What the next steps would do while the step's page stays kept (the
    // visitor may read this table too: the page is looked up again for
    // every row): the next used slot of that page, read from the page.
    TKVTRecordID& id = NavigationInfo.RecordID;
    while (const TKVTPage* kept = scan_page(sid, id.PageNo)) {
      const std::int32_t s = used_slot(kept->PageData(), id.PageItemNo + 1, true);
      if (s < 0) break;  // the next page: a step of its own
      id.PageItemNo = static_cast<std::uint16_t>(s);
      // read_scan_record with the copies worked out.
      const std::byte* row = kept->PageData() + SlotBitmapSize() +
                             std::int64_t{id.PageItemNo} * FDiskRecordBufferSize;
      try {
        if (values && via_row_buffer) {
          std::memcpy(DiskRecordBuffer.get(), row, static_cast<std::size_t>(FDiskRecordBufferSize));
          unpack_copies(buffer, sid, copies, DiskRecordBuffer.get());
        } else if (values && plain) {
          unpack_plain(buffer, plain_plan, row);
        } else if (values) {
          unpack_copies(buffer, sid, copies, row);
        } else {
          std::memcpy(buffer, row, static_cast<std::size_t>(FDiskRecordBufferSize));
        }
      } catch (const Exception&) {
        raise_navigation_error(sid, id.PageNo, id.PageItemNo);
      }
      if (!Visitor.Visit(id)) return;
    }
  }
}

std::int64_t TKVTDiskRecordManager::GetRecordCount() {
  return FTablePageMapsManager->GetRecordCount();
}

void TKVTDiskRecordManager::Empty(std::int32_t SessionID) {
  item_tail_.mark.clear();
  FTablePageMapsManager->Empty(SessionID);
}

std::int64_t TKVTDiskRecordManager::GetApproximateRecNo(const TKVTRecordID& RecordID,
                                                        std::int32_t SessionID) {
  return FTablePageMapsManager->GetRecNoByRecordID(SessionID, RecordID) + 1;
}

std::int64_t TKVTDiskRecordManager::GetRecNoByRecordID(const TKVTRecordID& RecordID,
                                                       std::int32_t SessionID) {
  const std::int64_t before = FTablePageMapsManager->GetRecNoByRecordID(SessionID, RecordID);
  if (before < 0) return before;
  if (FLargeRows) return before + 1;
  HeldPage page(TableData, TableData->GetPage(SessionID, RecordID.PageNo, TKVTDBStateType::dbstRow,
                                              TableData->TableState(), true, false, false));
  std::int64_t used = 0;
  for (std::int32_t s = 0; s < FRecordsPerPage; ++s) {
    if (slot_free(page.data(), s)) continue;
    ++used;
    if (s >= RecordID.PageItemNo) break;
  }
  return before + used;
}

TKVTRecordID TKVTDiskRecordManager::GetRecordIDByRecNo(std::int64_t RecNo,
                                                       std::int32_t SessionID) {
  TKVTRecordID r = FTablePageMapsManager->GetRecordIDByRecNo(SessionID, RecNo - 1);
  if (r.PageNo < 0 || FLargeRows) {
    r.PageItemNo = 0;
    return r;
  }
  HeldPage page(TableData, TableData->GetPage(SessionID, r.PageNo, TKVTDBStateType::dbstRow,
                                              TableData->TableState(), true, false, false));
  std::int32_t k = r.PageItemNo;
  for (std::int32_t s = 0; s < FRecordsPerPage; ++s) {
    if (slot_free(page.data(), s)) continue;
    if (k-- == 0) return TKVTRecordID{r.PageNo, static_cast<std::uint16_t>(s)};
  }
  return TKVTRecordID{-1, 0};
}

std::int64_t TKVTDiskRecordManager::GetBitmapRecNoByRecordID(
    const TKVTRecordID& RecordID) const noexcept {
  const std::int64_t mask = (std::int64_t{1} << bitmap_shift_) - 1;
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(std::int64_t{RecordID.PageNo})
                                   << bitmap_shift_) |
         (RecordID.PageItemNo & mask);
}

TKVTRecordID TKVTDiskRecordManager::GetRecordIDByBitmapRecNo(std::int64_t RecNo) const noexcept {
  const std::int64_t mask = (std::int64_t{1} << bitmap_shift_) - 1;
  return TKVTRecordID{static_cast<std::int32_t>(RecNo >> bitmap_shift_),
                      static_cast<std::uint16_t>(RecNo & mask)};
}

void TKVTDiskRecordManager::LoadTablePFSMapFromStream(TKVTStream& Stream) {
  FTablePageMapsManager->LoadFileFromStream(Stream);
}

void TKVTDiskRecordManager::SaveTablePFSMapToStream(TKVTStream& Stream) {
  FTablePageMapsManager->SaveFileToStream(Stream);
}

}  // namespace kvt

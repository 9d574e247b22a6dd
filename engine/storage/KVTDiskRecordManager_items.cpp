// TKVTDiskRecordManager, part two: value items (varchar texts and BLOB
// data kept outside the row) and the packing of record buffers into stored
// rows and back. Declared in KVTDiskRecordManager.h.
#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <typeinfo>
#include <unordered_set>

#include "engine/crypto/KVTCompression.h"
#include "engine/crypto/heap_buffer.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/le_bytes.h"
#include "engine/foundation/checked.h"
#include "engine/foundation/field_types.h"
#include "engine/schema/KVTFieldDefs.h"
#include "engine/schema/record_buffer.h"
#include "engine/schema/unread_slots.h"
#include "engine/storage/KVTDiskRecordManager.h"
#include "engine/storage/KVTPageManager.h"
#include "engine/storage/held_page.h"
#include "engine/storage/page_line_hint.h"
#include "engine/storage/storage_table.h"

namespace kvt {

// Value items. Byte order little-endian; offsets from the page data.
//
// Item = 20-byte header + StoredSize value bytes; item size = StoredSize +
// 20. Header:
//   off size field             meaning                        reader's check
//   0   4    NumBlocks         -1 varchar; BLOB: blocks of     -
//                              its compressed stream
//   4   8    UncompressedSize  varchar: text bytes with its    unpack: >= one
//                              terminator; BLOB: stream's      unit, <= the
//                              uncompressed size               field's slot
//   12  8    StoredSize        value bytes that follow         = item size -
//                                                              20; a chain's
//                                                              capacity
// A varchar text is stored as it is, or compressed (CompressBuffer) when
// the field names a BLOB compression algorithm; it always ends in its
// terminator (1 byte, 2 for wide fields).
//
// Shared item page (item size < PDS - 6), header PageType 10, NextPageNo
// -1, ObjectID = table id:
//   0 ..                 the items packed in item-map order
//   PDS - 2 - 4n ..      item map: n entries {ItemID u16, DataSize u16 =
//                        item size}; checked: n >= 1, the map and the items
//                        fit the page, every DataSize >= 20 (a read checks
//                        the entries up to its own)
//   PDS - 2              n (u16)
//   page-map entry: free bytes = PDS - sum(DataSize) - 4n - 2
// Record id {page, ItemID}; a new item takes the smallest unused ItemID and
// goes after the last item.
//
// Item chain (item size >= PDS - 6), every page PageType 11, ObjectID =
// table id: the header at data byte 0 of the first page and the first
// min(PDS - 20, StoredSize) value bytes, then min(PDS, remaining) bytes
// per following page from byte 0; NextPageNo links the pages (-1 last);
// page-map entries 0. Record id {first page, 0}. A reader stops at
// StoredSize bytes; a next page outside the store, or one seen before, is
// an error (10247), as is StoredSize beyond what the file could hold.

namespace {

constexpr std::int32_t kItemHeaderSize = 20;
constexpr std::size_t kOffNumBlocks = 0, kOffUncompressedSize = 4, kOffStoredSize = 12;
static_assert(kOffStoredSize + 8 == kItemHeaderSize);
constexpr std::int32_t kItemEntrySize = 4;
constexpr std::int32_t kItemCountSize = 2;
// An item of at least PageDataSize - 6 bytes takes a chain.
constexpr std::int32_t kSmallItemReserve = 6;

TKVTDataItemHeader decode_item_header(const std::byte* p) noexcept {
  TKVTDataItemHeader h;
  h.NumBlocks = le_get<std::int32_t>(p + kOffNumBlocks);
  h.UncompressedSize = le_get<std::int64_t>(p + kOffUncompressedSize);
  h.StoredSize = le_get<std::int64_t>(p + kOffStoredSize);
  return h;
}
void encode_item_header(const TKVTDataItemHeader& h, std::byte* p) noexcept {
  le_put<std::int32_t>(p + kOffNumBlocks, h.NumBlocks);
  le_put<std::int64_t>(p + kOffUncompressedSize, h.UncompressedSize);
  le_put<std::int64_t>(p + kOffStoredSize, h.StoredSize);
}

bool is_varchar_field(const TKVTFieldDef& f) noexcept {
  return IsVarcharBaseFieldType(f.FBaseFieldType);
}

// Item ItemNo's entry in the item map of a shared item page (the page data
// of PageDataSize bytes at `data`) as offset << 16 | item size, found in
// one pass over the map with walk_item_map's checks on the entries up to
// it (each size at least an item header, their sum within the items' part
// of the page); 0 when the map has no such entry or a check fails, which
// the checked walk then reports.
std::uint32_t locate_item(const std::byte* data, std::int32_t PageDataSize,
                          std::uint16_t ItemNo) noexcept {
  const std::int32_t n = le_get<std::uint16_t>(data + PageDataSize - kItemCountSize);
  const std::int32_t map_start = PageDataSize - kItemCountSize - n * kItemEntrySize;
  if (n <= 0 || map_start < 0) return 0;
  const std::byte* map = data + map_start;
  const auto limit = static_cast<std::uint32_t>(map_start);
  // An entry read as one little-endian word: the id in its low half, the
  // item size in its high half.
  const auto entry = [map](std::int32_t i) {
    return le_get<std::uint32_t>(map + i * kItemEntrySize);
  };
  const auto found = [limit](std::uint32_t total, std::uint32_t size) -> std::uint32_t {
    if (size < static_cast<std::uint32_t>(kItemHeaderSize) || total + size > limit) return 0;
    return total << 16 | size;
  };
  if (ItemNo < n) {
    // The usual map lists ids 0, 1, 2, ... in order (a new item takes the
    // smallest free id and goes last), so the entry sits at its id's place
    // and the ids in front are their places: no entry in front has its id.
    // The entries in front are summed without a branch; any id off its
    // place or size below a header sends the search to the pass below.
    // Items of one size (texts of one length) lie at ItemNo times that
    // size: the line there is asked for while the entries in front are
    // summed, instead of after the sum. A wrong guess costs one fetch.
    __builtin_prefetch(data + std::min((entry(ItemNo) >> 16) * ItemNo, limit));
    std::uint32_t total = 0;  // fewer than 16,384 entries of at most 65,535
    std::uint32_t off = 0;    // nonzero once an id is off its place or a size too small
    std::int32_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
      // Four entries a step, in the lanes of one vector (little-endian
      // words as stored).
      using Lanes = std::uint32_t __attribute__((vector_size(16)));
      Lanes place = {0, 1, 2, 3};
      Lanes sums = {0, 0, 0, 0};
      Lanes offs = {0, 0, 0, 0};
      // Size - header size has its top bit set for a size below a header
      // (sizes are below 65,536): the lanes' top bits gather those.
      Lanes under = {0, 0, 0, 0};
      for (; i + 4 <= ItemNo; i += 4) {
        Lanes words;
        std::memcpy(&words, map + i * kItemEntrySize, sizeof words);
        const Lanes sizes = words >> 16;
        offs |= (words & 0xFFFFu) ^ place;
        under |= sizes - static_cast<std::uint32_t>(kItemHeaderSize);
        sums += sizes;
        place += 4;
      }
      total = sums[0] + sums[1] + sums[2] + sums[3];
      off = offs[0] | offs[1] | offs[2] | offs[3] |
            ((under[0] | under[1] | under[2] | under[3]) & 0x80000000u);
    }
    for (; i < ItemNo; ++i) {
      const std::uint32_t word = entry(i);
      const std::uint32_t size = word >> 16;
      off |= (word & 0xFFFFu) ^ static_cast<std::uint32_t>(i);
      off |= static_cast<std::uint32_t>(size < static_cast<std::uint32_t>(kItemHeaderSize));
      total += size;
    }
    const std::uint32_t word = entry(ItemNo);
    if (off == 0 && (word & 0xFFFFu) == ItemNo) return found(total, word >> 16);
  }
  // Any order: the first entry with the id, the sizes in front checked
  // (their sum only grows, so checking it at the entry is enough).
  std::uint32_t total = 0;
  std::uint32_t smallest = 0xFFFFu;
  for (std::int32_t i = 0; i < n; ++i) {
    const std::uint32_t word = entry(i);
    const std::uint32_t size = word >> 16;
    if ((word & 0xFFFFu) == ItemNo) {
      return smallest < static_cast<std::uint32_t>(kItemHeaderSize) ? 0 : found(total, size);
    }
    total += size;
    smallest = std::min(smallest, size);
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Item maps and page checks
// ---------------------------------------------------------------------------

void TKVTDiskRecordManager::check_page_no(std::int32_t PageNo, std::int32_t ErrorCode) {
  if (PageNo < 0) RaiseKVTError(ErrorCode, u"Invalid PageNo = %d", {PageNo});
  const std::uint64_t epoch = TableData->PageReadEpoch();
  if (epoch != 0 && epoch == page_count_epoch_ && PageNo < page_count_) return;
  // The epoch is read before the count: a change in between leaves the
  // count noted under an epoch that is already gone.
  const std::int64_t count = total_page_count();
  page_count_epoch_ = epoch;
  page_count_ = count;
  if (PageNo >= count) RaiseKVTError(ErrorCode, u"Invalid PageNo = %d", {PageNo});
}

template <typename Visit>
void TKVTDiskRecordManager::walk_item_map(const HeldPage& page, std::int32_t ErrorCode,
                                          Visit&& visit) const {
  const std::byte* data = page.data();
  const std::int32_t n = le_get<std::uint16_t>(data + FPageDataSize - kItemCountSize);
  const std::int32_t map_start = FPageDataSize - kItemCountSize - n * kItemEntrySize;
  if (n == 0 || map_start < 0) {
    RaiseKVTError(ErrorCode, u"Invalid item count - ItemCount = %d", {n});
  }
  std::int64_t total = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    const std::byte* e = data + map_start + i * kItemEntrySize;
    const TKVTDataItem item{le_get<std::uint16_t>(e), le_get<std::uint16_t>(e + 2)};
    const std::int64_t offset = total;
    total += item.DataSize;
    if (item.DataSize < kItemHeaderSize || total > map_start) {
      RaiseKVTError(kErrItemMapDataSize,
                    u"Error reading row data - invalid DataSize. DataSize = %d, CompressedSize = "
                    u"%d, TableName = '%s', PageNo = %d",
                    {item.DataSize, total, TableData->TableName(), page.no()});
    }
    if (visit(item, i, offset)) return;
  }
}

void TKVTDiskRecordManager::read_item_map(const HeldPage& page, std::int32_t ErrorCode,
                                          std::vector<TKVTDataItem>& map) const {
  map.clear();
  walk_item_map(page, ErrorCode, [&](const TKVTDataItem& item, std::int32_t, std::int64_t) {
    map.push_back(item);
    return false;
  });
}

void TKVTDiskRecordManager::write_item_map(const HeldPage& page,
                                           const std::vector<TKVTDataItem>& map) const {
  std::byte* data = page.data();
  const auto n = static_cast<std::int32_t>(map.size());
  const std::int32_t map_start = FPageDataSize - kItemCountSize - n * kItemEntrySize;
  for (std::int32_t i = 0; i < n; ++i) {
    std::byte* e = data + map_start + i * kItemEntrySize;
    le_put<std::uint16_t>(e, map[static_cast<std::size_t>(i)].ItemID);
    le_put<std::uint16_t>(e + 2, map[static_cast<std::size_t>(i)].DataSize);
  }
  le_put<std::uint16_t>(data + FPageDataSize - kItemCountSize, static_cast<std::uint16_t>(n));
}

// ---------------------------------------------------------------------------
// Reading, writing and deleting items
// ---------------------------------------------------------------------------

struct TKVTDiskRecordManager::ItemPageHold {
  HeldPage page;
  std::int32_t session = -1;
  TKVTDBStateType state_type{};
  std::uint32_t state = 0;
  // A committed shared item page keep_text_page found a text on by a
  // search of its map: the row's next texts on it are found the same way.
  bool searched = false;
};

std::shared_ptr<TKVTDiskRecordManager::ItemOffsetIndex> TKVTDiskRecordManager::index_item_map(
    const HeldPage& page) const {
  auto x = std::make_shared<ItemOffsetIndex>();
  const std::byte* data = page.data();
  const std::int32_t n = le_get<std::uint16_t>(data + FPageDataSize - kItemCountSize);
  const std::int32_t map_start = FPageDataSize - kItemCountSize - n * kItemEntrySize;
  if (n == 0 || map_start < 0) return x;  // empty and incomplete: the single read raises
  // Item ids are mostly below the item count (a new item takes the
  // smallest free id): one allocation covers them.
  x->at.assign(static_cast<std::size_t>(n), 0);
  const std::byte* map = data + map_start;
  // The usual map lists ids 0, 1, 2, ... in order: each entry fills its own
  // slot, and the checks below are made once for the whole run (the sum
  // only grows, so a sum within the page at the end was within it at every
  // entry). An entry off that order, or a run that fails the checks, goes
  // to the entry-by-entry loop, which starts over.
  {
    std::uint32_t total = 0;  // fewer than 16,384 entries of at most 65,535
    std::uint32_t smallest = 0xFFFFu;
    std::uint32_t* at = x->at.data();
    std::int32_t i = 0;
    for (; i < n; ++i) {
      // One little-endian word: the id in its low half, the size in its high.
      const std::uint32_t word = le_get<std::uint32_t>(map + i * kItemEntrySize);
      if ((word & 0xFFFFu) != static_cast<std::uint32_t>(i)) break;
      const std::uint32_t size = word >> 16;
      at[i] = total << 16 | size;
      total += size;
      smallest = std::min(smallest, size);
    }
    if (i == n && smallest >= static_cast<std::uint32_t>(kItemHeaderSize) &&
        total <= static_cast<std::uint32_t>(map_start)) {
      x->complete = true;
      return x;
    }
    std::fill(x->at.begin(), x->at.end(), 0);
  }
  std::uint32_t total = 0;  // fewer than 16,384 entries of at most 65,535
  for (std::int32_t i = 0; i < n; ++i) {
    const std::byte* e = map + i * kItemEntrySize;
    const std::uint16_t id = le_get<std::uint16_t>(e);
    const std::uint16_t size = le_get<std::uint16_t>(e + 2);
    const std::uint32_t offset = total;
    total += size;
    // walk_item_map's checks: the index stops in front of a bad entry.
    if (size < kItemHeaderSize || total > static_cast<std::uint32_t>(map_start)) return x;
    if (id >= x->at.size()) x->at.resize(std::size_t{id} + 1, 0);
    // The first of two entries with one id is the one a walk finds.
    std::uint32_t& slot = x->at[id];
    if (slot == 0) slot = offset << 16 | size;
  }
  x->complete = true;
  return x;
}

std::shared_ptr<const TKVTDiskRecordManager::ItemOffsetIndex>
TKVTDiskRecordManager::page_item_index(const HeldPage& page, std::uint64_t Epoch) const {
  TKVTPage* const held = page.get();
  std::shared_ptr<const TKVTPageDerived> kept = held->Derived(Epoch);
  // The class is final: a type comparison decides.
  const TKVTPageDerived* derived = kept.get();
  if (derived != nullptr && typeid(*derived) == typeid(ItemOffsetIndex)) {
    return std::static_pointer_cast<const ItemOffsetIndex>(std::move(kept));
  }
  std::shared_ptr<ItemOffsetIndex> built = index_item_map(page);
  // Kept only when no change came between the epoch and the bytes.
  if (TableData->PageReadEpoch() == Epoch) held->SetDerived(Epoch, built);
  return built;
}

void TKVTDiskRecordManager::find_item(const HeldPage& page, std::uint16_t ItemNo,
                                      std::int32_t SessionID, std::int64_t& Offset,
                                      TKVTDataItem& Entry,
                                      std::shared_ptr<const ItemOffsetIndex>* Index) {
  const auto not_found = [&] {
    RaiseKVTError(
        kErrReadItemNotFound,
        u"Error loading record. TableName = %s, SessionID = %d, PageNo = %d, ItemNo = %d",
        {TableData->TableName(), SessionID, page.no(), ItemNo});
  };
  const ItemOffsetIndex* x = Index != nullptr ? Index->get() : nullptr;
  std::shared_ptr<const ItemOffsetIndex> own;  // keeps x alive while it is read
  if (x == nullptr) {
    // A committed shared page keeps its bytes while the read epoch stays
    // (read with the page held): its index, built once, answers every read.
    TKVTPage* const held = page.get();
    const std::uint64_t epoch =
        !held->Updated() && held->OwnBuffer() ? TableData->PageReadEpoch() : 0;
    if (epoch != 0) {
      own = page_item_index(page, epoch);
      x = own.get();
      if (Index != nullptr) *Index = std::move(own);  // x stays alive there
    }
  }
  if (x != nullptr) {
    const std::uint32_t packed = x->find(ItemNo);
    if (packed != 0) {
      Offset = packed >> 16;
      Entry = TKVTDataItem{ItemNo, static_cast<std::uint16_t>(packed & 0xFFFFu)};
      return;
    }
    if (x->complete) not_found();
  }
  // One read of the page; any doubt goes through the checked walk, which
  // raises its own error.
  if (const std::uint32_t packed = locate_item(page.data(), FPageDataSize, ItemNo)) {
    Entry = TKVTDataItem{ItemNo, static_cast<std::uint16_t>(packed & 0xFFFFu)};
    Offset = packed >> 16;
    return;
  }
  bool found = false;
  walk_item_map(page, kErrReadItemMap, [&](const TKVTDataItem& e, std::int32_t, std::int64_t at) {
    if (e.ItemID != ItemNo) return false;
    Entry = e;
    Offset = at;
    found = true;
    return true;
  });
  if (!found) not_found();
}

const std::byte* TKVTDiskRecordManager::kept_item(std::int32_t SessionID,
                                                  const TKVTRecordID& RecordID,
                                                  TKVTDBStateType StateType, std::uint32_t State,
                                                  std::uint64_t Epoch,
                                                  std::uint16_t& ItemSize) const noexcept {
  const TKVTPage* kept = scan_item_page(SessionID, RecordID.PageNo, StateType, State, Epoch);
  if (kept == nullptr || scan_item_.index == nullptr ||
      kept->PageHeaderSize() < static_cast<std::int32_t>(page_header::kSize) ||
      le_get<std::uint16_t>(kept->PageBuffer() + page_header::kPageTypeOffset) !=
          PageTypeIDTableDataSmall) {
    return nullptr;
  }
  const std::uint32_t packed = scan_item_.index->find(RecordID.PageItemNo);
  if (packed == 0) return nullptr;
  ItemSize = static_cast<std::uint16_t>(packed & 0xFFFFu);
  return kept->PageData() + (packed >> 16);
}

void TKVTDiskRecordManager::read_item(std::int32_t SessionID, const TKVTRecordID& RecordID,
                                      bool IsVarchar, TKVTDataItemHeader& Header,
                                      const ItemSink& sink, ItemPageHold* Hold) {
  const TKVTDBStateType st = IsVarchar ? TKVTDBStateType::dbstVarchar : TKVTDBStateType::dbstBLOB;
  const std::uint32_t state = TableData->TableState();
  auto size_error = [&](std::int64_t read, std::int32_t no) {
    RaiseKVTError(kErrReadItemDataSize,
                  u"Error reading row data - invalid DataSize. DataSize = %d, CompressedSize = %d, "
                  u"TableName = '%s', PageNo = %d",
                  {read, Header.StoredSize, TableData->TableName(), no});
  };
  // Read before any page is got: a page kept for the next read is never
  // newer than its epoch.
  const std::uint64_t epoch = TableData->PageReadEpoch();
  HeldPage page;
  // The offset index of the page read: the kept page's own, else one found
  // by find_item for the page got here.
  std::shared_ptr<const ItemOffsetIndex> found_index;
  std::shared_ptr<const ItemOffsetIndex>* index = &found_index;
  if (TKVTPage* kept = scan_item_page(SessionID, RecordID.PageNo, st, state, epoch)) {
    // The value page read last, its bytes as they were then: read without
    // a get (its type was checked then, and is again below), its items
    // found through the index kept with it.
    page = HeldPage::borrowed(kept);
    index = &scan_item_.index;
  } else if (Hold != nullptr && Hold->page && Hold->page.no() == RecordID.PageNo &&
             Hold->session == SessionID && Hold->state_type == st && Hold->state == state) {
    // The page the record's item before came from, still held.
    page = std::move(Hold->page);
  } else if (Hold != nullptr) {
    // A text of a row: a committed page is kept as the value page read
    // last (below), which serves the next texts of a walk; a random read
    // seldom finds its page among a few kept ones, so it gets the page.
    check_page_no(RecordID.PageNo, kErrReadItemPageNo);
    page = HeldPage(TableData,
                    TableData->GetPage(SessionID, RecordID.PageNo, st, state, true, false, false));
  } else {
    // A kept page's number was checked when it was got.
    std::optional<NoPageNote> unused;
    page = HeldPage(TableData, item_reads_.find(SessionID, RecordID.PageNo, st, state, unused));
    if (!page) {
      check_page_no(RecordID.PageNo, kErrReadItemPageNo);
      page =
          HeldPage(TableData, item_reads_.get_missed(SessionID, RecordID.PageNo, st, state, unused));
    }
  }
  const std::uint16_t type = table_page_header(page.get()).PageType;
  if (type == PageTypeIDTableDataSmall) {
    std::int64_t offset = 0;
    TKVTDataItem entry;
    // An item the kept index lists is found here; every other read goes
    // through find_item and its checks.
    const std::uint32_t packed =
        *index != nullptr ? (*index)->find(RecordID.PageItemNo) : std::uint32_t{0};
    if (packed != 0) {
      offset = packed >> 16;
      entry = TKVTDataItem{RecordID.PageItemNo, static_cast<std::uint16_t>(packed & 0xFFFFu)};
    } else {
      find_item(page, RecordID.PageItemNo, SessionID, offset, entry, index);
    }
    const std::byte* item = page.data() + offset;
    Header = decode_item_header(item);
    const std::int64_t stored = entry.DataSize - kItemHeaderSize;
    if (Header.StoredSize != stored) size_error(stored, RecordID.PageNo);
    std::byte* dest = sink(Header);
    std::memcpy(dest, item + kItemHeaderSize, static_cast<std::size_t>(stored));
    if (Hold != nullptr && !page.is_borrowed()) {
      keep_scan_item_page(page, SessionID, st, state, epoch);
      // The index found for the bytes the kept page had at that epoch (the
      // page is handed out again only while the epoch stays).
      if (scan_item_.page == page.get() && scan_item_.index == nullptr) {
        scan_item_.index = std::move(found_index);
      }
    }
    if (Hold != nullptr) {
      Hold->page = std::move(page);
      Hold->searched = false;
      Hold->session = SessionID;
      Hold->state_type = st;
      Hold->state = state;
    }
    return;
  }
  if (type != PageTypeIDTableDataLarge) {
    RaiseKVTError(kErrReadItemPageType,
                  u"Error - invalid page type = %d, table name = '%s', pageNo = %d",
                  {type, TableData->TableName(), RecordID.PageNo});
  }
  Header = decode_item_header(page.data());
  // The chain cannot hold more than the file has pages.
  if (Header.StoredSize < 0 ||
      Header.StoredSize + kItemHeaderSize > total_page_count() * std::int64_t{FPageDataSize}) {
    size_error(0, RecordID.PageNo);
  }
  std::byte* dest = sink(Header);
  std::int64_t done =
      std::min<std::int64_t>(Header.StoredSize, FPageDataSize - kItemHeaderSize);
  std::memcpy(dest, page.data() + kItemHeaderSize, static_cast<std::size_t>(done));
  std::int32_t next = table_page_header(page.get()).NextPageNo;
  std::unordered_set<std::int32_t> seen{RecordID.PageNo};
  page.reset();
  while (done < Header.StoredSize && next != -1) {
    check_page_no(next, kErrItemChainPageNo);
    if (!seen.insert(next).second)
      RaiseKVTError(kErrItemChainPageNo, u"Invalid PageNo = %d", {next});
    HeldPage p(TableData, TableData->GetPage(SessionID, next, st, state, true, false, false));
    const std::int64_t n = std::min<std::int64_t>(FPageDataSize, Header.StoredSize - done);
    std::memcpy(dest + done, p.data(), static_cast<std::size_t>(n));
    done += n;
    next = table_page_header(p.get()).NextPageNo;
  }
  if (done != Header.StoredSize) size_error(done, RecordID.PageNo);
}

void TKVTDiskRecordManager::ReadDataItem(std::int32_t SessionID, const TKVTRecordID& RecordID,
                                         std::int64_t& Size, EngineBuffer& Buffer,
                                         TKVTDataItemHeader& Header, bool IsVarchar) {
  const std::int64_t capacity = Size;
  auto sink = [&](const TKVTDataItemHeader& h) {
    if (!Buffer) {
      Buffer = make_engine_buffer(std::max<std::int64_t>(h.StoredSize, 1));
    } else if (h.StoredSize > capacity) {
      RaiseKVTError(kErrReadItemDataSize,
                    u"Error reading row data - invalid DataSize. DataSize = %d, CompressedSize = "
                    u"%d, TableName = '%s', PageNo = %d",
                    {capacity, h.StoredSize, TableData->TableName(), RecordID.PageNo});
    }
    return Buffer.get();
  };
  read_item(SessionID, RecordID, IsVarchar, Header, sink);
  Size = Header.StoredSize;
}

TKVTRecordID TKVTDiskRecordManager::write_item(std::int32_t SessionID, bool IsVarchar,
                                               const TKVTDataItemHeader& Header,
                                               const std::byte* Bytes) {
  const TKVTTablePageType kind = IsVarchar ? tptVarchar : tptBLOB;
  const std::int32_t table_id = TableData->TableID();
  TKVTTablePageMapsManager& map = *FTablePageMapsManager;
  const std::int64_t item_size = checked_add(Header.StoredSize, std::int64_t{kItemHeaderSize});
  if (item_size < FPageDataSize - kSmallItemReserve) {
    const auto size = static_cast<std::int32_t>(item_size);
    std::uint16_t free_entry = 0;
    FoundMapEntry map_entry;  // the map page that lists the page found
    HeldPage page(TableData, map.GetPageForAddingNewData(SessionID, kind, size + kItemEntrySize,
                                                         free_entry, &map_entry));
    if (!page) RaiseNilPointer(kErrWriteItemNilPage);
    std::vector<TKVTDataItem>& items = item_map_;
    items.clear();
    std::int32_t offset = 0;
    std::int32_t free_bytes = 0;
    std::uint16_t id = 0;
    const std::uint32_t state = TableData->TableState();
    ItemPageTail& tail = item_tail_;
    std::byte* const data = page.data();
    const std::int32_t count_at = FPageDataSize - kItemCountSize;
    const bool at_tail = free_entry != kNoTablePage &&
                         tail.mark.holds(page.get(), SessionID, state, TableData->PageReadEpoch()) &&
                         table_page_header(page.get()).PageType == PageTypeIDTableDataSmall &&
                         le_get<std::uint16_t>(data + count_at) == tail.count &&
                         le_get<std::uint16_t>(data + count_at - kItemEntrySize) == tail.last.ItemID &&
                         le_get<std::uint16_t>(data + count_at - kItemEntrySize + 2) ==
                             tail.last.DataSize;
    tail.mark.clear();
    if (at_tail) {
      // The page as this call left it last: the new item goes after its
      // items with the next id; the map moves down one entry to make room
      // for the new entry at its end.
      const std::int32_t n = tail.count;
      const std::int32_t room = FPageDataSize - tail.used - n * kItemEntrySize - kItemCountSize;
      if (room < size + kItemEntrySize) {
        RaiseKVTError(kErrItemMapDataSize,
                      u"Error reading row data - invalid DataSize. DataSize = %d, CompressedSize = "
                      u"%d, TableName = '%s', PageNo = %d",
                      {size, room, TableData->TableName(), page.no()});
      }
      id = static_cast<std::uint16_t>(n);
      offset = tail.used;
      free_bytes = room - size - kItemEntrySize;
      std::byte* item = data + offset;
      encode_item_header(Header, item);
      if (Header.StoredSize > 0) {
        std::memcpy(item + kItemHeaderSize, Bytes, static_cast<std::size_t>(Header.StoredSize));
      }
      const std::int32_t map_start = count_at - n * kItemEntrySize;
      std::memmove(data + map_start - kItemEntrySize, data + map_start,
                   static_cast<std::size_t>(n) * kItemEntrySize);
      le_put<std::uint16_t>(data + count_at - kItemEntrySize, id);
      le_put<std::uint16_t>(data + count_at - kItemEntrySize + 2, static_cast<std::uint16_t>(size));
      le_put<std::uint16_t>(data + count_at, static_cast<std::uint16_t>(n + 1));
      tail.count = n + 1;
      tail.used = offset + size;
      tail.last = {id, static_cast<std::uint16_t>(size)};
      const TKVTPage* kept = page.get();
      const std::int32_t no = page.no();
      page.reset();
      map.SetPageRecordCount(SessionID, no, kind, static_cast<std::uint16_t>(free_bytes),
                             &map_entry);
      tail.mark.set(kept, SessionID, state, TableData->PageReadEpoch());
      return TKVTRecordID{no, id};
    }
    if (free_entry == kNoTablePage) {
      set_table_page_header(page.get(), PageTypeIDTableDataSmall, -1, table_id);
      free_bytes = FPageDataSize - size - kSmallItemReserve;
    } else {
      // The page map's word is checked against the page before writing.
      const std::uint16_t type = table_page_header(page.get()).PageType;
      if (type != PageTypeIDTableDataSmall) {
        RaiseKVTError(kErrReadItemPageType,
                      u"Error - invalid page type = %d, table name = '%s', pageNo = %d",
                      {type, TableData->TableName(), page.no()});
      }
      read_item_map(page, kErrWriteItemMap, items);
      std::vector<std::uint8_t>& used = ids_used_;
      used.assign(items.size() + 1, 0);
      for (const TKVTDataItem& e : items) {
        offset += e.DataSize;
        if (e.ItemID < used.size()) used[e.ItemID] = 1;
      }
      while (used[id]) ++id;
      const auto n = static_cast<std::int32_t>(items.size());
      const std::int32_t room = FPageDataSize - offset - n * kItemEntrySize - kItemCountSize;
      if (room < size + kItemEntrySize) {
        RaiseKVTError(kErrItemMapDataSize,
                      u"Error reading row data - invalid DataSize. DataSize = %d, CompressedSize = "
                      u"%d, TableName = '%s', PageNo = %d",
                      {size, room, TableData->TableName(), page.no()});
      }
      free_bytes = room - size - kItemEntrySize;
    }
    items.push_back({id, static_cast<std::uint16_t>(size)});
    std::byte* item = page.data() + offset;
    encode_item_header(Header, item);
    if (Header.StoredSize > 0) {
      std::memcpy(item + kItemHeaderSize, Bytes, static_cast<std::size_t>(Header.StoredSize));
    }
    write_item_map(page, items);
    const bool dense = id + std::size_t{1} == items.size();
    const TKVTPage* kept = page.get();
    const std::int32_t no = page.no();
    page.reset();
    map.SetPageRecordCount(SessionID, no, kind, static_cast<std::uint16_t>(free_bytes),
                           &map_entry);
    if (dense) {
      tail.count = static_cast<std::int32_t>(items.size());
      tail.used = offset + size;
      tail.last = items.back();
      tail.mark.set(kept, SessionID, state, TableData->PageReadEpoch());
    }
    return TKVTRecordID{no, id};
  }
  // A chain of whole pages.
  HeldPage prev;
  std::int32_t first = -1;
  std::int64_t done = 0;
  do {
    HeldPage page(TableData, map.AddPage(SessionID, kind));
    if (!page) RaiseNilPointer(kErrWriteItemNilPage);
    set_table_page_header(page.get(), PageTypeIDTableDataLarge, -1, table_id);
    std::byte* data = page.data();
    std::int64_t room = FPageDataSize;
    if (first < 0) {
      encode_item_header(Header, data);
      data += kItemHeaderSize;
      room -= kItemHeaderSize;
      first = page.no();
    }
    const std::int64_t n = std::min(room, Header.StoredSize - done);
    if (n > 0) std::memcpy(data, Bytes + done, static_cast<std::size_t>(n));
    done += n;
    if (prev) set_table_page_header(prev.get(), PageTypeIDTableDataLarge, page.no(), table_id);
    map.SetPageRecordCount(SessionID, page.no(), kind, 0);
    prev = std::move(page);
  } while (done < Header.StoredSize);
  return TKVTRecordID{first, 0};
}

void TKVTDiskRecordManager::delete_item(std::int32_t SessionID, const TKVTRecordID& RecordID,
                                        const TKVTFieldDef& Field) {
  const bool varchar = is_varchar_field(Field);
  const TKVTDBStateType st = varchar ? TKVTDBStateType::dbstVarchar : TKVTDBStateType::dbstBLOB;
  const TKVTTablePageType kind = varchar ? tptVarchar : tptBLOB;
  const std::uint32_t state = TableData->TableState();
  TKVTTablePageMapsManager& map = *FTablePageMapsManager;
  // The item map of the page changes: write_item reads it again.
  item_tail_.mark.clear();
  check_page_no(RecordID.PageNo, kErrReadItemPageNo);
  HeldPage page(TableData, TableData->GetPage(SessionID, RecordID.PageNo, st, state, true, true,
                                              false));
  const std::uint16_t type = table_page_header(page.get()).PageType;
  auto missing = [&](std::int32_t count) {
    RaiseKVTError(
        kErrDeleteBlobItem,
        u"Error deleting record - cannot delete blob item. TableName = '%s', FieldName = "
        u"'%s', PageNo = %d, PageItemNo = %d, ItemCount = %d",
        {TableData->TableName(), Field.Name(), RecordID.PageNo, RecordID.PageItemNo, count});
  };
  if (type == PageTypeIDTableDataSmall) {
    std::vector<TKVTDataItem>& items = item_map_;
    read_item_map(page, kErrDeleteItemMap, items);
    const auto n = static_cast<std::int32_t>(items.size());
    std::int32_t offset = 0;
    std::int32_t total = 0;
    std::int32_t at = -1;
    for (std::int32_t i = 0; i < n; ++i) {
      const TKVTDataItem& e = items[static_cast<std::size_t>(i)];
      if (at < 0 && e.ItemID == RecordID.PageItemNo) at = i;
      if (at < 0) offset += e.DataSize;
      total += e.DataSize;
    }
    if (at < 0 || items[static_cast<std::size_t>(at)].DataSize == 0) missing(n);
    if (n == 1) {
      page.reset();
      map.RemovePage(SessionID, RecordID.PageNo, kind);
      TableData->RemovePage(SessionID, RecordID.PageNo, st, state);
      return;
    }
    const std::int32_t size = items[static_cast<std::size_t>(at)].DataSize;
    std::byte* data = page.data();
    std::memmove(data + offset, data + offset + size,
                 static_cast<std::size_t>(total - offset - size));
    items.erase(items.begin() + at);
    write_item_map(page, items);
    const std::int32_t free_bytes =
        FPageDataSize - (total - size + kItemEntrySize * (n - 1) + kItemCountSize);
    page.reset();
    map.SetPageRecordCount(SessionID, RecordID.PageNo, kind,
                           static_cast<std::uint16_t>(free_bytes));
    return;
  }
  if (type != PageTypeIDTableDataLarge) {
    RaiseKVTError(kErrDeleteItemPageType,
                  u"Error - invalid page type = %d, table name = '%s', pageNo = %d",
                  {type, TableData->TableName(), RecordID.PageNo});
  }
  // The chain: every page freed; a next page outside the store, seen
  // before, or not a chain page is not freed.
  std::int32_t no = RecordID.PageNo;
  std::unordered_set<std::int32_t> seen{no};
  std::int32_t next = table_page_header(page.get()).NextPageNo;
  page.reset();
  while (true) {
    map.RemovePage(SessionID, no, kind);
    TableData->RemovePage(SessionID, no, st, state);
    if (next == -1) return;
    check_page_no(next, kErrItemChainPageNo);
    if (!seen.insert(next).second)
      RaiseKVTError(kErrItemChainPageNo, u"Invalid PageNo = %d", {next});
    HeldPage p(TableData, TableData->GetPage(SessionID, next, st, state, true, false, false));
    const TKVTDiskPageHeader h = table_page_header(p.get());
    if (h.PageType != PageTypeIDTableDataLarge) {
      RaiseKVTError(kErrDeleteItemPageType,
                    u"Error - invalid page type = %d, table name = '%s', pageNo = %d",
                    {h.PageType, TableData->TableName(), next});
    }
    no = next;
    next = h.NextPageNo;
  }
}

// ---------------------------------------------------------------------------
// Packing and unpacking
// ---------------------------------------------------------------------------

void TKVTDiskRecordManager::pack(std::byte* RecordBuffer, std::int32_t SessionID) {
  const TKVTFieldDefs& defs = TableData->FieldDefs();
  std::byte* row = DiskRecordBuffer.get();
  std::memcpy(row, RecordBuffer, static_cast<std::size_t>(null_bitmap_size(defs.Count())));
  for (std::int32_t i = 0; i < defs.Count(); ++i) {
    const TKVTFieldDef& f = *defs.GetDef(i);
    if (IsFieldNull(RecordBuffer, i)) continue;
    std::byte* slot = RecordBuffer + f.FMemoryOffset;
    if (is_varchar_field(f)) {
      // The text up to its terminator, at most the slot less one character.
      const std::int32_t unit = text_unit_size(f.FBaseFieldType);
      const std::int32_t max_units = f.FMemoryDataSize / unit;
      std::int32_t units = 0;
      while (units < max_units - 1) {
        const std::byte* u = slot + units * unit;
        if (u[0] == std::byte{0} && (unit == 1 || u[1] == std::byte{0})) break;
        ++units;
      }
      const std::int32_t text_size = (units + 1) * unit;
      if (item_buffer_size_ < text_size) {
        item_buffer_ = make_engine_buffer(text_size);
        item_buffer_size_ = text_size;
      }
      std::memcpy(item_buffer_.get(), slot, static_cast<std::size_t>(units * unit));
      std::memset(item_buffer_.get() + units * unit, 0, static_cast<std::size_t>(unit));
      TKVTDataItemHeader h{-1, text_size, text_size};
      TKVTRecordID id;
      if (f.FBLOBCompressionAlgorithm != acaNone) {
        HeapBuffer out;
        std::int32_t out_size = 0;
        if (!CompressBuffer(f.FBLOBCompressionAlgorithm, f.FBLOBCompressionMode,
                            item_buffer_.get(), text_size, out, out_size)) {
          RaiseKVTError(kErrPackDataSize,
                        u"Error reading row data - invalid DataSize. DataSize = %d, CompressedSize "
                        u"= %d, TableName = '%s', PageNo = %d",
                        {text_size, out_size, TableData->TableName(), -1});
        }
        h.StoredSize = out_size;
        id = write_item(SessionID, true, h, reinterpret_cast<const std::byte*>(out.data()));
      } else {
        id = write_item(SessionID, true, h, item_buffer_.get());
      }
      StoreRecordID(id, row + f.FDiskOffset);
    } else if (IsBlobBaseFieldType(f.FBaseFieldType)) {
      if (IsBLOBModified(RecordBuffer, f)) {
        // [NumBlocks Int32][UncompressedSize Int64][stream bytes]
        void* block = blob_block_address(RecordBuffer, f);
        const std::int64_t block_size = EngineMemoryManager().GetMemoryBufferSize(block);
        if (block_size < 12) {
          RaiseKVTError(kErrPackDataSize,
                        u"Error reading row data - invalid DataSize. DataSize = %d, CompressedSize "
                        u"= %d, TableName = '%s', PageNo = %d",
                        {block_size, 0, TableData->TableName(), -1});
        }
        const auto* b = static_cast<const std::byte*>(block);
        TKVTDataItemHeader h{le_get<std::int32_t>(b), le_get<std::int64_t>(b + 4),
                             block_size - 12};
        const TKVTRecordID id = write_item(SessionID, false, h, b + 12);
        EngineMemoryManager().WipeAndFreeMem(block);
        StoreRecordID(id, slot);
        SetBLOBModified(false, RecordBuffer, f);
      }
      std::memcpy(row + f.FDiskOffset, slot, static_cast<std::size_t>(f.FDiskDataSize));
    } else {
      if (f.FMemoryDataSize != f.FDiskDataSize) {
        RaiseKVTError(
            kErrPackFieldSize,
            u"Error - invalid field data size. FieldName = %s, BaseFieldType = %d, "
            u"AdvancedFieldType = %d, MemoryDataSize = %d, DiskDataSize = %d",
            {f.Name(), f.FBaseFieldType, f.FAdvancedFieldType, f.FMemoryDataSize, f.FDiskDataSize});
      }
      std::memcpy(row + f.FDiskOffset, slot, static_cast<std::size_t>(f.FMemoryDataSize));
    }
  }
}

bool TKVTDiskRecordManager::copy_kept_text(std::byte* Slot, const TKVTFieldDef& f,
                                           std::int32_t SessionID) {
  if (f.FBLOBCompressionAlgorithm != acaNone) return false;
  const TKVTRecordID id = LoadRecordID(DiskRecordBuffer.get() + f.FDiskOffset);
  std::uint16_t item_size = 0;
  const std::byte* item = kept_item(SessionID, id, TKVTDBStateType::dbstVarchar,
                                    TableData->TableState(), TableData->PageReadEpoch(), item_size);
  return item != nullptr && copy_text_item(Slot, f, item, item_size);
}

bool TKVTDiskRecordManager::copy_text_item(std::byte* Slot, const TKVTFieldDef& f,
                                           const std::byte* Item, std::uint16_t ItemSize) noexcept {
  // unpack_varchar's checks, all of them: the header against the map, the
  // size against the slot, the terminator.
  const std::int32_t unit = text_unit_size(f.FBaseFieldType);
  const TKVTDataItemHeader h = decode_item_header(Item);
  const std::int64_t stored = std::int64_t{ItemSize} - kItemHeaderSize;
  const std::byte* text = Item + kItemHeaderSize;
  if (h.StoredSize != stored ||
      h.UncompressedSize != stored || stored < unit || stored > f.FMemoryDataSize ||
      stored % unit != 0 || text[stored - 1] != std::byte{0} ||
      (unit == 2 && text[stored - 2] != std::byte{0})) {
    return false;
  }
  std::memcpy(Slot, text, static_cast<std::size_t>(stored));
  return true;
}

bool TKVTDiskRecordManager::copy_found_text(const HeldPage& Page, std::byte* Slot,
                                            const TKVTFieldDef& f, std::uint16_t ItemNo) const {
  const std::uint32_t packed = locate_item(Page.data(), FPageDataSize, ItemNo);
  return packed != 0 && copy_text_item(Slot, f, Page.data() + (packed >> 16),
                                       static_cast<std::uint16_t>(packed & 0xFFFFu));
}

bool TKVTDiskRecordManager::keep_text_page(std::byte* Slot, const TKVTFieldDef& f,
                                           std::int32_t SessionID, ItemPageHold& Hold) {
  if (f.FBLOBCompressionAlgorithm != acaNone) return false;
  const TKVTRecordID id = LoadRecordID(DiskRecordBuffer.get() + f.FDiskOffset);
  const TKVTDBStateType st = TKVTDBStateType::dbstVarchar;
  const std::uint32_t state = TableData->TableState();
  // The page the row's text before came from, still held: searched again
  // when the text before was found by a search of its map, else read_item
  // reads it from there.
  if (Hold.page && Hold.page.no() == id.PageNo) {
    return Hold.searched && copy_found_text(Hold.page, Slot, f, id.PageItemNo);
  }
  // Read before the page is got, as read_item reads it.
  const std::uint64_t epoch = TableData->PageReadEpoch();
  if (epoch == 0 || id.PageNo < 0) return false;
  // The page stays held for the row's next texts; Searched: its items
  // are found by a search of its map.
  const auto hold = [&](HeldPage&& Page, bool Searched) {
    Hold.page = std::move(Page);
    Hold.searched = Searched;
    Hold.session = SessionID;
    Hold.state_type = st;
    Hold.state = state;
  };
  HeldPage page;
  try {
    check_page_no(id.PageNo, kErrReadItemPageNo);
    // The item count at the page's end and the map's last line before it,
    // where the map search starts, are fetched with the page object when
    // the cache has to look the page up.
    const std::int32_t count_at = page_header_size() + FPageDataSize - kItemCountSize;
    const PageLineHint hint(count_at, count_at - 64);
    page = HeldPage(TableData,
                    TableData->GetPage(SessionID, id.PageNo, st, state, true, false, false));
  } catch (const Exception&) {
    return false;
  }
  // A page met at random: the item count at its end is fetched alongside
  // the header (the map search starts from it) instead of after it.
  __builtin_prefetch(page.data() + FPageDataSize - kItemCountSize);
  if (!page.get()->Updated() && page.get()->OwnBuffer() &&
      table_page_header(page.get()).PageType == PageTypeIDTableDataSmall) {
    const ItemPageMet met{id.PageNo, SessionID, state, epoch};
    if (met == item_page_met_) {
      // A page read again (a walk over rows whose texts share it) is kept
      // with its offset index, which serves this read and the next ones.
      keep_scan_item_page(page, SessionID, st, state, epoch);
      scan_item_.index = page_item_index(page, epoch);
      return copy_kept_text(Slot, f, SessionID);
    }
    // A page met once (a random read) is neither kept nor indexed: one pass
    // over its map finds the item, which costs less than building the
    // index or fetching it from the page object (behind a lock). The page
    // stays held for the row's next texts.
    item_page_met_ = met;
    const bool copied = copy_found_text(page, Slot, f, id.PageItemNo);
    hold(std::move(page), true);
    return copied;
  }
  hold(std::move(page), false);
  return false;
}

void TKVTDiskRecordManager::unpack_varchar(std::byte* RecordBuffer, std::int32_t FieldNo,
                                           const TKVTFieldDef& f, std::int32_t SessionID,
                                           ItemPageHold& Hold) {
  const TKVTRecordID id = LoadRecordID(DiskRecordBuffer.get() + f.FDiskOffset);
  const std::int32_t unit = text_unit_size(f.FBaseFieldType);
  std::byte* slot = RecordBuffer + f.FMemoryOffset;
  TKVTDataItemHeader h;
  auto bad = [&](std::int64_t size) {
    RaiseKVTError(kErrReadItemDataSize,
                  u"Error reading row data - invalid DataSize. DataSize = %d, CompressedSize = %d, "
                  u"TableName = '%s', PageNo = %d",
                  {size, h.StoredSize, TableData->TableName(), id.PageNo});
  };
  // A text fits its slot (one unit at least, whole units) and ends in its
  // terminator; nothing else is copied into the record buffer.
  auto check_text_size = [&](std::int64_t size) {
    if (size < unit || size > f.FMemoryDataSize || size % unit != 0) bad(size);
  };
  auto ends_terminated = [&](const std::byte* text, std::int64_t size) {
    const std::byte* t = text + size - unit;
    return t[0] == std::byte{0} && (unit == 1 || t[1] == std::byte{0});
  };
  try {
    if (f.FBLOBCompressionAlgorithm == acaNone) {
      auto sink = [&](const TKVTDataItemHeader& hh) {
        h = hh;
        if (hh.UncompressedSize != hh.StoredSize) bad(hh.UncompressedSize);
        check_text_size(hh.StoredSize);
        if (item_buffer_size_ < hh.StoredSize) {
          item_buffer_ = make_engine_buffer(hh.StoredSize);
          item_buffer_size_ = hh.StoredSize;
        }
        return item_buffer_.get();
      };
      read_item(SessionID, id, true, h, sink, &Hold);
      if (!ends_terminated(item_buffer_.get(), h.StoredSize)) bad(h.StoredSize);
      std::memcpy(slot, item_buffer_.get(), static_cast<std::size_t>(h.StoredSize));
    } else {
      auto sink = [&](const TKVTDataItemHeader& hh) {
        h = hh;
        check_text_size(hh.UncompressedSize);
        if (hh.StoredSize > INT32_MAX) bad(hh.UncompressedSize);
        const std::int64_t need = std::max<std::int64_t>(hh.StoredSize, 1);
        if (item_buffer_size_ < need) {
          item_buffer_ = make_engine_buffer(need);
          item_buffer_size_ = need;
        }
        return item_buffer_.get();
      };
      read_item(SessionID, id, true, h, sink, &Hold);
      // The output is bounded by the size the header announces.
      std::int32_t out_size = static_cast<std::int32_t>(h.UncompressedSize);
      HeapBuffer out;
      if (!DecompressBuffer(f.FBLOBCompressionAlgorithm, item_buffer_.get(),
                            static_cast<std::int32_t>(h.StoredSize), out_size, out) ||
          out_size != h.UncompressedSize ||
          !ends_terminated(reinterpret_cast<const std::byte*>(out.data()), out_size)) {
        bad(h.UncompressedSize);
      }
      std::memcpy(slot, out.data(), static_cast<std::size_t>(out_size));
    }
  } catch (const Exception&) {
    if (!FRepair) throw;
    SetFieldNull(RecordBuffer, FieldNo, true);
  }
}

const std::vector<TKVTDiskRecordManager::FieldCopy>& TKVTDiskRecordManager::make_field_copies(
    const TKVTFieldDefs& Defs) {
  field_copies_.clear();
  field_copies_of_ = nullptr;
  field_copies_count_ = -1;
  read_copies_skip_.clear();  // the restricted copies follow these
  for (std::int32_t i = 0; i < Defs.Count(); ++i) {
    const TKVTFieldDef& f = *Defs.GetDef(i);
    FieldCopy c;
    c.def = &f;
    c.field_no = i;
    c.null_byte = i / 8;
    c.null_mask = static_cast<std::uint8_t>(1u << (i % 8));
    c.memory_offset = f.FMemoryOffset;
    c.disk_offset = f.FDiskOffset;
    c.size = f.FMemoryDataSize;
    if (is_varchar_field(f)) {
      c.kind = FieldCopy::kVarchar;
    } else if (IsBlobBaseFieldType(f.FBaseFieldType)) {
      c.kind = FieldCopy::kBlob;
      c.size = f.FDiskDataSize;
    } else if (f.FMemoryDataSize != f.FDiskDataSize) {
      c.kind = FieldCopy::kBadSize;
    } else if (c.size == 8) {
      c.kind = FieldCopy::kFixed8;
    } else if (c.size == 4) {
      c.kind = FieldCopy::kFixed4;
    }
    field_copies_.push_back(c);
  }
  field_copies_of_ = &Defs;
  field_copies_count_ = Defs.Count();
  return field_copies_;
}

const std::vector<TKVTDiskRecordManager::FieldCopy>& TKVTDiskRecordManager::read_copies(
    const TKVTFieldDefs& Defs, const std::uint8_t* SkipValues) {
  const std::vector<FieldCopy>& all = field_copies(Defs);
  const auto count = static_cast<std::size_t>(field_copies_count_);
  if (read_copies_skip_.size() == count &&
      (count == 0 || std::memcmp(read_copies_skip_.data(), SkipValues, count) == 0)) {
    return read_copies_;
  }
  read_copies_skip_.clear();
  read_copies_.clear();
  for (FieldCopy c : all) {
    if (SkipValues[c.field_no] != 0) {
      if (c.kind == FieldCopy::kVarchar) {
        c.kind = FieldCopy::kUnreadVarchar;
      } else if (c.kind == FieldCopy::kFixed8 || c.kind == FieldCopy::kFixed4 ||
                 c.kind == FieldCopy::kFixed) {
#ifdef KVT_UNREAD_SLOTS_POISON
        c.kind = FieldCopy::kUnreadFixed;
#else
        continue;  // nothing is copied: the slot keeps what it held
#endif
      }
    }
    read_copies_.push_back(c);
  }
  read_copies_skip_.assign(SkipValues, SkipValues + count);
  return read_copies_;
}

void TKVTDiskRecordManager::unpack(std::byte* RecordBuffer, std::int32_t SessionID,
                                   const std::uint8_t* SkipValues) {
  const TKVTFieldDefs& defs = TableData->FieldDefs();
  unpack_copies(RecordBuffer, SessionID,
                SkipValues == nullptr ? field_copies(defs) : read_copies(defs, SkipValues),
                DiskRecordBuffer.get());
}

namespace {

// The NULL bitmap of Row into RecordBuffer.
inline void copy_null_bitmap(std::byte* RecordBuffer, const std::byte* row,
                             std::int32_t null_bytes) noexcept {
  if (null_bytes == 1) {
    RecordBuffer[0] = row[0];
  } else {
    std::memcpy(RecordBuffer, row, static_cast<std::size_t>(null_bytes));
  }
}

// The first Size bytes of Row into RecordBuffer; the few bytes of a short
// leading move (the NULL bitmap and a field or two) as two overlapping
// word moves instead of a call.
inline void copy_leading(std::byte* RecordBuffer, const std::byte* Row, std::int32_t Size) noexcept {
  const auto n = static_cast<std::size_t>(Size);
  if (n >= 8 && n <= 16) {
    std::uint64_t head, tail;
    std::memcpy(&head, Row, 8);
    std::memcpy(&tail, Row + n - 8, 8);
    std::memcpy(RecordBuffer, &head, 8);
    std::memcpy(RecordBuffer + n - 8, &tail, 8);
  } else if (n >= 4 && n < 8) {
    std::uint32_t head, tail;
    std::memcpy(&head, Row, 4);
    std::memcpy(&tail, Row + n - 4, 4);
    std::memcpy(RecordBuffer, &head, 4);
    std::memcpy(RecordBuffer + n - 4, &tail, 4);
  } else {
    std::memcpy(RecordBuffer, Row, n);
  }
}

}  // namespace

// A slot marked unread by the read before takes this row's value
// (clear_unread_slot is nothing outside the sanitized build). The common
// widths are fixed copies, which compile to one move.
inline bool TKVTDiskRecordManager::copy_plain(const FieldCopy& c, bool null,
                                              std::byte* RecordBuffer,
                                              const std::byte* row) noexcept {
  switch (c.kind) {
    case FieldCopy::kFixed8:
      clear_unread_slot(RecordBuffer + c.memory_offset, 8);
      if (!null) std::memcpy(RecordBuffer + c.memory_offset, row + c.disk_offset, 8);
      return true;
    case FieldCopy::kFixed4:
      clear_unread_slot(RecordBuffer + c.memory_offset, 4);
      if (!null) std::memcpy(RecordBuffer + c.memory_offset, row + c.disk_offset, 4);
      return true;
    case FieldCopy::kUnreadVarchar: {
      std::byte* slot = RecordBuffer + c.memory_offset;
      const auto size = static_cast<std::size_t>(c.size);
      if (null) {
        clear_unread_slot(slot, size);
      } else {
        mark_slot_unread(slot, size);
      }
      return true;
    }
    case FieldCopy::kUnreadFixed:
      mark_slot_unread(RecordBuffer + c.memory_offset, static_cast<std::size_t>(c.size));
      return true;
    case FieldCopy::kFixed:
      clear_unread_slot(RecordBuffer + c.memory_offset, static_cast<std::size_t>(c.size));
      if (!null) {
        std::memcpy(RecordBuffer + c.memory_offset, row + c.disk_offset,
                    static_cast<std::size_t>(c.size));
      }
      return true;
    default: return false;
  }
}

bool TKVTDiskRecordManager::plain_copies(const std::vector<FieldCopy>& Copies) noexcept {
  return std::all_of(Copies.begin(), Copies.end(), [](const FieldCopy& c) {
    return c.kind != FieldCopy::kVarchar && c.kind != FieldCopy::kBlob &&
           c.kind != FieldCopy::kBadSize;
  });
}

TKVTDiskRecordManager::PlainUnpack TKVTDiskRecordManager::plain_unpack(
    const std::vector<FieldCopy>& Copies) const {
  PlainUnpack plan;
  plan.leading = null_bitmap_size(field_copies_count_);
  // The leading move takes each copy of a fixed-width value at one place in
  // both layouts while every field before it is one too: in the row's
  // order, until the first copy that is no such value.
  const TKVTFieldDefs& defs = TableData->FieldDefs();
  const auto same_place = [](const TKVTFieldDef& f) {
    return !is_varchar_field(f) && !IsBlobBaseFieldType(f.FBaseFieldType) &&
           f.FMemoryDataSize == f.FDiskDataSize && f.FMemoryOffset == f.FDiskOffset;
  };
  bool leading = true;
  std::int32_t next_field = 0;
  for (const FieldCopy& c : Copies) {
    if (leading) {
      leading = (c.kind == FieldCopy::kFixed || c.kind == FieldCopy::kFixed4 ||
                 c.kind == FieldCopy::kFixed8) &&
                c.field_no >= next_field && c.field_no < defs.Count();
      for (std::int32_t f = next_field; leading && f <= c.field_no; ++f) {
        leading = same_place(*defs.GetDef(f));
      }
      if (leading) {
        plan.leading = c.memory_offset + c.size;
        next_field = c.field_no + 1;
        continue;
      }
    }
    const PlainUnpack::Move move{c.memory_offset, c.disk_offset, c.null_byte, c.null_mask};
    switch (c.kind) {
      case FieldCopy::kFixed4: plan.fixed4.push_back(move); break;
      case FieldCopy::kFixed8: plan.fixed8.push_back(move); break;
      case FieldCopy::kUnreadVarchar: plan.unread_texts.push_back(c); break;
      default: plan.other.push_back(c); break;
    }
  }
  return plan;
}

void TKVTDiskRecordManager::unpack_plain(std::byte* RecordBuffer, const PlainUnpack& Plan,
                                         const std::byte* Row) noexcept {
  clear_unread_slot(RecordBuffer, static_cast<std::size_t>(Plan.leading));
  copy_leading(RecordBuffer, Row, Plan.leading);
  const auto null = [RecordBuffer](std::int32_t Byte, std::uint8_t Mask) {
    return (RecordBuffer[Byte] & std::byte{Mask}) != std::byte{0};
  };
  // What copy_plain does for each kind, a kind at a time.
  for (const PlainUnpack::Move& m : Plan.fixed4) {
    clear_unread_slot(RecordBuffer + m.memory_offset, 4);
    if (!null(m.null_byte, m.null_mask)) {
      std::memcpy(RecordBuffer + m.memory_offset, Row + m.disk_offset, 4);
    }
  }
  for (const PlainUnpack::Move& m : Plan.fixed8) {
    clear_unread_slot(RecordBuffer + m.memory_offset, 8);
    if (!null(m.null_byte, m.null_mask)) {
      std::memcpy(RecordBuffer + m.memory_offset, Row + m.disk_offset, 8);
    }
  }
  for (const FieldCopy& c : Plan.unread_texts) {
    std::byte* slot = RecordBuffer + c.memory_offset;
    const auto size = static_cast<std::size_t>(c.size);
    if (null(c.null_byte, c.null_mask)) {
      clear_unread_slot(slot, size);
    } else {
      mark_slot_unread(slot, size);
    }
  }
  for (const FieldCopy& c : Plan.other) {
    copy_plain(c, null(c.null_byte, c.null_mask), RecordBuffer, Row);
  }
}

void TKVTDiskRecordManager::unpack_copies(std::byte* RecordBuffer, std::int32_t SessionID,
                                          const std::vector<FieldCopy>& Copies,
                                          const std::byte* Row) {
  const std::byte* row = Row;
  copy_null_bitmap(RecordBuffer, row, null_bitmap_size(field_copies_count_));
  ItemPageHold hold;  // texts of one value page: one get for all of them
  for (const FieldCopy& c : Copies) {
    const bool null = (RecordBuffer[c.null_byte] & std::byte{c.null_mask}) != std::byte{0};
    if (c.kind == FieldCopy::kVarchar) {
      clear_unread_slot(RecordBuffer + c.memory_offset, static_cast<std::size_t>(c.size));
      std::byte* slot = RecordBuffer + c.memory_offset;
      if (!null && !copy_kept_text(slot, *c.def, SessionID) &&
          !keep_text_page(slot, *c.def, SessionID, hold)) {
        unpack_varchar(RecordBuffer, c.field_no, *c.def, SessionID, hold);
      }
      continue;
    }
    if (copy_plain(c, null, RecordBuffer, row)) continue;
    switch (c.kind) {
      case FieldCopy::kBlob:
        if (null) break;
        SetBLOBModified(false, RecordBuffer, *c.def);
        std::memcpy(RecordBuffer + c.memory_offset, row + c.disk_offset,
                    static_cast<std::size_t>(c.size));
        break;
      case FieldCopy::kBadSize: {
        if (null) break;
        const TKVTFieldDef& f = *c.def;
        RaiseKVTError(
            kErrUnpackFieldSize,
            u"Error - invalid field data size. FieldName = %s, BaseFieldType = %d, "
            u"AdvancedFieldType = %d, MemoryDataSize = %d, DiskDataSize = %d",
            {f.Name(), f.FBaseFieldType, f.FAdvancedFieldType, f.FMemoryDataSize, f.FDiskDataSize});
      }
      default: break;
    }
  }
}

void TKVTDiskRecordManager::delete_row_items(std::int32_t SessionID, const std::byte* ModifiedFrom) {
  const TKVTFieldDefs& defs = TableData->FieldDefs();
  const std::byte* row = DiskRecordBuffer.get();
  for (std::int32_t i = 0; i < defs.Count(); ++i) {
    const TKVTFieldDef& f = *defs.GetDef(i);
    if (IsFieldNull(row, i)) continue;
    if (is_varchar_field(f)) {
      delete_item(SessionID, LoadRecordID(row + f.FDiskOffset), f);
    } else if (IsBlobBaseFieldType(f.FBaseFieldType)) {
      // An update keeps the item of a BLOB it neither replaces nor clears.
      if (ModifiedFrom != nullptr && !IsFieldNull(ModifiedFrom, i) &&
          !IsBLOBModified(ModifiedFrom, f)) {
        continue;
      }
      delete_item(SessionID, LoadRecordID(row + f.FDiskOffset), f);
    }
  }
}

}  // namespace kvt

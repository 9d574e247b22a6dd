#include "engine/storage/KVTTableListFile.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/le_bytes.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/foundation/checked.h"
#include "engine/foundation/engine_clock.h"
#include "engine/foundation/engine_random.h"
#include "engine/foundation/string_helpers.h"
#include "platform/core/date_time.h"

namespace kvt {

// Stored forms, little-endian, no padding.
//
// Tables-list header (database_header_format.cpp): TableCount (tables, views
// not counted), State (+1 per Save), StatePageCount.
//
// Catalogue content (the internal file's data):
//  part      format                                           reader on a bad value
//  names     name array form (KVTObjectNameArray.cpp); name i  11955 / 11956; a count
//            belongs to table i; only while TableCount > 0     other than TableCount:
//                                                              11960
//  comments  the same; comment i belongs to table i            the same
//  items     TableCount x 34-byte items (below)                11957 past the end
//  views     TKVTViewDefs stream (Int32 count first)           fewer than 4 bytes, or
//                                                              a damaged stream: no views
// With no table the content is the views part alone, or empty when there is
// no view either. Example: one table named with 9 characters, no comment,
// no view: 30 + 12 + 34 + 4 = 80 bytes.
//
// Which count the loader takes: R = (bytes left after names and comments)
// div 34. When R x 34 is below the database file's size (every file this
// engine writes), the header's TableCount items are read and the views
// follow; otherwise R items are read (12338 past the end), the header's
// State becomes 0 and no views are read. Older files rely on this choice.
//
// Item (TKVTTableListItem, 34 bytes):
//  off size field                      meaning, valid values            bad value
//   0   4   TableNameCRC               CalcNameCRC(name), upper-cased   never matches
//   4   4   TableID                    Int32, not -1, unique            kept
//   8   4   TableStateAddress.PageNo   a state page: not a map or       11959
//                                      system page, below the file end
//  12   2   TableStateAddress.PageItemNo  byte offset of the record:    11959
//                                      16 x s, s < PageSize div 16,
//                                      no other item on the same slot
//  14   8   CreationDate               IEEE double date-time            kept
//  22   4   MetaDataFilePageNo         first page of the metadata file  checked by its opener
//  26   4   MostUpdatedDataFilePageNo  first page of that file          checked by its opener
//  30   4   LockFilePageNo             first page of the lock file      checked by its opener
//
// Table-state page: a raw page (no page header, never encrypted) of
// PageSize div 16 records; record s at byte 16 x s; a new page is written
// as zeros. Record (TKVTTableState, 16 bytes):
//   0   4   TableState            UInt32 data change counter
//   4   1   TableMetaDataState    UInt8 metadata change counter
//   5   2   TableFailureFlags     UInt16, bit 0 = a change was interrupted
//   7   1   LastTableOperation    TKVTLastTableOperation (any byte is kept)
//   8   8   LastModificationDate  IEEE double date-time
namespace {

constexpr std::size_t kOffCRC = 0, kOffTableID = 4, kOffStateAddress = 8, kOffCreationDate = 14,
                      kOffMetaData = 22, kOffMostUpdated = 26, kOffLockFile = 30;
static_assert(kOffStateAddress + kRecordIDSize == kOffCreationDate);
static_assert(kOffLockFile + 4 == static_cast<std::size_t>(kTableListItemSize));

constexpr std::size_t kOffTableState = 0, kOffMetaDataState = 4, kOffFailureFlags = 5,
                      kOffLastOperation = 7, kOffModificationDate = 8;
static_assert(kOffModificationDate + 8 == static_cast<std::size_t>(kTableStateSize));

constexpr std::int32_t kFirstStatePage = 3;

std::int32_t random_table_id() {
  // A random value below 0x7FFFFFFF, xor the tick count, xor another such
  // value: ids differ between processes that seed alike.
  return static_cast<std::int32_t>(engine_random(0x7FFFFFFF) ^ GetEngineTickCount() ^
                                   engine_random(0x7FFFFFFF));
}

double now_date_time() { return plat::encode_date_time(plat::local_now()).value_or(0); }

bool names_equal(std::u16string_view a, std::u16string_view b) {
  return WideUpperCaseText(a) == WideUpperCaseText(b);
}

// A view whose data pointer is never null: the name array copies from it
// even when it is empty.
std::u16string_view non_null(std::u16string_view s) noexcept {
  return s.data() ? s : std::u16string_view(u"", 0);
}

[[noreturn]] void raise_state_address(std::int64_t table_no, const TKVTRecordID& address) {
  RaiseKVTError(kErrTableStateAddress,
                u"Error - invalid table state address. TableNo = %d, PageNo = %d, Offset = %d",
                {table_no, static_cast<std::int64_t>(address.PageNo),
                 static_cast<std::int64_t>(address.PageItemNo)});
}

[[noreturn]] void raise_missing_table(std::int32_t code, std::u16string_view name) {
  RaiseKVTError(code, u"Table '%s' does not exist", {name});
}

}  // namespace

void encode_table_list_item(const TKVTTableListItem& Item, std::uint8_t* Out) noexcept {
  store_u32(Out + kOffCRC, Item.TableNameCRC);
  store_u32(Out + kOffTableID, static_cast<std::uint32_t>(Item.TableID));
  StoreRecordID(Item.TableStateAddress, Out + kOffStateAddress);
  put_le_f64(Out + kOffCreationDate, Item.CreationDate);
  store_u32(Out + kOffMetaData, static_cast<std::uint32_t>(Item.MetaDataFilePageNo));
  store_u32(Out + kOffMostUpdated, static_cast<std::uint32_t>(Item.MostUpdatedDataFilePageNo));
  store_u32(Out + kOffLockFile, static_cast<std::uint32_t>(Item.LockFilePageNo));
}

TKVTTableListItem decode_table_list_item(const std::uint8_t* In) noexcept {
  TKVTTableListItem item;
  item.TableNameCRC = load_u32(In + kOffCRC);
  item.TableID = static_cast<std::int32_t>(load_u32(In + kOffTableID));
  item.TableStateAddress = LoadRecordID(In + kOffStateAddress);
  item.CreationDate = le_f64(In + kOffCreationDate);
  item.MetaDataFilePageNo = static_cast<std::int32_t>(load_u32(In + kOffMetaData));
  item.MostUpdatedDataFilePageNo = static_cast<std::int32_t>(load_u32(In + kOffMostUpdated));
  item.LockFilePageNo = static_cast<std::int32_t>(load_u32(In + kOffLockFile));
  return item;
}

void encode_table_state(const TKVTTableState& State, std::uint8_t* Out) noexcept {
  store_u32(Out + kOffTableState, State.TableState);
  Out[kOffMetaDataState] = State.TableMetaDataState;
  store_u16(Out + kOffFailureFlags, State.TableFailureFlags);
  Out[kOffLastOperation] = State.LastTableOperation;
  put_le_f64(Out + kOffModificationDate, State.LastModificationDate);
}

TKVTTableState decode_table_state(const std::uint8_t* In) noexcept {
  TKVTTableState s;
  s.TableState = load_u32(In + kOffTableState);
  s.TableMetaDataState = In[kOffMetaDataState];
  s.TableFailureFlags = load_u16(In + kOffFailureFlags);
  s.LastTableOperation = In[kOffLastOperation];
  s.LastModificationDate = le_f64(In + kOffModificationDate);
  return s;
}

// ---------------------------------------------------------------------------

struct TKVTTableListFile::Loaded {
  TKVTTLHeader header;
  std::vector<TKVTTableListItem> items;
  std::unique_ptr<TKVTObjectNameArray> names = std::make_unique<TKVTObjectNameArray>();
  std::unique_ptr<TKVTObjectNameArray> comments = std::make_unique<TKVTObjectNameArray>();
  std::unique_ptr<TKVTViewDefs> views = std::make_unique<TKVTViewDefs>();
  TKVTPageArray state_pages;
  std::vector<std::uint8_t> state_map;
};

TKVTTableListFile::TKVTTableListFile(TKVTDiskPageManager* aPageManager)
    : PageManager(aPageManager),
      FThreadSync(this, "TKVTTableListFile", "ThreadSync"),
      FNames(std::make_unique<TKVTObjectNameArray>()),
      FComments(std::make_unique<TKVTObjectNameArray>()),
      FViews(std::make_unique<TKVTViewDefs>()) {
  if (!PageManager) RaiseNilPointer(kErrTableListNilPointer);
  FHandle = std::make_unique<TKVTInternalDBFile>(PageManager, PageTypeIDTableList, -1, false,
                                                 false, nullptr);
}

TKVTTableListFile::~TKVTTableListFile() = default;

void TKVTTableListFile::take_page_size() {
  FStatesPerPage = static_cast<std::uint16_t>(PageManager->PageSize() >> 4);
  FStateMapBytesPerPage = static_cast<std::uint16_t>((FStatesPerPage + 7) / 8);
}

void TKVTTableListFile::SetRandomIDSource(TRandomIDSource Source) { random_id_ = std::move(Source); }

std::int32_t TKVTTableListFile::CreateFile() {
  WriteLockGuard guard(FThreadSync);
  take_page_size();
  const TKVTTLHeader zero{};
  RunInWriteGroup(*PageManager, [&] {
    FHandle->CreateFile(0, -1, TKVTDBStateType::dbstNone, 0);
    PageManager->WriteTLHeader(zero);
  });
  FHeader = zero;
  FState = 0;
  FNotLoaded = false;
  FTableList.clear();
  FNames->Clear();
  FComments->Clear();
  FViews->Clear();
  FStatePages.Clear();
  FStateMap.clear();
  pending_free_pages_.clear();
  return FHandle->StartPageNo();
}

void TKVTTableListFile::OpenFile(std::int32_t StartPageNo) {
  WriteLockGuard guard(FThreadSync);
  FHandle->OpenFile(StartPageNo);
  take_page_size();
  pending_free_pages_.clear();
  FNotLoaded = true;
}

// --- the state-slot map -----------------------------------------------------

bool TKVTTableListFile::map_bit(std::int64_t Bit) const noexcept {
  return (FStateMap[static_cast<std::size_t>(Bit >> 3)] >> (Bit & 7)) & 1;
}

void TKVTTableListFile::set_map_bit(std::int64_t Bit, bool Value) noexcept {
  auto& byte = FStateMap[static_cast<std::size_t>(Bit >> 3)];
  const auto mask = static_cast<std::uint8_t>(1u << (Bit & 7));
  byte = Value ? static_cast<std::uint8_t>(byte | mask) : static_cast<std::uint8_t>(byte & ~mask);
}

namespace {
// One page's area of the map: every slot clear, the padding bits after the
// last slot set.
void append_area(std::vector<std::uint8_t>& map, std::uint16_t states,
                 std::uint16_t bytes_per_page) {
  const std::size_t at = map.size();
  map.resize(at + bytes_per_page, 0);
  for (std::uint32_t bit = states; bit < bytes_per_page * 8u; ++bit) {
    map[at + bit / 8] = static_cast<std::uint8_t>(map[at + bit / 8] | (1u << (bit % 8)));
  }
}
}  // namespace

void TKVTTableListFile::append_map_area() {
  append_area(FStateMap, FStatesPerPage, FStateMapBytesPerPage);
}

std::int64_t TKVTTableListFile::state_offset_checked(const TKVTRecordID& Address) const {
  const std::int32_t page = Address.PageNo;
  if (page < kFirstStatePage || page >= PageManager->GetTotalPageCount() ||
      PageManager->IsSystemPage(page) ||
      (PageManager->FreeSpaceManager() && PageManager->FreeSpaceManager()->IsMapPage(page)) ||
      Address.PageItemNo % kTableStateSize != 0 ||
      Address.PageItemNo / kTableStateSize >= FStatesPerPage) {
    return -1;
  }
  return Address.PageItemNo / kTableStateSize;
}

TKVTRecordID TKVTTableListFile::allocate_state_slot() {
  if (FHeader.TableCount == 0) {
    RaiseKVTError(kErrInvalidTableCount, u"Error - invalid table count = %d",
                  {static_cast<std::int64_t>(FHeader.TableCount)});
  }
  const std::int64_t width = FStateMapBytesPerPage * 8;
  // The lowest clear bit; padding bits are set, so it is a real slot.
  for (std::size_t byte = 0; byte < FStateMap.size(); ++byte) {
    if (FStateMap[byte] == 0xFF) continue;
    std::int64_t bit = static_cast<std::int64_t>(byte) * 8;
    while (map_bit(bit)) ++bit;
    const auto page_index = static_cast<std::int32_t>(bit / width);
    const auto slot = static_cast<std::uint16_t>(bit % width);
    set_map_bit(bit, true);
    return {FStatePages[page_index], static_cast<std::uint16_t>(slot * kTableStateSize)};
  }
  // No free slot: a new state page, written as zeros in one group.
  std::int32_t page = -1;
  RunInWriteGroup(*PageManager, [&] {
    page = PageManager->DirectAddPage();
    const std::vector<std::uint8_t> zeros(PageManager->PageSize(), 0);
    PageManager->WritePagePart(zeros.data(), page, true, PageManager->PageSize(), 0);
  });
  FStatePages.Insert(page);
  append_map_area();
  set_map_bit(static_cast<std::int64_t>(FStatePages.Count() - 1) * width, true);
  FHeader.StatePageCount = static_cast<std::uint32_t>(FStatePages.Count());
  return {page, 0};
}

void TKVTTableListFile::free_state_slot(const TKVTRecordID& Address) {
  const std::int32_t k = FStatePages.Find(Address.PageNo);
  if (k < 0) {
    RaiseKVTError(kErrStatePageNotFound, u"Error - page not found. PageNo = %d, PageCount = %d",
                  {static_cast<std::int64_t>(Address.PageNo),
                   static_cast<std::int64_t>(FStatePages.Count())});
  }
  const std::int64_t width = FStateMapBytesPerPage * 8;
  const std::int64_t bits = static_cast<std::int64_t>(FStateMap.size()) * 8;
  const std::int64_t slot = Address.PageItemNo / kTableStateSize;
  const std::int64_t bit = k * width + slot;
  if (Address.PageItemNo % kTableStateSize != 0 || slot >= FStatesPerPage || bit >= bits) {
    RaiseKVTError(kErrStateSlotBit, u"Invalid bit no = %d, number of bits = %d", {bit, bits});
  }
  const std::int64_t area_end = (k + 1) * width;
  if (area_end > bits) {
    RaiseKVTError(kErrStateAreaBit, u"Invalid bit no = %d, number of bits = %d",
                  {area_end - 1, bits});
  }
  set_map_bit(bit, false);
  bool used = false;
  for (std::int64_t b = k * width; b < k * width + FStatesPerPage; ++b) {
    if (map_bit(b)) {
      used = true;
      break;
    }
  }
  if (used) return;
  // The page holds no record any more: it leaves the map now and goes back
  // to the free-space maps inside the next Save's group, after the
  // catalogue that no longer names it is written.
  pending_free_pages_.push_back(Address.PageNo);
  const auto first = FStateMap.begin() + static_cast<std::ptrdiff_t>(k) * FStateMapBytesPerPage;
  FStateMap.erase(first, first + FStateMapBytesPerPage);
  FStatePages.DeleteByPosition(k);
  FHeader.StatePageCount = static_cast<std::uint32_t>(FStatePages.Count());
}

void TKVTTableListFile::rebuild_state_map(Loaded& L) const {
  const std::int64_t width = FStateMapBytesPerPage * 8;
  L.state_pages.Clear();
  L.state_map.clear();
  for (std::size_t i = 0; i < L.items.size(); ++i) {
    const TKVTRecordID& address = L.items[i].TableStateAddress;
    const std::int64_t slot = state_offset_checked(address);
    if (slot < 0) raise_state_address(static_cast<std::int64_t>(i), address);
    std::int32_t k = L.state_pages.Find(address.PageNo);
    if (k < 0) {
      k = L.state_pages.Insert(address.PageNo);
      append_area(L.state_map, FStatesPerPage, FStateMapBytesPerPage);
    }
    const std::int64_t bit = k * width + slot;
    auto& byte = L.state_map[static_cast<std::size_t>(bit >> 3)];
    const auto mask = static_cast<std::uint8_t>(1u << (bit & 7));
    // Two tables on one record would overwrite each other's counters.
    if (byte & mask) raise_state_address(static_cast<std::int64_t>(i), address);
    byte = static_cast<std::uint8_t>(byte | mask);
  }
  // The count follows the pages the items use (an older or damaged header
  // may say otherwise; the map never has areas without a page).
  L.header.StatePageCount = static_cast<std::uint32_t>(L.state_pages.Count());
}

// --- load and save ----------------------------------------------------------

void TKVTTableListFile::read_catalogue(Loaded& L, const TKVTTLHeader& Header) {
  L.header = Header;
  FHandle->ReadFile(-1, TKVTDBStateType::dbstNone, 0);
  TKVTMemoryStream& stream = *FHandle->DataStream();
  stream.Seek(0, soBeginning);
  if (Header.TableCount > 0) {
    L.names->LoadFromStream(stream);
    L.comments->LoadFromStream(stream);
  }
  const std::int64_t rest = stream_remaining(stream);
  const std::int64_t R = rest / kTableListItemSize;
  const std::int64_t file_size =
      PageManager->OffsetToFirstPage() +
      static_cast<std::int64_t>(PageManager->GetTotalPageCount()) * PageManager->PageSize();
  std::uint8_t bytes[kTableListItemSize];
  if (R * kTableListItemSize < file_size) {
    const std::int64_t count = Header.TableCount;
    if (count > 0 && (L.names->Count() != count || L.comments->Count() != count)) {
      RaiseKVTError(kErrInvalidTablesList,
                    u"Error - invalid tables list. TableCount = %d, NamesCount = %d, "
                    u"CommentsCount = %d",
                    {count, static_cast<std::int64_t>(L.names->Count()),
                     static_cast<std::int64_t>(L.comments->Count())});
    }
    require_stream_bytes(stream, checked_mul<std::int64_t>(count, kTableListItemSize),
                         kErrReadTableItems);
    L.items.resize(static_cast<std::size_t>(count));
    for (auto& item : L.items) {
      LoadDataFromStream(bytes, kTableListItemSize, stream, kErrReadTableItems);
      item = decode_table_list_item(bytes);
    }
    if (stream_remaining(stream) >= 4) {
      try {
        L.views->LoadFromStream(stream);
      } catch (const Exception&) {
        L.views = std::make_unique<TKVTViewDefs>();
      }
    }
  } else {
    L.header.TableCount = static_cast<std::uint32_t>(R);
    L.header.State = 0;
    L.header.StatePageCount = 0;
    require_stream_bytes(stream, R * kTableListItemSize, kErrReadRemovedTableItems);
    L.items.resize(static_cast<std::size_t>(R));
    for (auto& item : L.items) {
      LoadDataFromStream(bytes, kTableListItemSize, stream, kErrReadRemovedTableItems);
      item = decode_table_list_item(bytes);
    }
  }
  rebuild_state_map(L);
}

void TKVTTableListFile::Load() {
  WriteLockGuard guard(FThreadSync);
  TKVTTLHeader header;
  PageManager->ReadTLHeader(header);
  if (!FNotLoaded && FState == header.State) return;
  Loaded L;
  read_catalogue(L, header);
  FHeader = L.header;
  FTableList = std::move(L.items);
  FNames = std::move(L.names);
  FComments = std::move(L.comments);
  FViews = std::move(L.views);
  FStatePages.Assign(L.state_pages);
  FStateMap = std::move(L.state_map);
  // Pages freed since the last save are named by the file again.
  pending_free_pages_.clear();
  FState = FHeader.State;
  FNotLoaded = false;
}

void TKVTTableListFile::Save() {
  WriteLockGuard guard(FThreadSync);
  TKVTTLHeader header = FHeader;
  header.TableCount = static_cast<std::uint32_t>(FTableList.size());
  header.StatePageCount = static_cast<std::uint32_t>(FStatePages.Count());
  header.State = FHeader.State + 1u;
  TKVTMemoryStream& stream = *FHandle->DataStream();
  PageManager->BeginGroup();
  try {
    stream.SetSize(0);
    if (header.TableCount > 0) {
      const std::int64_t size =
          static_cast<std::int64_t>(FNames->SaveToStream(stream, true)) +
          FComments->SaveToStream(stream, true) +
          checked_mul<std::int64_t>(static_cast<std::int64_t>(FTableList.size()), kTableListItemSize);
      stream.SetApproximateSize(size);
      FNames->SaveToStream(stream, false);
      FComments->SaveToStream(stream, false);
      std::uint8_t bytes[kTableListItemSize];
      for (const auto& item : FTableList) {
        encode_table_list_item(item, bytes);
        SaveDataToStream(bytes, kTableListItemSize, stream, kErrSaveTableItems);
      }
      FViews->SaveToStream(stream);
      FHandle->WriteFile(-1, TKVTDBStateType::dbstNone, 0);
    } else if (FViews->Count() > 0) {
      // No table left: the views alone, from position 0, where the loader
      // looks for them when the header counts no table.
      FViews->SaveToStream(stream);
      FHandle->WriteFile(-1, TKVTDBStateType::dbstNone, 0);
    } else {
      FHandle->EmptyFile(-1, TKVTDBStateType::dbstNone, 0);
    }
    PageManager->WriteTLHeader(header);
    for (const std::int32_t page : pending_free_pages_) PageManager->DirectRemovePage(page);
  } catch (...) {
    PageManager->FailGroup();
    FNotLoaded = true;
    throw;
  }
  try {
    PageManager->EndGroup();
  } catch (...) {
    FNotLoaded = true;
    throw;
  }
  pending_free_pages_.clear();
  FHeader = header;
  FState = header.State;
}

// --- catalogue operations ---------------------------------------------------

std::int32_t TKVTTableListFile::find_view(std::u16string_view Name) const {
  return FViews->GetDefNumberByCRC(CalcNameCRC(Name, true));
}

std::int32_t TKVTTableListFile::FindTable(std::uint32_t CRC, std::u16string_view Name,
                                          bool IncludeViews) const {
  if (!FTableList.empty()) {
    for (std::size_t i = 0; i < FTableList.size(); ++i) {
      if (FTableList[i].TableNameCRC == CRC &&
          names_equal(FNames->GetString(static_cast<std::int32_t>(i)), Name)) {
        return static_cast<std::int32_t>(i);
      }
    }
  }
  return IncludeViews ? FViews->GetDefNumberByCRC(CRC) : -1;
}

bool TKVTTableListFile::GetTableItemIfExists(std::uint32_t TableNameCRC,
                                             std::u16string_view TableName,
                                             TKVTTableListItem& TableItem,
                                             std::int32_t& ItemIndex) const {
  ItemIndex = FindTable(TableNameCRC, TableName, false);
  if (ItemIndex < 0) return false;
  TableItem = FTableList[static_cast<std::size_t>(ItemIndex)];
  return true;
}

bool TKVTTableListFile::GetTableItemIfExists(std::uint32_t TableNameCRC,
                                             std::u16string_view TableName,
                                             TKVTTableListItem& TableItem) const {
  std::int32_t index = -1;
  return GetTableItemIfExists(TableNameCRC, TableName, TableItem, index);
}

bool TKVTTableListFile::GetTableItemIfExists(std::uint32_t TableNameCRC,
                                             std::u16string_view TableName,
                                             TKVTTableListItem& TableItem,
                                             std::u16string& Comment) const {
  std::int32_t index = -1;
  if (!GetTableItemIfExists(TableNameCRC, TableName, TableItem, index)) return false;
  Comment = FComments->GetString(index);
  return true;
}

void TKVTTableListFile::UpdateTableItem(std::int32_t ItemIndex, const TKVTTableListItem& TableItem,
                                        std::u16string_view Comment) {
  if (ItemIndex < 0 || static_cast<std::size_t>(ItemIndex) >= FTableList.size()) return;
  FTableList[static_cast<std::size_t>(ItemIndex)] = TableItem;
  FComments->SetString(ItemIndex, non_null(Comment));
}

void TKVTTableListFile::CreateTable(TKVTTableListItem& TableItem,
                                    [[maybe_unused]] const TKVTTableState& TableState,
                                    std::u16string_view TableName, std::u16string_view Comment) {
  const std::uint32_t crc = CalcNameCRC(TableName, true);
  if (FindTable(crc, TableName, true) >= 0) {
    RaiseKVTError(kErrTableAlreadyExists, u"Cannot create table. Table '%s' already exists",
                  {TableName});
  }
  // Name and comment first: a failure after the slot is taken then has
  // nothing left to undo but them.
  const std::int32_t index = FNames->Count();
  FNames->Add(non_null(TableName));
  const TKVTTLHeader old_header = FHeader;
  try {
    FComments->Add(non_null(Comment));
    FHeader.TableCount = checked_add<std::uint32_t>(FHeader.TableCount, 1u);
    TableItem.TableStateAddress = allocate_state_slot();
  } catch (...) {
    FHeader = old_header;
    if (FComments->Count() > index) FComments->Delete(index);
    FNames->Delete(index);
    throw;
  }
  TableItem.TableNameCRC = crc;
  FTableList.push_back(TableItem);
}

void TKVTTableListFile::DeleteTable(std::uint32_t TableNameCRC, std::u16string_view TableName) {
  const std::int32_t index = FindTable(TableNameCRC, TableName, false);
  if (index < 0) raise_missing_table(kErrTableDoesNotExist, TableName);
  free_state_slot(FTableList[static_cast<std::size_t>(index)].TableStateAddress);
  FTableList.erase(FTableList.begin() + index);
  FNames->Delete(index);
  FComments->Delete(index);
  FHeader.TableCount = static_cast<std::uint32_t>(FTableList.size());
}

void TKVTTableListFile::RenameTable(std::u16string_view OldTableName,
                                    std::u16string_view NewTableName) {
  const std::int32_t index = FindTable(CalcNameCRC(OldTableName, true), OldTableName, false);
  if (index < 0) raise_missing_table(kErrTableDoesNotExist, OldTableName);
  FNames->SetString(index, non_null(NewTableName));
  FTableList[static_cast<std::size_t>(index)].TableNameCRC = CalcNameCRC(NewTableName, true);
}

void TKVTTableListFile::GetTablesList(TKVTWideStringList& List) const {
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(FTableList.size()); ++i) {
    List.Add(FNames->GetString(i));
  }
  for (std::int32_t i = 0; i < FViews->Count(); ++i) List.Add(FViews->GetDef(i)->Name());
}

TKVTTableInfoArray TKVTTableListFile::GetTablesInfo(bool SortByTableName) {
  TKVTTableInfoArray result;
  result.reserve(FTableList.size() + static_cast<std::size_t>(FViews->Count()));
  for (std::size_t i = 0; i < FTableList.size(); ++i) {
    TKVTTableInfo info;
    info.TableName = FNames->GetString(static_cast<std::int32_t>(i));
    info.Comment = FComments->GetString(static_cast<std::int32_t>(i));
    info.TableState = LoadTableState(FTableList[i]);
    info.CreationDate = FTableList[i].CreationDate;
    result.push_back(std::move(info));
  }
  for (std::int32_t i = 0; i < FViews->Count(); ++i) {
    const TKVTViewDef* view = FViews->GetDef(i);
    TKVTTableInfo info;
    info.TableName = view->Name();
    info.Comment = view->FComment;
    info.TableState.LastTableOperation = ltoCreateView;
    info.TableState.LastModificationDate = view->FCreationDate;
    info.CreationDate = view->FCreationDate;
    result.push_back(std::move(info));
  }
  if (SortByTableName && !result.empty()) {
    SortTableInfoArray(result, 0, static_cast<std::int32_t>(result.size()) - 1);
  }
  return result;
}

std::int32_t TKVTTableListFile::GetNewTableID() {
  for (;;) {
    const std::int32_t id = random_id_ ? random_id_() : random_table_id();
    if (id == -1) continue;
    const bool used = std::any_of(FTableList.begin(), FTableList.end(),
                                  [id](const TKVTTableListItem& item) { return item.TableID == id; });
    if (!used) return id;
  }
}

TKVTTableState TKVTTableListFile::LoadTableState(const TKVTTableListItem& TableItem) {
  if (state_offset_checked(TableItem.TableStateAddress) < 0) {
    raise_state_address(-1, TableItem.TableStateAddress);
  }
  std::uint8_t bytes[kTableStateSize];
  PageManager->ReadPagePart(bytes, TableItem.TableStateAddress.PageNo, true, kTableStateSize,
                            TableItem.TableStateAddress.PageItemNo);
  return decode_table_state(bytes);
}

void TKVTTableListFile::SaveTableState(const TKVTTableListItem& TableItem,
                                       const TKVTTableState& TableState) {
  if (state_offset_checked(TableItem.TableStateAddress) < 0) {
    raise_state_address(-1, TableItem.TableStateAddress);
  }
  std::uint8_t bytes[kTableStateSize];
  encode_table_state(TableState, bytes);
  PageManager->WritePagePart(bytes, TableItem.TableStateAddress.PageNo, true, kTableStateSize,
                             TableItem.TableStateAddress.PageItemNo);
}

std::u16string TKVTTableListFile::GetTableComment(std::u16string_view TableName) const {
  const std::uint32_t crc = CalcNameCRC(TableName, true);
  const std::int32_t index = FindTable(crc, TableName, false);
  if (index >= 0) return FComments->GetString(index);
  const std::int32_t view = FViews->GetDefNumberByCRC(crc);
  if (view >= 0) return FViews->GetDef(view)->FComment;
  return {};
}

void TKVTTableListFile::SetTableComment(std::u16string_view TableName, std::u16string_view Comment) {
  const std::uint32_t crc = CalcNameCRC(TableName, true);
  const std::int32_t index = FindTable(crc, TableName, false);
  if (index >= 0) {
    FComments->SetString(index, non_null(Comment));
    return;
  }
  const std::int32_t view = FViews->GetDefNumberByCRC(crc);
  if (view < 0) raise_missing_table(kErrCommentTableMissing, TableName);
  FViews->GetDef(view)->FComment.assign(Comment);
}

void TKVTTableListFile::CreateView(std::u16string_view ViewName,
                                   std::unique_ptr<TKVTViewDef> ViewDef) {
  if (!ViewDef) RaiseNilPointer(kErrTableListNilPointer);
  ViewDef->SetName(ViewName);
  ViewDef->FCreationDate = now_date_time();
  FViews->Add(std::move(ViewDef));
}

std::unique_ptr<TKVTViewDef> TKVTTableListFile::FindView(std::u16string_view ViewName) const {
  const std::int32_t index = find_view(ViewName);
  if (index < 0) return nullptr;
  auto copy = std::make_unique<TKVTViewDef>();
  copy->Assign(*FViews->GetDef(index));
  // Assign leaves the comment out; a lookup shows the stored view whole.
  copy->FComment = static_cast<const TKVTViewDef*>(FViews->GetDef(index))->FComment;
  return copy;
}

bool TKVTTableListFile::ViewExists(std::u16string_view ViewName) const {
  return find_view(ViewName) >= 0;
}

void TKVTTableListFile::DropView(std::u16string_view ViewName, bool Cascade) {
  if (Cascade) {
    FViews->DeleteChildren(ViewName);
  } else if (FViews->FindChildren(ViewName)) {
    RaiseKVTError(kErrDropViewReferenced,
                  u"Error - cannot delete view '%s' as it is referenced by some views. Use "
                  u"CASCADE option to delete all of them.",
                  {ViewName});
  }
  const std::int32_t index = find_view(ViewName);
  if (index >= 0) FViews->Delete(index);
}

void TKVTTableListFile::DeleteViewsByTable(std::u16string_view TableName, bool Cascade) {
  if (Cascade) {
    FViews->DeleteChildren(TableName);
  } else if (FViews->FindChildren(TableName)) {
    RaiseKVTError(kErrDeleteTableReferencedByView,
                  u"Error - cannot delete table '%s' as it is referenced by some views. Use "
                  u"CASCADE option to delete all of them.",
                  {TableName});
  }
}

bool TKVTTableListFile::TableExists(std::u16string_view TableName) const {
  return FindTable(CalcNameCRC(TableName, true), TableName, true) >= 0;
}

}  // namespace kvt

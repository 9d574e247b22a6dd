#pragma once
// KVTTablePageMaps: the map of the database pages one table owns
// (TKVTTablePageMapsManager). For every page number it tells whether the
// page belongs to the table, its kind (row page, row continuation, varchar
// or BLOB value page) and either its row count or its free bytes. The map
// lives in the table's table-PFS pages (page type 13); a short list of those
// pages with the row total each covers is held here and saved into the
// table's most-updated data. The record manager (KVTDiskRecordManager.h)
// finds room, walks row pages and numbers rows through it.
//
// Formats (table-PFS page, persisted list) are tabled in KVTTablePageMaps.cpp.
// Ownership: borrows the table (TKVTStorageTable), which outlives it; every
// page it gets is given back before the call returns. The last table-PFS
// pages read stay referenced (not pinned) between calls for a quick read
// again (page_read_holds.h).
// Thread safety: one thread at a time (the table's locks).
#include <cstdint>
#include <mutex>
#include <random>
#include <vector>

#include "engine/foundation/KVTRecordID.h"
#include "engine/foundation/small_mutex.h"
#include "engine/storage/KVTPage.h"
#include "engine/storage/change_set_mark.h"
#include "engine/storage/held_page.h"
#include "engine/storage/page_read_holds.h"

namespace kvt {

// Native error codes raised by TKVTTablePageMapsManager.
inline constexpr std::int32_t kErrPageMapsNilTable = 10500;
inline constexpr std::int32_t kErrPageMapsNilPageManager = 10502;
inline constexpr std::int32_t kErrPFSPageCount = 10703;
inline constexpr std::int32_t kErrAddTablePFSPage = 10480;
inline constexpr std::int32_t kErrSetTablePageTypeNo = 10512;
inline constexpr std::int32_t kErrSetPageRecordCountNo = 10513;
inline constexpr std::int32_t kErrGetPageRecordCountNo = 10515;
inline constexpr std::int32_t kErrSavePageMapCount = 11770;
inline constexpr std::int32_t kErrSavePFSPageCount = 11771;
inline constexpr std::int32_t kErrSavePFSItem = 11772;
inline constexpr std::int32_t kErrLoadPageMapCount = 11773;
inline constexpr std::int32_t kErrLoadPFSPageCount = 11774;
inline constexpr std::int32_t kErrLoadPFSItem = 11775;
inline constexpr std::int32_t kErrLoadPageMapInvalid = 10598;

class TKVTStorageTable;
class TKVTStream;

// Kind of a table page, 2 bits per page in the table-PFS page.
enum TKVTTablePageType : std::uint8_t {
  tptRowStart = 0,
  tptRowContinue = 1,
  tptVarchar = 2,
  tptBLOB = 3,
};

// Entry value of a page that is not the table's.
inline constexpr std::uint16_t kNoTablePage = 0xFFFF;

struct TKVTTablePFSPageMapItem {
  std::int32_t PageNo = -1;          // the table-PFS page
  std::int32_t PageRecordCount = 0;  // rows in the tptRowStart pages it covers
};

// The table-PFS page a search for room read, held from the search until the
// caller sets the entry of the page it found (SetPageRecordCount): the map
// page is read once per added row or value, not twice. It is given back
// when the holder goes, errors included, so it is never held past the
// caller's change of one page.
struct FoundMapEntry {
  HeldPage map_page;         // the table-PFS page, checked when read
  std::int32_t page_no = -1;  // the page found; its entry lies in map_page
};
// Every operation that reads a table-PFS page raises kErrTablePageInvalidType
// (held_page.h) when that page's header is not a table-PFS page's: a
// damaged map page does not read as "no more pages".
class TKVTTablePageMapsManager {
 public:
  // n and 2n from the page store's PageDataSize. Throws 10500 for a null
  // table and 10502 for a table without page store.
  TKVTTablePageMapsManager(TKVTStorageTable* TableData, std::int32_t RandomSearchRetryCount);
  TKVTTablePageMapsManager(const TKVTTablePageMapsManager&) = delete;
  TKVTTablePageMapsManager& operator=(const TKVTTablePageMapsManager&) = delete;

  // A new page of the table, held (give it back with PutPage), its kind
  // written; its entry is set by the caller (SetPageRecordCount). Adds the
  // table-PFS pages needed to cover its number.
  TKVTPage* AddPage(std::int32_t SessionID, TKVTTablePageType TablePageType);
  // Marks PageNo as not the table's (adjusting the row total for row
  // pages); the caller frees the page itself.
  void RemovePage(std::int32_t SessionID, std::int32_t PageNo, TKVTTablePageType TablePageType);
  // A page of the kind with room, held and in the session's change set, or
  // a new page (PageRecordCount 0xFFFF then). Room: a row count below Size
  // for tptRowStart, at least Size free bytes for the value kinds.
  // With Found, a page found in the map comes with the table-PFS page that
  // lists it, still held in *Found, for SetPageRecordCount of that page.
  TKVTPage* GetPageForAddingNewData(std::int32_t SessionID, TKVTTablePageType TablePageType,
                                    std::int32_t Size, std::uint16_t& PageRecordCount,
                                    FoundMapEntry* Found = nullptr);

  // Row pages in page-number order; -1 when there is none.
  std::int32_t GetFirstRowBeginPageNo(std::int32_t SessionID);
  std::int32_t GetLastRowBeginPageNo(std::int32_t SessionID);
  std::int32_t GetNextRowBeginPageNo(std::int32_t SessionID, std::int32_t PageNo);
  std::int32_t GetPriorRowBeginPageNo(std::int32_t SessionID, std::int32_t PageNo);

  // Rows in row pages below RecordID.PageNo; -1 when the table has no map
  // or the page lies beyond it.
  std::int64_t GetRecNoByRecordID(std::int32_t SessionID, const TKVTRecordID& RecordID);
  // {row page, position of the row among the page's rows} of the 0-based
  // row RecNo; PageNo -1 when there is no such row.
  TKVTRecordID GetRecordIDByRecNo(std::int32_t SessionID, std::int64_t RecNo);
  std::int64_t GetRecordCount() const noexcept;

  // Frees every page of the table, its table-PFS pages included, and
  // clears the map.
  void Empty(std::int32_t SessionID);

  // The persisted list. Loading checks every count against the stream and
  // the map before using it: 11773 / 11774 / 11775 for short reads, 10598
  // for counts or page numbers that cannot be, 10480 for a page listed
  // twice. A failed load leaves the map as it was.
  void LoadFileFromStream(TKVTStream& Stream);
  void SaveFileToStream(TKVTStream& Stream) const;

  // The page's kind and entry; 10515 when the page lies beyond the map.
  void GetPageTypeAndRecordCount(std::int32_t SessionID, std::int32_t PageNo,
                                 TKVTTablePageType& TablePageType,
                                 std::uint16_t& PageRecordCount);
  // Internal steps, used by the record manager too. 10512 / 10513 / 10515
  // when the page lies beyond the map.
  void SetTablePageType(std::int32_t SessionID, std::int32_t PageNo,
                        TKVTTablePageType TablePageType);
  // With Found holding the table-PFS page that lists PageNo (from
  // GetPageForAddingNewData), the entry is written there and that page
  // given back; else the map page is read.
  void SetPageRecordCount(std::int32_t SessionID, std::int32_t PageNo,
                          TKVTTablePageType TablePageType, std::uint16_t Value,
                          FoundMapEntry* Found = nullptr);
  std::uint16_t GetPageRecordCount(std::int32_t SessionID, std::int32_t PageNo);
  // Appends a table-PFS page as the item of the next range of page
  // numbers. 10703 for a negative count, 10480 when PageNo is listed.
  void AddTablePFSPageItem(std::int32_t PageNo);

  std::uint16_t PFSItemsPerPage() const noexcept { return FPFSItemsPerPage; }
  std::uint16_t PageTypeOffset() const noexcept { return FPageTypeOffset; }
  std::int32_t RandomSearchRetryCount() const noexcept { return FRandomSearchRetryCount; }
  std::int32_t PageCount() const noexcept { return FPageCount; }
  std::int32_t TablePFSPageCount() const noexcept { return FTablePFSPageCount; }
  const std::vector<TKVTTablePFSPageMapItem>& TablePFSPageMapItems() const noexcept {
    return FTablePFSPageMapItems;
  }
  // Restarts the generator that picks table-PFS pages in random mode.
  void set_random_seed(std::uint64_t seed) { random_.seed(seed); }
  // Table-PFS page reads done by searches for room (for tests).
  std::int64_t search_reads() const noexcept { return search_reads_; }

 private:
  // Where a search for room may start in one table-PFS page, per kind.
  // `extreme` sums up the entries of that kind below `start`: their largest
  // value for the value kinds (room means value >= Size), their smallest
  // for row pages (room means value < Size). A request none of them can
  // take starts at `start`; any other scans from entry 0, so the page
  // chosen is always the one a plain scan finds. An entry below `start`
  // that changes widens `extreme`.
  struct SearchHint {
    std::int32_t start = 0;
    std::int32_t extreme = kEmpty;
  };
  static constexpr std::int32_t kEmpty = -1;  // no entry summed up yet
  struct ItemHints {
    SearchHint kind[4];
  };

  std::int32_t item_index_of(std::int32_t PageNo, std::int32_t ErrorCode) const;
  // The last entry in use of item i.
  std::int32_t last_entry(std::int32_t item) const noexcept;
  TKVTPage* get_pfs_page(std::int32_t SessionID, std::int32_t item);
  void mark_updated(std::int32_t SessionID, TKVTPage* page);
  void init_pfs_page(TKVTPage* page);
  // Entry `entry` of item `item` now holds `value` as a page of `kind`.
  void note_entry(std::int32_t item, std::int32_t entry, TKVTTablePageType kind,
                  std::uint16_t value) noexcept;
  bool has_room(std::uint16_t value, std::int32_t entry_kind, TKVTTablePageType kind,
                std::int32_t Size) const noexcept;
  std::int32_t scan_row_pages(std::int32_t SessionID, std::int32_t item, std::int32_t from,
                              bool upward);
  // Every entry the memo holds is forgotten.
  void forget_entries() noexcept;

  // The entries GetPageTypeAndRecordCount read, by page number, so that a
  // read of the same entry again gets no map page. An entry is kept only
  // when read from a map page whose bytes cannot change while the table's
  // read epoch stays (a committed shared page owning its buffer, as the
  // notes of page_read_holds.h), and only for the session, table state and
  // read epoch it was read under: a change of any of them (a commit, a
  // rollback, a page handed to a change set, another session's read)
  // starts a new generation, which makes every kept entry stale at once.
  // A kept entry: bit 31 set, bits 18-30 the generation (mod 8192), bits
  // 16-17 the kind, bits 0-15 the entry value.
  struct EntryMemo {
    std::uint64_t epoch = 0;
    std::uint32_t state = 0;
    std::int32_t session = -1;
    std::uint32_t generation = 0;
    std::vector<std::uint32_t> entries;  // by page number
  };
  SmallMutex memo_mutex_;
  EntryMemo memo_;  // guarded by memo_mutex_

  TKVTStorageTable* const TableData;  // borrowed
  std::uint16_t FPFSItemsPerPage = 0;
  std::uint16_t FPageTypeOffset = 0;
  std::int32_t FRandomSearchRetryCount = 0;
  std::int32_t FPageCount = 0;
  std::int32_t FTablePFSPageCount = 0;
  std::vector<TKVTTablePFSPageMapItem> FTablePFSPageMapItems;
  // The sum of the items' PageRecordCount, kept with every change of them:
  // the row count every key search and row read asks for is one read, not
  // a walk over the items (which grow with the table).
  std::int64_t record_total_ = 0;

  std::vector<ItemHints> hints_;  // one per item
  ChangeSetMark marked_;  // the table-PFS page mark_updated handed over last
  // The table-PFS pages read last. Reads of rows by key land on row pages
  // all over the file, whose map entries lie on every map page of a large
  // table (one map page lists about 1,800 pages): the holds keep enough of
  // them that a 1,000,000-row table's map pages stay kept.
  PageReadHolds<16> pfs_reads_{TableData};
  std::mt19937 random_;
  std::int64_t search_reads_ = 0;
};

}  // namespace kvt

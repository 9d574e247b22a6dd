#pragma once
// KVTDiskRecordManager: the record store of one disk table
// (TKVTDiskRecordManager). Rows live in fixed-size slots of row pages (a
// row too large for two per page takes a page chain of its own); the
// values of varchar and BLOB fields live outside the row as items of value
// pages (shared item pages, or a chain of pages for a large item), and the
// row holds their 6-byte record ids. It packs a record buffer into a stored
// row and back, adds, rewrites and removes rows, walks them in physical
// order and numbers them, finding pages with room through the table's page
// map (KVTTablePageMaps.h), which it owns.
//
// Stored formats (row page, item header, item pages) are tabled in
// KVTDiskRecordManager.cpp; the memory record buffer is KVTFieldDefs.h's,
// with the BLOB slot of record_buffer.h.
// Sources: KVTDiskRecordManager.cpp (geometry, rows, navigation, numbers),
// KVTDiskRecordManager_items.cpp (value items, packing).
// Ownership: owns the page map and its one disk record buffer; borrows the
// table (TKVTStorageTable), which outlives it. Every page it gets is given
// back before a call returns, errors included; the last row and value pages
// read stay referenced (not pinned) between calls for a quick read again
// (page_read_holds.h). A committed value page object keeps an index of
// where its items lie (TKVTPage::SetDerived), built at its first read and
// dropped with the page, with its buffer, or when the read epoch moves; the
// row page a walk in physical order stands on, and the value page its texts
// came from last, are kept too, so the walk's next step and a read of a row
// or text on them use them without asking the cache.
// Thread safety: one operation at a time (the table's locks): the disk
// record buffer is shared by all operations.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/KVTRecordID.h"
#include "engine/schema/table_managers.h"
#include "engine/storage/KVTTablePageMaps.h"
#include "engine/storage/change_set_mark.h"
#include "engine/storage/page_read_holds.h"

namespace kvt {

// Native error codes raised by TKVTDiskRecordManager.
inline constexpr std::int32_t kErrRecordManagerNilTable = 11876;
inline constexpr std::int32_t kErrRecordManagerNilPageManager = 11877;
inline constexpr std::int32_t kErrRecordsPerPage = 10522;
inline constexpr std::int32_t kErrReadRowOffset = 10526;
inline constexpr std::int32_t kErrRecordDeleted = 10525;
inline constexpr std::int32_t kErrReadRowChain = 10524;
inline constexpr std::int32_t kErrWriteRowOffset = 10547;
inline constexpr std::int32_t kErrAddRecordPageNotUpdated = 11880;
inline constexpr std::int32_t kErrAddRecordPageCount = 10529;
inline constexpr std::int32_t kErrAddRecordToPage = 10527;
inline constexpr std::int32_t kErrAddRecordOffset = 10528;
inline constexpr std::int32_t kErrAddRecordPageNotUpdatedLast = 11879;
inline constexpr std::int32_t kErrDeleteRecordEmptyPage = 10539;
inline constexpr std::int32_t kErrDeleteRecordNoPage = 10540;
inline constexpr std::int32_t kErrDeleteRecordLastCount = 10541;
inline constexpr std::int32_t kErrDeleteRecordRemovePage = 10543;
inline constexpr std::int32_t kErrDeleteRecordDataSize = 10542;
inline constexpr std::int32_t kErrLoadRecordWithValues = 10519;
inline constexpr std::int32_t kErrLoadRecord = 10518;
inline constexpr std::int32_t kErrItemMapDataSize = 10597;
inline constexpr std::int32_t kErrReadItemDataSize = 10538;
inline constexpr std::int32_t kErrReadItemPageNo = 10248;
inline constexpr std::int32_t kErrReadItemMap = 10537;
inline constexpr std::int32_t kErrReadItemNotFound = 10549;
inline constexpr std::int32_t kErrReadItemPageType = 10536;
inline constexpr std::int32_t kErrItemChainPageNo = 10247;
inline constexpr std::int32_t kErrWriteItemNilPage = 11878;
inline constexpr std::int32_t kErrWriteItemMap = 10535;
inline constexpr std::int32_t kErrDeleteBlobItem = 10546;
inline constexpr std::int32_t kErrDeleteItemMap = 10545;
inline constexpr std::int32_t kErrDeleteItemPageType = 10544;
inline constexpr std::int32_t kErrPackDataSize = 10596;
inline constexpr std::int32_t kErrPackFieldSize = 10517;
inline constexpr std::int32_t kErrUnpackFieldSize = 10520;

class TKVTStorageTable;
class TKVTFieldDef;
class TKVTFieldDefs;
class HeldPage;

// The 20-byte header in front of every stored value.
struct TKVTDataItemHeader {
  std::int32_t NumBlocks = -1;        // -1 varchar; BLOB: compressed blocks
  std::int64_t UncompressedSize = 0;  // varchar: text bytes with terminator
  std::int64_t StoredSize = 0;        // value bytes that follow
};

// One entry of a shared item page's item map.
struct TKVTDataItem {
  std::uint16_t ItemID = 0;
  std::uint16_t DataSize = 0;  // item size, header included
};

// Whether the disk record manager's walks read a kept row page's rows in
// one loop (on by default). Off, they step row by row as the base walk
// does; tests compare the two. Process-wide; read at each walk's start.
std::atomic<bool>& disk_page_scan_enabled() noexcept;

class TKVTDiskRecordManager final : public TKVTBaseRecordManager {
 public:
  // Geometry from DiskRecordBufferSize and the store's PageDataSize.
  // Throws 11876 for a null table, 11877 for a table without page store,
  // 10522 when fewer than two rows fit a page but the row is not large.
  // REQUIRES: the store's pages carry the 21-byte page header (a disk
  // database) and the table's field definitions have their offsets.
  TKVTDiskRecordManager(std::int32_t RecordBufferSize, std::int32_t DiskRecordBufferSize,
                        TKVTStorageTable* TableData);
  ~TKVTDiskRecordManager() override;

  // --- the record manager's operations ---
  // The page map's row total.
  std::int64_t GetRecordCount() override;
  // Frees every page of the table.
  void Empty(std::int32_t SessionID) override;
  // Stores a new row from RecordBuffer (RecordBufferSize bytes); modified
  // BLOB blocks are written and freed, their slots then hold the new
  // record ids. Returns true and the row's record id. Errors pass through
  // unchanged; the table cancels the session's changes.
  bool AddRecord(std::byte* RecordBuffer, TKVTRecordID& RecordID, std::int32_t SessionID) override;
  // Rewrites the row in place; old varchar items and the items of modified
  // BLOBs are replaced, unmodified BLOBs keep theirs.
  bool UpdateRecord(std::byte* RecordBuffer, const TKVTRecordID& RecordID,
                    std::int32_t SessionID) override;
  // Removes the row and its value items.
  bool DeleteRecord(TKVTRecordID& RecordID, std::int32_t SessionID) override;
  bool IsRecordExists(TKVTRecordID& RecordID, std::int32_t SessionID) override;
  // A forward walk reads the further rows of the row page its step keeps
  // (scan_page) in one loop, each as the next step would read it; every
  // other walk, and every page change, goes through GetRecordBuffer. Off
  // disk_page_scan_enabled(), the base's walk.
  void ScanRecords(TKVTNavigationInfo& NavigationInfo, TKVTRecordVisitor& Visitor) override;
  // One step in physical order (row pages ascending, slots ascending); on
  // grrOK the row is in NavigationInfo.RecordBuffer, the varchar texts
  // its SkipValues names left unread (unread_slots.h). grmCurrent of a row
  // that is not there (deleted, or never stored) answers grrError. A
  // damaged table raises instead of ending the walk: the page's read error
  // when a page cannot be read, kErrTablePageInvalidType (held_page.h) for
  // a listed row page without a row page's header, 10519 / 10518 for a listed row page
  // without rows and for a row that cannot be read.
  void GetRecordBuffer(TKVTNavigationInfo& NavigationInfo) override;
  // grmCurrent as GetRecordBuffer, but a row page it gets is not kept among
  // row_reads_ (a walk by record ids seldom comes back to a page but its
  // next row, which the walk's page serves); other modes as GetRecordBuffer.
  void GetWalkRecord(TKVTNavigationInfo& NavigationInfo) override;
  std::int64_t GetApproximateRecNo(const TKVTRecordID& RecordID, std::int32_t SessionID) override;

  // 1-based number of the row in physical order; -1 when the page lies
  // beyond the map.
  std::int64_t GetRecNoByRecordID(const TKVTRecordID& RecordID, std::int32_t SessionID);
  // The row of 1-based number RecNo; PageNo -1 when there is none.
  TKVTRecordID GetRecordIDByRecNo(std::int64_t RecNo, std::int32_t SessionID);
  // The numbers of the upper layers' record bitmaps: page number shifted
  // by the bit width of RecordsPerPage, or'ed with the slot.
  std::int64_t GetBitmapRecNoByRecordID(const TKVTRecordID& RecordID) const noexcept;
  TKVTRecordID GetRecordIDByBitmapRecNo(std::int64_t RecNo) const noexcept;

  // The page map's persisted list (KVTTablePageMaps.h).
  void LoadTablePFSMapFromStream(TKVTStream& Stream);
  void SaveTablePFSMapToStream(TKVTStream& Stream);

  // Reads the value item at RecordID: its header, and its StoredSize value
  // bytes into Buffer. An empty Buffer gets a new block of StoredSize bytes
  // (at least 1); a given one must hold Size bytes on entry, and a larger
  // value raises 10538. Size returns the bytes read. Every size is checked
  // against the page (item map, chain capacity, the file's page count)
  // before anything is allocated or copied: 10536 wrong page type, 10537
  // bad item count, 10549 unknown item id, 10248 / 10247 page outside the
  // store or a chain that loops, 10538 / 10597 sizes that do not agree.
  void ReadDataItem(std::int32_t SessionID, const TKVTRecordID& RecordID, std::int64_t& Size,
                    EngineBuffer& Buffer, TKVTDataItemHeader& Header, bool IsVarchar);

  std::int32_t DiskRecordBufferSize() const noexcept { return FDiskRecordBufferSize; }
  bool LargeRows() const noexcept { return FLargeRows; }
  std::int32_t RecordsPerPage() const noexcept { return FRecordsPerPage; }
  std::uint16_t PageDataSize() const noexcept { return FPageDataSize; }
  std::int32_t page_header_size() const noexcept { return page_header_size_; }
  // Bytes of the slot bitmap of a small-row page.
  std::int32_t SlotBitmapSize() const noexcept { return (FRecordsPerPage + 7) / 8; }
  TKVTTablePageMapsManager& TablePageMapsManager() noexcept { return *FTablePageMapsManager; }

 private:
  // The items of a committed shared value page by item id: offset << 16 |
  // item size, 0 for an id the page does not hold. Built on the first read
  // of the page object from its item map, with the checks of
  // walk_item_map, and kept with the page (TKVTPage::SetDerived) for the
  // read epoch it was built at, so every later read of the page finds an
  // item in one look-up. A map with a damaged entry is indexed up to it
  // (complete false): an id not found there takes the single read, which
  // raises that entry's error as ever.
  struct ItemOffsetIndex final : TKVTPageDerived {
    std::vector<std::uint32_t> at;
    bool complete = false;
    // Item ItemNo's entry (offset << 16 | size), 0 when not indexed.
    std::uint32_t find(std::uint16_t ItemNo) const noexcept {
      return ItemNo < at.size() ? at[ItemNo] : 0;
    }
  };
  // Where the bytes of an item go once its header is known: returns a
  // buffer of at least StoredSize bytes. Refers to a callable the caller
  // names (no copy, no allocation), which outlives the read.
  class ItemSink {
   public:
    template <typename F>
      requires(!std::is_same_v<std::remove_cv_t<F>, ItemSink>)
    ItemSink(F& f) noexcept  // NOLINT(google-explicit-constructor): a callable reference
        : object_(&f), call_([](void* o, const TKVTDataItemHeader& h) -> std::byte* {
            return (*static_cast<F*>(o))(h);
          }) {}
    std::byte* operator()(const TKVTDataItemHeader& h) const { return call_(object_, h); }

   private:
    void* object_;  // borrowed
    std::byte* (*call_)(void*, const TKVTDataItemHeader&);
  };

  // The value page read last within one record's unpacking, held so that
  // the next item of the same page costs no second get.
  struct ItemPageHold;

  // --- value items (KVTDiskRecordManager_items.cpp) ---
  // Hold, when given, keeps the shared item page read for the caller's
  // next read (REQUIRES: nothing changes the table between the two).
  void read_item(std::int32_t SessionID, const TKVTRecordID& RecordID, bool IsVarchar,
                 TKVTDataItemHeader& Header, const ItemSink& sink, ItemPageHold* Hold = nullptr);
  // Finds item ItemNo in a shared item page: its offset and map entry.
  // Uses (and on the first read builds) the offset index kept with a
  // committed page object that owns its buffer; else searches the map
  // once with the checks of walk_item_map. Raises 10549 when the page has
  // no such item.
  // Index, when given, is the page's offset index the caller keeps for
  // the page at the current read epoch: used when set, else set to the one
  // found or built (left empty when the page keeps none).
  void find_item(const HeldPage& page, std::uint16_t ItemNo, std::int32_t SessionID,
                 std::int64_t& Offset, TKVTDataItem& Entry,
                 std::shared_ptr<const ItemOffsetIndex>* Index = nullptr);
  // The offset index of a shared item page's map (see ItemOffsetIndex).
  std::shared_ptr<ItemOffsetIndex> index_item_map(const HeldPage& page) const;
  // The offset index of committed shared value page `page` at read epoch
  // Epoch: the one kept with the page object for that epoch, else one
  // built here and kept with it while no change came in between.
  std::shared_ptr<const ItemOffsetIndex> page_item_index(const HeldPage& page,
                                                         std::uint64_t Epoch) const;
  TKVTRecordID write_item(std::int32_t SessionID, bool IsVarchar, const TKVTDataItemHeader& Header,
                          const std::byte* Bytes);
  void delete_item(std::int32_t SessionID, const TKVTRecordID& RecordID, const TKVTFieldDef& Field);
  // The page's item map into `map`, checked against the page; ErrorCode
  // for a count of 0 or one the page cannot hold.
  void read_item_map(const HeldPage& page, std::int32_t ErrorCode,
                     std::vector<TKVTDataItem>& map) const;
  // Walks the page's item map in order with read_item_map's checks, each
  // entry checked before `visit(entry, its map index, offset of its item)`
  // sees it; a visit that returns true ends the walk (the entries after it
  // are not looked at).
  template <typename Visit>
  void walk_item_map(const HeldPage& page, std::int32_t ErrorCode, Visit&& visit) const;
  void write_item_map(const HeldPage& page, const std::vector<TKVTDataItem>& map) const;
  // Raises 10248 (first page) / 10247 (next page) for a page number outside
  // the store.
  // The bound is the file's page count as read last while the cache's read
  // epoch stays (every page added or freed moves it); a number at or past
  // it is checked once more against a fresh count before it is refused.
  void check_page_no(std::int32_t PageNo, std::int32_t ErrorCode);
  void pack(std::byte* RecordBuffer, std::int32_t SessionID);
  // The stored row in the disk record buffer into RecordBuffer; the text of
  // a varchar field whose SkipValues flag is set stays unread and its slot
  // is marked so (unread_slots.h); a fixed-width field whose flag is set is
  // not copied (its slot keeps what it held, marked unread in the
  // address-sanitized build). SkipValues may be null (read all).
  void unpack(std::byte* RecordBuffer, std::int32_t SessionID, const std::uint8_t* SkipValues);
  // Copies the text of varchar field f of the row in DiskRecordBuffer into
  // Slot when the kept value page holds it and it passes unpack_varchar's
  // checks; false (nothing written) sends the read to unpack_varchar.
  bool copy_kept_text(std::byte* Slot, const TKVTFieldDef& f, std::int32_t SessionID);
  // The text of item Item (its header first; ItemSize its map size) into
  // Slot of varchar field f when it passes unpack_varchar's checks; false
  // (nothing written) otherwise.
  static bool copy_text_item(std::byte* Slot, const TKVTFieldDef& f, const std::byte* Item,
                             std::uint16_t ItemSize) noexcept;
  // Copies the text of item ItemNo of committed shared item page Page into
  // Slot of varchar field f, found by one search of the page's item map,
  // when the map's checks and unpack_varchar's pass; false (nothing
  // written) otherwise.
  bool copy_found_text(const HeldPage& Page, std::byte* Slot, const TKVTFieldDef& f,
                       std::uint16_t ItemNo) const;
  // Gets the value page of the text of varchar field f of the row in
  // DiskRecordBuffer and copies the text into Slot as copy_kept_text does;
  // true when it did. A page read a second time in a row (at the same read
  // epoch) is kept as the value page read last, with its offset index, so
  // that copy_kept_text serves the next texts of a walk from it; a page
  // met once is searched in its map and held in Hold for the row's next
  // texts. A page it cannot keep (one the session changed, a chain, any
  // other kind) goes into Hold for unpack_varchar, which reads it with its
  // checks; a failed get or page number leaves Hold empty and raises
  // nothing (unpack_varchar gets the page again and raises what it finds).
  bool keep_text_page(std::byte* Slot, const TKVTFieldDef& f, std::int32_t SessionID,
                      ItemPageHold& Hold);
  void unpack_varchar(std::byte* RecordBuffer, std::int32_t FieldNo, const TKVTFieldDef& Field,
                      std::int32_t SessionID, ItemPageHold& Hold);
  // How unpack brings in one field, worked out once from the definitions,
  // which stay as they are for the record manager's life (the table makes a
  // new one when they change).
  struct FieldCopy {
    // kFixed8 / kFixed4: fixed fields of those widths, copied as one move.
    // kUnreadVarchar / kUnreadFixed: fields a SkipValues set leaves unread
    // (read_copies).
    enum Kind : std::uint8_t {
      kFixed, kFixed8, kFixed4, kVarchar, kBlob, kBadSize, kUnreadVarchar, kUnreadFixed
    };
    const TKVTFieldDef* def = nullptr;
    std::int32_t field_no = 0;
    Kind kind = kFixed;
    std::uint8_t null_mask = 0;  // the field's bit in byte null_byte of the NULL bitmap
    std::int32_t null_byte = 0;
    std::int32_t memory_offset = 0;
    std::int32_t disk_offset = 0;
    std::int32_t size = 0;  // bytes copied (fixed, BLOB), the slot (varchar)
  };
  const std::vector<FieldCopy>& field_copies(const TKVTFieldDefs& Defs) {
    if (field_copies_of_ == &Defs && field_copies_count_ == Defs.Count()) return field_copies_;
    return make_field_copies(Defs);
  }
  const std::vector<FieldCopy>& make_field_copies(const TKVTFieldDefs& Defs);
  // The copies of a read that SkipValues restricts: the flagged varchars as
  // kUnreadVarchar, the flagged fixed-width fields left out (kUnreadFixed in
  // the address-sanitized build, which marks their slots). Kept until the
  // flags or the definitions differ.
  const std::vector<FieldCopy>& read_copies(const TKVTFieldDefs& Defs,
                                            const std::uint8_t* SkipValues);
  // unpack with the copies worked out, from the stored row at Row (the
  // disk record buffer whenever a copy is a kVarchar: its text is read
  // through the item address there).
  // Copy c of Row into RecordBuffer when it is one of the kinds that read
  // nothing but the row (fixed-width values, unread marks); false for the
  // other kinds, which unpack_copies makes itself.
  static bool copy_plain(const FieldCopy& c, bool null, std::byte* RecordBuffer,
                         const std::byte* Row) noexcept;
  // True when Copies read nothing but the row (no text, no BLOB address,
  // no size that raises): unpack_plain_copies then makes them.
  static bool plain_copies(const std::vector<FieldCopy>& Copies) noexcept;
  // Copies plain_copies accepts, grouped by what they do, so that a walk
  // unpacks a row without a jump per field: the NULL bitmap and the
  // fixed-width values that lie at the same place in the row and the
  // record buffer as one move (the leading fields before any text, with
  // the unread fixed-width ones between them, which take the row's value),
  // the other 4- and 8-byte values as plain moves, the unread texts, and
  // the other kinds (copy_plain). A NULL field in the leading move takes
  // the row's bytes, as a row read in full does.
  struct PlainUnpack {
    std::int32_t leading = 0;  // bytes moved from the row's start
    struct Move {
      std::int32_t memory_offset = 0;
      std::int32_t disk_offset = 0;
      std::int32_t null_byte = 0;
      std::uint8_t null_mask = 0;
    };
    std::vector<Move> fixed4;
    std::vector<Move> fixed8;
    std::vector<FieldCopy> unread_texts;
    std::vector<FieldCopy> other;
  };
  // The grouping of Copies. REQUIRES: plain_copies(Copies).
  PlainUnpack plain_unpack(const std::vector<FieldCopy>& Copies) const;
  // unpack_copies for the copies Plan groups.
  static void unpack_plain(std::byte* RecordBuffer, const PlainUnpack& Plan,
                           const std::byte* Row) noexcept;
  void unpack_copies(std::byte* RecordBuffer, std::int32_t SessionID,
                     const std::vector<FieldCopy>& Copies, const std::byte* Row);
  // Deletes the items of the stored row now in the disk record buffer:
  // every varchar, and the BLOBs (all of them, or only those RecordBuffer
  // marks modified).
  void delete_row_items(std::int32_t SessionID, const std::byte* ModifiedFrom);

  // --- rows (KVTDiskRecordManager.cpp) ---
  // Reads the stored row into Dest (DiskRecordBufferSize bytes). Held, when
  // given and holding the row's page (small rows), is read instead of
  // getting the page again.
  void read_row(std::int32_t SessionID, const TKVTRecordID& RecordID, std::byte* Dest,
                const HeldPage* Held = nullptr);
  void write_row(std::int32_t SessionID, const TKVTRecordID& RecordID);
  // Reads the row into RecordBuffer (texts as unpack with SkipValues);
  // RowPage as read_row's Held, given back once the stored row is copied
  // (before its value items are read).
  void read_record(std::int32_t SessionID, const TKVTRecordID& RecordID, std::byte* RecordBuffer,
                   HeldPage& RowPage, const std::uint8_t* SkipValues);
  // read_record for a row that step found in the walk's page (scan_).
  void read_scan_record(std::int32_t SessionID, const TKVTRecordID& RecordID,
                        std::byte* RecordBuffer, const std::uint8_t* SkipValues);
  bool has_values() const noexcept;
  // Lowest / highest used slot of a row page at or above / below `from`;
  // -1 when none.
  std::int32_t used_slot(const std::byte* data, std::int32_t from, bool upward) const noexcept;
  // One move of the walk; on grrOK RowPage holds the row page of the new
  // position when the step read it (small rows), else it is left empty;
  // or, when the step found the row in the walk's page (scan_), RowPage is
  // empty and *FromScan is set: the row is read from scan_.page.
  // Kept as current_row's (grmCurrent; the other moves keep their pages).
  TKVTGetRecordResult step(TKVTNavigationInfo& Info, HeldPage& RowPage, bool& FromScan,
                           bool Kept = true);
  // grmCurrent: grrOK with the row's page in RowPage (small rows) when the
  // row is there (or FromScan as step's), else grrError. Kept: the page is
  // got through row_reads_ (get_row_page), else straight from the table.
  TKVTGetRecordResult current_row(const TKVTNavigationInfo& Info, HeldPage& RowPage,
                                  bool& FromScan, bool Kept = true);
  // GetRecordBuffer with step's Kept.
  void get_record(TKVTNavigationInfo& NavigationInfo, bool Kept);
  // The walk's page when it is the current row page PageNo of the session
  // at the table's state and the read epoch has not moved since it was
  // kept; else null.
  const TKVTPage* scan_page(std::int32_t SessionID, std::int32_t PageNo) const noexcept;
  // Keeps Page (a row page the table's map lists, got at read epoch Epoch)
  // as the walk's page when its bytes cannot change while the epoch stays
  // (a committed shared page owning its buffer); else lets go of the one
  // kept.
  void keep_scan_page(const HeldPage& Page, std::int32_t SessionID, std::uint64_t Epoch) noexcept;
  // Lets go of the walk's row and value pages.
  void drop_scan_pages() noexcept;
  // Gets row page PageNo for reading, kept among row_reads_ when Kept;
  // kErrTablePageInvalidType when its
  // header is not a row page's (stores whose pages carry one).
  // Slot, when not -1, is the row to be read next: its bytes are asked of
  // memory while the page header is checked.
  HeldPage get_row_page(std::int32_t SessionID, std::int32_t PageNo, bool Kept = true,
                        std::int32_t Slot = -1);
  // Raises 10519 / 10518 for the row at (PageNo, Slot) that navigation
  // cannot load.
  [[noreturn]] void raise_navigation_error(std::int32_t SessionID, std::int32_t PageNo,
                                           std::int32_t Slot) const;
  // Raises `code` with the "record is deleted"-family text of a bad row.
  [[noreturn]] void raise_row_error(std::int32_t code, std::int64_t Offset, std::int64_t Size,
                                    std::int32_t PageNo, std::int32_t NextPageNo) const;
  [[noreturn]] void raise_count_error(std::int32_t code, std::int32_t PageRecordCount) const;
  std::int64_t total_page_count();

  EngineBuffer DiskRecordBuffer;
  std::unique_ptr<TKVTTablePageMapsManager> FTablePageMapsManager;
  TKVTStorageTable* const TableData;  // borrowed
  // What a row page read last was found to be: listed by the table's page
  // map as a row page with rows (so a step on it need not ask the map).
  struct RowPageNote {
    bool listed = false;
  };
  PageReadHolds<2, RowPageNote> row_reads_{TableData};    // row pages read last
  // The row page a walk in physical order stands on, kept with one
  // reference (never a pin) between steps. While the read epoch stays the
  // one read before the page was got, the page is the one a get would give
  // and its bytes and the map's listing of it are as they were (see
  // page_read_holds.h): the next step reads it without asking the cache.
  struct ScanPage {
    TKVTPage* page = nullptr;  // one reference
    std::int32_t session = -1;
    std::uint32_t state = 0;
    std::uint64_t epoch = 0;
  };
  ScanPage scan_;
  // The same for the shared value page texts were read from last, with
  // the page's offset index once a read found it (so the next item of the
  // page is found without asking the page object, whose copy sits behind
  // a lock).
  struct ScanItemPage {
    TKVTPage* page = nullptr;  // one reference
    std::int32_t session = -1;
    std::uint32_t state = 0;
    TKVTDBStateType state_type{};
    std::uint64_t epoch = 0;
    std::shared_ptr<const ItemOffsetIndex> index;  // null until a read found it
  };
  ScanItemPage scan_item_;
  // The value page whose text keep_text_page found last without keeping
  // the page: its number and the session, table state and read epoch it
  // was got for. A second read of it keeps it (see keep_text_page).
  struct ItemPageMet {
    std::int32_t page_no = -1;
    std::int32_t session = -1;
    std::uint32_t state = 0;
    std::uint64_t epoch = 0;
    bool operator==(const ItemPageMet&) const = default;
  };
  ItemPageMet item_page_met_;
  // The kept value page when it is page PageNo as the session would get it
  // now (see scan_page), Epoch being the read epoch just read; else null.
  TKVTPage* scan_item_page(std::int32_t SessionID, std::int32_t PageNo, TKVTDBStateType StateType,
                           std::uint32_t State, std::uint64_t Epoch) const noexcept;
  void keep_scan_item_page(const HeldPage& Page, std::int32_t SessionID, TKVTDBStateType StateType,
                           std::uint32_t State, std::uint64_t Epoch) noexcept;
  // The bytes of item RecordID (its header first) and its map size when
  // the kept value page serves the read and the offset index kept with it
  // lists the item; null otherwise (read_item's other ways find it, with
  // their checks). Epoch and State as for scan_item_page.
  const std::byte* kept_item(std::int32_t SessionID, const TKVTRecordID& RecordID,
                             TKVTDBStateType StateType, std::uint32_t State, std::uint64_t Epoch,
                             std::uint16_t& ItemSize) const noexcept;
  // Value pages ReadDataItem read last. A row's texts go through scan_item_
  // instead: a walk finds its next texts there without a lock, and a
  // random read seldom finds its page among a few kept ones.
  PageReadHolds<2> item_reads_{TableData};
  std::vector<FieldCopy> field_copies_;
  const TKVTFieldDefs* field_copies_of_ = nullptr;  // the definitions they follow
  std::int32_t field_copies_count_ = -1;             // and their count then
  std::vector<FieldCopy> read_copies_;               // see read_copies
  std::vector<std::uint8_t> read_copies_skip_;       // the flags they follow (empty: none)
  std::uint64_t page_count_epoch_ = 0;  // read epoch of page_count_ (0: none)
  std::int64_t page_count_ = 0;
  std::int32_t FDiskRecordBufferSize = 0;
  bool FLargeRows = false;
  std::int32_t FRecordsPerPage = 0;
  std::uint16_t FPageDataSize = 0;
  // Bytes of the store's page header in front of a page's data: where a
  // line of the data lies in the page buffer (PageLineHint).
  std::int32_t page_header_size_ = 0;
  std::int32_t bitmap_shift_ = 0;  // bit width of RecordsPerPage
  EngineBuffer item_buffer_;       // value bytes of reads and writes
  std::int64_t item_buffer_size_ = 0;
  std::vector<TKVTDataItem> item_map_;  // the item map being worked on
  // The shared value page write_item added an item to last, while it stays
  // the session's changed page untouched by anything else (the mark holds,
  // change_set_mark.h; delete_item and Empty let go of it): its item count,
  // the bytes its items take, and its last entry. Kept only while the
  // page's item ids are 0 .. count - 1, so the next item takes id count and
  // goes after the others without the map being read again.
  struct ItemPageTail {
    ChangeSetMark mark;
    std::int32_t count = 0;
    std::int32_t used = 0;
    TKVTDataItem last;
  };
  ItemPageTail item_tail_;
  std::vector<std::uint8_t> ids_used_;  // item ids of a page in use
};

}  // namespace kvt

#pragma once
// KVTTableListFile: the tables list of a disk database (TKVTTableListFile),
// the catalogue of its tables and views: per table its name, comment, a
// random table id, the creation date, the start pages of its metadata,
// most-updated-data and lock files, and the address of its 16-byte state
// record. The catalogue is an internal file (page type 7) named by the
// system directory; the 12-byte tables-list header of the database file
// carries the table count and a change counter that tells every open copy
// of the database when its cached catalogue is stale. State records live in
// raw, never encrypted state pages and are read and written in place. The
// stored layouts are tabled in KVTTableListFile.cpp above the codecs.
//
// Only Load, Save, LoadTableState, SaveTableState and the state-page
// allocation inside CreateTable touch the file; every other operation
// changes the in-memory copy, which the caller saves. Each Save runs in one
// write group of the page manager's journal; a state page that DeleteTable
// frees is given back inside the group of the next Save (after the last
// reference to it is written), never before.
//
// Ownership: borrows the disk page manager (must outlive this object); owns
// its internal file, names, comments and views.
// Thread safety: Load and Save serialise on ThreadSync; every other use
// relies on the caller holding the database's tables-list lock around
// load, change and save. Lock order: the tables-list lock, ThreadSync, then
// the journal's group mutex.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/KVTCriticalSection.h"
#include "engine/foundation/KVTObjectNameArray.h"
#include "engine/foundation/KVTRecordID.h"
#include "engine/foundation/table_info.h"
#include "engine/schema/KVTViewDefs.h"
#include "engine/storage/KVTDiskEngine.h"
#include "engine/storage/KVTInternalFile.h"
#include "engine/storage/KVTPageArray.h"

namespace kvt {

// Native error codes raised by TKVTTableListFile.
inline constexpr std::int32_t kErrTableStateAddress = 11959;
inline constexpr std::int32_t kErrTableListNilPointer = 11857;
inline constexpr std::int32_t kErrInvalidTableCount = 11858;
inline constexpr std::int32_t kErrStatePageNotFound = 11861;
inline constexpr std::int32_t kErrStateSlotBit = 11862;
inline constexpr std::int32_t kErrStateAreaBit = 11863;
inline constexpr std::int32_t kErrInvalidTablesList = 11960;
inline constexpr std::int32_t kErrReadTableItems = 11957;
inline constexpr std::int32_t kErrReadRemovedTableItems = 12338;
inline constexpr std::int32_t kErrSaveTableItems = 11958;
inline constexpr std::int32_t kErrTableAlreadyExists = 30394;
inline constexpr std::int32_t kErrTableDoesNotExist = 40003;
inline constexpr std::int32_t kErrCommentTableMissing = 11964;
inline constexpr std::int32_t kErrDropViewReferenced = 12583;
inline constexpr std::int32_t kErrDeleteTableReferencedByView = 12580;

class TKVTWideStringList;

// Stored sizes of a catalogue item and of a table's state record.
inline constexpr std::int32_t kTableListItemSize = 34;
inline constexpr std::int32_t kTableStateSize = 16;

struct TKVTTableListItem {
  std::uint32_t TableNameCRC = 0;  // CalcNameCRC of the name, case-insensitive
  std::int32_t TableID = 0;        // random, unique in the database, never -1
  TKVTRecordID TableStateAddress;  // state page and byte offset in it
  double CreationDate = 0;         // date-time number
  std::int32_t MetaDataFilePageNo = -1;
  std::int32_t MostUpdatedDataFilePageNo = -1;
  std::int32_t LockFilePageNo = -1;

  friend bool operator==(const TKVTTableListItem&, const TKVTTableListItem&) = default;
};

// The stored forms (kTableListItemSize / kTableStateSize bytes).
void encode_table_list_item(const TKVTTableListItem& Item, std::uint8_t* Out) noexcept;
TKVTTableListItem decode_table_list_item(const std::uint8_t* In) noexcept;
void encode_table_state(const TKVTTableState& State, std::uint8_t* Out) noexcept;
TKVTTableState decode_table_state(const std::uint8_t* In) noexcept;

class TKVTTableListFile {
 public:
  // A draw of a table id candidate (GetNewTableID redraws on -1 and on ids
  // in use).
  using TRandomIDSource = std::function<std::int32_t()>;

  // 11857 for a nil page manager. The internal file is closed until
  // CreateFile or OpenFile, which REQUIRE the page manager's database open.
  explicit TKVTTableListFile(TKVTDiskPageManager* PageManager);
  ~TKVTTableListFile();
  TKVTTableListFile(const TKVTTableListFile&) = delete;
  TKVTTableListFile& operator=(const TKVTTableListFile&) = delete;

  // Creates the empty internal file, zeroes the header (in memory and in
  // the file) and returns the start page for the system directory.
  std::int32_t CreateFile();
  // Opens the internal file at StartPageNo (10698 below 3); the next Load
  // reads it.
  void OpenFile(std::int32_t StartPageNo);

  // Brings the in-memory catalogue up to date: reads the file when it was
  // never loaded (NotLoaded) or the header's State moved. Throws the
  // internal file's errors, 11955 / 11956 for a damaged name array, 11957 /
  // 12338 for items past the content's end, 11959 for an item whose state
  // address cannot be (outside the file, not on a record boundary, or a
  // slot that another item holds). A failed load leaves the in-memory copy
  // as it was.
  void Load();
  // Writes the catalogue and the header (State + 1) in one write group, then
  // gives back the state pages freed since the last save. 11958 for a short
  // write. A failed save leaves the in-memory copy and the file as they
  // were; the caller then sets NotLoaded.
  void Save();

  // The table (views excluded) by name; False when absent. Overloads also
  // return its comment or its index in the catalogue.
  bool GetTableItemIfExists(std::uint32_t TableNameCRC, std::u16string_view TableName,
                            TKVTTableListItem& TableItem) const;
  bool GetTableItemIfExists(std::uint32_t TableNameCRC, std::u16string_view TableName,
                            TKVTTableListItem& TableItem, std::u16string& Comment) const;
  bool GetTableItemIfExists(std::uint32_t TableNameCRC, std::u16string_view TableName,
                            TKVTTableListItem& TableItem, std::int32_t& ItemIndex) const;
  // Replaces item and comment; an index outside the catalogue is ignored.
  void UpdateTableItem(std::int32_t ItemIndex, const TKVTTableListItem& TableItem,
                       std::u16string_view Comment);

  // Adds a table: 30394 when a table or view of that name (any letter case)
  // exists. Allocates the state slot into TableItem.TableStateAddress (a new
  // state page is zero-filled in its own write group). TableState is not
  // written here: the caller writes it with SaveTableState.
  void CreateTable(TKVTTableListItem& TableItem, const TKVTTableState& TableState,
                   std::u16string_view TableName, std::u16string_view Comment);
  // Removes a table (40003 when missing) and frees its state slot; a state
  // page left without slots is given back at the next Save.
  void DeleteTable(std::uint32_t TableNameCRC, std::u16string_view TableName);
  // 40003 when OldTableName is missing; the caller makes sure the new name
  // is free.
  void RenameTable(std::u16string_view OldTableName, std::u16string_view NewTableName);

  // Appends the table names in catalogue order, then the view names.
  void GetTablesList(TKVTWideStringList& List) const;
  // One record per table (its state record read from the file), then one
  // per view; sorted by name when SortByTableName.
  TKVTTableInfoArray GetTablesInfo(bool SortByTableName);
  // A random id other than -1 that no table has.
  std::int32_t GetNewTableID();

  // The table's 16-byte state record, read or written in place (never
  // encrypted). 11959 for an address outside the state pages' records.
  TKVTTableState LoadTableState(const TKVTTableListItem& TableItem);
  void SaveTableState(const TKVTTableListItem& TableItem, const TKVTTableState& TableState);

  // The table's comment, else the view's, else empty.
  std::u16string GetTableComment(std::u16string_view TableName) const;
  // The table's comment, else the view's; 11964 when neither exists.
  void SetTableComment(std::u16string_view TableName, std::u16string_view Comment);

  // Names ViewDef ViewName, stamps its CreationDate with now and keeps it.
  void CreateView(std::u16string_view ViewName, std::unique_ptr<TKVTViewDef> ViewDef);
  // A copy the caller owns, or nullptr.
  std::unique_ptr<TKVTViewDef> FindView(std::u16string_view ViewName) const;
  bool ViewExists(std::u16string_view ViewName) const;
  // With Cascade first drops every view that reads ViewName; without, 12583
  // when such a view exists (nothing dropped). Then drops the view if
  // present.
  void DropView(std::u16string_view ViewName, bool Cascade);
  // The same for the views that read a table (12580); only views go.
  void DeleteViewsByTable(std::u16string_view TableName, bool Cascade);
  // True for a table or a view of that name.
  bool TableExists(std::u16string_view TableName) const;

  // Catalogue state.
  const TKVTTLHeader& Header() const noexcept { return FHeader; }
  std::uint32_t State() const noexcept { return FState; }
  bool NotLoaded() const noexcept { return FNotLoaded; }
  // Callers set it after a failed load or save so the next Load rereads.
  void SetNotLoaded(bool Value) noexcept { FNotLoaded = Value; }
  const std::vector<TKVTTableListItem>& TableList() const noexcept { return FTableList; }
  const TKVTObjectNameArray& Names() const noexcept { return *FNames; }
  const TKVTObjectNameArray& Comments() const noexcept { return *FComments; }
  const TKVTViewDefs& Views() const noexcept { return *FViews; }
  const TKVTPageArray& StatePages() const noexcept { return FStatePages; }
  std::uint16_t StatesPerPage() const noexcept { return FStatesPerPage; }
  std::uint16_t StateMapBytesPerPage() const noexcept { return FStateMapBytesPerPage; }
  // State pages freed by DeleteTable and not yet given back (next Save).
  const std::vector<std::int32_t>& PendingFreeStatePages() const noexcept {
    return pending_free_pages_;
  }
  TKVTInternalDBFile* Handle() noexcept { return FHandle.get(); }

  // Replaces the source of GetNewTableID's draws (tests make it
  // predictable); an empty function restores the engine's random ids.
  void SetRandomIDSource(TRandomIDSource Source);

 private:
  // The catalogue parts as Load builds them before they replace the
  // in-memory copy.
  struct Loaded;

  std::int32_t FindTable(std::uint32_t CRC, std::u16string_view Name, bool IncludeViews) const;
  std::int32_t find_view(std::u16string_view Name) const;
  void read_catalogue(Loaded& Out, const TKVTTLHeader& Header);
  void rebuild_state_map(Loaded& L) const;
  TKVTRecordID allocate_state_slot();
  void free_state_slot(const TKVTRecordID& Address);
  std::int64_t state_offset_checked(const TKVTRecordID& Address) const;
  bool map_bit(std::int64_t Bit) const noexcept;
  void set_map_bit(std::int64_t Bit, bool Value) noexcept;
  void append_map_area();
  void take_page_size();

  TKVTDiskPageManager* const PageManager;  // borrowed
  std::unique_ptr<TKVTInternalDBFile> FHandle;
  TKVTReadWriteThreadSyncBySingleCriticalSection FThreadSync;
  TKVTTLHeader FHeader;
  std::vector<TKVTTableListItem> FTableList;
  std::uint32_t FState = 0;
  bool FNotLoaded = true;
  // Set from the page size by CreateFile and OpenFile.
  std::uint16_t FStatesPerPage = 0;
  std::uint16_t FStateMapBytesPerPage = 0;
  TKVTPageArray FStatePages;
  // Bit j of page k's area (k * FStateMapBytesPerPage bytes in) is slot j
  // of state page k; the bits from FStatesPerPage to the end of each area
  // are padding and always set, so every search and emptiness test works
  // on the same per-page width.
  std::vector<std::uint8_t> FStateMap;
  std::unique_ptr<TKVTObjectNameArray> FNames;
  std::unique_ptr<TKVTObjectNameArray> FComments;
  std::unique_ptr<TKVTViewDefs> FViews;
  std::vector<std::int32_t> pending_free_pages_;
  TRandomIDSource random_id_;
};

}  // namespace kvt

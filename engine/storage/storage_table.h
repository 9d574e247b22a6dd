#pragma once
// storage_table: what the storage structures of one table (its page map,
// its record manager, its B-tree indexes) need of the table that owns them.
// The disk table data of the tables layer implements it; the page
// operations forward unchanged to the table's page cache (KVTCache.h),
// whose errors pass through.
//
// Every page handed out by GetPage or AddPage (without DoNotUse) is held
// until PutPage, also when the caller fails. The State passed with every
// page call is the table's current TableState().
//
// Ownership: the table owns the structures that borrow it; it outlives
// them. Thread safety: the table's own locks let one operation at a time
// reach these calls.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/storage/KVTPage.h"

namespace kvt {

class TKVTBaseRecordManager;
class TKVTFieldDefs;
class TKVTFieldDef;
class TKVTPageArray;
class TKVTPageManager;

class TKVTStorageTable {
 public:
  virtual ~TKVTStorageTable() = default;

  // --- identity and settings ---
  // Stored as ObjectID in the header of every page the table owns.
  virtual std::int32_t TableID() const = 0;
  virtual const std::u16string& TableName() const = 0;
  // The table's data state counter, passed as State with every page call.
  virtual std::uint32_t TableState() const = 0;
  virtual const TKVTFieldDefs& FieldDefs() const = 0;
  // The database's page store (page sizes; the disk store's page count).
  virtual TKVTPageManager* PageManager() const = 0;
  // How many table-PFS pages a search for free room may read.
  virtual std::int32_t RandomSearchRetryCount() const = 0;
  // The table's rows (null until the definitions are loaded).
  virtual TKVTBaseRecordManager* RecordManager() const = 0;

  // --- page operations of the table's cache ---
  virtual TKVTPage* GetPage(std::int32_t SessionID, std::int32_t PageNo, TKVTDBStateType StateType,
                            std::uint32_t State, bool ReadPage, bool UpdatePage, bool MakeCopy) = 0;
  virtual void PutPage(TKVTPage* Page) = 0;
  // PutPage for a page the caller keeps a reference of between its uses
  // (search_page_holds.h): the give-back need not stamp the page's use
  // time on the engine clock, which the keeper does when it lets go.
  virtual void PutKeptPage(TKVTPage* Page) { PutPage(Page); }
  // A new page, marked updated for the session; DoNotUse leaves it unheld.
  virtual TKVTPage* AddPage(std::int32_t SessionID, TKVTDBStateType StateType, std::uint32_t State,
                            bool DoNotUse) = 0;
  virtual void AddPages(TKVTPageArray& Pages, std::int32_t NumPagesToAdd, bool ConsecutiveOrder,
                        std::int32_t SessionID, TKVTDBStateType StateType, std::uint32_t State,
                        bool DoNotUse) = 0;
  virtual void RemovePage(std::int32_t SessionID, std::int32_t PageNo, TKVTDBStateType StateType,
                          std::uint32_t State) = 0;
  // Frees the last NumPagesFromEnd pages of Pages (all when 0).
  virtual void RemovePages(const TKVTPageArray& Pages, std::int32_t SessionID,
                           TKVTDBStateType StateType, std::uint32_t State,
                           std::int32_t NumPagesFromEnd) = 0;
  virtual void UpdatePage(std::int32_t SessionID, TKVTPage* Page, TKVTDBStateType StateType,
                          std::uint32_t State, bool MakeCopy) = 0;
  // The page cache's read epoch (TKVTCache::ReadEpoch): while it stays the
  // same, a page object got for reading is still the one a new get would
  // hand out. 0 when the table offers none (every read gets its page anew).
  virtual std::uint64_t PageReadEpoch() const { return 0; }
};

}  // namespace kvt

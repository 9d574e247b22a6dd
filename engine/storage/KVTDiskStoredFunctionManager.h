#pragma once
// KVTDiskStoredFunctionManager: the stored-function catalogue of a disk
// database made persistent (TKVTDiskStoredFunctionManager). The catalogue
// lives in an internal file of page type 17 (its content is the
// catalogue's saved form without the 8-byte header; empty with no
// function) and in the 8-byte stored-functions header of the database
// file, whose State tells other open copies of the database to reload.
//
// Design: the in-memory catalogue (parsing, executing, listing, exporting
// functions) belongs to the SQL layer, which sits above this one. So this
// class derives from the catalogue base, OWNS an injected concrete
// catalogue made by the layer above, and forwards every virtual operation
// to it, wrapped in the persistence steps: reading operations refresh from
// the file first; changes run as a locked refresh - change - write. This
// object's Header and the catalogue's are kept in step: the file's header
// is handed to the catalogue before it loads or changes, and taken back
// after every change.
//
// Ownership: borrows the disk page manager and the database data; owns the
// catalogue and the internal file.
// Thread safety: threads are serialised by the catalogue's own lock
// (Lock / Unlock) and, around changes, by the stored-functions lock byte.
// Lock order: the lock byte, then the journal's group mutex (WriteCatalogue
// runs in one write group).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/schema/KVTStoredFunctionManager.h"
#include "engine/storage/KVTInternalFile.h"

namespace kvt {

// Native error codes raised by TKVTDiskStoredFunctionManager. Refresh's
// lock failure shares its number with kErrFreePageCountLock.
inline constexpr std::int32_t kErrStoredFunctionManagerNil = 12305;
inline constexpr std::int32_t kErrCreateStoredFunctionChange = 12301;
inline constexpr std::int32_t kErrDropStoredFunctionChange = 12302;
inline constexpr std::int32_t kErrAlterStoredFunctionChange = 12303;
inline constexpr std::int32_t kErrRenameStoredFunctionChange = 12304;

class TKVTDiskStoredFunctionManager final : public TKVTStoredFunctionManager {
 public:
  // With bCreate: creates the empty file and writes the zero header in one
  // write group, returns the file's first page in StartPageNo; the catalogue
  // counts as loaded. Otherwise opens the file at StartPageNo (10698 below
  // 3); the first use loads it. 12305 for a nil page manager or catalogue.
  TKVTDiskStoredFunctionManager(TKVTDatabaseData* DatabaseData, TKVTDiskPageManager* PageManager,
                                std::unique_ptr<TKVTStoredFunctionManager> Catalogue, bool bCreate,
                                std::int32_t& StartPageNo);
  ~TKVTDiskStoredFunctionManager() override;

  // Brings the catalogue up to date: reads the header; when the catalogue
  // was never loaded or the header's State moved, loads the file (or, when
  // the header counts no function, empties the catalogue without reading
  // the file). LockCatalogue takes the catalogue's write lock around it,
  // LockFile the stored-functions lock byte (12300 when refused). A failure
  // sets NotLoaded and passes on; so does a failure of the catalogue's
  // Unlock after a refresh that went well (NotLoaded stays false then).
  void Refresh(bool LockFile, bool LockCatalogue);
  // Writes the header and the catalogue (the file emptied when Count <= 0)
  // in one write group. A failure sets NotLoaded and passes on.
  void WriteCatalogue();

  // --- the catalogue's operations -----------------------------------------
  // Lock, Unlock: the catalogue's own lock.
  // Changes (InternalCreate/Drop/Alter/AlterRename): lock byte (12301 ..
  // 12304 when refused), Refresh, the catalogue's change, WriteCatalogue,
  // lock byte released. Load, Save: the catalogue's, with this Header.
  // ExecuteStoredFunction, GetStoredFunctionByName, ParseStoredFunctionParams:
  // Refresh only while NotLoaded. FindStoredFunction, GetStoredFunctions,
  // ExportStoredFunctionsToSQL: Refresh every time. ParseDefinitionText,
  // ParseStoredFunction (parsing only): forwarded without refresh or lock.
  KVT_STORED_FUNCTION_MANAGER_OVERRIDES;

  bool NotLoaded() const noexcept { return FNotLoaded; }
  std::uint32_t State() const noexcept { return FState; }
  TKVTInternalDBFile* Handle() noexcept { return FHandle.get(); }
  TKVTStoredFunctionManager& Catalogue() noexcept { return *FCatalogue; }

 private:
  template <typename Change>
  void change(std::int32_t LockCode, bool IsCreate, Change&& DoChange);
  void lock_byte(std::int32_t Code);

  TKVTDiskPageManager* const PageManager;  // borrowed
  std::unique_ptr<TKVTStoredFunctionManager> FCatalogue;
  std::unique_ptr<TKVTInternalDBFile> FHandle;
  bool FNotLoaded = true;
  std::uint32_t FState = 0;  // the header State of the loaded catalogue
};

}  // namespace kvt

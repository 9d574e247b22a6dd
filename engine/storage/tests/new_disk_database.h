#pragma once
// A new disk database as the disk database data creates it (system
// directory, active sessions, tables list, stored functions), for tests and
// tools that lay tables out by hand over the storage layer. Sync is off.
// Header only: used by the storage tests and by the fuzz seed builder.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/storage/KVTDiskEngine.h"
#include "engine/storage/KVTDiskStoredFunctionManager.h"
#include "engine/storage/KVTSessionsFile.h"
#include "engine/storage/KVTTableListFile.h"
#include "engine/storage/system_directory.h"
#include "engine/storage/tests/fake_stored_function_catalogue.h"

namespace kvt::test {

inline std::unique_ptr<TKVTDiskPageManager> new_disk_database(const std::string& path,
                                                              std::uint16_t page_size,
                                                              std::int32_t extent_pages) {
  auto pm = std::make_unique<TKVTDiskPageManager>(TKVTLockParams{});
  pm->SetSyncMode(SyncMode::Off);
  pm->CreateAndOpenDatabase(path, {}, 2, page_size, extent_pages, true);
  TKVTSystemDirectory directory(pm.get());
  directory.CreateDirectory();
  TKVTActiveSessionFile sessions(pm.get(), TKVTLockParams{});
  const std::int32_t sessions_page = sessions.CreateFile(2);
  TKVTTableListFile tables(pm.get());
  const std::int32_t tables_page = tables.CreateFile();
  std::int32_t functions_page = -1;
  TKVTDiskStoredFunctionManager functions(nullptr, pm.get(),
                                          std::make_unique<FakeStoredFunctionCatalogue>(), true,
                                          functions_page);
  directory.CreateFile(dbftActiveSessionsList, sessions_page);
  directory.CreateFile(dbftTablesList, tables_page);
  directory.CreateFile(dbftStoredFunctionManager, functions_page);
  directory.SaveDirectory();
  return pm;
}

// The first page of the database's tables list.
inline std::int32_t tables_list_page(TKVTDiskPageManager& pm) {
  TKVTSystemDirectory directory(&pm);
  directory.LoadDirectory();
  return directory.GetFileFirstPageNo(dbftTablesList);
}

}  // namespace kvt::test

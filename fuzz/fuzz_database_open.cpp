// Opens arbitrary bytes as a database file: the header search (plain file
// or database behind other bytes), header and free-space-header checks,
// page reads, and, for small databases, one allocation and release through
// the free-space maps in a read-write open (write groups through the
// journal); the loaders of internal files (the system directory, whole
// files read with decompression, direct-access files such as the
// active-sessions file), the tables list that the system directory names
// with each table's state record and lock file. Every input must end in
// success or in an engine exception; nothing may crash, read outside a
// buffer or hang. The file and its journal live in memory
// (memory_database_file.h).
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <string>
#include <vector>

#include "engine/foundation/KVTExcept.h"
#include "engine/storage/KVTDiskEngine.h"
#include "engine/storage/KVTInternalFile.h"
#include "engine/storage/KVTSessionsFile.h"
#include "engine/storage/KVTTableListFile.h"
#include "engine/storage/KVTTableLockFile.h"
#include "engine/storage/system_directory.h"
#include "fuzz/memory_database_file.h"

namespace {

// The read-write open runs on databases whose pages and head area are
// small: its work grows with them (the file is set to its page count, the
// head area is one journal block) while its paths do not.
constexpr std::int64_t kMaxWritableFileBytes = 1 << 20;
constexpr std::int64_t kMaxWritableHeadBytes = 64 << 10;

// The tables list at start_page, then for its first tables the state
// record and the lock file.
void load_tables_list(kvt::TKVTDiskPageManager& pm, std::int32_t start_page) {
  using namespace kvt;
  TKVTTableListFile list(&pm);
  list.OpenFile(start_page);
  list.Load();
  const auto& items = list.TableList();
  for (std::size_t i = 0; i < items.size() && i < 16; ++i) {
    try {
      list.LoadTableState(items[i]);
    } catch (const Exception&) {
    }
    try {
      TKVTTableLockFile lock_file(&pm, nullptr, items[i].TableID, 0);
      lock_file.OpenFile(items[i].LockFilePageNo);
    } catch (const Exception&) {
    }
  }
}

// The system directory and the files it names, then every page below 16
// read as an internal file whole (compressed allowed) and in direct access.
void load_internal_files(kvt::TKVTDiskPageManager& pm, std::int32_t total) {
  using namespace kvt;
  try {
    TKVTSystemDirectory directory(&pm);
    directory.LoadDirectory();
    try {
      load_tables_list(pm, directory.GetFileFirstPageNo(dbftTablesList));
    } catch (const Exception&) {
    }
    TKVTActiveSessionFile sessions(&pm, TKVTLockParams{});
    sessions.OpenFile(directory.GetFileFirstPageNo(dbftActiveSessionsList));
    sessions.IsAnySessionConnected();
  } catch (const Exception&) {
  }
  for (std::int32_t p = 3; p < total && p < 16; ++p) {
    try {
      TKVTInternalDBFile whole(&pm, PageTypeIDTableList, -1, false, true, nullptr);
      whole.OpenFile(p);
      whole.ReadFile(-1, TKVTDBStateType::dbstNone, 0);
    } catch (const Exception&) {
    }
    try {
      TKVTInternalDBFile direct(&pm, PageTypeIDActiveSessionList, -1, true, false, nullptr);
      direct.OpenFile(p);
      direct.ReadFile(-1, TKVTDBStateType::dbstNone, 0);
      std::vector<std::uint8_t> bytes(std::min<std::uint32_t>(direct.Size(), 1u << 16));
      direct.DirectReadBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()), 0, true);
    } catch (const Exception&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kvt;
  const std::string& path = fuzz::use_as_database_file(data, size);
  bool writable = false;
  try {
    TKVTDiskPageManager pm(TKVTLockParams{});
    bool read_only = true;
    pm.OpenDatabase(path, {}, read_only, true, true);
    const std::int32_t total = pm.GetTotalPageCount();
    std::vector<std::uint8_t> page(pm.PageSize());
    for (std::int32_t p = 0; p < total && p < 8; ++p) {
      try {
        pm.ReadPageImage(p, page.data(), true);
      } catch (const Exception&) {
      }
    }
    load_internal_files(pm, total);
    const std::int64_t head = pm.OffsetToFirstPage() - pm.OffsetToDBHeader();
    const std::int64_t file = pm.OffsetToFirstPage() + std::int64_t{total} * pm.PageSize();
    writable = head <= kMaxWritableHeadBytes && file <= kMaxWritableFileBytes;
  } catch (const Exception&) {
  }
  if (writable) {
    try {
      TKVTDiskPageManager pm(TKVTLockParams{});
      pm.SetSyncMode(SyncMode::Off);
      bool read_only = false;
      pm.OpenDatabase(path, {}, read_only, true, true);
      const std::int32_t p = pm.DirectAddPage();
      pm.DirectRemovePage(p);
    } catch (const Exception&) {
    }
  }
  return 0;
}

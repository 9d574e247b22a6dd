#pragma once
// system_directory: the system directory of a disk database
// (TKVTSystemDirectory), the internal file at page 3 that lists where the
// database-wide internal files (active sessions, tables list, stored
// functions) start. Its entry format is tabled in system_directory.cpp.
//
// Ownership: borrows the disk page manager; owns its internal file.
// Thread safety: one thread at a time (the database data creates and loads
// it while opening, under its own lock).
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/KVTInternalFile.h"

namespace kvt {

// Native error codes raised by the system directory.
inline constexpr std::int32_t kErrCreateSystemDirectory = 30392;
inline constexpr std::int32_t kErrLoadSystemDirectory = 10633;
inline constexpr std::int32_t kErrReadSystemDirectory = 11833;
inline constexpr std::int32_t kErrWriteSystemDirectory = 11834;

// Stored as one byte in a directory entry.
enum TKVTDBFileType : std::uint8_t {
  dbftUnknown = 0,
  dbftTablesList = 1,
  dbftActiveSessionsList = 2,
  dbftStoredFunctionManager = 3,
};

struct TKVTSystemDirectoryListItem {
  std::int32_t FirstPageNo = -1;
  TKVTDBFileType FileID = dbftUnknown;
};

inline constexpr std::int32_t kSystemDirectoryPageNo = 3;

class TKVTSystemDirectory {
 public:
  explicit TKVTSystemDirectory(TKVTDiskPageManager* PageManager);
  ~TKVTSystemDirectory();
  TKVTSystemDirectory(const TKVTSystemDirectory&) = delete;
  TKVTSystemDirectory& operator=(const TKVTSystemDirectory&) = delete;

  // Creates the directory's empty file; it must land on page 3, else 30392.
  void CreateDirectory();
  // Reads the entries from page 3; fewer than 2 raise 10633.
  void LoadDirectory();
  // Stores the entries (11834 for a short write).
  void SaveDirectory();
  // Appends an entry in memory (SaveDirectory stores it).
  void CreateFile(TKVTDBFileType FileType, std::int32_t FirstPageNo);
  // FirstPageNo of the first entry of that type; -1 when none.
  std::int32_t GetFileFirstPageNo(TKVTDBFileType FileType) const;

  const std::vector<TKVTSystemDirectoryListItem>& FileList() const noexcept { return FFileList; }

 private:
  [[maybe_unused]] TKVTDiskPageManager* const LPageManager;  // borrowed
  std::unique_ptr<TKVTInternalDBFile> FHandle;
  std::vector<TKVTSystemDirectoryListItem> FFileList;
};

}  // namespace kvt

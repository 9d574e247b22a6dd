#pragma once
// KVTTableLockFile: a table's lock file (TKVTTableLockFile), a small
// internal file of page type 9 (never encrypted) in which sessions of
// different processes could publish their table locks as byte locks and
// share their wait levels, for a table lock manager in file-server mode.
// Nothing in this system turns file-server mode on (and the file layer's
// byte locks lock nothing), so the file is a placeholder: created
// zero-filled with its table, opened and deleted with it; the file-side
// lock operations are left out. The file's layout is tabled in
// KVTTableLockFile.cpp.
//
// Ownership: borrows the disk page manager and the table cache (may be
// null: direct file access then); owns the internal file.
// Thread safety: one thread at a time (the table data's locks); opening
// reads the file under the internal file's exclusive file lock.
#include <cstdint>
#include <memory>

#include "engine/storage/KVTInternalFile.h"

namespace kvt {

// Native error codes raised by TKVTTableLockFile.
inline constexpr std::int32_t kErrTableLockNilPointer = 10483;
inline constexpr std::int32_t kErrCreateLockFileSessions = 11889;
inline constexpr std::int32_t kErrOpenLockFileSessions = 11890;

class TKVTCache;

// Bytes of a lock file for MaxSessionCount sessions: 14 + 10 x N.
inline constexpr std::int64_t kTableLockFileFixedSize = 14;
inline constexpr std::int64_t kTableLockFileBytesPerSession = 10;

class TKVTTableLockFile {
 public:
  // The internal file (page type 9, ObjectID TableID) on Cache, or in
  // direct file access when Cache is null. MaxWaitTime (the lock manager's
  // longest lock wait in ms) would scale the wait levels of the file-side
  // locks; it is not needed without them.
  TKVTTableLockFile(TKVTDiskPageManager* PageManager, TKVTCache* Cache, std::int32_t TableID,
                    std::uint32_t MaxWaitTime);
  ~TKVTTableLockFile();
  TKVTTableLockFile(const TKVTTableLockFile&) = delete;
  TKVTTableLockFile& operator=(const TKVTTableLockFile&) = delete;

  // A zero-filled file of 14 + 10 x N bytes, N = the database header's
  // MaxSessionCount (11889 when 0), written in one write group; returns its
  // first page.
  std::int32_t CreateFile(std::int32_t SessionID, std::uint32_t State);
  // Opens and reads the file; N from its size (11890 when below one
  // session).
  void OpenFile(std::int32_t StartPageNo);
  // Opens, reads and deletes the file (every page goes back).
  void DeleteFile(std::int32_t StartPageNo, std::int32_t SessionID, std::uint32_t State);
  // 10483 when no file is open.
  std::int32_t GetStartPageNo() const;

  std::int32_t MaxSessionCount() const noexcept { return FMaxSessionCount; }
  std::int32_t LastSessionNo() const noexcept { return FLastSessionNo; }
  TKVTInternalDBFile* Handle() noexcept { return FHandle.get(); }

 private:
  class FileLock;

  TKVTDiskPageManager* const PageManager;  // borrowed
  std::unique_ptr<TKVTInternalDBFile> FHandle;
  std::int32_t FMaxSessionCount = 0;
  std::int32_t FLastSessionNo = -1;
};

}  // namespace kvt

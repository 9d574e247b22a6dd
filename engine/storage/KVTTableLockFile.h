#pragma once
// KVTTableLockFile: a table's lock file (TKVTTableLockFile), a small
// internal file of page type 9 (never encrypted) in which sessions of
// different processes would publish their table locks as byte locks and
// share their wait levels, for a table lock manager in file-server mode.
// Nothing in this system turns file-server mode on, so the file is created
// zero-filled with its table and deleted with it; the lock operations are
// complete but unused. The file layer's byte locks lock nothing: a lock
// byte always counts as free and every byte lock succeeds. The file's
// layout is tabled in KVTTableLockFile.cpp.
//
// Ownership: borrows the disk page manager and the table cache (may be
// null: direct file access then); owns the internal file.
// Thread safety: every operation runs under the internal file's exclusive
// file lock; the table lock manager serialises calls within a process.
#include <cstdint>
#include <memory>

#include "engine/storage/KVTInternalFile.h"
#include "engine/storage/table_lock_types.h"

namespace kvt {

// Native error codes raised by TKVTTableLockFile.
inline constexpr std::int32_t kErrTableLockNilPointer = 10483;
inline constexpr std::int32_t kErrCreateLockFileSessions = 11889;
inline constexpr std::int32_t kErrOpenLockFileSessions = 11890;
inline constexpr std::int32_t kErrLockFileSessionID = 10484;

class TKVTCache;

// The header stored at byte 3 of a lock file.
struct TKVTTableLockFileHeader {
  std::int32_t MinSessionID = 0;  // registered sessions, -1 / -1 = none
  std::int32_t MaxSessionID = 0;
  std::uint8_t IRWMaxWaitLevel = 0;  // highest wait level of a waiting request
  std::uint8_t RWMaxWaitLevel = 0;
  std::uint8_t SMaxWaitLevel = 0;

  friend bool operator==(const TKVTTableLockFileHeader&,
                         const TKVTTableLockFileHeader&) = default;
};

// Bytes of a lock file for MaxSessionCount sessions: 14 + 10 x N.
inline constexpr std::int64_t kTableLockFileFixedSize = 14;
inline constexpr std::int64_t kTableLockFileBytesPerSession = 10;

class TKVTTableLockFile {
 public:
  // The internal file (page type 9, ObjectID TableID) on Cache, or in
  // direct file access when Cache is null. MaxWaitTime: the lock manager's
  // longest lock wait in ms (scales the wait levels).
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

  // The file-side table lock operations, dispatched on WaitLockType. A
  // refused lock is a False result; 10484 for a session id outside
  // 0 .. MaxSessionCount - 1, 10483 for a null info.
  bool LockTable(PKVTSessionLockInfo SessionLockInfo);
  bool UnlockTable(PKVTSessionLockInfo SessionLockInfo);
  void ClearWaitLevel(PKVTSessionLockInfo SessionLockInfo);

  std::int32_t MaxSessionCount() const noexcept { return FMaxSessionCount; }
  std::int32_t LastSessionNo() const noexcept { return FLastSessionNo; }
  const TKVTTableLockFileHeader& Header() const noexcept { return FHeader; }
  std::int32_t HeaderOffset() const noexcept { return FHeaderOffset; }
  std::uint32_t MaxWaitTime() const noexcept { return FMaxWaitTime; }
  TKVTInternalDBFile* Handle() noexcept { return FHandle.get(); }

 private:
  class FileLock;

  void check_session(const TKVTSessionLockInfo* info) const;
  void ReadHeader();
  void WriteHeader();
  void ResetSessionsData();
  std::uint8_t read_byte(std::int64_t Position);
  void write_byte(std::int64_t Position, std::uint8_t Value);
  TKVTRecordID read_record_id(std::int32_t Session);
  bool locked(std::int64_t Position);
  bool held_back(const TKVTSessionLockInfo& info, std::uint8_t w) const;
  bool u_held_back(const TKVTSessionLockInfo& info, std::uint8_t w);
  bool registered(std::int32_t Session) const noexcept;
  bool LockIS(TKVTSessionLockInfo& info);
  bool LockX(TKVTSessionLockInfo& info);
  bool LockU(TKVTSessionLockInfo& info, std::uint8_t w);
  bool LockShared(TKVTSessionLockInfo& info, std::uint8_t w);
  bool LockIRW(TKVTSessionLockInfo& info, std::uint8_t w);
  bool LockRW(TKVTSessionLockInfo& info, std::uint8_t w);
  // Byte positions in the file.
  std::int64_t is_byte(std::int32_t s) const noexcept;
  std::int64_t s_byte(std::int32_t s) const noexcept;
  std::int64_t u_byte(std::int32_t s) const noexcept;
  std::int64_t u_wait_byte(std::int32_t s) const noexcept;
  std::int64_t record_id_pos(std::int32_t s) const noexcept;

  TKVTDiskPageManager* const PageManager;  // borrowed
  std::unique_ptr<TKVTInternalDBFile> FHandle;
  std::int32_t FMaxSessionCount = 0;
  std::int32_t FLastSessionNo = -1;
  TKVTTableLockFileHeader FHeader;
  const std::int32_t FHeaderOffset = 3;
  const std::uint32_t FMaxWaitTime;
};

}  // namespace kvt

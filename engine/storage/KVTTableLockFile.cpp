#include "engine/storage/KVTTableLockFile.h"

#include <algorithm>
#include <vector>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/engine_clock.h"
#include "engine/storage/database_header_format.h"

namespace kvt {

// Lock file content, little-endian; N = MaxSessionCount, sessions 0 .. N - 1.
//  off        size  content                                  reader on a bad value
//   0          1    X lock byte (exclusive table lock)       -
//   1          1    IRW lock byte                            -
//   2          1    RW lock byte                             -
//   3         11    header (below)                           values taken as stored
//  14          N    IS lock byte of session s at 14 + s      -
//  14 + N      N    S lock bytes                             -
//  14 + 2N     N    U lock bytes                             -
//  14 + 3N     N    U wait level of each session (UInt8)     -
//  14 + 4N    6N    record id each session waits to lock     -
//                   for update (TKVTRecordID form)
// A file shorter than 14 + 10 bytes is refused (11890); N is
// (size - 14) div 10. Created all zero. Lock bytes carry no data: they are
// targets of byte locks (which lock nothing in this system).
//
// Header (11 bytes at 3):
//   0  4  MinSessionID     Int32; registered sessions Min .. Max; -1 / -1 none
//   4  4  MaxSessionID     Int32
//   8  1  IRWMaxWaitLevel  highest wait level of a waiting IRW request, 0 none
//   9  1  RWMaxWaitLevel   the same for RW
//  10  1  SMaxWaitLevel    the same for S
// A zero header (a new file) registers session 0. A read-only database
// never reads or writes it and takes {0, N - 1, 0, 0, 0}.
namespace {

constexpr std::int32_t kOffXByte = 0, kOffIRWByte = 1, kOffRWByte = 2;
constexpr std::int32_t kOffMin = 0, kOffMax = 4, kOffIRWLevel = 8, kOffRWLevel = 9, kOffSLevel = 10;
constexpr std::int32_t kLockHeaderSize = 11;
static_assert(kOffSLevel + 1 == kLockHeaderSize);
static_assert(3 + kLockHeaderSize == kTableLockFileFixedSize);

[[noreturn]] void raise_nil() { RaiseNilPointer(kErrTableLockNilPointer); }

}  // namespace

// Holds the internal file's exclusive file lock for one operation.
class TKVTTableLockFile::FileLock {
 public:
  explicit FileLock(TKVTInternalDBFile& file) : file_(file) { file_.LockFile(true); }
  ~FileLock() { file_.UnlockFile(true); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  TKVTInternalDBFile& file_;
};

TKVTTableLockFile::TKVTTableLockFile(TKVTDiskPageManager* aPageManager, TKVTCache* Cache,
                                     std::int32_t TableID, std::uint32_t MaxWaitTime)
    : PageManager(aPageManager), FMaxWaitTime(MaxWaitTime) {
  if (!PageManager) raise_nil();
  FHandle = std::make_unique<TKVTInternalDBFile>(PageManager, PageTypeIDTableLocks, TableID,
                                                 Cache == nullptr, false, Cache);
}

TKVTTableLockFile::~TKVTTableLockFile() = default;

std::int32_t TKVTTableLockFile::CreateFile(std::int32_t SessionID, std::uint32_t State) {
  const std::uint32_t n = PageManager->DBHeader().MaxSessionCount;
  if (n == 0 || n > (UINT32_MAX - kTableLockFileFixedSize) / kTableLockFileBytesPerSession) {
    RaiseKVTError(kErrCreateLockFileSessions, u"Error - invalid MaxSessionsCount = %d", {n});
  }
  const std::int64_t size = kTableLockFileFixedSize + kTableLockFileBytesPerSession * n;
  PageManager->BeginGroup();
  try {
    FHandle->CreateFile(static_cast<std::uint32_t>(size), SessionID, TKVTDBStateType::dbstNone, 0);
    const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(size), 0);
    if (TKVTMemoryStream* stream = FHandle->DataStream()) {
      stream->SetSize(0);
      stream->Write(zeros.data(), size);
      FHandle->WriteFile(SessionID, TKVTDBStateType::dbstTableLockFile, State);
    } else {
      // Direct access writes only the chain's headers at creation: the
      // content area of a reused page still holds old bytes.
      FHandle->DirectWriteBuffer(zeros.data(), static_cast<std::int32_t>(size), 0, true);
    }
  } catch (...) {
    PageManager->FailGroup();
    throw;
  }
  PageManager->EndGroup();
  FMaxSessionCount = static_cast<std::int32_t>(n);
  FLastSessionNo = FMaxSessionCount - 1;
  FHeader = TKVTTableLockFileHeader{};
  return FHandle->StartPageNo();
}

void TKVTTableLockFile::OpenFile(std::int32_t StartPageNo) {
  FHandle->OpenFile(StartPageNo);
  {
    FileLock lock(*FHandle);
    FHandle->ReadFile(-1, TKVTDBStateType::dbstNone, 0);
  }
  const std::int64_t n =
      (static_cast<std::int64_t>(FHandle->Size()) - kTableLockFileFixedSize) /
      kTableLockFileBytesPerSession;
  if (n <= 0) {
    RaiseKVTError(kErrOpenLockFileSessions, u"Error - invalid MaxSessionsCount = %d", {n});
  }
  FMaxSessionCount = static_cast<std::int32_t>(n);
  FLastSessionNo = FMaxSessionCount - 1;
}

void TKVTTableLockFile::DeleteFile(std::int32_t StartPageNo, std::int32_t SessionID,
                                   std::uint32_t State) {
  FHandle->OpenFile(StartPageNo);
  FHandle->ReadFile(SessionID, TKVTDBStateType::dbstTableLockFile, State);
  FHandle->DeleteFile(SessionID, TKVTDBStateType::dbstTableLockFile, State);
  FMaxSessionCount = 0;
  FLastSessionNo = -1;
}

std::int32_t TKVTTableLockFile::GetStartPageNo() const {
  if (!FHandle || FHandle->StartPageNo() < 0) raise_nil();
  return FHandle->StartPageNo();
}

// --- stored bytes ------------------------------------------------------------

std::int64_t TKVTTableLockFile::is_byte(std::int32_t s) const noexcept {
  return kTableLockFileFixedSize + s;
}
std::int64_t TKVTTableLockFile::s_byte(std::int32_t s) const noexcept {
  return kTableLockFileFixedSize + static_cast<std::int64_t>(FMaxSessionCount) + s;
}
std::int64_t TKVTTableLockFile::u_byte(std::int32_t s) const noexcept {
  return kTableLockFileFixedSize + 2 * static_cast<std::int64_t>(FMaxSessionCount) + s;
}
std::int64_t TKVTTableLockFile::u_wait_byte(std::int32_t s) const noexcept {
  return kTableLockFileFixedSize + 3 * static_cast<std::int64_t>(FMaxSessionCount) + s;
}
std::int64_t TKVTTableLockFile::record_id_pos(std::int32_t s) const noexcept {
  return kTableLockFileFixedSize + 4 * static_cast<std::int64_t>(FMaxSessionCount) +
         static_cast<std::int64_t>(kRecordIDSize) * s;
}

void TKVTTableLockFile::ReadHeader() {
  if (PageManager->ReadOnly()) {
    FHeader = {0, FLastSessionNo, 0, 0, 0};
    return;
  }
  std::uint8_t b[kLockHeaderSize];
  FHandle->DirectReadBuffer(b, kLockHeaderSize, FHeaderOffset, true);
  FHeader.MinSessionID = static_cast<std::int32_t>(load_u32(b + kOffMin));
  FHeader.MaxSessionID = static_cast<std::int32_t>(load_u32(b + kOffMax));
  FHeader.IRWMaxWaitLevel = b[kOffIRWLevel];
  FHeader.RWMaxWaitLevel = b[kOffRWLevel];
  FHeader.SMaxWaitLevel = b[kOffSLevel];
}

void TKVTTableLockFile::WriteHeader() {
  if (PageManager->ReadOnly()) return;
  std::uint8_t b[kLockHeaderSize];
  store_u32(b + kOffMin, static_cast<std::uint32_t>(FHeader.MinSessionID));
  store_u32(b + kOffMax, static_cast<std::uint32_t>(FHeader.MaxSessionID));
  b[kOffIRWLevel] = FHeader.IRWMaxWaitLevel;
  b[kOffRWLevel] = FHeader.RWMaxWaitLevel;
  b[kOffSLevel] = FHeader.SMaxWaitLevel;
  FHandle->DirectWriteBuffer(b, kLockHeaderSize, FHeaderOffset, true);
}

void TKVTTableLockFile::ResetSessionsData() {
  if (PageManager->ReadOnly()) return;
  const auto n = static_cast<std::size_t>(FMaxSessionCount);
  std::vector<std::uint8_t> bytes(n * (1 + kRecordIDSize), 0xFF);
  std::fill(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n), 0);
  FHandle->DirectWriteBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()),
                             static_cast<std::int32_t>(u_wait_byte(0)), true);
}

std::uint8_t TKVTTableLockFile::read_byte(std::int64_t Position) {
  std::uint8_t b = 0;
  FHandle->DirectReadBuffer(&b, 1, static_cast<std::int32_t>(Position), true);
  return b;
}

void TKVTTableLockFile::write_byte(std::int64_t Position, std::uint8_t Value) {
  if (PageManager->ReadOnly()) return;
  FHandle->DirectWriteBuffer(&Value, 1, static_cast<std::int32_t>(Position), true);
}

TKVTRecordID TKVTTableLockFile::read_record_id(std::int32_t Session) {
  std::uint8_t b[kRecordIDSize];
  FHandle->DirectReadBuffer(b, static_cast<std::int32_t>(kRecordIDSize),
                            static_cast<std::int32_t>(record_id_pos(Session)), true);
  return LoadRecordID(b);
}

bool TKVTTableLockFile::locked(std::int64_t Position) {
  return FHandle->IsByteLocked(static_cast<std::int32_t>(Position));
}

bool TKVTTableLockFile::registered(std::int32_t Session) const noexcept {
  return Session >= FHeader.MinSessionID && Session <= FHeader.MaxSessionID;
}

void TKVTTableLockFile::check_session(const TKVTSessionLockInfo* info) const {
  if (!info) raise_nil();
  if (info->SessionID < 0 || info->SessionID > FLastSessionNo) {
    RaiseKVTError(kErrLockFileSessionID, u"Error - invalid session ID = %d, MaxSessionsCount = %d",
                  {info->SessionID, FMaxSessionCount});
  }
}

// --- lock rules --------------------------------------------------------------

// A request yields to waiters with a higher wait level.
bool TKVTTableLockFile::held_back(const TKVTSessionLockInfo& info, std::uint8_t w) const {
  if (w < FHeader.RWMaxWaitLevel) return true;
  if (info.NumLocksS != 0 || info.NumLocksIRW != 0) return false;
  switch (info.WaitLockType) {
    case ltRW:
      return w < FHeader.IRWMaxWaitLevel || w < FHeader.SMaxWaitLevel;
    case ltIRW:
      return w < FHeader.IRWMaxWaitLevel;
    default:
      return false;
  }
}

// Another registered session waits longer for the same record.
bool TKVTTableLockFile::u_held_back(const TKVTSessionLockInfo& info, std::uint8_t w) {
  for (std::int32_t s = std::max(FHeader.MinSessionID, 0);
       s <= std::min(FHeader.MaxSessionID, FLastSessionNo); ++s) {
    if (s == info.SessionID) continue;
    if (read_byte(u_wait_byte(s)) > w && read_record_id(s) == info.LockedRecordID) return true;
  }
  return false;
}

bool TKVTTableLockFile::LockIS(TKVTSessionLockInfo& info) {
  if (locked(kOffXByte)) return false;
  if (!FHandle->LockByte(static_cast<std::int32_t>(is_byte(info.SessionID)))) return false;
  ReadHeader();
  const std::int32_t s = info.SessionID;
  const bool valid = FHeader.MinSessionID != -1 && FHeader.MaxSessionID >= FHeader.MinSessionID;
  if (valid && registered(s)) return true;
  if (!valid) {
    FHeader = {s, s, 0, 0, 0};
    ResetSessionsData();
  } else {
    FHeader.MinSessionID = std::min(FHeader.MinSessionID, s);
    FHeader.MaxSessionID = std::max(FHeader.MaxSessionID, s);
  }
  WriteHeader();
  return true;
}

bool TKVTTableLockFile::LockShared(TKVTSessionLockInfo& info, std::uint8_t w) {
  return !held_back(info, w) && !locked(kOffRWByte) &&
         FHandle->LockByte(static_cast<std::int32_t>(s_byte(info.SessionID)));
}

bool TKVTTableLockFile::LockIRW(TKVTSessionLockInfo& info, std::uint8_t w) {
  if (held_back(info, w) || locked(kOffRWByte) || locked(kOffIRWByte)) return false;
  return info.NumLocksIRW != 0 || FHandle->LockByte(kOffIRWByte);
}

bool TKVTTableLockFile::LockRW(TKVTSessionLockInfo& info, std::uint8_t w) {
  if (held_back(info, w) || locked(kOffRWByte)) return false;
  if (info.NumLocksIRW == 0 && locked(kOffIRWByte)) return false;
  // With one registered session only that session may proceed.
  if (FHeader.MinSessionID == FHeader.MaxSessionID && FHeader.MinSessionID != info.SessionID) {
    return false;
  }
  for (std::int32_t s = std::max(FHeader.MinSessionID, 0);
       s <= std::min(FHeader.MaxSessionID, FLastSessionNo); ++s) {
    if (s != info.SessionID && locked(s_byte(s))) return false;
  }
  return FHandle->LockByte(kOffRWByte);
}

bool TKVTTableLockFile::LockX(TKVTSessionLockInfo& info) {
  for (std::int32_t s = 0; s <= FLastSessionNo; ++s) {
    if (s == info.SessionID && info.NumLocksIS != 0) continue;
    if (locked(is_byte(s))) return false;
  }
  if (!FHandle->LockByte(kOffXByte)) return false;
  FHeader = {-1, -1, 0, 0, 0};
  WriteHeader();
  ResetSessionsData();
  return true;
}

bool TKVTTableLockFile::LockU(TKVTSessionLockInfo& info, std::uint8_t w) {
  const std::int32_t me = info.SessionID;
  bool granted = !u_held_back(info, w);
  if (granted) {
    for (std::int32_t s = std::max(FHeader.MinSessionID, 0);
         s <= std::min(FHeader.MaxSessionID, FLastSessionNo); ++s) {
      if (s != me && locked(u_byte(s)) && read_record_id(s) == info.LockedRecordID) {
        granted = false;
        break;
      }
    }
  }
  if (granted) granted = FHandle->LockByte(static_cast<std::int32_t>(u_byte(me)));
  if (granted) {
    if (!PageManager->ReadOnly()) {
      std::uint8_t b[kRecordIDSize];
      StoreRecordID(info.LockedRecordID, b);
      FHandle->DirectWriteBuffer(b, static_cast<std::int32_t>(kRecordIDSize),
                                 static_cast<std::int32_t>(record_id_pos(me)), true);
    }
    write_byte(u_wait_byte(me), 0);
  } else if (read_byte(u_wait_byte(me)) < w) {
    write_byte(u_wait_byte(me), w);
  }
  return granted;
}

bool TKVTTableLockFile::LockTable(PKVTSessionLockInfo SessionLockInfo) {
  check_session(SessionLockInfo);
  TKVTSessionLockInfo& info = *SessionLockInfo;
  FileLock lock(*FHandle);
  const std::uint8_t w = GetWaitLevel(info.WaitTime, FMaxWaitTime);
  switch (info.WaitLockType) {
    case ltIS:
      return LockIS(info);
    case ltX:
      return LockX(info);
    case ltU:
      ReadHeader();
      return LockU(info, w);
    case ltS:
    case ltIRW:
    case ltRW: {
      ReadHeader();
      bool granted = false;
      std::uint8_t* level = nullptr;
      if (info.WaitLockType == ltS) {
        granted = LockShared(info, w);
        level = &FHeader.SMaxWaitLevel;
      } else if (info.WaitLockType == ltIRW) {
        granted = LockIRW(info, w);
        level = &FHeader.IRWMaxWaitLevel;
      } else {
        granted = LockRW(info, w);
        level = &FHeader.RWMaxWaitLevel;
      }
      if (granted && *level != 0) {
        *level = 0;
        WriteHeader();
      } else if (!granted && *level < w) {
        *level = w;
        WriteHeader();
      }
      return granted;
    }
  }
  return false;
}

bool TKVTTableLockFile::UnlockTable(PKVTSessionLockInfo SessionLockInfo) {
  check_session(SessionLockInfo);
  TKVTSessionLockInfo& info = *SessionLockInfo;
  FileLock lock(*FHandle);
  switch (info.WaitLockType) {
    case ltIS: {
      const bool result = FHandle->UnlockByte(static_cast<std::int32_t>(is_byte(info.SessionID)));
      ReadHeader();
      if (static_cast<std::uint32_t>(FHeader.MinSessionID) >=
          static_cast<std::uint32_t>(FHeader.MaxSessionID)) {
        FHeader = {-1, -1, 0, 0, 0};
        WriteHeader();
        ResetSessionsData();
      }
      return result;
    }
    case ltS:
      return FHandle->UnlockByte(static_cast<std::int32_t>(s_byte(info.SessionID)));
    case ltIRW:
      return FHandle->UnlockByte(kOffIRWByte);
    case ltRW:
      return FHandle->UnlockByte(kOffRWByte);
    case ltX:
      return FHandle->UnlockByte(kOffXByte);
    case ltU:
      return FHandle->UnlockByte(static_cast<std::int32_t>(u_byte(info.SessionID)));
  }
  return false;
}

void TKVTTableLockFile::ClearWaitLevel(PKVTSessionLockInfo SessionLockInfo) {
  check_session(SessionLockInfo);
  TKVTSessionLockInfo& info = *SessionLockInfo;
  FileLock lock(*FHandle);
  switch (info.WaitLockType) {
    case ltS:
    case ltIRW:
    case ltRW:
      ReadHeader();
      if (info.WaitLockType == ltS) FHeader.SMaxWaitLevel = 0;
      if (info.WaitLockType == ltIRW) FHeader.IRWMaxWaitLevel = 0;
      if (info.WaitLockType == ltRW) FHeader.RWMaxWaitLevel = 0;
      WriteHeader();
      break;
    case ltU:
      write_byte(u_wait_byte(info.SessionID), 0);
      break;
    default:
      break;
  }
}

}  // namespace kvt

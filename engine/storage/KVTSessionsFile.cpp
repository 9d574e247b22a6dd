/*
 * Hands out and takes back session slots by locking single bytes of an internal database file, one
 * byte per slot. CreateFile builds the file through a temporary object and returns its first page
 * without leaving it open. OpenFile reads the chain into FHandle, which Connect, Disconnect and
 * IsAnySessionConnected need; without it, open_handle raises the not-opened error. The slot count
 * comes from the database header's MaxSessionCount on each call, not from the file's size.
 */
#include "engine/storage/KVTSessionsFile.h"

#include "engine/foundation/KVTExcept.h"

namespace kvt {

// Content: MaxSessionCount bytes, byte n the lock target of session slot n
// (0-based); never written, zero in a new file. The file's header and
// chain follow the internal file layout (KVTInternalFile.cpp).

TKVTActiveSessionFile::TKVTActiveSessionFile(TKVTDiskPageManager* PageManager,
                                             TKVTLockParams aLockParams)
    : LPageManager(PageManager), FLockParams(aLockParams) {}

TKVTActiveSessionFile::~TKVTActiveSessionFile() { CloseFile(); }

// A negative count raises before anything is built; zero is accepted. The local file goes out of
// scope at return, so FHandle stays empty after a create.
std::int32_t TKVTActiveSessionFile::CreateFile(std::int32_t aMaxSessionCount) {
  CloseFile();
  if (aMaxSessionCount < 0) {
    RaiseKVTError(kErrInvalidItemCount, u"Invalid item count - ItemCount = %d",
                  {static_cast<std::int64_t>(aMaxSessionCount)});
  }
  TKVTInternalDBFile file(LPageManager, PageTypeIDActiveSessionList, -1, true, false, nullptr);
  file.CreateFile(static_cast<std::uint32_t>(aMaxSessionCount), -1, TKVTDBStateType::dbstNone, 0);
  return file.StartPageNo();
}

void TKVTActiveSessionFile::OpenFile(std::int32_t aStartPageNo) {
  CloseFile();
  auto file = std::make_unique<TKVTInternalDBFile>(LPageManager, PageTypeIDActiveSessionList, -1,
                                                   true, false, nullptr);
  file->OpenFile(aStartPageNo);
  file->ReadFile(-1, TKVTDBStateType::dbstNone, 0);
  // The handle is kept only after both the open and the read succeed; if either throws, the local
  // owner frees it and FHandle stays empty from CloseFile.
  FHandle = std::move(file);
}

void TKVTActiveSessionFile::CloseFile() noexcept { FHandle.reset(); }

TKVTInternalDBFile& TKVTActiveSessionFile::open_handle() {
  if (!FHandle) {
    RaiseKVTError(kErrInternalFileNotOpened, u"Error - internal file is not opened, type = %d",
                  {static_cast<std::int64_t>(PageTypeIDActiveSessionList)});
  }
  return *FHandle;
}

// Slots are tried from 0 upward and the first byte that locks wins: with slots 0 and 1 held and
// MaxSessionCount 4, the answer is 2. A count of 0 raises at once.
std::int32_t TKVTActiveSessionFile::Connect() {
  TKVTInternalDBFile& file = open_handle();
  const std::uint32_t max_sessions = LPageManager->DBHeader().MaxSessionCount;
  for (std::uint32_t n = 0; n < max_sessions; ++n) {
    if (file.LockByte(static_cast<std::int32_t>(n))) return static_cast<std::int32_t>(n);
  }
  RaiseKVTError(kErrTooManyConnections,
                u"Cannot connect session, maximum number of connections exceeded. "
                u"MaxSessionCount = %d",
                {static_cast<std::int64_t>(max_sessions)});
}

// SessionID goes to UnlockByte as given, with no range check here.
void TKVTActiveSessionFile::Disconnect(std::int32_t SessionID) {
  if (!open_handle().UnlockByte(SessionID))
    RaiseKVTError(kErrDisconnectSession, u"Cannot disconnect session");
}

bool TKVTActiveSessionFile::IsAnySessionConnected() {
  TKVTInternalDBFile& file = open_handle();
  const std::uint32_t max_sessions = LPageManager->DBHeader().MaxSessionCount;
  // A zero count answers False without asking about a zero-length region.
  if (max_sessions == 0) return false;
  return file.IsRegionLocked(0, static_cast<std::int32_t>(max_sessions));
}

}  // namespace kvt

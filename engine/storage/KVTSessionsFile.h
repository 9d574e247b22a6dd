#pragma once
// KVTSessionsFile: the active-sessions file of a disk database
// (TKVTActiveSessionFile), an internal file (KVTInternalFile.h) of page
// type 6 with one content byte per possible session slot; byte n is the
// byte-lock target that marks slot n as connected. The content is never
// written: only the page headers and the "KVSF" header are, so it reads as
// zero in a new database. Its pages are stored unencrypted.
//
// The file layer's byte locks lock nothing, so Connect answers slot 0,
// Disconnect succeeds and IsAnySessionConnected answers False; the
// database data assigns session ids itself and does not call them.
//
// Ownership: borrows the disk page manager; owns the internal file while
// open.
// Thread safety: one thread at a time (the database data's lock).
#include <cstdint>
#include <memory>

#include "engine/foundation/engine_routines.h"
#include "engine/storage/KVTInternalFile.h"

namespace kvt {

// Native error codes raised by TKVTActiveSessionFile.
inline constexpr std::int32_t kErrTooManyConnections = 10842;
inline constexpr std::int32_t kErrDisconnectSession = 20095;

class TKVTActiveSessionFile {
 public:
  TKVTActiveSessionFile(TKVTDiskPageManager* PageManager, TKVTLockParams aLockParams);
  ~TKVTActiveSessionFile();
  TKVTActiveSessionFile(const TKVTActiveSessionFile&) = delete;
  TKVTActiveSessionFile& operator=(const TKVTActiveSessionFile&) = delete;

  // Closes any open file, creates a new file of aMaxSessionCount bytes,
  // closes it again and returns its first page.
  std::int32_t CreateFile(std::int32_t aMaxSessionCount);
  // Closes any open file, opens the file at aStartPageNo and reads its
  // chain (the internal file's errors: 10698, 11847, 11883 ...).
  void OpenFile(std::int32_t aStartPageNo);
  void CloseFile() noexcept;
  bool IsOpened() const noexcept { return FHandle != nullptr; }

  // The first slot whose byte can be locked; 10842 when none can.
  std::int32_t Connect();
  // Unlocks the slot's byte; 20095 when the unlock fails.
  void Disconnect(std::int32_t SessionID);
  bool IsAnySessionConnected();

  TKVTInternalDBFile* Handle() noexcept { return FHandle.get(); }

 private:
  TKVTInternalDBFile& open_handle();

  TKVTDiskPageManager* const LPageManager;  // borrowed
  std::unique_ptr<TKVTInternalDBFile> FHandle;
  TKVTLockParams FLockParams;
};

}  // namespace kvt

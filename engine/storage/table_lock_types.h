#pragma once
// table_lock_types: the table lock modes and the lock manager's record of
// one session's locks on one table, for the tables layer's lock manager
// (KVTTableLockManager.h) and its file-server callbacks.
// Thread safety: plain values.
#include <cstdint>

#include "engine/foundation/KVTRecordID.h"

namespace kvt {

// Table lock modes: intention shared, shared, intention read-write,
// read-write, update (of one record), exclusive.
enum TKVTLockType : std::uint8_t {
  ltIS = 0,
  ltS = 1,
  ltIRW = 2,
  ltRW = 3,
  ltU = 4,
  ltX = 5,
};

struct TKVTSessionLockInfo {
  std::int32_t SessionID = -1;
  std::uint32_t NumLocksIS = 0;
  std::uint32_t NumLocksS = 0;
  std::uint32_t NumLocksIRW = 0;
  TKVTRecordID LockedRecordID;   // the record a U request is for
  std::uint32_t WaitTime = 0;    // tick count when the wait began
  TKVTLockType WaitLockType = ltIS;
  bool IsWaiting = false;
  bool LockX = false;
  bool LockRW = false;
  bool LockU = false;
};
using PKVTSessionLockInfo = TKVTSessionLockInfo*;

}  // namespace kvt

#pragma once
// SessionLockGuard: holds a session component's lock (LockSession with
// waiting) for one scope, so a database operation runs without another
// thread changing the session's databases under it.
// Ownership: borrows the session. Thread safety: the thread that made it.
#include "engine/components/KVTSessionList.h"

namespace kvt {

class SessionLockGuard {
 public:
  explicit SessionLockGuard(TKVTSession& s) : s_(s) { s_.LockSession(true); }
  ~SessionLockGuard() { s_.UnlockSession(); }
  SessionLockGuard(const SessionLockGuard&) = delete;
  SessionLockGuard& operator=(const SessionLockGuard&) = delete;

 private:
  TKVTSession& s_;
};

}  // namespace kvt

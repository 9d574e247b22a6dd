#include "engine/foundation/KVTCriticalSection.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>

namespace kvt {

TKVTReadWriteThreadSync::TKVTReadWriteThreadSync(const void* pOwner,
                                                 std::string_view OwnerClassName,
                                                 std::string_view OwnerDesc) {
  SetOwner(pOwner, OwnerClassName, OwnerDesc);
}

void TKVTReadWriteThreadSync::SetOwner(const void* pOwner, std::string_view OwnerClassName,
                                       std::string_view OwnerDesc) {
  FOwner = pOwner;
  constexpr std::string_view kNullOwner = "NULL Pointer";
  constexpr std::string_view kSeparator = " - ";
  const std::string_view owner = pOwner == nullptr ? kNullOwner : OwnerClassName;
  FOwnerLabel.clear();
  FOwnerLabel.reserve(owner.size() + (OwnerDesc.empty() ? 0 : kSeparator.size() + OwnerDesc.size()));
  FOwnerLabel += owner;
  if (!OwnerDesc.empty()) {
    FOwnerLabel += kSeparator;
    FOwnerLabel += OwnerDesc;
  }
}

std::string TKVTReadWriteThreadSync::OwnerName() const {
  // At least 8 hexadecimal digits; 64-bit addresses may need more.
  char address[24];
  std::snprintf(address, sizeof address, "%08" PRIXPTR, reinterpret_cast<std::uintptr_t>(FOwner));
  return FOwnerLabel + " - " + address;
}

void TKVTReadWriteThreadSync::Lock(bool Exclusive) {
  if (Exclusive) {
    WaitAndLockForWrite();
  } else {
    WaitAndLockForRead();
  }
}

TKVTReadWriteThreadSyncBySingleCriticalSection::TKVTReadWriteThreadSyncBySingleCriticalSection(
    const void* pOwner, std::string_view OwnerClassName, std::string_view OwnerDesc)
    : TKVTReadWriteThreadSync(pOwner, OwnerClassName, OwnerDesc) {}

namespace {
// The futex word of a lock: the kernel compares and waits on its 32 bits.
int* futex_word(std::atomic<std::uint32_t>& state) noexcept {
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(int));
  return reinterpret_cast<int*>(&state);
}
}  // namespace

void TKVTReadWriteThreadSyncBySingleCriticalSection::wait_for_lock() noexcept {
  // Marked contended before each sleep, so the holder's unlock wakes a
  // sleeper; a thread that took the lock this way leaves the mark, which at
  // worst costs one needless wake-up.
  while (state_.exchange(kContended, std::memory_order_acquire) != kFree) {
    // Returns at once when the word is no longer kContended, on a wake-up
    // or on a signal; each case tries again.
    ::syscall(SYS_futex, futex_word(state_), FUTEX_WAIT_PRIVATE, kContended, nullptr, nullptr, 0);
  }
}

void TKVTReadWriteThreadSyncBySingleCriticalSection::wake_one() noexcept {
  ::syscall(SYS_futex, futex_word(state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace kvt

#include "engine/foundation/KVTCriticalSection.h"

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
  FOwnerName = pOwner == nullptr ? std::string("NULL Pointer") : std::string(OwnerClassName);
  if (!OwnerDesc.empty()) {
    FOwnerName += " - ";
    FOwnerName += OwnerDesc;
  }
  // At least 8 hexadecimal digits; 64-bit addresses may need more.
  char address[24];
  std::snprintf(address, sizeof address, "%08" PRIXPTR, reinterpret_cast<std::uintptr_t>(pOwner));
  FOwnerName += " - ";
  FOwnerName += address;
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

void TKVTReadWriteThreadSyncBySingleCriticalSection::WaitAndLockForRead() { FSect.lock(); }
void TKVTReadWriteThreadSyncBySingleCriticalSection::WaitAndLockForWrite() { FSect.lock(); }
void TKVTReadWriteThreadSyncBySingleCriticalSection::Unlock() { FSect.unlock(); }
bool TKVTReadWriteThreadSyncBySingleCriticalSection::TryLock() { return FSect.try_lock(); }

}  // namespace kvt

/*
 * Builds each lock's readable identity and turns the generic Lock call into a read or write wait.
 * The label is built once when the owner is set; OwnerName only adds the owner's address when it
 * is asked for.
 */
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
  constexpr std::string_view kNullOwner = "NULL Pointer";
  constexpr std::string_view kSeparator = " - ";
  // A null owner hides the class name. For example, a null owner with class "TKVTTableData" and no
  // description gives "NULL Pointer", and OwnerName then gives "NULL Pointer - 00000000".
  const std::string_view owner = pOwner == nullptr ? kNullOwner : OwnerClassName;
  FOwnerLabel.clear();
  // The reserve is the exact final length, e.g. "TKVTTableData" (13) + " - " (3) + "rows" (4) =
  // 20, so the label needs one allocation.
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

// The call goes through the virtual methods, so the plain lock enters its single mutex for either
// kind.
void TKVTReadWriteThreadSync::Lock(bool Exclusive) {
  if (Exclusive) {
    WaitAndLockForWrite();
  } else {
    WaitAndLockForRead();
  }
}

// This constructor only records the owner; the lock starts free with holder 0 and depth 0.
TKVTReadWriteThreadSyncBySingleCriticalSection::TKVTReadWriteThreadSyncBySingleCriticalSection(
    const void* pOwner, std::string_view OwnerClassName, std::string_view OwnerDesc)
    : TKVTReadWriteThreadSync(pOwner, OwnerClassName, OwnerDesc) {}

}  // namespace kvt

#pragma once
// The engine message texts that the page storage raises, by name (indexes
// into the foundation's message table). Internal to engine/storage.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <string_view>

#include "engine/foundation/KVTExcept.h"

namespace kvt::storage_text {

inline std::u16string_view NilPointer() { return kMessageTable[320]; }
inline std::u16string_view PageBufferNil() { return kMessageTable[117]; }
inline std::u16string_view InvalidPageModification() { return kMessageTable[118]; }
inline std::u16string_view PageAlreadyExists() { return kMessageTable[251]; }
inline std::u16string_view InvalidItemCount() { return kMessageTable[351]; }
inline std::u16string_view ElementNotFound() { return kMessageTable[249]; }
inline std::u16string_view GetPageInvalidParameters() { return kMessageTable[250]; }
inline std::u16string_view ModificationAlreadyStarted() { return kMessageTable[254]; }
inline std::u16string_view InvalidTableID() { return kMessageTable[227]; }
inline std::u16string_view CannotWritePageHeaderCorrupted() { return kMessageTable[190]; }
inline std::u16string_view NotReleasedPageAllocated() { return kMessageTable[116]; }
inline std::u16string_view IndexPagesNotReleased() { return kMessageTable[142]; }

// An object's address as the texts show it: at least 8 hexadecimal digits.
inline std::string address_text(const void* p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%08" PRIXPTR, reinterpret_cast<std::uintptr_t>(p));
  return buf;
}

}  // namespace kvt::storage_text

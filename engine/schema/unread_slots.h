#pragma once
// Record-buffer slots whose value a record manager left unread: a read
// that names the fields its reader looks at (TKVTNavigationInfo's
// SkipValues) leaves the out-of-row text of the other varchar fields in the
// store and need not copy the other fixed-width fields. Such a buffer never
// leaves the search that asked for it; it is read again in full before
// anyone else sees the record.
//
// What an unread slot holds: in the address-sanitized test build, bytes
// that are poisoned, so that any read of it (a reader the search did not
// account for, a copy of the whole buffer) stops the test at once; in
// other builds the empty text for a varchar (never a stale text of
// another record) and, for a fixed-width field, what the slot held before
// or the row's own value (a walk copies a run of fields in one move).
// Writers into the slot clear the mark first (clear_unread_slot).
//
// Ownership: everything is borrowed for the call.
// Thread safety: pure functions over the caller's buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/schema/KVTFieldDefs.h"
#include "engine/foundation/field_types.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KVT_UNREAD_SLOTS_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define KVT_UNREAD_SLOTS_POISON 1
#endif
#endif

namespace kvt {

// Byte an unread slot is filled with before it is poisoned: not a
// terminator, so a text read that slips past the poison does not stop at
// an empty text either.
inline constexpr std::byte kUnreadSlotFill{0xA5};

// Marks the Size-byte slot at Slot as unread.
inline void mark_slot_unread(std::byte* Slot, std::size_t Size) noexcept {
  if (Size == 0) return;
#ifdef KVT_UNREAD_SLOTS_POISON
  __asan_unpoison_memory_region(Slot, Size);  // marked by the read before
  std::memset(Slot, static_cast<int>(kUnreadSlotFill), Size);
  __asan_poison_memory_region(Slot, Size);
#else
  // The empty text in one or two bytes (wide fields have 2-byte units),
  // written as stores of their own: a walk marks a slot per row.
  Slot[0] = std::byte{0};
  if (Size >= 2) Slot[1] = std::byte{0};
#endif
}

// Clears an unread mark from the slot (nothing when it has none).
inline void clear_unread_slot(std::byte* Slot, std::size_t Size) noexcept {
#ifdef KVT_UNREAD_SLOTS_POISON
  __asan_unpoison_memory_region(Slot, Size);
#else
  (void)Slot;
  (void)Size;
#endif
}

// Clears the marks of every field slot of RecordBuffer (laid out by
// FieldDefs): the buffer can then go back to its pool or be read in full.
inline void clear_unread_slots(const TKVTFieldDefs& FieldDefs, std::byte* RecordBuffer) noexcept {
#ifdef KVT_UNREAD_SLOTS_POISON
  for (std::int32_t i = 0; i < FieldDefs.Count(); ++i) {
    const TKVTFieldDef& f = *FieldDefs.GetDef(i);
    clear_unread_slot(RecordBuffer + f.FMemoryOffset, static_cast<std::size_t>(f.FMemoryDataSize));
  }
#else
  (void)FieldDefs;
  (void)RecordBuffer;
#endif
}

}  // namespace kvt

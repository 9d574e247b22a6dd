/*
 * Implements the header accessors, the slow half of the header check and the in-place entry edits
 * of an index page. Each accessor goes straight to the page buffer at a fixed header offset
 * through the little-endian helpers, so the object keeps no header state of its own. Entry
 * addresses come from EntriesOffset and EntrySize, both read from the header, so the sizes and
 * IsLeaf must be set before entries are placed. Growth goes through ensure_room, which allows a
 * buffer of at most twice the page size, so a page can briefly hold more than fits until the
 * caller splits it.
 */
#include "engine/storage/btree_page_format.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/le_bytes.h"

namespace kvt {
namespace {

using namespace btree_page;

[[noreturn]] void raise_corrupt(std::int32_t page_no, const char16_t* what) {
  RaiseKVTError(kErrIndexPageCorrupt, u"Index page is corrupt: %s. PageNo = %d", {what, page_no});
}

}  // namespace

// A flag reads as set for any non-zero byte; only CheckPage holds the stored flags to 0 or 1.
bool TKVTBTreePage::IsRoot() const noexcept { return buf()[kIsRootOffset] != std::byte{0}; }
void TKVTBTreePage::SetIsRoot(bool v) noexcept { buf()[kIsRootOffset] = static_cast<std::byte>(v ? 1 : 0); }
bool TKVTBTreePage::IsLeaf() const noexcept { return buf()[kIsLeafOffset] != std::byte{0}; }
void TKVTBTreePage::SetIsLeaf(bool v) noexcept { buf()[kIsLeafOffset] = static_cast<std::byte>(v ? 1 : 0); }
std::int32_t TKVTBTreePage::LeftPageNo() const noexcept { return le_get<std::int32_t>(buf() + kLeftPageNoOffset); }
void TKVTBTreePage::SetLeftPageNo(std::int32_t v) noexcept { le_put<std::int32_t>(buf() + kLeftPageNoOffset, v); }
std::int32_t TKVTBTreePage::RightPageNo() const noexcept {
  return le_get<std::int32_t>(buf() + kRightPageNoOffset);
}
void TKVTBTreePage::SetRightPageNo(std::int32_t v) noexcept {
  le_put<std::int32_t>(buf() + kRightPageNoOffset, v);
}
bool TKVTBTreePage::HasKeys() const noexcept { return buf()[kHasKeysOffset] != std::byte{0}; }
void TKVTBTreePage::SetHasKeys(bool v) noexcept {
  buf()[kHasKeysOffset] = static_cast<std::byte>(v ? 1 : 0);
}
bool TKVTBTreePage::HasSuffixes() const noexcept {
  return buf()[kHasSuffixesOffset] != std::byte{0};
}
void TKVTBTreePage::SetHasSuffixes(bool v) noexcept {
  buf()[kHasSuffixesOffset] = static_cast<std::byte>(v ? 1 : 0);
}
std::int32_t TKVTBTreePage::KeyPrefixSize() const noexcept {
  return le_u16(buf() + kKeyPrefixSizeOffset);
}
void TKVTBTreePage::SetKeyPrefixSize(std::int32_t v) noexcept {
  // The stored size fields are 16 bits wide; the cast keeps only the low 16 bits of a larger or
  // negative value.
  put_le_u16(buf() + kKeyPrefixSizeOffset, static_cast<std::uint16_t>(v));
}
std::int32_t TKVTBTreePage::EntryCount() const noexcept { return le_u16(buf() + kEntryCountOffset); }
void TKVTBTreePage::SetEntryCount(std::int32_t v) noexcept { put_le_u16(buf() + kEntryCountOffset, static_cast<std::uint16_t>(v)); }
std::int32_t TKVTBTreePage::PagePrefixSize() const noexcept {
  return le_u16(buf() + kPagePrefixSizeOffset);
}
void TKVTBTreePage::SetPagePrefixSize(std::int32_t v) noexcept {
  put_le_u16(buf() + kPagePrefixSizeOffset, static_cast<std::uint16_t>(v));
}

// Repeats header_sound's tests one at a time so that the message names the first failing field: no
// buffer, a flag, KeyPrefixSize, then the entry range.
void TKVTBTreePage::raise_unsound_header() const {
  if (buf() == nullptr)
    RaiseKVTError(kErrIndexPageCorrupt, u"Index page is corrupt: no buffer. PageNo = %d",
                  {PageNo()});
  const auto flag_ok = [&](std::size_t off) {
    const auto b = std::to_integer<unsigned>(buf()[off]);
    return b == 0 || b == 1;
  };
  if (!flag_ok(kIsRootOffset) || !flag_ok(kIsLeafOffset) || !flag_ok(kHasSuffixesOffset))
    raise_corrupt(PageNo(), u"flag");
  if (KeyPrefixSize() != FKeyRef.KeySize()) raise_corrupt(PageNo(), u"KeyPrefixSize");
  // 64-bit arithmetic, since up to 65,535 entries of up to 65,547 bytes each overflow 32 bits.
  const std::int64_t end = static_cast<std::int64_t>(EntriesOffset()) +
                           static_cast<std::int64_t>(EntryCount()) * EntrySize();
  if (EntriesOffset() > PageSize() || end > PageSize()) raise_corrupt(PageNo(), u"EntryCount");
  // header_sound and the tests above agree: a header it refuses fails one
  // of them.
  raise_corrupt(PageNo(), u"header");
}

// Links of -1 mean no neighbour. KeyPrefixSize stays 0 until InitAsRoot or CopyFrom sets it, so
// EntrySize just after Init counts only the reference.
void TKVTBTreePage::Init() noexcept {
  SetIsRoot(false);
  SetIsLeaf(false);
  SetLeftPageNo(-1);
  SetRightPageNo(-1);
  SetHasKeys(false);
  SetHasSuffixes(false);
  SetKeyPrefixSize(0);
  SetEntryCount(0);
  SetPagePrefixSize(0);
}

// A new tree is one page that is both root and leaf, so its references are 6-byte record IDs;
// KeyPrefixSize must equal the key size or CheckPage refuses the page.
void TKVTBTreePage::InitAsRoot() noexcept {
  Init();
  SetIsRoot(true);
  SetIsLeaf(true);
  SetHasKeys(true);
  SetKeyPrefixSize(FKeyRef.KeySize());
}

// Only grows. A need above twice the page size counts as a corrupt size: with 4,096-byte pages,
// 8,193 bytes raises 20081, while 4,200 enlarges the buffer to exactly 4,200.
void TKVTBTreePage::ensure_room(std::int64_t bytes) {
  if (bytes > LPage->BufferSize()) {
    if (bytes > 2 * static_cast<std::int64_t>(PageSize()))
      raise_corrupt(PageNo(), u"size");
    LPage->EnlargePageBuffer(static_cast<std::int32_t>(bytes));
  }
}

// The header is copied as it stands, so this page takes Source's flags, links and sizes. memmove
// keeps the copy correct when Source is this page: CopyFrom(*this, 5, 5) on a page of 10 moves
// entries 5..9 to 0..4, and ClearUnusedTail then zeroes the old slots.
void TKVTBTreePage::CopyFrom(const TKVTBTreePage& Source, std::int32_t StartNo,
                             std::int32_t Count) {
  const std::int32_t off = Source.EntriesOffset();
  const std::int32_t e = Source.EntrySize();
  ensure_room(static_cast<std::int64_t>(off) + static_cast<std::int64_t>(Count) * e);
  std::memmove(buf(), Source.buf(), static_cast<std::size_t>(off));
  std::memmove(buf() + off, Source.buf() + off + static_cast<std::ptrdiff_t>(StartNo) * e,
               static_cast<std::size_t>(Count) * static_cast<std::size_t>(e));
  SetEntryCount(Count);
  ClearUnusedTail();
}

// Sizes come from this page's header, so Source must have the same entry layout; the new entries
// start at slot n, just past the last.
void TKVTBTreePage::AppendFrom(const TKVTBTreePage& Source, std::int32_t StartNo,
                               std::int32_t Count) {
  const std::int32_t e = EntrySize();
  const std::int32_t n = EntryCount();
  ensure_room(static_cast<std::int64_t>(EntriesOffset()) + static_cast<std::int64_t>(n + Count) * e);
  std::memmove(GetPKey(n), Source.GetPKey(StartNo),
               static_cast<std::size_t>(Count) * static_cast<std::size_t>(e));
  SetEntryCount(n + Count);
}

// The existing entries move up first and overlap themselves, hence memmove: with n = 3 and Count =
// 2 they go to slots 2..4, and Source's two fill slots 0..1.
void TKVTBTreePage::InsertFrom(const TKVTBTreePage& Source, std::int32_t StartNo,
                               std::int32_t Count) {
  const std::int32_t e = EntrySize();
  const std::int32_t n = EntryCount();
  ensure_room(static_cast<std::int64_t>(EntriesOffset()) + static_cast<std::int64_t>(n + Count) * e);
  std::memmove(GetPKey(Count), GetPKey(0),
               static_cast<std::size_t>(n) * static_cast<std::size_t>(e));
  std::memmove(GetPKey(0), Source.GetPKey(StartNo),
               static_cast<std::size_t>(Count) * static_cast<std::size_t>(e));
  SetEntryCount(n + Count);
}

std::byte* TKVTBTreePage::GetPKey(std::int32_t KeyPosition) const noexcept {
  return buf() + EntriesOffset() + static_cast<std::ptrdiff_t>(KeyPosition) * EntrySize();
}
std::byte* TKVTBTreePage::GetPReference(std::int32_t RefPosition) const noexcept {
  return GetPKey(RefPosition) + KeyPrefixSize();
}
void TKVTBTreePage::UpdateKey(std::int32_t Position, const std::byte* Key) noexcept {
  std::memmove(GetPKey(Position), Key, static_cast<std::size_t>(KeyPrefixSize()));
}
std::int32_t TKVTBTreePage::ChildPageNo(std::int32_t Position) const noexcept {
  return le_get<std::int32_t>(GetPReference(Position));
}

bool TKVTBTreePage::CanInsertEntry() const noexcept {
  return static_cast<std::int64_t>(EntryCount() + 1) * EntrySize() + EntriesOffset() <= PageSize();
}
bool TKVTBTreePage::IsOverflow() const noexcept {
  return static_cast<std::int64_t>(EntryCount()) * EntrySize() + EntriesOffset() > PageSize();
}
// Example: P = 4,096, O = 18, E = 16: (4,096 − 18) / 2 = 2,039, so a page of up to 127 entries
// underflows. The root never does.
bool TKVTBTreePage::IsUnderflow() const noexcept {
  return !IsRoot() &&
         static_cast<std::int64_t>(EntryCount()) * EntrySize() < (PageSize() - EntriesOffset()) / 2;
}
// Uses this page's EntrySize and EntriesOffset with Other's page size; the strict < leaves at
// least one byte free.
bool TKVTBTreePage::CanMergeWith(const TKVTBTreePage& Other) const noexcept {
  return static_cast<std::int64_t>(EntryCount() + Other.EntryCount()) * EntrySize() +
             EntriesOffset() <
         Other.PageSize();
}

void TKVTBTreePage::InsertEntryAt(const std::byte* Key, const std::byte* Reference,
                                  std::int32_t Position) {
  const std::int32_t n = EntryCount();
  const std::int32_t e = EntrySize();
  // A page must be able to hold two entries so that a split leaves both
  // halves inside their pages; a key too long for that is refused before
  // anything changes (an index of such a key can still be read).
  const std::int64_t need = static_cast<std::int64_t>(n < 1 ? 1 : 2) * e + EntriesOffset();
  // With P = 4,096 and O = 18, an entry of 2,040 bytes needs 4,098 bytes for two and is refused on
  // a page holding entries, while an empty page takes it. IsOverflow refuses a page that already
  // carries its one extra entry.
  if (need > PageSize() || IsOverflow())
    RaiseKVTError(kErrIndexKeyTooLong,
                  u"Index key too long. PageNo = %d, EntrySize = %d, PageSize = %d",
                  {PageNo(), e, PageSize()});
  // One entry may stand beyond the page until the caller splits it.
  if (!CanInsertEntry()) ensure_room(static_cast<std::int64_t>(PageSize()) + e);
  // Position must lie in 0..n; the entries from Position on move up one slot.
  std::memmove(GetPKey(Position + 1), GetPKey(Position),
               static_cast<std::size_t>(n - Position) * static_cast<std::size_t>(e));
  std::byte* key = GetPKey(Position);
  // Zeroing first makes a null Key leave zero key bytes.
  std::memset(key, 0, static_cast<std::size_t>(KeyPrefixSize()));
  if (Key != nullptr) std::memcpy(key, Key, static_cast<std::size_t>(KeyPrefixSize()));
  std::memcpy(key + KeyPrefixSize(), Reference, static_cast<std::size_t>(ReferenceSize()));
  SetEntryCount(n + 1);
}

void TKVTBTreePage::DeleteEntryAt(std::int32_t Position) {
  const std::int32_t n = EntryCount();
  if (n == 0) RaiseKVTError(kErrIndexPageEmpty, kMessageTable[135]);
  const std::int32_t e = EntrySize();
  std::memmove(GetPKey(Position), GetPKey(Position + 1),
               static_cast<std::size_t>(n - Position - 1) * static_cast<std::size_t>(e));
  // The vacated last slot holds no stale key (pages are saved whole).
  std::memset(GetPKey(n - 1), 0, static_cast<std::size_t>(e));
  SetEntryCount(n - 1);
}

void TKVTBTreePage::ClearUnusedTail() noexcept {
  const std::int64_t used =
      static_cast<std::int64_t>(EntriesOffset()) + static_cast<std::int64_t>(EntryCount()) * EntrySize();
  // Stops at the page size even in an enlarged buffer, and at the buffer's end when that is
  // smaller.
  const std::int64_t end = std::min<std::int64_t>(PageSize(), LPage->BufferSize());
  if (used < end) std::memset(buf() + used, 0, static_cast<std::size_t>(end - used));
}

}  // namespace kvt

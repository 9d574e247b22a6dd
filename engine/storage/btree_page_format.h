#pragma once
// TKVTBTreePage: reads and writes one B-tree index page in the buffer of a
// TKVTPage: the 18-byte index page header, the entries, and the in-page
// edits (insert, delete, copy of entry ranges) that the tree operations
// (KVTBTree.h) build on. Index pages carry no disk page header: the layout
// starts at byte 0 and may use the whole page.
//
// Index page layout, little-endian:
//   off size field          meaning; what the reader accepts
//    0   1   IsRoot         1 root page, else 0; 0 or 1
//    1   1   IsLeaf         1 leaf, 0 node; 0 or 1
//    2   4   LeftPageNo     int32, previous page of the level, -1 first
//    6   4   RightPageNo    int32, next page of the level, -1 last
//   10   1   HasKeys        written 1 on tree pages (0 after Init); not read
//   11   1   HasSuffixes    1: every entry ends in a 6-byte suffix
//                           pointer; written 0; 0 or 1
//   12   2   KeyPrefixSize  uint16, key bytes per entry: the index's key
//                           size; must equal it
//   14   2   EntryCount     uint16, entries in key order; must fit the page
//   16   2   PagePrefixSize uint16, prefix bytes before the entries;
//                           written 0; must fit the page
//   18   PagePrefixSize     page prefix
//   EntriesOffset = 18 + PagePrefixSize: EntryCount entries of EntrySize
// Entry: key (KeyPrefixSize bytes), reference (leaf: the record's 6-byte
// TKVTRecordID; node: the child's int32 page number), then, with
// HasSuffixes, a 6-byte suffix pointer. A page that fails a check raises
// 20081 (the index page is corrupt) when read (CheckPage).
//
// Ownership: borrows the TKVTPage and the key reference, both of which
// must outlive it. Thread safety: one thread at a time (the table data's
// locks serialise access to a tree).
#include <cstddef>
#include <cstdint>

#include "engine/foundation/le_bytes.h"
#include "engine/storage/KVTPage.h"
#include "engine/storage/btree_key_compare.h"

namespace kvt {

// An index page that fails its checks; deleting from an empty page.
inline constexpr std::int32_t kErrIndexPageCorrupt = 20081;
inline constexpr std::int32_t kErrIndexPageEmpty = 20025;

namespace btree_page {
inline constexpr std::size_t kIsRootOffset = 0;
inline constexpr std::size_t kIsLeafOffset = 1;
inline constexpr std::size_t kLeftPageNoOffset = 2;
inline constexpr std::size_t kRightPageNoOffset = 6;
inline constexpr std::size_t kHasKeysOffset = 10;
inline constexpr std::size_t kHasSuffixesOffset = 11;
inline constexpr std::size_t kKeyPrefixSizeOffset = 12;
inline constexpr std::size_t kEntryCountOffset = 14;
inline constexpr std::size_t kPagePrefixSizeOffset = 16;
inline constexpr std::size_t kHeaderSize = 18;
static_assert(kPagePrefixSizeOffset + 2 == kHeaderSize);
inline constexpr std::int32_t kNodeReferenceSize = 4;
inline constexpr std::int32_t kLeafReferenceSize = 6;
inline constexpr std::int32_t kSuffixPtrSize = 6;
}  // namespace btree_page

class TKVTBTreePage {
 public:
  TKVTBTreePage(TKVTPage* aPage, const TKVTBTreeKeyRef& aKeyRef) noexcept
      : LPage(aPage), FKeyRef(aKeyRef) {}

  TKVTPage* Page() const noexcept { return LPage; }
  std::int32_t PageNo() const noexcept { return LPage->PageNo(); }
  std::int32_t PageSize() const noexcept { return LPage->PageSize(); }
  const TKVTBTreeKeyRef& KeyRef() const noexcept { return FKeyRef; }

  // Header fields (read and written in the page buffer).
  bool IsRoot() const noexcept;
  void SetIsRoot(bool v) noexcept;
  bool IsLeaf() const noexcept;
  void SetIsLeaf(bool v) noexcept;
  std::int32_t LeftPageNo() const noexcept;
  void SetLeftPageNo(std::int32_t v) noexcept;
  std::int32_t RightPageNo() const noexcept;
  void SetRightPageNo(std::int32_t v) noexcept;
  bool HasKeys() const noexcept;
  void SetHasKeys(bool v) noexcept;
  bool HasSuffixes() const noexcept;
  void SetHasSuffixes(bool v) noexcept;
  std::int32_t KeyPrefixSize() const noexcept;
  void SetKeyPrefixSize(std::int32_t v) noexcept;
  std::int32_t EntryCount() const noexcept;
  void SetEntryCount(std::int32_t v) noexcept;
  std::int32_t PagePrefixSize() const noexcept;
  void SetPagePrefixSize(std::int32_t v) noexcept;

  // Derived sizes.
  std::int32_t EntriesOffset() const noexcept { return 18 + PagePrefixSize(); }
  std::int32_t ReferenceSize() const noexcept {
    return IsLeaf() ? btree_page::kLeafReferenceSize : btree_page::kNodeReferenceSize;
  }
  std::int32_t SuffixPtrSize() const noexcept { return btree_page::kSuffixPtrSize; }
  std::int32_t EntrySize() const noexcept {
    return KeyPrefixSize() + ReferenceSize() + (HasSuffixes() ? SuffixPtrSize() : 0);
  }

  // Raises 20081 unless the stored header is one this index can read: the
  // flags 0 or 1, KeyPrefixSize equal to the key size and all entries
  // inside the page. Every page a descent reads is checked, so the sound
  // case is decided inline from one read of the header; a page that fails
  // is examined again out of line for the fault to name.
  void CheckPage() const {
    if (!header_sound()) raise_unsound_header();
  }

  // Everything 0, both links -1.
  void Init() noexcept;
  // An empty root leaf of this index's key size.
  void InitAsRoot() noexcept;

  // Header and page prefix of Source, then its entries StartNo ..
  // StartNo + Count - 1; EntryCount := Count.
  void CopyFrom(const TKVTBTreePage& Source, std::int32_t StartNo, std::int32_t Count);
  // Appends Source's entries StartNo .. StartNo + Count - 1.
  void AppendFrom(const TKVTBTreePage& Source, std::int32_t StartNo, std::int32_t Count);
  // Moves the entries up by Count places and copies Source's entries
  // StartNo .. StartNo + Count - 1 into the front.
  void InsertFrom(const TKVTBTreePage& Source, std::int32_t StartNo, std::int32_t Count);

  std::byte* GetPKey(std::int32_t KeyPosition) const noexcept;
  std::byte* GetPReference(std::int32_t RefPosition) const noexcept;
  void UpdateKey(std::int32_t Position, const std::byte* Key) noexcept;
  // Child page number of a node entry.
  std::int32_t ChildPageNo(std::int32_t Position) const noexcept;

  // Fill tests (P = PageSize, O = EntriesOffset, E = EntrySize, n = count).
  bool CanInsertEntry() const noexcept;  // (n + 1) × E + O ≤ P
  bool IsOverflow() const noexcept;      // n × E + O > P
  bool IsUnderflow() const noexcept;     // not root and n × E < (P − O) div 2
  bool CanMergeWith(const TKVTBTreePage& Other) const noexcept;  // (n + n') × E + O < P'

  // Inserts an entry at Position (Key may be null: zero key bytes). When
  // the page is full its buffer is first enlarged by one entry, which the
  // caller then splits off. Raises 20080 when the page cannot hold two
  // entries of this size (one, when it is empty): a key too long.
  void InsertEntryAt(const std::byte* Key, const std::byte* Reference, std::int32_t Position);
  // Removes the entry at Position; a page without entries raises 20025.
  void DeleteEntryAt(std::int32_t Position);
  // Zeroes the page after its last entry, so that keys moved or removed
  // from it do not stay behind in its stored bytes.
  void ClearUnusedTail() noexcept;

 private:
  std::byte* buf() const noexcept { return LPage->PageBuffer(); }
  void ensure_room(std::int64_t bytes);
  // CheckPage's tests, without naming the fault.
  bool header_sound() const noexcept;
  // Raises CheckPage's error for the first fault of the header.
  [[noreturn]] void raise_unsound_header() const;

  TKVTPage* LPage;                 // borrowed
  const TKVTBTreeKeyRef& FKeyRef;  // borrowed
};

inline bool TKVTBTreePage::header_sound() const noexcept {
  using namespace btree_page;
  const std::byte* b = buf();
  if (b == nullptr) return false;
  // A flag byte passes as 0 or 1: one of them above 1 sets a bit above bit
  // 0 of their union.
  if (std::to_integer<unsigned>(b[kIsRootOffset] | b[kIsLeafOffset] | b[kHasSuffixesOffset]) > 1)
    return false;
  const auto u16 = [b](std::size_t off) -> std::int64_t { return le_u16(b + off); };
  const std::int64_t key_size = u16(kKeyPrefixSizeOffset);
  if (key_size != FKeyRef.KeySize()) return false;
  const std::int64_t entry_size =
      key_size + (b[kIsLeafOffset] != std::byte{0} ? kLeafReferenceSize : kNodeReferenceSize) +
      (b[kHasSuffixesOffset] != std::byte{0} ? kSuffixPtrSize : 0);
  // The entries start inside the page when they end inside it (an entry
  // has a size above 0 and the count is not negative).
  const std::int64_t end = static_cast<std::int64_t>(kHeaderSize) + u16(kPagePrefixSizeOffset) +
                           u16(kEntryCountOffset) * entry_size;
  return end <= PageSize();
}

}  // namespace kvt

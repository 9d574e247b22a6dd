#pragma once
// KVTTemporaryPageManager: the page store of temporary tables. Pages
// numbered below the limit L (FMaxMemoryPageCount, taken from the engine's
// DefaultMaxMemoryPageCount at creation) live in an in-memory page store it
// owns; page n at or above L lives in a temporary stream at byte offset
// (n - L) x 4096. The stream is created on first need and extended with
// zero bytes to cover a page when the page is added, so every page in use
// has its whole image there. Freed numbers are handed out again first.
//
// Stream form (SaveToStream / LoadFromStream; integers little-endian):
//
//   order size      field                   write error  read error
//   1     varies    the memory store's stream form (KVTMemoryPageManager.h)
//   2     varies    allocation map, bit-array stream form
//   3     4         FAllocatedPageCount     11196        11202
//   4     4         FMaxMemoryPageCount     11197        11203
//   5     2         PageSize                11198        11204
//   6     2         PageHeaderSize          11199        11205
//   7     4         PageCount               11200        11206
//   8     8         temporary stream size   11201        11207
//                   (signed; 0 when there is no stream)
//   9     size      the temporary stream's bytes (when size > 0)
// A loader checks before it allocates: counts not negative, PageSize 4096,
// PageHeaderSize 0, the map's size FAllocatedPageCount and its set bits
// PageCount, the bits below L equal to the memory store's, the stream size
// within the bytes left and large enough for every page beyond L; a bad
// value raises the field's read error and leaves the store unchanged.
//
// Ownership: owns its memory store and its temporary stream; pages below L
// borrow the memory store's buffers, the others own theirs.
// Thread safety: one thread at a time (its temporary table); the memory
// store underneath is internally synchronized.
#include <cstdint>
#include <memory>

#include "engine/foundation/bits_array.h"
#include "engine/storage/KVTMemoryPageManager.h"
#include "engine/storage/KVTPageManager.h"

namespace kvt {

// Native error codes raised by TKVTTemporaryPageManager.
inline constexpr std::int32_t kErrTemporaryPagesNotReleased = 20036;
inline constexpr std::int32_t kErrTemporaryWriteNilPage = 12292;
inline constexpr std::int32_t kErrTemporaryWriteHeaderCorrupted = 12293;
// The stream form's fields: a short write, a short or unfit read.
inline constexpr std::int32_t kErrTemporaryPagesWriteAllocatedCount = 11196;
inline constexpr std::int32_t kErrTemporaryPagesWriteMaxMemory = 11197;
inline constexpr std::int32_t kErrTemporaryPagesWritePageSize = 11198;
inline constexpr std::int32_t kErrTemporaryPagesWriteHeaderSize = 11199;
inline constexpr std::int32_t kErrTemporaryPagesWritePageCount = 11200;
inline constexpr std::int32_t kErrTemporaryPagesWriteStreamSize = 11201;
inline constexpr std::int32_t kErrTemporaryPagesWriteUnused = 10397;
inline constexpr std::int32_t kErrTemporaryPagesReadAllocatedCount = 11202;
inline constexpr std::int32_t kErrTemporaryPagesReadMaxMemory = 11203;
inline constexpr std::int32_t kErrTemporaryPagesReadPageSize = 11204;
inline constexpr std::int32_t kErrTemporaryPagesReadHeaderSize = 11205;
inline constexpr std::int32_t kErrTemporaryPagesReadPageCount = 11206;
inline constexpr std::int32_t kErrTemporaryPagesReadStreamSize = 11207;
inline constexpr std::int32_t kErrTemporaryPagesReadUnused = 10396;

class TKVTTemporaryStream;

class TKVTTemporaryPageManager : public TKVTPageManager {
 public:
  static constexpr std::uint16_t kPageSize = 4096;

  // MaxMemoryPageCount: the limit L; negative takes DefaultMaxMemoryPageCount.
  explicit TKVTTemporaryPageManager(std::int32_t MaxMemoryPageCount = -1);
  ~TKVTTemporaryPageManager() override;
  const char* ClassName() const noexcept override { return "TKVTTemporaryPageManager"; }

  // Raises 20036 (and frees nothing) while pages are counted; otherwise
  // frees the cache, the map, the stream and the memory store.
  void Destroy();

  std::int32_t DirectAddPage() override;
  void InitPage(TKVTPage* aPage) override;
  void InternalAddPage(TKVTPage* aPage) override;
  void InternalRemovePage(std::int32_t PageNo) override;
  void InternalReadPage(TKVTPage* aPage) override;
  void InternalWritePage(TKVTPage* aPage) override;
  void SaveToStream(TKVTStream& Stream) override;
  // REQUIRES: no page object of this store is alive.
  void LoadFromStream(TKVTStream& Stream) override;

  std::int32_t MaxMemoryPageCount() const noexcept { return FMaxMemoryPageCount; }
  std::int32_t AllocatedPageCount() const noexcept { return FAllocatedPageCount; }
  bool IsPageAllocated(std::int32_t PageNo) const;
  // The temporary stream's size (0 without one).
  std::int64_t TempStreamSize() const;
  TKVTMemoryPageManager& MemoryPageManager() noexcept { return *FMemoryPageManager; }

 private:
  void ensure_stream_covers(std::int32_t PageNo);
  std::int64_t offset_of(std::int32_t PageNo) const noexcept;

  TKVTBitsArray FAllocatedPageMap;
  std::int32_t FAllocatedPageCount = 0;
  std::unique_ptr<TKVTTemporaryStream> FTempPageFile;
  std::int32_t FMaxMemoryPageCount;
  std::unique_ptr<TKVTMemoryPageManager> FMemoryPageManager;
};

}  // namespace kvt

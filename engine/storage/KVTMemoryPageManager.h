#pragma once
// KVTMemoryPageManager: the in-memory page store. Pages are 4,096-byte
// buffers in a table indexed by page number, with an allocation bit map
// (bit n set = page n in use). Page objects of this store work directly on
// the store's buffers (InitPage lends the slot buffer), so a read copies
// nothing; a page that was enlarged owns a copy and is written back with
// PageSize bytes. Freed numbers are handed out again first, and their
// buffers are kept for reuse.
//
// Stream form (SaveToStream / LoadFromStream; integers little-endian):
//
//   order size       field                read error  write error
//   1     4          FAllocatedPageCount  10369       10362
//   2     4          LastAllocatedPageNo  10370       10363
//   3     4          FAllocateBy          10371       10364
//   4     2          PageSize             10372       10365
//   5     2          PageHeaderSize       10373       10366
//   6     4          PageCount            10374       10367
//   7     varies     allocation map, bit-array stream form
//   8     4096 each  FAllocatedPageCount page images, page 0 first
//                                         10375       10368
// A loader checks the values before it allocates: FAllocatedPageCount and
// PageCount 0 .. 2^31/4096 and within the bytes left, PageSize 4096,
// PageHeaderSize 0, FAllocateBy 1 .. 1024, LastAllocatedPageNo -1 ..
// count-1 (or 0 for an empty store) and no page in use above it, the map's
// size FAllocatedPageCount and its set bits PageCount; a bad value raises
// the field's read error and leaves the store unchanged. The pages' bytes
// are not looked at: whoever reads them as index pages walks them first
// (btree_walk.h).
//
// Ownership: the store owns the page buffers; pages borrow them and must
// not outlive the store. Destroying a store that still counts pages
// releases everything and then raises 20023 (from Destroy()).
// Thread safety: internally synchronized (a not-nested readers/writer lock
// over the map and the buffer table); no operation calls another while
// holding it.
#include <cstdint>
#include <vector>

#include "engine/foundation/KVTCriticalSection.h"
#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/bits_array.h"
#include "engine/storage/KVTPageManager.h"

namespace kvt {

// Native error codes raised by TKVTMemoryPageManager (pages still
// allocated is also raised by the temporary page manager).
inline constexpr std::int32_t kErrMemoryPagesNotReleased = 20023;
inline constexpr std::int32_t kErrPageNotReleasedAllocated = 20037;
inline constexpr std::int32_t kErrReadPageNotAllocated = 10392;
inline constexpr std::int32_t kErrMemoryWriteNilPage = 12294;
inline constexpr std::int32_t kErrMemoryWriteHeaderCorrupted = 12295;
inline constexpr std::int32_t kErrWritePageNotAllocated = 10393;
// The stream form's fields: a short write, a short or unfit read.
inline constexpr std::int32_t kErrMemoryPagesWriteAllocatedCount = 10362;
inline constexpr std::int32_t kErrMemoryPagesWriteLastAllocated = 10363;
inline constexpr std::int32_t kErrMemoryPagesWriteAllocateBy = 10364;
inline constexpr std::int32_t kErrMemoryPagesWritePageSize = 10365;
inline constexpr std::int32_t kErrMemoryPagesWriteHeaderSize = 10366;
inline constexpr std::int32_t kErrMemoryPagesWritePageCount = 10367;
inline constexpr std::int32_t kErrMemoryPagesWritePageImage = 10368;
inline constexpr std::int32_t kErrMemoryPagesReadAllocatedCount = 10369;
inline constexpr std::int32_t kErrMemoryPagesReadLastAllocated = 10370;
inline constexpr std::int32_t kErrMemoryPagesReadAllocateBy = 10371;
inline constexpr std::int32_t kErrMemoryPagesReadPageSize = 10372;
inline constexpr std::int32_t kErrMemoryPagesReadHeaderSize = 10373;
inline constexpr std::int32_t kErrMemoryPagesReadPageCount = 10374;
inline constexpr std::int32_t kErrMemoryPagesReadPageImage = 10375;

class TKVTMemoryPageManager : public TKVTPageManager {
 public:
  static constexpr std::uint16_t kPageSize = 4096;

  TKVTMemoryPageManager();
  ~TKVTMemoryPageManager() override;
  const char* ClassName() const noexcept override { return "TKVTMemoryPageManager"; }

  // Frees the cache, the buffers and the map; raises 20023 when pages were
  // still counted (everything is freed all the same). Called by owners that
  // want the error; the destructor releases silently.
  void Destroy();

  std::int32_t DirectAddPage() override;
  void InitPage(TKVTPage* aPage) override;
  void InternalAddPage(TKVTPage* aPage) override;
  void InternalRemovePage(std::int32_t PageNo) override;
  void InternalReadPage(TKVTPage* aPage) override;
  void InternalWritePage(TKVTPage* aPage) override;
  void SaveToStream(TKVTStream& Stream) override;
  // REQUIRES: no page object of this store is alive (a new or emptied
  // store): the buffer table is replaced.
  void LoadFromStream(TKVTStream& Stream) override;

  std::int32_t AllocatedPageCount() const;
  std::int32_t LastAllocatedPageNo() const;
  bool IsPageAllocated(std::int32_t PageNo) const;
  // The slot buffer of PageNo (nullptr when it has none); for tests.
  const std::byte* slot_buffer(std::int32_t PageNo) const;

 private:
  bool bit_locked(std::int32_t PageNo) const;

  mutable TKVTReadWriteThreadSyncByCriticalSections FThreadSync;
  TKVTBitsArray FAllocatedPageMap;
  std::int32_t FAllocatedPageCount = 0;
  std::int32_t FAllocateBy = 50;
  std::int32_t LastAllocatedPageNo_ = 0;
  std::vector<EngineBuffer> FDataPtrs;
};

}  // namespace kvt

#pragma once
// KVTPage: one page of a page store in memory, the header that disk pages
// carry at byte 0, the page-type numbers, the state-counter kinds a page
// refers to, and TKVTPageController, the base of the objects that read a
// page's buffer (B-tree pages).
//
// Page header record (21 bytes, little-endian, at byte 0 of every page of
// a store whose PageHeaderSize is 21; index pages and the memory and
// temporary stores carry none):
//
//   offset size field       meaning
//   0      4    Signature   "KVSP"; a page without it is corrupt
//   4      4    NextPageNo  int32, next page of a chain, -1 when none
//   8      4    ObjectID    int32, owner (table id), -1 when none
//   12     4    CRC32       uint32, written 0, never read
//   16     2    PageType    uint16, page type number (TKVTPageType)
//   18     1    CRCType     written 0, never read
//   19     1    CipherType  written 0, never read
//   20     1    Reserved    kept as the buffer held it, never read
//
// Ownership: a page owns its buffer unless OwnBuffer is false (the memory
// store lends its slot buffer), and the derived data a reader kept with it
// (SetDerived), shared with the readers that use it. Page objects of a cache are reference
// counted: every array holding the page and every outstanding get (pin)
// holds one reference; the page is deleted when the last one goes
// (TKVTPage::release). Pages outside a cache are owned by their creator.
// Thread safety: the page's buffer is guarded by its own lock (Lock /
// Unlock) while a cache copies or re-reads it; the use count, reference
// count and access time are atomic; the other fields are set by the cache
// under the cache's locks. The derived data has a lock of its own.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/foundation/KVTCriticalSection.h"
#include "engine/foundation/small_mutex.h"

namespace kvt {

// Native error codes raised by TKVTPage (a nil page manager is also raised
// by the internal file).
inline constexpr std::int32_t kErrNilPageManager = 11867;
inline constexpr std::int32_t kErrPageBufferNil = 20038;
inline constexpr std::int32_t kErrInvalidPageModification = 20039;

class TKVTPageManager;
class TKVTCache;

// Which state counter a page or a page request refers to.
enum class TKVTDBStateType : std::uint8_t {
  dbstNone = 0,
  dbstAll = 1,
  dbstFreeSpaceManager = 2,
  dbstData = 3,
  dbstTableMetaData = 4,
  dbstTableMostUpdatedData = 5,
  dbstTableLockFile = 6,
  dbstRow = 7,
  dbstIndex = 8,
  dbstTablePFS = 9,
  dbstVarchar = 10,
  dbstBLOB = 11,
};

// Page type numbers stored in TKVTDiskPageHeader::PageType.
inline constexpr std::uint16_t PageTypeIDUnknown = 0;
inline constexpr std::uint16_t PageTypeIDEmpty = 1;
inline constexpr std::uint16_t PageTypeIDGAM = 2;
inline constexpr std::uint16_t PageTypeIDSGAM = 3;
inline constexpr std::uint16_t PageTypeIDPFS = 4;
inline constexpr std::uint16_t PageTypeIDFileSystemDirectory = 5;
inline constexpr std::uint16_t PageTypeIDActiveSessionList = 6;
inline constexpr std::uint16_t PageTypeIDTableList = 7;
inline constexpr std::uint16_t PageTypeIDTablePFSMap = 8;
inline constexpr std::uint16_t PageTypeIDTableLocks = 9;
inline constexpr std::uint16_t PageTypeIDTableDataSmall = 10;
inline constexpr std::uint16_t PageTypeIDTableDataLarge = 11;
inline constexpr std::uint16_t PageTypeIDTableRows = 12;
inline constexpr std::uint16_t PageTypeIDTablePFS = 13;
inline constexpr std::uint16_t KVTPageTypeIDTableMetadata = 14;
inline constexpr std::uint16_t KVTPageTypeIDTableMostUpdated = 15;
// Pages of the stored-function file (no name in the engine's table).
inline constexpr std::uint16_t PageTypeIDStoredFunctions = 17;

// Offsets and sizes of the page header fields (table above).
namespace page_header {
inline constexpr std::size_t kSignatureOffset = 0, kSignatureSize = 4;
inline constexpr std::size_t kNextPageNoOffset = 4, kNextPageNoSize = 4;
inline constexpr std::size_t kObjectIDOffset = 8, kObjectIDSize = 4;
inline constexpr std::size_t kCRC32Offset = 12, kCRC32Size = 4;
inline constexpr std::size_t kPageTypeOffset = 16, kPageTypeSize = 2;
inline constexpr std::size_t kCRCTypeOffset = 18, kCRCTypeSize = 1;
inline constexpr std::size_t kCipherTypeOffset = 19, kCipherTypeSize = 1;
inline constexpr std::size_t kReservedOffset = 20, kReservedSize = 1;
inline constexpr std::size_t kSize = 21;
static_assert(kReservedOffset + kReservedSize == kSize);
static_assert(kSignatureSize + kNextPageNoSize + kObjectIDSize + kCRC32Size + kPageTypeSize +
                  kCRCTypeSize + kCipherTypeSize + kReservedSize ==
              kSize);
inline constexpr std::uint8_t kSignature[4] = {'K', 'V', 'S', 'P'};
}  // namespace page_header

// The decoded page header. Decode/encode field by field; the Reserved byte
// is carried as read.
struct TKVTDiskPageHeader {
  std::uint8_t Signature[4] = {0, 0, 0, 0};
  std::int32_t NextPageNo = -1;
  std::int32_t ObjectID = -1;
  std::uint32_t CRC32 = 0;
  std::uint16_t PageType = 0;
  std::uint8_t CRCType = 0;
  std::uint8_t CipherType = 0;
  std::uint8_t Reserved = 0;

  bool has_signature() const noexcept;
  // Reads the 21 header bytes at Buffer (REQUIRES: 21 readable bytes).
  static TKVTDiskPageHeader decode(const std::byte* Buffer) noexcept;
  // Writes the 21 header bytes at Buffer (REQUIRES: 21 writable bytes).
  void encode(std::byte* Buffer) const noexcept;
};

// Writes "KVSP", PageType 0, NextPageNo -1, CRC32 0, CRCType 0,
// CipherType 0 and ObjectID -1 into the first 21 bytes of Buffer; the
// Reserved byte keeps what the buffer held.
void InitPageHeader(std::byte* Buffer) noexcept;

// Inside this scope the page use times this thread stamps (TKVTPage::touch)
// share one reading of the engine clock, taken at the first stamp and again
// after every kStampsPerReading stamps: an operation that gives back a few
// pages reads the clock once instead of once per page. Only the idle sweep
// reads use times, with a threshold of an hour by default, so the length
// of one operation is far within their precision. Scopes nest; the
// outermost one ends the sharing. Outside any scope every stamp reads the
// clock. Thread safety: each thread has its own.
class PageUseTimeScope {
 public:
  static constexpr std::uint32_t kStampsPerReading = 64;
  PageUseTimeScope() noexcept;
  ~PageUseTimeScope();
  PageUseTimeScope(const PageUseTimeScope&) = delete;
  PageUseTimeScope& operator=(const PageUseTimeScope&) = delete;
};

// What a reader worked out from a page's bytes (where its entries lie),
// kept with the page object so that later readers of the same bytes skip
// that work. Immutable once kept: readers share it.
class TKVTPageDerived {
 public:
  virtual ~TKVTPageDerived() = default;
};

class alignas(64) TKVTPage {
 public:
  // A page of aPageManager (nil raises 11867): no buffer, PageNo -1, owns
  // its buffer, not updated, not deleted, use count 0, header and page
  // size of the store, StateType dbstData, State 0, TableID -1.
  TKVTPage(TKVTPageManager* aPageManager, TKVTCache* aCache);
  ~TKVTPage();
  TKVTPage(const TKVTPage&) = delete;
  TKVTPage& operator=(const TKVTPage&) = delete;

  // Buffer handling.
  // A new zero-filled buffer of PageSize bytes with an initialised header;
  // a buffer held before is released first.
  void AllocPageBuffer();
  // Frees the buffer (zero-filled first when EngineWipeEnabled is on) when
  // the page owns it; forgets it either way.
  void FreeAndNilPageBuffer() noexcept;
  // Grows the buffer to NewSize bytes (20038 without a buffer, 20039 below
  // PageSize); the page then owns it. PageSize does not change.
  void EnlargePageBuffer(std::int32_t NewSize);
  // Makes Buffer (not owned, at least PageSize bytes) the page's buffer;
  // an owned buffer held before is freed. Used by the memory store.
  void SetBorrowedBuffer(std::byte* Buffer) noexcept;
  // Allocated size of the buffer (PageSize, or more after enlarging).
  std::int32_t BufferSize() const noexcept { return FBufferSize; }

  // The page's own write lock (not re-entrant).
  void Lock() KVT_NO_THREAD_SAFETY_ANALYSIS { FPageSync.lock(); }
  void Unlock() KVT_NO_THREAD_SAFETY_ANALYSIS { FPageSync.unlock(); }

  // No buffer, or (unless an index page outside the store's system pages)
  // no "KVSP" signature.
  bool IsHeaderCorrupted() const;

  TKVTPageManager* PageManager() const noexcept { return LPageManager; }
  TKVTCache* Cache() const noexcept { return LCache; }
  // The cache list that holds the page (its shared pages or its change
  // set), as a tag; null when none.
  const void* Parent() const noexcept { return LParent.load(); }
  void SetParent(const void* p) noexcept { LParent.store(p); }
  std::int32_t PageNo() const noexcept { return FPageNo; }
  void SetPageNo(std::int32_t v) noexcept { FPageNo = v; }
  std::byte* PageBuffer() const noexcept { return FPageBuffer; }
  bool OwnBuffer() const noexcept { return FOwnBuffer; }
  bool Updated() const noexcept { return FUpdated.load(); }
  void SetUpdated(bool v) noexcept { FUpdated.store(v); }
  bool Deleted() const noexcept { return FDeleted.load(); }
  void SetDeleted(bool v) noexcept { FDeleted.store(v); }
  std::int32_t UseCount() const noexcept { return uses_of(FCounts.load()); }
  std::int32_t SessionID() const noexcept { return FSessionID.load(); }
  void SetSessionID(std::int32_t v) noexcept { FSessionID.store(v); }
  std::uint32_t State() const noexcept { return FState.load(); }
  void SetState(std::uint32_t v) noexcept { FState.store(v); }
  TKVTDBStateType StateType() const noexcept { return FStateType.load(); }
  void SetStateType(TKVTDBStateType v) noexcept { FStateType.store(v); }
  std::int32_t PageHeaderSize() const noexcept { return FPageHeaderSize; }
  std::int32_t PageSize() const noexcept { return FPageSize; }
  std::byte* PageData() const noexcept {
    return FPageBuffer ? FPageBuffer + FPageHeaderSize : nullptr;
  }
  std::int32_t PageDataSize() const noexcept { return FPageSize - FPageHeaderSize; }
  std::uint32_t LastAccessTime() const noexcept { return FLastAccessTime.load(); }
  void SetLastAccessTime(std::uint32_t v) noexcept { FLastAccessTime.store(v); }
  // LastAccessTime := now (engine clock, shared within a PageUseTimeScope);
  // AccessStamp too.
  void touch() noexcept;
  void touch_order() noexcept;  // AccessStamp only
  // When the page was last given back (or made), on the process-wide page-use
  // clock, which moves on at every new page object (every read from a
  // store): pages used since the last new one share its value. The
  // eviction order of the caches (least recently used first).
  std::uint64_t AccessStamp() const noexcept { return FAccessStamp.load(std::memory_order_relaxed); }
  std::int32_t TableID() const noexcept { return FTableID.load(); }
  void SetTableID(std::int32_t v) noexcept { FTableID.store(v); }

  // Reference counting of cache pages (see the file comment).
  void add_ref() noexcept { FCounts.fetch_add(kOneRef, std::memory_order_relaxed); }
  // Drops one reference; deletes the page when it was the last.
  static void release(TKVTPage* page) noexcept;
  std::int32_t ref_count() const noexcept { return refs_of(FCounts.load()); }
  // One get: use count + 1, one reference, in one atomic step (the access
  // time is stamped when the get is given back).
  void pin() noexcept;
  // Releases one get when the use count is above 0 (true then; the caller
  // drops the reference with release()). StampClock false leaves
  // LastAccessTime as it is (no read of the engine clock) and moves only
  // AccessStamp: for a page its holder keeps between uses, whose use time
  // is stamped when the holder lets it go.
  bool unpin(bool StampClock = true) noexcept;
  // Test hook: sets the use count without touching references.
  void set_use_count_for_testing(std::int32_t v) noexcept;

  // Derived data, valid for the cache read epoch (TKVTCache::ReadEpoch) at
  // which it was built from the bytes: a committed shared page that owns
  // its buffer keeps its bytes while the epoch stays (page_read_holds.h),
  // and every epoch value is its cache's own. Derived gives what was kept
  // at Epoch, else null; SetDerived replaces it. A new or freed buffer
  // drops it, and it goes with the page (eviction).
  std::shared_ptr<const TKVTPageDerived> Derived(std::uint64_t Epoch) const;
  void SetDerived(std::uint64_t Epoch, std::shared_ptr<const TKVTPageDerived> Data);

  // The commit of its cache up to which a shared page's state has been
  // refreshed (see TKVTCache).
  std::uint64_t refresh_no() const noexcept { return FRefreshNo.load(); }
  void set_refresh_no(std::uint64_t v) noexcept { FRefreshNo.store(v); }

 private:
  // The first cache line holds every field a get and its release read or
  // write (Parent, use and reference counts, refresh number, state, use
  // stamps, Deleted) and those a reader of the bytes asks for (buffer,
  // number, sizes, Updated, OwnBuffer): a random read of a page met in the
  // cache touches one line of its object, not two or three. The class is
  // aligned to a line so that the group never straddles two.
  std::atomic<const void*> LParent{nullptr};
  std::byte* FPageBuffer = nullptr;
  std::atomic<std::uint64_t> FRefreshNo{0};
  std::atomic<std::uint64_t> FAccessStamp{0};
  // The use count (high 32 bits) and the reference count (low 32 bits)
  // in one word, so that a pin, which raises both, is one atomic step.
  static constexpr std::uint64_t kOneRef = 1;
  static constexpr std::uint64_t kOneUse = std::uint64_t{1} << 32;
  static std::int32_t uses_of(std::uint64_t c) noexcept {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(c >> 32));
  }
  static std::int32_t refs_of(std::uint64_t c) noexcept {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(c));
  }
  std::atomic<std::uint64_t> FCounts{0};
  std::atomic<std::uint32_t> FState{0};
  std::atomic<std::uint32_t> FLastAccessTime{0};
  std::int32_t FPageNo = -1;
  const std::int32_t FPageHeaderSize;
  const std::int32_t FPageSize;
  std::atomic<TKVTDBStateType> FStateType{TKVTDBStateType::dbstData};
  bool FOwnBuffer = true;
  std::atomic<bool> FUpdated{false};
  std::atomic<bool> FDeleted{false};
  // The rest, in the second line: what creating, copying, re-reading and
  // sweeping use. A cache holds one object per page it keeps, so the two
  // locks are 4-byte futex mutexes and the object stays at two lines.
  TKVTPageManager* const LPageManager;  // borrowed; outlives the page
  TKVTCache* const LCache;              // borrowed; may be null
  std::shared_ptr<const TKVTPageDerived> FDerived;  // guarded by FDerivedSync
  std::uint64_t FDerivedEpoch = 0;                  // guarded by FDerivedSync
  std::int32_t FBufferSize = 0;
  std::atomic<std::int32_t> FSessionID{-1};
  std::atomic<std::int32_t> FTableID{-1};
  SmallMutex FPageSync;
  mutable SmallMutex FDerivedSync;
};

// Base of the objects that interpret a page's buffer. It borrows the page.
// Thread safety: as the page.
class TKVTPageController {
 public:
  explicit TKVTPageController(TKVTPage* aPage) noexcept : LPage(aPage) {}
  virtual ~TKVTPageController() = default;

  TKVTPage* Page() const noexcept { return LPage; }
  void SetPage(TKVTPage* aPage) noexcept { LPage = aPage; }
  std::int32_t PageNo() const noexcept { return LPage->PageNo(); }
  void SetPageNo(std::int32_t v) noexcept { LPage->SetPageNo(v); }
  std::int32_t PageSize() const noexcept { return LPage->PageSize(); }
  std::byte* PageBuffer() const noexcept { return LPage->PageBuffer(); }
  bool OwnBuffer() const noexcept { return LPage->OwnBuffer(); }
  std::int32_t UseCount() const noexcept { return LPage->UseCount(); }
  TKVTPageManager* PageManager() const noexcept { return LPage->PageManager(); }
  void EnlargePageBuffer(std::int32_t NewSize) { LPage->EnlargePageBuffer(NewSize); }

 protected:
  TKVTPage* LPage;  // borrowed
};

}  // namespace kvt

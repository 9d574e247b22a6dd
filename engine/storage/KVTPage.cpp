// TKVTPage, the page header codec and TKVTPageController (KVTPage.h).
#include "engine/storage/KVTPage.h"

#include <cstring>
#include <mutex>

#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/le_bytes.h"
#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/engine_clock.h"
#include "engine/storage/KVTPageManager.h"
#include "engine/storage/storage_messages.h"

namespace kvt {

bool TKVTDiskPageHeader::has_signature() const noexcept {
  return std::memcmp(Signature, page_header::kSignature, 4) == 0;
}

TKVTDiskPageHeader TKVTDiskPageHeader::decode(const std::byte* b) noexcept {
  using namespace page_header;
  TKVTDiskPageHeader h;
  std::memcpy(h.Signature, b + kSignatureOffset, kSignatureSize);
  h.NextPageNo = le_get<std::int32_t>(b + kNextPageNoOffset);
  h.ObjectID = le_get<std::int32_t>(b + kObjectIDOffset);
  h.CRC32 = le_get<std::uint32_t>(b + kCRC32Offset);
  h.PageType = le_get<std::uint16_t>(b + kPageTypeOffset);
  h.CRCType = std::to_integer<std::uint8_t>(b[kCRCTypeOffset]);
  h.CipherType = std::to_integer<std::uint8_t>(b[kCipherTypeOffset]);
  h.Reserved = std::to_integer<std::uint8_t>(b[kReservedOffset]);
  return h;
}

void TKVTDiskPageHeader::encode(std::byte* b) const noexcept {
  using namespace page_header;
  std::memcpy(b + kSignatureOffset, Signature, kSignatureSize);
  le_put(b + kNextPageNoOffset, NextPageNo);
  le_put(b + kObjectIDOffset, ObjectID);
  le_put(b + kCRC32Offset, CRC32);
  le_put(b + kPageTypeOffset, PageType);
  b[kCRCTypeOffset] = static_cast<std::byte>(CRCType);
  b[kCipherTypeOffset] = static_cast<std::byte>(CipherType);
  b[kReservedOffset] = static_cast<std::byte>(Reserved);
}

void InitPageHeader(std::byte* b) noexcept {
  TKVTDiskPageHeader h;
  std::memcpy(h.Signature, page_header::kSignature, 4);
  h.Reserved = std::to_integer<std::uint8_t>(b[page_header::kReservedOffset]);
  h.encode(b);
}

namespace {
// The page-use clock (TKVTPage::AccessStamp).
std::atomic<std::uint64_t> g_page_use_clock{1};

// This thread's PageUseTimeScope state: the scopes open, the clock reading
// they share and the stamps it may still serve (0: read the clock anew).
struct PageUseTime {
  std::uint32_t depth = 0;
  std::uint32_t stamps_left = 0;
  std::uint32_t tick = 0;
};
thread_local PageUseTime t_page_use_time;

// The engine clock's tick count for a page use stamp.
std::uint32_t page_use_tick() noexcept {
  PageUseTime& t = t_page_use_time;
  if (t.depth == 0) return GetEngineTickCount();
  if (t.stamps_left == 0) {
    t.tick = GetEngineTickCount();
    t.stamps_left = PageUseTimeScope::kStampsPerReading;
  }
  --t.stamps_left;
  return t.tick;
}
}  // namespace

PageUseTimeScope::PageUseTimeScope() noexcept { ++t_page_use_time.depth; }

PageUseTimeScope::~PageUseTimeScope() {
  PageUseTime& t = t_page_use_time;
  if (--t.depth == 0) t.stamps_left = 0;
}

// Every page a cache keeps has one object: two cache lines.
static_assert(sizeof(TKVTPage) == 128);

TKVTPage::TKVTPage(TKVTPageManager* aPageManager, TKVTCache* aCache)
    : FPageHeaderSize(aPageManager ? aPageManager->PageHeaderSize()
                                   : (RaiseNilPointer(kErrNilPageManager), 0)),
      FPageSize(aPageManager->PageSize()),
      LPageManager(aPageManager),
      LCache(aCache) {
  g_page_use_clock.fetch_add(1, std::memory_order_relaxed);
  touch();
}

TKVTPage::~TKVTPage() { FreeAndNilPageBuffer(); }

void TKVTPage::touch() noexcept {
  FLastAccessTime.store(page_use_tick(), std::memory_order_relaxed);
  FAccessStamp.store(g_page_use_clock.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

void TKVTPage::touch_order() noexcept {
  FAccessStamp.store(g_page_use_clock.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

void TKVTPage::AllocPageBuffer() {
  void* block = EngineMemoryManager().AllocMem(FPageSize);
  FreeAndNilPageBuffer();
  FPageBuffer = static_cast<std::byte*>(block);
  FBufferSize = FPageSize;
  FOwnBuffer = true;
  if (static_cast<std::size_t>(FPageSize) >= page_header::kSize) InitPageHeader(FPageBuffer);
}

std::shared_ptr<const TKVTPageDerived> TKVTPage::Derived(std::uint64_t Epoch) const {
  const std::lock_guard<SmallMutex> lock(FDerivedSync);
  if (FDerived == nullptr || FDerivedEpoch != Epoch || Epoch == 0) return nullptr;
  return FDerived;
}

void TKVTPage::SetDerived(std::uint64_t Epoch, std::shared_ptr<const TKVTPageDerived> Data) {
  std::shared_ptr<const TKVTPageDerived> old;  // freed outside the lock
  const std::lock_guard<SmallMutex> lock(FDerivedSync);
  old = std::move(FDerived);
  FDerived = std::move(Data);
  FDerivedEpoch = Epoch;
}

void TKVTPage::FreeAndNilPageBuffer() noexcept {
  // What was derived from the old bytes goes with them.
  std::shared_ptr<const TKVTPageDerived> derived;
  {
    const std::lock_guard<SmallMutex> lock(FDerivedSync);
    derived = std::move(FDerived);
    FDerivedEpoch = 0;
  }
  if (FPageBuffer && FOwnBuffer) {
    void* p = FPageBuffer;
    try {
      EngineMemoryManager().WipeAndFreeMem(p);
    } catch (...) {
      // A broken guard of our own block: nothing more can be done here.
    }
  }
  FPageBuffer = nullptr;
  FBufferSize = 0;
  FOwnBuffer = true;
}

void TKVTPage::EnlargePageBuffer(std::int32_t NewSize) {
  if (!FPageBuffer) RaiseKVTError(kErrPageBufferNil, storage_text::PageBufferNil());
  if (NewSize < FPageSize)
    RaiseKVTError(kErrInvalidPageModification, storage_text::InvalidPageModification());
  if (FOwnBuffer) {
    void* p = FPageBuffer;
    EngineMemoryManager().ReallocMem(p, NewSize, true);
    FPageBuffer = static_cast<std::byte*>(p);
  } else {
    void* block = EngineMemoryManager().AllocMem(NewSize);
    std::memcpy(block, FPageBuffer, static_cast<std::size_t>(FPageSize));
    FPageBuffer = static_cast<std::byte*>(block);
    FOwnBuffer = true;
  }
  FBufferSize = NewSize;
}

void TKVTPage::SetBorrowedBuffer(std::byte* Buffer) noexcept {
  FreeAndNilPageBuffer();
  FPageBuffer = Buffer;
  FBufferSize = Buffer ? FPageSize : 0;
  FOwnBuffer = false;
}

bool TKVTPage::IsHeaderCorrupted() const {
  if (!FPageBuffer) return true;
  if (StateType() == TKVTDBStateType::dbstIndex && !LPageManager->IsSystemPage(FPageNo)) {
    return false;
  }
  if (static_cast<std::size_t>(FBufferSize) < page_header::kSignatureSize) return true;
  return std::memcmp(FPageBuffer, page_header::kSignature, page_header::kSignatureSize) != 0;
}

void TKVTPage::release(TKVTPage* page) noexcept {
  // A pin holds a reference, so no use is left when the last one goes.
  if (page && refs_of(page->FCounts.fetch_sub(kOneRef, std::memory_order_acq_rel)) == 1) {
    delete page;
  }
}

// A pinned page is never idle and never an eviction candidate, and the
// unpin that ends the get stamps the time: the get itself reads no clock.
// Sequentially consistent, as the reader that pins a kept page and then
// reads the read epoch again relies on (page_read_holds.h).
void TKVTPage::pin() noexcept { FCounts.fetch_add(kOneUse + kOneRef); }

bool TKVTPage::unpin(bool StampClock) noexcept {
  std::uint64_t n = FCounts.load();
  bool released = false;
  while (uses_of(n) > 0) {
    if (FCounts.compare_exchange_weak(n, n - kOneUse)) {
      released = true;
      break;
    }
  }
  if (StampClock) {
    touch();
  } else {
    touch_order();
  }
  return released;
}

void TKVTPage::set_use_count_for_testing(std::int32_t v) noexcept {
  std::uint64_t n = FCounts.load();
  while (!FCounts.compare_exchange_weak(
      n, (std::uint64_t{static_cast<std::uint32_t>(v)} << 32) | static_cast<std::uint32_t>(n))) {
  }
}

}  // namespace kvt

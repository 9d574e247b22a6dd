// The in-memory page store (KVTMemoryPageManager.h; stream form there).
#include "engine/storage/KVTMemoryPageManager.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTStream.h"
#include "engine/storage/KVTCache.h"
#include "engine/storage/storage_messages.h"

namespace kvt {

namespace {
// Page numbers are 32-bit and images are addressed in bytes: keep the
// store below 2^31 bytes of pages.
constexpr std::int32_t kMaxPages = INT32_MAX / TKVTMemoryPageManager::kPageSize;
// The largest growth step a stored store may ask for (4 MiB of pages; the
// writer's is 50).
constexpr std::int32_t kMaxAllocateBy = 1024;

}  // namespace

TKVTMemoryPageManager::TKVTMemoryPageManager()
    : TKVTPageManager(kPageSize, 0),
      FThreadSync(false, this, "TKVTMemoryPageManager", "") {}

TKVTMemoryPageManager::~TKVTMemoryPageManager() { destroy_cache(); }

void TKVTMemoryPageManager::Destroy() {
  // The cache goes first, then the buffers and the map under the write lock; the error is raised
  // only after the lock is released, so the store is emptied either way.
  destroy_cache();
  {
    WriteLockGuard g(FThreadSync);
    FDataPtrs.clear();
    FAllocatedPageMap.SetSize(0);
  }
  if (FPageCount.load() > 0)
    RaiseKVTError(kErrMemoryPagesNotReleased, storage_text::IndexPagesNotReleased());
}

// The caller must hold FThreadSync. Negative numbers and numbers past the map's size count as not
// in use.
bool TKVTMemoryPageManager::bit_locked(std::int32_t PageNo) const {
  return PageNo >= 0 && PageNo < FAllocatedPageMap.Size() && FAllocatedPageMap.GetBit(PageNo);
}

// A clear bit in the map means a freed number, which is handed out again first. Only when the map
// is full does the number go past LastAllocatedPageNo_. In that case the map grows by FAllocateBy,
// capped at kMaxPages. For example, with 50 pages all in use and last 49, page 50 is handed out
// and the map grows to 100; an empty store hands out 0 and grows to 50.
std::int32_t TKVTMemoryPageManager::DirectAddPage() {
  WriteLockGuard g(FThreadSync);
  std::int32_t no = -1;
  std::int32_t new_count = FAllocatedPageCount;
  if (!FAllocatedPageMap.Find(false, no)) {
    no = FAllocatedPageCount == 0 ? 0 : LastAllocatedPageNo_ + 1;
    if (no >= kMaxPages)
      RaiseKVTError(kErrPageNotReleasedAllocated, storage_text::NotReleasedPageAllocated());
    if (no >= FAllocatedPageCount) new_count = std::min(FAllocatedPageCount + FAllocateBy, kMaxPages);
  }
  // A set bit here means the chosen number is already in use; handing it out would give two owners
  // one buffer.
  if (no < FAllocatedPageMap.Size() && FAllocatedPageMap.GetBit(no)) {
    RaiseKVTError(kErrPageNotReleasedAllocated, storage_text::NotReleasedPageAllocated());
  }
  // Allocate first, so a failure leaves the store as it was.
  if (static_cast<std::size_t>(no) >= FDataPtrs.size()) {
    // The buffer table grows at least to the new number and by FAllocateBy zeroed buffers. For
    // example, with 50 buffers and page 50, the target is max(51, 100) = 100. New buffers are
    // built in a side vector, so an allocation failure leaves the table unchanged.
    const std::size_t target = std::max<std::size_t>(
        static_cast<std::size_t>(no) + 1, FDataPtrs.size() + static_cast<std::size_t>(FAllocateBy));
    std::vector<EngineBuffer> grown;
    grown.reserve(target - FDataPtrs.size());
    for (std::size_t i = FDataPtrs.size(); i < target; ++i) {
      grown.push_back(make_zeroed_engine_buffer(kPageSize));
    }
    FDataPtrs.reserve(target);
    for (auto& b : grown) FDataPtrs.push_back(std::move(b));
  }
  // The map grows only after the buffers exist, so a set bit always has a slot behind it.
  if (new_count != FAllocatedPageCount) {
    FAllocatedPageMap.SetSize(new_count);
    FAllocatedPageCount = new_count;
  }
  FAllocatedPageMap.SetBit(no, true);
  FPageCount.fetch_add(1);
  // The highest number handed out so far; a reused lower number leaves it unchanged.
  LastAllocatedPageNo_ = std::max(LastAllocatedPageNo_, no);
  return no;
}

// The page works directly on the store's slot, so no bytes are copied. A page number outside the
// table leaves the page's buffer as it was.
void TKVTMemoryPageManager::InitPage(TKVTPage* aPage) {
  ReadLockGuard g(FThreadSync);
  const std::int32_t no = aPage->PageNo();
  if (no >= 0 && static_cast<std::size_t>(no) < FDataPtrs.size()) {
    aPage->SetBorrowedBuffer(FDataPtrs[static_cast<std::size_t>(no)].get());
  }
}

void TKVTMemoryPageManager::InternalAddPage(TKVTPage* aPage) {
  aPage->SetPageNo(DirectAddPage());
  InitPage(aPage);
}

void TKVTMemoryPageManager::InternalRemovePage(std::int32_t PageNo) {
  WriteLockGuard g(FThreadSync);
  // Removing a number that is not in use is silently ignored, so a second removal changes nothing.
  if (!bit_locked(PageNo)) return;  // not in use: nothing to give back
  FAllocatedPageMap.SetBit(PageNo, false);
  FPageCount.fetch_sub(1);
  // Free slots are saved with the store: they keep none of their old bytes.
  std::memset(FDataPtrs[static_cast<std::size_t>(PageNo)].get(), 0, kPageSize);
}

// The read lock is released before InitPage, which takes it again, because the lock does not nest.
void TKVTMemoryPageManager::InternalReadPage(TKVTPage* aPage) {
  {
    ReadLockGuard g(FThreadSync);
    if (!bit_locked(aPage->PageNo())) {
      RaiseKVTError(kErrReadPageNotAllocated, storage_text::NotReleasedPageAllocated());
    }
  }
  // An enlarged page owns a copy; dropping it makes the page borrow the slot again, and any
  // unsaved bytes in that copy are lost.
  if (aPage->OwnBuffer()) aPage->FreeAndNilPageBuffer();
  InitPage(aPage);
}

void TKVTMemoryPageManager::InternalWritePage(TKVTPage* aPage) {
  if (!aPage) RaiseNilPointer(kErrMemoryWriteNilPage);
  // The header is checked before the lock is taken, because raising the error needs no access to
  // the store.
  if (aPage->IsHeaderCorrupted()) {
    const std::string self = storage_text::address_text(this);
    RaiseKVTError(kErrMemoryWriteHeaderCorrupted, storage_text::CannotWritePageHeaderCorrupted(),
                  {aPage->PageNo(), static_cast<std::int32_t>(aPage->StateType()),
                   std::string_view(ClassName()), std::string_view(self)});
  }
  ReadLockGuard g(FThreadSync);
  const std::int32_t no = aPage->PageNo();
  if (!bit_locked(no))
    RaiseKVTError(kErrWritePageNotAllocated, storage_text::NotReleasedPageAllocated());
  std::byte* slot = FDataPtrs[static_cast<std::size_t>(no)].get();
  // A page still on its borrowed slot already wrote in place. An owned, enlarged buffer has only
  // its first kPageSize bytes copied back.
  if (aPage->PageBuffer() != slot) {
    std::memcpy(slot, aPage->PageBuffer(), kPageSize);
  }
}

// Images follow the map's size, not the buffer table. A slot without a buffer is written as zeros,
// so a loader always finds FAllocatedPageCount images.
void TKVTMemoryPageManager::SaveToStream(TKVTStream& Stream) {
  ReadLockGuard g(FThreadSync);
  save_le_to_stream<std::int32_t>(FAllocatedPageCount, Stream, kErrMemoryPagesWriteAllocatedCount);
  save_le_to_stream<std::int32_t>(LastAllocatedPageNo_, Stream, kErrMemoryPagesWriteLastAllocated);
  save_le_to_stream<std::int32_t>(FAllocateBy, Stream, kErrMemoryPagesWriteAllocateBy);
  save_le_to_stream<std::uint16_t>(FPageSize, Stream, kErrMemoryPagesWritePageSize);
  save_le_to_stream<std::uint16_t>(FPageHeaderSize, Stream, kErrMemoryPagesWriteHeaderSize);
  save_le_to_stream<std::int32_t>(FPageCount.load(), Stream, kErrMemoryPagesWritePageCount);
  FAllocatedPageMap.SaveToStream(Stream);
  static const std::byte zeros[kPageSize] = {};
  for (std::int32_t i = 0; i < FAllocatedPageCount; ++i) {
    const std::byte* image = static_cast<std::size_t>(i) < FDataPtrs.size()
                                 ? FDataPtrs[static_cast<std::size_t>(i)].get()
                                 : zeros;
    SaveDataToStream(image, kPageSize, Stream, kErrMemoryPagesWritePageImage);
  }
}

void TKVTMemoryPageManager::LoadFromStream(TKVTStream& Stream) {
  // Every field is read and checked into locals before the lock is taken. A bad value raises the
  // field's read error with the store untouched.
  const auto allocated =
      load_le_from_stream<std::int32_t>(Stream, kErrMemoryPagesReadAllocatedCount);
  if (allocated < 0 || allocated > kMaxPages) {
    raise_stream_read_error(Stream, kErrMemoryPagesReadAllocatedCount, 4, 4);
  }
  const auto last = load_le_from_stream<std::int32_t>(Stream, kErrMemoryPagesReadLastAllocated);
  // An empty store allows only last -1 or 0, matching the default of 0. Otherwise last must lie in
  // 0 .. allocated-1.
  if (last < -1 || (allocated > 0 && last >= allocated) || (allocated == 0 && last > 0)) {
    raise_stream_read_error(Stream, kErrMemoryPagesReadLastAllocated, 4, 4);
  }
  const auto allocate_by = load_le_from_stream<std::int32_t>(Stream, kErrMemoryPagesReadAllocateBy);
  // The store grows by FAllocateBy zeroed pages at a time: a stored value
  // beyond kMaxAllocateBy would make the next page allocation reserve
  // gigabytes (and overflow the page count).
  if (allocate_by <= 0 || allocate_by > kMaxAllocateBy) {
    raise_stream_read_error(Stream, kErrMemoryPagesReadAllocateBy, 4, 4);
  }
  const auto page_size = load_le_from_stream<std::uint16_t>(Stream, kErrMemoryPagesReadPageSize);
  if (page_size != kPageSize) raise_stream_read_error(Stream, kErrMemoryPagesReadPageSize, 2, 2);
  const auto header_size =
      load_le_from_stream<std::uint16_t>(Stream, kErrMemoryPagesReadHeaderSize);
  if (header_size != 0) raise_stream_read_error(Stream, kErrMemoryPagesReadHeaderSize, 2, 2);
  const auto page_count = load_le_from_stream<std::int32_t>(Stream, kErrMemoryPagesReadPageCount);
  if (page_count < 0 || page_count > allocated) {
    raise_stream_read_error(Stream, kErrMemoryPagesReadPageCount, 4, 4);
  }
  TKVTBitsArray map;
  map.LoadFromStream(Stream);
  if (map.Size() != allocated || map.NonZeroBitCount() != page_count) {
    raise_stream_read_error(Stream, kErrMemoryPagesReadPageCount, 4, 4);
  }
  // New pages are numbered after LastAllocatedPageNo once the map is full:
  // a page in use beyond it would be handed out twice.
  for (std::int32_t i = std::max(last + 1, 0); i < allocated; ++i) {
    if (map.GetBit(i)) raise_stream_read_error(Stream, kErrMemoryPagesReadLastAllocated, 4, 4);
  }
  // The bytes are checked before allocating: 100 pages need 409,600 bytes left in the stream, so a
  // short stream fails without reserving memory.
  require_stream_bytes(Stream, static_cast<std::int64_t>(allocated) * kPageSize,
                       kErrMemoryPagesReadPageImage);
  std::vector<EngineBuffer> slots;
  slots.reserve(static_cast<std::size_t>(allocated));
  for (std::int32_t i = 0; i < allocated; ++i) {
    EngineBuffer b = make_engine_buffer(kPageSize);
    LoadDataFromStream(b.get(), kPageSize, Stream, kErrMemoryPagesReadPageImage);
    slots.push_back(std::move(b));
  }
  // Only the swap runs under the write lock. The old buffers are freed by the move, so no page
  // object may still borrow them.
  WriteLockGuard g(FThreadSync);
  // Swap the new tables in (TKVTBitsArray has no move: copy through its
  // bits).
  FAllocatedPageMap.SetSize(0);
  FAllocatedPageMap.SetSize(allocated);
  for (std::int32_t i = 0; i < allocated; ++i) {
    if (map.GetBit(i)) FAllocatedPageMap.SetBit(i, true);
  }
  FAllocatedPageCount = allocated;
  LastAllocatedPageNo_ = last;
  FAllocateBy = allocate_by;
  FPageCount.store(page_count);
  FDataPtrs = std::move(slots);
}

std::int32_t TKVTMemoryPageManager::AllocatedPageCount() const {
  ReadLockGuard g(FThreadSync);
  return FAllocatedPageCount;
}
std::int32_t TKVTMemoryPageManager::LastAllocatedPageNo() const {
  ReadLockGuard g(FThreadSync);
  return LastAllocatedPageNo_;
}
bool TKVTMemoryPageManager::IsPageAllocated(std::int32_t PageNo) const {
  ReadLockGuard g(FThreadSync);
  return bit_locked(PageNo);
}
// Returns the slot itself, not a copy; it stays valid only until the buffer table is replaced by
// LoadFromStream.
const std::byte* TKVTMemoryPageManager::slot_buffer(std::int32_t PageNo) const {
  ReadLockGuard g(FThreadSync);
  if (PageNo < 0 || static_cast<std::size_t>(PageNo) >= FDataPtrs.size()) return nullptr;
  return FDataPtrs[static_cast<std::size_t>(PageNo)].get();
}

}  // namespace kvt

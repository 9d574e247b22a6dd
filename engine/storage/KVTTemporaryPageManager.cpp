// The temporary page store (KVTTemporaryPageManager.h; stream form there).
#include "engine/storage/KVTTemporaryPageManager.h"

#include <string>

#include "engine/crypto/KVTTemporaryStream.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/KVTStream.h"
#include "engine/storage/storage_messages.h"

namespace kvt {

// A negative argument takes DefaultMaxMemoryPageCount, read atomically; the base gets page size
// 4096 and header size 0, the values LoadFromStream later insists on. The memory store is made at
// once, but the temporary stream waits until a page at or above the limit needs it.
TKVTTemporaryPageManager::TKVTTemporaryPageManager(std::int32_t MaxMemoryPageCount)
    : TKVTPageManager(kPageSize, 0),
      FMaxMemoryPageCount(MaxMemoryPageCount >= 0 ? MaxMemoryPageCount
                                                  : DefaultMaxMemoryPageCount.load()),
      FMemoryPageManager(std::make_unique<TKVTMemoryPageManager>()) {}

TKVTTemporaryPageManager::~TKVTTemporaryPageManager() { destroy_cache(); }

void TKVTTemporaryPageManager::Destroy() {
  if (FPageCount.load() > 0)
    RaiseKVTError(kErrTemporaryPagesNotReleased, storage_text::IndexPagesNotReleased());
  destroy_cache();
  FAllocatedPageMap.SetSize(0);
  FTempPageFile.reset();
  FMemoryPageManager.reset();
}

// Counts from L, not from 0. For example, with L = 100, page 103 starts at (103 - 100) x 4096 =
// 12288. The page number is widened to 64 bits before the subtraction, so large numbers do not
// overflow; callers use this only for pages at or above L.
std::int64_t TKVTTemporaryPageManager::offset_of(std::int32_t PageNo) const noexcept {
  return (static_cast<std::int64_t>(PageNo) - FMaxMemoryPageCount) * kPageSize;
}

bool TKVTTemporaryPageManager::IsPageAllocated(std::int32_t PageNo) const {
  // The range test comes first, so GetBit never sees a negative number or one past the map;
  // numbers never handed out report false.
  return PageNo >= 0 && PageNo < FAllocatedPageMap.Size() && FAllocatedPageMap.GetBit(PageNo);
}

std::int64_t TKVTTemporaryPageManager::TempStreamSize() const {
  return FTempPageFile ? FTempPageFile->Size() : 0;
}

// Only grows the stream, never shrinks it. With L = 100, page 103 needs 12288 + 4096 = 16384
// bytes. A store that stays below L never creates a stream, so TempStreamSize gives 0.
void TKVTTemporaryPageManager::ensure_stream_covers(std::int32_t PageNo) {
  if (!FTempPageFile) FTempPageFile = std::make_unique<TKVTTemporaryStream>();
  const std::int64_t need = offset_of(PageNo) + kPageSize;
  if (FTempPageFile->Size() < need) FTempPageFile->SetSize(need);
}

std::int32_t TKVTTemporaryPageManager::DirectAddPage() {
  std::int32_t no = -1;
  // A cleared bit in the map is reused first; otherwise the number is the next one past the
  // highest ever handed out.
  if (!FAllocatedPageMap.Find(false, no)) no = FAllocatedPageCount;
  // Guards the no + 1 below, which would overflow both the map size and FAllocatedPageCount.
  if (no == INT32_MAX)
    RaiseKVTError(kErrPageNotReleasedAllocated, storage_text::NotReleasedPageAllocated());
  if (no < FMaxMemoryPageCount) {
    // The memory store mirrors the numbers below L: its first free number
    // is the same one.
    const std::int32_t mem = FMemoryPageManager->DirectAddPage();
    // When the memory store hands back some other number, that number is returned to it before
    // raising, so the memory store keeps no orphaned page and this store's map and count stay
    // unchanged.
    if (mem != no) {
      FMemoryPageManager->InternalRemovePage(mem);
      RaiseKVTError(kErrPageNotReleasedAllocated, storage_text::NotReleasedPageAllocated());
    }
  } else {
    ensure_stream_covers(no);
  }
  // Only a new number grows the map; a reused number already lies inside it.
  if (no >= FAllocatedPageCount) {
    FAllocatedPageMap.SetSize(no + 1);
    FAllocatedPageCount = no + 1;
  }
  FAllocatedPageMap.SetBit(no, true);
  // FPageCount counts pages in use and falls again on removal, unlike FAllocatedPageCount, which
  // only rises; Destroy refuses to run while it is above zero.
  FPageCount.fetch_add(1);
  return no;
}

void TKVTTemporaryPageManager::InitPage(TKVTPage* aPage) {
  // Pages below L take their buffer from the memory store. Other page numbers, negative ones
  // included, get a buffer of their own unless they already own one.
  if (aPage->PageNo() >= 0 && aPage->PageNo() < FMaxMemoryPageCount) {
    FMemoryPageManager->InitPage(aPage);
  } else if (!aPage->PageBuffer() || !aPage->OwnBuffer()) {
    aPage->AllocPageBuffer();
  }
}

void TKVTTemporaryPageManager::InternalAddPage(TKVTPage* aPage) {
  // The number is assigned first because InitPage chooses the buffer's source by that number.
  aPage->SetPageNo(DirectAddPage());
  InitPage(aPage);
}

void TKVTTemporaryPageManager::InternalRemovePage(std::int32_t PageNo) {
  // Guards against counting the same page twice: a second removal of the same number finds its bit
  // already cleared and changes nothing.
  if (!IsPageAllocated(PageNo)) return;  // not in use: nothing to give back
  FAllocatedPageMap.SetBit(PageNo, false);
  FPageCount.fetch_sub(1);
  // Pages at or above L only lose their bit; their bytes stay in the stream, and the same offset
  // is used again when the number is reused.
  if (PageNo < FMaxMemoryPageCount) FMemoryPageManager->InternalRemovePage(PageNo);
}

void TKVTTemporaryPageManager::InternalReadPage(TKVTPage* aPage) {
  const std::int32_t no = aPage->PageNo();
  if (!IsPageAllocated(no))
    RaiseKVTError(kErrTemporaryPagesReadUnused, storage_text::NotReleasedPageAllocated());
  if (no < FMaxMemoryPageCount) {
    FMemoryPageManager->InternalReadPage(aPage);
    return;
  }
  // LoadDataFromStream fills a full 4096 bytes, so the page must hold a buffer that is its own
  // before the read.
  if (!aPage->PageBuffer() || !aPage->OwnBuffer()) aPage->AllocPageBuffer();
  ensure_stream_covers(no);
  // The seek target plus one page lies inside the stream because of the call just above.
  SetStreamPosition(*FTempPageFile, kErrTemporaryPagesReadUnused, offset_of(no));
  LoadDataFromStream(aPage->PageBuffer(), kPageSize, *FTempPageFile, kErrTemporaryPagesReadUnused);
}

void TKVTTemporaryPageManager::InternalWritePage(TKVTPage* aPage) {
  if (!aPage) RaiseNilPointer(kErrTemporaryWriteNilPage);
  // The header test comes before the allocation test, so a corrupted page is reported with its
  // number, its state, the class name and this store's address.
  if (aPage->IsHeaderCorrupted()) {
    const std::string self = storage_text::address_text(this);
    RaiseKVTError(kErrTemporaryWriteHeaderCorrupted, storage_text::CannotWritePageHeaderCorrupted(),
                  {aPage->PageNo(), static_cast<std::int32_t>(aPage->StateType()),
                   std::string_view(ClassName()), std::string_view(self)});
  }
  const std::int32_t no = aPage->PageNo();
  if (!IsPageAllocated(no))
    RaiseKVTError(kErrTemporaryPagesWriteUnused, storage_text::NotReleasedPageAllocated());
  if (no < FMaxMemoryPageCount) {
    FMemoryPageManager->InternalWritePage(aPage);
    return;
  }
  ensure_stream_covers(no);
  SetStreamPosition(*FTempPageFile, kErrTemporaryPagesWriteUnused, offset_of(no));
  SaveDataToStream(aPage->PageBuffer(), kPageSize, *FTempPageFile, kErrTemporaryPagesWriteUnused);
}

void TKVTTemporaryPageManager::SaveToStream(TKVTStream& Stream) {
  // Writes fields in exactly the order LoadFromStream reads them; moving one breaks every stream
  // saved earlier.
  FMemoryPageManager->SaveToStream(Stream);
  FAllocatedPageMap.SaveToStream(Stream);
  save_le_to_stream<std::int32_t>(FAllocatedPageCount, Stream,
                                  kErrTemporaryPagesWriteAllocatedCount);
  save_le_to_stream<std::int32_t>(FMaxMemoryPageCount, Stream, kErrTemporaryPagesWriteMaxMemory);
  save_le_to_stream<std::uint16_t>(FPageSize, Stream, kErrTemporaryPagesWritePageSize);
  save_le_to_stream<std::uint16_t>(FPageHeaderSize, Stream, kErrTemporaryPagesWriteHeaderSize);
  save_le_to_stream<std::int32_t>(FPageCount.load(), Stream, kErrTemporaryPagesWritePageCount);
  const std::int64_t size = TempStreamSize();
  save_le_to_stream<std::int64_t>(size, Stream, kErrTemporaryPagesWriteStreamSize);
  if (size > 0) {
    // The block copy puts the target's position back where it started.
    const std::int64_t from = Stream.Position();
    FTempPageFile->SaveToStream(Stream);
    // Leaves the target positioned just past the copied block, so whatever is written next follows
    // it; the size written above is what a loader uses to skip the block.
    Stream.Seek(from + size, soBeginning);
  }
}

void TKVTTemporaryPageManager::LoadFromStream(TKVTStream& Stream) {
  // Everything is read into locals (memory, map, temp) and the members are replaced only after all
  // checks pass.
  auto memory = std::make_unique<TKVTMemoryPageManager>();
  memory->LoadFromStream(Stream);
  TKVTBitsArray map;
  map.LoadFromStream(Stream);
  const auto allocated =
      load_le_from_stream<std::int32_t>(Stream, kErrTemporaryPagesReadAllocatedCount);
  if (allocated < 0 || allocated != map.Size()) {
    raise_stream_read_error(Stream, kErrTemporaryPagesReadAllocatedCount, 4, 4);
  }
  const auto limit = load_le_from_stream<std::int32_t>(Stream, kErrTemporaryPagesReadMaxMemory);
  if (limit < 0) raise_stream_read_error(Stream, kErrTemporaryPagesReadMaxMemory, 4, 4);
  if (load_le_from_stream<std::uint16_t>(Stream, kErrTemporaryPagesReadPageSize) != kPageSize) {
    raise_stream_read_error(Stream, kErrTemporaryPagesReadPageSize, 2, 2);
  }
  if (load_le_from_stream<std::uint16_t>(Stream, kErrTemporaryPagesReadHeaderSize) != 0) {
    raise_stream_read_error(Stream, kErrTemporaryPagesReadHeaderSize, 2, 2);
  }
  const auto page_count =
      load_le_from_stream<std::int32_t>(Stream, kErrTemporaryPagesReadPageCount);
  if (page_count < 0 || page_count != map.NonZeroBitCount()) {
    raise_stream_read_error(Stream, kErrTemporaryPagesReadPageCount, 4, 4);
  }
  // Only numbers below both the count and the limit are mirrored in the memory store. With
  // allocated 5 and limit 3, bits 0 to 2 are checked.
  for (std::int32_t i = 0; i < allocated && i < limit; ++i) {
    if (map.GetBit(i) != memory->IsPageAllocated(i)) {
      raise_stream_read_error(Stream, kErrTemporaryPagesReadPageCount, 4, 4);
    }
  }
  const auto size = load_le_from_stream<std::int64_t>(Stream, kErrTemporaryPagesReadStreamSize);
  // Only pages at or above the limit live in the stream. With allocated 10 and limit 8, at least 2
  // x 4096 = 8192 bytes are needed; if allocated is not above the limit, none are.
  const std::int64_t needed =
      allocated > limit ? (static_cast<std::int64_t>(allocated) - limit) * kPageSize : 0;
  if (size < needed) raise_stream_read_error(Stream, kErrTemporaryPagesReadStreamSize, 8, 8);
  require_stream_bytes(Stream, size, kErrTemporaryPagesReadStreamSize);
  std::unique_ptr<TKVTTemporaryStream> temp;
  if (size > 0) {
    temp = std::make_unique<TKVTTemporaryStream>();
    const std::int64_t from = Stream.Position();
    temp->LoadFromStreamWithPosition(Stream, from, size);
    // The explicit seek places the position directly after the block, whatever the copy did to it.
    Stream.Seek(from + size, soBeginning);
  }
  // Everything read: take it over.
  FMemoryPageManager = std::move(memory);
  // Sizing to 0 first discards every old bit; only the loaded map's set bits are then copied in.
  FAllocatedPageMap.SetSize(0);
  FAllocatedPageMap.SetSize(allocated);
  for (std::int32_t i = 0; i < allocated; ++i) {
    if (map.GetBit(i)) FAllocatedPageMap.SetBit(i, true);
  }
  FAllocatedPageCount = allocated;
  FMaxMemoryPageCount = limit;
  FPageCount.store(page_count);
  FTempPageFile = std::move(temp);
}

}  // namespace kvt

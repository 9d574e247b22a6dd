#include "engine/tables/record_caches.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/checked.h"
#include "engine/tables/KVTRecordBitmap.h"

namespace kvt {

// --- record buffer pool -----------------------------------------------------

TKVTRecordBufferCache::TKVTRecordBufferCache(std::int32_t aBufferSize)
    : FBufferSize(aBufferSize), FSync(this, "TKVTRecordBufferCache", "Buffers") {
  if (aBufferSize < 0) raise_range_error();
}

TKVTRecordBufferCache::~TKVTRecordBufferCache() {
  WriteLockGuard guard(FSync);
  // The deleter never throws: a block it cannot free is left behind.
  FBuffers.clear();
}

std::byte* TKVTRecordBufferCache::GetBuffer() { return GetBuffer(FBufferSize); }

std::byte* TKVTRecordBufferCache::GetBuffer(std::int32_t Size) {
  if (Size < 0) raise_range_error();
  const std::int32_t wanted = std::max(Size, FBufferSize);
  WriteLockGuard guard(FSync);
  const auto count = static_cast<std::int32_t>(FBuffers.size());
  if (FUsedBuffers.NonZeroBitCount() >= count) {
    // Every buffer is out: a new one. The use bit grows first so that a
    // refused allocation leaves the pool as it was.
    FUsedBuffers.SetSize(checked_add<std::int32_t>(count, 1));
    EngineBuffer block;
    try {
      block = make_zeroed_engine_buffer(std::max(wanted, 1));
      FBuffers.push_back(Slot{std::move(block), wanted});
    } catch (...) {
      FUsedBuffers.SetSize(count);
      throw;
    }
    FUsedBuffers.SetBit(count, true);
    return FBuffers.back().buffer.get();
  }
  std::int32_t free_no = -1;
  if (!FUsedBuffers.Find(false, free_no) || free_no >= count)
    RaiseNilPointer(kErrRecordBufferCacheNil);
  Slot& slot = FBuffers[static_cast<std::size_t>(free_no)];
  if (slot.size < wanted) {
    // A cursor with a larger record buffer (more calculated fields) than
    // the buffer was made for.
    slot.buffer = make_zeroed_engine_buffer(wanted);
    slot.size = wanted;
  } else {
    std::memset(slot.buffer.get(), 0, static_cast<std::size_t>(slot.size));
  }
  FUsedBuffers.SetBit(free_no, true);
  return slot.buffer.get();
}

void TKVTRecordBufferCache::FreeBuffer(const std::byte* Buffer) {
  if (Buffer == nullptr) return;
  WriteLockGuard guard(FSync);
  const auto it = std::find_if(FBuffers.begin(), FBuffers.end(),
                               [Buffer](const Slot& s) { return s.buffer.get() == Buffer; });
  if (it == FBuffers.end()) return;
  FUsedBuffers.SetBit(static_cast<std::int32_t>(it - FBuffers.begin()), false);
}

std::int32_t TKVTRecordBufferCache::buffer_count() const {
  WriteLockGuard guard(FSync);
  return static_cast<std::int32_t>(FBuffers.size());
}

std::int32_t TKVTRecordBufferCache::used_count() const {
  WriteLockGuard guard(FSync);
  return FUsedBuffers.NonZeroBitCount();
}

// --- find-record cache ------------------------------------------------------

namespace {

// Frees an item and its condition; a failure of the expressions layer while
// freeing is ignored (the cache is being emptied either way).
void free_item(std::unique_ptr<TKVTFindRecordCacheItem>& item) noexcept {
  if (!item) return;
  auto deleter = item->SearchExpression.get_deleter();
  TKVTExpression* expression = item->SearchExpression.release();
  if (expression != nullptr && deleter != nullptr) {
    try {
      deleter(expression);
    } catch (...) {
      // noexcept clean-up: the item goes either way.
    }
  }
  item.reset();
}

}  // namespace

TKVTFindRecordCache::TKVTFindRecordCache(TKVTLocateConditionParser& aParser)
    : FParser(aParser), FSync(this, "TKVTFindRecordCache", "Items") {}

TKVTFindRecordCache::~TKVTFindRecordCache() { Clear(true); }

void TKVTFindRecordCache::Clear(bool bClearAll) {
  WriteLockGuard guard(FSync);
  for (auto& item : FItems) {
    if (bClearAll || item->UseCount == 0) free_item(item);
  }
  std::erase_if(FItems, [](const auto& item) { return !item; });
}

TKVTFindRecordCacheItem* TKVTFindRecordCache::GetCacheItem(TKVTCursor& Cursor,
                                                           std::u16string_view KeyFields,
                                                           const Variant& KeyValues,
                                                           bool CaseInsensitive, bool PartialKey) {
  const std::uint32_t crc = CalcNameCRC(KeyFields, true);
  WriteLockGuard guard(FSync);
  for (auto& item : FItems) {
    if (item->UseCount == 0 && item->FieldNamesCRC == crc &&
        item->CaseInsensitive == CaseInsensitive && item->PartialKey == PartialKey) {
      // A condition parsed for other values: load this call's values.
      FParser.SetLocateParams(*item->SearchExpression, KeyValues);
      item->UseCount = 1;
      return item.get();
    }
  }
  auto item = std::make_unique<TKVTFindRecordCacheItem>();
  item->FieldNamesCRC = crc;
  item->CaseInsensitive = CaseInsensitive;
  item->PartialKey = PartialKey;
  item->SearchExpression =
      FParser.ParseForLocate(Cursor, KeyFields, KeyValues, CaseInsensitive, PartialKey);
  if (!item->SearchExpression || item->SearchExpression.get_deleter() == nullptr) {
    (void)item->SearchExpression.release();  // nothing to free it with
    RaiseNilPointer(kErrRecordLookupNil);
  }
  item->UseCount = 1;
  FItems.push_back(std::move(item));
  return FItems.back().get();
}

void TKVTFindRecordCache::PutCacheItem(TKVTFindRecordCacheItem* pItem) {
  if (pItem == nullptr) return;
  WriteLockGuard guard(FSync);
  const auto it = std::find_if(FItems.begin(), FItems.end(),
                               [pItem](const auto& item) { return item.get() == pItem; });
  if (it != FItems.end() && (*it)->UseCount > 0) --(*it)->UseCount;
}

std::int32_t TKVTFindRecordCache::item_count() const {
  WriteLockGuard guard(FSync);
  return static_cast<std::int32_t>(FItems.size());
}

}  // namespace kvt

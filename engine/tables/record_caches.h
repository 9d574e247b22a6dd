#pragma once
// record_caches: two stores a table data shares among all its cursors and
// sessions while cursors have the table open.
//   TKVTRecordBufferCache  a pool of record buffers, so that scans need not
//                          allocate a buffer per step
//   TKVTFindRecordCache    parsed locate conditions, keyed by the list of
//                          key fields, with use counts
//
// Ownership: each cache owns what it hands out; callers borrow a buffer or
// an item until they give it back, and never past the cache's destruction.
// Thread safety: internally synchronized; every operation holds the cache's
// own lock for its duration only.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/foundation/KVTCriticalSection.h"
#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/bits_array.h"
#include "engine/foundation/thread_annotations.h"
#include "engine/foundation/variant.h"

namespace kvt {

// The record-buffer cache has no free buffer.
inline constexpr std::int32_t kErrRecordBufferCacheNil = 11763;

class TKVTCursor;
class TKVTExpression;  // a parsed condition (expressions layer)

// Pooled record buffers of the engine memory manager. A buffer handed out
// is zero-filled and at least as large as asked, so that work buffers that
// reach a dataset callback can have the cursor's full record-buffer size
// (calculated fields included). Buffers stay in the pool for reuse and are
// freed only with the pool.
class TKVTRecordBufferCache {
 public:
  // Throws ERangeError for a negative size.
  explicit TKVTRecordBufferCache(std::int32_t aBufferSize);
  TKVTRecordBufferCache(const TKVTRecordBufferCache&) = delete;
  TKVTRecordBufferCache& operator=(const TKVTRecordBufferCache&) = delete;
  // Frees every buffer, handed out or not.
  ~TKVTRecordBufferCache();

  std::int32_t BufferSize() const noexcept { return FBufferSize; }

  // A zeroed buffer of BufferSize() bytes (GetBuffer()) or of at least
  // max(Size, BufferSize()) bytes: the free buffer with the lowest index,
  // enlarged when it is smaller than asked, else a new one. Throws the
  // memory manager's errors, ERangeError for a negative Size, and 11763
  // when the use bits contradict the count of free buffers.
  std::byte* GetBuffer();
  std::byte* GetBuffer(std::int32_t Size);
  // Gives a buffer back; null or an address not of this pool is ignored.
  void FreeBuffer(const std::byte* Buffer);

  // For tests and diagnostics: buffers in the pool, and of those in use.
  std::int32_t buffer_count() const;
  std::int32_t used_count() const;

 private:
  struct Slot {
    EngineBuffer buffer;
    std::int32_t size = 0;
  };

  const std::int32_t FBufferSize;
  mutable TKVTCriticalSection FSync;
  std::vector<Slot> FBuffers KVT_GUARDED_BY(FSync);  // allocation order
  TKVTBitsArray FUsedBuffers KVT_GUARDED_BY(FSync);  // bit i: buffer i handed out
};

// What the find-record cache needs of the expressions layer: parsing a
// locate condition in its parameter form for a cursor, and loading new key
// values into a condition parsed before. The table data passes the
// expressions layer's implementation.
class TKVTLocateConditionParser {
 public:
  using ExpressionPtr = std::unique_ptr<TKVTExpression, void (*)(TKVTExpression*)>;

  virtual ~TKVTLocateConditionParser() = default;
  // A new condition "the key fields equal the key values" for the cursor's
  // session; throws the parser's error when it cannot be parsed.
  virtual ExpressionPtr ParseForLocate(TKVTCursor& Cursor, std::u16string_view KeyFields,
                                       const Variant& KeyValues, bool CaseInsensitive,
                                       bool PartialKey) = 0;
  // Loads other key values into a condition made by ParseForLocate.
  virtual void SetLocateParams(TKVTExpression& Expression, const Variant& KeyValues) = 0;
};

// One cached locate condition. Its key is the key-field list (by its
// case-insensitive name CRC) with the two matching flags.
struct TKVTFindRecordCacheItem {
  std::uint32_t FieldNamesCRC = 0;
  bool CaseInsensitive = false;
  bool PartialKey = false;
  TKVTLocateConditionParser::ExpressionPtr SearchExpression{nullptr, nullptr};
  std::uint32_t UseCount = 0;
};

// Cached locate conditions. An item is handed to one user at a time: a
// user gets it with GetCacheItem (use count 1), evaluates its condition and
// gives it back with PutCacheItem (use count 0); another user asking for the
// same key meanwhile gets an item of its own.
class TKVTFindRecordCache {
 public:
  // aParser is borrowed and must outlive the cache.
  explicit TKVTFindRecordCache(TKVTLocateConditionParser& aParser);
  TKVTFindRecordCache(const TKVTFindRecordCache&) = delete;
  TKVTFindRecordCache& operator=(const TKVTFindRecordCache&) = delete;
  // Clear(true).
  ~TKVTFindRecordCache();

  // With bClearAll every item goes, else only the items not in use. Items
  // removed must not be used any more.
  void Clear(bool bClearAll);
  // The first unused item with the same key fields (compared by their
  // case-insensitive CRC) and flags, loaded with KeyValues; else a new item
  // parsed for the cursor. Its use count is raised. Throws the parser's
  // errors; nothing is cached then.
  TKVTFindRecordCacheItem* GetCacheItem(TKVTCursor& Cursor, std::u16string_view KeyFields,
                                        const Variant& KeyValues, bool CaseInsensitive,
                                        bool PartialKey);
  // Gives an item back (use count - 1, never below 0); an item not of this
  // cache is ignored.
  void PutCacheItem(TKVTFindRecordCacheItem* pItem);

  // For tests and diagnostics: the number of cached items.
  std::int32_t item_count() const;

 private:
  TKVTLocateConditionParser& FParser;  // borrowed
  mutable TKVTCriticalSection FSync;
  std::vector<std::unique_ptr<TKVTFindRecordCacheItem>> FItems KVT_GUARDED_BY(FSync);
};

}  // namespace kvt

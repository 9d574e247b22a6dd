#pragma once
// KVTPageManager: the abstract page store. Every store of the engine (the
// disk store, the in-memory and temporary stores) is a set of fixed-size
// pages addressed by number; a descendant implements the Internal*
// operations (give a page a new number and buffer, free a number, read and
// write a page) and may replace the other virtual operations. Every store
// owns a database cache (KVTCache.h), through which callers get, change
// and release pages; the forwarding operations below reach it.
//
// Ownership: the store creates and owns its database cache (FCache), which
// borrows the store. Pages passed in are borrowed for the call.
// Thread safety: the base keeps only constant-after-construction settings
// and the cache (internally synchronized); descendants guard their own
// tables and say how. PageCount may be read from any thread.
#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/storage/KVTPage.h"

namespace kvt {

// Direct page reads and writes with no page or no page buffer.
inline constexpr std::int32_t kErrDirectReadNilPage = 11868;
inline constexpr std::int32_t kErrDirectReadNilBuffer = 11869;
inline constexpr std::int32_t kErrDirectWriteNilPage = 11870;
inline constexpr std::int32_t kErrDirectWriteNilBuffer = 11871;

class TKVTStream;
class TKVTPageArray;
class TKVTDatabaseCache;

class TKVTPageManager {
 public:
  TKVTPageManager(const TKVTPageManager&) = delete;
  TKVTPageManager& operator=(const TKVTPageManager&) = delete;
  virtual ~TKVTPageManager();

  // --- settings ---
  std::uint16_t PageSize() const noexcept { return FPageSize; }
  std::uint16_t PageHeaderSize() const noexcept { return FPageHeaderSize; }
  std::uint16_t PageDataSize() const noexcept { return FPageDataSize; }
  std::int32_t PageCount() { return GetPageCount(); }
  bool Exclusive() const noexcept { return FExclusive; }
  void SetExclusive(bool v) noexcept { FExclusive = v; }
  bool ReadOnly() const noexcept { return FReadOnly; }
  bool IsDiskPageManager() const noexcept { return FDiskPageManager; }
  TKVTDatabaseCache* Cache() const noexcept { return FCache.get(); }
  // The class name shown in error texts ("TKVTMemoryPageManager").
  virtual const char* ClassName() const noexcept { return "TKVTPageManager"; }

  // --- virtual operations (base behaviour in the comments) ---
  // FPageCount.
  virtual std::int32_t GetPageCount();
  // Nothing in the base.
  virtual void LoadFromStream(TKVTStream& Stream);
  virtual void SaveToStream(TKVTStream& Stream);
  // A new page number; -1 in the base.
  virtual std::int32_t DirectAddPage();
  // Prepares a new page object's buffer; nothing in the base.
  virtual void InitPage(TKVTPage* aPage);
  // Count new numbers appended to Pages (a number already there: 11812);
  // ConsecutiveOrder is ignored by the base.
  virtual void DirectAddPages(TKVTPageArray& Pages, std::int32_t Count, bool ConsecutiveOrder);
  // Frees the last Count numbers of Pages (all when Count is 0), last
  // first; Pages is not changed.
  virtual void DirectRemovePages(const TKVTPageArray& Pages, std::int32_t Count);
  // Gives aPage a new number and a buffer.
  virtual void InternalAddPage(TKVTPage* aPage) = 0;
  virtual void InternalRemovePage(std::int32_t PageNo) = 0;
  // Fills aPage's buffer from the store (the page may get a new buffer).
  virtual void InternalReadPage(TKVTPage* aPage) = 0;
  // Stores PageSize bytes of aPage's buffer.
  virtual void InternalWritePage(TKVTPage* aPage) = 0;
  // False in the base; the disk store answers True for its reserved pages.
  virtual bool IsSystemPage(std::int32_t PageNo);
  virtual void FlushFileBuffers();
  // 11868 for a nil page, 11869 for a page without buffer; then
  // InternalReadPage.
  virtual void DirectReadPage(TKVTPage* aPage);
  // 11870 for a nil page, 11871 for a page without buffer; then
  // InternalWritePage.
  virtual void DirectWritePage(TKVTPage* aPage);
  virtual void DirectRemovePage(std::int32_t PageNo);

  // --- forwarding to the database cache ---
  TKVTPage* GetPage(std::int32_t SessionID, std::int32_t PageNo, TKVTDBStateType StateType,
                    std::uint32_t State, bool ReadPage, bool UpdatePage, bool MakeCopy);
  void PutPage(TKVTPage* aPage);
  void UpdatePage(std::int32_t SessionID, TKVTPage* Page, TKVTDBStateType StateType,
                  std::uint32_t State, bool MakeCopy);
  void ApplyChanges(std::uint32_t State1, TKVTDBStateType StateType2, std::uint32_t State2);
  void CancelChanges();
  // Frees every shared page of the database cache.
  void ClearCache();

 protected:
  // Creates the database cache. Descendants set the sizes.
  TKVTPageManager(std::uint16_t aPageSize, std::uint16_t aPageHeaderSize);
  // Frees the cache and its pages. Descendants call it first in their
  // destructor: the cache gives page numbers back through the store's
  // virtual operations, which must still be the descendant's then.
  void destroy_cache() noexcept;

  std::unique_ptr<TKVTDatabaseCache> FCache;
  bool FDiskPageManager = false;
  std::uint16_t FPageSize;
  std::uint16_t FPageHeaderSize;
  std::uint16_t FPageDataSize;
  std::atomic<std::int32_t> FPageCount{0};
  bool FExclusive = false;
  bool FReadOnly = false;
};

}  // namespace kvt

#pragma once
// HeldPage: one page got from a table (TKVTStorageTable::GetPage or
// AddPage) and given back with PutPage when the holder goes, on every path,
// errors included; and the page-header fields a table page carries, with
// the check of a listed page's type. Used by the table page map and the
// record manager.
//
// Ownership: borrows the table, which outlives the holder; holds one get
// of the page until reset() or destruction.
// Thread safety: one thread at a time (the table's own locks).
#include <cstddef>
#include <cstdint>

#include <string>

#include "engine/foundation/KVTExcept.h"
#include "engine/storage/KVTPage.h"
#include "engine/storage/storage_table.h"

namespace kvt {

class HeldPage {
 public:
  HeldPage() noexcept = default;
  HeldPage(TKVTStorageTable* table, TKVTPage* page) noexcept : table_(table), page_(page) {}
  ~HeldPage() { reset(); }
  HeldPage(const HeldPage&) = delete;
  HeldPage& operator=(const HeldPage&) = delete;
  HeldPage(HeldPage&& other) noexcept
      : table_(other.table_), page_(other.page_), borrowed_(other.borrowed_) {
    other.page_ = nullptr;
  }
  HeldPage& operator=(HeldPage&& other) noexcept {
    if (this != &other) {
      reset();
      table_ = other.table_;
      page_ = other.page_;
      borrowed_ = other.borrowed_;
      other.page_ = nullptr;
    }
    return *this;
  }

  // A holder of a page the caller keeps alive by a reference of its own,
  // without a get: reset() only forgets it. For a page whose bytes the
  // caller knows cannot change while it reads them.
  static HeldPage borrowed(TKVTPage* page) noexcept {
    HeldPage h(nullptr, page);
    h.borrowed_ = true;
    return h;
  }
  bool is_borrowed() const noexcept { return borrowed_; }

  // Gives the page back (PutPage); nothing when none is held. PutPage of
  // the cache does not fail for a page it handed out.
  void reset() noexcept {
    if (page_ != nullptr) {
      TKVTPage* p = page_;
      page_ = nullptr;
      if (borrowed_) return;
      try {
        table_->PutPage(p);
      } catch (...) {
        // Runs in destructors and after the holder's own error, which is
        // the one to report; a handed-out page is never refused.
      }
    }
  }

  // Hands the get to the caller, who gives it back with PutPage.
  TKVTPage* release() noexcept {
    TKVTPage* p = page_;
    page_ = nullptr;
    return p;
  }

  TKVTPage* get() const noexcept { return page_; }
  TKVTPage* operator->() const noexcept { return page_; }
  explicit operator bool() const noexcept { return page_ != nullptr; }
  std::int32_t no() const noexcept { return page_->PageNo(); }
  // The page's data, after its header.
  std::byte* data() const noexcept { return page_->PageData(); }

 private:
  TKVTStorageTable* table_ = nullptr;  // borrowed
  TKVTPage* page_ = nullptr;           // one get, given back by reset()
  bool borrowed_ = false;              // no get: reset() gives nothing back
};

// Header fields of a table page: page type, next page of its chain and the
// owning table. Pages of stores without a header (memory stores) keep
// their data untouched.
inline void set_table_page_header(TKVTPage* page, std::uint16_t PageType, std::int32_t NextPageNo,
                                  std::int32_t ObjectID) noexcept {
  if (page->PageHeaderSize() < static_cast<std::int32_t>(page_header::kSize)) return;
  TKVTDiskPageHeader h = TKVTDiskPageHeader::decode(page->PageBuffer());
  h.PageType = PageType;
  h.NextPageNo = NextPageNo;
  h.ObjectID = ObjectID;
  h.encode(page->PageBuffer());
}
inline TKVTDiskPageHeader table_page_header(const TKVTPage* page) noexcept {
  if (page->PageHeaderSize() < static_cast<std::int32_t>(page_header::kSize)) return {};
  return TKVTDiskPageHeader::decode(page->PageBuffer());
}

// A page that a table's maps list as one of its row or table-PFS pages but
// whose header is not of that kind: the file is damaged there.
inline constexpr std::int32_t kErrTablePageInvalidType = 10599;

// Raises kErrTablePageInvalidType unless the page's header has the page
// signature and PageType (the page type shown is -1 without a signature).
// Pages of stores without a header pass.
inline void check_table_page_type(const TKVTPage* page, std::uint16_t PageType,
                                  const std::u16string& TableName) {
  if (page->PageHeaderSize() < static_cast<std::int32_t>(page_header::kSize)) return;
  const TKVTDiskPageHeader h = TKVTDiskPageHeader::decode(page->PageBuffer());
  if (h.has_signature() && h.PageType == PageType) return;
  RaiseKVTError(kErrTablePageInvalidType,
                u"Error - invalid page type = %d, table name = '%s', pageNo = %d",
                {h.has_signature() ? static_cast<int>(h.PageType) : -1, TableName,
                 page->PageNo()});
}

}  // namespace kvt

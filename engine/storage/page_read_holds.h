#pragma once
// PageReadHolds: the last few pages a table structure (page map, record
// manager) read, kept between its operations so that reading
// one of them again costs no lookup under the cache's lock.
//
// A kept page holds one reference of its page object (TKVTPage::add_ref),
// never a pin: the cache may drop or free it as ever (the object's memory
// stays valid until the reference goes). The cache's read epoch
// (TKVTCache::ReadEpoch) moves on at every change that may make an object
// got before stale for some session or change its bytes in place (a
// commit, a rollback, a page handed to a change set, a page dropped,
// replaced or freed); a kept page is handed out again only while the epoch
// is the one read before it was got. The hand-out pins the page and reads
// the epoch again after the pin: a change set that takes a page only when
// nobody pins it moves the epoch on before it looks at the pins, so one of
// the two sees the other.
//
// get() has the contract of TKVTStorageTable::GetPage for reading (ReadPage
// true, no update): one more get of the page, given back with PutPage.
// Tables without a read epoch (PageReadEpoch 0) get every page anew.
//
// Ownership: borrows the table, which outlives the holds; holds one
// reference per kept page until clear() or destruction.
// Thread safety: one thread at a time (the owner's operations, serialized
// by the table's locks).
#include <array>
#include <cstdint>

#include "engine/storage/KVTPage.h"
#include "engine/storage/storage_table.h"

namespace kvt {

template <std::size_t N>
class PageReadHolds {
 public:
  explicit PageReadHolds(TKVTStorageTable* table) noexcept : table_(table) {}
  ~PageReadHolds() { clear(); }
  PageReadHolds(const PageReadHolds&) = delete;
  PageReadHolds& operator=(const PageReadHolds&) = delete;

  // Page PageNo for reading with one more get (release with PutPage).
  TKVTPage* get(std::int32_t SessionID, std::int32_t PageNo, TKVTDBStateType StateType,
                std::uint32_t State) {
    const std::uint64_t epoch = table_->PageReadEpoch();
    if (epoch != 0) {
      for (Slot& s : slots_) {
        if (s.page == nullptr || s.page_no != PageNo || s.session != SessionID ||
            s.state != State || s.state_type != StateType) {
          continue;
        }
        if (s.epoch == epoch) {
          s.page->pin();
          if (table_->PageReadEpoch() == epoch) {
            s.used = ++clock_;
            return s.page;
          }
          table_->PutPage(s.page);
        }
        drop(s);
        break;
      }
    }
    TKVTPage* page = table_->GetPage(SessionID, PageNo, StateType, State, true, false, false);
    if (epoch != 0) keep(page, SessionID, StateType, State, epoch);
    return page;
  }

  // Lets go of every kept page.
  void clear() noexcept {
    for (Slot& s : slots_) drop(s);
  }

 private:
  struct Slot {
    TKVTPage* page = nullptr;  // one reference
    std::int32_t page_no = -1;
    std::int32_t session = -1;
    std::uint32_t state = 0;
    TKVTDBStateType state_type{};
    std::uint64_t epoch = 0;
    std::uint64_t used = 0;
  };

  static void drop(Slot& s) noexcept {
    if (s.page != nullptr) TKVTPage::release(s.page);
    s.page = nullptr;
  }

  // Keeps page in the free slot or the one used longest ago.
  void keep(TKVTPage* page, std::int32_t SessionID, TKVTDBStateType StateType,
            std::uint32_t State, std::uint64_t epoch) noexcept {
    Slot* target = &slots_[0];
    for (Slot& s : slots_) {
      if (s.page == nullptr) {
        target = &s;
        break;
      }
      if (s.used < target->used) target = &s;
    }
    drop(*target);
    page->add_ref();
    *target = Slot{page, page->PageNo(), SessionID, State, StateType, epoch, ++clock_};
  }

  TKVTStorageTable* const table_;  // borrowed
  std::array<Slot, N> slots_{};
  std::uint64_t clock_ = 0;
};

}  // namespace kvt

#pragma once
// SearchPageHolds: the pages one search state read, kept for that state's
// next searches, so that a descent through the same upper levels of an
// index reads them without a lookup under the cache's lock. Pages of the
// upper levels are kept by number (direct-mapped, kUpperSlots of them: the
// upper levels of a large index fit), the last lower-level page (a leaf)
// in a slot of its own, so that searches for scattered keys, whose leaves
// differ each time, do not push the upper levels out.
//
// A kept page is handed out on the terms of page_read_holds.h: the holds
// keep one reference of it (never a pin) and hand it out again only for
// the session, table state and state type it was got for, while the
// table's read epoch is the one read before it was got; the hand-out pins
// it and reads the epoch again (pin_kept_page). Tables without a read
// epoch (PageReadEpoch 0) get every page anew.
//
// A page handed out while kept goes back through put(), which skips the
// stamp of its use time on the engine clock (TKVTStorageTable::
// PutKeptPage); the holds stamp it when they let it go, so the cache's
// idle sweep sees its last use by this holder then.
//
// Ownership: one reference per kept page until clear() or destruction;
// the table is borrowed for each call only.
// Thread safety: one thread at a time (the owner of the search state), so
// no lock of its own.
#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/storage/KVTPage.h"
#include "engine/storage/page_read_holds.h"
#include "engine/storage/storage_table.h"

namespace kvt {

class SearchPageHolds {
 public:
  static constexpr std::size_t kUpperSlots = 64;

  SearchPageHolds() = default;
  ~SearchPageHolds() { clear(); }
  SearchPageHolds(const SearchPageHolds&) = delete;
  SearchPageHolds& operator=(const SearchPageHolds&) = delete;

  // Page PageNo of Table for reading, with one more get (give it back with
  // Table.PutPage): the kept page while it is current, else the table's
  // (TKVTStorageTable::GetPage for reading), kept from now on. Lower(page)
  // tells whether a page got anew belongs to the lowest level (kept in the
  // one lower slot). Throws what the table's GetPage throws.
  template <typename IsLower>
  TKVTPage* get(TKVTStorageTable& Table, std::int32_t SessionID, std::int32_t PageNo,
                TKVTDBStateType StateType, std::uint32_t State, IsLower Lower) {
    if (&Table != table_) {
      clear();
      table_ = &Table;
    }
    const std::uint64_t epoch = Table.PageReadEpoch();
    for (Slot* s : {&lower_, &upper_[slot_of(PageNo)]}) {
      if (s->page == nullptr || s->page_no != PageNo) continue;
      if (s->epoch == epoch && epoch != 0 && s->holds(SessionID, PageNo, StateType, State) &&
          pin_kept_page(Table, s->page, epoch)) {
        return s->page;
      }
      let_go(*s);
    }
    TKVTPage* page = Table.GetPage(SessionID, PageNo, StateType, State, true, false, false);
    if (epoch != 0) {
      Slot& target = Lower(page) ? lower_ : upper_[slot_of(PageNo)];
      let_go(target);
      page->add_ref();
      target = Slot{page, PageNo, SessionID, State, StateType, epoch};
    }
    return page;
  }

  // Gives back one get of Page (a page get() handed out) to Table, the
  // table it was got from.
  void put(TKVTStorageTable& Table, TKVTPage* Page) {
    if (&Table == table_ && keeps(Page)) {
      Table.PutKeptPage(Page);
    } else {
      Table.PutPage(Page);
    }
  }

  // Lets go of every kept page.
  void clear() noexcept {
    let_go(lower_);
    for (Slot& s : upper_) let_go(s);
    table_ = nullptr;
  }

 private:
  using Slot = KeptPageSlot;

  static std::size_t slot_of(std::int32_t PageNo) noexcept {
    return static_cast<std::size_t>(static_cast<std::uint32_t>(PageNo)) % kUpperSlots;
  }
  // Whether Page is one of the kept pages.
  bool keeps(const TKVTPage* Page) const noexcept {
    return Page != nullptr &&
           (lower_.page == Page || upper_[slot_of(Page->PageNo())].page == Page);
  }
  // Stamps the kept page's use time (its give-backs did not) and lets go
  // of it.
  static void let_go(Slot& s) noexcept {
    if (s.page != nullptr) s.page->touch();
    s.drop();
  }

  const TKVTStorageTable* table_ = nullptr;  // the table the kept pages are of
  Slot lower_;
  std::array<Slot, kUpperSlots> upper_{};
};

}  // namespace kvt

#pragma once
// PageReadHolds: the last few pages a table structure (page map, record
// manager, B-tree index) read, kept between its operations so that reading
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
// Notes: the owner may keep a small record (Note) with a kept page about
// what it found in the page's bytes (where an entry lies, what a map said
// of the page), to skip that work at the next read. A note is offered only
// for a page whose bytes cannot change while the epoch stays: a committed
// shared page (not Updated) that owns its buffer; it starts value-
// initialised whenever a slot takes a page, and goes with the slot.
//
// get() has the contract of TKVTStorageTable::GetPage for reading (ReadPage
// true, no update): one more get of the page, given back with PutPage.
// Tables without a read epoch (PageReadEpoch 0) get every page anew.
//
// Ownership: borrows the table, which outlives the holds; holds one
// reference per kept page until clear() or destruction.
// Thread safety: any thread. Readers of one table run side by side under
// shared table locks, so the slots are guarded by a mutex of their own;
// pages are got and given back outside it. Notes are handed out as copies
// and written back with set_note. The numbers of the kept pages are also
// published outside the mutex, so that a find for a page no slot keeps (a
// random read, the usual miss) answers without taking the mutex: a slot
// that takes the page meanwhile only means one more get from the cache.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "engine/foundation/small_mutex.h"
#include "engine/storage/KVTPage.h"
#include "engine/storage/storage_table.h"

namespace kvt {

// The note of holds whose owner keeps none.
struct NoPageNote {};

// The hand-out of a page kept (one reference, no pin) since the table's
// read epoch was Epoch, which the caller has just read again: pins it and
// reads the epoch once more after the pin. True with the page pinned (one
// more get, given back with PutPage) while the epoch is still Epoch; false
// with nothing pinned otherwise (the kept page is stale and its owner lets
// it go). Every kind of holds hands its pages out through it.
inline bool pin_kept_page(TKVTStorageTable& Table, TKVTPage* Page, std::uint64_t Epoch) {
  Page->pin();
  if (Table.PageReadEpoch() == Epoch) return true;
  Table.PutPage(Page);
  return false;
}

// One kept page and what it was got for: the page (one reference, never a
// pin), its number, and the session, table state, state type and read
// epoch it is handed out again for. Every kind of holds keeps its pages in
// records of this kind.
struct KeptPageSlot {
  TKVTPage* page = nullptr;  // one reference
  std::int32_t page_no = -1;
  std::int32_t session = -1;
  std::uint32_t state = 0;
  TKVTDBStateType state_type{};
  std::uint64_t epoch = 0;

  // Whether this slot keeps page PageNo as got for the session, state type
  // and state (the epoch is for the caller to compare).
  bool holds(std::int32_t SessionID, std::int32_t PageNo, TKVTDBStateType StateType,
             std::uint32_t State) const noexcept {
    return page != nullptr && page_no == PageNo && session == SessionID && state == State &&
           state_type == StateType;
  }
  // Lets go of the kept page, if any.
  void drop() noexcept {
    if (page != nullptr) TKVTPage::release(page);
    page = nullptr;
  }
};

template <std::size_t N, typename Note = NoPageNote>
class PageReadHolds {
 public:
  explicit PageReadHolds(TKVTStorageTable* table) noexcept : table_(table) {
    for (std::atomic<std::int32_t>& n : numbers_) n.store(kNoPage, std::memory_order_relaxed);
  }
  ~PageReadHolds() {
    for (Slot& s : slots_) drop(s);
  }
  PageReadHolds(const PageReadHolds&) = delete;
  PageReadHolds& operator=(const PageReadHolds&) = delete;

  // Page PageNo for reading with one more get (release with PutPage).
  TKVTPage* get(std::int32_t SessionID, std::int32_t PageNo, TKVTDBStateType StateType,
                std::uint32_t State) {
    if (TKVTPage* kept = find(SessionID, PageNo, StateType, State)) return kept;
    const std::uint64_t epoch = table_->PageReadEpoch();
    TKVTPage* page = table_->GetPage(SessionID, PageNo, StateType, State, true, false, false);
    if (epoch != 0) {
      const std::lock_guard<SmallMutex> lock(mutex_);
      keep(page, SessionID, StateType, State, epoch);
    }
    return page;
  }

  // get() for a page that find() has just missed: the page is got and kept
  // without looking for it again, and the note of its new slot handed out
  // in the same turn of the lock, as note() would give it.
  TKVTPage* get_missed(std::int32_t SessionID, std::int32_t PageNo, TKVTDBStateType StateType,
                       std::uint32_t State, std::optional<Note>& KeptNote) {
    KeptNote.reset();
    const std::uint64_t epoch = table_->PageReadEpoch();
    TKVTPage* page = table_->GetPage(SessionID, PageNo, StateType, State, true, false, false);
    if (epoch != 0) {
      const std::lock_guard<SmallMutex> lock(mutex_);
      keep(page, SessionID, StateType, State, epoch);
      if (Slot* s = note_slot(page)) KeptNote = s->note;
    }
    return page;
  }

  // Page PageNo with one more get when it is kept and still current; else
  // nullptr (and a stale slot of it is let go). A kept page was got (and
  // its number checked) before, at this epoch.
  TKVTPage* find(std::int32_t SessionID, std::int32_t PageNo, TKVTDBStateType StateType,
                 std::uint32_t State) {
    std::optional<Note> unused;
    return find(SessionID, PageNo, StateType, State, unused);
  }

  // find() and, in the same turn of the lock, the note kept with the page
  // found, as note() would give it (none when no page is found): one lock
  // per read of a kept page instead of two.
  TKVTPage* find(std::int32_t SessionID, std::int32_t PageNo, TKVTDBStateType StateType,
                 std::uint32_t State, std::optional<Note>& KeptNote) {
    KeptNote.reset();
    if (!maybe_kept(PageNo)) return nullptr;
    const std::uint64_t epoch = table_->PageReadEpoch();
    if (epoch == 0) return nullptr;
    const std::lock_guard<SmallMutex> lock(mutex_);
    for (Slot& s : slots_) {
      if (!s.holds(SessionID, PageNo, StateType, State)) continue;
      if (s.epoch == epoch && pin_kept_page(*table_, s.page, epoch)) {
        s.used = ++clock_;
        if (note_slot(s.page) == &s) KeptNote = s.note;
        return s.page;
      }
      drop(s);
      return nullptr;
    }
    return nullptr;
  }

  // A copy of the note kept with Page (a page this object handed out and
  // the caller still holds), or none when Page is not kept, the epoch
  // moved, or its bytes may change in place (see the file comment).
  std::optional<Note> note(const TKVTPage* Page) {
    const std::lock_guard<SmallMutex> lock(mutex_);
    if (Slot* s = note_slot(Page)) return s->note;
    return std::nullopt;
  }

  // Replaces the note kept with Page, under the same conditions as note();
  // nothing when there is none.
  void set_note(const TKVTPage* Page, const Note& Value) {
    const std::lock_guard<SmallMutex> lock(mutex_);
    if (Slot* s = note_slot(Page)) s->note = Value;
  }

  // Lets go of every kept page.
  void clear() noexcept {
    const std::lock_guard<SmallMutex> lock(mutex_);
    for (Slot& s : slots_) drop(s);
  }

 private:
  struct Slot : KeptPageSlot {
    std::uint64_t used = 0;  // clock_ at the slot's last hand-out
    Note note{};
  };

  // REQUIRES: mutex_ held.
  Slot* note_slot(const TKVTPage* Page) noexcept {
    if (Page == nullptr || Page->Updated() || !Page->OwnBuffer()) return nullptr;
    const std::uint64_t epoch = table_->PageReadEpoch();
    for (Slot& s : slots_) {
      if (s.page == Page && s.epoch == epoch) return &s;
    }
    return nullptr;
  }

  // Whether a slot may keep page PageNo (read without the mutex; see the
  // file comment).
  bool maybe_kept(std::int32_t PageNo) const noexcept {
    for (const std::atomic<std::int32_t>& n : numbers_) {
      if (n.load(std::memory_order_relaxed) == PageNo) return true;
    }
    return false;
  }
  // REQUIRES: mutex_ held; s is one of slots_.
  void publish(const Slot& s) noexcept {
    numbers_[static_cast<std::size_t>(&s - slots_.data())].store(
        s.page != nullptr ? s.page_no : kNoPage, std::memory_order_relaxed);
  }

  // REQUIRES: mutex_ held (or the holds' destruction).
  void drop(Slot& s) noexcept {
    s.drop();
    publish(s);
  }

  // Keeps page in a free slot, else one kept at an older epoch (stale
  // whatever it was asked for), else the one used longest ago.
  void keep(TKVTPage* page, std::int32_t SessionID, TKVTDBStateType StateType,
            std::uint32_t State, std::uint64_t epoch) noexcept {
    Slot* target = &slots_[0];
    for (Slot& s : slots_) {
      if (s.page == nullptr || s.epoch != epoch) {
        target = &s;
        break;
      }
      if (s.used < target->used) target = &s;
    }
    drop(*target);
    page->add_ref();
    *target = Slot{{page, page->PageNo(), SessionID, State, StateType, epoch}, ++clock_, Note{}};
    publish(*target);
  }

  TKVTStorageTable* const table_;  // borrowed
  SmallMutex mutex_;               // guards slots_ and clock_
  std::array<Slot, N> slots_{};
  // The page number each slot keeps (kNoPage when none), written under
  // mutex_ with the slot and read without it (maybe_kept).
  static constexpr std::int32_t kNoPage = -1;
  std::array<std::atomic<std::int32_t>, N> numbers_;  // set to kNoPage on construction
  std::uint64_t clock_ = 0;
};

}  // namespace kvt

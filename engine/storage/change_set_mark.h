#pragma once
// ChangeSetMark: remembers the page a table structure (page map, B-tree
// index) last handed to its session's change set, so that handing the same
// page over again within one read epoch costs no trip through the cache.
//
// A page stays in its change set while the cache's read epoch stays
// (TKVTCache::ReadEpoch): a commit, a rollback and a page leaving the
// change set move the epoch on, while handing over a page that is already
// there does not. The page is compared by address only and never read, so
// a mark outliving its page is harmless.
// Thread safety: one thread at a time (the owner's; the table's locks).
#include <cstdint>

#include "engine/storage/KVTPage.h"

namespace kvt {

struct ChangeSetMark {
  const TKVTPage* page = nullptr;
  std::int32_t session = -1;
  std::uint32_t state = 0;
  std::uint64_t epoch = 0;

  // Page was handed over for Session in State and nothing left the change
  // set since (Epoch, read now, is the one noted). Epoch 0: no epoch, never.
  bool holds(const TKVTPage* Page, std::int32_t Session, std::uint32_t State,
             std::uint64_t Epoch) const noexcept {
    return Epoch != 0 && Page == page && Epoch == epoch && Session == session && State == state;
  }
  // Notes Page as handed over; Epoch read after the hand-over returned.
  void set(const TKVTPage* Page, std::int32_t Session, std::uint32_t State,
           std::uint64_t Epoch) noexcept {
    *this = ChangeSetMark{Page, Session, State, Epoch};
  }
  void clear() noexcept { *this = ChangeSetMark{}; }
};

}  // namespace kvt

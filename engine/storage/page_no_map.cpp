// The page-number map of the page caches (page_no_map.h).
#include "engine/storage/page_no_map.h"

#include <algorithm>
#include <stdexcept>

namespace kvt {

std::size_t PageNoMap::home(std::int32_t PageNo) const noexcept {
  // Fibonacci hashing: consecutive page numbers spread over the array.
  const auto key = static_cast<std::uint64_t>(static_cast<std::uint32_t>(PageNo));
  // shift_ keeps the top log2(slot count) bits of the product, so the slot is always below the
  // count: with 16 slots shift_ is 60 and the result is 0 to 15.
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);
}

std::ptrdiff_t PageNoMap::slot_of(std::int32_t PageNo) const noexcept {
  // The two reserved numbers mark free slots and can never be keys; an empty map has no slot to
  // probe.
  if (slots_.empty() || PageNo == kEmpty || PageNo == kErased) return -1;
  const std::size_t mask = slots_.size() - 1;
  // At least one slot is always empty (the load stays under 3/4).
  for (std::size_t i = home(PageNo);; i = (i + 1) & mask) {
    const std::int32_t k = slots_[i].first;
    if (k == PageNo) return static_cast<std::ptrdiff_t>(i);
    // A tombstone does not end the probe, since the key may lie past an erased slot; only a
    // never-used slot does.
    if (k == kEmpty) return -1;
  }
}

PageNoMap::iterator PageNoMap::find(std::int32_t PageNo) noexcept {
  const std::ptrdiff_t i = slot_of(PageNo);
  return i < 0 ? end() : at(static_cast<std::size_t>(i));
}

TKVTPage* PageNoMap::get(std::int32_t PageNo) const noexcept {
  const std::ptrdiff_t i = slot_of(PageNo);
  return i < 0 ? nullptr : slots_[static_cast<std::size_t>(i)].second;
}

const PageNoMap::value_type* PageNoMap::entry(std::int32_t PageNo) const noexcept {
  const std::ptrdiff_t i = slot_of(PageNo);
  return i < 0 ? nullptr : &slots_[static_cast<std::size_t>(i)];
}

std::pair<PageNoMap::iterator, bool> PageNoMap::try_emplace(std::int32_t PageNo, TKVTPage* Page) {
  if (PageNo == kEmpty || PageNo == kErased) throw std::out_of_range("page number");
  const std::ptrdiff_t found = slot_of(PageNo);
  if (found >= 0) return {at(static_cast<std::size_t>(found)), false};
  // Tombstones count as used. With 16 slots, the 12th use passes (48 is not over 48) and the 13th
  // rebuilds.
  if ((size_ + erased_ + 1) * 4 > slots_.size() * 3) rebuild(size_ + 1);
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = home(PageNo);
  // The first free slot on the probe path (the key is not further on).
  while (slots_[i].first != kEmpty && slots_[i].first != kErased) i = (i + 1) & mask;
  // A reused tombstone is no longer counted as one.
  if (slots_[i].first == kErased) --erased_;
  slots_[i] = value_type{PageNo, Page};
  ++size_;
  return {at(i), true};
}

PageNoMap::iterator PageNoMap::erase(iterator It) noexcept {
  It.slot_->first = kErased;
  It.slot_->second = nullptr;
  It.slot_->buffer_hint = nullptr;
  --size_;
  ++erased_;
  // No entry moves, so iteration goes on from the next slot.
  return iterator{next_used(It.slot_ + 1, It.last_), It.last_};
}

void PageNoMap::clear() noexcept {
  std::vector<value_type>().swap(slots_);
  size_ = 0;
  erased_ = 0;
  shift_ = 64;
}

void PageNoMap::reserve(std::size_t entries) {
  // Never plans for fewer than the entries already held.
  entries = std::max(entries, size_);
  if ((entries + erased_) * 4 > slots_.size() * 3) rebuild(entries);
}

void PageNoMap::rebuild(std::size_t entries) {
  // Room for twice the entries: half full after the rebuild.
  std::size_t count = 16;
  unsigned bits = 4;
  // For 12 entries, 16 is under 24, so count becomes 32, bits 5 and shift_ 59.
  while (count < entries * 2) {
    count *= 2;
    ++bits;
  }
  std::vector<value_type> fresh(count, value_type{kEmpty, nullptr});  // may throw
  // The new array is allocated before this swap, so a throw leaves the map unchanged; after it,
  // fresh holds the old slots.
  fresh.swap(slots_);
  shift_ = 64 - bits;
  erased_ = 0;
  const std::size_t mask = count - 1;
  for (const value_type& v : fresh) {
    if (v.first == kEmpty || v.first == kErased) continue;
    std::size_t i = home(v.first);
    while (slots_[i].first != kEmpty) i = (i + 1) & mask;
    slots_[i] = v;
  }
}

}  // namespace kvt

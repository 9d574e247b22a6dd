#pragma once
// PageNoMap: page number -> page object (and where its bytes were), the
// index of a page cache's shared pages. One array of (number, page) slots
// with open addressing and linear probing: a lookup reads one slot (usually
// one cache line) instead of a bucket and a separately allocated node,
// which matters when a lookup loop over a large table meets a different
// page at every call.
//
// Erasing leaves a tombstone, so erasing the entry an iteration stands on
// (erase(iterator)) never moves an entry not yet visited; tombstones are
// dropped when the array is rebuilt. The array grows to keep at most three
// quarters of it in use (entries and tombstones); it never shrinks but on
// clear(). Insertion allocates before it changes anything, so a failure
// (std::bad_alloc) leaves the map as it was.
//
// Ownership: stores the pointers only (the cache owns the page objects).
// Thread safety: none; the cache guards it with its shared-pages lock.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace kvt {

class TKVTPage;

class PageNoMap {
 public:
  struct value_type {
    std::int32_t first;  // the page number; kEmpty / kErased in a free slot
    TKVTPage* second;
    // Where the page's bytes were when the owner last set it (the cache:
    // when the page was put): only ever prefetched, never read, so an
    // address gone stale costs one useless fetch. Lets a lookup start the
    // fetch of the bytes without waiting for the page object.
    const std::byte* buffer_hint = nullptr;
  };

  // Over the entries in slot order; Value is value_type or its const.
  template <typename Value>
  class basic_iterator {
   public:
    Value& operator*() const noexcept { return *slot_; }
    Value* operator->() const noexcept { return slot_; }
    basic_iterator& operator++() noexcept {
      slot_ = next_used(slot_ + 1, last_);
      return *this;
    }
    bool operator==(const basic_iterator& o) const noexcept { return slot_ == o.slot_; }

   private:
    friend class PageNoMap;
    basic_iterator(Value* slot, Value* last) noexcept : slot_(slot), last_(last) {}
    Value* slot_;
    Value* last_;
  };
  using iterator = basic_iterator<value_type>;
  using const_iterator = basic_iterator<const value_type>;

  PageNoMap() = default;
  PageNoMap(const PageNoMap&) = delete;
  PageNoMap& operator=(const PageNoMap&) = delete;

  iterator begin() noexcept { return at(0); }
  iterator end() noexcept { return at(slots_.size()); }
  const_iterator begin() const noexcept {
    return {next_used(slots_.data(), slots_.data() + slots_.size()), slots_.data() + slots_.size()};
  }
  const_iterator end() const noexcept {
    return {slots_.data() + slots_.size(), slots_.data() + slots_.size()};
  }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  // The entry of PageNo, or end().
  iterator find(std::int32_t PageNo) noexcept;
  // The page of PageNo, or nullptr.
  TKVTPage* get(std::int32_t PageNo) const noexcept;
  // The entry of PageNo, or nullptr (valid until the next change).
  const value_type* entry(std::int32_t PageNo) const noexcept;
  // Adds (PageNo, Page) unless PageNo is there; returns its entry and
  // whether it was added. May throw std::bad_alloc (no room) or
  // std::out_of_range (PageNo is kEmpty or kErased), before any change.
  std::pair<iterator, bool> try_emplace(std::int32_t PageNo, TKVTPage* Page);
  // Makes room for `entries` entries in all, so that adding up to that many
  // rebuilds the array at most here: a map about to take many entries
  // grows once instead of doubling step by step (each step holds the old
  // array and the new one at once). May throw std::bad_alloc, before any
  // change.
  void reserve(std::size_t entries);
  // Removes the entry and returns the next one.
  iterator erase(iterator It) noexcept;
  void clear() noexcept;

  static constexpr std::int32_t kEmpty = std::numeric_limits<std::int32_t>::min();
  static constexpr std::int32_t kErased = kEmpty + 1;

 private:
  // The first entry at or after `from`, else `last`.
  template <typename Value>
  static Value* next_used(Value* from, Value* last) noexcept {
    while (from != last && (from->first == kEmpty || from->first == kErased)) ++from;
    return from;
  }
  // The iterator of the entry at or after slot i.
  iterator at(std::size_t i) noexcept {
    value_type* const last = slots_.data() + slots_.size();
    return {next_used(slots_.data() + i, last), last};
  }
  std::size_t home(std::int32_t PageNo) const noexcept;
  // The slot of PageNo, or -1.
  std::ptrdiff_t slot_of(std::int32_t PageNo) const noexcept;
  // Rebuilds the array with room for `entries` (throws before changing).
  void rebuild(std::size_t entries);

  std::vector<value_type> slots_;  // size 0 or a power of two
  std::size_t size_ = 0;           // entries
  std::size_t erased_ = 0;         // tombstones
  unsigned shift_ = 64;            // 64 - log2(slot count)
};

}  // namespace kvt

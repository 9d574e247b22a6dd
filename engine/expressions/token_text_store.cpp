#include "engine/expressions/token_text_store.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/checked.h"
#include "engine/foundation/wipe.h"

namespace kvt {

namespace {

// The size of a fresh block in UTF-16 units: most commands need just one.
constexpr std::size_t kFirstBlockUnits = 1024;

void wipe_block(char16_t* data, std::size_t capacity) noexcept {
  secure_fill(data, capacity * sizeof(char16_t), 0xFF);
}

}  // namespace

TokenTextStore::~TokenTextStore() { clear(); }

void TokenTextStore::begin() noexcept { open_start_ = used_; }

void TokenTextStore::make_room(std::size_t n, bool exact) {
  if (!blocks_.empty() && blocks_.back().capacity - used_ >= n) return;
  const std::size_t open_length = used_ - open_start_;
  const std::size_t needed = checked_add(open_length, n);
  // Twice what the open text needs, so a text growing unit by unit moves
  // O(log n) times and copies O(n) units in all.
  const std::size_t capacity =
      std::max(kFirstBlockUnits, exact ? needed : checked_mul(needed, std::size_t{2}));
  // Everything that can fail comes before the open text is moved.
  blocks_.reserve(checked_add(blocks_.size(), std::size_t{1}));
  Block block{std::make_unique_for_overwrite<char16_t[]>(capacity), capacity};
  units_allocated_ += capacity;
  if (open_length > 0) {
    std::memcpy(block.data.get(), blocks_.back().data.get() + open_start_,
                open_length * sizeof(char16_t));
    units_copied_ += open_length;
    // The moved-from copy is wiped now; the rest of its block stays in use.
    wipe_block(blocks_.back().data.get() + open_start_, open_length);
  }
  if (!blocks_.empty() && open_start_ == 0) {
    // The old block held nothing but the open text: free it.
    blocks_.back() = std::move(block);
  } else {
    blocks_.push_back(std::move(block));
  }
  open_start_ = 0;
  used_ = open_length;
}

void TokenTextStore::append(char16_t c) {
  make_room(1, false);
  blocks_.back().data[used_++] = c;
  ++units_copied_;
}

void TokenTextStore::append(std::u16string_view s) {
  if (s.empty()) return;
  make_room(s.size(), false);
  std::memcpy(blocks_.back().data.get() + used_, s.data(), s.size() * sizeof(char16_t));
  used_ += s.size();
  units_copied_ += s.size();
}

void TokenTextStore::reserve(std::size_t n) { make_room(n, true); }

void TokenTextStore::truncate_open(std::size_t length) noexcept {
  if (used_ - open_start_ > length) used_ = open_start_ + length;
}

std::u16string_view TokenTextStore::open_text() const noexcept {
  if (blocks_.empty()) return {};
  return {blocks_.back().data.get() + open_start_, used_ - open_start_};
}

std::u16string_view TokenTextStore::store(std::u16string_view text) {
  begin();
  append(text);
  return open_text();
}

void TokenTextStore::clear() noexcept {
  for (Block& b : blocks_) wipe_block(b.data.get(), b.capacity);
  // Keep the first block when it has the fresh size: the next command
  // reuses it instead of allocating.
  const bool keep_first = !blocks_.empty() && blocks_.front().capacity == kFirstBlockUnits;
  if (keep_first) {
    blocks_.resize(1);
  } else {
    blocks_.clear();
  }
  used_ = 0;
  open_start_ = 0;
}

}  // namespace kvt

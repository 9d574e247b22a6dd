#include "engine/expressions/token_text_store.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/checked.h"
#include "engine/foundation/wipe.h"

namespace kvt {

namespace {

// The size of a fresh block in UTF-16 units: most commands need just one.
constexpr std::size_t kFirstBlockUnits = 1024;

}  // namespace

void TokenTextStore::wipe(Block& b, std::size_t from, std::size_t n) noexcept {
  secure_fill(b.data.get() + from, n * sizeof(char16_t), 0xFF);
  units_wiped_ += n;
}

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
  Block block{std::make_unique_for_overwrite<char16_t[]>(capacity), capacity, open_length};
  units_allocated_ += capacity;
  if (open_length > 0) {
    std::memcpy(block.data.get(), blocks_.back().data.get() + open_start_,
                open_length * sizeof(char16_t));
    units_copied_ += open_length;
  }
  if (blocks_.empty()) {
    blocks_.push_back(std::move(block));
  } else if (open_start_ == 0) {
    // The old block held nothing but the open text: wipe and free it.
    Block& old = blocks_.back();
    wipe(old, 0, old.written);
    old = std::move(block);
  } else {
    // The moved-from copy (and anything cut off after it) is wiped now; the
    // texts before it stay in use.
    Block& old = blocks_.back();
    if (old.written > open_start_) wipe(old, open_start_, old.written - open_start_);
    old.written = open_start_;
    blocks_.push_back(std::move(block));
  }
  open_start_ = 0;
  used_ = open_length;
}

void TokenTextStore::append(char16_t c) {
  make_room(1, false);
  Block& b = blocks_.back();
  b.data[used_++] = c;
  b.written = std::max(b.written, used_);
  ++units_copied_;
}

void TokenTextStore::append(std::u16string_view s) {
  if (s.empty()) return;
  make_room(s.size(), false);
  Block& b = blocks_.back();
  std::memcpy(b.data.get() + used_, s.data(), s.size() * sizeof(char16_t));
  used_ += s.size();
  b.written = std::max(b.written, used_);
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
  for (Block& b : blocks_) {
    wipe(b, 0, b.written);
    b.written = 0;
  }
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

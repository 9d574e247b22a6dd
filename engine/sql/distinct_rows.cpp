/*
 * Keeps each distinct key once in an open-addressing table with linear probing; a slot holds a tag
 * and the key's number, and the key's bytes sit in one buffer. Insert and Contains build the row
 * key into key_ and probe with Find, and FindOrAdd probes with a caller's key. Keep records a new
 * key and doubles the table once it is over half full, so a probe always meets a free slot.
 */
#include "engine/sql/distinct_rows.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include "engine/sql/KVTRecordComparison.h"
#include "engine/sql/recycled_storage.h"

namespace kvt::sql {

DistinctRows::DistinctRows(std::int64_t ExpectedRows) {
  take_recycled(keys_);
  take_recycled(at_);
  take_recycled(slots_);
  std::size_t n = 64;
  // The slot count is a power of two, so a hash masked by size - 1 is a slot index; e.g.
  // ExpectedRows 100 gives 64, 128, then 256 slots.
  const std::int64_t want = ExpectedRows > 1'000'000 ? 1'000'000 : ExpectedRows;
  while (static_cast<std::int64_t>(n) < want * 2) n *= 2;
  slots_.resize(n);
  // The leading 0 makes key 0 span at_[0] to at_[1].
  at_.push_back(0);
}

DistinctRows::~DistinctRows() {
  give_back_recycled(keys_);
  give_back_recycled(at_);
  give_back_recycled(slots_);
}

std::uint64_t DistinctRows::MakeKey(std::span<const TKVTVariant* const> Values) {
  key_.clear();
  TKVTRecordComparison::AppendKey(Values, key_);
  return std::hash<std::string_view>{}(key_);
}

DistinctRows::Slot& DistinctRows::Find(std::string_view Key, std::uint64_t Hash) {
  const std::size_t mask = slots_.size() - 1;
  const std::uint32_t tag = TagOf(Hash);
  for (std::size_t i = Hash & mask;; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    // TagOf always sets the low bit, so a kept slot never has tag 0, and a tag mismatch skips the
    // byte comparison.
    if (s.Tag == 0 || (s.Tag == tag && KeyAt(s.Key) == Key)) return s;
  }
}

void DistinctRows::Keep(Slot& S, std::uint64_t Hash) {
  S.Tag = TagOf(Hash);
  S.Key = static_cast<std::uint32_t>(count_);
  at_.push_back(keys_.size());
  if (++count_ * 2 > slots_.size()) Grow();
}

bool DistinctRows::Insert(std::span<const TKVTVariant* const> Values) {
  const std::uint64_t hash = MakeKey(Values);
  Slot& s = Find(key_, hash);
  if (s.Tag != 0) return false;
  // The key goes into keys_ before Keep, which records keys_'s new end as this key's end.
  keys_ += key_;
  Keep(s, hash);
  return true;
}

bool DistinctRows::Contains(std::span<const TKVTVariant* const> Values) {
  const std::uint64_t hash = MakeKey(Values);
  return Find(key_, hash).Tag != 0;
}

std::uint32_t DistinctRows::FindOrAdd(std::string_view Key) {
  const std::uint64_t hash = std::hash<std::string_view>{}(Key);
  Slot& s = Find(Key, hash);
  if (s.Tag != 0) return s.Key;
  const auto number = static_cast<std::uint32_t>(count_);
  keys_ += Key;
  Keep(s, hash);
  return number;
}

void DistinctRows::Grow() {
  // The keys' hashes are made again from their bytes: cheaper than keeping
  // eight more bytes per key for the few times the table grows.
  std::fill(slots_.begin(), slots_.end(), Slot{});
  // Every slot is free again before the kept keys are placed anew.
  slots_.resize(slots_.size() * 2);
  const std::size_t mask = slots_.size() - 1;
  for (std::uint32_t k = 0; k < count_; ++k) {
    const std::uint64_t hash = std::hash<std::string_view>{}(KeyAt(k));
    std::size_t i = hash & mask;
    while (slots_[i].Tag != 0) i = (i + 1) & mask;
    slots_[i] = Slot{TagOf(hash), k};
  }
}

}  // namespace kvt::sql

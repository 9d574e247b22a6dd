#include "engine/sql/distinct_rows.h"

#include <functional>
#include <string_view>

#include "engine/sql/KVTRecordComparison.h"

namespace kvt::sql {

DistinctRows::DistinctRows(std::int64_t ExpectedRows) {
  std::size_t n = 64;
  const std::int64_t want = ExpectedRows > 1'000'000 ? 1'000'000 : ExpectedRows;
  while (static_cast<std::int64_t>(n) < want * 2) n *= 2;
  slots_.resize(n);
}

bool DistinctRows::Insert(std::span<const TKVTVariant* const> Values) {
  key_.clear();
  TKVTRecordComparison::AppendKey(Values, key_);
  const std::uint64_t hash = std::hash<std::string_view>{}(key_);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (!s.Used) {
      s.Used = true;
      s.Hash = hash;
      s.At = keys_.size();
      s.Size = static_cast<std::uint32_t>(key_.size());
      keys_ += key_;
      if (++count_ * 2 > slots_.size()) Grow();
      return true;
    }
    if (s.Hash == hash && s.Size == key_.size() &&
        std::string_view(keys_).substr(s.At, s.Size) == key_)
      return false;
  }
}

void DistinctRows::Grow() {
  std::vector<Slot> old(slots_.size() * 2);
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (!s.Used) continue;
    std::size_t i = s.Hash & mask;
    while (slots_[i].Used) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

}  // namespace kvt::sql

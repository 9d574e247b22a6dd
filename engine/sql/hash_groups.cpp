// The groups of hash grouping: lookup by canonical key, per-group aggregate
// states swapped in and out of the nodes, and the key order of the output.
#include "engine/sql/hash_groups.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kvt::sql {

void HashGroups::Reset(std::vector<TKVTExprNodeAggregated*> Nodes, std::size_t KeyCount,
                       std::size_t Width) {
  nodes_ = std::move(Nodes);
  key_count_ = KeyCount;
  width_ = Width;
  row_.clear();
  for (std::size_t i = 0; i < width_; ++i) row_.push_back(std::make_unique<TKVTVariant>());
  values_.Clear();
  states_.Clear();
  group_count_ = 0;
  index_.clear();
  integer_index_.Clear();
  integer_keys_ = KeyCount == 1;
  order_.clear();
  current_ = kNone;
}

void HashGroups::SwapStates(std::size_t Group) {
  const std::size_t base = Group * nodes_.size();
  for (std::size_t i = 0; i < nodes_.size(); ++i) nodes_[i]->SwapGroupState(states_[base + i]);
}

void HashGroups::Leave() {
  if (current_ == kNone) return;
  SwapStates(current_);
  current_ = kNone;
}

void HashGroups::Load(std::size_t Index) {
  if (current_ == Index) return;
  Leave();
  SwapStates(Index);
  current_ = Index;
}

std::size_t HashGroups::IntegerIndex::Slot(std::int64_t Key) const noexcept {
  return static_cast<std::size_t>(MixInt64Key(Key)) & (used_.size() - 1);
}

void HashGroups::IntegerIndex::Grow() {
  std::vector<std::uint8_t> used(used_.empty() ? 64 : used_.size() * 2, 0);
  std::vector<std::int64_t> keys(used.size());
  std::vector<std::size_t> groups(used.size());
  used.swap(used_);
  keys.swap(keys_);
  groups.swap(groups_);
  for (std::size_t i = 0; i < used.size(); ++i) {
    if (!used[i]) continue;
    std::size_t at = Slot(keys[i]);
    while (used_[at]) at = (at + 1) & (used_.size() - 1);
    used_[at] = 1;
    keys_[at] = keys[i];
    groups_[at] = groups[i];
  }
}

std::size_t HashGroups::IntegerIndex::FindOrAdd(std::int64_t Key, std::size_t Next) {
  if ((size_ + 1) * 4 > used_.size() * 3) Grow();
  std::size_t at = Slot(Key);
  for (; used_[at]; at = (at + 1) & (used_.size() - 1))
    if (keys_[at] == Key) return groups_[at];
  used_[at] = 1;
  keys_[at] = Key;
  groups_[at] = Next;
  ++size_;
  return Next;
}

void HashGroups::AppendKeyValue(const TKVTVariant& Value) {
  if (Value.IsNull()) {
    value_key_.assign(1, '\0');
  } else {
    AggregateValueKey(Value, value_key_);
  }
  const auto size = static_cast<std::uint32_t>(value_key_.size());
  key_.append(reinterpret_cast<const char*>(&size), sizeof(size));
  key_.append(value_key_);
}

void HashGroups::MoveIntegerKeysToIndex() {
  TKVTVariant number;
  integer_index_.ForEach([&](std::int64_t Key, std::size_t Group) {
    number.SetAsInt64(Key);
    key_.clear();
    AppendKeyValue(number);
    index_.emplace(key_, Group);
  });
  integer_index_.Clear();
  integer_keys_ = false;
}

bool HashGroups::EnterGroup(std::size_t Group) {
  const bool created = Group == group_count_;
  if (created) {
    ++group_count_;
    values_.Grow(width_);
    states_.Grow(nodes_.size());
  }
  Load(Group);
  const std::size_t base = Group * width_;
  for (std::size_t i = 0; i < width_; ++i) values_[base + i].Assign(row_[i].get(), true, false);
  return created;
}

bool HashGroups::Enter() {
  if (integer_keys_) {
    const TKVTVariant& v = *row_[0];
    if (v.IsIntegerDataType() && !v.IsNull())
      return EnterGroup(integer_index_.FindOrAdd(v.AsInt64(), group_count_));
    if (!v.IsNull()) MoveIntegerKeysToIndex();
  }
  key_.clear();
  for (std::size_t i = 0; i < key_count_; ++i) AppendKeyValue(*row_[i]);
  return EnterGroup(index_.try_emplace(key_, group_count_).first->second);
}

bool HashGroups::SortByOneIntegerKey() {
  if (key_count_ != 1) return false;
  // Integer keys of any width are distinct as int64 values (equal ones
  // share a group): sorting the plain numbers beside their groups gives
  // the order without reading the values again for each comparison.
  std::vector<std::pair<std::int64_t, std::size_t>> keys;
  keys.reserve(group_count_);
  std::size_t null_group = kNone;
  for (std::size_t g = 0; g < group_count_; ++g) {
    const TKVTVariant& v = values_[g * width_];
    if (v.IsNull()) {
      null_group = g;
    } else if (v.IsIntegerDataType()) {
      keys.emplace_back(v.AsInt64(), g);
    } else {
      return false;
    }
  }
  std::sort(keys.begin(), keys.end());
  order_.clear();
  order_.reserve(group_count_);
  if (null_group != kNone) order_.push_back(null_group);
  for (const auto& k : keys) order_.push_back(k.second);
  return true;
}

std::size_t HashGroups::Finish() {
  Leave();
  if (SortByOneIntegerKey()) return order_.size();
  order_.resize(group_count_);
  for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = i;
  const auto less = [this](std::size_t a, std::size_t b) {
    for (std::size_t i = 0; i < key_count_; ++i) {
      const TKVTVariant& x = values_[a * width_ + i];
      const TKVTVariant& y = values_[b * width_ + i];
      if (x.IsNull() || y.IsNull()) {
        if (x.IsNull() != y.IsNull()) return x.IsNull();
        continue;
      }
      // Integers of any width compare as int64 without the common-type
      // conversion the general comparison goes through.
      if (x.IsIntegerDataType() && y.IsIntegerDataType()) {
        const std::int64_t p = x.AsInt64();
        const std::int64_t q = y.AsInt64();
        if (p != q) return p < q;
        continue;
      }
      const TKVTCompareResult r = x.Compare(y, false, false, false);
      if (r != cmprEqual) return r == cmprLower;
    }
    return false;
  };
  std::sort(order_.begin(), order_.end(), less);
  return order_.size();
}

void HashGroups::Select(std::size_t Pos) { Load(order_[Pos]); }

}  // namespace kvt::sql

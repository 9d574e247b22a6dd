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
  groups_.clear();
  index_.clear();
  order_.clear();
  current_ = kNone;
}

void HashGroups::Leave() {
  if (current_ == kNone) return;
  Group& g = *groups_[current_];
  for (std::size_t i = 0; i < nodes_.size(); ++i) nodes_[i]->SwapGroupState(g.States[i]);
  current_ = kNone;
}

void HashGroups::Load(std::size_t Index) {
  if (current_ == Index) return;
  Leave();
  Group& g = *groups_[Index];
  for (std::size_t i = 0; i < nodes_.size(); ++i) nodes_[i]->SwapGroupState(g.States[i]);
  current_ = Index;
}

bool HashGroups::Enter() {
  // Each key value is written with its length, so the joined key of
  // several columns reads back one way only.
  key_.clear();
  for (std::size_t i = 0; i < key_count_; ++i) {
    const TKVTVariant& v = *row_[i];
    if (v.IsNull()) {
      value_key_.assign(1, '\0');
    } else {
      AggregateValueKey(v, value_key_);
    }
    const auto size = static_cast<std::uint32_t>(value_key_.size());
    key_.append(reinterpret_cast<const char*>(&size), sizeof(size));
    key_.append(value_key_);
  }
  const auto [it, created] = index_.try_emplace(key_, groups_.size());
  if (created) {
    auto g = std::make_unique<Group>();
    for (std::size_t i = 0; i < width_; ++i) g->Row.push_back(std::make_unique<TKVTVariant>());
    g->States.resize(nodes_.size());
    groups_.push_back(std::move(g));
  }
  Load(it->second);
  Group& g = *groups_[it->second];
  for (std::size_t i = 0; i < width_; ++i) g.Row[i]->Assign(row_[i].get(), true, false);
  return created;
}

std::size_t HashGroups::Finish() {
  Leave();
  order_.resize(groups_.size());
  for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = i;
  const auto less = [this](std::size_t a, std::size_t b) {
    for (std::size_t i = 0; i < key_count_; ++i) {
      const TKVTVariant& x = *groups_[a]->Row[i];
      const TKVTVariant& y = *groups_[b]->Row[i];
      if (x.IsNull() || y.IsNull()) {
        if (x.IsNull() != y.IsNull()) return x.IsNull();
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

#pragma once
// HashGroups: the groups of a grouping operator that reads its input in
// any order. Each row's key values find its group through a hash of their
// canonical keys (values equal as the grouping compares them share a
// group); the group keeps the running state of every aggregate node and the
// values of its last row. While rows come in, the group of the current row
// has its state in the nodes; afterwards the groups are visited in the
// order of their keys (ascending, NULL first: the order an ascending index
// on the grouping columns gives, for the key kinds the operator hashes),
// each with its state in the nodes again.
//
// Ownership: owns the group states and row copies; the aggregate nodes are
// borrowed from the operator's expressions and must outlive their use here.
// Thread safety: the statement's thread.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/expressions/KVTExprNodeAggregated.h"
#include "engine/foundation/KVTVariant.h"

namespace kvt::sql {

class HashGroups {
 public:
  // Starts empty. Nodes: the aggregate nodes each group keeps a state of;
  // Width: the values of a row the caller keeps (the first KeyCount are
  // the key).
  void Reset(std::vector<TKVTExprNodeAggregated*> Nodes, std::size_t KeyCount, std::size_t Width);

  // The row's values, filled by the caller before Enter.
  std::vector<std::unique_ptr<TKVTVariant>>& Row() noexcept { return row_; }
  // Makes the row's group the current one (its state in the nodes) and
  // keeps the row's values as the group's last row. True for a group the
  // row starts: the caller initialises the nodes for it.
  bool Enter();

  // Ends the input: the groups are put in key order. Returns their count.
  std::size_t Finish();
  // Makes the Pos-th group in key order the current one.
  void Select(std::size_t Pos);
  // Value Slot of the current group's last row.
  const TKVTVariant& Value(std::size_t Slot) const { return values_[current_ * width_ + Slot]; }

 private:
  // Moves the current group's state out of the nodes.
  void Leave();
  void Load(std::size_t Index);
  // Puts the groups in order when the key is one integer column (NULL
  // first); false, with nothing done, for other keys.
  bool SortByOneIntegerKey();

  std::vector<TKVTExprNodeAggregated*> nodes_;
  std::size_t key_count_ = 0;
  std::size_t width_ = 0;
  // Elements in blocks of 256 made at once: nothing moves as the store
  // grows, and many groups cost one allocation per block, not per few
  // elements.
  template <typename T>
  class BlockStore {
   public:
    void Clear() noexcept {
      blocks_.clear();
      size_ = 0;
    }
    std::size_t Size() const noexcept { return size_; }
    // Adds N default elements.
    void Grow(std::size_t N) {
      size_ += N;
      while (blocks_.size() * kBlock < size_) blocks_.push_back(std::make_unique<T[]>(kBlock));
    }
    T& operator[](std::size_t I) noexcept { return blocks_[I / kBlock][I % kBlock]; }
    const T& operator[](std::size_t I) const noexcept { return blocks_[I / kBlock][I % kBlock]; }

   private:
    static constexpr std::size_t kBlock = 256;
    std::vector<std::unique_ptr<T[]>> blocks_;
    std::size_t size_ = 0;
  };

  std::vector<std::unique_ptr<TKVTVariant>> row_;
  // Group g's last row is values_[g * width_ ...], its node states
  // states_[g * nodes_.size() ...].
  BlockStore<TKVTVariant> values_;
  BlockStore<TKVTExprNodeAggregated::GroupState> states_;
  std::size_t group_count_ = 0;
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<std::size_t> order_;
  std::string key_;
  std::string value_key_;
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t current_ = kNone;  // the group whose state is in the nodes
};

}  // namespace kvt::sql

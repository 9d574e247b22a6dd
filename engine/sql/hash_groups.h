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
#include "engine/sql/int64_key_set.h"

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
  // Swaps Group's aggregate states with the ones in the nodes.
  void SwapStates(std::size_t Group);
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

  // Groups of one integer key column by the key's number: a flat table
  // with open addressing (linear probing), one probe per row and no
  // allocation per group.
  class IntegerIndex {
   public:
    void Clear() noexcept {
      used_.clear();
      keys_.clear();
      groups_.clear();
      size_ = 0;
    }
    // The group of Key, or Next when Key is new (then added with it).
    std::size_t FindOrAdd(std::int64_t Key, std::size_t Next);
    // Calls F(key, group) for every entry.
    template <typename F>
    void ForEach(F&& Fn) const {
      for (std::size_t i = 0; i < used_.size(); ++i)
        if (used_[i]) Fn(keys_[i], groups_[i]);
    }

   private:
    std::size_t Slot(std::int64_t Key) const noexcept;
    void Grow();
    std::vector<std::uint8_t> used_;
    std::vector<std::int64_t> keys_;
    std::vector<std::size_t> groups_;
    std::size_t size_ = 0;
  };
  // While every key of a one-column grouping is an integer (or NULL), the
  // numbers find the groups; the first other value moves them into the
  // canonical-key index, which serves from then on.
  void MoveIntegerKeysToIndex();
  // Appends Value's canonical key (NULL: one zero byte) to key_, after its
  // length, so that the joined key of several columns reads back one way
  // only; the integer keys moved to the index get the key a row with the
  // same number gets.
  void AppendKeyValue(const TKVTVariant& Value);
  // Makes Group current (a new one when it is group_count_) and keeps the
  // row as its last; true for a new group.
  bool EnterGroup(std::size_t Group);

  std::vector<std::unique_ptr<TKVTVariant>> row_;
  // Group g's last row is values_[g * width_ ...], its node states
  // states_[g * nodes_.size() ...].
  BlockStore<TKVTVariant> values_;
  BlockStore<TKVTExprNodeAggregated::GroupState> states_;
  std::size_t group_count_ = 0;
  std::unordered_map<std::string, std::size_t> index_;
  IntegerIndex integer_index_;
  bool integer_keys_ = false;  // integer_index_ holds the integer keys
  std::vector<std::size_t> order_;
  std::string key_;
  std::string value_key_;
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t current_ = kNone;  // the group whose state is in the nodes
};

}  // namespace kvt::sql

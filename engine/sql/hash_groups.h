#pragma once
// HashGroups: the groups of a grouping operator that reads its input in
// any order. Each row's key values find its group through a hash of their
// canonical keys (values equal as the grouping compares them share a
// group: numbers by value, texts by the engine collation with case, through
// their sort keys); the group keeps the running state of every aggregate
// node and the values of its last row. While rows come in, the group of the
// current row has its state in the nodes; afterwards the groups are visited
// in the order of their keys (ascending, NULL first: the order an ascending index
// on the grouping columns gives, for the key kinds the operator hashes),
// each with its state in the nodes again.
//
// Ownership: owns the group states and row copies (their arrays take and
// give back the thread's recycled storage, recycled_storage.h); the
// aggregate nodes are borrowed from the operator's expressions and must
// outlive their use here.
// Thread safety: the statement's thread.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/expressions/KVTExprNodeAggregated.h"
#include "engine/foundation/KVTVariant.h"

namespace kvt::sql {

class DistinctRows;

class HashGroups {
 public:
  HashGroups();
  ~HashGroups();
  HashGroups(const HashGroups&) = delete;
  HashGroups& operator=(const HashGroups&) = delete;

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
  // Puts the groups in order when the key is one text column (NULL first,
  // then by the sort keys); false, with nothing done, for other keys.
  bool SortByOneTextKey();
  // Appends V's key (its length, then its bytes) to key_. A key column's
  // number (Column) keeps the sort key of its last text, so a text that
  // repeats from row to row is put through the collation once.
  void AppendValueKey(const TKVTVariant& V, std::size_t Column = static_cast<std::size_t>(-1));
  // A key column's last text: its value class, raw bytes and sort key.
  struct LastTextKey {
    int Kind = -1;
    std::string Raw;
    std::string Key;
  };

  std::vector<TKVTExprNodeAggregated*> nodes_;
  std::size_t key_count_ = 0;
  std::size_t width_ = 0;
  // Elements in blocks of 256: nothing moves as the store grows, and many
  // groups cost one allocation per block, not per few elements. Blocks are
  // kept for the next store of the thread (elements back in their first
  // state), so a statement reuses the pages of the one before.
  template <typename T>
  class BlockStore {
   public:
    BlockStore();
    ~BlockStore();
    BlockStore(const BlockStore&) = delete;
    BlockStore& operator=(const BlockStore&) = delete;
    // Puts the elements in use back in their first state; the blocks stay.
    void Clear() noexcept;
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
    IntegerIndex();
    ~IntegerIndex();
    IntegerIndex(const IntegerIndex&) = delete;
    IntegerIndex& operator=(const IntegerIndex&) = delete;
    void Clear() noexcept {
      slots_.clear();
      size_ = 0;
    }
    // The group of Key, or Next when Key is new (then added with it).
    std::size_t FindOrAdd(std::int64_t Key, std::size_t Next);
    // Calls F(key, group) for every entry.
    template <typename F>
    void ForEach(F&& Fn) const {
      for (const Entry& e : slots_)
        if (e.Group != 0) Fn(e.Key, static_cast<std::size_t>(e.Group - 1));
    }

   private:
    struct Entry {
      std::int64_t Key = 0;
      std::uint64_t Group = 0;  // the group + 1; 0: a free slot
    };
    std::size_t Slot(std::int64_t Key) const noexcept;
    void Grow();
    std::vector<Entry> slots_;
    std::size_t size_ = 0;
  };
  // While every key of a one-column grouping is an integer (or NULL), the
  // numbers find the groups; the first other value moves them into the
  // canonical-key index, which serves from then on.
  void MoveIntegerKeysToIndex();
  // Makes Group current (a new one when it is group_count_) and keeps the
  // row as its last from value From on (the values before it hold the
  // row's already); true for a new group.
  bool EnterGroup(std::size_t Group, std::size_t From = 0);
  // Puts the row's key values as they are held (null flag, type, size and
  // bytes) into Out: rows with equal forms share a group and their key
  // values, with nothing to compute. False, Out unfinished, for a BLOB.
  bool RowKeyForm(std::string& Out) const;
  // The group of key_ in the canonical-key index; a new group when new.
  std::size_t GroupOfKey();

  std::vector<std::unique_ptr<TKVTVariant>> row_;
  // Group g's last row is values_[g * width_ ...], its node states
  // states_[g * nodes_.size() ...].
  BlockStore<TKVTVariant> values_;
  BlockStore<TKVTExprNodeAggregated::GroupState> states_;
  std::size_t group_count_ = 0;
  // Canonical keys: their numbers, each key number's group and each
  // group's key number (groups found by number have none until moved).
  std::unique_ptr<DistinctRows> index_;
  std::vector<std::uint32_t> key_group_;
  std::vector<std::uint32_t> group_key_;
  IntegerIndex integer_index_;
  bool integer_keys_ = false;  // integer_index_ holds the integer keys
  std::vector<std::size_t> order_;
  std::string key_;
  std::string value_key_;
  std::u16string wide_;  // a wide text being keyed
  std::vector<LastTextKey> last_text_;  // per key column
  // The previous row's key form (valid while it stands for current_'s key)
  // and the current row's.
  std::string last_form_, row_form_;
  bool last_form_valid_ = false;
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t current_ = kNone;  // the group whose state is in the nodes
};

}  // namespace kvt::sql

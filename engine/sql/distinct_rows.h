#pragma once
// DistinctRows: the duplicate test of DISTINCT (and UNION without ALL), and
// the membership test of INTERSECT and EXCEPT, in one open-addressing hash
// set of the rows' keys, the keys kept one after another in a single
// buffer. Hash grouping finds its groups' numbers in it by keys of its own. A row's key is the one
// TKVTRecordComparison::AppendKey makes (null state, byte count and value
// bytes per column), so two rows are duplicates exactly when the record
// comparison finds them so; the set only saves the per-row allocations
// of its two node-based sets.
// Ownership: owns the keys; its arrays take and give back the thread's
// recycled storage (recycled_storage.h).
// Thread safety: one statement, one thread.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kvt {
class TKVTVariant;
}

namespace kvt::sql {

class DistinctRows {
 public:
  // ExpectedRows only sizes the first table (any estimate will do).
  explicit DistinctRows(std::int64_t ExpectedRows);
  ~DistinctRows();
  DistinctRows(const DistinctRows&) = delete;
  DistinctRows& operator=(const DistinctRows&) = delete;

  // True for a row not seen before (it is kept); false for a duplicate.
  bool Insert(std::span<const TKVTVariant* const> Values);
  // Whether a row with the same key was inserted (nothing is kept).
  bool Contains(std::span<const TKVTVariant* const> Values);
  std::size_t Count() const noexcept { return count_; }

  // The number of key Key (keys are numbered 0, 1, ... as they come),
  // kept when new. Keys made here and row keys are not to be mixed.
  std::uint32_t FindOrAdd(std::string_view Key);
  // The bytes of key number Number; valid until the next key is kept.
  std::string_view KeyAt(std::uint32_t Number) const noexcept {
    return std::string_view(keys_).substr(at_[Number], at_[Number + 1] - at_[Number]);
  }

 private:
  // A slot: the high half of its key's hash with the low bit set (0: a
  // free slot), and the key's number. Eight bytes, so the table's random
  // reads touch few cache lines and pages.
  struct Slot {
    std::uint32_t Tag = 0;
    std::uint32_t Key = 0;
  };
  static std::uint32_t TagOf(std::uint64_t Hash) noexcept {
    return static_cast<std::uint32_t>(Hash >> 32) | 1u;
  }
  void Grow();
  // Keeps key_ (of hash Hash) in the free slot S.
  void Keep(Slot& S, std::uint64_t Hash);
  // Makes key_ of Values; returns its hash.
  std::uint64_t MakeKey(std::span<const TKVTVariant* const> Values);
  // The slot holding Key (Hash its hash), or the free slot where it goes.
  Slot& Find(std::string_view Key, std::uint64_t Hash);

  std::string key_;   // the current row's key
  std::string keys_;  // the kept keys, one after another
  std::vector<std::uint64_t> at_;  // key i is keys_[at_[i], at_[i + 1])
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

}  // namespace kvt::sql

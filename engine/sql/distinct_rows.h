#pragma once
// DistinctRows: the duplicate test of DISTINCT (and UNION without ALL) in
// one open-addressing hash set of the rows' keys, the keys kept one after
// another in a single buffer. A row's key is the one
// TKVTRecordComparison::AppendKey makes (null state, byte count and value
// bytes per column), so two rows are duplicates exactly when the record
// comparison finds them so; the set only saves the per-row allocations
// of its two node-based sets.
// Ownership: owns the keys.
// Thread safety: one statement, one thread.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kvt {
class TKVTVariant;
}

namespace kvt::sql {

class DistinctRows {
 public:
  // ExpectedRows only sizes the first table (any estimate will do).
  explicit DistinctRows(std::int64_t ExpectedRows);

  // True for a row not seen before (it is kept); false for a duplicate.
  bool Insert(std::span<const TKVTVariant* const> Values);
  std::size_t Count() const noexcept { return count_; }

 private:
  struct Slot {
    std::uint64_t Hash = 0;
    std::uint64_t At = 0;  // the key's first byte in keys_
    std::uint32_t Size = 0;
    bool Used = false;
  };
  void Grow();

  std::string key_;   // the current row's key
  std::string keys_;  // the kept keys
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

}  // namespace kvt::sql

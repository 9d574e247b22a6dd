#pragma once
// TopRowsKeeper: during the copy of an operator whose result is sorted by
// its result index and then cut to a TOP window, tells which rows can
// still fall inside the window (the first Limit rows in the index's
// order), so a TOP 10 over many rows neither stores nor indexes them all.
//
// The keys of the Limit first rows so far are kept in a heap. The result
// table keeps equal keys in the order the rows were written, so a row
// whose key is not below the greatest kept key comes after Limit rows
// already written and is skipped; any other row is written and its key
// takes the greatest one's place. The rows written are a superset of the
// window, in the same relative order: the window cut from them is the
// one the full copy gives, ties included.
//
// Only keys of numbers and dates are compared here (their order as values
// is the index's, NULL first); the caller does not use the keeper for
// other keys, and a row with a key of another kind is always written.
// Ownership: owns copies of the kept keys.
// Thread safety: the statement's thread.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/KVTVariant.h"

namespace kvt::sql {

class TopRowsKeeper {
 public:
  // Descending per key column, in the index's order; Limit >= 1.
  TopRowsKeeper(std::int64_t Limit, std::vector<bool> Descending);

  // Whether a value may be compared here.
  static bool ComparableKey(const TKVTVariant& Value) noexcept;

  // The key values of the next row (filled by the caller, in index order).
  std::vector<TKVTVariant>& Key() noexcept { return key_; }
  // Whether the row with Key() may fall inside the window; a row that may
  // is counted among the kept ones.
  bool Admits();
  // Whether a row whose one key is the 32- or 64-bit integer Value of
  // type Type falls outside the full window, decided on the number alone:
  // Admits would answer false for that key. False where the number does
  // not decide it (the row then takes Admits).
  bool PassesOver(std::int64_t Value, TKVTBaseFieldType Type) const noexcept {
    return boundary_set_ && Type == boundary_type_ &&
           (descending_[0] ? Value <= boundary_ : Value >= boundary_);
  }

 private:
  using Entry = std::vector<TKVTVariant>;
  // The order of the index between two keys (-1, 0, 1).
  int compare(const Entry& A, const Entry& B) const;

  std::int64_t limit_;
  std::vector<bool> descending_;
  std::vector<TKVTVariant> key_;
  // A max-heap of the kept keys (at most limit_).
  std::vector<std::unique_ptr<Entry>> heap_;
  // With one key of a 32- or 64-bit integer type and the window full: the
  // greatest kept key (the heap's first) as a number, and its type.
  bool boundary_set_ = false;
  std::int64_t boundary_ = 0;
  TKVTBaseFieldType boundary_type_ = bftUnknown;
};

}  // namespace kvt::sql

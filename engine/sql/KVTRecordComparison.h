#pragma once
// TKVTRecordComparison: the duplicate test of DISTINCT. A row's record hash
// is mixed from one 32-bit hash per column (AddFieldHash, then
// CalculateRecordHash); AppendRecordHash says whether the hash is new.
// Rows whose hashes collide are told apart by their values: every accepted
// row's key (null state and value bytes of the hashed columns) is kept
// (IsDuplicate / AddRecord), so a row whose hash is known is compared by
// value with the earlier rows. Both the hash set
// and the key index are hash tables: n rows cost O(n) expected work, never
// a scan over the earlier rows.
//
// Ownership: owns the hash set and the kept keys.
// Thread safety: one statement, one thread.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

namespace kvt {

class TKVTVariant;

// AddFieldHash with a field number outside the comparison.
inline constexpr std::int32_t kErrRecordComparisonFieldNo = 11661;

class TKVTRecordComparison {
 public:
  // NumFields hash slots, all 0. ApproximateRecordCount only sizes the
  // growth of the sets (any estimate will do).
  TKVTRecordComparison(std::int32_t NumFields, std::int64_t ApproximateRecordCount);

  // Slot FieldNo := FieldValue's binary hash. 11661 outside 0..NumFields-1.
  void AddFieldHash(const TKVTVariant& FieldValue, std::int32_t FieldNo);
  // Mixes the slots into the current record hash.
  void CalculateRecordHash();
  // Adds the current record hash to the set: true when it was new.
  bool AppendRecordHash();
  std::uint32_t CurrentHashValue() const noexcept { return FCurrentHashValue; }

  // Whether a row kept with AddRecord has the same values as Values (equal
  // null states; equal value bytes where not null). Asked only for rows
  // whose record hash is already known.
  bool IsDuplicate(std::span<const TKVTVariant* const> Values) const;
  // Keeps Values for later IsDuplicate.
  void AddRecord(std::span<const TKVTVariant* const> Values);

  // Appends the key of a row (what IsDuplicate compares) to Out: per value
  // a null marker, or a not-null marker, the byte count and the bytes the
  // binary hash reads.
  static void AppendKey(std::span<const TKVTVariant* const> Values, std::string& Out);

  // Test hook: every record hash of comparisons made while it is set is the
  // same number, so every row after the first goes through the value
  // comparison.
  static void SetForceEqualHashesForTesting(bool Value) noexcept;

 private:
  static std::string KeyOf(std::span<const TKVTVariant* const> Values);

  std::int32_t FNumFields;
  std::uint32_t FCurrentHashValue = 0;
  std::vector<std::uint32_t> FFieldHashValues;
  std::unordered_set<std::uint32_t> FRecordHashValues;
  // Keys of the accepted rows (hashed by their whole bytes, so even rows
  // whose record hashes all collide are found in constant expected time).
  std::unordered_set<std::string> FRecordKeys;
  bool FForceEqualHashes;
};

}  // namespace kvt

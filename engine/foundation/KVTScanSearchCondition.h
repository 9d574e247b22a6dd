#pragma once
// KVTScanSearchCondition: the scan conditions of a record search: index-scan
// conditions and the expressions a record must satisfy besides.
//
// A condition either wraps an expression (a filter or search condition
// still to evaluate per record) or names an index with a key: the
// comparison (=, <, >, <=, >=), a key record buffer and how many leading
// index columns it uses. The expressions layer turns the comparisons on
// indexed fields inside the wrapped expressions into index conditions and
// gives them back after the search (ExtractConditionsFromExpressions and
// ReturnConditionsToExpressions, engine/expressions/index_scan_conditions.h).
//
// Ownership: the array owns its condition objects. A condition borrows its
// key buffer and expression.
// Thread safety: one owner; the owner's lock covers every use.
#include <cstdint>
#include <memory>
#include <vector>

namespace kvt {

// Native error codes raised by TKVTScanSearchConditionArray.
inline constexpr std::int32_t kErrScanConditionItemNo = 10413;
inline constexpr std::int32_t kErrScanConditionNilItem = 10414;
inline constexpr std::int32_t kErrInvalidScanCondition = 10388;

class TKVTExpression;  // a parsed expression (expressions layer)

enum TKVTSearchCondition : std::uint8_t {
  scNone,
  scEqual,
  scLower,
  scGreater,
  scLowerEqual,
  scGreaterEqual
};

struct TKVTScanSearchCondition {
  TKVTSearchCondition Condition = scNone;
  void* KeyRecordBuffer = nullptr;            // the key values (borrowed)
  std::int32_t KeyFieldCount = 0;             // leading index columns the key uses
  std::int32_t IndexID = -1;                  // ObjectID of the index definition; -1: none
  TKVTExpression* Expression = nullptr;   // an expression condition (borrowed)

  // Copies all five fields.
  void Assign(const TKVTScanSearchCondition& Source) noexcept { *this = Source; }
};

class TKVTScanSearchConditionArray {
 public:
  TKVTScanSearchConditionArray() = default;
  TKVTScanSearchConditionArray(const TKVTScanSearchConditionArray&) = delete;
  TKVTScanSearchConditionArray& operator=(const TKVTScanSearchConditionArray&) = delete;

  std::int32_t Count() const noexcept { return static_cast<std::int32_t>(FItems.size()); }
  // The condition at ItemNo. Throws EKVTException 10413 outside
  // 0 .. Count - 1. Inline: a search asks once per record it tests.
  TKVTScanSearchCondition& Item(std::int32_t ItemNo) {
    if (ItemNo < 0 || ItemNo >= Count()) raise_invalid_item_no(ItemNo);
    return *FItems[static_cast<std::size_t>(ItemNo)];
  }
  const TKVTScanSearchCondition& Item(std::int32_t ItemNo) const {
    if (ItemNo < 0 || ItemNo >= Count()) raise_invalid_item_no(ItemNo);
    return *FItems[static_cast<std::size_t>(ItemNo)];
  }

  // Appends a condition wrapping Expression (scNone, no key, KeyFieldCount
  // 0, IndexID -1).
  void AddExpression(TKVTExpression* Expression);
  // Appends a copy of ScanSearchCondition. Throws 10388 when it has neither
  // an expression nor an index.
  void AddCondition(const TKVTScanSearchCondition& ScanSearchCondition);
  // Frees the condition at ItemNo and closes the gap. Throws 10413 outside
  // 0 .. Count - 1.
  void Delete(std::int32_t ItemNo);

 private:
  [[noreturn]] void raise_invalid_item_no(std::int32_t ItemNo) const;

  std::vector<std::unique_ptr<TKVTScanSearchCondition>> FItems;
};

}  // namespace kvt

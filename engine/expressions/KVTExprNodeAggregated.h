#pragma once
// KVTExprNodeAggregated: TKVTExprNodeAggregated, the SQL aggregates SUM,
// AVG, MIN, MAX, COUNT, COUNT(*), GROUP_CONCAT and STDDEV over the rows of
// a group, with or without DISTINCT. The grouping operator drives it: Init
// when a group starts, Accumulate per row, GetDataValue when the group is
// complete.
//
//   operator        children            result (GetDataType)
//   SUM             x                   x's type when Single, Double,
//                                       Extended or Currency, else LARGEINT
//   AVG, STDDEV     x                   DOUBLE
//   MIN, MAX        x                   x's type
//   COUNT           x                   INTEGER
//   COUNT(*)        none                INTEGER
//   GROUP_CONCAT    x [, separator]     x's type when a text, else WIDECHAR
//
// A row contributes only when x's subtree holds no NULL (HasNullValues;
// the null-handling nodes answer for their own value). SUM and AVG add
// integers in a checked 64-bit sum and floating values in a Double
// (Extended in an Extended) and convert to the result type at the end, so
// an INTEGER column sums past 2^31 and a Single column sums without
// single-precision drift; AVG of integers keeps the integer quotient
// (AVG of 1 and 2 is 1). SUM over rows that are all NULL is 0, over no
// rows NULL.
//
// DISTINCT, GROUP_CONCAT and STDDEV keep the group's values in memory,
// whole: DISTINCT in a hash set of canonical keys (numbers by value
// whatever their type, texts case-sensitively whatever the node's case
// flag, so 'a' and 'A' are two values); GROUP_CONCAT in a vector sorted
// once when the group completes (ascending, or descending with the DESC
// flag; texts compared case-sensitively); STDDEV in a vector of doubles,
// sorted the same way before the second pass over them.
//
// A grouping operator that accumulates many groups at once (rows in any
// order) keeps each group's running state in a GroupState and swaps it in
// before the group's rows and before reading the group's result.
//
// Ownership: the node owns its children, Value and the group's containers.
// Thread safety: one thread at a time per tree.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/expressions/KVTExprNode.h"
#include "engine/expressions/passed_field_place.h"

namespace kvt {

// Init of DISTINCT, GROUP_CONCAT or STDDEV on a node without an operand
// ("Error - no children in expression node").
inline constexpr std::int32_t kErrAggregateNoChildren = 11338;
// SUM / AVG of a value that is neither NULL nor a number ("Not numeric
// argument in numeric operator '%s'").
inline constexpr std::int32_t kErrSumNotNumeric = 30132;
inline constexpr std::int32_t kErrAvgNotNumeric = 30133;
// Accumulate on a node whose operator is no aggregate ("Unknown operator:
// '%s'").
inline constexpr std::int32_t kErrAggregateUnknownOperator = 30134;

// The canonical key of a value that is not NULL: equal for values that
// compare equal in their common type (numbers by value whatever their
// type), texts by their exact characters. Key is overwritten.
void AggregateValueKey(const TKVTVariant& V, std::string& Key);

class TKVTExprNodeAggregated : public TKVTExprNode {
 public:
  // The running state of one group outside the node. A new state stands
  // for a group not started: swap it in, then Init.
  struct GroupState {
    // What only DISTINCT, GROUP_CONCAT, STDDEV, MIN and MAX hold: kept
    // apart, so the state of a plain count or sum stays small.
    struct Held {
      std::unordered_set<std::string> DistinctKeys;
      std::vector<std::unique_ptr<TKVTVariant>> Values;
      std::vector<double> Doubles;
      TKVTVariant Kept;  // MIN, MAX: the value so far
    };
    std::int32_t Count = 0;
    bool AnyRow = false;
    std::uint8_t SumKind = 0;
    std::int64_t IntSum = 0;
    double DoubleSum = 0;
    long double ExtendedSum = 0;
    double Xm = 0;
    std::unique_ptr<Held> Extra;
  };

  // COUNT(*) (or any operator before Assign fills the node): no operand.
  TKVTExprNodeAggregated(TKVTExpression* aParentExpr, TKVTDataOperator Op);
  // Op over Node; Node2 (may be null) is GROUP_CONCAT's separator.
  TKVTExprNodeAggregated(TKVTExpression* aParentExpr, TKVTDataOperator Op, bool aDistinct,
                         NodePtr Node, bool aDesc, NodePtr Node2 = nullptr);
  ~TKVTExprNodeAggregated() override;

  const char* className() const noexcept override { return "TKVTExprNodeAggregated"; }

  // The group's result (see the header comment).
  TKVTVariant* GetDataValue() override;
  bool IsAggregated() override { return true; }
  bool IsCountAll() override { return FOperator == doCOUNTALL; }
  // Starts a group. 11338 for DISTINCT, GROUP_CONCAT or STDDEV without an
  // operand.
  void Init() override;
  // Takes one row. Increment is the number of rows the call stands for;
  // only COUNT(*) may be given more than 1 (the grouping operator counts
  // rows without reading them only when COUNT(*) is the item's lone
  // aggregate). Errors: 30132, 30133, 30134, integer overflow of a sum or
  // count, and the operand's errors.
  void Accumulate(std::int32_t Increment) override;
  TKVTAdvancedFieldType GetDataType() override;
  NodePtr CreateEmptyCopy(TKVTExpression* aParentExpr) const override;
  // The base copy, the flags and the separators; the group's state starts
  // empty (a copy begins with its own Init).
  void Assign(const TKVTExprNode* Source) override;

  // Exchanges the node's running state with State (the separators of
  // GROUP_CONCAT stay with the node).
  void SwapGroupState(GroupState& State);

  bool Distinct() const noexcept { return FDistinct; }
  bool Desc() const noexcept { return FDesc; }
  // Values the group's containers hold (for tests: no more than the
  // group's rows).
  std::size_t StoredValueCount() const noexcept {
    return FDistinctKeys.size() + FValues.size() + FDoubles.size();
  }

 private:
  // The running sum of SUM and AVG: in the widest kind of the values met.
  enum class SumKind : std::uint8_t { None, Integer, Double, Extended };

  void reset_group();
  // True when V was not in the group's DISTINCT set (it is added).
  bool is_new(const TKVTVariant& V);
  void add_to_sum(const TKVTVariant& V, std::int32_t NotNumericCode);
  void add_integer_to_sum(std::int64_t I);
  void add_double_to_sum(double D);
  // SUM, AVG and COUNT without DISTINCT of a column that an operator holds
  // in its current row as an integer of any width, a Single, Double or
  // Currency: the row's value read from the operator's slot, with no value
  // object in between; false when the operand has another form
  // (Accumulate then evaluates it).
  bool accumulate_slot(std::int32_t Increment);
  void sum_result();
  void avg_result();
  void group_concat_result();
  template <typename Text, typename TextOf>
  Text join_values(const Text& Separator, TextOf text_of) const;
  void stddev_result();

  bool FDistinct = false;
  bool FDesc = false;
  std::int32_t FCount = 0;
  bool FAnyRow = false;  // SUM: a row was taken, even a NULL one
  bool slot_read_failed_ = false;  // accumulate_slot failed since the last Init
  PassedFieldPlace operand_place_;  // the operand's place; forgotten at each Init
  SumKind FSumKind = SumKind::None;
  std::int64_t FIntSum = 0;
  double FDoubleSum = 0;
  long double FExtendedSum = 0;
  double FXm = 0;  // STDDEV: the sum of the values
  std::u16string FSeparatorWide;
  std::string FSeparatorAnsi;
  std::unordered_set<std::string> FDistinctKeys;
  std::string FKey;  // scratch for the canonical key of a row
  std::vector<std::unique_ptr<TKVTVariant>> FValues;  // GROUP_CONCAT
  std::vector<double> FDoubles;                       // STDDEV
  TKVTVariant FNull;                                  // a row's NULL operand
  TKVTVariant FScratch;
};

}  // namespace kvt

#pragma once
// KVTExprNodeBoolean: TKVTExprNodeBoolean, the node that combines and tests
// conditions: NOT, AND, OR, IN / NOT IN over a value list, BETWEEN / NOT
// BETWEEN, LIKE / NOT LIKE (with an optional ESCAPE operand) and IS NULL /
// IS NOT NULL.
//
//   operator            children
//   NOT                 the condition
//   AND, OR             the conditions, in source order (any number)
//   IN, NOT IN          the tested value, then the list values
//   BETWEEN, NOT ...    the tested value, the lower bound, the upper bound
//   LIKE, NOT LIKE      the text, the pattern, optionally the escape
//   IS [NOT] NULL       the tested value
//
// Two evaluations: GetDataValue gives a three-valued result (Kleene AND, OR
// and NOT over NULL operands); GetBooleanValue a plain Boolean in which an
// unknown leaf counts as false. IN, BETWEEN and LIKE are false whenever an
// operand they need is NULL (their NOT forms true): their result is never
// NULL. IN compares case-sensitively whatever the node's flag; BETWEEN and
// LIKE follow it.
//
// A long IN list of literals of one type that orders exactly (integers,
// texts, dates and times; not floating-point numbers) is sorted once and
// searched per row; a literal LIKE pattern (and escape) is analysed once.
// Both are analysed again when a constant or the tree changes.
// Ownership: the node owns its children; the ignore list only designates
// children.
// Thread safety: one thread at a time per tree.
#include <memory>
#include <string>
#include <vector>

#include "engine/expressions/KVTExprNode.h"
#include "engine/expressions/index_scan_conditions.h"
#include "engine/foundation/like_match.h"

namespace kvt {

class TKVTExprNodeField;
class TKVTIndexDef;

// An operator the node does not evaluate ("Unknown operator: '%s'").
inline constexpr std::int32_t kErrBooleanUnknownOperator = 30116;
// LIKE whose text and pattern have no common text type ("Not string
// argument in function '%s'" with "LIKE").
inline constexpr std::int32_t kErrLikeNotString = 30120;
// LIKE whose ESCAPE value is not exactly one character.
inline constexpr std::int32_t kErrInvalidLikeEscape = 12501;

class TKVTExprNodeBoolean : public TKVTExprNode {
 public:
  // The base constructor forms: the operator (doUNDEFINED unless given) and
  // the non-null operands in argument order.
  TKVTExprNodeBoolean(TKVTExpression* aParentExpr, bool CaseInsensitive, bool PartialKey);
  TKVTExprNodeBoolean(TKVTExpression* aParentExpr, TKVTDataOperator Op, bool CaseInsensitive,
                      bool PartialKey);
  TKVTExprNodeBoolean(TKVTExpression* aParentExpr, TKVTDataOperator Op, NodePtr Node,
                      bool CaseInsensitive, bool PartialKey);
  TKVTExprNodeBoolean(TKVTExpression* aParentExpr, TKVTDataOperator Op, NodePtr Node1,
                      NodePtr Node2, bool CaseInsensitive, bool PartialKey);
  TKVTExprNodeBoolean(TKVTExpression* aParentExpr, TKVTDataOperator Op, NodePtr Node1,
                      NodePtr Node2, NodePtr Node3, bool CaseInsensitive, bool PartialKey);
  ~TKVTExprNodeBoolean() override;

  const char* className() const noexcept override { return "TKVTExprNodeBoolean"; }

  TKVTVariant* GetDataValue() override;
  bool GetBooleanValue() override;
  TKVTAdvancedFieldType GetDataType() override { return aftBoolean; }
  NodePtr CreateEmptyCopy(TKVTExpression* aParentExpr) const override;

  // Children that the two-valued AND treats as satisfied (not owned; not
  // copied). Empty after construction.
  std::vector<const TKVTExprNode*>& IgnoreNodes() noexcept { return FIgnoreNodes; }

  // An index scan for "field BETWEEN a AND b" with constant bounds: the
  // two bounds of a comparison ">= a" and "<= b" on the index's first
  // column, under the same rules as a comparison's (see
  // TKVTExprNodeComparison::CanUseIndex). AddAsIndexScanCondition appends
  // both bounds and the one that keeps NULL keys out, or nothing (false)
  // when a bound does not survive the trip into the field's type.
  bool CanUseIndex(const TKVTIndexDef& IndexDef);
  bool AddAsIndexScanCondition(TKVTScanSearchConditionArray& ScanConditions,
                               const TKVTIndexDef& IndexDef, TKVTExtractedConditionsInfo& Info,
                               TKVTExpression* Expression);

  // Whether the last IN test searched a sorted copy of its list rather than
  // the list itself (for tests and plans).
  bool UsedSortedInList() const noexcept;

 private:
  struct InList;
  struct LikeCache;

  // The tests; each false when an operand it needs is NULL.
  bool in_test();
  bool between_test();
  bool like_test();
  // Child Index; 12384 when the node has no such operand.
  TKVTExprNode& operand(std::int32_t Index) const;
  // Child Index's value; 12384 when there is none.
  const TKVTVariant& operand_value(std::int32_t Index);
  InList* sorted_in_list();

  std::vector<const TKVTExprNode*> FIgnoreNodes;
  std::unique_ptr<InList> in_list_;
  std::unique_ptr<LikeCache> like_;
};

}  // namespace kvt

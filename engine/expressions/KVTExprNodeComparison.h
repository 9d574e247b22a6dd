#pragma once
// KVTExprNodeComparison: TKVTExprNodeComparison, the node of "=", "<>",
// "<", ">", "<=", ">=" between two operands (and IS NULL / IS NOT NULL over
// one), with the engine's NULL rules, case-insensitive and prefix
// (partial-key) string matching.
//
// A comparison never yields NULL: its value is always a Boolean. With
// three-valued logic (filters, SQL) a NULL operand makes "<>" true and
// every other comparison false; with two-valued logic (locate, foreign-key
// checks) NULL sorts below every value and equals NULL:
//
//   case                 three-valued          two-valued
//   L NULL, R not NULL   "<>" true, rest false  L lower:   <> < <= true
//   L not NULL, R NULL   "<>" true, rest false  L greater: <> > >= true
//   both NULL            "<>" true, rest false  equal:     = <= >= true
//
// Ownership: the two operands are children of the node; the node keeps
// which child is its left and which its right operand by position, so an
// operand replaced in the tree (a field of an outer query by its constant
// stand-in) is the operand from then on.
// Thread safety: one thread at a time per tree.
#include "engine/expressions/KVTExprNode.h"

namespace kvt {

// The node's operator is no comparison operator ("Unknown operator: '%s'").
inline constexpr std::int32_t kErrComparisonUnknownOperator = 12383;

class TKVTExprNodeComparison : public TKVTExprNode {
 public:
  // An empty comparison (the form copies start from).
  TKVTExprNodeComparison(TKVTExpression* aParentExpr, bool CaseInsensitive, bool PartialKey);
  // Node1 Op Node2 (null nodes skipped). For "=" a field goes to the left:
  // when Node1 is no field node and Node2 is given, FNode1 is Node2.
  TKVTExprNodeComparison(TKVTExpression* aParentExpr, TKVTDataOperator Op, NodePtr Node1,
                         NodePtr Node2, bool TrueFalseNullLogic, bool CaseInsensitive,
                         bool PartialKey);

  const char* className() const noexcept override { return "TKVTExprNodeComparison"; }

  // A wide-text constant compared with an ANSI-text field is narrowed to
  // ANSI once, when every character has a byte in the engine code page, so
  // each row compares ANSI with ANSI. (Narrowing a character the code page
  // lacks would turn it into '?', which would equal a stored '?'.)
  void AdjustConstDataTypes() override;
  // The truth value as a Boolean in Value (never NULL).
  TKVTVariant* GetDataValue() override;
  // The same truth value, without writing Value.
  bool GetBooleanValue() override;
  TKVTAdvancedFieldType GetDataType() override { return aftBoolean; }
  std::int32_t GetDataSize() override { return 0; }
  NodePtr CreateEmptyCopy(TKVTExpression* aParentExpr) const override;
  // The base copy, then the logic mode, and the copies of the source's left
  // and right operands as this node's.
  void Assign(const TKVTExprNode* Source) override;
  // This node, with its operands, when FNode1 is a field node on the field
  // with that name CRC.
  TKVTExprNode* FindComaprisonEQWithField(std::uint32_t FieldNameCRC, TKVTExprNode*& Node1,
                                          TKVTExprNode*& Node2) override;
  // The right and the left operand (nullptr when missing).
  TKVTExprNode* GetParameterNode() override { return operand(FNode2); }
  TKVTExprNode* GetFieldNode() override { return operand(FNode1); }

  bool ThreeValueLogic() const noexcept { return F3ValueLogic; }

 private:
  // The truth value; 12383 for an operator that is no comparison, 12384
  // for a missing operand.
  bool evaluate();
  // The child at Index, nullptr when there is none.
  TKVTExprNode* operand(std::int32_t Index) const noexcept {
    return Index >= 0 && Index < ChildrenCount() ? Children[static_cast<std::size_t>(Index)].get()
                                                 : nullptr;
  }

  bool F3ValueLogic = false;
  // Positions of the left and right operands among the children; -1: none.
  std::int32_t FNode1 = -1;
  std::int32_t FNode2 = -1;
};

}  // namespace kvt

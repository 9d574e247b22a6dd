#pragma once
// KVTExprNodeCast: TKVTExprNodeCast, CAST(expression AS type[(size)]): the
// operand's value converted to a declared column type. Child 0 is the
// operand, the optional child 1 the size: a text result is limited to that
// many characters, both when the operand is already a text and when the
// conversion makes one; a size of 0 or less sets no limit of its own. The
// parser builds it, and so does the concatenation of the string node for
// operands that are not texts.
//
// Ownership: the node owns its children and Value; Value may stay linked
// to the operand's bytes (a text within the size, a value of the target
// type).
// Thread safety: one thread at a time per tree.
#include "engine/expressions/KVTExprNode.h"

namespace kvt {

class TKVTExprNodeCast : public TKVTExprNode {
 public:
  // The base constructor forms (the target type stays aftUnknown until
  // Assign gives one).
  using TKVTExprNode::TKVTExprNode;
  // CAST(Node AS CastType) with the optional SizeNode (null: no size).
  TKVTExprNodeCast(TKVTExpression* aParentExpr, NodePtr Node, TKVTAdvancedFieldType CastType,
                   NodePtr SizeNode);

  const char* className() const noexcept override { return "TKVTExprNodeCast"; }

  // The operand's value converted to the target's storage type (a NULL
  // stays NULL of that type). Raises what the conversion raises (30051,
  // 30052), 30016 for a NULL size and whatever the children raise.
  TKVTVariant* GetDataValue() override;
  TKVTAdvancedFieldType GetDataType() override { return FCastType; }
  NodePtr CreateEmptyCopy(TKVTExpression* aParentExpr) const override;
  void Assign(const TKVTExprNode* Source) override;

  TKVTAdvancedFieldType CastType() const noexcept { return FCastType; }

 private:
  TKVTAdvancedFieldType FCastType = aftUnknown;
};

}  // namespace kvt

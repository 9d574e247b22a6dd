/*
 * Reads entry index_ of the parent expression's local parameter list each time the node is
 * evaluated, so new key values take effect without rebuilding the tree.
 */
#include "engine/expressions/locate_param_node.h"

#include "engine/expressions/KVTExpressions.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTSQLParams.h"

namespace kvt {

LocateParamNode::LocateParamNode(TKVTExpression* aParentExpr, std::int32_t Index)
    : TKVTExprNode(aParentExpr, true, false), index_(Index) {}

const TKVTVariant* LocateParamNode::parameter() const {
  if (LParentExpr == nullptr || LParentExpr->LocalParams() == nullptr) {
    RaiseNilPointer(kErrLocateParamsNil);
  }
  return LParentExpr->LocalParams()->Items(index_);
}

TKVTVariant* LocateParamNode::GetDataValue() {
  Value.Assign(parameter(), false, false);
  MarkEvaluated();
  return &Value;
}

TKVTAdvancedFieldType LocateParamNode::GetDataType() {
  // Checks the list and the index before calling parameter(), so a missing list or entry yields
  // aftUnknown rather than the error GetDataValue raises.
  if (LParentExpr == nullptr || LParentExpr->LocalParams() == nullptr ||
      index_ >= LParentExpr->LocalParams()->Count()) {
    return aftUnknown;
  }
  return parameter()->AdvDataType();
}

TKVTExprNode::NodePtr LocateParamNode::CreateEmptyCopy(TKVTExpression* aParentExpr) const {
  return std::make_unique<LocateParamNode>(aParentExpr, index_);
}

void LocateParamNode::Assign(const TKVTExprNode* Source) {
  TKVTExprNode::Assign(Source);
  // The static cast requires Source to be a LocateParamNode.
  index_ = static_cast<const LocateParamNode*>(Source)->index_;
}

}  // namespace kvt

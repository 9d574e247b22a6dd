#pragma once
// LocateParamNode: the leaf of a reusable locate condition that reads key
// value Index from its expression's local parameter list, so that the
// condition can be evaluated again with other key values
// (TKVTExpression::SetLocateParams). Messages name it as the engine's
// variable node, whose nameless form it is.
//
// Ownership: the value is linked to the parameter's bytes, which the
// parameter list owns; valid until the parameters change.
// Thread safety: one thread at a time per tree.
#include <cstdint>

#include "engine/expressions/KVTExprNode.h"

namespace kvt {

class LocateParamNode : public TKVTExprNode {
 public:
  LocateParamNode(TKVTExpression* aParentExpr, std::int32_t Index);

  const char* className() const noexcept override { return "TKVTExprNodeVariable"; }

  // The parameter's current value. 12391 when the expression has no local
  // parameters, 11611 when it has no entry Index.
  TKVTVariant* GetDataValue() override;
  // The parameter's current type; aftUnknown while it is not available.
  TKVTAdvancedFieldType GetDataType() override;
  NodePtr CreateEmptyCopy(TKVTExpression* aParentExpr) const override;
  void Assign(const TKVTExprNode* Source) override;

  std::int32_t Index() const noexcept { return index_; }

 private:
  const TKVTVariant* parameter() const;

  std::int32_t index_;
};

}  // namespace kvt

/*
 * Evaluates one comparison node to a Boolean from its one or two operand children. The constructor
 * records which child is the left and which the right operand in FNode1 and FNode2, and evaluate,
 * GetDataValue, GetBooleanValue and FindComaprisonEQWithField all reach the operands through those
 * positions. AdjustConstDataTypes may narrow a wide-text constant once before rows are compared.
 */
#include "engine/expressions/KVTExprNodeComparison.h"

#include <utility>

#include "engine/expressions/KVTExprNodeConst.h"
#include "engine/expressions/KVTExprNodeField.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/code_page.h"

namespace kvt {

namespace {

// Only these eight operators are accepted; any other operator on this node makes evaluate raise
// 12383.
bool is_comparison(TKVTDataOperator Op) noexcept {
  switch (Op) {
    case doEQ:
    case doNE:
    case doGT:
    case doLT:
    case doGE:
    case doLE:
    case doISNULL:
    case doISNOTNULL: return true;
    default: return false;
  }
}

[[noreturn]] void raise_unknown_operator(TKVTDataOperator Op) {
  RaiseKVTError(kErrComparisonUnknownOperator, u"Unknown operator: '%s'", {GetOperatorName(Op)});
}

// Turns a missing operand, or an operand that yields no value, into a nil-pointer error instead of
// a null dereference.
const TKVTVariant& operand_value(TKVTExprNode* Node) {
  if (Node == nullptr) RaiseNilPointer(kErrBooleanValueNil);
  const TKVTVariant* v = Node->GetDataValue();
  if (v == nullptr) RaiseNilPointer(kErrBooleanValueNil);
  return *v;
}

}  // namespace

TKVTExprNodeComparison::TKVTExprNodeComparison(TKVTExpression* aParentExpr, bool CaseInsensitive,
                                               bool PartialKey)
    : TKVTExprNode(aParentExpr, CaseInsensitive, PartialKey) {
  Value.SetAsBoolean(false);
}

TKVTExprNodeComparison::TKVTExprNodeComparison(TKVTExpression* aParentExpr, TKVTDataOperator Op,
                                               NodePtr Node1, NodePtr Node2,
                                               bool TrueFalseNullLogic, bool CaseInsensitive,
                                               bool PartialKey)
    : TKVTExprNode(aParentExpr, Op, CaseInsensitive, PartialKey), F3ValueLogic(TrueFalseNullLogic) {
  // The swap is decided before the moves below empty Node1 and Node2. Example: for 5 = IntCol,
  // Node1 is a constant, so FNode1 becomes 1 and FNode2 becomes 0.
  const bool swap = Op == doEQ && Node1 != nullptr && Node2 != nullptr &&
                    dynamic_cast<TKVTExprNodeField*>(Node1.get()) == nullptr;
  // Null operands are skipped: the positions follow the children added.
  if (Node1) FNode1 = 0;
  // With Node1 null, Node2 becomes child 0. With both given, it is child 1.
  if (Node2) FNode2 = Node1 ? 1 : 0;
  AddChild(std::move(Node1));
  AddChild(std::move(Node2));
  if (swap) std::swap(FNode1, FNode2);
  Value.SetAsBoolean(false);
}

void TKVTExprNodeComparison::AdjustConstDataTypes() {
  TKVTExprNodeField* field = nullptr;
  TKVTExprNodeConst* constant = nullptr;
  for (const NodePtr& c : Children) {
    if (auto* f = c->AsFieldNode()) field = f;
    if (auto* k = c->AsConstNode()) constant = k;
  }
  // Only a comparison that has both a field child and a constant child is adjusted; if several
  // children match, the last of each kind is used.
  if (field == nullptr || constant == nullptr) return;
  const TKVTAdvancedFieldType ft = field->GetDataType();
  const TKVTAdvancedFieldType ct = constant->GetDataType();
  if ((ft != aftChar && ft != aftString) ||
      (ct != aftWideChar && ct != aftWideString && ct != aftWideMemo)) {
    return;
  }
  const TKVTVariant& v = constant->StoredValue();
  // A NULL constant is always narrowed. A non-NULL one is narrowed only when the code page can
  // encode all of its text.
  if (!v.IsNull() && !engine_code_page().can_encode(v.AsWideString())) return;
  constant->CastValue(bftVarchar);
}

bool TKVTExprNodeComparison::evaluate() {
  if (!is_comparison(FOperator)) raise_unknown_operator(FOperator);
  const TKVTVariant& l = operand_value(operand(FNode1));
  // IS NULL and IS NOT NULL read only the left operand, so a missing right operand raises nothing
  // for them.
  if (FOperator == doISNULL) return l.IsNull();
  if (FOperator == doISNOTNULL) return !l.IsNull();
  const TKVTVariant& r = operand_value(operand(FNode2));
  const TKVTCompareResult c = l.Compare(r, F3ValueLogic, FCaseInsensitive, FPartialKey);
  // Whenever Compare reports a NULL side, only "<>" is true, before the switch is reached.
  if (c == cmprLeftNull || c == cmprRightNull || c == cmprBothNull) return FOperator == doNE;
  switch (FOperator) {
    case doEQ: return c == cmprEqual;
    case doNE: return c != cmprEqual;
    case doGT: return c == cmprGreater;
    case doLT: return c == cmprLower;
    case doGE: return c == cmprEqual || c == cmprGreater;
    case doLE: return c == cmprEqual || c == cmprLower;
    default: raise_unknown_operator(FOperator);
  }
}

TKVTVariant* TKVTExprNodeComparison::GetDataValue() {
  // The node is evaluated again on every call; Value only holds the latest result.
  Value.SetAsBoolean(evaluate());
  MarkEvaluated();
  return &Value;
}

bool TKVTExprNodeComparison::GetBooleanValue() { return evaluate(); }

TKVTExprNode::NodePtr TKVTExprNodeComparison::CreateEmptyCopy(TKVTExpression* aParentExpr) const {
  // The flags given here are placeholders; Assign then copies the logic mode and the operand
  // positions from the source.
  return std::make_unique<TKVTExprNodeComparison>(aParentExpr, true, false);
}

void TKVTExprNodeComparison::Assign(const TKVTExprNode* Source) {
  TKVTExprNode::Assign(Source);
  const auto& src = static_cast<const TKVTExprNodeComparison&>(*Source);
  // The base Assign has already run by this point, so only the fields of this class are skipped on
  // self-assignment.
  if (&src == this) return;
  F3ValueLogic = src.F3ValueLogic;
  FNode1 = src.FNode1;
  FNode2 = src.FNode2;
}

TKVTExprNode* TKVTExprNodeComparison::FindComaprisonEQWithField(std::uint32_t FieldNameCRC,
                                                                 TKVTExprNode*& Node1,
                                                                 TKVTExprNode*& Node2) {
  // Only the left operand is tested. The right one is returned as it stands, and it may be
  // nullptr.
  const auto* field = dynamic_cast<const TKVTExprNodeField*>(operand(FNode1));
  if (field == nullptr || field->FieldNameCRC() != FieldNameCRC) return nullptr;
  Node1 = operand(FNode1);
  Node2 = operand(FNode2);
  return this;
}

}  // namespace kvt

/*
 * Implements the constant leaf, whose value is always the inherited Value. Type and text size are
 * read back from Value's storage type, and each change made through SetDataValue or CastValue is
 * followed by NoteConstantValueChanged.
 */
#include "engine/expressions/KVTExprNodeConst.h"

#include "engine/foundation/field_types.h"

namespace kvt {

TKVTExprNodeConst::TKVTExprNodeConst(TKVTExpression* aParentExpr, bool CaseInsensitive,
                                     bool PartialKey)
    : TKVTExprNode(aParentExpr, CaseInsensitive, PartialKey) {}

TKVTVariant* TKVTExprNodeConst::GetDataValue() {
  MarkEvaluated();
  return &Value;
}

TKVTAdvancedFieldType TKVTExprNodeConst::GetDataType() {
  return BaseToAdvancedFieldType(Value.DataType());
}

std::int32_t TKVTExprNodeConst::GetDataSize() {
  // DataSize counts the terminator. A narrow "abc" held in 4 bytes reports 3, a UTF-16 "ab" held
  // in 6 bytes reports 4, and a size not above the terminator reports 0.
  if (Value.IsNull() || !IsStringBaseFieldType(Value.DataType())) return 0;
  const std::int32_t terminator = IsWideStringBaseFieldType(Value.DataType()) ? 2 : 1;
  return Value.DataSize() > terminator ? Value.DataSize() - terminator : 0;
}

bool TKVTExprNodeConst::CanBeAssigned(TKVTAO* /*AO*/) { return true; }

void TKVTExprNodeConst::ExtractAllParameterNodes(std::vector<TKVTExprNode*>& NodeList) {
  if (FIsParameter) NodeList.push_back(this);
}

TKVTExprNode::NodePtr TKVTExprNodeConst::CreateEmptyCopy(TKVTExpression* aParentExpr) const {
  // An empty copy starts as a NULL constant with no type.
  return std::make_unique<TKVTExprNodeConst>(aParentExpr, true, false);
}

void TKVTExprNodeConst::SetDataValue(const TKVTVariant& NewValue, bool CopyFlag) {
  Value.Assign(&NewValue, CopyFlag, true);
  NoteConstantValueChanged();
}

void TKVTExprNodeConst::CastValue(TKVTBaseFieldType NewDataType) {
  Value.Cast(NewDataType);
  NoteConstantValueChanged();
}

}  // namespace kvt

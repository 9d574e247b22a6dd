#include "engine/expressions/KVTExprNodeCast.h"

#include <algorithm>
#include <string>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/field_types.h"

namespace kvt {

TKVTExprNodeCast::TKVTExprNodeCast(TKVTExpression* aParentExpr, NodePtr Node,
                                   TKVTAdvancedFieldType CastType, NodePtr SizeNode)
    : TKVTExprNode(aParentExpr, doCAST, std::move(Node), std::move(SizeNode), true, false),
      FCastType(CastType) {}

// 1. The size (child 1), 0 or less meaning none.
// 2. Value := the operand by reference; a text longer than the size (or
//    than the operand's own limit when there is no size) becomes an owned
//    copy cut to it.
// 3. Value converted in place to the target's storage type.
// 4. A text made by the conversion is cut to the size as well.
TKVTVariant* TKVTExprNodeCast::GetDataValue() {
  std::int32_t size = 0;
  if (ChildrenCount() >= 2) {
    const TKVTVariant* s = Child(1)->GetDataValue();
    if (s == nullptr) RaiseNilPointer(kErrBooleanValueNil);
    size = std::max(s->AsInteger(), 0);
  }
  const TKVTVariant* operand = Child(0)->GetDataValue();
  if (operand == nullptr) RaiseNilPointer(kErrBooleanValueNil);
  // A text within the size stays linked; only a longer one is copied (the
  // value type copies whenever it is given a limit).
  const bool cut = size > 0 && !operand->IsNull() && IsStringBaseFieldType(operand->DataType()) &&
                   !operand->IsBlob() && operand->StrLen() > size;
  Value.SetMaxStrLen(cut ? size : 0);
  Value.Assign(operand, false, true);
  Value.Cast(AdvancedToBaseFieldType(FCastType));
  if (size > 0 && !Value.IsNull() && IsStringBaseFieldType(Value.DataType()) &&
      !Value.IsBlob() && Value.StrLen() > size) {
    if (Value.IsWideStringDataType()) {
      std::u16string text = Value.AsWideString();
      text.resize(static_cast<std::size_t>(size));
      Value.SetAsWideString(text);
    } else {
      std::string text = Value.AsString();
      text.resize(static_cast<std::size_t>(size));
      Value.SetAsString(text);
    }
  }
  MarkEvaluated();
  return &Value;
}

TKVTExprNode::NodePtr TKVTExprNodeCast::CreateEmptyCopy(TKVTExpression* aParentExpr) const {
  return std::make_unique<TKVTExprNodeCast>(aParentExpr, true, false);
}

void TKVTExprNodeCast::Assign(const TKVTExprNode* Source) {
  TKVTExprNode::Assign(Source);
  FCastType = static_cast<const TKVTExprNodeCast*>(Source)->FCastType;
}

}  // namespace kvt

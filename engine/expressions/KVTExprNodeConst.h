#pragma once
// KVTExprNodeConst: TKVTExprNodeConst, the leaf that holds a literal of an
// expression or the current value of a named statement parameter (then
// IsParameter is set and ParamCRC names it). Its value is its inherited
// Value, filled by the parser and, for parameters, refreshed by the
// statement layer through SetDataValue.
//
// Ownership: the node owns Value, or refers to the bytes of the value given
// to SetDataValue without CopyFlag (their owner keeps them alive).
// Thread safety: one thread at a time per tree.
#include "engine/expressions/KVTExprNode.h"

namespace kvt {

class TKVTExprNodeConst : public TKVTExprNode {
 public:
  // A constant holding NULL of no type (what a parameter without a value
  // holds too).
  TKVTExprNodeConst(TKVTExpression* aParentExpr, bool CaseInsensitive, bool PartialKey);

  const char* className() const noexcept override { return "TKVTExprNodeConst"; }
  TKVTExprNodeConst* AsConstNode() noexcept override { return this; }

  // Returns Value.
  TKVTVariant* GetDataValue() override;
  // The declared type of Value's storage type.
  TKVTAdvancedFieldType GetDataType() override;
  // 0 for NULL and for values that are no text; otherwise the text's bytes
  // without the terminator (so a UTF-16 text reports twice its length).
  std::int32_t GetDataSize() override;
  bool CanBeAssigned(TKVTAO* AO) override;
  // Appends this node when it is a parameter.
  void ExtractAllParameterNodes(std::vector<TKVTExprNode*>& NodeList) override;
  NodePtr CreateEmptyCopy(TKVTExpression* aParentExpr) const override;

  // Value := NewValue: an owned copy with CopyFlag, else linked to
  // NewValue's bytes.
  void SetDataValue(const TKVTVariant& NewValue, bool CopyFlag);
  // Converts Value in place (TKVTVariant::Cast; its errors propagate).
  void CastValue(TKVTBaseFieldType NewDataType);
};

}  // namespace kvt

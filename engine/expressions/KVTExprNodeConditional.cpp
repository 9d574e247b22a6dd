#include "engine/expressions/KVTExprNodeConditional.h"

#include <algorithm>
#include <string>
#include <utility>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/field_types.h"

namespace kvt {

namespace {

// The declared size of a text result that no child sizes.
constexpr std::int32_t kConditionalTextSize = 1024;

TKVTVariant& child_value(TKVTExprNode& Child) {
  TKVTVariant* v = Child.GetDataValue();
  if (v == nullptr) RaiseNilPointer(kErrBooleanValueNil);
  return *v;
}

// The text types whose sizes combine (no memo types).

// Cuts a text value to Size characters.
void cut_text(TKVTVariant& V, std::int32_t Size) {
  if (V.IsNull() || !V.IsStringDataType() || V.StrLen() <= Size) return;
  if (V.IsWideStringDataType()) {
    std::u16string s = V.AsWideString();
    s.resize(static_cast<std::size_t>(Size));
    V.SetAsWideString(s);
  } else {
    std::string s = V.AsString();
    s.resize(static_cast<std::size_t>(Size));
    V.SetAsString(s);
  }
}

}  // namespace

// --- ISNULL -----------------------------------------------------------------------------------

TKVTExprNodeIsNullFunction::TKVTExprNodeIsNullFunction(TKVTExpression* aParentExpr,
                                                       TKVTDataOperator Op, NodePtr Node1,
                                                       NodePtr Node2)
    : TKVTExprNode(aParentExpr, Op, std::move(Node1), std::move(Node2), true, false) {}

TKVTVariant* TKVTExprNodeIsNullFunction::GetDataValue() {
  if (ChildrenCount() == 1) {
    const bool is_null = child_value(*Child(0)).IsNull();
    Value.Clear(bftLogical);
    Value.SetAsBoolean(is_null);
  } else if (ChildrenCount() == 2) {
    Value.Assign(&child_value(*Child(0)), true, true);
    if (Value.IsNull()) {
      // Declared types are looked at only when the replacement is needed.
      if (FType1 == aftUnknown) FType1 = Child(0)->GetDataType();
      if (FType2 == aftUnknown) FType2 = Child(1)->GetDataType();
      // An operand of no declared type (an untyped NULL parameter) has
      // nothing to mismatch.
      const bool untyped = FType1 == aftUnknown || FType2 == aftUnknown;
      if (!untyped && FType1 != FType2 &&
          !(IsScalarAdvancedFieldType(FType1) && IsScalarAdvancedFieldType(FType2))) {
        RaiseKVTError(kErrIsNullTypesMismatch, u"Types mismatches in SQL function %s: %d, %d",
                      {GetOperatorName(doISNULLFUNCTION), static_cast<std::int32_t>(FType1),
                       static_cast<std::int32_t>(FType2)});
      }
      Value.Assign(&child_value(*Child(1)), true, true);
      // A first operand of no known type leaves the replacement as it is.
      const TKVTBaseFieldType target = AdvancedToBaseFieldType(FType1);
      if (target != bftUnknown && !Value.IsNull()) Value.Cast(target);
    }
  }
  MarkEvaluated();
  return &Value;
}

TKVTAdvancedFieldType TKVTExprNodeIsNullFunction::GetDataType() {
  if (ChildrenCount() == 1) return aftBoolean;
  if (ChildrenCount() == 2) return TKVTExprNode::GetDataType();
  return aftUnknown;
}

std::int32_t TKVTExprNodeIsNullFunction::GetDataSize() {
  if (ChildrenCount() != 2) return 0;
  return std::max(Child(0)->GetDataSize(), Child(1)->GetDataSize());
}

// The value is NULL only when both operands are; a NULL first operand that
// the second replaces does not make the row's value NULL, nor does a NULL
// second operand that is not used.
bool TKVTExprNodeIsNullFunction::HasNullValuesInPass() {
  if (ChildrenCount() != 2) return false;
  const TKVTVariant* v = PassValue();
  if (v == nullptr || v->IsNull()) return true;
  return !Child(0)->HasNullValuesInPass() ? false : Child(1)->HasNullValuesInPass();
}

TKVTExprNode::NodePtr TKVTExprNodeIsNullFunction::CreateEmptyCopy(TKVTExpression* aParentExpr) const {
  return std::make_unique<TKVTExprNodeIsNullFunction>(aParentExpr, true, false);
}

void TKVTExprNodeIsNullFunction::Assign(const TKVTExprNode* Source) {
  TKVTExprNode::Assign(Source);
  const auto* s = static_cast<const TKVTExprNodeIsNullFunction*>(Source);
  FType1 = s->FType1;
  FType2 = s->FType2;
}

// --- NULLIF -----------------------------------------------------------------------------------

TKVTExprNodeNullIfFunction::TKVTExprNodeNullIfFunction(TKVTExpression* aParentExpr,
                                                       TKVTDataOperator Op, NodePtr Node1,
                                                       NodePtr Node2)
    : TKVTExprNode(aParentExpr, Op, std::move(Node1), std::move(Node2), true, false) {}

TKVTVariant* TKVTExprNodeNullIfFunction::GetDataValue() {
  if (ChildrenCount() == 2) {
    Value.Assign(&child_value(*Child(0)), true, true);
    const TKVTVariant& other = child_value(*Child(1));
    if (!Value.IsNull() && Value.Compare(other, false, FCaseInsensitive, FPartialKey) == cmprEqual) {
      Value.Clear(Value.DataType());
    }
  }
  MarkEvaluated();
  return &Value;
}

TKVTAdvancedFieldType TKVTExprNodeNullIfFunction::GetDataType() {
  return ChildrenCount() > 0 ? Child(0)->GetDataType() : aftUnknown;
}

std::int32_t TKVTExprNodeNullIfFunction::GetDataSize() {
  return ChildrenCount() > 0 ? Child(0)->GetDataSize() : 0;
}

bool TKVTExprNodeNullIfFunction::HasNullValuesInPass() {
  return ChildrenCount() > 0 && Child(0)->HasNullValuesInPass();
}

TKVTExprNode::NodePtr TKVTExprNodeNullIfFunction::CreateEmptyCopy(TKVTExpression* aParentExpr) const {
  return std::make_unique<TKVTExprNodeNullIfFunction>(aParentExpr, true, false);
}

// --- the common result type of COALESCE and CASE --------------------------------------------------

bool TKVTExprNodeVarcharResultFunction::IsConditionChild(std::int32_t /*Index*/) const {
  return false;
}

// Once per node, over the result children in order:
//  type   the first child's type, then the common type with each next one
//  size   texts: the largest child size; a child that is no text sets it
//         to 0; a text result of size 0 is declared as the larger of 1024
//         and the largest text child (never narrower than a text it may
//         return)
//  known  every result child is a text with a size of its own: only then
//         does COALESCE cut its value to the size
void TKVTExprNodeVarcharResultFunction::DetectResultType() {
  if (FType != aftUnknown) return;
  FSize = 0;
  bool first = true;
  bool known = true;
  std::int32_t largest_text = 0;
  for (std::int32_t i = 0; i < ChildrenCount(); ++i) {
    if (IsConditionChild(i)) continue;
    const TKVTAdvancedFieldType t = Child(i)->GetDataType();
    const std::int32_t s = Child(i)->GetDataSize();
    if (IsStringAdvancedFieldType(t)) {
      largest_text = std::max(largest_text, s);
      if (s <= 0) known = false;
    } else {
      known = false;
    }
    if (first || FType == aftUnknown) {
      FType = t;
      FSize = s;
      first = false;
      continue;
    }
    FSize =
        IsStringAdvancedFieldType(FType) && IsStringAdvancedFieldType(t) ? std::max(FSize, s) : 0;
    FType = GetCommonAdvancedFieldType(FType, t);
  }
  FBaseType = AdvancedToBaseFieldType(FType);
  FSizeKnown = known && IsStringAdvancedFieldType(FType) && FSize > 0;
  if (IsStringAdvancedFieldType(FType) && FSize == 0)
    FSize = std::max(kConditionalTextSize, largest_text);
}

TKVTAdvancedFieldType TKVTExprNodeVarcharResultFunction::GetDataType() {
  DetectResultType();
  return FType;
}

std::int32_t TKVTExprNodeVarcharResultFunction::GetDataSize() {
  DetectResultType();
  return FSize;
}

bool TKVTExprNodeVarcharResultFunction::HasNullValuesInPass() {
  const TKVTVariant* v = PassValue();
  return v == nullptr || v->IsNull();
}

void TKVTExprNodeVarcharResultFunction::Assign(const TKVTExprNode* Source) {
  TKVTExprNode::Assign(Source);
  const auto* s = static_cast<const TKVTExprNodeVarcharResultFunction*>(Source);
  FBaseType = s->FBaseType;
  FType = s->FType;
  FSize = s->FSize;
  FSizeKnown = s->FSizeKnown;
}

// --- COALESCE ---------------------------------------------------------------------------------

TKVTExprNodeCoalesceFunction::TKVTExprNodeCoalesceFunction(TKVTExpression* aParentExpr,
                                                           std::vector<NodePtr> NodeList)
    : TKVTExprNodeVarcharResultFunction(aParentExpr, true, false) {
  for (NodePtr& n : NodeList) AddChild(std::move(n));
}

TKVTVariant* TKVTExprNodeCoalesceFunction::GetDataValue() {
  if (ChildrenCount() > 0) {
    DetectResultType();
    // The chosen value is linked, not copied: the cast and the cut below
    // make a value of their own and never write into the child's.
    for (std::int32_t i = 0; i < ChildrenCount(); ++i) {
      Value.Assign(&child_value(*Child(i)), false, true);
      if (!Value.IsNull()) break;
    }
    if (!Value.IsNull()) {
      if (FBaseType != bftUnknown) Value.Cast(FBaseType);
      if (FSizeKnown) cut_text(Value, FSize);
    }
  }
  MarkEvaluated();
  return &Value;
}

TKVTExprNode::NodePtr TKVTExprNodeCoalesceFunction::CreateEmptyCopy(TKVTExpression* aParentExpr) const {
  return std::make_unique<TKVTExprNodeCoalesceFunction>(aParentExpr, true, false);
}

// --- CASE -----------------------------------------------------------------------------------------

TKVTExprNodeCase::TKVTExprNodeCase(TKVTExpression* aParentExpr, bool aSimpleForm,
                                   std::int32_t aNumWhen, std::vector<NodePtr> NodeList)
    : TKVTExprNodeVarcharResultFunction(aParentExpr, true, false),
      FSimpleForm(aSimpleForm),
      FNumWhen(aNumWhen) {
  for (NodePtr& n : NodeList) AddChild(std::move(n));
}

bool TKVTExprNodeCase::IsConditionChild(std::int32_t Index) const {
  if (FSimpleForm) return Index % 2 == 1 && Index <= 2 * FNumWhen;
  return Index % 2 == 0 && Index < 2 * FNumWhen;
}

// Simple form: i = 1, 3, ... over the WHEN values (an index past them is
// the ELSE result); searched form: i = 0, 2, ... over the conditions.
TKVTVariant* TKVTExprNodeCase::GetDataValue() {
  Value.Clear(FBaseType);
  const std::int32_t count = ChildrenCount();
  const auto take = [&](std::int32_t Index) {
    Value.Assign(&child_value(*Child(Index)), false, false);
  };
  if (FSimpleForm) {
    if (count > 0) {
      TKVTVariant& x = child_value(*Child(0));
      for (std::int32_t i = 1; i < count; i += 2) {
        if (i >= 2 * FNumWhen + 1) {
          take(i);
          break;
        }
        const TKVTVariant& when = child_value(*Child(i));
        if (!x.IsNull() && !when.IsNull() &&
            x.Compare(when, false, FCaseInsensitive, false) == cmprEqual) {
          if (i + 1 < count) take(i + 1);
          break;
        }
      }
    }
  } else {
    for (std::int32_t i = 0; i < count; i += 2) {
      if (i >= 2 * FNumWhen) {
        take(i);
        break;
      }
      if (Child(i)->GetBooleanValue()) {
        if (i + 1 < count) take(i + 1);
        break;
      }
    }
  }
  MarkEvaluated();
  return &Value;
}

TKVTExprNode::NodePtr TKVTExprNodeCase::CreateEmptyCopy(TKVTExpression* aParentExpr) const {
  return std::make_unique<TKVTExprNodeCase>(aParentExpr, true, false);
}

void TKVTExprNodeCase::Assign(const TKVTExprNode* Source) {
  TKVTExprNodeVarcharResultFunction::Assign(Source);
  const auto* s = static_cast<const TKVTExprNodeCase*>(Source);
  FSimpleForm = s->FSimpleForm;
  FNumWhen = s->FNumWhen;
}

}  // namespace kvt

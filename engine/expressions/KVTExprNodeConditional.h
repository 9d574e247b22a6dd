#pragma once
// KVTExprNodeConditional: the nodes that choose between operand values.
//
//   class                               form                       children
//   TKVTExprNodeIsNullFunction          ISNULL(x)                  x (a Boolean test)
//                                       ISNULL(a, b)               a, b (b replaces a NULL a)
//   TKVTExprNodeNullIfFunction          NULLIF(a, b)               a, b
//   TKVTExprNodeCoalesceFunction        COALESCE(a, b, ...)        the alternatives in order
//   TKVTExprNodeCase  simple form       CASE x WHEN v THEN r ... [ELSE e] END
//                                       x, v1, r1, ..., vn, rn [, e]
//                     searched form     CASE WHEN c THEN r ... [ELSE e] END
//                                       c1, r1, ..., cn, rn [, e]
//
// COALESCE and CASE share TKVTExprNodeVarcharResultFunction, which works
// out one declared type and size from the children that can give the
// result, once per node (the SQL layer declares result columns with it).
//
// NULL walk (HasNullValues, which decides whether an aggregate takes a
// row): these nodes answer for their own value and do not look below
// operands whose NULL they handle.
//
// Ownership: the nodes own their children and Value; a CASE result, and a
// COALESCE result that needs no conversion, is linked into Value (it
// refers to the chosen child's value until the next evaluation).
// Thread safety: one thread at a time per tree.
#include <cstdint>

#include "engine/expressions/KVTExprNode.h"

namespace kvt {

// ISNULL(a, b) with a NULL a, where the declared types of a and b differ
// and are not both scalar ("Types mismatches in SQL function %s: %d, %d").
inline constexpr std::int32_t kErrIsNullTypesMismatch = 11600;

class TKVTExprNodeIsNullFunction : public TKVTExprNode {
 public:
  // The base forms (the parser builds ISNULL(x) with one of them).
  using TKVTExprNode::TKVTExprNode;
  // ISNULL(Node1, Node2); Node2 may be null (the test form).
  TKVTExprNodeIsNullFunction(TKVTExpression* aParentExpr, TKVTDataOperator Op, NodePtr Node1,
                             NodePtr Node2);

  const char* className() const noexcept override { return "TKVTExprNodeIsNullFunction"; }

  // One child: whether it is NULL (never NULL). Two: a when not NULL,
  // else b cast to a's storage type. Errors: 11600, the cast's.
  TKVTVariant* GetDataValue() override;
  TKVTAdvancedFieldType GetDataType() override;
  std::int32_t GetDataSize() override;
  bool HasNullValuesInPass() override;
  NodePtr CreateEmptyCopy(TKVTExpression* aParentExpr) const override;
  void Assign(const TKVTExprNode* Source) override;

 private:
  TKVTAdvancedFieldType FType1 = aftUnknown;
  TKVTAdvancedFieldType FType2 = aftUnknown;
};

class TKVTExprNodeNullIfFunction : public TKVTExprNode {
 public:
  using TKVTExprNode::TKVTExprNode;
  TKVTExprNodeNullIfFunction(TKVTExpression* aParentExpr, TKVTDataOperator Op, NodePtr Node1,
                             NodePtr Node2);

  const char* className() const noexcept override { return "TKVTExprNodeNullIfFunction"; }

  // a, or NULL of a's type when a equals b (the node's case flag; a NULL
  // a stays NULL). Type, size and NULL walk are a's.
  TKVTVariant* GetDataValue() override;
  TKVTAdvancedFieldType GetDataType() override;
  std::int32_t GetDataSize() override;
  bool HasNullValuesInPass() override;
  NodePtr CreateEmptyCopy(TKVTExpression* aParentExpr) const override;
};

class TKVTExprNodeVarcharResultFunction : public TKVTExprNode {
 public:
  using TKVTExprNode::TKVTExprNode;

  // Whether child Index is a condition or a compared value rather than a
  // possible result (left out of the result type). None in the base.
  virtual bool IsConditionChild(std::int32_t Index) const;
  TKVTAdvancedFieldType GetDataType() override;
  std::int32_t GetDataSize() override;
  // Whether the value is NULL: the operands' NULLs are this node's to
  // handle.
  bool HasNullValuesInPass() override;
  void Assign(const TKVTExprNode* Source) override;

 protected:
  // Works out FType, FSize, FBaseType and FSizeKnown once (see the .cpp).
  void DetectResultType();

  TKVTBaseFieldType FBaseType = bftUnknown;
  TKVTAdvancedFieldType FType = aftUnknown;
  std::int32_t FSize = 0;
  // FSize is the largest declared size of result children that are all
  // texts of a known size, so a value never exceeds it; false when FSize
  // is a default.
  bool FSizeKnown = false;
};

class TKVTExprNodeCoalesceFunction : public TKVTExprNodeVarcharResultFunction {
 public:
  // Children: the alternatives in source order.
  TKVTExprNodeCoalesceFunction(TKVTExpression* aParentExpr, std::vector<NodePtr> NodeList);
  using TKVTExprNodeVarcharResultFunction::TKVTExprNodeVarcharResultFunction;

  const char* className() const noexcept override { return "TKVTExprNodeCoalesceFunction"; }

  // The first alternative that is not NULL, cast to the result type and
  // cut to the declared size only where that size is known from the
  // children; else the last alternative's NULL.
  TKVTVariant* GetDataValue() override;
  NodePtr CreateEmptyCopy(TKVTExpression* aParentExpr) const override;
};

class TKVTExprNodeCase : public TKVTExprNodeVarcharResultFunction {
 public:
  TKVTExprNodeCase(TKVTExpression* aParentExpr, bool aSimpleForm, std::int32_t aNumWhen,
                   std::vector<NodePtr> NodeList);
  using TKVTExprNodeVarcharResultFunction::TKVTExprNodeVarcharResultFunction;

  const char* className() const noexcept override { return "TKVTExprNodeCase"; }

  // The THEN result of the first matching branch, else the ELSE result,
  // else NULL; the result keeps its branch's type. Later branches are not
  // evaluated. A NULL operand or WHEN value never matches.
  TKVTVariant* GetDataValue() override;
  bool IsConditionChild(std::int32_t Index) const override;
  NodePtr CreateEmptyCopy(TKVTExpression* aParentExpr) const override;
  void Assign(const TKVTExprNode* Source) override;

  bool SimpleForm() const noexcept { return FSimpleForm; }
  std::int32_t NumWhen() const noexcept { return FNumWhen; }

 private:
  bool FSimpleForm = false;
  std::int32_t FNumWhen = 0;
};

}  // namespace kvt

#pragma once
// KVTExprNodeArithmetic: TKVTExprNodeArithmetic, the node of the numeric
// operators and functions: + (any number of operands) - (also unary) * /
// DIV MOD POWER, the bitwise operators & | XOR SHL SHR ~, ABS CEILING FLOOR
// SIGN RANDOM ROUND TRUNCATE HEX, the mathematical functions (EXP, LOG,
// LOG10, the trigonometric ones, SQR, SQRT, DEGREES, RADIANS, PI) and the
// running functions CUMSUM and CUMPROD. The node loads child 0's value by
// reference into its Value and applies the value type's operation in place
// (type promotion, overflow, division by zero, rounding and NULL rules are
// the value type's; in-place operations detach from the linked bytes first,
// so record buffers and constants are never written).
//
// CUMSUM and CUMPROD build on the previous evaluation: the running value
// lives until Assign, ResetRunningState or the node's end.
// Ownership: the node owns its children, Value, the running functions' copy
// of the last operand and a scratch value for second operands.
// Thread safety: one thread at a time per tree.
#include <memory>

#include "engine/expressions/KVTExprNode.h"

namespace kvt {

// CUMSUM / CUMPROD without an operand.
inline constexpr std::int32_t kErrCumSumNoOperand = 11766;
inline constexpr std::int32_t kErrCumProdNoOperand = 11767;
// CUMSUM / CUMPROD over a value that is not NULL and not a number.
inline constexpr std::int32_t kErrCumSumNotNumeric = 11765;
inline constexpr std::int32_t kErrCumProdNotNumeric = 11768;
// The mathematical functions called without (enough) operands.
inline constexpr std::int32_t kErrExpOperands = 12485;
inline constexpr std::int32_t kErrLogOperands = 12486;
inline constexpr std::int32_t kErrLog10Operands = 12487;
inline constexpr std::int32_t kErrCosOperands = 12493;
inline constexpr std::int32_t kErrSinOperands = 12494;
inline constexpr std::int32_t kErrAcosOperands = 12497;
inline constexpr std::int32_t kErrAsinOperands = 12498;
inline constexpr std::int32_t kErrAtanOperands = 12499;
inline constexpr std::int32_t kErrAtan2Operands = 12500;
inline constexpr std::int32_t kErrCotOperands = 12504;
inline constexpr std::int32_t kErrTanOperands = 12505;
inline constexpr std::int32_t kErrSqrOperands = 12509;
inline constexpr std::int32_t kErrSqrtOperands = 12510;
inline constexpr std::int32_t kErrDegreesOperands = 12515;
inline constexpr std::int32_t kErrRadiansOperands = 12516;
// An operator the node does not evaluate ("Unknown operator: '%s'").
inline constexpr std::int32_t kErrArithmeticUnknownOperator = 30121;

// The declared size of ROUND and TRUNCATE to a number of decimals (their
// result is the number's text).
inline constexpr std::int32_t kRoundedTextSize = 324;

class TKVTExprNodeArithmetic : public TKVTExprNode {
 public:
  // The base constructor forms: the operator (doUNDEFINED unless given) and
  // the non-null operands in argument order.
  using TKVTExprNode::TKVTExprNode;
  // Operator Op over Node (skipped when null), case-insensitive, no partial
  // keys.
  TKVTExprNodeArithmetic(TKVTExpression* aParentExpr, TKVTDataOperator Op, NodePtr Node);
  ~TKVTExprNodeArithmetic() override;

  const char* className() const noexcept override { return "TKVTExprNodeArithmetic"; }

  // Evaluates the operator over the children's values (see the .cpp).
  // Errors: 30121 for an operator the node does not know, the arity codes
  // above, 11765 .. 11768, and whatever the children and the value type
  // raise (30128 for a division by zero, EIntOverflow, 30016, ...).
  TKVTVariant* GetDataValue() override;
  TKVTAdvancedFieldType GetDataType() override;
  std::int32_t GetDataSize() override;
  NodePtr CreateEmptyCopy(TKVTExpression* aParentExpr) const override;
  // The base copy; a copied running function starts again.
  void Assign(const TKVTExprNode* Source) override;

  // Whether a running function has a running value (for tests).
  bool HasPriorValue() const noexcept { return FPriorValue != nullptr; }

 protected:
  void ClearRunningState() override;

 private:
  // Value := child 0's value by reference (the load of every operator).
  void load();
  // Child Index's value, linked into the scratch operand, so that
  // operations that convert their argument never change the child's value.
  TKVTVariant* operand(std::int32_t Index);
  // Raises Code when the node has fewer than Needed children.
  void check_arity(std::int32_t Code, std::int32_t Needed) const;
  void running(bool Product);

  std::unique_ptr<TKVTVariant> FPriorValue;
  TKVTVariant FOperand;
};

}  // namespace kvt

#include "engine/expressions/KVTExprNodeArithmetic.h"

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/field_types.h"

namespace kvt {

namespace {

// The value of Node's child Index; a child that gives none, or one the
// parser left out ("~" right before ")"), raises "Nil pointer occured".
TKVTVariant& child_value(const TKVTExprNode& Node, std::int32_t Index) {
  if (Index < 0 || Index >= Node.ChildrenCount()) RaiseNilPointer(kErrBooleanValueNil);
  TKVTVariant* v = Node.Child(Index)->GetDataValue();
  if (v == nullptr) RaiseNilPointer(kErrBooleanValueNil);
  return *v;
}

// The arity check of the mathematical functions: the code, and how many
// operands the function needs.
struct Arity {
  std::int32_t code;
  std::int32_t needed;
};

Arity arity_of(TKVTDataOperator Op) noexcept {
  switch (Op) {
    case doEXP: return {kErrExpOperands, 1};
    case doLOG: return {kErrLogOperands, 1};
    case doLOG10: return {kErrLog10Operands, 1};
    case doCOS: return {kErrCosOperands, 1};
    case doSIN: return {kErrSinOperands, 1};
    case doACOS: return {kErrAcosOperands, 1};
    case doASIN: return {kErrAsinOperands, 1};
    case doATAN: return {kErrAtanOperands, 1};
    case doATAN2: return {kErrAtan2Operands, 2};
    case doCOT: return {kErrCotOperands, 1};
    case doTAN: return {kErrTanOperands, 1};
    case doSQR: return {kErrSqrOperands, 1};
    case doSQRT: return {kErrSqrtOperands, 1};
    case doDEGREES: return {kErrDegreesOperands, 1};
    case doRADIANS: return {kErrRadiansOperands, 1};
    default: return {0, 0};
  }
}

// Sums, differences and products of 8- and 16-bit integers (date parts are
// 16-bit words) are worked out in 32 bits: MONTH(D) - 2 is -1 in January,
// not a range error of the word type.
bool is_small_integer(TKVTBaseFieldType T) noexcept {
  return T == bftSignedInt8 || T == bftUnsignedInt8 || T == bftSignedInt16 ||
         T == bftUnsignedInt16;
}

void widen_small_integer(TKVTVariant& V) {
  if (is_small_integer(V.DataType())) V.Cast(bftSignedInt32);
}

bool is_floating_or_currency(TKVTAdvancedFieldType T) noexcept {
  return T == aftSingle || T == aftDouble || T == aftExtended || T == aftCurrency;
}

}  // namespace

TKVTExprNodeArithmetic::TKVTExprNodeArithmetic(TKVTExpression* aParentExpr, TKVTDataOperator Op,
                                               NodePtr Node)
    : TKVTExprNode(aParentExpr, Op, std::move(Node), true, false) {}

TKVTExprNodeArithmetic::~TKVTExprNodeArithmetic() = default;

void TKVTExprNodeArithmetic::load() { Value.Assign(&child_value(*this, 0), false, true); }

TKVTVariant* TKVTExprNodeArithmetic::operand(std::int32_t Index) {
  FOperand.Assign(&child_value(*this, Index), false, true);
  return &FOperand;
}

void TKVTExprNodeArithmetic::check_arity(std::int32_t Code, std::int32_t Needed) const {
  if (ChildrenCount() >= Needed) return;
  RaiseKVTError(Code,
                u"Invalid number of parameters in expression. Operator = %s, Children.Count = "
                u"%d, Expected Children.Count = %d",
                {GetOperatorName(FOperator), ChildrenCount(), Needed});
}

// The table of operators. "load" puts child 0's value into Value by
// reference; the value type's operation then works on Value in place.
//  + *            load, then fold children 1 .. n-1 in order (a NULL
//                 number anywhere makes the sum NULL)
//  -              load; one child: unary minus, else minus child 1
//  / MOD POWER    load; the operation with child 1
//  & | XOR SHL SHR  load; the operation with child 1
//  ~ ABS CEILING FLOOR SIGN  load; the operation
//  RANDOM         one child: an integer 0 <= r < child 0; else [0, 1)
//  ROUND TRUNCATE load; with child 1 as the decimals when there is one
//  HEX            load; child 1 (a number 0 .. 2) chooses the prefix
//  EXP .. RADIANS arity check, load, the function (LOG: child 1 = base)
//  PI             the constant
TKVTVariant* TKVTExprNodeArithmetic::GetDataValue() {
  if (const Arity a = arity_of(FOperator); a.code != 0) check_arity(a.code, a.needed);
  switch (FOperator) {
    case doADD:
      load();
      widen_small_integer(Value);
      for (std::int32_t i = 1; i < ChildrenCount(); ++i) {
        Value.SetMaxStrLen(0);
        TKVTVariant& addend = *operand(i);
        // The value type's Add turns a NULL left side into a copy of the
        // right one (what a SUM accumulator wants); in an expression a NULL
        // operand makes the sum NULL whichever side it is on. Text operands
        // concatenate, NULL reading as empty, and keep the value type's rule.
        if (Value.IsNull() && !Value.IsStringDataType() && !addend.IsStringDataType()) continue;
        Value.Add(addend);
      }
      Value.SetMaxStrLen(0);
      break;
    case doSUB:
      load();
      widen_small_integer(Value);
      if (ChildrenCount() == 1) {
        Value.InvertValue();
      } else {
        Value.Sub(*operand(1));
      }
      break;
    case doMUL:
      load();
      widen_small_integer(Value);
      for (std::int32_t i = 1; i < ChildrenCount(); ++i) Value.Mul(*operand(i));
      break;
    case doDIV: load(); Value.Division(*operand(1)); break;
    case doMOD:
      load();
      try {
        Value.ModData(operand(1));
      } catch (const EDivByZero& e) {
        // As for "/": a zero divisor is the engine's division error.
        RaiseKVTError(kErrDivisionFailed, u"Division error: %s", {e.message()});
      }
      break;
    case doPOWER: load(); Value.PowerData(operand(1)); break;
    case doABS: load(); Value.AbsData(); break;
    case doCEILING: load(); Value.CeilingData(); break;
    case doFLOOR: load(); Value.FloorData(); break;
    case doSIGN: load(); Value.SignData(); break;
    case doRANDOM:
      if (ChildrenCount() == 1) {
        // The value type draws from [0, 1) for a NULL Self, which the
        // node's own value is before its first evaluation: give it a value
        // so the range is always honoured.
        Value.Clear(bftSignedInt32);
        Value.SetAsInteger(0);
        Value.RandomData(operand(0));
      } else {
        Value.RandomData(nullptr);
      }
      break;
    case doROUND: load(); Value.RoundData(ChildrenCount() >= 2 ? operand(1) : nullptr); break;
    case doTRUNCATE:
      load();
      Value.TruncateData(ChildrenCount() >= 2 ? operand(1) : nullptr);
      break;
    case doBitwiseNOT: load(); Value.NotData(); break;
    case doBitwiseAND: load(); Value.AndData(*operand(1)); break;
    case doBitwiseOR: load(); Value.OrData(*operand(1)); break;
    case doXOR: load(); Value.XorData(*operand(1)); break;
    case doSHL: load(); Value.ShlData(*operand(1)); break;
    case doSHR: load(); Value.ShrData(*operand(1)); break;
    case doHEX: {
      load();
      TKVTHexStringFormat format = ahexfDefault;
      if (ChildrenCount() >= 2) {
        const std::int32_t f = operand(1)->AsInteger();  // 30016 for NULL
        if (f < ahexfDefault || f > ahexfZeroX) throw ERangeError();
        format = static_cast<TKVTHexStringFormat>(f);
      }
      Value.HexData(format);
      break;
    }
    case doCUMSUM: running(false); break;
    case doCUMPROD: running(true); break;
    case doEXP: load(); Value.ExpData(); break;
    case doLOG: load(); Value.LogData(ChildrenCount() >= 2 ? operand(1) : nullptr); break;
    case doLOG10: load(); Value.Log10Data(); break;
    case doCOS: load(); Value.CosData(); break;
    case doSIN: load(); Value.SinData(); break;
    case doACOS: load(); Value.AcosData(); break;
    case doASIN: load(); Value.AsinData(); break;
    case doATAN: load(); Value.AtanData(); break;
    case doATAN2: load(); Value.Atan2Data(operand(1)); break;
    case doCOT: load(); Value.CotData(); break;
    case doTAN: load(); Value.TanData(); break;
    case doSQR: load(); Value.SqrData(); break;
    case doSQRT: load(); Value.SqrtData(); break;
    case doDEGREES: load(); Value.DegreesData(); break;
    case doRADIANS: load(); Value.RadiansData(); break;
    case doPI: Value.PiData(); break;
    default:
      RaiseKVTError(kErrArithmeticUnknownOperator, u"Unknown operator: '%s'",
                    {GetOperatorName(FOperator)});
  }
  MarkEvaluated();
  return &Value;
}

// A running sum (product) over the rows in evaluation order. The first
// evaluation starts from the operand (from 0, or 1, when it is NULL: a
// 64-bit integer for an integer operand, else an extended value); later ones add (multiply)
// each non-NULL operand, and a NULL operand leaves the running value.
void TKVTExprNodeArithmetic::running(bool Product) {
  const char* name = Product ? "CUMPROD" : "CUMSUM";
  if (ChildrenCount() == 0) {
    RaiseKVTError(Product ? kErrCumProdNoOperand : kErrCumSumNoOperand,
                  u"Invalid number of parameters in expression. Operator = %s, Children.Count = "
                  u"%d, Expected Children.Count = %d",
                  {GetOperatorName(FOperator), 0, 1});
  }
  const TKVTVariant& x = child_value(*this, 0);
  if (!x.IsNull() && !x.IsNumericDataType()) {
    RaiseKVTError(Product ? kErrCumProdNotNumeric : kErrCumSumNotNumeric,
                  u"Not numeric argument in numeric operator '%s'", {name});
  }
  if (!FPriorValue) {
    auto prior = std::make_unique<TKVTVariant>();
    prior->Assign(&x, true, true);
    if (!x.IsNull()) {
      Value.Assign(&x, true, true);
      // Integers run in 64 bits, the declared LARGEINT: a running sum of an
      // INTEGER column may pass the 32-bit range.
      if (x.IsIntegerDataType()) Value.Cast(bftSignedInt64);
    } else if (x.IsIntegerDataType()) {
      Value.Clear(bftSignedInt64);
      Value.SetAsInt64(Product ? 1 : 0);
    } else {
      Value.Clear(bftExtended);
      Value.SetAsExtended(Product ? 1.0L : 0.0L);
    }
    FPriorValue = std::move(prior);
    return;
  }
  if (x.IsNull()) return;
  FPriorValue->Assign(&x, true, true);
  if (Product) {
    Value.Mul(*FPriorValue);
  } else {
    Value.Add(*FPriorValue);
  }
}

TKVTAdvancedFieldType TKVTExprNodeArithmetic::GetDataType() {
  switch (FOperator) {
    case doADD:
    case doSUB:
    case doMUL: {
      const TKVTAdvancedFieldType t = TKVTExprNode::GetDataType();
      return is_small_integer(AdvancedToBaseFieldType(t)) ? aftInteger : t;
    }
    case doMOD: return aftLargeint;
    case doHEX: return aftString;
    case doROUND:
    case doTRUNCATE: return ChildrenCount() == 1 ? aftLargeint : aftString;
    case doRANDOM: return ChildrenCount() == 0 ? aftExtended : aftInteger;
    case doCEILING:
    case doFLOOR: return aftInteger;
    case doPOWER:
      if (ChildrenCount() > 0 && IsIntegerBaseFieldType(AdvancedToBaseFieldType(Child(0)->GetDataType()))) {
        return aftLargeint;
      }
      return aftExtended;
    case doCUMSUM:
    case doCUMPROD: {
      if (ChildrenCount() == 0) return aftUnknown;
      const TKVTAdvancedFieldType t = Child(0)->GetDataType();
      return is_floating_or_currency(t) ? t : aftLargeint;
    }
    case doPI: return aftExtended;
    default: return TKVTExprNode::GetDataType();
  }
}

std::int32_t TKVTExprNodeArithmetic::GetDataSize() {
  if ((FOperator == doROUND || FOperator == doTRUNCATE) && ChildrenCount() >= 2) {
    return kRoundedTextSize;
  }
  return TKVTExprNode::GetDataSize();
}

TKVTExprNode::NodePtr TKVTExprNodeArithmetic::CreateEmptyCopy(TKVTExpression* aParentExpr) const {
  return std::make_unique<TKVTExprNodeArithmetic>(aParentExpr, true, false);
}

void TKVTExprNodeArithmetic::Assign(const TKVTExprNode* Source) {
  TKVTExprNode::Assign(Source);
  FPriorValue.reset();
}

void TKVTExprNodeArithmetic::ClearRunningState() { FPriorValue.reset(); }

}  // namespace kvt

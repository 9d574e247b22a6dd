/*
 * Evaluates the date nodes. TKVTExprNodeDateFunction dispatches on its operator in evaluate: the
 * clock operators read engine_date_clock, TODATE and TOSTRING go through the formatter, and the
 * parts go through evaluate_part, which splits the date into a day number and milliseconds of the
 * day. Conversion failures are rethrown by GetDataValue as the engine's cast error. DATEADD and
 * DATEDIFF find their operands by position from their presence flags, copy the operand values into
 * variants of their own, and leave the calendar arithmetic to TKVTVariant::DateAdd and DateDiff.
 */
#include "engine/expressions/KVTExprNodeDateFunction.h"

#include <cmath>
#include <string>

#include "engine/expressions/date_clock.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/value_text.h"

namespace kvt {

namespace {

// The range test relies on YEAR through MSECOND being contiguous in the operator enumeration;
// DAYOFYEAR, ISOWEEK and WEEK lie outside that range and are tested one by one.
bool is_date_part(TKVTDataOperator op) noexcept {
  return (op >= doYEAR && op <= doMSECOND) || op == doDAYOFYEAR || op == doISOWEEK ||
         op == doWEEK;
}

[[noreturn]] void raise_unknown_date_operator(std::int32_t code, TKVTDataOperator op) {
  RaiseKVTError(code, u"Unknown operator: '%s'", {GetOperatorName(op)});
}

// A child that yields no value raises a nil pointer error instead of being dereferenced.
const TKVTVariant& operand_value(TKVTExprNode& node) {
  const TKVTVariant* v = node.GetDataValue();
  if (v == nullptr) RaiseNilPointer(kErrBooleanValueNil);
  return *v;
}

}  // namespace

// --- date function ---------------------------------------------------------------------------------

TKVTExprNodeDateFunction::TKVTExprNodeDateFunction(TKVTExpression* aParentExpr,
                                                   TKVTDataOperator Op, NodePtr Node,
                                                   std::u16string_view FormatStr)
    : TKVTExprNode(aParentExpr, Op, std::move(Node), true, false),
      FDateFormater(std::make_unique<TDateFormater>(FormatStr)) {}

// Only EConvertError is translated; every other error leaves unchanged.
TKVTVariant* TKVTExprNodeDateFunction::GetDataValue() {
  try {
    evaluate();
  } catch (const EConvertError&) {
    // A text that does not fit the format, or a date outside the years 1
    // to 9999, fails as the value type's conversions fail: with the
    // engine's conversion error, as every error of a filter does.
    const TKVTBaseFieldType from =
        ChildrenCount() > 0 ? Child(0)->StoredValue().DataType() : bftDateTime;
    // The source type is child 0's stored type, or date-time for the clock operators, which have
    // no child; the target type comes from GetDataType.
    RaiseKVTError(kErrCastSourceTooShort, u"Cannot cast from '%s' to '%s'",
                  {GetBaseFieldTypeName(from),
                   GetBaseFieldTypeName(AdvancedToBaseFieldType(GetDataType()))});
  }
  MarkEvaluated();
  return &Value;
}

void TKVTExprNodeDateFunction::evaluate() {
  switch (FOperator) {
    case doSYSDATE:
      Value.Clear(bftDateTime);
      Value.SetAsTDateTime(engine_date_clock().Now());
      break;
    case doCURRENT_DATE:
      Value.Clear(bftDate);
      Value.SetAsTDate(engine_date_clock().Now());
      break;
    case doCURRENT_TIME:
      Value.Clear(bftTime);
      Value.SetAsTTime(engine_date_clock().Now());
      break;
    case doTODATE: {
      // TODATE without its operand raises 11606 before any formatting.
      if (ChildrenCount() == 0) {
        RaiseKVTError(kErrDatePartArgumentMissing, u"Argument expected in SQL function %s",
                      {GetOperatorName(FOperator)});
      }
      const TKVTVariant& v = operand_value(*Child(0));
      // A NULL text gives a NULL date-time.
      if (v.IsNull()) {
        Value.Clear(bftDateTime);
        break;
      }
      // x counts days in its whole part and the time of day in its fraction.
      const TDateTime x = FDateFormater->ToDate(v.AsWideString());
      Value.Clear(bftDateTime);
      Value.SetAsTDateTime(x);
      // A text that held only a time of day gives a time, one without a
      // time a date (midnight and 1899-12-30 included).
      if (x != 0 && std::trunc(x) == 0) {
        // For example, 0.25 becomes a time, 3.0 becomes a date, and 3.5 keeps both date and time.
        Value.Cast(bftTime);
      } else if (x == std::trunc(x)) {
        Value.Cast(bftDate);
      }
      break;
    }
    case doTOString: {
      if (ChildrenCount() == 0) {
        RaiseKVTError(kErrDatePartArgumentMissing, u"Argument expected in SQL function %s",
                      {GetOperatorName(FOperator)});
      }
      const TKVTVariant& v = operand_value(*Child(0));
      if (v.IsNull()) {
        // A NULL operand gives a narrow NULL text, while a non-NULL result starts wide.
        Value.Clear(bftVarchar);
        break;
      }
      const std::u16string text = FDateFormater->TOString(v.AsTDateTime());
      Value.Clear(bftWideVarchar);
      Value.SetAsWideString(text);
      // The value may narrow the text here, so the result's storage type is not fixed to wide.
      Value.ConvertWideStringToAnsiStringIfNotUnicode();
      break;
    }
    default:
      // The operator is checked before the operand, so an unknown operator raises 30130 even when
      // it has no child.
      if (!is_date_part(FOperator)) raise_unknown_date_operator(kErrDateUnknownOperator, FOperator);
      if (ChildrenCount() == 0) {
        RaiseKVTError(kErrDatePartArgumentMissing, u"Argument expected in SQL function %s",
                      {GetOperatorName(FOperator)});
      }
      evaluate_part(operand_value(*Child(0)));
      break;
  }
}

void TKVTExprNodeDateFunction::evaluate_part(const TKVTVariant& v) {
  if (v.IsNull()) {
    // A NULL date gives NULL of the part's own type: a 16-bit word for numbers, a text for DAYNAME
    // and MONTHNAME.
    Value.Clear(AdvancedToBaseFieldType(GetDataType()));
    return;
  }
  const TDateTime d = v.AsTDateTime();
  const DayMoment m = DatePartMoment(d);
  // The day number from DatePartMoment is decoded into a year, a month and a day.
  const CalendarDate c = decode_kvt_date(static_cast<std::int32_t>(m.day));
  std::uint32_t result = 0;
  switch (FOperator) {
    case doYEAR: result = static_cast<std::uint32_t>(c.year); break;
    // Month 5 gives (4)/3+1 = 2, and month 12 gives 11/3+1 = 4.
    case doQUARTER: result = (c.month - 1) / 3 + 1; break;
    case doMONTH: result = c.month; break;
    case doDAY: result = c.day; break;
    case doWEEKDAY: result = DatePartWeekDay(d); break;
    case doDAYOFWEEK: result = DatePartDayOfWeekISO(d); break;
    case doDAYNAME:
      Value.Clear(bftWideVarchar);
      // DatePartWeekDay counts from 1, hence the minus one for the zero-based table.
      Value.SetAsWideString(kEnglishDayNames[DatePartWeekDay(d) - 1u]);
      return;
    case doMONTHNAME:
      Value.Clear(bftWideVarchar);
      Value.SetAsWideString(kEnglishMonthNames[c.month - 1]);
      return;
    // The ms of the day are split into parts. For example, 45,296,789 gives hour 12, minute 754 %
    // 60 = 34, second 45,296 % 60 = 56 and msec 789.
    case doHOUR: result = static_cast<std::uint32_t>(m.ms / 3600000); break;
    case doMINUTE: result = static_cast<std::uint32_t>(m.ms / 60000 % 60); break;
    case doSECOND: result = static_cast<std::uint32_t>(m.ms / 1000 % 60); break;
    case doMSECOND: result = static_cast<std::uint32_t>(m.ms % 1000); break;
    case doDAYOFYEAR: result = DatePartDayNumberOfYear(d); break;
    case doISOWEEK: result = DatePartISOWeek(d); break;
    case doWEEK: result = DatePartWeek(d); break;
    // An operator inside the part range but without a case here raises 30130.
    default: raise_unknown_date_operator(kErrDateUnknownOperator, FOperator);
  }
  // Every numeric part is stored as a 16-bit unsigned value; years up to 9999 fit.
  Value.Clear(bftUnsignedInt16);
  Value.SetAsWord(static_cast<std::uint16_t>(result));
}

TKVTAdvancedFieldType TKVTExprNodeDateFunction::GetDataType() {
  switch (FOperator) {
    case doSYSDATE:
    case doCURRENT_DATE:
    case doCURRENT_TIME:
    // TODATE declares date-time even when the value it gives is a date or a time.
    case doTODATE: return aftDateTime;
    case doTOString:
    case doDAYNAME:
    case doMONTHNAME: return aftString;
    default:
      if (!is_date_part(FOperator))
        raise_unknown_date_operator(kErrDateTypeUnknownOperator, FOperator);
      return aftWord;
  }
}

std::int32_t TKVTExprNodeDateFunction::GetDataSize() {
  switch (FOperator) {
    // The largest text the format can produce.
    case doTOString: return FDateFormater->GetStringMaxSize();
    case doDAYNAME:
    case doMONTHNAME: return 9;  // "Wednesday", "September"
    default: return 0;
  }
}

TKVTExprNode::NodePtr TKVTExprNodeDateFunction::CreateEmptyCopy(
    TKVTExpression* aParentExpr) const {
  // The empty copy has no operator and an empty format; Assign copies the source's formatter into
  // it.
  return std::make_unique<TKVTExprNodeDateFunction>(aParentExpr, doUNDEFINED, nullptr, u"");
}

void TKVTExprNodeDateFunction::Assign(const TKVTExprNode* Source) {
  TKVTExprNode::Assign(Source);
  // The base Assign runs first; a self-assignment stops before the formatter copy. Source must be
  // a date function node, since it is cast without a check.
  if (Source == this) return;
  FDateFormater->Assign(&static_cast<const TKVTExprNodeDateFunction*>(Source)->DateFormater());
}

// --- DATEADD -----------------------------------------------------------------------------------------

TKVTExprNodeDateAddFunction::TKVTExprNodeDateAddFunction(TKVTExpression* aParentExpr,
                                                         TKVTDatePart DatePart, NodePtr Number,
                                                         NodePtr Date)
    : TKVTExprNode(aParentExpr, doUNDEFINED, true, false),
      FDatePart(DatePart),
      FHasNumber(Number != nullptr),
      FHasDate(Date != nullptr) {
  // The date is added before the number, whatever the parameter order, so that date() and number()
  // can find them by position.
  AddChild(std::move(Date));
  AddChild(std::move(Number));
}

TKVTExprNode* TKVTExprNodeDateAddFunction::date() const {
  return FHasDate && ChildrenCount() > 0 ? Child(0) : nullptr;
}

TKVTExprNode* TKVTExprNodeDateAddFunction::number() const {
  // The number is child 1 when a date exists, otherwise child 0.
  const std::int32_t at = FHasDate ? 1 : 0;
  return FHasNumber && ChildrenCount() > at ? Child(at) : nullptr;
}

TKVTVariant* TKVTExprNodeDateAddFunction::GetDataValue() {
  TKVTExprNode* d = date();
  TKVTExprNode* n = number();
  // Both operands are required at evaluation, even though the constructor accepts either being
  // absent.
  if (d == nullptr || n == nullptr) RaiseNilPointer(kErrDateAddNoDate);
  // The date's value is taken into this node's Value, so DateAdd moves Value and the child's value
  // is left untouched.
  Value.Assign(&operand_value(*d), true, false);
  const std::int32_t count = operand_value(*n).AsInteger();
  Value.DateAdd(FDatePart, count);
  MarkEvaluated();
  return &Value;
}

TKVTAdvancedFieldType TKVTExprNodeDateAddFunction::GetDataType() {
  TKVTExprNode* d = date();
  if (d == nullptr) RaiseNilPointer(kErrDateAddTypeNoDate);
  // The result type follows the date child.
  return d->GetDataType();
}

TKVTExprNode::NodePtr TKVTExprNodeDateAddFunction::CreateEmptyCopy(
    TKVTExpression* aParentExpr) const {
  return std::make_unique<TKVTExprNodeDateAddFunction>(aParentExpr, dpUNDEFINED, nullptr,
                                                       nullptr);
}

void TKVTExprNodeDateAddFunction::Assign(const TKVTExprNode* Source) {
  TKVTExprNode::Assign(Source);
  // The presence flags are copied with the part so that the children's positions resolve the same
  // way in the copy.
  if (Source == this) return;
  const auto* s = static_cast<const TKVTExprNodeDateAddFunction*>(Source);
  FDatePart = s->FDatePart;
  FHasNumber = s->FHasNumber;
  FHasDate = s->FHasDate;
}

// --- DATEDIFF ----------------------------------------------------------------------------------------

TKVTExprNodeDateDiffFunction::TKVTExprNodeDateDiffFunction(TKVTExpression* aParentExpr,
                                                           TKVTDatePart DatePart,
                                                           NodePtr StartDate, NodePtr EndDate)
    : TKVTExprNode(aParentExpr, doUNDEFINED, true, false),
      FDatePart(DatePart),
      FHasStart(StartDate != nullptr),
      FHasEnd(EndDate != nullptr) {
  // The start comes first, so end_date() looks at child 1 whenever a start exists.
  AddChild(std::move(StartDate));
  AddChild(std::move(EndDate));
}

TKVTExprNode* TKVTExprNodeDateDiffFunction::start_date() const {
  return FHasStart && ChildrenCount() > 0 ? Child(0) : nullptr;
}

TKVTExprNode* TKVTExprNodeDateDiffFunction::end_date() const {
  const std::int32_t at = FHasStart ? 1 : 0;
  return FHasEnd && ChildrenCount() > at ? Child(at) : nullptr;
}

TKVTVariant* TKVTExprNodeDateDiffFunction::GetDataValue() {
  TKVTExprNode* s = start_date();
  TKVTExprNode* e = end_date();
  if (s == nullptr) RaiseNilPointer(kErrDateDiffNoStart);
  if (e == nullptr) RaiseNilPointer(kErrDateDiffNoEnd);
  // The end is read before the start, and both are copied into FStart and FEnd before DateDiff
  // converts them.
  FEnd.Assign(&operand_value(*e), true, false);
  FStart.Assign(&operand_value(*s), true, false);
  Value.DateDiff(FDatePart, FStart, FEnd);
  MarkEvaluated();
  return &Value;
}

TKVTExprNode::NodePtr TKVTExprNodeDateDiffFunction::CreateEmptyCopy(
    TKVTExpression* aParentExpr) const {
  // Unlike DATEADD's empty copy, this one keeps this node's date part; Assign overwrites it
  // anyway.
  return std::make_unique<TKVTExprNodeDateDiffFunction>(aParentExpr, FDatePart, nullptr, nullptr);
}

void TKVTExprNodeDateDiffFunction::Assign(const TKVTExprNode* Source) {
  TKVTExprNode::Assign(Source);
  if (Source == this) return;
  const auto* s = static_cast<const TKVTExprNodeDateDiffFunction*>(Source);
  FDatePart = s->FDatePart;
  FHasStart = s->FHasStart;
  FHasEnd = s->FHasEnd;
}

}  // namespace kvt

#pragma once
// KVTExprNodeDateFunction: the date and time nodes.
// - TKVTExprNodeDateFunction: the current date and time (SYSDATE,
//   CURRENT_DATE, CURRENT_TIME, read through engine_date_clock() at every
//   evaluation), text to date and date to text by a format (TODATE,
//   TOSTRING, KVTDateFormat.h) and the parts of a date (YEAR .. MSECOND,
//   DAYOFYEAR, ISOWEEK, WEEK; DAYNAME and MONTHNAME in English).
// - TKVTExprNodeDateAddFunction: DATEADD(part, number, date).
// - TKVTExprNodeDateDiffFunction: DATEDIFF(part, start, end).
// The calendar arithmetic of DATEADD and DATEDIFF is the value type's
// (TKVTVariant::DateAdd, DateDiff): a result it cannot give (a date beyond
// the year 9999, a difference beyond the 32-bit range) is NULL.
//
// Ownership: a node owns its children, its formatter and Value. DATEADD and
// DATEDIFF find their operands among the children by position (never by a
// pointer kept aside), so a child replaced in the tree, e.g. by an outer
// row's stand-in, is the operand from then on.
// Thread safety: one thread at a time per tree.
#include <memory>
#include <string_view>

#include "engine/expressions/KVTDateFormat.h"
#include "engine/expressions/KVTExprNode.h"

namespace kvt {

// Evaluated or typed with an operator that is not a date operator
// ("Unknown operator: '%s'").
inline constexpr std::int32_t kErrDateUnknownOperator = 30130;
inline constexpr std::int32_t kErrDateTypeUnknownOperator = 30287;
// A date part without its operand ("Argument expected in SQL function %s").
inline constexpr std::int32_t kErrDatePartArgumentMissing = 11606;
// DATEADD without its date: in GetDataValue, in GetDataType ("Nil pointer
// occured").
inline constexpr std::int32_t kErrDateAddNoDate = 12438;
inline constexpr std::int32_t kErrDateAddTypeNoDate = 12439;
// DATEDIFF without its start, without its end date.
inline constexpr std::int32_t kErrDateDiffNoStart = 12449;
inline constexpr std::int32_t kErrDateDiffNoEnd = 12450;

class TKVTExprNodeDateFunction : public TKVTExprNode {
 public:
  // Operator Op over Node (null for SYSDATE, CURRENT_DATE, CURRENT_TIME)
  // with the format of TODATE and TOSTRING (empty for the others).
  TKVTExprNodeDateFunction(TKVTExpression* aParentExpr, TKVTDataOperator Op, NodePtr Node,
                           std::u16string_view FormatStr);

  const char* className() const noexcept override { return "TKVTExprNodeDateFunction"; }

  // SYSDATE a date-time, CURRENT_DATE a date, CURRENT_TIME a time; TODATE
  // a time, a date or a date-time by what the text held (NULL of NULL);
  // TOSTRING the text (NULL of NULL); the parts a 16-bit unsigned number,
  // DAYNAME and MONTHNAME a text (NULL of NULL). Raises 30130 for another
  // operator, 11606 for a part without operand, the value type's
  // conversion error 30051 for a text that does not fit the format or a
  // date outside the years 1 to 9999, 30129 for a wrong AM/PM word, and
  // what the value type raises.
  TKVTVariant* GetDataValue() override;
  TKVTAdvancedFieldType GetDataType() override;
  std::int32_t GetDataSize() override;
  NodePtr CreateEmptyCopy(TKVTExpression* aParentExpr) const override;
  void Assign(const TKVTExprNode* Source) override;

  const TDateFormater& DateFormater() const noexcept { return *FDateFormater; }

 private:
  void evaluate();
  void evaluate_part(const TKVTVariant& v);

  std::unique_ptr<TDateFormater> FDateFormater;
};

// The DATEADD and DATEDIFF nodes: a date part and two operands, which are
// also the node's children.
class TKVTExprNodeDateAddFunction : public TKVTExprNode {
 public:
  // Children Date, then Number (null ones skipped).
  TKVTExprNodeDateAddFunction(TKVTExpression* aParentExpr, TKVTDatePart DatePart, NodePtr Number,
                              NodePtr Date);

  const char* className() const noexcept override { return "TKVTExprNodeDateAddFunction"; }

  // A copy of the date moved by the number of units. 12438 without a
  // date; 30016 for a NULL number.
  TKVTVariant* GetDataValue() override;
  // The date's type. 12439 without a date.
  TKVTAdvancedFieldType GetDataType() override;
  std::int32_t GetDataSize() override { return 0; }
  NodePtr CreateEmptyCopy(TKVTExpression* aParentExpr) const override;
  void Assign(const TKVTExprNode* Source) override;

  TKVTDatePart DatePart() const noexcept { return FDatePart; }

 private:
  // The date is child 0 when there is one; the number follows it.
  TKVTExprNode* date() const;
  TKVTExprNode* number() const;

  TKVTDatePart FDatePart;
  bool FHasNumber = false;
  bool FHasDate = false;
};

class TKVTExprNodeDateDiffFunction : public TKVTExprNode {
 public:
  // Children StartDate, then EndDate (null ones skipped).
  TKVTExprNodeDateDiffFunction(TKVTExpression* aParentExpr, TKVTDatePart DatePart,
                               NodePtr StartDate, NodePtr EndDate);

  const char* className() const noexcept override { return "TKVTExprNodeDateDiffFunction"; }

  // The number of units from start to end (the end evaluated first); NULL
  // when either is NULL or the count leaves the 32-bit range. 12449
  // without a start, 12450 without an end.
  TKVTVariant* GetDataValue() override;
  TKVTAdvancedFieldType GetDataType() override { return aftInteger; }
  std::int32_t GetDataSize() override { return 0; }
  NodePtr CreateEmptyCopy(TKVTExpression* aParentExpr) const override;
  void Assign(const TKVTExprNode* Source) override;

  TKVTDatePart DatePart() const noexcept { return FDatePart; }

 private:
  TKVTExprNode* start_date() const;
  TKVTExprNode* end_date() const;

  TKVTDatePart FDatePart;
  bool FHasStart = false;
  bool FHasEnd = false;
  // Copies of the operands' values: the value type converts the operands
  // of a difference in place, which must not reach the children's values.
  TKVTVariant FStart;
  TKVTVariant FEnd;
};

}  // namespace kvt

#pragma once
// The syntax of the built-in function forms whose node classes are in this
// library: the arithmetic family (ABS .. RADIANS, CUMSUM, CUMPROD, MOD,
// POWER, ATAN2, ROUND, TRUNCATE, HEX, LOG, RANDOM, PI), the string family
// (POSITION, LENGTH, UPPER .. REPLACE), LASTAUTOINC and CAST, TOBLOB, the
// date family (SYSDATE .. DATEDIFF, EXTRACT and the date parts), the
// conditional forms (ISNULL, NULLIF, COALESCE, CASE) and the aggregates.
// ParseFunctionForm (expression_node_factory.h) hands each form here by its
// family; every parser starts on the function word and leaves the lexer on
// the token after the form.
//
// Messages name the current token (cut to 64 characters) and its line and
// column. A failed form frees the arguments it had parsed.
// Thread safety: stateless; the expression is used by one thread.
#include <cstdint>

#include "engine/expressions/KVTExprNode.h"
#include "engine/expressions/expression_node_factory.h"

namespace kvt {

// --- arithmetic functions ------------------------------------------------------------------
// No "(" ("'(' symbol expected, but '%s' found ..."), no argument
// ("Argument expected for function '%s' ..."), no "," of MOD, POWER, ATAN2
// ("Token ',' expected, but ..."), no second argument of those, no second
// argument after the "," of ROUND, TRUNCATE, HEX, LOG, no ")".
inline constexpr std::int32_t kErrMathOpenExpected = 11639;
inline constexpr std::int32_t kErrMathArgumentExpected = 11640;
inline constexpr std::int32_t kErrMathCommaExpected = 11641;
inline constexpr std::int32_t kErrMathSecondArgumentExpected = 11642;
inline constexpr std::int32_t kErrMathOptionalArgumentExpected = 11643;
inline constexpr std::int32_t kErrMathCloseExpected = 11644;

// --- string functions ------------------------------------------------------------------------
// POSITION / POS: no "(", no first argument, neither "," nor IN, no second
// argument, no ")".
inline constexpr std::int32_t kErrPosOpenExpected = 30078;
inline constexpr std::int32_t kErrPosFirstArgumentExpected = 30079;
inline constexpr std::int32_t kErrPosSeparatorExpected = 30080;
inline constexpr std::int32_t kErrPosSecondArgumentExpected = 30081;
inline constexpr std::int32_t kErrPosCloseExpected = 30082;
// LENGTH: no "(", no ")", no argument.
inline constexpr std::int32_t kErrLengthOpenExpected = 30083;
inline constexpr std::int32_t kErrLengthCloseExpected = 30084;
inline constexpr std::int32_t kErrLengthArgumentExpected = 30085;
// UPPER, LOWER, LTRIM, RTRIM, ASCII, CHR, TRIM: no "(", no ")", no argument
// ("String argument expected for function '%s', but '%s' found ...").
inline constexpr std::int32_t kErrStringOpenExpected = 30090;
inline constexpr std::int32_t kErrStringCloseExpected = 30091;
inline constexpr std::int32_t kErrStringArgumentExpected = 30092;
// TRIM(LEADING | TRAILING | BOTH c FROM x): no c, no FROM, no x, no ")".
inline constexpr std::int32_t kErrTrimCharExpected = 12453;
inline constexpr std::int32_t kErrTrimFromExpected = 12454;
inline constexpr std::int32_t kErrTrimTextExpected = 12455;
inline constexpr std::int32_t kErrTrimCloseExpected = 12456;
// CONCAT, REPEAT: no "(", no first argument, neither "," nor FROM, no
// second argument, no ")".
inline constexpr std::int32_t kErrPairOpenExpected = 30093;
inline constexpr std::int32_t kErrPairFirstArgumentExpected = 30094;
inline constexpr std::int32_t kErrPairSeparatorExpected = 30095;
inline constexpr std::int32_t kErrPairSecondArgumentExpected = 12477;
inline constexpr std::int32_t kErrPairCloseExpected = 30097;
// SUBSTRING: no "(", no text, neither "," nor FROM, no start (nor a length
// after "," or FOR), neither ")", "," nor FOR after the start, no ")".
inline constexpr std::int32_t kErrSubstringOpenExpected = 30098;
inline constexpr std::int32_t kErrSubstringTextExpected = 30099;
inline constexpr std::int32_t kErrSubstringFromExpected = 30100;
inline constexpr std::int32_t kErrSubstringStartExpected = 30101;
inline constexpr std::int32_t kErrSubstringForExpected = 30103;
inline constexpr std::int32_t kErrSubstringCloseExpected = 30104;
// REPLACE: no "(", no text, no first ",", no text to find, no second ",",
// no replacement, no ")".
inline constexpr std::int32_t kErrReplaceOpenExpected = 12478;
inline constexpr std::int32_t kErrReplaceTextExpected = 12479;
inline constexpr std::int32_t kErrReplaceFirstCommaExpected = 12480;
inline constexpr std::int32_t kErrReplaceFindExpected = 12481;
inline constexpr std::int32_t kErrReplaceSecondCommaExpected = 12482;
inline constexpr std::int32_t kErrReplaceWithExpected = 12483;
inline constexpr std::int32_t kErrReplaceCloseExpected = 12484;

// --- LASTAUTOINC and CAST ---------------------------------------------------------------------
// LASTAUTOINC: no "(", no "," after the table, no ")".
inline constexpr std::int32_t kErrLastAutoincOpenExpected = 30086;
inline constexpr std::int32_t kErrLastAutoincCommaExpected = 30334;
inline constexpr std::int32_t kErrLastAutoincCloseExpected = 30089;
// LASTAUTOINC in an expression that has no table reader to read it with
// ("LASTAUTOINC cannot be read here: no table reader is set for the
// expression at line %d, column %d").
inline constexpr std::int32_t kErrLastAutoincNoReader = 30341;
// CAST to a type that is not scalar ("Cannot convert an expression to
// specified type: '%s'"), without a size after "(" ("Numeric argument
// expected for function 'CAST', but '%s' found ..."), without the ")" of
// the size or of the form.
inline constexpr std::int32_t kErrCastTypeNotAllowed = 30077;
inline constexpr std::int32_t kErrCastSizeExpected = 12466;
inline constexpr std::int32_t kErrCastCloseExpected = 30076;

// --- TOBLOB ----------------------------------------------------------------------------------------
// No "(", no quoted text, a format other than HEX or MIME64, no ")".
inline constexpr std::int32_t kErrToBlobOpenExpected = 11345;
inline constexpr std::int32_t kErrToBlobTextExpected = 11346;
inline constexpr std::int32_t kErrToBlobFormatExpected = 11347;
inline constexpr std::int32_t kErrToBlobCloseExpected = 11348;

// --- date functions ---------------------------------------------------------------------------
// TODATE(x, 'format'): no "(", no ")", no argument ("Argument expected for
// function 'ToDate' ..."), no ",", a format that is not a quoted text
// ("Const DateFormat string expected, but '%s' found ...").
inline constexpr std::int32_t kErrToDateOpenExpected = 30105;
inline constexpr std::int32_t kErrToDateCloseExpected = 30106;
inline constexpr std::int32_t kErrToDateArgumentExpected = 30107;
inline constexpr std::int32_t kErrToDateCommaExpected = 30108;
inline constexpr std::int32_t kErrToDateFormatExpected = 30109;
// TOSTRING(x, 'format') shares CONCAT's codes for "(", the argument, the
// separator and ")"; a format that is not a quoted text:
inline constexpr std::int32_t kErrToStringFormatExpected = 30096;
// DATEADD(part, n, date): no "(", no "," after the part or the number, no
// number ("Numeric argument expected for function 'DATEADD' ..."), no
// date, no ")".
inline constexpr std::int32_t kErrDateAddOpenExpected = 12439;
inline constexpr std::int32_t kErrDateAddPartCommaExpected = 12435;
inline constexpr std::int32_t kErrDateAddNumberExpected = 12436;
inline constexpr std::int32_t kErrDateAddNumberCommaExpected = 12437;
inline constexpr std::int32_t kErrDateAddDateExpected = 12441;
inline constexpr std::int32_t kErrDateAddCloseExpected = 12440;
// DATEDIFF(part, start, end): no "(", no "," after the part or the start,
// no start, no end, no ")".
inline constexpr std::int32_t kErrDateDiffOpenExpected = 12443;
inline constexpr std::int32_t kErrDateDiffPartCommaExpected = 12444;
inline constexpr std::int32_t kErrDateDiffStartCommaExpected = 12445;
inline constexpr std::int32_t kErrDateDiffStartExpected = 12448;
inline constexpr std::int32_t kErrDateDiffEndExpected = 12446;
inline constexpr std::int32_t kErrDateDiffCloseExpected = 12447;
// The part of DATEADD or DATEDIFF is not one of YEAR, QUARTER, MONTH, DAY,
// DAYOFWEEK, WEEKDAY, WEEK, HOUR, MINUTE, SECOND, MILLISECOND, MSECOND
// ("Date part expected, but '%s' found at line %d, column %d").
inline constexpr std::int32_t kErrDatePartExpected = 12531;
// EXTRACT(part FROM x) and the part functions YEAR(x) ..: no "(" after
// EXTRACT, neither FROM nor "," ("FROM or ',' expected, but '%s' found
// ..."), no "(" after a part function, no argument, no ")".
inline constexpr std::int32_t kErrExtractOpenExpected = 11601;
inline constexpr std::int32_t kErrExtractFromExpected = 11602;
inline constexpr std::int32_t kErrDatePartOpenExpected = 11603;
inline constexpr std::int32_t kErrDatePartArgumentExpected = 11604;
inline constexpr std::int32_t kErrDatePartCloseExpected = 11605;
// --- conditional forms -----------------------------------------------------------------------
// ISNULL: no "(" ("'(' symbol expected ..."), no first argument, no ")"
// ("Missing symbol ')' at line %d, column %d").
inline constexpr std::int32_t kErrIsNullOpenExpected = 11597;
inline constexpr std::int32_t kErrIsNullArgumentExpected = 11598;
inline constexpr std::int32_t kErrIsNullCloseMissing = 11599;
// NULLIF: no "(", no first argument, no "," and second argument, no ")".
inline constexpr std::int32_t kErrNullIfOpenExpected = 12467;
inline constexpr std::int32_t kErrNullIfFirstArgumentExpected = 12468;
inline constexpr std::int32_t kErrNullIfSecondArgumentExpected = 12469;
inline constexpr std::int32_t kErrNullIfCloseMissing = 12470;
// COALESCE / IFNULL: no "(", nothing after "(" (both raised as they are);
// inside the list, wrapped in kErrCoalesceParameters: a separator that is
// not "," or an empty argument (12404), an argument that gives no node
// (12412), an empty list ("Error - cannot parse COALESCE. Parameters missed
// at line %d, column %d.").
inline constexpr std::int32_t kErrCoalesceOpenExpected = 12403;
inline constexpr std::int32_t kErrCoalesceSeparatorExpected = 12404;
inline constexpr std::int32_t kErrCoalesceNothingAfterComma = 12405;
inline constexpr std::int32_t kErrCoalesceArgumentExpected = 12407;
inline constexpr std::int32_t kErrCoalesceEmptyList = 12410;
inline constexpr std::int32_t kErrCoalesceNil = 12412;
// Every error inside COALESCE's list: "Error - cannot parse COALESCE
// parameters at line %d, column %d. Error: " CR LF and the first error's
// message.
inline constexpr std::int32_t kErrCoalesceParameters = 12406;
// CASE at the end of the command (raised as it is); inside, wrapped in
// kErrCaseOperator: the operand, a WHEN or ELSE value, a THEN result that
// gives no node; neither WHEN nor ELSE where one is due; the command ends
// after WHEN or ELSE, after THEN; no THEN; no END after the ELSE value; no
// WHEN branch ("Error - cannot parse CASE. Parameters missed ...").
inline constexpr std::int32_t kErrCaseAtEnd = 12408;
inline constexpr std::int32_t kErrCaseOperandNil = 12413;
inline constexpr std::int32_t kErrCaseWhenExpected = 12414;
inline constexpr std::int32_t kErrCaseEndsAfterWhen = 12415;
inline constexpr std::int32_t kErrCaseValueNil = 12416;
inline constexpr std::int32_t kErrCaseEndExpected = 12417;
inline constexpr std::int32_t kErrCaseThenExpected = 12418;
inline constexpr std::int32_t kErrCaseEndsAfterThen = 12419;
inline constexpr std::int32_t kErrCaseResultNil = 12420;
inline constexpr std::int32_t kErrCaseEmptyList = 12411;
// Every error after the word CASE but 12408: "Error - cannot parse CASE
// operator at line %d, column %d. Error: " CR LF and the first error's
// message.
inline constexpr std::int32_t kErrCaseOperator = 12409;

// --- aggregates ---------------------------------------------------------------------------------
// COUNT(*) without ")"; an aggregate without "(", without an argument,
// without a second argument after ",", without ")".
inline constexpr std::int32_t kErrCountAllCloseExpected = 30073;
inline constexpr std::int32_t kErrAggregateOpenExpected = 30074;
inline constexpr std::int32_t kErrAggregateArgumentExpected = 30102;
inline constexpr std::int32_t kErrAggregateSecondArgumentExpected = 11769;
inline constexpr std::int32_t kErrAggregateCloseExpected = 30075;

// ISNULL, NULLIF, COALESCE, IFNULL, CASE.
TKVTExprNode::NodePtr ParseConditionalFunction(TKVTExpression& Expr, const FunctionWord& Word);
// COUNT(*) and COUNT, AVG, MAX, MIN, SUM, STDDEV, GROUP_CONCAT.
TKVTExprNode::NodePtr ParseAggregateFunction(TKVTExpression& Expr, const FunctionWord& Word);

TKVTExprNode::NodePtr ParseArithmeticFunction(TKVTExpression& Expr, const FunctionWord& Word);
TKVTExprNode::NodePtr ParseStringFunction(TKVTExpression& Expr, const FunctionWord& Word);
// LASTAUTOINC or CAST; nullptr where CAST's form does not complete (no
// "(", no AS or "," after the operand).
TKVTExprNode::NodePtr ParseSystemOrCastFunction(TKVTExpression& Expr, const FunctionWord& Word);
TKVTExprNode::NodePtr ParseBlobFunction(TKVTExpression& Expr, const FunctionWord& Word);
// SYSDATE, NOW, CURRENT_TIMESTAMP, CURRENT_TIME, CURRENT_DATE (the word
// alone), TODATE, TOSTRING, DATEADD, DATEDIFF, EXTRACT and the part
// functions; nullptr for EXTRACT followed by a word that is not a part.
TKVTExprNode::NodePtr ParseDateFunction(TKVTExpression& Expr, const FunctionWord& Word);

}  // namespace kvt

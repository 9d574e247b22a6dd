#include "engine/expressions/data_operators.h"

#include <array>

namespace kvt {

namespace {

constexpr std::string_view kUnknown = "unknown";

// clang-format off
constexpr std::array<std::string_view, kDataOperatorCount> kOperatorNames = {
    kUnknown,  // doUNDEFINED
    "=",  // doEQ
    "<>",  // doNE
    ">",  // doGT
    "<",  // doLT
    ">=",  // doGE
    "<=",  // doLE
    "NOT",  // doNOT
    "AND",  // doAND
    "OR",  // doOR
    kUnknown,  // doIN
    kUnknown,  // doNOTIN
    kUnknown,  // doBETWEEN
    kUnknown,  // doNOTBETWEEN
    "LIKE",  // doLIKE
    "NOT LIKE",  // doNOTLIKE
    "ISNULL",  // doISNULLFUNCTION
    "IS NULL",  // doISNULL
    "IS NOT NULL",  // doISNOTNULL
    kUnknown,  // doTRUE
    kUnknown,  // doFALSE
    "+",  // doADD
    "-",  // doSUB
    "*",  // doMUL
    "/",  // doDIV
    "||",  // doCONCAT
    "UPPER",  // doUPPER
    "LOWER",  // doLOWER
    "TRIM",  // doTRIM
    "LTRIM",  // doLTRIM
    "RTRIM",  // doRTRIM
    kUnknown,  // doLENGTH
    kUnknown,  // doPOS
    kUnknown,  // doSUBString
    "SUM",  // doSUM
    "AVG",  // doAVG
    "MIN",  // doMIN
    "MAX",  // doMAX
    "COUNT",  // doCOUNT
    "COUNT(*)",  // doCOUNTALL
    kUnknown,  // doSYSDATE
    kUnknown,  // doCURRENT_DATE
    kUnknown,  // doCURRENT_TIME
    kUnknown,  // doTODATE
    kUnknown,  // doTOString
    "YEAR",  // doYEAR
    "QUARTER",  // doQUARTER
    kUnknown,  // doMONTH
    "DAY",  // doDAY
    "WEEKDAY",  // doWEEKDAY
    "DAYOFWEEK",  // doDAYOFWEEK
    kUnknown,  // doDAYNAME
    kUnknown,  // doMONTHNAME
    "HOUR",  // doHOUR
    "MINUTE",  // doMINUTE
    "SECOND",  // doSECOND
    "MSECOND",  // doMSECOND
    kUnknown,  // doABS
    kUnknown,  // doCEILING
    kUnknown,  // doFLOOR
    kUnknown,  // doMOD
    kUnknown,  // doPOWER
    kUnknown,  // doRANDOM
    kUnknown,  // doROUND
    kUnknown,  // doSIGN
    kUnknown,  // doTRUNCATE
    kUnknown,  // doBitwiseNOT
    kUnknown,  // doBitwiseAND
    kUnknown,  // doBitwiseOR
    kUnknown,  // doSHL
    kUnknown,  // doSHR
    kUnknown,  // doXOR
    kUnknown,  // doHEX
    kUnknown,  // doCAST
    kUnknown,  // doLASTAUTOINC
    kUnknown,  // doTOBLOB
    "CUMSUM",  // doCUMSUM
    "CUMPROD",  // doCUMPROD
    "GROUP_CONCAT",  // doGROUP_CONCAT
    kUnknown,  // doNULLIFFUNCTION
    kUnknown,  // doSubQuery
    kUnknown,  // doSubQueryIN
    kUnknown,  // doSubQueryEXISTS
    kUnknown,  // doSubQueryANY
    kUnknown,  // doSubQueryALL
    "DAYOFYEAR",  // doDAYOFYEAR
    "ISOWEEK",  // doISOWEEK
    "WEEK",  // doWEEK
    "STDDEV",  // doSTDDEV
    "ASCII",  // doASCII
    "CHR",  // doCHR
    "REPEAT",  // doREPEAT
    "REPLACE",  // doREPLACE
    "EXP",  // doEXP
    "LOG",  // doLOG
    "LOG10",  // doLOG10
    "COS",  // doCOS
    "SIN",  // doSIN
    "ACOS",  // doACOS
    "ASIN",  // doASIN
    "ATAN",  // doATAN
    "ATAN2",  // doATAN2
    "COT",  // doCOT
    "TAN",  // doTAN
    "SQR",  // doSQR
    "SQRT",  // doSQRT
    "DEGREES",  // doDEGREES
    "RADIANS",  // doRADIANS
    "PI",  // doPI
};
// clang-format on

}  // namespace

std::string_view GetOperatorName(TKVTDataOperator Op) noexcept {
  const std::size_t i = Op;
  return i < kOperatorNames.size() ? kOperatorNames[i] : kUnknown;
}

}  // namespace kvt

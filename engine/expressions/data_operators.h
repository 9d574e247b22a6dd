#pragma once
// The operator vocabulary of the expression nodes: TKVTDataOperator names
// the operation of every node (stored in nodes and compared by number, so
// the order below is fixed), GetOperatorName its display text for the
// messages of the parser and the nodes; and the two small enumerations of
// the TRIM and TOBLOB parsers.
// Thread safety: constant data and pure functions.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kvt {

enum TKVTDataOperator : std::uint8_t {
  doUNDEFINED, doEQ, doNE, doGT, doLT,  // 0
  doGE, doLE, doNOT, doAND, doOR,  // 5
  doIN, doNOTIN, doBETWEEN, doNOTBETWEEN, doLIKE,  // 10
  doNOTLIKE, doISNULLFUNCTION, doISNULL, doISNOTNULL, doTRUE,  // 15
  doFALSE, doADD, doSUB, doMUL, doDIV,  // 20
  doCONCAT, doUPPER, doLOWER, doTRIM, doLTRIM,  // 25
  doRTRIM, doLENGTH, doPOS, doSUBString, doSUM,  // 30
  doAVG, doMIN, doMAX, doCOUNT, doCOUNTALL,  // 35
  doSYSDATE, doCURRENT_DATE, doCURRENT_TIME, doTODATE, doTOString,  // 40
  doYEAR, doQUARTER, doMONTH, doDAY, doWEEKDAY,  // 45
  doDAYOFWEEK, doDAYNAME, doMONTHNAME, doHOUR, doMINUTE,  // 50
  doSECOND, doMSECOND, doABS, doCEILING, doFLOOR,  // 55
  doMOD, doPOWER, doRANDOM, doROUND, doSIGN,  // 60
  doTRUNCATE, doBitwiseNOT, doBitwiseAND, doBitwiseOR, doSHL,  // 65
  doSHR, doXOR, doHEX, doCAST, doLASTAUTOINC,  // 70
  doTOBLOB, doCUMSUM, doCUMPROD, doGROUP_CONCAT, doNULLIFFUNCTION,  // 75
  doSubQuery, doSubQueryIN, doSubQueryEXISTS, doSubQueryANY, doSubQueryALL,  // 80
  doDAYOFYEAR, doISOWEEK, doWEEK, doSTDDEV, doASCII,  // 85
  doCHR, doREPEAT, doREPLACE, doEXP, doLOG,  // 90
  doLOG10, doCOS, doSIN, doACOS, doASIN,  // 95
  doATAN, doATAN2, doCOT, doTAN, doSQR,  // 100
  doSQRT, doDEGREES, doRADIANS, doPI,  // 105
};
inline constexpr std::size_t kDataOperatorCount = 109;
static_assert(doPI + 1 == kDataOperatorCount);

// The ends TRIM strips with LEADING, TRAILING or BOTH.
enum TKVTTrimType : std::uint8_t { attLeading, attTrailing, attBoth };

// The text form of a TOBLOB literal.
enum TKVTBLOBValueFormat : std::uint8_t { bvfMIME64, bvfHEX };

// The operator's display text: its name without "do" for most functions and
// the words NOT, AND, OR, LIKE; the symbol or phrase for comparisons,
// arithmetic, "||", NOT LIKE, ISNULL, IS [NOT] NULL and "COUNT(*)";
// "unknown" for the 43 operators that have none (MONTH, MOD and NULLIF
// among them: their messages name the function 'unknown') and for any value
// outside the enumeration.
std::string_view GetOperatorName(TKVTDataOperator Op) noexcept;

}  // namespace kvt

#pragma once
// KVTConst: the engine's name CRC, its reserved words, the database
// signature, the engine switches and the shared text constants.
//
// The engine identifies every named object (table, field, index, constraint,
// parameter, stored function, SQL type name) and every SQL reserved word by
// a 32-bit CRC of its name, never by comparing texts: two names are the same
// name exactly when their name CRCs are equal. The CRC values are stored in
// database files, so UpdateCRC32 and CalcNameCRC must never change.
// Thread safety: the tables are constant; the CRC routines are pure; the
// switches are atomic.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kvt {

// ---------------------------------------------------------------------------
// CRC
// ---------------------------------------------------------------------------

namespace detail {

// The reflected CRC-32 table of the polynomial 0xEDB88320, extended to
// sixteen tables for slicing-by-16 (table 0 is the usual byte-wise table).
struct Crc32Tables {
  std::uint32_t t[16][256];
};

constexpr Crc32Tables make_crc32_tables() {
  Crc32Tables tables{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    tables.t[0][n] = c;
  }
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = tables.t[0][n];
    for (int k = 1; k < 16; ++k) {
      c = tables.t[0][c & 0xFF] ^ (c >> 8);
      tables.t[k][n] = c;
    }
  }
  return tables;
}

inline constexpr Crc32Tables kCrc32Tables = make_crc32_tables();

// Byte-at-a-time step, usable at compile time.
constexpr std::uint32_t crc32_byte(std::uint32_t crc, std::uint8_t b) noexcept {
  return (crc >> 8) ^ kCrc32Tables.t[0][(crc ^ b) & 0xFF];
}

// Name CRC of a text whose characters need no case conversion (the reserved
// words): UTF-16LE bytes, start 0.
constexpr std::uint32_t name_crc_literal(std::u16string_view name) noexcept {
  std::uint32_t crc = 0;
  for (const char16_t c : name) {
    crc = crc32_byte(crc, static_cast<std::uint8_t>(c & 0xFF));
    crc = crc32_byte(crc, static_cast<std::uint8_t>(c >> 8));
  }
  return crc;
}

}  // namespace detail

// Continues the reflected CRC-32 (polynomial 0xEDB88320) from CRC over Len
// bytes at Data: crc := (crc shr 8) xor table[(crc xor byte) and 255] per
// byte, with no inversion at either end (the caller chooses the start
// value). Returns CRC unchanged when Data is null or Len <= 0.
// Relation to zlib: UpdateCRC32(c, d, n) == ~crc32(~c, d, n).
std::uint32_t UpdateCRC32(std::uint32_t CRC, const void* Data, std::int32_t Len) noexcept;
// The same for buffers of any size.
std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t len) noexcept;

// The name CRC: 0 for an empty name; otherwise UpdateCRC32 started from 0
// over the UTF-16LE bytes of the name, upper-cased first (WideUpperCaseText)
// when CaseInsensitive.
std::uint32_t CalcNameCRC(std::u16string_view Name, bool CaseInsensitive);
// The same over the bytes of an 8-bit name of the engine code page,
// upper-cased by the code page's case table when CaseInsensitive.
std::uint32_t CalcNameCRCAnsi(std::string_view Name, bool CaseInsensitive);

// ---------------------------------------------------------------------------
// Reserved words
// ---------------------------------------------------------------------------

enum TReservedWord : std::uint16_t {
  rwABSOLUTE, rwACTION, rwADD, rwALL, rwALLOCATE,  // 0
  rwALTER, rwAND, rwANY, rwARE, rwAS,  // 5
  rwASC, rwASSERTION, rwAT, rwAUTHORIZATION, rwAVG,  // 10
  rwBEGIN, rwBETWEEN, rwBIT, rwBIT_LENGTH, rwBOTH,  // 15
  rwBY, rwCASCADE, rwCASCADED, rwCASE, rwCAST,  // 20
  rwCATALOG, rwCHAR, rwCHARACTER, rwCHAR_LENGTH, rwCHARACTER_LENGTH,  // 25
  rwCHECK, rwCLOSE, rwCOALESCE, rwCOLLATE, rwCOLLATION,  // 30
  rwCOLUMN, rwCOMMIT, rwCONNECT, rwCONNECTION, rwCONSTRAINT,  // 35
  rwCONSTRAINTS, rwCONTINUE, rwCONVERT, rwCORRESPONDING, rwCOUNT,  // 40
  rwCREATE, rwCROSS, rwCURRENT, rwCURRENT_DATE, rwCURRENT_TIME,  // 45
  rwCURRENT_TIMESTAMP, rwCURRENT_USER, rwCURSOR, rwDATE, rwDAY,  // 50
  rwDEALLOCATE, rwDEC, rwDECIMAL, rwDECLARE, rwDEFAULT,  // 55
  rwDEFERRABLE, rwDEFERRED, rwDELETE, rwDESC, rwDESCRIBE,  // 60
  rwDESCRIPTOR, rwDIAGNOSTICS, rwDISCONNECT, rwDISTINCT, rwDOMAIN,  // 65
  rwDOUBLE, rwDROP, rwELSE, rwEND, rwEND_EXEC,  // 70
  rwESCAPE, rwEXCEPT, rwEXCEPTION, rwEXEC, rwEXECUTE,  // 75
  rwEXISTS, rwEXTERNAL, rwEXTRACT, rwFALSE, rwFETCH,  // 80
  rwFIRST, rwFLOAT, rwFOR, rwFOREIGN, rwFOUND,  // 85
  rwFROM, rwFULL, rwGET, rwGLOBAL, rwGO,  // 90
  rwGOTO, rwGRANT, rwGROUP, rwHEX, rwHAVING,  // 95
  rwHOUR, rwIDENTITY, rwIF, rwIMMEDIATE, rwIN,  // 100
  rwINDICATOR, rwINITIALLY, rwINNER, rwINPUT, rwINSENSITIVE,  // 105
  rwINSERT, rwINT, rwINTEGER, rwINTERSECT, rwINTERVAL,  // 110
  rwINTO, rwIS, rwISNULL, rwISOLATION, rwJOIN,  // 115
  rwKEY, rwLANGUAGE, rwLAST, rwLEADING, rwLEFT,  // 120
  rwLEVEL, rwLIKE, rwLOCAL, rwLOWER, rwMATCH,  // 125
  rwMAX, rwMEMORY, rwMIME64, rwMIN, rwMINUS,  // 130
  rwMINUTE, rwMODULE, rwMONTH, rwNAMES, rwNATIONAL,  // 135
  rwNATURAL, rwNAnsiChar, rwNEXT, rwNO, rwNOFLUSH,  // 140
  rwNOT, rwNULL, rwNULLIF, rwNUMERIC, rwOCTET_LENGTH,  // 145
  rwOF, rwON, rwONLY, rwOPEN, rwOPTION,  // 150
  rwOR, rwORDER, rwOUTER, rwOUTPUT, rwOVERLAPS,  // 155
  rwPAD, rwPARTIAL, rwPOSITION, rwPRECISION, rwPREPARE,  // 160
  rwPRESERVE, rwPRIMARY, rwPRIOR, rwPRIVILEGES, rwPROCEDURE,  // 165
  rwPUBLIC, rwREAD, rwREAL, rwREFERENCES, rwRELATIVE,  // 170
  rwRESTRICT, rwREVOKE, rwRIGHT, rwROLLBACK, rwROWS,  // 175
  rwSCHEMA, rwSCROLL, rwSECOND, rwSECTION, rwSELECT,  // 180
  rwSESSION, rwSESSION_USER, rwSET, rwSIZE, rwSMALLINT,  // 185
  rwSOME, rwSPACE, rwSQL, rwSQLCODE, rwSQLERROR,  // 190
  rwSQLSTATE, rwSTART, rwSUBSTRING, rwSUM, rwSYSTEM_USER,  // 195
  rwTABLE, rwTEMPORARY, rwTHEN, rwTIME, rwTIMESTAMP,  // 200
  rwTIMEZONE_HOUR, rwTIMEZONE_MINUTE, rwTO, rwTOP, rwTRAILING,  // 205
  rwTRANSACTION, rwTRANSLATE, rwTRANSLATION, rwTRIM, rwTRUE,  // 210
  rwUNION, rwUNIQUE, rwUNKNOWN, rwUPDATE, rwUPPER,  // 215
  rwUSAGE, rwUSER, rwUSING, rwVALUE, rwVALUES,  // 220
  rwVARCHAR, rwVARYING, rwVIEW, rwWHEN, rwWHENEVER,  // 225
  rwWHERE, rwWITH, rwWORK, rwWRITE, rwYEAR,  // 230
  rwZONE, rwPASSWORD, rwBLOBBLOCKSIZE, rwBLOBCOMPRESSIONMODE, rwBLOBCOMPRESSIONALGORITHM,  // 235
  rwLAST_AUTOINC, rwMODIFY, rwNEW, rwINDEX, rwNOCASE,  // 240
  rwLTRIM, rwRTRIM, rwPOS, rwLENGTH, rwSYSDATE,  // 245
  rwNOW, rwTOBLOB, rwTODATE, rwTOSTRING, rwAUTOINDEXES,  // 250
  rwNOAUTOINDEXES, rwINCREMENT, rwLASTVALUE, rwMAXVALUE, rwMINVALUE,  // 255
  rwCYCLED, rwNOMAXVALUE, rwNOMINVALUE, rwNOCYCLED, rwINITIALVALUE,  // 260
  rwRENAME, rwQUARTER, rwWEEKDAY, rwDAYOFWEEK, rwDAYNAME,  // 265
  rwMONTHNAME, rwMSECOND, rwABS, rwCEILING, rwCEIL,  // 270
  rwFLOOR, rwMOD, rwPOWER, rwPOW, rwRANDOM,  // 275
  rwRAND, rwROUND, rwSIGN, rwTRUNCATE, rwTRUNC,  // 280
  rwSHL, rwSHR, rwXOR, rwDATABASE, rwFILE,  // 285
  rwPAGESIZE, rwMAXSESSIONSCOUNT, rwCUMSUM, rwCUMPROD, rwGROUP_CONCAT,  // 290
  rwCOMMENT, rwTABLES, rwFUNCTION, rwVAR, rwRESULT,  // 295
  rwFIXEDCHAR, rwVARCHAR2, rwSTRING, rwWIDECHAR, rwFIXEDWIDECHAR,  // 300
  rwWIDESTRING, rwWIDEVARCHAR, rwSIGNEDINT16, rwSIGNEDINT32, rwSIGNEDINT64,  // 305
  rwLARGEINT, rwINT64, rwUNSIGNEDINT16, rwWORD, rwSIGNEDINT8,  // 310
  rwSHORTINT, rwUNSIGNEDINT8, rwBYTE, rwUNSIGNEDINT32, rwCARDINAL,  // 315
  rwAUTOINC, rwAUTOINCSHORTINT, rwAUTOINCSMALLINT, rwAUTOINCINTEGER, rwAUTOINCLARGEINT,  // 320
  rwAUTOINCBYTE, rwAUTOINCWORD, rwAUTOINCCARDINAL, rwSINGLE, rwEXTENDED,  // 325
  rwLOGICAL, rwBOOLEAN, rwBOOL, rwCURRENCY, rwMONEY,  // 330
  rwDATETIME, rwBYTES, rwVARBYTES, rwGRAPHIC, rwMEMO,  // 335
  rwCLOB, rwFORMATTEDMEMO, rwWIDEMEMO, rwWIDECLOB, rwDATEADD,  // 340
  rwDATEDIFF, rwWEEK, rwMILLISECOND, rwFLUSH, rwEMPTY,  // 345
  rwIFNULL, rwDAYOFYEAR, rwISOWEEK, rwSTDDEV, rwSTDEV,  // 350
  rwCONCAT, rwASCII, rwCHR, rwREPEAT, rwREPLACE,  // 355
  rwEXP, rwLOG, rwLN, rwLOG10, rwCOS,  // 360
  rwSIN, rwACOS, rwASIN, rwATAN, rwATAN2,  // 365
  rwCOT, rwTAN, rwSQR, rwSQRT, rwSQUARE,  // 370
  rwDEGREES, rwRADIANS, rwPI, rwDIV,  // 375
  rwNone  // 379: no reserved word
};

inline constexpr std::size_t kReservedWordCount = 379;
static_assert(rwNone == kReservedWordCount);

// The texts of the reserved words, in the order of TReservedWord.
inline constexpr std::array<std::u16string_view, kReservedWordCount> ReservedWordTexts = {
    u"ABSOLUTE", u"ACTION", u"ADD", u"ALL", u"ALLOCATE",  // 0
    u"ALTER", u"AND", u"ANY", u"ARE", u"AS",  // 5
    u"ASC", u"ASSERTION", u"AT", u"AUTHORIZATION", u"AVG",  // 10
    u"BEGIN", u"BETWEEN", u"BIT", u"BIT_LENGTH", u"BOTH",  // 15
    u"BY", u"CASCADE", u"CASCADED", u"CASE", u"CAST",  // 20
    u"CATALOG", u"CHAR", u"CHARACTER", u"CHAR_LENGTH", u"CHARACTER_LENGTH",  // 25
    u"CHECK", u"CLOSE", u"COALESCE", u"COLLATE", u"COLLATION",  // 30
    u"COLUMN", u"COMMIT", u"CONNECT", u"CONNECTION", u"CONSTRAINT",  // 35
    u"CONSTRAINTS", u"CONTINUE", u"CONVERT", u"CORRESPONDING", u"COUNT",  // 40
    u"CREATE", u"CROSS", u"CURRENT", u"CURRENT_DATE", u"CURRENT_TIME",  // 45
    u"CURRENT_TIMESTAMP", u"CURRENT_USER", u"CURSOR", u"DATE", u"DAY",  // 50
    u"DEALLOCATE", u"DEC", u"DECIMAL", u"DECLARE", u"DEFAULT",  // 55
    u"DEFERRABLE", u"DEFERRED", u"DELETE", u"DESC", u"DESCRIBE",  // 60
    u"DESCRIPTOR", u"DIAGNOSTICS", u"DISCONNECT", u"DISTINCT", u"DOMAIN",  // 65
    u"DOUBLE", u"DROP", u"ELSE", u"END", u"END-EXEC",  // 70
    u"ESCAPE", u"EXCEPT", u"EXCEPTION", u"EXEC", u"EXECUTE",  // 75
    u"EXISTS", u"EXTERNAL", u"EXTRACT", u"FALSE", u"FETCH",  // 80
    u"FIRST", u"FLOAT", u"FOR", u"FOREIGN", u"FOUND",  // 85
    u"FROM", u"FULL", u"GET", u"GLOBAL", u"GO",  // 90
    u"GOTO", u"GRANT", u"GROUP", u"HEX", u"HAVING",  // 95
    u"HOUR", u"IDENTITY", u"IF", u"IMMEDIATE", u"IN",  // 100
    u"INDICATOR", u"INITIALLY", u"INNER", u"INPUT", u"INSENSITIVE",  // 105
    u"INSERT", u"INT", u"INTEGER", u"INTERSECT", u"INTERVAL",  // 110
    u"INTO", u"IS", u"ISNULL", u"ISOLATION", u"JOIN",  // 115
    u"KEY", u"LANGUAGE", u"LAST", u"LEADING", u"LEFT",  // 120
    u"LEVEL", u"LIKE", u"LOCAL", u"LOWER", u"MATCH",  // 125
    u"MAX", u"MEMORY", u"MIME64", u"MIN", u"MINUS",  // 130
    u"MINUTE", u"MODULE", u"MONTH", u"NAMES", u"NATIONAL",  // 135
    u"NATURAL", u"NCHAR", u"NEXT", u"NO", u"NOFLUSH",  // 140
    u"NOT", u"NULL", u"NULLIF", u"NUMERIC", u"OCTET_LENGTH",  // 145
    u"OF", u"ON", u"ONLY", u"OPEN", u"OPTION",  // 150
    u"OR", u"ORDER", u"OUTER", u"OUTPUT", u"OVERLAPS",  // 155
    u"PAD", u"PARTIAL", u"POSITION", u"PRECISION", u"PREPARE",  // 160
    u"PRESERVE", u"PRIMARY", u"PRIOR", u"PRIVILEGES", u"PROCEDURE",  // 165
    u"PUBLIC", u"READ", u"REAL", u"REFERENCES", u"RELATIVE",  // 170
    u"RESTRICT", u"REVOKE", u"RIGHT", u"ROLLBACK", u"ROWS",  // 175
    u"SCHEMA", u"SCROLL", u"SECOND", u"SECTION", u"SELECT",  // 180
    u"SESSION", u"SESSION_USER", u"SET", u"SIZE", u"SMALLINT",  // 185
    u"SOME", u"SPACE", u"SQL", u"SQLCODE", u"SQLERROR",  // 190
    u"SQLSTATE", u"START", u"SUBSTRING", u"SUM", u"SYSTEM_USER",  // 195
    u"TABLE", u"TEMPORARY", u"THEN", u"TIME", u"TIMESTAMP",  // 200
    u"TIMEZONE_HOUR", u"TIMEZONE_MINUTE", u"TO", u"TOP", u"TRAILING",  // 205
    u"TRANSACTION", u"TRANSLATE", u"TRANSLATION", u"TRIM", u"TRUE",  // 210
    u"UNION", u"UNIQUE", u"UNKNOWN", u"UPDATE", u"UPPER",  // 215
    u"USAGE", u"USER", u"USING", u"VALUE", u"VALUES",  // 220
    u"VARCHAR", u"VARYING", u"VIEW", u"WHEN", u"WHENEVER",  // 225
    u"WHERE", u"WITH", u"WORK", u"WRITE", u"YEAR",  // 230
    u"ZONE", u"PASSWORD", u"BLOBBLOCKSIZE", u"BLOBCOMPRESSIONMODE", u"BLOBCOMPRESSIONALGORITHM",  // 235
    u"LASTAUTOINC", u"MODIFY", u"NEW", u"INDEX", u"NOCASE",  // 240
    u"LTRIM", u"RTRIM", u"POS", u"LENGTH", u"SYSDATE",  // 245
    u"NOW", u"TOBLOB", u"TODATE", u"TOSTRING", u"AUTOINDEXES",  // 250
    u"NOAUTOINDEXES", u"INCREMENT", u"LASTVALUE", u"MAXVALUE", u"MINVALUE",  // 255
    u"CYCLED", u"NOMAXVALUE", u"NOMINVALUE", u"NOCYCLED", u"INITIALVALUE",  // 260
    u"RENAME", u"QUARTER", u"WEEKDAY", u"DAYOFWEEK", u"DAYNAME",  // 265
    u"MONTHNAME", u"MSECOND", u"ABS", u"CEILING", u"CEIL",  // 270
    u"FLOOR", u"MOD", u"POWER", u"POW", u"RANDOM",  // 275
    u"RAND", u"ROUND", u"SIGN", u"TRUNCATE", u"TRUNC",  // 280
    u"SHL", u"SHR", u"XOR", u"DATABASE", u"FILE",  // 285
    u"PAGESIZE", u"MAXSESSIONSCOUNT", u"CUMSUM", u"CUMPROD", u"GROUP_CONCAT",  // 290
    u"COMMENT", u"TABLES", u"FUNCTION", u"VAR", u"RESULT",  // 295
    u"FIXEDCHAR", u"VARCHAR2", u"STRING", u"WIDECHAR", u"FIXEDWIDECHAR",  // 300
    u"WIDESTRING", u"WIDEVARCHAR", u"SIGNEDINT16", u"SIGNEDINT32", u"SIGNEDINT64",  // 305
    u"LARGEINT", u"INT64", u"UNSIGNEDINT16", u"WORD", u"SIGNEDINT8",  // 310
    u"SHORTINT", u"UNSIGNEDINT8", u"BYTE", u"UNSIGNEDINT32", u"CARDINAL",  // 315
    u"AUTOINC", u"AUTOINCSHORTINT", u"AUTOINCSMALLINT", u"AUTOINCINTEGER", u"AUTOINCLARGEINT",  // 320
    u"AUTOINCBYTE", u"AUTOINCWORD", u"AUTOINCCARDINAL", u"SINGLE", u"EXTENDED",  // 325
    u"LOGICAL", u"BOOLEAN", u"BOOL", u"CURRENCY", u"MONEY",  // 330
    u"DATETIME", u"BYTES", u"VARBYTES", u"GRAPHIC", u"MEMO",  // 335
    u"CLOB", u"FORMATTEDMEMO", u"WIDEMEMO", u"WIDECLOB", u"DATEADD",  // 340
    u"DATEDIFF", u"WEEK", u"MILLISECOND", u"FLUSH", u"EMPTY",  // 345
    u"IFNULL", u"DAYOFYEAR", u"ISOWEEK", u"STDDEV", u"STDEV",  // 350
    u"CONCAT", u"ASCII", u"CHR", u"REPEAT", u"REPLACE",  // 355
    u"EXP", u"LOG", u"LN", u"LOG10", u"COS",  // 360
    u"SIN", u"ACOS", u"ASIN", u"ATAN", u"ATAN2",  // 365
    u"COT", u"TAN", u"SQR", u"SQRT", u"SQUARE",  // 370
    u"DEGREES", u"RADIANS", u"PI", u"DIV",  // 375
};

namespace detail {
constexpr std::array<std::uint32_t, kReservedWordCount> make_reserved_word_crcs() {
  std::array<std::uint32_t, kReservedWordCount> crcs{};
  for (std::size_t i = 0; i < kReservedWordCount; ++i) {
    crcs[i] = name_crc_literal(ReservedWordTexts[i]);
  }
  return crcs;
}
}  // namespace detail

// Entry i is CalcNameCRC(ReservedWordTexts[i], case-sensitive). The words
// are upper case, so this also equals their case-insensitive name CRC.
// Computed at compile time, hence ready before any static initialiser runs.
inline constexpr std::array<std::uint32_t, kReservedWordCount> ReservedWordCRCs =
    detail::make_reserved_word_crcs();

// The reserved word whose CRC is `crc` (the first in index order on a tie),
// or rwNone.
TReservedWord ReservedWordByCRC(std::uint32_t crc) noexcept;
// The reserved word a token's text names, compared by its case-insensitive
// name CRC as the lexer does; rwNone when it names none.
TReservedWord ReservedWordOf(std::u16string_view text);

// ---------------------------------------------------------------------------
// Table operations
// ---------------------------------------------------------------------------

// The names of the table operations, in the order of TKVTLastTableOperation.
inline constexpr std::array<std::u16string_view, 16> TableOperationNames = {
    u"CREATE TABLE", u"INSERT",       u"UPDATE",          u"DELETE",
    u"COMMIT",       u"EMPTY TABLE",  u"ADD INDEX",       u"DELETE INDEX",
    u"EMPTY INDEX",  u"ADD FOREIGN KEY", u"DROP CONSTRAINT", u"RENAME REFERENCED TABLE",
    u"RENAME TABLE", u"RENAME FIELD", u"SET AUTO-INC VALUE", u"CREATE VIEW",
};

namespace detail {
constexpr std::int32_t max_operation_name_length() {
  std::size_t n = 1;
  for (const auto name : TableOperationNames) n = name.size() > n ? name.size() : n;
  return static_cast<std::int32_t>(n);
}
}  // namespace detail

// The length of the longest table operation name (at least 1): the width of
// the "Last Operation" column of the tables-information result.
inline constexpr std::int32_t OperationNamesMaxLength = detail::max_operation_name_length();

// ---------------------------------------------------------------------------
// Database signature and engine switches
// ---------------------------------------------------------------------------

// The four bytes that begin every database file header and every database
// appended to an executable ("KVT" followed by "5"). The program image holds
// them with the first byte 0 and the first call writes it, so an executable
// contains the four bytes in a row only where a database was appended.
const std::array<std::uint8_t, 4>& DatabaseSignature() noexcept;
inline constexpr std::size_t kDatabaseSignatureSize = 4;

// The wipe switch: when on, engine buffers and strings that held data are
// overwritten before they are released. Every encryption or decryption and
// the opening of an encrypted database turn it on; once on, it stays on for
// the life of the process (opening a plain database later must not stop the
// wiping of an encrypted one still in use), so assigning false is ignored.
// Reads and writes are atomic; use it like a Boolean:
//   if (EngineWipeEnabled) ...;   EngineWipeEnabled = db_is_encrypted;
class EngineWipeSwitch {
 public:
  constexpr EngineWipeSwitch() noexcept = default;
  EngineWipeSwitch(const EngineWipeSwitch&) = delete;
  EngineWipeSwitch& operator=(const EngineWipeSwitch&) = delete;

  operator bool() const noexcept { return on_.load(std::memory_order_relaxed); }
  // Turns wiping on when `on`; false never turns it off.
  EngineWipeSwitch& operator=(bool on) noexcept {
    if (on) on_.store(true, std::memory_order_relaxed);
    return *this;
  }
  // Tests only: back to the start state (off).
  void reset_for_testing() noexcept { on_.store(false, std::memory_order_relaxed); }

 private:
  std::atomic<bool> on_{false};
};
inline EngineWipeSwitch EngineWipeEnabled;

// Set by the dataset components when they are created in a design
// environment.
inline std::atomic<bool> EngineDesignMode{false};

// The longest wait, in milliseconds, for a reader/writer lock created
// without nesting; a waiter still without the lock after it gets a time-out
// error (KVTCriticalSection.h).
inline constexpr std::uint32_t LockWaitTimeout = 40960;

// ---------------------------------------------------------------------------
// Text constants
// ---------------------------------------------------------------------------

inline constexpr std::u16string_view kLineBreak = u"\r\n";
inline constexpr std::string_view kLineBreakAnsi = "\r\n";
inline constexpr char16_t kCarriageReturn = u'\r';
inline constexpr char16_t kLineFeed = u'\n';
inline constexpr char16_t kTab = u'\t';
// The UTF-16 little-endian byte-order mark as it is stored.
inline constexpr std::array<std::uint8_t, 2> kUnicodeBOM = {0xFF, 0xFE};
inline constexpr std::u16string_view kGUIDText = u"GUID";

inline constexpr std::array<std::u16string_view, 16> kPageTypeNames = {
    u"PageTypeIDUnknown",          u"PageTypeIDEmpty",
    u"PageTypeIDGAM",              u"PageTypeIDSGAM",
    u"PageTypeIDPFS",              u"PageTypeIDFileSystemDirectory",
    u"PageTypeIDActiveSessionList", u"PageTypeIDTableList",
    u"PageTypeIDTablePFSMap",      u"PageTypeIDTableLocks",
    u"PageTypeIDTableDataSmall",   u"PageTypeIDTableDataLarge",
    u"PageTypeIDTableRows",        u"PageTypeIDTablePFS",
    u"KVTPageTypeIDTableMetadata", u"KVTPageTypeIDTableMostUpdated",
};

}  // namespace kvt

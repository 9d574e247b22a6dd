#pragma once
// KVTTypes: the engine's type vocabulary shared by every layer: the storage
// types (TKVTBaseFieldType, what the bytes are), the declared column types
// (TKVTAdvancedFieldType), the value type's small enumerations and the
// engine date-time record. The routines that work on them live beside this
// header: field_types.h (type tables, mappings, predicates), value_size.h
// (storage sizes), date_time.h (date and time conversions), like_match.h
// (LIKE) and blob_text.h (text forms of BLOB literals). Shared containers
// and routines of the same family: bits_array.h (TKVTBitsArray),
// block_headers_array.h (compressed BLOB block headers), table_info.h
// (table state and information records), engine_clock.h (tick counter,
// wait levels) and engine_routines.h (unique names, hash mixing, lock wait
// times, month lengths).
//
// The enumerations are stored as single bytes in table metadata and value
// streams: their numbering must never change.
// Thread safety: plain types.
#include <cstdint>

namespace kvt {

// Storage types (one byte).
enum TKVTBaseFieldType : std::uint8_t {
  bftUnknown = 0,        // nothing (no type yet)
  bftChar = 1,           // zero-terminated ANSI text
  bftWideChar = 2,       // zero-terminated UTF-16 text
  bftVarchar = 3,        // zero-terminated ANSI text
  bftWideVarchar = 4,    // zero-terminated UTF-16 text
  bftSignedInt8 = 5,
  bftSignedInt16 = 6,
  bftSignedInt32 = 7,
  bftSignedInt64 = 8,
  bftUnsignedInt8 = 9,
  bftUnsignedInt16 = 10,
  bftUnsignedInt32 = 11,
  bftSingle = 12,        // IEEE single
  bftDouble = 13,        // IEEE double
  bftExtended = 14,      // x87 extended, 10 bytes
  bftDate = 15,          // engine day number (Int32, see TKVTDateTime)
  bftTime = 16,          // milliseconds since midnight (Int32)
  bftDateTime = 17,      // TKVTDateTime, 8 bytes
  bftBlob = 18,          // binary large object
  bftClob = 19,          // ANSI character large object
  bftWideClob = 20,      // UTF-16 character large object
  bftLogical = 21,       // 16-bit boolean: 0 false, anything else true (written -1)
  bftCurrency = 22,      // IEEE double holding the amount (not a scaled integer)
  bftBytes = 23,         // fixed-length bytes
  bftVarBytes = 24,      // variable-length bytes
  bftBFile = 25,         // declared, never stored
};
inline constexpr int kBaseFieldTypeCount = 26;

// Declared column types (one byte).
enum TKVTAdvancedFieldType : std::uint8_t {
  aftUnknown = 0,
  aftChar = 1,
  aftString = 2,
  aftWideChar = 3,
  aftWideString = 4,
  aftShortint = 5,
  aftSmallint = 6,
  aftInteger = 7,
  aftLargeint = 8,
  aftByte = 9,
  aftWord = 10,
  aftCardinal = 11,
  aftAutoInc = 12,
  aftAutoIncShortint = 13,
  aftAutoIncSmallint = 14,
  aftAutoIncInteger = 15,
  aftAutoIncLargeint = 16,
  aftAutoIncByte = 17,
  aftAutoIncWord = 18,
  aftAutoIncCardinal = 19,
  aftSingle = 20,
  aftDouble = 21,
  aftExtended = 22,
  aftBoolean = 23,
  aftCurrency = 24,
  aftDate = 25,
  aftTime = 26,
  aftDateTime = 27,
  aftTimeStamp = 28,
  aftBytes = 29,
  aftVarBytes = 30,
  aftBlob = 31,
  aftGraphic = 32,
  aftMemo = 33,
  aftFormattedMemo = 34,
  aftWideMemo = 35,
};
inline constexpr int kAdvancedFieldTypeCount = 36;

// Result of comparing two values.
enum TKVTCompareResult : std::uint8_t {
  cmprEqual = 0,
  cmprLower = 1,
  cmprGreater = 2,
  cmprLeftNull = 3,
  cmprRightNull = 4,
  cmprBothNull = 5,
};

// Prefix of hexadecimal texts of values.
enum TKVTHexStringFormat : std::uint8_t {
  ahexfDefault = 0,  // no prefix
  ahexfDollar = 1,   // "$"
  ahexfZeroX = 2,    // "0x"
};

// Date parts of DATEADD, DATEDIFF and EXTRACT.
enum TKVTDatePart : std::uint8_t {
  dpYEAR = 0,
  dpQUARTER = 1,
  dpMONTH = 2,
  dpDAY = 3,
  dpWEEK = 4,
  dpHOUR = 5,
  dpMINUTE = 6,
  dpSECOND = 7,
  dpMILLISECOND = 8,
  dpUNDEFINED = 9,
};

// The engine's date-time. Stored form (8 bytes, little-endian):
//  off size field  meaning
//   0   4   Date   day number: day 1 = 0001-01-01, 1899-12-30 = 693594;
//                  -2147483648 is the null date
//   4   4   Time   milliseconds since midnight, 0..86399999; -1 = no time
//                  part. Date-times before 1899-12-30 converted from the
//                  platform's TDateTime carry a negative time (kept as is:
//                  it is stored in records and index keys).
// Copy it to and from buffers with memcpy (record buffers are unaligned).
struct TKVTDateTime {
  std::int32_t Date;
  std::int32_t Time;
  friend bool operator==(const TKVTDateTime&, const TKVTDateTime&) = default;
};
static_assert(sizeof(TKVTDateTime) == 8);

}  // namespace kvt

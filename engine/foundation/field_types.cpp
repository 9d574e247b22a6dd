/*
 * Holds the SQL type table, which ties each SQL type name to an advanced type, a base type and a
 * dataset field type, plus a table of display names. Every conversion between those columns is a
 * linear scan that returns the first matching row. Wherever a value appears in several rows, the
 * row order therefore decides the answer: aftChar reaches bftChar through CHAR and never the GUID
 * row, and the four BLOB rows differ only in field type. Name lookups compare CRCs of the names,
 * computed once on first use. The type predicates test fixed sets or enum ranges and use no table.
 */
#include "engine/foundation/field_types.h"

#include <string>

#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"

namespace kvt {

// clang-format off
const std::array<TSQLFieldType, kSQLFieldTypeCount> SQLFieldTypes = {{
    {"CHAR",              aftChar,            bftChar,          ftFixedChar},      // 1
    {"FIXEDCHAR",         aftChar,            bftChar,          ftFixedChar},      // 2
    {"STRING",            aftString,          bftVarchar,       ftString},         // 3
    {"VARCHAR",           aftString,          bftVarchar,       ftString},         // 4
    {"VARCHAR2",          aftString,          bftVarchar,       ftString},         // 5
    {"WIDECHAR",          aftWideChar,        bftWideChar,      ftWideString},     // 6
    {"FIXEDWIDECHAR",     aftWideChar,        bftWideChar,      ftFixedWideChar},  // 7
    {"WIDESTRING",        aftWideString,      bftWideVarchar,   ftWideString},     // 8
    {"WIDEVARCHAR",       aftWideString,      bftWideVarchar,   ftWideString},     // 9
    {"SIGNEDINT16",       aftSmallint,        bftSignedInt16,   ftSmallint},       // 10
    {"SMALLINT",          aftSmallint,        bftSignedInt16,   ftSmallint},       // 11
    {"INTEGER",           aftInteger,         bftSignedInt32,   ftInteger},        // 12
    {"SIGNEDINT32",       aftInteger,         bftSignedInt32,   ftInteger},        // 13
    {"SIGNEDINT64",       aftLargeint,        bftSignedInt64,   ftLargeint},       // 14
    {"LARGEINT",          aftLargeint,        bftSignedInt64,   ftLargeint},       // 15
    {"INT64",             aftLargeint,        bftSignedInt64,   ftLargeint},       // 16
    {"UNSIGNEDINT16",     aftWord,            bftUnsignedInt16, ftWord},           // 17
    {"WORD",              aftWord,            bftUnsignedInt16, ftWord},           // 18
    {"SIGNEDINT8",        aftShortint,        bftSignedInt8,    ftShortint},       // 19
    {"SHORTINT",          aftShortint,        bftSignedInt8,    ftShortint},       // 20
    {"UNSIGNEDINT8",      aftByte,            bftUnsignedInt8,  ftByte},           // 21
    {"BYTE",              aftByte,            bftUnsignedInt8,  ftByte},           // 22
    {"UNSIGNEDINT32",     aftCardinal,        bftUnsignedInt32, ftLongWord},       // 23
    {"CARDINAL",          aftCardinal,        bftUnsignedInt32, ftLongWord},       // 24
    {"AUTOINC",           aftAutoInc,         bftSignedInt32,   ftAutoInc},        // 25
    {"AUTOINCSHORTINT",   aftAutoIncShortint, bftSignedInt8,    ftAutoInc},        // 26
    {"AUTOINCSMALLINT",   aftAutoIncSmallint, bftSignedInt16,   ftAutoInc},        // 27
    {"AUTOINCINTEGER",    aftAutoIncInteger,  bftSignedInt32,   ftAutoInc},        // 28
    {"AUTOINCLARGEINT",   aftAutoIncLargeint, bftSignedInt64,   ftLargeint},       // 29
    {"AUTOINCBYTE",       aftAutoIncByte,     bftUnsignedInt8,  ftAutoInc},        // 30
    {"AUTOINCWORD",       aftAutoIncWord,     bftUnsignedInt16, ftAutoInc},        // 31
    {"AUTOINCCARDINAL",   aftAutoIncCardinal, bftUnsignedInt32, ftAutoInc},        // 32
    {"FLOAT",             aftDouble,          bftDouble,        ftFloat},          // 33
    {"SINGLE",            aftSingle,          bftSingle,        ftFloat},          // 34
    {"DOUBLE",            aftDouble,          bftDouble,        ftFloat},          // 35
    {"EXTENDED",          aftExtended,        bftExtended,      ftFloat},          // 36
    {"LOGICAL",           aftBoolean,         bftLogical,       ftBoolean},        // 37
    {"BOOLEAN",           aftBoolean,         bftLogical,       ftBoolean},        // 38
    {"BOOL",              aftBoolean,         bftLogical,       ftBoolean},        // 39
    {"BIT",               aftBoolean,         bftLogical,       ftBoolean},        // 40
    {"CURRENCY",          aftCurrency,        bftCurrency,      ftCurrency},       // 41
    {"MONEY",             aftCurrency,        bftCurrency,      ftCurrency},       // 42
    {"DATE",              aftDate,            bftDate,          ftDate},           // 43
    {"TIME",              aftTime,            bftTime,          ftTime},           // 44
    {"DATETIME",          aftDateTime,        bftDateTime,      ftDateTime},       // 45
    {"TIMESTAMP",         aftTimeStamp,       bftDateTime,      ftTimeStamp},      // 46
    {"BLOB",              aftBlob,            bftBlob,          ftBlob},           // 47
    {"BLOB",              aftBlob,            bftBlob,          ftParadoxOle},     // 48
    {"BLOB",              aftBlob,            bftBlob,          ftTypedBinary},    // 49
    {"BLOB",              aftBlob,            bftBlob,          ftDBaseOle},       // 50
    {"GRAPHIC",           aftGraphic,         bftBlob,          ftGraphic},        // 51
    {"MEMO",              aftMemo,            bftClob,          ftMemo},           // 52
    {"CLOB",              aftMemo,            bftClob,          ftMemo},           // 53
    {"FORMATTEDMEMO",     aftFormattedMemo,   bftClob,          ftFmtMemo},        // 54
    {"WIDEMEMO",          aftWideMemo,        bftWideClob,      ftWideMemo},       // 55
    {"WIDECLOB",          aftWideMemo,        bftWideClob,      ftWideMemo},       // 56
    {"GUID",              aftChar,            bftChar,          ftGuid},           // 57
    {"BYTES",             aftBytes,           bftBytes,         ftBytes},          // 58
    {"VARBYTES",          aftVarBytes,        bftVarBytes,      ftVarBytes},       // 59
}};

// Display names for the advanced types, distinct from their SQL names: aftString is "Varchar" here
// but "STRING" in SQLFieldTypes, where its first row is STRING.
const std::array<TKVTFieldTypeDesc, kFieldTypeDescCount> FieldTypeDescs = {{
    {"Char", aftChar},                       {"Varchar", aftString},
    {"WideChar", aftWideChar},               {"WideVarchar", aftWideString},
    {"ShortInt", aftShortint},               {"SmallInt", aftSmallint},
    {"Integer", aftInteger},                 {"LargeInt", aftLargeint},
    {"Byte", aftByte},                       {"Word", aftWord},
    {"Cardinal", aftCardinal},               {"AutoInc", aftAutoInc},
    {"AutoIncShortInt", aftAutoIncShortint}, {"AutoIncSmallInt", aftAutoIncSmallint},
    {"AutoIncInteger", aftAutoIncInteger},   {"AutoIncLargeInt", aftAutoIncLargeint},
    {"AutoIncByte", aftAutoIncByte},         {"AutoIncWord", aftAutoIncWord},
    {"AutoIncCardinal", aftAutoIncCardinal}, {"Single", aftSingle},
    {"Double", aftDouble},                   {"Extended", aftExtended},
    {"Boolean", aftBoolean},                 {"Currency", aftCurrency},
    {"Date", aftDate},                       {"Time", aftTime},
    {"DateTime", aftDateTime},               {"TimeStamp", aftTimeStamp},
    {"Memo", aftMemo},                       {"WideMemo", aftWideMemo},
    {"FormattedMemo", aftFormattedMemo},     {"BLOB", aftBlob},
    {"Graphic", aftGraphic},                 {"Bytes", aftBytes},
    {"VarBytes", aftVarBytes},
}};
// clang-format on

namespace {

// Returned by the name lookups for a type that no row holds, such as aftUnknown.
constexpr std::string_view kUnknownName = "Unknown";

// Entry i: CalcNameCRCAnsi (case-insensitive) of SQLFieldTypes[i].SqlName.
const std::array<std::uint32_t, kSQLFieldTypeCount>& sql_name_crcs() {
  // As a function-local static, the CRCs are computed once, on the first name lookup, and the
  // language makes that first initialization safe when threads race to it.
  static const std::array<std::uint32_t, kSQLFieldTypeCount> crcs = [] {
    std::array<std::uint32_t, kSQLFieldTypeCount> c{};
    for (std::size_t i = 0; i < kSQLFieldTypeCount; ++i) {
      // The second argument is true, the same as row_by_name passes for the searched name, so a
      // row's CRC and a query's CRC are taken the same way.
      c[i] = CalcNameCRCAnsi(SQLFieldTypes[i].SqlName, true);
    }
    return c;
  }();
  return crcs;
}

// The first row whose name CRC is that of Name, or nullptr.
const TSQLFieldType* row_by_name(std::string_view Name) {
  // Rows are matched by their name's CRC alone; duplicate names such as the four BLOB rows share
  // one CRC, so "BLOB" finds row 47 (ftBlob) every time.
  const std::uint32_t crc = CalcNameCRCAnsi(Name, true);
  const auto& crcs = sql_name_crcs();
  for (std::size_t i = 0; i < kSQLFieldTypeCount; ++i) {
    if (crcs[i] == crc) return &SQLFieldTypes[i];
  }
  return nullptr;
}

template <typename Pred>
const TSQLFieldType* first_row(Pred pred) noexcept {
  for (const TSQLFieldType& row : SQLFieldTypes) {
    if (pred(row)) return &row;
  }
  return nullptr;
}

}  // namespace

TKVTBaseFieldType AdvancedToBaseFieldType(TKVTAdvancedFieldType AdvancedType) noexcept {
  const auto* row = first_row([&](const auto& r) { return r.AdvancedFieldType == AdvancedType; });
  return row ? row->BaseFieldType : bftUnknown;
}

// Several advanced types share a base type and the first row decides: bftSignedInt32 gives
// aftInteger (INTEGER), not an auto-increment type, and bftDateTime gives aftDateTime, not
// aftTimeStamp.
TKVTAdvancedFieldType BaseToAdvancedFieldType(TKVTBaseFieldType BaseType) noexcept {
  const auto* row = first_row([&](const auto& r) { return r.BaseFieldType == BaseType; });
  return row ? row->AdvancedFieldType : aftUnknown;
}

// The first row holding FieldType decides: ftAutoInc gives aftAutoInc (row 25), ftFloat gives
// aftDouble through FLOAT, and ftWideString gives aftWideChar through WIDECHAR, which precedes
// WIDESTRING.
TKVTAdvancedFieldType FieldTypeToAdvancedFieldType(TFieldType FieldType) {
  const auto* row = first_row([&](const auto& r) { return r.FieldType == FieldType; });
  if (row == nullptr) {
    // Types that no row holds, namely ftUnknown, ftExtended, ftBCD, ftFMTBcd and ftVariant, end
    // here; the message carries the enum's number, for example 14 for ftExtended.
    RaiseKVTError(kErrUnknownFieldType, u"Unknown DataType: '%s'",
                  {std::to_string(static_cast<int>(FieldType))});
  }
  return row->AdvancedFieldType;
}

// aftAutoIncLargeint gives ftLargeint, not ftAutoInc, because its only row holds ftLargeint;
// aftBlob gives ftBlob from row 47, the first of its four rows.
TFieldType AdvancedFieldTypeToFieldType(TKVTAdvancedFieldType AdvancedType) noexcept {
  const auto* row = first_row([&](const auto& r) { return r.AdvancedFieldType == AdvancedType; });
  return row ? row->FieldType : ftUnknown;
}

// Returns the first row's SQL name, so an alias never comes back: aftDouble gives "FLOAT" (row 33,
// before DOUBLE).
std::string_view GetAdvancedFieldTypeName(TKVTAdvancedFieldType AdvancedType) noexcept {
  const auto* row = first_row([&](const auto& r) { return r.AdvancedFieldType == AdvancedType; });
  return row ? row->SqlName : kUnknownName;
}

// bftSignedInt32 gives "INTEGER", the first of its rows, and bftVarchar gives "STRING"; a base
// type in no row gives "Unknown".
std::string_view GetBaseFieldTypeName(TKVTBaseFieldType BaseType) noexcept {
  const auto* row = first_row([&](const auto& r) { return r.BaseFieldType == BaseType; });
  return row ? row->SqlName : kUnknownName;
}

// Any alias finds its row: "VARCHAR2" and "STRING" both give bftVarchar and "MONEY" gives
// bftCurrency; an unmatched name gives bftUnknown.
TKVTBaseFieldType SQLTypeNameToBaseFieldType(std::string_view Name) {
  const TSQLFieldType* row = row_by_name(Name);
  return row ? row->BaseFieldType : bftUnknown;
}

// "TIMESTAMP" gives aftTimeStamp, and "GUID" gives aftChar, the advanced type stored in the GUID
// row.
TKVTAdvancedFieldType SQLTypeNameToAdvancedFieldType(std::string_view Name) {
  const TSQLFieldType* row = row_by_name(Name);
  return row ? row->AdvancedFieldType : aftUnknown;
}

std::u16string_view GetReservedWordText(std::int32_t Word) {
  // Word is checked at both ends before it indexes ReservedWordTexts, so -1 or kReservedWordCount
  // throws ERangeError instead of reading outside the array.
  if (Word < 0 || static_cast<std::size_t>(Word) >= kReservedWordCount) throw ERangeError();
  return ReservedWordTexts[static_cast<std::size_t>(Word)];
}

// The three large-object base types; bftBlob also covers the GRAPHIC row, which has no base type
// of its own.
bool IsBlobBaseFieldType(TKVTBaseFieldType T) noexcept {
  return T == bftBlob || T == bftClob || T == bftWideClob;
}
// Each of these five maps to bftBlob, bftClob or bftWideClob in the table.
bool IsBlobAdvancedFieldType(TKVTAdvancedFieldType T) noexcept {
  return T == aftBlob || T == aftGraphic || T == aftMemo || T == aftFormattedMemo ||
         T == aftWideMemo;
}
bool IsVarcharBaseFieldType(TKVTBaseFieldType T) noexcept {
  return T == bftVarchar || T == bftWideVarchar;
}
bool IsVarcharAdvancedFieldType(TKVTAdvancedFieldType T) noexcept {
  return T == aftString || T == aftWideString;
}
// Counts the clob types as text, while IsStringAdvancedFieldType leaves the memo types out, so a
// memo column is a string by its base type but not by its advanced type.
bool IsStringBaseFieldType(TKVTBaseFieldType T) noexcept {
  return T == bftChar || T == bftWideChar || T == bftVarchar || T == bftWideVarchar ||
         T == bftClob || T == bftWideClob;
}
bool IsStringAdvancedFieldType(TKVTAdvancedFieldType T) noexcept {
  return T == aftChar || T == aftString || T == aftWideChar || T == aftWideString;
}
bool IsWideStringBaseFieldType(TKVTBaseFieldType T) noexcept {
  return T == bftWideChar || T == bftWideVarchar || T == bftWideClob;
}
// Unlike IsStringAdvancedFieldType, this includes the memo type aftWideMemo.
bool IsWideStringAdvancedFieldType(TKVTAdvancedFieldType T) noexcept {
  return T == aftWideChar || T == aftWideString || T == aftWideMemo;
}
bool IsBytesAdvancedFieldType(TKVTAdvancedFieldType T) noexcept {
  return T == aftBytes || T == aftVarBytes;
}
// A range test: every advanced type declared from aftAutoInc through aftAutoIncCardinal counts, so
// the answer depends on the enum's declaration order.
bool IsAutoIncAdvancedFieldType(TKVTAdvancedFieldType T) noexcept {
  return T >= aftAutoInc && T <= aftAutoIncCardinal;
}
// The range bftSignedInt8 through bftExtended by declaration order, plus bftCurrency, which is
// tested on its own.
bool IsNumericBaseFieldType(TKVTBaseFieldType T) noexcept {
  return (T >= bftSignedInt8 && T <= bftExtended) || T == bftCurrency;
}
// A narrower range than the numeric test: it stops at bftUnsignedInt32, where the numeric test
// goes on to bftExtended.
bool IsIntegerBaseFieldType(TKVTBaseFieldType T) noexcept {
  return T >= bftSignedInt8 && T <= bftUnsignedInt32;
}
bool IsDateTimeBaseFieldType(TKVTBaseFieldType T) noexcept {
  return T == bftDate || T == bftTime || T == bftDateTime;
}
// Depends on declaration order alone: whatever the enum declares from aftChar through aftTimeStamp
// counts as scalar.
bool IsScalarAdvancedFieldType(TKVTAdvancedFieldType T) noexcept {
  return T >= aftChar && T <= aftTimeStamp;
}

}  // namespace kvt

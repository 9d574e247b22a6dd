/*
 * Parses and runs the table DDL statements CREATE TABLE, DROP TABLE, EMPTY TABLE, ALTER TABLE and
 * RENAME TABLE. The Parse methods walk the lexer's token stream through Token, GetNextToken and
 * LLex. They gather column definitions as TSQLFieldDef objects, plus primary-key fields, unique
 * column names and foreign-key definitions, on the shared TKVTDDLTableManipulation base. ExecSQL
 * then builds a table object from that state and creates, drops, empties or restructures the
 * table. Each TSQLFieldDef keeps a "new" flag beside each property, so ApplyTo writes only what
 * the statement named. Parse must run before ExecSQL, and Assign carries parsed state from one
 * command object to another.
 */
#include "engine/sql/KVTDDLTable.h"

#include <charconv>
#include <limits>
#include <string>

#include "engine/components/KVTTable.h"
#include "engine/expressions/KVTExpressions.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/engine_routines.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/thread_id.h"
#include "engine/schema/KVTSession.h"
#include "engine/sql/data_change_internal.h"
#include "engine/tables/KVTTableData.h"
#include "platform/core/utf.h"

namespace kvt {

namespace {

// Message templates for parse errors: the first %s receives the offending token's text and the two
// %d receive its line and column, as RaiseTokenError and RaiseExpected fill them.
constexpr std::u16string_view kMsgDDLTokenExpected =
    u"Token '%s' expected, but '%s' found at line %d, column %d";
constexpr std::u16string_view kMsgDDLFieldNameExpected =
    u"Field name expected, but '%s' found at line %d, column %d";
constexpr std::u16string_view kMsgDDLSeparatorExpected =
    u"')' or ',' symbol expected, but '%s' found at line %d, column %d";
constexpr std::u16string_view kMsgDDLLeftParenExpected =
    u"'(' symbol expected, but '%s' found at line %d, column %d";
constexpr std::u16string_view kMsgDDLIntegerExpected =
    u"Integer expected, but '%s' found at line %d, column %d";
constexpr std::u16string_view kMsgDDLSizeExpected =
    u"Error - size expected, but '%s' found at line %d, column %d";

// Types that must be followed by a "(n)" size in ParseColumnType; every other type takes no size
// clause.
bool ddl_sized_type(TKVTAdvancedFieldType Type) noexcept {
  return Type == aftChar || Type == aftString || Type == aftWideChar || Type == aftWideString ||
         Type == aftBytes || Type == aftVarBytes;
}

// Relies on the enum order: every autoincrement type lies in the contiguous range from aftAutoInc
// to aftAutoIncCardinal.
bool ddl_autoinc_type(TKVTAdvancedFieldType Type) noexcept {
  return Type >= aftAutoInc && Type <= aftAutoIncCardinal;
}

// Also relies on the enum order: the range runs from aftShortint through the autoincrement types,
// so plain and autoincrement integers both count as integer here.
bool ddl_integer_type(TKVTAdvancedFieldType Type) noexcept {
  return Type >= aftShortint && Type <= aftAutoIncCardinal;
}

// Only ASCII a-z are raised, so "varChar" becomes "VARCHAR" while multi-byte UTF-8 sequences pass
// through unchanged. Type names are compared in this upper-case form.
std::string ddl_upper_ascii(std::u16string_view Text) {
  std::string out = plat::utf16_to_utf8(Text);
  for (char& ch : out)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return out;
}

// The width an AUTOINC(<type>) option chooses.
TKVTAdvancedFieldType ddl_autoinc_width(TKVTAdvancedFieldType Type) noexcept {
  // Maps a plain integer type to the autoincrement type of the same width. For example, a type
  // word that maps to aftSmallint makes the column aftAutoIncSmallint.
  switch (Type) {
    case aftShortint: return aftAutoIncShortint;
    case aftSmallint: return aftAutoIncSmallint;
    case aftInteger: return aftAutoInc;
    case aftLargeint: return aftAutoIncLargeint;
    case aftByte: return aftAutoIncByte;
    case aftWord: return aftAutoIncWord;
    case aftCardinal: return aftAutoIncCardinal;
    default: return Type;  // an autoincrement type name keeps itself
  }
}

// A name made unique by MakeUniqueName, made again while Table has an
// index of that name.
std::u16string ddl_unique_index_name(TKVTTable& Table, std::u16string_view Base) {
  // Each pass feeds the last result back into MakeUniqueName, until neither the table's current
  // index list nor its restructure list holds that name. A generated name therefore clashes with
  // neither the existing indexes nor those an ALTER is adding.
  std::string name = MakeUniqueName(plat::utf16_to_utf8(Base));
  while (Table.GetIndexDefs().IndexOf(plat::utf8_to_utf16(name)) >= 0 ||
         Table.RestructureIndexDefs().IndexOf(plat::utf8_to_utf16(name)) >= 0)
    name = MakeUniqueName(name);
  return plat::utf8_to_utf16(name);
}

// The same definition goes into the current index list and the restructure list, so the table can
// use it whether it is created from the first or restructured from the second. Add takes only the
// name, fields and options, so the descending and case-insensitive field lists are copied
// afterwards.
void ddl_add_index_to_both(TKVTTable& Table, const dbf::IndexDef& Def) {
  for (dbf::IndexDefs* defs : {&Table.GetIndexDefs(), &Table.RestructureIndexDefs()}) {
    dbf::IndexDef& d = defs->Add(Def.Name, Def.Fields, Def.Options);
    d.DescFields = Def.DescFields;
    d.CaseInsFields = Def.CaseInsFields;
  }
}

// The message of the exception in flight.
std::u16string ddl_error_text() {
  // The bare throw rethrows the exception being handled, so this may only be called from inside a
  // catch block; with no active exception, std::terminate is called. The message is taken from the
  // engine's Exception first, then from any std::exception, and otherwise a fixed text is used.
  try {
    throw;
  } catch (const Exception& e) {
    return e.message();
  } catch (const std::exception& e) {
    return plat::utf8_to_utf16(e.what());
  } catch (...) {
    return u"Unknown error";
  }
}

}  // namespace

// --- TSQLFieldDef --------------------------------------------------------------------

void TSQLFieldDef::Assign(const TSQLFieldDef& Source) {
  // Copies every value together with its "new" flag, so the copy applies exactly the same partial
  // change through ApplyTo. The three variant values are copied through their own Assign and not
  // by plain assignment.
  FieldName = Source.FieldName;
  newFieldType = Source.newFieldType;
  FieldType = Source.FieldType;
  newLength = Source.newLength;
  Length = Source.Length;
  newRequired = Source.newRequired;
  Required = Source.Required;
  newAutoincIncrement = Source.newAutoincIncrement;
  AutoincIncrement = Source.AutoincIncrement;
  newAutoincLastValue = Source.newAutoincLastValue;
  AutoincLastValue = Source.AutoincLastValue;
  newAutoincMinValue = Source.newAutoincMinValue;
  AutoincMinValue = Source.AutoincMinValue;
  newAutoincMaxValue = Source.newAutoincMaxValue;
  AutoincMaxValue = Source.AutoincMaxValue;
  newAutoincCycled = Source.newAutoincCycled;
  AutoincCycled = Source.AutoincCycled;
  newBlobBlockSize = Source.newBlobBlockSize;
  BlobBlockSize = Source.BlobBlockSize;
  newBlobCompressionAlgorithm = Source.newBlobCompressionAlgorithm;
  BlobCompressionAlgorithm = Source.BlobCompressionAlgorithm;
  newBlobCompressionMode = Source.newBlobCompressionMode;
  BlobCompressionMode = Source.BlobCompressionMode;
  newDefaultValue = Source.newDefaultValue;
  DefaultValue.Assign(&Source.DefaultValue, true, false);
  newMinValue = Source.newMinValue;
  MinValue.Assign(&Source.MinValue, true, false);
  newMaxValue = Source.newMaxValue;
  MaxValue.Assign(&Source.MaxValue, true, false);
  newPrimaryKey = Source.newPrimaryKey;
  PrimaryKey = Source.PrimaryKey;
  newUnique = Source.newUnique;
  Unique = Source.Unique;
}

// The name is written every time, but each other property only when its "new" flag is set. For
// CREATE TABLE this fills a fresh definition. For ALTER ... MODIFY it leaves every property the
// statement did not mention as the existing column had it; "NOT NULL" alone, for instance, changes
// Required and nothing else. The compression algorithm is converted with KVTToCompressionAlgorithm
// on the way in.
void TSQLFieldDef::ApplyTo(TKVTAdvFieldDef& Def) const {
  Def.Name = FieldName;
  if (newFieldType) Def.DataType = FieldType;
  if (newLength) Def.Size = Length;
  if (newRequired) Def.Required = Required;
  if (newAutoincIncrement) Def.AutoincIncrement = AutoincIncrement;
  if (newAutoincLastValue) Def.AutoincInitialValue = AutoincLastValue;
  if (newAutoincMinValue) Def.AutoincMinValue = AutoincMinValue;
  if (newAutoincMaxValue) Def.AutoincMaxValue = AutoincMaxValue;
  if (newAutoincCycled) Def.AutoincCycled = AutoincCycled;
  if (newBlobBlockSize) Def.BlobBlockSize = BlobBlockSize;
  if (newBlobCompressionAlgorithm)
    Def.BlobCompressionAlgorithm = KVTToCompressionAlgorithm(BlobCompressionAlgorithm);
  if (newBlobCompressionMode) Def.BlobCompressionMode = BlobCompressionMode;
  if (newDefaultValue) Def.DefaultValue.Assign(&DefaultValue, true, false);
  if (newMinValue) Def.MinValue.Assign(&MinValue, true, false);
  if (newMaxValue) Def.MaxValue.Assign(&MaxValue, true, false);
}

// --- the shared grammar ----------------------------------------------------------------

void TKVTDDLTableManipulation::RaiseExpected(std::int32_t Code,
                                             std::u16string_view Expected) const {
  // Fills kMsgDDLTokenExpected with the expected text and with the current token's text, line and
  // column, then raises under the given code.
  RaiseKVTError(Code, kMsgDDLTokenExpected, {Expected, Token.Text, Token.LineNum, Token.ColumnNum});
}

// Starts from the base table object with its definitions cleared and adds one advanced field
// definition per parsed column, in statement order. DROP, EMPTY and ALTER parse no columns for it,
// so their table object starts with no field definitions; ALTER loads them afterwards by opening
// the table.
std::unique_ptr<TKVTTable> TKVTDDLTableManipulation::CreateTableObject() {
  std::unique_ptr<TKVTTable> table = TKVTSQLCommand::CreateTableObject();
  table->ClearDefinitions();
  for (const auto& column : SQLFieldDefs) column->ApplyTo(*table->AdvFieldDefs().AddFieldDef());
  return table;
}

// Source must really be a TKVTDDLTableManipulation, since the static_cast does not check it.
// Foreign keys are copied into this object's own container, which is dropped when the source has
// none. Column definitions are cloned one by one, so the two commands share no TSQLFieldDef.
void TKVTDDLTableManipulation::Assign(const TKVTSQLCommand* Source) {
  TKVTSQLCommand::Assign(Source);
  const auto& s = static_cast<const TKVTDDLTableManipulation&>(*Source);
  if (s.FForeignKeyDefs) {
    if (!FForeignKeyDefs) FForeignKeyDefs = std::make_unique<TKVTForeignKeyDefs>();
    FForeignKeyDefs->Assign(*s.FForeignKeyDefs);
  } else {
    FForeignKeyDefs.reset();
  }
  SQLFieldDefs.clear();
  for (const auto& column : s.SQLFieldDefs) {
    SQLFieldDefs.push_back(std::make_unique<TSQLFieldDef>());
    SQLFieldDefs.back()->Assign(*column);
  }
  PrimaryIndexName = s.PrimaryIndexName;
  PrimaryKeyFields = s.PrimaryKeyFields;
  UniqueFields = s.UniqueFields;
  bLeftParethesis = s.bLeftParethesis;
  FComment = s.FComment;
}

// Reads "(element, element, ...)" and leaves Token on the token after ")". When ALTER's parser has
// already consumed the "(" (bLeftParethesis), the check for it is skipped. An empty list "()"
// returns at once with nothing added.
void TKVTDDLTableManipulation::ParseColumnList() {
  if (!bLeftParethesis) {
    if (Token.TokenType != tktLeftParenthesis) RaiseExpected(kErrDDLLeftParen, u"(");
    if (!GetNextToken()) RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
  }
  for (;;) {
    if (Token.TokenType == tktRightParenthesis) {
      GetNextToken();
      return;
    }
    if (!kNameOrKeywordTokens.Has(Token.TokenType))
      RaiseTokenError(kErrDDLFieldName, kMsgDDLFieldNameExpected);
    // Each element is tried first as a table-level PRIMARY KEY, then as a FOREIGN KEY, and only
    // then as a column definition. Both constraint readers rewind the lexer when the element turns
    // out not to be theirs, so the column reader sees it from its first token.
    if (!ParseTablePrimaryKey() && !ParseTableForeignKey()) ParseColumnDefinition();
    // tktNone marks the end of input, which is reached here before the list is closed.
    if (Token.TokenType == tktNone) RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
    // Going back to the top of the loop lets the ")" branch there consume the parenthesis and
    // return.
    if (Token.TokenType == tktRightParenthesis) continue;
    if (Token.TokenType != tktComma) RaiseTokenError(kErrDDLOptionSeparator, kMsgDDLSeparatorExpected);
    if (!GetNextToken()) RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
  }
}

void TKVTDDLTableManipulation::ParseColumnDefinition() {
  // The definition is placed in SQLFieldDefs before it is filled, and it is then completed through
  // the reference d. Options are read until a "," or ")" ends the column.
  auto def = std::make_unique<TSQLFieldDef>();
  TSQLFieldDef& d = *def;
  d.FieldName.assign(Token.Text);
  SQLFieldDefs.push_back(std::move(def));
  if (!GetNextToken()) RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
  // A type may be written as a plain word, a bracketed or back-quoted name, or a reserved word
  // such as DECIMAL.
  if (!(Token.TokenType == tktString || Token.TokenType == tktBracketedString ||
        Token.TokenType == tktBackQuotedString || Token.TokenType == tktReservedWord))
    RaiseTokenError(kErrDDLFieldType, u"Field type expected, but '%s' found at line %d, column %d");
  ParseColumnType(d);
  while (Token.TokenType != tktComma && Token.TokenType != tktRightParenthesis) {
    if (Token.TokenType == tktNone) RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
    // Handles "[CONSTRAINT name] NOT NULL" and "[CONSTRAINT name] NULL". For "CONSTRAINT nn NOT
    // NULL", the token after CONSTRAINT is nn, which is neither NOT nor NULL, so one more token is
    // read and the NOT branch sets Required. Both branches leave Token on NULL, and the shared
    // step at the bottom of the loop moves past it.
    if (IsReservedWord(Token, rwCONSTRAINT) || IsReservedWord(Token, rwNOT) ||
        IsReservedWord(Token, rwNULL)) {
      const std::int32_t start = LLex->GetCurrentTokenNo();
      const bool constraint = IsReservedWord(Token, rwCONSTRAINT);
      if (constraint) {
        if (!GetNextToken()) RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
        if (!IsReservedWord(Token, rwNOT) && !IsReservedWord(Token, rwNULL) && !GetNextToken())
          RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
      }
      if (IsReservedWord(Token, rwNOT)) {
        if (!GetNextToken() || !IsReservedWord(Token, rwNULL))
          RaiseTokenError(kErrDDLNotNull,
                          u"'NULL' expected (for NOT NULL), but '%s' found at line %d, column %d");
        d.Required = true;
        d.newRequired = true;
      } else if (IsReservedWord(Token, rwNULL)) {
        d.Required = false;
        d.newRequired = true;
      } else if (constraint && !d.newRequired) {
        // Not a nullability constraint: CONSTRAINT and its name pass as
        // words no reader takes, and the option after them is read.
        LLex->SetCurrentTokenNo(start, Token);
      }
    } else if (IsReservedWord(Token, rwBLOBBLOCKSIZE)) {
      // ReadInteger leaves Token on the number, so the bottom step moves past it. The value must
      // fit in 32 bits, or ERangeError is thrown.
      const std::int64_t v = ReadInteger();
      if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        throw ERangeError(u"Range check error");
      d.BlobBlockSize = static_cast<std::int32_t>(v);
      d.newBlobBlockSize = true;
    } else if (IsReservedWord(Token, rwBLOBCOMPRESSIONMODE)) {
      // The compression mode is stored in one byte, so only 0..255 is accepted.
      const std::int64_t v = ReadInteger();
      if (v < 0 || v > 255) throw ERangeError(u"Range check error");
      d.BlobCompressionMode = static_cast<std::uint8_t>(v);
      d.newBlobCompressionMode = true;
    } else if (IsReservedWord(Token, rwBLOBCOMPRESSIONALGORITHM)) {
      // The algorithm is the next token's text, turned into a value by StrToCompressionAlgorithm;
      // ApplyTo later converts it with KVTToCompressionAlgorithm.
      if (!GetNextToken()) RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
      d.BlobCompressionAlgorithm = StrToCompressionAlgorithm(plat::utf16_to_utf8(Token.Text));
      d.newBlobCompressionAlgorithm = true;
    } else if (IsReservedWord(Token, rwDEFAULT)) {
      // DEFAULT is the only option refused when it is given twice; a repeated MINVALUE or MAXVALUE
      // simply overwrites the earlier one.
      if (d.newDefaultValue)
        RaiseKVTError(kErrDDLDefaultTwice, u"default value for column '%s' declared twice",
                      {d.FieldName});
      d.newDefaultValue = true;
      if (!GetNextToken()) RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
      if (IsReservedWord(Token, rwNULL)) {
        // DEFAULT NULL stores a null of the column's base type. Any other default is evaluated as
        // an expression and cast by ReadColumnValue. Both paths leave Token on the next option,
        // hence the continue that skips the bottom step.
        d.DefaultValue.SetNull(AdvancedToBaseFieldType(d.FieldType));
        GetNextToken();
      } else {
        ReadColumnValue(d, d.DefaultValue);
      }
      continue;
    } else if (IsReservedWord(Token, rwMINVALUE) || IsReservedWord(Token, rwMAXVALUE)) {
      // One reserved-word test picks both the target variant and its flag, so MINVALUE always goes
      // with newMinValue and MAXVALUE with newMaxValue.
      TKVTVariant& v = IsReservedWord(Token, rwMINVALUE) ? d.MinValue : d.MaxValue;
      (IsReservedWord(Token, rwMINVALUE) ? d.newMinValue : d.newMaxValue) = true;
      if (!GetNextToken()) RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
      ReadColumnValue(d, v);
      continue;
    } else if (IsReservedWord(Token, rwNOMINVALUE) || IsReservedWord(Token, rwNOMAXVALUE)) {
      // NOMINVALUE or NOMAXVALUE stores a null of bftUnknown with its flag set, so ApplyTo writes
      // a null limit into the field definition.
      const bool min = IsReservedWord(Token, rwNOMINVALUE);
      (min ? d.MinValue : d.MaxValue).SetNull(bftUnknown);
      (min ? d.newMinValue : d.newMaxValue) = true;
      GetNextToken();
      continue;
    } else if (IsReservedWord(Token, rwPRIMARY)) {
      // KEY is optional after PRIMARY. When the next token is not KEY, the lexer is put back on
      // PRIMARY so that ReadKeyFlags, which reads from the token after the current one, misses
      // nothing. For "ID INTEGER PRIMARY KEY DESC", the entry ID is added as descending, and Token
      // stops on the first token that is not a flag.
      const std::int32_t at = LLex->GetCurrentTokenNo();
      if (!GetNextToken() || !IsReservedWord(Token, rwKEY)) LLex->SetCurrentTokenNo(at, Token);
      TKVTIndexField field;
      field.FieldName = d.FieldName;
      ReadKeyFlags(field);
      d.PrimaryKey = true;
      d.newPrimaryKey = true;
      PrimaryKeyFields.push_back(field);
      continue;
    } else if (IsReservedWord(Token, rwUNIQUE)) {
      // The column name is recorded so that AddUniqueIndexes makes a one-column unique index for
      // it at execution time.
      d.Unique = true;
      d.newUnique = true;
      UniqueFields.push_back(d.FieldName);
      GetNextToken();
      continue;
    }
    // The token after an option's last token, or after a word no reader
    // takes.
    if (!GetNextToken()) RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
    // After a skipped word, the next token must be another word, or the "," or ")" that ends the
    // column.
    if (!kNameOrKeywordTokens.Has(Token.TokenType) && Token.TokenType != tktComma &&
        Token.TokenType != tktRightParenthesis)
      RaiseTokenError(kErrDDLOptionSeparator, kMsgDDLSeparatorExpected);
  }
}

void TKVTDDLTableManipulation::ReadKeyFlags(TKVTIndexField& Field) {
  // Reads the tokens after the current one. ASC and DESC set desc, and CASE and NOCASE set nocase,
  // so the later flag wins and "DESC ASC" ends up ascending. It stops with Token on the first
  // other token, or when input ends; callers check for tktNone.
  while (GetNextToken()) {
    if (IsReservedWord(Token, rwASC)) Field.desc = false;
    else if (IsReservedWord(Token, rwDESC)) Field.desc = true;
    else if (IsReservedWord(Token, rwCASE)) Field.nocase = false;
    else if (IsReservedWord(Token, rwNOCASE)) Field.nocase = true;
    else return;
  }
}

// Advances to the next token, which must be an integer literal, and leaves Token on it. from_chars
// must consume the whole text into 64 bits; a literal such as 9223372036854775808 overflows, which
// gives result_out_of_range and raises kErrDDLIntegerRange.
std::int64_t TKVTDDLTableManipulation::ReadInteger() {
  if (!GetNextToken()) RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
  if (Token.TokenType != tktInt) RaiseTokenError(kErrDDLInteger, kMsgDDLIntegerExpected);
  const std::string text = plat::utf16_to_utf8(Token.Text);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size())
    RaiseTokenError(kErrDDLIntegerRange, kMsgDDLIntegerExpected);
  return value;
}

void TKVTDDLTableManipulation::ReadColumnValue(const TSQLFieldDef& Def, TKVTVariant& Value) {
  // The expression parser reads the value straight from the lexer starting at the current token,
  // and the result is evaluated and copied into Value.
  std::unique_ptr<TKVTExpression> e = sql_dml::new_expression(*this);
  e->ParseForValueExpression(*LLex);
  TKVTVariant* v = e->GetValue(false);
  Value.Assign(v, true, false);
  TKVTBaseFieldType base = AdvancedToBaseFieldType(Def.FieldType);
  // Limits of integer columns stay 64-bit integers.
  if (&Value != &Def.DefaultValue && ddl_integer_type(Def.FieldType)) base = bftSignedInt64;
  // A null value, or a column whose base type is bftUnknown, is not cast.
  if (base != bftUnknown && !Value.IsNull()) Value.Cast(base);
  // Token is re-read from the lexer because the expression parser moved the lexer past the value;
  // this is why the callers continue without advancing.
  GetCurrentToken();
}

// "GUID" as a plain word, not a reserved word, becomes a fixed 38-character aftChar column.
void TKVTDDLTableManipulation::ParseColumnType(TSQLFieldDef& Def) {
  const std::string upper = ddl_upper_ascii(Token.Text);
  Def.newFieldType = true;
  if (upper == "GUID" && Token.TokenType != tktReservedWord) {
    Def.FieldType = aftChar;
    Def.Length = 38;
    Def.newLength = true;
    GetNextToken();
    return;
  }
  // DECIMAL or NUMERIC may take an optional "(p)" or "(p,s)", and the resulting type depends on
  // both numbers. Any scale above 0 gives aftExtended. With no precision the type is aftInteger.
  // Otherwise p up to 2 gives aftShortint, up to 4 aftSmallint, up to 9 aftInteger, and anything
  // higher aftLargeint. For example, NUMERIC(10,2) is extended, NUMERIC(5) is integer, and
  // NUMERIC(12) is largeint.
  if (IsReservedWord(Token, rwDECIMAL) || IsReservedWord(Token, rwNUMERIC)) {
    std::int64_t precision = -1, scale = 0;
    const std::int32_t at = LLex->GetCurrentTokenNo();
    if (GetNextToken() && Token.TokenType == tktLeftParenthesis) {
      if (!GetNextToken()) RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
      if (Token.TokenType != tktInt) RaiseTokenError(kErrDDLPrecision, kMsgDDLSizeExpected);
      precision = std::stoll(plat::utf16_to_utf8(Token.Text));
      if (!GetNextToken()) RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
      if (Token.TokenType == tktComma) {
        if (!GetNextToken()) RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
        if (Token.TokenType != tktInt) RaiseTokenError(kErrDDLScale, kMsgDDLSizeExpected);
        scale = std::stoll(plat::utf16_to_utf8(Token.Text));
        if (!GetNextToken()) RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
        if (Token.TokenType != tktRightParenthesis)
          RaiseTokenError(kErrDDLScaleEnd,
                          u"')' symbol expected, but '%s' found at line %d, column %d");
      } else if (Token.TokenType != tktRightParenthesis) {
        RaiseExpected(kErrDDLPrecisionEnd, u", or )");
      }
      GetNextToken();
    } else {
      // Without a parenthesis, Token is set back to the token after the type word, which the
      // column's option loop reads next.
      LLex->SetCurrentTokenNo(at + 1, Token);
    }
    if (scale > 0) Def.FieldType = aftExtended;
    else if (precision < 0) Def.FieldType = aftInteger;
    else if (precision <= 2) Def.FieldType = aftShortint;
    else if (precision <= 4) Def.FieldType = aftSmallint;
    else if (precision <= 9) Def.FieldType = aftInteger;
    else Def.FieldType = aftLargeint;
    Def.Length = 0;
    return;
  }
  // Other type names are looked up in their upper-case form, and an unknown name raises an error.
  const TKVTAdvancedFieldType type = SQLTypeNameToAdvancedFieldType(upper);
  if (type == aftUnknown)
    RaiseTokenError(kErrDDLUnknownType, u"Unknown field type '%s' at line %d, column %d");
  Def.FieldType = type;
  // Sized types need "(n)", where n must parse fully into 32 bits; newLength is set so that
  // ApplyTo writes the size.
  if (ddl_sized_type(type)) {
    if (!GetNextToken()) RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
    if (Token.TokenType != tktLeftParenthesis) RaiseTokenError(kErrDDLSizeParen, kMsgDDLLeftParenExpected);
    if (!GetNextToken()) RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
    if (Token.TokenType != tktInt)
      RaiseTokenError(kErrDDLSizeValue, u"Decimal constant expected, but '%s' found at line %d, column %d");
    const std::string size = plat::utf16_to_utf8(Token.Text);
    std::int32_t length = 0;
    const auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), length);
    if (ec != std::errc() || end != size.data() + size.size())
      RaiseTokenError(kErrDDLSizeValue, u"Decimal constant expected, but '%s' found at line %d, column %d");
    Def.Length = length;
    Def.newLength = true;
    if (!GetNextToken()) RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
    if (Token.TokenType != tktRightParenthesis) RaiseTokenError(kErrDDLSizeEnd, kMsgDDLSeparatorExpected);
  }
  // This step moves past ")" for sized types, or past the type word for the rest.
  GetNextToken();
  // Only autoincrement types followed directly by "(" have an option list.
  if (ddl_autoinc_type(type) && Token.TokenType == tktLeftParenthesis) ParseAutoincOptions(Def);
}

void TKVTDDLTableManipulation::ParseAutoincOptions(TSQLFieldDef& Def) {
  // Entered with Token on "(". Each pass advances first, and ReadInteger leaves Token on its
  // number, so the next pass moves past it. Commas between options are skipped, so options may
  // also be separated by whitespace alone. NOMINVALUE stores 0 and NOMAXVALUE stores the largest
  // 64-bit value. Input that ends before ")" raises kErrDDLAutoincEnd.
  for (;;) {
    if (!GetNextToken()) RaiseUnexpectedEnd(kErrDDLAutoincEnd);
    if (Token.TokenType == tktRightParenthesis) {
      GetNextToken();
      return;
    }
    if (Token.TokenType == tktComma) continue;
    if (IsReservedWord(Token, rwINCREMENT)) {
      Def.AutoincIncrement = ReadInteger();
      Def.newAutoincIncrement = true;
    } else if (IsReservedWord(Token, rwINITIALVALUE)) {
      Def.AutoincLastValue = ReadInteger();
      Def.newAutoincLastValue = true;
    } else if (IsReservedWord(Token, rwMINVALUE)) {
      Def.AutoincMinValue = ReadInteger();
      Def.newAutoincMinValue = true;
    } else if (IsReservedWord(Token, rwNOMINVALUE)) {
      Def.AutoincMinValue = 0;
      Def.newAutoincMinValue = true;
    } else if (IsReservedWord(Token, rwMAXVALUE)) {
      Def.AutoincMaxValue = ReadInteger();
      Def.newAutoincMaxValue = true;
    } else if (IsReservedWord(Token, rwNOMAXVALUE)) {
      Def.AutoincMaxValue = std::numeric_limits<std::int64_t>::max();
      Def.newAutoincMaxValue = true;
    } else if (IsReservedWord(Token, rwCYCLED) || IsReservedWord(Token, rwNOCYCLED)) {
      Def.AutoincCycled = IsReservedWord(Token, rwCYCLED);
      Def.newAutoincCycled = true;
    } else if (Def.FieldType == aftAutoInc) {
      const TKVTAdvancedFieldType width = SQLTypeNameToAdvancedFieldType(ddl_upper_ascii(Token.Text));
      if (!ddl_integer_type(width))
        RaiseTokenError(kErrDDLAutoincType,
                        u"Unsupported Autoinc DataType (%s) found at line %d, column %d");
      Def.FieldType = ddl_autoinc_width(width);
    } else {
      RaiseTokenError(kErrDDLAutoincOption, kMsgSQLUnexpectedToken);
    }
  }
}

// Reads "[CONSTRAINT [name]] PRIMARY [KEY] [name] (col [flags], ...)". It returns false without
// moving when there is no PRIMARY, and it rewinds to CONSTRAINT when that word leads elsewhere. A
// name after KEY replaces the CONSTRAINT name. For "CONSTRAINT pk PRIMARY KEY (A DESC, B)", this
// adds A (descending) and B to PrimaryKeyFields and sets PrimaryIndexName to "pk".
bool TKVTDDLTableManipulation::ParseTablePrimaryKey() {
  const std::int32_t start = LLex->GetCurrentTokenNo();
  std::u16string name;
  if (IsReservedWord(Token, rwCONSTRAINT)) {
    if (!GetNextToken()) RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
    if (!IsReservedWord(Token, rwPRIMARY)) {
      name.assign(Token.Text);
      GetNextToken();
    }
    if (!IsReservedWord(Token, rwPRIMARY)) {
      LLex->SetCurrentTokenNo(start, Token);
      return false;
    }
  }
  if (!IsReservedWord(Token, rwPRIMARY)) return false;
  if (!GetNextToken()) RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
  if (IsReservedWord(Token, rwKEY) && !GetNextToken()) RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
  if (Token.TokenType != tktLeftParenthesis) {
    name.assign(Token.Text);
    if (!GetNextToken()) RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
  }
  if (Token.TokenType != tktLeftParenthesis)
    RaiseTokenError(kErrDDLPrimaryParen, kMsgDDLLeftParenExpected);
  for (;;) {
    if (!GetNextToken()) RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
    if (!kNameOrKeywordTokens.Has(Token.TokenType))
      RaiseTokenError(kErrDDLPrimaryField, kMsgDDLFieldNameExpected);
    TKVTIndexField field;
    field.FieldName.assign(Token.Text);
    // ReadKeyFlags leaves Token on the "," or ")" after the field and its flags.
    ReadKeyFlags(field);
    // These fields are appended after any collected from column-level PRIMARY KEY options, and all
    // of them end up in one index.
    PrimaryKeyFields.push_back(field);
    if (Token.TokenType == tktNone) RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
    if (Token.TokenType == tktRightParenthesis) break;
    if (Token.TokenType != tktComma)
      RaiseTokenError(kErrDDLPrimarySeparator, kMsgDDLSeparatorExpected);
  }
  // Leaves Token after the closing parenthesis, as ParseColumnList expects.
  GetNextToken();
  PrimaryIndexName = name;
  return true;
}

bool TKVTDDLTableManipulation::ParseTableForeignKey() {
  // Reads "[CONSTRAINT [name]] FOREIGN KEY [name] (cols) REFERENCES table" followed by optional
  // MATCH and ON clauses. It returns false after rewinding to the start when no FOREIGN follows.
  const std::int32_t start = LLex->GetCurrentTokenNo();
  std::u16string name;
  if (IsReservedWord(Token, rwCONSTRAINT)) {
    if (!GetNextToken()) RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
    if (!IsReservedWord(Token, rwFOREIGN)) {
      name.assign(Token.Text);
      GetNextToken();
    }
  }
  if (!IsReservedWord(Token, rwFOREIGN)) {
    LLex->SetCurrentTokenNo(start, Token);
    return false;
  }
  // The definition is made only now that FOREIGN has been read, so a
  // CONSTRAINT that leads nowhere leaves none behind.
  TKVTForeignKeyDef key;
  key.Name = name;
  if (!GetNextToken() || !IsReservedWord(Token, rwKEY)) RaiseExpected(kErrDDLForeignKeyWord, u"KEY");
  if (!GetNextToken()) RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
  if (Token.TokenType != tktLeftParenthesis) {
    key.Name.assign(Token.Text);
    if (!GetNextToken()) RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
  }
  if (Token.TokenType != tktLeftParenthesis)
    RaiseTokenError(kErrDDLForeignParen, kMsgDDLLeftParenExpected);
  for (;;) {
    if (!GetNextToken()) RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
    if (!kNameOrKeywordTokens.Has(Token.TokenType))
      RaiseTokenError(kErrDDLForeignField, kMsgDDLFieldNameExpected);
    // Referencing columns are joined with ';', so (A, B) becomes "A;B".
    if (!key.Columns.empty()) key.Columns += u';';
    key.Columns.append(Token.Text);
    if (!GetNextToken()) RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
    if (Token.TokenType == tktRightParenthesis) break;
    if (Token.TokenType != tktComma)
      RaiseTokenError(kErrDDLForeignSeparator, kMsgDDLSeparatorExpected);
  }
  if (!GetNextToken()) RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
  if (!IsReservedWord(Token, rwREFERENCES)) RaiseExpected(kErrDDLForeignReferences, u"REFERENCES");
  if (!GetNextToken()) RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
  if (!IsNameToken(Token))
    RaiseTokenError(kErrDDLForeignTable, u"Table name expected, but '%s' found at line %d, column %d");
  key.ReferencedTableName.assign(Token.Text);
  GetNextToken();
  int on_clauses = 0;
  bool on_update = false;
  // The clause loop stops at the first token that is not MATCH or ON, such as the "," or ")" of
  // the column list.
  while (Token.TokenType != tktNone) {
    if (IsReservedWord(Token, rwMATCH)) {
      if (!GetNextToken()) RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
      if (IsReservedWord(Token, rwFULL)) key.MatchType = fkmtFull;
      else if (IsReservedWord(Token, rwPARTIAL)) key.MatchType = fkmtPartial;
      else RaiseExpected(kErrDDLForeignMatch, u"FULL or PARTIAL");
      GetNextToken();
    } else if (IsReservedWord(Token, rwON)) {
      if (!GetNextToken()) RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
      const bool update = IsReservedWord(Token, rwUPDATE);
      if (!update && !IsReservedWord(Token, rwDELETE))
        RaiseExpected(on_clauses == 0 ? kErrDDLForeignOn : kErrDDLForeignOnOther,
                      u"UPDATE or DELETE");
      // At most one ON UPDATE and one ON DELETE are allowed, in either order. In "ON DELETE
      // CASCADE ON DELETE ...", the second clause raises an error expecting UPDATE, and a third ON
      // clause is refused outright.
      if (on_clauses == 1 && update == on_update)
        RaiseExpected(kErrDDLForeignOnOther, on_update ? u"DELETE" : u"UPDATE");
      if (on_clauses == 2) RaiseTokenError(kErrDDLForeignOnOther, kMsgSQLUnexpectedToken);
      on_update = update;
      ++on_clauses;
      if (!GetNextToken()) RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
      // The action is CASCADE, SET NULL, SET DEFAULT or NO ACTION. Each ends with Token on its
      // last word, which the GetNextToken after the assignment moves past.
      TKVTForeignKeyAction action = fkaDefault;
      if (IsReservedWord(Token, rwCASCADE)) {
        action = fkaCascade;
      } else if (IsReservedWord(Token, rwSET)) {
        if (!GetNextToken()) RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
        if (IsReservedWord(Token, rwNULL)) action = fkaSetNull;
        else if (IsReservedWord(Token, rwDEFAULT)) action = fkaSetDefault;
        else RaiseExpected(kErrDDLForeignSet, u"NULL or DEFAULT");
      } else if (IsReservedWord(Token, rwNO)) {
        if (!GetNextToken() || !IsReservedWord(Token, rwACTION))
          RaiseExpected(kErrDDLForeignNoAction, u"ACTION");
        action = fkaNoAction;
      } else {
        RaiseExpected(kErrDDLForeignAction, u"CASCADE or SET or NO");
      }
      (update ? key.UpdateAction : key.DeleteAction) = action;
      GetNextToken();
    } else {
      break;
    }
  }
  // The container is created on the first foreign key, so FForeignKeyDefs stays null for
  // statements that declare none.
  if (!FForeignKeyDefs) FForeignKeyDefs = std::make_unique<TKVTForeignKeyDefs>();
  FForeignKeyDefs->AddForeignKeyDef()->Assign(key);
  return true;
}

void TKVTDDLTableManipulation::ParseCommentText() {
  // The comment is the next word's text, and the word NULL clears it. Token is left on the
  // comment, so callers advance afterwards.
  if (!GetNextToken()) RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
  if (!kNameOrKeywordTokens.Has(Token.TokenType))
    RaiseTokenError(kErrDDLComment,
                    u"Error - table comment expected, but ''%s'' found at line %d, column %d");
  if (IsReservedWord(Token, rwNULL)) FComment.clear();
  else FComment.assign(Token.Text);
}

// Does nothing without primary-key fields. Field names are comma-joined into Fields, and the DESC
// and NOCASE ones are also collected into their own lists. With fields A and B and no explicit
// name, the base "C_PK$A$B" is made unique against the table's indexes; an explicit
// PrimaryIndexName is used as it stands.
void TKVTDDLTableManipulation::AddPrimaryIndex(TKVTTable& Table) const {
  if (PrimaryKeyFields.empty()) return;
  dbf::IndexDef def;
  def.Options = dbf::ixPrimary;
  std::u16string base = u"C_PK";
  for (const TKVTIndexField& f : PrimaryKeyFields) {
    auto join = [&f](std::u16string& Text) {
      if (!Text.empty()) Text += u',';
      Text += f.FieldName;
    };
    join(def.Fields);
    if (f.desc) join(def.DescFields);
    if (f.nocase) join(def.CaseInsFields);
    base += u'$';
    base += f.FieldName;
  }
  def.Name = PrimaryIndexName.empty() ? ddl_unique_index_name(Table, base) : PrimaryIndexName;
  ddl_add_index_to_both(Table, def);
}

// Adds one single-column unique index per UNIQUE column, named from "C_Unique$" plus the column
// name and made unique in the same way.
void TKVTDDLTableManipulation::AddUniqueIndexes(TKVTTable& Table) const {
  for (const std::u16string& column : UniqueFields) {
    dbf::IndexDef def;
    def.Name = ddl_unique_index_name(Table, u"C_Unique$" + column);
    def.Fields = column;
    def.Options = dbf::ixUnique;
    ddl_add_index_to_both(Table, def);
  }
}

// --- CREATE TABLE ------------------------------------------------------------------------

void TKVTDDLCreateTable::Parse() {
  // Reads "[IF NOT EXISTS] name (columns) [COMMENT text]" and refuses any token left after it.
  if (!GetNextToken()) RaiseKVTError(kErrDDLCreateBlank, u"Blank SQL command");
  if (IsReservedWord(Token, rwIF)) {
    if (!GetNextToken() || !IsReservedWord(Token, rwNOT)) RaiseExpected(kErrDDLCreateNotExists, u"NOT EXISTS");
    if (!GetNextToken() || !IsReservedWord(Token, rwEXISTS)) RaiseExpected(kErrDDLCreateExists, u"EXISTS");
    FIfNotExists = true;
    if (!GetNextToken()) RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
  }
  ParseTableName();
  ParseColumnList();
  if (IsReservedWord(Token, rwCOMMENT)) {
    ParseCommentText();
    GetNextToken();
  }
  if (Token.TokenType != tktNone) RaiseTokenError(kErrDDLTrailingToken, kMsgSQLUnexpectedToken);
}

// The existence check comes before the try block, so its "already exists" error is raised
// unwrapped. With IF NOT EXISTS, an existing table makes the statement a silent no-op.
void TKVTDDLCreateTable::ExecSQL(bool, bool, bool&) {
  std::unique_ptr<TKVTTable> table = CreateTableObject();
  if (table->Exists()) {
    if (FIfNotExists) return;
    RaiseKVTError(kErrDDLTableExists, u"Cannot create table. Table '%s' already exists", {TableName});
  }
  try {
    // Indexes, foreign keys and the comment are set on the table object before CreateTable, so the
    // table is created with them. Any failure from here on is reported with the original message
    // inside "Error creating table".
    AddPrimaryIndex(*table);
    AddUniqueIndexes(*table);
    if (FForeignKeyDefs) table->ForeignKeyDefs().Assign(*FForeignKeyDefs);
    table->SetComment(FComment);
    table->CreateTable();
  } catch (...) {
    RaiseKVTError(kErrDDLCreateFailed, u"Error creating table: '%s'", {ddl_error_text()});
  }
}

std::unique_ptr<TKVTSQLCommand> TKVTDDLCreateTable::CreateCopy() const {
  // The copy is built from FDatabaseParams and LStoredFunction; the parsed state is carried over
  // separately by Assign.
  return std::make_unique<TKVTDDLCreateTable>(nullptr, FDatabaseParams, LStoredFunction);
}

void TKVTDDLCreateTable::Assign(const TKVTSQLCommand* Source) {
  TKVTDDLTableManipulation::Assign(Source);
  // Source must be a TKVTDDLCreateTable, since the static_cast does not check it.
  FIfNotExists = static_cast<const TKVTDDLCreateTable&>(*Source).FIfNotExists;
}

// --- DROP TABLE and EMPTY TABLE ----------------------------------------------------------

void TKVTDDLDropTable::Parse() {
  // "IF EXISTS" is accepted but not stored, because ExecSQL ignores a missing table in any case.
  // CASCADE sets FCascade, and RESTRICT parses as the default.
  if (!GetNextToken()) RaiseKVTError(kErrDDLDropBlank, u"Blank SQL command");
  if (IsReservedWord(Token, rwIF)) {
    if (!GetNextToken() || !IsReservedWord(Token, rwEXISTS)) RaiseExpected(kErrDDLDropExists, u"EXISTS");
    if (!GetNextToken()) RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
  }
  ParseTableName();
  if (IsReservedWord(Token, rwCASCADE)) {
    FCascade = true;
    GetNextToken();
  } else if (IsReservedWord(Token, rwRESTRICT)) {
    GetNextToken();
  }
  if (Token.TokenType != tktNone) RaiseTokenError(kErrDDLTrailingToken, kMsgSQLUnexpectedToken);
}

void TKVTDDLDropTable::ExecSQL(bool, bool, bool&) {
  std::unique_ptr<TKVTTable> table = CreateTableObject();
  try {
    // Exclusive access is requested before the existence check and the delete, and any failure is
    // wrapped as "Error dropping table".
    table->SetExclusive(true);
    // A missing table is no error, with or without IF EXISTS.
    if (table->Exists()) table->DeleteTable(FCascade);
  } catch (...) {
    RaiseKVTError(kErrDDLDropFailed, u"Error dropping table: '%s'", {ddl_error_text()});
  }
}

std::unique_ptr<TKVTSQLCommand> TKVTDDLDropTable::CreateCopy() const {
  return std::make_unique<TKVTDDLDropTable>(nullptr, FDatabaseParams, LStoredFunction);
}

void TKVTDDLDropTable::Assign(const TKVTSQLCommand* Source) {
  TKVTDDLTableManipulation::Assign(Source);
  // Source must be a TKVTDDLDropTable, since the static_cast does not check it.
  FCascade = static_cast<const TKVTDDLDropTable&>(*Source).FCascade;
}

void TKVTDDLEmptyTable::Parse() {
  // Reads "[IF EXISTS] name", and nothing may follow the table name.
  if (!GetNextToken()) RaiseKVTError(kErrDDLEmptyBlank, u"Blank SQL command");
  if (IsReservedWord(Token, rwIF)) {
    if (!GetNextToken() || !IsReservedWord(Token, rwEXISTS)) RaiseExpected(kErrDDLEmptyExists, u"EXISTS");
    FIfExists = true;
    if (!GetNextToken()) RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
  }
  ParseTableName();
  if (Token.TokenType != tktNone) RaiseTokenError(kErrDDLTrailingToken, kMsgSQLUnexpectedToken);
}

void TKVTDDLEmptyTable::ExecSQL(bool, bool, bool&) {
  std::unique_ptr<TKVTTable> table = CreateTableObject();
  // The existence check is outside the try block, so a missing table without IF EXISTS raises
  // kErrDDLEmptyMissing without being wrapped.
  const bool exists = table->Exists();
  if (!exists) {
    if (FIfExists) return;
    RaiseKVTError(kErrDDLEmptyMissing, u"Table '%s' does not exist", {TableName});
  }
  try {
    table->SetExclusive(true);
    table->EmptyTable();
  } catch (const EKVTException& e) {
    // A foreign key that refuses the rows' delete refuses as DELETE does.
    if (e.NativeError() == kErrFKDeleteRestricted) throw;
    RaiseKVTError(kErrDDLEmptyFailed, u"Error in executing EMPTY TABLE SQL statement: %s",
                  {ddl_error_text()});
  } catch (...) {
    RaiseKVTError(kErrDDLEmptyFailed, u"Error in executing EMPTY TABLE SQL statement: %s",
                  {ddl_error_text()});
  }
}

std::unique_ptr<TKVTSQLCommand> TKVTDDLEmptyTable::CreateCopy() const {
  return std::make_unique<TKVTDDLEmptyTable>(nullptr, FDatabaseParams, LStoredFunction);
}

void TKVTDDLEmptyTable::Assign(const TKVTSQLCommand* Source) {
  TKVTDDLTableManipulation::Assign(Source);
  // Source must be a TKVTDDLEmptyTable, since the static_cast does not check it.
  FIfExists = static_cast<const TKVTDDLEmptyTable&>(*Source).FIfExists;
}

// --- ALTER TABLE and RENAME TABLE --------------------------------------------------------

void TKVTDDLAlterTable::Parse() {
  // The action word sets AlterType, and the switch below reads the rest. ADD or DROP may be
  // followed by "(", which sets bLeftParethesis so that ParseColumnList skips its own check. For
  // example, "ADD (A INTEGER, B CHAR(5))" is atAdd with the list already open. "ADD PRIMARY", "ADD
  // FOREIGN" and "ADD CONSTRAINT" leave Token on that word for the constraint readers.
  if (!GetNextToken()) RaiseKVTError(kErrDDLAlterBlank, u"Blank SQL command");
  ParseTableName();
  constexpr std::u16string_view action_text =
      u"ADD, DROP or ALTER keyword expected, but '%s' found at line %d, column %d";
  if (Token.TokenType == tktNone) RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
  if (Token.TokenType != tktReservedWord) RaiseTokenError(kErrDDLAlterActionWord, action_text);
  auto next = [this] {
    if (!GetNextToken()) RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
  };
  try {
    if (IsReservedWord(Token, rwADD)) {
      next();
      if (Token.TokenType == tktLeftParenthesis) {
        bLeftParethesis = true;
        next();
      }
      if (IsReservedWord(Token, rwCOLUMN)) {
        AlterType = atAdd;
        next();
        // "ADD COLUMN (" : the parenthesis after COLUMN opens the list.
        if (!bLeftParethesis && Token.TokenType == tktLeftParenthesis) {
          bLeftParethesis = true;
          next();
        } else if (!bLeftParethesis) {
          RaiseExpected(kErrDDLLeftParen, u"(");
        }
      } else if (IsReservedWord(Token, rwPRIMARY)) {
        AlterType = atAddConstraintPrimaryKey;
      } else if (IsReservedWord(Token, rwFOREIGN) || IsReservedWord(Token, rwCONSTRAINT)) {
        AlterType = atAddConstraintForeignKey;
      } else {
        AlterType = atAdd;
      }
    } else if (IsReservedWord(Token, rwALTER) || IsReservedWord(Token, rwMODIFY)) {
      AlterType = atModify;
      next();
      if (IsReservedWord(Token, rwCOLUMN)) next();
    } else if (IsReservedWord(Token, rwDROP)) {
      next();
      if (Token.TokenType == tktLeftParenthesis) {
        bLeftParethesis = true;
        next();
      }
      if (IsReservedWord(Token, rwCOLUMN)) {
        AlterType = atDrop;
        next();
      } else if (IsReservedWord(Token, rwCONSTRAINT)) {
        AlterType = atDropConstraint;
        next();
      } else {
        AlterType = atDrop;
      }
    } else if (IsReservedWord(Token, rwRENAME)) {
      next();
      if (IsReservedWord(Token, rwTO)) {
        AlterType = atRenameTable;
        next();
      } else {
        AlterType = atRenameColumn;
        if (IsReservedWord(Token, rwCOLUMN)) next();
      }
    } else {
      RaiseTokenError(kErrDDLAlterAction, action_text);
    }

    switch (AlterType) {
      case atAdd:
        ParseColumnList();
        break;
      case atDrop:
        ParseFieldNames(DropColumnNamesList);
        break;
      case atModify:
        // "MODIFY COMMENT text" only records the comment; ExecSQL then sends it to the session
        // without opening the table.
        if (IsReservedWord(Token, rwCOMMENT)) {
          ParseCommentText();
          FModifyComment = true;
          GetNextToken();
        } else {
          ParseColumnList();
        }
        break;
      case atRenameColumn:
        if (!kNameOrKeywordTokens.Has(Token.TokenType))
          RaiseTokenError(kErrDDLFieldName, kMsgDDLFieldNameExpected);
        RenameColumnOldNamesList.emplace_back(Token.Text);
        if (!GetNextToken() || !IsReservedWord(Token, rwTO)) RaiseExpected(kErrDDLRenameColumnTo, u"TO");
        next();
        RenameColumnNewNamesList.emplace_back(Token.Text);
        GetNextToken();
        break;
      case atRenameTable:
        NewTableName.assign(Token.Text);
        GetNextToken();
        break;
      case atDropConstraint:
        if (!kNameTokens.Has(Token.TokenType))
          RaiseTokenError(kErrDDLConstraintName,
                          u"Constraint name expected, but '%s' found at line %d, column %d");
        DropConstraintName.assign(Token.Text);
        // After the constraint name comes either the end of input, the ")" of "DROP (", or CASCADE
        // or RESTRICT.
        if (GetNextToken() && !(bLeftParethesis && Token.TokenType == tktRightParenthesis)) {
          if (IsReservedWord(Token, rwCASCADE)) DropConstraintCascade = true;
          else if (!IsReservedWord(Token, rwRESTRICT))
            RaiseExpected(kErrDDLConstraintCascade, u"CASCADE or RESTRICT");
          GetNextToken();
        }
        break;
      case atAddConstraintPrimaryKey:
        if (!ParseTablePrimaryKey()) RaiseTokenError(kErrDDLFieldName, kMsgDDLFieldNameExpected);
        break;
      case atAddConstraintForeignKey:
        if (!ParseTableForeignKey()) RaiseExpected(kErrDDLForeignKeyWord, u"FOREIGN KEY");
        break;
      default:
        RaiseKVTError(kErrDDLNotImplemented, u"Not implemented yet");
    }
  } catch (...) {
    // When "(" was consumed, one more token is read before the error propagates.
    if (bLeftParethesis) GetNextToken();
    throw;
  }
  // The closing parenthesis of "ADD (" / "DROP (".
  if (bLeftParethesis && AlterType != atAdd) GetNextToken();
}

void TKVTDDLRenameTable::Parse() {
  // Unlike the other Parse methods, this one starts from the current token instead of advancing.
  // It reads "name TO newname" and checks nothing after the new name.
  if (!GetCurrentToken()) RaiseKVTError(kErrDDLRenameBlank, u"Blank SQL command");
  AlterType = atRenameTable;
  ParseTableName();
  if (!IsReservedWord(Token, rwTO)) RaiseExpected(kErrDDLRenameTableTo, u"TO");
  if (!GetNextToken()) RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
  NewTableName.assign(Token.Text);
  GetNextToken();
}

void TKVTDDLAlterTable::ExecSQL(bool, bool, bool&) {
  // A session is required even for the comment-only path, which goes straight to SetTableComment.
  TKVTBaseSession* session = FDatabaseParams.Session;
  if (session == nullptr) RaiseNilPointer(kErrDDLAlterNoSession);
  if (FModifyComment) {
    session->SetTableComment(TableName, FComment);
    return;
  }
  std::unique_ptr<TKVTTable> table;
  try {
    table = CreateTableObject();
    // Every later failure, including those raised inside ExecAlter, is re-raised with its message
    // inside the "altering" error.
    table->SetExclusive(true);
    // Opening loads the table's definitions, the restructure copies too.
    table->Open();
    table->Close();
    ExecAlter(*table);
  } catch (...) {
    RaiseKVTError(kErrDDLAlterFailed, u"Error altering teble: '%s'", {ddl_error_text()});
  }
}

void TKVTDDLAlterTable::ExecAlter(TKVTTable& Table) {
  // Column changes are made on the restructure copy of the definitions and take effect through
  // RestructureTable at the end. Renames, constraint drops and foreign-key additions go through
  // their own table calls and return before that step.
  TKVTAdvFieldDefs& fields = Table.RestructureFieldDefs();
  switch (AlterType) {
    case atAdd:
      for (const auto& column : SQLFieldDefs) {
        // Adding a column whose name already exists raises an error before anything is
        // restructured.
        if (fields.IndexOf(column->FieldName) >= 0)
          RaiseKVTError(kErrDDLAddFieldExists, u"Field by name '%s' already exists",
                        {column->FieldName});
        column->ApplyTo(*fields.AddFieldDef());
      }
      // Column-level UNIQUE options in ADD become unique indexes in the same restructure.
      AddUniqueIndexes(Table);
      break;
    case atDrop:
      for (const std::u16string& name : DropColumnNamesList) fields.DeleteFieldDef(name);
      break;
    case atModify:
      for (const auto& column : SQLFieldDefs) {
        TKVTAdvFieldDef* def = fields.Find(column->FieldName);
        if (def == nullptr)
          RaiseKVTError(kErrDDLModifyFieldMissing, u"Field '%s' not found",
                        {TableName + u"." + column->FieldName});
        // Only the properties flagged in the parsed column change, and the rest of the existing
        // definition stays as it was.
        column->ApplyTo(*def);
      }
      break;
    case atRenameColumn:
      // The parser stores exactly one old/new pair, and only the first is used here.
      Table.RenameField(RenameColumnOldNamesList.front(), RenameColumnNewNamesList.front());
      return;
    case atRenameTable:
      Table.RenameTable(NewTableName);
      return;
    case atDropConstraint:
      Table.DeleteConstraint(DropConstraintName, DropConstraintCascade);
      return;
    case atAddConstraintPrimaryKey:
      AddPrimaryIndex(Table);
      break;
    case atAddConstraintForeignKey:
      if (FForeignKeyDefs)
        for (std::int32_t i = 0; i < FForeignKeyDefs->Count(); ++i)
          Table.AddForeignKey(*FForeignKeyDefs->Items(i));
      return;
    default:
      RaiseKVTError(kErrDDLNotImplemented, u"Not implemented yet");
  }
  std::u16string log;
  // A failed restructure raises an error whose message carries the log that RestructureTable
  // filled.
  if (!Table.RestructureTable(log))
    RaiseKVTError(kErrDDLRestructureFailed, u"Restructure table error: '%s'", {log});
}

std::unique_ptr<TKVTSQLCommand> TKVTDDLAlterTable::CreateCopy() const {
  return std::make_unique<TKVTDDLAlterTable>(nullptr, FDatabaseParams, LStoredFunction);
}

std::unique_ptr<TKVTSQLCommand> TKVTDDLRenameTable::CreateCopy() const {
  return std::make_unique<TKVTDDLRenameTable>(nullptr, FDatabaseParams, LStoredFunction);
}

void TKVTDDLAlterTable::Assign(const TKVTSQLCommand* Source) {
  TKVTDDLTableManipulation::Assign(Source);
  // Source must be a TKVTDDLAlterTable, since the static_cast does not check it. The lists are
  // copied by value.
  const auto& s = static_cast<const TKVTDDLAlterTable&>(*Source);
  AlterType = s.AlterType;
  DropColumnNamesList = s.DropColumnNamesList;
  RenameColumnOldNamesList = s.RenameColumnOldNamesList;
  RenameColumnNewNamesList = s.RenameColumnNewNamesList;
  NewTableName = s.NewTableName;
  NewDatabaseName = s.NewDatabaseName;
  NewInMemory = s.NewInMemory;
  DropConstraintName = s.DropConstraintName;
  DropConstraintCascade = s.DropConstraintCascade;
  FModifyComment = s.FModifyComment;
}

}  // namespace kvt

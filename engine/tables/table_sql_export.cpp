// table_sql_export: the SQL script of one table (table_sql_export.h).
//
// Layout of the statements (CRLF a carriage return and a line feed, TAB a
// tab, N the statement name: the table name, "MEMORY <name>" for an
// in-memory table, the view name for a view; names in brackets on request):
//   DROP TABLE|VIEW N CASCADE;CRLF
//   CREATE TABLE N (CRLF TAB field ,CRLF TAB field ... [,CRLF PRIMARY KEY
//     name (cols)] CRLF) [COMMENT '...'];CRLF
//   DROP INDEX IF EXISTS N.name;CRLF
//   CREATE [UNIQUE ]INDEX name ON N (CRLF TAB col[ DESC][ NOCASE] ,CRLF ...
//     CRLF);CRLF
//   INSERT INTO N [(cols) ]VALUES (CRLF TAB value ,CRLF ... CRLF);CRLF
//   ALTER TABLE N ADD FOREIGN KEY name (cols) REFERENCES table [MATCH FULL |
//     MATCH PARTIAL ][ON DELETE action][ ON UPDATE action];
// A statement that opens a text after another is preceded by CRLF.
// The output grows in place (amortised appends), never rebuilt.
#include "engine/tables/table_sql_export.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "engine/crypto/KVTCompression.h"
#include "engine/expressions/sql_type_names.h"
#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/blob_text.h"
#include "engine/foundation/date_time.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/string_helpers.h"
#include "engine/schema/KVTViewDefs.h"
#include "engine/tables/KVTLocalCursor.h"
#include "engine/tables/KVTTableData.h"

namespace kvt {

namespace {

// Every statement ends with this pair, and open_statement puts it in front of a statement when the
// text already holds one.
constexpr std::u16string_view kCRLF = u"\r\n";

// Keywords come from the engine's reserved-word table rather than literals, so the script spells
// them the way the engine's own lexer does.
std::u16string_view kw(TReservedWord Word) { return GetReservedWordText(Word); }

// Each char becomes one char16_t, so this is used only for digit strings and the ASCII names
// returned by the compression and type-name lookups.
void append_ascii(std::u16string& Out, std::string_view Text) {
  Out.append(Text.begin(), Text.end());
}

// to_chars with no format writes plain decimal, whatever the locale. 24 chars is enough for
// INT64_MIN, which takes 20. For example, -42 gives "-42".
void append_int(std::u16string& Out, std::int64_t Value) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, Value);
  append_ascii(Out, std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

// to_chars with no format or precision gives the shortest text that parses back to the same value,
// always with "." as the separator. For example, 1.5 gives "1.5" and 1e300 gives "1e+300".
template <class Float>
void append_float(std::u16string& Out, Float Value) {
  // Shortest digits that read back exactly, always with ".".
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, Value);
  append_ascii(Out, std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

// Only the apostrophe is doubled, and every other code unit is copied as it is. For example,
// O'Brien becomes 'O''Brien'.
void append_quoted(std::u16string& Out, std::u16string_view Text) {
  Out.push_back(u'\'');
  for (const char16_t c : Text) {
    if (c == u'\'') Out.push_back(u'\'');
    Out.push_back(c);
  }
  Out.push_back(u'\'');
}

// TODATE('M/D/YYYY H:N:S:Z','M/D/YYYY H24:N:S:Z') of a day number and the
// milliseconds of the day.
void append_todate(std::u16string& Out, std::int32_t Day, std::int32_t Ms) {
  const CalendarDate d = decode_kvt_date(Day);
  // A negative time of day is written as midnight rather than as negative fields.
  if (Ms < 0) Ms = 0;
  Out.append(kw(rwTODATE));
  Out.append(u"('");
  append_int(Out, d.month);
  Out.push_back(u'/');
  append_int(Out, d.day);
  Out.push_back(u'/');
  append_int(Out, d.year);
  Out.push_back(u' ');
  // Example: Ms 45296789 gives 45296789/3600000=12, 754%60=34, 45296%60=56 and 789, so the text is
  // "12:34:56:789". None of the fields is zero-padded.
  append_int(Out, Ms / 3600000);
  Out.push_back(u':');
  append_int(Out, Ms / 60000 % 60);
  Out.push_back(u':');
  append_int(Out, Ms / 1000 % 60);
  Out.push_back(u':');
  append_int(Out, Ms % 1000);
  // The second argument tells TODATE how to parse the first one, with H24 marking the hour as
  // 24-hour.
  Out.append(u"','M/D/YYYY H24:N:S:Z')");
}

// The bytes go out as Base64 text, and MIME64 names that encoding for TOBLOB.
void append_toblob(std::u16string& Out, const void* Bytes, std::int64_t Size) {
  Out.append(kw(rwTOBLOB));
  Out.append(u" ('");
  Out.append(BufferToBase64Text(Bytes, Size));
  Out.append(u"',");
  Out.append(kw(rwMIME64));
  Out.push_back(u')');
}

void append_literal(std::u16string& Out, const TKVTVariant& V) {
  // The null test comes before the type switch, so a null of any type is written as NULL.
  if (V.IsNull()) {
    Out.append(kw(rwNULL));
    return;
  }
  const TKVTBaseFieldType t = V.DataType();
  switch (t) {
    case bftDate:
      append_todate(Out, V.AsKVTDate(), 0);
      return;
    case bftTime:
      // A time with no date is paired with the day kKVTDateDelta, which the header gives as
      // 12/30/1899.
      append_todate(Out, kKVTDateDelta, V.AsKVTTime());
      return;
    case bftDateTime: {
      const TKVTDateTime dt = V.AsKVTDateTime();
      append_todate(Out, dt.Date, dt.Time);
      return;
    }
    case bftSingle:
      append_float(Out, V.AsSingle());
      return;
    case bftDouble:
    // Currency has no form of its own and is written through its double value.
    case bftCurrency:
      append_float(Out, V.AsDouble());
      return;
    case bftExtended:
      append_float(Out, V.AsExtended());
      return;
    case bftLogical:
      Out.append(kw(V.AsBoolean() ? rwTRUE : rwFALSE));
      return;
    // All BLOB-like types, text memos included, are written from their raw bytes as TOBLOB, never
    // as quoted text.
    case bftBlob:
    case bftClob:
    case bftWideClob:
    case bftBytes:
    case bftVarBytes:
      append_toblob(Out, V.PData(), V.DataSize());
      return;
    default:
      break;
  }
  // Integer types fall through the switch to here. String types are quoted. Any other type is
  // appended as its wide-string form, with no quotes.
  if (IsIntegerBaseFieldType(t) || t == bftSignedInt64) {
    append_int(Out, V.AsInt64());
  } else if (V.IsStringDataType()) {
    append_quoted(Out, V.AsWideString());
  } else {
    Out.append(V.AsWideString());
  }
}

// Brackets are added only when requested. For example, Orders becomes [Orders].
std::u16string bracketed_name(std::u16string_view Name, bool Brackets) {
  if (!Brackets) return std::u16string(Name);
  std::u16string s(u"[");
  s.append(Name);
  s.push_back(u']');
  return s;
}

// "CREATE VIEW N [(columns) ]AS CRLF select CRLF[WITH CHECK OPTION]"; the
// comment and the end follow as for a table.
void append_create_view(std::u16string& Out, std::u16string_view Name,
                        std::u16string_view Columns, std::u16string_view Select,
                        bool CheckOption) {
  // A non-empty column list sits between the name and AS, and the select text stands on its own
  // line between two CRLFs.
  Out.append(kw(rwCREATE)).append(u" ").append(kw(rwVIEW)).append(u" ").append(Name);
  Out.append(u" ");
  if (!Columns.empty()) Out.append(u"(").append(Columns).append(u") ");
  Out.append(kw(rwAS)).append(kCRLF).append(Select).append(kCRLF);
  if (CheckOption) {
    Out.append(kw(rwWITH)).append(u" ").append(kw(rwCHECK)).append(u" ").append(kw(rwOPTION));
  }
}

void append_comment_and_end(std::u16string& Out, std::u16string_view Comment) {
  // The COMMENT clause comes before the closing semicolon. An empty comment leaves the clause out.
  if (!Comment.empty()) {
    Out.append(u" ").append(kw(rwCOMMENT)).append(u" ");
    append_quoted(Out, Comment);
  }
  Out.append(u";").append(kCRLF);
}

void append_drop_object(std::u16string& Out, TReservedWord Kind, std::u16string_view Name) {
  Out.append(kw(rwDROP)).append(u" ").append(kw(Kind)).append(u" ");
  // The DROP statement always ends with its own CRLF, so the CREATE statement follows it directly.
  Out.append(Name).append(u" ").append(kw(rwCASCADE)).append(u";").append(kCRLF);
}

// ScriptWriter holds references to the caller's cursor and options, so it must not outlive them.
// It builds the statement name once, and every statement it writes uses that name.
class ScriptWriter {
 public:
  ScriptWriter(TKVTLocalCursor& Cursor, const TKVTSQLExportOptions& Options)
      : c_(Cursor), o_(Options) {
    statement_name_ = c_.FIsView ? name(c_.FViewName) : name(c_.FTableName);
    if (!c_.FIsView && c_.FInMemory) {
      // The MEMORY prefix goes outside any brackets. For example, an in-memory table T with
      // brackets gives "MEMORY [T]".
      statement_name_ = std::u16string(kw(rwMEMORY)) + u" " + statement_name_;
    }
  }

  // The order is structure, then indexes, then data. Foreign keys go to their own text so that a
  // caller can append them after every table exists.
  void Run(std::u16string& Result, std::u16string& ForeignKeys) {
    if (o_.ExportStructure) {
      if (o_.AddDropTableCommand) drop_table(Result);
      create_table(Result, ForeignKeys);
    }
    if (o_.ExportIndexes && !c_.FIsView) {
      TKVTIndexDefs& indexes = c_.GetIndexDefs();
      for (std::int32_t i = 0; i < indexes.Count(); ++i) {
        const TKVTIndexDef& ix = *indexes.GetIndexDef(i);
        // The primary index is skipped here because create_table writes it as the PRIMARY KEY
        // clause.
        if (ix.Primary()) continue;
        if (o_.AddDropIndexCommand) drop_index(Result, ix);
        create_index(Result, ix);
      }
    }
    if (o_.ExportData && !c_.FIsView) data(Result);
  }

 private:
  std::u16string name(std::u16string_view Name) const {
    return bracketed_name(Name, o_.UseBracketsForNames);
  }

  static void open_statement(std::u16string& Text, std::u16string_view Statement) {
    // A CRLF goes in only between statements, so an empty text never starts with a blank line.
    if (!Text.empty()) Text.append(kCRLF);
    Text.append(Statement);
  }

  void drop_table(std::u16string& Out) const {
    append_drop_object(Out, c_.FIsView ? rwVIEW : rwTABLE, statement_name_);
  }

  // Sep and Lead let one loop serve two layouts. The PRIMARY KEY clause uses ", " with no lead,
  // and CREATE INDEX uses ",CRLF" with a tab before each column.
  void index_columns(std::u16string& Out, const TKVTIndexDef& Index, std::u16string_view Sep,
                     std::u16string_view Lead) const {
    for (std::int32_t k = 0; k < Index.ColumnCount(); ++k) {
      const TKVTIndexColumn& col = Index.GetIndexColumn(k);
      if (k > 0) Out.append(Sep);
      Out.append(Lead).append(name(col.FFieldName));
      if (col.Descending()) Out.append(u" ").append(kw(rwDESC));
      if (col.CaseInsensitive()) Out.append(u" ").append(kw(rwNOCASE));
    }
  }

  void create_table(std::u16string& Result, std::u16string& ForeignKeys) {
    // The statement is built in a separate string so that open_statement can put its separating
    // CRLF before the whole statement.
    std::u16string s;
    if (c_.FIsView) {
      append_create_view(s, statement_name_, c_.FViewColumns, c_.FViewSelect,
                         c_.FIsViewWithCheckOption);
    } else {
      s.append(kw(rwCREATE)).append(u" ").append(kw(rwTABLE)).append(u" ").append(statement_name_).append(u" (").append(kCRLF);
      for (std::int32_t i = 0; i < c_.FFieldDefs.Count(); ++i) {
        if (i > 0) s.append(u",").append(kCRLF);
        s.push_back(u'\t');
        field_definition(s, *c_.FFieldDefs.GetDef(i));
      }
      TKVTIndexDefs& indexes = c_.GetIndexDefs();
      for (std::int32_t i = 0; i < indexes.Count(); ++i) {
        const TKVTIndexDef& ix = *indexes.GetIndexDef(i);
        if (!ix.Primary()) continue;
        s.append(u",").append(kCRLF).append(kw(rwPRIMARY)).append(u" ").append(kw(rwKEY));
        s.append(u" ").append(name(ix.Name())).append(u" (");
        index_columns(s, ix, u", ", {});
        s.append(u")");
      }
      // The closing parenthesis goes on its own line after the last field or the PRIMARY KEY
      // clause.
      s.append(kCRLF).append(u")");
    }
    append_comment_and_end(s, c_.FComment);
    open_statement(Result, s);
    // Foreign keys are written only when the structure is exported, since this runs only from
    // create_table.
    if (o_.ExportForeignKeys && !c_.FIsView) foreign_keys(ForeignKeys);
  }

  static void append_action(std::u16string& Out, TKVTConstraintForeignKeyAction Action) {
    switch (Action) {
      case cfkaCascade: Out.append(kw(rwCASCADE)); break;
      case cfkaSetNull: Out.append(kw(rwSET)).append(u" ").append(kw(rwNULL)); break;
      case cfkaSetDefault: Out.append(kw(rwSET)).append(u" ").append(kw(rwDEFAULT)); break;
      case cfkaNoAction: Out.append(kw(rwNO)).append(u" ").append(kw(rwACTION)); break;
      default: break;
    }
  }

  void foreign_keys(std::u16string& ForeignKeys) const {
    for (std::int32_t i = 0; i < c_.FConstraintDefs.Count(); ++i) {
      // The dynamic_cast drops other constraint kinds, and the ctFK test also filters on the
      // reported type.
      const auto* fk = dynamic_cast<const TKVTConstraintDefForeignKey*>(c_.FConstraintDefs.GetDef(i));
      if (fk == nullptr || fk->ConstraintType() != ctFK) continue;
      std::u16string s;
      s.append(kw(rwALTER)).append(u" ").append(kw(rwTABLE)).append(u" ").append(statement_name_);
      s.append(u" ").append(kw(rwADD)).append(u" ").append(kw(rwFOREIGN)).append(u" ");
      s.append(kw(rwKEY)).append(u" ").append(name(fk->Name())).append(u" (");
      for (std::size_t k = 0; k < fk->Columns.size(); ++k) {
        if (k > 0) s.append(u", ");
        s.append(name(fk->Columns[k].ColumnName));
      }
      s.append(u") ").append(kw(rwREFERENCES)).append(u" ");
      s.append(name(fk->FReferencedTableName)).append(u" ");
      // Only FULL and PARTIAL produce a MATCH clause. Any other match type writes nothing here.
      if (fk->FMatchType == cfkmtFull || fk->FMatchType == cfkmtPartial) {
        s.append(kw(rwMATCH)).append(u" ");
        s.append(kw(fk->FMatchType == cfkmtFull ? rwFULL : rwPARTIAL)).append(u" ");
      }
      // A default action leaves its ON clause out entirely. ON DELETE needs no leading space
      // because the text before it already ends with one.
      if (fk->FDeleteAction != cfkaDefault) {
        s.append(kw(rwON)).append(u" ").append(kw(rwDELETE)).append(u" ");
        append_action(s, fk->FDeleteAction);
      }
      if (fk->FUpdateAction != cfkaDefault) {
        s.append(u" ").append(kw(rwON)).append(u" ").append(kw(rwUPDATE)).append(u" ");
        append_action(s, fk->FUpdateAction);
      }
      s.append(u";");
      open_statement(ForeignKeys, s);
    }
  }

  // The type name is ASCII from the type-name table, widened one char at a time.
  static std::u16string type_name(TKVTAdvancedFieldType Type) {
    const std::string_view n = AdvancedFieldTypeToSQLTypeName(Type);
    return std::u16string(n.begin(), n.end());
  }

  void field_definition(std::u16string& s, const TKVTFieldDef& f) const {
    s.append(name(f.Name()));
    // For an auto-increment field, the AUTOINC clause, which itself names the stored type, takes
    // the place of the plain type.
    if (f.IsAutoInc()) {
      s.append(u" ");
      autoinc_clause(s, f);
    } else {
      s.append(u" ").append(type_name(f.FAdvancedFieldType));
      // Only string and bytes types carry a size in parentheses. For example, a 40-character
      // string gives "(40)".
      if (IsStringAdvancedFieldType(f.FAdvancedFieldType) ||
          IsBytesAdvancedFieldType(f.FAdvancedFieldType)) {
        s.append(u" (");
        append_int(s, f.FFieldSize);
        s.append(u")");
      }
    }
    if (IsBlobAdvancedFieldType(f.FAdvancedFieldType)) {
      s.append(u" ");
      blob_clause(s, f);
    }
    if (!f.FDefaultValue.IsNull()) {
      s.append(u" ").append(kw(rwDEFAULT)).append(u" ");
      append_literal(s, f.FDefaultValue);
    }
    // Constraints are matched to this field by comparing upper-cased names, so case differences do
    // not matter. NOT NULL and the MINVALUE/MAXVALUE limits of a CHECK constraint are appended in
    // the order the constraints are stored.
    const std::u16string upper = WideUpperCaseText(f.Name());
    for (std::int32_t i = 0; i < c_.FConstraintDefs.Count(); ++i) {
      const TKVTConstraintDef* def = c_.FConstraintDefs.GetDef(i);
      if (const auto* nn = dynamic_cast<const TKVTConstraintDefNotNull*>(def)) {
        if (WideUpperCaseText(nn->FColumnName) != upper) continue;
        s.append(u" ").append(kw(rwNOT)).append(u" ").append(kw(rwNULL));
      } else if (const auto* ck = dynamic_cast<const TKVTConstraintDefCheck*>(def)) {
        if (WideUpperCaseText(ck->FColumnName) != upper) continue;
        if (!ck->FMinValue.IsNull()) {
          s.append(u" ").append(kw(rwMINVALUE)).append(u" ");
          append_literal(s, ck->FMinValue);
        }
        if (!ck->FMaxValue.IsNull()) {
          s.append(u" ").append(kw(rwMAXVALUE)).append(u" ");
          append_literal(s, ck->FMaxValue);
        }
      }
    }
  }

  static void autoinc_clause(std::u16string& s, const TKVTFieldDef& f) {
    s.append(u" ").append(type_name(aftAutoInc)).append(u" (");
    s.append(type_name(f.FAdvancedFieldType)).append(u" ").append(kw(rwINITIALVALUE)).append(u" ");
    append_int(s, f.FAutoincInitialValue);
    s.append(u" ").append(kw(rwINCREMENT)).append(u" ");
    append_int(s, f.FAutoincIncrement);
    s.append(u" ");
    // A minimum of 0 is written as NOMINVALUE and a maximum of INT64_MAX as NOMAXVALUE. Any other
    // value is written as a number.
    if (f.FAutoincMinValue == 0) {
      s.append(kw(rwNOMINVALUE));
    } else {
      s.append(kw(rwMINVALUE)).append(u" ");
      append_int(s, f.FAutoincMinValue);
    }
    s.append(u" ");
    if (f.FAutoincMaxValue == INT64_MAX) {
      s.append(kw(rwNOMAXVALUE));
    } else {
      s.append(kw(rwMAXVALUE)).append(u" ");
      append_int(s, f.FAutoincMaxValue);
    }
    // Any non-zero FAutoincCycled counts as cycled.
    s.append(u" ").append(kw(f.FAutoincCycled != 0 ? rwCYCLED : rwNOCYCLED)).append(u")");
  }

  // The caller supplies the leading space, and this writes the block size, the algorithm by name,
  // and the compression mode as a number.
  static void blob_clause(std::u16string& s, const TKVTFieldDef& f) {
    s.append(kw(rwBLOBBLOCKSIZE)).append(u" ");
    append_int(s, f.FBLOBBlockSize);
    s.append(u" ").append(kw(rwBLOBCOMPRESSIONALGORITHM)).append(u" ");
    append_ascii(s, CompressionAlgorithmToStr(f.FBLOBCompressionAlgorithm));
    s.append(u" ").append(kw(rwBLOBCOMPRESSIONMODE)).append(u" ");
    append_int(s, f.FBLOBCompressionMode);
  }

  void drop_index(std::u16string& Out, const TKVTIndexDef& Index) const {
    Out.append(kw(rwDROP)).append(u" ").append(kw(rwINDEX)).append(u" ").append(kw(rwIF));
    // The index name is qualified by the table's statement name with a "." in between.
    Out.append(u" ").append(kw(rwEXISTS)).append(u" ").append(statement_name_).append(u".");
    Out.append(name(Index.Name())).append(u";").append(kCRLF);
  }

  void create_index(std::u16string& Out, const TKVTIndexDef& Index) const {
    Out.append(kw(rwCREATE)).append(u" ");
    if (Index.Unique()) Out.append(kw(rwUNIQUE)).append(u" ");
    Out.append(kw(rwINDEX)).append(u" ").append(name(Index.Name())).append(u" ");
    Out.append(kw(rwON)).append(u" ").append(statement_name_).append(u" (").append(kCRLF);
    index_columns(Out, Index, u",\r\n", u"\t");
    // Unlike the DROP form, CREATE INDEX puts each column on its own tab-indented line.
    Out.append(kCRLF).append(u");").append(kCRLF);
  }

  // --- data ---

  bool is_blob(std::int32_t Field) const {
    // Field is a position in the cursor's field definitions, not a field number.
    return IsBlobAdvancedFieldType(c_.FFieldDefs.GetDef(Field)->FAdvancedFieldType);
  }

  // The statement head up to and including "VALUES (" CRLF, the same for
  // every record.
  std::u16string insert_head() const {
    std::u16string h;
    h.append(kw(rwINSERT)).append(u" ").append(kw(rwINTO)).append(u" ").append(statement_name_);
    h.append(u" ");
    // The column list is written only when BLOB fields are left out and at least one exists.
    // Otherwise the values rely on the positional order of all fields.
    if (!o_.ExportBLOBFields) {
      std::u16string cols;
      bool any_blob = false;
      for (std::int32_t i = 0; i < c_.FFieldDefs.Count(); ++i) {
        if (is_blob(i)) {
          any_blob = true;
          continue;
        }
        if (!cols.empty()) cols.append(u", ");
        cols.append(name(c_.FFieldDefs.GetDef(i)->Name()));
      }
      if (any_blob) h.append(u"(").append(cols).append(u") ");
    }
    h.append(kw(rwVALUES)).append(u" (").append(kCRLF);
    return h;
  }

  void blob_value(std::u16string& Out, std::int32_t Field) {
    // The table data's read stream, owned here and freed after reading:
    // the cursor's own stream list is left alone.
    std::unique_ptr<TKVTStream> stream(
        c_.FTableData->InternalCreateBlobStream(c_, false, Field, bomRead));
    // A BLOB of size 0 or less is written as NULL, not as an empty TOBLOB.
    const std::int64_t size = stream->GetSize();
    if (size <= 0) {
      Out.append(kw(rwNULL));
      return;
    }
    EngineBuffer bytes = make_engine_buffer(size);
    stream->Seek(0, soBeginning);
    std::int64_t done = 0;
    // The stream is read in a loop because Read may return fewer bytes than asked. A read of 0 or
    // less stops the loop, and only the bytes counted in done are written.
    while (done < size) {
      const std::int64_t n = stream->Read(bytes.get() + done, size - done);
      if (n <= 0) break;
      done += n;
    }
    // The stream is freed before the text is built, so it is not held open longer than needed.
    stream.reset();
    append_toblob(Out, bytes.get(), done);
  }

  // Value is one variant reused for every field and record, which avoids a new variant per value.
  void insert(std::u16string& Out, const std::u16string& Head, TKVTVariant& Value) {
    Out.append(Head);
    bool first = true;
    for (std::int32_t i = 0; i < c_.FFieldDefs.Count(); ++i) {
      const bool blob = is_blob(i);
      // Skipping here must agree with insert_head's column list, or the values would not match the
      // columns.
      if (blob && !o_.ExportBLOBFields) continue;
      if (!first) Out.append(u",").append(kCRLF);
      first = false;
      Out.push_back(u'\t');
      if (blob) {
        blob_value(Out, i);
      } else {
        c_.GetFieldValue(Value, i, true, false);
        append_literal(Out, Value);
      }
    }
    Out.append(kCRLF).append(u");").append(kCRLF);
  }

  void data(std::u16string& Result) {
    // Without table data there are no records or BLOB streams to read, so the call raises before
    // touching the cursor.
    if (c_.FTableData == nullptr) RaiseNilPointer(kErrCursorNotOpen);
    // Position, buffer and BLOB streams come back on every way out.
    struct Restore {
      TKVTLocalCursor& c;
      EngineBuffer position;
      std::byte* buffer;
      ~Restore() {
        c.RestorePosition(position);
        c.FCurrentRecordBuffer = buffer;
      }
    } restore{c_, c_.SavePosition(), c_.FCurrentRecordBuffer};
    // A zeroed buffer of the cursor's record size is used for the scan, so the caller's current
    // record buffer is never overwritten.
    EngineBuffer fresh = c_.AllocateRecordBuffer();
    std::memset(fresh.get(), 0, static_cast<std::size_t>(c_.FRecordBufferSize));
    c_.FCurrentRecordBuffer = fresh.get();
    TKVTVariant value;
    // Cached BLOB streams are cleared first, so BLOB reads during the scan do not reuse streams
    // from the caller's record.
    c_.ClearBLOBStreams(false);
    const std::u16string head = insert_head();
    // The scan starts before the first record and advances with grmNext until the cursor reports
    // anything other than grrOK.
    c_.InternalFirst();
    while (c_.GetRecordBuffer(grmNext) == grrOK) {
      ProcessMessagesPeriodically();
      insert(Result, head, value);
    }
  }

  // The fields are borrowed, not owned, and statement_name_ is fixed at construction.
  TKVTLocalCursor& c_;
  const TKVTSQLExportOptions& o_;
  std::u16string statement_name_;
};

}  // namespace

// SQLLiteralText gives the same literal text the script writes for defaults, CHECK limits and data
// values.
std::u16string SQLLiteralText(const TKVTVariant& Value) {
  std::u16string s;
  append_literal(s, Value);
  return s;
}

void ExportTableStatements(TKVTLocalCursor& Cursor, const TKVTSQLExportOptions& Options,
                           std::u16string& Result, std::u16string& ForeignKeys) {
  // A temporary writer is built for each call, so no state carries over between exports.
  ScriptWriter(Cursor, Options).Run(Result, ForeignKeys);
}

void ExportViewStatements(const TKVTViewDef& View, const TKVTSQLExportOptions& Options,
                          std::u16string& Result) {
  // Without ExportStructure, nothing at all is written for a view.
  if (!Options.ExportStructure) return;
  const bool brackets = Options.UseBracketsForNames;
  const std::u16string name = bracketed_name(View.Name(), brackets);
  if (Options.AddDropTableCommand) append_drop_object(Result, rwVIEW, name);
  std::u16string columns;
  for (std::int32_t i = 0; i < View.FColumnNames.Count(); ++i) {
    if (i > 0) columns.append(u", ");
    // Each column name is bracketed on its own, then joined with ", ".
    columns.append(bracketed_name(View.FColumnNames.GetString(i), brackets));
  }
  std::u16string s;
  append_create_view(s, name, columns, View.FSelectStatement, View.FWithCheckOption);
  append_comment_and_end(s, View.FComment);
  // This repeats open_statement's rule: a CRLF only when Result already holds text.
  if (!Result.empty()) Result.append(kCRLF);
  Result.append(s);
}

}  // namespace kvt

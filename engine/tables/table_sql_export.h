#pragma once
// table_sql_export: writes a table open in a local cursor as an SQL script
// of the engine's dialect: DROP, CREATE TABLE with its columns, constraints
// and comment, the indexes, one INSERT per visible record, and the foreign
// keys as ALTER TABLE statements kept apart so that a database script can
// add them once every table exists. TKVTLocalCursor::ExportTableToSQL and
// the local session's ExportDatabaseToSQL share it.
//
// Literal forms (read back by the engine's lexer and expressions):
//   NULL                     NULL
//   text                     'O''Brien' (apostrophes doubled, anything else
//                            kept as it is, line breaks included)
//   integers                 decimal
//   floating point, currency "." and the shortest digits that read back as
//                            the same value, whatever the process's decimal
//                            separator ("1.5", "1e+300", "nan", "inf")
//   date, time, date-time    TODATE('M/D/YYYY H24:N:S:Z' form, no leading
//                            zeros; a time alone on 12/30/1899)
//   BLOB, memo, bytes        TOBLOB('<base64>',MIME64); an empty BLOB NULL
//   Boolean                  TRUE / FALSE
// Defaults and CHECK limits use the same forms as data values.
//
// Ownership: borrows the cursor; the script is returned or appended to the
// caller's texts. Thread safety: the cursor's thread.
#include <string>

namespace kvt {

class TKVTLocalCursor;
class TKVTVariant;
class TKVTViewDef;

struct TKVTSQLExportOptions {
  bool ExportStructure = true;
  bool AddDropTableCommand = false;
  bool ExportIndexes = true;
  bool AddDropIndexCommand = false;
  bool ExportData = true;
  bool ExportBLOBFields = true;
  bool UseBracketsForNames = false;
  bool ExportForeignKeys = true;
};

// Appends the statements of the cursor's table (or view) to Result and its
// foreign-key statements to ForeignKeys (each statement after a CR LF when
// the text is not empty). Data export reads the records visible through
// the cursor's filter and range from before the first record; the cursor's
// position, current record buffer and BLOB streams are as before
// afterwards, also when a read fails (the error passes on).
void ExportTableStatements(TKVTLocalCursor& Cursor, const TKVTSQLExportOptions& Options,
                           std::u16string& Result, std::u16string& ForeignKeys);

// Appends the statements of a stored view, written from its definition
// without running its query: with ExportStructure, the DROP VIEW (on
// request) and the CREATE VIEW with its column names, its select text as
// stored, the check option and the comment; never indexes, data or
// foreign keys.
void ExportViewStatements(const TKVTViewDef& View, const TKVTSQLExportOptions& Options,
                          std::u16string& Result);

// The literal of a scalar value as the script writes it (table above);
// BLOB-typed values give their TOBLOB form.
std::u16string SQLLiteralText(const TKVTVariant& Value);

}  // namespace kvt

/*
 * Parses and runs INSERT. Parse reads INTO, the table name, an optional column list, and then
 * either a VALUES list of expressions or an internal query. ExecSQL opens a table component of the
 * target and passes it to ExecValues, which appends one record between Insert and Post, or to
 * ExecSelect, which copies the query's rows through the record copier. The component outlives a
 * run only when the statement is kept for re-runs and the run succeeds; CloseTable ends it on
 * every other path. Parameter updates are forwarded to the internal query, and Assign rebuilds the
 * lists, the query and the parameter nodes from a source.
 */
#include "engine/sql/KVTSQLInsert.h"

#include <string>

#include "engine/components/KVTTable.h"
#include "engine/components/record_copier.h"
#include "engine/expressions/KVTExprNode.h"
#include "engine/expressions/sql_type_names.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTSQLParams.h"
#include "engine/schema/KVTCursor.h"
#include "engine/sql/KVTSQLUnion.h"
#include "engine/sql/data_change_internal.h"
#include "engine/sql/sql_field_assign.h"
#include "platform/core/utf.h"

namespace kvt {

TKVTSQLInsert::TKVTSQLInsert(TKVTLexer* Lexer, const TKVTSQLDatabaseParams& aDatabaseParams,
                             const void* aStoredFunction)
    : TKVTSQLCommand(Lexer, aDatabaseParams, aStoredFunction) {}

TKVTSQLInsert::~TKVTSQLInsert() { CloseTable(); }

// --- grammar ---------------------------------------------------------------------------

void TKVTSQLInsert::Parse() {
  // Parameter nodes are gathered anew on each parse, so nodes from an earlier parse are dropped
  // first.
  LParamExprNodes.clear();
  if (!GetCurrentToken()) RaiseKVTError(kErrInsertBlank, u"Blank SQL command");
  if (!GetNextToken()) RaiseUnexpectedEnd(kErrInsertEnd);
  if (!IsReservedWord(Token, rwINTO)) sql_dml::raise_expected(*this, kErrInsertInto, u"INTO");
  GetNextToken();
  ParseTableName();
  // The column list is optional; each pass reads one name and then either ")" or ",".
  if (Token.TokenType == tktLeftParenthesis) {
    for (;;) {
      if (!GetNextToken() || !kNameOrKeywordTokens.Has(Token.TokenType))
        RaiseTokenError(kErrInsertFieldName,
                        u"Field name expected, but '%s' found at line %d, column %d");
      FieldNames.Add(Token.Text);
      if (!GetNextToken() || !kRightParenOrCommaTokens.Has(Token.TokenType))
        RaiseTokenError(kErrInsertListSeparator,
                        u"')' or ',' symbol expected, but '%s' found at line %d, column %d");
      if (Token.TokenType == tktRightParenthesis) break;
    }
    if (!GetNextToken()) RaiseUnexpectedEnd(kErrInsertListEnd);
  }
  // When neither VALUES nor SELECT follows, FieldValues stays empty and ExecValues posts a record
  // with no field assigned.
  if (IsReservedWord(Token, rwVALUES)) {
    if (!GetNextToken() || Token.TokenType != tktLeftParenthesis)
      RaiseTokenError(kErrInsertValuesParen,
                      u"'(' symbol expected, but '%s' found at line %d, column %d");
    for (;;) {
      if (!GetNextToken()) RaiseUnexpectedEnd(kErrInsertValuesEnd);
      // An empty slot is added first and then filled with an expression built for this statement.
      FieldValues.AddCreated(nullptr, nullptr);
      FieldValues.SetItems(FieldValues.Count() - 1, sql_dml::new_expression(*this));
      TKVTExpression* e = FieldValues.Items(FieldValues.Count() - 1);
      // The item's first token is saved so that an empty item is reported at its start, not where
      // the expression parser stopped.
      const TToken first = Token;
      e->ParseForValueExpression(*LLex);
      if (e->IsEmpty()) {
        Token = first;
        RaiseTokenError(kErrInsertValueEmpty, u"Error parsing parameter '%s' at line %d, column %d");
      }
      e->ExtractAllParameterNodes(LParamExprNodes);
      // The expression parser leaves the lexer on the token after the item, which must be ")" or
      // ",".
      if (!GetCurrentToken()) RaiseUnexpectedEnd(kErrInsertValuesEnd);
      if (Token.TokenType == tktRightParenthesis) break;
      if (Token.TokenType != tktComma)
        RaiseTokenError(kErrInsertListSeparator,
                        u"')' or ',' symbol expected, but '%s' found at line %d, column %d");
    }
    // One row per statement: a second parenthesised list is refused rather
    // than left unread.
    if (GetNextToken() && Token.TokenType == tktComma)
      RaiseTokenError(kErrInsertSeveralRows, kMsgSQLUnexpectedToken);
    // This check applies only when a column list was given: "(a, b) VALUES (1)" fails with L1 = 2,
    // L2 = 1.
    if (FieldNames.Count() > 0 && FieldNames.Count() != FieldValues.Count())
      RaiseKVTError(kErrInsertListLengths, u"Error - different lists length. L1 = %d, L2 = %d",
                    {FieldNames.Count(), FieldValues.Count()});
  } else if (IsReservedWord(Token, rwSELECT)) {
    sql_dml::parse_internal_query(*this, InternalSelecter, false);
  }
}

// --- execution --------------------------------------------------------------------------

void TKVTSQLInsert::ExecSQL(bool /*IsRoot*/, bool /*RequestLive*/, bool& /*ReadOnly*/) {
  // The count is reset first, so a failed run reports zero or only what ExecSelect counted before
  // it failed.
  RowsAffected = 0;
  // A statement kept for re-runs keeps its table component open from one
  // successful run to the next, as a kept query keeps its tables: opening a
  // table costs more than appending a row. Any other run, and a failed one,
  // closes it at the end.
  const bool keep = KeptForRerun();
  // The component is reused only when the statement is kept and the component exists and is still
  // active; otherwise a fresh one is created.
  if (!keep || !FTable || !FTable->Active()) {
    CloseTable();
    FTable = CreateTableObject();
  }
  try {
    if (!FTable->Active()) FTable->Open();
    if (InternalSelecter) {
      ExecSelect(*FTable);
    } else {
      ExecValues(*FTable);
    }
  } catch (...) {
    CloseTable();
    throw;
  }
  if (!keep) CloseTable();
}

void TKVTSQLInsert::CloseTable() noexcept {
  if (!FTable) return;
  try {
    FTable->Close();
  } catch (...) {
    // Closing a table component after a failed run: the failure that ended
    // the run is the one reported.
  }
  // The component is freed even when Close threw.
  FTable.reset();
}

void TKVTSQLInsert::ExecSelect(TKVTTable& Table) {
  TKVTSQLUnion& query = *InternalSelecter;
  query.FReopen = FReopen;
  // The query keeps its result in a dataset so that GetResultDataset can read it after ExecSQL.
  query.FKeepResultInDataset = true;
  query.SetKeptForRerun(KeptForRerun());
  bool read_only = true;
  query.ExecSQL(true, false, read_only);
  TKVTDataSet* rows = query.GetResultDataset();
  if (rows == nullptr) RaiseNilPointer(kErrSubQueryNoResult);
  // The row count is the difference in record count: 100 records before and 3 rows copied gives
  // 103, so RowsAffected = 3.
  const std::int64_t before = Table.Handle()->GetRecordCount();
  TKVTCopyOptions options;
  options.ProgressOnSource = true;
  options.Operation = TKVTTableOperation::tbopCopy;
  // Fields are matched by position, and the column list is passed to the copier only when there is
  // one.
  options.ByName = false;
  options.FieldNames = FieldNames.Count() > 0 ? &FieldNames : nullptr;
  options.CancelRecordOnFieldError = true;
  std::u16string log;
  CopyDataSetRecords(*rows, Table, options, log);
  RowsAffected = Table.Handle()->GetRecordCount() - before;
  // RowsAffected is set before this error, so a failing statement still reports the rows that were
  // copied.
  if (!log.empty())
    RaiseKVTError(kErrInsertFromSelect,
                  u"Error - INSERT from SELECT failed, table name = %s, error log: %s",
                  {Table.TableName(), log});
}

void TKVTSQLInsert::ExecValues(TKVTTable& Table) {
  Table.Insert();
  try {
    // Values are matched by name only when the column list has the same length as the values;
    // Parse already refuses any other non-empty length.
    const bool by_name = FieldNames.Count() > 0 && FieldNames.Count() == FieldValues.Count();
    for (std::int32_t i = 0; i < FieldValues.Count(); ++i) {
      dbf::Field* field = nullptr;
      if (by_name) {
        field = &Table.FieldByName(FieldNames.GetStrings(i));
      } else if (i < Table.FieldCount()) {
        field = &Table.Fields(i);
      } else {
        RaiseKVTError(kErrInsertTooManyValues, u"Field #%d not found", {i + 1});
      }
      TKVTVariant* value = FieldValues.Items(i)->GetValue(true);
      if (value == nullptr) {
        // FieldNo is 1-based; a position outside the definitions gives an empty type name in the
        // message.
        const std::int32_t pos = field->FieldNo() - 1;
        const TKVTAdvFieldDefs& defs = Table.AdvFieldDefs();
        const std::string type =
            pos >= 0 && pos < defs.Count()
                ? std::string(AdvancedFieldTypeToSQLTypeName(defs.Items(pos).DataType))
                : std::string();
        RaiseKVTError(kErrInsertValueUndefined,
                      u"Parameter Value undefined (FieldName='%s', Type='%s')",
                      {field->FieldName(), utf8_to_utf16(type)});
      }
      AssignVariantToField(value, *field);
    }
    Table.Post();
  } catch (...) {
    // Cancel drops the half-filled record so the table is not left in insert state.
    Table.Cancel();
    throw;
  }
  RowsAffected = 1;
}

// --- parameters and copies -----------------------------------------------------------------

void TKVTSQLInsert::UpdateParams(const TKVTSQLParams& SQLParams) {
  TKVTSQLCommand::UpdateParams(SQLParams);
  if (InternalSelecter) InternalSelecter->UpdateParams(SQLParams);
}

void TKVTSQLInsert::UpdateExpressionParams() {
  sql_dml::update_expression_params(*this, FieldValues);
  if (InternalSelecter) {
    // The query shares this statement's local parameters before it rebinds its own expressions.
    InternalSelecter->LParams = LParams;
    InternalSelecter->UpdateExpressionParams();
  }
}

std::unique_ptr<TKVTSQLCommand> TKVTSQLInsert::CreateCopy() const {
  // The copy gets no lexer and no content; Assign fills it.
  return std::make_unique<TKVTSQLInsert>(nullptr, FDatabaseParams, LStoredFunction);
}

void TKVTSQLInsert::Assign(const TKVTSQLCommand* Source) {
  TKVTSQLCommand::Assign(Source);
  // Source must be a TKVTSQLInsert.
  const auto& src = static_cast<const TKVTSQLInsert&>(*Source);
  TableAlias = src.TableAlias;
  FieldNames.Clear();
  for (std::int32_t i = 0; i < src.FieldNames.Count(); ++i) FieldNames.Add(src.FieldNames.GetStrings(i));
  FieldValues.Assign(&src.FieldValues);
  // Parameter nodes are taken from the copied expressions, so they refer to this statement's
  // nodes, not the source's.
  LParamExprNodes.clear();
  for (std::int32_t i = 0; i < FieldValues.Count(); ++i)
    FieldValues.Items(i)->ExtractAllParameterNodes(LParamExprNodes);
  InternalSelecter.reset();
  // The old query and any open table are dropped before the source's query is copied.
  CloseTable();
  sql_dml::copy_internal_query(InternalSelecter, src.InternalSelecter);
}

}  // namespace kvt

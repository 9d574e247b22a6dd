/*
 * UPDATE is carried out by rewriting itself as a SELECT. Parse reads the table name and the SET
 * pairs, then replaces the command's tokens with a SELECT over that table followed by the unread
 * tail (the WHERE part). It parses that SELECT into InternalSelecter. ExecSQL runs the SELECT for
 * a live, write-locked result and stores the SET values into it, either all rows in one step or
 * row by row. FieldNames and FieldValues are parallel lists: item i of one belongs to item i of
 * the other. Parse must run before ExecSQL, and once a run has released the internal SELECT,
 * ExecSQL raises kErrSQLStatementUsedUp.
 */
#include "engine/sql/KVTSQLUpdate.h"

#include <optional>
#include <vector>

#include "engine/components/KVTTable.h"
#include "engine/components/framework/bookmark.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTSQLParams.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/string_helpers.h"
#include "engine/schema/KVTCursor.h"
#include "engine/sql/KVTRelationalAlgebra.h"
#include "engine/sql/KVTSQLSelect.h"
#include "engine/sql/data_change_internal.h"
#include "engine/sql/sql_field_assign.h"
#include "platform/core/utf.h"

namespace kvt {

namespace {

// These column types decide the update mode: Run keeps the one-step update for them only when the
// constant is NULL.
bool is_blob_column(TKVTAdvancedFieldType T) noexcept {
  return T == aftBlob || T == aftGraphic || T == aftMemo || T == aftFormattedMemo ||
         T == aftWideMemo;
}

// Builds a token for the rewrite. Its text is kept by the command through StoreText, so the view
// outlives the argument. It takes Place's line and column, so errors in the rewritten prefix point
// at the start of the statement.
TToken make_token(TSQLCommand& Command, TTokenType Type, TReservedWord Word,
                  std::u16string_view Text, const TToken& Place) {
  TToken t;
  t.TokenType = Type;
  t.ReservedWord = Word;
  t.Text = Command.StoreText(Text);
  t.LineNum = Place.LineNum;
  t.ColumnNum = Place.ColumnNum;
  return t;
}

}  // namespace

void RewriteCommandAsSelect(TKVTLexer& Lexer, std::int32_t From, bool IntoMemory,
                            const std::string& DatabaseName, bool DatabaseNamed,
                            std::u16string_view TableName, std::u16string_view TableAlias) {
  TSQLCommand& command = Lexer.CurrentCommand();
  const std::int32_t n = command.NumTokens();
  // A From past the end is clamped, so the tail is then empty and the rewrite is the prefix alone.
  if (From > n) From = n;
  // With no tokens at all, the position is taken from a default token.
  const TToken place = n > 0 ? command.Tokens.front() : TToken{};
  std::vector<TToken> tokens;
  tokens.push_back(make_token(command, tktReservedWord, rwSELECT, u"select", place));
  tokens.push_back(make_token(command, tktString, rwNone, u"*", place));
  tokens.push_back(make_token(command, tktReservedWord, rwFROM, u"from", place));
  if (IntoMemory) tokens.push_back(make_token(command, tktReservedWord, rwMEMORY, u"MEMORY", place));
  // The database named with the table stays in the rewrite, for disk
  // databases as well: the table of that database is the one changed.
  const bool memory_name = IntoMemory && !DatabaseName.empty() &&
                           WideUpperCaseText(utf8_to_utf16(DatabaseName)) != u"MEMORY";
  // For a memory table the database name is written unless it is itself MEMORY, compared
  // upper-cased. With DatabaseName "memory" the prefix is "select * from MEMORY t"; with "Sales"
  // it is "select * from MEMORY Sales . t". A disk table gets its database only when the UPDATE
  // named one with a dot.
  if (memory_name || (!IntoMemory && DatabaseNamed && !DatabaseName.empty())) {
    tokens.push_back(make_token(command, tktString, rwNone, utf8_to_utf16(DatabaseName), place));
    tokens.push_back(make_token(command, tktDot, rwNone, u".", place));
  }
  tokens.push_back(make_token(command, tktString, rwNone, TableName, place));
  if (!TableAlias.empty()) tokens.push_back(make_token(command, tktString, rwNone, TableAlias, place));
  // The tail starts at From, so everything before it (UPDATE, the table reference and the SET
  // list) is dropped.
  tokens.insert(tokens.end(), command.Tokens.begin() + From, command.Tokens.end());
  command.Tokens = std::move(tokens);
  // Keeps the lexer's token count in step with the new vector, whose length differs from the old
  // one.
  Lexer.SetNumTokensInCurrentCommand(static_cast<std::int32_t>(command.Tokens.size()));
}

TKVTSQLUpdate::TKVTSQLUpdate(TKVTLexer* Lexer, const TKVTSQLDatabaseParams& aDatabaseParams,
                             const void* aStoredFunction)
    : TKVTSQLCommand(Lexer, aDatabaseParams, aStoredFunction) {}

TKVTSQLUpdate::~TKVTSQLUpdate() = default;

// Empties both SET lists together, so their items stay paired.
void TKVTSQLUpdate::Clear() {
  FieldNames.Clear();
  FieldValues.Clear();
}

// --- grammar and rewrite -------------------------------------------------------------------

void TKVTSQLUpdate::Parse() {
  // Parameter nodes are collected afresh from each SET expression below, so a reparse does not
  // keep nodes from an earlier parse.
  LParamExprNodes.clear();
  if (!GetCurrentToken()) RaiseKVTError(kErrUpdateBlank, u"Blank SQL command");
  GetNextTokenExpected(kNameOrKeywordTokens, kErrUpdateTableName, kMsgSQLTableNameExpected);
  // The token positions before and after ParseTableName bound the table reference. A dot token
  // inside that range means a database was named, as in "db . t" but not in "t".
  const std::int32_t table_start = LLex->GetCurrentTokenNo();
  ParseTableName();
  bool database_named = false;
  for (std::int32_t i = table_start; i < LLex->GetCurrentTokenNo() &&
                                     i < LLex->CurrentCommand().NumTokens();
       ++i)
    database_named = database_named || LLex->CurrentCommand().Tokens[static_cast<std::size_t>(i)].TokenType == tktDot;
  // After ParseTableName the current token is whatever follows the table reference, and it must be
  // SET.
  if (!IsReservedWord(Token, rwSET)) sql_dml::raise_expected(*this, kErrUpdateSet, u"SET");
  for (;;) {
    if (!GetNextToken()) RaiseUnexpectedEnd(kErrUpdateEnd);
    // The column name is taken as written from the token's text. It is matched against the
    // result's fields only in Run.
    FieldNames.Add(Token.Text);
    if (!GetNextToken() || !IsTokenText(Token, u"="))
      sql_dml::raise_expected(*this, kErrUpdateEquals, u"=");
    if (!GetNextToken()) RaiseUnexpectedEnd(kErrUpdateEnd);
    // A slot is appended first and then filled with a new expression, so FieldValues.Count() - 1
    // is always the item just added.
    FieldValues.AddCreated(nullptr, nullptr);
    FieldValues.SetItems(FieldValues.Count() - 1, sql_dml::new_expression(*this));
    TKVTExpression* e = FieldValues.Items(FieldValues.Count() - 1);
    e->ParseForValueExpression(*LLex);
    e->ExtractAllParameterNodes(LParamExprNodes);
    // The list ends at the end of the command or at WHERE; anything else must be a comma before
    // the next pair. For example, "SET a = 1, b = 2 WHERE c > 0" runs the loop twice.
    if (!GetCurrentToken() || IsReservedWord(Token, rwWHERE)) break;
    if (Token.TokenType != tktComma) sql_dml::raise_expected(*this, kErrUpdateComma, u",");
  }
  // h is the position of WHERE, or where the lexer stands after the last expression. The rewrite
  // therefore keeps "WHERE ..." as the SELECT's tail: "UPDATE db.t SET a = 1 WHERE b > 2" becomes
  // "select * from db . t WHERE b > 2".
  const std::int32_t h = LLex->GetCurrentTokenNo();
  RewriteCommandAsSelect(*LLex, h, IntoMemory, DatabaseName, database_named, TableName,
                         TableAlias);
  // The internal SELECT is parsed from the rewritten command; its result is the set of rows to
  // change.
  sql_dml::parse_internal_query(*this, InternalSelecter, false, false);
}

// --- execution ---------------------------------------------------------------------------------

void TKVTSQLUpdate::ExecSQL(bool /*IsRoot*/, bool /*RequestLive*/, bool& /*ReadOnly*/) {
  // A null InternalSelecter means the statement was never parsed or a previous run already
  // released it.
  if (!InternalSelecter) RaiseNilPointer(kErrSQLStatementUsedUp);
  // Reset before the run, so the count reflects only this run's rows.
  RowsAffected = 0;
  // Run does the work. The second callback clears the SET lists and drops the internal SELECT;
  // run_then_release decides when that callback is called.
  sql_dml::run_then_release(*this, [this] { Run(); }, [this] {
    Clear();
    InternalSelecter.reset();
  });
}

void TKVTSQLUpdate::Run() {
  TKVTSQLSelect& select = *InternalSelecter;
  // The SELECT is told to lock its tables for writing and to keep its result as a dataset, so the
  // returned rows can be edited in place.
  select.FReopen = FReopen;
  select.FLockTablesInWriteMode = true;
  select.FKeepResultInDataset = true;
  select.SetKeptForRerun(KeptForRerun());
  bool read_only = false;
  // IsRoot and RequestLive are both passed as true. read_only comes back true when the result
  // could not be live.
  select.ExecSQL(true, true, read_only);
  sql::TKVTAO* root = select.GetRootAO();
  TKVTTable* result = root != nullptr ? root->ResultDataset() : nullptr;
  // A read-only result, no result, or one without a cursor handle cannot be written back. The
  // statement then stops with 12431 before changing anything.
  if (read_only || result == nullptr || result->Handle() == nullptr)
    RaiseKVTError(kErrUpdateReadOnly,
                  u"Error in SQL %s statement. Read-only dataset returned, TableName = %s",
                  {u"UPDATE", TableName});
  TKVTTable& table = *result;
  // The one-step update is possible only when the table has no before- or after-update record
  // handlers, and the loop below may still turn it off.
  bool bulk = !table.IsBeforeUpdateRecordAssigned() && !table.IsAfterUpdateRecordAssigned();
  for (std::int32_t i = 0; i < FieldValues.Count(); ++i) {
    TKVTExpression& e = *FieldValues.Items(i);
    // Expressions with correlated sub-queries read the current row through the operator tree; the
    // others read the result's cursor directly.
    if (e.CorrelatedSubQueriesExists()) {
      e.AssignAO(root);
    } else {
      e.AssignCursor(table.Handle());
    }
    // Once bulk is off, the remaining items only get their bindings; field lookups and checks are
    // skipped.
    if (!bulk) continue;
    // A value that depends on the row rules out the one-step update.
    if (!e.IsConst()) {
      bulk = false;
      continue;
    }
    const std::u16string name = FieldNames.GetStrings(i);
    const TKVTAdvFieldDefs& defs = table.AdvFieldDefs();
    const TKVTAdvFieldDef* def = nullptr;
    // Names are compared after upper-casing both, so "Price" matches a column PRICE.
    for (std::int32_t k = 0; k < defs.Count() && def == nullptr; ++k)
      if (WideUpperCaseText(defs.Items(k).Name) == WideUpperCaseText(name)) def = &defs.Items(k);
    if (def == nullptr)
      RaiseKVTError(kErrUpdateFieldNotFound, u"Cannot find field %s in table %s",
                    {name, TableName});
    // Only NULL can be set in one step on a blob-like column; any other constant there falls back
    // to row by row.
    if (is_blob_column(def->DataType) && !e.IsNullConst()) bulk = false;
  }

  if (bulk) {
    std::vector<std::unique_ptr<TKVTVariant>> values;
    std::vector<const TKVTVariant*> pointers;
    for (std::int32_t i = 0; i < FieldValues.Count(); ++i) {
      auto v = std::make_unique<TKVTVariant>();
      // Each constant is evaluated once here. If GetValue returns no value object,
      // kErrSQLAssignValueIsNull is raised.
      TKVTVariant* computed = FieldValues.Items(i)->GetValue(true);
      if (computed == nullptr) RaiseKVTError(kErrSQLAssignValueIsNull, u"Value is Null");
      // Each value is copied into an owned variant; values owns them and pointers refers to them
      // for the call below.
      v->Assign(computed, true, false);
      pointers.push_back(v.get());
      values.push_back(std::move(v));
    }
    // RowsAffected is the result's record count taken before the update, that is, the number of
    // rows the filter selected.
    RowsAffected = table.Handle()->GetRecordCount();
    // FieldNames and pointers are in the same order, so the i-th name receives the i-th value.
    table.UpdateVisibleRecords(FieldNames, pointers);
    return;
  }

  // Record by record. The fields are found once; each row's values are
  // computed from the row as it was before any of them is stored. The
  // record ids of the result are taken first and each record is then
  // updated by its id: a changed row that leaves the filtered result, or
  // moves ahead in the index order, is neither visited again nor makes the
  // walk skip another row.
  std::vector<dbf::Field*> fields;
  // Each field is resolved by name once, outside the row loop.
  for (std::int32_t i = 0; i < FieldNames.Count(); ++i)
    fields.push_back(&table.FieldByName(FieldNames.GetStrings(i)));
  std::vector<bool> correlated;
  for (std::int32_t i = 0; i < FieldValues.Count(); ++i)
    correlated.push_back(FieldValues.Items(i)->CorrelatedSubQueriesExists());
  // One reusable variant per SET item holds the current row's new values.
  std::vector<std::unique_ptr<TKVTVariant>> row(static_cast<std::size_t>(FieldValues.Count()));
  for (auto& v : row) v = std::make_unique<TKVTVariant>();

  std::vector<dbf::Bookmark> ids;
  // The whole result is walked before any change is made. Rows that yield no bookmark are left out
  // of the update.
  for (table.First(); !table.Eof(); table.Next()) {
    if (std::optional<dbf::Bookmark> b = table.GetBookmark()) ids.push_back(*b);
  }
  for (const dbf::Bookmark& id : ids) {
    // Moving to the bookmark makes that record current before its values are computed.
    table.GotoBookmark(id);
    for (std::int32_t i = 0; i < FieldValues.Count(); ++i) {
      TKVTExpression& e = *FieldValues.Items(i);
      // The dataset's buffers trade places as it moves: the values are read
      // from the one it shows.
      if (!correlated[static_cast<std::size_t>(i)]) e.AssignCursorBuffer(table.ActiveBuffer());
      // All values of a row are computed before Edit. So "SET a = b, b = a" swaps the two columns
      // instead of reading a value already changed.
      TKVTVariant* computed = e.GetValue(true);
      if (computed == nullptr) RaiseKVTError(kErrSQLAssignValueIsNull, u"Value is Null");
      row[static_cast<std::size_t>(i)]->Assign(computed, true, false);
    }
    table.Edit();
    try {
      // Fields are assigned in SET order from the precomputed values.
      for (std::size_t i = 0; i < fields.size(); ++i) AssignVariantToField(row[i].get(), *fields[i]);
      table.Post();
    } catch (...) {
      // A failed assignment or post cancels this record's edit before the error leaves Run. Rows
      // posted earlier stay changed and counted.
      table.Cancel();
      throw;
    }
    ++RowsAffected;
  }
}

// --- parameters and copies -------------------------------------------------------------------

void TKVTSQLUpdate::UpdateParams(const TKVTSQLParams& SQLParams) {
  // Both the statement and its internal SELECT receive the parameter values, because the WHERE
  // tail now lives in the SELECT.
  TKVTSQLCommand::UpdateParams(SQLParams);
  if (InternalSelecter) InternalSelecter->UpdateParams(SQLParams);
}

void TKVTSQLUpdate::UpdateExpressionParams() {
  sql_dml::update_expression_params(*this, FieldValues);
  if (InternalSelecter) {
    // The SELECT shares the statement's parameter list, so parameters in the SET expressions and
    // in the WHERE tail resolve against the same values.
    InternalSelecter->LParams = LParams;
    InternalSelecter->UpdateExpressionParams();
  }
}

std::unique_ptr<TKVTSQLCommand> TKVTSQLUpdate::CreateCopy() const {
  // The copy has no lexer and no parsed content; Assign fills it from this statement.
  return std::make_unique<TKVTSQLUpdate>(nullptr, FDatabaseParams, LStoredFunction);
}

void TKVTSQLUpdate::Assign(const TKVTSQLCommand* Source) {
  TKVTSQLCommand::Assign(Source);
  // Source must be a TKVTSQLUpdate; the static_cast relies on it.
  const auto& src = static_cast<const TKVTSQLUpdate&>(*Source);
  TableAlias = src.TableAlias;
  FieldNames.Clear();
  for (std::int32_t i = 0; i < src.FieldNames.Count(); ++i) FieldNames.Add(src.FieldNames.GetStrings(i));
  FieldValues.Assign(&src.FieldValues);
  LParamExprNodes.clear();
  // Parameter nodes are taken from the copied expressions, not the source's, so parameter updates
  // reach this statement's own trees.
  for (std::int32_t i = 0; i < FieldValues.Count(); ++i)
    FieldValues.Items(i)->ExtractAllParameterNodes(LParamExprNodes);
  sql_dml::copy_internal_query(InternalSelecter, src.InternalSelecter);
}

}  // namespace kvt

/*
 * Runs DELETE as an internal SELECT * over the same tokens. Parse rewrites the command and lets
 * the shared data-change parser build the query. Run executes that query with write locks, keeps
 * its result dataset and deletes rows from it. Rows are deleted one at a time when delete event
 * handlers are set, and all visible rows at once otherwise. After a run that is not kept, the
 * internal query is released, so a second ExecSQL raises 30157.
 */
#include "engine/sql/KVTSQLDelete.h"

#include "engine/components/KVTTable.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/schema/KVTCursor.h"
#include "engine/sql/KVTRelationalAlgebra.h"
#include "engine/sql/KVTSQLSelect.h"
#include "engine/sql/KVTSQLUpdate.h"
#include "engine/sql/data_change_internal.h"

namespace kvt {

TKVTSQLDelete::TKVTSQLDelete(TKVTLexer* Lexer, const TKVTSQLDatabaseParams& aDatabaseParams,
                             const void* aStoredFunction)
    : TKVTSQLCommand(Lexer, aDatabaseParams, aStoredFunction) {}

TKVTSQLDelete::~TKVTSQLDelete() = default;

void TKVTSQLDelete::Parse() {
  LParamExprNodes.clear();
  TSQLCommand& command = LLex->CurrentCommand();
  if (command.Tokens.empty()) RaiseKVTError(kErrSQLBlankCommand, u"Blank SQL command");
  // DELETE becomes "select *": one token more, the rest in place.
  TToken select = command.Tokens.front();
  select.TokenType = tktReservedWord;
  select.ReservedWord = rwSELECT;
  select.Text = command.StoreText(u"select");
  select.ParamValue = nullptr;
  TToken star = select;
  star.TokenType = tktString;  // the lexer's type of an operator
  star.ReservedWord = rwNone;
  star.Text = command.StoreText(u"*");
  command.Tokens.front() = star;
  command.Tokens.insert(command.Tokens.begin(), select);
  // Without this, the lexer would still count one token fewer and stop before the last token.
  LLex->SetNumTokensInCurrentCommand(command.NumTokens());
  sql_dml::parse_internal_query(*this, InternalSelecter, false, false);
}

void TKVTSQLDelete::ExecSQL(bool /*IsRoot*/, bool /*RequestLive*/, bool& /*ReadOnly*/) {
  if (!InternalSelecter) RaiseNilPointer(kErrSQLStatementUsedUp);
  RowsAffected = 0;
  // The release step frees the internal query, which is why the check above refuses a statement
  // whose query has gone.
  sql_dml::run_then_release(*this, [this] { Run(); }, [this] { InternalSelecter.reset(); });
}

void TKVTSQLDelete::Run() {
  TKVTSQLSelect& select = *InternalSelecter;
  // Passing on FReopen and the kept flag lets the internal query rerun its kept tree instead of
  // building a new one.
  select.FReopen = FReopen;
  select.FLockTablesInWriteMode = true;
  select.FKeepResultInDataset = true;
  select.SetKeptForRerun(KeptForRerun());
  bool read_only = false;
  select.ExecSQL(true, true, read_only);
  sql::TKVTAO* root = select.GetRootAO();
  TKVTTable* result = root != nullptr ? root->ResultDataset() : nullptr;
  // A read-only result means the rows were copied into a temporary table, so deleting from it
  // would not touch the base table.
  if (read_only || result == nullptr || result->Handle() == nullptr) {
    const std::u16string name = root != nullptr ? root->TableName() : std::u16string();
    RaiseKVTError(kErrUpdateReadOnly,
                  u"Error in SQL %s statement. Read-only dataset returned, TableName = %s",
                  {u"DELETE", name});
  }
  TKVTTable& table = *result;
  // Deleting row by row from the first row makes each handler run once per row, and each deletion
  // is counted.
  if (table.IsBeforeDeleteRecordAssigned() || table.IsAfterDeleteRecordAssigned()) {
    table.First();
    while (!table.Eof() && !table.IsEmpty()) {
      table.Delete();
      ++RowsAffected;
    }
    return;
  }
  // The count is taken before the bulk delete, because afterwards the rows are gone.
  RowsAffected = table.Handle()->GetRecordCount();
  table.DeleteVisibleRecords();
}

void TKVTSQLDelete::UpdateParams(const TKVTSQLParams& SQLParams) {
  TKVTSQLCommand::UpdateParams(SQLParams);
  if (InternalSelecter) InternalSelecter->UpdateParams(SQLParams);
}

void TKVTSQLDelete::UpdateExpressionParams() {
  if (InternalSelecter) {
    // The local parameters of a stored-function call must reach the internal query before it
    // updates its expressions.
    InternalSelecter->LParams = LParams;
    InternalSelecter->UpdateExpressionParams();
  }
}

std::unique_ptr<TKVTSQLCommand> TKVTSQLDelete::CreateCopy() const {
  // A null lexer makes an unparsed shell, which Assign then fills.
  return std::make_unique<TKVTSQLDelete>(nullptr, FDatabaseParams, LStoredFunction);
}

void TKVTSQLDelete::Assign(const TKVTSQLCommand* Source) {
  TKVTSQLCommand::Assign(Source);
  // The base Assign raises 12184 or 12185 for a null Source or another class, so the cast is only
  // reached for a TKVTSQLDelete.
  const auto& src = static_cast<const TKVTSQLDelete&>(*Source);
  FullDelete = src.FullDelete;
  sql_dml::copy_internal_query(InternalSelecter, src.InternalSelecter);
}

}  // namespace kvt

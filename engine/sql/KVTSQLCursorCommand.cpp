/*
 * Runs a row-returning statement through an operator tree that BuildAOTree builds. ExecSQL either
 * builds a new tree, runs one that BuildTreeForRun made ahead of time, or restarts a kept tree
 * when FReopen is set. It locks the tree's tables, runs the tree and then picks the result: the
 * root's result dataset, or a cursor taken over from the root. A tree is built once per parse,
 * guarded by FTreeBuilt, so the only way to run again is through that same tree. The same build
 * step prepares the statement as a sub-query, and ParseOrderBy fills the sort keys that
 * ApplyOrderBy gives to a tree.
 */
#include "engine/sql/KVTSQLCursorCommand.h"

#include <charconv>
#include <limits>
#include <utility>

#include "engine/components/KVTTable.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/schema/KVTCursor.h"
#include "engine/sql/KVTRelationalAlgebra.h"
#include "engine/sql/sql_texts.h"
#include "platform/core/utf.h"

namespace kvt {

TKVTSQLCursorCommand::TKVTSQLCursorCommand(TKVTLexer* Lexer,
                                           const TKVTSQLDatabaseParams& aDatabaseParams,
                                           const void* aStoredFunction)
    : TKVTSQLCommand(Lexer, aDatabaseParams, aStoredFunction),
      FRequestLive(aDatabaseParams.RequestLive) {}

TKVTSQLCursorCommand::~TKVTSQLCursorCommand() { FreeTree(); }

void TKVTSQLCursorCommand::FreeTree() noexcept {
  // The cursor handed over goes first; the parameter nodes are the tree's.
  FResultCursor.reset();
  LParamExprNodes.clear();
  RootAO.reset();
  FTreeNotRunYet = false;
}

void TKVTSQLCursorCommand::ApplyIntoTarget() {
  if (IntoTable.empty()) return;
  // Writing the name back means later runs reuse it. For example, INTO MEMORY t with no database
  // gives "MEMORY", and a plain INTO t gives the context's database name.
  if (IntoDatabase.empty()) IntoDatabase = IntoMemory ? std::string("MEMORY") : GetDatabaseName();
  RootAO->SetResultTable(IntoMemory, IntoTable, IntoDatabase);
}

void TKVTSQLCursorCommand::ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) {
  RowsAffected = 0;
  FRequestLive = RequestLive;
  // The last run's cursor has no reader any more: a kept tree that runs
  // again takes it back (it may fill its table again), else it goes now.
  if (FReopen && RootAO && !FTreeNotRunYet)
    RootAO->TakeBackResultCursor(std::move(FResultCursor));
  FResultCursor.reset();
  // There are three cases. A tree from BuildTreeForRun is run as it is. A kept tree with FReopen
  // restarts its materialisation. Otherwise a new tree is built, which raises 30157 if this parse
  // already built one.
  if (FTreeNotRunYet && RootAO) {
    FTreeNotRunYet = false;
  } else if (FReopen && RootAO) {
    RootAO->SetRestartMaterialization(true);
  } else {
    BuildTreeForRun();
    FTreeNotRunYet = false;
  }
  try {
    RootAO->LockTable(FLockTablesInWriteMode);
  } catch (...) {
    // A failed lock frees the whole tree, so the next ExecSQL has to build one and raises 30157.
    FreeTree();
    throw;
  }
  try {
    ApplyIntoTarget();
    RootAO->Execute(IsRoot);
  } catch (...) {
    RootAO->UnlockTable();
    throw;
  }
  RootAO->UnlockTable();
  // A statement that is not kept gives up its parse results after one run, so Reopen refuses it
  // later.
  if (!KeptForRerun()) MarkUsedUp();
  if (!IsRoot) return;
  if (FKeepResultInDataset) {
    // The data-change statements work on the result dataset itself: it is
    // the table, unless the rows had to be copied.
    TKVTDataSet* result = RootAO->ResultDataset();
    // The result is writable only when live rows were asked for and the dataset is a base table. A
    // temporary copy leaves it read-only.
    ReadOnly = !(FRequestLive && result != nullptr && result->Handle() != nullptr &&
                 !result->Handle()->IsTemporaryTable());
    return;
  }
  FResultCursor = RootAO->ResetRootAOCursorInResultDataset();
  ReadOnly = true;
  // For example, with FRequestLive set and a base-table cursor, ReadOnly is false; with a
  // temporary-table cursor it is true. Without a live request it is always true.
  if (FRequestLive && FResultCursor) ReadOnly = FResultCursor->IsTemporaryTable();
  if (FResultCursor) FResultCursor->FReadOnly = ReadOnly;
}

void TKVTSQLCursorCommand::BuildTreeForRun() {
  // Building a tree consumes the parse results: a statement that built
  // one is run again only through it.
  if (FTreeBuilt) RaiseNilPointer(kErrSQLStatementUsedUp);
  // The order matters: the old tree and cursor are freed before FTreeBuilt marks the parse results
  // as used.
  FreeTree();
  FTreeBuilt = true;
  RootAO = BuildAOTree(FDatabaseParams.Session, LParams);
  if (!RootAO) RaiseNilPointer(kErrSubQueryNoTree);
  FTablesRead.clear();
  RootAO->GetTableNames(FDatabaseParams.Session, FTablesRead);
  // A kept statement re-materialises its whole tree on every run, so no
  // operator returns the rows of an earlier run.
  if (KeptForRerun()) RootAO->SetParametrized(true);
  FTreeNotRunYet = true;
}

TKVTCursor* TKVTSQLCursorCommand::GetResultCursor() {
  if (FResultCursor) return FResultCursor.get();
  // When no cursor was handed over, for example when the result was kept in the dataset, the
  // handle of the root's result dataset is returned instead.
  return RootAO && RootAO->ResultDataset() ? RootAO->ResultDataset()->Handle() : nullptr;
}

std::unique_ptr<TKVTCursor> TKVTSQLCursorCommand::ReleaseResultCursor() noexcept {
  return std::move(FResultCursor);
}

bool TKVTSQLCursorCommand::HandedOverLiveCursor() const noexcept {
  return FResultCursor && !FResultCursor->IsTemporaryTable();
}

TKVTDataSet* TKVTSQLCursorCommand::GetResultDataset() {
  return RootAO ? RootAO->ResultDataset() : nullptr;
}

void TKVTSQLCursorCommand::UpdateParams(const TKVTSQLParams& SQLParams) {
  // The node list is filled from the tree only when it is empty. After FreeTree clears it, the
  // next call collects the nodes of the new tree.
  if (LParamExprNodes.empty() && RootAO) LParamExprNodes = RootAO->ParamNodes();
  TKVTSQLCommand::UpdateParams(SQLParams);
}

void TKVTSQLCursorCommand::Assign(const TKVTSQLCommand* Source) {
  // A null Source returns here without any change. For another class, the base Assign raises 12185
  // before the static_cast below.
  if (Source == nullptr) return;
  TKVTSQLCommand::Assign(Source);
  const auto& src = static_cast<const TKVTSQLCursorCommand&>(*Source);
  FreeTree();
  FTreeBuilt = false;
  FRequestLive = src.FRequestLive;
  // A copy of a sub-query is a sub-query too, and a copy of the internal
  // query of UPDATE or DELETE locks for writing as the original does.
  FSubQuery = src.FSubQuery;
  FLockTablesInWriteMode = src.FLockTablesInWriteMode;
  FKeepResultInDataset = src.FKeepResultInDataset;
  OrderBySpecs = src.OrderBySpecs;
  OrderByIndex = src.OrderByIndex;
}

// --- sub-queries -----------------------------------------------------------------------

bool TKVTSQLCursorCommand::PrepareSubQuery(bool bIn) {
  // The same once-per-parse rule as BuildTreeForRun applies, so a statement can be prepared as a
  // sub-query only once.
  if (FTreeBuilt) RaiseNilPointer(kErrSQLStatementUsedUp);
  FreeTree();
  FTreeBuilt = true;
  RootAO = BuildAOTree(FDatabaseParams.Session, LParams);
  if (!RootAO) RaiseNilPointer(kErrSubQueryNoTree);
  RootAO->SetupSubQuery();
  FCorrelated = RootAO->FindExternalFieldNodes();
  ApplyIntoTarget();
  if (bIn) {
    TKVTSortSpecification first;
    first.ColumnNumber = 1;
    // Column 1 ascending with no index name lets the caller search the result of an IN sub-query
    // by key.
    RootAO->SetOrderBy({first}, u"");
  }
  return FCorrelated;
}

void TKVTSQLCursorCommand::ExecuteSubQuery() {
  if (!RootAO) RaiseNilPointer(kErrSubQueryRunNoTree);
  RootAO->LockTable(false);
  try {
    // The outer row's values are bound first. A materialised tree is then restarted so it does not
    // return the rows it built for the previous outer row.
    RootAO->SetExternalFieldValues();
    if (RootAO->IsMaterialized()) RootAO->SetRestartMaterialization(true);
    RootAO->Execute(true);
  } catch (...) {
    RootAO->UnlockTable();
    throw;
  }
  RootAO->UnlockTable();
  // The missing-result check runs only after the unlock, so the raise leaves no tables locked.
  if (RootAO->ResultDataset() == nullptr) RaiseNilPointer(kErrSubQueryNoResult);
}

// --- ORDER BY ------------------------------------------------------------------------

namespace {

using sql_texts::kMsgFieldNameExpected;
using sql_texts::kMsgTokenExpectedFound;

}  // namespace

void TKVTSQLCursorCommand::RaiseExpected(std::int32_t Code, std::u16string_view Expected) const {
  RaiseKVTError(Code, kMsgTokenExpectedFound,
                {Expected, Token.Text, Token.LineNum, Token.ColumnNum});
}

std::int64_t TKVTSQLCursorCommand::TokenInteger() const {
  const std::string text = utf16_to_utf8(Token.Text);
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // For example, "12" gives 12 and a 20-digit number gives the int64 maximum. Text that is not all
  // digits, such as "1x", gives -1.
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<std::int64_t>::max();
  if (ec != std::errc() || end != text.data() + text.size()) return -1;
  return v;
}

void TKVTSQLCursorCommand::ParseOrderBy() {
  if (!GetNextToken() || !IsReservedWord(Token, rwBY)) RaiseExpected(kErrOrderByExpected, u"BY");
  if (!GetNextToken()) RaiseTokenError(kErrOrderBySpecStart, kMsgFieldNameExpected);
  if (IsReservedWord(Token, rwINDEX)) {
    if (!GetNextToken() || !IsNameToken(Token))
      RaiseTokenError(kErrOrderByIndexName, kMsgSQLUnexpectedToken);
    OrderByIndex.assign(Token.Text);
    GetNextToken();
    return;
  }
  for (;;) {
    TKVTSortSpecification order;
    if (Token.TokenType == tktInt) {
      // A number beyond the int range is out of the result's range anyway.
      const std::int64_t n = TokenInteger();
      // For example, 3000000000 is clamped to 2147483647, which lies beyond any result's column
      // count.
      order.ColumnNumber = n > std::numeric_limits<std::int32_t>::max()
                              ? std::numeric_limits<std::int32_t>::max()
                              : static_cast<std::int32_t>(n);
    } else if (kNameOrKeywordTokens.Has(Token.TokenType)) {
      order.ColumnNumber = -1;
      order.ColumnName.assign(Token.Text);
    } else {
      RaiseTokenError(kErrOrderBySpecStart, kMsgFieldNameExpected);
    }
    GetNextToken();
    if (Token.TokenType == tktDot) {
      // For "t.c", the name read first becomes the table and the name after the dot becomes the
      // column.
      order.TableName = order.ColumnName;
      if (!GetNextToken() || !kNameOrKeywordTokens.Has(Token.TokenType))
        RaiseTokenError(kErrOrderByAfterDot, kMsgSQLUnexpectedToken);
      order.ColumnNumber = -1;
      order.ColumnName.assign(Token.Text);
      GetNextToken();
    }
    if (IsReservedWord(Token, rwASC) || IsReservedWord(Token, rwDESC)) {
      // DESC sets descending. ASC leaves the field's default.
      order.Descending = IsReservedWord(Token, rwDESC);
      GetNextToken();
    }
    if (IsReservedWord(Token, rwNOCASE)) {
      order.CaseInsensitive = true;
      GetNextToken();
    }
    OrderBySpecs.push_back(std::move(order));
    // Parsing stops on the first token after an item that is not a comma, and that token stays
    // current for the caller.
    if (Token.TokenType != tktComma) return;
    if (!GetNextToken() || !kNameKeywordOrIntTokens.Has(Token.TokenType))
      RaiseTokenError(kErrOrderByAfterComma, kMsgSQLUnexpectedToken);
  }
}

void TKVTSQLCursorCommand::ApplyOrderBy(sql::TKVTAO& AO) {
  if (!HasOrderBy()) return;
  // Column numbers count from 1; the operator reads 0 as "by name".
  for (const TKVTSortSpecification& s : OrderBySpecs) {
    // Only an item with column number 0 and no name is refused here.
    if (s.ColumnNumber == 0 && s.ColumnName.empty()) {
      throw EKVTException(kErrAOOrderByNumber, kMessageTable[350],
                          {-1, static_cast<std::int32_t>(AO.ResultFieldsOrder().size())});
    }
  }
  AO.SetOrderBy(OrderBySpecs, OrderByIndex);
}

void TKVTSQLCursorCommand::CopyOrderBy(const TKVTSQLCursorCommand& Source) {
  // A Source with no sort keys leaves this statement's order alone, including its index name, even
  // when Source names an index.
  if (Source.OrderBySpecs.empty()) return;
  OrderBySpecs = Source.OrderBySpecs;
  OrderByIndex = Source.OrderByIndex;
}

}  // namespace kvt

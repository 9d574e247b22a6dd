/*
 * Keeps a query block's FROM items as a tree and maintains it in place. MakeJoin turns an item
 * into a join node: its former content moves into a new left operand, so a chain of joins grows a
 * left-deep tree whose root stays the same object. Assign deep-copies a tree of the same class,
 * recursing into the operands and copying the ON condition, the parameters and the sub-query.
 * UpdateExpressionParams also walks the tree operands first. It binds each ON condition and
 * sub-query to the given stored function, session and local parameters, then takes the names the
 * item lacks from the session.
 */
#include "engine/sql/KVTTableReference.h"

#include <cstring>
#include <utility>

#include "engine/expressions/KVTExpressions.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTSQLParams.h"
#include "engine/schema/KVTSession.h"
#include "engine/sql/KVTSQLUnion.h"

namespace kvt {

TKVTTableReference::TKVTTableReference() = default;

TKVTTableReference::~TKVTTableReference() = default;

void TKVTTableReference::MakeJoin(std::unique_ptr<TKVTTableReference> RightNode, TKVTJoinType JType,
                                  bool IsNatural,
                                  std::unique_ptr<std::vector<std::u16string>> Fields,
                                  std::unique_ptr<TKVTExpression> OnCondition) {
  // The present content moves, nothing is copied: the new left operand is
  // what this item was up to now.
  auto left = std::make_unique<TKVTTableReference>();
  left->TableType = TableType;
  left->SessionName = std::move(SessionName);
  left->DatabaseName = std::move(DatabaseName);
  left->TableName = std::move(TableName);
  left->SubQuerySQL = std::move(SubQuerySQL);
  left->Params = std::move(Params);
  left->Pseudonym = std::move(Pseudonym);
  left->InMemory = InMemory;
  left->NaturalJoin = NaturalJoin;
  left->JoinType = JoinType;
  left->LeftTable = std::move(LeftTable);
  left->RightTable = std::move(RightTable);
  left->UsingFields = std::move(UsingFields);
  left->SearchCondition = std::move(SearchCondition);
  left->SystemTable = SystemTable;
  left->SubQuery = std::move(SubQuery);

  // After the moves these strings are valid but unspecified, so they are cleared. The join node
  // then holds no table names or flags of its own; only its operands describe tables.
  SessionName.clear();
  DatabaseName.clear();
  TableName.clear();
  SubQuerySQL.clear();
  Pseudonym.clear();
  InMemory = false;
  SystemTable = false;
  TableType = attJoinedTable;
  // For FROM A JOIN B JOIN C, the first call gives (A,B) with A's content in the new LeftTable.
  // The second call moves that join into a fresh left operand, giving ((A,B),C) in the same root
  // object.
  LeftTable = std::move(left);
  RightTable = std::move(RightNode);
  JoinType = JType;
  NaturalJoin = IsNatural;
  UsingFields = std::move(Fields);
  SearchCondition = std::move(OnCondition);
}

void TKVTTableReference::Assign(const TKVTTableReference* Source) {
  if (Source == nullptr) RaiseNilPointer(kErrTableRefAssignNil);
  // Comparing ClassName strings rejects any Source whose ClassName differs, such as a subclass
  // that overrides it, even though the pointer type fits.
  if (std::strcmp(ClassName(), Source->ClassName()) != 0) {
    RaiseKVTError(kErrTableRefAssignClass,
                  u"Error in Assign method - invalid source class. Self.ClassName = %s, "
                  u"Source.ClassName = %s",
                  {ClassName(), Source->ClassName()});
  }
  // Copies are made first, so a failing copy leaves this item as it was.
  std::unique_ptr<TKVTTableReference> left, right;
  if (Source->LeftTable) {
    left = std::make_unique<TKVTTableReference>();
    // The recursion copies the whole operand subtree; an operand that is null in Source stays null
    // here.
    left->Assign(Source->LeftTable.get());
  }
  if (Source->RightTable) {
    right = std::make_unique<TKVTTableReference>();
    right->Assign(Source->RightTable.get());
  }
  std::unique_ptr<TKVTExpression> on;
  if (Source->SearchCondition) {
    // The copy starts in the source condition's session and local parameters and keeps them until
    // UpdateExpressionParams rebinds it.
    on = std::make_unique<TKVTExpression>(Source->SearchCondition->Session(),
                                          Source->SearchCondition->LocalParams());
    on->Assign(*Source->SearchCondition, true);
  }
  std::unique_ptr<TKVTSQLParams> params;
  if (Source->Params) {
    params = std::make_unique<TKVTSQLParams>();
    params->Assign(Source->Params.get());
  }
  std::unique_ptr<TKVTSQLUnion> sub;
  if (Source->SubQuery) {
    std::unique_ptr<TKVTSQLCommand> copy =
        Source->SubQuery->MakeCopy(nullptr, Source->SubQuery->LParams);
    // MakeCopy returns the base command type; the downcast relies on the copy of a TKVTSQLUnion
    // being a TKVTSQLUnion.
    sub.reset(static_cast<TKVTSQLUnion*>(copy.release()));
  }
  TableType = Source->TableType;
  SessionName = Source->SessionName;
  DatabaseName = Source->DatabaseName;
  TableName = Source->TableName;
  SubQuerySQL = Source->SubQuerySQL;
  Pseudonym = Source->Pseudonym;
  InMemory = Source->InMemory;
  NaturalJoin = Source->NaturalJoin;
  JoinType = Source->JoinType;
  SystemTable = Source->SystemTable;
  // Replacing the unique_ptrs frees the operands, list, condition, parameters and sub-query this
  // item held before.
  LeftTable = std::move(left);
  RightTable = std::move(right);
  UsingFields = Source->UsingFields
                    ? std::make_unique<std::vector<std::u16string>>(*Source->UsingFields)
                    : nullptr;
  SearchCondition = std::move(on);
  Params = std::move(params);
  SubQuery = std::move(sub);
}

void TKVTTableReference::UpdateExpressionParams(TKVTStoredFunction* LStoredFunction,
                                                TKVTBaseSession* LSession, TKVTSQLParams* LParams) {
  if (LeftTable) LeftTable->UpdateExpressionParams(LStoredFunction, LSession, LParams);
  if (RightTable) RightTable->UpdateExpressionParams(LStoredFunction, LSession, LParams);
  if (SearchCondition) {
    SearchCondition->SetStoredFunction(LStoredFunction);
    SearchCondition->SetLocalParams(LParams);
    // A null session leaves the condition's session as it was, while the stored function and local
    // parameters are still replaced.
    if (LSession != nullptr) SearchCondition->SetSession(LSession);
    SearchCondition->UpdateExpressionParams();
  }
  if (SubQuery) {
    SubQuery->LParams = LParams;
    SubQuery->UpdateExpressionParams();
  }
  // Without a session the names and the in-memory flag stay untouched.
  if (LSession == nullptr) return;
  TKVTSQLDatabaseParams context;
  LSession->SetDatabaseParams(context);
  // The session name is always overwritten, unlike the database name.
  SessionName = context.SessionName;
  // A database named in the statement is kept; only what is missing comes
  // from the session.
  if (!InMemory) InMemory = context.InMemory;
  if (DatabaseName.empty()) DatabaseName = context.DatabaseName;
}

}  // namespace kvt

/*
 * Parses a query expression, meaning query blocks joined by UNION, EXCEPT/MINUS and INTERSECT,
 * into a binary tree of TKVTQueryExprNode, and turns that tree into operators. ParseExpression,
 * ParseTerm and ParsePrimary form a descent in which INTERSECT binds tighter than UNION and
 * EXCEPT, and each level is left-associative. Each leaf owns one TKVTSQLSelect, which is parsed on
 * the lexer this command shares. BuildNode builds each leaf's own tree, puts a TKVTAOUnion over
 * each pair of inputs, and applies the whole expression's ORDER BY at the root. Assign and
 * CopyFrom copy the tree deeply, and UpdateExpressionParams pushes parameters down to every block.
 */
#include "engine/sql/KVTSQLUnion.h"

#include <cstring>
#include <utility>

#include "engine/foundation/KVTExcept.h"
#include "engine/schema/KVTSession.h"
#include "engine/sql/KVTAOUnion.h"
#include "engine/sql/KVTRelationalAlgebra.h"
#include "engine/sql/KVTSQLSelect.h"
#include "engine/sql/KVTSelectList.h"
#include "engine/sql/parse_depth.h"

namespace kvt {

// --- nodes -------------------------------------------------------------------------------

TKVTQueryExprNode::~TKVTQueryExprNode() = default;

// Moves this node's contents into a new node, makes that node the left child, and turns this node
// into the operator with Right_ on the right. For "A UNION B UNION C", the first call gives
// union(A, B), and the second pushes that down, giving union(union(A, B), C).
void TKVTQueryExprNode::Combine(TKVTQueryExprType Type, std::unique_ptr<TKVTQueryExprNode> Right_,
                                std::unique_ptr<std::vector<std::u16string>> Fields,
                                bool IsCorresponding, bool IsAll) {
  auto left = std::make_unique<TKVTQueryExprNode>();
  left->NodeType = NodeType;
  left->Left = std::move(Left);
  left->Right = std::move(Right);
  left->All = All;
  left->Corresponding = Corresponding;
  left->CorrespondingFields = std::move(CorrespondingFields);
  left->SelectCommand = std::move(SelectCommand);
  NodeType = Type;
  Left = std::move(left);
  Right = std::move(Right_);
  CorrespondingFields = std::move(Fields);
  Corresponding = IsCorresponding;
  All = IsAll;
}

// Searches depth first, left before right, and returns the first block with a non-empty IntoTable,
// or null if no block has one.
TKVTSQLSelect* TKVTQueryExprNode::FindIntoSelect() const {
  if (NodeType == qetSelect)
    return SelectCommand && !SelectCommand->IntoTable.empty() ? SelectCommand.get() : nullptr;
  if (Left)
    if (TKVTSQLSelect* s = Left->FindIntoSelect()) return s;
  return Right ? Right->FindIntoSelect() : nullptr;
}

// Copies both children and the select into locals before any field of this node is assigned, so a
// raise part way through leaves this node as it was.
void TKVTQueryExprNode::CopyFrom(const TKVTQueryExprNode* Source) {
  if (Source == nullptr) RaiseNilPointer(kErrQueryNodeCopyNil);
  if (std::strcmp(ClassName(), Source->ClassName()) != 0) {
    RaiseKVTError(kErrQueryNodeCopyClass,
                  u"Error in Assign method - invalid source class. Self.ClassName = %s, "
                  u"Source.ClassName = %s",
                  {ClassName(), Source->ClassName()});
  }
  std::unique_ptr<TKVTQueryExprNode> left, right;
  if (Source->Left) {
    left = std::make_unique<TKVTQueryExprNode>();
    left->CopyFrom(Source->Left.get());
  }
  if (Source->Right) {
    right = std::make_unique<TKVTQueryExprNode>();
    right->CopyFrom(Source->Right.get());
  }
  std::unique_ptr<TKVTSQLSelect> select;
  if (const TKVTSQLSelect* s = Source->SelectCommand.get()) {
    // The copy is made without a lexer because it is filled by Assign and is never parsed.
    select = std::make_unique<TKVTSQLSelect>(nullptr, s->FDatabaseParams, s->LStoredFunction, false,
                                             false);
    select->LParams = s->LParams;
    select->Assign(s);
  }
  NodeType = Source->NodeType;
  Left = std::move(left);
  Right = std::move(right);
  All = Source->All;
  Corresponding = Source->Corresponding;
  CorrespondingFields =
      Source->CorrespondingFields
          ? std::make_unique<std::vector<std::u16string>>(*Source->CorrespondingFields)
          : nullptr;
  SelectCommand = std::move(select);
}

// Children are updated before this node's own block, so every block in the tree is reached.
void TKVTQueryExprNode::UpdateExpressionParams(const void* StoredFunction, TKVTBaseSession* Session,
                                               TKVTSQLParams* Params) {
  if (Left) Left->UpdateExpressionParams(StoredFunction, Session, Params);
  if (Right) Right->UpdateExpressionParams(StoredFunction, Session, Params);
  if (!SelectCommand) return;
  SelectCommand->LStoredFunction = StoredFunction;
  // The block's Params pointer is saved before the call and put back afterwards, so the block
  // keeps its own parameters whatever the session writes into the structure.
  if (Session != nullptr) {
    const TKVTSQLParams* statement_params = SelectCommand->FDatabaseParams.Params;
    Session->SetDatabaseParams(SelectCommand->FDatabaseParams);
    SelectCommand->FDatabaseParams.Params = statement_params;
  }
  SelectCommand->LParams = Params;
  SelectCommand->UpdateExpressionParams();
}

// --- the query expression ---------------------------------------------------------------

TKVTSQLUnion::TKVTSQLUnion(TKVTLexer* Lexer, const TKVTSQLDatabaseParams& aDatabaseParams,
                           const void* aStoredFunction, bool aSubQuery)
    : TKVTSQLCursorCommand(Lexer, aDatabaseParams, aStoredFunction) {
  FSubQuery = aSubQuery;
}

TKVTSQLUnion::~TKVTSQLUnion() {
  // The tree borrows from the query blocks' expressions it took
  // parts of; it goes first.
  FreeTree();
}

void TKVTSQLUnion::Parse() {
  GetCurrentToken();
  FRootNode = ParseExpression();
  // The INTO target: the first query block that names one, for
  // every kind of root (EXCEPT and INTERSECT results are written as UNION
  // results are).
  if (TKVTSQLSelect* into = FRootNode->FindIntoSelect()) {
    IntoTable = into->IntoTable;
    IntoDatabase = into->IntoDatabase;
    IntoMemory = into->IntoMemory;
  }
}

// UNION and EXCEPT (also spelled MINUS) are the loosest operators. FUnion is set once a set
// operator has been seen and is passed to later blocks as DoNotParseOrderBy, so those blocks leave
// their ORDER BY for this level to read.
std::unique_ptr<TKVTQueryExprNode> TKVTSQLUnion::ParseExpression() {
  std::unique_ptr<TKVTQueryExprNode> node = ParseTerm();
  for (;;) {
    TKVTQueryExprType type;
    if (IsReservedWord(Token, rwUNION)) {
      type = qetUnion;
    } else if (IsReservedWord(Token, rwEXCEPT) || IsReservedWord(Token, rwMINUS)) {
      type = qetExcept;
    } else {
      break;
    }
    FUnion = true;
    GetNextToken();
    bool all = false, corresponding = false;
    std::unique_ptr<std::vector<std::u16string>> fields;
    ParseSetOptions(all, corresponding, fields);
    node->Combine(type, ParseTerm(), std::move(fields), corresponding, all);
  }
  // ORDER BY is read here only after a set operator, and then it sorts the combined result.
  if (FUnion && IsReservedWord(Token, rwORDER)) ParseOrderBy();
  return node;
}

// INTERSECT operands are primaries, so "A UNION B INTERSECT C" parses as A UNION (B INTERSECT C),
// because the right side of UNION is read by this method.
std::unique_ptr<TKVTQueryExprNode> TKVTSQLUnion::ParseTerm() {
  std::unique_ptr<TKVTQueryExprNode> node = ParsePrimary();
  while (IsReservedWord(Token, rwINTERSECT)) {
    GetNextToken();
    bool all = false, corresponding = false;
    std::unique_ptr<std::vector<std::u16string>> fields;
    ParseSetOptions(all, corresponding, fields);
    node->Combine(qetIntersect, ParsePrimary(), std::move(fields), corresponding, all);
  }
  return node;
}

// A parenthesised operand is a whole nested expression. A missing ")" is not reported here.
std::unique_ptr<TKVTQueryExprNode> TKVTSQLUnion::ParsePrimary() {
  const detail::ParseDepthGuard depth(Token);
  detail::count_item(operands_, Token);
  if (Token.TokenType == tktLeftParenthesis) {
    GetNextToken();
    std::unique_ptr<TKVTQueryExprNode> inner = ParseExpression();
    if (Token.TokenType == tktRightParenthesis) GetNextToken();
    return inner;
  }
  if (!IsReservedWord(Token, rwSELECT) && !IsReservedWord(Token, rwGET))
    RaiseExpected(kErrUnionSelectExpected, u"SELECT");
  auto select =
      std::make_unique<TKVTSQLSelect>(LLex, FDatabaseParams, LStoredFunction, FUnion, FSubQuery);
  select->LParams = LParams;
  select->Token = Token;
  select->Parse();
  select->LLex = nullptr;  // the lexer is the caller's
  // Brings this command's token back in step with the lexer after the block has consumed its
  // tokens.
  GetCurrentToken();
  auto node = std::make_unique<TKVTQueryExprNode>();
  node->SelectCommand = std::move(select);
  return node;
}

// Reads [ALL] [CORRESPONDING [BY (names)]]. Fields stays null unless BY is given, and a BY not
// followed by "(" raises an error.
void TKVTSQLUnion::ParseSetOptions(bool& IsAll, bool& IsCorresponding,
                                   std::unique_ptr<std::vector<std::u16string>>& Fields) {
  if (IsReservedWord(Token, rwALL)) {
    IsAll = true;
    GetNextToken();
  }
  if (!IsReservedWord(Token, rwCORRESPONDING)) return;
  IsCorresponding = true;
  GetNextToken();
  if (!IsReservedWord(Token, rwBY)) return;
  if (!GetNextToken() || Token.TokenType != tktLeftParenthesis)
    RaiseExpected(kErrUnionCorrespondingParen, u"(");
  GetNextToken();
  Fields = std::make_unique<std::vector<std::u16string>>();
  ParseFieldNames(*Fields);
  if (Token.TokenType == tktRightParenthesis) GetNextToken();
}

// --- operator tree ----------------------------------------------------------------------

std::unique_ptr<sql::TKVTAO> TKVTSQLUnion::BuildNode(TKVTQueryExprNode& Node,
                                                     TKVTBaseSession* Session,
                                                     TKVTSQLParams* Params) {
  // For a leaf, the block's ORDER BY is copied into this command, and a correlated block marks the
  // whole expression as correlated.
  if (Node.NodeType == qetSelect) {
    std::unique_ptr<sql::TKVTAO> tree = Node.SelectCommand->BuildAOTree(Session, Params);
    CopyOrderBy(*Node.SelectCommand);
    if (Node.SelectCommand->FCorrelated) FCorrelated = true;
    return tree;
  }
  std::unique_ptr<sql::TKVTAO> left = BuildNode(*Node.Left, Session, Params);
  if (Node.Left->NodeType == qetSelect) CopyOrderBy(*Node.Left->SelectCommand);
  std::unique_ptr<sql::TKVTAO> right = BuildNode(*Node.Right, Session, Params);
  if (Node.Right->NodeType == qetSelect) CopyOrderBy(*Node.Right->SelectCommand);
  // Any node type other than EXCEPT and INTERSECT maps to union.
  const sql::TKVTUnionType type = Node.NodeType == qetExcept      ? sql::autExcept
                                  : Node.NodeType == qetIntersect ? sql::autIntersect
                                                                  : sql::autUnion;
  TKVTFields by;
  // Each CORRESPONDING BY name becomes a select-list item that carries only its field name. The
  // list is passed to the operator only when BY was given.
  if (Node.CorrespondingFields) {
    for (const std::u16string& name : *Node.CorrespondingFields) {
      TKVTSelectListItem item;
      item.FieldName = name;
      by.Append(item);
    }
  }
  // The set operator removes duplicates unless ALL was written (the !Node.All argument).
  auto op = std::make_unique<sql::TKVTAOUnion>(Session, Params, GetSessionName(), std::move(left),
                                               std::move(right), type, Node.Corresponding,
                                               !Node.All, Node.CorrespondingFields ? &by : nullptr);
  op->SetCaseInsensitive(FDatabaseParams.CaseInsensitive);
  return op;
}

std::unique_ptr<sql::TKVTAO> TKVTSQLUnion::BuildAOTree(TKVTBaseSession* Session,
                                                       TKVTSQLParams* Params) {
  // Parse must run first, because without a root there is nothing to build, so an error is raised.
  if (!FRootNode) RaiseNilPointer(kErrSubQueryNoTree);
  std::unique_ptr<sql::TKVTAO> root = BuildNode(*FRootNode, Session, Params);
  // The ORDER BY collected during parsing and from the blocks is applied once, on top of the
  // finished tree.
  ApplyOrderBy(*root);
  return root;
}

void TKVTSQLUnion::UpdateExpressionParams() {
  // Parameters reach every block through the session held in this command's database params.
  if (FRootNode)
    FRootNode->UpdateExpressionParams(LStoredFunction, FDatabaseParams.Session, LParams);
}

std::unique_ptr<TKVTSQLCommand> TKVTSQLUnion::CreateCopy() const {
  // Returns an unparsed command with the same settings and no lexer, whose tree stays empty until
  // Assign fills it.
  return std::make_unique<TKVTSQLUnion>(nullptr, FDatabaseParams, LStoredFunction, FSubQuery);
}

void TKVTSQLUnion::Assign(const TKVTSQLCommand* Source) {
  TKVTSQLCursorCommand::Assign(Source);
  if (Source == nullptr) return;
  // Source must be a TKVTSQLUnion, because the cast is not checked.
  const auto& src = static_cast<const TKVTSQLUnion&>(*Source);
  std::unique_ptr<TKVTQueryExprNode> root;
  if (src.FRootNode) {
    root = std::make_unique<TKVTQueryExprNode>();
    root->CopyFrom(src.FRootNode.get());
  }
  // The old tree is replaced only after the new copy is complete, and a source without a root
  // leaves this command without one.
  FRootNode = std::move(root);
  FUnion = src.FUnion;
}

}  // namespace kvt

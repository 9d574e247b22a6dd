#pragma once
// KVTSQLUnion: TKVTSQLUnion, the query expression: query blocks
// combined by UNION, EXCEPT (or MINUS) and INTERSECT, each with ALL and
// CORRESPONDING [BY (names)], with parenthesised query expressions as
// operands; INTERSECT binds tighter than the others, operators of one
// level combine from left to right. Every SELECT and GET TABLES statement
// of a script is one, a single SELECT being an expression of one node; so
// is every sub-query.
//
// An ORDER BY that the first query block reads (before the first
// set operator) orders the whole result; otherwise the ORDER BY after the
// last operand does. The INTO target is that of the first query
// block naming one, whatever the root's operator.
//
// Ownership: the statement owns its node tree; each node owns its operands,
// its CORRESPONDING BY list and its query block.
// Thread safety: one thread at a time (the statement's).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/KVTSQLCursorCommand.h"

namespace kvt {

class TKVTSQLSelect;

// CORRESPONDING BY not followed by "("; an operand that is no query
// block; CopyFrom from no node or another class.
inline constexpr std::int32_t kErrUnionCorrespondingParen = 30193;
inline constexpr std::int32_t kErrUnionSelectExpected = 30194;
inline constexpr std::int32_t kErrQueryNodeCopyNil = 12194;
inline constexpr std::int32_t kErrQueryNodeCopyClass = 12195;

enum TKVTQueryExprType : std::uint8_t { qetSelect, qetUnion, qetExcept, qetIntersect };

class TKVTQueryExprNode {
 public:
  // An empty query-block node.
  TKVTQueryExprNode() = default;
  TKVTQueryExprNode(const TKVTQueryExprNode&) = delete;
  TKVTQueryExprNode& operator=(const TKVTQueryExprNode&) = delete;
  ~TKVTQueryExprNode();
  virtual const char* ClassName() const noexcept { return "TKVTQueryExprNode"; }

  // The node's content moves into a new left operand; the node becomes an
  // operator node of NodeType over it and Right.
  void Combine(TKVTQueryExprType Type, std::unique_ptr<TKVTQueryExprNode> Right,
               std::unique_ptr<std::vector<std::u16string>> Fields, bool IsCorresponding,
               bool IsAll);
  // The first query block (left before right, depth first) with
  // an INTO target; null when none has one.
  TKVTSQLSelect* FindIntoSelect() const;
  // Deep copy; 12194 for null, 12195 for another class.
  void CopyFrom(const TKVTQueryExprNode* Source);
  void UpdateExpressionParams(const void* StoredFunction, TKVTBaseSession* Session,
                              TKVTSQLParams* Params);

  TKVTQueryExprType NodeType = qetSelect;
  std::unique_ptr<TKVTQueryExprNode> Left, Right;
  bool All = false;
  bool Corresponding = false;
  std::unique_ptr<std::vector<std::u16string>> CorrespondingFields;  // null without BY
  std::unique_ptr<TKVTSQLSelect> SelectCommand;                      // of a qetSelect node
};

class TKVTSQLUnion : public TKVTSQLCursorCommand {
 public:
  // Parse reads the query expression from the lexer's current token (the
  // constructor does not) and leaves the lexer on the first token after
  // it.
  TKVTSQLUnion(TKVTLexer* Lexer, const TKVTSQLDatabaseParams& aDatabaseParams,
               const void* aStoredFunction, bool aSubQuery);
  ~TKVTSQLUnion() override;
  const char* ClassName() const noexcept override { return "TKVTSQLUnion"; }

  void Parse() override;
  std::unique_ptr<sql::TKVTAO> BuildAOTree(TKVTBaseSession* Session,
                                           TKVTSQLParams* Params) override;
  void UpdateExpressionParams() override;
  // An unparsed copy with the same context; a copy of a sub-query stays a
  // sub-query.
  std::unique_ptr<TKVTSQLCommand> CreateCopy() const override;
  void Assign(const TKVTSQLCommand* Source) override;

  TKVTQueryExprNode* RootNode() const noexcept { return FRootNode.get(); }
  bool IsUnion() const noexcept { return FUnion; }

 private:
  std::unique_ptr<TKVTQueryExprNode> ParseExpression();
  std::unique_ptr<TKVTQueryExprNode> ParseTerm();
  std::unique_ptr<TKVTQueryExprNode> ParsePrimary();
  // ALL, CORRESPONDING [BY (...)] after a set operator.
  void ParseSetOptions(bool& IsAll, bool& IsCorresponding,
                       std::unique_ptr<std::vector<std::u16string>>& Fields);
  std::unique_ptr<sql::TKVTAO> BuildNode(TKVTQueryExprNode& Node, TKVTBaseSession* Session,
                                         TKVTSQLParams* Params);

  std::unique_ptr<TKVTQueryExprNode> FRootNode;
  bool FUnion = false;
  std::int32_t operands_ = 0;  // primaries read
};

}  // namespace kvt

#pragma once
// KVTExpressions: TKVTExpression, the engine's container for one parsed
// expression (a dataset filter, a locate or foreign-key condition, an
// expression of an SQL statement): the root of its node tree, the settings
// under which it was parsed and is evaluated, the recursive-descent parser
// that builds the tree from a lexer's tokens, and evaluation. TKVTExpressions
// is an owning list of expressions.
//
// Ownership: an expression owns its tree, and a parameter list it copied in
// Assign; it borrows its lexer (only during a parse), cursor, session, SQL
// command, stored function and both parameter lists, which must outlive
// their use.
// Thread safety: one thread at a time per expression (its nodes keep their
// results in their own values). Different expressions parse and evaluate on
// different threads at once; the node-factory registration
// (expression_node_factory.h) is set once at start.
// Sources: KVTExpressions.cpp (the object, entry points, locate and
// foreign-key conditions, evaluation), KVTExpressions_parser.cpp (operator
// grammar and predicates), KVTExpressions_operands.cpp (operands),
// KVTExpressions_optimizer.cpp (splitting a condition into its AND parts
// for the operators, joins and index scans that can take them).
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expressions/KVTExprNode.h"
#include "engine/expressions/KVTLexer.h"
#include "engine/expressions/compiled_expression.h"
#include "engine/expressions/index_scan_conditions.h"
#include "engine/foundation/KVTSQLParams.h"
#include "engine/foundation/variant.h"

namespace kvt {

class CompiledExpression;
class TKVTAutoincReaderFactory;
class TKVTBaseSession;
class TKVTConstraintDefForeignKeyAction;
class TKVTCursor;
class TKVTExprNodeComparison;
class TKVTIndexDef;
class TKVTIndexDefs;
class TKVTSQLCommand;      // the SQL layer's command
class TKVTStoredFunction;  // the SQL layer's stored function
class TKVTWideStringList;

// --- object and entry points -------------------------------------------------------
// GetResult on an empty expression ("Value is Null").
inline constexpr std::int32_t kErrExpressionEmpty = 30110;
// GetFieldInfo when the root is no field node ("Node is not field").
inline constexpr std::int32_t kErrNodeIsNotField = 30198;
// ParseForFilter with a text that holds no command ("Blank SQL command").
inline constexpr std::int32_t kErrBlankFilter = 30119;
// ParseForBooleanExpression / ParseForValueExpression without a current
// token ("Unexpected end of SQL command found at line %d, column %d").
inline constexpr std::int32_t kErrBooleanExpressionNoToken = 30118;
inline constexpr std::int32_t kErrValueExpressionNoToken = 30136;
// ParseForFilter: a token remains after the expression ("Unexpected token
// '%s' found at line %d, column %d").
inline constexpr std::int32_t kErrFilterUnexpectedToken = 12508;
// Locate: names and key values differ in number ("Count of FieldNames (%d)
// not equal counts of KeyValues (%d)"), no field name, an empty name list
// ("Empty string passed"); SetLocateParams without a parameter list ("Nil
// pointer occured") or with another number of values.
inline constexpr std::int32_t kErrLocateCountMismatch = 30112;
inline constexpr std::int32_t kErrLocateNoFieldName = 12389;
inline constexpr std::int32_t kErrLocateEmptyFieldList = 12390;
inline constexpr std::int32_t kErrLocateParamsNil = 12391;
inline constexpr std::int32_t kErrLocateParamsCount = 12392;
// AddJoinCondition with nil ("Nil pointer occured").
inline constexpr std::int32_t kErrJoinConditionNil = 12168;
// An extracted comparison that is no part of its expression's condition
// ("Invalid index No (IndexOf)").
inline constexpr std::int32_t kErrExtractedNodeNotInRoot = 20059;
// TKVTExpressions::Assign from nil ("Nil pointer occured").
inline constexpr std::int32_t kErrExpressionsAssignNil = 12094;

// --- parse errors ----------------------------------------------------------------------
// "Expression expected, but '%s' found at line %d, column %d", by place:
inline constexpr std::int32_t kErrNotAtEnd = 12520;           // NOT or "!" at the end
inline constexpr std::int32_t kErrBitwiseNotAtEnd = 12521;    // "~" at the end
inline constexpr std::int32_t kErrPlusAtEnd = 12522;          // "+" at the end
inline constexpr std::int32_t kErrMinusAtEnd = 12523;         // "-" at the end
inline constexpr std::int32_t kErrLeftParenAtEnd = 12524;     // "(" of a left operand at the end
inline constexpr std::int32_t kErrLeftOperandExpected = 12525;  // no left operand
inline constexpr std::int32_t kErrTermExpected = 12527;       // no term
inline constexpr std::int32_t kErrBetweenLowerParenAtEnd = 12533;
inline constexpr std::int32_t kErrBetweenUpperParenAtEnd = 12534;
inline constexpr std::int32_t kErrMiddleParenAtEnd = 12535;   // "(" of a middle operand
inline constexpr std::int32_t kErrRightParenAtEnd = 12536;    // "(" of a right operand
inline constexpr std::int32_t kErrMinusParenAtEnd = 12537;    // "-(" at the end
inline constexpr std::int32_t kErrInListExpected = 12538;     // IN without list or sub-query
inline constexpr std::int32_t kErrBetweenBoundsExpected = 12539;
inline constexpr std::int32_t kErrLikePatternExpected = 12540;
inline constexpr std::int32_t kErrLikeParenAtEnd = 12544;
// More "(" than ")" around operands ("')' symbol expected, but '%s' found
// at line %d, column %d").
inline constexpr std::int32_t kErrRightParenExpected = 12518;
// "Error parsing operator - some operands not parsed, ...": a comparison,
// NOT / IS FALSE, AND OR + - * / MOD, IS [NOT] NULL, "~", and & | SHL SHR
// XOR without the operands they need.
inline constexpr std::int32_t kErrComparisonOperands = 12528;
inline constexpr std::int32_t kErrNotOperand = 12529;
inline constexpr std::int32_t kErrBinaryOperands = 12530;
inline constexpr std::int32_t kErrIsNullOperand = 12532;
inline constexpr std::int32_t kErrBitwiseNotOperand = 12545;
inline constexpr std::int32_t kErrBitwiseOperands = 12546;
// Parentheses and prefix operators nested deeper than kMaxParseNesting, or
// a tree higher than kMaxTreeHeight ("Expression too complex at line %d,
// column %d"): refused before the parser or a tree walk can exhaust the
// stack.
inline constexpr std::int32_t kErrExpressionTooComplex = 12526;
inline constexpr std::int32_t kMaxParseNesting = 1000;
inline constexpr std::int32_t kMaxTreeHeight = 4000;

class TKVTExpression {
 public:
  using NodePtr = TKVTExprNode::NodePtr;

  // Empty; three-valued logic, both string flags false, no parameter list
  // for sub-queries.
  TKVTExpression(TKVTBaseSession* aSession, TKVTSQLParams* aParams);
  // The same, with RootNode as the tree (taken over; its nodes are given
  // this expression as parent) and the owning SQL command (may be null).
  TKVTExpression(TKVTBaseSession* aSession, TKVTSQLParams* aParams, NodePtr RootNode,
                 TKVTSQLCommand* aSQLCommand, TKVTStoredFunction* aStoredFunction = nullptr);
  TKVTExpression(const TKVTExpression&) = delete;
  TKVTExpression& operator=(const TKVTExpression&) = delete;
  ~TKVTExpression();

  // Makes this expression a copy of SourceExpr: command, stored function,
  // session, local parameters, flags; with CopyRootExprNode a deep copy of
  // the tree (else no tree); a copy of the sub-query parameter list when
  // the source has one (owned by this expression); the LASTAUTOINC reader
  // factory. The cursor, in-memory
  // flag and names are not copied.
  void Assign(const TKVTExpression& SourceExpr, bool CopyRootExprNode);

  // --- parsing (each replaces the tree; a failed parse leaves it empty) ----------
  // Parses Filter as a condition on Cursor's fields. 30119 for a text
  // without a command, the parse errors, 12508 when a token is left after
  // the condition, 30115 for a field the cursor lacks.
  void ParseForFilter(TKVTCursor* Cursor, std::u16string_view Filter, bool CaseInsensitive,
                      bool PartialKey);
  // Parses a condition at the lexer's current token (30118 when there is
  // none) and leaves the lexer on the token after it; tokens after it are
  // the caller's.
  void ParseForBooleanExpression(TKVTLexer& Lexer);
  // The same for a value expression (30136 when there is no token).
  // REQUIRES: the expression is empty.
  void ParseForValueExpression(TKVTLexer& Lexer);
  // Key fields (separated by ";" or ",") equal to KeyValues (one value, or
  // an array with one element per field) in two-valued logic. 30112 when
  // the counts differ, 12389 without names, 30115 for a missing field.
  void ParseForLocate(TKVTCursor* Cursor, std::u16string_view FieldNames, const Variant& KeyValues,
                      bool CaseInsensitive, bool PartialKey);
  // The same, comparing field i with entry i of LocalParams (set by
  // SetLocateParams), so the condition can be reused. 12390 for an empty
  // list.
  void ParseForLocate(TKVTCursor* Cursor, const TKVTWideStringList& FieldNamesList,
                      bool CaseInsensitive, bool PartialKey);
  // Entry i of LocalParams := element i of KeyValues (or KeyValues itself
  // for one field). 12391 without LocalParams, 12392 for another count.
  void SetLocateParams(const Variant& KeyValues);
  // The condition that finds the row of ReferencedCursor's table that the
  // current record of Cursor refers to by ConstraintDef (NULL parts are not
  // compared). REQUIRES: at least one part of the key is not NULL.
  void PrepareForeignKeyCheck(TKVTCursor* ReferencedCursor, TKVTCursor* Cursor,
                              const TKVTConstraintDefForeignKeyAction& ConstraintDef,
                              const TKVTIndexDef& PrimaryIndex);
  // The filter of the rows of ReferencedCursor's table that refer to the
  // current record of Cursor (the referenced table) by ConstraintDef.
  void PrepareForeignKeyActionFilter(TKVTCursor* ReferencedCursor, TKVTCursor* Cursor,
                                     const TKVTConstraintDefForeignKeyAction& ConstraintDef,
                                     const TKVTIndexDef& PrimaryIndex);

  // --- evaluation and binding ------------------------------------------------------------
  // nullptr when empty; else the root's value. With TrueFalseNullLogic
  // false a NULL result gives a Boolean false held by the expression (the
  // root's value is left as it is). The value belongs to the expression or
  // its root (or its compiled form), valid until the next evaluation.
  TKVTVariant* GetValue(bool TrueFalseNullLogic);
  // The root's Boolean value (unknown counts as false); 30110 when empty.
  // From the second evaluation of an unchanged tree on, through its
  // compiled form (compiled_expression.h), which gives the same results.
  // A current program is run inline: filters ask once per row.
  bool GetResult() {
    if (compiled_ && FRootExprNode && compiled_->IsCurrent(*FRootExprNode)) {
      return compiled_->Result();
    }
    return result_without_program();
  }
  bool IsAggregated();
  bool IsCountAll();
  bool IsCountAllOnly() const;
  void Init();
  void Accumulate(std::int32_t Increment);
  // Binds the tree to an operator, a cursor or a record buffer, then
  // adjusts constant types to what they are compared with. For a record
  // buffer of a compiled, unchanged tree the adjustment is made again only
  // when a constant's value changed: it does not depend on the record.
  // Binding to a cursor makes the tree compare texts ignoring case when the
  // cursor does or when the filter or locate condition was parsed with the
  // case-insensitive option.
  // (The SQL layer sets the operator's case setting, session and
  // parameters through the setters first.)
  void AssignAO(TKVTAO* AO);
  void AssignCursor(TKVTCursor* Cursor);
  void AssignCursorBuffer(std::byte* Buffer);
  TKVTAdvancedFieldType GetDataType();
  std::int32_t GetDataSize();
  std::int32_t GetPrecision();
  bool IsEmpty() const noexcept { return FRootExprNode == nullptr; }
  bool IsNullConst() const;
  bool IsField() const;
  bool IsConst() const;
  // The root field's names; 30198 when the root is no field node.
  void GetFieldInfo(std::u16string& TableName, std::u16string& FieldName) const;
  void UpdateExpressionParams();
  void CheckInvalidFieldNames();
  bool CorrelatedSubQueriesExists();
  void ExtractAllParameterNodes(std::vector<TKVTExprNode*>& NodeList);
  bool ExtractAllExternalFieldNodes(TKVTExternalFieldNodeList& List, TKVTAO* AO);
  void ReplacePseudonyms(std::span<const TKVTSelectListItem> Items);
  bool IsNodeFieldChildrenLinkedToAOExists(TKVTAO* AO);

  // --- optimizer operations (KVTExpressions_optimizer.cpp) ---------------------------
  // Each treats the condition as the AND of its parts: the children of an
  // AND root, or the root alone. A part moves between trees without being
  // copied; a part dropped is freed.
  // Merges nested AND nodes, at any depth and position, into the AND root;
  // a moved group's parts go after the root's other parts.
  void MoveAndNodesToRoot();
  // Pushes the parts down AO's tree as the filters of the deepest
  // operators that can evaluate them (inputs first). A join's inputs both
  // receive parts, except: the inputs of a full outer join none; of a left
  // (right) outer join the left (right) input, and, for the join's own ON
  // condition (bJoinOn), only the null-supplying input (the right of a
  // left join, the left of a right join). bHaving: no input receives parts.
  // In a sub-query (bSubQuery and bRootAO) a part no operator takes is
  // forced onto AO, and the result is true.
  bool ApplyFilterParts(TKVTAO* AO, bool bHaving, bool bJoinOn, bool bSubQuery, bool bRootAO);
  // Moves the field = field parts with one field in AO1 and the other in
  // AO2 into the two lists (the AO1 field into FieldList1); returns their
  // number.
  std::int32_t ExtractJoinConditions(TKVTAO* AO1, TKVTAO* AO2,
                                     std::vector<TKVTSelectListItem>& FieldList1,
                                     std::vector<TKVTSelectListItem>& FieldList2);
  // Turns each comparison part that an index of IndexDefs can serve (the
  // first that fits) into index conditions of ScanConditions and takes it
  // out of the tree; Info records each, for ReturnConditionsToExpressions.
  void ExtractIndexScanConditions(const TKVTIndexDefs& IndexDefs,
                                  TKVTScanSearchConditionArray& ScanConditions,
                                  TKVTExtractedConditionsInfo& Info);
  // ANDs Node into the tree (the tree when it is empty).
  void AddNode(NodePtr Node);
  // True when some comparison part can never hold.
  bool IsIncompatible();
  // Moves the parts that AO's source dataset can evaluate into a new
  // expression bound to AO's source cursor; nullptr when there are none.
  std::unique_ptr<TKVTExpression> ExtractFilterConditionsAssignedToSourceDataset(TKVTAO* AO);
  // Lists, without moving, the parts AO can evaluate.
  void ExtractFilterConditionsAssignedToAO(TKVTAO* AO, std::vector<TKVTExprNode*>& Extracted);
  // Takes over Expression's tree and ANDs it into this one; 12168 for nil.
  void AddJoinCondition(TKVTExpression* Expression);

  // --- properties ----------------------------------------------------------------------------
  TKVTExprNode* RootExprNode() const noexcept { return FRootExprNode.get(); }
  // Takes over Node as the tree (the old one is freed).
  void SetRootExprNode(NodePtr Node);
  // Gives up the tree to the caller.
  NodePtr ReleaseRootExprNode() noexcept { return std::move(FRootExprNode); }
  TKVTBaseSession* Session() const noexcept { return LSession; }
  // A copy of a statement made for another session (a stored function's
  // call) rebinds its expressions to it.
  void SetSession(TKVTBaseSession* Value) noexcept { LSession = Value; }
  TKVTSQLParams* LocalParams() const noexcept { return LParams; }
  void SetLocalParams(TKVTSQLParams* Value) noexcept { LParams = Value; }
  TKVTSQLCommand* SQLCommand() const noexcept { return LSQLCommand; }
  TKVTStoredFunction* StoredFunction() const noexcept { return LStoredFunction; }
  void SetStoredFunction(TKVTStoredFunction* Value) noexcept { LStoredFunction = Value; }
  TKVTCursor* Cursor() const noexcept { return LCursor; }
  TKVTLexer* Lexer() const noexcept { return LLex; }
  bool CaseInsensitive() const noexcept { return FCaseInsensitive; }
  void SetCaseInsensitive(bool Value) noexcept { FCaseInsensitive = Value; }
  bool PartialKey() const noexcept { return FPartialKey; }
  void SetPartialKey(bool Value) noexcept { FPartialKey = Value; }
  bool ThreeValueLogic() const noexcept { return F3ValueLogic; }
  void SetThreeValueLogic(bool Value) noexcept { F3ValueLogic = Value; }
  bool InMemory() const noexcept { return FInMemory; }
  void SetInMemory(bool Value) noexcept { FInMemory = Value; }
  const std::string& DatabaseName() const noexcept { return FDatabaseName; }
  void SetDatabaseName(std::string_view Value) { FDatabaseName = Value; }
  const std::string& SessionName() const noexcept { return FSessionName; }
  void SetSessionName(std::string_view Value) { FSessionName = Value; }
  // The parameter list handed to sub-queries: the SQL statement's (borrowed)
  // or the copy Assign made (owned).
  TKVTSQLParams* Params() const noexcept { return FParams; }
  void SetParams(TKVTSQLParams* Value) noexcept;
  // What LASTAUTOINC opens its table through (borrowed; must outlive the
  // trees parsed with it). Without one LASTAUTOINC fails the parse with
  // kErrLastAutoincNoReader (expression_node_factory.h).
  TKVTAutoincReaderFactory* AutoincReaderFactory() const noexcept { return FAutoincReaderFactory; }
  void SetAutoincReaderFactory(TKVTAutoincReaderFactory* Value) noexcept {
    FAutoincReaderFactory = Value;
  }

  // --- hooks for the function-form and SQL-layer parsers ------------------------------
  // Valid only while a parse runs (from the parse entry points above).
  // The current token (tktNone past the end of the command).
  const TToken& CurrentToken() const noexcept { return Token; }
  // Advances; false at the end of the command.
  bool AdvanceToken() { return NextToken(); }
  std::int32_t TokenPosition() const noexcept { return GetTokenPosition(); }
  void RestoreTokenPosition(std::int32_t Position) { SetTokenPosition(Position); }
  // After a factory moved the lexer: reloads the current token.
  void SyncToken();
  // A nested expression (a function argument): one nesting level deeper,
  // 12526 beyond kMaxParseNesting. WholeExpression false parses one term;
  // Required raises when there is none.
  NodePtr ParseNested(bool WholeExpression, bool Required);
  // One nested term without the postfix predicates after it (the first
  // argument of POSITION(a IN b)); nullptr when none starts here.
  NodePtr ParseNestedTerm();

 private:
  class NestingGuard;

  // --- parser (KVTExpressions_parser.cpp) ---------------------------------------------
  bool NextToken();
  std::int32_t GetTokenPosition() const noexcept;
  void SetTokenPosition(std::int32_t Position);
  bool HasTokenAfterCurrent() const;
  NodePtr ParseExpression(bool WholeExpression, bool Required, bool ConcatOnly);
  NodePtr ParseTerm();
  NodePtr ParseOperatorLoop(bool Required, bool ConcatOnly);
  // Reads operators and operands after Left while they bind more tightly
  // than Bound (-1: any operator).
  NodePtr ParseOperatorRun(NodePtr Left, std::int32_t Bound, bool First, bool ConcatOnly);
  // An operand of the operator loop: a parenthesised whole expression or a
  // term, with the postfix predicates that follow it.
  NodePtr ReadOperand(std::int32_t ParenAtEndCode);
  // Applies the postfix predicates at the current token to Node, as many
  // as follow.
  NodePtr ParsePostfixPredicates(NodePtr Node);
  // One postfix predicate; Applied false (Node returned as it is) when
  // none follows.
  NodePtr ParsePostfixPredicate(NodePtr Node, bool& Applied);
  TKVTDataOperator ParseOperator();
  bool IsOperatorAccepted(TKVTDataOperator Op, bool ConcatOnly) const;
  static std::int32_t GetOperatorPriority(TKVTDataOperator Op) noexcept;
  NodePtr CreateOperatorNode(NodePtr Node1, NodePtr Node2, TKVTDataOperator Op);
  NodePtr ParseInPredicate(NodePtr& Node, TKVTDataOperator Op);
  NodePtr ParseBetweenPredicate(NodePtr& Node, TKVTDataOperator Op);
  NodePtr ParseLikePredicate(NodePtr& Node, TKVTDataOperator Op);
  // A sub-query node through the SQL layer's factory, or nullptr when no
  // query starts here (SourceNode is then left to the caller).
  NodePtr ParseSubQuery(TKVTDataOperator Operator, bool bNot, TKVTDataOperator ComparisonOperator,
                        NodePtr& SourceNode);
  // Raises 12526 when Node's tree is higher than kMaxTreeHeight.
  NodePtr CheckHeight(NodePtr Node);

  // --- operands (KVTExpressions_operands.cpp) -------------------------------------------
  NodePtr ParseOperand();
  NodePtr ParseNullConst();
  NodePtr ParseBooleanConst();
  NodePtr ParseNumberOrName();
  NodePtr ParseStringPrimary();
  NodePtr ParseFieldReference();
  NodePtr ParseParameterConst(bool MakeAnsi);
  // A function form (first word in the family table): the family's parser.
  NodePtr ParseFunctionWord();
  // A bound of BETWEEN: a term or a parenthesised whole expression.
  NodePtr ParseBetweenBound(std::int32_t ParenAtEndCode);

  // --- errors ----------------------------------------------------------------------------------
  // "...'%s' found at line %d, column %d" with the current token's text (cut)
  // and place.
  [[noreturn]] void RaiseTokenError(std::int32_t Code, std::u16string_view Text) const;
  [[noreturn]] void RaiseExpressionExpected(std::int32_t Code) const;
  [[noreturn]] void RaiseOperandsMissing(std::int32_t Code, const TKVTExprNode* Node1,
                                         const TKVTExprNode* Node2, TKVTDataOperator Op) const;
  [[noreturn]] void RaiseTooComplex() const;

  // Sets the cursor and flags shared by the locate forms.
  void BeginLocate(TKVTCursor* Cursor, bool CaseInsensitive, bool PartialKey);
  // field = value in two-valued logic, with this expression's flags.
  NodePtr MakeKeyComparison(std::u16string_view FieldName, NodePtr Value);
  // Adds a comparison to the condition of a foreign-key check or action:
  // the root when it is the only one, else a child of the AND root.
  void AddKeyComparison(NodePtr Comparison, bool Last, bool AndCaseInsensitive);
  void AdjustRoot();

  // --- optimizer helpers (KVTExpressions_optimizer.cpp) ----------------------------------
  // Whether the root is an AND node whose children are the parts.
  bool root_is_and() const noexcept;
  void TryExtractIndexScanConditionsFromNode(TKVTExprNodeComparison& Node,
                                             const TKVTIndexDefs& IndexDefs,
                                             TKVTScanSearchConditionArray& ScanConditions,
                                             TKVTExtractedConditionsInfo& Info);
  void RemoveExtractedNodes(TKVTExtractedConditionsInfo& Info);
  // Takes the parts at the given positions (ascending) out of the tree, in
  // order; an AND root left without children goes.
  std::vector<NodePtr> take_parts(const std::vector<std::int32_t>& Positions);

  TKVTLexer* LLex = nullptr;  // borrowed during a parse
  TToken Token;
  TKVTCursor* LCursor = nullptr;
  TKVTSQLCommand* LSQLCommand = nullptr;
  TKVTStoredFunction* LStoredFunction = nullptr;
  TKVTBaseSession* LSession = nullptr;
  TKVTSQLParams* LParams = nullptr;
  NodePtr FRootExprNode;
  bool FCaseInsensitive = false;
  bool FPartialKey = false;
  // The CaseInsensitive option a filter or locate condition was parsed
  // with: AssignCursor keeps it whatever the cursor's own setting.
  bool FCaseInsensitiveOption = false;
  bool F3ValueLogic = true;
  bool FInMemory = false;
  std::string FDatabaseName;
  std::string FSessionName;
  TKVTSQLParams* FParams = nullptr;
  TKVTAutoincReaderFactory* FAutoincReaderFactory = nullptr;
  std::unique_ptr<TKVTSQLParams> owned_params_;  // FParams when Assign copied it
  std::int32_t nesting_ = 0;                     // parse nesting under way
  TKVTVariant false_value_;                      // GetValue's two-valued false

  // The compiled form of the tree, when it is current; nullptr while the
  // tree has been evaluated only once since it last changed.
  CompiledExpression* current_program();
  // GetResult when no current program is at hand.
  bool result_without_program();
  std::unique_ptr<CompiledExpression> compiled_;
  std::uint32_t tree_runs_ = 0;            // evaluations without a program
  std::uint64_t adjusted_generation_ = 0;  // constants generation of the last adjustment
};

// An owning list of expressions (argument lists of stored-function calls,
// value lists of INSERT and UPDATE).
class TKVTExpressions {
 public:
  TKVTExpressions() = default;
  TKVTExpressions(const TKVTExpressions&) = delete;
  TKVTExpressions& operator=(const TKVTExpressions&) = delete;
  ~TKVTExpressions();

  std::int32_t Count() const noexcept { return static_cast<std::int32_t>(FExprList.size()); }
  // ERangeError outside 0 .. Count - 1.
  TKVTExpression* Items(std::int32_t Index) const;
  // Frees the expression at Index and puts Value there.
  void SetItems(std::int32_t Index, std::unique_ptr<TKVTExpression> Value);
  // A new empty expression, appended.
  TKVTExpression* AddCreated(TKVTBaseSession* aSession, TKVTSQLParams* aParams);
  void Clear() noexcept;
  // Deep copies of Source's expressions; 12094 for nil.
  void Assign(const TKVTExpressions* Source);

 private:
  std::vector<std::unique_ptr<TKVTExpression>> FExprList;
};

}  // namespace kvt

/*
 * Builds, owns and evaluates an expression tree for filters, value expressions, locate conditions
 * and foreign-key conditions, and provides TKVTExpressions, an owning list of such expressions.
 * Each parse or prepare entry point drops the old root first, so a caller is not left holding an
 * earlier condition; the filter and parse entry points also keep no tree when they fail. AssignAO,
 * AssignCursor and AssignCursorBuffer hand their object to the tree and re-adjust constant types,
 * recording the constants' generation so that a later buffer change can skip the adjustment. A
 * tree is evaluated directly on its first run, and from the second run on through a
 * CompiledExpression that is kept while it is current for the tree.
 */
#include "engine/expressions/KVTExpressions.h"

#include <cassert>
#include <utility>

#include "engine/expressions/KVTExprNodeBoolean.h"
#include "engine/expressions/compiled_expression.h"
#include "engine/expressions/KVTExprNodeComparison.h"
#include "engine/expressions/KVTExprNodeConst.h"
#include "engine/expressions/KVTExprNodeField.h"
#include "engine/expressions/locate_param_node.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/foundation/checked.h"
#include "engine/foundation/code_page.h"
#include "engine/schema/KVTConstraintDefs.h"
#include "engine/schema/KVTCursor.h"
#include "engine/schema/KVTIndexDefs.h"

namespace kvt {

namespace {

// Every node of the tree compares texts ignoring case. (The tree's height
// is bounded by kMaxTreeHeight.)
void set_case_insensitive(TKVTExprNode& Node) {
  Node.SetCaseInsensitive(true);
  // Depth-first over the children, so the whole subtree is marked, not only the node passed in.
  for (std::int32_t i = 0; i < Node.ChildrenCount(); ++i) set_case_insensitive(*Node.Child(i));
}

// The number of key values: the elements of an array (also of a
// one-element array), else 1.
std::int32_t key_value_count(const Variant& KeyValues) {
  // A scalar is one key value. A variant array of three elements gives 3, and a one-element array
  // gives 1, the same count as a scalar.
  if (!KeyValues.IsArray()) return 1;
  // Any other array kind, such as a byte array, is a single key value.
  if (KeyValues.VType() != (varArray | varVariant)) return 1;  // a byte array is one value
  return narrow<std::int32_t>(KeyValues.Elements().size());
}

const Variant& key_value(const Variant& KeyValues, std::int32_t Index) {
  // Anything other than a variant array is its own single value, and Index is not used then;
  // checked_index range-checks the element index.
  if (KeyValues.VType() != (varArray | varVariant)) return KeyValues;
  return KeyValues.Elements()[checked_index(Index, KeyValues.Elements().size())];
}

// Clears the borrowed lexer when a parse ends, also by an exception.
class LexerScope {
 public:
  // Points the slot at the lexer for the scope's lifetime and clears it in the destructor. This
  // keeps LLex from outliving a lexer that is a local of the caller, such as the one in
  // ParseForFilter.
  LexerScope(TKVTLexer*& slot, TKVTLexer& lexer) noexcept : slot_(slot) { slot_ = &lexer; }
  ~LexerScope() { slot_ = nullptr; }
  LexerScope(const LexerScope&) = delete;
  LexerScope& operator=(const LexerScope&) = delete;

 private:
  TKVTLexer*& slot_;
};

}  // namespace

// --- construction and copies ---------------------------------------------------------------

TKVTExpression::TKVTExpression(TKVTBaseSession* aSession, TKVTSQLParams* aParams)
    : LSession(aSession), LParams(aParams) {}

// Delegates to the two-argument form, then goes through SetRootExprNode so the root's parent
// expression is this one.
TKVTExpression::TKVTExpression(TKVTBaseSession* aSession, TKVTSQLParams* aParams, NodePtr RootNode,
                               TKVTSQLCommand* aSQLCommand, TKVTStoredFunction* aStoredFunction)
    : TKVTExpression(aSession, aParams) {
  LSQLCommand = aSQLCommand;
  LStoredFunction = aStoredFunction;
  SetRootExprNode(std::move(RootNode));
}

TKVTExpression::~TKVTExpression() = default;

void TKVTExpression::SetRootExprNode(NodePtr Node) {
  // A null Node is accepted and just clears the root.
  if (Node) Node->SetParentExpr(this);
  FRootExprNode = std::move(Node);
}

void TKVTExpression::SetParams(TKVTSQLParams* Value) noexcept {
  FParams = Value;
  // An owned list is dropped only when Value is some other list; setting the owned list again
  // keeps it alive.
  if (owned_params_ && owned_params_.get() != Value) owned_params_.reset();
}

// Self-assignment would destroy the tree it copies from, hence the early return. The tree and
// parameter copies are made before any member changes, so a throwing MakeCopy or Assign leaves
// this expression as it was.
void TKVTExpression::Assign(const TKVTExpression& SourceExpr, bool CopyRootExprNode) {
  if (&SourceExpr == this) return;
  NodePtr copy;
  if (CopyRootExprNode && SourceExpr.FRootExprNode) {
    // MakeCopy receives this expression, so the copied nodes belong to it. When CopyRootExprNode
    // is false, copy stays null and the root below becomes empty.
    copy = SourceExpr.FRootExprNode->MakeCopy(this);
  }
  std::unique_ptr<TKVTSQLParams> params;
  if (SourceExpr.FParams != nullptr) {
    // Always a list of this expression's own: a list set through Params
    // belongs to its statement and is not written to.
    params = std::make_unique<TKVTSQLParams>();
    params->Assign(SourceExpr.FParams);
  }
  LSQLCommand = SourceExpr.LSQLCommand;
  LStoredFunction = SourceExpr.LStoredFunction;
  LSession = SourceExpr.LSession;
  LParams = SourceExpr.LParams;
  FRootExprNode = std::move(copy);
  LLex = SourceExpr.LLex;
  FCaseInsensitive = SourceExpr.FCaseInsensitive;
  FCaseInsensitiveOption = SourceExpr.FCaseInsensitiveOption;
  FPartialKey = SourceExpr.FPartialKey;
  FAutoincReaderFactory = SourceExpr.FAutoincReaderFactory;
  F3ValueLogic = SourceExpr.F3ValueLogic;
  owned_params_ = std::move(params);
  // FParams points at the owned copy; when the source had no parameters, both are null.
  FParams = owned_params_.get();
}

// --- parse entry points ---------------------------------------------------------------------

void TKVTExpression::ParseForFilter(TKVTCursor* Cursor, std::u16string_view Filter,
                                    bool CaseInsensitive, bool PartialKey) {
  // Dropped before parsing, so a parse that throws leaves no tree behind.
  FRootExprNode.reset();
  LCursor = Cursor;
  // The option is stored apart from the effective setting so that AssignCursor can recombine it
  // with a later cursor's setting.
  FCaseInsensitive = CaseInsensitive || (Cursor != nullptr && Cursor->FCaseInsensitive);
  FCaseInsensitiveOption = CaseInsensitive;
  FPartialKey = PartialKey;
  TKVTLexer lexer(std::u16string(Filter), nullptr);
  // A filter with no command at all, for example empty text, fails here before any parsing.
  if (!lexer.GetNextCommand()) RaiseKVTError(kErrBlankFilter, u"Blank SQL command");
  ParseForBooleanExpression(lexer);
  // A filter is one condition: a token after it (a forgotten AND, a second
  // command) would otherwise be ignored silently.
  bool left_over = Token.TokenType != tktNone;
  try {
    // The condition used up its command; a following command's first token, read into Token, is
    // the left-over.
    if (!left_over && lexer.GetNextCommand()) {
      left_over = lexer.GetCurrentToken(Token);
    }
  } catch (...) {
    // The text after the condition does not even lex: the filter fails as
    // a whole and keeps no tree.
    FRootExprNode.reset();
    throw;
  }
  if (left_over) {
    FRootExprNode.reset();
    // Token is left holding the offending token, which this error reports.
    RaiseTokenError(kErrFilterUnexpectedToken, u"Unexpected token '%s' found at line %d, column %d");
  }
}

void TKVTExpression::ParseForBooleanExpression(TKVTLexer& Lexer) {
  FRootExprNode.reset();
  const LexerScope scope(LLex, Lexer);
  // An empty command is reported at the position of its last token, or with a default-constructed
  // TToken when it has no tokens.
  if (!Lexer.GetCurrentToken(Token)) {
    const auto& tokens = Lexer.CurrentCommand().Tokens;
    const TToken last = tokens.empty() ? TToken{} : tokens.back();
    RaiseKVTError(kErrBooleanExpressionNoToken,
                  u"Unexpected end of SQL command found at line %d, column %d",
                  {last.LineNum, last.ColumnNum});
  }
  // The nesting count starts from zero for each parse.
  nesting_ = 0;
  FRootExprNode = ParseExpression(true, true, false);
  AdjustRoot();
}

void TKVTExpression::ParseForValueExpression(TKVTLexer& Lexer) {
  // The assert acts only in debug builds; release builds still reset the root.
  assert(IsEmpty() && "ParseForValueExpression is meant for a new expression");
  FRootExprNode.reset();
  const LexerScope scope(LLex, Lexer);
  if (!Lexer.GetCurrentToken(Token)) {
    const auto& tokens = Lexer.CurrentCommand().Tokens;
    const TToken last = tokens.empty() ? TToken{} : tokens.back();
    RaiseKVTError(kErrValueExpressionNoToken,
                  u"Unexpected end of SQL command found at line %d, column %d",
                  {last.LineNum, last.ColumnNum});
  }
  nesting_ = 0;
  FRootExprNode = ParseExpression(true, true, false);
  AdjustRoot();
}

void TKVTExpression::AdjustRoot() {
  // Without a cursor there are no field types to adjust the constants to, so the tree stays as
  // parsed.
  if (LCursor == nullptr || !FRootExprNode) return;
  try {
    FRootExprNode->AdjustConstDataTypes();
  } catch (...) {
    // A parse that fails keeps no tree, also when the failure comes after
    // the tree was built.
    FRootExprNode.reset();
    throw;
  }
}

// --- locate conditions ------------------------------------------------------------------------

void TKVTExpression::BeginLocate(TKVTCursor* Cursor, bool CaseInsensitive, bool PartialKey) {
  // Locate conditions start without three-valued logic; case handling combines the option with the
  // cursor's setting, as in ParseForFilter.
  FRootExprNode.reset();
  LCursor = Cursor;
  F3ValueLogic = false;
  FCaseInsensitive = CaseInsensitive || (Cursor != nullptr && Cursor->FCaseInsensitive);
  FCaseInsensitiveOption = CaseInsensitive;
  FPartialKey = PartialKey;
}

TKVTExpression::NodePtr TKVTExpression::MakeKeyComparison(std::u16string_view FieldName,
                                                          NodePtr Value) {
  // The field is looked up on the locate cursor with an empty table name.
  auto field = std::make_unique<TKVTExprNodeField>(this, LCursor, FieldName, u"");
  return std::make_unique<TKVTExprNodeComparison>(this, doEQ, std::move(field), std::move(Value),
                                                  false, FCaseInsensitive, FPartialKey);
}

void TKVTExpression::ParseForLocate(TKVTCursor* Cursor, std::u16string_view FieldNames,
                                    const Variant& KeyValues, bool CaseInsensitive,
                                    bool PartialKey) {
  BeginLocate(Cursor, CaseInsensitive, PartialKey);
  TKVTWideStringList names;
  SplitNameList(FieldNames, names);
  const std::int32_t n = key_value_count(KeyValues);
  // The counts first: an empty field list with one value is a mismatch.
  if (n != names.Count()) {
    RaiseKVTError(kErrLocateCountMismatch,
                  u"Count of FieldNames (%d) not equal counts of KeyValues (%d)", {names.Count(), n});
  }
  if (names.Count() == 0) RaiseKVTError(kErrLocateNoFieldName, u"Empty string passed");
  const auto key_constant = [&](std::int32_t i) {
    TKVTVariant value;
    value.SetAsVariant(key_value(KeyValues, i));
    // The key is copied into an engine variant and, as the method's name says, made an ANSI string
    // when it is not Unicode, before it becomes a constant node.
    value.ConvertWideStringToAnsiStringIfNotUnicode();
    auto node = std::make_unique<TKVTExprNodeConst>(this, true, false);
    node->SetDataValue(value, true);
    return node;
  };
  NodePtr root;
  // One key gives a bare comparison as the root. "A;B" with [1, 2] gives AND(A = 1, B = 2).
  if (n == 1) {
    root = MakeKeyComparison(names.GetStrings(0), key_constant(0));
  } else {
    root = std::make_unique<TKVTExprNodeBoolean>(this, doAND, true, false);
    for (std::int32_t i = 0; i < n; ++i) {
      root->AddChild(MakeKeyComparison(names.GetStrings(i), key_constant(i)));
    }
  }
  FRootExprNode = std::move(root);
  AdjustRoot();
}

void TKVTExpression::ParseForLocate(TKVTCursor* Cursor, const TKVTWideStringList& FieldNamesList,
                                    bool CaseInsensitive, bool PartialKey) {
  BeginLocate(Cursor, CaseInsensitive, PartialKey);
  const std::int32_t n = FieldNamesList.Count();
  if (n == 0) RaiseKVTError(kErrLocateEmptyFieldList, u"Empty string passed");
  NodePtr root;
  if (n == 1) {
    // Each comparison gets a parameter node with index i; its value is supplied afterwards through
    // SetLocateParams, so the same tree can serve repeated locates.
    root = MakeKeyComparison(FieldNamesList.GetStrings(0), std::make_unique<LocateParamNode>(this, 0));
  } else {
    root = std::make_unique<TKVTExprNodeBoolean>(this, doAND, FCaseInsensitive, false);
    for (std::int32_t i = 0; i < n; ++i) {
      root->AddChild(
          MakeKeyComparison(FieldNamesList.GetStrings(i), std::make_unique<LocateParamNode>(this, i)));
    }
  }
  // Constant types are not adjusted: the values come later.
  FRootExprNode = std::move(root);
}

void TKVTExpression::SetLocateParams(const Variant& KeyValues) {
  const std::int32_t n = key_value_count(KeyValues);
  // The parameter list must be set, and its count must equal the number of key values, before any
  // entry is written.
  if (LParams == nullptr) RaiseNilPointer(kErrLocateParamsNil);
  if (n != LParams->Count()) {
    RaiseKVTError(kErrLocateParamsCount,
                  u"Count of FieldNames (%d) not equal counts of KeyValues (%d)",
                  {LParams->Count(), n});
  }
  for (std::int32_t i = 0; i < n; ++i) {
    TKVTSQLParam& entry = *LParams->Items(i);
    const Variant& value = key_value(KeyValues, i);
    // Both variant wide-string kinds count as wide texts.
    const bool wide_value = value.VType() == varOleStr || value.VType() == varUString;
    if (wide_value && !engine_code_page().can_encode(value.AsWideString())) {
      // A text the code page cannot hold stays wide: narrowing would turn
      // its characters into '?' and the key would miss its record.
      entry.Clear(bftWideVarchar);
      entry.SetAsWideString(value.AsWideString());
      continue;
    }
    // Records the entry's kind before SetAsVariant replaces it.
    const bool was_wide = entry.IsWideStringDataType();
    entry.SetAsVariant(value);
    // An entry keeps its 8-bit kind.
    if (!was_wide && entry.IsWideStringDataType()) entry.Cast(bftChar);
  }
}

// --- foreign keys -------------------------------------------------------------------------------

void TKVTExpression::AddKeyComparison(NodePtr Comparison, bool Last, bool AndCaseInsensitive) {
  // Once a root exists, it is the AND node made for an earlier column, and later comparisons join
  // it as children.
  if (FRootExprNode) {
    FRootExprNode->AddChild(std::move(Comparison));
  } else if (Last) {
    // When only the last column produced a comparison, it is the root itself. For example, with
    // two columns and the first one skipped, the root is just the second comparison.
    FRootExprNode = std::move(Comparison);
  } else {
    // An earlier column starts an AND node with this comparison as its first child; later calls
    // add to it. If every later column is skipped, the AND keeps one child.
    FRootExprNode = std::make_unique<TKVTExprNodeBoolean>(this, doAND, std::move(Comparison),
                                                          AndCaseInsensitive, false);
  }
}

void TKVTExpression::PrepareForeignKeyCheck(TKVTCursor* ReferencedCursor, TKVTCursor* Cursor,
                                            const TKVTConstraintDefForeignKeyAction& ConstraintDef,
                                            const TKVTIndexDef& PrimaryIndex) {
  FRootExprNode.reset();
  LCursor = ReferencedCursor;
  F3ValueLogic = false;
  // The case setting comes from the referencing cursor (Cursor), whereas the fields are read on
  // ReferencedCursor.
  FCaseInsensitive = Cursor->FCaseInsensitive;
  FCaseInsensitiveOption = false;
  FPartialKey = false;
  const auto count = narrow<std::int32_t>(ConstraintDef.Columns.size());
  for (std::int32_t i = 0; i < count; ++i) {
    // Constraint column i is found in Cursor by its object id and compared with primary index
    // column i of the referenced table, so columns pair by position.
    const std::int32_t field_no = Cursor->FFieldDefs.GetDefNumberByObjectId(
        ConstraintDef.Columns[static_cast<std::size_t>(i)].ColumnObjectID);
    TKVTVariant value;
    Cursor->GetFieldValue(value, field_no, true, true);
    // A NULL key column adds no comparison; when every column is NULL there is no root, and the
    // adjustment below is skipped.
    if (value.IsNull()) continue;
    value.ConvertWideStringToAnsiStringIfNotUnicode();
    auto constant = std::make_unique<TKVTExprNodeConst>(this, false, false);
    constant->SetDataValue(value, true);
    auto field = std::make_unique<TKVTExprNodeField>(
        this, LCursor, PrimaryIndex.GetIndexColumn(i).FFieldName, u"");
    AddKeyComparison(std::make_unique<TKVTExprNodeComparison>(this, doEQ, std::move(field),
                                                              std::move(constant), false,
                                                              FCaseInsensitive, false),
                     i == count - 1, FCaseInsensitive);
  }
  if (FRootExprNode) FRootExprNode->AdjustConstDataTypes();
}

void TKVTExpression::PrepareForeignKeyActionFilter(
    TKVTCursor* ReferencedCursor, TKVTCursor* Cursor,
    const TKVTConstraintDefForeignKeyAction& ConstraintDef, const TKVTIndexDef& PrimaryIndex) {
  FRootExprNode.reset();
  LCursor = ReferencedCursor;
  // A partial match turns on three-valued logic, which also keeps NULL values as comparisons
  // below.
  F3ValueLogic = ConstraintDef.FMatchType == cfkmtPartial;
  FCaseInsensitive = false;
  FCaseInsensitiveOption = false;
  FPartialKey = false;
  const auto count = narrow<std::int32_t>(ConstraintDef.Columns.size());
  for (std::int32_t i = 0; i < count; ++i) {
    // This is the reverse of PrepareForeignKeyCheck: the value comes from Cursor by the primary
    // index column's name, and the field on ReferencedCursor is the constraint column.
    const std::int32_t field_no =
        Cursor->FFieldDefs.GetDefNumberByName(PrimaryIndex.GetIndexColumn(i).FFieldName);
    TKVTVariant value;
    Cursor->GetFieldValue(value, field_no, true, true);
    if (value.IsNull() && !F3ValueLogic) continue;
    value.ConvertWideStringToAnsiStringIfNotUnicode();
    auto constant = std::make_unique<TKVTExprNodeConst>(this, false, false);
    constant->SetDataValue(value, true);
    auto field = std::make_unique<TKVTExprNodeField>(
        this, LCursor, ConstraintDef.Columns[static_cast<std::size_t>(i)].ColumnName, u"");
    AddKeyComparison(std::make_unique<TKVTExprNodeComparison>(this, doEQ, std::move(field),
                                                              std::move(constant), F3ValueLogic,
                                                              false, false),
                     i == count - 1, false);
  }
  if (FRootExprNode) FRootExprNode->AdjustConstDataTypes();
}

// --- evaluation and binding ------------------------------------------------------------------

TKVTVariant* TKVTExpression::GetValue(bool TrueFalseNullLogic) {
  // An empty expression has no value, and nullptr is returned rather than an error.
  if (!FRootExprNode) return nullptr;
  CompiledExpression* program = current_program();
  TKVTVariant* value = program != nullptr ? program->Value() : FRootExprNode->GetDataValue();
  // When TrueFalseNullLogic is off, a NULL result reads as false. The false lives in false_value_
  // and is valid until the next call.
  if (value != nullptr && value->IsNull() && !TrueFalseNullLogic) {
    // The root keeps its NULL (a NULL constant or parameter must stay
    // NULL); the false belongs to the expression.
    false_value_.Clear(bftUnknown);
    false_value_.SetAsBoolean(false);
    return &false_value_;
  }
  return value;
}

CompiledExpression* TKVTExpression::current_program() {
  // A program that is still current for the tree is reused without rebuilding.
  if (compiled_ && compiled_->IsCurrent(*FRootExprNode)) return compiled_.get();
  // A condition checked once (a locate, a key check) is not worth
  // compiling: the program is built when the tree is evaluated again.
  if (++tree_runs_ < 2) return nullptr;
  tree_runs_ = 0;
  compiled_ = std::make_unique<CompiledExpression>(*FRootExprNode);
  return compiled_.get();
}

bool TKVTExpression::result_without_program() {
  // Unlike GetValue, an empty expression raises here instead of returning.
  if (!FRootExprNode) RaiseKVTError(kErrExpressionEmpty, u"Value is Null");
  if (CompiledExpression* program = current_program()) return program->Result();
  return FRootExprNode->GetBooleanValue();
}

bool TKVTExpression::IsAggregated() { return FRootExprNode && FRootExprNode->IsAggregated(); }

bool TKVTExpression::IsCountAll() { return FRootExprNode && FRootExprNode->IsCountAll(); }

bool TKVTExpression::IsCountAllOnly() const {
  // Only the root's own operator is checked, whereas IsCountAll asks the whole tree.
  return FRootExprNode && FRootExprNode->Operator() == doCOUNTALL;
}

void TKVTExpression::Init() {
  if (FRootExprNode) FRootExprNode->Init();
}

void TKVTExpression::Accumulate(std::int32_t Increment) {
  if (FRootExprNode) FRootExprNode->Accumulate(Increment);
}

void TKVTExpression::AssignAO(TKVTAO* AO) {
  if (!FRootExprNode) return;
  FRootExprNode->AssignAO(AO);
  FRootExprNode->AdjustConstDataTypes();
  // Records the constants' generation at this adjustment so that AssignCursorBuffer can skip an
  // unchanged one.
  adjusted_generation_ = ConstantValuesGeneration();
}

void TKVTExpression::AssignCursor(TKVTCursor* Cursor) {
  if (Cursor != nullptr) {
    // The effective setting is rebuilt from the new cursor and the stored option, and the session
    // follows the cursor. A null cursor keeps both as they were.
    FCaseInsensitive = Cursor->FCaseInsensitive || FCaseInsensitiveOption;
    LSession = Cursor->FSession;
  }
  if (!FRootExprNode) return;
  // The nodes take the cursor's setting; a condition parsed with the
  // case-insensitive option keeps ignoring case, as if the cursor did.
  FRootExprNode->AssignCursor(Cursor);
  // AssignCursor overwrote each node's case flag with the cursor's, so the option is applied again
  // over the whole tree.
  if (Cursor != nullptr && FCaseInsensitiveOption && !Cursor->FCaseInsensitive) {
    set_case_insensitive(*FRootExprNode);
  }
  FRootExprNode->AdjustConstDataTypes();
  adjusted_generation_ = ConstantValuesGeneration();
}

void TKVTExpression::AssignCursorBuffer(std::byte* Buffer) {
  if (!FRootExprNode) return;
  // With a current program, the buffer goes to the program, not to the tree.
  if (compiled_ && compiled_->IsCurrent(*FRootExprNode)) {
    compiled_->AssignCursorBuffer(Buffer);
    // The adjustment depends on the fields' types and the constants'
    // values, which a new record buffer does not change.
    if (adjusted_generation_ == ConstantValuesGeneration()) return;
  } else {
    // Without a current program, the tree takes the buffer and is always re-adjusted.
    FRootExprNode->AssignCursorBuffer(Buffer);
  }
  FRootExprNode->AdjustConstDataTypes();
  adjusted_generation_ = ConstantValuesGeneration();
}

TKVTAdvancedFieldType TKVTExpression::GetDataType() {
  return FRootExprNode ? FRootExprNode->GetDataType() : aftUnknown;
}

std::int32_t TKVTExpression::GetDataSize() {
  return FRootExprNode ? FRootExprNode->GetDataSize() : 0;
}

std::int32_t TKVTExpression::GetPrecision() {
  return FRootExprNode ? FRootExprNode->GetPrecision() : 0;
}

bool TKVTExpression::IsNullConst() const {
  // True only for a constant root whose stored value is NULL; an empty or non-constant root gives
  // false.
  return IsConst() && FRootExprNode->StoredValue().IsNull();
}

bool TKVTExpression::IsField() const {
  return dynamic_cast<const TKVTExprNodeField*>(FRootExprNode.get()) != nullptr;
}

bool TKVTExpression::IsConst() const {
  return dynamic_cast<const TKVTExprNodeConst*>(FRootExprNode.get()) != nullptr;
}

void TKVTExpression::GetFieldInfo(std::u16string& TableName, std::u16string& FieldName) const {
  const auto* field = dynamic_cast<const TKVTExprNodeField*>(FRootExprNode.get());
  // Raises both for an empty expression and for a root that is not a field node.
  if (field == nullptr) RaiseKVTError(kErrNodeIsNotField, u"Node is not field");
  TableName = field->TableName();
  FieldName = field->FieldName();
}

void TKVTExpression::UpdateExpressionParams() {
  if (FRootExprNode) FRootExprNode->UpdateExpressionParams();
}

void TKVTExpression::CheckInvalidFieldNames() {
  if (FRootExprNode) FRootExprNode->CheckInvalidFieldNames();
}

bool TKVTExpression::CorrelatedSubQueriesExists() {
  return FRootExprNode && FRootExprNode->CorrelatedSubQueriesExists();
}

void TKVTExpression::ExtractAllParameterNodes(std::vector<TKVTExprNode*>& NodeList) {
  if (FRootExprNode) FRootExprNode->ExtractAllParameterNodes(NodeList);
}

bool TKVTExpression::ExtractAllExternalFieldNodes(TKVTExternalFieldNodeList& List, TKVTAO* AO) {
  if (!FRootExprNode) return false;
  const bool extracted = FRootExprNode->ExtractAllExternalFieldNodes(List, AO);
  // This runs on the root after the extraction, whatever the extraction returned.
  PlaceExternalFieldStandIn(FRootExprNode, List);
  return extracted;
}

void TKVTExpression::ReplacePseudonyms(std::span<const TKVTSelectListItem> Items) {
  if (FRootExprNode) FRootExprNode->ReplacePseudonyms(Items);
}

bool TKVTExpression::IsNodeFieldChildrenLinkedToAOExists(TKVTAO* AO) {
  return FRootExprNode && FRootExprNode->IsNodeFieldChildrenLinkedToAO(AO);
}

// --- TKVTExpressions -----------------------------------------------------------------------------

TKVTExpressions::~TKVTExpressions() = default;

TKVTExpression* TKVTExpressions::Items(std::int32_t Index) const {
  // The index is range-checked against the list.
  return FExprList[checked_index(Index, FExprList.size())].get();
}

void TKVTExpressions::SetItems(std::int32_t Index, std::unique_ptr<TKVTExpression> Value) {
  FExprList[checked_index(Index, FExprList.size())] = std::move(Value);
}

TKVTExpression* TKVTExpressions::AddCreated(TKVTBaseSession* aSession, TKVTSQLParams* aParams) {
  // The list owns the new expression; the returned pointer stays valid while the expression
  // remains in the list.
  FExprList.push_back(std::make_unique<TKVTExpression>(aSession, aParams));
  return FExprList.back().get();
}

void TKVTExpressions::Clear() noexcept { FExprList.clear(); }

void TKVTExpressions::Assign(const TKVTExpressions* Source) {
  if (Source == nullptr) RaiseNilPointer(kErrExpressionsAssignNil);
  // Assigning a list to itself changes nothing.
  if (Source == this) return;
  // The copies are made first, so a failure leaves this list as it was.
  std::vector<std::unique_ptr<TKVTExpression>> copies;
  copies.reserve(Source->FExprList.size());
  for (const auto& source : Source->FExprList) {
    // Each copy keeps its source's session and local parameters, then takes the tree and settings
    // through Assign.
    auto copy = std::make_unique<TKVTExpression>(source->Session(), source->LocalParams());
    copy->Assign(*source, true);
    copies.push_back(std::move(copy));
  }
  // The old expressions are replaced only after every copy succeeded.
  FExprList = std::move(copies);
}

}  // namespace kvt

#pragma once
// KVTStoredFunctions: stored functions and procedures of a database, the
// variables they and the engine sessions use, and calls from expressions.
//
// A definition reads: CREATE FUNCTION | PROCEDURE name, optional
// parenthesised parameter declarations ("a, b: INTEGER = 5"), an optional
// result ": type [(size)]", ";"; then optionally VAR with variable
// declarations, then BEGIN, statements each ending with ";", END and ";".
// ParseDefinition turns it into a TKVTStoredFunction: its parameter list
// (parameters, then variables, then a "RESULT" entry when it has a result
// type) and the parsed body statements. A call (Execute) works on its own
// copy of the parameter list and runs a fresh copy of each statement, so
// one function object serves every session at once; its use count keeps it
// alive while calls run, and a catalogue that lets go of it meanwhile only
// marks it (it frees itself after the last call). Calls nest at most
// kMaxStoredFunctionCallDepth deep per thread.
//
// TKVTExprNodeVariable reads a parameter or variable of the call's list by
// index, or a session variable ("@name", kept by the engine session);
// TKVTExprNodeStoredFunction calls a function of the session's catalogue
// by name with its argument expressions.
//
// Ownership: a function owns its parameter list and statements; a call
// node owns its argument expressions; a variable node borrows its function.
// Thread safety: a function object is shared; only its use count changes
// (under its own mutex). Nodes belong to one expression and one thread.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expressions/KVTExprNode.h"
#include "engine/expressions/KVTLexer.h"
#include "engine/foundation/KVTSQLParams.h"
#include "engine/foundation/field_types.h"
#include "engine/schema/KVTStoredFunctionManager.h"

namespace kvt {

class TKVTBaseSession;
class TKVTExpression;
class TKVTExpressions;
class TKVTSQLCommand;

// --- native error codes --------------------------------------------------------------
// Definition parsing.
inline constexpr std::int32_t kErrSFBlankCommand = 12021;
inline constexpr std::int32_t kErrSFBlankFirstToken = 12022;
inline constexpr std::int32_t kErrSFCreateExpected = 12023;
inline constexpr std::int32_t kErrSFAfterCreateEnd = 12024;
inline constexpr std::int32_t kErrSFFunctionExpected = 12025;
inline constexpr std::int32_t kErrSFNameMissing = 12026;
inline constexpr std::int32_t kErrSFNameTokenType = 12027;
inline constexpr std::int32_t kErrSFLeftParenExpected = 12028;
inline constexpr std::int32_t kErrSFRightParenMissing = 12029;
inline constexpr std::int32_t kErrSFDeclaredNameType = 12030;
inline constexpr std::int32_t kErrSFTypeExpected = 12031;
inline constexpr std::int32_t kErrSFColonExpected = 12032;
inline constexpr std::int32_t kErrSFSizeMissing = 12033;
inline constexpr std::int32_t kErrSFSizeNotInteger = 12034;
inline constexpr std::int32_t kErrSFSizeCloseMissing = 12035;
inline constexpr std::int32_t kErrSFSizeCloseExpected = 12036;
inline constexpr std::int32_t kErrSFDefaultMissing = 12038;
inline constexpr std::int32_t kErrSFDefaultNotLiteral = 12039;
inline constexpr std::int32_t kErrSFResultTypeMissing = 12040;
inline constexpr std::int32_t kErrSFResultTypeUnknown = 12041;
inline constexpr std::int32_t kErrSFResultSizeNotInteger = 12042;
inline constexpr std::int32_t kErrSFAfterResult = 12043;
inline constexpr std::int32_t kErrSFVarExpected = 12044;
inline constexpr std::int32_t kErrSFBeginExpected = 12048;
inline constexpr std::int32_t kErrSFAfterBeginEnd = 12049;
inline constexpr std::int32_t kErrSFBodyNoEnd = 12052;
inline constexpr std::int32_t kErrSFBodyNoEndToken = 12053;
inline constexpr std::int32_t kErrSFRedeclared = 12054;
inline constexpr std::int32_t kErrSFTokenAfterResult = 12061;
inline constexpr std::int32_t kErrSFBodyExpected = 12062;
inline constexpr std::int32_t kErrSFNoCommandAfterHeader = 12063;
inline constexpr std::int32_t kErrSFResultSizeParen = 12064;
inline constexpr std::int32_t kErrSFResultSizeClose = 12065;
inline constexpr std::int32_t kErrSFNoTokenAfterHeader = 12066;
inline constexpr std::int32_t kErrSFCreateInBody = 12113;
inline constexpr std::int32_t kErrSFBodyStatement = 12238;
// Calls.
inline constexpr std::int32_t kErrSFArgumentCutOff = 12091;
inline constexpr std::int32_t kErrSFArgumentCutOffAfter = 12096;
inline constexpr std::int32_t kErrSFMissingParameter = 12097;
inline constexpr std::int32_t kErrSFCommaOrParenExpected = 12098;
inline constexpr std::int32_t kErrSFExecuteParamCount = 12114;
inline constexpr std::int32_t kErrSFNoResultVariable = 12117;
inline constexpr std::int32_t kErrSFNoResultValue = 12118;
inline constexpr std::int32_t kErrSFCallParamCount = 12119;
inline constexpr std::int32_t kErrSFVariableNoExpr = 12120;
inline constexpr std::int32_t kErrSFVariableIndex = 12121;
inline constexpr std::int32_t kErrSFCallNoExpr = 12122;
inline constexpr std::int32_t kErrSFVariableNoParams = 12123;
inline constexpr std::int32_t kErrSFCopyCommand = 12186;
inline constexpr std::int32_t kErrSFCallNotFound = 12472;
inline constexpr std::int32_t kErrSFCallTypeNotFound = 12473;
inline constexpr std::int32_t kErrSFCallSizeNotFound = 12474;
// Calls nested deeper than kMaxStoredFunctionCallDepth (direct or mutual
// recursion without an end).
inline constexpr std::int32_t kErrSFCallTooDeep = 30410;
inline constexpr std::int32_t kMaxStoredFunctionCallDepth = 128;

// For harnesses that run definitions from untrusted input: while one is
// alive, this thread may start at most Calls calls; the next raises
// kErrSFCallTooDeep. Nests: the innermost budget counts.
class ScopedStoredFunctionCallBudget {
 public:
  explicit ScopedStoredFunctionCallBudget(std::int64_t Calls) noexcept;
  ~ScopedStoredFunctionCallBudget();
  ScopedStoredFunctionCallBudget(const ScopedStoredFunctionCallBudget&) = delete;
  ScopedStoredFunctionCallBudget& operator=(const ScopedStoredFunctionCallBudget&) = delete;

 private:
  std::int64_t FSaved;
};

inline constexpr std::u16string_view kMsgSFCannotFind = u"Error - cannot find function '%s'";

// True when Name is not empty and begins with "@" (a session variable).
bool IsVariableName(std::u16string_view Name) noexcept;
// The function of that name (without case) whose definition this thread
// is parsing, so that its body can call it; nullptr when none.
TKVTStoredFunction* FindFunctionBeingDefined(std::u16string_view Name);

class TKVTStoredFunction {
 public:
  using CommandList = std::vector<std::unique_ptr<TKVTSQLCommand>>;

  // Takes the name, the list (may be null), the parameter count, the
  // result type and size; a result type other than bftUnknown appends the
  // RESULT entry (a null of that type, MaxStrLen = the size when above 0).
  TKVTStoredFunction(std::u16string aFunctionName, std::unique_ptr<TKVTSQLParams> aParams,
                     std::int32_t aParamCount, TKVTBaseFieldType aResultType,
                     std::int32_t aResultTypeSize);
  TKVTStoredFunction(const TKVTStoredFunction&) = delete;
  TKVTStoredFunction& operator=(const TKVTStoredFunction&) = delete;
  ~TKVTStoredFunction();

  // The deleter of TKVTStoredFunctionPtr, and an owning pointer made with it.
  static void Delete(TKVTStoredFunction* F) noexcept;
  static TKVTStoredFunctionPtr Own(std::unique_ptr<TKVTStoredFunction> F) noexcept;

  // The entry named Name (case-insensitive); nullptr / -1 when none.
  TKVTSQLParam* FindVariable(std::u16string_view Name) const;
  std::int32_t GetParamIndex(std::u16string_view Name) const;
  // A copy of every entry (value, type, name, MaxStrLen); null without a list.
  std::unique_ptr<TKVTSQLParams> GetParams() const;
  // Runs the body for Session with CallParams (a copy of the list); the
  // result into ResultValue (12118 when the function has a result and
  // ResultValue is null).
  void Execute(TKVTBaseSession* Session, TKVTSQLParams* CallParams, TKVTVariant* ResultValue);
  // Frees the statements and the parameter list.
  void Clear() noexcept;

  void IncUseCount();
  // Minus one (0 when it was below 1); frees the object when it was
  // marked by ReleaseOrMark and no call runs any more.
  void DecUseCount() noexcept;
  // For the catalogue letting go: true when no call runs (the caller then
  // frees the object); otherwise marks it to free itself after its last
  // call and returns false. One step under the use-count mutex.
  bool ReleaseOrMark() noexcept;

  const std::u16string& FunctionName() const noexcept { return FFunctionName; }
  void SetFunctionName(std::u16string_view Value) { FFunctionName = Value; }
  TKVTBaseFieldType ResultType() const noexcept { return FResultType; }
  std::int32_t ResultTypeSize() const noexcept { return FResultTypeSize; }
  TKVTSQLParams* Params() const noexcept { return FParams.get(); }
  std::int32_t ParamCount() const noexcept { return FParamCount; }
  CommandList& Commands() noexcept { return FCommands; }
  std::int32_t UseCount() const;
  bool FreeIfNotUsed() const;

 private:
  std::u16string FFunctionName;
  TKVTBaseFieldType FResultType;
  std::int32_t FResultTypeSize;
  std::unique_ptr<TKVTSQLParams> FParams;
  CommandList FCommands;
  std::int32_t FParamCount;
  mutable std::mutex FThreadSync;  // guards the use count and the mark
  std::int32_t FUseCount = 0;
  bool FFreeIfNotUsed = false;
};

// Parses a definition. Positioned: the lexer stands on FUNCTION or
// PROCEDURE of a CREATE statement whose text the lexer records; the text
// is returned in SQLText. Otherwise the lexer holds a definition text of
// its own, starting with CREATE. Returns the function, or null with the
// parse error's message in Error.
std::unique_ptr<TKVTStoredFunction> ParseDefinition(bool Positioned, TKVTBaseSession* Session,
                                                    std::u16string& Error,
                                                    std::u16string& SQLText, TToken& Token,
                                                    TKVTLexer& Lexer);

// Reads the argument list of a call whose name is the current token:
// nothing unless "(" follows, else expressions separated by "," up to ")";
// the lexer ends after the call. ParentFunction is the function whose
// variables the arguments may use; Context (may be null) the expression
// whose database context they take. 12119 for more arguments than
// parameters, 12097 for a missing one without a default. Null when the
// call has no arguments.
std::unique_ptr<TKVTExpressions> ParseCallArguments(TKVTBaseSession* Session, TKVTLexer& Lexer,
                                                    TKVTStoredFunction& Function, TToken& Token,
                                                    TKVTStoredFunction* ParentFunction,
                                                    const TKVTExpression* Context);

// Puts the values of Arguments (evaluated with LocalParams as their
// parameter list) into the first entries of CallParams.
void BindCallArguments(TKVTExpressions* Arguments, TKVTSQLParams* LocalParams,
                       TKVTSQLParams* CallParams);

class TKVTExprNodeVariable final : public TKVTExprNode {
 public:
  TKVTExprNodeVariable(TKVTExpression* aParentExpr, std::u16string_view aName,
                       TKVTStoredFunction* aStoredFunction, std::int32_t aParamIndex);
  const char* className() const noexcept override { return "TKVTExprNodeVariable"; }
  TKVTVariant* GetDataValue() override;
  TKVTAdvancedFieldType GetDataType() override;
  std::int32_t GetDataSize() override;
  NodePtr CreateEmptyCopy(TKVTExpression* aParentExpr) const override;
  void Assign(const TKVTExprNode* Source) override;

  const std::u16string& Name() const noexcept { return FName; }
  bool IsSessionVar() const noexcept { return FIsSessionVar; }
  TKVTStoredFunction* StoredFunction() const noexcept { return LStoredFunction; }
  std::int32_t ParamIndex() const noexcept { return FParamIndex; }

 private:
  // The entry the node stands for; null where GetDataType gives aftUnknown.
  TKVTSQLParam* entry(std::int32_t NilCode, bool Raise);

  std::u16string FName;
  bool FIsSessionVar;
  TKVTStoredFunction* LStoredFunction;
  std::int32_t FParamIndex;
};

class TKVTExprNodeStoredFunction final : public TKVTExprNode {
 public:
  TKVTExprNodeStoredFunction(TKVTExpression* aParentExpr, std::u16string_view aStoredFunctionName,
                             std::unique_ptr<TKVTExpressions> aParams);
  ~TKVTExprNodeStoredFunction() override;
  const char* className() const noexcept override { return "TKVTExprNodeStoredFunction"; }
  TKVTVariant* GetDataValue() override;
  TKVTAdvancedFieldType GetDataType() override;
  std::int32_t GetDataSize() override;
  void AssignAO(TKVTAO* AO) override;
  void AssignCursor(TKVTCursor* Cursor) override;
  void AssignCursorBuffer(std::byte* Buffer) override;
  NodePtr CreateEmptyCopy(TKVTExpression* aParentExpr) const override;
  void Assign(const TKVTExprNode* Source) override;
  // The arguments take the parent expression's session, function and
  // local parameters.
  void UpdateExpressionParams() override;

  const std::u16string& StoredFunctionName() const noexcept { return FStoredFunctionName; }

 private:
  TKVTStoredFunction* FindFunction();

  std::unique_ptr<TKVTExpressions> FParams;
  std::u16string FStoredFunctionName;
};

}  // namespace kvt

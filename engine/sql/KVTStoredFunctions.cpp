/*
 * Parses CREATE FUNCTION / PROCEDURE definitions, holds the parsed function, runs it, and supplies
 * the expression nodes that read its variables and call it. ParseDefinition reads the name, the
 * parenthesised parameters (ParseDeclarations), the result type (ParseResultType), the VAR section
 * and the BEGIN … END body (ParseFunctionBody), in that order, into one TKVTStoredFunction whose
 * parameter list holds the parameters, then the VAR variables, then a RESULT entry. A call is
 * parsed by ParseCallArguments into argument expressions. At evaluation,
 * TKVTExprNodeStoredFunction binds their values by position through BindCallArguments and hands
 * them to the session, which reaches Execute. Thread-local state tracks the functions being parsed
 * and the call depth and budget. A use count lets a function dropped while running free itself
 * after its last call.
 */
#include "engine/sql/KVTStoredFunctions.h"

#include <charconv>
#include <utility>

#include "engine/expressions/KVTExpressions.h"
#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/code_page.h"
#include "engine/schema/KVTSession.h"
#include "engine/sql/KVTLocalSQLProcessor.h"
#include "engine/sql/KVTSQLCommand.h"
#include "engine/sql/KVTSQLProcedural.h"
#include "engine/sql/sql_texts.h"

namespace kvt {

namespace {

using sql_texts::kMsgInvalidTokenType;
using sql_texts::kMsgTokenExpectedFound;
constexpr std::u16string_view kMsgBodyExpected =
    u"Error - function body (BEGIN ... END;) expected at line %d, column %d";
constexpr std::u16string_view kMsgMissingEnd =
    u"Error parsing function body at line %d, column %d - missing command: END;";
constexpr std::u16string_view kMsgSizeExpected =
    u"Error parsing function parameters - size epected, but '%s' found at line %d, column %d";
constexpr std::u16string_view kMsgCloseExpected =
    u"')' symbol expected, but '%s' found at line %d, column %d";
constexpr std::u16string_view kMsgDefaultExpected =
    u"Error parsing function parameters or variables - default value expected, but '%s' found at "
    u"line %d, column %d";
constexpr std::u16string_view kMsgArgumentCutOff =
    u"Error - parameter expression, comma or right parenthesis expected, but command is "
    u"termniated at line %d, column %d";
constexpr std::u16string_view kMsgParamCount =
    u"Error executing function '%s' - invalid number of parameters passed: %d. The number of "
    u"function parameters: %d";

using sql_texts::type_name;

// Raises the "unexpected end" error at the position of the last token read.
[[noreturn]] void raise_end(std::int32_t Code, const TToken& T) {
  RaiseKVTError(Code, kMsgSQLUnexpectedEnd, {T.LineNum, T.ColumnNum});
}

// Raises "Expected expected, Token.Text found" with the token's position.
[[noreturn]] void raise_expected(std::int32_t Code, std::u16string_view Expected, const TToken& T) {
  RaiseKVTError(Code, kMsgTokenExpectedFound, {Expected, T.Text, T.LineNum, T.ColumnNum});
}

// A colon comes from the lexer as an untyped token whose text is ":".
bool is_colon(const TToken& T) { return T.TokenType == tktNone && T.Text == u":"; }

// Encodes the text to the engine code page and parses it as a decimal Int32. Anything not wholly
// numeric, or out of range, gives 0. For example "20" gives 20, while "20x" and "99999999999" both
// give 0.
std::int32_t int_of(std::u16string_view Text) {
  const std::string ascii = engine_code_page().encode(Text);
  std::int32_t v = 0;
  const auto [p, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), v);
  return ec == std::errc() && p == ascii.data() + ascii.size() ? v : 0;
}

// The size after a declared type: "(" integer ")", 0 without "(".
std::int32_t ParseTypeSize(TKVTLexer& Lexer, TToken& Token) {
  // Only looks ahead, so a type without "(" leaves the lexer and Token untouched. With
  // "VARCHAR(20)" it consumes "(", "20" and ")", returns 20, and leaves Token on ")".
  TToken next;
  if (!Lexer.LookNextToken(next) || next.TokenType != tktLeftParenthesis) return 0;
  Lexer.GetNextToken(Token);
  if (!Lexer.GetNextToken(Token)) {
    RaiseKVTError(kErrSFSizeMissing, kMsgSizeExpected, {Token.Text, Token.LineNum, Token.ColumnNum});
  }
  if (Token.TokenType != tktInt) {
    RaiseKVTError(kErrSFSizeNotInteger, kMsgSizeExpected,
                  {Token.Text, Token.LineNum, Token.ColumnNum});
  }
  const std::int32_t size = int_of(Token.Text);
  if (!Lexer.GetNextToken(Token)) {
    RaiseKVTError(kErrSFSizeCloseMissing, kMsgCloseExpected,
                  {Token.Text, Token.LineNum, Token.ColumnNum});
  }
  if (Token.TokenType != tktRightParenthesis) {
    RaiseKVTError(kErrSFSizeCloseExpected, kMsgCloseExpected,
                  {Token.Text, Token.LineNum, Token.ColumnNum});
  }
  return size;
}

// "= literal" after a declared type; null without "=".
std::unique_ptr<TKVTSQLParam> ParseDefaultValue(TKVTLexer& Lexer, TToken& Token) {
  TToken next;
  // A quoted string whose text is "=" is a value, not the default marker, so it does not start a
  // default.
  if (!Lexer.LookNextToken(next) || next.Text != u"=" || next.TokenType == tktQuotedString) {
    return nullptr;
  }
  Lexer.GetNextToken(Token);
  if (!Lexer.GetNextToken(Token)) {
    RaiseKVTError(kErrSFDefaultMissing, kMsgDefaultExpected,
                  {Token.Text, Token.LineNum, Token.ColumnNum});
  }
  if (Token.TokenType != tktQuotedString && Token.TokenType != tktInt &&
      Token.TokenType != tktFloat) {
    RaiseKVTError(kErrSFDefaultNotLiteral, kMsgDefaultExpected,
                  {Token.Text, Token.LineNum, Token.ColumnNum});
  }
  auto value = std::make_unique<TKVTSQLParam>();
  // The literal is stored as a wide string whatever its token type; DeclareNames casts it to the
  // declared type where needed.
  value->SetAsWideString(Token.Text);
  return value;
}

// Adds one entry per pending name, refusing a name already in Params, and empties Names so the
// next group starts fresh.
void DeclareNames(TKVTSQLParams& Params, std::vector<std::u16string>& Names,
                  TKVTBaseFieldType Type, const TKVTSQLParam* Default, std::int32_t Size) {
  for (const std::u16string& name : Names) {
    if (Params.GetParamByName(name) != nullptr) {
      RaiseKVTError(kErrSFRedeclared, u"Error - identifier '%s' is redeclared", {name});
    }
    TKVTSQLParam* p = Params.AddCreated();
    if (Default != nullptr) {
      p->Assign(Default, true, false);
      // The declared type is applied only through the default value, and a string type keeps the
      // default's wide string. Without a default, the entry is null with unknown type whatever
      // type was declared.
      if (Type != bftUnknown && Type != p->DataType() && !IsStringBaseFieldType(Type)) {
        p->Cast(Type);
      }
    } else {
      // An unknown type marks a parameter without default; ParseCallArguments refuses to let a
      // call omit such a parameter.
      p->SetNull(bftUnknown);
    }
    p->SetName(name);
    if (Size > 0) p->SetMaxStrLen(Size);
  }
  // Cleared here so that the caller's trailing check after the loop sees only names that never got
  // a type.
  Names.clear();
}

// Parameter declarations in parentheses (InParentheses) or the VAR section.
void ParseDeclarations(TKVTLexer& Lexer, TToken& Token, std::unique_ptr<TKVTSQLParams>& Params,
                       bool InParentheses) {
  // Counts of "(" and ")" read inside the list. The list ends when they balance, so the opening
  // "(" already counts as 1.
  std::int32_t left = 0, right = 0;
  if (InParentheses) {
    // A colon or parameter token here means there is no parameter list and the token already
    // begins the result type.
    if (is_colon(Token) || Token.TokenType == tktParameter) return;
    if (Token.TokenType != tktLeftParenthesis) {
      RaiseKVTError(kErrSFLeftParenExpected, u"'(' symbol expected, but '%s' found at line %d, column %d",
                    {Token.Text, Token.LineNum, Token.ColumnNum});
    }
    left = 1;
  } else {
    // VAR is optional: a body that starts at once with BEGIN declares no variables.
    if (IsReservedWord(Token, rwBEGIN)) return;
    if (!IsReservedWord(Token, rwVAR)) raise_expected(kErrSFVarExpected, u"VAR", Token);
  }
  std::vector<std::u16string> names;
  bool names_flag = true;
  bool colon_read = false;
  // The loop reads names until a colon, then a type with an optional size and default, and
  // declares that group. For example "a, b : INTEGER = 0" declares a and b, both 0.
  while (InParentheses ? left != right : !IsReservedWord(Token, rwBEGIN)) {
    // When the command runs out, the loop moves on to the next command, so VAR declarations may
    // span several statements. When no command is left, the loop stops.
    if (!Lexer.GetNextToken(Token)) {
      if (!Lexer.GetNextCommand()) break;
      if (!Lexer.GetCurrentToken(Token)) continue;
    }
    // Leaves Token on BEGIN for ParseFunctionBody.
    if (!InParentheses && IsReservedWord(Token, rwBEGIN)) break;
    if (Token.TokenType == tktLeftParenthesis) {
      ++left;
      continue;
    }
    if (Token.TokenType == tktRightParenthesis) {
      ++right;
      continue;
    }
    if (Token.TokenType == tktComma) continue;
    if (is_colon(Token)) {
      names_flag = false;
      colon_read = true;
      continue;
    }
    // A parameter token is taken as a type even without a colon before it.
    if (names_flag && Token.TokenType != tktParameter) {
      if (Token.TokenType != tktString) {
        RaiseKVTError(kErrSFDeclaredNameType, kMsgInvalidTokenType,
                      {type_name(Token), Token.Text, Token.LineNum, Token.ColumnNum});
      }
      names.emplace_back(Token.Text);
      continue;
    }
    // Reserved words are accepted here because type names can be reserved words.
    if (Token.TokenType != tktString && Token.TokenType != tktParameter &&
        Token.TokenType != tktReservedWord) {
      RaiseKVTError(kErrSFTypeExpected,
                    u"Error parsing function parameters or variables - type expected, but '%s' "
                    u"found at line %d, column %d",
                    {Token.Text, Token.LineNum, Token.ColumnNum});
    }
    // An unrecognised name gives bftUnknown, which counts as "no default" for the call check in
    // ParseCallArguments.
    const TKVTBaseFieldType type =
        SQLTypeNameToBaseFieldType(engine_code_page().encode(Token.Text));
    const std::int32_t size = ParseTypeSize(Lexer, Token);
    std::unique_ptr<TKVTSQLParam> def = ParseDefaultValue(Lexer, Token);
    // The parameter list is created only on the first declaration, so a function with nothing
    // declared keeps null params.
    if (!Params) Params = std::make_unique<TKVTSQLParams>();
    DeclareNames(*Params, names, type, def.get(), size);
    names_flag = true;
    colon_read = false;
  }
  // The lexer ran out before the parentheses balanced. If no colon came after the last names, the
  // error asks for the colon; otherwise it reports the missing ")".
  if (InParentheses && left != right) {
    if (names_flag) raise_expected(kErrSFColonExpected, u":", Token);
    RaiseKVTError(kErrSFRightParenMissing,
                  u"Error in SQL statement - right parenthesis ')' not found. Token.Text = %s, "
                  u"line %d, column %d, LeftCount = %d, RightCount = %d",
                  {Token.Text, Token.LineNum, Token.ColumnNum, left, right});
  }
  // Names followed by a colon but no type before the list ended are still declared, untyped and
  // without default.
  if (colon_read && !names.empty()) {
    if (!Params) Params = std::make_unique<TKVTSQLParams>();
    DeclareNames(*Params, names, bftUnknown, nullptr, 0);
  }
}

// Reads ": type" or ": type(size)" after the parameter list. Without a colon or parameter token,
// nothing may follow at all, and the result stays unknown, which makes a procedure.
void ParseResultType(TKVTLexer& Lexer, TToken& Token, std::int32_t& Size, TKVTBaseFieldType& Type) {
  Size = 0;
  Type = bftUnknown;
  // After a colon the next token is the type name. A parameter token carries the type name itself.
  if (is_colon(Token) || Token.TokenType == tktParameter) {
    if (is_colon(Token) && !Lexer.GetNextToken(Token)) raise_end(kErrSFResultTypeMissing, Token);
    const std::string name = engine_code_page().encode(Token.Text);
    // GUID is not a base type name; it becomes a 38-character string.
    if (CalcNameCRC(Token.Text, true) == CalcNameCRC(u"GUID", true)) {
      Type = bftChar;
      Size = 38;
      Lexer.GetNextToken(Token);
    } else {
      Type = SQLTypeNameToBaseFieldType(name);
      if (Type == bftUnknown) {
        RaiseKVTError(kErrSFResultTypeUnknown,
                      u"Error parsing function result - type expected, but '%s' found at line "
                      u"%d, column %d",
                      {Token.Text, Token.LineNum, Token.ColumnNum});
      }
      // After the type only "(size)" may follow, and nothing after that.
      if (Lexer.GetNextToken(Token)) {
        if (Token.TokenType != tktLeftParenthesis) {
          RaiseKVTError(kErrSFResultSizeParen,
                        u"'(' symbol expected, but '%s' found at line %d, column %d",
                        {Token.Text, Token.LineNum, Token.ColumnNum});
        }
        if (!Lexer.GetNextToken(Token) || Token.TokenType != tktInt) {
          RaiseKVTError(kErrSFResultSizeNotInteger,
                        u"Error parsing function result - size epected, but '%s' found at line "
                        u"%d, column %d",
                        {Token.Text, Token.LineNum, Token.ColumnNum});
        }
        Size = int_of(Token.Text);
        if (!Lexer.GetNextToken(Token) || Token.TokenType != tktRightParenthesis) {
          RaiseKVTError(kErrSFResultSizeClose, kMsgCloseExpected,
                        {Token.Text, Token.LineNum, Token.ColumnNum});
        }
        if (Lexer.GetNextToken(Token)) {
          RaiseKVTError(kErrSFAfterResult, kMsgSQLUnexpectedToken,
                        {Token.Text, Token.LineNum, Token.ColumnNum});
        }
      }
    }
  } else if (Lexer.GetNextToken(Token)) {
    // Without a result type, nothing may follow the parameter list on the same command.
    RaiseKVTError(kErrSFTokenAfterResult, kMsgSQLUnexpectedToken,
                  {Token.Text, Token.LineNum, Token.ColumnNum});
  }
  // A string result without a size gets 1024, so ": VARCHAR" gives 1024 while ": VARCHAR(20)"
  // keeps 20.
  if (IsStringBaseFieldType(Type) && Size <= 0) Size = 1024;
}

// Token must be on BEGIN. Each statement until END is parsed as one command of the body, and each
// statement is a separate lexer command.
void ParseFunctionBody(TKVTBaseSession* Session, TKVTLexer& Lexer, TKVTStoredFunction& Function,
                       TToken& Token) {
  if (!IsReservedWord(Token, rwBEGIN)) raise_expected(kErrSFBeginExpected, u"BEGIN", Token);
  if (!Lexer.GetNextToken(Token)) {
    RaiseKVTError(kErrSFAfterBeginEnd, kMsgBodyExpected, {Token.LineNum, Token.ColumnNum});
  }
  // "BEGIN END" gives a function with no commands.
  if (IsReservedWord(Token, rwEND)) return;
  // The processor carries the session's database parameters, such as case insensitivity, into the
  // parsing of each statement.
  TKVTBaseSQLProcessor processor(&Function, Session);
  if (Session != nullptr) {
    Session->SetDatabaseParams(processor.FDefaultDatabaseParams);
    processor.FCaseInsensitive = processor.FDefaultDatabaseParams.CaseInsensitive;
  }
  // The loop ends only when a command starts with END. If the script runs out first, it raises the
  // missing END error.
  while (!IsReservedWord(Token, rwEND)) {
    std::unique_ptr<TKVTSQLCommand> command =
        ParseBlockStatement(processor, Lexer, Token, kErrSFBodyStatement);
    // A definition nested inside a body is refused before it is stored.
    if (dynamic_cast<TKVTCreateStoredFunction*>(command.get()) != nullptr) {
      RaiseKVTError(kErrSFCreateInBody, u"Error - CREATE FUNCTION is not allowed inside function body");
    }
    Function.Commands().push_back(std::move(command));
    if (!Lexer.GetNextCommand()) {
      RaiseKVTError(kErrSFBodyNoEnd, kMsgMissingEnd, {Token.LineNum, Token.ColumnNum});
    }
    if (!Lexer.GetCurrentToken(Token)) {
      RaiseKVTError(kErrSFBodyNoEndToken, kMsgMissingEnd, {Token.LineNum, Token.ColumnNum});
    }
  }
}

// The functions whose bodies this thread is parsing, innermost last: a
// body that calls its own function (or, on a first use, one that calls it
// back) finds it here before it is in the catalogue.
thread_local std::vector<TKVTStoredFunction*> t_being_defined;

// Keeps a function on t_being_defined for the scope of its body's parse. The destructor pops it
// even when parsing throws, so the stack stays balanced.
struct BeingDefined {
  explicit BeingDefined(TKVTStoredFunction* F) { t_being_defined.push_back(F); }
  ~BeingDefined() { t_being_defined.pop_back(); }
  BeingDefined(const BeingDefined&) = delete;
  BeingDefined& operator=(const BeingDefined&) = delete;
};

// The call nesting of this thread, and the calls it may still start
// (negative: no budget).
thread_local std::int32_t t_call_depth = 0;
thread_local std::int64_t t_call_budget = -1;

// Counts one nested call for its scope and spends one unit of the thread's budget. Both limits are
// checked before anything is counted.
struct CallDepth {
  explicit CallDepth(std::u16string_view Name) {
    // Checked before the increment, so at most kMaxStoredFunctionCallDepth calls are active at
    // once on one thread.
    if (t_call_depth >= kMaxStoredFunctionCallDepth) {
      RaiseKVTError(kErrSFCallTooDeep,
                    u"Error executing function '%s' - calls nested deeper than %d",
                    {Name, kMaxStoredFunctionCallDepth});
    }
    // A budget of 0 is used up, a negative budget means no limit, and a positive one is
    // decremented per call. With a budget of 3, the fourth call raises.
    if (t_call_budget == 0) {
      RaiseKVTError(kErrSFCallTooDeep, u"Error executing function '%s' - call budget used up",
                    {Name});
    }
    // Only the depth is undone on scope exit; spent budget stays spent.
    if (t_call_budget > 0) --t_call_budget;
    ++t_call_depth;
  }
  ~CallDepth() { --t_call_depth; }
  CallDepth(const CallDepth&) = delete;
  CallDepth& operator=(const CallDepth&) = delete;
};

}  // namespace

// Sets the thread's call budget for this scope and restores the previous value on exit. Calls
// spent inside therefore do not reduce an enclosing budget.
ScopedStoredFunctionCallBudget::ScopedStoredFunctionCallBudget(std::int64_t Calls) noexcept
    : FSaved(t_call_budget) {
  // A negative request gives 0, meaning no calls at all, not an unlimited budget.
  t_call_budget = Calls < 0 ? 0 : Calls;
}

ScopedStoredFunctionCallBudget::~ScopedStoredFunctionCallBudget() { t_call_budget = FSaved; }

// Only names starting with "@" are variable names; an empty name is not one.
bool IsVariableName(std::u16string_view Name) noexcept { return !Name.empty() && Name[0] == u'@'; }

// Finds a function whose body this thread is parsing by comparing name CRCs computed the same way,
// so equal CRCs count as the same name.
TKVTStoredFunction* FindFunctionBeingDefined(std::u16string_view Name) {
  const std::uint32_t crc = CalcNameCRC(Name, true);
  // The search runs from the innermost definition outward, so the nearest enclosing function with
  // that name wins.
  for (auto it = t_being_defined.rbegin(); it != t_being_defined.rend(); ++it) {
    if (CalcNameCRC((*it)->FunctionName(), true) == crc) return *it;
  }
  return nullptr;
}

// --- TKVTStoredFunction ------------------------------------------------------------------

TKVTStoredFunction::TKVTStoredFunction(std::u16string aFunctionName,
                                       std::unique_ptr<TKVTSQLParams> aParams,
                                       std::int32_t aParamCount, TKVTBaseFieldType aResultType,
                                       std::int32_t aResultTypeSize)
    : FFunctionName(std::move(aFunctionName)),
      FResultType(aResultType),
      FResultTypeSize(aResultTypeSize),
      FParams(std::move(aParams)),
      FParamCount(aParamCount) {
  // Functions with a result type get a RESULT entry after the parameters and VAR variables. For
  // example, f(a, b) with VAR x has entries a, b, x and RESULT, with ParamCount 2.
  if (FResultType != bftUnknown) {
    if (!FParams) FParams = std::make_unique<TKVTSQLParams>();
    TKVTSQLParam* r = FParams->AddCreated();
    r->SetNull(FResultType);
    r->SetName(u"RESULT");
    if (FResultTypeSize > 0) r->SetMaxStrLen(FResultTypeSize);
  }
}

TKVTStoredFunction::~TKVTStoredFunction() { Clear(); }

// The deleter used by Own.
void TKVTStoredFunction::Delete(TKVTStoredFunction* F) noexcept { delete F; }

// Hands ownership to a pointer whose deleter is Delete.
TKVTStoredFunctionPtr TKVTStoredFunction::Own(std::unique_ptr<TKVTStoredFunction> F) noexcept {
  return TKVTStoredFunctionPtr(F.release(), &TKVTStoredFunction::Delete);
}

void TKVTStoredFunction::Clear() noexcept {
  // Statements last first, as they were made.
  while (!FCommands.empty()) FCommands.pop_back();
  FParams.reset();
}

TKVTSQLParam* TKVTStoredFunction::FindVariable(std::u16string_view Name) const {
  return FParams ? FParams->GetParamByName(Name) : nullptr;
}

std::int32_t TKVTStoredFunction::GetParamIndex(std::u16string_view Name) const {
  return FParams ? FParams->GetParamIndexByName(Name) : -1;
}

// Returns a copy with values and maximum string lengths, so a caller can fill in call values
// without touching the declarations. Returns null when the function has no entries.
std::unique_ptr<TKVTSQLParams> TKVTStoredFunction::GetParams() const {
  if (!FParams) return nullptr;
  auto copy = std::make_unique<TKVTSQLParams>();
  for (std::int32_t i = 0; i < FParams->Count(); ++i) {
    const TKVTSQLParam* from = FParams->Items(i);
    TKVTSQLParam* to = copy->AddCreated();
    // Assign does not carry MaxStrLen over, so the next line copies it.
    to->Assign(from, true, true);
    to->SetMaxStrLen(from->MaxStrLen());
  }
  return copy;
}

// Runs the body against CallParams, which must hold one entry per own entry: parameters, VAR
// variables and RESULT. RESULT is then read back from CallParams.
void TKVTStoredFunction::Execute(TKVTBaseSession* Session, TKVTSQLParams* CallParams,
                                 TKVTVariant* ResultValue) {
  // A function with a result needs somewhere to put it; a procedure may pass null.
  if (FResultType != bftUnknown && ResultValue == nullptr) RaiseNilPointer(kErrSFNoResultValue);
  // Reset before anything can fail, so an error leaves a null result.
  if (ResultValue != nullptr) ResultValue->SetNull(FResultType);
  const std::int32_t passed = CallParams ? CallParams->Count() : 0;
  const std::int32_t own = FParams ? FParams->Count() : 0;
  // The counts include VAR variables and RESULT. For the f above, CallParams needs 4 entries, not
  // 2.
  if (passed != own) RaiseKVTError(kErrSFExecuteParamCount, kMsgParamCount, {FFunctionName, passed, own});
  // Counts the call until Execute returns or throws.
  CallDepth depth(FFunctionName);
  for (const auto& command : FCommands) {
    // Stored commands are never run directly. Each call runs a copy bound to its own CallParams,
    // so the stored commands keep no state from a call.
    std::unique_ptr<TKVTSQLCommand> copy = command->MakeCopy(Session, CallParams);
    if (!copy) {
      // The command's address goes into the message as at least 8 upper-case hex digits; 24 bytes
      // hold a 64-bit value.
      char address[24];
      std::snprintf(address, sizeof address, "%08llX",
                    static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(command.get())));
      RaiseKVTError(kErrSFCopyCommand,
                    u"Error in %s object - cannot make a copy of the command. Self = %s",
                    {command->ClassName(), address});
    }
    bool read_only = true;
    copy->ExecSQL(true, true, read_only);
  }
  if (FResultType != bftUnknown) {
    // RESULT is looked up by name in the caller's list, where the body's commands wrote it.
    const TKVTSQLParam* result = CallParams ? CallParams->GetParamByName(u"RESULT") : nullptr;
    if (result == nullptr) {
      RaiseKVTError(kErrSFNoResultVariable,
                    u"Error executing function '%s' - no RESULT variable in parameters list",
                    {FFunctionName});
    }
    // A body that never set RESULT returns null of the declared type.
    if (result->IsNull()) {
      ResultValue->SetNull(FResultType);
    } else {
      ResultValue->Assign(result, true, false);
      // The value is cast to the declared result type when its type differs.
      if (ResultValue->DataType() != FResultType) ResultValue->Cast(FResultType);
    }
  }
}

// Marks the function as in use by a running call.
void TKVTStoredFunction::IncUseCount() {
  std::lock_guard lock(FThreadSync);
  ++FUseCount;
}

// Ends one use; the count never drops below 0. When the function has been released meanwhile and
// this was the last use, it deletes itself.
void TKVTStoredFunction::DecUseCount() noexcept {
  bool free_now;
  {
    std::lock_guard lock(FThreadSync);
    FUseCount = FUseCount < 1 ? 0 : FUseCount - 1;
    free_now = FFreeIfNotUsed && FUseCount < 1;
  }
  // Deleted after the lock is released, because the lock is a member of the object being freed.
  if (free_now) delete this;
}

// Returns true when the function is unused, so the caller may delete it at once. Otherwise it
// marks the function so that the last DecUseCount frees it.
bool TKVTStoredFunction::ReleaseOrMark() noexcept {
  std::lock_guard lock(FThreadSync);
  if (FUseCount <= 0) return true;
  FFreeIfNotUsed = true;
  return false;
}

std::int32_t TKVTStoredFunction::UseCount() const {
  std::lock_guard lock(FThreadSync);
  return FUseCount;
}

bool TKVTStoredFunction::FreeIfNotUsed() const {
  std::lock_guard lock(FThreadSync);
  return FFreeIfNotUsed;
}

// --- definitions -----------------------------------------------------------------------------

std::unique_ptr<TKVTStoredFunction> ParseDefinition(bool Positioned, TKVTBaseSession* Session,
                                                    std::u16string& Error,
                                                    std::u16string& SQLText, TToken& Token,
                                                    TKVTLexer& Lexer) {
  // Both outputs start empty. On failure, Error gets the message and the returned function is
  // null.
  Error.clear();
  SQLText.clear();
  std::unique_ptr<TKVTStoredFunction> function;
  try {
    // Unless the caller has already read CREATE FUNCTION or CREATE PROCEDURE, the next command
    // must start with them.
    if (!Positioned) {
      if (!Lexer.GetNextCommand()) RaiseKVTError(kErrSFBlankCommand, u"Blank SQL command");
      if (!Lexer.GetCurrentToken(Token)) RaiseKVTError(kErrSFBlankFirstToken, u"Blank SQL command");
      if (!IsReservedWord(Token, rwCREATE)) raise_expected(kErrSFCreateExpected, u"CREATE", Token);
      if (!Lexer.GetNextToken(Token)) raise_end(kErrSFAfterCreateEnd, Token);
      if (!IsReservedWord(Token, rwFUNCTION) && !IsReservedWord(Token, rwPROCEDURE)) {
        raise_expected(kErrSFFunctionExpected, u"FUNCTION", Token);
      }
    }
    if (!Lexer.GetNextToken(Token)) {
      RaiseKVTError(kErrSFNameMissing, u"Error - function name expected at line %d, column %d",
                    {Token.LineNum, Token.ColumnNum});
    }
    if (!IsNameToken(Token)) {
      RaiseKVTError(kErrSFNameTokenType, kMsgInvalidTokenType,
                    {type_name(Token), Token.Text, Token.LineNum, Token.ColumnNum});
    }
    std::u16string name(Token.Text);
    std::unique_ptr<TKVTSQLParams> params;
    std::int32_t param_count = 0;
    std::int32_t result_size = 0;
    TKVTBaseFieldType result_type = bftUnknown;
    // With no token after the name, there are neither parameters nor a result type, and the body
    // must start in the next command.
    if (Lexer.GetNextToken(Token)) {
      ParseDeclarations(Lexer, Token, params, true);
      param_count = params ? params->Count() : 0;
      bool result_part = true;
      // Token is on the list's closing ")" after a parameter list. The result type then starts at
      // the next token, and if there is none, there is no result part.
      if (Token.TokenType == tktRightParenthesis) result_part = Lexer.GetNextToken(Token);
      if (result_part) ParseResultType(Lexer, Token, result_size, result_type);
      if (!Lexer.GetNextCommand()) raise_end(kErrSFNoCommandAfterHeader, Token);
      if (!Lexer.GetCurrentToken(Token)) raise_end(kErrSFNoTokenAfterHeader, Token);
      // The VAR section and BEGIN start in the command after the header.
      ParseDeclarations(Lexer, Token, params, false);
    } else {
      // Kept so the error can point at the name when no body follows.
      const TToken last = Token;
      if (!Lexer.GetNextCommand() || !Lexer.GetCurrentToken(Token)) {
        RaiseKVTError(kErrSFBodyExpected, kMsgBodyExpected, {last.LineNum, last.ColumnNum});
      }
    }
    function = std::make_unique<TKVTStoredFunction>(std::move(name), std::move(params), param_count,
                                                    result_type, result_size);
    // Registered before the body is parsed, so a call to this function inside its own body is
    // found through FindFunctionBeingDefined.
    BeingDefined defining(function.get());
    ParseFunctionBody(Session, Lexer, *function, Token);
  } catch (const Exception& e) {
    Error = e.message();
    function.reset();
  }
  // The captured text is taken even after a failure, so the lexer's script saving always ends.
  if (Positioned) SQLText = Lexer.StopSaveScript(true);
  return function;
}

// --- calls -------------------------------------------------------------------------------------

std::unique_ptr<TKVTExpressions> ParseCallArguments(TKVTBaseSession* Session, TKVTLexer& Lexer,
                                                    TKVTStoredFunction& Function, TToken& Token,
                                                    TKVTStoredFunction* ParentFunction,
                                                    const TKVTExpression* Context) {
  std::unique_ptr<TKVTExpressions> args;
  // Arguments exist only when the next token is "(". "()" gives no argument list, just like having
  // no parentheses.
  if (Lexer.GetNextToken(Token) && Token.TokenType == tktLeftParenthesis) {
    TToken next;
    // Consumes ")" of an empty list so that the shared advance below moves past it.
    if (Lexer.LookNextToken(next) && next.TokenType == tktRightParenthesis) {
      Lexer.GetNextToken(Token);
    } else {
      args = std::make_unique<TKVTExpressions>();
      for (;;) {
        if (!Lexer.GetNextToken(Token)) {
          RaiseKVTError(kErrSFArgumentCutOff, kMsgArgumentCutOff, {Token.LineNum, Token.ColumnNum});
        }
        // Each argument is a value expression that takes the context's parameters, database,
        // session name, storage mode, case rule and local parameters, so its names resolve as in
        // the calling expression.
        TKVTExpression* e = args->AddCreated(Session, Context ? Context->Params() : nullptr);
        if (Context != nullptr) {
          e->SetDatabaseName(Context->DatabaseName());
          e->SetSessionName(Context->SessionName());
          e->SetInMemory(Context->InMemory());
          e->SetCaseInsensitive(Context->CaseInsensitive());
          e->SetLocalParams(Context->LocalParams());
        }
        // Names inside the argument resolve against the enclosing function's variables, not the
        // called function's.
        e->SetStoredFunction(ParentFunction);
        e->ParseForValueExpression(Lexer);
        // In a dataset filter the fields are the filtered cursor's.
        if (Context != nullptr && Context->Cursor() != nullptr) e->AssignCursor(Context->Cursor());
        if (!Lexer.GetCurrentToken(Token)) {
          RaiseKVTError(kErrSFArgumentCutOffAfter, kMsgArgumentCutOff,
                        {Token.LineNum, Token.ColumnNum});
        }
        if (Token.TokenType == tktRightParenthesis) break;
        if (Token.TokenType != tktComma) {
          RaiseKVTError(kErrSFCommaOrParenExpected,
                        u"Error - comma or right parenthesis expected, but '%s' found at line %d, "
                        u"column %d",
                        {Token.Text, Token.LineNum, Token.ColumnNum});
        }
      }
    }
    // Leaves Token on the first token after the closing ")".
    Lexer.GetNextToken(Token);
  }
  const std::int32_t count = args ? args->Count() : 0;
  // More arguments than declared parameters is an error. The count excludes VAR variables and
  // RESULT.
  if (count > Function.ParamCount()) {
    RaiseKVTError(kErrSFCallParamCount, kMsgParamCount,
                  {Function.FunctionName(), count, Function.ParamCount()});
  }
  // Omitted trailing parameters must have a default. With ParamCount 2 and only the second
  // defaulted, one argument is accepted while none raises "missing parameter #1".
  for (std::int32_t i = count; i < Function.ParamCount(); ++i) {
    if (Function.Params()->Items(i)->DataType() == bftUnknown) {
      RaiseKVTError(kErrSFMissingParameter,
                    u"Error - missing parameter #%d in function %s. ParamCount = %d, line = %d, "
                    u"column = %d",
                    {i + 1, Function.FunctionName(), Function.ParamCount(), Token.LineNum,
                     Token.ColumnNum});
    }
  }
  return args;
}

// Evaluates each argument in the caller's local parameters and stores its value by position. An
// argument or entry beyond the shorter list is skipped.
void BindCallArguments(TKVTExpressions* Arguments, TKVTSQLParams* LocalParams,
                       TKVTSQLParams* CallParams) {
  if (Arguments == nullptr || CallParams == nullptr) return;
  for (std::int32_t i = 0; i < Arguments->Count() && i < CallParams->Count(); ++i) {
    TKVTExpression* e = Arguments->Items(i);
    e->SetLocalParams(LocalParams);
    const TKVTVariant* v = e->GetValue(true);
    TKVTSQLParam* entry = CallParams->Items(i);
    // An argument with no value sets the entry to null with unknown type.
    if (v != nullptr) {
      entry->Assign(v, true, false);
    } else {
      entry->SetNull(bftUnknown);
    }
  }
}

// --- variable nodes -----------------------------------------------------------------------

TKVTExprNodeVariable::TKVTExprNodeVariable(TKVTExpression* aParentExpr, std::u16string_view aName,
                                           TKVTStoredFunction* aStoredFunction,
                                           std::int32_t aParamIndex)
    : TKVTExprNode(aParentExpr, false, false),
      FName(aName),
      FIsSessionVar(aStoredFunction == nullptr && IsVariableName(aName)),
      LStoredFunction(aStoredFunction),
      FParamIndex(aParamIndex) {}

// Returns the node's parameter. A session variable is looked up by name in the session's variables
// and created on first use. Any other variable is taken by index from the parent expression's
// local parameters. Raise decides whether a missing one throws or gives null.
TKVTSQLParam* TKVTExprNodeVariable::entry(std::int32_t NilCode, bool Raise) {
  if (LParentExpr == nullptr) RaiseNilPointer(NilCode);
  // Only "@" names outside a stored function are session variables, so reading an unset one yields
  // a fresh entry instead of an error.
  if (FIsSessionVar) {
    TKVTBaseSession* session = LParentExpr->Session();
    if (session == nullptr) RaiseNilPointer(NilCode);
    TKVTSQLParams& vars = session->SessionVariables();
    TKVTSQLParam* p = vars.GetParamByName(FName);
    // Adds the variable under its name on first access; later reads and writes then reach the same
    // entry.
    if (p == nullptr) {
      p = vars.AddCreated();
      p->SetName(FName);
    }
    return p;
  }
  // Function variables are positional. FParamIndex follows the order parameters, VAR variables,
  // RESULT, in the list passed to the running call.
  TKVTSQLParams* params = LParentExpr->LocalParams();
  if (params == nullptr) {
    if (Raise) RaiseNilPointer(kErrSFVariableNoParams);
    return nullptr;
  }
  // An index outside the current list raises only when Raise is set.
  if (FParamIndex < 0 || FParamIndex >= params->Count()) {
    if (Raise) {
      RaiseKVTError(kErrSFVariableIndex, u"Error - invalid parameter '%s' index %d, params.count = %d",
                    {FName, FParamIndex, params->Count()});
    }
    return nullptr;
  }
  return params->Items(FParamIndex);
}

// Returns the entry itself, so writing to the result changes the variable.
TKVTVariant* TKVTExprNodeVariable::GetDataValue() {
  TKVTVariant* v = entry(kErrSFVariableNoExpr, true);
  MarkEvaluated();
  return v;
}

// Type and size lookups never throw for a missing entry; they give unknown and 0.
TKVTAdvancedFieldType TKVTExprNodeVariable::GetDataType() {
  const TKVTSQLParam* p = entry(12124, false);
  return p ? p->AdvDataType() : aftUnknown;
}

std::int32_t TKVTExprNodeVariable::GetDataSize() {
  const TKVTSQLParam* p = entry(12125, false);
  return p ? p->MaxStrLen() : 0;
}

// An empty node that Assign then fills.
TKVTExprNode::NodePtr TKVTExprNodeVariable::CreateEmptyCopy(TKVTExpression* aParentExpr) const {
  return std::make_unique<TKVTExprNodeVariable>(aParentExpr, u"", nullptr, 0);
}

// The function pointer is copied as a pointer; the copy does not own the function.
void TKVTExprNodeVariable::Assign(const TKVTExprNode* Source) {
  TKVTExprNode::Assign(Source);
  const auto* s = static_cast<const TKVTExprNodeVariable*>(Source);
  FName = s->FName;
  FIsSessionVar = s->FIsSessionVar;
  FParamIndex = s->FParamIndex;
  LStoredFunction = s->LStoredFunction;
}

// --- call nodes --------------------------------------------------------------------------------

TKVTExprNodeStoredFunction::TKVTExprNodeStoredFunction(TKVTExpression* aParentExpr,
                                                       std::u16string_view aStoredFunctionName,
                                                       std::unique_ptr<TKVTExpressions> aParams)
    : TKVTExprNode(aParentExpr, false, false),
      FParams(std::move(aParams)),
      FStoredFunctionName(aStoredFunctionName) {}

TKVTExprNodeStoredFunction::~TKVTExprNodeStoredFunction() = default;

// Looked up through the session for type and size only; this lookup adds no use count.
TKVTStoredFunction* TKVTExprNodeStoredFunction::FindFunction() {
  if (LParentExpr == nullptr || LParentExpr->Session() == nullptr) return nullptr;
  return LParentExpr->Session()->GetStoredFunctionByName(FStoredFunctionName);
}

// Binds argument values by position into a fresh list sized to the arguments. The session then
// finds, counts and runs the function, filling Value.
TKVTVariant* TKVTExprNodeStoredFunction::GetDataValue() {
  if (LParentExpr == nullptr) RaiseNilPointer(kErrSFCallNoExpr);
  TKVTBaseSession* session = LParentExpr->Session();
  if (session == nullptr) RaiseKVTError(kErrSFCallNotFound, kMsgSFCannotFind, {FStoredFunctionName});
  // The argument values, by position; the catalogue finds the function
  // and counts the call under its lock, so a drop meanwhile cannot free it.
  TKVTSQLParams values;
  // Without arguments the list stays empty.
  if (FParams) {
    for (std::int32_t i = 0; i < FParams->Count(); ++i) values.AddCreated();
    BindCallArguments(FParams.get(), LParentExpr->LocalParams(), &values);
  }
  // False means the session has no function of that name.
  if (!session->ExecuteStoredFunction(FStoredFunctionName, Value, &values)) {
    RaiseKVTError(kErrSFCallNotFound, kMsgSFCannotFind, {FStoredFunctionName});
  }
  MarkEvaluated();
  return &Value;
}

// Both type and size throw when the function cannot be found at evaluation time.
TKVTAdvancedFieldType TKVTExprNodeStoredFunction::GetDataType() {
  TKVTStoredFunction* f = FindFunction();
  if (f == nullptr) RaiseKVTError(kErrSFCallTypeNotFound, kMsgSFCannotFind, {FStoredFunctionName});
  return BaseToAdvancedFieldType(f->ResultType());
}

std::int32_t TKVTExprNodeStoredFunction::GetDataSize() {
  TKVTStoredFunction* f = FindFunction();
  if (f == nullptr) RaiseKVTError(kErrSFCallSizeNotFound, kMsgSFCannotFind, {FStoredFunctionName});
  return f->ResultTypeSize();
}

// Forwards the object to every argument expression.
void TKVTExprNodeStoredFunction::AssignAO(TKVTAO* AO) {
  if (!FParams) return;
  for (std::int32_t i = 0; i < FParams->Count(); ++i) FParams->Items(i)->AssignAO(AO);
}

void TKVTExprNodeStoredFunction::AssignCursor(TKVTCursor* Cursor) {
  if (!FParams) return;
  for (std::int32_t i = 0; i < FParams->Count(); ++i) FParams->Items(i)->AssignCursor(Cursor);
}

void TKVTExprNodeStoredFunction::AssignCursorBuffer(std::byte* Buffer) {
  if (!FParams) return;
  for (std::int32_t i = 0; i < FParams->Count(); ++i) FParams->Items(i)->AssignCursorBuffer(Buffer);
}

// Passes the parent's session, stored function and local parameters down to each argument and into
// its own nodes.
void TKVTExprNodeStoredFunction::UpdateExpressionParams() {
  if (!FParams || LParentExpr == nullptr) return;
  for (std::int32_t i = 0; i < FParams->Count(); ++i) {
    TKVTExpression* e = FParams->Items(i);
    e->SetSession(LParentExpr->Session());
    e->SetStoredFunction(LParentExpr->StoredFunction());
    e->SetLocalParams(LParentExpr->LocalParams());
    e->UpdateExpressionParams();
  }
}

TKVTExprNode::NodePtr TKVTExprNodeStoredFunction::CreateEmptyCopy(
    TKVTExpression* aParentExpr) const {
  return std::make_unique<TKVTExprNodeStoredFunction>(aParentExpr, u"", nullptr);
}

// Builds a new argument list filled by Assign from the source's arguments. Without source
// arguments, the copy has none.
void TKVTExprNodeStoredFunction::Assign(const TKVTExprNode* Source) {
  TKVTExprNode::Assign(Source);
  const auto* s = static_cast<const TKVTExprNodeStoredFunction*>(Source);
  FStoredFunctionName = s->FStoredFunctionName;
  if (s->FParams) {
    FParams = std::make_unique<TKVTExpressions>();
    FParams->Assign(s->FParams.get());
  } else {
    FParams.reset();
  }
}

}  // namespace kvt

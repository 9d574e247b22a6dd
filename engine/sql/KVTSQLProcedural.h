#pragma once
// KVTSQLProcedural: the procedural statements (name := value, BEGIN ...
// END, IF ... THEN ... [ELSE ...]) of function bodies and scripts, and the
// statements that create, alter, drop and execute stored functions and
// procedures (FUNCTION and PROCEDURE are the same word here).
//
// A ";" ends a lexer command, so "IF c THEN a := 1; ELSE a := 2;" is an IF
// without ELSE followed by a command that starts with ELSE; a block keeps
// its statements across commands (BEGIN a := 1; b := 2; END).
//
// ALTER FUNCTION f [MODIFY] 'new definition' replaces a definition; ALTER
// FUNCTION f RENAME TO g renames one. EXECUTE FUNCTION p(args) runs a
// function without a result type.
//
// Ownership: each statement owns its expressions and nested statements;
// CREATE owns its parsed function until it hands it to the catalogue.
// Thread safety: one thread at a time, as every statement.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/KVTSQLCommand.h"
#include "engine/schema/KVTStoredFunctionManager.h"

namespace kvt {

class TKVTBaseSQLProcessor;
enum class TKVTStatementKind : std::uint8_t;
class TKVTExpression;
class TKVTExpressions;
class TKVTExprNode;

// Native error codes of the statements.
inline constexpr std::int32_t kErrAssignEnd = 12056;
inline constexpr std::int32_t kErrAssignTarget = 12057;
inline constexpr std::int32_t kErrAssignNotDefined = 12055;
inline constexpr std::int32_t kErrAssignNoOperator = 12058;
inline constexpr std::int32_t kErrAssignOperator = 12059;
inline constexpr std::int32_t kErrAssignNoValue = 12060;
inline constexpr std::int32_t kErrBlockStatement = 12239;
inline constexpr std::int32_t kErrBlockBegin = 12240;
inline constexpr std::int32_t kErrBlockNil = 12241;
inline constexpr std::int32_t kErrBlockEnd = 12245;
inline constexpr std::int32_t kErrIfEnd = 12231;
inline constexpr std::int32_t kErrIfExpected = 12232;
inline constexpr std::int32_t kErrIfNoCondition = 12233;
inline constexpr std::int32_t kErrIfThenExpected = 12234;
inline constexpr std::int32_t kErrIfNoElse = 12235;
inline constexpr std::int32_t kErrIfNoThen = 12242;
inline constexpr std::int32_t kErrIfNilCondition = 12243;
inline constexpr std::int32_t kErrIfNilThen = 12244;
inline constexpr std::int32_t kErrCreateFunctionNoSession = 12102;
inline constexpr std::int32_t kErrCreateFunctionNotLocal = 12106;
inline constexpr std::int32_t kErrCreateFunctionRunNoSession = 12108;
inline constexpr std::int32_t kErrCreateFunctionRunNotLocal = 12109;
inline constexpr std::int32_t kErrDropFunctionInvalidName = 12162;
inline constexpr std::int32_t kErrDropFunctionNoSession = 12163;
inline constexpr std::int32_t kErrDropFunctionNotLocal = 12164;
inline constexpr std::int32_t kErrDropFunctionNoName = 12165;
inline constexpr std::int32_t kErrAlterFunctionNoName = 12210;
inline constexpr std::int32_t kErrAlterFunctionInvalidName = 12211;
inline constexpr std::int32_t kErrAlterFunctionNoType = 12212;
inline constexpr std::int32_t kErrAlterFunctionNoTo = 12213;
inline constexpr std::int32_t kErrAlterFunctionReservedWord = 12214;
inline constexpr std::int32_t kErrAlterFunctionOtherToken = 12215;
inline constexpr std::int32_t kErrAlterFunctionNewName = 12216;
inline constexpr std::int32_t kErrAlterFunctionNoSession = 12217;
inline constexpr std::int32_t kErrAlterFunctionNoScript = 12227;
inline constexpr std::int32_t kErrAlterFunctionScriptNotQuoted = 12228;
inline constexpr std::int32_t kErrAlterFunctionNotParsed = 12229;
inline constexpr std::int32_t kErrExecuteFunctionNoName = 12178;
inline constexpr std::int32_t kErrExecuteFunctionInvalidName = 12179;
inline constexpr std::int32_t kErrExecuteFunctionNotFound = 12180;
inline constexpr std::int32_t kErrExecuteFunctionNoSession = 12181;
inline constexpr std::int32_t kErrExecuteFunctionNil = 12182;
// CREATE FUNCTION run a second time after it handed its function over.
inline constexpr std::int32_t kErrCreateFunctionUsedUp = 30412;

// The (unparsed) statement of Kind over Lexer when Kind is one of this
// unit's; null for any other kind.
std::unique_ptr<TKVTSQLCommand> CreateProceduralStatement(TKVTStatementKind Kind, TKVTLexer& Lexer,
                                                          const TKVTSQLDatabaseParams& Params,
                                                          const void* StoredFunction);

// Parses statements from Token on (BEGIN and END only count the nesting)
// into Commands until the END that closes the first BEGIN.
void ParseCommandsBlock(TKVTBaseSQLProcessor& Processor, TKVTLexer& Lexer, TToken& Token,
                        std::vector<std::unique_ptr<TKVTSQLCommand>>& Commands);

// One statement of a block or a function body, parsed from Token on, with
// the lexer let go of. Raises ErrorCode ("cannot parse SQL command", naming
// the token) when Token starts no statement.
std::unique_ptr<TKVTSQLCommand> ParseBlockStatement(TKVTBaseSQLProcessor& Processor,
                                                    TKVTLexer& Lexer, TToken& Token,
                                                    std::int32_t ErrorCode);

// The base of this unit's statements: the statement constructor and the
// copy every one of them makes, an unparsed Statement in the same context.
template <class Statement>
class TKVTProceduralCommand : public TKVTSQLCommand {
 public:
  using TKVTSQLCommand::TKVTSQLCommand;
  std::unique_ptr<TKVTSQLCommand> CreateCopy() const override {
    return std::make_unique<Statement>(nullptr, FDatabaseParams, LStoredFunction);
  }
};

class TKVTSQLAssign final : public TKVTProceduralCommand<TKVTSQLAssign> {
 public:
  using TKVTProceduralCommand::TKVTProceduralCommand;
  ~TKVTSQLAssign() override;
  const char* ClassName() const noexcept override { return "TKVTSQLAssign"; }
  void Parse() override;
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  void UpdateExpressionParams() override;
  void Assign(const TKVTSQLCommand* Source) override;

 private:
  std::unique_ptr<TKVTExpression> FExpression;  // holds the variable node too
  std::unique_ptr<TKVTExprNode> FVariable;
};

class TKVTRSQLBeginEndCommandsBlock final
    : public TKVTProceduralCommand<TKVTRSQLBeginEndCommandsBlock> {
 public:
  using TKVTProceduralCommand::TKVTProceduralCommand;
  ~TKVTRSQLBeginEndCommandsBlock() override;
  const char* ClassName() const noexcept override { return "TKVTRSQLBeginEndCommandsBlock"; }
  void Parse() override;
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  void UpdateParams(const TKVTSQLParams& SQLParams) override;
  void UpdateExpressionParams() override;
  void Assign(const TKVTSQLCommand* Source) override;
  std::size_t Count() const noexcept { return FCommands.size(); }

 private:
  std::vector<std::unique_ptr<TKVTSQLCommand>> FCommands;
};

class TKVTSQLIfThenElse final : public TKVTProceduralCommand<TKVTSQLIfThenElse> {
 public:
  using TKVTProceduralCommand::TKVTProceduralCommand;
  ~TKVTSQLIfThenElse() override;
  const char* ClassName() const noexcept override { return "TKVTSQLIfThenElse"; }
  void Parse() override;
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  void UpdateParams(const TKVTSQLParams& SQLParams) override;
  void UpdateExpressionParams() override;
  void Assign(const TKVTSQLCommand* Source) override;
  bool HasElse() const noexcept { return FElseCommand != nullptr; }

 private:
  std::unique_ptr<TKVTExpression> FIfCondition;
  std::unique_ptr<TKVTSQLCommand> FThenCommand;
  std::unique_ptr<TKVTSQLCommand> FElseCommand;
};

class TKVTCreateStoredFunction final : public TKVTProceduralCommand<TKVTCreateStoredFunction> {
 public:
  using TKVTProceduralCommand::TKVTProceduralCommand;
  ~TKVTCreateStoredFunction() override;
  const char* ClassName() const noexcept override { return "TKVTCreateStoredFunction"; }
  void Parse() override;
  // Hands the function to the catalogue; a second run raises 30412.
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  void Assign(const TKVTSQLCommand* Source) override;

 private:
  TKVTStoredFunctionPtr LCreateStoredFunction{nullptr, nullptr};
  std::u16string FSQLScript;
};

class TKVTDropStoredFunction final : public TKVTProceduralCommand<TKVTDropStoredFunction> {
 public:
  using TKVTProceduralCommand::TKVTProceduralCommand;
  const char* ClassName() const noexcept override { return "TKVTDropStoredFunction"; }
  void Parse() override;
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  void Assign(const TKVTSQLCommand* Source) override;

 private:
  std::u16string FFunctionName;
};

class TKVTAlterStoredFunction final : public TKVTProceduralCommand<TKVTAlterStoredFunction> {
 public:
  enum class TAlterType : std::uint8_t { atAdd, atModifyFunction, atRenameFunction };
  using TKVTProceduralCommand::TKVTProceduralCommand;
  const char* ClassName() const noexcept override { return "TKVTAlterStoredFunction"; }
  void Parse() override;
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  void Assign(const TKVTSQLCommand* Source) override;

 private:
  std::u16string FFunctionName, FNewScript, FNewFunctionName;
  TAlterType FAlterType = TAlterType::atAdd;
  std::int32_t FErrLine = 0, FErrColumn = 0;
};

class TKVTExecuteStoredFunction final : public TKVTProceduralCommand<TKVTExecuteStoredFunction> {
 public:
  using TKVTProceduralCommand::TKVTProceduralCommand;
  ~TKVTExecuteStoredFunction() override;
  const char* ClassName() const noexcept override { return "TKVTExecuteStoredFunction"; }
  void Parse() override;
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  void UpdateExpressionParams() override;
  void Assign(const TKVTSQLCommand* Source) override;

 private:
  std::u16string FFunctionName;  // the function is looked up by name per run
  std::unique_ptr<TKVTExpressions> FParams;
};

}  // namespace kvt

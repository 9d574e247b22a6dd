#pragma once
// KVTSQLUpdate: TKVTSQLUpdate, the UPDATE statement:
//   UPDATE table SET column "=" expression {"," column "=" expression}
//     [WHERE condition [ORDER BY ...]]
// The statement rewrites its own tokens in the lexer's command into
// "select * from [MEMORY] [database .] table [alias] WHERE ...", parses that
// as an internal SELECT and runs it with a live result: the table itself,
// filtered. A database named with the table is kept in the rewrite, so
// the table of that database is updated. With only constant values (and no
// update-record handler on the database component) all rows of the result
// change in one cursor operation; otherwise record by record: the record
// ids of the result are taken first and each record is updated by its id,
// so a row that leaves the result or moves ahead in the index order is not
// visited twice and none is skipped. A result that had to be copied (an
// ORDER BY that no index serves) is refused with 12431.
//
// A statement not kept for re-running releases its internal SELECT after
// its run; running it again raises a clean error.
//
// Ownership: owns the SET lists and the internal SELECT.
// Thread safety: one thread at a time (the owning processor's).
#include <cstdint>
#include <memory>

#include "engine/expressions/KVTExpressions.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/sql/KVTSQLCommand.h"

namespace kvt {

class TKVTSQLSelect;

inline constexpr std::int32_t kErrUpdateBlank = 30216;          // "Blank SQL command"
inline constexpr std::int32_t kErrUpdateTableName = 30217;      // no table after UPDATE
inline constexpr std::int32_t kErrUpdateSet = 30220;            // SET expected
inline constexpr std::int32_t kErrUpdateEquals = 30221;         // "=" expected
inline constexpr std::int32_t kErrUpdateComma = 30222;          // "," or WHERE expected
inline constexpr std::int32_t kErrUpdateEnd = 30223;            // nothing after ","
inline constexpr std::int32_t kErrUpdateReadOnly = 12431;       // the result is a copy
inline constexpr std::int32_t kErrUpdateFieldNotFound = 11590;  // constant for a missing column

class TKVTSQLUpdate : public TKVTSQLCommand {
 public:
  TKVTSQLUpdate(TKVTLexer* Lexer, const TKVTSQLDatabaseParams& aDatabaseParams,
                const void* aStoredFunction);
  ~TKVTSQLUpdate() override;
  const char* ClassName() const noexcept override { return "TKVTSQLUpdate"; }

  void Parse() override;
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  void UpdateParams(const TKVTSQLParams& SQLParams) override;
  void UpdateExpressionParams() override;
  std::unique_ptr<TKVTSQLCommand> CreateCopy() const override;
  void Assign(const TKVTSQLCommand* Source) override;
  void Clear();

  TKVTWideStringList FieldNames;
  TKVTExpressions FieldValues;
  std::unique_ptr<TKVTSQLSelect> InternalSelecter;

 private:
  void Run();
};

// The "select * from ..." prefix of the rewrite and the tail of the
// command from position From, made the lexer's current command (cursor on
// its first token). Shared with DELETE's tests of the rewrite.
void RewriteCommandAsSelect(TKVTLexer& Lexer, std::int32_t From, bool IntoMemory,
                            const std::string& DatabaseName, bool DatabaseNamed,
                            std::u16string_view TableName, std::u16string_view TableAlias);

}  // namespace kvt

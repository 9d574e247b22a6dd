#pragma once
// KVTSQLDelete: TKVTSQLDelete, the DELETE statement: DELETE FROM ... read
// as the SELECT it becomes when "DELETE" is replaced by "select *" in the
// lexer's command (so "DELETE FROM t WHERE c" runs "select * FROM t WHERE
// c", and "DELETE t" fails as "select * t" does, with 30184). The internal
// SELECT runs with a live result, the table itself filtered, whose rows are
// deleted in one cursor operation, or one by one when the database
// component has a delete-record handler. A result that had to be copied
// is refused with 12431 (deleting from the copy would change nothing).
//
// A statement not kept for re-running releases its internal SELECT after
// its run; running it again raises a clean error.
//
// Ownership: owns the internal SELECT.
// Thread safety: one thread at a time (the owning processor's).
#include <cstdint>
#include <memory>

#include "engine/sql/KVTSQLCommand.h"

namespace kvt {

class TKVTSQLSelect;

class TKVTSQLDelete : public TKVTSQLCommand {
 public:
  TKVTSQLDelete(TKVTLexer* Lexer, const TKVTSQLDatabaseParams& aDatabaseParams,
                const void* aStoredFunction);
  ~TKVTSQLDelete() override;
  const char* ClassName() const noexcept override { return "TKVTSQLDelete"; }

  void Parse() override;
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  void UpdateParams(const TKVTSQLParams& SQLParams) override;
  void UpdateExpressionParams() override;
  std::unique_ptr<TKVTSQLCommand> CreateCopy() const override;
  void Assign(const TKVTSQLCommand* Source) override;

  std::unique_ptr<TKVTSQLSelect> InternalSelecter;
  bool FullDelete = false;

 private:
  void Run();
};

}  // namespace kvt

#pragma once
// Shared by the SQL processor and query component tests: a statement class
// whose runs are counted and a processor that makes it for every statement
// the dispatch recognises.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/KVTExcept.h"
#include "engine/sql/KVTLocalSQLProcessor.h"

namespace kvt::test {

// What the test statements did, in order.
struct RunLog {
  std::vector<std::u16string> starts;   // the token each parse started at
  std::vector<std::int64_t> executed;   // the count of each run
  int reopens = 0;
  int param_updates = 0;
};

// "INSERT n [FAIL] [USEUP]": reports n rows affected; FAIL makes its run
// fail, USEUP releases it after the first run as a statement does that was
// not kept.
class CountingCommand : public TKVTSQLCommand {
 public:
  CountingCommand(TKVTLexer* Lexer, const TKVTSQLDatabaseParams& Params, RunLog& Log)
      : TKVTSQLCommand(Lexer, Params, nullptr), log_(Log) {}
  const char* ClassName() const noexcept override { return "CountingCommand"; }
  void Parse() override {
    log_.starts.emplace_back(Token.Text);
    while (GetNextToken()) {
      if (Token.TokenType == tktInt) count_ = std::stoll(utf16_to_utf8(Token.Text));
      fail_ |= Token.Text == u"FAIL";
      use_up_ |= Token.Text == u"USEUP";
    }
  }
  void ExecSQL(bool, bool, bool& ReadOnly) override {
    if (fail_) RaiseKVTError(kErrNotSupportedYet, u"Error - operation is not supported");
    RowsAffected = count_;
    ReadOnly = true;
    log_.executed.push_back(count_);
    if (use_up_ && !KeptForRerun()) MarkUsedUp();
  }
  void Reopen(bool RequestLive, bool& ReadOnly) override {
    ++log_.reopens;
    TKVTSQLCommand::Reopen(RequestLive, ReadOnly);
  }
  void UpdateParams(const TKVTSQLParams& P) override {
    ++log_.param_updates;
    TKVTSQLCommand::UpdateParams(P);
  }

 private:
  RunLog& log_;
  std::int64_t count_ = 0;
  bool fail_ = false, use_up_ = false;
};

// A processor whose INSERT is the counting statement; every other kind is
// recorded and made a counting statement as well.
class TestProcessor : public TKVTLocalSQLProcessor {
 public:
  explicit TestProcessor(TKVTDataSet* Query = nullptr) : TKVTLocalSQLProcessor(Query, false) {}
  RunLog log;
  std::vector<TKVTStatementKind> kinds;

 protected:
  std::unique_ptr<TKVTSQLCommand> CreateStatement(TKVTStatementKind Kind,
                                                  TKVTLexer& Lexer) override {
    kinds.push_back(Kind);
    return std::make_unique<CountingCommand>(&Lexer, FDefaultDatabaseParams, log);
  }
};

}  // namespace kvt::test

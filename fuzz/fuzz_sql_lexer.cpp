// Feeds arbitrary SQL text (the input read as UTF-16LE) to the SQL lexer.
// Every input must lex to the end or stop at one of the lexer's own errors
// (30059 .. 30062), and further GetNextCommand calls must go on and end.
// Checked on every token: line and column at least 1, lines never going
// back; on every command that lexed cleanly also: integer tokens hold
// decimal text, reserved words are what their text names, parameter tokens
// (and only they) carry a value, the navigation calls see the same tokens,
// and a quoted, bracketed or back-quoted text written back with its quotes
// lexes to the same token. ReplacePositionalParams of a clean script must
// lex again, to the same tokens with each "?" turned into a parameter.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/expressions/KVTLexer.h"
#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTSQLParams.h"

namespace {

using namespace kvt;

void check(bool ok) {
  if (!ok) std::abort();
}

bool lexer_code(std::int32_t code) {
  return code >= kErrMissingRightParenthesis && code <= kErrInvalidNumericSymbol;
}

bool is_decimal(std::u16string_view text) {
  if (!text.empty() && text.front() == u'-') text.remove_prefix(1);
  if (text.empty()) return false;
  for (const char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
  }
  return true;
}

struct Token {
  TTokenType type;
  std::u16string text;
};
using Command = std::vector<Token>;

// A quoted text written back with its quotes must lex to itself.
void check_requoted(const TToken& t) {
  char16_t opener = u'"';
  char16_t closer = u'"';
  if (t.TokenType == tktBackQuotedString) opener = closer = u'`';
  if (t.TokenType == tktBracketedString) {
    opener = u'[';
    closer = u']';
  }
  std::u16string script(1, opener);
  for (const char16_t c : t.Text) {
    script += c;
    if (c == closer) script += c;
  }
  script += closer;
  TKVTLexer again{std::move(script), nullptr};
  check(again.GetNextCommand());
  const std::vector<TToken>& tokens = again.CurrentCommand().Tokens;
  check(tokens.size() == 1 && tokens[0].TokenType == t.TokenType && tokens[0].Text == t.Text);
  check(!again.GetNextCommand());
}

void check_clean_command(TKVTLexer& lexer) {
  const std::vector<TToken>& tokens = lexer.CurrentCommand().Tokens;
  check(!tokens.empty());
  for (const TToken& t : tokens) {
    check(t.TokenType != tktNone);
    if (t.TokenType == tktInt) check(is_decimal(t.Text));
    if (t.TokenType == tktReservedWord) {
      check(t.ReservedWord < rwNone && ReservedWordOf(t.Text) == t.ReservedWord);
    } else {
      check(t.ReservedWord == rwNone);
    }
    check((t.TokenType == tktParameter) == (t.ParamValue != nullptr));
    if (t.Parameter == 0 && (t.TokenType == tktQuotedString || t.TokenType == tktBracketedString ||
                             t.TokenType == tktBackQuotedString)) {
      check_requoted(t);
    }
  }
  // Walk forwards with GetNextToken and back with SetCurrentTokenNo.
  TToken t;
  check(lexer.GetCurrentToken(t) && t.Text.data() == tokens[0].Text.data());
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    check(lexer.GetNextToken(t) && t.Text.data() == tokens[i].Text.data());
    (void)lexer.KVTIsBoooleanOperator();
  }
  check(!lexer.GetNextToken(t) && t.TokenType == tktNone);
  check(lexer.SetCurrentTokenNo(0, t) && t.LineNum == tokens[0].LineNum);
}

// `after` is `before` re-emitted: the same tokens, each "?" now the
// parameter KVT_MS_Param<n>.
void check_rewritten(const std::vector<Command>& before, const std::vector<Command>& after) {
  check(before.size() == after.size());
  int n = 0;
  for (std::size_t c = 0; c < before.size(); ++c) {
    check(before[c].size() == after[c].size());
    for (std::size_t k = 0; k < before[c].size(); ++k) {
      const Token& t = before[c][k];
      const Token& u = after[c][k];
      if (t.type == tktString && t.text == u"?") {
        const std::string digits = std::to_string(n++);
        check(u.type == tktParameter &&
              u.text == u"KVT_MS_Param" + std::u16string(digits.begin(), digits.end()));
      } else {
        check(u.type == t.type && u.text == t.text);
      }
    }
  }
}

// Lexes a script that must lex cleanly; returns its commands.
std::vector<Command> lex_clean(std::u16string script) {
  std::vector<Command> commands;
  TKVTLexer lexer{std::move(script), nullptr};
  try {
    while (lexer.GetNextCommand()) {
      Command command;
      for (const TToken& t : lexer.CurrentCommand().Tokens) {
        command.push_back({t.TokenType, std::u16string(t.Text)});
      }
      commands.push_back(std::move(command));
    }
  } catch (const EKVTException&) {
    std::abort();
  }
  return commands;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string script(size / 2, u'\0');
  for (std::size_t i = 0; i < script.size(); ++i) {
    script[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }

  TKVTSQLParams params;
  TKVTSQLParam* p = params.AddCreated();
  p->SetName(u"p");
  p->SetAsInteger(7);

  std::vector<Command> commands;
  bool clean = true;
  std::int32_t first_error = 0;
  {
    TKVTLexer lexer{script, &params};
    lexer.StartSaveScript();
    std::int32_t last_line = 1;
    // Each call consumes at least one character or reports the end.
    for (std::size_t calls = 0;; ++calls) {
      check(calls <= script.size() + 1);
      bool more = false;
      try {
        more = lexer.GetNextCommand();
      } catch (const EKVTException& e) {
        check(lexer_code(e.NativeError()));
        if (clean) first_error = e.NativeError();
        clean = false;
        more = true;
      }
      if (!more) break;
      for (const TToken& t : lexer.CurrentCommand().Tokens) {
        check(t.LineNum >= 1 && t.ColumnNum >= 1 && t.LineNum >= last_line);
        last_line = t.LineNum;
      }
      const std::u16string recorded = lexer.StopSaveScript(true);
      check(recorded.size() <= script.size());
      lexer.StartSaveScript();
      if (!clean) continue;
      check_clean_command(lexer);
      Command command;
      for (const TToken& t : lexer.CurrentCommand().Tokens) {
        command.push_back({t.TokenType, std::u16string(t.Text)});
      }
      commands.push_back(std::move(command));
    }
  }

  std::u16string rewritten;
  try {
    rewritten = ReplacePositionalParams(script);
  } catch (const EKVTException& e) {
    // The same script fails the same way without parameter values.
    check(!clean && e.NativeError() == first_error);
    return 0;
  }
  check(clean);
  if (rewritten != script) check_rewritten(commands, lex_clean(std::move(rewritten)));
  return 0;
}

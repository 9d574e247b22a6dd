#pragma once
// Helpers shared by the lexer tests: a token as a comparable value, and the
// commands of a script lexed into such values.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expressions/KVTLexer.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"

namespace kvt::test {

// A token's kind, text and place, copied out of the lexer.
struct Tok {
  TTokenType type = tktNone;
  std::u16string text;
  std::int32_t line = 0;    // 0: not compared
  std::int32_t column = 0;  // 0: not compared

  friend bool operator==(const Tok& a, const Tok& b) {
    return a.type == b.type && a.text == b.text && (a.line == 0 || b.line == 0 || a.line == b.line) &&
           (a.column == 0 || b.column == 0 || a.column == b.column);
  }
  friend void PrintTo(const Tok& t, std::ostream* os) {
    *os << utf16_to_utf8(TokenTypeNames[t.type]) << " \"" << utf16_to_utf8(t.text) << "\" @"
        << t.line << ":" << t.column;
  }
};

using Command = std::vector<Tok>;

inline Command current_tokens(const TKVTLexer& lexer) {
  Command out;
  for (const TToken& t : lexer.CurrentCommand().Tokens) {
    out.push_back({t.TokenType, std::u16string(t.Text), t.LineNum, t.ColumnNum});
  }
  return out;
}

// Every command of `script`, lexed; throws what the lexer throws.
inline std::vector<Command> lex_all(std::u16string_view script,
                                    const TKVTSQLParams* params = nullptr) {
  TKVTLexer lexer{std::u16string(script), params};
  std::vector<Command> commands;
  while (lexer.GetNextCommand()) commands.push_back(current_tokens(lexer));
  return commands;
}

// The tokens of a one-command script.
inline Command lex_one(std::u16string_view script) {
  const std::vector<Command> commands = lex_all(script);
  EXPECT_EQ(commands.size(), 1u) << utf16_to_utf8(script);
  return commands.empty() ? Command{} : commands.front();
}

// The full message of an engine error, as its text shows it.
inline std::string error_text(std::int32_t code, std::u16string_view text) {
  return utf16_to_utf8(kvt_error_message(code, text));
}

}  // namespace kvt::test

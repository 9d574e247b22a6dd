// Hostile and malformed scripts: each must end in its own error at the
// right place, or lex to the right tokens, without a crash and in time
// linear in its length (shown by counting the units the lexer copies).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/expressions/KVTLexer.h"
#include "engine/expressions/tests/lexer_test_util.h"

namespace kvt::test {
namespace lexer_hostile_input_test {
namespace {

// Builds the script with a single up-front reservation, so a 10 MB script costs one allocation.
// For example, repeated(u"''", 3) gives six apostrophes.
std::u16string repeated(std::u16string_view unit, std::size_t times) {
  std::u16string s;
  s.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i) s += unit;
  return s;
}

// This is 10,485,760 UTF-16 units. The cases use half of it for the apostrophe value and a tenth
// for the long name.
constexpr std::size_t kTenMegabytes = 10 * 1024 * 1024;

// Expected commands are compared through Tok equality, where a line or column of 0 matches any
// place.
struct HostileCase {
  const char* what;
  std::u16string script;
  std::int32_t code;              // 0: no error
  std::u16string message;         // the error's text before " - Native error"
  // On an error, the list ends with the command being lexed when the lexer threw, holding only its
  // tokens so far.
  std::vector<Command> commands;  // the commands (on an error: up to it, the last one partial)
  // Selects the copy factor in the linear bounds: 1 when set, 4 otherwise.
  bool copied_once;               // the texts were copied into the store once, never moved
};

// Builds a fresh list on each call, so the multi-megabyte strings exist only while the test loop
// runs.
std::vector<HostileCase> hostile_cases() {
  const std::u16string ten_mb_text(kTenMegabytes, u'x');
  // The value of the doubled-apostrophe literal. The script has 10 MB of '' pairs plus three
  // units, and each pair lexes to one apostrophe, so the value is half that length.
  const std::u16string apostrophes(kTenMegabytes / 2, u'\'');
  // 1,048,576 units, used as the 1 MB name.
  const std::u16string long_name(kTenMegabytes / 10, u'n');
  return {
      {"unterminated apostrophe", u"'abc", kErrUnterminatedString,
       u"Unterminated string at line 1, column 1", {{{tktQuotedString, u"abc", 1, 1}}}, true},
      {"unterminated bracket", u"[abc", kErrUnterminatedString,
       u"Unterminated string at line 1, column 1", {{{tktBracketedString, u"abc", 1, 1}}}, true},
      {"unterminated back quote", u"`abc", kErrUnterminatedString,
       u"Unterminated string at line 1, column 1", {{{tktBackQuotedString, u"abc", 1, 1}}}, true},
      {"unterminated on line 2", u"SELECT\n  'abc", kErrUnterminatedString,
       u"Unterminated string at line 2, column 3",
       {{{tktReservedWord, u"SELECT", 1, 1}, {tktQuotedString, u"abc", 2, 3}}}, true},
      {"unclosed comment", u"/* abc", 0, u"", {}, true},
      {"missing ')'", u"(a", kErrMissingRightParenthesis,
       u"Missing symbol ')' at line 1, column 1",
       {{{tktLeftParenthesis, u"(", 1, 1}, {tktString, u"a", 1, 2}}}, false},
      {"missing ')' after a pair", u"((a)", kErrMissingRightParenthesis,
       u"Missing symbol ')' at line 1, column 2",
       {{{tktLeftParenthesis, u"("}, {tktLeftParenthesis, u"("}, {tktString, u"a"},
         {tktRightParenthesis, u")"}}}, false},
      {"unexpected ')'", u"a)", kErrUnexpectedRightParenthesis,
       u"Unexpected symbol ')' found at line 1, column 2",
       {{{tktString, u"a", 1, 1}, {tktRightParenthesis, u")", 1, 2}}}, false},
      {"letters after digits", u"10ms", kErrInvalidNumericSymbol,
       u"Invalid numeric symbol 'm' at line 1, column 3", {{{tktInt, u"10", 1, 1}}}, false},
      {"upper-case X", u"0X1F", kErrInvalidNumericSymbol,
       u"Invalid numeric symbol 'X' at line 1, column 2", {{{tktInt, u"0", 1, 1}}}, false},
      {"bracket after a number", u"1]", kErrInvalidNumericSymbol,
       u"Invalid numeric symbol ']' at line 1, column 2", {{{tktInt, u"1", 1, 1}}}, false},
      {"percent after a number", u"5%3", kErrInvalidNumericSymbol,
       u"Invalid numeric symbol '%' at line 1, column 2", {{{tktInt, u"5", 1, 1}}}, false},
      {"hex letter in a decimal number", u"1F", kErrInvalidNumericSymbol,
       u"Invalid numeric symbol 'F' at line 1, column 2", {{{tktInt, u"1", 1, 1}}}, false},
      {"x after digits other than 0", u"5x10", kErrInvalidNumericSymbol,
       u"Invalid numeric symbol 'x' at line 1, column 2", {{{tktInt, u"5", 1, 1}}}, false},
      {"second x", u"0x1x", kErrInvalidNumericSymbol,
       u"Invalid numeric symbol 'x' at line 1, column 4", {{{tktInt, u"1", 1, 1}}}, false},
      {"17 significant hex digits", u"0x1" + std::u16string(16, u'0'), kErrInvalidNumericSymbol,
       u"Invalid numeric symbol '0' at line 1, column 19",
       {{{tktInt, u"1" + std::u16string(15, u'0'), 1, 1}}}, false},
      {"number after ':'", u"a = :5", kErrInvalidNumericSymbol,
       u"Invalid numeric symbol ':' at line 1, column 5",
       {{{tktString, u"a"}, {tktString, u"="}, {tktString, u":5", 1, 5}}}, false},
      {"hex number ends at '-'", u"0xE-1", 0, u"",
       {{{tktInt, u"14", 1, 1}, {tktString, u"-", 1, 4}, {tktInt, u"1", 1, 5}}}, false},
      {"20 decimal digits stay text", u"99999999999999999999", 0, u"",
       {{{tktInt, u"99999999999999999999", 1, 1}}}, false},
      {"lone ':' at the end", u"a = :", 0, u"",
       {{{tktString, u"a", 1, 1}, {tktString, u"=", 1, 3}, {tktString, u":", 1, 5}}}, false},
      {"empty command between two", u"SELECT 1;; SELECT 2", 0, u"",
       {{{tktReservedWord, u"SELECT", 1, 1}, {tktInt, u"1", 1, 8}},
        {{tktReservedWord, u"SELECT", 1, 2}, {tktInt, u"2", 1, 9}}}, false},
      {"10 MB literal", u"'" + ten_mb_text + u"'", 0, u"",
       {{{tktQuotedString, ten_mb_text, 1, 1}}}, true},
      {"unterminated 10 MB literal: a short message", u"'" + ten_mb_text, kErrUnterminatedString,
       u"Unterminated string at line 1, column 1", {{{tktQuotedString, ten_mb_text, 1, 1}}}, true},
      {"10 MB of doubled apostrophes", u"'" + repeated(u"''", apostrophes.size()) + u"' x", 0,
       u"", {{{tktQuotedString, apostrophes, 1, 1}, {tktString, u"x"}}}, true},
      {"a million empty commands", u"SELECT 1" + std::u16string(1000000, u';') + u"SELECT 2", 0,
       u"", {{{tktReservedWord, u"SELECT"}, {tktInt, u"1"}}, {{tktReservedWord, u"SELECT"},
       {tktInt, u"2"}}}, false},
      {"1 MB name", long_name + u" = 1", 0, u"",
       {{{tktString, long_name, 1, 1}, {tktString, u"="}, {tktInt, u"1"}}}, false},
  };
}

TEST(KVTLexer, HostileInputs) {
  for (const HostileCase& c : hostile_cases()) {
    SCOPED_TRACE(c.what);
    // No parameters are passed. Each case gets its own lexer, so the store counters start from
    // zero per script.
    TKVTLexer lexer{c.script, nullptr};
    std::vector<Command> commands;
    std::int32_t code = 0;
    std::string message;
    // Lexes commands until GetNextCommand returns false or the lexer throws. Any command lexed
    // after a fault is never reached.
    try {
      while (lexer.GetNextCommand()) commands.push_back(current_tokens(lexer));
    } catch (const EKVTException& e) {
      // The partial command is pushed after the error is recorded, so an error case still compares
      // the tokens scanned before the fault.
      code = e.NativeError();
      message = e.what();
      commands.push_back(current_tokens(lexer));  // the tokens scanned up to the fault
    }
    EXPECT_EQ(code, c.code);
    // Only error cases check the message, since it stays empty when nothing is thrown.
    if (c.code != 0) {
      EXPECT_EQ(message, error_text(c.code, c.message));
    }
    EXPECT_EQ(commands, c.commands);

    // Linear work: every unit of the script is copied into the text store,
    // allocated there and wiped a bounded number of times; quoted texts
    // are copied exactly once.
    const TokenTextStore& texts = lexer.CurrentCommand().Texts();
    // A worked example: the million-empty-commands script is 8 + 1,000,000 + 8 = 1,000,016 units.
    // With factor 4, the copy bound is 4,000,064 + 64 = 4,000,128 units.
    const std::uint64_t factor = c.copied_once ? 1 : 4;
    // The constant slack keeps very short scripts, such as "(a" with two units, from failing on
    // fixed overhead that does not grow with length.
    EXPECT_LE(texts.units_copied(), factor * c.script.size() + 64);
    EXPECT_LE(texts.units_allocated(), factor * c.script.size() + 4096);
    EXPECT_LE(texts.units_wiped(), factor * c.script.size() + 4096);
  }
}

// Lexes one command holding a 10 MB literal. It then rewinds to the first token 1000 times and
// reads to the end each round.
TEST(KVTLexer, BacktrackingCopiesNoText) {
  // A parser walks a command back and forth; tokens refer to their texts,
  // so no walk copies a 10 MB literal.
  TKVTLexer lexer{u"SELECT '" + std::u16string(kTenMegabytes, u'x') + u"' FROM t", nullptr};
  ASSERT_TRUE(lexer.GetNextCommand());
  // This is the copy count after the single lexing pass, used as the baseline that every later
  // walk must leave unchanged.
  const std::uint64_t copied = lexer.CurrentCommand().Texts().units_copied();
  TToken t;
  std::size_t seen = 0;
  for (int round = 0; round < 1000; ++round) {
    // Rewinds to token 0 and delivers it into t. The loop below then reads the tokens after it.
    lexer.SetCurrentTokenNo(0, t);
    while (lexer.GetNextToken(t)) seen += t.Text.size();
  }
  // Each round adds the lengths of the literal, FROM and t: 10,485,760 + 4 + 1 units. SELECT,
  // which SetCurrentTokenNo placed in t, is not counted.
  EXPECT_EQ(seen, 1000 * (kTenMegabytes + 4 + 1));
  // Equality shows that rewinding and reading tokens copied no text into the store.
  EXPECT_EQ(lexer.CurrentCommand().Texts().units_copied(), copied);
}

}  // namespace
}  // namespace lexer_hostile_input_test
}  // namespace kvt::test

/*
 * Checks that the lexer splits a UTF-16 script into commands at top-level ';' and turns each into
 * typed tokens. A TKVTLexer is built over the script and an optional parameter list; each
 * GetNextCommand call fills CurrentCommand with the next command that has tokens and returns false
 * once the script is exhausted. Token cursor calls (GetNextToken, LookNextToken,
 * SetCurrentTokenNo) then move within that command. Other tests cover the token predicates, hex
 * parsing, script recording, parameter values, the wiping of released texts, and
 * ReplacePositionalParams, whose output must lex back to the same tokens.
 */
#include "engine/expressions/KVTLexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/expressions/tests/lexer_test_util.h"
#include "engine/foundation/KVTSQLParams.h"
#include "engine/foundation/KVTVariant.h"

namespace kvt::test {
namespace KVTLexer_test {
namespace {

TEST(KVTLexer, SplitsTokens) {
  struct Case {
    std::u16string_view script;
    Command tokens;
  };
  // Some rows trace arithmetic. "0x000…FFFFFFFFFFFFFFFF" keeps only its low 64 bits, all ones, so
  // it reads -1. "99999999999999999999" does not fit in 64 bits, so its text is kept as written.
  // "$1E" is hex 30, not a float, because '$' starts a hex number. "0x1.5" stops the hex number at
  // the '.', leaving ".5" as a float.
  const Case cases[] = {
      // operators, doubled and combined
      {u"a != b", {{tktString, u"a"}, {tktString, u"!="}, {tktString, u"b"}}},
      {u"a<>b", {{tktString, u"a"}, {tktString, u"<>"}, {tktString, u"b"}}},
      {u"x == y", {{tktString, u"x"}, {tktString, u"=="}, {tktString, u"y"}}},
      {u"a||b<=c>=d<<e", {{tktString, u"a"}, {tktString, u"||"}, {tktString, u"b"},
                          {tktString, u"<="}, {tktString, u"c"}, {tktString, u">="},
                          {tktString, u"d"}, {tktString, u"<<"}, {tktString, u"e"}}},
      {u"~a !b", {{tktString, u"~"}, {tktString, u"a"}, {tktString, u"!"}, {tktString, u"b"}}},
      {u"a-b+c*d/e", {{tktString, u"a"}, {tktString, u"-"}, {tktString, u"b"},
                      {tktString, u"+"}, {tktString, u"c"}, {tktString, u"*"},
                      {tktString, u"d"}, {tktString, u"/"}, {tktString, u"e"}}},
      {u"f(a, b.c)", {{tktString, u"f"}, {tktLeftParenthesis, u"("}, {tktString, u"a"},
                      {tktComma, u","}, {tktString, u"b"}, {tktDot, u"."}, {tktString, u"c"},
                      {tktRightParenthesis, u")"}}},
      // numbers
      {u"1e-5 1.5 .5 1E+5", {{tktFloat, u"1e-5"}, {tktFloat, u"1.5"}, {tktFloat, u".5"},
                             {tktFloat, u"1E+5"}}},
      {u"1-5", {{tktInt, u"1"}, {tktString, u"-"}, {tktInt, u"5"}}},
      {u"0x1F $1F $1E", {{tktInt, u"31"}, {tktInt, u"31"}, {tktInt, u"30"}}},
      {u"0x1.5", {{tktInt, u"1"}, {tktFloat, u".5"}}},
      {u"0x00000000000000000000FFFFFFFFFFFFFFFF", {{tktInt, u"-1"}}},
      {u"99999999999999999999", {{tktInt, u"99999999999999999999"}}},
      // quoted, bracketed and back-quoted texts
      {u"'it''s' \"a\"\"b\" [a]]b] `c``d` ''",
       {{tktQuotedString, u"it's"}, {tktQuotedString, u"a\"b"}, {tktBracketedString, u"a]b"},
        {tktBackQuotedString, u"c`d"}, {tktQuotedString, u""}}},
      {u"'a;b\r\n--c'", {{tktQuotedString, u"a;b\r\n--c"}}},
      // comments and ';' inside parentheses join what surrounds them
      {u"a/*x*/b a--x\nb", {{tktString, u"ab"}, {tktString, u"ab"}}},
      {u"f(a;b)", {{tktString, u"f"}, {tktLeftParenthesis, u"("}, {tktString, u"ab"},
                   {tktRightParenthesis, u")"}}},
      // names hold every character that is no boundary
      {u"a$b x#1 a'b a&b a&&b", {{tktString, u"a$b"}, {tktString, u"x#1"}, {tktString, u"a'b"},
                                 {tktString, u"a&b"}, {tktString, u"a&&b"}}},
      // parameters and ':'
      {u":p : q :'a b' :`c` :[n] x := 1",
       {{tktParameter, u"p"}, {tktParameter, u"q"}, {tktParameter, u"a b"},
        {tktParameter, u"c"}, {tktBracketedString, u":n"}, {tktString, u"x"},
        {tktAssign, u":="}, {tktInt, u"1"}}},
      {u"a = :", {{tktString, u"a"}, {tktString, u"="}, {tktString, u":"}}},
      {u"a = : \t\r\n", {{tktString, u"a"}, {tktString, u"="}, {tktString, u":"}}},
      {u"a = : ; b", {{tktString, u"a"}, {tktString, u"="}, {tktString, u":"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.script));
    std::vector<Command> commands = lex_all(c.script);
    // Only the first command is compared, so the tokens after a top-level ';' (as in "a = : ; b")
    // are ignored. The assert makes sure front() exists.
    ASSERT_GE(commands.size(), 1u);
    EXPECT_EQ(commands.front(), c.tokens);
  }
}

TEST(KVTLexer, ReservedWordsInAnyLetterCase) {
  for (std::size_t i = 0; i < kReservedWordCount; ++i) {
    const std::u16string upper(ReservedWordTexts[i]);
    std::u16string lower = upper;
    std::u16string mixed = upper;
    for (std::size_t k = 0; k < upper.size(); ++k) {
      if (upper[k] >= u'A' && upper[k] <= u'Z') {
        // Adding 32 turns an ASCII capital into its small letter, e.g. 'S' (0x53) becomes 's'
        // (0x73).
        lower[k] = static_cast<char16_t>(upper[k] + 32);
        // Only odd positions are lowered, so "SELECT" becomes "SeLeCt".
        if (k % 2 == 1) mixed[k] = lower[k];
      }
    }
    for (const std::u16string& text : {upper, lower, mixed}) {
      SCOPED_TRACE(utf16_to_utf8(text));
      TKVTLexer lexer{text, nullptr};
      ASSERT_TRUE(lexer.GetNextCommand());
      const std::vector<TToken>& tokens = lexer.CurrentCommand().Tokens;
      // Here the lexer yields "END", "-" and "EXEC".
      if (upper == u"END-EXEC") {
        // '-' ends a name, so this word can never be written as one token.
        EXPECT_EQ(tokens.size(), 3u);
        continue;
      }
      ASSERT_EQ(tokens.size(), 1u);
      EXPECT_EQ(tokens[0].TokenType, tktReservedWord);
      // The table index doubles as the enum value, so ReservedWordTexts must follow the order of
      // TReservedWord.
      EXPECT_EQ(tokens[0].ReservedWord, static_cast<TReservedWord>(i));
      EXPECT_EQ(tokens[0].Text, text);  // the text as written
    }
  }
  // Only plain words are reserved: not quoted ones, names, or parameters.
  for (const std::u16string_view text :
       {u"'SELECT'", u"[FROM]", u"`WHERE`", u":select", u"SELECTED", u"flights"}) {
    SCOPED_TRACE(utf16_to_utf8(text));
    TKVTLexer lexer{std::u16string(text), nullptr};
    ASSERT_TRUE(lexer.GetNextCommand());
    // "SELECTED" and "flights" show that a reserved word must match the whole token, not a prefix.
    EXPECT_NE(lexer.CurrentCommand().Tokens.at(0).TokenType, tktReservedWord);
    // Tokens that are not reserved words still carry rwNone in ReservedWord.
    EXPECT_EQ(lexer.CurrentCommand().Tokens.at(0).ReservedWord, rwNone);
  }
}

TEST(KVTLexer, CommandsSkipEmptyOnes) {
  struct Case {
    std::u16string_view script;
    std::vector<std::u16string> first_words;  // the first token of each command
  };
  // Commands holding only ';', whitespace or comments are skipped, so each listed first word
  // belongs to a command with at least one token.
  const Case cases[] = {
      {u"SELECT 1; SELECT 2", {u"SELECT", u"SELECT"}},
      {u"SELECT 1;; SELECT 2", {u"SELECT", u"SELECT"}},
      {u"SELECT 1; ; -- note\n ; /* c */ ; DELETE FROM t;", {u"SELECT", u"DELETE"}},
      {u";;  ;\r\n", {}},
      {u"", {}},
      {u"/* abc", {}},  // an unclosed comment runs to the end quietly
      {u"-- only a comment", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.script));
    TKVTLexer lexer{std::u16string(c.script), nullptr};
    std::vector<std::u16string> words;
    while (lexer.GetNextCommand()) {
      // at(0) is safe only because GetNextCommand never returns true for an empty command.
      words.emplace_back(lexer.CurrentCommand().Tokens.at(0).Text);
    }
    EXPECT_EQ(words, c.first_words);
    // After the last command the lexer leaves an empty current command behind.
    EXPECT_EQ(lexer.CurrentCommand().NumTokens(), 0);
    EXPECT_FALSE(lexer.GetNextCommand());  // exhausted stays exhausted
  }
}

TEST(KVTLexer, LinesAndColumns) {
  // Columns restart with each command and each line feed; carriage returns,
  // the opening quote of a text, a parameter's ':' and a ';' inside
  // parentheses are not counted. Lines run on through the whole script.
  const std::vector<Command> commands = lex_all(
      u"SELECT a,\r\n  'xy' z; b\n"
      u"-- comment\n"
      u"(c;d) :p /*\n\n*/e == f");
  const std::vector<Command> expected = {
      {{tktReservedWord, u"SELECT", 1, 1},
       {tktString, u"a", 1, 8},
       {tktComma, u",", 1, 9},
       {tktQuotedString, u"xy", 2, 3},
       {tktString, u"z", 2, 7}},
      {{tktString, u"b", 2, 2},
       {tktLeftParenthesis, u"(", 4, 1},
       {tktString, u"cd", 4, 2},
       {tktRightParenthesis, u")", 4, 4},
       {tktParameter, u"p", 4, 6},
       {tktString, u"e", 6, 3},
       {tktString, u"==", 6, 5},
       {tktString, u"f", 6, 7}},
  };
  EXPECT_EQ(commands, expected);

  // Line feeds skipped between ':' and a parameter's name count too.
  EXPECT_EQ(lex_one(u":\n  p x"), (Command{{tktParameter, u"p", 1, 1}, {tktString, u"x", 2, 3}}));
}

TEST(KVTLexer, ErrorKeepsTokensAndScanningGoesOn) {
  TKVTLexer lexer{u"SELECT 1x; SELECT 2", nullptr};
  // "1x" raises kErrInvalidNumericSymbol, and the tokens read before the bad symbol stay in the
  // current command.
  EXPECT_KVT_ERROR(lexer.GetNextCommand(), kErrInvalidNumericSymbol);
  EXPECT_EQ(current_tokens(lexer), (Command{{tktReservedWord, u"SELECT"}, {tktInt, u"1"}}));
  // After the error, scanning resumes at the next ';'.
  ASSERT_TRUE(lexer.GetNextCommand());
  EXPECT_EQ(current_tokens(lexer), (Command{{tktReservedWord, u"SELECT"}, {tktInt, u"2"}}));
  EXPECT_FALSE(lexer.GetNextCommand());
}

TEST(KVTLexer, NavigatesAndBacktracks) {
  TKVTLexer lexer{u"a b c", nullptr};
  ASSERT_TRUE(lexer.GetNextCommand());
  TToken t;
  // Right after GetNextCommand the cursor is on token 0.
  ASSERT_TRUE(lexer.GetCurrentToken(t));
  EXPECT_EQ(t.Text, u"a");
  // LookNextToken reads ahead without moving the cursor, as the next check shows.
  ASSERT_TRUE(lexer.LookNextToken(t));
  EXPECT_EQ(t.Text, u"b");
  EXPECT_EQ(lexer.GetCurrentTokenNo(), 0);
  ASSERT_TRUE(lexer.GetNextToken(t));
  EXPECT_EQ(t.Text, u"b");
  ASSERT_TRUE(lexer.GetNextToken(t));
  EXPECT_EQ(t.Text, u"c");
  EXPECT_EQ(lexer.GetCurrentTokenNo(), 2);

  // Past the end: false, only the type is changed, the cursor still moves.
  EXPECT_FALSE(lexer.GetNextToken(t));
  EXPECT_EQ(t.TokenType, tktNone);
  EXPECT_EQ(t.Text, u"c");
  EXPECT_EQ(lexer.GetCurrentTokenNo(), 3);
  EXPECT_FALSE(lexer.GetCurrentToken(t));
  EXPECT_FALSE(lexer.GetNextToken(t));
  // Each failed GetNextToken still advances the index, here from 3 to 4.
  EXPECT_EQ(lexer.GetCurrentTokenNo(), 4);

  // Backtracking; a negative index is no token.
  ASSERT_TRUE(lexer.SetCurrentTokenNo(1, t));
  EXPECT_EQ(t.Text, u"b");
  // Setting the cursor to -1 fails but leaves it there, so LookNextToken then reads token 0.
  EXPECT_FALSE(lexer.SetCurrentTokenNo(-1, t));
  EXPECT_EQ(t.TokenType, tktNone);
  ASSERT_TRUE(lexer.LookNextToken(t));
  EXPECT_EQ(t.Text, u"a");

  // Cutting a command short, and growing it with empty tokens.
  lexer.SetNumTokensInCurrentCommand(1);
  EXPECT_EQ(lexer.CurrentCommand().NumTokens(), 1);
  EXPECT_EQ(lexer.GetCurrentTokenNo(), 0);
  // Growing the command appends default tokens, with type tktNone and empty text.
  lexer.SetNumTokensInCurrentCommand(3);
  ASSERT_TRUE(lexer.SetCurrentTokenNo(2, t));
  EXPECT_EQ(t.TokenType, tktNone);
  EXPECT_TRUE(t.Text.empty());
  // A negative token count is rejected with ERangeError.
  EXPECT_THROW(lexer.SetNumTokensInCurrentCommand(-1), ERangeError);
}

TEST(KVTLexer, StoredTextsOutliveLaterOnes) {
  // Statement parsers splice new tokens into a command; their texts go into
  // the command's store and must not move when more follow.
  TKVTLexer lexer{u"UPDATE t SET a = 1", nullptr};
  ASSERT_TRUE(lexer.GetNextCommand());
  TSQLCommand& command = lexer.CurrentCommand();
  // Token texts are views into memory the command owns, so they stay valid only while that memory
  // does not move.
  const std::u16string_view first_token = command.Tokens[0].Text;
  const std::u16string_view stored = command.StoreText(u"select");
  // About 5000 texts of 0 to 96 units each push the store well past its first block. Views taken
  // before that must still read the same characters.
  for (int i = 0; i < 5000; ++i) command.StoreText(std::u16string(static_cast<std::size_t>(i % 97), u'x'));
  EXPECT_EQ(stored, u"select");
  EXPECT_EQ(first_token, u"UPDATE");
}

TEST(KVTLexer, ParameterValues) {
  TKVTSQLParams params;
  // Only "p" is defined, holding the integer 5.
  TKVTSQLParam* p = params.AddCreated();
  p->SetName(u"p");
  p->SetAsInteger(5);

  {
    // ":P" should find "p" in the list, while ":q" has no entry.
    TKVTLexer lexer{u":P = :q", &params};
    ASSERT_TRUE(lexer.GetNextCommand());
    const std::vector<TToken>& tokens = lexer.CurrentCommand().Tokens;
    ASSERT_EQ(tokens.size(), 3u);
    ASSERT_NE(tokens[0].ParamValue, nullptr);  // names match in any case
    EXPECT_EQ(tokens[0].ParamValue->AsInteger(), 5);
    EXPECT_NE(tokens[0].ParamValue, p);  // a copy owned by the command
    ASSERT_NE(tokens[2].ParamValue, nullptr);
    // When a list is given, an unknown name still gets a value: NULL, of unknown type.
    EXPECT_TRUE(tokens[2].ParamValue->IsNull());
    EXPECT_EQ(tokens[2].ParamValue->DataType(), bftUnknown);
    // Non-parameter tokens such as '=' get no value.
    EXPECT_EQ(tokens[1].ParamValue, nullptr);
    EXPECT_EQ(tokens[0].Parameter, 1);
  }
  {
    // With no parameter list the token is still a parameter, but it carries no value.
    TKVTLexer lexer{u":p", nullptr};
    ASSERT_TRUE(lexer.GetNextCommand());
    EXPECT_EQ(lexer.CurrentCommand().Tokens.at(0).TokenType, tktParameter);
    EXPECT_EQ(lexer.CurrentCommand().Tokens.at(0).ParamValue, nullptr);
  }
}

TEST(KVTLexer, ReleasedTextsAreWiped) {
  TKVTLexer lexer{u"CONNECT 'secret'; SELECT 1", nullptr};
  ASSERT_TRUE(lexer.GetNextCommand());
  // The view points at the quoted text "secret", token 1 of the first command.
  const std::u16string_view secret = lexer.CurrentCommand().Tokens.at(1).Text;
  ASSERT_EQ(secret, u"secret");
  // Moving to the next command releases the first command's texts.
  ASSERT_TRUE(lexer.GetNextCommand());
  // The first command's store block is kept for the next command, so the
  // old view still points at owned memory: it must hold 0xFFFF units now.
  EXPECT_EQ(secret, std::u16string(6, u'\xFFFF'));
}

TEST(KVTLexer, RecordsScriptText) {
  TKVTLexer lexer{u"CREATE x; SELECT 1;\r\nSELECT 2", nullptr};
  // Stopping with no recording running returns an empty string.
  EXPECT_EQ(lexer.StopSaveScript(true), u"");  // no recording running
  lexer.StartSaveScript();
  ASSERT_TRUE(lexer.GetNextCommand());
  lexer.StartSaveScript();  // ignored while one runs
  // The recorded text runs through the ';' and the whitespace after it, up to the first character
  // of the next command.
  EXPECT_EQ(lexer.StopSaveScript(true), u"CREATE x; ");
  lexer.StartSaveScript();  // skips the ' ' after the ';'
  ASSERT_TRUE(lexer.GetNextCommand());
  // The "\r\n" after the ';' belongs to this command's recording, just as the space did before.
  EXPECT_EQ(lexer.StopSaveScript(true), u"SELECT 1;\r\n");
  lexer.StartSaveScript();
  ASSERT_TRUE(lexer.GetNextCommand());
  // The last command ends with the script: nothing is read past it.
  EXPECT_EQ(lexer.StopSaveScript(true), u"SELECT 2");
  lexer.StartSaveScript();
  // A recording over a failed GetNextCommand captures nothing.
  EXPECT_FALSE(lexer.GetNextCommand());
  EXPECT_EQ(lexer.StopSaveScript(true), u"");
  lexer.StartSaveScript();
  EXPECT_EQ(lexer.StopSaveScript(false), u"");
  // Once stopped, SaveScript reports that no recording is running.
  EXPECT_FALSE(lexer.SaveScript());
}

TEST(KVTLexer, BooleanOperators) {
  struct Case {
    std::u16string_view script;
    std::int32_t token_no;
    bool expected;
  };
  const Case cases[] = {
      {u"a AND b", 1, true},     {u"a or b", 1, true},      {u"a BETWEEN 1", 1, true},
      {u"a IN (1)", 1, true},    {u"a IS NULL", 1, true},   {u"a LIKE 'x'", 1, true},
      {u"a NOT LIKE 'x'", 1, true}, {u"NOT a", 0, false},   {u"a NOT", 1, false},
      {u"a == b", 1, true},      {u"a != b", 1, true},      {u"a <> b", 1, true},
      {u"a >= b", 1, true},      {u"a <= b", 1, true},      {u"a > b", 1, true},
      {u"a + b", 1, false},      {u"a = b", 1, true},       {u"a = '='", 2, false},
      {u"a [<>]", 1, false},     {u"a", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.script));
    TKVTLexer lexer{std::u16string(c.script), nullptr};
    ASSERT_TRUE(lexer.GetNextCommand());
    TToken t;
    // The return value is ignored on purpose. In the case "a" with index 1 the cursor lands past
    // the end, and the check must then be false.
    lexer.SetCurrentTokenNo(c.token_no, t);
    // Comparisons, AND/OR and the keywords BETWEEN, IN, IS and LIKE count, as does NOT when LIKE
    // follows it. Arithmetic signs, a NOT standing alone, and operator text inside quotes or
    // brackets ('=', [<>]) do not.
    EXPECT_EQ(lexer.KVTIsBoooleanOperator(), c.expected);
  }
}

TEST(KVTLexer, TokenTests) {
  TKVTLexer lexer{u"SELECT name 'q' '' [b] `c` :p 1 =", nullptr};
  ASSERT_TRUE(lexer.GetNextCommand());
  const std::vector<TToken>& t = lexer.CurrentCommand().Tokens;
  ASSERT_EQ(t.size(), 9u);
  struct Row {
    bool reserved_any, reserved_select, name, quoted, empty_quoted;
  };
  const Row rows[] = {
      {true, true, false, false, false},    // SELECT
      {false, false, true, false, false},   // name
      {false, false, true, true, false},    // 'q'
      {false, false, true, true, true},     // ''
      {false, false, true, false, false},   // [b]
      {false, false, true, true, false},    // `c`
      {false, false, false, false, false},  // :p
      {false, false, false, false, false},  // 1
      {false, false, true, false, false},   // =
  };
  for (std::size_t i = 0; i < t.size(); ++i) {
    SCOPED_TRACE(i);
    // Passing rwNone asks whether the token is any reserved word at all.
    EXPECT_EQ(IsReservedWord(t[i], rwNone), rows[i].reserved_any);
    EXPECT_EQ(IsReservedWord(t[i], rwSELECT), rows[i].reserved_select);
    EXPECT_FALSE(IsReservedWord(t[i], rwFROM));
    // Quoted, bracketed and back-quoted texts and symbol strings like '=' count as names.
    // Parameters and numbers do not.
    EXPECT_EQ(IsNameToken(t[i]), rows[i].name);
    // Single-quoted and back-quoted texts count as quoted, while bracketed ones do not.
    EXPECT_EQ(IsQuotedToken(t[i]), rows[i].quoted);
    EXPECT_EQ(IsEmptyQuotedString(t[i]), rows[i].empty_quoted);
  }
  // Operator symbols match only outside quotes, letter for letter.
  EXPECT_TRUE(IsTokenText(t[8], u"="));
  EXPECT_TRUE(IsTokenText(t[1], u"name"));
  EXPECT_FALSE(IsTokenText(t[1], u"NAME"));
  EXPECT_FALSE(IsTokenText(t[2], u"q"));
  EXPECT_FALSE(IsTokenText(t[4], u"b"));
  EXPECT_FALSE(IsTokenText(t[5], u"c"));
}

TEST(KVTLexer, HexText) {
  EXPECT_EQ(HexTextToInt64(u"1F"), 31);
  EXPECT_EQ(HexTextToInt64(u""), 0);
  EXPECT_EQ(HexTextToInt64(u"7FFFFFFFFFFFFFFF"), INT64_MAX);
  EXPECT_EQ(HexTextToInt64(u"FFFFFFFFFFFFFFFF"), -1);
  // Seventeen digits overflow 64 bits: the leading 1 is shifted out and only the final 1 remains.
  EXPECT_EQ(HexTextToInt64(u"10000000000000001"), 1);  // modulo 2^64
  // 'g' adds 0, so "g1" gives 0*16+1 = 1.
  EXPECT_EQ(HexTextToInt64(u"g1"), 1);                  // non-digits count 0
  const std::u16string_view digits = u"0123456789abcdefABCDEFgG x";
  const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                        10, 11, 12, 13, 14, 15, 0, 0, 0, 0};
  // The last four characters, 'g', 'G', ' ' and 'x', are no hex digits and give 0.
  for (std::size_t i = 0; i < digits.size(); ++i) EXPECT_EQ(HexDigitValue(digits[i]), values[i]);
}

TEST(ReplacePositionalParams, RewritesQuestionMarks) {
  // Output is rebuilt from tokens joined by single spaces, with " ; " after each command. Question
  // marks are numbered from 0.
  EXPECT_EQ(ReplacePositionalParams(u"SELECT a FROM t WHERE b = ? AND c = ?"),
            u"SELECT a FROM t WHERE b = :KVT_MS_Param0 AND c = :KVT_MS_Param1 ; ");
  // Without a "?" token the text comes back as it was, comments and all.
  EXPECT_EQ(ReplacePositionalParams(u"SELECT 'a?' /* ? */ FROM t"),
            u"SELECT 'a?' /* ? */ FROM t");
  // Every kind of text is written back so it lexes to the same token; the
  // counter runs on across commands.
  EXPECT_EQ(ReplacePositionalParams(
                u"UPDATE t SET a = ?, b = 'x''y', [c]]d] = :`p``q`; SELECT \"e\" FROM `f` WHERE g = ?"),
            u"UPDATE t SET a = :KVT_MS_Param0 , b = \"x'y\" , [c]]d] = :`p``q` ; "
            u"SELECT \"e\" FROM `f` WHERE g = :KVT_MS_Param1 ; ");
  // Lexing errors in the input propagate out of ReplacePositionalParams.
  EXPECT_KVT_ERROR(ReplacePositionalParams(u"SELECT ? FROM (t"), kErrMissingRightParenthesis);
}

TEST(ReplacePositionalParams, OutputLexesToTheSameTokens) {
  const std::u16string_view script =
      u"SELECT [a]]b], `c``d`, 'e''f', :g, :'h i', 0x1F, 0x8000000000000000, 1.5e3, x := ? FROM t; "
      u"DELETE FROM u WHERE v = ?";
  const std::vector<Command> before = lex_all(script);
  // The rebuilt text is spaced differently, so lines and columns are cleared before comparing.
  std::vector<Command> after = lex_all(ReplacePositionalParams(script));
  ASSERT_EQ(after.size(), before.size());
  int n = 0;
  for (std::size_t c = 0; c < before.size(); ++c) {
    ASSERT_EQ(after[c].size(), before[c].size());
    for (std::size_t i = 0; i < before[c].size(); ++i) {
      Tok want = before[c][i];
      want.line = want.column = 0;
      // Each bare "?" token should come back as the next numbered parameter. n runs on across
      // commands, as ReplacePositionalParams numbers them.
      if (want.type == tktString && want.text == u"?") {
        want = {tktParameter, u"KVT_MS_Param" + std::u16string(1, static_cast<char16_t>(u'0' + n++))};
      }
      Tok got = after[c][i];
      got.line = got.column = 0;
      EXPECT_EQ(got, want);
    }
  }
}

}  // namespace
}  // namespace KVTLexer_test
}  // namespace kvt::test

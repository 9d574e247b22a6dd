#pragma once
// sql_texts: parse error texts that several statement parsers raise, and
// the comparison of names (tables, columns, aliases) that the relational
// operators share, so each is written once.
// Thread safety: constants and a pure function.
#include <string_view>

#include "engine/expressions/KVTLexer.h"
#include "engine/foundation/string_helpers.h"

namespace kvt::sql_texts {

inline constexpr std::u16string_view kMsgTokenExpectedFound =
    u"Token '%s' expected, but '%s' found at line %d, column %d";
inline constexpr std::u16string_view kMsgFieldNameExpected =
    u"Field name expected, but '%s' found at line %d, column %d";
inline constexpr std::u16string_view kMsgInvalidTokenType =
    u"Error in SQL statement - invalid token type = %s. Token.Text = %s, line %d, column %d";

// The display name of a token's type, for parse errors.
inline std::u16string_view type_name(const TToken& T) {
  return TokenTypeNames[static_cast<std::size_t>(T.TokenType)];
}

// Names are equal regardless of case.
inline bool same_name(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && WideUpperCaseText(a) == WideUpperCaseText(b);
}

}  // namespace kvt::sql_texts

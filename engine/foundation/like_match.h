#pragma once
// The engine's LIKE matcher for 8-bit (engine code page) and UTF-16 texts:
// "%" matches any run of characters, also none ("a%%" matches "a", "%%"
// matches ""), "_" exactly one character (one byte, one UTF-16 unit); every
// other pattern character must equal the text character, or equal it after
// upper-casing both (the engine's simple case mapping: code-page tables for
// 8-bit texts, WideUpperCaseText for UTF-16) when CaseInsensitive.
//
// An optional escape character makes the character after it literal: after
// it "%", "_" and the escape character itself match only themselves (any
// other character after it is literal anyway). A pattern that ends in a
// lone escape character matches no text. Without an escape character every
// "%" and "_" is a wildcard.
//
// Texts and patterns end at their first zero character (buffers hold
// zero-terminated texts), or at the end of the view. Matching takes
// O(len(text) x len(pattern)) time at worst, whatever the pattern.
//
// BasicLikePattern analyses a pattern once (wildcards, escapes, case
// folding) for a caller that matches many texts against it, as a filter
// over many rows does; IsLike and IsLikeWide analyse it per call.
// Thread safety: the functions are pure. A pattern object is immutable
// after construction except for its folding scratch buffer: one thread at
// a time per object.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvt {

template <typename Char>
class BasicLikePattern {
 public:
  // Analyses Pattern (up to its first zero character). With Escape, that
  // character escapes the next one as described above.
  BasicLikePattern(std::basic_string_view<Char> Pattern, bool CaseInsensitive,
                   std::optional<Char> Escape = std::nullopt);

  // True when Text (up to its first zero character) matches the pattern.
  bool Matches(std::basic_string_view<Char> Text) const;

  bool CaseInsensitive() const noexcept { return case_insensitive_; }

 private:
  enum Kind : std::uint8_t { kLiteral, kOne, kAny };

  // The pattern one element per character: its kind and, for a literal, the
  // character (upper-cased when case-insensitive).
  std::vector<Kind> kinds_;
  std::basic_string<Char> chars_;
  bool case_insensitive_;
  bool matches_nothing_ = false;  // ends in a lone escape character
  mutable std::basic_string<Char> folded_;  // the upper-cased text (UTF-16)
};

using LikePattern = BasicLikePattern<char>;
using WideLikePattern = BasicLikePattern<char16_t>;

extern template class BasicLikePattern<char>;
extern template class BasicLikePattern<char16_t>;

bool IsLike(std::string_view Text, std::string_view Pattern, bool CaseInsensitive);
bool IsLikeWide(std::u16string_view Text, std::u16string_view Pattern, bool CaseInsensitive);

// The same with an escape character (std::nullopt: none).
bool IsLike(std::string_view Text, std::string_view Pattern, bool CaseInsensitive,
            std::optional<char> Escape);
bool IsLikeWide(std::u16string_view Text, std::u16string_view Pattern, bool CaseInsensitive,
                std::optional<char16_t> Escape);

// Zero-terminated forms (nullptr reads as the empty text).
bool IsLike(const char* Text, const char* Pattern, bool CaseInsensitive);
bool IsLikeWide(const char16_t* Text, const char16_t* Pattern, bool CaseInsensitive);

}  // namespace kvt

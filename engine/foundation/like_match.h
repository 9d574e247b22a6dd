#pragma once
// The engine's LIKE matcher for 8-bit (engine code page) and UTF-16 texts:
// "%" matches any run of characters, also none ("a%%" matches "a", "%%"
// matches ""), "_" exactly one character (one byte, one UTF-16 unit); every
// other pattern character must equal the text character, or equal it after
// upper-casing both (the engine's simple case mapping: code-page tables for
// 8-bit texts, WideUpperCaseText for UTF-16) when CaseInsensitive. There is
// no escape character.
//
// Texts and patterns end at their first zero character (buffers hold
// zero-terminated texts), or at the end of the view. Matching takes
// O(len(text) x len(pattern)) time at worst, whatever the pattern.
// Thread safety: pure functions.
#include <string_view>

namespace kvt {

bool IsLike(std::string_view Text, std::string_view Pattern, bool CaseInsensitive);
bool IsLikeWide(std::u16string_view Text, std::u16string_view Pattern, bool CaseInsensitive);

// Zero-terminated forms (nullptr reads as the empty text).
bool IsLike(const char* Text, const char* Pattern, bool CaseInsensitive);
bool IsLikeWide(const char16_t* Text, const char16_t* Pattern, bool CaseInsensitive);

}  // namespace kvt

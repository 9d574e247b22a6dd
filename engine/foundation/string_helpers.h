#pragma once
// The engine's small string helpers: case conversion and comparison of
// UTF-16 texts and the length of an 8-bit zero-terminated text.
//
// Case conversion is the Unicode simple case mapping, code point by code
// point (surrogate pairs included), so a text keeps its length for every
// character the engine's names and data use. Name CRCs stored in database
// files depend on WideUpperCaseText: it must not change.
// Thread safety: pure functions; call from any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kvt {

// Upper and lower case of a UTF-16 text (the SQL functions UPPER, LOWER).
std::u16string WideUpperCaseText(std::u16string_view S);
std::u16string WideLowerCaseText(std::u16string_view S);
// The upper case of S into Out, reusing Out's capacity (per-row callers).
void WideUpperCaseInto(std::u16string_view S, std::u16string& Out);

// The engine's collation order of two texts (collation.h), case-sensitive
// or not: negative, 0 or positive.
std::int32_t WideCompareStrings(std::u16string_view S1, std::u16string_view S2,
                                bool CaseSensitive);

// The number of bytes before the first zero byte; 0 for a null pointer.
std::int32_t StrLenA(const char* P) noexcept;
// The same, reading at most MaxLen bytes (MaxLen when no zero byte is among
// them): for texts in buffers whose size is known.
std::size_t StrLenA(const char* P, std::size_t MaxLen) noexcept;

}  // namespace kvt

#pragma once
// The engine's text collation: the order of texts in comparisons, ORDER BY,
// DISTINCT and index keys, case-sensitive or not.
//
// One fixed collation for every machine, independent of the user's locale:
// the Unicode root collation with punctuation and symbols compared as
// characters (not ignored), no normalization, tertiary strength when case
// counts and secondary strength (accents count, case does not) when it does
// not. Index pages store keys in this order, so it must not change; a golden
// order test guards it.
// Texts of plain ASCII characters are compared through a table of
// per-character weights taken from the collator once, with the collator's
// own result; every other text goes to the collator.
// Thread safety: call from any thread; each thread uses its own collator
// clones, made on first use and released when the thread ends.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kvt {

// Compares two texts; negative when a sorts before b, 0 when they are equal
// for the collation, positive otherwise.
// Throws kvt::Exception when the collator cannot be opened.
int collate_compare(std::u16string_view a, std::u16string_view b, bool case_sensitive);

// The same, always asked of the ICU collator: the reference that the
// table-driven comparison of ASCII texts inside collate_compare is checked
// against.
int collate_compare_collator(std::u16string_view a, std::u16string_view b, bool case_sensitive);

// The same as collate_compare for two 8-bit texts of the engine code page.
int collate_compare_ansi(std::string_view a, std::string_view b, bool case_sensitive);
// The same for two 8-bit texts stored with their terminator: each text
// ends at its first zero byte, or after its size when it has none.
int collate_compare_ansi_z(const char* a, std::size_t a_size, const char* b, std::size_t b_size,
                           bool case_sensitive);
// The same with the sizes as values hold them: a negative size counts as 0.
int collate_compare_ansi_sized(const char* a, std::int32_t a_size, const char* b,
                               std::int32_t b_size, bool case_sensitive);

// The collation's sort key of a text, appended to Out: two keys compare
// byte by byte (as unsigned bytes, a shorter prefix first) exactly as
// collate_compare compares their texts, so a text sorted many times is
// collated once. The key holds no zero byte.
// Throws kvt::Exception when the collator cannot be opened.
void collate_sort_key(std::u16string_view text, bool case_sensitive, std::string& Out);

// The same for an 8-bit text of the engine code page (decoded first).
void collate_sort_key_ansi(std::string_view text, bool case_sensitive, std::string& Out);

}  // namespace kvt

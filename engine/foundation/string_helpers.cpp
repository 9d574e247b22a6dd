/*
 * Maps UTF-16 text to upper or lower case one code point at a time with ICU's simple case
 * mappings, compares texts through the collation module, and measures C strings in bytes.
 */
#include "engine/foundation/string_helpers.h"

#include <cstring>

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include "engine/foundation/collation.h"

namespace kvt {
namespace {

template <UChar32 (*Map)(UChar32)>
void map_case_into(std::u16string_view s, std::u16string& out) {
  // Clearing first lets WideUpperCaseInto reuse the caller's buffer; the simple mappings usually
  // keep the length.
  out.clear();
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    UChar32 c = s[i++];
    // A lead unit is joined only with a following trail unit, so a lead at the end reads nothing
    // past the text.
    if (U16_IS_LEAD(c) && i < s.size() && U16_IS_TRAIL(s[i])) {
      c = U16_GET_SUPPLEMENTARY(c, s[i]);
      ++i;
    }
    const UChar32 m = Map(c);  // a lone surrogate maps to itself
    if (m <= 0xFFFF) {
      out.push_back(static_cast<char16_t>(m));
    } else {
      // A supplementary result is split back into a pair: U+10428 maps to U+10400, written as D801
      // DC00.
      out.push_back(static_cast<char16_t>(U16_LEAD(m)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(m)));
    }
  }
}

template <UChar32 (*Map)(UChar32)>
std::u16string map_case(std::u16string_view s) {
  std::u16string out;
  map_case_into<Map>(s, out);
  return out;
}

}  // namespace

std::u16string WideUpperCaseText(std::u16string_view S) { return map_case<u_toupper>(S); }

std::u16string WideLowerCaseText(std::u16string_view S) { return map_case<u_tolower>(S); }

void WideUpperCaseInto(std::u16string_view S, std::u16string& Out) { map_case_into<u_toupper>(S, Out); }

std::int32_t WideCompareStrings(std::u16string_view S1, std::u16string_view S2,
                                bool CaseSensitive) {
  return collate_compare(S1, S2, CaseSensitive);
}

std::int32_t StrLenA(const char* P) noexcept {
  if (P == nullptr) return 0;
  // An engine text longer than 2^31-1 bytes cannot exist; cap rather than
  // wrap should one be handed in.
  const std::size_t n = std::strlen(P);
  return n > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(n);
}

std::size_t StrLenA(const char* P, std::size_t MaxLen) noexcept {
  if (P == nullptr) return 0;
  // Reads at most MaxLen bytes, so P needs no terminator within them.
  return strnlen(P, MaxLen);
}

}  // namespace kvt

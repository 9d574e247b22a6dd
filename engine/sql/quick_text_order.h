#pragma once
// Quick text order: the engine collation's order of two texts decided from
// their characters where these are plain ASCII letters, digits and spaces,
// without asking the collator. Those characters each carry one primary
// weight of their own (space before the digits, the digits in order, then
// the letters in order, a letter's two cases alike), so the first position
// whose weights differ decides the order at every strength, and a text that
// ends where the other goes on with such a character comes first. Anything
// else (another character before the decision, texts whose weights are all
// equal, so that case decides) is left undecided, and the caller asks the
// collator (collation.h), which gives the same answer wherever this one
// decides.
// Used where one text is compared against many (a TOP window's last kept
// key against every row), so most rows are decided without ICU.
// Thread safety: pure functions.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace kvt::sql {

// The answer of quick_text_order when the characters do not decide.
inline constexpr int kTextOrderUndecided = 2;

namespace quick_text_detail {
// The primary rank of an ASCII character (0: not one decided here).
inline constexpr std::array<std::uint8_t, 128> kRanks = [] {
  std::array<std::uint8_t, 128> r{};
  r[' '] = 1;
  for (int d = 0; d < 10; ++d) r['0' + d] = static_cast<std::uint8_t>(2 + d);
  for (int l = 0; l < 26; ++l) {
    r['a' + l] = static_cast<std::uint8_t>(12 + l);
    r['A' + l] = static_cast<std::uint8_t>(12 + l);
  }
  return r;
}();

template <typename Ch>
inline std::uint8_t rank_of(Ch c) noexcept {
  using U = std::make_unsigned_t<Ch>;
  const auto u = static_cast<U>(c);
  return u < 128 ? kRanks[u] : 0;
}
}  // namespace quick_text_detail

// -1 when A sorts before B, 1 after, kTextOrderUndecided when the collator
// must decide. Ch: char16_t (UTF-16) or char (the engine code page, whose
// first 128 characters are ASCII). A is any text with size() and operator[]
// giving Ch (a string view, or a view of a record's bytes).
template <typename Ch, typename TextA>
int quick_text_order(const TextA& A, std::basic_string_view<Ch> B) noexcept {
  using quick_text_detail::rank_of;
  const std::size_t a_size = A.size();
  const std::size_t n = a_size < B.size() ? a_size : B.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Ch a = A[i];
    const Ch b = B[i];
    // The same character: one weight to check.
    if (a == b) {
      if (rank_of(a) == 0) return kTextOrderUndecided;
      continue;
    }
    const std::uint8_t ra = rank_of(a);
    const std::uint8_t rb = rank_of(b);
    if (ra == 0 || rb == 0) return kTextOrderUndecided;
    if (ra != rb) return ra < rb ? -1 : 1;
  }
  if (a_size == B.size()) return kTextOrderUndecided;
  // One text goes on: it comes after when its next character has a weight.
  if (a_size < B.size()) return rank_of(B[n]) != 0 ? -1 : kTextOrderUndecided;
  return rank_of(static_cast<Ch>(A[n])) != 0 ? 1 : kTextOrderUndecided;
}

template <typename Ch>
int quick_text_order(std::basic_string_view<Ch> A, std::basic_string_view<Ch> B) noexcept {
  return quick_text_order<Ch, std::basic_string_view<Ch>>(A, B);
}

}  // namespace kvt::sql

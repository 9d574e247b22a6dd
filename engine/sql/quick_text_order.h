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
// key against every row), so most rows are decided without ICU; with it the
// byte helpers of that comparison: the equal leading bytes of two texts and
// the length of a UTF-16 text, read a word at a time.
// Thread safety: pure functions.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// quick_text_order(A, B) where the first Same characters of A and B are
// known to be equal and the first BPlain characters of B carry a weight
// (plain_prefix_length): the equal characters are not read again.
template <typename Ch, typename TextA>
int quick_text_order_after(const TextA& A, std::basic_string_view<Ch> B, std::size_t Same,
                           std::size_t BPlain) noexcept {
  using quick_text_detail::rank_of;
  // An equal character without a weight of its own leaves the order to the
  // collator, as the full walk would find.
  if (BPlain < Same) return kTextOrderUndecided;
  const std::size_t a_size = A.size();
  const std::size_t n = a_size < B.size() ? a_size : B.size();
  for (std::size_t i = Same; i < n; ++i) {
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

// -1 when A sorts before B, 1 after, kTextOrderUndecided when the collator
// must decide. Ch: char16_t (UTF-16) or char (the engine code page, whose
// first 128 characters are ASCII). A is any text with size() and operator[]
// giving Ch (a string view, or a view of a record's bytes).
template <typename Ch, typename TextA>
int quick_text_order(const TextA& A, std::basic_string_view<Ch> B) noexcept {
  return quick_text_order_after<Ch, TextA>(A, B, 0, 0);
}

template <typename Ch>
int quick_text_order(std::basic_string_view<Ch> A, std::basic_string_view<Ch> B) noexcept {
  return quick_text_order<Ch, std::basic_string_view<Ch>>(A, B);
}

// How many leading characters of B carry a weight decided here.
template <typename Ch>
std::size_t plain_prefix_length(std::basic_string_view<Ch> B) noexcept {
  std::size_t n = 0;
  while (n < B.size() && quick_text_detail::rank_of(B[n]) != 0) ++n;
  return n;
}

// How many leading bytes of A and B (Size each) are equal, read eight at a
// time: texts that share a long prefix (numbered names) are passed over
// without a step per character.
inline std::size_t equal_prefix_bytes(const std::byte* A, const std::byte* B,
                                      std::size_t Size) noexcept {
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= Size; i += 8) {
      std::uint64_t a = 0;
      std::uint64_t b = 0;
      std::memcpy(&a, A + i, 8);
      std::memcpy(&b, B + i, 8);
      // The lowest differing bit lies in the first differing byte.
      if (a != b) return i + static_cast<std::size_t>(std::countr_zero(a ^ b)) / 8;
    }
  }
  while (i < Size && A[i] == B[i]) ++i;
  return i;
}

// The characters of a UTF-16 text at P (at most Max, at any address) before
// its first zero character, four characters at a time: a word holds a zero
// character where (w - 1 per lane) & ~w has a lane's top bit set, and the
// lowest such lane is the first zero one.
inline std::size_t wide_text_length(const std::byte* P, std::size_t Max) noexcept {
  std::size_t n = 0;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kLaneOnes = 0x0001000100010001u;
    constexpr std::uint64_t kLaneTops = 0x8000800080008000u;
    for (; n + 4 <= Max; n += 4) {
      std::uint64_t w = 0;
      std::memcpy(&w, P + 2 * n, sizeof w);
      const std::uint64_t zero = (w - kLaneOnes) & ~w & kLaneTops;
      if (zero != 0) return n + static_cast<std::size_t>(std::countr_zero(zero)) / 16;
    }
  }
  for (; n < Max; ++n) {
    char16_t c = 0;
    std::memcpy(&c, P + 2 * n, sizeof c);
    if (c == 0) break;
  }
  return n;
}

}  // namespace kvt::sql

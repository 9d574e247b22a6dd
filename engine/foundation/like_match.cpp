#include "engine/foundation/like_match.h"

#include <string>

#include "engine/foundation/code_page.h"
#include "engine/foundation/string_helpers.h"

namespace kvt {

namespace {

template <typename Char>
std::basic_string_view<Char> up_to_terminator(std::basic_string_view<Char> s) {
  const std::size_t end = s.find(Char{0});
  return end == std::basic_string_view<Char>::npos ? s : s.substr(0, end);
}

// Greedy matcher with backtracking to the last "%": when a mismatch follows
// a "%", that "%" takes one more text character and matching resumes after
// it. Each "%" only ever moves forward, so the work is bounded by
// len(text) x len(pattern).
template <typename Char>
bool like(std::basic_string_view<Char> t, std::basic_string_view<Char> p) {
  constexpr Char kAny = Char('%');
  constexpr Char kOne = Char('_');
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t ti = 0, pi = 0;
  std::size_t star_p = kNone, star_t = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == kAny) {
      star_p = pi++;
      star_t = ti;
    } else if (pi < p.size() && (p[pi] == kOne || p[pi] == t[ti])) {
      ++pi;
      ++ti;
    } else if (star_p != kNone) {
      pi = star_p + 1;
      ti = ++star_t;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == kAny) ++pi;  // trailing "%" match nothing
  return pi == p.size();
}

}  // namespace

bool IsLike(std::string_view Text, std::string_view Pattern, bool CaseInsensitive) {
  Text = up_to_terminator(Text);
  Pattern = up_to_terminator(Pattern);
  if (!CaseInsensitive) return like(Text, Pattern);
  const CodePage& cp = engine_code_page();
  const std::string text = cp.upper(Text);
  const std::string pattern = cp.upper(Pattern);
  return like(std::string_view(text), std::string_view(pattern));
}

bool IsLikeWide(std::u16string_view Text, std::u16string_view Pattern, bool CaseInsensitive) {
  Text = up_to_terminator(Text);
  Pattern = up_to_terminator(Pattern);
  if (!CaseInsensitive) return like(Text, Pattern);
  // "%" and "_" are their own upper case and no other character maps to
  // them, so the wildcards survive the mapping unchanged.
  const std::u16string text = WideUpperCaseText(Text);
  const std::u16string pattern = WideUpperCaseText(Pattern);
  return like(std::u16string_view(text), std::u16string_view(pattern));
}

bool IsLike(const char* Text, const char* Pattern, bool CaseInsensitive) {
  return IsLike(std::string_view(Text ? Text : ""), std::string_view(Pattern ? Pattern : ""),
                CaseInsensitive);
}

bool IsLikeWide(const char16_t* Text, const char16_t* Pattern, bool CaseInsensitive) {
  return IsLikeWide(std::u16string_view(Text ? Text : u""),
                    std::u16string_view(Pattern ? Pattern : u""), CaseInsensitive);
}

}  // namespace kvt

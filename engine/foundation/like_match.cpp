/*
 * Turns a LIKE pattern into two parallel sequences, element kinds and characters, once, then
 * matches texts against them in a single greedy scan that backtracks to the most recent "%". The
 * constructor cuts the pattern at its first zero character, gathers literal characters into runs
 * that it upper-cases together when case-insensitive, and records each "%" and "_" as its own
 * element. Matches cuts the text the same way and folds it: UTF-16 text is upper-cased whole into
 * the object's scratch buffer, while 8-bit text goes byte by byte through the engine code page as
 * it is compared. IsLike and IsLikeWide build a pattern per call and match once.
 */
#include "engine/foundation/like_match.h"

#include <type_traits>


#include "engine/foundation/code_page.h"
#include "engine/foundation/string_helpers.h"

namespace kvt {

namespace {

template <typename Char>
std::basic_string_view<Char> up_to_terminator(std::basic_string_view<Char> s) {
  // A buffer holding "ab", a zero and "xyz" is read as "ab".
  const std::size_t end = s.find(Char{0});
  return end == std::basic_string_view<Char>::npos ? s : s.substr(0, end);
}

template <typename Char>
std::basic_string<Char> upper(std::basic_string_view<Char> s) {
  if constexpr (std::is_same_v<Char, char>) {
    // 8-bit texts use the engine code page's tables, UTF-16 texts WideUpperCaseText.
    return engine_code_page().upper(s);
  } else {
    return WideUpperCaseText(s);
  }
}

}  // namespace

template <typename Char>
BasicLikePattern<Char>::BasicLikePattern(std::basic_string_view<Char> Pattern,
                                         bool CaseInsensitive, std::optional<Char> Escape)
    : case_insensitive_(CaseInsensitive) {
  Pattern = up_to_terminator(Pattern);
  // Literal runs are upper-cased as a whole (a UTF-16 pair stays together);
  // the escape character is recognised in the pattern as written.
  std::basic_string<Char> run;
  auto flush = [&] {
    const std::basic_string<Char> text = CaseInsensitive ? upper<Char>(run) : run;
    chars_ += text;
    // The count comes from the upper-cased text, not the raw run, so kinds_ and chars_ always keep
    // the same length and index together.
    kinds_.insert(kinds_.end(), text.size(), kLiteral);
    run.clear();
  };
  for (std::size_t i = 0; i < Pattern.size(); ++i) {
    const Char ch = Pattern[i];
    // The escape puts the next character into the literal run whatever it is, so an escaped "%" or
    // "_" compares as a plain character.
    if (Escape && ch == *Escape) {
      if (i + 1 == Pattern.size()) {
        // Matches then returns false for every text, the empty one included.
        matches_nothing_ = true;
        break;
      }
      run.push_back(Pattern[++i]);
    } else if (ch == Char('%') || ch == Char('_')) {
      // The pending literal run goes out first so the elements stay in pattern order.
      flush();
      const Kind kind = ch == Char('%') ? kAny : kOne;
      // Consecutive "%" behave as one.
      if (kind == kAny && !kinds_.empty() && kinds_.back() == kAny) continue;
      kinds_.push_back(kind);
      // The wildcard character is stored too, only to keep chars_ aligned with kinds_.
      chars_.push_back(ch);
    } else {
      run.push_back(ch);
    }
  }
  flush();
}

// Greedy matcher with backtracking to the last "%": when a mismatch follows
// a "%", that "%" takes one more text character and matching resumes after
// it. Each "%" only ever moves forward, so the work is bounded by
// len(text) x len(pattern).
template <typename Char>
bool BasicLikePattern<Char>::Matches(std::basic_string_view<Char> Text) const {
  if (matches_nothing_) return false;
  std::basic_string_view<Char> t = up_to_terminator(Text);
  const CodePage* cp = nullptr;
  if (case_insensitive_) {
    if constexpr (std::is_same_v<Char, char>) {
      // 8-bit text is not copied; text_at folds each byte as it reads it.
      cp = &engine_code_page();  // folded byte by byte below
    } else {
      // Writing the mutable folded_ from this const method is why one object serves one thread at
      // a time.
      WideUpperCaseInto(t, folded_);
      t = folded_;
    }
  }
  auto text_at = [&](std::size_t i) -> Char {
    if constexpr (std::is_same_v<Char, char>) {
      if (cp != nullptr) return static_cast<char>(cp->to_upper(static_cast<std::uint8_t>(t[i])));
    }
    return t[i];
  };
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  const std::size_t pn = kinds_.size();
  std::size_t ti = 0, pi = 0;
  // star_p is the pattern index of the last "%" seen (kNone before any); star_t is the text index
  // that "%" currently stops before.
  std::size_t star_p = kNone, star_t = 0;
  while (ti < t.size()) {
    if (pi < pn && kinds_[pi] == kAny) {
      star_p = pi++;
      star_t = ti;
    } else if (pi < pn && (kinds_[pi] == kOne || chars_[pi] == text_at(ti))) {
      ++pi;
      ++ti;
    } else if (star_p != kNone) {
      // Example: pattern "a%c", text "abc": "a" matches, "%" is recorded with star_t 1, "c" fails
      // against "b", so "%" takes "b", ti becomes 2, and "c" matches.
      pi = star_p + 1;
      ti = ++star_t;
    } else {
      return false;
    }
  }
  while (pi < pn && kinds_[pi] == kAny) ++pi;  // trailing "%" match nothing
  // Any literal or "_" left over fails: "ab_" against "ab" is false. An empty pattern matches only
  // the empty text.
  return pi == pn;
}

// The two instantiations the header declares extern.
template class BasicLikePattern<char>;
template class BasicLikePattern<char16_t>;

bool IsLike(std::string_view Text, std::string_view Pattern, bool CaseInsensitive) {
  return LikePattern(Pattern, CaseInsensitive).Matches(Text);
}

bool IsLikeWide(std::u16string_view Text, std::u16string_view Pattern, bool CaseInsensitive) {
  return WideLikePattern(Pattern, CaseInsensitive).Matches(Text);
}

bool IsLike(std::string_view Text, std::string_view Pattern, bool CaseInsensitive,
            std::optional<char> Escape) {
  return LikePattern(Pattern, CaseInsensitive, Escape).Matches(Text);
}

bool IsLikeWide(std::u16string_view Text, std::u16string_view Pattern, bool CaseInsensitive,
                std::optional<char16_t> Escape) {
  return WideLikePattern(Pattern, CaseInsensitive, Escape).Matches(Text);
}

bool IsLike(const char* Text, const char* Pattern, bool CaseInsensitive) {
  // Null pointers become empty views, so a null pattern matches only an empty or null text.
  return IsLike(std::string_view(Text ? Text : ""), std::string_view(Pattern ? Pattern : ""),
                CaseInsensitive);
}

bool IsLikeWide(const char16_t* Text, const char16_t* Pattern, bool CaseInsensitive) {
  return IsLikeWide(std::u16string_view(Text ? Text : u""),
                    std::u16string_view(Pattern ? Pattern : u""), CaseInsensitive);
}

}  // namespace kvt

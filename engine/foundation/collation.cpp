#include "engine/foundation/collation.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include <unicode/ucol.h>
#include <unicode/ucoleitr.h>
#include <unicode/uset.h>
#include <unicode/utypes.h>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/checked.h"
#include "engine/foundation/code_page.h"

namespace kvt {
namespace {

[[noreturn]] void raise_collator_error(UErrorCode status) {
  throw Exception(u"Cannot open the text collation: " + utf8_to_utf16(u_errorName(status)));
}

UCollator* open_collator(UColAttributeValue strength) {
  UErrorCode status = U_ZERO_ERROR;
  UCollator* c = ucol_open("", &status);  // root
  if (U_FAILURE(status)) raise_collator_error(status);
  ucol_setAttribute(c, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
  ucol_setAttribute(c, UCOL_STRENGTH, strength, &status);
  ucol_setAttribute(c, UCOL_NORMALIZATION_MODE, UCOL_OFF, &status);
  ucol_setAttribute(c, UCOL_CASE_LEVEL, UCOL_OFF, &status);
  ucol_setAttribute(c, UCOL_CASE_FIRST, UCOL_OFF, &status);
  ucol_setAttribute(c, UCOL_FRENCH_COLLATION, UCOL_OFF, &status);
  ucol_setAttribute(c, UCOL_NUMERIC_COLLATION, UCOL_OFF, &status);
  if (U_FAILURE(status)) {
    ucol_close(c);
    raise_collator_error(status);
  }
  return c;
}

// The two configured collators, opened once and kept for the life of the
// process (threads clone them; nothing frees them during static teardown).
struct Prototypes {
  UCollator* case_sensitive;
  UCollator* case_insensitive;
};

const Prototypes& prototypes() {
  static const Prototypes p{open_collator(UCOL_TERTIARY), open_collator(UCOL_SECONDARY)};
  return p;
}

// This thread's clones: ICU collators are not safe to share between threads
// while comparing.
class ThreadCollators {
 public:
  ThreadCollators() = default;
  ThreadCollators(const ThreadCollators&) = delete;
  ThreadCollators& operator=(const ThreadCollators&) = delete;
  ~ThreadCollators() {
    if (cs_) ucol_close(cs_);
    if (ci_) ucol_close(ci_);
  }

  UCollator* get(bool case_sensitive) {
    UCollator*& slot = case_sensitive ? cs_ : ci_;
    if (!slot) {
      const Prototypes& p = prototypes();
      UErrorCode status = U_ZERO_ERROR;
      slot = ucol_clone(case_sensitive ? p.case_sensitive : p.case_insensitive, &status);
      if (U_FAILURE(status)) {
        slot = nullptr;
        raise_collator_error(status);
      }
    }
    return slot;
  }

 private:
  UCollator* cs_ = nullptr;
  UCollator* ci_ = nullptr;
};

thread_local ThreadCollators t_collators;

// --- ASCII shortcut ----------------------------------------------------------
//
// Under this collation an ASCII character that starts no contraction or
// prefix rule with another ASCII character and gives exactly one collation
// element with a non-zero primary weight (letters, digits, punctuation, space; not the
// ignorable control characters) compares as that one element. For texts
// made of such characters the collator's result follows from two ranks per
// character: the primary rank (its class ignoring case) decides at the
// first position where the classes differ, a text that ends first sorts
// first, and only when every class is equal does the first differing
// tertiary rank (case) decide, and then only when case counts. The
// secondary level (accents) is the same for all of them, which the set-up
// checks. A character that starts a rule with a non-ASCII character (l
// before a middle dot) counts only when an ASCII character or the text's
// end follows it. The ranks are taken once from the collator itself; every
// text the table cannot decide goes to the collator.

// Primary and tertiary rank of one character, both from 1; 0: the table
// cannot decide a text holding the character.
// `guarded`: the character starts a contraction whose next character is not
// ASCII, so it is decided only when the next character of its text is one
// of the table's (or the text ends there).
// `plain`: decided by its ranks alone (a primary rank, not guarded), so two
// equal units of this character change nothing and are passed over. Four
// bytes, read in one load.
struct alignas(4) AsciiWeight {
  std::uint8_t primary = 0;
  std::uint8_t tertiary = 0;
  bool guarded = false;
  bool plain = false;
};

struct AsciiTables {
  std::array<AsciiWeight, 128> wide{};  // by UTF-16 unit
  std::array<AsciiWeight, 256> ansi{};  // by byte of `page`
  // By byte of `page`: the primary rank of a plain character, 0 for every
  // other byte (the one load per byte of the common case).
  std::array<std::uint8_t, 256> ansi_plain{};
  const CodePage* page = nullptr;  // the code page `ansi` was made for
};

// The collation elements of a one-character text; false when the character
// does not give exactly one.
bool single_element(UCollator* c, char16_t ch, std::int32_t& element) {
  UErrorCode status = U_ZERO_ERROR;
  const UChar text[1] = {static_cast<UChar>(ch)};
  UCollationElements* it = ucol_openElements(c, text, 1, &status);
  if (U_FAILURE(status)) return false;
  std::int32_t count = 0;
  for (std::int32_t ce = ucol_next(it, &status); U_SUCCESS(status) && ce != UCOL_NULLORDER;
       ce = ucol_next(it, &status)) {
    if (++count == 1) element = ce;
  }
  ucol_closeElements(it);
  return U_SUCCESS(status) && count == 1;
}

// How the collator's contractions and prefix rules (strings of two or more
// characters with their own collation elements) touch the ASCII
// characters. Only a rule's first character matters: the table decides a
// text at a position only when every character up to it is ASCII, so a
// rule that starts later, or with another character, never reaches back.
struct AsciiRules {
  std::array<bool, 128> excluded{};  // starts a rule whose next character is ASCII
  std::array<bool, 128> guarded{};   // starts a rule whose next character is not
};

AsciiRules ascii_rules(const UCollator* c) {
  AsciiRules out;
  UErrorCode status = U_ZERO_ERROR;
  USet* contractions = uset_openEmpty();
  ucol_getContractionsAndExpansions(c, contractions, nullptr, true, &status);
  if (U_FAILURE(status)) {
    out.excluded.fill(true);  // unknown: the shortcut stays off
  } else {
    const std::int32_t items = uset_getItemCount(contractions);
    for (std::int32_t i = 0; i < items; ++i) {
      UChar32 start = 0, end = 0;
      UChar str[64];
      UErrorCode item_status = U_ZERO_ERROR;
      const std::int32_t n = uset_getItem(contractions, i, &start, &end, str, 64, &item_status);
      if (U_FAILURE(item_status)) {
        out.excluded.fill(true);
        break;
      }
      if (n == 0) {
        // Single code points: not expected in this set; kept off.
        for (UChar32 cp = start; cp <= end && cp < 128; ++cp) out.excluded[static_cast<std::size_t>(cp)] = true;
      } else if (str[0] < 128) {
        if (n < 2 || str[1] < 128) out.excluded[str[0]] = true;
        else out.guarded[str[0]] = true;
      }
    }
  }
  uset_close(contractions);
  return out;
}

// Dense ranks from 1 of the characters in `chars` under collator c.
std::array<std::uint8_t, 128> ranks_under(UCollator* c, std::vector<char16_t> chars) {
  const auto cmp = [c](char16_t x, char16_t y) {
    const UChar a[1] = {static_cast<UChar>(x)}, b[1] = {static_cast<UChar>(y)};
    return ucol_strcoll(c, a, 1, b, 1);
  };
  std::stable_sort(chars.begin(), chars.end(),
                   [&](char16_t x, char16_t y) { return cmp(x, y) == UCOL_LESS; });
  std::array<std::uint8_t, 128> rank{};
  std::uint8_t r = 0;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (i == 0 || cmp(chars[i - 1], chars[i]) != UCOL_EQUAL) ++r;
    rank[chars[i]] = r;
  }
  return rank;
}

AsciiTables build_ascii_tables() {
  AsciiTables t;
  UCollator* cs = t_collators.get(true);
  UCollator* ci = t_collators.get(false);
  const AsciiRules rules = ascii_rules(cs);
  // The secondary weight of a plain letter is the one every character of
  // the table must share.
  std::int32_t letter = 0;
  if (!single_element(cs, u'a', letter)) return t;
  const std::int32_t secondary = ucol_secondaryOrder(letter);
  std::vector<char16_t> chars;
  for (char16_t ch = 1; ch < 128; ++ch) {
    std::int32_t ce = 0;
    if (rules.excluded[ch] || !single_element(cs, ch, ce) || ucol_primaryOrder(ce) == 0 ||
        ucol_secondaryOrder(ce) != secondary) {
      continue;
    }
    chars.push_back(ch);
  }
  const auto primary = ranks_under(ci, chars);
  const auto tertiary = ranks_under(cs, chars);
  for (const char16_t ch : chars) {
    t.wide[ch] = {primary[ch], tertiary[ch], rules.guarded[ch],
                  primary[ch] != 0 && !rules.guarded[ch]};
  }
  // A byte takes its character's ranks when the code page maps it to
  // that same character.
  const CodePage& cp = engine_code_page();
  t.page = &cp;
  for (std::size_t b = 0; b < 128; ++b) {
    if (cp.to_unicode(static_cast<std::uint8_t>(b)) == static_cast<char16_t>(b)) t.ansi[b] = t.wide[b];
    t.ansi_plain[b] = t.ansi[b].plain ? t.ansi[b].primary : 0;
  }
  return t;
}

// The tables, built by the first call; later calls take one load.
std::atomic<const AsciiTables*> g_ascii_tables{nullptr};

[[gnu::noinline]] const AsciiTables& build_ascii_tables_once() {
  static const AsciiTables tables = build_ascii_tables();
  g_ascii_tables.store(&tables, std::memory_order_release);
  return tables;
}

const AsciiTables& ascii_tables() {
  const AsciiTables* t = g_ascii_tables.load(std::memory_order_acquire);
  return t != nullptr ? *t : build_ascii_tables_once();
}

constexpr int kUndecided = 2;

// -1, 0 or 1 as the collator would answer, or kUndecided. A text ends
// after its size, and with ZeroEnds also at its first zero unit. Units at
// or above the table's size cannot be decided.
// From: the first position to look at; the units before it must be equal
// pairs of plain characters, which decide nothing.
template <bool ZeroEnds, typename Ch, std::size_t N>
int compare_by_table(const Ch* a, std::size_t na, const Ch* b, std::size_t nb,
                     const std::array<AsciiWeight, N>& w, bool case_sensitive,
                     std::size_t From = 0) noexcept {
  using U = std::make_unsigned_t<Ch>;
  // Unit i of a text, or -1 past its end.
  const auto unit = [](const Ch* t, std::size_t nt, std::size_t i) -> std::int32_t {
    if (i >= nt) return -1;
    const auto u = static_cast<U>(t[i]);
    if (ZeroEnds && u == 0) return -1;
    return static_cast<std::int32_t>(u);
  };
  // A guarded character at position i stands alone when the text ends
  // after it or goes on with a character of the table.
  const auto alone = [&](const Ch* t, std::size_t nt, std::size_t i) {
    const std::int32_t u = unit(t, nt, i + 1);
    return u < 0 || (static_cast<std::size_t>(u) < N && w[static_cast<std::size_t>(u)].primary != 0);
  };
  int tertiary = 0;
  for (std::size_t i = From;; ++i) {
    const std::int32_t ca = unit(a, na, i), cb = unit(b, nb, i);
    if (ca < 0 || cb < 0) {
      if (ca < 0 && cb < 0) return case_sensitive ? tertiary : 0;
      // The longer text's next character has a primary weight: it sorts
      // after the other whatever follows.
      const bool a_longer = cb < 0;
      const auto next = static_cast<std::size_t>(a_longer ? ca : cb);
      if (next >= N || w[next].primary == 0 ||
          (w[next].guarded && !alone(a_longer ? a : b, a_longer ? na : nb, i))) {
        return kUndecided;
      }
      return a_longer ? 1 : -1;
    }
    if (static_cast<std::size_t>(ca) >= N || static_cast<std::size_t>(cb) >= N) return kUndecided;
    const AsciiWeight x = w[static_cast<std::size_t>(ca)];
    if (ca == cb && x.plain) continue;  // equal ranks: nothing decided here
    const AsciiWeight y = w[static_cast<std::size_t>(cb)];
    if (x.primary == 0 || y.primary == 0) return kUndecided;
    if ((x.guarded && !alone(a, na, i)) || (y.guarded && !alone(b, nb, i))) return kUndecided;
    if (x.primary != y.primary) return (x.primary > y.primary) - (x.primary < y.primary);
    if (tertiary == 0 && x.tertiary != y.tertiary) tertiary = x.tertiary < y.tertiary ? -1 : 1;
  }
}

int collator_compare(std::u16string_view a, std::u16string_view b, bool case_sensitive) {
  UCollator* c = t_collators.get(case_sensitive);
  const UCollationResult r =
      ucol_strcoll(c, reinterpret_cast<const UChar*>(a.data()), narrow<std::int32_t>(a.size()),
                   reinterpret_cast<const UChar*>(b.data()), narrow<std::int32_t>(b.size()));
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

}  // namespace

int collate_compare(std::u16string_view a, std::u16string_view b, bool case_sensitive) {
  const int r = compare_by_table<false>(a.data(), a.size(), b.data(), b.size(),
                                        ascii_tables().wide, case_sensitive);
  if (r != kUndecided) return r;
  // Identical code units are equal at every strength; skips ICU entirely.
  if (a == b) return 0;
  return collator_compare(a, b, case_sensitive);
}

int collate_compare_collator(std::u16string_view a, std::u16string_view b, bool case_sensitive) {
  return collator_compare(a, b, case_sensitive);
}

int collate_compare_ansi(std::string_view a, std::string_view b, bool case_sensitive) {
  const CodePage& cp = engine_code_page();
  if (const AsciiTables& t = ascii_tables(); t.page == &cp) {
    const int r =
        compare_by_table<false>(a.data(), a.size(), b.data(), b.size(), t.ansi, case_sensitive);
    if (r != kUndecided) return r;
  }
  if (a == b) return 0;
  thread_local std::u16string wa;
  thread_local std::u16string wb;
  wa.resize(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) wa[i] = cp.to_unicode(static_cast<std::uint8_t>(a[i]));
  wb.resize(b.size());
  for (std::size_t i = 0; i < b.size(); ++i) wb[i] = cp.to_unicode(static_cast<std::uint8_t>(b[i]));
  return collator_compare(wa, wb, case_sensitive);
}

namespace {

// collate_compare_ansi_z past its common case, From as compare_by_table
// takes it (for the engine code page's table; the pairs before From may
// also hold guarded characters that each stand alone, which decide nothing
// either).
[[gnu::noinline]] int compare_ansi_z_rest(const char* a, std::size_t a_size, const char* b,
                                          std::size_t b_size, bool case_sensitive,
                                          std::size_t From) {
  if (const AsciiTables& t = ascii_tables(); t.page == &engine_code_page()) {
    const int r = compare_by_table<true>(a, a_size, b, b_size, t.ansi, case_sensitive, From);
    if (r != kUndecided) return r;
  }
  const auto view = [](const char* p, std::size_t n) {
    const void* zero = std::memchr(p, 0, n);
    return std::string_view(p, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - p) : n);
  };
  return collate_compare_ansi(view(a, a_size), view(b, b_size), case_sensitive);
}

}  // namespace

namespace {

// collate_compare_ansi_z from position From (as compare_by_table takes
// it) on, past the common case: equal characters that decide nothing are
// passed over, then two characters of different primary ranks, each
// decided by its ranks, give the order, and identical texts are equal.
// A guarded character counts as decided when the byte after it ends its
// text or has a rank, as compare_by_table has it. Everything else (case, a
// text that ends first, characters the table cannot decide) goes on in
// compare_ansi_z_rest.
[[gnu::noinline]] int compare_ansi_z_from(const char* a, std::size_t a_size, const char* b,
                                          std::size_t b_size, bool case_sensitive,
                                          std::size_t From) {
  const AsciiTables* t = g_ascii_tables.load(std::memory_order_acquire);
  if (t == nullptr) return compare_ansi_z_rest(a, a_size, b, b_size, case_sensitive, 0);
  const std::size_t n = std::min(a_size, b_size);
  const auto weight = [t](char c) { return t->ansi[static_cast<std::uint8_t>(c)]; };
  // The byte after position i of s ends the text or has a rank.
  const auto alone = [t](const char* s, std::size_t size, std::size_t i) {
    return i + 1 >= size || s[i + 1] == 0 ||
           t->ansi[static_cast<std::uint8_t>(s[i + 1])].primary != 0;
  };
  std::size_t i = From;
  for (; i < n; ++i) {
    const AsciiWeight x = weight(a[i]);
    if (a[i] == b[i]) {
      if (x.plain) continue;
      if (a[i] == 0) return 0;  // both texts end here: identical bytes
      if (x.guarded && alone(a, a_size, i) && alone(b, b_size, i)) continue;
      break;
    }
    const AsciiWeight y = weight(b[i]);
    if (x.primary == y.primary) break;  // case differences and unranked characters
    if ((x.plain || (x.primary != 0 && alone(a, a_size, i))) &&
        (y.plain || (y.primary != 0 && alone(b, b_size, i)))) {
      // (Before the code page is first asked for, the pointer is null and
      // the rest settles it.)
      if (t->page == detail::g_engine_code_page.load(std::memory_order_acquire)) {
        return x.primary < y.primary ? -1 : 1;
      }
      return compare_ansi_z_rest(a, a_size, b, b_size, case_sensitive, 0);
    }
    break;
  }
  if (i == n && a_size == b_size) return 0;  // identical bytes up to both ends
  return compare_ansi_z_rest(a, a_size, b, b_size, case_sensitive, i);
}

// The common case of collate_compare_ansi_z, without a call and with one
// table load per byte: equal plain characters passed over, then two plain
// characters of different primary ranks decide, when the tables are those
// of the engine code page. Everything else goes on in compare_ansi_z_from
// from the position reached. Size: std::size_t, or std::int32_t where a
// negative size counts as 0.
template <typename Size>
[[gnu::always_inline]] inline int compare_ansi_z_inline(const char* a, Size a_size, const char* b,
                                                        Size b_size, bool case_sensitive) {
  const AsciiTables* t = g_ascii_tables.load(std::memory_order_acquire);
  Size i = 0;
  if (t != nullptr) [[likely]] {
    const Size n = std::min(a_size, b_size);
    for (; i < n; ++i) {
      const auto ca = static_cast<std::uint8_t>(a[i]), cb = static_cast<std::uint8_t>(b[i]);
      const unsigned x = t->ansi_plain[ca];
      if (ca == cb) {
        if (x != 0) continue;
        break;
      }
      const unsigned y = t->ansi_plain[cb];
      if (x != y && std::min(x, y) != 0 &&
          t->page == detail::g_engine_code_page.load(std::memory_order_acquire)) [[likely]] {
        return x < y ? -1 : 1;
      }
      break;
    }
  }
  const auto size = [](Size s) { return static_cast<std::size_t>(s > 0 ? s : 0); };
  return compare_ansi_z_from(a, size(a_size), b, size(b_size), case_sensitive, size(i));
}

}  // namespace

int collate_compare_ansi_z(const char* a, std::size_t a_size, const char* b, std::size_t b_size,
                           bool case_sensitive) {
  return compare_ansi_z_inline(a, a_size, b, b_size, case_sensitive);
}

int collate_compare_ansi_sized(const char* a, std::int32_t a_size, const char* b,
                               std::int32_t b_size, bool case_sensitive) {
  return compare_ansi_z_inline(a, a_size, b, b_size, case_sensitive);
}

void collate_sort_key(std::u16string_view text, bool case_sensitive, std::string& Out) {
  UCollator* c = t_collators.get(case_sensitive);
  const auto* chars = reinterpret_cast<const UChar*>(text.data());
  const std::int32_t length = narrow<std::int32_t>(text.size());
  const std::size_t start = Out.size();
  // A first guess; ICU reports the size it needs (terminator included)
  // when the guess is short.
  std::int32_t room = length * 4 + 16;
  for (;;) {
    Out.resize(start + static_cast<std::size_t>(room));
    const std::int32_t need = ucol_getSortKey(
        c, chars, length, reinterpret_cast<std::uint8_t*>(Out.data() + start), room);
    if (need <= 0) throw Exception(u"Cannot make the sort key of a text");
    if (need <= room) {
      Out.resize(start + static_cast<std::size_t>(need) - 1);  // without the terminator
      return;
    }
    room = need;
  }
}

void collate_sort_key_ansi(std::string_view text, bool case_sensitive, std::string& Out) {
  thread_local std::u16string wide;
  const CodePage& cp = engine_code_page();
  wide.resize(text.size());
  for (std::size_t i = 0; i < text.size(); ++i)
    wide[i] = cp.to_unicode(static_cast<std::uint8_t>(text[i]));
  collate_sort_key(wide, case_sensitive, Out);
}

}  // namespace kvt

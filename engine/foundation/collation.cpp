#include "engine/foundation/collation.h"

#include <string>

#include <unicode/ucol.h>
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

}  // namespace

int collate_compare(std::u16string_view a, std::u16string_view b, bool case_sensitive) {
  // Identical code units are equal at every strength; skips ICU entirely.
  if (a == b) return 0;
  UCollator* c = t_collators.get(case_sensitive);
  const UCollationResult r =
      ucol_strcoll(c, reinterpret_cast<const UChar*>(a.data()), narrow<std::int32_t>(a.size()),
                   reinterpret_cast<const UChar*>(b.data()), narrow<std::int32_t>(b.size()));
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

int collate_compare_ansi(std::string_view a, std::string_view b, bool case_sensitive) {
  if (a == b) return 0;
  thread_local std::u16string wa;
  thread_local std::u16string wb;
  const CodePage& cp = engine_code_page();
  wa.resize(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) wa[i] = cp.to_unicode(static_cast<std::uint8_t>(a[i]));
  wb.resize(b.size());
  for (std::size_t i = 0; i < b.size(); ++i) wb[i] = cp.to_unicode(static_cast<std::uint8_t>(b[i]));
  return collate_compare(wa, wb, case_sensitive);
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

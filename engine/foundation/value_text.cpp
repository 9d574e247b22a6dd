/*
 * Converts integers, floating-point numbers, currency amounts, dates and times to and from UTF-16
 * text, following engine_format_settings (separators, date and time formats, AM/PM strings, month
 * names, two-digit-year window). The integer, float and currency parsers are templates over char
 * and char16_t and raise EConvertError for any malformed text. Date and time output reads a format
 * once into a FormatProgram of FormatSteps, cached per thread, then renders it from a Civil
 * breakdown of a day number and milliseconds. Parsing moves a Scanner through scan_date and
 * scan_time, which restore the position when nothing matches. TDateTime values pass through
 * DayMoment (day number plus milliseconds of the day) on the way in and out.
 */
#include "engine/foundation/value_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/checked.h"
#include "engine/foundation/format_settings.h"
#include "platform/core/date_time.h"

namespace kvt {

namespace {

// Every parse failure in this file surfaces as this one EConvertError.
[[noreturn]] void raise_bad_text() { throw EConvertError(u"Invalid text for a conversion"); }

template <typename CharT>
bool is_blank(CharT c) noexcept {
  // Any unit up to and including space counts as blank, so control characters are skipped too.
  return static_cast<std::uint32_t>(c) <= 0x20;
}

template <typename CharT>
std::uint32_t unit(CharT c) noexcept {
  // Bytes are widened through uint8_t, so a char of -1 becomes 255 rather than a huge value.
  if constexpr (sizeof(CharT) == 1) {
    return static_cast<std::uint8_t>(c);
  } else {
    return static_cast<std::uint32_t>(c);
  }
}

// Returns -1 for a non-digit or a digit too large for the base; for example, 'a' in base 10 is 10
// and is rejected.
int digit_value(std::uint32_t c, int base) noexcept {
  int d = -1;
  if (c >= '0' && c <= '9') d = static_cast<int>(c - '0');
  else if (c >= 'a' && c <= 'f') d = static_cast<int>(c - 'a' + 10);
  else if (c >= 'A' && c <= 'F') d = static_cast<int>(c - 'A' + 10);
  return d < base ? d : -1;
}

// Accepts leading blanks, one sign, then a "$" or "0x" prefix for hexadecimal, then digits through
// to the end. Trailing blanks are errors. The magnitude builds up in uint64_t with an overflow
// check at each digit.
template <typename CharT>
std::int64_t parse_int64(std::basic_string_view<CharT> s) {
  std::size_t i = 0;
  while (i < s.size() && is_blank(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (unit(s[i]) == '+' || unit(s[i]) == '-')) negative = unit(s[i++]) == '-';
  int base = 10;
  if (i < s.size() && unit(s[i]) == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && unit(s[i]) == '0' && (unit(s[i + 1]) == 'x' || unit(s[i + 1]) == 'X')) {
    base = 16;
    i += 2;
  }
  // A text that is only a sign or a prefix has no digits.
  if (i == s.size()) raise_bad_text();
  std::uint64_t magnitude = 0;
  for (; i < s.size(); ++i) {
    const int d = digit_value(unit(s[i]), base);
    if (d < 0) raise_bad_text();
    if (__builtin_mul_overflow(magnitude, static_cast<std::uint64_t>(base), &magnitude) ||
        __builtin_add_overflow(magnitude, static_cast<std::uint64_t>(d), &magnitude)) {
      raise_bad_text();
    }
  }
  constexpr std::uint64_t kMaxPositive = static_cast<std::uint64_t>(INT64_MAX);
  if (negative) {
    // A negative value may be one larger than INT64_MAX; that magnitude maps to INT64_MIN, since
    // it cannot be negated as int64.
    if (magnitude > kMaxPositive + 1) raise_bad_text();
    return magnitude == kMaxPositive + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMaxPositive) raise_bad_text();
  return static_cast<std::int64_t>(magnitude);
}

// Only ASCII letters are folded, which is all the INF and NAN checks need.
bool equals_ascii_nocase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// Copies the number into an ASCII buffer, turning the settings' decimal separator into "." along
// the way. It treats INF and NAN as special words, then lets from_chars read the rest and requires
// it to consume every character.
template <typename CharT>
long double parse_float(std::basic_string_view<CharT> s) {
  const char16_t sep = engine_format_settings().DecimalSeparator;
  std::size_t i = 0;
  while (i < s.size() && is_blank(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (unit(s[i]) == '+' || unit(s[i]) == '-')) negative = unit(s[i++]) == '-';
  // The body as ASCII with "." as separator; bounded so a long text cannot
  // make us allocate.
  constexpr std::size_t kMaxBody = 512;
  // Each unit adds at most one byte, so checking the length here keeps the fixed buffer from
  // overrunning.
  if (s.size() - i > kMaxBody) raise_bad_text();
  char body[kMaxBody];
  std::size_t n = 0;
  for (; i < s.size(); ++i) {
    const std::uint32_t c = unit(s[i]);
    // Both "." and the configured separator are taken as the decimal point; with "," as the
    // separator, "1,5" becomes "1.5".
    if (c == '.' || c == sep) {
      body[n++] = '.';
    } else if (c < 0x80 && ((c >= '0' && c <= '9') || c == 'e' || c == 'E' || c == '+' ||
                            c == '-' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) {
      body[n++] = static_cast<char>(c);
    } else {
      raise_bad_text();
    }
  }
  const std::string_view text(body, n);
  long double v;
  if (equals_ascii_nocase(text, "INF")) {
    v = std::numeric_limits<long double>::infinity();
  } else if (equals_ascii_nocase(text, "NAN")) {
    v = std::numeric_limits<long double>::quiet_NaN();
  } else {
    // Letters other than the exponent mark are rejected here: from_chars
    // would take "inf" and "nan" spellings we do not write.
    for (const char c : text) {
      if ((c >= 'A' && c <= 'Z' && c != 'E') || (c >= 'a' && c <= 'z' && c != 'e')) raise_bad_text();
    }
    // A sign left after the one already taken (as in "--1") would be accepted by from_chars, so it
    // is rejected here.
    if (text.empty() || text[0] == '+' || text[0] == '-') raise_bad_text();
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v,
                                   std::chars_format::general);
    // from_chars reports out of range for both overflow and underflow. A non-zero digit with "-"
    // right after the exponent mark means underflow and reads as 0: "1e-5000" gives 0, while
    // "1e5000" is an error.
    if (r.ec == std::errc::result_out_of_range) {
      // Overflow is an error; underflow reads as zero.
      v = 0.0L;
      for (const char c : text) {
        if (c >= '1' && c <= '9') {
          // A non-zero mantissa: decide by the exponent's sign.
          const auto e = text.find_first_of("eE");
          if (e == std::string_view::npos || text[e + 1] != '-') raise_bad_text();
          break;
        }
      }
    } else if (r.ec != std::errc() || r.ptr != text.data() + text.size()) {
      // Characters left unread by from_chars make the text invalid.
      raise_bad_text();
    }
  }
  // The sign is applied last, so "-INF" gives negative infinity and "-0" gives negative zero.
  return negative ? -v : v;
}

// Reads a fixed-point amount as an unsigned count of ten-thousandths: integer digits, then an
// optional configured separator and fraction. Digits past the fourth decimal are rounded half to
// even. No exponent or trailing blanks are allowed.
template <typename CharT>
double parse_currency(std::basic_string_view<CharT> s) {
  const char16_t sep = engine_format_settings().DecimalSeparator;
  std::size_t i = 0;
  while (i < s.size() && is_blank(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (unit(s[i]) == '+' || unit(s[i]) == '-')) negative = unit(s[i++]) == '-';
  std::uint64_t scaled = 0;  // amount x 10000
  bool any_digit = false;
  auto push_digit = [&](int d) {
    if (__builtin_mul_overflow(scaled, 10u, &scaled) ||
        __builtin_add_overflow(scaled, static_cast<std::uint64_t>(d), &scaled)) {
      raise_bad_text();
    }
  };
  for (; i < s.size() && unit(s[i]) >= '0' && unit(s[i]) <= '9'; ++i) {
    push_digit(static_cast<int>(unit(s[i]) - '0'));
    any_digit = true;
  }
  int decimals = 0;
  int round_digit = -1;  // the fifth decimal
  bool sticky = false;   // any non-zero digit after it
  // Only the configured separator starts the fraction, so "." is rejected unless it is that
  // separator.
  if (i < s.size() && unit(s[i]) == sep) {
    ++i;
    for (; i < s.size() && unit(s[i]) >= '0' && unit(s[i]) <= '9'; ++i) {
      const int d = static_cast<int>(unit(s[i]) - '0');
      any_digit = true;
      if (decimals < 4) {
        push_digit(d);
        ++decimals;
      } else if (round_digit < 0) {
        round_digit = d;
      } else if (d != 0) {
        sticky = true;
      }
    }
  }
  // At least one digit is required on either side of the separator, so ",5" is read but "-" alone
  // is not.
  if (!any_digit || i != s.size()) raise_bad_text();
  // Pads to four decimals: "1,5" goes 15, 150, 1500, 15000, which is 1.5 x 10000.
  for (; decimals < 4; ++decimals) push_digit(0);
  // Half to even on the digits beyond the fourth decimal.
  if (round_digit > 5 || (round_digit == 5 && (sticky || (scaled & 1) != 0))) {
    if (__builtin_add_overflow(scaled, 1u, &scaled)) raise_bad_text();
  }
  if (scaled > static_cast<std::uint64_t>(INT64_MAX)) raise_bad_text();
  // The exact integer is divided in double, so the result carries double rounding.
  const double amount = static_cast<double>(static_cast<std::int64_t>(scaled)) / 10000.0;
  return negative ? -amount : amount;
}

// --- date and time texts ------------------------------------------------------

struct Civil {
  std::int32_t year;
  std::uint32_t month, day;
  std::int32_t hour, minute, second, ms;
};

// Folds only ASCII letters.
char16_t ascii_upper(char16_t c) noexcept {
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// Returns false for an empty prefix or when too few units remain after at.
bool starts_with_nocase(std::u16string_view s, std::size_t at, std::u16string_view prefix) noexcept {
  if (prefix.empty() || s.size() - at < prefix.size() || at > s.size()) return false;
  for (std::size_t k = 0; k < prefix.size(); ++k) {
    if (ascii_upper(s[at + k]) != ascii_upper(prefix[k])) return false;
  }
  return true;
}

// Writes the sign before the zero padding, and min_digits counts digits only, so -5 with width 2
// gives "-05".
void append_number(std::u16string& out, std::int64_t v, int min_digits) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v < 0 ? -v : v);
  const int n = static_cast<int>(r.ptr - buf);
  if (v < 0) out.push_back(u'-');
  if (n < min_digits) out.append(static_cast<std::size_t>(min_digits - n), u'0');
  char16_t digits[sizeof buf];
  for (int k = 0; k < n; ++k) digits[k] = static_cast<char16_t>(buf[k]);
  out.append(digits, static_cast<std::size_t>(n));
}

// Quoted text is skipped, so a quoted "AM/PM" does not switch the hour to a 12-hour clock.
bool has_ampm(std::u16string_view fmt) noexcept {
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] == u'"' || fmt[i] == u'\'') {
      const char16_t q = fmt[i];
      for (++i; i < fmt.size() && fmt[i] != q;) ++i;
      continue;
    }
    // Every marker starts with an A.
    if (ascii_upper(fmt[i]) == u'A' &&
        (starts_with_nocase(fmt, i, u"AMPM") || starts_with_nocase(fmt, i, u"AM/PM") ||
         starts_with_nocase(fmt, i, u"A/P"))) {
      return true;
    }
  }
  return false;
}

// Counts the run case-insensitively, so "dD" is a run of 2.
std::size_t run_length(std::u16string_view fmt, std::size_t i) noexcept {
  const char16_t c = ascii_upper(fmt[i]);
  std::size_t n = 1;
  while (i + n < fmt.size() && ascii_upper(fmt[i + n]) == c) ++n;
  return n;
}

// A date or time format read once into the steps that write it: each
// step is what the format's characters ask for, decided before the values
// are known (quoted texts, the AM/PM markers, the runs of d, m, y, h, n, s
// and z, an "m" run right after an hour as the minute, the separators).
struct FormatStep {
  enum Kind : std::uint8_t {
    Text,         // the units text[from, from + n) of the program
    AmPmSetting,  // TimeAMString / TimePMString
    AmPmLetters,  // "am"/"pm" (n == 2) or "a"/"p" (n == 1), lower or upper
    Day,
    Month,
    ShortMonthName,
    LongMonthName,
    Year2,
    Year4,
    Hour,
    Minute,
    Second,
    Millisecond,
    DateSeparator,  // n times
    TimeSeparator,  // n times
  };
  Kind kind;
  // Read only by AmPmLetters steps.
  bool lower;
  // Offset into FormatProgram::text; used only by Text steps.
  std::uint32_t from;
  std::size_t n;  // minimum digits, a count, or the text's length
};

struct FormatProgram {
  std::u16string format;  // the format the steps were read from
  std::u16string text;    // the literal units of the Text steps
  std::vector<FormatStep> steps;
  bool twelve = false;  // a 12-hour clock (an AM/PM marker in the format)
};

// Rebuilds p from scratch. The AM/PM markers are matched before the letter runs so that their
// letters are not taken as runs. after_hour lasts through separators and literal text, so "hh:mm"
// reads "mm" as minutes, while "dd/mm" reads it as the month.
void read_format(std::u16string_view fmt, FormatProgram& p) {
  p.format.assign(fmt);
  p.text.clear();
  p.steps.clear();
  p.twelve = has_ampm(fmt);
  auto add = [&p](FormatStep::Kind kind, std::size_t n, bool lower = false) {
    p.steps.push_back({kind, lower, 0, n});
  };
  auto add_text = [&p](std::u16string_view units) {
    if (units.empty()) return;
    p.steps.push_back({FormatStep::Text, false, static_cast<std::uint32_t>(p.text.size()),
                       units.size()});
    p.text.append(units);
  };
  bool after_hour = false;
  std::size_t i = 0;
  while (i < fmt.size()) {
    const char16_t ch = fmt[i];
    const char16_t up = ascii_upper(ch);
    // The quotes are dropped and the inside is kept verbatim; an unclosed quote takes the rest of
    // the format.
    if (ch == u'"' || ch == u'\'') {
      const std::size_t from = ++i;
      while (i < fmt.size() && fmt[i] != ch) ++i;
      add_text(fmt.substr(from, i - from));
      if (i < fmt.size()) ++i;
      continue;
    }
    // Every marker starts with an A.
    if (up == u'A') {
      if (starts_with_nocase(fmt, i, u"AMPM")) {
        add(FormatStep::AmPmSetting, 0);
        i += 4;
        continue;
      }
      if (starts_with_nocase(fmt, i, u"AM/PM")) {
        // A lowercase first letter, as in "am/pm", selects lowercase output.
        add(FormatStep::AmPmLetters, 2, fmt[i] == u'a');
        i += 5;
        continue;
      }
      if (starts_with_nocase(fmt, i, u"A/P")) {
        add(FormatStep::AmPmLetters, 1, fmt[i] == u'a');
        i += 3;
        continue;
      }
    }
    const std::size_t n = run_length(fmt, i);
    switch (up) {
      case u'D':
        // Runs longer than two still give a two-digit day, with no day names.
        add(FormatStep::Day, n >= 2 ? 2 : 1);
        after_hour = false;
        break;
      case u'M':
        if (after_hour) add(FormatStep::Minute, n >= 2 ? 2 : 1);
        else if (n >= 4) add(FormatStep::LongMonthName, 0);
        else if (n == 3) add(FormatStep::ShortMonthName, 0);
        else add(FormatStep::Month, n == 2 ? 2 : 1);
        after_hour = false;
        break;
      case u'Y':
        // "y" and "yy" write the last two digits; three or more write at least four digits.
        add(n <= 2 ? FormatStep::Year2 : FormatStep::Year4, 0);
        after_hour = false;
        break;
      case u'H':
        add(FormatStep::Hour, n >= 2 ? 2 : 1);
        after_hour = true;
        break;
      case u'N':
        add(FormatStep::Minute, n >= 2 ? 2 : 1);
        after_hour = false;
        break;
      case u'S':
        add(FormatStep::Second, n >= 2 ? 2 : 1);
        after_hour = false;
        break;
      case u'Z':
        // "z" and "zz" write the milliseconds unpadded; three or more pad them to three digits.
        add(FormatStep::Millisecond, n >= 3 ? 3 : 1);
        after_hour = false;
        break;
      case u'/': add(FormatStep::DateSeparator, n); break;
      case u':': add(FormatStep::TimeSeparator, n); break;
      // Any other run, such as spaces or ".", is copied as literal text.
      default: add_text(fmt.substr(i, n)); break;
    }
    i += n;
  }
}

// The program of fmt, read on a thread's first use of it; a few formats
// (the date, the time and a caller's own) are kept per thread.
const FormatProgram& format_program(std::u16string_view fmt) {
  // Four slots per thread, reused in rotation. A returned reference lasts only until that slot is
  // read again for a different format, so callers use it at once. A slot with no steps never
  // matches, so an empty format is read again on each call.
  thread_local std::array<FormatProgram, 4> programs;
  thread_local std::size_t next = 0;
  for (const FormatProgram& p : programs) {
    if (!p.steps.empty() && p.format == fmt) return p;
  }
  FormatProgram& p = programs[next];
  next = (next + 1) % programs.size();
  read_format(fmt, p);
  return p;
}

std::u16string render(std::u16string_view fmt, const Civil& c) {
  const FormatSettings& fs = engine_format_settings();
  const FormatProgram& p = format_program(fmt);
  std::u16string out;
  out.reserve(fmt.size() + 8);
  for (const FormatStep& step : p.steps) {
    const int width = static_cast<int>(step.n);
    switch (step.kind) {
      case FormatStep::Text: out.append(p.text, step.from, step.n); break;
      // Hours 0 to 11 are AM.
      case FormatStep::AmPmSetting: out += c.hour < 12 ? fs.TimeAMString : fs.TimePMString; break;
      case FormatStep::AmPmLetters:
        if (step.n == 2) {
          out += c.hour < 12 ? (step.lower ? u"am" : u"AM") : (step.lower ? u"pm" : u"PM");
        } else {
          out += c.hour < 12 ? (step.lower ? u"a" : u"A") : (step.lower ? u"p" : u"P");
        }
        break;
      case FormatStep::Day: append_number(out, c.day, width); break;
      case FormatStep::Month: append_number(out, c.month, width); break;
      case FormatStep::ShortMonthName: out += fs.ShortMonthNames[c.month - 1]; break;
      case FormatStep::LongMonthName: out += fs.LongMonthNames[c.month - 1]; break;
      // The year modulo 100, padded to two digits: 1987 gives "87".
      case FormatStep::Year2: append_number(out, c.year % 100, 2); break;
      case FormatStep::Year4: append_number(out, c.year, 4); break;
      case FormatStep::Hour: {
        std::int32_t h = c.hour;
        // On a 12-hour clock, 0 shows as 12 and 13 shows as 1.
        if (p.twelve) {
          h %= 12;
          if (h == 0) h = 12;
        }
        append_number(out, h, width);
        break;
      }
      case FormatStep::Minute: append_number(out, c.minute, width); break;
      case FormatStep::Second: append_number(out, c.second, width); break;
      case FormatStep::Millisecond: append_number(out, c.ms, width); break;
      case FormatStep::DateSeparator: out.append(step.n, fs.DateSeparator); break;
      case FormatStep::TimeSeparator: out.append(step.n, fs.TimeSeparator); break;
    }
  }
  return out;
}

// Rejects day numbers outside the calendar's range, then splits ms: 45296789 gives 12 h, 34 min,
// 56 s, 789 ms.
Civil civil_of(std::int64_t day, std::int32_t ms) {
  if (day < 1 || day > 3652059) throw EConvertError(u"Date outside the years 1 to 9999");
  const CalendarDate d = decode_kvt_date(static_cast<std::int32_t>(day));
  return {d.year, d.month, d.day, ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000};
}

// Parsing.
class Scanner {
 public:
  // Callers save pos() before trying a part and restore it with set_pos when the part does not
  // match.
  explicit Scanner(std::u16string_view s) : text_(s) {}
  void skip_blanks() {
    while (pos_ < text_.size() && text_[pos_] <= u' ') ++pos_;
  }
  bool at_end() const { return pos_ == text_.size(); }
  bool take(char16_t c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool take_nocase(std::u16string_view word) {
    if (starts_with_nocase(text_, pos_, word)) {
      pos_ += word.size();
      return true;
    }
    return false;
  }
  // Up to 9 decimal digits; false when there is none.
  bool number(std::int32_t& value, int& digits) {
    value = 0;
    digits = 0;
    while (pos_ < text_.size() && text_[pos_] >= u'0' && text_[pos_] <= u'9') {
      if (digits == 9) return false;
      value = value * 10 + (text_[pos_++] - u'0');
      ++digits;
    }
    return digits > 0;
  }
  std::size_t pos() const { return pos_; }
  void set_pos(std::size_t p) { pos_ = p; }

 private:
  std::u16string_view text_;
  std::size_t pos_ = 0;
};

// The order of day, month and year in the short date format ("DMY", ...).
std::u16string date_order(std::u16string_view fmt) {
  std::u16string order;
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    const char16_t c = fmt[i];
    if (c == u'"' || c == u'\'') {
      for (++i; i < fmt.size() && fmt[i] != c;) ++i;
      continue;
    }
    const char16_t up = ascii_upper(c);
    if ((up == u'D' || up == u'M' || up == u'Y') && order.find(up) == std::u16string::npos) {
      order.push_back(up);
    }
  }
  for (const char16_t c : std::u16string_view(u"YMD")) {
    if (order.find(c) == std::u16string::npos) order.push_back(c);
  }
  return order;
}

// With a current year of 2030 and a window of 50 the window starts at 1980: yy 85 gives 1985, and
// yy 75 gives 1975, which is before the start, so 2075.
std::int32_t expand_two_digit_year(std::int32_t yy) {
  const std::int32_t current = plat::local_now().year;
  const std::int32_t window_start = current - engine_format_settings().TwoDigitYearCenturyWindow;
  std::int32_t y = yy + window_start / 100 * 100;
  if (y < window_start) y += 100;
  return y;
}

// Reads a date at the scanner's position; false (position unchanged) when
// there is none. Throws EConvertError for numbers that make no date.
bool scan_date(Scanner& sc, std::int64_t& day) {
  const std::size_t start = sc.pos();
  const char16_t sep = engine_format_settings().DateSeparator;
  std::int32_t n[3];
  int digits[3];
  int count = 0;
  sc.skip_blanks();
  if (!sc.number(n[0], digits[0])) {
    sc.set_pos(start);
    return false;
  }
  count = 1;
  while (count < 3) {
    const std::size_t before = sc.pos();
    sc.skip_blanks();
    // Without a separator the position goes back before the blanks, so the time scanner sees them.
    if (!sc.take(sep)) {
      sc.set_pos(before);
      break;
    }
    sc.skip_blanks();
    if (!sc.number(n[count], digits[count])) {
      sc.set_pos(start);
      return false;
    }
    ++count;
  }
  // A single number is not a date; restoring the position lets scan_time read it, as in "12 PM".
  if (count < 2) {
    sc.set_pos(start);
    return false;
  }
  const std::u16string order = date_order(engine_format_settings().ShortDateFormat);
  std::int32_t y = plat::local_now().year, m = 0, d = 0;
  int year_digits = 4;
  // Three numbers are assigned in the short date format's order; only a year written with one or
  // two digits goes through the century window.
  if (count == 3) {
    for (int k = 0; k < 3; ++k) {
      switch (order[static_cast<std::size_t>(k)]) {
        case u'Y':
          y = n[k];
          year_digits = digits[k];
          break;
        case u'M':
          m = n[k];
          break;
        default:
          d = n[k];
          break;
      }
    }
  } else {
    // Day and month in the order the format gives them.
    const bool month_first = order.find(u'M') < order.find(u'D');
    m = month_first ? n[0] : n[1];
    d = month_first ? n[1] : n[0];
  }
  if (year_digits <= 2) y = expand_two_digit_year(y);
  // Zero months or days are rejected here; the day number itself comes from encode_kvt_date.
  if (m < 1 || d < 1) raise_bad_text();
  day = encode_kvt_date(y, static_cast<std::uint32_t>(m), static_cast<std::uint32_t>(d));
  return true;
}

// Reads a time at the scanner's position; false (position unchanged) when
// there is none.
bool scan_time(Scanner& sc, std::int32_t& ms) {
  const FormatSettings& fs = engine_format_settings();
  const std::size_t start = sc.pos();
  sc.skip_blanks();
  std::int32_t h = 0, n = 0, s = 0, z = 0;
  int digits = 0;
  if (!sc.number(h, digits)) {
    sc.set_pos(start);
    return false;
  }
  bool has_minutes = false;
  if (sc.take(fs.TimeSeparator)) {
    if (!sc.number(n, digits)) raise_bad_text();
    has_minutes = true;
    if (sc.take(fs.TimeSeparator)) {
      if (!sc.number(s, digits)) raise_bad_text();
      if (sc.take(fs.DecimalSeparator) || sc.take(u'.')) {
        // The fraction allows up to three digits and is scaled to milliseconds: ".5" gives 500,
        // ".05" gives 50.
        if (!sc.number(z, digits) || digits > 3) raise_bad_text();
        for (; digits < 3; ++digits) z *= 10;
      }
    }
  }
  sc.skip_blanks();
  int half = 0;  // 1 = AM, 2 = PM
  // The configured strings are tried before the two- and one-letter forms, so a longer match is
  // not cut short.
  if (sc.take_nocase(fs.TimeAMString) || sc.take_nocase(u"AM") || sc.take_nocase(u"A")) {
    half = 1;
  } else if (sc.take_nocase(fs.TimePMString) || sc.take_nocase(u"PM") || sc.take_nocase(u"P")) {
    half = 2;
  }
  if (!has_minutes && half == 0) {
    sc.set_pos(start);
    return false;
  }
  if (half != 0) {
    // With a marker the hour must be 1 to 12: 12 AM becomes 0, 12 PM stays 12, and 3 PM becomes
    // 15.
    if (h < 1 || h > 12) raise_bad_text();
    if (h == 12) h = 0;
    if (half == 2) h += 12;
  }
  if (h > 23 || n > 59 || s > 59) raise_bad_text();
  // For example, 13:05:09.250 gives ((13 x 60 + 5) x 60 + 9) x 1000 + 250 = 47109250.
  ms = ((h * 60 + n) * 60 + s) * 1000 + z;
  return true;
}

void expect_end(Scanner& sc) {
  sc.skip_blanks();
  if (!sc.at_end()) raise_bad_text();
}

}  // namespace

// Writes into Out, which needs kFloatCharsSize bytes, and returns the end pointer without a
// terminator. For example, 1e20 comes out as "1e+20" and is rewritten to "1E20", and 1e-05 becomes
// "1E-5".
char* float_chars(long double v, char* Out) {
  const auto put = [Out](std::string_view t) {
    std::memcpy(Out, t.data(), t.size());
    return Out + t.size();
  };
  if (std::isnan(v)) return put("NAN");
  if (std::isinf(v)) return put(v < 0 ? "-INF" : "INF");
  // Negative zero also writes "0".
  if (v == 0) return put("0");
  // printf's %.15g rule: 15 significant digits, trailing zeros removed,
  // scientific below 1E-4 and from 1E15; the exponent is rewritten from
  // "e+020" style to "E20". A value that a double holds exactly takes the
  // (much faster) double conversion; the digits are the same.
  char* const room = Out + kFloatCharsSize;
  const auto d = static_cast<double>(v);
  char* end = static_cast<long double>(d) == v
                  ? std::to_chars(Out, room, d, std::chars_format::general, 15).ptr
                  : std::to_chars(Out, room, v, std::chars_format::general, 15).ptr;
  auto* e = static_cast<char*>(std::memchr(Out, 'e', static_cast<std::size_t>(end - Out)));
  if (e == nullptr) return end;
  const char* p = e + 1;
  *e++ = 'E';
  if (*p++ == '-') *e++ = '-';
  while (p + 1 < end && *p == '0') ++p;
  while (p != end) *e++ = *p++;
  return e;
}

// Same digits as float_chars, with "." replaced by the configured separator.
std::u16string float_text(long double v) {
  char buf[kFloatCharsSize];
  const char* const end = float_chars(v, buf);
  const char16_t sep = engine_format_settings().DecimalSeparator;
  std::u16string out(static_cast<std::size_t>(end - buf), u'\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = buf[i] == '.' ? sep : static_cast<char16_t>(buf[i]);
  }
  return out;
}

std::u16string fixed_float_text(long double v, int Decimals) {
  if (Decimals < 0 || Decimals > 18) raise_range_error();
  // Decimals was limited to 0 to 18 above before the value is formatted with a printf-style fixed
  // format.
  std::u16string s = format_text(u"%.*f", {Decimals, v});
  const char16_t sep = engine_format_settings().DecimalSeparator;
  if (sep != u'.') {
    for (char16_t& c : s) {
      if (c == u'.') c = sep;
    }
  }
  return s;
}

std::u16string currency_text(double v) {
  // Rounds to the nearest ten-thousandth in the current rounding mode.
  const long double scaled = std::nearbyintl(static_cast<long double>(v) * 10000.0L);
  // The negated comparison also rejects NaN.
  if (!(scaled >= -9223372036854775807.0L && scaled <= 9223372036854775807.0L)) {
    raise_range_error();
  }
  const auto units = static_cast<std::int64_t>(scaled);
  // The magnitude is formed in unsigned arithmetic so the negation is defined for every int64.
  const std::uint64_t mag = units < 0 ? 0 - static_cast<std::uint64_t>(units)
                                      : static_cast<std::uint64_t>(units);
  std::u16string out;
  if (units < 0) out.push_back(u'-');
  append_number(out, static_cast<std::int64_t>(mag / 10000), 1);
  std::uint64_t frac = mag % 10000;
  // Trailing fraction zeros are trimmed: 12.0305 gives "0305", and 1.5 has frac 5000, which
  // shrinks to "5" with one digit.
  if (frac != 0) {
    int digits = 4;
    while (frac % 10 == 0) {
      frac /= 10;
      --digits;
    }
    out.push_back(engine_format_settings().DecimalSeparator);
    append_number(out, static_cast<std::int64_t>(frac), digits);
  }
  return out;
}

std::int64_t parse_int64_text(std::string_view Text) { return parse_int64(Text); }
std::int64_t parse_int64_text(std::u16string_view Text) { return parse_int64(Text); }
long double parse_float_text(std::string_view Text) { return parse_float(Text); }
long double parse_float_text(std::u16string_view Text) { return parse_float(Text); }
double parse_currency_text(std::string_view Text) { return parse_currency(Text); }
double parse_currency_text(std::u16string_view Text) { return parse_currency(Text); }

// Rounds to whole milliseconds. Days are truncated toward zero and the sign of the remainder is
// dropped, so -1.25 gives -1 day plus a quarter day of milliseconds. Days are counted from
// kKVTDateDelta.
DayMoment decode_date_time(TDateTime Value) {
  if (!std::isfinite(Value)) throw EInvalidOp();
  const long double total = std::nearbyintl(static_cast<long double>(Value) * kMSecsPerDay);
  // Finite values too large for an int64 millisecond count are rejected.
  if (!(total > -9.2e18L && total < 9.2e18L)) throw EInvalidOp();
  const auto t = static_cast<std::int64_t>(total);
  const std::int64_t days = t / kMSecsPerDay;  // truncated toward zero
  const std::int64_t rest = t % kMSecsPerDay;
  return {days + kKVTDateDelta, static_cast<std::int32_t>(rest < 0 ? -rest : rest)};
}

// The inverse of decode_date_time: for negative offsets the fraction is subtracted, so -1 day plus
// a quarter day gives -1.25 again.
TDateTime encode_date_time(std::int64_t Day, std::int32_t Ms) noexcept {
  const auto days = static_cast<double>(Day - kKVTDateDelta);
  const double frac = static_cast<double>(Ms) / kMSecsPerDay;
  return days >= 0 ? days + frac : days - frac;
}

std::u16string date_text(std::int64_t Day) {
  return render(engine_format_settings().ShortDateFormat, civil_of(Day, 0));
}

std::u16string time_text(std::int32_t Ms) {
  if (Ms < 0 || Ms >= kMSecsPerDay) raise_range_error();
  // The date fields are placeholders of 1, so a format that asks for them still renders.
  const Civil c{1, 1, 1, Ms / 3600000, Ms / 60000 % 60, Ms / 1000 % 60, Ms % 1000};
  return render(engine_format_settings().LongTimeFormat, c);
}

std::u16string date_time_text(TDateTime Value) {
  const DayMoment m = decode_date_time(Value);
  std::u16string s = date_text(m.day);
  // A midnight value shows the date alone.
  if (m.ms != 0) {
    s.push_back(u' ');
    s += time_text(m.ms);
  }
  return s;
}

std::u16string format_date_time_text(std::u16string_view Format, TDateTime Value) {
  const DayMoment m = decode_date_time(Value);
  return render(Format, civil_of(m.day, m.ms));
}

TDateTime parse_date_text(std::u16string_view Text) {
  Scanner sc(Text);
  std::int64_t day = 0;
  // A date is required; trailing blanks are allowed and nothing else.
  if (!scan_date(sc, day)) raise_bad_text();
  expect_end(sc);
  return encode_date_time(day, 0);
}

TDateTime parse_time_text(std::u16string_view Text) {
  Scanner sc(Text);
  std::int32_t ms = 0;
  if (!scan_time(sc, ms)) raise_bad_text();
  expect_end(sc);
  // The result is a fraction of a day with no date part.
  return static_cast<double>(ms) / kMSecsPerDay;
}

TDateTime parse_date_time_text(std::u16string_view Text) {
  Scanner sc(Text);
  // A text with only a time keeps this default, which encode_date_time turns into day offset 0.
  std::int64_t day = kKVTDateDelta;
  std::int32_t ms = 0;
  const bool has_date = scan_date(sc, day);
  // A date may be followed by a time; without a date the text is a time.
  if (!scan_time(sc, ms) && !has_date) raise_bad_text();
  expect_end(sc);
  return encode_date_time(day, ms);
}

}  // namespace kvt

#include "engine/foundation/KVTExcept.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "engine/foundation/code_page.h"

namespace kvt {

// ---------------------------------------------------------------------------
// Formatter
// ---------------------------------------------------------------------------

namespace {

// Floating-point precision is limited to what long double carries.
constexpr int kMaxFloatPrecision = 18;
// Used when a directive gives no precision: "%f" shows 2 decimals, "%e" and "%g" 15 significant
// digits.
constexpr int kDefaultFixedDecimals = 2;
constexpr int kDefaultSignificantDigits = 15;

// The message quotes the whole format string, not only the directive that failed.
[[noreturn]] void raise_format_error(std::u16string_view fmt) {
  throw EConvertError(u"Format '" + std::u16string(fmt) +
                      u"' invalid or incompatible with argument");
}

// Each byte is widened through unsigned char, so no byte turns into a negative value; the callers
// here pass digits, signs and letters only.
void append_ascii(std::u16string& out, std::string_view s) {
  for (const char ch : s) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(ch)));
}

// Only bases 10 and 16 are used, so 32 bytes hold any 64-bit value (at most 20 digits). to_chars
// writes lower-case hex, which is raised here: 255 gives "ff", then "FF".
std::string unsigned_digits(std::uint64_t v, int base) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, base);
  std::string s(buf, r.ptr);
  if (base == 16) {
    for (char& ch : s) {
      if (ch >= 'a' && ch <= 'f') ch = static_cast<char>(ch - 'a' + 'A');
    }
  }
  return s;
}

// Digits of `v` with at least `min_digits` digits (zeros in front), the
// sign before them.
std::string integer_text(bool negative, std::uint64_t magnitude, int base, int min_digits) {
  std::string digits = unsigned_digits(magnitude, base);
  if (min_digits > 0 && digits.size() < static_cast<std::size_t>(min_digits)) {
    // Zeros are inserted before the sign is added, so the sign does not count: magnitude 42,
    // min_digits 5, negative gives "00042", then "-00042".
    digits.insert(0, static_cast<std::size_t>(min_digits) - digits.size(), '0');
  }
  return negative ? "-" + digits : digits;
}

// The value modulo 2^bits, as %u and %x show negative numbers.
std::uint64_t as_unsigned_bits(const FormatArg& a) {
  // Example: an int32 of -1 becomes 0xFFFFFFFFFFFFFFFF, and the 32-bit mask leaves 4294967295. The
  // 64-bit case returns early because shifting a 64-bit 1 by 64 is undefined.
  if (a.kind() == FormatArg::Kind::Unsigned) return a.as_unsigned();
  const auto u = static_cast<std::uint64_t>(a.as_signed());
  if (a.bits() >= 64) return u;
  return u & ((std::uint64_t{1} << a.bits()) - 1);
}

// NaN and the infinities get fixed words before any to_chars call; NaN shows as "NAN" whatever its
// sign.
std::optional<std::string> non_finite_text(long double v) {
  if (std::isnan(v)) return std::string("NAN");
  if (std::isinf(v)) return std::string(v < 0 ? "-INF" : "INF");
  return std::nullopt;
}

std::string fixed_text(long double v, int decimals) {
  if (auto s = non_finite_text(v)) return *s;
  // Large enough for 4933 integer digits of long double plus decimals.
  std::string buf(5000 + static_cast<std::size_t>(decimals), '\0');
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v,
                               std::chars_format::fixed, decimals);
  // Trims the buffer to the characters to_chars wrote.
  buf.resize(static_cast<std::size_t>(r.ptr - buf.data()));
  return buf;
}

// Significant digits of |v| rounded to `digits` digits and the decimal
// exponent of the first one (v = d.ddd * 10^exponent). v must be finite
// and non-zero.
struct Decimal {
  std::string digits;  // no decimal point, exactly `digits` long
  int exponent;
};

Decimal decimal_digits(long double v, int digits) {
  char buf[64];
  // Scientific form with digits-1 decimals rounds to `digits` significant digits: 1234.5 with 3
  // digits gives "1.23e+03", so digits "123" and exponent 3.
  const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v),
                               std::chars_format::scientific, digits - 1);
  const std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  const auto e = s.find('e');
  Decimal d;
  for (const char ch : s.substr(0, e)) {
    if (ch != '.') d.digits.push_back(ch);
  }
  int exponent = 0;
  const auto exp_text = s.substr(e + 1);
  const char* first = exp_text.data();
  // from_chars rejects a leading '+' but accepts '-', so only the plus is skipped.
  if (*first == '+') ++first;
  std::from_chars(first, exp_text.data() + exp_text.size(), exponent);
  d.exponent = exponent;
  return d;
}

// "-d.dddE+ddd": `digits` significant digits, exponent with a sign and at
// least three digits.
std::string scientific_text(long double v, int digits) {
  if (auto s = non_finite_text(v)) return *s;
  // signbit catches -0.0 too, so scientific_text(-0.0, 3) gives "-0.00E+000", while general_text
  // shows plain "0".
  std::string out = std::signbit(v) ? "-" : "";
  if (v == 0) {
    out += "0";
    if (digits > 1) out += "." + std::string(static_cast<std::size_t>(digits - 1), '0');
    return out + "E+000";
  }
  const Decimal d = decimal_digits(v, digits);
  out += d.digits.substr(0, 1);
  if (d.digits.size() > 1) out += "." + d.digits.substr(1);
  out += d.exponent < 0 ? "E-" : "E+";
  std::string e = std::to_string(std::abs(d.exponent));
  // Pads the exponent to three digits: 5 gives "005"; 4932 stays as it is.
  if (e.size() < 3) e.insert(0, 3 - e.size(), '0');
  return out + e;
}

// The shorter general form: `digits` significant digits, trailing zeros
// removed; fixed notation for exponents -4 .. digits-1, otherwise
// "d.dddE[-]n" with no plus sign and no leading exponent zeros.
std::string general_text(long double v, int digits) {
  if (auto s = non_finite_text(v)) return *s;
  if (v == 0) return "0";
  Decimal d = decimal_digits(v, digits);
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  std::string out = v < 0 ? "-" : "";
  const int n = static_cast<int>(d.digits.size());
  // Example: 1234567 with 3 digits gives digits "123" and exponent 6, which is at least 3, so
  // "1.23E6"; 0.00012 has exponent -4 and stays fixed.
  if (d.exponent >= digits || d.exponent < -4) {
    out += d.digits.substr(0, 1);
    if (n > 1) out += "." + d.digits.substr(1);
    out += "E" + std::to_string(d.exponent);
    return out;
  }
  // Exponent -2, digits "5": one zero after "0." gives "0.05". Exponent 2, digits "12": a zero is
  // appended, "120". Exponent 0, digits "125": "1.25".
  if (d.exponent < 0) {
    out += "0." + std::string(static_cast<std::size_t>(-d.exponent - 1), '0') + d.digits;
  } else if (d.exponent + 1 >= n) {
    out += d.digits + std::string(static_cast<std::size_t>(d.exponent + 1 - n), '0');
  } else {
    out += d.digits.substr(0, static_cast<std::size_t>(d.exponent + 1)) + "." +
           d.digits.substr(static_cast<std::size_t>(d.exponent + 1));
  }
  return out;
}

// One instance serves one call: next_ is never reset, and fmt_ and args_ only borrow the caller's
// data.
class Formatter {
 public:
  Formatter(std::u16string_view fmt, std::span<const FormatArg> args) : fmt_(fmt), args_(args) {}

  std::u16string run() {
    std::u16string out;
    out.reserve(fmt_.size() + 16);
    std::size_t i = 0;
    while (i < fmt_.size()) {
      const char16_t c = fmt_[i++];
      if (c != u'%') {
        out.push_back(c);
        continue;
      }
      // "%%" is handled before directive(), so it consumes no argument.
      if (i < fmt_.size() && fmt_[i] == u'%') {
        out.push_back(u'%');
        ++i;
        continue;
      }
      directive(i, out);
    }
    return out;
  }

 private:
  [[noreturn]] void fail() const { raise_format_error(fmt_); }

  // next_ may have been set past the end by an "index:" prefix; that also fails here.
  const FormatArg& next_arg() {
    if (next_ >= args_.size()) fail();
    return args_[next_++];
  }

  // Digits or "*"; nothing when neither is there.
  std::optional<int> number(std::size_t& i) {
    // A "*" takes its own argument before the directive's value does; a negative, oversized or
    // non-integer one fails.
    if (i < fmt_.size() && fmt_[i] == u'*') {
      ++i;
      const FormatArg& a = next_arg();
      if (a.kind() == FormatArg::Kind::Signed) {
        if (a.as_signed() < 0 || a.as_signed() > kMaxNumber) fail();
        return static_cast<int>(a.as_signed());
      }
      if (a.kind() == FormatArg::Kind::Unsigned) {
        if (a.as_unsigned() > static_cast<std::uint64_t>(kMaxNumber)) fail();
        return static_cast<int>(a.as_unsigned());
      }
      fail();
    }
    if (i >= fmt_.size() || fmt_[i] < u'0' || fmt_[i] > u'9') return std::nullopt;
    int v = 0;
    while (i < fmt_.size() && fmt_[i] >= u'0' && fmt_[i] <= u'9') {
      v = v * 10 + (fmt_[i] - u'0');
      // Checking after each digit keeps v at most 65536 before the next multiply, so 65536*10+9
      // still fits an int.
      if (v > kMaxNumber) fail();
      ++i;
    }
    return v;
  }

  void directive(std::size_t& i, std::u16string& out) {
    // [index:]
    {
      // Works on a copy j: when no ':' follows, i stays put and the same digits are read again as
      // the width, so "%3d" has width 3 while "%1:s" selects argument 1.
      std::size_t j = i;
      if (j < fmt_.size() && fmt_[j] >= u'0' && fmt_[j] <= u'9') {
        int index = 0;
        while (j < fmt_.size() && fmt_[j] >= u'0' && fmt_[j] <= u'9') {
          index = index * 10 + (fmt_[j] - u'0');
          if (index > kMaxNumber) fail();
          ++j;
        }
        if (j < fmt_.size() && fmt_[j] == u':') {
          // The index is 0-based into args and moves the cursor: "%1:s %s" uses arguments 1 and
          // then 2.
          next_ = static_cast<std::size_t>(index);
          i = j + 1;
        }
      }
    }
    bool left = false;
    if (i < fmt_.size() && fmt_[i] == u'-') {
      left = true;
      ++i;
    }
    const std::optional<int> width = number(i);
    std::optional<int> precision;
    if (i < fmt_.size() && fmt_[i] == u'.') {
      ++i;
      precision = number(i);
      // A bare "." means precision 0, so "%.s" shows empty text.
      if (!precision) precision = 0;
    }
    if (i >= fmt_.size()) fail();
    char16_t type = fmt_[i++];
    // Type letters ignore case: "%X" is "%x" and still prints upper-case hex.
    if (type >= u'A' && type <= u'Z') type = static_cast<char16_t>(type - u'A' + u'a');

    std::u16string field;
    const FormatArg& a = next_arg();
    using K = FormatArg::Kind;
    switch (type) {
      case u'd': {
        if (a.kind() == K::Signed) {
          const std::int64_t v = a.as_signed();
          // Subtracting in unsigned arithmetic gives INT64_MIN the magnitude 9223372036854775808
          // without signed overflow.
          const std::uint64_t mag =
              v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
          append_ascii(field, integer_text(v < 0, mag, 10, precision.value_or(0)));
        } else if (a.kind() == K::Unsigned) {
          append_ascii(field, integer_text(false, a.as_unsigned(), 10, precision.value_or(0)));
        } else {
          fail();
        }
        break;
      }
      case u'u':
      case u'x': {
        if (a.kind() != K::Signed && a.kind() != K::Unsigned) fail();
        append_ascii(field, integer_text(false, as_unsigned_bits(a), type == u'x' ? 16 : 10,
                                         precision.value_or(0)));
        break;
      }
      case u's': {
        if (a.kind() == K::Text16) {
          field = a.as_text16();
        } else if (a.kind() == K::Text8) {
          field = engine_code_page().decode(a.as_text8());
        } else {
          fail();
        }
        // Precision counts UTF-16 code units, not characters.
        if (precision && field.size() > static_cast<std::size_t>(*precision)) {
          field.resize(static_cast<std::size_t>(*precision));
        }
        break;
      }
      case u'f':
      case u'e':
      case u'g': {
        if (a.kind() != K::Float) fail();
        const long double v = a.as_float();
        if (type == u'f') {
          // Fixed decimals are capped at 18, so "%.30f" shows 18; e and g clamp to 1..18, so
          // "%.0e" shows one digit.
          append_ascii(field, fixed_text(v, std::min(precision.value_or(kDefaultFixedDecimals),
                                                     kMaxFloatPrecision)));
        } else {
          int digits = precision.value_or(kDefaultSignificantDigits);
          digits = std::clamp(digits, 1, kMaxFloatPrecision);
          append_ascii(field, type == u'e' ? scientific_text(v, digits) : general_text(v, digits));
        }
        break;
      }
      case u'p': {
        if (a.kind() != K::Pointer) fail();
        // Zero-padded to twice the pointer size in hex digits, 16 where pointers have 8 bytes.
        append_ascii(field, integer_text(false, reinterpret_cast<std::uintptr_t>(a.as_pointer()),
                                         16, static_cast<int>(sizeof(void*) * 2)));
        break;
      }
      default:
        fail();
    }
    // Width is only a minimum and pads with spaces, after the text when the '-' flag was given; a
    // longer field is never cut.
    if (width && field.size() < static_cast<std::size_t>(*width)) {
      const std::size_t pad = static_cast<std::size_t>(*width) - field.size();
      if (left) {
        field.append(pad, u' ');
      } else {
        field.insert(0, pad, u' ');
      }
    }
    out += field;
  }

  // Bounds widths, precisions and indexes so a hostile format cannot ask
  // for gigabytes of padding.
  static constexpr int kMaxNumber = 1 << 16;

  std::u16string_view fmt_;
  std::span<const FormatArg> args_;
  std::size_t next_ = 0;
};

}  // namespace

std::u16string format_text(std::u16string_view fmt, std::span<const FormatArg> args) {
  return Formatter(fmt, args).run();
}

// ---------------------------------------------------------------------------
// Exceptions
// ---------------------------------------------------------------------------

Exception::Exception(std::u16string message)
    : message_(std::move(message)), what_(utf16_to_utf8(message_)) {}

namespace {

// The code is widened to 64 bits before negation, so INT32_MIN negates without overflow. At least
// five digits: 301 gives " - Native error: 00301", -7 gives "-00007".
void append_native_code(std::u16string& text, std::int32_t code) {
  text += u" - Native error: ";
  const std::int64_t v = code;
  const std::uint64_t mag =
      v < 0 ? static_cast<std::uint64_t>(-v) : static_cast<std::uint64_t>(v);
  append_ascii(text, integer_text(v < 0, mag, 10, 5));
}

}  // namespace

std::u16string kvt_error_message(std::int32_t code, std::u16string_view text) {
  std::u16string msg(text);
  append_native_code(msg, code);
  return msg;
}

std::u16string kvt_error_message(std::int32_t code, std::u16string_view fmt,
                                 std::span<const FormatArg> args) {
  std::u16string msg;
  try {
    msg = format_text(fmt, args);
  } catch (const Exception&) {
    msg = std::u16string(fmt) + u" Arguments are invalid!";
  }
  append_native_code(msg, code);
  return msg;
}

EKVTException::EKVTException(std::int32_t NativeErrorCode, std::u16string_view ErrorMsg)
    : Exception(kvt_error_message(NativeErrorCode, ErrorMsg)), FNativeError(NativeErrorCode) {}

// The list stays alive until the delegated constructor has formatted the message, so the span over
// it never dangles during formatting.
EKVTException::EKVTException(std::int32_t NativeErrorCode, std::u16string_view ErrorMsgFmt,
                             std::initializer_list<FormatArg> Args)
    : EKVTException(NativeErrorCode, ErrorMsgFmt,
                    std::span<const FormatArg>(Args.begin(), Args.size())) {}

EKVTException::EKVTException(std::int32_t NativeErrorCode, std::u16string_view ErrorMsgFmt,
                             std::span<const FormatArg> Args)
    : Exception(kvt_error_message(NativeErrorCode, ErrorMsgFmt, Args)),
      FNativeError(NativeErrorCode) {}

void RaiseKVTError(std::int32_t code, std::u16string_view text) {
  throw EKVTException(code, text);
}

void RaiseKVTError(std::int32_t code, std::u16string_view fmt,
                   std::initializer_list<FormatArg> args) {
  throw EKVTException(code, fmt, args);
}

void RaiseNilPointer(std::int32_t code) { throw EKVTException(code, u"Nil pointer occured"); }

void RaisePointerIsNil(std::int32_t code) { throw EKVTException(code, u"Pointer is nil"); }

void RaiseNotSupportedYet(std::int32_t code) {
  throw EKVTException(code, u"Error - operation is not supported");
}

}  // namespace kvt

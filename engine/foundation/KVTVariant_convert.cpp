// TKVTVariant: conversions between the base types, the common type of two
// operands, Cast and the type setter.
#include "engine/foundation/KVTVariant.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTVariant_internal.h"
#include "engine/foundation/checked.h"
#include "engine/foundation/code_page.h"
#include "engine/foundation/date_time.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/format_settings.h"
#include "engine/foundation/value_text.h"

namespace kvt {

namespace detail {

namespace {

// x87 extended layout: 64-bit mantissa with an explicit integer bit, then
// 15 exponent bits and the sign.
constexpr std::size_t kExtendedSize = 10;
// Extended values are loaded and stored by copying exactly kExtendedSize bytes between the
// engine's buffers and a long double. That is only correct when long double has the x87 layout
// with its 64-bit mantissa, so any other layout stops the build here.
static_assert(std::numeric_limits<long double>::digits == 64,
              "long double must be the x87 80-bit format");

// Where a conversion from a text reads its characters.
struct TextSource {
  // When wide is true only utf16 is read, otherwise only ansi; every caller here leaves the unused
  // view empty.
  bool wide;
  std::string_view ansi;
  std::u16string_view utf16;
};

// Integer target: the value range-checked into it.
void store_integer(std::int64_t v, TKVTBaseFieldType dt, void* dst) {
  // Each narrow call raises when v lies outside the target's range, e.g. 300 into bftUnsignedInt8
  // or -1 into any unsigned type; Int64 takes v as it is. A non-integer dt stores nothing, so
  // callers test is_integer_type first.
  switch (dt) {
    case bftSignedInt8: store(dst, narrow<std::int8_t>(v)); break;
    case bftSignedInt16: store(dst, narrow<std::int16_t>(v)); break;
    case bftSignedInt32: store(dst, narrow<std::int32_t>(v)); break;
    case bftSignedInt64: store(dst, v); break;
    case bftUnsignedInt8: store(dst, narrow<std::uint8_t>(v)); break;
    case bftUnsignedInt16: store(dst, narrow<std::uint16_t>(v)); break;
    case bftUnsignedInt32: store(dst, narrow<std::uint32_t>(v)); break;
    default: break;
  }
}

// A floating-point value stored into a floating-point target: rounded to
// its precision; a finite value that overflows it is an error.
void store_float(long double v, TKVTBaseFieldType dt, void* dst) {
  switch (dt) {
    case bftSingle: {
      // Only a finite source that becomes infinite raises. An infinite or NaN source is stored as
      // it is.
      const auto f = static_cast<float>(v);
      if (std::isinf(f) && std::isfinite(v)) throw EOverflow();
      store(dst, f);
      break;
    }
    case bftDouble:
    // Currency shares the double layout here: its 8 bytes are a plain double.
    case bftCurrency: {
      const auto d = static_cast<double>(v);
      if (std::isinf(d) && std::isfinite(v)) throw EOverflow();
      store(dst, d);
      break;
    }
    // Extended keeps the full long double, so no range check is needed.
    case bftExtended: store_extended(dst, v); break;
    default: break;
  }
}

// Both tests rely on the enum order. The seven integer types run consecutively from bftSignedInt8
// to bftUnsignedInt32, and the three floating-point types from bftSingle to bftExtended.
// bftCurrency lies outside both ranges and is tested on its own everywhere.
bool is_integer_type(TKVTBaseFieldType t) noexcept { return t >= bftSignedInt8 && t <= bftUnsignedInt32; }
bool is_float_type(TKVTBaseFieldType t) noexcept { return t >= bftSingle && t <= bftExtended; }
// Logical values are 16-bit: true is all bits set (-1) and false is 0. Every reader here treats
// any non-zero value as true.
std::int16_t logical_bytes(bool b) noexcept { return b ? std::int16_t{-1} : std::int16_t{0}; }

// Turns a millisecond count into a time of day. The count is rounded or truncated to a whole
// number, then reduced modulo one day, so one day plus 5.6 ms gives 6 when rounding and 5 when
// truncating. The C++ remainder keeps the sign, so a negative count stays negative. trunc_to
// raises when the whole value does not fit Int64.
std::int32_t round_to_int32_mod_day(long double v, bool round) {
  const long double whole = round ? std::nearbyintl(v) : std::truncl(v);
  const auto ms = trunc_to<std::int64_t>(whole);
  return static_cast<std::int32_t>(ms % kMSecsPerDay);
}

// Integer targets are range-checked. Floating-point and currency targets take the value at their
// own precision. Dates and times take the raw day number or millisecond count, which must fit
// Int32. A date-time takes it as a day with no time part, and logical is true for any non-zero
// value. Other targets raise the unsupported-cast error.
void from_integer(std::int64_t v, TKVTBaseFieldType st, TKVTBaseFieldType dt, void* dst) {
  if (is_integer_type(dt)) return store_integer(v, dt, dst);
  if (is_float_type(dt) || dt == bftCurrency) return store_float(static_cast<long double>(v), dt, dst);
  switch (dt) {
    case bftDate:
    case bftTime: store(dst, narrow<std::int32_t>(v)); return;
    case bftDateTime: store(dst, TKVTDateTime{narrow<std::int32_t>(v), kKVTNoTime}); return;
    case bftLogical: store(dst, logical_bytes(v != 0)); return;
    default:
      raise_cast_error(kErrCastUnsupported, st, dt);
  }
}

void from_float(long double v, TKVTBaseFieldType st, TKVTBaseFieldType dt, void* dst) {
  // The fraction is dropped toward zero before any range check, so 3.9 gives 3 and -3.9 gives -3.
  // trunc_to raises outside Int64, and store_integer then checks the narrower ranges; Int64 is
  // stored directly to skip that second check.
  if (is_integer_type(dt)) {
    if (dt == bftSignedInt64) return store(dst, trunc_to<std::int64_t>(v));
    return store_integer(trunc_to<std::int64_t>(v), dt, dst);
  }
  if (is_float_type(dt) || dt == bftCurrency) return store_float(v, dt, dst);
  // NaN counts as false, so only a real non-zero number is true.
  if (dt == bftLogical) return store(dst, logical_bytes(!std::isnan(v) && v != 0));
  // Currency sources stop here: they never become dates, times or date-times.
  if (st == bftCurrency) raise_cast_error(kErrCastUnsupported, st, dt);
  // Double sources round to the millisecond, single and extended truncate.
  const bool round = st == bftDouble;
  switch (dt) {
    // The date is the day part truncated toward zero, e.g. 45000.75 gives day 45000.
    case bftDate: store(dst, trunc_to<std::int32_t>(v)); return;
    case bftTime: store(dst, round_to_int32_mod_day(v, round)); return;
    case bftDateTime: {
      // The fraction of a day becomes milliseconds, so 45000.5 gives day 45000 and half a day's
      // milliseconds. Truncation goes toward zero, so for a negative value both parts come out
      // negative.
      const std::int32_t date = trunc_to<std::int32_t>(v);
      const long double frac_ms = (v - std::truncl(v)) * kMSecsPerDay;
      const std::int32_t time = trunc_to<std::int32_t>(round ? std::nearbyintl(frac_ms) : frac_ms);
      store(dst, TKVTDateTime{date, time});
      return;
    }
    default:
      raise_cast_error(kErrCastUnsupported, st, dt);
  }
}

void from_date_time(TKVTDateTime v, TKVTBaseFieldType st, TKVTBaseFieldType dt, void* dst) {
  // The number a date or time stands for: the day number, the
  // milliseconds, or the date-time's day plus its fraction of a day.
  if (is_integer_type(dt)) {
    // An integer target gets a time's millisecond count, or the day number of a date or date-time;
    // a date-time's time part is dropped.
    const std::int32_t n = st == bftTime ? v.Time : v.Date;
    return store_integer(n, dt, dst);
  }
  if (is_float_type(dt) || dt == bftCurrency) {
    long double n;
    if (st == bftDate) {
      n = v.Date;
    } else if (st == bftTime) {
      n = v.Time;
    } else {
      // A null date counts as day 0, so a date-time holding only a time gives just its fraction. A
      // missing time adds nothing, so day 45000 with no time gives 45000.0.
      n = v.Date == kKVTNullDate ? 0.0L : static_cast<long double>(v.Date);
      if (v.Time != kKVTNoTime) n += static_cast<long double>(v.Time) / kMSecsPerDay;
    }
    return store_float(n, dt, dst);
  }
  switch (dt) {
    case bftDate:
      store(dst, st == bftTime ? v.Time : v.Date);
      return;
    case bftTime:
      store(dst, st == bftDate ? v.Date % kMSecsPerDay : v.Time);
      return;
    case bftDateTime:
      // A date-time target takes both parts unchanged. A date source arrives with kKVTNoTime and a
      // time source with kKVTNullDate, as load_date_time_parts builds them.
      store(dst, v);
      return;
    // A value is true unless it is null: a date that is not kKVTNullDate, a time that is not
    // kKVTNoTime, or a date-time with at least one part set.
    case bftLogical: {
      bool b;
      if (st == bftDate) b = v.Date != kKVTNullDate;
      else if (st == bftTime) b = v.Time != kKVTNoTime;
      else b = !(v.Date == kKVTNullDate && v.Time == kKVTNoTime);
      store(dst, logical_bytes(b));
      return;
    }
    default:
      raise_cast_error(kErrCastUnsupported, st, dt);
  }
}

// Accepts exactly "1" or the four letters TRUE in any case; anything else, including "0", "yes",
// an empty text or " true", is false. For 8-bit text each character is masked to its byte, so a
// negative char cannot match a letter. Only ASCII a to z are folded.
template <typename CharT>
bool text_is_true(std::basic_string_view<CharT> s) noexcept {
  if (s.size() == 1) return s[0] == CharT('1');
  if (s.size() != 4) return false;
  const char* word = "TRUE";
  for (std::size_t i = 0; i < 4; ++i) {
    auto c = static_cast<std::uint32_t>(s[i]);
    if constexpr (sizeof(CharT) == 1) c &= 0xFF;
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    if (c != static_cast<std::uint32_t>(word[i])) return false;
  }
  return true;
}

// The date and time parsers take UTF-16, so ANSI text is decoded with the engine's code page
// first; wide text is copied as it is.
std::u16string widened(const TextSource& t) {
  return t.wide ? std::u16string(t.utf16) : engine_code_page().decode(t.ansi);
}

void from_text(const TextSource& t, TKVTBaseFieldType st, TKVTBaseFieldType dt, void* dst) {
  // Integer, floating-point and currency texts are parsed in the source's own width with no
  // decoding. Integer results go through the same range checks as numeric sources, so "300" into
  // an 8-bit unsigned target raises.
  auto parse_int = [&] { return t.wide ? parse_int64_text(t.utf16) : parse_int64_text(t.ansi); };
  if (is_integer_type(dt)) return store_integer(parse_int(), dt, dst);
  switch (dt) {
    case bftSingle:
    case bftDouble:
    case bftExtended:
      return store_float(t.wide ? parse_float_text(t.utf16) : parse_float_text(t.ansi), dt, dst);
    case bftCurrency:
      store(dst, t.wide ? parse_currency_text(t.utf16) : parse_currency_text(t.ansi));
      return;
    case bftDate:
      // The parsed values are turned into the engine's day and millisecond fields by the
      // DateTimeToKVT helpers.
      store(dst, DateTimeToKVTDate(parse_date_text(widened(t))));
      return;
    case bftTime:
      store(dst, DateTimeToKVTTime(parse_time_text(widened(t))));
      return;
    case bftDateTime:
      store(dst, DateTimeToKVTDateTime(parse_date_time_text(widened(t))));
      return;
    case bftLogical:
      store(dst, logical_bytes(t.wide ? text_is_true(t.utf16) : text_is_true(t.ansi)));
      return;
    default:
      raise_cast_error(kErrCastUnsupported, st, dt);
  }
}

// A zero size marks a variable-length type, which ConvertValue sends down the text path instead.
bool is_fixed(TKVTBaseFieldType t) noexcept { return fixed_size(t) != 0; }

// Builds a full date-time from any of the three date types so that one converter handles all of
// them. A date gets kKVTNoTime, a time gets kKVTNullDate, and a date-time is read whole.
TKVTDateTime load_date_time_parts(TKVTBaseFieldType st, const std::byte* p) noexcept {
  if (st == bftDate) return {load<std::int32_t>(p), kKVTNoTime};
  if (st == bftTime) return {kKVTNullDate, load<std::int32_t>(p)};
  return load<TKVTDateTime>(p);
}

}  // namespace

// Widens the source's integer to Int64: signed types sign-extend and unsigned types zero-extend,
// so UInt32 4294967295 stays positive. Non-integer types read as 0.
std::int64_t load_integer(TKVTBaseFieldType st, const std::byte* p) noexcept {
  switch (st) {
    case bftSignedInt8: return load<std::int8_t>(p);
    case bftSignedInt16: return load<std::int16_t>(p);
    case bftSignedInt32: return load<std::int32_t>(p);
    case bftSignedInt64: return load<std::int64_t>(p);
    case bftUnsignedInt8: return load<std::uint8_t>(p);
    case bftUnsignedInt16: return load<std::uint16_t>(p);
    case bftUnsignedInt32: return load<std::uint32_t>(p);
    default: return 0;
  }
}

// Currency is read as its 8-byte double. Every type not listed, not only bftExtended, is read as a
// 10-byte Extended, so callers pass only floating-point or currency types.
long double load_float(TKVTBaseFieldType st, const std::byte* p) noexcept {
  switch (st) {
    case bftSingle: return load<float>(p);
    case bftDouble:
    case bftCurrency: return load<double>(p);
    default: return load_extended(p);
  }
}

long double load_extended(const void* p) noexcept {
  // Zero-initialising v matters because only 10 bytes are copied; the rest of the long double
  // object is padding and stays zero.
  long double v = 0.0L;
  std::memcpy(&v, p, kExtendedSize);
  std::uint64_t mantissa;
  std::uint16_t sign_exp;
  std::memcpy(&mantissa, p, 8);
  std::memcpy(&sign_exp, static_cast<const std::byte*>(p) + 8, 2);
  // A non-zero exponent needs the explicit integer bit; without it the
  // pattern is an unnormal, which the FPU treats as invalid.
  if ((sign_exp & 0x7FFF) != 0 && (mantissa >> 63) == 0) {
    return std::numeric_limits<long double>::quiet_NaN();
  }
  return v;
}

// Writes exactly kExtendedSize bytes, so the target needs only that much room, not sizeof(long
// double).
void store_extended(void* p, long double v) noexcept { std::memcpy(p, &v, kExtendedSize); }

// The view stops at the first zero byte or after n bytes, whichever comes first, so terminated and
// unterminated buffers both work. A null pointer or an n of 0 or less gives an empty view.
std::string_view ansi_view(const std::byte* p, std::int32_t n) noexcept {
  if (p == nullptr || n <= 0) return {};
  const auto* c = reinterpret_cast<const char*>(p);
  const void* z = std::memchr(c, 0, static_cast<std::size_t>(n));
  return {c, z ? static_cast<std::size_t>(static_cast<const char*>(z) - c) : static_cast<std::size_t>(n)};
}

// n is a byte count, and an odd last byte is ignored: n of 7 gives at most 3 units. The length
// stops at the first zero unit. An aligned buffer is viewed in place; otherwise the units are
// copied into scratch. The returned view then points into scratch, which must outlive it and stay
// unchanged while the view is used.
std::u16string_view wide_view(const std::byte* p, std::int32_t n, std::u16string& scratch) {
  if (p == nullptr || n < 2) return {};
  const std::size_t units = static_cast<std::size_t>(n) / 2;
  std::size_t len = 0;
  while (len < units && (p[2 * len] != std::byte{0} || p[2 * len + 1] != std::byte{0})) ++len;
  if (reinterpret_cast<std::uintptr_t>(p) % alignof(char16_t) == 0) {
    return {reinterpret_cast<const char16_t*>(p), len};
  }
  scratch.resize(len);
  std::memcpy(scratch.data(), p, len * 2);
  return scratch;
}

// The message names both types; the code tells which failure it was, an unsupported pair or an
// unreadable source.
[[noreturn]] void raise_cast_error(std::int32_t code, TKVTBaseFieldType st, TKVTBaseFieldType dt) {
  RaiseKVTError(code, u"Cannot cast from '%s' to '%s'",
                {GetBaseFieldTypeName(st), GetBaseFieldTypeName(dt)});
}

// Converts into a fixed-size target at dst, which must hold at least fixed_size(dt) bytes.
// Dispatch is on the source's kind: integer, floating-point or currency, date types, logical, or
// text. Each hands the loaded value to its from_ helper.
void convert_fixed(TKVTBaseFieldType st, const std::byte* src, std::int32_t n,
                   TKVTBaseFieldType dt, void* dst) {
  // Text and BLOB targets go through convert_to_text instead.
  if (!is_fixed(dt)) raise_cast_error(kErrCastUnsupported, st, dt);
  // A fixed-size source shorter than its type cannot be read.
  if (is_fixed(st) && n < fixed_size(st)) raise_cast_error(kErrCastSourceTooShort, st, dt);
  try {
    if (is_integer_type(st)) return from_integer(load_integer(st, src), st, dt, dst);
    if (is_float_type(st) || st == bftCurrency) {
      if (st == dt) {
        // An identical type is copied byte for byte, so NaN payloads and exact Extended bits
        // survive without a round trip through long double.
        std::memcpy(dst, src, static_cast<std::size_t>(fixed_size(st)));
        return;
      }
      // Currency into double copies the 8 bytes.
      if (st == bftCurrency && dt == bftDouble) {
        std::memcpy(dst, src, 8);
        return;
      }
      return from_float(load_float(st, src), st, dt, dst);
    }
    switch (st) {
      case bftDate:
      case bftTime:
      case bftDateTime:
        return from_date_time(load_date_time_parts(st, src), st, dt, dst);
      case bftLogical: {
        const bool b = load<std::int16_t>(src) != 0;
        // Logical to logical keeps the stored 16-bit value rather than normalising it to -1.
        // Integer and floating-point targets get 1 or 0; every other target raises.
        if (dt == bftLogical) return store(dst, load<std::int16_t>(src));
        if (is_integer_type(dt)) return store_integer(b ? 1 : 0, dt, dst);
        if (is_float_type(dt)) return store_float(b ? 1.0L : 0.0L, dt, dst);
        raise_cast_error(kErrCastUnsupported, st, dt);
      }
      case bftChar:
      case bftVarchar:
      case bftBlob:
      case bftClob:
        // BLOB bytes are read as ANSI text up to their first zero byte.
        return from_text({false, ansi_view(src, n), {}}, st, dt, dst);
      case bftWideChar:
      case bftWideVarchar:
      case bftWideClob: {
        // scratch lives until from_text returns, which covers every use of the view wide_view
        // returns.
        std::u16string scratch;
        return from_text({true, {}, wide_view(src, n, scratch)}, st, dt, dst);
      }
      default:
        raise_cast_error(kErrCastUnsupported, st, dt);
    }
  } catch (const EKVTException&) {
    throw;
  } catch (const Exception&) {
    raise_cast_error(kErrCastSourceTooShort, st, dt);
  }
}

// float_chars writes the number with '.'. A different separator, which the caller has checked is
// ASCII, replaces it byte for byte, so 1.5 with ',' becomes 1,5. Returns one past the last
// character written.
char* ansi_float_chars(long double v, char16_t sep, char* Out) noexcept {
  char* const end = float_chars(v, Out);
  if (sep != u'.') std::replace(Out, end, '.', static_cast<char>(sep));
  return end;
}

// Builds the text form of a value for a text or BLOB target. The text is first produced as ANSI or
// UTF-16 depending on the source, then converted to the width the target holds. out is cleared
// first, so its earlier contents never leak into the result.
void convert_to_text(TKVTBaseFieldType st, const std::byte* src, std::int32_t n,
                     TKVTBaseFieldType dt, TextForm& out) {
  if (!is_text(dt) && dt != bftBlob) raise_cast_error(kErrCastUnsupported, st, dt);
  if (is_fixed(st) && n < fixed_size(st)) raise_cast_error(kErrCastSourceTooShort, st, dt);
  out.wide = false;
  out.ansi.clear();
  out.utf16.clear();
  bool from_text_source = false;
  try {
    if (is_integer_type(st)) {
      char buf[24];
      // 24 bytes hold any Int64 in decimal; the longest form, the minimum, has 20 characters
      // including its sign.
      const auto r = std::to_chars(buf, buf + sizeof buf, load_integer(st, src));
      out.ansi.assign(buf, r.ptr);
    } else if (is_float_type(st)) {
      // An ASCII decimal separator gives an ASCII text, which an 8-bit
      // target takes as it is; the other targets take the UTF-16 form.
      const char16_t sep = engine_format_settings().DecimalSeparator;
      if (is_ansi_text(dt) && sep < 0x80) {
        char buf[kFloatCharsSize];
        out.ansi.assign(buf, ansi_float_chars(load_float(st, src), sep, buf));
      } else {
        out.wide = true;
        out.utf16 = float_text(load_float(st, src));
      }
    } else if (st == bftCurrency) {
      out.wide = true;
      // Currency text comes from currency_text as UTF-16 even for an ANSI target; the width step
      // at the end narrows it.
      out.utf16 = currency_text(load<double>(src));
    } else if (st == bftDate || st == bftTime || st == bftDateTime) {
      const TKVTDateTime v = load_date_time_parts(st, src);
      out.wide = true;
      if (st == bftDate) {
        // A null date, null time or fully null date-time leaves the text empty, and the checks
        // below then raise whatever the target.
        if (v.Date != kKVTNullDate) out.utf16 = date_text(v.Date);
      } else if (st == bftTime) {
        if (v.Time != kKVTNoTime) out.utf16 = time_text(decode_date_time(KVTTimeToDateTime(v.Time)).ms);
      } else if (!(v.Date == kKVTNullDate && v.Time == kKVTNoTime)) {
        out.utf16 = date_time_text(KVTDateTimeToDateTime(v));
      }
    } else if (st == bftLogical) {
      // Logical text is "True" or "False", which text_is_true reads back as true and false because
      // it ignores case.
      out.ansi = load<std::int16_t>(src) != 0 ? "True" : "False";
    } else if (is_ansi_text(st) || st == bftBlob) {
      from_text_source = true;
      // Text and BLOB sources keep their bytes up to the first zero; they are the only sources
      // that may go into BLOB targets.
      out.ansi.assign(ansi_view(src, n));
    } else if (is_wide_text(st)) {
      from_text_source = true;
      out.wide = true;
      std::u16string scratch;
      out.utf16.assign(wide_view(src, n, scratch));
    } else {
      raise_cast_error(kErrCastUnsupported, st, dt);
    }
  } catch (const EKVTException&) {
    throw;
  } catch (const Exception&) {
    raise_cast_error(kErrCastSourceTooShort, st, dt);
  }
  // Numbers, dates and Booleans do not go into BLOB types.
  if (!from_text_source && IsBlobBaseFieldType(dt)) raise_cast_error(kErrCastUnsupported, st, dt);
  const bool empty = out.wide ? out.utf16.empty() : out.ansi.empty();
  // An empty text into any non-BLOB target raises here, e.g. an empty VARCHAR converted to
  // WIDEVARCHAR.
  if (empty && !IsBlobBaseFieldType(dt)) raise_cast_error(kErrCastUnsupported, st, dt);
  // The text in the width the target holds: a BLOB keeps the source's.
  // A CLOB holds ANSI bytes in the engine's code page and a WIDECLOB UTF-16,
  // like CHAR/VARCHAR and their wide forms, so text going into a CLOB is
  // encoded to the code page here and never stored as UTF-16: a CLOB holding
  // UTF-16 bytes would read back as wrong ANSI text.
  if (dt == bftBlob) return;
  // ANSI text bound for a wide target is decoded with the engine's code page.
  if (is_wide_text(dt) && !out.wide) {
    out.utf16 = engine_code_page().decode(out.ansi);
    out.wide = true;
  } else if (is_ansi_text(dt) && out.wide) {
    // Numbers and dates are mostly ASCII, which the code page keeps as it
    // is: narrowed directly.
    bool ascii = true;
    // One pass chooses the path: any unit at or above 0x80, such as a non-ASCII decimal separator,
    // sends the whole text through the code page encoder.
    for (const char16_t c : out.utf16) ascii = ascii && c < 0x80;
    if (ascii) {
      out.ansi.resize(out.utf16.size());
      for (std::size_t i = 0; i < out.utf16.size(); ++i) {
        out.ansi[i] = static_cast<char>(out.utf16[i]);
      }
    } else {
      out.ansi = engine_code_page().encode(out.utf16);
    }
    out.wide = false;
  }
}

}  // namespace detail

using namespace detail;

namespace {

// The common-type table, symmetric: rows and columns in the order of
// TKVTBaseFieldType.
constexpr TKVTBaseFieldType Un = bftUnknown, Ch = bftChar, WC = bftWideChar, Vc = bftVarchar,
                            WV = bftWideVarchar, I1 = bftSignedInt8, I2 = bftSignedInt16,
                            I4 = bftSignedInt32, I8 = bftSignedInt64, U1 = bftUnsignedInt8,
                            U2 = bftUnsignedInt16, U4 = bftUnsignedInt32, Sg = bftSingle,
                            Db = bftDouble, Ex = bftExtended, Da = bftDate, Ti = bftTime,
                            DT = bftDateTime, Cl = bftClob, WL = bftWideClob, Lg = bftLogical,
                            Cu = bftCurrency;
// Gives, for each pair of base types, the type both operands are converted to before they are
// combined; bftUnknown marks pairs with no common type. Mixed signedness widens to a signed type
// holding both ranges: U1 with I1 gives I2, U4 with I4 gives I8. Integers with floats give the
// float, numbers with currency give currency, and text with a date type gives the date type. Date
// with time gives date-time, and ANSI with wide text gives the wide form.
constexpr TKVTBaseFieldType kCommonType[kBaseFieldTypeCount][kBaseFieldTypeCount] = {
    //    Un  Ch  WC  Vc  WV  I1  I2  I4  I8  U1  U2  U4  Sg  Db  Ex  Da  Ti  DT  Bl  Cl  WL  Lg  Cu  By  VB  BF
    /* Un */ {Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un},
    /* Ch */ {Un, Ch, WC, Vc, WV, Ch, Ch, Ch, Ch, Ch, Ch, Ch, Ch, Ch, Ch, Da, Ti, DT, Un, Ch, WC, Ch, Ch, Un, Un, Un},
    /* WC */ {Un, WC, WC, WC, WV, WC, WC, WC, WC, WC, WC, WC, WC, WC, WC, Da, Ti, DT, Un, WC, WC, WC, WC, Un, Un, Un},
    /* Vc */ {Un, Vc, WC, Vc, WV, Vc, Vc, Vc, Vc, Vc, Vc, Vc, Vc, Vc, Vc, Da, Ti, DT, Un, Vc, WV, Vc, Vc, Un, Un, Un},
    /* WV */ {Un, WV, WV, WV, WV, WV, WV, WV, WV, WV, WV, WV, WV, WV, WV, Da, Ti, DT, Un, WV, WV, WV, WV, Un, Un, Un},
    /* I1 */ {Un, Ch, WC, Vc, WV, I1, I2, I4, I8, I2, I4, I8, Sg, Db, Ex, Da, Ti, DT, Un, Un, Un, I1, Cu, Un, Un, Un},
    /* I2 */ {Un, Ch, WC, Vc, WV, I2, I2, I4, I8, I2, I4, I8, Sg, Db, Ex, Da, Ti, DT, Un, Un, Un, I2, Cu, Un, Un, Un},
    /* I4 */ {Un, Ch, WC, Vc, WV, I4, I4, I4, I8, I4, I4, I8, Sg, Db, Ex, Da, Ti, DT, Un, Un, Un, I4, Cu, Un, Un, Un},
    /* I8 */ {Un, Ch, WC, Vc, WV, I8, I8, I8, I8, I8, I8, I8, Sg, Db, Ex, Da, Ti, DT, Un, Un, Un, I8, Cu, Un, Un, Un},
    /* U1 */ {Un, Ch, WC, Vc, WV, I2, I2, I4, I8, U1, U2, U4, Sg, Db, Ex, Da, Ti, DT, Un, Un, Un, U1, Cu, Un, Un, Un},
    /* U2 */ {Un, Ch, WC, Vc, WV, I4, I4, I4, I8, U2, U2, U4, Sg, Db, Ex, Da, Ti, DT, Un, Un, Un, U2, Cu, Un, Un, Un},
    /* U4 */ {Un, Ch, WC, Vc, WV, I8, I8, I8, I8, U4, U4, U4, Sg, Db, Ex, Da, Ti, DT, Un, Un, Un, U4, Cu, Un, Un, Un},
    /* Sg */ {Un, Ch, WC, Vc, WV, Sg, Sg, Sg, Sg, Sg, Sg, Sg, Sg, Db, Ex, Da, Ti, DT, Un, Un, Un, Sg, Cu, Un, Un, Un},
    /* Db */ {Un, Ch, WC, Vc, WV, Db, Db, Db, Db, Db, Db, Db, Db, Db, Ex, Da, Ti, DT, Un, Un, Un, Db, Cu, Un, Un, Un},
    /* Ex */ {Un, Ch, WC, Vc, WV, Ex, Ex, Ex, Ex, Ex, Ex, Ex, Ex, Ex, Ex, Da, Ti, DT, Un, Un, Un, Ex, Cu, Un, Un, Un},
    /* Da */ {Un, Da, Da, Da, Da, Da, Da, Da, Da, Da, Da, Da, Da, Da, Da, Da, DT, Da, Un, Un, Un, Un, Un, Un, Un, Un},
    /* Ti */ {Un, Ti, Ti, Ti, Ti, Ti, Ti, Ti, Ti, Ti, Ti, Ti, Ti, Ti, Ti, DT, Ti, Ti, Un, Un, Un, Un, Un, Un, Un, Un},
    /* DT */ {Un, DT, DT, DT, DT, DT, DT, DT, DT, DT, DT, DT, DT, DT, DT, Da, Ti, DT, Un, Un, Un, Un, Un, Un, Un, Un},
    /* Bl */ {Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un},
    /* Cl */ {Un, Ch, WC, Vc, WV, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Cl, WL, Un, Un, Un, Un, Un},
    /* WL */ {Un, WC, WC, WV, WV, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, WL, WL, Un, Un, Un, Un, Un},
    /* Lg */ {Un, Ch, WC, Vc, WV, I1, I2, I4, I8, U1, U2, U4, Sg, Db, Ex, Un, Un, Un, Un, Un, Un, Lg, Un, Un, Un, Un},
    /* Cu */ {Un, Ch, WC, Vc, WV, Cu, Cu, Cu, Cu, Cu, Cu, Cu, Cu, Cu, Cu, Un, Un, Un, Un, Un, Un, Un, Cu, Un, Un, Un},
    /* By */ {Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un},
    /* VB */ {Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un},
    /* BF */ {Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un, Un},
};

// Evaluated at compile time, so an edit that breaks the table's symmetry fails the build. Because
// of this the operand order never changes the common type.
constexpr bool table_is_symmetric() {
  for (int a = 0; a < kBaseFieldTypeCount; ++a) {
    for (int b = 0; b < kBaseFieldTypeCount; ++b) {
      if (kCommonType[a][b] != kCommonType[b][a]) return false;
    }
  }
  return true;
}
static_assert(table_is_symmetric());

}  // namespace

TKVTBaseFieldType GetCommonBaseFieldType(TKVTBaseFieldType Left, TKVTBaseFieldType Right) noexcept {
  // Values at or beyond kBaseFieldTypeCount give bftUnknown instead of indexing past the table.
  if (Left >= kBaseFieldTypeCount || Right >= kBaseFieldTypeCount) return bftUnknown;
  return kCommonType[Left][Right];
}

// Maps both advanced types to base types and finds their common base type. An operand keeps its
// own advanced type when its base type is the common one, Left checked first. Only when neither
// matches is a new advanced type built from the base type. Two advanced types sharing one base
// type therefore give Left.
TKVTAdvancedFieldType GetCommonAdvancedFieldType(TKVTAdvancedFieldType Left,
                                                 TKVTAdvancedFieldType Right) noexcept {
  const TKVTBaseFieldType l = AdvancedToBaseFieldType(Left);
  const TKVTBaseFieldType r = AdvancedToBaseFieldType(Right);
  const TKVTBaseFieldType c = GetCommonBaseFieldType(l, r);
  if (l == c) return Left;
  if (r == c) return Right;
  return BaseToAdvancedFieldType(c);
}

// Texts compare directly only within one width: two ANSI types or two wide types. A mixed pair is
// not comparable.
bool AreStringTypesComparable(TKVTBaseFieldType A, TKVTBaseFieldType B) noexcept {
  return (is_ansi_text(A) && is_ansi_text(B)) || (is_wide_text(A) && is_wide_text(B));
}

// Returns a newly allocated engine buffer holding the converted value and reports its byte size in
// DestSize. A fixed-size target is converted into a 16-byte aligned scratch area first, so a
// conversion that raises allocates nothing. The result is then copied into a buffer of exactly the
// target's size.
EngineBuffer ConvertValue(const void* Source, std::int32_t SourceSize,
                          TKVTBaseFieldType SourceType, TKVTBaseFieldType DestType,
                          std::int32_t& DestSize) {
  const auto* src = static_cast<const std::byte*>(Source);
  if (const std::int32_t size = fixed_size(DestType); size != 0) {
    alignas(16) std::byte tmp[16];
    convert_fixed(SourceType, src, SourceSize, DestType, tmp);
    EngineBuffer block = make_engine_buffer(size);
    std::memcpy(block.get(), tmp, static_cast<std::size_t>(size));
    DestSize = size;
    return block;
  }
  // Text targets get their characters plus one terminator unit: a wide "12" takes (2 + 1) * 2 = 6
  // bytes, an ANSI one 3. The size is checked for overflow and for the Int32 range before
  // allocation.
  TextForm text;
  convert_to_text(SourceType, src, SourceSize, DestType, text);
  const std::size_t unit = text.wide ? 2 : 1;
  const std::size_t chars = text.wide ? text.utf16.size() : text.ansi.size();
  const std::int32_t size = narrow<std::int32_t>(checked_mul<std::size_t>(chars + 1, unit));
  EngineBuffer block = make_engine_buffer(size);
  if (text.wide) {
    std::memcpy(block.get(), text.utf16.data(), chars * 2);
  } else {
    std::memcpy(block.get(), text.ansi.data(), chars);
  }
  std::memset(block.get() + chars * unit, 0, unit);
  DestSize = size;
  return block;
}

// For callers that do not need the size.
EngineBuffer ConvertValueBuffer(const void* Source, std::int32_t SourceSize,
                                TKVTBaseFieldType SourceType, TKVTBaseFieldType DestType) {
  std::int32_t size = 0;
  return ConvertValue(Source, SourceSize, SourceType, DestType, size);
}

// Changes the value's type in place, taking the cheapest path that applies. The same type does
// nothing, and a null is cleared to the new type. Text staying in the same width, with neither
// side a BLOB, changes only the type fields. Otherwise convert_integer_inline is tried, and
// convert_into handles whatever it does not.
void TKVTVariant::Cast(TKVTBaseFieldType NewDataType) {
  if (NewDataType == FDataType) return;
  if (IsNull()) {
    Clear(NewDataType);
    return;
  }
  if ((is_ansi_text(FDataType) && is_ansi_text(NewDataType) && !FIsBLOB &&
       !IsBlobBaseFieldType(NewDataType)) ||
      (is_wide_text(FDataType) && is_wide_text(NewDataType) && !FIsBLOB &&
       !IsBlobBaseFieldType(NewDataType))) {
    // The stored bytes are already in the right width, so only the type changes. A BLOB on either
    // side always goes through full conversion.
    set_type_fields(NewDataType);
    return;
  }
  if (convert_integer_inline(FDataType, FPData, FDataSize, NewDataType)) return;
  convert_into(FDataType, FPData, FDataSize, NewDataType);
}

// Sets the type whatever the value. A null keeps no data: Clear runs when a buffer exists,
// otherwise only the type fields change. A value whose cast raises an Exception, e.g. text "abc"
// set to Int32, is replaced by Clear(Value) instead of raising.
void TKVTVariant::SetDataType(TKVTBaseFieldType Value) {
  if (IsNull()) {
    if (FPData != nullptr) Clear(Value);
    else set_type_fields(Value);
    return;
  }
  try {
    Cast(Value);
  } catch (const Exception&) {
    Clear(Value);
  }
}

// Narrows wide text to ANSI only when the engine's code page can encode every character, so no
// character is lost. A WIDECLOB becomes a CLOB and any other wide type becomes CHAR; null values
// and non-wide types are left unchanged.
void TKVTVariant::ConvertWideStringToAnsiStringIfNotUnicode() {
  if (!is_wide_text(FDataType) || IsNull()) return;
  std::u16string scratch;
  const std::u16string_view text = wide_view(FPData, FDataSize, scratch);
  if (!engine_code_page().can_encode(text)) return;
  Cast(FDataType == bftWideClob ? bftClob : bftChar);
}

}  // namespace kvt

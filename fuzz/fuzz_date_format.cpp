// Date-format strings as filters and statements carry them (TODATE,
// TOSTRING): a format and a value text, both UTF-16LE, read in both
// directions.
//
// Input: byte 0 chooses the month and day names (English, Czech or
// German); byte 1 is the format's length in UTF-16 units; the format and
// then the value text follow. The value text is read by the format
// (ToDate); the date read, and a date made from the value's first bytes,
// are written by it (TOString) with each set of names.
// Checked: nothing reads out of bounds (the sanitizers); ToDate lets only
// the conversion error and 30129 escape, TOString only the conversion
// error; every text TOString writes is at most GetStringMaxSize long.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/expressions/KVTDateFormat.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/format_settings.h"

namespace {

using namespace kvt;

// Longer inputs add nothing a shorter one cannot reach, only time.
constexpr std::size_t kMaxInputBytes = 4096;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "date format check failed: %s\n", what);
    std::abort();
  }
}

FormatSettings czech() {
  FormatSettings s;
  s.LongMonthNames = {u"leden",    u"\u00fanor", u"b\u0159ezen", u"duben",  u"kv\u011bten",
                      u"\u010derven", u"\u010dervenec", u"srpen", u"z\u00e1\u0159\u00ed",
                      u"\u0159\u00edjen", u"listopad", u"prosinec"};
  s.ShortMonthNames = {u"led", u"\u00fano", u"b\u0159e", u"dub", u"kv\u011b", u"\u010dvn",
                       u"\u010dvc", u"srp", u"z\u00e1\u0159", u"\u0159\u00edj", u"lis", u"pro"};
  s.LongDayNames = {u"ned\u011ble", u"pond\u011bl\u00ed", u"\u00fater\u00fd", u"st\u0159eda",
                    u"\u010dtvrtek", u"p\u00e1tek", u"sobota"};
  s.ShortDayNames = {u"ne", u"po", u"\u00fat", u"st", u"\u010dt", u"p\u00e1", u"so"};
  return s;
}

FormatSettings german() {
  FormatSettings s;
  s.LongMonthNames = {u"Januar", u"Februar", u"M\u00e4rz",   u"April",   u"Mai",      u"Juni",
                      u"Juli",   u"August",  u"September", u"Oktober", u"November", u"Dezember"};
  s.ShortMonthNames = {u"Jan", u"Feb", u"M\u00e4r", u"Apr", u"Mai", u"Jun",
                       u"Jul", u"Aug", u"Sep",      u"Okt", u"Nov", u"Dez"};
  s.LongDayNames = {u"Sonntag",    u"Montag",  u"Dienstag", u"Mittwoch",
                    u"Donnerstag", u"Freitag", u"Samstag"};
  s.ShortDayNames = {u"So", u"Mo", u"Di", u"Mi", u"Do", u"Fr", u"Sa"};
  return s;
}

const FormatSettings kSettings[] = {FormatSettings{}, czech(), german()};

std::u16string utf16(const std::uint8_t* p, std::size_t units) {
  std::u16string s(units, u'\0');
  for (std::size_t i = 0; i < units; ++i) {
    s[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
  }
  return s;
}

// TOString with every set of names: only the conversion error may escape,
// and the text fits the declared size.
void write_with_every_name_set(const TDateFormater& f, double dt) {
  for (const FormatSettings& s : kSettings) {
    set_engine_format_settings(s);
    try {
      const std::u16string text = f.TOString(dt);
      check(static_cast<std::int64_t>(text.size()) <= f.GetStringMaxSize(),
            "TOString longer than GetStringMaxSize");
    } catch (const EConvertError&) {
    } catch (...) {
      check(false, "TOString raised something other than the conversion error");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > kMaxInputBytes) return 0;
  const FormatSettings& names = kSettings[data[0] % 3];
  const std::size_t text_units = (size - 2) / 2;
  const std::size_t format_units = std::min<std::size_t>(data[1], text_units);
  const std::u16string format = utf16(data + 2, format_units);
  const std::u16string value = utf16(data + 2 + 2 * format_units, text_units - format_units);

  const TDateFormater f(format);
  set_engine_format_settings(names);
  bool read = false;
  double dt = 0;
  try {
    dt = f.ToDate(value);
    read = true;
  } catch (const EConvertError&) {
  } catch (const EKVTException& e) {
    check(e.NativeError() == kErrDateFormatAmPmExpected, "ToDate raised an engine error other than 30129");
  } catch (...) {
    check(false, "ToDate raised something other than the conversion error and 30129");
  }
  if (read) write_with_every_name_set(f, dt);

  // A date from the value's first bytes: any double, NaN and infinities
  // included, and a date of the years 1 to 9999.
  if (value.size() >= 4) {
    double any = 0;
    std::memcpy(&any, value.data(), sizeof any);
    write_with_every_name_set(f, any);
    std::uint64_t bits = 0;
    std::memcpy(&bits, value.data(), sizeof bits);
    const double in_range = -693593.0 + static_cast<double>(bits % 3652059000ULL) / 1000.0;
    write_with_every_name_set(f, in_range);
  }
  set_engine_format_settings(FormatSettings{});
  return 0;
}

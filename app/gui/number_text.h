#pragma once
// Numbers, amounts and date-times as text. The program writes floats with the engine's own routine
// and the engine's FormatSettings, so a number the program shows and the
// text the engine makes of the same number in a query are equal.
// Thread safety: pure functions reading the process-wide settings.
#include <QString>

#include "engine/foundation/format_settings.h"

namespace app {

// The settings shared with the engine (decimal separator ".", unless the
// program sets others at start through kvt::set_engine_format_settings).
const kvt::FormatSettings& format_settings();

// The general form: up to 15 significant digits, trailing zeros dropped,
// "d.ddE[-]n" outside the exponents -4 .. 14; "NAN", "INF", "-INF".
QString float_to_text(double value);

// The value rounded to three significant digits and written with exactly
// `decimals` decimals (0 .. 18), digits past the third significant one
// written as zeros (12.345 -> "12.30"). A value of four or more integer
// digits is written in the general form of its three significant digits
// (12345 -> "1.23E4"). ERangeError for decimals outside 0 .. 18.
QString fixed_to_text(double value, int decimals);

// A currency amount: rounded to 4 decimals, trailing zeros dropped.
// ERangeError outside the currency range.
QString currency_to_text(double value);

// A date-time (days since 1899-12-30, the fraction the time of day) in the
// settings' short date and long time forms, the time left out at midnight.
QString date_time_to_text(double value);
// A date-time written by `format`: yyyy yy (year), mm m (month; minutes
// right after an hour), dd d, hh h, nn n, ss s, zzz, "/" and ":" (the
// settings' separators), quoted text. EConvertError for a date outside the
// years 1 .. 9999, EInvalidOp for NaN and infinities.
QString date_time_to_text(const QString& format, double value);

}  // namespace app

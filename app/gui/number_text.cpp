/*
 * Thin wrappers that turn the engine's UTF-16 texts of floats, fixed values, currency and
 * date-times into QString. The program thus writes numbers with the same routines and settings the
 * engine uses.
 */
#include "app/gui/number_text.h"

#include "engine/foundation/significant_text.h"
#include "engine/foundation/value_text.h"

namespace app {

namespace {
// The count of significant digits the engine's fixed routine keeps.
constexpr int kSignificantDigits = 3;
}  // namespace

const kvt::FormatSettings& format_settings() { return kvt::engine_format_settings(); }

QString float_to_text(double value) { return QString::fromStdU16String(kvt::float_text(value)); }

QString fixed_to_text(double value, int decimals) {
  return QString::fromStdU16String(kvt::significant_fixed_text(value, kSignificantDigits, decimals));
}

QString currency_to_text(double value) {
  return QString::fromStdU16String(kvt::currency_text(value));
}

QString date_time_to_text(double value) {
  return QString::fromStdU16String(kvt::date_time_text(value));
}

QString date_time_to_text(const QString& format, double value) {
  return QString::fromStdU16String(kvt::format_date_time_text(format.toStdU16String(), value));
}

}  // namespace app

#pragma once
// main_window_helpers: small conversions that several parts of the main
// window share (the result of a send, calendar dates to and from the
// engine's date values).
// Thread safety: pure functions; the GUI thread calls them.
#include <QDate>

#include "link/ZuMEK_unit.h"
#include "platform/core/date_time.h"

namespace app::main_window_detail {

// The logger object took the command for sending.
inline bool sent(logger::ZUMEK_UNIT_RET_VAL result) { return result == logger::ZUMEK_UNIT_RET_OK; }

// The calendar date of an engine date value; an invalid date when it has none.
inline QDate date_of(double value) {
  const auto civil = plat::decode_date_time(value);
  if (!civil) return {};
  return QDate(civil->year, civil->month, civil->day);
}

// The engine date value of a calendar date (0 when it cannot be encoded).
inline double date_value(const QDate& date) {
  return plat::encode_date_time(plat::CivilDateTime{date.year(), date.month(), date.day()}).value_or(0.0);
}

}  // namespace app::main_window_detail

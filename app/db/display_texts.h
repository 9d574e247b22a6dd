#pragma once
// The texts the flight database's grids show for stored values: model and
// battery types, identity bit patterns, dates and times, accelerations and
// voltages. Separators come from the engine's format settings (the user's
// locale, set once at program start), so grids and query results agree.
//
// Numbers are shown in the engine's fixed notation of three significant
// digits and two decimals (engine/foundation/significant_text.h): 12.345
// gives "12.30"; a value of four or more integer digits is written in the
// exponent form of its three significant digits (1234.5 gives "1.23E3"),
// as the program's number texts write it.
//
// Pure functions; thread safe once the format settings are set.
#include <functional>
#include <string>
#include <string_view>

namespace app {

// Looks up the text of a message by its name in the user's language;
// English is the text to use when the language has none.
using Translator = std::function<std::u16string(std::string_view MsgName, std::u16string_view English)>;
// Returns the English text.
std::u16string english_text(std::string_view MsgName, std::u16string_view English);

std::u16string fixed_notation(double value);
// 0..5: Airplane, Helicopter, Car, Copter, Ship, Other (translated); else "N/A".
std::u16string model_type_text(int value, const Translator& translate);
// 0..5: LiPol, LiIon, LiFe, NiMh, NiCd, Other; else "N/A".
std::u16string battery_type_text(int value);
// "-" for a value that is not a number, else the 16-digit bit pattern.
std::u16string id_pattern_text(double value);
// yyyy/mm/dd hh:mm:ss and yyyy/mm/dd; empty for a value that is no date.
std::u16string date_time_text(double value);
std::u16string date_text(double value);
// A number of seconds as a time of day hh:mm:ss (whole days dropped).
std::u16string seconds_as_time_text(double seconds);
// 1/4096 g as g: "1.00 G".
std::u16string g_text(int value);
// Millivolts as volts: "4.20 V".
std::u16string voltage_text(double millivolts);

}  // namespace app

// Settings of TZuMEK stored in an INI file (a spare store of the logger's
// pilot, model and motion-sensor settings).
//  [Pilot]  Name, Residence, eMail, Phone           texts (UTF-8)
//  [Model]  Name, Type, Created, UsedSince          Type an integer; dates as
//                                                   "YYYY-MM-DD hh:mm:ss"
//  [Accel]  NoMoveTreshold, FlightTreshold, Hard3Dtreshold   integers
// A date that does not parse reads as now; an integer out of its field's
// range reads as the default.
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "link/ZuMEK_unit.h"
#include "platform/core/date_time.h"
#include "platform/core/ini_file.h"
#include "platform/core/utf.h"

namespace logger {
namespace {

// Formats a date value as "YYYY-MM-DD hh:mm:ss"; a value that plat::decode_date_time cannot decode
// is written from a default-constructed CivilDateTime instead.
std::string date_text(double value) {
  const auto civil = plat::decode_date_time(value).value_or(plat::CivilDateTime{});
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", civil.year, civil.month, civil.day, civil.hour,
                civil.minute, civil.second);
  return buf;
}

std::optional<double> parse_date(const std::string& text) {
  plat::CivilDateTime civil;
  char tail = 0;
  // The trailing %c makes sscanf return 7 when anything follows the seconds, so only text that
  // ends right after six numbers counts as a date; fewer fields or trailing text both give
  // nullopt.
  if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d%c", &civil.year, &civil.month, &civil.day, &civil.hour,
                  &civil.minute, &civil.second, &tail) != 6) {
    return std::nullopt;
  }
  return plat::encode_date_time(civil);
}

// Reads an integer key and keeps it only if it fits 0..0xFFFF; for example 70000 or -1 both give
// the fallback.
std::uint16_t read_word(const plat::IniFile& ini, const char* section, const char* key, std::uint16_t fallback) {
  const long long value = ini.ReadInteger(section, key, fallback);
  return value < 0 || value > 0xFFFF ? fallback : static_cast<std::uint16_t>(value);
}

}  // namespace

bool TZuMEK::WriteZuMEKsettingsIntoINItoHDD(const std::string& INiFileName) {
  std::error_code ec;
  // The old file is removed first so the rewritten file holds only the keys below; the error_code
  // overloads keep removal and the check from throwing.
  std::filesystem::remove(INiFileName, ec);
  // If the file still exists, removal failed, and nothing is written.
  if (std::filesystem::exists(INiFileName, ec)) return false;
  auto& settings = ZuMEKdataStruct;
  // A NaN creation date marks an unset model; both dates are then set to now, so the file always
  // holds dates that parse_date accepts, and UsedSince is overwritten even if it was set.
  if (std::isnan(settings.Model.Created)) {
    settings.Model.Created = platform_.Now();
    settings.Model.UsedSince = platform_.Now();
  }
  plat::IniFile ini(INiFileName);
  ini.WriteString("Pilot", "Name", plat::utf16_to_utf8(settings.Pilot.Name));
  ini.WriteString("Pilot", "Residence", plat::utf16_to_utf8(settings.Pilot.Residence));
  ini.WriteString("Pilot", "eMail", plat::utf16_to_utf8(settings.Pilot.eMail));
  ini.WriteString("Pilot", "Phone", plat::utf16_to_utf8(settings.Pilot.Phone));
  ini.WriteString("Model", "Name", plat::utf16_to_utf8(settings.Model.Name));
  ini.WriteInteger("Model", "Type", settings.Model.uType);
  ini.WriteString("Model", "Created", date_text(settings.Model.Created));
  ini.WriteString("Model", "UsedSince", date_text(settings.Model.UsedSince));
  ini.WriteInteger("Accel", "NoMoveTreshold", settings.Accel.NoMoveTreshold);
  ini.WriteInteger("Accel", "FlightTreshold", settings.Accel.FlightTreshold);
  ini.WriteInteger("Accel", "Hard3Dtreshold", settings.Accel.Hard3Dtreshold);
  // Keys are only buffered until here; the result is whether the file could be written.
  return ini.UpdateFile();
}

bool TZuMEK::ReadZuMEKsettingsFromINIonHDD(const std::string& INiFileName) {
  std::error_code ec;
  // A missing file leaves every setting untouched and returns false; otherwise each absent key
  // takes its default and the call returns true.
  if (!std::filesystem::exists(INiFileName, ec)) return false;
  const plat::IniFile ini(INiFileName);
  auto& settings = ZuMEKdataStruct;
  // Now is read once, so two unparseable dates get the same value.
  const double now = platform_.Now();
  settings.Pilot.Name = plat::utf8_to_utf16(ini.ReadString("Pilot", "Name", "Pilot Name"));
  settings.Pilot.Residence = plat::utf8_to_utf16(ini.ReadString("Pilot", "Residence", "Pilot Residence"));
  settings.Pilot.eMail = plat::utf8_to_utf16(ini.ReadString("Pilot", "eMail", "Pilot eMail"));
  settings.Pilot.Phone = plat::utf8_to_utf16(ini.ReadString("Pilot", "Phone", "Pilot Phone"));
  settings.Model.Name = plat::utf8_to_utf16(ini.ReadString("Model", "Name", "Model Name"));
  const long long type = ini.ReadInteger("Model", "Type", 0);
  // A type outside 0..255 becomes 0; for example 300 reads as 0.
  settings.Model.uType = type < 0 || type > 255 ? 0 : static_cast<std::uint8_t>(type);
  settings.Model.Created = parse_date(ini.ReadString("Model", "Created", "")).value_or(now);
  settings.Model.UsedSince = parse_date(ini.ReadString("Model", "UsedSince", "")).value_or(now);
  // The defaults 100, 500 and 1000 serve both for a missing key and for one out of range.
  settings.Accel.NoMoveTreshold = read_word(ini, "Accel", "NoMoveTreshold", 100);
  settings.Accel.FlightTreshold = read_word(ini, "Accel", "FlightTreshold", 500);
  settings.Accel.Hard3Dtreshold = read_word(ini, "Accel", "Hard3Dtreshold", 1000);
  return true;
}

}  // namespace logger

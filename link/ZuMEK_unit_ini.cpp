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

std::string date_text(double value) {
  const auto t = plat::decode_date_time(value).value_or(plat::CivilDateTime{});
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return buf;
}

std::optional<double> parse_date(const std::string& text) {
  plat::CivilDateTime t;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d%c", &t.year, &t.month, &t.day, &t.hour, &t.minute, &t.second,
                  &tail) != 6) {
    return std::nullopt;
  }
  return plat::encode_date_time(t);
}

std::uint16_t read_word(const plat::IniFile& ini, const char* section, const char* key, std::uint16_t fallback) {
  const long long v = ini.ReadInteger(section, key, fallback);
  return v < 0 || v > 0xFFFF ? fallback : static_cast<std::uint16_t>(v);
}

}  // namespace

bool TZuMEK::WriteZuMEKsettingsIntoINItoHDD(const std::string& INiFileName) {
  std::error_code ec;
  std::filesystem::remove(INiFileName, ec);
  if (std::filesystem::exists(INiFileName, ec)) return false;
  auto& s = ZuMEKdataStruct;
  if (std::isnan(s.Model.Created)) {
    s.Model.Created = platform_.Now();
    s.Model.UsedSince = platform_.Now();
  }
  plat::IniFile ini(INiFileName);
  ini.WriteString("Pilot", "Name", plat::utf16_to_utf8(s.Pilot.Name));
  ini.WriteString("Pilot", "Residence", plat::utf16_to_utf8(s.Pilot.Residence));
  ini.WriteString("Pilot", "eMail", plat::utf16_to_utf8(s.Pilot.eMail));
  ini.WriteString("Pilot", "Phone", plat::utf16_to_utf8(s.Pilot.Phone));
  ini.WriteString("Model", "Name", plat::utf16_to_utf8(s.Model.Name));
  ini.WriteInteger("Model", "Type", s.Model.uType);
  ini.WriteString("Model", "Created", date_text(s.Model.Created));
  ini.WriteString("Model", "UsedSince", date_text(s.Model.UsedSince));
  ini.WriteInteger("Accel", "NoMoveTreshold", s.Accel.NoMoveTreshold);
  ini.WriteInteger("Accel", "FlightTreshold", s.Accel.FlightTreshold);
  ini.WriteInteger("Accel", "Hard3Dtreshold", s.Accel.Hard3Dtreshold);
  return ini.UpdateFile();
}

bool TZuMEK::ReadZuMEKsettingsFromINIonHDD(const std::string& INiFileName) {
  std::error_code ec;
  if (!std::filesystem::exists(INiFileName, ec)) return false;
  const plat::IniFile ini(INiFileName);
  auto& s = ZuMEKdataStruct;
  const double now = platform_.Now();
  s.Pilot.Name = plat::utf8_to_utf16(ini.ReadString("Pilot", "Name", "Pilot Name"));
  s.Pilot.Residence = plat::utf8_to_utf16(ini.ReadString("Pilot", "Residence", "Pilot Residence"));
  s.Pilot.eMail = plat::utf8_to_utf16(ini.ReadString("Pilot", "eMail", "Pilot eMail"));
  s.Pilot.Phone = plat::utf8_to_utf16(ini.ReadString("Pilot", "Phone", "Pilot Phone"));
  s.Model.Name = plat::utf8_to_utf16(ini.ReadString("Model", "Name", "Model Name"));
  const long long type = ini.ReadInteger("Model", "Type", 0);
  s.Model.uType = type < 0 || type > 255 ? 0 : static_cast<std::uint8_t>(type);
  s.Model.Created = parse_date(ini.ReadString("Model", "Created", "")).value_or(now);
  s.Model.UsedSince = parse_date(ini.ReadString("Model", "UsedSince", "")).value_or(now);
  s.Accel.NoMoveTreshold = read_word(ini, "Accel", "NoMoveTreshold", 100);
  s.Accel.FlightTreshold = read_word(ini, "Accel", "FlightTreshold", 500);
  s.Accel.Hard3Dtreshold = read_word(ini, "Accel", "Hard3Dtreshold", 1000);
  return true;
}

}  // namespace logger

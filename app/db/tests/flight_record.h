#pragma once
// A flight as the logger's SD record holds it, written into an SD buffer
// with its marker and check byte. Shared by the flight database's tests and
// its benchmark (no test framework here).
#include <cstdint>

#include "link/le_bytes.h"
#include "link/zumek_records.h"

namespace app::test {

// One flight as the SD record holds it.
struct Flight {
  std::uint32_t number = 1;
  std::uint8_t day = 15, month = 6, year = 23, hour = 12, minute = 30, second = 5;
  double bat_ids[8] = {};
  std::uint32_t values[10] = {};
  std::uint16_t voltage_min = 3700, voltage_max = 4200;
};

inline void write_flight_record(logger::TSDCARDdataBuf& sd, const Flight& f) {
  sd.Data.fill(0);
  std::uint8_t* r = sd.Data.data();
  logger::put_le_u32(r, 1);
  logger::put_le_u32(r + 4, f.number);
  r[8] = f.day;
  r[9] = f.month;
  r[10] = f.year;
  r[12] = f.hour;
  r[13] = f.minute;
  r[14] = f.second;
  for (int k = 0; k < 8; ++k) logger::put_le_f64(r + 16 + 8 * k, f.bat_ids[k]);
  for (int i = 0; i < 10; ++i) logger::put_le_u32(r + 80 + 4 * i, f.values[i]);
  logger::put_le_u16(r + 120, f.voltage_min);
  logger::put_le_u16(r + 122, f.voltage_max);
  std::uint8_t sum = 0;
  for (int i = 0; i < 124; ++i) sum = static_cast<std::uint8_t>(sum + r[i]);
  r[124] = static_cast<std::uint8_t>(-sum);
}

}  // namespace app::test

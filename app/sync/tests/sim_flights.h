#pragma once
// Flights on the simulated logger and what the synchronisation shows,
// recorded: shared by the synchronisation's tests and its benchmark (no
// test framework here).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/tests/flight_record.h"
#include "app/sync/sync_views.h"
#include "link/le_bytes.h"
#include "link/tests/sim/sim_state.h"

namespace app::test {

// The FRAM counter record (dword, check byte) at `offset`; a wrong check
// byte when `valid` is false.
inline void put_fram_counter(logger::sim::DeviceState& device, std::size_t offset, std::int32_t value,
                             bool valid = true) {
  std::uint8_t* r = device.fram.data() + offset;
  logger::put_le_u32(r, static_cast<std::uint32_t>(value));
  const std::uint8_t sum = static_cast<std::uint8_t>(r[0] + r[1] + r[2] + r[3]);
  r[4] = static_cast<std::uint8_t>(-sum + (valid ? 0 : 1));
}

// The flight count in all three copies of the first half, marked valid; the
// second half marked invalid.
inline void put_flight_count(logger::sim::DeviceState& device, std::int32_t count) {
  device.fram[255] = 0xAA;
  device.fram[511] = 0x55;
  for (const std::size_t off : {240u, 245u, 250u}) put_fram_counter(device, off, count);
}

// Flight `f` in its SD sector (number - 1), as the logger writes it.
inline void put_flight(logger::sim::DeviceState& device, const Flight& f) {
  logger::TSDCARDdataBuf sector;
  write_flight_record(sector, f);
  device.sd[logger::sim::flight_sector(f.number)] = sector.Data;
}

// Flights 1..n with distinct values, and their count in FRAM.
inline void put_flights(logger::sim::DeviceState& device, std::uint32_t n) {
  for (std::uint32_t k = 1; k <= n; ++k) {
    Flight f;
    f.number = k;
    f.minute = static_cast<std::uint8_t>(k % 60);
    f.values[0] = k * 7;
    put_flight(device, f);
  }
  put_flight_count(device, static_cast<std::int32_t>(n));
}

class LinesMemo final : public SyncLogMemo {
 public:
  void AddLine(std::string_view line) override {
    lines.emplace_back(line);
    if (on_line) on_line(lines.back());
  }
  std::vector<std::string> lines;
  std::function<void(const std::string&)> on_line;
};

class RecordingGauge final : public UploadGauge {
 public:
  void SetMinValue(int value) override { min = value; }
  void SetMaxValue(int value) override { max = value; }
  void SetProgress(int value) override { positions.push_back(value); }
  int min = -1, max = -1;
  std::vector<int> positions;
};

}  // namespace app::test

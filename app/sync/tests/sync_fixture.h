#pragma once
// Shared by the synchronisation tests and its benchmark: a simulated logger
// holding flights, connected to a logger object on a virtual clock, a
// flight database in a temporary folder and the synchronisation over both,
// with a log memo that keeps its lines.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/tests/app_db_test_util.h"
#include "app/sync/ZuMEK_database.h"
#include "link/le_bytes.h"
#include "link/tests/sim/sim_state.h"
#include "link/tests/sim_fixture.h"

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

// A logger connected to the simulated logger, a flight database and the
// synchronisation; the model `kModel` is stored.
class SyncFixture : public logger::test::SimFixture {
 protected:
  static constexpr double kModel = 45092.512345678;  // 2023-06-15 12:17:46.669

  void start() {
    connect();
    zumek_->ZuMEKdataStruct.Model.Created = kModel;
    zumek_->ZuMEKdataStruct.Model.Name = u"Glider";
    db_ = std::make_unique<TZuMEKflightDb>(
        dir_.dir(), LoggerRecords{zumek_->ZuMEKdataStruct, zumek_->NuVEKdataContentDecoded,
                                  zumek_->NuVEKeepromData, zumek_->SDCARDdataBuf});
    sync_ = std::make_unique<TZuMEKdb>(*zumek_, *db_, platform_, [this] { loop_.wait_for_events(); });
    sync_->Init(nullptr);
    db_->InsertNewZuMEKModel();
  }

  // What the main window does for a synchronisation: count the model's
  // stored flights, Init with the memo (the count kept), then run. The
  // logger's RAM buffer holds its FRAM, as the read-out after connecting
  // leaves it (0x62 and its 200 ms pause).
  ZUMEK_DB_RET_VAL synchronise() {
    zumek_->SendCopyFramToRamCmd();
    loop_.run_for(std::chrono::milliseconds(200));
    memo_.lines.clear();
    const std::uint32_t stored = sync_->GetStoredFlightsCount(kModel);
    sync_->Init(&memo_);
    sync_->FlightsStored = stored;
    return sync_->DoSynchronization();
  }

  // The flight numbers stored, in table order of "ByID".
  std::vector<std::int32_t> stored_flights() {
    std::vector<std::int32_t> out;
    kvt::TKVTTable& t = *db_->KVTTableFlights;
    t.SetIndexName(u"ByID");
    for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName(u"ID").AsInteger());
    return out;
  }

  kvt::KVTMainScope main_;
  kvt::test::TempFolder dir_{"sync"};
  std::unique_ptr<TZuMEKflightDb> db_;
  LinesMemo memo_;
  std::unique_ptr<TZuMEKdb> sync_;
};

}  // namespace app::test

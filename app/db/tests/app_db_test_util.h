#pragma once
// Shared by the database service tests: the logger records a flight
// database reads, a flight record written into the SD buffer, and the
// component state and temporary folder of the component tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "app/db/ZuMEKflightDatabase.h"
#include "engine/components/tests/component_test_util.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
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

// A flight database in a folder of its own over records the test sets.
class FlightDbFixture : public kvt::test::ComponentTest {
 protected:
  void open() {
    db_.reset();
    db_ = std::make_unique<TZuMEKflightDb>(dir_.dir(), LoggerRecords{data_, tag_, eeprom_, sd_});
    db_->DBfileOpenIfNotExistsCreate();
  }
  void close() { db_.reset(); }
  std::string file() const { return dir_.path(kFlightDbFile); }
  // Stores a model created at `created` and flights with the given numbers.
  void store_model(double created, std::u16string name, int type = 0) {
    data_.Model.Created = created;
    data_.Model.Name = std::move(name);
    data_.Model.uType = static_cast<std::uint8_t>(type);
    db_->InsertNewZuMEKModel();
  }
  void store_flight(double model, std::uint32_t number) {
    data_.Model.Created = model;
    Flight f;
    f.number = number;
    write_flight_record(sd_, f);
    db_->InsertNewZuMEKFlight();
  }
  static std::int32_t count(kvt::TKVTTable& t) {
    std::int32_t n = 0;
    for (t.First(); !t.Eof(); t.Next()) ++n;
    return n;
  }

  logger::TZuMEKdataStruct data_;
  logger::TKesuNuVEKstruct tag_;
  logger::TNuVEKdataArrayStruct eeprom_;
  logger::TSDCARDdataBuf sd_;
  kvt::test::TempFolder dir_{"appdb"};
  std::unique_ptr<TZuMEKflightDb> db_;
};

}  // namespace app::test

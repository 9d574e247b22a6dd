#pragma once
// Shared by the database service tests: the logger records a flight
// database reads, and the component state and temporary folder of the
// component tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "app/db/ZuMEKflightDatabase.h"
#include "engine/components/tests/component_test_util.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "app/db/tests/flight_record.h"
#include "link/zumek_records.h"

namespace app::test {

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

#include "app/program/try/try_logger.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

#include "app/db/ZuMEKflightDatabase.h"
#include "app/db/tests/flight_record.h"
#include "app/sync/tests/sim_flights.h"
#include "engine/components/KVTMain.h"

namespace app::trial {

namespace {

struct TrialModel {
  const char16_t* name;
  std::uint8_t type;  // 0 airplane, 1 helicopter, 2 car, 3 copter, 4 ship, 5 other
  double created;     // the model's identity (a date-time with a fraction of a day)
  int flights;
  std::uint8_t first_month;  // of 2023, the month of its first flight
};

constexpr TrialModel kLoggerModel{u"Pilatus", 0, 45100.53172, kLoggerFlights, 7};
constexpr TrialModel kStoredModels[] = {
    {u"Extra 330SC", 0, 44652.41733, 120, 3},
    {u"Goblin 700", 1, 44810.68529, 90, 5},
    {u"Mavic Air", 3, 44995.37712, 40, 7},
};

// The flights of a model, a few a day from its first month on, with times
// and peak accelerations that vary as real ones do.
std::vector<test::Flight> flights_of(const TrialModel& model) {
  std::mt19937 random(static_cast<std::uint32_t>(model.created));
  std::uniform_int_distribution<std::uint32_t> seconds(0, 59), idle(20, 180), normal(180, 720), hard(0, 150),
      g(120, 900), voltage(0, 300);
  std::vector<test::Flight> flights;
  int day = 1, month = model.first_month, hour = 9;
  for (int k = 1; k <= model.flights; ++k) {
    test::Flight f;
    f.number = static_cast<std::uint32_t>(k);
    f.year = 23;
    f.month = static_cast<std::uint8_t>(month);
    f.day = static_cast<std::uint8_t>(day);
    f.hour = static_cast<std::uint8_t>(hour);
    f.minute = static_cast<std::uint8_t>(seconds(random));
    f.second = static_cast<std::uint8_t>(seconds(random));
    // TimeOnUSB, TimeNoMove, TimeNormal, Time3D, the three thresholds, the
    // X, Y and Z peaks (hundredths of g).
    const std::uint32_t values[10] = {0, idle(random), normal(random), hard(random), 100, 500, 1000,
                                      g(random), g(random), g(random)};
    std::copy(std::begin(values), std::end(values), f.values);
    f.voltage_min = static_cast<std::uint16_t>(3500 + voltage(random));
    f.voltage_max = static_cast<std::uint16_t>(4000 + voltage(random) / 2);
    flights.push_back(f);
    // Three flights a flying day, a flying day every few days.
    if (k % 3 == 0) {
      hour = 9;
      day += 1 + k % 4;
      if (day > 28) {
        day = 1;
        month = month % 12 + 1;
      }
    } else {
      hour += 2;
    }
  }
  return flights;
}

}  // namespace

void fill_logger(logger::sim::DeviceState& device) {
  device.strings[logger::sim::PilotName] = u"Eva Svobodová";
  device.strings[logger::sim::PilotResidence] = u"Brno";
  device.strings[logger::sim::PilotEmail] = u"eva@example.org";
  device.strings[logger::sim::ModelName] = kLoggerModel.name;
  device.params.uType = kLoggerModel.type;
  device.params.Created = kLoggerModel.created;
  device.params.UsedSince = kLoggerModel.created;
  device.params.AddedStarts = 12;
  device.params.AddedTimeMin = 95;
  for (const test::Flight& f : flights_of(kLoggerModel)) test::put_flight(device, f);
  test::put_flight_count(device, kLoggerModel.flights);
}

bool seed_flight_database(const std::filesystem::path& folder) {
  if (std::filesystem::exists(folder / kFlightDbFile)) return false;
  kvt::KVTMainScope engine;
  logger::TZuMEKdataStruct logger_data;
  logger::TKesuNuVEKstruct tag;
  logger::TNuVEKdataArrayStruct tag_eeprom;
  logger::TSDCARDdataBuf sd;
  TZuMEKflightDb db(folder, LoggerRecords{logger_data, tag, tag_eeprom, sd});
  db.DBfileOpenIfNotExistsCreate();
  for (const TrialModel& model : kStoredModels) {
    logger_data.Model.Name = model.name;
    logger_data.Model.uType = model.type;
    logger_data.Model.Created = model.created;
    logger_data.Model.UsedSince = model.created;
    db.InsertNewZuMEKModel();
    for (const test::Flight& f : flights_of(model)) {
      test::write_flight_record(sd, f);
      db.InsertNewZuMEKFlight();
    }
  }
  return true;
}

}  // namespace app::trial

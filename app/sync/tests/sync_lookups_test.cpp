// The lookups the windows use: stored flights per model, battery names by
// an ID within one second, and whether a model or battery tag is stored.
#include <gtest/gtest.h>

#include "app/sync/ZuMEK_database.h"
#include "app/sync/tests/sync_fixture.h"
#include "engine/foundation/format_settings.h"

namespace app::test {
namespace sync_lookups_test {
namespace {

class SyncLookups : public SyncFixture {
 protected:
  void store_flight(double model, std::uint32_t number) {
    zumek_->ZuMEKdataStruct.Model.Created = model;
    Flight f;
    f.number = number;
    write_flight_record(zumek_->SDCARDdataBuf, f);
    db_->InsertNewZuMEKFlight();
  }
  void store_battery(double id, std::u16string name) {
    zumek_->NuVEKdataContentDecoded.IDcreatedDateTime1 = id;
    zumek_->NuVEKdataContentDecoded.BATname = std::move(name);
    db_->InsertNewZuMEKBattery();
  }
};

TEST_F(SyncLookups, StoredFlightsCountDistinctNumbersOfOneModel) {
  start();
  const double other = kModel + 1e-6;  // other low 32 bits of the bit pattern
  for (const std::uint32_t n : {1u, 2u, 2u, 5u}) store_flight(kModel, n);
  for (const std::uint32_t n : {1u, 7u}) store_flight(other, n);
  EXPECT_EQ(sync_->GetStoredFlightsCount(kModel), 3u) << "flight 2 stored twice counts once";
  EXPECT_EQ(sync_->FlightsStored, 3u);
  EXPECT_EQ(sync_->GetStoredFlightsCount(other), 2u);
  EXPECT_EQ(sync_->GetStoredFlightsCount(kModel + 3e-6), 0u);
  EXPECT_EQ(sync_->FlightsStored, 0u);
  // Models are told apart by the low 32 bits only: one a whole day later
  // has the same low bits and counts the same flights.
  EXPECT_EQ(sync_->GetStoredFlightsCount(kModel + 1.0), 3u);
}

TEST_F(SyncLookups, BatteryNameWithinOneSecondEitherWayUnderEitherDecimalSeparator) {
  start();
  const double id = 45100.25;  // 2023-06-23 06:00
  const double second = 1.0 / 86400.0;
  store_battery(id, u"Pack A");
  store_battery(id + 5 * second, u"Pack B");
  kvt::FormatSettings comma = kvt::engine_format_settings();
  comma.DecimalSeparator = u',';
  for (const bool decimal_comma : {false, true}) {
    SCOPED_TRACE(decimal_comma ? "decimal comma" : "decimal point");
    kvt::ScopedFormatSettings settings(decimal_comma ? comma : kvt::engine_format_settings());
    EXPECT_EQ(sync_->GetBatteryNameByID(id), u"Pack A");
    EXPECT_EQ(sync_->GetBatteryNameByID(id + 0.9 * second), u"Pack A");
    EXPECT_EQ(sync_->GetBatteryNameByID(id - 0.9 * second), u"Pack A");
    EXPECT_EQ(sync_->GetBatteryNameByID(id + 5.5 * second), u"Pack B");
    EXPECT_EQ(sync_->GetBatteryNameByID(id + 2.5 * second), u"") << "nothing within a second";
    EXPECT_EQ(sync_->GetBatteryNameByID(id - 1.5 * second), u"");
  }
}

TEST_F(SyncLookups, ModelAndBatteryTagSeeksAreExact) {
  start();
  EXPECT_TRUE(sync_->CheckIdZuMEKidExistsInDatabase(kModel));
  EXPECT_FALSE(sync_->CheckIdZuMEKidExistsInDatabase(kModel + 1e-9));
  zumek_->NuVEKdataContentDecoded.IDcreatedDateTime1 = 45000.5;
  EXPECT_FALSE(sync_->FindBatIDifExistsInDatabase());
  store_battery(45000.5, u"Pack");
  EXPECT_TRUE(sync_->FindBatIDifExistsInDatabase());
}

}  // namespace
}  // namespace sync_lookups_test
}  // namespace app::test

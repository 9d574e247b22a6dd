#pragma once
// The synchronisation tests' fixture: a simulated logger holding flights,
// connected to a logger object on a virtual clock, a flight database in a
// temporary folder and the synchronisation over both, with a log memo that
// keeps its lines.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/tests/app_db_test_util.h"
#include "app/sync/ZuMEK_database.h"
#include "app/sync/tests/sim_flights.h"
#include "link/tests/sim_fixture.h"

namespace app::test {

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

#pragma once
// FlightDataService: the main window's view of the flight database and the
// synchronisation (MainWindowFlightData over TZuMEKflightDb and TZuMEKdb),
// with the main window's log memo handed to the synchronisation as its log.
//
// Ownership: borrows the logger object, the flight database and the
// synchronisation, which outlive it. Thread safety: the GUI thread only.
#include "app/db/ZuMEKflightDatabase.h"
#include "app/sync/ZuMEK_database.h"
#include "app/sync/sync_views.h"
#include "app/windows/main_window_services.h"
#include "link/ZuMEK_unit.h"

namespace app {

class FlightDataService final : public MainWindowFlightData {
 public:
  FlightDataService(logger::TZuMEK& zumek, TZuMEKflightDb& flight_db, TZuMEKdb& sync)
      : zumek_(zumek), flight_db_(flight_db), sync_(sync) {}

  void Init(Memo* log) override;
  int FlightsStored() const override { return static_cast<int>(sync_.FlightsStored); }
  void SetFlightsStored(int value) override { sync_.FlightsStored = static_cast<std::uint32_t>(value); }
  bool DecodeLastFlightPositon() override { return sync_.DecodeLastFlightPositon(); }
  int LastFlightPosFRAM() const override { return sync_.LastFlightPosFRAM; }
  void SetLastFlightPosDB(int value) override { sync_.LastFlightPosDB = value; }
  bool CheckIdZuMEKidExistsInDatabase(double created) override;
  bool CheckIfZuMEKModelParamsChanged() override { return flight_db_.CheckIfZuMEKModelParamsChanged(); }
  int GetStoredFlightsCount() override;
  void InsertNewZuMEKModel() override { flight_db_.InsertNewZuMEKModel(); }
  void DoSynchronization() override { sync_.DoSynchronization(); }
  void CancelPendingInsert() override;
  std::array<int, 3> RecordCounts() override;
  bool CleanFlightDB() override { return flight_db_.CleanFlightDB(); }
  bool FindBatIDifExistsInDatabase() override { return tables_open() && sync_.FindBatIDifExistsInDatabase(); }
  bool CheckIfNuVEKParamsChanged() override { return tables_open() && flight_db_.CheckIfNuVEKParamsChanged(); }
  void InsertNewZuMEKBattery() override;

 private:
  // The log memo as the synchronisation writes to it.
  class MemoLog final : public SyncLogMemo {
   public:
    void AddLine(std::string_view line) override;
    Memo* memo = nullptr;
  };

  bool tables_open() const;

  logger::TZuMEK& zumek_;
  TZuMEKflightDb& flight_db_;
  TZuMEKdb& sync_;
  MemoLog memo_log_;
};

}  // namespace app

/*
 * Gives the main window the synchronisation and flight database behind one guard. Each query first
 * checks that all three tables are open, and answers with nothing, zero or false when they are
 * not; inserting a battery throws instead. Init sends sync log lines to a memo through MemoLog. It
 * also turns the engine's "database in use" error into FlightDatabaseInUse.
 */
#include "app/program/flight_data_service.h"

#include <stdexcept>

#include "app/db/app_db_errors.h"
#include "app/gui/widgets.h"
#include "engine/foundation/KVTExcept.h"

namespace app {

void FlightDataService::MemoLog::AddLine(std::string_view line) {
  // A null memo drops the line.
  if (memo != nullptr) memo->appendPlainText(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
}

void FlightDataService::Init(Memo* log) {
  memo_log_.memo = log;
  try {
    // With no memo, sync gets null rather than a log that writes nowhere.
    sync_.Init(log != nullptr ? &memo_log_ : nullptr);
  } catch (const kvt::EKVTException& e) {
    // Any other engine error passes on unchanged.
    if (e.NativeError() != kErrDatabaseInUse) throw;
    throw FlightDatabaseInUse("the flight database is in use by another copy of the program");
  }
}

bool FlightDataService::tables_open() const {
  // A table not yet made (null) or not active counts as closed.
  for (const auto* table : {flight_db_.KVTTableModels.get(), flight_db_.KVTTableBatteries.get(),
                            flight_db_.KVTTableFlights.get()})
    if (table == nullptr || !table->Active()) return false;
  return true;
}

// A database that could not be opened holds nothing of any logger.
bool FlightDataService::CheckIdZuMEKidExistsInDatabase(double created) {
  return tables_open() && sync_.CheckIdZuMEKidExistsInDatabase(created);
}

void FlightDataService::InsertNewZuMEKBattery() {
  if (!tables_open()) throw std::runtime_error("The flight database is not open.");
  flight_db_.InsertNewZuMEKBattery();
}

int FlightDataService::GetStoredFlightsCount() {
  if (!tables_open()) return 0;
  return static_cast<int>(sync_.GetStoredFlightsCount(zumek_.ZuMEKdataStruct.Model.Created));
}

void FlightDataService::CancelPendingInsert() {
  for (auto* table : {flight_db_.KVTTableModels.get(), flight_db_.KVTTableBatteries.get(),
                      flight_db_.KVTTableFlights.get()}) {
    // A missing table is skipped here, and does not stop the others from being cancelled.
    if (table == nullptr) continue;
    const auto state = table->State();
    // Only a pending insert or edit is cancelled; browsing tables are left alone.
    if (state == kvt::dbf::DataSetState::Insert || state == kvt::dbf::DataSetState::Edit) table->Cancel();
  }
}

std::array<int, 3> FlightDataService::RecordCounts() {
  // Three zeros when closed; otherwise the counts of models, batteries and flights, in that order.
  if (!tables_open()) return {};
  return {flight_db_.KVTTableModels->RecordCount(), flight_db_.KVTTableBatteries->RecordCount(),
          flight_db_.KVTTableFlights->RecordCount()};
}

}  // namespace app

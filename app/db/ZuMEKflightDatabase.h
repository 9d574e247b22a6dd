#pragma once
// ZuMEKflightDatabase: TZuMEKflightDb, the flight database "ZuMEKdatabase.dat"
// in the program's folder with the models, battery tags and flights learnt
// from loggers (tables tModels, tBatteries, tFlights). It creates the file
// with its tables when it is missing and opens an existing one unchanged;
// an existing file that cannot be opened (damaged, foreign, lacking a table)
// raises the engine's error, one that another open holds (another copy of
// the program) raises kErrDatabaseInUse (app_db_errors.h); neither is ever
// replaced or written. It offers the
// upserts from the logger object's current records, the flight insert from
// the SD buffer, the change tests, the deletes, the clean-up of flights
// without a model, the name lists of the database window and the text
// handlers its grids attach to fields.
//
// Models are identified by their creation date-time (tModels.ID, a double)
// and the low 32 bits of its bit pattern (IDHEX; model_id.h); flights refer
// to them by the same pair and to up to eight battery tags by the tags'
// creation date-times. Flights keep the IDs of deleted batteries.
//
// Every operation selects the index it needs before it seeks; callers may
// not rely on a table's index or position after a call. Engine and dataset
// errors propagate; nothing is caught.
//
// Ownership: owns its components (tables and query declared after the
// database, so they go first); borrows the logger records it reads, which
// must outlive it.
// Thread safety: one thread (the GUI thread).
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/db/display_texts.h"
#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTTable.h"
#include "engine/query/KVTQuery.h"
#include "link/zumek_records.h"

namespace app {

// The logger object's records the flight database reads (borrowed).
struct LoggerRecords {
  const logger::TZuMEKdataStruct& ZuMEKdataStruct;           // pilot and model settings
  const logger::TKesuNuVEKstruct& NuVEKdataContentDecoded;   // the decoded battery tag
  const logger::TNuVEKdataArrayStruct& NuVEKeepromData;      // its bus address
  const logger::TSDCARDdataBuf& SDCARDdataBuf;               // the SD sector read last
};

inline constexpr const char* kFlightDbName = "ZuMEKdatabase";
inline constexpr const char* kFlightDbFile = "ZuMEKdatabase.dat";

class TZuMEKflightDb {
 public:
  // Builds the components for the database file in Folder; opens nothing.
  TZuMEKflightDb(const std::filesystem::path& Folder, const LoggerRecords& Records);
  ~TZuMEKflightDb();
  TZuMEKflightDb(const TZuMEKflightDb&) = delete;
  TZuMEKflightDb& operator=(const TZuMEKflightDb&) = delete;

  // Opens the file with its three tables, or creates them when the file is
  // missing; then attaches the date-time text to tModels.ID,
  // tFlights.ModelID and tFlights.FlightDateTime. True. A file held by
  // another open raises kErrDatabaseInUse; everything is left closed.
  bool DBfileOpenIfNotExistsCreate();

  // --- upserts from the logger's current records; True -------------------------
  bool InsertNewZuMEKModel();
  bool InsertNewZuMEKBattery();
  // A new tFlights row from the SD buffer's flight record and the current
  // model. A record value that a column cannot hold unchanged (a 32-bit
  // value of 2^31 or more, date bytes that form no date) raises
  // kErrFlightRecordValue and nothing is inserted.
  bool InsertNewZuMEKFlight();

  // --- change tests: True when the stored row differs; False when none ----------
  bool CheckIfZuMEKModelParamsChanged();
  bool CheckIfNuVEKParamsChanged();

  // --- deletes ------------------------------------------------------------------
  // Deletes the model's flights, then the model; True when the model row
  // was found.
  bool DeleteZuMEKModel(double ID);
  bool DeleteZuMEKbattery(double ID);
  // Deletes the flights whose model is not stored; True when any was.
  bool CleanFlightDB();

  // --- name lists (cleared first, table order; True when anything added) --------
  bool GetAllModelNamesInCategory(std::vector<std::u16string>& tStrList, int CatNo);
  bool GetAllBatNamesInCategory(std::vector<std::u16string>& tStrList, int CatNo);
  bool GetAllModelNamesWithIDHEX(std::vector<std::u16string>& tStrListName,
                                 std::vector<std::u16string>& tStrListIDHEX);

  // --- text handlers for grid fields (the text stays untouched for null) --------
  void ModelTypeToStrGetText(kvt::dbf::Field& Sender, std::u16string& Text, bool DisplayText);
  static void BatteryTypeToStrGetText(kvt::dbf::Field& Sender, std::u16string& Text, bool DisplayText);
  static void ModelTypeToStrGetBatID(kvt::dbf::Field& Sender, std::u16string& Text, bool DisplayText);
  static void DoubleToDateTimeGetText(kvt::dbf::Field& Sender, std::u16string& Text, bool DisplayText);
  static void DoubleToDateGetText(kvt::dbf::Field& Sender, std::u16string& Text, bool DisplayText);
  static void DoubleToTimeGetText(kvt::dbf::Field& Sender, std::u16string& Text, bool DisplayText);
  static void IntegerToGText(kvt::dbf::Field& Sender, std::u16string& Text, bool DisplayText);
  static void VoltageToText(kvt::dbf::Field& Sender, std::u16string& Text, bool DisplayText);

  // The user's language for model types and "MsgNoName"; English until set.
  Translator Translate = english_text;

  std::unique_ptr<kvt::TKVTDatabase> KVTDatabase1;
  std::unique_ptr<kvt::TKVTTable> KVTTableModels;
  std::unique_ptr<kvt::TKVTTable> KVTTableBatteries;
  std::unique_ptr<kvt::TKVTTable> KVTTableFlights;
  std::unique_ptr<kvt::TKVTQuery> KVTquery;  // for callers; unused here

 private:
  // Seeks ID on "ByID" of the table; true when found.
  static bool seek_id(kvt::TKVTTable& Table, double ID);
  void create_tables();
  void write_model_fields();
  void write_battery_fields();

  // The tFlights field at position Slot of the table's definition. The
  // field found by name is kept while the table's field list stays (its
  // FieldListVersion), so the insert does not search 24 names through the
  // collation for each flight.
  kvt::dbf::Field& flight_field(std::size_t Slot);

  struct KeptField {
    const kvt::TKVTTable* table = nullptr;  // the table it was found in
    kvt::dbf::Field* field = nullptr;       // borrowed from that table
    std::uint32_t version = 0;              // its field list's version then
  };
  const LoggerRecords Records_;
  std::array<KeptField, 24> FlightFields_{};
  const std::filesystem::path FilePath_;
};

}  // namespace app

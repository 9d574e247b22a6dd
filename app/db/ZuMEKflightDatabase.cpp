// The flight database (ZuMEKflightDatabase.h): its tables, upserts, change
// tests, deletes, clean-up, name lists and grid texts.
#include "app/db/ZuMEKflightDatabase.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "app/db/app_db_errors.h"
#include "app/db/db_file.h"
#include "app/db/model_id.h"
#include "engine/components/database_file_ops.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/collation.h"
#include "engine/foundation/variant.h"
#include "link/le_bytes.h"
#include "platform/core/date_time.h"

namespace app {

using kvt::TKVTTable;
using kvt::Variant;
using kvt::dbf::Field;

namespace {

// Field lists of the three tables, in table order.
struct FieldShape {
  std::u16string_view name;  // its length known at compile time
  kvt::TFieldType type;
  std::int32_t size;
};
// One index definition: its name, the single field it covers and whether it is case-insensitive.
struct IndexShape {
  const char16_t* name;
  const char16_t* field;
  bool case_insensitive;
};

// Listed in the table's definition order; define_and_create adds fields and indexes exactly as
// listed.
constexpr FieldShape kModelFields[] = {
    {u"ID", kvt::ftFloat, 0},           {u"IDHEX", kvt::ftLargeint, 0},
    {u"Name", kvt::ftWideString, 100},  {u"Type", kvt::ftInteger, 0},
    {u"UsedSince", kvt::ftFloat, 0},    {u"PilotName", kvt::ftWideString, 100},
    {u"PilotResidence", kvt::ftWideString, 100}, {u"PilotEmail", kvt::ftWideString, 100},
    {u"PilotPhone", kvt::ftWideString, 100},     {u"AddedStarts", kvt::ftInteger, 0},
    {u"AddedTime", kvt::ftInteger, 0}};
constexpr IndexShape kModelIndexes[] = {
    {u"ByID", u"ID", false}, {u"ByIDHEX", u"IDHEX", false}, {u"ByName", u"Name", true}};

constexpr FieldShape kBatteryFields[] = {
    {u"ID", kvt::ftFloat, 0},          {u"IDHEX", kvt::ftLargeint, 0},
    {u"Name", kvt::ftWideString, 30},  {u"Owner", kvt::ftWideString, 30},
    {u"HWversion", kvt::ftInteger, 0}, {u"BATtype", kvt::ftInteger, 0},
    {u"Capacity", kvt::ftInteger, 0},  {u"CellsSeries", kvt::ftInteger, 0},
    {u"CellsParallel", kvt::ftInteger, 0}, {u"ChargeCurrent", kvt::ftInteger, 0},
    {u"DischargeCurrent", kvt::ftInteger, 0}, {u"Flags", kvt::ftInteger, 0},
    {u"CapCharged", kvt::ftInteger, 0},  {u"CapDischarged", kvt::ftInteger, 0},
    {u"CapChargedMax", kvt::ftInteger, 0}, {u"CapDischargedMax", kvt::ftInteger, 0},
    {u"UsedSinceDateTime", kvt::ftFloat, 0}, {u"Addr", kvt::ftInteger, 0},
    {u"Starts", kvt::ftInteger, 0}};
constexpr IndexShape kBatteryIndexes[] = {
    {u"ByID", u"ID", false}, {u"ByIDHEX", u"IDHEX", false}, {u"ByName", u"Name", true}};

// The flight record's ten 32-bit values from offset 80, in column order.
constexpr const char16_t* kFlightValueFields[] = {
    u"TimeOnUSB",  u"TimeNoMove", u"TimeNormal", u"Time3D",     u"AccelTresNoMove",
    u"AccelTresNormal", u"AccelTres3D", u"AccelXGmax", u"AccelYGmax", u"AccelZGmax"};

// Positions here are the slot numbers flight_field uses, so moving a field means moving its kSlot
// constant; ModelID and BatID0 to BatID7 hold the creation date-time doubles of the model and
// battery tags.
constexpr FieldShape kFlightFields[] = {
    {u"ID", kvt::ftInteger, 0},       {u"ModelID", kvt::ftFloat, 0},
    {u"ModelIDHEX", kvt::ftLargeint, 0}, {u"FlightDateTime", kvt::ftFloat, 0},
    {u"BatID0", kvt::ftFloat, 0},     {u"BatID1", kvt::ftFloat, 0},
    {u"BatID2", kvt::ftFloat, 0},     {u"BatID3", kvt::ftFloat, 0},
    {u"BatID4", kvt::ftFloat, 0},     {u"BatID5", kvt::ftFloat, 0},
    {u"BatID6", kvt::ftFloat, 0},     {u"BatID7", kvt::ftFloat, 0},
    {u"TimeOnUSB", kvt::ftInteger, 0}, {u"TimeNoMove", kvt::ftInteger, 0},
    {u"TimeNormal", kvt::ftInteger, 0}, {u"Time3D", kvt::ftInteger, 0},
    {u"AccelTresNoMove", kvt::ftInteger, 0}, {u"AccelTresNormal", kvt::ftInteger, 0},
    {u"AccelTres3D", kvt::ftInteger, 0}, {u"AccelXGmax", kvt::ftInteger, 0},
    {u"AccelYGmax", kvt::ftInteger, 0}, {u"AccelZGmax", kvt::ftInteger, 0},
    {u"VoltageMin", kvt::ftInteger, 0}, {u"VoltageMax", kvt::ftInteger, 0}};
constexpr IndexShape kFlightIndexes[] = {{u"ByID", u"ID", false},
                                         {u"ByModelIDHEX", u"ModelIDHEX", false},
                                         {u"ByModelID", u"ModelID", false}};

// SD flight record offsets (little-endian, unsigned).
constexpr std::size_t kOffFlightNo = 4, kOffDay = 8, kOffMonth = 9, kOffYear = 10, kOffHour = 12,
                      kOffMinute = 13, kOffSecond = 14, kOffBatIDs = 16, kOffValues = 80,
                      kOffVoltageMin = 120, kOffVoltageMax = 122, kFlightRecordSize = 128;
// The offsets chain: eight 8-byte battery IDs from 16 end at 80, and ten 4-byte values from 80 end
// at 120.
static_assert(kOffBatIDs + 8 * 8 == kOffValues && kOffValues + 10 * 4 == kOffVoltageMin);
// The 128-byte record ends 6 bytes after the start of VoltageMax.
static_assert(kOffVoltageMax + 2 + 1 + 3 == kFlightRecordSize);
// Slots of tFlights' fields (positions in kFlightFields).
constexpr std::size_t kSlotID = 0, kSlotModelID = 1, kSlotModelIDHEX = 2, kSlotFlightDateTime = 3,
                      kSlotBatID0 = 4, kSlotValues = 12, kSlotVoltageMin = 22, kSlotVoltageMax = 23;
// Must match the 24 entries of FlightFields_, which flight_field indexes by slot.
static_assert(std::size(kFlightFields) == 24);

template <std::size_t NF, std::size_t NI>
void define_and_create(TKVTTable& t, const FieldShape (&fields)[NF], const IndexShape (&indexes)[NI]) {
  // Both definition lists are cleared first, so a reused component keeps no earlier fields or
  // indexes; the table is opened once created.
  t.GetFieldDefs().Clear();
  for (const FieldShape& f : fields) t.GetFieldDefs().Add(f.name, f.type, f.size);
  t.GetIndexDefs().Clear();
  for (const IndexShape& ix : indexes)
    t.GetIndexDefs().Add(ix.name, ix.field, ix.case_insensitive ? kvt::dbf::ixCaseInsensitive : 0);
  t.CreateTable();
  t.Open();
}

// A 32-bit record value as a signed column value; raises when it is 2^31
// or more.
std::int32_t signed_column_value(std::uint32_t value, std::u16string_view field) {
  // Anything above 2,147,483,647 would turn negative in an integer column: 2,147,483,647 passes,
  // 2,147,483,648 raises with the field name and the value.
  if (value > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
    kvt::RaiseKVTError(kErrFlightRecordValue, kvt::kMessageTable[510],
                       {std::u16string(field), std::to_string(value)});
  }
  return static_cast<std::int32_t>(value);
}

// The null test the text handlers share; a null field produces no text.
bool is_null_text(Field& f) { return f.IsNull(); }

// After a failed open: raises kErrDatabaseInUse when another open holds the
// file (every open of a database holds a lock on it), so the caller can say
// so instead of passing on the engine's file error.
void raise_if_in_use(const std::filesystem::path& path) {
  const kvt::ExclusiveFileLock probe(path.string());
  // Returns, so the caller rethrows the engine's own error, when the probe got the lock, the file
  // is missing or the failure is anything but EWOULDBLOCK; only a lock held elsewhere becomes
  // kErrDatabaseInUse.
  if (probe.Held() || probe.Missing() || probe.Error() != EWOULDBLOCK) return;
  kvt::RaiseKVTError(kErrDatabaseInUse, u"The database file '%s' is in use by another copy of the program",
                     {path.string()});
}

}  // namespace

TZuMEKflightDb::TZuMEKflightDb(const std::filesystem::path& Folder, const LoggerRecords& Records)
    : Records_(Records), FilePath_(Folder / kFlightDbFile) {
  // The database lives in the file at FilePath_, not in memory; tables and query bind to it
  // through kFlightDbName.
  KVTDatabase1 = std::make_unique<kvt::TKVTDatabase>(nullptr);
  KVTDatabase1->SetInMemory(false);
  KVTDatabase1->SetDatabaseFileNameUnicode(FilePath_.u16string());
  KVTDatabase1->SetDatabaseName(kFlightDbName);
  const auto bind = [](std::unique_ptr<TKVTTable>& t, const char16_t* name) {
    t = std::make_unique<TKVTTable>();
    t->SetDatabaseName(kFlightDbName);
    t->SetTableName(name);
  };
  bind(KVTTableModels, u"tModels");
  bind(KVTTableBatteries, u"tBatteries");
  bind(KVTTableFlights, u"tFlights");
  KVTquery = std::make_unique<kvt::TKVTQuery>();
  KVTquery->SetDatabaseName(kFlightDbName);
}

TZuMEKflightDb::~TZuMEKflightDb() {
  // Datasets before their database.
  KVTquery.reset();
  KVTTableFlights.reset();
  KVTTableBatteries.reset();
  KVTTableModels.reset();
  KVTDatabase1.reset();
}

bool TZuMEKflightDb::DBfileOpenIfNotExistsCreate() {
  // Everything is closed first, so the call works from any state, a second call included.
  KVTTableModels->Close();
  KVTTableBatteries->Close();
  KVTTableFlights->Close();
  KVTDatabase1->Close();
  // An existing path is only opened, never created over, so a file that fails to open is not
  // overwritten.
  if (database_path_taken(FilePath_)) {
    try {
      KVTDatabase1->Open();
      KVTTableModels->Open();
      KVTTableBatteries->Open();
      KVTTableFlights->Open();
    } catch (...) {
      // Components are closed before the lock probe, since this object's own open would also hold
      // the file; when the probe finds no other holder the original exception is rethrown.
      KVTTableModels->Close();
      KVTTableBatteries->Close();
      KVTTableFlights->Close();
      KVTDatabase1->Close();
      raise_if_in_use(FilePath_);
      throw;
    }
  } else {
    create_tables();
  }
  KVTDatabase1->Open();
  // Attached after either path, once the fields exist; the handlers are static members taking the
  // field, so no object is captured.
  KVTTableModels->FieldByName(u"ID").OnGetText = DoubleToDateTimeGetText;
  KVTTableFlights->FieldByName(u"ModelID").OnGetText = DoubleToDateTimeGetText;
  KVTTableFlights->FieldByName(u"FlightDateTime").OnGetText = DoubleToDateTimeGetText;
  return true;
}

void TZuMEKflightDb::create_tables() {
  // The database must exist and be open before its tables can be created in it.
  KVTDatabase1->CreateDatabase();
  KVTDatabase1->Open();
  define_and_create(*KVTTableModels, kModelFields, kModelIndexes);
  define_and_create(*KVTTableBatteries, kBatteryFields, kBatteryIndexes);
  define_and_create(*KVTTableFlights, kFlightFields, kFlightIndexes);
}

bool TZuMEKflightDb::seek_id(TKVTTable& Table, double ID) {
  // The index is set on every seek because other operations leave tables on other indexes.
  Table.SetIndexName(u"ByID");
  return Table.FindKey({Variant::Double(ID)});
}

// ---- upserts ------------------------------------------------------------------

void TZuMEKflightDb::write_model_fields() {
  const logger::TModel& m = Records_.ZuMEKdataStruct.Model;
  const logger::TPilot& p = Records_.ZuMEKdataStruct.Pilot;
  TKVTTable& t = *KVTTableModels;
  t.FieldByName(u"ID").SetAsFloat(m.Created);
  // IDHEX is derived from the same Created value as ID, so the pair stays consistent on every
  // upsert.
  t.FieldByName(u"IDHEX").SetAsLargeInt(id_low_bits(m.Created));
  t.FieldByName(u"Name").SetAsWideString(m.Name);
  t.FieldByName(u"Type").SetAsInteger(m.uType);
  t.FieldByName(u"UsedSince").SetAsFloat(m.UsedSince);
  t.FieldByName(u"PilotName").SetAsWideString(p.Name);
  t.FieldByName(u"PilotResidence").SetAsWideString(p.Residence);
  t.FieldByName(u"PilotEmail").SetAsWideString(p.eMail);
  t.FieldByName(u"PilotPhone").SetAsWideString(p.Phone);
  t.FieldByName(u"AddedStarts").SetAsInteger(m.AddedStarts);
  t.FieldByName(u"AddedTime").SetAsInteger(m.AddedTimeMin);
}

bool TZuMEKflightDb::InsertNewZuMEKModel() {
  TKVTTable& t = *KVTTableModels;
  // Upsert by creation date-time: a found row is edited in place, otherwise a new row is inserted;
  // both end in Post.
  if (seek_id(t, Records_.ZuMEKdataStruct.Model.Created))
    t.Edit();
  else
    t.Insert();
  write_model_fields();
  t.Post();
  return true;
}

namespace {

// The values InsertNewZuMEKBattery writes, by field.
struct BatteryValues {
  double id, used_since;
  std::u16string name, owner;
  // Fourteen integers in the order of kBatteryIntFields; the loops index both arrays together, so
  // an entry added to one goes at the same position in the other.
  std::int32_t ints[14];
};

constexpr const char16_t* kBatteryIntFields[] = {
    u"HWversion",  u"BATtype",       u"Capacity",      u"CellsSeries",      u"CellsParallel",
    u"ChargeCurrent", u"DischargeCurrent", u"Flags",   u"CapCharged",       u"CapDischarged",
    u"CapChargedMax", u"CapDischargedMax", u"Addr",    u"Starts"};

// Shared by the write and the change test, so both use exactly the values that are stored.
BatteryValues battery_values(const logger::TKesuNuVEKstruct& n, const logger::TNuVEKdataArrayStruct& e) {
  return {n.IDcreatedDateTime1,
          n.UsedSinceDateTime,
          n.BATname,
          n.BATowner,
          {n.HWversion, n.BATtype, n.BATcapacity, n.CellsInSeries, n.CellsParallel, n.ChargeCurrent,
           n.DischargeCurrent, n.Flags, n.Charged, n.Discharged, n.ChargedMax, n.DischargedMax,
           (static_cast<int>(e.DevAddr) - 160) / 2, n.CycleCount1}};
}

}  // namespace

void TZuMEKflightDb::write_battery_fields() {
  // The values come from the decoded tag plus the bus address in the raw tag data.
  const BatteryValues v = battery_values(Records_.NuVEKdataContentDecoded, Records_.NuVEKeepromData);
  TKVTTable& t = *KVTTableBatteries;
  t.FieldByName(u"ID").SetAsFloat(v.id);
  t.FieldByName(u"Name").SetAsWideString(v.name);
  t.FieldByName(u"Owner").SetAsWideString(v.owner);
  for (std::size_t i = 0; i < std::size(kBatteryIntFields); ++i)
    t.FieldByName(kBatteryIntFields[i]).SetAsInteger(v.ints[i]);
  t.FieldByName(u"UsedSinceDateTime").SetAsFloat(v.used_since);
}

bool TZuMEKflightDb::InsertNewZuMEKBattery() {
  TKVTTable& t = *KVTTableBatteries;
  if (seek_id(t, Records_.NuVEKdataContentDecoded.IDcreatedDateTime1))
    t.Edit();
  else
    t.Insert();
  write_battery_fields();
  t.Post();
  return true;
}

bool TZuMEKflightDb::InsertNewZuMEKFlight() {
  // The SD buffer is read as a flight record at fixed little-endian offsets; the ID column takes
  // the record's flight number.
  const std::uint8_t* r = Records_.SDCARDdataBuf.Data.data();
  const double model = Records_.ZuMEKdataStruct.Model.Created;
  // Everything is decoded and checked before the row is started, so a
  // record that cannot be stored leaves the table as it was.
  const std::int32_t flight_no = signed_column_value(logger::le_u32(r + kOffFlightNo), u"ID");
  plat::CivilDateTime when;
  // The year byte is an offset from 2000; a month, day or time byte that forms no valid date-time
  // makes encode_date_time return nothing.
  when.year = 2000 + r[kOffYear];
  when.month = r[kOffMonth];
  when.day = r[kOffDay];
  when.hour = r[kOffHour];
  when.minute = r[kOffMinute];
  when.second = r[kOffSecond];
  const auto flight_time = plat::encode_date_time(when);
  if (!flight_time) {
    // The rejected date is shown as its numbers, so the error names what the record held.
    char text[64];
    std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d", when.year, when.month, when.day,
                  when.hour, when.minute, when.second);
    kvt::RaiseKVTError(kErrFlightRecordValue, kvt::kMessageTable[510],
                       {std::u16string(u"FlightDateTime"), std::string(text)});
  }
  // All ten values are checked before Insert, so a bad value in the last column still leaves no
  // half-written row.
  std::int32_t values[std::size(kFlightValueFields)];
  for (std::size_t i = 0; i < std::size(values); ++i)
    values[i] = signed_column_value(logger::le_u32(r + kOffValues + 4 * i), kFlightValueFields[i]);

  TKVTTable& t = *KVTTableFlights;
  t.Insert();
  // Fields are reached by slot through the kept pointers instead of by name.
  flight_field(kSlotID).SetAsInteger(flight_no);
  flight_field(kSlotModelID).SetAsFloat(model);
  flight_field(kSlotModelIDHEX).SetAsLargeInt(id_low_bits(model));
  for (std::size_t k = 0; k < 8; ++k)
    flight_field(kSlotBatID0 + k).SetAsFloat(logger::le_f64(r + kOffBatIDs + 8 * k));
  flight_field(kSlotFlightDateTime).SetAsFloat(*flight_time);
  for (std::size_t i = 0; i < std::size(values); ++i) flight_field(kSlotValues + i).SetAsInteger(values[i]);
  // 16-bit voltages always fit the integer column and need no check.
  flight_field(kSlotVoltageMin).SetAsInteger(logger::le_u16(r + kOffVoltageMin));
  flight_field(kSlotVoltageMax).SetAsInteger(logger::le_u16(r + kOffVoltageMax));
  t.Post();
  return true;
}

Field& TZuMEKflightDb::flight_field(std::size_t Slot) {
  TKVTTable& t = *KVTTableFlights;
  KeptField& kept = FlightFields_[Slot];
  // The lookup repeats when the table object or its field list version changed; the
  // zero-initialised entry with a null table forces a lookup on each slot's first call.
  if (kept.table != &t || kept.version != t.FieldListVersion()) {
    kept.field = &t.FieldByName(kFlightFields[Slot].name);
    kept.table = &t;
    kept.version = t.FieldListVersion();
  }
  return *kept.field;
}

// ---- change tests -----------------------------------------------------------------

bool TZuMEKflightDb::CheckIfZuMEKModelParamsChanged() {
  const logger::TModel& m = Records_.ZuMEKdataStruct.Model;
  const logger::TPilot& p = Records_.ZuMEKdataStruct.Pilot;
  TKVTTable& t = *KVTTableModels;
  // A model that is not stored counts as unchanged, so False does not tell a missing row from an
  // equal one.
  if (!seek_id(t, m.Created)) return false;
  const auto text = [&t](const char16_t* f) { return t.FieldByName(f).AsWideString(); };
  const auto integer = [&t](const char16_t* f) { return t.FieldByName(f).AsInteger(); };
  // Comparison stops at the first differing field; UsedSince is compared exactly as a double.
  return text(u"Name") != m.Name || integer(u"Type") != m.uType ||
         t.FieldByName(u"UsedSince").AsFloat() != m.UsedSince || text(u"PilotName") != p.Name ||
         text(u"PilotResidence") != p.Residence || text(u"PilotEmail") != p.eMail ||
         text(u"PilotPhone") != p.Phone || integer(u"AddedStarts") != m.AddedStarts ||
         integer(u"AddedTime") != m.AddedTimeMin;
}

bool TZuMEKflightDb::CheckIfNuVEKParamsChanged() {
  const BatteryValues v = battery_values(Records_.NuVEKdataContentDecoded, Records_.NuVEKeepromData);
  TKVTTable& t = *KVTTableBatteries;
  if (!seek_id(t, v.id)) return false;
  if (t.FieldByName(u"ID").AsFloat() != v.id || t.FieldByName(u"Name").AsWideString() != v.name ||
      t.FieldByName(u"Owner").AsWideString() != v.owner)
    return true;
  // Integers are compared in kBatteryIntFields order, ending at the first difference.
  for (std::size_t i = 0; i < std::size(kBatteryIntFields); ++i)
    if (t.FieldByName(kBatteryIntFields[i]).AsInteger() != v.ints[i]) return true;
  return t.FieldByName(u"UsedSinceDateTime").AsFloat() != v.used_since;
}

// ---- deletes ----------------------------------------------------------------------

bool TZuMEKflightDb::DeleteZuMEKModel(double ID) {
  TKVTTable& flights = *KVTTableFlights;
  // Each FindKey lands on a remaining flight of the model; deleting it and seeking again repeats
  // until none is left. Flights are deleted even when the model row then is missing and the result
  // is False.
  flights.SetIndexName(u"ByModelID");
  while (flights.FindKey({Variant::Double(ID)})) flights.Delete();
  TKVTTable& models = *KVTTableModels;
  if (!seek_id(models, ID)) return false;
  models.Delete();
  return true;
}

bool TZuMEKflightDb::DeleteZuMEKbattery(double ID) {
  TKVTTable& t = *KVTTableBatteries;
  if (!seek_id(t, ID)) return false;
  t.Delete();
  return true;
}

bool TZuMEKflightDb::CleanFlightDB() {
  TKVTTable& flights = *KVTTableFlights;
  TKVTTable& models = *KVTTableModels;
  // The models index is set once; seeking in tModels moves only its own position, not the flights
  // cursor.
  models.SetIndexName(u"ByID");
  bool deleted = false;
  flights.First();
  while (!flights.Eof()) {
    // A flight is kept only when its ModelID is found among the models; after a delete the loop
    // skips Next, which would otherwise pass over the row that moved up.
    if (models.FindKey({Variant::Double(flights.FieldByName(u"ModelID").AsFloat())})) {
      flights.Next();
    } else {
      flights.Delete();  // the row that follows becomes current
      deleted = true;
    }
  }
  return deleted;
}

// ---- name lists ---------------------------------------------------------------------

namespace {

// Adds name unless the list holds it already, compared without regard to
// case through the engine's collation (the order of the "ByName" indexes),
// so "Žabka" and "ŽABKA" are one name as "Extra" and "EXTRA" are.
void add_once(std::vector<std::u16string>& list, const std::u16string& name) {
  // Linear search through the list, so cost grows with the square of the name count; the first
  // spelling met in table order is the one kept.
  const auto same = [&name](const std::u16string& s) { return kvt::collate_compare(s, name, false) == 0; };
  if (std::none_of(list.begin(), list.end(), same)) list.push_back(name);
}

}  // namespace

bool TZuMEKflightDb::GetAllModelNamesInCategory(std::vector<std::u16string>& tStrList, int CatNo) {
  tStrList.clear();
  TKVTTable& t = *KVTTableModels;
  // Type is compared to CatNo directly; names are added in table order.
  for (t.First(); !t.Eof(); t.Next())
    if (t.FieldByName(u"Type").AsInteger() == CatNo) add_once(tStrList, t.FieldByName(u"Name").AsWideString());
  return !tStrList.empty();
}

bool TZuMEKflightDb::GetAllBatNamesInCategory(std::vector<std::u16string>& tStrList, int CatNo) {
  tStrList.clear();
  TKVTTable& t = *KVTTableBatteries;
  // Category n means n + 1 cells in series, so CatNo 2 selects CellsSeries 3; the sum is taken in
  // 64 bits, so a CatNo at the int maximum cannot overflow.
  for (t.First(); !t.Eof(); t.Next())
    if (static_cast<std::int64_t>(t.FieldByName(u"CellsSeries").AsInteger()) == std::int64_t{CatNo} + 1)
      add_once(tStrList, t.FieldByName(u"Name").AsWideString());
  return !tStrList.empty();
}

bool TZuMEKflightDb::GetAllModelNamesWithIDHEX(std::vector<std::u16string>& tStrListName,
                                               std::vector<std::u16string>& tStrListIDHEX) {
  tStrListName.clear();
  tStrListIDHEX.clear();
  TKVTTable& t = *KVTTableModels;
  for (t.First(); !t.Eof(); t.Next()) {
    std::u16string name = t.FieldByName(u"Name").AsWideString();
    // An empty name becomes the translated placeholder, or the English one when Translate is
    // empty, so no entry is blank.
    if (name.empty()) name = Translate ? Translate("MsgNoName", u"No name") : u"No name";
    tStrListName.push_back(std::move(name));
    // Each row adds one entry to both lists, so index k of each belongs to the same model; the hex
    // text is made from the ID, not from the stored IDHEX.
    tStrListIDHEX.push_back(id_hex(t.FieldByName(u"ID").AsFloat(), 12));
  }
  return !tStrListName.empty();
}

// ---- grid texts ----------------------------------------------------------------------

void TZuMEKflightDb::ModelTypeToStrGetText(Field& Sender, std::u16string& Text, bool) {
  // Not static like the other handlers because it reads this object's Translate; a null field
  // leaves Text as the grid passed it.
  if (!is_null_text(Sender)) Text = model_type_text(Sender.AsInteger(), Translate);
}
void TZuMEKflightDb::BatteryTypeToStrGetText(Field& Sender, std::u16string& Text, bool) {
  if (!is_null_text(Sender)) Text = battery_type_text(Sender.AsInteger());
}
void TZuMEKflightDb::ModelTypeToStrGetBatID(Field& Sender, std::u16string& Text, bool) {
  if (!is_null_text(Sender)) Text = id_pattern_text(Sender.AsFloat());
}
void TZuMEKflightDb::DoubleToDateTimeGetText(Field& Sender, std::u16string& Text, bool) {
  if (!is_null_text(Sender)) Text = date_time_text(Sender.AsFloat());
}
void TZuMEKflightDb::DoubleToDateGetText(Field& Sender, std::u16string& Text, bool) {
  if (!is_null_text(Sender)) Text = date_text(Sender.AsFloat());
}
void TZuMEKflightDb::DoubleToTimeGetText(Field& Sender, std::u16string& Text, bool) {
  if (!is_null_text(Sender)) Text = seconds_as_time_text(Sender.AsFloat());
}
void TZuMEKflightDb::IntegerToGText(Field& Sender, std::u16string& Text, bool) {
  if (!is_null_text(Sender)) Text = g_text(Sender.AsInteger());
}
void TZuMEKflightDb::VoltageToText(Field& Sender, std::u16string& Text, bool) {
  if (!is_null_text(Sender)) Text = voltage_text(Sender.AsFloat());
}

}  // namespace app

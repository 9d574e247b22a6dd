#include "app/sync/ZuMEK_database.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>

#include "app/db/app_db_errors.h"
#include "app/db/model_id.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/value_text.h"
#include "engine/foundation/variant.h"
#include "link/le_bytes.h"
#include "platform/core/utf.h"

namespace app {

namespace {

// FRAM image (512 bytes): two halves of 256 bytes. A half is valid when its
// last byte is 0xAA or 0x00. Each holds three copies of the flight count as
// counter records (dword little-endian signed value, check byte; the five
// bytes sum to 0 modulo 256).
//  half  valid byte  count records (0-based offsets)
//   1      255        240, 245, 250
//   2      511        496, 501, 506
constexpr std::size_t kFramSize = 512;
constexpr std::size_t kCounterRecordSize = 5;
constexpr std::size_t kFramHalfValid[2] = {255, 511};
constexpr std::size_t kFramCountRecords[2][3] = {{240, 245, 250}, {496, 501, 506}};

// SD flight record: the first 128 bytes of the sector, little-endian
// (the field layout is tabled in app/db/ZuMEKflightDatabase.cpp, which
// stores it).
//  off size  field        what the synchronisation does with it
//   0   4    marker       1 in a valid record; else "Invalid SDcard block"
//   4   4    flight no    stored as tFlights.ID; decides whether it is new
//  124  1    check byte   bytes 0..124 sum to 0 modulo 256; else skipped
constexpr std::size_t kOffMarker = 0;
constexpr std::size_t kOffFlightNo = 4;
constexpr std::size_t kCheckedBytes = 125;
constexpr std::uint32_t kValidMarker = 1;
constexpr std::uint32_t kSectorSize = 512;

constexpr std::uint32_t kStepTimeOutMs = 1000;
constexpr std::uint32_t kNotReadyPauseMs = 100;
constexpr std::uint8_t kSdReadyInRam = 0x10;

// The reply codes whose callback this machine takes.
constexpr std::uint8_t kSlots[] = {0x61, 0x90, 0x91, 0x92, 0x93, 0x94};

// Replies that carry a status in byte 2 (0 = done): the FRAM and SD buffer
// transfers and the SD acknowledgements.
bool carries_status(std::uint8_t code) { return code == 0x61 || code == 0x91 || code == 0x92 || code == 0x94; }

std::string utf8(std::u16string_view text) { return plat::utf16_to_utf8(text); }

}  // namespace

TZuMEKdb::TZuMEKdb(logger::TZuMEK& ZuMEK, TZuMEKflightDb& FlightDb, logger::LinkPlatform& Platform,
                   std::function<void()> WaitForEvents)
    : ZuMEK_(ZuMEK), FlightDb_(FlightDb), Platform_(Platform), WaitForEvents_(std::move(WaitForEvents)) {
  ZuMEK_.SetFramCounterDecoder(this);
}

TZuMEKdb::~TZuMEKdb() {
  *self_ = nullptr;
  StopTimeOut();
  ZuMEK_.SetFramCounterDecoder(nullptr);
}

void TZuMEKdb::Init(SyncLogMemo* AppLogMemo) {
  State = ZUMEK_DB_STATE_STOP;
  CmdReceived = false;
  RxStatusFlags = 0;
  LastFlightPosFRAM = 0;
  LastFlightPosDB = 0;
  LogMemo = AppLogMemo;
  for (const std::uint8_t code : kSlots) {
    *ZuMEK_.CallBackSlot(code) = [self = self_, code](logger::PTUsbDataBuf Data) {
      if (*self != nullptr) (*self)->OnReply(code, Data);
    };
  }
  StopTimeOut();
  TimerInterval = 10;
  TimeOut = false;
  FlightsStored = 0;
  FlightDb_.DBfileOpenIfNotExistsCreate();
}

// ---- time-out and time measure --------------------------------------------------

void TZuMEKdb::StartTimeOut(std::uint32_t ms) {
  StopTimeOut();
  TimerInterval = ms;
  TimeOut = false;
  TimerTimeOut = Platform_.StartTimer(TimerInterval, [self = self_] {
    if (*self != nullptr) (*self)->TimerTimeOutTimer();
  });
}

void TZuMEKdb::StopTimeOut() {
  if (TimerTimeOut != 0) Platform_.StopTimer(TimerTimeOut);
  TimerTimeOut = 0;
}

void TZuMEKdb::StartTimeMeasure() { TimeStart = static_cast<std::uint32_t>(Platform_.TickCount()); }

double TZuMEKdb::GetElapsedMs() const {
  // The tick counter's difference modulo 2^32, so its wrap does not matter.
  return static_cast<double>(static_cast<std::uint32_t>(Platform_.TickCount()) - TimeStart);
}

// ---- replies ----------------------------------------------------------------------

void TZuMEKdb::CallBack(logger::PTUsbDataBuf Data) {
  CmdReceived = true;
  if (Data != nullptr) RxStatusFlags = (*Data)[0];
}

void TZuMEKdb::OnReply(std::uint8_t code, logger::PTUsbDataBuf Data) {
  // A transfer that failed (the logger's refusal, or no reply after the
  // link's resends) left the buffer partly old: never decode it.
  if (carries_status(code) && Data != nullptr && (*Data)[2] != 0 && State != ZUMEK_DB_STATE_STOP) {
    char line[64];
    std::snprintf(line, sizeof line, "Reply 0x%02X failed with status 0x%02X - stopped", code, (*Data)[2]);
    Log(line);
    State = ZUMEK_DB_STATE_ERROR;
    CmdReceived = false;
    return;
  }
  CallBack(Data);
}

// ---- the machine ------------------------------------------------------------------

ZUMEK_DB_RET_VAL TZuMEKdb::DoSynchronization() {
  StartTimeOut(kStepTimeOutMs);
  StartTimeMeasure();
  CmdReceived = true;
  State = ZUMEK_DB_STATE_START_FRAM_READ;
  ZUMEK_DB_RET_VAL result = ZUMEK_DB_RET_VAL_IDLE;
  try {
    for (;;) {
      result = SynchronizationStep();
      if (result == ZUMEK_DB_RET_VAL_HIT) {
        StopTimeOut();
        Log("TimeSpent : " + std::to_string(static_cast<std::uint64_t>(GetElapsedMs())) + "ms");
        StartTimeOut(kStepTimeOutMs);
      }
      if (result == ZUMEK_DB_RET_VAL_FINISHED) break;
      // Wait for the next reply or timer tick instead of spinning.
      if (WaitForEvents_) {
        WaitForEvents_();
      } else {
        Platform_.ProcessMessages();
      }
      if (TimeOut) break;
    }
  } catch (...) {
    StopTimeOut();
    State = ZUMEK_DB_STATE_STOP;
    CmdReceived = false;
    // A row the engine could not post is given up, so the table is back in
    // browse mode for the caller's clean-up.
    kvt::TKVTTable& flights = *FlightDb_.KVTTableFlights;
    if (flights.State() == kvt::dbf::DataSetState::Insert || flights.State() == kvt::dbf::DataSetState::Edit)
      flights.Cancel();
    throw;
  }
  StopTimeOut();
  Log("TimeSpent : " + std::to_string(static_cast<std::uint64_t>(GetElapsedMs())) + "ms");
  Log(TimeOut ? "===> ERROR: TimeOut!" : "===> OK!");
  return result;
}

ZUMEK_DB_RET_VAL TZuMEKdb::SynchronizationStep() {
  if (!CmdReceived) return ZUMEK_DB_RET_VAL_IDLE;
  CmdReceived = false;
  switch (State) {
    case ZUMEK_DB_STATE_START_FRAM_READ:
      if (ZuMEK_.SendReadFramBufStart() != logger::ZUMEK_UNIT_RET_OK) {
        Log("SendReadFramBufStart busy or ng");
        return ZUMEK_DB_RET_VAL_IDLE;
      }
      Log("SendReadFramBufStart - ok");
      State = ZUMEK_DB_STATE_FRAM_READ;
      return ZUMEK_DB_RET_VAL_HIT;

    case ZUMEK_DB_STATE_FRAM_READ: {
      RxStatusFlags = 0;
      if (!DecodeLastFlightPositon()) {
        // A valid negative count: the logger holds no flight to read, and
        // whatever the database holds is at least as much.
        if (int count = 0; decode_fram_count(count) && count < 0) {
          Log("Total flights in ZuMEK: " + std::to_string(count));
          Log("Database up to date...");
          State = ZUMEK_DB_STATE_FINISHED;
          return ZUMEK_DB_RET_VAL_FINISHED;
        }
        Log("DecodeLastFlightPositon - last flight pos not found - error !");
        return ZUMEK_DB_RET_VAL_IDLE;
      }
      Log("Total flights in ZuMEK: " + std::to_string(LastFlightPosFRAM));
      LastFlightPosDB = static_cast<std::int32_t>(
          std::min<std::uint32_t>(FlightsStored, std::numeric_limits<std::int32_t>::max()));
      if (FormUploadGauge != nullptr) {
        FormUploadGauge->SetMinValue(0);
        FormUploadGauge->SetMaxValue(LastFlightPosFRAM);
        const int min = std::int64_t{LastFlightPosFRAM} < std::int64_t{FlightsStored} ? LastFlightPosFRAM
                                                                                       : LastFlightPosDB;
        FormUploadGauge->SetMinValue(min);
        FormUploadGauge->SetProgress(min);
      }
      if (LastFlightPosDB >= LastFlightPosFRAM) {
        Log("Database up to date...");
        State = ZUMEK_DB_STATE_FINISHED;
        return ZUMEK_DB_RET_VAL_FINISHED;
      }
      Log("StartSynchronization");
      return RequestPosition();
    }

    case ZUMEK_DB_STATE_ADDRESS_WRITTEN:
      RxStatusFlags = 0;
      if (ZuMEK_.SendCopySdcardToRamCmd() != logger::ZUMEK_UNIT_RET_OK) {
        Log("SendCopySdcardToRamCmd error...");
        return ZUMEK_DB_RET_VAL_IDLE;
      }
      Log("SendCopySdcardToRamCmd - ok");
      State = ZUMEK_DB_STATE_SD_TO_RAM_CHECK_STATUS;
      return ZUMEK_DB_RET_VAL_HIT;

    case ZUMEK_DB_STATE_SD_TO_RAM_CHECK_STATUS:
      if (ZuMEK_.SendSimpleCmdOnly(0x93) != logger::ZUMEK_UNIT_RET_OK) Log("SendSimpleCmdOnly NG or busy...");
      Log("Checking status if RD from SDCARD was succesfull...");
      State = ZUMEK_DB_STATE_BLOCK_IN_RAM_READY;
      return ZUMEK_DB_RET_VAL_HIT;

    case ZUMEK_DB_STATE_BLOCK_IN_RAM_READY:
      if ((RxStatusFlags & kSdReadyInRam) != 0) {
        if (ZuMEK_.SendReadSdcardBufStart() != logger::ZUMEK_UNIT_RET_OK) {
          Log("SendReadSdcardBufStart busy or ng");
          return ZUMEK_DB_RET_VAL_IDLE;
        }
        Log("SendReadSdcardBufStart - ok");
        State = ZUMEK_DB_STATE_BLOCK_RECEIVED_FROM_ZUMEK;
        return ZUMEK_DB_RET_VAL_HIT;
      }
      if (ZuMEK_.SendSimpleCmdOnly(0x93) != logger::ZUMEK_UNIT_RET_OK) Log("SendSimpleCmdOnly NG or busy...");
      Log("Checking status if RD from SDCARD was succesfull 2...");
      Platform_.Sleep(kNotReadyPauseMs);
      return ZUMEK_DB_RET_VAL_IDLE;

    case ZUMEK_DB_STATE_BLOCK_RECEIVED_FROM_ZUMEK:
      if (FormUploadGauge != nullptr) FormUploadGauge->SetProgress(LastFlightPosDB);
      if (DecodeSDcardFlightDataIntoDatabase() == ZUMEK_DB_RET_VAL_ERROR)
        Log("Invalid SDcard block!!!!! Dat error...");
      if (LastFlightPosDB < LastFlightPosFRAM) return RequestPosition();
      Log("ALl flights read - ok");
      State = ZUMEK_DB_STATE_FINISHED;
      LogSDcardDataPositions();
      return ZUMEK_DB_RET_VAL_FINISHED;

    case ZUMEK_DB_STATE_FINISHED:
      CmdReceived = true;
      return ZUMEK_DB_RET_VAL_FINISHED;

    case ZUMEK_DB_STATE_STOP:
    case ZUMEK_DB_STATE_ERROR:
      break;
  }
  return ZUMEK_DB_RET_VAL_IDLE;
}

ZUMEK_DB_RET_VAL TZuMEKdb::RequestPosition() {
  Log("--- Read flight No: " + std::to_string(LastFlightPosDB));
  // LastFlightPosDB < LastFlightPosFRAM <= kMaxLoggerFlights, so the byte
  // address fits 32 bits.
  const auto address = static_cast<std::uint32_t>(LastFlightPosDB) * kSectorSize;
  if (ZuMEK_.SendWriteSdcardAddress(address) != logger::ZUMEK_UNIT_RET_OK) {
    Log("SendWriteSdcardAddress NG or busy...");
    return ZUMEK_DB_RET_VAL_IDLE;
  }
  Log("SendWriteSdcardAddress - ok");
  State = ZUMEK_DB_STATE_ADDRESS_WRITTEN;
  ++LastFlightPosDB;
  return ZUMEK_DB_RET_VAL_HIT;
}

// ---- FRAM image ---------------------------------------------------------------------

bool TZuMEKdb::DecodeSingleFRAMflightPositon(int& Nb, int iAtPos) {
  if (iAtPos < 1 || static_cast<std::size_t>(iAtPos) - 1 + kCounterRecordSize > kFramSize) return false;
  const std::uint8_t* r = ZuMEK_.FRAMdataBuf.Data.data() + (iAtPos - 1);
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < kCounterRecordSize; ++i) sum = static_cast<std::uint8_t>(sum + r[i]);
  if (sum != 0) return false;
  Nb = static_cast<std::int32_t>(logger::le_u32(r));
  return true;
}

bool TZuMEKdb::decode_fram_count(int& count) {
  bool found = false;
  for (std::size_t half = 0; half < 2; ++half) {
    const std::uint8_t valid = ZuMEK_.FRAMdataBuf.Data[kFramHalfValid[half]];
    if (valid != 0xAA && valid != 0x00) continue;
    // No vote between the copies: the last valid one wins.
    for (const std::size_t off : kFramCountRecords[half])
      if (DecodeSingleFRAMflightPositon(count, static_cast<int>(off) + 1)) found = true;
  }
  return found;
}

bool TZuMEKdb::DecodeLastFlightPositon() {
  int count = 0;
  // A count whose SD addresses would not fit 32 bits is no count.
  if (!decode_fram_count(count) || count < 0 || count > kMaxLoggerFlights) return false;
  LastFlightPosFRAM = count;
  return true;
}

// ---- SD record ----------------------------------------------------------------------

ZUMEK_DB_RET_VAL TZuMEKdb::CheckSDblockChecksum(const std::uint8_t* Buf) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < kCheckedBytes; ++i) sum = static_cast<std::uint8_t>(sum + Buf[i]);
  return sum == 0 ? ZUMEK_DB_RET_VAL_OK : ZUMEK_DB_RET_VAL_ERROR;
}

ZUMEK_DB_RET_VAL TZuMEKdb::DecodeSDcardFlightDataIntoDatabase() {
  const std::uint8_t* d = ZuMEK_.SDCARDdataBuf.Data.data();
  if (logger::le_u32(d + kOffMarker) != kValidMarker) return ZUMEK_DB_RET_VAL_ERROR;
  if (CheckSDblockChecksum(d) != ZUMEK_DB_RET_VAL_OK) {
    Log("SDcard block check error - flight not stored");
    return ZUMEK_DB_RET_VAL_OK;
  }
  const std::uint32_t flight_no = logger::le_u32(d + kOffFlightNo);
  if (FlightsStored != 0 && flight_no <= FlightsStored) return ZUMEK_DB_RET_VAL_OK;
  // A flight of this model that is already stored is not stored again (a
  // skipped record makes the stored count lag behind the flight numbers).
  if (flight_no <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) &&
      FlightStored(static_cast<std::int32_t>(flight_no)))
    return ZUMEK_DB_RET_VAL_OK;
  try {
    FlightDb_.InsertNewZuMEKFlight();
  } catch (const kvt::EKVTException& e) {
    // A record the table cannot hold unchanged is skipped, nothing stored.
    if (e.NativeError() != kErrFlightRecordValue) throw;
    Log("Flight record not stored: " + utf8(e.message()));
    return ZUMEK_DB_RET_VAL_OK;
  }
  Log("Inserting flight no: " + std::to_string(flight_no));
  return ZUMEK_DB_RET_VAL_OK;
}

bool TZuMEKdb::FlightStored(std::int32_t flight_no) {
  const double model = ZuMEK_.ZuMEKdataStruct.Model.Created;
  kvt::TKVTTable& t = *FlightDb_.KVTTableFlights;
  t.SetIndexName(u"ByID");
  t.SetRange({kvt::Variant::Integer(flight_no)}, {kvt::Variant::Integer(flight_no)});
  bool found = false;
  for (t.First(); !t.Eof() && !found; t.Next()) found = t.FieldByName(u"ModelID").AsFloat() == model;
  t.CancelRange();
  return found;
}

void TZuMEKdb::LogSDcardDataPositions() {
  for (int i = 1; i <= 10; ++i) {
    char line[48];
    std::snprintf(line, sizeof line, "SDCard data Pos = 0x%03X %03X", static_cast<unsigned>(i),
                  static_cast<unsigned>(ZuMEK_.SDCARDdataBuf.Data[static_cast<std::size_t>(i - 1)]));
    Log(line);
  }
}

void TZuMEKdb::Log(std::string_view line) {
  if (LogMemo != nullptr) LogMemo->AddLine(line);
}

// ---- lookups ------------------------------------------------------------------------

bool TZuMEKdb::CheckIdZuMEKidExistsInDatabase(double TDT) {
  kvt::TKVTTable& t = *FlightDb_.KVTTableModels;
  t.SetIndexName(u"ByID");
  return t.FindKey({kvt::Variant::Double(TDT)});
}

bool TZuMEKdb::FindBatIDifExistsInDatabase() {
  kvt::TKVTTable& t = *FlightDb_.KVTTableBatteries;
  t.SetIndexName(u"ByID");
  return t.FindKey({kvt::Variant::Double(ZuMEK_.NuVEKdataContentDecoded.IDcreatedDateTime1)});
}

std::uint32_t TZuMEKdb::GetStoredFlightsCount(double TDT) {
  kvt::TKVTQuery query;
  query.SetDatabaseName(kFlightDbName);
  const std::string n = std::to_string(id_low_bits(TDT));
  query.SQL().SetText(u"SELECT ID FROM tFlights WHERE ModelIDHEX = " + plat::utf8_to_utf16(n) +
                      u" GROUP BY ID ORDER BY ID" + u";" + u"\n\r");
  query.Open();
  const std::int32_t count = query.RecordCount();
  query.Close();
  FlightsStored = static_cast<std::uint32_t>(std::max(count, 0));
  return FlightsStored;
}

std::u16string TZuMEKdb::GetBatteryNameByID(double ID) {
  constexpr double kOneSecond = 1.0 / 86400.0;
  // The engine's float text follows the user's locale; SQL wants a point.
  const auto sql_number = [](double v) {
    std::u16string text = kvt::float_text(v);
    std::replace(text.begin(), text.end(), u',', u'.');
    return text;
  };
  kvt::TKVTQuery query;
  query.SetDatabaseName(kFlightDbName);
  query.SQL().SetText(u"SELECT * FROM tBatteries WHERE (tBatteries.ID>" + sql_number(ID - kOneSecond) + u") AND " +
                      u"(tBatteries.ID<" + sql_number(ID + kOneSecond) + u");" + u"\n\r");
  query.Open();
  std::u16string name;
  if (!query.Eof()) name = query.FieldByName(u"Name").AsWideString();
  query.Close();
  return name;
}

}  // namespace app

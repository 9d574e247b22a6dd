#pragma once
// TZuMEKdb: reads the flights that the connected logger holds and the flight
// database lacks, and appends them to tFlights; also the lookups by which the
// windows ask whether a model, a battery tag or a number of flights is
// already stored, and the FRAM counter decoder the logger object uses.
//
// DoSynchronization steps a state machine, one step per logger reply, and
// waits for the next event between steps, so the replies arrive inside its
// loop. Each step that makes progress restarts a 1,000 ms time-out.
//
//   START_FRAM_READ --0x61 sent--> FRAM_READ --count decoded, flights to read,
//   0x94 sent--> ADDRESS_WRITTEN --0x92 sent--> SD_TO_RAM_CHECK_STATUS
//   --0x93 sent--> BLOCK_IN_RAM_READY --ready, 0x91 sent--> BLOCK_RECEIVED
//   --record stored or skipped, next 0x94 sent--> ADDRESS_WRITTEN ...
//   FRAM_READ or BLOCK_RECEIVED --nothing left--> FINISHED
//   any waiting state --a failed FRAM or SD reply--> ERROR (ends by time-out)
//
// Ownership: borrows the logger object, the flight database, the link
// platform, the log memo and the gauge; all must outlive it. Registers
// itself as the logger object's FRAM counter decoder while it lives; the
// reply callbacks it installs do nothing once it is gone.
// Thread safety: the event-loop thread only. Errors of the engine while a
// flight is stored (other than a record the table cannot hold) propagate out
// of DoSynchronization with the time-out stopped and the machine stopped.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/db/ZuMEKflightDatabase.h"
#include "app/sync/sync_views.h"
#include "link/ZuMEK_unit.h"
#include "link/link_platform.h"
#include "link/logger_app_services.h"

namespace app {

enum ZUMEK_DB_STATES : std::uint8_t {
  ZUMEK_DB_STATE_STOP = 0,
  ZUMEK_DB_STATE_START_FRAM_READ = 1,
  ZUMEK_DB_STATE_FRAM_READ = 2,
  ZUMEK_DB_STATE_ADDRESS_WRITTEN = 3,
  ZUMEK_DB_STATE_SD_TO_RAM_CHECK_STATUS = 4,
  ZUMEK_DB_STATE_BLOCK_IN_RAM_READY = 5,
  ZUMEK_DB_STATE_BLOCK_RECEIVED_FROM_ZUMEK = 6,
  ZUMEK_DB_STATE_FINISHED = 7,
  ZUMEK_DB_STATE_ERROR = 8,  // a FRAM or SD transfer failed; nothing more is sent
};

enum ZUMEK_DB_RET_VAL : std::uint8_t {
  ZUMEK_DB_RET_VAL_OK = 0,
  ZUMEK_DB_RET_VAL_FINISHED = 1,
  ZUMEK_DB_RET_VAL_IDLE = 2,  // no reply yet, or the request was not sent
  ZUMEK_DB_RET_VAL_HIT = 3,   // the step made progress
  ZUMEK_DB_RET_VAL_ERROR = 4,
};

// The largest flight count taken from the FRAM image: every SD position
// below it has a 32-bit byte address.
inline constexpr int kMaxLoggerFlights = 1 << 23;

class TZuMEKdb final : public logger::FramCounterDecoder {
 public:
  // `WaitForEvents` runs pending events and, when there were none, waits for
  // the next one (a reply, a timer); empty: run pending events only.
  TZuMEKdb(logger::TZuMEK& ZuMEK, TZuMEKflightDb& FlightDb, logger::LinkPlatform& Platform,
           std::function<void()> WaitForEvents = {});
  ~TZuMEKdb() override;
  TZuMEKdb(const TZuMEKdb&) = delete;
  TZuMEKdb& operator=(const TZuMEKdb&) = delete;

  // Resets the machine, installs the reply callbacks for 0x61 and 0x90..0x94,
  // stops the time-out and opens (or creates) the flight database.
  // `AppLogMemo` may be null (no progress lines). Clears FlightsStored.
  void Init(SyncLogMemo* AppLogMemo);
  // The progress window's gauge, or null.
  void SetUploadGauge(UploadGauge* Gauge) { FormUploadGauge = Gauge; }

  // Runs the synchronisation to its end; the last step's result,
  // ZUMEK_DB_RET_VAL_FINISHED when it completed.
  ZUMEK_DB_RET_VAL DoSynchronization();
  // The reply callback: a reply to the pending request has arrived.
  void CallBack(logger::PTUsbDataBuf Data);

  // The counter record at 1-based position iAtPos of the FRAM image.
  bool DecodeSingleFRAMflightPositon(int& Nb, int iAtPos) override;
  // LastFlightPosFRAM from the valid halves' counter copies, the last valid
  // one winning; False when none is valid or the count lies outside
  // 0 .. kMaxLoggerFlights.
  bool DecodeLastFlightPositon();
  // Stores the SD buffer's flight record when it is new; ERROR when its
  // marker is not 1, else OK.
  ZUMEK_DB_RET_VAL DecodeSDcardFlightDataIntoDatabase();

  bool CheckIdZuMEKidExistsInDatabase(double TDT);
  bool FindBatIDifExistsInDatabase();
  // The number of distinct flight numbers stored for the model `TDT`; also
  // kept in FlightsStored.
  std::uint32_t GetStoredFlightsCount(double TDT);
  // The name of a battery whose ID lies within one second of `ID`; empty
  // when there is none.
  std::u16string GetBatteryNameByID(double ID);

  bool CmdReceived = false;
  ZUMEK_DB_STATES State = ZUMEK_DB_STATE_STOP;
  plat::TimerId TimerTimeOut = 0;  // 0: not running
  std::uint32_t TimerInterval = 10;
  SyncLogMemo* LogMemo = nullptr;            // borrowed, may be null
  UploadGauge* FormUploadGauge = nullptr;    // borrowed, may be null
  std::int32_t LastFlightPosFRAM = 0;
  std::int32_t LastFlightPosDB = 0;
  std::uint32_t FlightsStored = 0;
  std::uint8_t RxStatusFlags = 0;
  bool TimeOut = false;
  std::uint32_t TimeStart = 0;

 private:
  // The count of the last valid counter copy, unchecked; false when no
  // copy is valid.
  bool decode_fram_count(int& count);
  void StartTimeOut(std::uint32_t ms);
  void StopTimeOut();
  void TimerTimeOutTimer() { TimeOut = true; }
  void StartTimeMeasure();
  double GetElapsedMs() const;
  static ZUMEK_DB_RET_VAL CheckSDblockChecksum(const std::uint8_t* Buf);
  ZUMEK_DB_RET_VAL SynchronizationStep();
  ZUMEK_DB_RET_VAL RequestPosition();
  void LogSDcardDataPositions();
  void Log(std::string_view line);
  void SetGauge(int min, int max, int position);
  // A reply in one of the installed slots; failed FRAM and SD replies stop
  // the machine instead of counting as received.
  void OnReply(std::uint8_t code, logger::PTUsbDataBuf Data);
  // Whether the current model already has a flight numbered `flight_no`.
  bool FlightStored(std::int32_t flight_no);

  logger::TZuMEK& ZuMEK_;              // borrowed
  TZuMEKflightDb& FlightDb_;           // borrowed
  logger::LinkPlatform& Platform_;     // borrowed
  std::function<void()> WaitForEvents_;
  // Shared with the installed callbacks; cleared when this object goes.
  std::shared_ptr<TZuMEKdb*> self_ = std::make_shared<TZuMEKdb*>(this);
};

}  // namespace app

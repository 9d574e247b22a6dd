#pragma once
// The logger's data as the logger object keeps it: one plain record per kind
// of logger data, filled from reply payloads and sent back field by field at
// fixed little-endian payload offsets (the offsets are tabled beside the code
// that reads and writes them, ZuMEK_unit.cpp and ZuMEK_unit_requests.cpp).
#include <array>
#include <cstdint>
#include <string>

namespace logger {

struct TKeSUrevisions {
  std::uint16_t wBootloaderRev = 0;
  std::uint16_t wApplicationRev = 0;
  std::uint16_t wDeviceStatus = 0;
  std::uint16_t wHWrev = 0;
  std::uint32_t u32DevSerialNumber = 0;
  std::uint32_t u32ChipID0 = 0;
  std::uint32_t u32ChipID1 = 0;
  std::uint32_t u32ChipID2 = 0;
  std::uint32_t u32ProductNb = 0;
  std::uint32_t wStatus = 0;  // 16-bit value; 1 while the logger runs its bootloader
};

struct TPilot {
  std::u16string Name, Residence, eMail, Phone;
};

struct TModel {
  std::u16string Name;
  std::uint8_t uType = 0;
  double Created = 0;    // the model's identity
  double UsedSince = 0;
  std::uint16_t AddedStarts = 0;
  std::uint16_t AddedTimeMin = 0;
};

struct TAccell {
  std::uint16_t NoMoveTreshold = 0, FlightTreshold = 0, Hard3Dtreshold = 0, DeadBand = 0, Discharge = 0;
};

struct TZuMEKdataStruct {
  TPilot Pilot;
  TModel Model;
  TAccell Accel;
};

struct TRTC_DATA {
  std::uint16_t Year = 0, Month = 0, WeekDays = 0, Day = 0, Hours = 0, Minutes = 0, Seconds = 0, Error = 0;
};

struct TADCstruct {
  std::uint16_t ADCval = 0, Vin = 0, VinLast = 0, VinMin = 0, TempInternal = 0;
  std::int16_t iKx = 0, iQ = 0;
};

struct TPPMstruct {
  std::uint16_t MaxTick = 0, MinTick = 0, Current = 0, DeadBand = 0, Flags = 0, Treshold = 0, Delay = 0,
                CurrentNorm = 0, RunningOverTreshold = 0, Calibration = 0;
};

struct TLM73struct {
  std::uint16_t RetVal = 0, iReadBCDvalue = 0, iBCDvalue = 0, iTempMin = 0, iTempMax = 0, Error = 0;
};

struct TZuMEKAccelStruct {
  std::int16_t X = 0, Y = 0, Z = 0;
  std::uint16_t Status = 0, XYZavg = 0;
};

struct TZuMEKstringsStruct {
  std::int16_t Max = 0;      // index of the last chunk of a string transfer
  std::int16_t Current = 0;  // chunks requested (read) or sent (write) so far
};

// The 512-byte buffer of a FRAM or SD-card transfer in 16 packets of 32 bytes.
struct TFRAMdataBuf {
  std::array<std::uint8_t, 512> Data{};
  std::array<std::uint8_t, 512> DataTst{};  // not used by the link
  int Pos = 0;    // packet under way, 0..16 (16: none)
  int Count = 0;  // bytes per packet
};
using TSDCARDdataBuf = TFRAMdataBuf;

// A battery tag's EEPROM image. Positions are 1-based as the tag codec
// counts them: position p is index p - 1 here.
struct TNuVEKdataArrayStruct {
  std::array<std::uint8_t, 512> DataArray{};     // 1..256: the raw image
  std::uint8_t DevAddr = 0;                      // the tag's bus address
  std::array<std::uint8_t, 512> DataCmpArray{};  // not used by the link
  std::array<std::uint8_t, 512> DataDecoded{};   // 1..256: the unscrambled image
  int DataArrayPosToSend = 0;                    // 16-byte chunk under way, 0..16
  int DataArrayPosToRead = 0;                    // not used by the link
};

// The decoded view of a battery tag, with what checked out.
struct TKesuNuVEKstruct {
  double IDcreatedDateTime1 = 0, IDcreatedDateTime2 = 0;
  std::uint16_t CycleCount1 = 0, CycleCount2 = 0, CycleCount3 = 0;
  std::uint8_t HWversion = 0, BATtype = 0;
  std::uint16_t BATcapacity = 0;
  std::uint8_t CellsInSeries = 0, CellsParallel = 0;
  std::uint16_t ChargeCurrent = 0, DischargeCurrent = 0, Flags = 0, Charged = 0, Discharged = 0,
                ChargedMax = 0, DischargedMax = 0;
  std::u16string BATname, BATowner;
  double UsedSinceDateTime = 0;
  bool StaticDataValid = false, StaticDataBuckupValid = false, StringsDataValid = false, BatID1Valid = false,
       BatID2Valid = false, Cycles1Valid = false, Cycles2Valid = false, Cycles3Valid = false;
};

// One battery-tag slot as command 0x22 reports it: the slot's state and a
// further status byte (1 when a tag is present).
using TNuVEKslot = std::array<std::uint8_t, 2>;

}  // namespace logger

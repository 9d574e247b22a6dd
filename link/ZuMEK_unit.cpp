#include "link/ZuMEK_unit.h"

#include <algorithm>

#include "link/le_bytes.h"

namespace logger {
namespace {

// Sets State back to ZUMEK_UNIT_OK when a dispatch ends, also when a
// callback throws.
class StateReset {
 public:
  explicit StateReset(ZUMEK_UNIT_STATES& state) : state_(state) {}
  ~StateReset() { state_ = ZUMEK_UNIT_OK; }
  StateReset(const StateReset&) = delete;
  StateReset& operator=(const StateReset&) = delete;

 private:
  ZUMEK_UNIT_STATES& state_;
};

}  // namespace

TZuMEK::TZuMEK(TKesuUSBdriver& usb, plat::HidController& hid_ctl, LinkPlatform& platform)
    : HidCtl(hid_ctl), usb_(usb), platform_(platform) {
  Timer = platform_.StartTimer(1000, [this] { ++TickCounter; });
  HidCtl.set_change_handler([this] { HidCtlDeviceChange(); });
}

TZuMEK::~TZuMEK() {
  HidCtl.set_change_handler({});
  platform_.StopTimer(Timer);
  usb_.HidCtlDeviceChange();  // the driver's sink points at this object
  usb_.USBisrCustCallBack = nullptr;
}

std::uint16_t TZuMEK::GetWordLE(const std::uint8_t* bytes) { return le_u16(bytes); }

std::uint32_t TZuMEK::GetDWordLE(const std::uint8_t* bytes) { return le_u32(bytes); }

TCALLBACKFUNC_USB_ISR* TZuMEK::CallBackSlot(std::uint8_t code) {
  switch (code) {
    case 0x10: return &CallBack_0x10;
    case 0x11: return &CallBack_0x11;
    case 0x14: return &CallBack_0x14;
    case 0x15: return &CallBack_0x15;
    case 0x20: return &CallBack_0x20;
    case 0x21: return &CallBack_0x21;
    case 0x22: return &CallBack_0x22;
    case 0x23: return &CallBack_0x23;
    case 0x30: return &CallBack_0x30;
    case 0x31: return &CallBack_0x31;
    case 0x40: return &CallBack_0x40;
    case 0x41: return &CallBack_0x41;
    case 0x44: return &CallBack_0x44;
    case 0x45: return &CallBack_0x45;
    case 0x50: return &CallBack_0x50;
    case 0x51: return &CallBack_0x51;
    case 0x60: return &CallBack_0x60;
    case 0x61: return &CallBack_0x61;
    case 0x62: return &CallBack_0x62;
    case 0x63: return &CallBack_0x63;
    case 0x70: return &CallBack_0x70;
    case 0x71: return &CallBack_0x71;
    case 0x72: return &CallBack_0x72;
    case 0x90: return &CallBack_0x90;
    case 0x91: return &CallBack_0x91;
    case 0x92: return &CallBack_0x92;
    case 0x93: return &CallBack_0x93;
    case 0x94: return &CallBack_0x94;
    case 0xA0: return &CallBack_0xA0;
    case 0xA1: return &CallBack_0xA1;
    case 0xE0: return &CallBack_0xE0;
    case 0xE1: return &CallBack_0xE1;
    default: return nullptr;
  }
}

void TZuMEK::call_back(TCALLBACKFUNC_USB_ISR& slot, PTUsbDataBuf data) {
  // A copy runs, so a callback may install another callback in its own slot.
  if (slot) {
    const TCALLBACKFUNC_USB_ISR callback = slot;
    callback(data);
  }
}

// Reply payloads (0-based offsets within the 62-byte payload; words 16-bit,
// dwords 32-bit, little-endian):
//  code  record / action
//  0x10  ZuMEKtimeStruct: 8 words at 0..15 in field order
//  0x14  ZuMEKadcStruct: ADCval 0, Vin 2, VinLast 4, VinMin 6, TempInternal 8,
//        iKx 10 and iQ 12 (signed)
//  0x20  tag chunk read; 0x21 tag chunk written (ZuMEK_unit_requests.cpp)
//  0x22  slot i (1..8): state byte i-1, presence byte 7+i
//  0x30  string chunk; 0x31 string chunk written
//  0x40  NoMoveTreshold 0, FlightTreshold 2, Hard3Dtreshold 4, uType 6,
//        Created 8 (double), UsedSince 16 (double), DeadBand 24, Discharge 26,
//        AddedStarts 28, AddedTimeMin 30
//  0x44  ZuMEKlm73Struct: 6 words at 0..11
//  0x60/0x90 packet written; 0x61/0x91 packet read
//  0x70  ZuMEKppmStruct: 10 words at 0..19
//  0xA0  X 0, Y 2, Z 4 (signed), Status 6, XYZavg 8
//  0xE0  wBootloaderRev 0, wApplicationRev 2, wDeviceStatus 4, wHWrev 6,
//        serial 8, chip id 12/16/20, product 24 (dwords), wStatus word 28
// Transfer replies carry a status in byte 2: 0 means done.
KESU_USB_RET_VAL TZuMEK::USB_rx_isr(PTUsbDataBuf Data, std::uint8_t& CommandID) {
  if (reply_filter_ && reply_filter_->UsbFWupgradeIsrHandler(Data, CommandID) == KESU_USB_RET_VAL_MY_HANDLE) {
    return KESU_USB_RET_OK;
  }
  StateReset state_reset(State);
  const TUsbDataBuf& reply = *Data;
  const std::uint8_t* payload = reply.data();
  switch (CommandID) {
    case 0x10: {
      auto& clock = ZuMEKtimeStruct;
      std::uint16_t* fields[] = {&clock.Year,  &clock.Month,   &clock.WeekDays, &clock.Day,
                                 &clock.Hours, &clock.Minutes, &clock.Seconds,  &clock.Error};
      for (int i = 0; i < 8; ++i) *fields[i] = GetWordLE(payload + 2 * i);
      call_back(CallBack_0x10, Data);
      break;
    }
    case 0x14: {
      auto& adc = ZuMEKadcStruct;
      adc.ADCval = GetWordLE(payload);
      adc.Vin = GetWordLE(payload + 2);
      adc.VinLast = GetWordLE(payload + 4);
      adc.VinMin = GetWordLE(payload + 6);
      adc.TempInternal = GetWordLE(payload + 8);
      adc.iKx = static_cast<std::int16_t>(GetWordLE(payload + 10));
      adc.iQ = static_cast<std::int16_t>(GetWordLE(payload + 12));
      call_back(CallBack_0x14, Data);
      break;
    }
    case 0x20: on_tag_chunk_read(Data); break;
    case 0x21: on_tag_chunk_written(Data); break;
    case 0x22:
      for (int i = 1; i <= 8; ++i) NuVEKs_enum_data[i - 1] = {payload[i - 1], payload[7 + i]};
      call_back(CallBack_0x22, Data);
      break;
    case 0x30: on_string_chunk(reply); break;
    case 0x31: on_string_written(Data); break;
    case 0x40: {
      auto& settings = ZuMEKdataStruct;
      settings.Accel.NoMoveTreshold = GetWordLE(payload);
      settings.Accel.FlightTreshold = GetWordLE(payload + 2);
      settings.Accel.Hard3Dtreshold = GetWordLE(payload + 4);
      // The type is a byte; a larger value is kept as 255, which names no type.
      settings.Model.uType = static_cast<std::uint8_t>(std::min<std::uint16_t>(GetWordLE(payload + 6), 255));
      settings.Model.Created = le_f64(payload + 8);
      settings.Model.UsedSince = le_f64(payload + 16);
      settings.Accel.DeadBand = GetWordLE(payload + 24);
      settings.Accel.Discharge = GetWordLE(payload + 26);
      settings.Model.AddedStarts = GetWordLE(payload + 28);
      settings.Model.AddedTimeMin = GetWordLE(payload + 30);
      call_back(CallBack_0x40, Data);
      break;
    }
    case 0x44: {
      auto& lm73 = ZuMEKlm73Struct;
      std::uint16_t* fields[] = {&lm73.RetVal,   &lm73.iReadBCDvalue, &lm73.iBCDvalue,
                                 &lm73.iTempMin, &lm73.iTempMax,      &lm73.Error};
      for (int i = 0; i < 6; ++i) *fields[i] = GetWordLE(payload + 2 * i);
      call_back(CallBack_0x44, Data);
      break;
    }
    case 0x60: on_packet_written(0x60, FRAMdataBuf, fram_, Data); break;
    case 0x90: on_packet_written(0x90, SDCARDdataBuf, sd_, Data); break;
    case 0x61: on_packet_read(0x61, FRAMdataBuf, fram_, Data); break;
    case 0x91: on_packet_read(0x91, SDCARDdataBuf, sd_, Data); break;
    case 0x70: {
      auto& ppm = ZuMEKppmStruct;
      std::uint16_t* fields[] = {&ppm.MaxTick,  &ppm.MinTick, &ppm.Current,     &ppm.DeadBand,
                                 &ppm.Flags,    &ppm.Treshold, &ppm.Delay,      &ppm.CurrentNorm,
                                 &ppm.RunningOverTreshold,     &ppm.Calibration};
      for (int i = 0; i < 10; ++i) *fields[i] = GetWordLE(payload + 2 * i);
      call_back(CallBack_0x70, Data);
      break;
    }
    case 0xA0: {
      auto& accel = ZuMEKAccelStruct;
      accel.X = static_cast<std::int16_t>(GetWordLE(payload));
      accel.Y = static_cast<std::int16_t>(GetWordLE(payload + 2));
      accel.Z = static_cast<std::int16_t>(GetWordLE(payload + 4));
      accel.Status = GetWordLE(payload + 6);
      accel.XYZavg = GetWordLE(payload + 8);
      call_back(CallBack_0xA0, Data);
      break;
    }
    case 0xE0: {
      auto& revisions = KeSUrevisions;
      revisions.wBootloaderRev = GetWordLE(payload);
      revisions.wApplicationRev = GetWordLE(payload + 2);
      revisions.wDeviceStatus = GetWordLE(payload + 4);
      revisions.wHWrev = GetWordLE(payload + 6);
      revisions.u32DevSerialNumber = GetDWordLE(payload + 8);
      revisions.u32ChipID0 = GetDWordLE(payload + 12);
      revisions.u32ChipID1 = GetDWordLE(payload + 16);
      revisions.u32ChipID2 = GetDWordLE(payload + 20);
      revisions.u32ProductNb = GetDWordLE(payload + 24);
      revisions.wStatus = GetWordLE(payload + 28);
      // The first revisions after a connect belong to the connect sequence.
      if (!RevisionsRead) {
        RevisionsRead = true;
      } else {
        call_back(CallBack_0xE0, Data);
      }
      break;
    }
    case 0x11: case 0x15: case 0x23: case 0x41: case 0x45: case 0x50: case 0x51: case 0x62:
    case 0x63: case 0x71: case 0x72: case 0x92: case 0x93: case 0x94: case 0xA1: case 0xE1:
      call_back(*CallBackSlot(CommandID), Data);
      break;
    default:
      break;
  }
  return KESU_USB_RET_OK;
}

// ---- connecting -----------------------------------------------------------

void TZuMEK::HidCtlDeviceChange() {
  // A change that arrives while one is being handled (the connect sequence
  // lets events run) is handled once the first is done, not inside it.
  if (in_change_) {
    change_pending_ = true;
    return;
  }
  in_change_ = true;
  connected_in_change_ = false;
  struct Leave {
    bool& flag;
    ~Leave() { flag = false; }
  } leave{in_change_};
  do {
    change_pending_ = false;
    handle_change_once();
  } while (change_pending_);
}

void TZuMEK::handle_change_once() {
  const auto devices = HidCtl.enumerate();
  // A change of another device keeps the held logger and its link: dropping
  // it would restart the connect sequence under any transfer in flight. The
  // connected event is raised again for a connected logger, so the program
  // hears of every change as it would after a reconnect.
  if (const auto* held = usb_.CurrentDeviceInfo()) {
    const bool still_there = std::any_of(devices.begin(), devices.end(),
                                         [&](const plat::HidDeviceInfo& device) { return device.path == held->path; });
    if (still_there) {
      // (Not again for changes that piled up while it was being connected.)
      if (!connected_in_change_ && RevisionsRead && usb_.GetStatus() == KESU_USB_STATUS_HASH_CONFIRMED &&
          DeviceNowConnectedEvent)
        DeviceNowConnectedEvent();
      return;
    }
  }
  const bool dropped = usb_.HidCtlDeviceChange() == KESU_USB_NO_DEVICE;
  // The link to the held logger is gone with its replies in flight.
  fail_transfers_without_reply();
  if (dropped) {
    for (std::size_t i = 0; i < devices.size(); ++i) HidCtlEnumerate(devices[i], static_cast<int>(i));
  }
  if (usb_.GetIsConnected() != KESU_USB_RET_CONNECTED && DeviceNowToBeDisonnectedEvent) {
    DeviceNowToBeDisonnectedEvent();
  }
}

bool TZuMEK::HidCtlEnumerate(const plat::HidDeviceInfo& HidDev, int Idx) {
  const auto taken = usb_.HidCtlEnumerate(
      HidCtl, HidDev, Idx, [this](PTUsbDataBuf data, std::uint8_t& code) { return USB_rx_isr(data, code); });
  if (taken != KESU_USB_RET_ENUM_OK) return true;
  if (connect_sequence()) {
    connected_in_change_ = true;
    if (DeviceNowConnectedEvent) DeviceNowConnectedEvent();
  }
  return true;
}

void TZuMEK::give_up_connect() { usb_.HidCtlDeviceChange(); }

// Handshake, then the revision request until it is answered. Both are tried
// a bounded number of times; a logger that does not answer is released, so
// the next device change tries again. No events run between the handshake
// and the first revision request: that request goes out plain, and the echo
// is handled in the event processing right after it.
bool TZuMEK::connect_sequence() {
  platform_.Sleep(100);
  platform_.ProcessMessages();
  for (int tries = 1; usb_.SendHashScramblePacket() != KESU_USB_RET_OK; ++tries) {
    if (tries >= kHandshakeTries || !usb_.CurrentDevice) {
      platform_.ShowMessage("USB communication error...");
      give_up_connect();
      return false;
    }
    platform_.Sleep(100);
    platform_.ProcessMessages();
    platform_.Sleep(100);
  }
  RevisionsRead = false;
  platform_.Sleep(100);
  SendRevReq();
  platform_.ProcessMessages();
  platform_.Sleep(300);
  const std::uint64_t start = platform_.TickCount();
  for (;;) {
    platform_.ProcessMessages();
    if (!usb_.CurrentDevice) return false;  // gone meanwhile
    if (RevisionsRead) break;
    if (platform_.TickCount() - start >= kRevisionPollMs) {
      give_up_connect();
      return false;
    }
    platform_.Sleep(100);
    SendRevReq();
    platform_.Sleep(100);
  }
  return true;
}

// ---- helpers --------------------------------------------------------------

std::string TZuMEK::VersionToString(int value, int places) {
  if (places <= 0) return std::to_string(value);
  // value / 10^places rounded to 3 significant digits, shown with 1 decimal
  // (places = 1) or 2 (places >= 2); scientific when more than 3 integer
  // digits remain. The arithmetic is decimal on the integer, so 1235 / 100
  // gives "12.40".
  const int decimals = places == 1 ? 1 : 2;
  std::int64_t magnitude = value < 0 ? -static_cast<std::int64_t>(value) : value;
  const std::string sign = value < 0 ? "-" : "";
  if (magnitude == 0) return "0." + std::string(static_cast<std::size_t>(decimals), '0');
  auto digits_of = [](std::int64_t number) { return static_cast<int>(std::to_string(number).size()); };
  auto pow10 = [](int power) {
    std::int64_t result = 1;
    while (power-- > 0) result *= 10;
    return result;
  };
  int scale = places;                           // decimal places held in magnitude
  int exponent = digits_of(magnitude) - scale;  // value = 0.ddd x 10^exponent
  if (exponent <= 3) {
    const int keep = std::min(decimals, 3 - exponent);
    if (scale > keep) {
      const std::int64_t divisor = pow10(scale - keep);
      magnitude = (magnitude + divisor / 2) / divisor;
      scale = keep;
      exponent = digits_of(magnitude) - scale;
    }
  }
  if (exponent > 3) {
    // Three significant digits, trailing zeros dropped: "1.23E+03".
    const std::string digits = std::to_string(magnitude);
    std::int64_t leading = std::stoll(digits.substr(0, std::min<std::size_t>(4, digits.size())));
    if (digits.size() > 3) leading = (leading + 5) / 10;
    std::string significant = std::to_string(leading);
    if (significant.size() > 3) {  // 999.5 rounded up to 1000
      significant.pop_back();
      ++exponent;
    }
    while (significant.size() > 1 && significant.back() == '0') significant.pop_back();
    std::string mantissa = significant.substr(0, 1);
    if (significant.size() > 1) mantissa += "." + significant.substr(1);
    std::string exponent_text = std::to_string(exponent - 1);
    if (static_cast<int>(exponent_text.size()) < decimals) {
      exponent_text.insert(0, static_cast<std::size_t>(decimals) - exponent_text.size(), '0');
    }
    return sign + mantissa + "E+" + exponent_text;
  }
  std::string digits = std::to_string(magnitude);
  if (static_cast<int>(digits.size()) <= scale) {
    digits.insert(0, static_cast<std::size_t>(scale) + 1 - digits.size(), '0');
  }
  const std::string whole = digits.substr(0, digits.size() - static_cast<std::size_t>(scale));
  std::string fraction = digits.substr(digits.size() - static_cast<std::size_t>(scale));
  fraction.append(static_cast<std::size_t>(decimals - scale), '0');
  return sign + whole + "." + fraction;
}

bool TZuMEK::DecodeFramTotalRunningTime(int& TotalRunnigTime) {
  // Two halves of the FRAM buffer, each with three 5-byte counter records
  // (1-based positions below); a half counts when its last byte is 0xAA or 0.
  TotalRunnigTime = 0;
  bool found = false;
  if (!fram_decoder_) return false;
  auto scan = [&](int marker_index, std::initializer_list<int> positions) {
    const std::uint8_t marker = FRAMdataBuf.Data[static_cast<std::size_t>(marker_index)];
    if (marker != 0xAA && marker != 0x00) return;
    for (int pos : positions) {
      int value = 0;
      if (fram_decoder_->DecodeSingleFRAMflightPositon(value, pos)) {
        TotalRunnigTime = value;
        found = true;
      }
    }
  };
  scan(255, {225, 230, 235});
  scan(511, {481, 486, 491});
  return found;
}

void TZuMEK::NuVEKs_clear_History() {
  for (auto& slot : NuVEKs_enum_dataLastState) slot[1] = 0;
}

}  // namespace logger

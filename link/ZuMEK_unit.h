#pragma once
// TZuMEK: the program's view of the logger. It runs the connect sequence when
// the logger appears, keeps one record per kind of logger data, offers every
// reply first to the firmware upgrade's filter and otherwise dispatches it by
// command code: parses the payload into its record, continues multi-packet
// transfers and calls the reply callback the caller installed for that code.
// Callers install a callback in the slot of a command, then call the request
// builder; the callback usually sends the next request, so every multi-step
// action is a chain of callbacks.
// A multi-packet transfer (battery tag, FRAM, SD card, strings) that started
// always ends in one call of its callback: on success with the last reply
// (nullptr for the tag, FRAM and SD writes); on failure with a report whose
// byte 2 is not 0: the logger's failed reply, or kStatusNoReply when a step
// got no reply that echoed it (link_limits.h bounds the waits and resends),
// also at once when the logger leaves the bus under it.
//
//   State: ZUMEK_UNIT_OK --marked request sent--> ZUMEK_UNIT_RX_REQ
//          ZUMEK_UNIT_RX_REQ --any reply dispatched (USB_rx_isr)--> ZUMEK_UNIT_OK
//          a marked request whose send fails leaves State as it was.
//
// Files: ZuMEK_unit.cpp (dispatch, connect sequence, helpers),
// ZuMEK_unit_requests.cpp (request builders and transfer steps),
// ZuMEK_nuvek_codec.cpp (battery-tag image codec).
//
// Ownership: borrows the USB driver, the HID controller, the link platform,
// and the optional services of the program (FRAM decoder, reply filter); all
// must outlive it. Thread safety: the event-loop thread only; replies arrive
// re-entrantly while a caller waits in ProcessMessages. Nothing throws of its
// own; an exception thrown by a callback passes through after the dispatcher
// has finished its own bookkeeping.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "link/KeSU_USB_driver.h"
#include "link/link_limits.h"
#include "link/link_platform.h"
#include "link/logger_app_services.h"
#include "link/reply_wait.h"
#include "link/zumek_records.h"
#include "platform/hid/hid_transport.h"

namespace logger {

enum ZUMEK_UNIT_RET_VAL : std::uint8_t {
  ZUMEK_UNIT_RET_OK = 0,
  ZUMEK_UNIT_BUSY = 1,
  ZUMEK_UNIT_ERROR = 2,
};

enum ZUMEK_UNIT_STATES : std::uint8_t {
  ZUMEK_UNIT_OK = 0,      // no request outstanding
  ZUMEK_UNIT_RX_REQ = 1,  // a marked request was sent, its reply not yet handled
  ZUMEK_UNIT_TX_REQ = 2,  // declared; nothing sets it
  ZUMEK_UNIT_RX_HASH_REQ = 3,  // declared; nothing sets it
};

using TCALLBACKFUNC_USB = std::function<void()>;
// A reply callback: the reply's payload, or nullptr when a write transfer
// completed without a reply to hand over.
using TCALLBACKFUNC_USB_ISR = std::function<void(PTUsbDataBuf Data)>;

class TZuMEK {
 public:
  // The link's own status, in byte 2 of the report that a transfer's
  // callback receives when a step got no reply that echoed it, after the
  // resends link_limits.h allows (bytes 0 and 1: those of the step's request;
  // the rest 0). The logger's own statuses are below 0x80.
  static constexpr std::uint8_t kStatusNoReply = 0xFF;

  // Installs the change and enumerate handling on the controller (which
  // announces one change once the loop runs) and starts the 1 s tick timer.
  TZuMEK(TKesuUSBdriver& usb, plat::HidController& HidCtl, LinkPlatform& platform);
  ~TZuMEK();
  TZuMEK(const TZuMEK&) = delete;
  TZuMEK& operator=(const TZuMEK&) = delete;

  // Services of the program, installed after creation (may stay unset).
  void SetFramCounterDecoder(FramCounterDecoder* decoder) { fram_decoder_ = decoder; }
  void SetReplyFilter(UsbReplyFilter* filter) { reply_filter_ = filter; }

  // Reply dispatcher (the USB driver's reply sink); always KESU_USB_RET_OK.
  KESU_USB_RET_VAL USB_rx_isr(PTUsbDataBuf Data, std::uint8_t& CommandID);
  // Offers one enumerated device and, when it is taken, runs the connect
  // sequence; always True (continue enumerating).
  bool HidCtlEnumerate(const plat::HidDeviceInfo& HidDev, int Idx);
  // The controller's device-change notice.
  void HidCtlDeviceChange();

  // value / 10^places as a revision text ("1.05"); the decimal text of value
  // for places <= 0.
  static std::string VersionToString(int value, int places);
  // The total running time from the FRAM buffer (last valid counter wins).
  bool DecodeFramTotalRunningTime(int& TotalRunnigTime);
  void NuVEKs_clear_History();
  bool WriteZuMEKsettingsIntoINItoHDD(const std::string& INiFileName);
  bool ReadZuMEKsettingsFromINIonHDD(const std::string& INiFileName);
  static std::uint16_t GetWordLE(const std::uint8_t* bytes);
  static std::uint32_t GetDWordLE(const std::uint8_t* bytes);

  // Request builders (ZuMEK_unit_requests.cpp), by command code.
  ZUMEK_UNIT_RET_VAL SendReadRTC();                                   // 0x10
  ZUMEK_UNIT_RET_VAL SendWriteCurrentRTC();                           // 0x11
  ZUMEK_UNIT_RET_VAL SendReadADC();                                   // 0x14
  ZUMEK_UNIT_RET_VAL SendWriteADC();                                  // 0x15
  ZUMEK_UNIT_RET_VAL ZuMEKreadEepromStart(std::uint8_t DevAddr);      // 0x20
  ZUMEK_UNIT_RET_VAL ZuMEKreadEepromContinue();
  ZUMEK_UNIT_RET_VAL ZuMEKwriteEepromStart(std::uint8_t DevAddr);     // 0x21
  ZUMEK_UNIT_RET_VAL ZuMEKencodeDataWriteEepromStart(std::uint8_t DevAddr);
  ZUMEK_UNIT_RET_VAL ZuMEKwriteEepromContinue();
  ZUMEK_UNIT_RET_VAL ZuMEKwriteEepromRepeat();
  ZUMEK_UNIT_RET_VAL SendReadNUVEKenum();                             // 0x22
  ZUMEK_UNIT_RET_VAL SendWriteClearNUVEKenum();                       // 0x23
  ZUMEK_UNIT_RET_VAL SendReadStringsStart();                          // 0x30
  ZUMEK_UNIT_RET_VAL SendReadStringsContinue();
  ZUMEK_UNIT_RET_VAL SendWriteStringsStart();                         // 0x31
  ZUMEK_UNIT_RET_VAL SendWriteStringsContinue();
  ZUMEK_UNIT_RET_VAL SendReadParams();                                // 0x40
  ZUMEK_UNIT_RET_VAL SendWriteParams();                               // 0x41
  ZUMEK_UNIT_RET_VAL SendReadLM73();                                  // 0x44
  ZUMEK_UNIT_RET_VAL SendWriteLM73();                                 // 0x45
  ZUMEK_UNIT_RET_VAL SendRdFlashStatus();                             // 0x50
  ZUMEK_UNIT_RET_VAL SendWriteToGlobalFlash();                        // 0x51
  ZUMEK_UNIT_RET_VAL SendWriteFactorySettingsToFlash();               // 0x51
  ZUMEK_UNIT_RET_VAL SendWriteFramBufStart();                         // 0x60
  ZUMEK_UNIT_RET_VAL SendWriteFramBufContinue();
  ZUMEK_UNIT_RET_VAL SendWriteFramSinglePacket();
  ZUMEK_UNIT_RET_VAL SendReadFramBufStart();                          // 0x61
  ZUMEK_UNIT_RET_VAL SendReadFramBufContinue();
  ZUMEK_UNIT_RET_VAL SendWriteBufToFramCmd();                         // 0x62
  ZUMEK_UNIT_RET_VAL SendCopyBufFromFramCmd();
  ZUMEK_UNIT_RET_VAL SendCopyFramToRamCmd();
  ZUMEK_UNIT_RET_VAL SendReadPPM();                                   // 0x70
  ZUMEK_UNIT_RET_VAL SendWritePPM();                                  // 0x71
  ZUMEK_UNIT_RET_VAL SendWritePPMcalibration(std::uint8_t Data);      // 0x72
  ZUMEK_UNIT_RET_VAL SendWriteSdcardBufStart();                       // 0x90
  ZUMEK_UNIT_RET_VAL SendWriteSdcardBufContinue();
  ZUMEK_UNIT_RET_VAL SendWriteSdcardSinglePacket();
  ZUMEK_UNIT_RET_VAL SendReadSdcardBufStart();                        // 0x91
  ZUMEK_UNIT_RET_VAL SendReadSdcardBufContinue();
  ZUMEK_UNIT_RET_VAL SendWriteBufToSdcardCmd();                       // 0x92
  ZUMEK_UNIT_RET_VAL SendReadBufFromSdcardCmd();
  ZUMEK_UNIT_RET_VAL SendCopySdcardToRamCmd();
  ZUMEK_UNIT_RET_VAL SendEraseAllSDcard();
  ZUMEK_UNIT_RET_VAL SendReadSDcardStatus();                          // 0x93
  ZUMEK_UNIT_RET_VAL SendWriteSdcardAddress(std::uint32_t u32Address);  // 0x94
  ZUMEK_UNIT_RET_VAL SendReadACCEL();                                 // 0xA0
  ZUMEK_UNIT_RET_VAL SendRevReq();                                    // 0xE0
  ZUMEK_UNIT_RET_VAL SendEnableProductionMode();                      // 0xE1
  ZUMEK_UNIT_RET_VAL SendWriteSerialNumberAndHWRev(std::uint32_t u32SN);
  ZUMEK_UNIT_RET_VAL SendGoToBotloader();                             // 0xF1
  ZUMEK_UNIT_RET_VAL SendGoToApplication();
  ZUMEK_UNIT_RET_VAL SendSimpleCmdOnly(std::uint8_t Cmd);
  ZUMEK_UNIT_RET_VAL SendHashScrambleReq();

  // Battery-tag image codec (ZuMEK_nuvek_codec.cpp).
  ZUMEK_UNIT_RET_VAL DecodeNuvekData();
  ZUMEK_UNIT_RET_VAL EncodeNuvekData();
  ZUMEK_UNIT_RET_VAL SetNuvekDefaultData();
  bool GetFinalCycleCount(int& CycleCount) const;
  // One identity timestamp (1 or 2) or cycle counter (1, 2 or 3) of the raw
  // image with its 8-bit sum. A reader answers False, with the current time
  // or 0, when the sum does not match.
  bool ReadNuvekIdDateTime(int Which, double& Value);
  bool ReadNuvekCycleCount(int Which, std::uint16_t& Value) const;
  void WriteNuvekIdDateTime(int Which, double Value);
  void WriteNuvekCycleCount(int Which, std::uint16_t Value);

  // The callback slot of a command code; nullptr for codes without a slot.
  TCALLBACKFUNC_USB_ISR* CallBackSlot(std::uint8_t code);

  // Fields, in the logger link's terms.
  TKeSUrevisions KeSUrevisions;
  TZuMEKdataStruct ZuMEKdataStruct;
  TNuVEKdataArrayStruct NuVEKeepromData;
  std::array<TNuVEKslot, 8> NuVEKs_enum_data{};
  std::array<TNuVEKslot, 8> NuVEKs_enum_dataLastState{};
  TRTC_DATA ZuMEKtimeStruct;
  TADCstruct ZuMEKadcStruct;
  TPPMstruct ZuMEKppmStruct;
  TLM73struct ZuMEKlm73Struct;
  TFRAMdataBuf FRAMdataBuf;
  TSDCARDdataBuf SDCARDdataBuf;
  TZuMEKAccelStruct ZuMEKAccelStruct;
  TZuMEKstringsStruct ZuMEKstringsStruct;
  TCALLBACKFUNC_USB DeviceNowConnectedEvent;
  TCALLBACKFUNC_USB DeviceNowToBeDisonnectedEvent;
  TKesuNuVEKstruct NuVEKdataContentDecoded;
  TCALLBACKFUNC_USB_ISR CallBack_0x10, CallBack_0x11, CallBack_0x14, CallBack_0x15, CallBack_0x20, CallBack_0x21,
      CallBack_0x22, CallBack_0x23, CallBack_0x30, CallBack_0x31, CallBack_0x40, CallBack_0x41, CallBack_0x44,
      CallBack_0x45, CallBack_0x50, CallBack_0x51, CallBack_0x60, CallBack_0x61, CallBack_0x62, CallBack_0x63,
      CallBack_0x70, CallBack_0x71, CallBack_0x72, CallBack_0x90, CallBack_0x91, CallBack_0x92, CallBack_0x93,
      CallBack_0x94, CallBack_0xA0, CallBack_0xA1, CallBack_0xE0, CallBack_0xE1;
  ZUMEK_UNIT_STATES State = ZUMEK_UNIT_OK;
  plat::TimerId Timer = 0;
  plat::HidController& HidCtl;
  int TickCounter = 0;
  bool RevisionsRead = false;

 private:
  // How a builder reports its send.
  enum class Result : std::uint8_t {
    Link,     // RET_OK when sent, BUSY when not
    Guarded,  // BUSY without sending while a marked request is outstanding
    Read,     // RET_OK when sent, ERROR when not
  };

  // One kind of multi-packet transfer: the battery tag, the FRAM buffer, the
  // SD-card buffer or the strings (one of each can be under way, since the
  // positions exist once). While active, its wait is armed: it was started
  // or restarted by the last send of a step, and only the transfer's end
  // stops it.
  struct TransferRun {
    TransferRun(LinkPlatform& platform, std::function<void()> on_expiry)
        : wait(platform, std::move(on_expiry)) {}
    bool active = false;
    std::uint8_t code = 0;                  // the command of its steps (its direction)
    int resends = 0;                        // of the step in flight
    std::array<std::uint8_t, 2> request{};  // bytes 0 and 1 of the step in flight
    ReplyWait wait;
  };

  ZUMEK_UNIT_RET_VAL send(std::uint8_t code, const TUsbPayload& payload, bool marks_state, Result result);
  void call_back(TCALLBACKFUNC_USB_ISR& slot, PTUsbDataBuf data);
  void handle_change_once();
  bool connect_sequence();
  void give_up_connect();

  // Transfer bookkeeping (ZuMEK_unit_requests.cpp).
  static bool in_flight(const TransferRun& run, std::uint8_t code) { return run.active && run.code == code; }
  void begin(TransferRun& run, std::uint8_t code);
  void end(TransferRun& run);
  ZUMEK_UNIT_RET_VAL started(TransferRun& run, ZUMEK_UNIT_RET_VAL first_send);
  ZUMEK_UNIT_RET_VAL send_step(TransferRun& run, std::uint8_t code, const TUsbPayload& payload, Result result);
  ZUMEK_UNIT_RET_VAL resend_step(TransferRun& run);
  void resend_or_fail(TransferRun& run, PTUsbDataBuf failed);
  void on_step_timeout(TransferRun& run);
  void fail_transfers_without_reply();

  void on_string_chunk(const TUsbDataBuf& reply);
  void on_string_written(PTUsbDataBuf reply);
  void on_tag_chunk_read(PTUsbDataBuf reply);
  void on_tag_chunk_written(PTUsbDataBuf reply);
  void on_packet_read(std::uint8_t code, TFRAMdataBuf& buf, TransferRun& run, PTUsbDataBuf reply);
  void on_packet_written(std::uint8_t code, TFRAMdataBuf& buf, TransferRun& run, PTUsbDataBuf reply);
  void start_buffer(TFRAMdataBuf& buf, TransferRun& run, std::uint8_t code);
  ZUMEK_UNIT_RET_VAL request_packet(std::uint8_t code, const TFRAMdataBuf& buf, TransferRun& run);
  ZUMEK_UNIT_RET_VAL send_packet(std::uint8_t code, TFRAMdataBuf& buf, TransferRun& run);
  ZUMEK_UNIT_RET_VAL send_tag_chunk(int chunk);
  ZUMEK_UNIT_RET_VAL request_string_chunk(int index);
  ZUMEK_UNIT_RET_VAL send_string_chunk(int index);

  TKesuUSBdriver& usb_;       // borrowed
  LinkPlatform& platform_;    // borrowed
  FramCounterDecoder* fram_decoder_ = nullptr;  // borrowed, may be null
  UsbReplyFilter* reply_filter_ = nullptr;      // borrowed, may be null

  TransferRun fram_{platform_, [this] { on_step_timeout(fram_); }};
  TransferRun sd_{platform_, [this] { on_step_timeout(sd_); }};
  TransferRun tag_{platform_, [this] { on_step_timeout(tag_); }};
  TransferRun strings_{platform_, [this] { on_step_timeout(strings_); }};
  bool in_change_ = false;       // a device change (and its connect sequence) is running
  bool change_pending_ = false;  // another change came meanwhile
  bool connected_in_change_ = false;  // the change being handled connected the logger
};

}  // namespace logger

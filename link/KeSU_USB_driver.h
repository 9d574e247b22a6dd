#pragma once
// TKesuUSBdriver: the transport between the program and the logger. It holds
// at most one open HID device (the logger), builds and writes 65-byte output
// reports, receives the logger's input reports and hands the payload and the
// command code of every reply to one reply sink (the logger object's
// dispatcher, ZuMEK_unit.h).
//
// Link scrambling. Once per run the driver draws a 64-byte table. The logger
// object sends it as a handshake; when the logger echoes it unchanged the link
// is scrambled and stays so until a device change or a mismatching echo:
//
//   no device --HidCtlEnumerate--> held, plain (KESU_USB_STATUS_OK)
//   held, plain --echo matches Hash[1..64]--> held, scrambled (HASH_CONFIRMED)
//   held, scrambled --echo differs--> held, plain
//   held --HidCtlDeviceChange--> no device
//
// Wire format, output report (65 bytes):
//   byte   plain link           scrambled link
//   0      report ID 0          report ID 0
//   1      command code         r, random 0..254, fresh per report
//   2      0                    (command code - r) mod 256
//   3..64  payload 0..61        (payload k + Hash[k+3]) mod 256
// Input report (the 64 bytes after the report ID): the same layout shifted by
// one; the command code is byte 1 (plain) or (byte 1 + byte 2) mod 256.
// Handshake report: Hash[0..64] with Hash[1] = r and Hash[2] = marker - r; a
// report whose bytes 1 and 2 sum to LinkHandshakeMarker is an echo, never a
// reply.
//
// Ownership: owns the open device; borrows the LinkPlatform (random draws).
// Thread safety: the event-loop thread only; the reply sink runs there,
// possibly while a sender further up the stack waits in ProcessMessages.
// Failures are result values; nothing throws.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "link/link_platform.h"
#include "link/logger_protocol.h"
#include "platform/hid/hid_transport.h"

namespace logger {

enum KESU_USB_RET_VAL : std::uint8_t {
  KESU_USB_RET_OK = 0,
  KESU_USB_NO_DEVICE = 1,
  KESU_USB_RET_ENUM_OK = 2,
  KESU_USB_RET_REPORT_LEN_ERR = 3,
  KESU_USB_RET_ERROR = 4,
  KESU_USB_RET_CONNECTED = 5,
  KESU_USB_RET_NOT_CONNECTED = 6,
  KESU_USB_RET_VAL_NOT_MY_HANDLE = 7,
  KESU_USB_RET_VAL_MY_HANDLE = 8,
};

enum KESU_USB_STATUS_VAL : std::uint8_t {
  KESU_USB_STATUS_OK = 0,              // plain link
  KESU_USB_STATUS_HASH_REQUESTED = 1,  // declared; nothing sets it
  KESU_USB_STATUS_HASH_CONFIRMED = 2,  // scrambled link
};

// A reply's data as handed to reply handlers: bytes 0..61 are the payload
// (report bytes 3..64), bytes 62 and 63 are always 0.
using TUsbDataBuf = std::array<std::uint8_t, kReportDataSize>;
using PTUsbDataBuf = const TUsbDataBuf*;
// The reply sink: payload and command code of each reply.
using TCustUsbIsrProcedurePtr =
    std::function<KESU_USB_RET_VAL(PTUsbDataBuf Data, std::uint8_t& CommandID)>;
// A command payload as the request builders fill it.
using TUsbPayload = std::array<std::uint8_t, kPayloadSize>;

struct TKesuUSBpacket {
  std::array<std::uint8_t, kReportSize> DataBuffer{};       // the plain report being built
  std::array<std::uint8_t, kReportSize> ScrambledBuffer{};  // the report as written
  std::array<std::uint8_t, kReportSize> Hash{};             // [1],[2] handshake header; [3..64] table
};

class TKesuUSBdriver {
 public:
  // Draws the run's scrambling table.
  explicit TKesuUSBdriver(LinkPlatform& platform);
  ~TKesuUSBdriver();
  TKesuUSBdriver(const TKesuUSBdriver&) = delete;
  TKesuUSBdriver& operator=(const TKesuUSBdriver&) = delete;

  // Sends one command report. KESU_USB_NO_DEVICE without a device;
  // KESU_USB_RET_REPORT_LEN_ERR when the device's output report is not 65
  // bytes or the write fails; KESU_USB_RET_OK when written. Never waits.
  KESU_USB_RET_VAL SendUsbHidPacket64(std::uint8_t CmdId, std::span<const std::uint8_t, kPayloadSize> pData);
  // Sends the handshake report (same results). Leaves Status as it is.
  KESU_USB_RET_VAL SendHashScramblePacket();
  // Offers an enumerated device: when it has the logger's identifiers and no
  // device is held, opens it, installs the input handler and the reply sink
  // and answers KESU_USB_RET_ENUM_OK; otherwise (or when it cannot be
  // opened) changes nothing and answers KESU_USB_RET_OK.
  KESU_USB_RET_VAL HidCtlEnumerate(plat::HidController& controller, const plat::HidDeviceInfo& HidDev,
                                   int Idx, TCustUsbIsrProcedurePtr UsbIsrCust);
  // Drops the held device; always answers KESU_USB_NO_DEVICE.
  KESU_USB_RET_VAL HidCtlDeviceChange();
  // Input-report handler of the held device (bytes after the report ID).
  void USB_isr(std::span<const std::uint8_t> Data);

  // "<product>" or "Device VID=xxxx PID=xxxx", then " (Serial=<serial>)".
  static std::string DeviceName(const plat::HidDeviceInfo& HidDev);
  KESU_USB_RET_VAL GetIsConnected() const;
  KESU_USB_STATUS_VAL GetStatus() const { return Status; }
  KESU_USB_STATUS_VAL ClearStatus();
  // Draws a new table and returns the link to plain, since the logger does
  // not know the new table until the next handshake.
  KESU_USB_RET_VAL GenerateNewHash();

  // The held device's description, or nullptr.
  const plat::HidDeviceInfo* CurrentDeviceInfo() const;

  // Fields, in the logger link's terms.
  std::unique_ptr<plat::HidDevice> CurrentDevice;  // the held logger, or null
  bool Connected = false;
  KESU_USB_STATUS_VAL Status = KESU_USB_STATUS_OK;
  TKesuUSBpacket KesuUSBpacket;
  TCustUsbIsrProcedurePtr USBisrCustCallBack;

 private:
  KESU_USB_RET_VAL write_current(std::span<const std::uint8_t, kReportSize> report);
  void draw_table();
  void release_retired();

  LinkPlatform& platform_;  // borrowed; outlives the driver
  // Devices dropped while one of their input reports was being handled; freed
  // once that handling has returned.
  std::vector<std::unique_ptr<plat::HidDevice>> retired_;
  int isr_depth_ = 0;
};

}  // namespace logger

#include "link/KeSU_USB_driver.h"

#include <algorithm>
#include <cstdio>

#include "platform/core/utf.h"

namespace logger {
namespace {

// Reports shorter than this carry no command code; they are dropped.
constexpr std::size_t kMinInputReport = 3;

}  // namespace

TKesuUSBdriver::TKesuUSBdriver(LinkPlatform& platform) : platform_(platform) { draw_table(); }

TKesuUSBdriver::~TKesuUSBdriver() {
  if (CurrentDevice) CurrentDevice->set_input_handler({});
}

void TKesuUSBdriver::draw_table() {
  KesuUSBpacket.Hash.fill(0);
  for (std::size_t i = 1; i < kReportSize; ++i) KesuUSBpacket.Hash[i] = platform_.RandomByte();
}

KESU_USB_RET_VAL TKesuUSBdriver::write_current(std::span<const std::uint8_t, kReportSize> report) {
  const std::error_code ec = CurrentDevice->write_report(report);
  return ec ? KESU_USB_RET_REPORT_LEN_ERR : KESU_USB_RET_OK;
}

KESU_USB_RET_VAL TKesuUSBdriver::SendUsbHidPacket64(std::uint8_t CmdId,
                                                    std::span<const std::uint8_t, kPayloadSize> pData) {
  if (!CurrentDevice) return KESU_USB_NO_DEVICE;
  // Only 65-byte output reports carry a whole command; any other length is an
  // error (a shorter report is not silently skipped as if it had been sent).
  if (CurrentDevice->output_report_length() != kReportSize) return KESU_USB_RET_REPORT_LEN_ERR;

  auto& plain = KesuUSBpacket.DataBuffer;
  auto& wire = KesuUSBpacket.ScrambledBuffer;
  const auto& hash = KesuUSBpacket.Hash;
  plain[0] = 0;
  plain[1] = CmdId;
  plain[2] = 0;
  std::copy(pData.begin(), pData.end(), plain.begin() + 3);

  wire[0] = 0;
  if (Status == KESU_USB_STATUS_HASH_CONFIRMED) {
    const std::uint8_t random_part = platform_.RandomByte();
    wire[1] = random_part;
    wire[2] = static_cast<std::uint8_t>(CmdId - random_part);
    for (std::size_t i = 3; i < kReportSize; ++i) wire[i] = static_cast<std::uint8_t>(plain[i] + hash[i]);
  } else {
    std::copy(plain.begin() + 1, plain.end(), wire.begin() + 1);
  }
  return write_current(wire);
}

KESU_USB_RET_VAL TKesuUSBdriver::SendHashScramblePacket() {
  if (!CurrentDevice) return KESU_USB_NO_DEVICE;
  if (CurrentDevice->output_report_length() != kReportSize) return KESU_USB_RET_REPORT_LEN_ERR;
  auto& hash = KesuUSBpacket.Hash;
  const std::uint8_t random_part = platform_.RandomByte();
  hash[0] = 0;
  hash[1] = random_part;
  hash[2] = static_cast<std::uint8_t>(LinkHandshakeMarker - random_part);
  return write_current(hash);
}

KESU_USB_RET_VAL TKesuUSBdriver::HidCtlEnumerate(plat::HidController& controller,
                                                 const plat::HidDeviceInfo& HidDev, int /*Idx*/,
                                                 TCustUsbIsrProcedurePtr UsbIsrCust) {
  if (HidDev.vendor_id != LoggerUsbVendorID || HidDev.product_id != LoggerUsbProductID || CurrentDevice) {
    return KESU_USB_RET_OK;
  }
  std::error_code ec;
  auto device = controller.open(HidDev, ec);
  if (!device || ec) return KESU_USB_RET_OK;
  USBisrCustCallBack = std::move(UsbIsrCust);
  device->set_input_handler([this](std::span<const std::uint8_t> data) { USB_isr(data); });
  CurrentDevice = std::move(device);
  Connected = true;
  Status = KESU_USB_STATUS_OK;
  return KESU_USB_RET_ENUM_OK;
}

KESU_USB_RET_VAL TKesuUSBdriver::HidCtlDeviceChange() {
  if (CurrentDevice) {
    CurrentDevice->set_input_handler({});
    // The change may be handled from inside this device's own input report
    // (a reply handler that lets events run): keep the object alive until
    // that report has been handled.
    if (isr_depth_ > 0) {
      retired_.push_back(std::move(CurrentDevice));
    } else {
      CurrentDevice.reset();
    }
  }
  Connected = false;
  return KESU_USB_NO_DEVICE;
}

void TKesuUSBdriver::release_retired() {
  if (isr_depth_ == 0) retired_.clear();
}

void TKesuUSBdriver::USB_isr(std::span<const std::uint8_t> Data) {
  // A report too short to hold a command code is noise; a short one is read
  // as if padded with zeros, so no handler reads past what arrived.
  if (Data.size() < kMinInputReport) return;
  std::array<std::uint8_t, kReportSize> report{};  // index = report byte number
  const std::size_t arrived = std::min(Data.size(), kReportDataSize);
  std::copy_n(Data.begin(), arrived, report.begin() + 1);

  const auto& hash = KesuUSBpacket.Hash;
  const auto header_sum = static_cast<std::uint8_t>(report[1] + report[2]);
  if (header_sum == LinkHandshakeMarker) {
    Status = std::equal(report.begin() + 1, report.end(), hash.begin() + 1) ? KESU_USB_STATUS_HASH_CONFIRMED
                                                                            : KESU_USB_STATUS_OK;
    return;
  }
  std::uint8_t command = report[1];
  if (Status == KESU_USB_STATUS_HASH_CONFIRMED) {
    command = header_sum;
    // Only what arrived is unscrambled; missing payload bytes read as 0.
    for (std::size_t i = 3; i <= arrived; ++i) report[i] = static_cast<std::uint8_t>(report[i] - hash[i]);
  }
  if (!USBisrCustCallBack) return;

  TUsbDataBuf payload{};
  std::copy(report.begin() + 3, report.end(), payload.begin());
  ++isr_depth_;
  // The sink is copied: a handler may replace it (a new device taken) while running.
  const TCustUsbIsrProcedurePtr sink = USBisrCustCallBack;
  sink(&payload, command);
  --isr_depth_;
  release_retired();
}

std::string TKesuUSBdriver::DeviceName(const plat::HidDeviceInfo& HidDev) {
  std::string name = plat::utf16_to_utf8(HidDev.product);
  if (name.empty()) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "Device VID=%.4x PID=%.4x", HidDev.vendor_id, HidDev.product_id);
    name = buf;
  }
  if (!HidDev.serial.empty()) name += " (Serial=" + plat::utf16_to_utf8(HidDev.serial) + ")";
  return name;
}

KESU_USB_RET_VAL TKesuUSBdriver::GetIsConnected() const {
  return CurrentDevice ? KESU_USB_RET_CONNECTED : KESU_USB_RET_NOT_CONNECTED;
}

KESU_USB_STATUS_VAL TKesuUSBdriver::ClearStatus() {
  Status = KESU_USB_STATUS_OK;
  return KESU_USB_STATUS_OK;
}

KESU_USB_RET_VAL TKesuUSBdriver::GenerateNewHash() {
  draw_table();
  Status = KESU_USB_STATUS_OK;
  return KESU_USB_RET_OK;
}

const plat::HidDeviceInfo* TKesuUSBdriver::CurrentDeviceInfo() const {
  return CurrentDevice ? &CurrentDevice->info() : nullptr;
}

}  // namespace logger

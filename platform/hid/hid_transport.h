#pragma once
// plat::HidController / plat::HidDevice: what the logger link needs of the
// operating system's HID support. Enumeration and device-change notices come
// from the controller; an opened device writes output reports and hands each
// input report to the event-loop thread, in the order the device sent them.
//
// Implementations: HidapiController (hidapi's hidraw backend with a udev
// monitor) for the real logger; the simulated logger of the link's tests.
// Errors are returned as std::error_code; nothing here throws.
// Thread safety: every member on the event-loop thread; handlers are called
// there too.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace plat {

struct HidDeviceInfo {
  std::string path;  // names the device while it stays plugged in
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::u16string product;  // empty when the device has none
  std::u16string serial;   // empty when the device has none
};

// Receives the bytes of one input report that follow the report ID. A
// device may deliver fewer bytes than its report size; the receiver copes.
using HidInputHandler = std::function<void(std::span<const std::uint8_t> data)>;

class HidDevice {
 public:
  virtual ~HidDevice() = default;  // no handler call starts after it returns
  virtual const HidDeviceInfo& info() const = 0;
  // Length of an output report including the report-ID byte; 0 when unknown.
  virtual std::size_t output_report_length() const = 0;
  // Writes one output report; report[0] is the report ID. Blocks until the
  // report is handed to the device or the write fails.
  virtual std::error_code write_report(std::span<const std::uint8_t> report) = 0;
  // Installs the receiver of input reports (an empty function stops delivery).
  virtual void set_input_handler(HidInputHandler handler) = 0;
};

class HidController {
 public:
  virtual ~HidController() = default;
  // Every HID device present now.
  virtual std::vector<HidDeviceInfo> enumerate() = 0;
  // Opens a device found by enumerate(); nullptr with `ec` set on failure.
  virtual std::unique_ptr<HidDevice> open(const HidDeviceInfo& info, std::error_code& ec) = 0;
  // Installs the receiver of device-change notices: called on the loop
  // thread when HID devices arrive or leave, a burst of changes coalesced
  // into one. Installing a handler also posts one notice, so the devices
  // present at start are looked at once the loop runs.
  virtual void set_change_handler(std::function<void()> handler) = 0;
};

}  // namespace plat

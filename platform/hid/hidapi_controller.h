#pragma once
// plat::HidapiController: the HID backend for real devices, on hidapi's
// hidraw backend (the kernel driver stays bound) with a udev monitor for
// device changes. Devices it opens read input reports on a thread of their
// own (InputReader) and take their output report length from the report
// descriptor in sysfs, or the configured default where it cannot be read.
//
// Owns hidapi's global state (hid_init in the constructor, hid_exit in the
// destructor; one controller per process) and the UdevMonitor, started by
// the first set_change_handler. Borrows the EventLoop, which must outlive
// the controller and every device it opened. A device may outlive the
// controller; its lost-device notice then goes nowhere.
// Thread safety: every member on the loop thread; handlers are called there.
#include <cstddef>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/core/event_loop.h"
#include "platform/hid/hid_transport.h"
#include "platform/hid/udev_monitor.h"

namespace plat {
namespace detail {
struct HidapiNotices;  // the change handler and the queued-notice flag
}  // namespace detail

class HidapiController final : public HidController {
 public:
  // Report ID byte + 64 data bytes: the logger's output report.
  static constexpr std::size_t kDefaultOutputReportLength = 65;

  // `default_output_report_length`: used for a device whose report
  // descriptor cannot be read or parsed. `monitor_options`: how changes are
  // watched (tests force polling with a listing of their own).
  explicit HidapiController(EventLoop& loop,
                            std::size_t default_output_report_length = kDefaultOutputReportLength,
                            UdevMonitorOptions monitor_options = {});
  ~HidapiController() override;
  HidapiController(const HidapiController&) = delete;
  HidapiController& operator=(const HidapiController&) = delete;

  // One entry per hidraw node (hidapi lists a node once per top-level
  // usage; the first is kept). Empty when hidapi could not start.
  std::vector<HidDeviceInfo> enumerate() override;
  // Opens info.path, which must be a hidraw node ("/dev/hidrawN"; else
  // std::errc::invalid_argument). Other failures carry the errno of the
  // open: permission_denied without a udev rule for the device, or
  // no_such_device_or_address / no_such_file_or_directory when it left.
  std::unique_ptr<HidDevice> open(const HidDeviceInfo& info, std::error_code& ec) override;
  // Installs the receiver of change notices and posts one notice. Notices
  // from every source (udev, polling, a device whose read failed) that pile
  // up before the loop runs them are delivered as one.
  void set_change_handler(std::function<void()> handler) override;

 private:
  EventLoop& loop_;
  const std::size_t default_output_report_length_;
  const UdevMonitorOptions monitor_options_;
  bool hid_ready_ = false;          // hid_init succeeded
  std::shared_ptr<detail::HidapiNotices> shared_;  // posted notices hold a weak pointer
  std::unique_ptr<UdevMonitor> monitor_;  // borrows *shared_; destroyed first
};

}  // namespace plat

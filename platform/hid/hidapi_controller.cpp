#include "platform/hid/hidapi_controller.h"

#include <atomic>
#include <cerrno>
#include <set>
#include <string>
#include <utility>

#include <hidapi.h>

#include "platform/hid/input_reader.h"
#include "platform/hid/report_descriptor.h"
#include "platform/hid/wide_string.h"

namespace plat {

namespace detail {

struct HidapiNotices {
  explicit HidapiNotices(EventLoop& l) : loop(l) {}
  EventLoop& loop;
  std::weak_ptr<HidapiNotices> self;
  std::atomic<bool> notice_queued{false};  // any thread
  std::function<void()> handler;           // loop thread
};

}  // namespace detail

namespace {

using Shared = detail::HidapiNotices;

// Any thread. Queues one notice unless one is queued already and not run.
void post_notice(Shared& shared) {
  if (shared.notice_queued.exchange(true)) return;
  shared.loop.post([weak = shared.self] {
    const auto s = weak.lock();
    if (!s) return;  // the controller is gone
    s->notice_queued = false;
    if (!s->handler) return;
    const auto handler = s->handler;  // the handler may replace itself
    handler();
  });
}

std::error_code last_errno_or_io_error() {
  const int e = errno;
  return e != 0 ? std::error_code(e, std::generic_category())
                : std::make_error_code(std::errc::io_error);
}

struct HidCloser {
  void operator()(hid_device* device) const { hid_close(device); }
};
using HidHandle = std::unique_ptr<hid_device, HidCloser>;

// Two handles on one node: hidapi keeps a per-handle error string that
// hid_read_timeout and hid_write both rewrite without a lock, so the reader
// thread and the writing loop thread must never share a handle. Every input
// report is also queued for the write handle's file, which is never read;
// hidraw drops those once its small per-file queue is full.
class HidapiDevice final : public HidDevice {
 public:
  HidapiDevice(EventLoop& loop, HidDeviceInfo info, HidHandle read_handle, HidHandle write_handle,
               std::size_t output_report_length, bool uses_report_ids,
               std::function<void()> on_lost)
      : info_(std::move(info)),
        output_report_length_(output_report_length),
        read_handle_(std::move(read_handle)),
        write_handle_(std::move(write_handle)),
        reader_(loop,
                [device = read_handle_.get()](std::span<std::uint8_t> buffer,
                                               std::chrono::milliseconds timeout) {
                  errno = 0;
                  const int n = hid_read_timeout(device, buffer.data(), buffer.size(),
                                                 static_cast<int>(timeout.count()));
                  // A signal that cut the wait short is no unplug.
                  return n < 0 && errno == EINTR ? 0 : n;
                },
                uses_report_ids, std::move(on_lost)) {}

  // Members go in reverse order: the reader is stopped and joined before
  // either handle is closed.
  ~HidapiDevice() override = default;

  const HidDeviceInfo& info() const override { return info_; }
  std::size_t output_report_length() const override { return output_report_length_; }

  std::error_code write_report(std::span<const std::uint8_t> report) override {
    if (report.empty()) return std::make_error_code(std::errc::invalid_argument);
    errno = 0;
    const int written = hid_write(write_handle_.get(), report.data(), report.size());
    if (written < 0) return last_errno_or_io_error();
    if (static_cast<std::size_t>(written) != report.size()) {
      return std::make_error_code(std::errc::io_error);  // short write
    }
    return {};
  }

  void set_input_handler(HidInputHandler handler) override { reader_.set_handler(std::move(handler)); }

 private:
  const HidDeviceInfo info_;
  const std::size_t output_report_length_;
  const HidHandle read_handle_;   // used by the reader thread only
  const HidHandle write_handle_;  // used by the loop thread only
  InputReader reader_;            // borrows *read_handle_
};

}  // namespace

HidapiController::HidapiController(EventLoop& loop, std::size_t default_output_report_length,
                                   UdevMonitorOptions monitor_options)
    : loop_(loop),
      default_output_report_length_(default_output_report_length),
      monitor_options_(std::move(monitor_options)),
      hid_ready_(hid_init() == 0),
      shared_(std::make_shared<Shared>(loop)) {
  shared_->self = shared_;
}

HidapiController::~HidapiController() {
  monitor_.reset();  // joins its thread: no notice is posted after this
  shared_.reset();   // notices still queued find the controller gone
  if (hid_ready_) hid_exit();
}

std::vector<HidDeviceInfo> HidapiController::enumerate() {
  std::vector<HidDeviceInfo> devices;
  if (!hid_ready_) return devices;
  hid_device_info* const list = hid_enumerate(0, 0);
  std::set<std::string> seen;
  for (const hid_device_info* d = list; d != nullptr; d = d->next) {
    if (d->path == nullptr || !seen.insert(d->path).second) continue;
    HidDeviceInfo info;
    info.path = d->path;
    info.vendor_id = d->vendor_id;
    info.product_id = d->product_id;
    info.product = utf16_from_wide(d->product_string);
    info.serial = utf16_from_wide(d->serial_number);
    devices.push_back(std::move(info));
  }
  hid_free_enumeration(list);
  return devices;
}

std::unique_ptr<HidDevice> HidapiController::open(const HidDeviceInfo& info, std::error_code& ec) {
  ec.clear();
  if (!is_hidraw_node_path(info.path)) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return nullptr;
  }
  if (!hid_ready_) {
    ec = std::make_error_code(std::errc::io_error);
    return nullptr;
  }
  errno = 0;
  HidHandle read_handle(hid_open_path(info.path.c_str()));
  if (!read_handle) {
    ec = last_errno_or_io_error();
    return nullptr;
  }
  errno = 0;
  HidHandle write_handle(hid_open_path(info.path.c_str()));
  if (!write_handle) {
    ec = last_errno_or_io_error();
    return nullptr;
  }

  // Unreadable or malformed descriptor: the configured length, and reports
  // taken to carry no ID byte (as the logger's do).
  std::size_t output_length = default_output_report_length_;
  bool uses_report_ids = false;
  std::vector<std::uint8_t> descriptor;
  ReportDescriptorSummary summary;
  if (!read_report_descriptor(info.path, descriptor) &&
      !parse_report_descriptor(descriptor, summary)) {
    output_length = summary.max_output_report_length;
    uses_report_ids = summary.uses_report_ids;
  }

  auto on_lost = [weak = std::weak_ptr<Shared>(shared_)] {
    if (const auto shared = weak.lock()) post_notice(*shared);
  };
  return std::make_unique<HidapiDevice>(loop_, info, std::move(read_handle),
                                        std::move(write_handle), output_length, uses_report_ids,
                                        std::move(on_lost));
}

void HidapiController::set_change_handler(std::function<void()> handler) {
  shared_->handler = std::move(handler);
  if (!shared_->handler) return;
  if (!monitor_) {
    monitor_ = std::make_unique<UdevMonitor>([shared = shared_.get()] { post_notice(*shared); },
                                             monitor_options_);
  }
  post_notice(*shared_);
}

}  // namespace plat

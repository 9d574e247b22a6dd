#include "platform/hid/udev_monitor.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/hid/change_coalescer.h"

namespace plat {
namespace {

using Clock = ChangeCoalescer::Clock;

// udevd creates this socket; without it (containers) a netlink monitor on
// the "udev" group is accepted but never receives anything.
constexpr const char* kUdevRunningMarker = "/run/udev/control";
// Wake-up period when no eventfd could be made to wake the thread at once.
constexpr std::chrono::milliseconds kStopCheckPeriod{100};

int ms_until(Clock::time_point when, Clock::time_point now) {
  if (when <= now) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

void add_hidraw_names(const std::filesystem::path& dir, std::vector<std::string>& out) {
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("hidraw")) out.push_back("/dev/" + name);
  }
}

}  // namespace

// Lists directories rather than calling hid_enumerate: hidapi's global state
// (its last-error string) belongs to the loop thread.
std::vector<std::string> list_hidraw_nodes() {
  std::vector<std::string> nodes;
  add_hidraw_names("/dev", nodes);
  add_hidraw_names("/sys/class/hidraw", nodes);
  std::sort(nodes.begin(), nodes.end());
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  return nodes;
}

UdevMonitor::UdevMonitor(Notify on_change, UdevMonitorOptions options)
    : on_change_(std::move(on_change)), options_(std::move(options)) {
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (options_.allow_udev && ::access(kUdevRunningMarker, F_OK) == 0) {
    udev_ = udev_new();
    if (udev_ != nullptr) monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (monitor_ == nullptr ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor_) < 0) {
      close_udev();
    }
  }
  uses_udev_ = monitor_ != nullptr;
  if (monitor_ == nullptr) {
    known_nodes_ = options_.list_nodes ? options_.list_nodes() : list_hidraw_nodes();
  }
  thread_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
}

UdevMonitor::~UdevMonitor() {
  thread_.request_stop();
  if (stop_fd_ >= 0) {
    const std::uint64_t one = 1;
    // Cannot fail short of a full counter, which one write never reaches.
    [[maybe_unused]] const ssize_t n = ::write(stop_fd_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  close_udev();
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

void UdevMonitor::close_udev() {
  if (monitor_ != nullptr) udev_monitor_unref(monitor_);
  if (udev_ != nullptr) udev_unref(udev_);
  monitor_ = nullptr;
  udev_ = nullptr;
  uses_udev_ = false;
}

void UdevMonitor::run(std::stop_token stop) {
  ChangeCoalescer coalescer(options_.quiet_period, options_.max_delay);
  auto list_nodes = [this] {
    return options_.list_nodes ? options_.list_nodes() : list_hidraw_nodes();
  };
  Clock::time_point next_scan = Clock::now() + options_.poll_interval;

  while (!stop.stop_requested()) {
    pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {-1, POLLIN, 0}};
    if (monitor_ != nullptr) fds[1].fd = udev_monitor_get_fd(monitor_);

    // Sleep until the owed notice is due or, when polling, the next listing.
    Clock::time_point now = Clock::now();
    int timeout = -1;
    if (coalescer.pending()) timeout = ms_until(coalescer.due_at(), now);
    if (monitor_ == nullptr) {
      const int scan = ms_until(next_scan, now);
      timeout = timeout < 0 ? scan : std::min(timeout, scan);
    }
    if (stop_fd_ < 0) {
      const int cap = static_cast<int>(kStopCheckPeriod.count());
      timeout = timeout < 0 ? cap : std::min(timeout, cap);
    }
    if (::poll(fds, 2, timeout) < 0) {
      if (errno == EINTR) continue;
      return;  // only a programming error gets here; stop watching
    }
    if (stop.stop_requested()) return;

    now = Clock::now();
    if (fds[1].fd >= 0 && fds[1].revents != 0) {
      if ((fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        // The udev socket broke: carry on by polling, and announce a change
        // since events may have been lost.
        close_udev();
        known_nodes_ = list_nodes();
        next_scan = now + options_.poll_interval;
      } else {
        // Drain everything queued; each device is just one more event.
        while (udev_device* device = udev_monitor_receive_device(monitor_)) {
          udev_device_unref(device);
        }
      }
      coalescer.add_event(now);
    }
    if (coalescer.take_due(now)) on_change_();

    if (monitor_ == nullptr && now >= next_scan) {
      std::vector<std::string> nodes = list_nodes();
      if (nodes != known_nodes_) {
        known_nodes_ = std::move(nodes);
        on_change_();
      }
      next_scan = now + options_.poll_interval;
    }
  }
}

}  // namespace plat

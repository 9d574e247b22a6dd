#pragma once
// plat::UdevMonitor: tells when hidraw devices arrive or leave. Its thread
// listens to udev's netlink monitor (subsystem "hidraw") and coalesces each
// burst of events into one call of `on_change` (ChangeCoalescer). Where udev
// is not running (containers, CI) it polls instead: every poll_interval it
// lists the hidraw nodes and calls `on_change` once when the list changed.
//
// Owns its thread, an eventfd that wakes the thread to stop, and the udev
// context and monitor; the destructor stops and joins the thread, after
// which `on_change` is never called.
// Thread safety: construct and destroy on one thread; `on_change` runs on the
// monitor thread and must do no more than hand the notice on (post it).
#include <atomic>
#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

struct udev;
struct udev_monitor;

namespace plat {

struct UdevMonitorOptions {
  std::chrono::milliseconds quiet_period{200};  // a burst ends after this calm
  std::chrono::milliseconds max_delay{1000};    // ...or this long after it began
  std::chrono::milliseconds poll_interval{1000};  // fallback listing period
  bool allow_udev = true;  // false: always poll (tests)
  // Lists the hidraw nodes present, for polling; empty: list_hidraw_nodes.
  std::function<std::vector<std::string>()> list_nodes;
};

class UdevMonitor {
 public:
  using Notify = std::function<void()>;

  // Starts the monitor thread. Falls back to polling when udev is not
  // running or its monitor cannot be set up, and later when its socket fails.
  explicit UdevMonitor(Notify on_change, UdevMonitorOptions options = {});
  ~UdevMonitor();
  UdevMonitor(const UdevMonitor&) = delete;
  UdevMonitor& operator=(const UdevMonitor&) = delete;

  // True while the udev monitor (not polling) feeds the notices.
  bool uses_udev() const { return uses_udev_.load(); }

 private:
  void run(std::stop_token stop);
  void close_udev();

  const Notify on_change_;
  const UdevMonitorOptions options_;
  int stop_fd_ = -1;  // eventfd written by the destructor
  ::udev* udev_ = nullptr;
  ::udev_monitor* monitor_ = nullptr;  // touched by the thread once it runs
  std::atomic<bool> uses_udev_{false};
  std::vector<std::string> known_nodes_;  // polling: the last listing
  std::jthread thread_;                   // last: starts once all above is set
};

// The hidraw device nodes present ("/dev/hidrawN"), sorted: those in /dev
// and those sysfs knows of (a container's /dev may lack them).
std::vector<std::string> list_hidraw_nodes();

}  // namespace plat

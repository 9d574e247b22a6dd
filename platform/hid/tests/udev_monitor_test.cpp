#include "platform/hid/udev_monitor.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace plat {
namespace udev_monitor_test {
namespace {

using std::chrono::milliseconds;
using Nodes = std::vector<std::string>;

// A node listing the test changes at will; counts the scans and notices and
// lets the test wait for either.
class FakeNodes {
 public:
  Nodes list() {
    std::lock_guard lock(mutex_);
    ++scans_;
    changed_.notify_all();
    return nodes_;
  }
  void set(Nodes nodes) {
    std::lock_guard lock(mutex_);
    nodes_ = std::move(nodes);
    scans_ = 0;
  }
  void notice() {
    std::lock_guard lock(mutex_);
    ++notices_;
    changed_.notify_all();
  }
  // Waits until the monitor has scanned `scans` times since the last set().
  bool wait_for_scans(int scans) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return scans_ >= scans; });
  }
  int notices() const {
    std::lock_guard lock(mutex_);
    return notices_;
  }

  UdevMonitorOptions polling_options(milliseconds interval) {
    UdevMonitorOptions options;
    options.allow_udev = false;
    options.poll_interval = interval;
    options.list_nodes = [this] { return list(); };
    return options;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Nodes nodes_;
  int scans_ = 0;
  int notices_ = 0;
};

TEST(UdevMonitor, PollingNoticesEachChangeOfTheNodeListOnce) {
  FakeNodes nodes;
  nodes.set({"/dev/hidraw0"});
  UdevMonitor monitor([&] { nodes.notice(); }, nodes.polling_options(milliseconds(1)));
  EXPECT_FALSE(monitor.uses_udev());

  // Unchanged listings raise nothing.
  ASSERT_TRUE(nodes.wait_for_scans(3));
  EXPECT_EQ(nodes.notices(), 0);

  // A device arrives: one notice, however many scans see it.
  nodes.set({"/dev/hidraw0", "/dev/hidraw1"});
  ASSERT_TRUE(nodes.wait_for_scans(3));
  EXPECT_EQ(nodes.notices(), 1);

  // It leaves again.
  nodes.set({"/dev/hidraw0"});
  ASSERT_TRUE(nodes.wait_for_scans(3));
  EXPECT_EQ(nodes.notices(), 2);
}

TEST(UdevMonitor, StopsAtOnceWhateverThePollInterval) {
  FakeNodes nodes;
  {
    // The destructor wakes the thread; it does not wait out the hour.
    UdevMonitor monitor([&] { nodes.notice(); }, nodes.polling_options(std::chrono::hours(1)));
  }
  EXPECT_EQ(nodes.notices(), 0);
}

TEST(UdevMonitor, ListsHidrawNodesAsDevicePaths) {
  // Whatever is present here (typically nothing): sorted, unique, all nodes.
  const Nodes nodes = list_hidraw_nodes();
  EXPECT_TRUE(std::is_sorted(nodes.begin(), nodes.end()));
  EXPECT_EQ(std::adjacent_find(nodes.begin(), nodes.end()), nodes.end());
  for (const std::string& node : nodes) EXPECT_TRUE(node.starts_with("/dev/hidraw")) << node;
}

}  // namespace
}  // namespace udev_monitor_test
}  // namespace plat

/*
 * Tests HidapiController against the host's real hidapi, and against a polling monitor fed by
 * FakeListing, so no device needs to be present. Each test drives a test::CountingLoop by hand.
 * Posted notices run only at process_pending, so a test can check which notices get merged, who
 * receives them, and what happens once the controller is gone. The open cases check the path
 * filter before any device is touched.
 */
#include "platform/hid/hidapi_controller.h"

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/hid/tests/plat_hid_test_util.h"

namespace plat {
namespace hidapi_controller_test {
namespace {

using Nodes = std::vector<std::string>;

// Polling with a node listing the test controls, so no real device is needed.
struct FakeListing {
  UdevMonitorOptions options() {
    UdevMonitorOptions o;
    o.allow_udev = false;
    // Polling every millisecond makes a changed listing show up quickly, and turning allow_udev
    // off keeps real device events out of the tests.
    o.poll_interval = std::chrono::milliseconds(1);
    // The listing and set() share nodes under the mutex. The lambda captures this, so the
    // FakeListing must outlive the monitor that calls it.
    o.list_nodes = [this] {
      std::lock_guard lock(mutex);
      return nodes;
    };
    return o;
  }
  void set(Nodes n) {
    std::lock_guard lock(mutex);
    nodes = std::move(n);
  }
  std::mutex mutex;
  Nodes nodes;
};

TEST(HidapiController, EnumeratesWhateverIsPresentAndClosesCleanly) {
  test::CountingLoop loop;
  HidapiController controller(loop);
  const std::vector<HidDeviceInfo> devices = controller.enumerate();
  std::set<std::string> paths;
  for (const HidDeviceInfo& d : devices) {
    EXPECT_TRUE(d.path.starts_with("/dev/hidraw")) << d.path;
    // hidapi lists a node once per top-level usage, so the controller has to collapse those
    // entries into one.
    EXPECT_TRUE(paths.insert(d.path).second) << "listed twice: " << d.path;
  }
}

TEST(HidapiController, OpenRefusesWhatIsNoHidrawNode) {
  test::CountingLoop loop;
  HidapiController controller(loop);
  struct Case {
    const char* path;
    std::errc error;
  };
  // The last path passes the hidraw check with nine digits, so its error comes from the open
  // itself.
  const Case cases[] = {
      {"", std::errc::invalid_argument},
      {"/etc/hostname", std::errc::invalid_argument},
      {"/dev/hidraw0/../null", std::errc::invalid_argument},
      {"/dev/hidraw987654321", std::errc::no_such_file_or_directory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    HidDeviceInfo info;
    info.path = c.path;
    std::error_code ec;
    EXPECT_EQ(controller.open(info, ec), nullptr);
    EXPECT_EQ(ec, c.error);
  }
}

TEST(HidapiController, AnnouncesOnceWhenAHandlerIsInstalled) {
  test::CountingLoop loop;
  FakeListing listing;
  HidapiController controller(loop, HidapiController::kDefaultOutputReportLength, listing.options());
  int first = 0, second = 0;
  controller.set_change_handler([&] { ++first; });
  controller.set_change_handler([&] { ++second; });
  loop.process_pending();
  // One notice was queued and not yet run: the second install joins it, and
  // the handler current when it runs gets it.
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);

  controller.set_change_handler([&] { ++first; });
  loop.process_pending();
  EXPECT_EQ(first, 1);
}

TEST(HidapiController, PostsANoticeWhenTheDeviceListChanges) {
  test::CountingLoop loop;
  FakeListing listing;
  HidapiController controller(loop, HidapiController::kDefaultOutputReportLength, listing.options());
  int notices = 0;
  controller.set_change_handler([&] { ++notices; });
  loop.process_pending();
  ASSERT_EQ(notices, 1);
  // Counting posts from here lets the test wait for the notice the change causes instead of
  // sleeping.
  const std::size_t posted = loop.posts();

  listing.set({"/dev/hidraw5"});
  ASSERT_TRUE(loop.wait_for_posts(posted + 1));
  loop.process_pending();
  EXPECT_EQ(notices, 2);
}

TEST(HidapiController, NoNoticeRunsAfterTheControllerIsGone) {
  test::CountingLoop loop;
  int notices = 0;
  {
    // Declared before the controller, so it is destroyed after the monitor that reads it.
    FakeListing listing;
    HidapiController controller(loop, HidapiController::kDefaultOutputReportLength,
                                listing.options());
    controller.set_change_handler([&] { ++notices; });
  }
  loop.process_pending();  // the announcement is still queued
  EXPECT_EQ(notices, 0);
}

}  // namespace
}  // namespace hidapi_controller_test
}  // namespace plat

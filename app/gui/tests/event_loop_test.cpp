// The event loop on Qt and the link's platform over it: order of posted
// tasks across threads, nested pumping, timers counted by their ticks, and
// the exception boundary around tasks and timers.
#include "app/gui/qt_event_loop.h"

#include <gtest/gtest.h>

#include <QTest>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/gui/dialogs.h"

namespace app {
namespace event_loop_test {
namespace {

using namespace std::chrono_literals;

// Lets events run until `done` holds (bounded, so a fault fails instead of
// hanging).
template <class Pred>
bool pump_until(QtEventLoop& loop, Pred done) {
  for (int i = 0; i < 100000 && !done(); ++i) loop.wait_for_events();
  return done();
}

TEST(QtEventLoop, TasksPostedFromAReaderThreadRunInOrder) {
  QtEventLoop loop;
  constexpr int kCount = 2000;
  std::vector<int> seen;
  std::thread reader([&] {
    for (int i = 0; i < kCount; ++i) loop.post([&seen, i] { seen.push_back(i); });
  });
  reader.join();
  ASSERT_TRUE(pump_until(loop, [&] { return seen.size() == kCount; }));
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(seen[static_cast<std::size_t>(i)], i);

  // A delayed task from that thread runs on the loop's thread.
  std::thread::id ran_on;
  std::thread([&] { loop.post_after(1ms, [&] { ran_on = std::this_thread::get_id(); }); }).join();
  ASSERT_TRUE(pump_until(loop, [&] { return ran_on != std::thread::id(); }));
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(QtEventLoop, ProcessPendingRunsTasksThatTasksPostAndNests) {
  QtEventLoop loop;
  std::vector<std::string> order;
  loop.post([&] {
    order.push_back("outer");
    loop.post([&] { order.push_back("posted by outer"); });
    // A task that waits lets later tasks run inside it.
    loop.process_pending();
    order.push_back("outer done");
  });
  loop.post([&] { order.push_back("second"); });
  loop.process_pending();
  EXPECT_EQ(order, (std::vector<std::string>{"outer", "second", "posted by outer", "outer done"}));
}

TEST(QtEventLoop, DelayedTasksDueTogetherRunInPostOrder) {
  QtEventLoop loop;
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) loop.post_after(5ms, [&order, i] { order.push_back(i); });
  loop.post_after(0ms, [&order] { order.push_back(-1); });
  ASSERT_TRUE(pump_until(loop, [&] { return order.size() == 6; }));
  EXPECT_EQ(order, (std::vector<int>{-1, 0, 1, 2, 3, 4}));
}

TEST(QtEventLoop, TimerTicksUntilStoppedFromItsOwnTick) {
  QtEventLoop loop;
  int ticks = 0;
  plat::TimerId id = 0;
  id = loop.start_timer(1ms, [&] {
    if (++ticks == 3) loop.stop_timer(id);
  });
  ASSERT_TRUE(pump_until(loop, [&] { return ticks == 3; }));
  // A marker that is due well after further ticks would have been: none came.
  bool marker = false;
  loop.post_after(30ms, [&] { marker = true; });
  ASSERT_TRUE(pump_until(loop, [&] { return marker; }));
  EXPECT_EQ(ticks, 3);
  loop.stop_timer(id);  // stopping twice, or an unknown id, is ignored
  loop.stop_timer(9999);
}

TEST(QtEventLoop, FailingTasksAndTicksShowTheErrorAndTheLoopGoesOn) {
  RecordingDialogs boxes;
  ScopedDialogs use(boxes);
  QtEventLoop loop;
  int ticks = 0;
  bool after = false;
  plat::TimerId id = 0;
  id = loop.start_timer(1ms, [&] {
    if (++ticks == 2) loop.stop_timer(id);
    throw std::runtime_error("tick failed");
  });
  loop.post([] { throw std::runtime_error("task failed"); });
  loop.post([&] { after = true; });
  ASSERT_TRUE(pump_until(loop, [&] { return after && ticks == 2; }));
  EXPECT_EQ(boxes.texts(), (QStringList{"task failed", "tick failed", "tick failed"}));
}

TEST(QtLinkPlatform, ServesTheLinkOnTheQtLoop) {
  RecordingDialogs boxes;
  ScopedDialogs use(boxes);
  QtEventLoop loop;
  const auto platform = make_link_platform(loop);
  for (int i = 0; i < 5000; ++i) ASSERT_NE(platform->RandomByte(), 255);
  platform->ShowMessage("USB communication error...");
  EXPECT_EQ(boxes.texts(), (QStringList{"USB communication error..."}));
  EXPECT_GT(platform->Now(), 36526.0);  // after 2000-01-01

  int ticks = 0;
  const plat::TimerId id = platform->StartTimer(1, [&] { ++ticks; });
  while (ticks < 2) platform->ProcessMessages();
  platform->StopTimer(id);
  const std::uint64_t before = platform->TickCount();
  platform->Sleep(2);
  EXPECT_GE(platform->TickCount(), before + 2);
}

}  // namespace
}  // namespace event_loop_test
}  // namespace app

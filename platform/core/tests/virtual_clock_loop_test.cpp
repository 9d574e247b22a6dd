/*
 * Drives VirtualClockLoop only through its own clock: sleep, run_for, run_until_idle and
 * wait_for_events. The results therefore never depend on wall time. The tests cover ordering by
 * due time and then post order, nested processing, self-stopping timers, and posting from another
 * thread.
 */
#include "platform/core/virtual_clock_loop.h"

#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace plat {
namespace virtual_clock_loop_test {
namespace {

using std::chrono::milliseconds;

TEST(VirtualClockLoop, RunsTasksInTimeThenPostOrder) {
  VirtualClockLoop loop;
  std::string order;
  // Posted first but due at 20 ms, so it runs after every task due now.
  loop.post_after(milliseconds(20), [&] { order += 'c'; });
  loop.post([&] { order += 'a'; });
  loop.post([&] {
    order += 'b';
    loop.post([&] { order += 'B'; });  // posted for now: runs in the same pass
  });
  loop.process_pending();
  EXPECT_EQ(order, "abB");
  // At 19 ms the 20 ms task is still one millisecond early.
  loop.sleep(milliseconds(19));
  loop.process_pending();
  EXPECT_EQ(order, "abB");
  loop.sleep(milliseconds(1));
  loop.process_pending();
  EXPECT_EQ(order, "abBc");
  EXPECT_EQ(loop.tick_ms(), 20u);
}

TEST(VirtualClockLoop, NestedProcessingRunsLaterTasksInsideEarlierOnes) {
  VirtualClockLoop loop;
  std::string order;
  loop.post([&] {
    order += '1';
    loop.process_pending();  // as a waiting loop inside a handler does
    order += '3';
  });
  loop.post([&] { order += '2'; });
  loop.process_pending();
  EXPECT_EQ(order, "123");
}

TEST(VirtualClockLoop, TimersRepeatUntilStoppedAndMayStopThemselves) {
  VirtualClockLoop loop;
  int ticks = 0;
  TimerId id = 0;
  // The lambda captures id by reference, so it reads the value assigned once start_timer returns,
  // before any tick runs.
  id = loop.start_timer(milliseconds(100), [&] {
    if (++ticks == 3) loop.stop_timer(id);
  });
  // Ticks come at 100, 200 and 300 ms; the third stops the timer. The queue is then empty, so the
  // clock moves straight to the 1000 ms end.
  loop.run_for(milliseconds(1000));
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(loop.tick_ms(), 1000u);
}

TEST(VirtualClockLoop, RunUntilIdleJumpsToTheNextTaskAndIgnoresTimers) {
  VirtualClockLoop loop;
  int timer_ticks = 0;
  loop.start_timer(milliseconds(10), [&] { ++timer_ticks; });
  bool done = false;
  loop.post_after(milliseconds(55), [&] { done = true; });
  loop.run_until_idle();
  EXPECT_TRUE(done);
  EXPECT_EQ(loop.tick_ms(), 55u);
  // Ticks at 10, 20, 30, 40 and 50 ms come before the 55 ms task. The 60 ms tick never runs,
  // because no one-shot task is left.
  EXPECT_EQ(timer_ticks, 5);
  // pending() counts one-shot tasks only; the timer's next tick is still queued.
  EXPECT_EQ(loop.pending(), 0u);
}

TEST(VirtualClockLoop, WaitForEventsRunsWhatIsDueElseJumpsToTheNextEvent) {
  VirtualClockLoop loop;
  std::string order;
  loop.post([&] { order += "a"; });
  loop.post_after(milliseconds(30), [&] { order += "b"; });
  const TimerId timer = loop.start_timer(milliseconds(50), [&] { order += "t"; });
  loop.wait_for_events();
  EXPECT_EQ(order, "a") << "what is due runs; the clock stays";
  EXPECT_EQ(loop.tick_ms(), 0u);
  // Nothing is due at 0 ms, so the clock jumps to b's 30 ms.
  loop.wait_for_events();
  EXPECT_EQ(order, "ab");
  EXPECT_EQ(loop.tick_ms(), 30u);
  loop.wait_for_events();
  EXPECT_EQ(order, "abt") << "a timer tick is an event too";
  EXPECT_EQ(loop.tick_ms(), 50u);
  loop.stop_timer(timer);
  loop.wait_for_events();
  // After stop_timer the queue is empty, so the clock stays at 50.
  EXPECT_EQ(loop.tick_ms(), 50u) << "nothing queued: returns at once";
}

TEST(VirtualClockLoop, PostFromAnotherThreadRunsOnTheLoop) {
  VirtualClockLoop loop;
  int seen = 0;
  std::thread t([&] { loop.post([&] { seen = 7; }); });
  // join() makes sure the post has happened before the loop processes.
  t.join();
  loop.process_pending();
  EXPECT_EQ(seen, 7);
}

}  // namespace
}  // namespace virtual_clock_loop_test
}  // namespace plat

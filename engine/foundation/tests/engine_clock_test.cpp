#include "engine/foundation/engine_clock.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "engine/foundation/KVTConst.h"
#include "engine/foundation/tests/lock_test_util.h"

namespace kvt {
namespace engine_clock_test {
namespace {

TEST(EngineClock, TickCountDiffCrossesTheWrap) {
  struct Case {
    std::uint32_t now, start, diff;
  };
  const Case cases[] = {
      {100, 40, 60}, {5, 0xFFFFFFFEu, 7},           {0, 0xFFFFFFFFu, 1},
      {7, 7, 0},     {0xFFFFFFFFu, 0, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.now << " - " << c.start);
    EXPECT_EQ(GetTickCountDiff(c.now, c.start), c.diff);
  }
}

TEST(EngineClock, WaitLevel) {
  struct Case {
    std::uint32_t elapsed, total;
    std::uint8_t level;
  };
  const Case cases[] = {
      // No wait at all: at the end at once.
      {0, 0, 255},
      {5000, 0, 255},
      // The first millisecond counts nothing.
      {0, 1000, 0},
      {1, 1000, 0},
      // Totals up to 255 ms: one level per ms.
      {2, 100, 2},
      {50, 100, 50},
      {254, 255, 254},
      {255, 255, 255},
      // 1000 ms: steps of 1000 div 255 + 1 = 4.
      {500, 1000, 125},
      {999, 1000, 249},
      // The lock time-out: steps of 161 ms.
      {160, LockWaitTimeout, 0},
      {161, LockWaitTimeout, 1},
      {LockWaitTimeout - 1, LockWaitTimeout, 254},
      {LockWaitTimeout, LockWaitTimeout, 255},
      {0xFFFFFFFFu, LockWaitTimeout, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.elapsed << " of " << c.total);
    EXPECT_EQ(wait_level(c.elapsed, c.total), c.level);
  }
}

TEST(EngineClock, WaitLevelReadsTheProcessClockAcrossTheWrap) {
  ManualEngineClock clock(0xFFFFFF00u);
  const ScopedEngineClock use(clock);
  const std::uint32_t start = GetEngineTickCount();
  EXPECT_EQ(start, 0xFFFFFF00u);
  EXPECT_EQ(GetWaitLevel(start, 1000), 0);
  clock.advance(0x200);  // 512 ms later, past the wrap
  EXPECT_EQ(GetEngineTickCount(), 0x100u);
  EXPECT_EQ(GetWaitLevel(start, 1000), 128);
  EXPECT_EQ(GetWaitLevel(start, 0), 255);
}

TEST(EngineClock, ScopedClockIsPutBack) {
  EngineClock* const before = &engine_clock();
  {
    ManualEngineClock clock(42);
    const ScopedEngineClock use(clock);
    EXPECT_EQ(&engine_clock(), &clock);
    EXPECT_EQ(GetEngineTickCount(), 42u);
  }
  EXPECT_EQ(&engine_clock(), before);
  EXPECT_EQ(&engine_clock(), &system_engine_clock());
  // Put back, the tick count is the system clock's again (read directly,
  // without the clock object).
  const std::uint32_t a = system_engine_clock().tick_count();
  const std::uint32_t t = GetEngineTickCount();
  const std::uint32_t b = system_engine_clock().tick_count();
  EXPECT_LE(GetTickCountDiff(t, a), GetTickCountDiff(b, a));
}

// A wait on the manual clock ends when its stop condition is made true (and
// notified), or when the time moves; never by itself.
TEST(EngineClock, ManualClockWaitEndsOnNotifyOrOnAMoveOfTime) {
  ManualEngineClock clock;
  std::mutex m;
  std::condition_variable cv;
  bool stop = false;  // guarded by m
  int returns = 0;    // guarded by m
  std::thread waiter([&] {
    std::unique_lock<std::mutex> lock(m);
    clock.wait_for(cv, lock, 10, [&] { return stop; });  // ended by the time
    ++returns;
    clock.wait_for(cv, lock, 10, [&] { return stop; });  // ended by stop
    ++returns;
  });
  ASSERT_TRUE(
      test::wait_until([&] { return clock.wait_count() == 1 && clock.waiter_count() == 1; }));
  clock.advance(1);
  ASSERT_TRUE(
      test::wait_until([&] { return clock.wait_count() == 2 && clock.waiter_count() == 1; }));
  {
    const std::lock_guard<std::mutex> guard(m);
    EXPECT_EQ(returns, 1);
    stop = true;
  }
  cv.notify_all();
  waiter.join();
  EXPECT_EQ(returns, 2);
  EXPECT_EQ(clock.waiter_count(), 0u);
}

}  // namespace
}  // namespace engine_clock_test
}  // namespace kvt

#include "platform/hid/change_coalescer.h"

#include <gtest/gtest.h>

namespace plat {
namespace change_coalescer_test {
namespace {

using std::chrono::milliseconds;
using Clock = ChangeCoalescer::Clock;

class ChangeCoalescerTest : public ::testing::Test {
 protected:
  Clock::time_point at(int ms) const { return t0_ + milliseconds(ms); }
  const Clock::time_point t0_{milliseconds(1'000'000)};
  ChangeCoalescer coalescer_{milliseconds(200), milliseconds(1000)};
};

TEST_F(ChangeCoalescerTest, ABurstYieldsOneNoticeAfterTheQuietPeriod) {
  EXPECT_FALSE(coalescer_.pending());
  EXPECT_FALSE(coalescer_.take_due(at(0)));

  // A plug: several events within a few milliseconds.
  for (int t : {0, 3, 5, 40}) coalescer_.add_event(at(t));
  ASSERT_TRUE(coalescer_.pending());
  EXPECT_EQ(coalescer_.due_at(), at(240));
  EXPECT_FALSE(coalescer_.take_due(at(239)));
  EXPECT_TRUE(coalescer_.take_due(at(240)));
  EXPECT_FALSE(coalescer_.pending());
  EXPECT_FALSE(coalescer_.take_due(at(500)));  // taken once only

  // The next event starts a burst of its own.
  coalescer_.add_event(at(600));
  EXPECT_EQ(coalescer_.due_at(), at(800));
  EXPECT_TRUE(coalescer_.take_due(at(900)));
}

TEST_F(ChangeCoalescerTest, AnEndlessStormStillYieldsANoticeAfterMaxDelay) {
  int notices = 0;
  // An event every 150 ms never leaves 200 ms of calm.
  for (int t = 0; t <= 3000; t += 50) {
    if (t % 150 == 0) coalescer_.add_event(at(t));
    if (coalescer_.take_due(at(t))) ++notices;
  }
  // Bursts begin at 0, 1050 and 2100 ms; the first two are due 1000 ms
  // later (1000, 2050), the third only after the end.
  EXPECT_EQ(notices, 2);
  EXPECT_TRUE(coalescer_.pending());
}

TEST_F(ChangeCoalescerTest, EventsOutOfOrderDoNotMoveTheDeadlineBack) {
  coalescer_.add_event(at(100));
  coalescer_.add_event(at(150));
  coalescer_.add_event(at(120));  // seen late
  EXPECT_EQ(coalescer_.due_at(), at(350));
}

}  // namespace
}  // namespace change_coalescer_test
}  // namespace plat

#include "platform/hid/input_reader.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/hid/tests/plat_hid_test_util.h"

namespace plat {
namespace input_reader_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Stands in for hid_read_timeout: hands out queued reports and errors, and
// waits (on a condition, not a sleep) while nothing is queued.
class FakeReads {
 public:
  void push_report(Bytes report) { push(std::move(report)); }
  void push_error() { push(std::nullopt); }

  int read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    ++calls_;
    if (!changed_.wait_for(lock, timeout, [&] { return !queue_.empty(); })) return 0;
    const std::optional<Bytes> item = std::move(queue_.front());
    queue_.pop_front();
    if (!item) return -1;
    const std::size_t n = std::min(item->size(), buffer.size());
    std::copy_n(item->begin(), n, buffer.begin());
    return static_cast<int>(n);
  }

  InputReader::ReadFn fn() {
    return [this](std::span<std::uint8_t> b, std::chrono::milliseconds t) { return read(b, t); };
  }

  int calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void push(std::optional<Bytes> item) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(item));
    }
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::optional<Bytes>> queue_;
  int calls_ = 0;
};

class InputReaderTest : public ::testing::Test {
 protected:
  std::unique_ptr<InputReader> make_reader(bool strip_report_id) {
    return std::make_unique<InputReader>(loop_, reads_.fn(), strip_report_id, [this] { ++lost_; });
  }
  // Handler that records each report as a string of its bytes' values.
  HidInputHandler recorder(std::vector<Bytes>& into) {
    return [&into](std::span<const std::uint8_t> data) { into.emplace_back(data.begin(), data.end()); };
  }

  test::CountingLoop loop_;
  FakeReads reads_;  // outlives every reader of a test
  int lost_ = 0;
};

TEST_F(InputReaderTest, DeliversReportsInOrderToTheHandlerCurrentWhenTheyRun) {
  auto reader = make_reader(false);
  std::vector<Bytes> first, second;
  reader->set_handler(recorder(first));
  for (std::uint8_t i = 1; i <= 5; ++i) reads_.push_report(Bytes(64, i));
  ASSERT_TRUE(loop_.wait_for_posts(5));
  loop_.process_pending();
  ASSERT_EQ(first.size(), 5u);
  for (std::uint8_t i = 1; i <= 5; ++i) EXPECT_EQ(first[i - 1], Bytes(64, i));

  // Reports already posted go to the handler installed since.
  reads_.push_report({7, 7});
  reads_.push_report({8});  // a short report arrives as it is
  ASSERT_TRUE(loop_.wait_for_posts(7));
  reader->set_handler(recorder(second));
  loop_.process_pending();
  EXPECT_EQ(first.size(), 5u);
  EXPECT_EQ(second, (std::vector<Bytes>{{7, 7}, {8}}));

  // An empty handler drops reports.
  reader->set_handler({});
  reads_.push_report({9});
  ASSERT_TRUE(loop_.wait_for_posts(8));
  loop_.process_pending();
  EXPECT_EQ(second.size(), 2u);
  EXPECT_EQ(lost_, 0);
}

TEST_F(InputReaderTest, StripsTheReportIdOfDevicesThatUseThem) {
  auto reader = make_reader(true);
  std::vector<Bytes> got;
  reader->set_handler(recorder(got));
  reads_.push_report({0x02, 0xAA, 0xBB});
  reads_.push_report({0x03});
  ASSERT_TRUE(loop_.wait_for_posts(2));
  loop_.process_pending();
  EXPECT_EQ(got, (std::vector<Bytes>{{0xAA, 0xBB}, {}}));
}

TEST_F(InputReaderTest, AReadErrorPostsOneLostNoticeAndEndsReading) {
  auto reader = make_reader(false);
  std::vector<Bytes> got;
  reader->set_handler(recorder(got));
  reads_.push_report({1});
  reads_.push_error();
  reads_.push_report({2});  // never read: the thread has ended
  ASSERT_TRUE(loop_.wait_for_posts(2));
  reader->stop();  // returns at once: the thread already ended
  EXPECT_EQ(reads_.calls(), 2);
  // stop() also ends delivery of what was posted before it.
  loop_.process_pending();
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(lost_, 0);

  auto second = make_reader(false);
  second->set_handler(recorder(got));
  reads_.push_error();
  // The queued {2} comes first, then the error.
  ASSERT_TRUE(loop_.wait_for_posts(4));
  loop_.process_pending();
  EXPECT_EQ(got, (std::vector<Bytes>{{2}}));
  EXPECT_EQ(lost_, 1);
}

TEST_F(InputReaderTest, NothingIsDeliveredOnceTheReaderIsDestroyed) {
  auto reader = make_reader(false);
  int calls = 0;
  reader->set_handler([&](std::span<const std::uint8_t>) { ++calls; });
  reads_.push_report({1});
  reads_.push_report({2});
  reads_.push_error();
  ASSERT_TRUE(loop_.wait_for_posts(3));
  reader.reset();
  loop_.process_pending();  // the tasks are still queued
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(lost_, 0);
}

TEST_F(InputReaderTest, AHandlerMayReplaceItselfOrDestroyTheReader) {
  auto reader = make_reader(false);
  std::vector<Bytes> later;
  int first_calls = 0;
  // Captures enough state that using it after its destruction would show
  // under AddressSanitizer.
  auto state = std::make_shared<std::string>("first handler");
  reader->set_handler([&, state](std::span<const std::uint8_t>) {
    reader->set_handler(recorder(later));  // destroys the installed copy
    first_calls += state->size() > 0 ? 1 : 0;
  });
  state.reset();
  reads_.push_report({1});
  reads_.push_report({2});
  ASSERT_TRUE(loop_.wait_for_posts(2));
  loop_.process_pending();
  EXPECT_EQ(first_calls, 1);
  EXPECT_EQ(later, (std::vector<Bytes>{{2}}));

  int calls = 0;
  reader->set_handler([&](std::span<const std::uint8_t>) {
    ++calls;
    reader.reset();  // the device closed from its own handler
  });
  reads_.push_report({3});
  reads_.push_report({4});
  ASSERT_TRUE(loop_.wait_for_posts(4));
  loop_.process_pending();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(reader, nullptr);
}

}  // namespace
}  // namespace input_reader_test
}  // namespace plat

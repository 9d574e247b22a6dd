#pragma once
// Test helpers of plat_hidapi: an event loop that lets a test wait, without
// sleeping, until other threads have posted a number of tasks.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "platform/core/virtual_clock_loop.h"

namespace plat::test {

// A VirtualClockLoop that counts posts. Thread safety: as EventLoop.
class CountingLoop final : public EventLoop {
 public:
  void post(Task task) override {
    loop_.post(std::move(task));
    {
      std::lock_guard lock(mutex_);
      ++posts_;
    }
    posted_.notify_all();
  }
  void post_after(std::chrono::milliseconds delay, Task task) override {
    loop_.post_after(delay, std::move(task));
  }
  void process_pending() override { loop_.process_pending(); }
  void sleep(std::chrono::milliseconds duration) override { loop_.sleep(duration); }
  std::uint64_t tick_ms() const override { return loop_.tick_ms(); }
  TimerId start_timer(std::chrono::milliseconds interval, Task on_tick) override {
    return loop_.start_timer(interval, std::move(on_tick));
  }
  void stop_timer(TimerId id) override { loop_.stop_timer(id); }

  std::size_t posts() const {
    std::lock_guard lock(mutex_);
    return posts_;
  }
  // Waits until `count` tasks were posted in all; false if that takes
  // longer than any working thread could need.
  bool wait_for_posts(std::size_t count) {
    std::unique_lock lock(mutex_);
    return posted_.wait_for(lock, std::chrono::seconds(20), [&] { return posts_ >= count; });
  }

 private:
  VirtualClockLoop loop_;
  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::size_t posts_ = 0;
};

}  // namespace plat::test

#pragma once
// plat::VirtualClockLoop: an EventLoop whose clock only moves when told to.
// sleep() and run_for() advance the virtual clock, so a test or simulation
// that waits seconds costs no wall time and runs the same way every time.
//
// Thread safety: post() from any thread (tasks posted from other threads are
// due "now" when they are seen); everything else on the loop thread.
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "platform/core/event_loop.h"

namespace plat {

class VirtualClockLoop final : public EventLoop {
 public:
  VirtualClockLoop() = default;
  VirtualClockLoop(const VirtualClockLoop&) = delete;
  VirtualClockLoop& operator=(const VirtualClockLoop&) = delete;

  void post(Task task) override;
  void post_after(std::chrono::milliseconds delay, Task task) override;
  void process_pending() override;
  void sleep(std::chrono::milliseconds duration) override;
  std::uint64_t tick_ms() const override;
  TimerId start_timer(std::chrono::milliseconds interval, Task on_tick) override;
  void stop_timer(TimerId id) override;

  // Moves the clock forward by `duration`, running each task when its time
  // comes, as a message loop that waits would.
  void run_for(std::chrono::milliseconds duration);
  // Runs due tasks; while none is due, jumps the clock to the next one; stops
  // when nothing is queued (repeating timers aside) or after `limit`.
  void run_until_idle(std::chrono::milliseconds limit = std::chrono::hours(1));
  // Runs what is due; when nothing was, moves the clock to the next queued
  // task or timer tick and runs what is due then, as a message loop that
  // waits for its next message would. Returns at once when nothing is queued.
  void wait_for_events();
  // Number of queued one-shot tasks (timers not counted).
  std::size_t pending() const;

 private:
  using Key = std::pair<std::uint64_t, std::uint64_t>;  // due time, sequence
  struct Timer {
    std::chrono::milliseconds interval;
    Task on_tick;
  };
  bool run_one_due();
  void schedule_locked(std::uint64_t due, Task task, TimerId timer);

  mutable std::mutex mutex_;
  std::uint64_t now_ms_ = 0;
  std::uint64_t next_seq_ = 0;
  std::map<Key, std::pair<Task, TimerId>> queue_;  // TimerId 0 = one-shot
  std::map<TimerId, Timer> timers_;
  TimerId next_timer_ = 1;
};

}  // namespace plat

/*
 * Keeps one ordered map of one-shot tasks and timer ticks, keyed by due time and then by a
 * sequence number, so equal due times run in post order. Each running timer also has an entry in
 * timers_ and one tick in the queue, which is re-armed as that tick is taken. Every method that
 * runs work goes through run_one_due. It takes a task out under the mutex and calls it unlocked,
 * so tasks may post, stop timers or process nested.
 */
#include "platform/core/virtual_clock_loop.h"

#include <algorithm>

namespace plat {

// The caller must hold mutex_. next_seq_ only grows, so two entries never share a key.
void VirtualClockLoop::schedule_locked(std::uint64_t due, Task task, TimerId timer) {
  queue_.emplace(Key{due, next_seq_++}, std::make_pair(std::move(task), timer));
}

void VirtualClockLoop::post(Task task) {
  std::lock_guard lock(mutex_);
  schedule_locked(now_ms_, std::move(task), 0);
}

void VirtualClockLoop::post_after(std::chrono::milliseconds delay, Task task) {
  std::lock_guard lock(mutex_);
  // A negative delay is clamped to 0 and makes the task due now.
  const auto d = static_cast<std::uint64_t>(std::max<std::int64_t>(0, delay.count()));
  schedule_locked(now_ms_ + d, std::move(task), 0);
}

bool VirtualClockLoop::run_one_due() {
  Task task;
  {
    std::lock_guard lock(mutex_);
    auto it = queue_.begin();
    // The map's first entry is the earliest, so if it is not yet due nothing is.
    if (it == queue_.end() || it->first.first > now_ms_) return false;
    const TimerId timer = it->second.second;
    task = std::move(it->second.first);
    queue_.erase(it);
    if (timer != 0) {
      auto t = timers_.find(timer);
      // Returning true keeps process_pending looping even though nothing ran.
      if (t == timers_.end()) return true;  // stopped meanwhile
      // Re-arm before running, so the tick may stop its own timer.
      schedule_locked(now_ms_ + static_cast<std::uint64_t>(t->second.interval.count()),
                      t->second.on_tick, timer);
    }
  }
  // Runs unlocked: the mutex is not recursive, and the task may call post, stop_timer or
  // process_pending.
  task();
  return true;
}

void VirtualClockLoop::process_pending() {
  // Tasks that a running task posts for now are found by later passes of this loop, so they run in
  // the same call.
  while (run_one_due()) {
  }
}

void VirtualClockLoop::sleep(std::chrono::milliseconds duration) {
  std::lock_guard lock(mutex_);
  now_ms_ += static_cast<std::uint64_t>(std::max<std::int64_t>(0, duration.count()));
}

std::uint64_t VirtualClockLoop::tick_ms() const {
  std::lock_guard lock(mutex_);
  return now_ms_;
}

TimerId VirtualClockLoop::start_timer(std::chrono::milliseconds interval, Task on_tick) {
  std::lock_guard lock(mutex_);
  const TimerId id = next_timer_++;
  // Clamped to at least 1 ms, so a tick is never re-armed at the current time, which would keep
  // process_pending busy forever.
  interval = std::max(interval, std::chrono::milliseconds(1));
  timers_.emplace(id, Timer{interval, on_tick});
  schedule_locked(now_ms_ + static_cast<std::uint64_t>(interval.count()), std::move(on_tick), id);
  return id;
}

void VirtualClockLoop::stop_timer(TimerId id) {
  std::lock_guard lock(mutex_);
  timers_.erase(id);
  for (auto it = queue_.begin(); it != queue_.end();) {
    // Drops the stopped timer's queued tick, so it will not run.
    it = it->second.second == id ? queue_.erase(it) : std::next(it);
  }
}

void VirtualClockLoop::run_for(std::chrono::milliseconds duration) {
  std::uint64_t end;
  {
    std::lock_guard lock(mutex_);
    end = now_ms_ + static_cast<std::uint64_t>(std::max<std::int64_t>(0, duration.count()));
  }
  for (;;) {
    process_pending();
    std::lock_guard lock(mutex_);
    auto it = queue_.begin();
    if (it == queue_.end() || it->first.first > end) {
      // The clock ends exactly at end even when the queue empties early; max keeps it from moving
      // back.
      now_ms_ = std::max(now_ms_, end);
      return;
    }
    // Example: a 100 ms timer under run_for(1000) jumps the clock to 100, 200 and 300 in turn.
    now_ms_ = std::max(now_ms_, it->first.first);
  }
}

void VirtualClockLoop::run_until_idle(std::chrono::milliseconds limit) {
  std::uint64_t end;
  {
    std::lock_guard lock(mutex_);
    end = now_ms_ + static_cast<std::uint64_t>(limit.count());
  }
  for (;;) {
    process_pending();
    std::lock_guard lock(mutex_);
    // Timers are ignored when deciding whether work remains; only the earliest one-shot task
    // counts.
    auto it = std::find_if(queue_.begin(), queue_.end(),
                           [](const auto& e) { return e.second.second == 0; });
    if (it == queue_.end() || it->first.first > end) return;
    // Timers due before the next one-shot task still tick on the way.
    now_ms_ = std::max(now_ms_, queue_.begin()->first.first);
  }
}

void VirtualClockLoop::wait_for_events() {
  bool ran = false;
  while (run_one_due()) ran = true;
  if (ran) return;
  {
    std::lock_guard lock(mutex_);
    auto it = queue_.begin();
    if (it == queue_.end()) return;
    // The jump goes to the first entry whether it is a task or a timer tick, and process_pending
    // then runs everything due at that time.
    now_ms_ = std::max(now_ms_, it->first.first);
  }
  process_pending();
}

std::size_t VirtualClockLoop::pending() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(
      queue_.begin(), queue_.end(), [](const auto& e) { return e.second.second == 0; }));
}

}  // namespace plat

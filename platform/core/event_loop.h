#pragma once
// plat::EventLoop: the program's one event-loop thread (the "GUI thread").
// Everything of the logger link and the program runs on it: input reports,
// replies, timers and window events arrive as tasks, and code that waits
// (the connect sequence, the flight synchronisation) lets pending tasks run
// with process_pending(), so tasks may run re-entrantly inside other tasks.
//
// Thread safety: post() may be called from any thread; every other member
// only on the loop thread.
// Implementations: VirtualClockLoop (deterministic, tests and simulations);
// the windowed program supplies one on Qt's event loop.
#include <chrono>
#include <cstdint>
#include <functional>

namespace plat {

using Task = std::function<void()>;
using TimerId = std::uint64_t;

class EventLoop {
 public:
  virtual ~EventLoop() = default;

  // Any thread. Runs `task` on the loop thread after every task posted before it.
  virtual void post(Task task) = 0;
  // Runs `task` once `delay` has passed (in post order among tasks due together).
  virtual void post_after(std::chrono::milliseconds delay, Task task) = 0;
  // Runs every task that is due now, also those that running tasks post for
  // now, then returns. May be called from inside a task.
  virtual void process_pending() = 0;
  // Blocks the loop thread for `duration` without running tasks.
  virtual void sleep(std::chrono::milliseconds duration) = 0;
  // Monotonic milliseconds since an arbitrary start.
  virtual std::uint64_t tick_ms() const = 0;
  // A repeating timer: `on_tick` runs every `interval` until stopped.
  virtual TimerId start_timer(std::chrono::milliseconds interval, Task on_tick) = 0;
  // Stops a timer; unknown or already stopped ids are ignored.
  virtual void stop_timer(TimerId id) = 0;
};

}  // namespace plat

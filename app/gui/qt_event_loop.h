#pragma once
// QtEventLoop: plat::EventLoop on Qt's event loop, and the logger link's
// platform over it. Tasks run on the thread that created the loop (the GUI
// thread), each inside the exception boundary, so a failing task shows its
// error and later tasks still run.
//
// Posted tasks run in the order they were posted, whichever thread posted
// them: they go into one queue, which is drained when Qt delivers the wake-up
// of a post and whenever the GUI thread lets pending events run. Delayed
// tasks join the queue when their single-shot timer fires. Timers are Qt
// timers, so they also fire inside nested loops (modal boxes,
// process_pending() in a waiting loop).
//
// Thread safety: post() from any thread; the rest on the GUI thread. Threads
// that post (the HID reader) must be stopped before the loop is destroyed.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "link/link_platform.h"
#include "platform/core/event_loop.h"

namespace app {

class QtEventLoop final : public plat::EventLoop {
 public:
  QtEventLoop();
  ~QtEventLoop() override;
  QtEventLoop(const QtEventLoop&) = delete;
  QtEventLoop& operator=(const QtEventLoop&) = delete;

  void post(plat::Task task) override;
  void post_after(std::chrono::milliseconds delay, plat::Task task) override;
  void process_pending() override;
  void sleep(std::chrono::milliseconds duration) override;
  std::uint64_t tick_ms() const override;
  plat::TimerId start_timer(std::chrono::milliseconds interval, plat::Task on_tick) override;
  void stop_timer(plat::TimerId id) override;

  // Runs what is pending; when nothing was, waits until an event arrives
  // (a reply, a timer, user input) and runs it. For loops that wait for a
  // reply without spinning.
  void wait_for_events();

 private:
  // Runs queued tasks until the queue is empty; true when any ran.
  bool drain();

  std::unique_ptr<QObject> context_;  // owns the timers; lives on the GUI thread
  QElapsedTimer clock_;
  std::mutex queue_lock_;
  std::deque<plat::Task> queue_;  // guarded by queue_lock_
  std::map<plat::TimerId, QTimer*> timers_;  // timers are children of context_
  plat::TimerId next_timer_id_ = 1;
};

// The logger link's platform on `loop`: events, pauses, timers and the tick
// of the loop, random bytes seeded from the system's entropy, the local
// clock (or `now` when given: days since 1899-12-30), messages in an
// information box.
std::unique_ptr<logger::LinkPlatform> make_link_platform(QtEventLoop& loop, std::function<double()> now = {});

}  // namespace app

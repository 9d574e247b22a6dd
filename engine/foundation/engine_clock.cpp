#include "engine/foundation/engine_clock.h"

#include <algorithm>
#include <chrono>

#include <time.h>

namespace kvt {

namespace {

// A tick count of milliseconds, as coarse as the kernel's tick (a few ms,
// like the tick counts the engine's waits and idle times are written for):
// the page cache reads it on every page get, and the coarse clock costs a
// fraction of the precise one.
inline std::uint32_t system_tick_count() noexcept {
  timespec ts{};
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms.count()));
  }
  const std::uint64_t ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                           static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms);
}

class SystemEngineClock final : public EngineClock {
 public:
  std::uint32_t tick_count() noexcept override { return system_tick_count(); }

  void wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                std::uint32_t timeout_ms, const std::function<bool()>& stop) override {
    cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), stop);
  }
};

SystemEngineClock& system_clock_instance() noexcept {
  // Never destroyed: locks used during static destruction still need it.
  static SystemEngineClock* const clock = new SystemEngineClock;
  return *clock;
}

std::atomic<EngineClock*> g_clock{nullptr};

}  // namespace

EngineClock& system_engine_clock() noexcept { return system_clock_instance(); }

EngineClock& engine_clock() noexcept {
  EngineClock* clock = g_clock.load(std::memory_order_acquire);
  return clock != nullptr ? *clock : system_clock_instance();
}

void set_engine_clock(EngineClock* clock) noexcept {
  g_clock.store(clock, std::memory_order_release);
}

ScopedEngineClock::ScopedEngineClock(EngineClock& clock) noexcept
    : previous_(g_clock.exchange(&clock, std::memory_order_acq_rel)) {}

ScopedEngineClock::~ScopedEngineClock() { g_clock.store(previous_, std::memory_order_release); }

void ManualEngineClock::wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                                 std::uint32_t /*timeout_ms*/, const std::function<bool()>& stop) {
  // The waiter registers without its own mutex (see the lock order), so it
  // must look at the epoch it started from: a move of the time between
  // registering and sleeping is then seen, not lost. advance() takes each
  // waiter's mutex before it notifies, which closes the remaining gap.
  const std::uint64_t epoch = epoch_.load();
  Waiter me{lock.mutex(), &cv};
  lock.unlock();
  {
    const std::lock_guard<std::mutex> guard(waiters_mutex_);
    waiters_.push_back(me);
    ++wait_count_;
  }
  lock.lock();
  cv.wait(lock, [&] { return stop() || epoch_.load() != epoch; });
  lock.unlock();
  {
    const std::lock_guard<std::mutex> guard(waiters_mutex_);
    const auto it = std::find_if(waiters_.begin(), waiters_.end(), [&](const Waiter& w) {
      return w.mutex == me.mutex && w.cv == me.cv;
    });
    if (it != waiters_.end()) waiters_.erase(it);
  }
  lock.lock();
}

void ManualEngineClock::advance(std::uint32_t ms) {
  now_.fetch_add(ms);
  wake_all();
}

void ManualEngineClock::set(std::uint32_t tick) {
  now_.store(tick);
  wake_all();
}

std::size_t ManualEngineClock::waiter_count() const {
  const std::lock_guard<std::mutex> guard(waiters_mutex_);
  return waiters_.size();
}

std::uint64_t ManualEngineClock::wait_count() const {
  const std::lock_guard<std::mutex> guard(waiters_mutex_);
  return wait_count_;
}

void ManualEngineClock::wake_all() {
  const std::lock_guard<std::mutex> guard(waiters_mutex_);
  epoch_.fetch_add(1);
  // Registered waiters cannot leave while waiters_mutex_ is held, so their
  // mutexes and condition variables are alive here.
  for (const Waiter& w : waiters_) {
    { const std::lock_guard<std::mutex> waiter_guard(*w.mutex); }
    w.cv->notify_all();
  }
}

std::uint32_t GetEngineTickCount() noexcept {
  // The system clock, the one set almost always, is read directly: no look
  // at its instance and no virtual call on the page cache's path.
  EngineClock* clock = g_clock.load(std::memory_order_acquire);
  return clock != nullptr ? clock->tick_count() : system_tick_count();
}

std::uint8_t GetWaitLevel(std::uint32_t Start, std::uint32_t Total) noexcept {
  return wait_level(GetTickCountDiff(GetEngineTickCount(), Start), Total);
}

}  // namespace kvt

#pragma once
// The engine's millisecond tick counter and the waiting built on it: the
// 32-bit tick count (wraps after about 49.7 days, like the system counter
// it stands for), the wrap-safe time between two ticks, and the wait level
// by which lock waiters (reader/writer locks, table lock files) yield to
// those that have waited longer.
//
// The counter comes from an EngineClock. The process-wide one reads the
// monotonic system clock; tests put a ManualEngineClock in its place (or
// hand one to a lock), whose time moves only when told to, so time-outs and
// wrap-around are tested without sleeping.
// Thread safety: every function may be called from any thread; the clocks
// are internally synchronized. Replacing the process-wide clock is meant for
// tests, while no engine thread waits on it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace kvt {

class EngineClock {
 public:
  EngineClock() = default;
  EngineClock(const EngineClock&) = delete;
  EngineClock& operator=(const EngineClock&) = delete;
  virtual ~EngineClock() = default;

  // Milliseconds since an arbitrary start, modulo 2^32.
  virtual std::uint32_t tick_count() noexcept = 0;

  // Waits on cv, like cv.wait_for(lock, timeout_ms, stop): returns once
  // stop() holds (checked with `lock` held, after every wake-up), or once
  // about timeout_ms have passed on this clock. It may also return early;
  // callers re-check their state after each return. REQUIRES: `lock` owns
  // its mutex on entry; it owns it again on return. Whoever makes stop()
  // true must do so, or at least take the mutex, before notifying cv.
  virtual void wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                        std::uint32_t timeout_ms, const std::function<bool()>& stop) = 0;
};

// The monotonic system clock (CLOCK_MONOTONIC in milliseconds, truncated to
// 32 bits).
EngineClock& system_engine_clock() noexcept;

// The process-wide clock: the system clock unless a test set another one.
EngineClock& engine_clock() noexcept;
// Makes `clock` the process-wide clock; nullptr restores the system clock.
// The clock must outlive its use.
void set_engine_clock(EngineClock* clock) noexcept;

// Sets the process-wide clock for the lifetime of the object, then puts the
// previous one back.
class ScopedEngineClock {
 public:
  explicit ScopedEngineClock(EngineClock& clock) noexcept;
  ~ScopedEngineClock();
  ScopedEngineClock(const ScopedEngineClock&) = delete;
  ScopedEngineClock& operator=(const ScopedEngineClock&) = delete;

 private:
  EngineClock* previous_;
};

// A clock whose time moves only by advance() and set(). Waits on it return
// when stop() holds or whenever its time moves (the waiter then re-checks
// its own deadline), never because real time has passed.
class ManualEngineClock final : public EngineClock {
 public:
  explicit ManualEngineClock(std::uint32_t start = 0) noexcept : now_(start) {}

  std::uint32_t tick_count() noexcept override { return now_.load(); }
  void wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                std::uint32_t timeout_ms, const std::function<bool()>& stop) override;

  // Moves the time on by ms (modulo 2^32) and wakes every waiter.
  void advance(std::uint32_t ms);
  // Sets the time and wakes every waiter.
  void set(std::uint32_t tick);
  // The number of threads inside wait_for right now: lets a test see that
  // another thread has come to wait before it moves the time.
  std::size_t waiter_count() const;
  // How many waits have begun so far: a test that moved the time can see
  // that a waiter has looked at the new time and gone back to waiting.
  std::uint64_t wait_count() const;

 private:
  struct Waiter {
    std::mutex* mutex;
    std::condition_variable* cv;
  };
  void wake_all();

  std::atomic<std::uint32_t> now_;
  // Bumped by every move of the time; read by waiters under their own mutex.
  std::atomic<std::uint64_t> epoch_{0};
  // Lock order: waiters_mutex_ before any waiter's mutex. A waiter never
  // holds its own mutex while it takes waiters_mutex_.
  mutable std::mutex waiters_mutex_;
  std::vector<Waiter> waiters_;
  std::uint64_t wait_count_ = 0;  // guarded by waiters_mutex_
};

// GetEngineTickCount: the process-wide clock's tick count.
std::uint32_t GetEngineTickCount() noexcept;

// The milliseconds from Start to Now across at most one wrap of the counter
// (Now - Start modulo 2^32).
constexpr std::uint32_t GetTickCountDiff(std::uint32_t Now, std::uint32_t Start) noexcept {
  return Now - Start;
}

// How far a waiter that has waited `elapsed` ms has come through a wait of
// `total` ms, from 0 to 255: 255 when total is 0 or elapsed reached it; 0
// for the first 1 ms; otherwise elapsed div D, with D = 1 for a total up
// to 255 ms, else total div 255 + 1 (161 ms for the lock time-out of
// 40,960 ms), so below 255.
constexpr std::uint8_t wait_level(std::uint32_t elapsed, std::uint32_t total) noexcept {
  if (total == 0) return 255;
  if (elapsed <= 1) return 0;
  if (elapsed >= total) return 255;
  const std::uint32_t step = total <= 255 ? 1 : total / 255 + 1;
  return static_cast<std::uint8_t>(elapsed / step);
}

// The wait level of a waiter that began at tick Start, now (by the
// process-wide clock), through a wait of Total ms.
std::uint8_t GetWaitLevel(std::uint32_t Start, std::uint32_t Total) noexcept;

}  // namespace kvt

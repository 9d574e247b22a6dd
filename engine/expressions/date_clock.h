#pragma once
// The wall clock of the date expressions: SYSDATE, NOW, CURRENT_TIMESTAMP,
// CURRENT_DATE and CURRENT_TIME read the local date and time through it at
// every evaluation. The process-wide clock reads the machine's local time;
// tests put a FixedDateClock in its place, so date results do not depend
// on when they run.
//
// Ownership: a clock set with set_engine_date_clock is borrowed and must
// outlive its use.
// Thread safety: engine_date_clock() may be called from any thread;
// replacing the clock is meant for program start and tests, while no
// expression is being evaluated.
#include <atomic>

#include "engine/foundation/date_time.h"

namespace kvt {

class TKVTDateClock {
 public:
  TKVTDateClock() = default;
  TKVTDateClock(const TKVTDateClock&) = delete;
  TKVTDateClock& operator=(const TKVTDateClock&) = delete;
  virtual ~TKVTDateClock() = default;
  // The local date and time now, as days since 1899-12-30.
  virtual TDateTime Now() = 0;
};

// The machine's local time, to the millisecond.
TKVTDateClock& system_date_clock() noexcept;
// The process-wide clock: the system clock unless another one is set.
TKVTDateClock& engine_date_clock() noexcept;
// Makes Clock the process-wide clock; nullptr restores the system clock.
void set_engine_date_clock(TKVTDateClock* Clock) noexcept;

// A clock that stands still at the time it is given (tests).
class FixedDateClock final : public TKVTDateClock {
 public:
  explicit FixedDateClock(TDateTime Now) noexcept : now_(Now) {}
  TDateTime Now() override { return now_.load(); }
  void Set(TDateTime Now) noexcept { now_.store(Now); }

 private:
  std::atomic<TDateTime> now_;
};

// Sets the process-wide clock for the life of the object, then puts the
// previous one back.
class ScopedDateClock {
 public:
  explicit ScopedDateClock(TKVTDateClock& Clock) noexcept;
  ~ScopedDateClock();
  ScopedDateClock(const ScopedDateClock&) = delete;
  ScopedDateClock& operator=(const ScopedDateClock&) = delete;

 private:
  TKVTDateClock* previous_;
};

}  // namespace kvt

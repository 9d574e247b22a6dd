/*
 * Keeps the process-wide clock as an atomic pointer, where null means the static system clock. A
 * scoped swap keeps the previous pointer and puts it back when it is destroyed.
 */
#include "engine/expressions/date_clock.h"

#include "platform/core/date_time.h"

namespace kvt {

namespace {

class SystemDateClock final : public TKVTDateClock {
 public:
  // A local time that cannot be encoded reads as 0 instead of raising.
  TDateTime Now() override { return plat::encode_date_time(plat::local_now()).value_or(0); }
};

SystemDateClock& system_instance() noexcept {
  static SystemDateClock clock;
  return clock;
}

std::atomic<TKVTDateClock*> g_clock{nullptr};

}  // namespace

TKVTDateClock& system_date_clock() noexcept { return system_instance(); }

TKVTDateClock& engine_date_clock() noexcept {
  TKVTDateClock* clock = g_clock.load(std::memory_order_acquire);
  return clock != nullptr ? *clock : system_instance();
}

void set_engine_date_clock(TKVTDateClock* Clock) noexcept {
  g_clock.store(Clock, std::memory_order_release);
}

ScopedDateClock::ScopedDateClock(TKVTDateClock& Clock) noexcept
    : previous_(g_clock.exchange(&Clock, std::memory_order_acq_rel)) {}

ScopedDateClock::~ScopedDateClock() { g_clock.store(previous_, std::memory_order_release); }

}  // namespace kvt

#pragma once
// plat::ChangeCoalescer: turns a burst of device events into one notice.
// Plugging one device in raises several udev events (one per interface and
// node); the notice is due once `quiet` has passed without a new event, or
// `max_delay` after the first event of the burst, so an endless storm still
// yields a notice now and then. The caller feeds event times and asks when
// the notice is due; it keeps no clock and starts no thread.
//
// Thread safety: one thread at a time (the udev monitor's thread).
#include <chrono>

namespace plat {

class ChangeCoalescer {
 public:
  using Clock = std::chrono::steady_clock;

  ChangeCoalescer(std::chrono::milliseconds quiet, std::chrono::milliseconds max_delay)
      : quiet_(quiet), max_delay_(max_delay) {}

  // Records one event seen at `now`.
  void add_event(Clock::time_point now);
  // True while a notice is owed.
  bool pending() const { return pending_; }
  // When the owed notice is due. REQUIRES: pending().
  Clock::time_point due_at() const;
  // True when a notice is owed and due at `now`; it is then taken (pending()
  // turns false) and the next event starts a new burst.
  bool take_due(Clock::time_point now);

 private:
  const std::chrono::milliseconds quiet_;
  const std::chrono::milliseconds max_delay_;
  bool pending_ = false;
  Clock::time_point first_{};
  Clock::time_point last_{};
};

}  // namespace plat

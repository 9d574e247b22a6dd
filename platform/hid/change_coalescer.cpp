/*
 * Tracks one burst of events by its first and latest times. due_at is the earlier of latest plus
 * quiet and first plus max_delay, and take_due clears the burst once that time is reached.
 */
#include "platform/hid/change_coalescer.h"

#include <algorithm>

namespace plat {

void ChangeCoalescer::add_event(Clock::time_point now) {
  if (!pending_) {
    pending_ = true;
    first_ = last_ = now;
  } else {
    last_ = std::max(last_, now);
  }
}

ChangeCoalescer::Clock::time_point ChangeCoalescer::due_at() const {
  return std::min(last_ + quiet_, first_ + max_delay_);
}

bool ChangeCoalescer::take_due(Clock::time_point now) {
  if (!pending_ || now < due_at()) return false;
  pending_ = false;
  return true;
}

}  // namespace plat

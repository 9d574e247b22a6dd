#pragma once
// The hourglass cursor. The windows set "hourglass" and "default" without
// pairing the calls; Qt's override cursor is a stack. set_hourglass(true)
// pushes one cursor only when none of ours is shown, set_hourglass(false)
// removes ours only when it is shown, so any sequence of calls leaves at most
// one override and "default" always restores the normal cursor.
// Thread safety: the GUI thread only.

namespace app {

void set_hourglass(bool on);
bool hourglass_shown();

// The hourglass for a scope (shown on entry, default on every exit).
class ScopedHourglass {
 public:
  ScopedHourglass() { set_hourglass(true); }
  ~ScopedHourglass() { set_hourglass(false); }
  ScopedHourglass(const ScopedHourglass&) = delete;
  ScopedHourglass& operator=(const ScopedHourglass&) = delete;
};

}  // namespace app

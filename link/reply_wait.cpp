#include "link/reply_wait.h"

#include <utility>

#include "link/link_limits.h"

namespace logger {

ReplyWait::ReplyWait(LinkPlatform& platform, std::function<void()> on_expiry)
    : platform_(platform), on_expiry_(std::move(on_expiry)) {}

ReplyWait::~ReplyWait() { Disarm(); }

void ReplyWait::Arm() {
  Disarm();
  // The platform's timers repeat; the first tick stops this one, so the
  // handler runs once per Arm.
  timer_ = platform_.StartTimer(kReplyTimeoutMs, [this] {
    Disarm();
    on_expiry_();
  });
}

void ReplyWait::Disarm() {
  if (timer_ == 0) return;
  platform_.StopTimer(timer_);
  timer_ = 0;
}

}  // namespace logger

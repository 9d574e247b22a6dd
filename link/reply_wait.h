#pragma once
// logger::ReplyWait: the time-out of one step of a multi-packet transfer.
// Arm() starts (or restarts) the wait when a step is sent; Disarm() ends it
// when the step's reply came or the transfer ended. When kReplyTimeoutMs
// pass without either, the wait disarms itself and runs its expiry handler
// once, from the platform's timer, on the event-loop thread.
//
// Ownership: borrows the link platform, which must outlive it; stops its
// timer when destroyed. Thread safety: the event-loop thread only.
#include <functional>

#include "link/link_platform.h"

namespace logger {

class ReplyWait {
 public:
  ReplyWait(LinkPlatform& platform, std::function<void()> on_expiry);
  ~ReplyWait();
  ReplyWait(const ReplyWait&) = delete;
  ReplyWait& operator=(const ReplyWait&) = delete;

  // Starts the wait anew: the expiry handler runs kReplyTimeoutMs from now,
  // unless Arm or Disarm come first. May be called from the handler.
  void Arm();
  void Disarm();
  bool Armed() const { return timer_ != 0; }

 private:
  LinkPlatform& platform_;  // borrowed
  std::function<void()> on_expiry_;
  plat::TimerId timer_ = 0;  // 0 while disarmed
};

}  // namespace logger

/*
 * Implements LinkPlatform over a plat::EventLoop. Pending events, sleeping, ticks and timers pass
 * straight to the loop. The random byte, the clock and the message display each use the matching
 * Options callback when one is set, and a built-in default otherwise. Tests fix the seed or inject
 * these callbacks to get repeatable behaviour.
 */
#include "link/link_platform.h"

#include <chrono>
#include <cstdio>

#include "platform/core/date_time.h"

namespace logger {

EventLoopLinkPlatform::EventLoopLinkPlatform(plat::EventLoop& loop)
    : EventLoopLinkPlatform(loop, Options{}) {}

EventLoopLinkPlatform::EventLoopLinkPlatform(plat::EventLoop& loop, Options options)
    : loop_(loop), options_(std::move(options)) {
  // Without a seed in Options, the generator is seeded from the high-resolution clock's count, cut
  // to 32 bits, so each run gives different bytes.
  const auto seed = options_.seed.value_or(static_cast<std::uint32_t>(
      std::chrono::high_resolution_clock::now().time_since_epoch().count()));
  random_.seed(seed);
}

void EventLoopLinkPlatform::ProcessMessages() { loop_.process_pending(); }

void EventLoopLinkPlatform::Sleep(std::uint32_t ms) { loop_.sleep(std::chrono::milliseconds(ms)); }

std::uint8_t EventLoopLinkPlatform::RandomByte() {
  // The injected value is reduced modulo 255 to keep the promised range 0..254; for example, 255
  // becomes 0 and 300 becomes 45.
  if (options_.random) return static_cast<std::uint8_t>(options_.random() % 255);
  return static_cast<std::uint8_t>(byte_dist_(random_));
}

double EventLoopLinkPlatform::Now() {
  if (options_.now) return options_.now();
  // Answers 0.0 when the local time cannot be encoded.
  return plat::encode_date_time(plat::local_now()).value_or(0.0);
}

std::uint64_t EventLoopLinkPlatform::TickCount() { return loop_.tick_ms(); }

plat::TimerId EventLoopLinkPlatform::StartTimer(std::uint32_t interval_ms,
                                                std::function<void()> on_tick) {
  return loop_.start_timer(std::chrono::milliseconds(interval_ms), std::move(on_tick));
}

void EventLoopLinkPlatform::StopTimer(plat::TimerId id) { loop_.stop_timer(id); }

void EventLoopLinkPlatform::ShowMessage(std::string_view text) {
  if (options_.show) {
    options_.show(text);
    return;
  }
  // %.*s prints exactly text.size() bytes, because a string_view need not end in a null.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
}

}  // namespace logger

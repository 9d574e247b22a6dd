#pragma once
// logger::LinkPlatform: the few services of the program that the logger link
// uses besides the HID interface: letting pending events run, pausing, the
// random source of the link scrambling, the local clock, a tick counter, a
// timer and a message box. Keeping them behind this interface keeps the link
// free of any GUI toolkit; tests drive it on a virtual clock, so the link's
// pauses cost no wall time.
//
// Thread safety: the event-loop thread only.
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "platform/core/event_loop.h"

namespace logger {

class LinkPlatform {
 public:
  virtual ~LinkPlatform() = default;
  // Runs the events that are pending now (replies, device changes, timers).
  virtual void ProcessMessages() = 0;
  // Pauses the event-loop thread without running events.
  virtual void Sleep(std::uint32_t ms) = 0;
  // A pseudo-random byte, uniform over 0 to 254 (255 never occurs).
  virtual std::uint8_t RandomByte() = 0;
  // Local date-time now: days since 1899-12-30, the fraction the time of day.
  virtual double Now() = 0;
  // Monotonic milliseconds.
  virtual std::uint64_t TickCount() = 0;
  virtual plat::TimerId StartTimer(std::uint32_t interval_ms, std::function<void()> on_tick) = 0;
  virtual void StopTimer(plat::TimerId id) = 0;
  // Shows a message to the user (a message box in the windowed program).
  virtual void ShowMessage(std::string_view text) = 0;
};

// The standard implementation over an event loop.
class EventLoopLinkPlatform final : public LinkPlatform {
 public:
  struct Options {
    std::optional<std::uint32_t> seed;            // default: seeded from the clock
    std::function<std::uint8_t()> random;         // replaces the generator (0..254)
    std::function<double()> now;                  // default: the local clock
    std::function<void(std::string_view)> show;   // default: standard error
  };
  explicit EventLoopLinkPlatform(plat::EventLoop& loop);
  EventLoopLinkPlatform(plat::EventLoop& loop, Options options);

  void ProcessMessages() override;
  void Sleep(std::uint32_t ms) override;
  std::uint8_t RandomByte() override;
  double Now() override;
  std::uint64_t TickCount() override;
  plat::TimerId StartTimer(std::uint32_t interval_ms, std::function<void()> on_tick) override;
  void StopTimer(plat::TimerId id) override;
  void ShowMessage(std::string_view text) override;

 private:
  plat::EventLoop& loop_;  // borrowed; outlives this object
  Options options_;
  std::mt19937 random_;
  std::uniform_int_distribution<int> byte_dist_{0, 254};
};

}  // namespace logger

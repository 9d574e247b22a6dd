#pragma once
// A logger object connected to the simulated logger on a virtual clock:
// everything the link's scenario tests need, in one fixture.
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "link/KeSU_USB_driver.h"
#include "link/ZuMEK_unit.h"
#include "link/link_platform.h"
#include "link/tests/sim/sim_logger.h"
#include "platform/core/virtual_clock_loop.h"

namespace logger::test {

class SimFixture : public ::testing::Test {
 protected:
  SimFixture()
      : sim_(loop_),
        platform_(loop_, {.seed = 1u,
                          .random = {},
                          .now = [this] { return now_; },
                          .show = [this](std::string_view text) { messages_.emplace_back(text); }}),
        usb_(platform_) {}

  // Creates the logger object; its controller announces a change, which the
  // first run of the loop turns into the connect sequence.
  void create() {
    zumek_ = std::make_unique<TZuMEK>(usb_, sim_, platform_);
    zumek_->DeviceNowConnectedEvent = [this] { ++connected_; };
    zumek_->DeviceNowToBeDisonnectedEvent = [this] { ++disconnected_; };
  }
  void connect() {
    create();
    run();
    ASSERT_EQ(connected_, 1);
    ASSERT_EQ(usb_.GetStatus(), KESU_USB_STATUS_HASH_CONFIRMED);
  }
  // Lets the loop run until nothing is left to do (the tick timer aside).
  // The link's reply waits are timers too: they do not keep this going.
  void run() { loop_.run_until_idle(std::chrono::seconds(60)); }
  // Lets a minute of virtual time pass, time-outs and all: far longer than
  // every wait and resend of the link (link_limits.h) takes to end.
  void run_long() { loop_.run_for(std::chrono::seconds(60)); }

  // Installs a callback in the slot of `code` that counts its calls and
  // keeps the last payload (nullptr kept as an empty optional).
  void watch(std::uint8_t code) {
    *zumek_->CallBackSlot(code) = [this, code](PTUsbDataBuf reply) {
      ++calls_[code];
      last_[code] = reply ? std::optional<TUsbDataBuf>(*reply) : std::nullopt;
    };
  }
  int calls(std::uint8_t code) { return calls_[code]; }
  const std::optional<TUsbDataBuf>& last(std::uint8_t code) { return last_[code]; }
  std::size_t sent(std::uint8_t code) {
    return sim_.transcript().count(sim::Direction::HostToDevice, sim::EntryKind::Command, code);
  }

  plat::VirtualClockLoop loop_;
  double now_ = 45092.5;  // 2023-06-15 12:00, local
  sim::SimLogger sim_;
  std::vector<std::string> messages_;
  EventLoopLinkPlatform platform_;
  TKesuUSBdriver usb_;
  std::unique_ptr<TZuMEK> zumek_;
  int connected_ = 0;
  int disconnected_ = 0;
  std::map<std::uint8_t, int> calls_;
  std::map<std::uint8_t, std::optional<TUsbDataBuf>> last_;
};

}  // namespace logger::test

#pragma once
// A minimal host for the simulator's own tests: opens the simulated logger,
// builds output reports and reads input reports by the wire rules, computed
// here from their definition and not through DeviceLink, so that a fault in
// the device's link code shows.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "link/logger_protocol.h"
#include "link/tests/sim/sim_logger.h"
#include "platform/core/virtual_clock_loop.h"

namespace logger::sim::testing {

struct Reply {
  std::uint8_t code = 0;
  Payload payload{};
  std::vector<std::uint8_t> data;  // as delivered: the bytes after the report ID
};

class TestHost {
 public:
  // Opens the logger; the device must be on the bus.
  TestHost(plat::VirtualClockLoop& loop, SimLogger& sim) : loop_(loop), sim_(sim) {
    reopen();
    for (std::size_t i = 3; i < kReportSize; ++i) {
      table_[i] = static_cast<std::uint8_t>((i * 37 + 11) % 255);
    }
  }

  void reopen() {
    std::error_code ec;
    device_ = sim_.open(sim_.logger_info(), ec);
    ASSERT_TRUE(device_) << ec.message();
    device_->set_input_handler([this](std::span<const std::uint8_t> data) {
      inbox_.emplace_back(data.begin(), data.end());
    });
    scrambled_ = false;
  }

  plat::HidDevice& device() { return *device_; }
  std::array<std::uint8_t, kReportSize>& table() { return table_; }
  void set_scrambled(bool on) { scrambled_ = on; }

  // Sends the handshake with byte 1 = random_part and runs the loop; the
  // host turns scrambled when the echo repeats report bytes 1..64.
  std::vector<std::uint8_t> handshake(std::uint8_t random_part = 0x10) {
    table_[0] = 0;
    table_[1] = random_part;
    table_[2] = static_cast<std::uint8_t>(LinkHandshakeMarker - random_part);
    EXPECT_FALSE(device_->write_report(table_));
    inbox_.clear();
    loop_.run_until_idle();
    EXPECT_EQ(inbox_.size(), 1u);
    if (inbox_.empty()) return {};
    const std::vector<std::uint8_t> echo = inbox_.front();
    inbox_.clear();
    scrambled_ = echo.size() == kReportDataSize &&
                 std::equal(echo.begin(), echo.end(), table_.begin() + 1);
    return echo;
  }

  // The output report for `code` and `payload` on the host's link.
  std::array<std::uint8_t, kReportSize> build(std::uint8_t code, const Payload& payload,
                                             std::uint8_t random_part = 0x33) const {
    std::array<std::uint8_t, kReportSize> report{};
    report[1] = scrambled_ ? random_part : code;
    report[2] = scrambled_ ? static_cast<std::uint8_t>(code - random_part) : 0;
    for (std::size_t k = 0; k < kPayloadSize; ++k) {
      report[k + 3] = scrambled_ ? static_cast<std::uint8_t>(payload[k] + table_[k + 3]) : payload[k];
    }
    return report;
  }

  std::error_code send(std::uint8_t code, const Payload& payload = {}) {
    return device_->write_report(build(code, payload));
  }

  // Sends, lets the loop run until nothing is queued and returns every
  // report that arrived, decoded.
  std::vector<Reply> exchange(std::uint8_t code, const Payload& payload = {}) {
    inbox_.clear();
    EXPECT_FALSE(send(code, payload));
    loop_.run_until_idle();
    return take();
  }

  std::vector<Reply> take() {
    std::vector<Reply> out;
    for (const auto& data : inbox_) out.push_back(decode(data));
    inbox_.clear();
    return out;
  }

  // One reply expected; its payload (zeros when none came).
  Payload ask(std::uint8_t code, const Payload& payload = {}) {
    const std::vector<Reply> replies = exchange(code, payload);
    EXPECT_EQ(replies.size(), 1u) << "code " << int{code};
    if (replies.empty()) return {};
    EXPECT_EQ(replies[0].code, code);
    return replies[0].payload;
  }

  Reply decode(const std::vector<std::uint8_t>& data) const {
    Reply reply;
    reply.data = data;
    std::array<std::uint8_t, kReportDataSize> bytes{};
    std::copy_n(data.begin(), std::min(data.size(), bytes.size()), bytes.begin());
    reply.code = scrambled_ ? static_cast<std::uint8_t>(bytes[0] + bytes[1]) : bytes[0];
    for (std::size_t k = 0; k < kPayloadSize; ++k) {
      reply.payload[k] = scrambled_ ? static_cast<std::uint8_t>(bytes[k + 2] - table_[k + 3]) : bytes[k + 2];
    }
    return reply;
  }

  std::vector<std::vector<std::uint8_t>>& inbox() { return inbox_; }

 private:
  plat::VirtualClockLoop& loop_;
  SimLogger& sim_;
  std::unique_ptr<plat::HidDevice> device_;
  std::array<std::uint8_t, kReportSize> table_{};
  bool scrambled_ = false;
  std::vector<std::vector<std::uint8_t>> inbox_;
};

// Builds a payload from (offset, byte) pairs.
inline Payload bytes_at(std::initializer_list<std::pair<std::size_t, std::uint8_t>> bytes) {
  Payload payload{};
  for (const auto& [offset, value] : bytes) payload.at(offset) = value;
  return payload;
}

}  // namespace logger::sim::testing

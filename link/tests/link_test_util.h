/*
 * Test doubles meant to be used together. FakeController::add returns the FakeDeviceState handle
 * that a test keeps. Opening that path gives a FakeDevice holding the same state, so the test sees
 * the reports it writes and can call its installed input handler. ScriptedPlatform runs sleeps,
 * ticks and timers on one VirtualClockLoop. It gathers ShowMessage text in messages.
 */
#pragma once
// Test doubles for the link's unit tests: a HID controller with scripted
// devices that records every output report and lets a test push input
// reports, and a link platform on a virtual clock with fixed random bytes.
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "link/link_platform.h"
#include "platform/core/virtual_clock_loop.h"
#include "platform/hid/hid_transport.h"

namespace logger::test {

// One record per scripted device, shared by the controller's list, the test and every FakeDevice
// opened on its path. Written holds each successful report in write order. Open and handler show
// whether a device is live.
struct FakeDeviceState {
  plat::HidDeviceInfo info;
  std::size_t output_length = 65;
  bool fail_writes = false;
  std::vector<std::vector<std::uint8_t>> written;
  plat::HidInputHandler handler;
  bool open = false;
};

class FakeDevice final : public plat::HidDevice {
 public:
  explicit FakeDevice(std::shared_ptr<FakeDeviceState> state) : state_(std::move(state)) { state_->open = true; }
  // After destruction, open is false and the handler is empty, so a test can tell the device was
  // closed.
  ~FakeDevice() override {
    state_->open = false;
    state_->handler = nullptr;
  }
  const plat::HidDeviceInfo& info() const override { return state_->info; }
  std::size_t output_report_length() const override { return state_->output_length; }
  // With fail_writes set, the report is not recorded and io_error is returned.
  std::error_code write_report(std::span<const std::uint8_t> report) override {
    if (state_->fail_writes) return std::make_error_code(std::errc::io_error);
    state_->written.emplace_back(report.begin(), report.end());
    return {};
  }
  void set_input_handler(plat::HidInputHandler handler) override { state_->handler = std::move(handler); }

 private:
  std::shared_ptr<FakeDeviceState> state_;
};

class FakeController final : public plat::HidController {
 public:
  std::shared_ptr<FakeDeviceState> add(std::uint16_t vid, std::uint16_t pid, std::string path) {
    auto device = std::make_shared<FakeDeviceState>();
    device->info = {std::move(path), vid, pid, u"", u""};
    devices.push_back(device);
    return device;
  }
  std::vector<plat::HidDeviceInfo> enumerate() override {
    std::vector<plat::HidDeviceInfo> out;
    for (auto& device : devices) out.push_back(device->info);
    return out;
  }
  // Devices are matched by path alone. Two opens of one path give two FakeDevices over one state,
  // and destroying either clears open for both. An unknown path sets no_such_device and returns
  // nullptr.
  std::unique_ptr<plat::HidDevice> open(const plat::HidDeviceInfo& info, std::error_code& ec) override {
    for (auto& device : devices) {
      if (device->info.path == info.path) return std::make_unique<FakeDevice>(device);
    }
    ec = std::make_error_code(std::errc::no_such_device);
    return nullptr;
  }
  void set_change_handler(std::function<void()> handler) override { change = std::move(handler); }

  std::vector<std::shared_ptr<FakeDeviceState>> devices;
  std::function<void()> change;
};

// Random bytes from a fixed list (cycled), so reports are predictable.
class ScriptedPlatform final : public LinkPlatform {
 public:
  explicit ScriptedPlatform(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  void ProcessMessages() override { loop.process_pending(); }
  void Sleep(std::uint32_t ms) override { loop.sleep(std::chrono::milliseconds(ms)); }
  // Cycles through the list: for {7, 9} it returns 7, 9, 7, and so on. An empty list makes the
  // modulo divide by zero.
  std::uint8_t RandomByte() override {
    return bytes_[next_++ % bytes_.size()];
  }
  // Stays fixed at the now field while the loop's clock advances, until a test changes it.
  double Now() override { return now; }
  std::uint64_t TickCount() override { return loop.tick_ms(); }
  plat::TimerId StartTimer(std::uint32_t ms, std::function<void()> on_tick) override {
    return loop.start_timer(std::chrono::milliseconds(ms), std::move(on_tick));
  }
  void StopTimer(plat::TimerId id) override { loop.stop_timer(id); }
  void ShowMessage(std::string_view text) override { messages.emplace_back(text); }

  plat::VirtualClockLoop loop;
  double now = 45092.5;  // 2023-06-15 12:00
  std::vector<std::string> messages;

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t next_ = 0;
};

}  // namespace logger::test

#pragma once
// logger::sim::SimLogger: a simulated ZuMEK logger on a simulated HID bus,
// the test double of the real logger for the link's tests and the program's
// end-to-end tests. It implements plat::HidController: the host enumerates
// it, opens it and writes output reports to it, and it answers as the logger
// does (the link in sim_link.h, the commands in sim_commands.h). Replies are
// posted to the event loop, never delivered inside write_report, so they
// reach the host re-entrantly inside its waiting loops, as on hardware.
// What the device decides where the protocol leaves it open is written down
// in docs/logger_device_contract.md.
//
// Bus states of the logger: on the bus --unplug()--> unplugged --plug_in()-->
// on the bus; on the bus --0xF1 with a pattern--> restarting (off the bus)
// --restart delay--> on the bus in the other mode. Every change posts one
// device-change notice. Leaving the bus ends the open handles (writes fail
// with no_such_device, no more input), drops replies not yet delivered and
// returns the link to plain; coming back clears the device's volatile state.
//
// Ownership: borrows the event loop, which must outlive it. Handles from
// open() may outlive the SimLogger; they then fail every write.
// Thread safety: one thread, the event loop's, like plat::HidController.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "link/tests/sim/sim_faults.h"
#include "link/tests/sim/sim_link.h"
#include "link/tests/sim/sim_state.h"
#include "link/tests/sim/sim_transcript.h"
#include "platform/core/event_loop.h"
#include "platform/hid/hid_transport.h"

namespace logger::sim {

class SimLogger final : public plat::HidController {
 public:
  static constexpr const char* kLoggerPath = "sim:logger";

  // The logger starts plugged in, in the mode state().mode says (application);
  // setting state().mode before the host's first command, or while the
  // logger is unplugged, starts it in that mode (Mode::Bootloader).
  explicit SimLogger(plat::EventLoop& loop);
  ~SimLogger() override;
  SimLogger(const SimLogger&) = delete;
  SimLogger& operator=(const SimLogger&) = delete;

  // --- plat::HidController ---------------------------------------------------
  // The logger while it is on the bus, then the other devices added.
  std::vector<plat::HidDeviceInfo> enumerate() override;
  // Opens the device at info.path. The logger's handle talks to the
  // simulated logger; another device's accepts writes and never answers.
  // A device not on the bus: nullptr, `ec` = no_such_device.
  std::unique_ptr<plat::HidDevice> open(const plat::HidDeviceInfo& info,
                                        std::error_code& ec) override;
  // Stores `handler` and posts one notice (the start-up announcement).
  void set_change_handler(std::function<void()> handler) override;

  // --- the bus ----------------------------------------------------------------
  // Path kLoggerPath, the logger's VID/PID, product u"ZuMEK", serial from
  // state().revisions.u32DevSerialNumber (8 hex digits).
  plat::HidDeviceInfo logger_info() const;
  bool on_bus() const { return on_bus_; }
  // Each posts one notice when it changes something (plug_in of a plugged
  // logger, unplug of an unplugged one do nothing). unplug() during a
  // restart also cancels the return.
  void plug_in();
  void unplug();
  void add_other_device(plat::HidDeviceInfo info);
  void remove_other_device(const std::string& path);
  // `notices` change notices in a burst, with nothing changed.
  void change_storm(int notices);

  // --- the device -------------------------------------------------------------
  DeviceState& state() { return state_; }
  const DeviceState& state() const { return state_; }
  bool link_scrambled() const { return link_.scrambled(); }
  const LinkTable& link_table() const { return link_.table(); }
  // Seeds the generator of the per-reply byte r (a fixed seed by default).
  void set_seed(std::uint32_t seed) { link_.set_seed(seed); }
  // Every reply and echo is posted this long after its request (default 0);
  // a command answered several times (0x86) gets each reply this long after
  // the one before.
  void set_reply_delay(std::chrono::milliseconds delay) { reply_delay_ = delay; }
  // How long a restart keeps the logger off the bus (default 500 ms).
  void set_restart_delay(std::chrono::milliseconds delay) { restart_delay_ = delay; }
  // What the logger's handles report as output report length (default 65).
  void set_output_report_length(std::size_t length) { output_report_length_ = length; }
  // Posts `data` to the host as one input report of any length (unsolicited).
  void send_raw(std::span<const std::uint8_t> data);

  // --- test controls ----------------------------------------------------------
  FaultPlan& faults() { return faults_; }
  const Transcript& transcript() const { return transcript_; }
  void clear_transcript() { transcript_.clear(); }

 private:
  class Handle;
  friend class Handle;
  struct OtherDevice {
    plat::HidDeviceInfo info;
    std::uint64_t id;
  };

  // write_report of a logger handle opened on `connection`.
  std::error_code host_write(std::uint64_t connection, std::span<const std::uint8_t> report);
  void run_host_command(const DecodedReport& command);
  void post_reply(std::uint8_t code, const Payload& payload, std::chrono::milliseconds delay,
                  std::size_t length);
  void post_delivery(TranscriptEntry entry, std::chrono::milliseconds delay);
  void deliver(std::uint64_t connection, TranscriptEntry entry);
  void post_notice();
  void leave_bus();
  void come_back();
  bool other_present(std::uint64_t id) const;

  plat::EventLoop& loop_;
  // Tasks and handles hold a weak copy; expired once the SimLogger is gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::function<void()> change_handler_;

  bool plugged_ = true;
  bool on_bus_ = true;
  std::uint64_t connection_ = 1;      // bumped whenever the logger leaves the bus
  std::uint64_t restart_ticket_ = 0;  // bumped to cancel a pending return
  std::vector<OtherDevice> others_;
  std::uint64_t next_other_id_ = 1;
  std::map<int, Handle*> handles_;  // open logger handles, for delivery
  int next_handle_ = 1;

  DeviceState state_;
  DeviceLink link_;
  FaultPlan faults_;
  Transcript transcript_;
  std::map<std::uint8_t, Payload> last_reply_;  // by code, for stale replies
  std::chrono::milliseconds reply_delay_{0};
  std::chrono::milliseconds restart_delay_{500};
  std::size_t output_report_length_ = kReportSize;
};

}  // namespace logger::sim

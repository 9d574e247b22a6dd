/*
 * Simulates the logger on a plat::HidController bus run by the event loop. A host write is decoded
 * by DeviceLink, passed through the fault plan and run_command, and its replies are encoded,
 * posted with delays, and logged in the transcript when delivered to the handles open on the
 * current connection. connection_ rises each time the device leaves the bus, so handles and
 * deliveries from before are refused or dropped; restart_ticket_ likewise cancels a pending
 * restart after a plug or unplug. Posted tasks and handles watch alive_ weakly, so none touch a
 * destroyed simulator. Other devices are listed and accept writes, but never answer.
 */
#include "link/tests/sim/sim_logger.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "link/tests/sim/sim_commands.h"

namespace logger::sim {

// A device opened through SimLogger::open: the logger (talks to the
// simulated device on the connection it was opened on) or another device
// (accepts writes while present, never answers).
class SimLogger::Handle final : public plat::HidDevice {
 public:
  // Only logger handles are numbered and registered in handles_, which is where deliver looks for
  // receivers.
  Handle(SimLogger& owner, plat::HidDeviceInfo info, bool logger, std::uint64_t id)
      : owner_(&owner), alive_(owner.alive_), info_(std::move(info)), logger_(logger), id_(id) {
    if (logger_) {
      handle_no_ = owner.next_handle_++;
      owner.handles_.emplace(handle_no_, this);
    }
  }
  ~Handle() override {
    // Once the simulator is gone, owner_ must not be touched, so the entry is left alone.
    if (logger_ && alive_.lock()) owner_->handles_.erase(handle_no_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  const plat::HidDeviceInfo& info() const override { return info_; }

  std::size_t output_report_length() const override {
    if (!logger_) return kReportSize;
    return alive_.lock() ? owner_->output_report_length_ : 0;
  }

  std::error_code write_report(std::span<const std::uint8_t> report) override {
    if (!alive_.lock()) return std::make_error_code(std::errc::no_such_device);
    // The handle keeps the connection it was opened on; after the device leaves the bus,
    // host_write refuses it.
    if (logger_) return owner_->host_write(id_, report);
    // A removed other device makes its open handles fail.
    if (!owner_->other_present(id_)) return std::make_error_code(std::errc::no_such_device);
    return {};
  }

  void set_input_handler(plat::HidInputHandler handler) override { handler_ = std::move(handler); }

  std::uint64_t connection() const { return id_; }
  const plat::HidInputHandler& handler() const { return handler_; }

 private:
  SimLogger* owner_;
  std::weak_ptr<int> alive_;
  plat::HidDeviceInfo info_;
  bool logger_;
  std::uint64_t id_;  // the logger's connection, or the other device's id
  int handle_no_ = 0;
  plat::HidInputHandler handler_;
};

SimLogger::SimLogger(plat::EventLoop& loop) : loop_(loop) {}

SimLogger::~SimLogger() = default;

// --- plat::HidController ------------------------------------------------------

std::vector<plat::HidDeviceInfo> SimLogger::enumerate() {
  std::vector<plat::HidDeviceInfo> out;
  if (on_bus_) out.push_back(logger_info());
  for (const OtherDevice& other : others_) out.push_back(other.info);
  return out;
}

std::unique_ptr<plat::HidDevice> SimLogger::open(const plat::HidDeviceInfo& info,
                                                 std::error_code& ec) {
  ec.clear();
  // The logger can be opened only while on the bus; otherwise its path falls through to
  // no_such_device.
  if (info.path == kLoggerPath && on_bus_) {
    return std::make_unique<Handle>(*this, logger_info(), true, connection_);
  }
  for (const OtherDevice& other : others_) {
    if (other.info.path == info.path) return std::make_unique<Handle>(*this, other.info, false, other.id);
  }
  ec = std::make_error_code(std::errc::no_such_device);
  return nullptr;
}

void SimLogger::set_change_handler(std::function<void()> handler) {
  change_handler_ = std::move(handler);
  // The new handler gets a notice soon, even if the bus has not changed.
  post_notice();
}

// --- the bus --------------------------------------------------------------------

plat::HidDeviceInfo SimLogger::logger_info() const {
  char serial[9];
  // Eight uppercase hex digits plus the terminator fit in 9 chars: serial 0x1A2B gives "00001A2B".
  std::snprintf(serial, sizeof serial, "%08X", state_.revisions.u32DevSerialNumber);
  plat::HidDeviceInfo info;
  info.path = kLoggerPath;
  info.vendor_id = LoggerUsbVendorID;
  info.product_id = LoggerUsbProductID;
  info.product = u"ZuMEK";
  info.serial.assign(serial, serial + 8);
  return info;
}

void SimLogger::plug_in() {
  if (plugged_) return;
  plugged_ = true;
  // Raising the ticket cancels a pending restart, so the device comes back only once.
  ++restart_ticket_;
  come_back();
}

void SimLogger::unplug() {
  if (!plugged_) return;
  plugged_ = false;
  ++restart_ticket_;  // a restart under way does not come back
  if (on_bus_) {
    leave_bus();
  } else {
    // Off the bus mid-restart, the host still gets a notice of the unplug.
    post_notice();
  }
}

void SimLogger::add_other_device(plat::HidDeviceInfo info) {
  others_.push_back({std::move(info), next_other_id_++});
  post_notice();
}

void SimLogger::remove_other_device(const std::string& path) {
  const auto it = std::find_if(others_.begin(), others_.end(),
                               [&](const OtherDevice& other) { return other.info.path == path; });
  if (it == others_.end()) return;
  others_.erase(it);
  post_notice();
}

void SimLogger::change_storm(int notices) {
  for (int i = 0; i < notices; ++i) post_notice();
}

bool SimLogger::other_present(std::uint64_t id) const {
  return std::any_of(others_.begin(), others_.end(),
                     [&](const OtherDevice& other) { return other.id == id; });
}

void SimLogger::post_notice() {
  loop_.post([this, alive = std::weak_ptr<int>(alive_)] {
    if (!alive.lock()) return;
    // A copy is called because the handler may replace change_handler_ while it runs.
    const auto handler = change_handler_;  // the handler may replace itself
    if (handler) handler();
  });
}

void SimLogger::leave_bus() {
  on_bus_ = false;
  // Bumping connection_ makes old handles' writes fail and pending deliveries drop.
  ++connection_;
  link_.reset();
  post_notice();
}

void SimLogger::come_back() {
  on_bus_ = true;
  link_.reset();
  // The device forgets its volatile state whenever it comes back, including after a restart.
  reset_volatile(state_);
  post_notice();
}

// --- host reports -----------------------------------------------------------------

std::error_code SimLogger::host_write(std::uint64_t connection,
                                      std::span<const std::uint8_t> report) {
  // A stale connection is refused before any fault is counted or any entry logged.
  if (connection != connection_ || !on_bus_) return std::make_error_code(std::errc::no_such_device);
  if (report.empty()) return std::make_error_code(std::errc::invalid_argument);

  const DecodedReport decoded = link_.decode(report);
  // A failed write leaves no transcript entry and never reaches the device; the code is decoded
  // with the present link state.
  if (faults_.on_write(decoded.code).fail_write) return std::make_error_code(std::errc::io_error);

  TranscriptEntry entry;
  entry.tick_ms = loop_.tick_ms();
  entry.direction = Direction::HostToDevice;
  entry.kind = decoded.kind == ReportKind::Handshake ? EntryKind::Handshake
           : decoded.kind == ReportKind::Command ? EntryKind::Command
                                           : EntryKind::Raw;
  entry.scrambled = decoded.scrambled;
  entry.code = decoded.code;
  entry.payload = decoded.payload;
  entry.wire.assign(report.begin(), report.end());
  // Ignored reports are logged too, as Raw.
  transcript_.add(std::move(entry));

  switch (decoded.kind) {
    case ReportKind::Ignored:
      break;
    case ReportKind::Handshake: {
      const bool wrong = faults_.on_handshake().wrong_echo;
      InputReport echo = link_.accept_handshake(report);
      // echo[2] is report byte 3, so bytes 1 and 2 still add up to the marker while the table
      // differs in one byte.
      if (wrong) echo[2] ^= 0xFF;  // report byte 3: the table differs, the marker still adds up
      TranscriptEntry out;
      out.direction = Direction::DeviceToHost;
      out.kind = EntryKind::Echo;
      out.code = LinkHandshakeMarker;
      std::copy_n(echo.begin() + 2, kPayloadSize, out.payload.begin());
      out.wire.assign(echo.begin(), echo.end());
      post_delivery(std::move(out), reply_delay_);
      break;
    }
    case ReportKind::Command:
      run_host_command(decoded);
      break;
  }
  return {};
}

void SimLogger::run_host_command(const DecodedReport& command) {
  const FaultHits hits = faults_.on_command(command.code);
  CommandOutcome out;
  // A Status fault replaces run_command, so the device state stays unchanged.
  if (hits.status) {
    out.kind = CommandOutcome::Kind::Reply;
    out.reply = refusal_reply(state_, command.code, command.payload, *hits.status);
  } else {
    out = run_command(state_, command.code, command.payload);
  }

  switch (out.kind) {
    case CommandOutcome::Kind::NoReply:
      return;
    case CommandOutcome::Kind::Restart: {
      // The device leaves the bus now and returns after restart_delay_ in the new mode. A later
      // plug or unplug changes the ticket and skips the return, and so does being back already.
      leave_bus();
      const std::uint64_t ticket = ++restart_ticket_;
      loop_.post_after(restart_delay_, [this, alive = std::weak_ptr<int>(alive_), ticket,
                                        mode = out.restart_into] {
        if (!alive.lock() || ticket != restart_ticket_ || !plugged_ || on_bus_) return;
        state_.mode = mode;
        come_back();
      });
      return;
    }
    case CommandOutcome::Kind::Reply:
      break;
  }

  // The replies go out one reply delay apart: interim replies first, then
  // the final one, to which Drop, Truncate, Duplicate, Patch, NoEcho and
  // Previous apply.
  hits.patch(out.reply);
  // This comes after patching, so bytes 0 and 1 come as zero even when a patch wrote them.
  if (hits.no_echo) {
    out.reply[0] = 0;
    out.reply[1] = 0;
  }
  const auto earlier = last_reply_.find(command.code);
  // The stale reply is taken before last_reply_ is updated. last_reply_ stores the patched reply,
  // not a Previous substitute, so a later Previous or Stale answers with the reply this command
  // stood for.
  const Payload stale = earlier == last_reply_.end() ? Payload{} : earlier->second;
  last_reply_[command.code] = out.reply;
  // Stale goes out at the plain reply delay, ahead of the replies that Delay moves, and not at all
  // when the final reply is dropped.
  if (hits.stale && !hits.drop) post_reply(command.code, stale, reply_delay_, kReportDataSize);
  // With reply_delay_ 10 ms, Delay 100 ms and two interim replies, the interim replies go at 110
  // and 120 ms and the final one at 130 ms.
  auto delay = reply_delay_ + hits.delay.value_or(std::chrono::milliseconds(0));
  for (const Payload& interim : out.interim) {
    post_reply(command.code, interim, delay, kReportDataSize);
    delay += reply_delay_;
  }
  // Drop loses only the final reply; interim replies are already posted.
  if (hits.drop) return;
  const std::size_t length = hits.truncate.value_or(kReportDataSize);
  const Payload& final_reply = hits.previous ? stale : out.reply;
  post_reply(command.code, final_reply, delay, length);
  // Both copies share the delay, but each post_reply encodes afresh, so on a scrambled link they
  // carry different r bytes.
  if (hits.duplicate) post_reply(command.code, final_reply, delay, length);
}

void SimLogger::post_reply(std::uint8_t code, const Payload& payload,
                           std::chrono::milliseconds delay, std::size_t length) {
  // Encoding happens at posting, with the link state and r of that moment, not at delivery.
  const InputReport wire = link_.encode(code, payload);
  TranscriptEntry entry;
  entry.direction = Direction::DeviceToHost;
  entry.kind = EntryKind::Reply;
  entry.scrambled = link_.scrambled();
  entry.code = code;
  entry.payload = payload;
  // Truncate cuts only the wire bytes; the logged payload stays whole, and lengths over 64 are
  // capped.
  entry.wire.assign(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(
                                                 std::min(length, wire.size())));
  post_delivery(std::move(entry), delay);
}

void SimLogger::send_raw(std::span<const std::uint8_t> data) {
  TranscriptEntry entry;
  entry.direction = Direction::DeviceToHost;
  entry.kind = EntryKind::Raw;
  // The code follows the input-report rule, first byte plus second mod 256, when there are two
  // bytes to add.
  if (data.size() >= 2) entry.code = static_cast<std::uint8_t>(data[0] + data[1]);
  entry.wire.assign(data.begin(), data.end());
  post_delivery(std::move(entry), std::chrono::milliseconds(0));
}

void SimLogger::post_delivery(TranscriptEntry entry, std::chrono::milliseconds delay) {
  // The connection is captured now, so a reply posted before the device left the bus is dropped in
  // deliver.
  auto task = [this, alive = std::weak_ptr<int>(alive_), connection = connection_,
               pending = std::move(entry)]() mutable {
    if (alive.lock()) deliver(connection, std::move(pending));
  };
  if (delay.count() > 0) {
    loop_.post_after(delay, std::move(task));
  } else {
    loop_.post(std::move(task));
  }
}

void SimLogger::deliver(std::uint64_t connection, TranscriptEntry entry) {
  if (connection != connection_ || !on_bus_) return;  // the device left the bus meanwhile
  entry.tick_ms = loop_.tick_ms();
  // The wire is copied before the entry is moved into the transcript.
  const std::vector<std::uint8_t> wire = entry.wire;
  transcript_.add(std::move(entry));

  // Receiver numbers are collected first because a handler may close handles or destroy the
  // simulator while the loop runs.
  std::vector<int> receivers;
  for (const auto& [handle_no, handle] : handles_) {
    if (handle->connection() == connection) receivers.push_back(handle_no);
  }
  const std::weak_ptr<int> alive = alive_;
  for (const int handle_no : receivers) {
    if (!alive.lock()) return;  // a handler destroyed the simulator
    const auto it = handles_.find(handle_no);
    // Each handler is looked up again by number, so a handle closed by an earlier handler is
    // skipped instead of used.
    if (it == handles_.end()) continue;  // closed by an earlier handler
    const plat::HidInputHandler handler = it->second->handler();
    if (handler) handler(wire);
  }
}

}  // namespace logger::sim

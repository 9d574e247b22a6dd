/*
 * Exercises the simulated logger from outside, through a minimal test host: bus announcements and
 * unplugging, restarts into a named mode, each injected fault as the host sees it, and the
 * transcript's text and summary forms. Each test builds its own VirtualClockLoop, SimLogger and
 * TestHost. Notices, replies and restarts are posted to that loop, so nothing is seen until a test
 * runs it with run_until_idle(), run_for() or a host call that runs it. Fault cases and the
 * transcript checks depend on the host having done the handshake first, which turns both ends
 * scrambled.
 */
#include "link/tests/sim/sim_logger.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "link/tests/sim/sim_commands.h"
#include "link/tests/sim/tests/sim_test_host.h"
#include "platform/core/virtual_clock_loop.h"

namespace logger::sim {
namespace sim_logger_test {
namespace {

using std::chrono::milliseconds;
using testing::bytes_at;
using testing::Reply;
using testing::TestHost;

// Linear search of the simulator's current enumeration for a device with exactly this path; used
// to tell whether a device is on the bus right now.
bool lists(SimLogger& sim, const std::string& path) {
  for (const plat::HidDeviceInfo& device : sim.enumerate()) {
    if (device.path == path) return true;
  }
  return false;
}

TEST(SimLoggerBus, EveryChangePostsOneNotice) {
  plat::VirtualClockLoop loop;
  SimLogger sim(loop);
  int notices = 0;
  sim.set_change_handler([&] { ++notices; });
  EXPECT_EQ(notices, 0) << "posted, not called at once";
  loop.run_until_idle();
  EXPECT_EQ(notices, 1) << "the start-up announcement";

  const plat::HidDeviceInfo info = sim.logger_info();
  EXPECT_EQ(info.vendor_id, LoggerUsbVendorID);
  EXPECT_EQ(info.product_id, LoggerUsbProductID);
  EXPECT_EQ(info.product, u"ZuMEK");
  EXPECT_FALSE(info.serial.empty());
  ASSERT_TRUE(lists(sim, SimLogger::kLoggerPath));

  TestHost host(loop, sim);
  // The open handle reads the length from the simulator live, so changing it after opening shows
  // at once through the same handle.
  EXPECT_EQ(host.device().output_report_length(), 65u);
  sim.set_output_report_length(64);
  EXPECT_EQ(host.device().output_report_length(), 64u);
  // Only the first unplug changes anything, so the count goes from 1 to 2 rather than 3.
  sim.unplug();
  sim.unplug();  // nothing more to change
  loop.run_until_idle();
  EXPECT_EQ(notices, 2);
  EXPECT_FALSE(lists(sim, SimLogger::kLoggerPath));
  // The handle opened before the unplug now fails, and a fresh open of the same info fails with
  // the same error in ec.
  EXPECT_EQ(host.send(0x40), std::errc::no_such_device);
  std::error_code ec;
  EXPECT_EQ(sim.open(info, ec), nullptr);
  EXPECT_EQ(ec, std::errc::no_such_device);

  sim.plug_in();
  loop.run_until_idle();
  EXPECT_EQ(notices, 3);
  EXPECT_EQ(host.send(0x40), std::errc::no_such_device) << "the old handle stays dead";
  host.reopen();
  // After reopen the host is plain again, which matches the plain link the device comes back with,
  // so the exchange works without a handshake.
  EXPECT_EQ(host.exchange(0x40).size(), 1u);

  plat::HidDeviceInfo mouse;
  mouse.path = "sim:mouse";
  mouse.vendor_id = 0x046D;
  // Adding an unrelated device costs one notice, like any other change, and it then shows up in
  // the enumeration.
  sim.add_other_device(mouse);
  loop.run_until_idle();
  EXPECT_EQ(notices, 4);
  EXPECT_TRUE(lists(sim, "sim:mouse"));
  auto other = sim.open(mouse, ec);
  ASSERT_NE(other, nullptr);
  int heard = 0;
  other->set_input_handler([&](std::span<const std::uint8_t>) { ++heard; });
  const std::array<std::uint8_t, 65> report{0, 0xE0};
  // The write to the other device succeeds, but no handler call follows, and the byte never
  // reaches the logger's transcript.
  EXPECT_FALSE(other->write_report(report));
  sim.remove_other_device("sim:mouse");
  sim.remove_other_device("sim:unknown");  // not there: no notice
  loop.run_until_idle();
  EXPECT_EQ(heard, 0) << "another device never answers";
  EXPECT_EQ(notices, 5);
  // Once removed, the other device's handle fails just as the logger's does after an unplug.
  EXPECT_EQ(other->write_report(report), std::errc::no_such_device);
  EXPECT_EQ(sim.transcript().count(Direction::HostToDevice, EntryKind::Command, 0xE0), 0u);

  // Each change in the storm posts its own notice: 5 before, plus 7, gives 12.
  sim.change_storm(7);
  loop.run_until_idle();
  EXPECT_EQ(notices, 12);
}

TEST(SimLoggerBus, LeavingTheBusDropsRepliesInFlight) {
  plat::VirtualClockLoop loop;
  SimLogger sim(loop);
  // The reply is due 20 ms after the command and the unplug comes at 10 ms, so the reply is still
  // queued when the device leaves.
  sim.set_reply_delay(milliseconds(20));
  TestHost host(loop, sim);
  host.handshake();
  ASSERT_FALSE(host.send(0x40));
  loop.run_for(milliseconds(10));
  sim.unplug();
  loop.run_until_idle();
  EXPECT_TRUE(host.inbox().empty());
  // The dropped reply is missing from the transcript too, not just from the host's inbox.
  EXPECT_EQ(sim.transcript().count(Direction::DeviceToHost, EntryKind::Reply, 0x40), 0u);

  sim.plug_in();
  EXPECT_FALSE(sim.link_scrambled()) << "the device came back with a plain link";
  host.reopen();
  EXPECT_EQ(host.exchange(0x40).size(), 1u);
}

TEST(SimLoggerBus, RestartLeavesAndComesBackInTheNamedMode) {
  plat::VirtualClockLoop loop;
  SimLogger sim(loop);
  sim.set_restart_delay(milliseconds(300));
  int notices = 0;
  sim.set_change_handler([&] { ++notices; });
  loop.run_until_idle();
  TestHost host(loop, sim);
  host.handshake();

  // This is a recognised pattern but the wrong one for this test: the device neither replies nor
  // leaves the bus.
  Payload wrong{};
  std::copy(ProductionModePattern.begin(), ProductionModePattern.end(), wrong.begin());
  EXPECT_TRUE(host.exchange(0xF1, wrong).empty());
  EXPECT_TRUE(sim.on_bus()) << "a wrong pattern is ignored";

  Payload boot{};
  std::copy(GoToBootloaderPattern.begin(), GoToBootloaderPattern.end(), boot.begin());
  EXPECT_FALSE(host.send(0xF1, boot)) << "the write itself succeeds";
  // With a 300 ms restart delay the device is already off the bus at 299 ms. Two notices so far:
  // start-up and leaving.
  loop.run_for(milliseconds(299));
  EXPECT_FALSE(sim.on_bus());
  EXPECT_FALSE(lists(sim, SimLogger::kLoggerPath));
  EXPECT_EQ(notices, 2);
  EXPECT_TRUE(host.inbox().empty()) << "0xF1 has no reply";
  // At exactly 300 ms it returns, posting the third notice, in the mode the pattern named.
  loop.run_for(milliseconds(1));
  EXPECT_TRUE(sim.on_bus());
  EXPECT_EQ(notices, 3);
  EXPECT_EQ(sim.state().mode, Mode::Bootloader);

  host.reopen();  // a new connection: plain link, no handshake yet
  // get_u16 reads the little-endian word at payload offset 28.
  EXPECT_EQ(get_u16(host.ask(0xE0), 28), 1) << "wStatus: bootloader";
  EXPECT_TRUE(host.exchange(0x40).empty()) << "the bootloader does not serve settings";

  Payload app{};
  std::copy(GoToApplicationPattern.begin(), GoToApplicationPattern.end(), app.begin());
  EXPECT_FALSE(host.send(0xF1, app));
  // The unplug cancels the pending return into the application. plug_in() then brings the device
  // back still in the bootloader mode it had.
  sim.unplug();  // pulled while restarting: it does not come back by itself
  loop.run_until_idle();
  EXPECT_FALSE(sim.on_bus());
  sim.plug_in();
  EXPECT_TRUE(sim.on_bus());
  EXPECT_EQ(sim.state().mode, Mode::Bootloader);
}

// Each fault action, as a scrambled host sees it; a fresh logger per case.
TEST(SimLoggerFaults, EachActionShowsAtTheHost) {
  // One scenario: a label for SCOPED_TRACE, the fault to add after the handshake, and the checks
  // that must see its effect.
  struct Case {
    const char* what;
    Fault fault;
    std::function<void(SimLogger&, TestHost&, plat::VirtualClockLoop&)> check;
  };
  const Case cases[] = {
      {"drop the 2nd of three", {.code = 0x61, .nth = 2, .action = FaultAction::Drop},
       [](SimLogger&, TestHost& host, plat::VirtualClockLoop&) {
         // Payload byte 0 is the packet index and byte 1 the count. Only the second 0x61 of the
         // three goes unanswered.
         EXPECT_EQ(host.exchange(0x61, bytes_at({{0, 0}, {1, 32}})).size(), 1u);
         EXPECT_EQ(host.exchange(0x61, bytes_at({{0, 1}, {1, 32}})).size(), 0u);
         EXPECT_EQ(host.exchange(0x61, bytes_at({{0, 2}, {1, 32}})).size(), 1u);
       }},
      {"status refuses the write", {.code = 0x60, .action = FaultAction::Status, .status = 5},
       [](SimLogger& sim, TestHost& host, plat::VirtualClockLoop&) {
         // Packet 3 of 32 bytes starts at ram offset 96. The refused write echoes the index but
         // leaves ram untouched, and the second, unfaulted write stores 0xAB there.
         const Payload reply = host.ask(0x60, bytes_at({{0, 3}, {1, 32}, {3, 0xAB}}));
         EXPECT_EQ(reply[0], 3);
         EXPECT_EQ(reply[kStatusOffset], 5);
         EXPECT_EQ(sim.state().ram[96], 0) << "not written";
         EXPECT_EQ(host.ask(0x60, bytes_at({{0, 3}, {1, 32}, {3, 0xAB}}))[kStatusOffset], 0);
         EXPECT_EQ(sim.state().ram[96], 0xAB);
       }},
      {"truncate to 10 bytes", {.code = 0x40, .action = FaultAction::Truncate, .length = 10},
       [](SimLogger&, TestHost& host, plat::VirtualClockLoop&) {
         // The code still decodes as 0x40, since it lives in the first two delivered bytes, which
         // the truncation keeps.
         const std::vector<Reply> replies = host.exchange(0x40);
         ASSERT_EQ(replies.size(), 1u);
         EXPECT_EQ(replies[0].data.size(), 10u);
         EXPECT_EQ(replies[0].code, 0x40);
       }},
      {"duplicate", {.code = 0x40, .action = FaultAction::Duplicate},
       [](SimLogger&, TestHost& host, plat::VirtualClockLoop&) {
         const std::vector<Reply> replies = host.exchange(0x40);
         ASSERT_EQ(replies.size(), 2u);
         EXPECT_EQ(replies[0].payload, replies[1].payload);
       }},
      {"stale before the real one", {.code = 0x61, .nth = 2, .action = FaultAction::Stale},
       [](SimLogger&, TestHost& host, plat::VirtualClockLoop&) {
         // The first 0x61 is only there to create an earlier reply for the stale fault to repeat
         // on the second.
         host.exchange(0x61, bytes_at({{0, 4}, {1, 32}}));
         const std::vector<Reply> replies = host.exchange(0x61, bytes_at({{0, 5}, {1, 32}}));
         ASSERT_EQ(replies.size(), 2u);
         EXPECT_EQ(replies[0].payload[0], 4) << "the earlier packet again";
         EXPECT_EQ(replies[1].payload[0], 5);
       }},
      {"reply without the echo", {.code = 0x61, .nth = 2, .action = FaultAction::NoEcho},
       [](SimLogger& sim, TestHost& host, plat::VirtualClockLoop&) {
         sim.state().ram[3 * 32] = 0xC3;
         // This first 0x61 is not faulted. The fault fires on the second request, for packet 3,
         // whose data starts at ram offset 96.
         host.exchange(0x61, bytes_at({{0, 2}, {1, 32}}));
         const std::vector<Reply> replies = host.exchange(0x61, bytes_at({{0, 3}, {1, 32}}));
         ASSERT_EQ(replies.size(), 1u);
         EXPECT_EQ(replies[0].payload[0], 0) << "index not echoed";
         EXPECT_EQ(replies[0].payload[1], 0) << "count not echoed";
         EXPECT_EQ(replies[0].payload[3], 0xC3) << "the data of the packet asked for";
       }},
      {"the previous reply instead", {.code = 0x60, .nth = 2, .count = 2, .action = FaultAction::Previous},
       [](SimLogger& sim, TestHost& host, plat::VirtualClockLoop&) {
         // With nth 2 and count 2 both the second and third 0x60 are answered one reply late. The
         // device still performs each write.
         host.exchange(0x60, bytes_at({{0, 6}, {1, 32}}));
         std::vector<Reply> replies = host.exchange(0x60, bytes_at({{0, 7}, {1, 32}, {3, 0x77}}));
         ASSERT_EQ(replies.size(), 1u);
         EXPECT_EQ(replies[0].payload[0], 6) << "the answer to packet 6";
         EXPECT_EQ(sim.state().ram[7 * 32], 0x77) << "packet 7 was written all the same";
         replies = host.exchange(0x60, bytes_at({{0, 7}, {1, 32}}));
         ASSERT_EQ(replies.size(), 1u);
         EXPECT_EQ(replies[0].payload[0], 7) << "one reply behind: now the answer to the first 7";
       }},
      {"delay", {.code = 0x40, .action = FaultAction::Delay, .delay = milliseconds(50)},
       [](SimLogger&, TestHost& host, plat::VirtualClockLoop& loop) {
         // Nothing has arrived at 49 ms; the delayed reply arrives at 50 ms.
         ASSERT_FALSE(host.send(0x40));
         loop.run_for(milliseconds(49));
         EXPECT_TRUE(host.inbox().empty());
         loop.run_for(milliseconds(1));
         EXPECT_EQ(host.take().size(), 1u);
       }},
      {"fail the 2nd write of any code", {.nth = 2, .action = FaultAction::FailWrite},
       [](SimLogger& sim, TestHost& host, plat::VirtualClockLoop& loop) {
         // With no code given, every write counts. The second write, 0x40, fails at the handle and
         // never reaches the device, so only two replies arrive.
         EXPECT_FALSE(host.send(0x10));
         EXPECT_EQ(host.send(0x40), std::errc::io_error);
         EXPECT_FALSE(host.send(0x14));
         loop.run_until_idle();
         EXPECT_EQ(host.take().size(), 2u);
         EXPECT_EQ(sim.transcript().command_summary(), "0x10, 0x14") << "the device never saw it";
       }},
      {"fail writes of one code", {.code = 0x40, .count = 2, .action = FaultAction::FailWrite},
       [](SimLogger&, TestHost& host, plat::VirtualClockLoop&) {
         // Only 0x40 writes are counted. The first two fail, the 0x10 between them is untouched,
         // and the third 0x40 goes through.
         EXPECT_EQ(host.send(0x40), std::errc::io_error);
         EXPECT_FALSE(host.send(0x10));
         EXPECT_EQ(host.send(0x40), std::errc::io_error);
         EXPECT_FALSE(host.send(0x40));
       }},
      {"wrong echo", {.action = FaultAction::WrongEcho},
       [](SimLogger& sim, TestHost& host, plat::VirtualClockLoop&) {
         // The second handshake, now under the fault, gets an echo whose first two bytes still sum
         // to the marker but which differs from report bytes 1..64 in one place. The host
         // therefore stays plain while the device believes the link is scrambled.
         const std::vector<std::uint8_t> echo = host.handshake(0x30);
         ASSERT_EQ(echo.size(), 64u);
         EXPECT_EQ(static_cast<std::uint8_t>(echo[0] + echo[1]), LinkHandshakeMarker)
             << "still an echo";
         int differ = 0;
         // The index is shifted by one because table byte 0 is the report ID, which is not
         // delivered.
         for (std::size_t i = 0; i < 64; ++i) differ += echo[i] != host.table()[i + 1];
         EXPECT_EQ(differ, 1);
         EXPECT_TRUE(sim.link_scrambled()) << "the device does not know the host refused it";
       }},
  };
  // A fresh loop, simulator and host per case keeps faults, counters and link state from leaking
  // between cases. The handshake comes before the fault is added, so it is never affected.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plat::VirtualClockLoop loop;
    SimLogger sim(loop);
    TestHost host(loop, sim);
    host.handshake();
    sim.faults().add(c.fault);
    c.check(sim, host, loop);
    // Fails a case whose checks never triggered its fault, which would otherwise pass without
    // testing anything.
    EXPECT_TRUE(sim.faults().all_fired());
  }
}

TEST(SimLoggerTranscript, TextFormShowsTheExchange) {
  plat::VirtualClockLoop loop;
  SimLogger sim(loop);
  sim.state().revisions = Revisions{.wBootloaderRev = 0x64, .wApplicationRev = 0xCD,
                                    .wDeviceStatus = 0, .wHWrev = 3, .u32DevSerialNumber = 0,
                                    .u32ChipID0 = 0, .u32ChipID1 = 0, .u32ChipID2 = 0,
                                    .u32ProductNb = 0};
  sim.state().ram[32 * 5] = 0x11;
  sim.state().ram[32 * 5 + 1] = 0x22;
  TestHost host(loop, sim);
  // With a zero table except bytes 3 and 4, scrambled payload bytes differ from plain ones only in
  // their first two positions, by 1 and 2. Those are also the handshake payload shown as 01 02.
  host.table().fill(0);
  host.table()[3] = 1;
  host.table()[4] = 2;
  host.handshake(0x10);

  host.set_scrambled(false);  // the plain first revision request
  // The device still decodes this plain report by the scrambled rule. The code is 0xE0 + 0, and
  // zero payload bytes 0 and 1 become 0 - 1 = 0xFF and 0 - 2 = 0xFE, as the third transcript line
  // shows.
  host.exchange(0xE0);
  host.set_scrambled(true);
  // sleep() advances virtual time without running tasks, so the next command is stamped at 7 ms.
  loop.sleep(milliseconds(7));
  host.exchange(0x61, bytes_at({{0, 5}, {1, 32}}));
  sim.faults().add({.code = 0x10, .action = FaultAction::Truncate, .length = 10});
  host.exchange(0x10);
  const std::uint8_t raw[] = {1, 2, 3};
  // Raw bytes bypass encoding: the host receives them unchanged, and the transcript logs them with
  // no code.
  sim.send_raw(raw);
  loop.run_until_idle();
  ASSERT_EQ(host.inbox().size(), 1u);
  EXPECT_EQ(host.inbox()[0], std::vector<std::uint8_t>(raw, raw + 3)) << "delivered as it is";

  // As the expected text shows, payloads appear decoded and end at their last nonzero byte; an
  // all-zero payload leaves nothing after the bar. Truncated replies also note their delivered
  // length.
  EXPECT_EQ(sim.transcript().text(),
            "H>D pln 0x5A handshake | 01 02\n"
            "D>H pln 0x5A echo | 01 02\n"
            "H>D scr 0xE0 | FF FE\n"
            "D>H scr 0xE0 | 64 00 CD 00 00 00 03\n"
            "H>D scr 0x61 | 05 20\n"
            "D>H scr 0x61 | 05 20 00 11 22\n"
            "H>D scr 0x10 |\n"
            "D>H scr 0x10 [10 bytes] | 18 00 06 00 00 00 0F 00 0C 00 1E\n"
            "D>H raw | 01 02 03\n");
  const std::vector<TranscriptEntry>& entries = sim.transcript().entries();
  ASSERT_EQ(entries.size(), 9u);
  EXPECT_EQ(entries[4].tick_ms, 7u);
  EXPECT_EQ(format_entry(entries[4], true), "[7] H>D scr 0x61 | 05 20");
  // Wire bytes include the report ID. The handshake's 0x10 and 0x4A sum to 0x5A, the marker.
  EXPECT_EQ(raw_hex(entries[0]).substr(0, 17), "00 10 4A 01 02 00");
  EXPECT_EQ(entries[5].wire.size(), 64u);
  // wire holds the 64 bytes after the report ID, and its first two bytes sum to the code, here
  // 0x61.
  EXPECT_EQ(static_cast<std::uint8_t>(entries[5].wire[0] + entries[5].wire[1]), 0x61);
  EXPECT_EQ(entries[5].wire[2], 0x05 + 1) << "payload byte 0 + table[3]";
  // The summary lists commands only: the handshake, replies and raw bytes are left out.
  EXPECT_EQ(sim.transcript().command_summary(), "0xE0, 0x61, 0x10");

  sim.clear_transcript();
  EXPECT_EQ(sim.transcript().size(), 0u);
}

TEST(SimLoggerTranscript, SummaryFoldsRunsOfOneCode) {
  plat::VirtualClockLoop loop;
  SimLogger sim(loop);
  TestHost host(loop, sim);
  host.handshake();
  // A run of 16 consecutive 0x60 folds into one item. The final 0x60 stays separate because other
  // codes came between.
  for (std::uint8_t i = 0; i < 16; ++i) host.exchange(0x60, bytes_at({{0, i}, {1, 32}}));
  host.exchange(0x62, bytes_at({{2, 1}, {9, 1}}));
  host.exchange(0x92, bytes_at({{8, 1}}));
  host.exchange(0x60, bytes_at({{0, 0}, {1, 32}}));
  EXPECT_EQ(sim.transcript().command_summary(), "0x60 x16, 0x62, 0x92, 0x60");
}

}  // namespace
}  // namespace sim_logger_test
}  // namespace logger::sim

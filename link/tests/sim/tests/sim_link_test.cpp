/*
 * Exercises the report layer between host and simulated logger: a SimLogger on a virtual clock
 * loop answers a TestHost, and a DeviceLink is also driven on its own. The handshake switches the
 * link to scrambled reports. In those, bytes 1 and 2 sum to the command code, the first being a
 * random part, and each payload byte is offset against the table byte at the same report index.
 * Replies are queued on the loop, so the loop must run after a send before replies can be taken.
 */
#include "link/tests/sim/sim_link.h"

#include <set>

#include <gtest/gtest.h>

#include "link/tests/sim/sim_logger.h"
#include "link/tests/sim/tests/sim_test_host.h"
#include "platform/core/virtual_clock_loop.h"

namespace logger::sim {
namespace sim_link_test {
namespace {

using testing::TestHost;

TEST(SimLink, HandshakeThenScrambledCommandsRoundTrip) {
  plat::VirtualClockLoop loop;
  SimLogger sim(loop);
  sim.state().revisions.wApplicationRev = 0x0123;
  TestHost host(loop, sim);

  const std::vector<std::uint8_t> echo = host.handshake(0x21);
  ASSERT_EQ(echo.size(), 64u);
  EXPECT_TRUE(std::equal(echo.begin(), echo.end(), host.table().begin() + 1))
      << "the echo repeats report bytes 1..64";
  EXPECT_TRUE(sim.link_scrambled());

  // The host's first revision request goes out plain, right after the
  // handshake; the device decodes its code from bytes 1 + 2 and answers it,
  // already scrambled.
  host.set_scrambled(false);
  ASSERT_FALSE(host.send(0xE0));
  EXPECT_TRUE(host.inbox().empty()) << "replies are posted, never delivered inside write_report";
  loop.run_until_idle();
  host.set_scrambled(true);
  std::vector<testing::Reply> replies = host.take();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].code, 0xE0);
  // Bytes 2..3 of the 0xE0 reply carry the wApplicationRev set above.
  EXPECT_EQ(get_u16(replies[0].payload, 2), 0x0123);
  EXPECT_EQ(get_u16(replies[0].payload, 28), 0) << "application mode";

  // A scrambled write and read of the settings record.
  Payload written{};
  // Settings offsets: 0 NoMoveTreshold, 6 uType, 8 Created as a double, 30 AddedTimeMin.
  put_u16(written, 0, 111);
  put_u16(written, 6, 4);
  put_f64(written, 8, 45000.25);
  put_u16(written, 30, 0xBEEF);
  host.ask(0x41, written);
  EXPECT_EQ(sim.state().params.NoMoveTreshold, 111);
  EXPECT_EQ(sim.state().params.uType, 4);
  EXPECT_EQ(sim.state().params.Created, 45000.25);
  EXPECT_EQ(sim.state().params.AddedTimeMin, 0xBEEF);
  const Payload read_back = host.ask(0x40);
  // All 32 written bytes, including those no field above names, come back unchanged.
  EXPECT_TRUE(std::equal(read_back.begin(), read_back.begin() + 32, written.begin()));
}

TEST(SimLink, EveryReplyDrawsAFreshByteR) {
  plat::VirtualClockLoop loop;
  SimLogger sim(loop);
  // A fixed seed keeps the random parts the same from run to run.
  sim.set_seed(42);
  TestHost host(loop, sim);
  host.handshake();

  std::set<std::uint8_t> random_parts;
  std::vector<std::uint8_t> body;
  for (int i = 0; i < 40; ++i) {
    const std::vector<testing::Reply> replies = host.exchange(0x40);
    ASSERT_EQ(replies.size(), 1u);
    const std::vector<std::uint8_t>& wire = replies[0].data;
    EXPECT_NE(wire[0], 255) << "the random part is drawn from 0..254";
    // The random part plus byte 2 gives the code mod 256, e.g. 0xF0 + 0x50 = 0x140, which wraps to
    // 0x40.
    EXPECT_EQ(static_cast<std::uint8_t>(wire[0] + wire[1]), 0x40);
    random_parts.insert(wire[0]);
    const std::vector<std::uint8_t> this_body(wire.begin() + 2, wire.end());
    if (body.empty()) body = this_body;
    EXPECT_EQ(this_body, body) << "equal payloads scramble to equal bytes 3..64";
  }
  // More than 20 distinct values over 40 replies shows the random part changes from reply to
  // reply.
  EXPECT_GT(random_parts.size(), 20u);

  DeviceLink link;  // many more draws, straight from the device's link
  // Report ID 0 with byte 1 zero and byte 2 the marker is a handshake, since bytes 1 and 2 sum to
  // the marker.
  std::array<std::uint8_t, 65> handshake{0, 0, LinkHandshakeMarker};
  link.accept_handshake(handshake);
  std::set<std::uint8_t> all;
  for (int i = 0; i < 5000; ++i) all.insert(link.encode(0x40, {})[0]);
  EXPECT_EQ(all.count(255), 0u);
  // 5000 draws reach all 255 values 0..254 and never 255.
  EXPECT_EQ(all.size(), 255u);
}

TEST(SimLink, DecodesReportsAsTheDeviceReadsThem) {
  DeviceLink link;
  std::array<std::uint8_t, 65> report{};

  // Before a handshake, the code comes from byte 1 plus byte 2 (0 here) and the payload from byte
  // 3 on, unchanged.
  report[1] = 0x40;  // plain
  report[3] = 0x99;
  DecodedReport decoded = link.decode(report);
  EXPECT_EQ(decoded.kind, ReportKind::Command);
  EXPECT_EQ(decoded.code, 0x40);
  EXPECT_FALSE(decoded.scrambled);
  EXPECT_EQ(decoded.payload[0], 0x99);

  std::array<std::uint8_t, 65> handshake{};
  handshake[1] = 0xF0;
  // 0xF0 plus (marker − 0xF0) sums mod 256 to the marker, which is what marks a handshake.
  handshake[2] = static_cast<std::uint8_t>(LinkHandshakeMarker - 0xF0);  // wraps
  // Table byte i is i here, which the expected values below rely on.
  for (std::size_t i = 3; i < 65; ++i) handshake[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(link.decode(handshake).kind, ReportKind::Handshake);
  link.accept_handshake(handshake);

  report[1] = 0x10;  // scrambled: random part 0x10, code 0x61
  report[2] = 0x51;
  report[3] = 0x05;
  report[64] = 0x00;
  decoded = link.decode(report);
  EXPECT_EQ(decoded.code, 0x61);
  EXPECT_TRUE(decoded.scrambled);
  EXPECT_EQ(decoded.payload[0], 0x02) << "5 - table[3]";
  // payload[61] comes from report byte 64 less table[64]: 0 − 64.
  EXPECT_EQ(decoded.payload[61], static_cast<std::uint8_t>(0 - 64)) << "wraps mod 256";

  // The code is 0x20 + 0x20 = 0x40; payload[0] is 9 − 3 = 6 and payload[1] is 0 − 4 from the zero
  // padding.
  const std::uint8_t short_report[] = {0, 0x20, 0x20, 0x09};  // padded with zeros
  decoded = link.decode(short_report);
  EXPECT_EQ(decoded.kind, ReportKind::Command);
  EXPECT_EQ(decoded.code, 0x40);
  EXPECT_EQ(decoded.payload[0], 0x06);
  EXPECT_EQ(decoded.payload[1], static_cast<std::uint8_t>(0 - 4));

  // Two bytes leave no room for byte 2 of the code, so the report is dropped.
  const std::uint8_t too_short[] = {0, 0x40};
  EXPECT_EQ(link.decode(too_short).kind, ReportKind::Ignored);
  report[0] = 1;  // another report ID
  EXPECT_EQ(link.decode(report).kind, ReportKind::Ignored);

  // reset drops the handshake and goes back to plain reports.
  link.reset();
  EXPECT_FALSE(link.scrambled());
}

}  // namespace
}  // namespace sim_link_test
}  // namespace logger::sim

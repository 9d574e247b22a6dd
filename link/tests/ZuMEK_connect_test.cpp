// The connect sequence and device changes against the simulated logger.
#include <gtest/gtest.h>

#include "link/tests/sim_fixture.h"

namespace logger {
namespace ZuMEK_connect_test {
namespace {

using sim::Direction;
using sim::EntryKind;
using sim::Fault;
using sim::FaultAction;

class ConnectTest : public test::SimFixture {};

TEST_F(ConnectTest, HandshakeThenPlainRevisionRequestThenScrambledTraffic) {
  create();
  watch(0xE0);
  run();
  ASSERT_EQ(connected_, 1);
  ASSERT_EQ(usb_.GetStatus(), KESU_USB_STATUS_HASH_CONFIRMED);
  const auto& entries = sim_.transcript().entries();
  ASSERT_GE(entries.size(), 4u);
  // The revision request goes out right after the handshake, before the
  // echo has been handled: plain. Its reply comes scrambled.
  EXPECT_EQ(entries[0].kind, EntryKind::Handshake);
  EXPECT_EQ(entries[1].kind, EntryKind::Command);
  EXPECT_EQ(entries[1].code, 0xE0);
  EXPECT_EQ(entries[1].wire[1], 0xE0);
  EXPECT_EQ(entries[1].wire[2], 0x00);
  EXPECT_EQ(entries[2].kind, EntryKind::Echo);
  EXPECT_EQ(entries[3].kind, EntryKind::Reply);
  EXPECT_EQ(entries[3].code, 0xE0);
  EXPECT_TRUE(entries[3].scrambled);

  // The first revisions belong to the connect sequence, not to the slot.
  EXPECT_TRUE(zumek_->RevisionsRead);
  EXPECT_EQ(calls(0xE0), 0);
  const auto& rev = sim_.state().revisions;
  EXPECT_EQ(zumek_->KeSUrevisions.wApplicationRev, rev.wApplicationRev);
  EXPECT_EQ(zumek_->KeSUrevisions.u32ChipID2, rev.u32ChipID2);
  EXPECT_EQ(zumek_->KeSUrevisions.wStatus, 0u);
  EXPECT_EQ(zumek_->State, ZUMEK_UNIT_OK);

  // Later traffic is scrambled both ways and decodes on both sides.
  sim_.clear_transcript();
  ASSERT_EQ(zumek_->SendRevReq(), ZUMEK_UNIT_RET_OK);
  run();
  EXPECT_EQ(calls(0xE0), 1);
  for (const auto& entry : sim_.transcript().entries()) EXPECT_TRUE(entry.scrambled);
  EXPECT_EQ(disconnected_, 0);
  EXPECT_TRUE(messages_.empty());
}

TEST_F(ConnectTest, FailedHandshakeSendsGiveUpAfterBoundedTries) {
  sim_.faults().add(Fault{.code = LinkHandshakeMarker, .nth = 1, .count = 100, .action = FaultAction::FailWrite});
  create();
  run();
  EXPECT_EQ(connected_, 0);
  EXPECT_EQ(disconnected_, 1);
  EXPECT_EQ(usb_.GetIsConnected(), KESU_USB_RET_NOT_CONNECTED);
  EXPECT_EQ(messages_, std::vector<std::string>{"USB communication error..."});

  // The next device change tries again, and works once the writes do.
  sim_.faults().clear();
  sim_.unplug();
  sim_.plug_in();
  run();
  EXPECT_EQ(connected_, 1);
}

TEST_F(ConnectTest, UnansweredRevisionRequestsGiveUpAfterTheirTimeLimit) {
  sim_.faults().add(Fault{.code = 0xE0, .nth = 1, .count = 1000, .action = FaultAction::Drop});
  create();
  const auto start = loop_.tick_ms();
  run();
  EXPECT_EQ(connected_, 0);
  EXPECT_EQ(disconnected_, 1);
  EXPECT_EQ(usb_.GetIsConnected(), KESU_USB_RET_NOT_CONNECTED);
  EXPECT_LT(loop_.tick_ms() - start, 5000u);
  EXPECT_GT(sent(0xE0), 5u);
}

TEST_F(ConnectTest, WrongEchoLeavesTheLinkPlainAndTheLoggerUnconnected) {
  sim_.faults().add(Fault{.action = FaultAction::WrongEcho});
  create();
  run();
  EXPECT_EQ(usb_.GetStatus(), KESU_USB_STATUS_OK);
  EXPECT_EQ(connected_, 0);
  EXPECT_EQ(disconnected_, 1);
}

TEST_F(ConnectTest, ChangesOfOtherDevicesKeepTheHeldLoggerAndItsLink) {
  connect();
  sim_.clear_transcript();
  sim_.add_other_device({"sim:mouse", 0x046D, 0xC077, u"Mouse", u""});
  sim_.change_storm(20);
  sim_.remove_other_device("sim:mouse");
  run();
  EXPECT_EQ(sim_.transcript().size(), 0u);  // no new handshake, no revision read
  // The connected event comes again for the changes, the link unchanged.
  EXPECT_GT(connected_, 1);
  EXPECT_EQ(disconnected_, 0);
  EXPECT_EQ(usb_.GetStatus(), KESU_USB_STATUS_HASH_CONFIRMED);
}

TEST_F(ConnectTest, UnplugAndReplugReconnectsWithTheSameTable) {
  connect();
  const auto table = sim_.link_table();
  sim_.unplug();
  run();
  EXPECT_EQ(disconnected_, 1);
  EXPECT_EQ(usb_.GetIsConnected(), KESU_USB_RET_NOT_CONNECTED);
  EXPECT_EQ(zumek_->SendReadRTC(), ZUMEK_UNIT_BUSY);
  EXPECT_EQ(zumek_->State, ZUMEK_UNIT_OK);  // a request that was not sent is not outstanding

  sim_.plug_in();
  run();
  EXPECT_EQ(connected_, 2);
  // Each handshake of a run sends the same table; only bytes 1 and 2 change.
  EXPECT_TRUE(std::equal(table.begin() + 3, table.end(), sim_.link_table().begin() + 3));
}

TEST_F(ConnectTest, AnUnrelatedChangeDuringATransferLetsItFinish) {
  connect();
  watch(0x61);
  for (std::size_t i = 0; i < sim_.state().ram.size(); ++i) sim_.state().ram[i] = static_cast<std::uint8_t>(i * 7);
  sim_.set_reply_delay(std::chrono::milliseconds(5));
  ASSERT_EQ(zumek_->SendReadFramBufStart(), ZUMEK_UNIT_RET_OK);
  loop_.run_for(std::chrono::milliseconds(20));
  sim_.change_storm(3);
  run();
  EXPECT_EQ(calls(0x61), 1);
  EXPECT_EQ(zumek_->FRAMdataBuf.Data, sim_.state().ram);
}

TEST_F(ConnectTest, UnsolicitedAndGarbledReportsAreHarmless) {
  connect();
  const std::uint8_t tiny[] = {0x61};
  sim_.send_raw(tiny);
  std::vector<std::uint8_t> noise(64);
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 37 + 11);
  sim_.send_raw(noise);
  sim_.send_raw(std::vector<std::uint8_t>(200, 0x61));  // longer than a report
  run();
  EXPECT_EQ(usb_.GetIsConnected(), KESU_USB_RET_CONNECTED);
  EXPECT_EQ(zumek_->State, ZUMEK_UNIT_OK);
}

}  // namespace
}  // namespace ZuMEK_connect_test
}  // namespace logger

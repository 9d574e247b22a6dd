/*
 * Tests the USB link driver against a fake HID controller and a scripted byte source. The tests
 * cover which device the driver claims, report-length errors, the plain and scrambled report
 * layouts, the handshake echo that switches the link to scrambled, how replies are decoded and
 * padded, device-name text, and dropping a device from inside its own reply. Each test gets a
 * fresh driver from the fixture and claims the logger with take(). It then calls the driver's send
 * methods and feeds input reports through the handler the driver installed on the fake device.
 * Every reply the driver delivers is collected in replies_ for the checks.
 */
#include "link/KeSU_USB_driver.h"

#include <numeric>

#include <gtest/gtest.h>

#include "link/tests/link_test_util.h"

namespace logger {
namespace KeSU_USB_driver_test {
namespace {

using test::FakeController;
using test::ScriptedPlatform;

class DriverTest : public ::testing::Test {
 protected:
  DriverTest() {
    // Table bytes 1..64 are 10..73; each later draw (a report's random part) is 7.
    std::vector<std::uint8_t> bytes(64);
    // std::iota fills the 64 slots with 10, 11, … 73, so table byte k (counting from 1) is k + 9.
    std::iota(bytes.begin(), bytes.end(), 10);
    bytes.push_back(7);
    platform_ = std::make_unique<ScriptedPlatform>(bytes);
    // The driver draws its table while it is being built, so it consumes the 64 counting bytes
    // here. Any later draw gets the trailing 7.
    driver_ = std::make_unique<TKesuUSBdriver>(*platform_);
    // The fake device carries the logger's vendor and product IDs, which are the only IDs the
    // driver claims.
    logger_ = controller_.add(LoggerUsbVendorID, LoggerUsbProductID, "hid:logger");
  }

  // Enumerates the logger at index 0 with a reply sink, and asserts that the driver took it.
  void take() {
    const auto taken = driver_->HidCtlEnumerate(controller_, logger_->info, 0,
                                            [this](PTUsbDataBuf payload, std::uint8_t& code) {
                                              // Stores the code and a copy of the payload buffer,
                                              // so each reply can be checked afterwards in arrival
                                              // order.
                                              replies_.push_back({code, *payload});
                                              return KESU_USB_RET_OK;
                                            });
    ASSERT_EQ(taken, KESU_USB_RET_ENUM_OK);
  }
  // Input reports arrive without the leading report-ID byte that written reports carry.
  void input(std::vector<std::uint8_t> data) { logger_->handler(data); }
  // The handshake the driver wrote, echoed back unchanged (bytes 1..64).
  void echo_handshake() {
    ASSERT_EQ(driver_->SendHashScramblePacket(), KESU_USB_RET_OK);
    const auto& handshake = logger_->written.back();
    // Skipping byte 0 (the report ID) of the 65-byte handshake gives the 64-byte input form of the
    // same bytes 1..64.
    input(std::vector<std::uint8_t>(handshake.begin() + 1, handshake.end()));
  }

  std::unique_ptr<ScriptedPlatform> platform_;
  std::unique_ptr<TKesuUSBdriver> driver_;
  FakeController controller_;
  // Shared fake-device state: the reports the driver wrote, whether it is open, the output length
  // it reports, a write-failure switch, and the input handler the driver installed.
  std::shared_ptr<test::FakeDeviceState> logger_;
  struct Reply {
    std::uint8_t code;
    TUsbDataBuf data;
  };
  std::vector<Reply> replies_;
};

// A foreign device returns OK but stays closed. A second logger is ignored while one is held.
// After the device change releases the held logger, sends fail with KESU_USB_NO_DEVICE.
TEST_F(DriverTest, TakesOnlyTheLoggerAndOnlyOne) {
  auto other = controller_.add(0x1234, 0x5678, "hid:mouse");
  EXPECT_EQ(driver_->HidCtlEnumerate(controller_, other->info, 0, nullptr), KESU_USB_RET_OK);
  EXPECT_FALSE(other->open);
  EXPECT_EQ(driver_->GetIsConnected(), KESU_USB_RET_NOT_CONNECTED);
  take();
  EXPECT_EQ(driver_->GetIsConnected(), KESU_USB_RET_CONNECTED);
  auto second = controller_.add(LoggerUsbVendorID, LoggerUsbProductID, "hid:logger2");
  EXPECT_EQ(driver_->HidCtlEnumerate(controller_, second->info, 1, nullptr), KESU_USB_RET_OK);
  EXPECT_FALSE(second->open);
  EXPECT_EQ(driver_->HidCtlDeviceChange(), KESU_USB_NO_DEVICE);
  EXPECT_FALSE(logger_->open);
  EXPECT_EQ(driver_->SendUsbHidPacket64(0x10, TUsbPayload{}), KESU_USB_NO_DEVICE);
}

// Both send paths check the output report length before writing. Only 65 (report ID plus 64 bytes)
// is accepted.
TEST_F(DriverTest, OutputReportLengthOtherThan65IsAnError) {
  take();
  struct Case {
    std::size_t length;
    KESU_USB_RET_VAL expected;
  };
  // A too-short report is reported, not silently dropped as if sent.
  for (const Case c : {Case{63, KESU_USB_RET_REPORT_LEN_ERR}, Case{64, KESU_USB_RET_REPORT_LEN_ERR},
                       Case{0, KESU_USB_RET_REPORT_LEN_ERR}, Case{65, KESU_USB_RET_OK}}) {
    SCOPED_TRACE(c.length);
    logger_->output_length = c.length;
    logger_->written.clear();
    EXPECT_EQ(driver_->SendUsbHidPacket64(0x10, TUsbPayload{}), c.expected);
    EXPECT_EQ(driver_->SendHashScramblePacket(), c.expected);
    // Two writes at length 65, one from each send call; none for a rejected length.
    EXPECT_EQ(logger_->written.size(), c.expected == KESU_USB_RET_OK ? 2u : 0u);
  }
  // A failed write is reported with the same length-error code.
  logger_->fail_writes = true;
  EXPECT_EQ(driver_->SendUsbHidPacket64(0x10, TUsbPayload{}), KESU_USB_RET_REPORT_LEN_ERR);
}

// Plain layout: byte 0 is the report ID 0, byte 1 the code, byte 2 zero, and bytes 3..64 the 62
// payload bytes. So payload[61] lands in byte 64.
TEST_F(DriverTest, PlainAndScrambledWireFormat) {
  take();
  TUsbPayload payload{};
  payload[0] = 0x05;
  payload[61] = 0xFF;
  ASSERT_EQ(driver_->SendUsbHidPacket64(0x61, payload), KESU_USB_RET_OK);
  const auto& plain = logger_->written.back();
  ASSERT_EQ(plain.size(), 65u);
  EXPECT_EQ(plain[0], 0);
  EXPECT_EQ(plain[1], 0x61);
  EXPECT_EQ(plain[2], 0);
  EXPECT_EQ(plain[3], 0x05);
  EXPECT_EQ(plain[64], 0xFF);

  echo_handshake();
  ASSERT_EQ(driver_->GetStatus(), KESU_USB_STATUS_HASH_CONFIRMED);
  ASSERT_EQ(driver_->SendUsbHidPacket64(0x61, payload), KESU_USB_RET_OK);
  const auto& wire = logger_->written.back();
  const auto& hash = driver_->KesuUSBpacket.Hash;
  // Once scrambled, bytes 1 and 2 only need to sum to the code modulo 256, which lets them differ
  // from report to report.
  EXPECT_EQ(static_cast<std::uint8_t>(wire[1] + wire[2]), 0x61);
  for (std::size_t k = 0; k < kPayloadSize; ++k) {
    // Each payload byte is sent as itself plus the table byte at the same wire position, modulo
    // 256.
    EXPECT_EQ(wire[k + 3], static_cast<std::uint8_t>(payload[k] + hash[k + 3])) << k;
  }
  EXPECT_EQ(hash[3], 12);  // the table drawn at creation: bytes 1..64 = 10..73
}

TEST_F(DriverTest, HandshakeReportCarriesMarkerAndTable) {
  take();
  ASSERT_EQ(driver_->SendHashScramblePacket(), KESU_USB_RET_OK);
  const auto& handshake = logger_->written.back();
  EXPECT_EQ(handshake[0], 0);
  // The handshake is told apart from commands by bytes 1 and 2 summing to the marker. Bytes 3..64
  // carry the table itself, wire position i holding i + 9.
  EXPECT_EQ(static_cast<std::uint8_t>(handshake[1] + handshake[2]), LinkHandshakeMarker);
  for (std::size_t i = 3; i < 65; ++i) EXPECT_EQ(handshake[i], i + 9) << i;
  EXPECT_EQ(driver_->GetStatus(), KESU_USB_STATUS_OK);  // sending changes nothing
}

TEST_F(DriverTest, EchoConfirmsOnlyWhenEveryByteMatches) {
  take();
  echo_handshake();
  EXPECT_EQ(driver_->GetStatus(), KESU_USB_STATUS_HASH_CONFIRMED);
  // A differing echo (any byte) returns the link to plain; echoes never reach the sink.
  const auto handshake = logger_->written.back();
  // The flips hit wire positions 3, 40 and 64. Each is flipped at index flip - 1 because input
  // reports lack the report-ID byte. Every round first restores the confirmed state with a correct
  // echo.
  for (std::size_t flip : {3u, 40u, 64u}) {
    SCOPED_TRACE(flip);
    echo_handshake();
    std::vector<std::uint8_t> bad(handshake.begin() + 1, handshake.end());
    bad[flip - 1] ^= 0x01;
    input(bad);
    EXPECT_EQ(driver_->GetStatus(), KESU_USB_STATUS_OK);
  }
  EXPECT_TRUE(replies_.empty());
}

TEST_F(DriverTest, RepliesAreUnscrambledAndShortReportsArePaddedOrDropped) {
  take();
  // Plain: code in byte 1, payload as it is.
  input({0x70, 0x00, 0x11, 0x22});
  ASSERT_EQ(replies_.size(), 1u);
  EXPECT_EQ(replies_[0].code, 0x70);
  EXPECT_EQ(replies_[0].data[0], 0x11);
  EXPECT_EQ(replies_[0].data[1], 0x22);
  EXPECT_EQ(replies_[0].data[2], 0x00);  // padded, not read past what arrived
  EXPECT_EQ(replies_[0].data[63], 0x00);

  // Too short to carry a command: ignored.
  input({0x70, 0x00});
  input({});
  EXPECT_EQ(replies_.size(), 1u);

  echo_handshake();
  const auto& hash = driver_->KesuUSBpacket.Hash;
  std::vector<std::uint8_t> scrambled(64);
  scrambled[0] = 200;
  // 0x93 - 200 wraps to 203, and 200 + 203 = 403, which is 0x93 modulo 256. So bytes 0 and 1
  // decode to the code 0x93.
  scrambled[1] = static_cast<std::uint8_t>(0x93 - 200);
  // Each payload byte is stored as k plus its table byte. The driver subtracts the table byte to
  // recover k.
  for (std::size_t k = 0; k < kPayloadSize; ++k) scrambled[k + 2] = static_cast<std::uint8_t>(k + hash[k + 3]);
  input(scrambled);
  ASSERT_EQ(replies_.size(), 2u);
  EXPECT_EQ(replies_[1].code, 0x93);
  for (std::size_t k = 0; k < kPayloadSize; ++k) EXPECT_EQ(replies_[1].data[k], k) << k;
  // Only 62 payload bytes arrive, so the last two bytes of the 64-byte reply buffer stay zero.
  EXPECT_EQ(replies_[1].data[62], 0);
  EXPECT_EQ(replies_[1].data[63], 0);
}

TEST_F(DriverTest, AnyReportSummingToTheMarkerIsAnEcho) {
  take();
  // Bytes 0 and 1 sum to the marker, so the report counts as an echo, even on a plain link. Since
  // it does not carry the table, the link stays unconfirmed.
  input({LinkHandshakeMarker, 0x00, 0x01});  // plain link, not the table: an echo that does not match
  EXPECT_TRUE(replies_.empty());
  EXPECT_EQ(driver_->GetStatus(), KESU_USB_STATUS_OK);
}

TEST_F(DriverTest, NewTableReturnsTheLinkToPlain) {
  take();
  echo_handshake();
  const auto old = driver_->KesuUSBpacket.Hash;
  // The new table comes from the scripted 7s, so it differs from the counting table. Drawing it
  // drops the confirmation.
  EXPECT_EQ(driver_->GenerateNewHash(), KESU_USB_RET_OK);
  EXPECT_EQ(driver_->GetStatus(), KESU_USB_STATUS_OK);
  EXPECT_NE(driver_->KesuUSBpacket.Hash, old);
  ASSERT_EQ(driver_->SendUsbHidPacket64(0x10, TUsbPayload{}), KESU_USB_RET_OK);
  EXPECT_EQ(logger_->written.back()[1], 0x10);  // plain again
}

TEST_F(DriverTest, DeviceNames) {
  plat::HidDeviceInfo info{"p", 0x1209, 0x00AB, u"", u""};
  // With no product text, the name falls back to the IDs as four lowercase hex digits each.
  EXPECT_EQ(TKesuUSBdriver::DeviceName(info), "Device VID=1209 PID=00ab");
  info.product = u"ZuMEK";
  info.serial = u"12\u00e9";
  // With a product, the name is the product text followed by the serial, both converted from
  // UTF-16 to UTF-8 (é becomes C3 A9).
  EXPECT_EQ(TKesuUSBdriver::DeviceName(info), "ZuMEK (Serial=12\xc3\xa9)");
}

TEST_F(DriverTest, DroppingTheDeviceFromInsideItsOwnReplyIsSafe) {
  driver_->HidCtlEnumerate(controller_, logger_->info, 0, [this](PTUsbDataBuf, std::uint8_t&) {
    driver_->HidCtlDeviceChange();  // a reply handler that lets a device change run
    return KESU_USB_RET_OK;
  });
  // The handler is copied and called through the copy, so the call does not depend on the stored
  // handler while the reply handler makes the driver drop the device.
  auto handler = logger_->handler;
  handler(std::vector<std::uint8_t>{0x10, 0x00, 0x01});
  EXPECT_EQ(driver_->GetIsConnected(), KESU_USB_RET_NOT_CONNECTED);
  EXPECT_FALSE(logger_->open);  // released once the report was handled
}

}  // namespace
}  // namespace KeSU_USB_driver_test
}  // namespace logger

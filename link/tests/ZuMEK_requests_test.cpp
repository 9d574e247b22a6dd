// Request payloads byte for byte, builder results and State, as the
// simulated logger decodes them off the scrambled link.
#include <functional>
#include <utility>

#include <gtest/gtest.h>

#include "link/tests/sim_fixture.h"

namespace logger {
namespace ZuMEK_requests_test {
namespace {

using sim::Direction;
using sim::EntryKind;

// Fixture for the request tests. SetUp runs the fixture's connect() before every test, so each
// test starts from that connected state with the simulated logger.
class RequestsTest : public test::SimFixture {
 protected:
  void SetUp() override { connect(); }
  // The last command the device received.
  const sim::TranscriptEntry& last_command() {
    // Walks the transcript from its newest entry backwards, so the first host-to-device command
    // found is the most recent one. Replies and non-command entries are skipped.
    const auto& entries = sim_.transcript().entries();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      if (it->direction == Direction::HostToDevice && it->kind == EntryKind::Command) return *it;
    }
    // With no command in the transcript this records a non-fatal failure and still returns an
    // entry, so the calling expectation can run and report too.
    ADD_FAILURE() << "no command sent";
    return entries.front();
  }
};

// One expected payload byte: the value that must sit at this offset of the decoded sim::Payload.
struct Expect {
  std::size_t offset;
  std::uint8_t value;
};

// One builder under test. code is the command code expected on the wire. marks_state says whether
// a successful send leaves State at ZUMEK_UNIT_RX_REQ rather than ZUMEK_UNIT_OK. bytes lists only
// the non-zero payload bytes.
struct RequestCase {
  const char* name;
  std::function<ZUMEK_UNIT_RET_VAL(TZuMEK&)> send;
  std::uint8_t code;
  bool marks_state;
  std::vector<Expect> bytes;  // every other payload byte must be 0
};

// Each case sends through one builder and checks four things: the return value, State afterwards,
// the scrambled flag with the command code, and the whole decoded payload. Bytes not listed must
// be zero.
TEST_F(RequestsTest, EveryBuilderSendsItsPayloadByteExact) {
  // Settings the write builders take their bytes from; set before every
  // case, since the replies of the read cases overwrite them.
  auto prepare = [](TZuMEK& zumek) {
    // -2 as a 16-bit value is 0xFFFE. The write ADC case expects it low byte first at offsets 10
    // and 11 (FE FF), then iQ 0x1234 at 12 and 13 (34 12).
    zumek.ZuMEKadcStruct.iKx = -2;  // 0xFFFE
    zumek.ZuMEKadcStruct.iQ = 0x1234;
    auto& settings = zumek.ZuMEKdataStruct;
    // The write settings payload is laid out as follows. The first three Accel values go at 0 to
    // 5, low byte first (0x0102 becomes 02 01). uType takes offset 6. The two doubles fill 8 to 15
    // and 16 to 23. The last two Accel values take 24 to 27, AddedStarts 28 and 29, and
    // AddedTimeMin 30 and 31.
    settings.Accel = {0x0102, 0x0304, 0x0506, 0x0708, 0x090A};
    settings.Model.uType = 3;
    // As a little-endian double, 2.0 has only its top byte non-zero, so just offset 15 is 0x40.
    // For -1.5, offsets 22 and 23 hold F8 and BF.
    settings.Model.Created = 2.0;     // 0x4000000000000000
    settings.Model.UsedSince = -1.5;  // 0xBFF8000000000000
    settings.Model.AddedStarts = 0x0B0C;
    settings.Model.AddedTimeMin = 0x0D0E;
    // The first five values go as 16-bit words low byte first at offsets 0, 2, 4, 6 and 8. 0x0600
    // occupies 10 and 11, so only offset 11 carries 6.
    zumek.ZuMEKlm73Struct = {1, 2, 3, 4, 5, 0x0600};
    // The write throttle case expects the first eight words at offsets 0 to 15. Offsets 16 and 17
    // are zero, and 0x0A0A is at 18 and 19. The ninth value, 0x0909, does not appear in the
    // payload.
    zumek.ZuMEKppmStruct = {0x0101, 0x0202, 0x0303, 0x0404, 0x0505, 0x0606, 0x0707, 0x0808, 0x0909, 0x0A0A};
    // The serial number case puts this revision after the four serial bytes: 0x0203 lands at
    // offsets 4 and 5 as 03 02.
    zumek.KeSUrevisions.wHWrev = 0x0203;
  };
  // The cases compare only the first four bytes of each pattern, at payload offsets 0 to 3.
  const auto& boot_pattern = GoToBootloaderPattern;
  const auto& app_pattern = GoToApplicationPattern;
  const auto& production_pattern = ProductionModePattern;

  const RequestCase cases[] = {
      {"read clock", [](TZuMEK& zumek) { return zumek.SendReadRTC(); }, 0x10, true, {}},
      // 2023-06-15 12:00:00 local: year - 2000, month, 0, day, hour, minute, second.
      {"write clock", [](TZuMEK& zumek) { return zumek.SendWriteCurrentRTC(); }, 0x11, true,
       {{0, 23}, {2, 6}, {6, 15}, {8, 12}}},
      {"read ADC", [](TZuMEK& zumek) { return zumek.SendReadADC(); }, 0x14, true, {}},
      {"write ADC", [](TZuMEK& zumek) { return zumek.SendWriteADC(); }, 0x15, true,
       {{10, 0xFE}, {11, 0xFF}, {12, 0x34}, {13, 0x12}}},
      {"tag slots", [](TZuMEK& zumek) { return zumek.SendReadNUVEKenum(); }, 0x22, false, {}},
      {"clear tag slots", [](TZuMEK& zumek) { return zumek.SendWriteClearNUVEKenum(); }, 0x23, false, {}},
      {"read settings", [](TZuMEK& zumek) { return zumek.SendReadParams(); }, 0x40, true, {}},
      {"write settings", [](TZuMEK& zumek) { return zumek.SendWriteParams(); }, 0x41, true,
       {{0, 0x02}, {1, 0x01}, {2, 0x04}, {3, 0x03}, {4, 0x06}, {5, 0x05}, {6, 3}, {15, 0x40}, {22, 0xF8},
        {23, 0xBF}, {24, 0x08}, {25, 0x07}, {26, 0x0A}, {27, 0x09}, {28, 0x0C}, {29, 0x0B}, {30, 0x0E},
        {31, 0x0D}}},
      {"read LM73", [](TZuMEK& zumek) { return zumek.SendReadLM73(); }, 0x44, true, {}},
      {"write LM73", [](TZuMEK& zumek) { return zumek.SendWriteLM73(); }, 0x45, false,
       {{0, 1}, {2, 2}, {4, 3}, {6, 4}, {8, 5}, {11, 6}}},
      {"flash status", [](TZuMEK& zumek) { return zumek.SendRdFlashStatus(); }, 0x50, true, {}},
      {"store in flash", [](TZuMEK& zumek) { return zumek.SendWriteToGlobalFlash(); }, 0x51, true, {{2, 1}}},
      {"factory settings", [](TZuMEK& zumek) { return zumek.SendWriteFactorySettingsToFlash(); }, 0x51, true,
       {{12, 1}}},
      {"RAM into FRAM", [](TZuMEK& zumek) { return zumek.SendWriteBufToFramCmd(); }, 0x62, false, {{2, 1}, {9, 1}}},
      {"FRAM into RAM (buffer)", [](TZuMEK& zumek) { return zumek.SendCopyBufFromFramCmd(); }, 0x62, false,
       {{0, 1}, {7, 1}}},
      {"FRAM into RAM", [](TZuMEK& zumek) { return zumek.SendCopyFramToRamCmd(); }, 0x62, false,
       {{0, 1}, {5, 1}, {7, 1}}},
      {"read throttle", [](TZuMEK& zumek) { return zumek.SendReadPPM(); }, 0x70, true, {}},
      {"write throttle", [](TZuMEK& zumek) { return zumek.SendWritePPM(); }, 0x71, false,
       {{0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {5, 3}, {6, 4}, {7, 4}, {8, 5}, {9, 5}, {10, 6}, {11, 6},
        {12, 7}, {13, 7}, {14, 8}, {15, 8}, {18, 0x0A}, {19, 0x0A}}},
      {"enter calibration", [](TZuMEK& zumek) { return zumek.SendWritePPMcalibration(1); }, 0x72, true, {{0, 1}}},
      {"RAM into SD", [](TZuMEK& zumek) { return zumek.SendWriteBufToSdcardCmd(); }, 0x92, false, {{2, 1}, {7, 1}}},
      {"SD into RAM", [](TZuMEK& zumek) { return zumek.SendCopySdcardToRamCmd(); }, 0x92, false, {{0, 1}, {5, 1}}},
      {"SD into RAM (buffer)", [](TZuMEK& zumek) { return zumek.SendReadBufFromSdcardCmd(); }, 0x92, false,
       {{0, 1}, {5, 1}}},
      {"erase SD", [](TZuMEK& zumek) { return zumek.SendEraseAllSDcard(); }, 0x92, false, {{8, 1}}},
      {"SD status", [](TZuMEK& zumek) { return zumek.SendReadSDcardStatus(); }, 0x93, true, {}},
      {"SD address", [](TZuMEK& zumek) { return zumek.SendWriteSdcardAddress(0x01020304); }, 0x94, true,
       {{0, 4}, {1, 3}, {2, 2}, {3, 1}}},
      {"accelerometer", [](TZuMEK& zumek) { return zumek.SendReadACCEL(); }, 0xA0, true, {}},
      {"revisions", [](TZuMEK& zumek) { return zumek.SendRevReq(); }, 0xE0, true, {}},
      {"production mode", [](TZuMEK& zumek) { return zumek.SendEnableProductionMode(); }, 0xE1, true,
       {{0, production_pattern[0]},
        {1, production_pattern[1]},
        {2, production_pattern[2]},
        {3, production_pattern[3]}}},
      {"serial number", [](TZuMEK& zumek) { return zumek.SendWriteSerialNumberAndHWRev(0xA1B2C3D4); }, 0xE1, true,
       {{0, 0xD4}, {1, 0xC3}, {2, 0xB2}, {3, 0xA1}, {4, 0x03}, {5, 0x02}}},
      {"simple command", [](TZuMEK& zumek) { return zumek.SendSimpleCmdOnly(0x93); }, 0x93, true, {}},
      {"FRAM read packet 0", [](TZuMEK& zumek) { return zumek.SendReadFramBufStart(); }, 0x61, false, {{1, 32}}},
      {"SD read packet 0", [](TZuMEK& zumek) { return zumek.SendReadSdcardBufStart(); }, 0x91, false, {{1, 32}}},
      {"tag read chunk 0", [](TZuMEK& zumek) { return zumek.ZuMEKreadEepromStart(0xA4); }, 0x20, false, {{0, 0xA4}}},
      {"string read chunk 0", [](TZuMEK& zumek) { return zumek.SendReadStringsStart(); }, 0x30, false, {}},
      // Restarts last: the simulated logger leaves the bus on them.
      {"to application", [](TZuMEK& zumek) { return zumek.SendGoToApplication(); }, 0xF1, true,
       {{0, app_pattern[0]}, {1, app_pattern[1]}, {2, app_pattern[2]}, {3, app_pattern[3]}}},
      {"to bootloader", [](TZuMEK& zumek) { return zumek.SendGoToBotloader(); }, 0xF1, true,
       {{0, boot_pattern[0]}, {1, boot_pattern[1]}, {2, boot_pattern[2]}, {3, boot_pattern[3]}}},
  };
  // A failing ASSERT inside the loop stops the whole test, so a builder that refuses to send ends
  // the run at that case.
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    // State is reset first so the marks_state check sees only what this builder did, not the
    // leftover of the previous case.
    zumek_->State = ZUMEK_UNIT_OK;
    prepare(*zumek_);
    // The transcript is cleared so last_command can only find this case's command.
    sim_.clear_transcript();
    ASSERT_EQ(c.send(*zumek_), ZUMEK_UNIT_RET_OK);
    EXPECT_EQ(zumek_->State, c.marks_state ? ZUMEK_UNIT_RX_REQ : ZUMEK_UNIT_OK);
    const auto& cmd = last_command();
    EXPECT_TRUE(cmd.scrambled);
    EXPECT_EQ(cmd.code, c.code);
    // Value-initialised, so every offset not named in c.bytes is expected to be zero.
    sim::Payload expected{};
    for (const Expect& byte : c.bytes) expected[byte.offset] = byte.value;
    // Comparing hex strings makes a failure print both payloads, which shows exactly which bytes
    // differ.
    EXPECT_EQ(sim::hex_bytes(cmd.payload), sim::hex_bytes(expected));
    run();  // the reply, any continuation, and a restart's return
  }
}

// Every write to the link fails here. Each builder must report its failure without touching State.
// The two buffer reads report ZUMEK_UNIT_ERROR; the other builders listed report ZUMEK_UNIT_BUSY.
TEST_F(RequestsTest, FailedSendsReportBusyAndLeaveStateAsItWas) {
  // kAnyCode with nth 1 and count 1000 makes every send in this test fail, including the first.
  sim_.faults().add(sim::Fault{.code = sim::kAnyCode, .nth = 1, .count = 1000, .action = sim::FaultAction::FailWrite});
  struct Case {
    const char* name;
    std::function<ZUMEK_UNIT_RET_VAL(TZuMEK&)> send;
    ZUMEK_UNIT_RET_VAL expected;
  };
  const Case cases[] = {
      {"clock", [](TZuMEK& zumek) { return zumek.SendWriteCurrentRTC(); }, ZUMEK_UNIT_BUSY},
      {"store in flash", [](TZuMEK& zumek) { return zumek.SendWriteToGlobalFlash(); }, ZUMEK_UNIT_BUSY},
      {"SD address", [](TZuMEK& zumek) { return zumek.SendWriteSdcardAddress(512); }, ZUMEK_UNIT_BUSY},
      {"restart", [](TZuMEK& zumek) { return zumek.SendGoToBotloader(); }, ZUMEK_UNIT_BUSY},
      {"ADC (guarded)", [](TZuMEK& zumek) { return zumek.SendWriteADC(); }, ZUMEK_UNIT_BUSY},
      {"settings", [](TZuMEK& zumek) { return zumek.SendWriteParams(); }, ZUMEK_UNIT_BUSY},
      {"FRAM read", [](TZuMEK& zumek) { return zumek.SendReadFramBufStart(); }, ZUMEK_UNIT_ERROR},
      {"SD read", [](TZuMEK& zumek) { return zumek.SendReadSdcardBufStart(); }, ZUMEK_UNIT_ERROR},
      {"strings", [](TZuMEK& zumek) { return zumek.SendReadStringsStart(); }, ZUMEK_UNIT_BUSY},
      {"handshake", [](TZuMEK& zumek) { return zumek.SendHashScrambleReq(); }, ZUMEK_UNIT_BUSY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.send(*zumek_), c.expected);
    // Still ZUMEK_UNIT_OK: a failed send must not leave State marked as waiting for a reply.
    EXPECT_EQ(zumek_->State, ZUMEK_UNIT_OK);
  }
  // So a guarded builder still works once the link does.
  sim_.faults().clear();
  // This shows that the failed sends above did not leave the guarded builder blocked.
  EXPECT_EQ(zumek_->SendWriteADC(), ZUMEK_UNIT_RET_OK);
}

// A request whose reply never arrives leaves a reply outstanding. The guarded builders then refuse
// with ZUMEK_UNIT_BUSY and put nothing on the link, until some later reply comes in.
TEST_F(RequestsTest, GuardedBuildersWaitForTheOutstandingReply) {
  // Only the read clock reply (code 0x10) is dropped, so the later read of the throttle settings
  // gets its reply.
  sim_.faults().add(sim::Fault{.code = 0x10, .action = sim::FaultAction::Drop});
  ASSERT_EQ(zumek_->SendReadRTC(), ZUMEK_UNIT_RET_OK);
  run();  // the reply never comes
  sim_.clear_transcript();
  EXPECT_EQ(zumek_->SendWriteADC(), ZUMEK_UNIT_BUSY);
  EXPECT_EQ(zumek_->SendWriteFactorySettingsToFlash(), ZUMEK_UNIT_BUSY);
  // An empty transcript proves the refused builders sent nothing at all, not just that they
  // returned BUSY.
  EXPECT_EQ(sim_.transcript().size(), 0u);
  // Any later reply clears it.
  ASSERT_EQ(zumek_->SendReadPPM(), ZUMEK_UNIT_RET_OK);
  run();
  EXPECT_EQ(zumek_->SendWriteADC(), ZUMEK_UNIT_RET_OK);
}

// For a clock before 2000, the year word at offset 0 is sent as 0 rather than a wrapped-around
// value. The month word at offset 2 is still sent normally, here 2.
TEST_F(RequestsTest, ClockBeforeTheYear2000IsSentAsYearZero) {
  now_ = 30000.0;  // 1982-02-17
  ASSERT_EQ(zumek_->SendWriteCurrentRTC(), ZUMEK_UNIT_RET_OK);
  EXPECT_EQ(sim::get_u16(last_command().payload, 0), 0);
  EXPECT_EQ(sim::get_u16(last_command().payload, 2), 2);
}

}  // namespace
}  // namespace ZuMEK_requests_test
}  // namespace logger

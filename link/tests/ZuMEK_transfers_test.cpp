// Multi-packet transfers (FRAM, SD card, strings, battery tags) against the
// simulated logger, with and without injected faults.
#include <gtest/gtest.h>

#include "link/tests/sim_fixture.h"

namespace logger {
namespace ZuMEK_transfers_test {
namespace {

using sim::Fault;
using sim::FaultAction;

// Fixture for the transfer tests. It connects, then fills pattern_ with (i * 13 + 5) truncated to
// a byte, so i = 0 gives 5 and i = 20 gives 265 - 256 = 9. Since 13 is odd, the pattern repeats
// only every 256 bytes, so a packet stored at the wrong 32-byte offset shows up as a mismatch.
class TransfersTest : public test::SimFixture {
 protected:
  void SetUp() override {
    connect();
    for (std::size_t i = 0; i < pattern_.size(); ++i) pattern_[i] = static_cast<std::uint8_t>(i * 13 + 5);
  }
  // The same 512-byte size as the simulated RAM buffer and the host's FRAM and SD buffers, because
  // the tests assign it to both directly.
  std::array<std::uint8_t, 512> pattern_{};
};

// Reads copy the device RAM buffer into the host buffer in 16 requests. That is 512 / 16 = 32
// bytes each, matching the 32 in the start request's payload. The callback fires once, with the
// final reply.
TEST_F(TransfersTest, FramAndSdReadsFillTheirBuffersAndCallBackOnce) {
  struct Case {
    std::uint8_t code;
    std::function<ZUMEK_UNIT_RET_VAL()> start;
    TFRAMdataBuf& buf;
  };
  const Case cases[] = {{0x61, [&] { return zumek_->SendReadFramBufStart(); }, zumek_->FRAMdataBuf},
                        {0x91, [&] { return zumek_->SendReadSdcardBufStart(); }, zumek_->SDCARDdataBuf}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // The device side holds the pattern, and the host buffer must end up equal to it.
    sim_.state().ram = pattern_;
    watch(c.code);
    sim_.clear_transcript();
    ASSERT_EQ(c.start(), ZUMEK_UNIT_RET_OK);
    run();
    EXPECT_EQ(c.buf.Data, pattern_);
    EXPECT_EQ(sent(c.code), 16u);
    EXPECT_EQ(calls(c.code), 1);
    ASSERT_TRUE(last(c.code));
    // Byte 2 of a reply is its status, and 0 means the transfer finished.
    EXPECT_EQ((*last(c.code))[2], 0);  // the last reply, status done
  }
}

// Writes push the host buffer into the simulated RAM buffer. The single completion callback is
// made without a reply.
TEST_F(TransfersTest, FramAndSdWritesFillTheDeviceBufferAndCallBackWithNothing) {
  struct Case {
    std::uint8_t code;
    std::function<ZUMEK_UNIT_RET_VAL()> start;
    TFRAMdataBuf& buf;
  };
  const Case cases[] = {{0x60, [&] { return zumek_->SendWriteFramBufStart(); }, zumek_->FRAMdataBuf},
                        {0x90, [&] { return zumek_->SendWriteSdcardBufStart(); }, zumek_->SDCARDdataBuf}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // The device RAM is zeroed first, so the final comparison can only pass if the write filled
    // it.
    sim_.state().ram.fill(0);
    c.buf.Data = pattern_;
    watch(c.code);
    ASSERT_EQ(c.start(), ZUMEK_UNIT_RET_OK);
    run();
    EXPECT_EQ(sim_.state().ram, pattern_);
    EXPECT_EQ(calls(c.code), 1);
    EXPECT_FALSE(last(c.code));  // completion hands over no reply
  }
}

// Requests 4, 5 and 6 get replies with status 1. Each failed packet is sent again, so the run
// takes 16 + 3 = 19 requests, still delivers the whole pattern and calls back once.
TEST_F(TransfersTest, FailedPacketsAreResentAndTheTransferStillCompletes) {
  sim_.state().ram = pattern_;
  watch(0x61);
  sim_.faults().add(Fault{.code = 0x61, .nth = 4, .count = 3, .action = FaultAction::Status, .status = 1});
  ASSERT_EQ(zumek_->SendReadFramBufStart(), ZUMEK_UNIT_RET_OK);
  run();
  EXPECT_EQ(zumek_->FRAMdataBuf.Data, pattern_);
  EXPECT_EQ(sent(0x61), 19u);
  EXPECT_EQ(calls(0x61), 1);
}

// From the third request on, every reply carries status 4. Each transfer kind must stop after the
// resend limit on that step and hand the failed reply to its one callback.
TEST_F(TransfersTest, PacketsThatKeepFailingEndTheTransferWithTheFailedReply) {
  struct Case {
    std::uint8_t code;
    std::function<ZUMEK_UNIT_RET_VAL()> start;
  };
  const Case cases[] = {{0x61, [&] { return zumek_->SendReadFramBufStart(); }},
                        {0x91, [&] { return zumek_->SendReadSdcardBufStart(); }},
                        {0x60, [&] { return zumek_->SendWriteFramBufStart(); }},
                        {0x90, [&] { return zumek_->SendWriteSdcardBufStart(); }},
                        {0x31, [&] { return zumek_->SendWriteStringsStart(); }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    sim_.faults().clear();
    // nth 3 with count 1000 keeps failing step 2 for as long as it is retried.
    sim_.faults().add(Fault{.code = c.code, .nth = 3, .count = 1000, .action = FaultAction::Status, .status = 4});
    sim_.clear_transcript();
    watch(c.code);
    ASSERT_EQ(c.start(), ZUMEK_UNIT_RET_OK);
    run();
    // Steps 0 and 1 went through; step 2 was sent 1 + limit times.
    EXPECT_EQ(sent(c.code), 2u + 1u + kTransferResendLimit);
    EXPECT_EQ(calls(c.code), 1);
    ASSERT_TRUE(last(c.code));
    EXPECT_EQ((*last(c.code))[2], 4);  // never taken for a finished buffer
  }
}

// Duplicated, stale or delayed SD read replies must not be stored at the wrong offset. The buffer
// must still match the pattern, with exactly one callback.
TEST_F(TransfersTest, DuplicateStaleAndDelayedRepliesDoNotShiftData) {
  struct Case {
    const char* name;
    Fault fault;
  };
  const Case cases[] = {
      {"duplicate", Fault{.code = 0x91, .nth = 2, .count = 5, .action = FaultAction::Duplicate}},
      {"stale", Fault{.code = 0x91, .nth = 3, .count = 4, .action = FaultAction::Stale}},
      {"delayed", Fault{.code = 0x91, .nth = 5, .count = 1, .action = FaultAction::Delay,
                        .delay = std::chrono::milliseconds(300)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim_.faults().clear();
    sim_.faults().add(c.fault);
    sim_.state().ram = pattern_;
    // The host buffer is zeroed per case, so the data left by a previous case cannot make this one
    // pass.
    zumek_->SDCARDdataBuf.Data.fill(0);
    // Clearing the recorded callbacks makes calls(0x91) count only this case's transfer.
    calls_.clear();
    watch(0x91);
    ASSERT_EQ(zumek_->SendReadSdcardBufStart(), ZUMEK_UNIT_RET_OK);
    run();
    EXPECT_EQ(zumek_->SDCARDdataBuf.Data, pattern_);
    EXPECT_EQ(calls(0x91), 1);
  }
}

// Every transfer kind against every way a reply can go missing: each ends
// in exactly one callback, in success after resends or in the reported
// failure, never in silence and never twice.
struct TransferKind {
  // Used in the failure trace to tell the kinds apart.
  const char* name;
  // The command code that the test watches and injects faults on for this kind.
  std::uint8_t code;
  std::size_t steps;  // requests of a clean run
  std::size_t echo;   // reply byte that echoes the step's index
  std::function<void()> prepare;  // data on the sending side, nothing on the other
  std::function<ZUMEK_UNIT_RET_VAL()> start;
  std::function<bool()> arrived;  // the data reached the other side whole
};

// Runs the same failure cases over eight transfer kinds: the tag read and write, the string read
// and write, and the FRAM and SD buffer reads and writes. reset() gives each run a clean fault
// list, transcript and callback record.
class TransferEndsTest : public TransfersTest {
 protected:
  // The kinds capture pointers into the simulator state and the host object, so they are only
  // valid while this fixture instance lives.
  std::vector<TransferKind> kinds() {
    // Tag slot 3 (bus address 0xA4) and the host's image of it.
    sim::Tag* tag = &sim_.state().tags[2];
    auto* image = &zumek_->NuVEKeepromData.DataArray;
    // Compares the whole tag EEPROM with the start of the host image; the image is read as far as
    // the EEPROM is long.
    auto tag_equal = [tag, image] { return std::equal(tag->eeprom.begin(), tag->eeprom.end(), image->begin()); };
    // Two of the texts are long (45 and 60 characters), and one is an email-like address. A round
    // trip must keep each string whole, not just its beginning.
    const Texts texts = {u"Pilot Name", std::u16string(45, u'r'), u"pilot@example.org", u"+420 123",
                         std::u16string(60, u'M')};
    std::vector<TransferKind> out = {
        {"tag read", 0x20, 16, 1,
         [this, tag, image] {
           // The slot is marked present so the simulated tag answers. Otherwise the read would end
           // on its first step.
           tag->present = true;
           std::copy_n(pattern_.begin(), tag->eeprom.size(), tag->eeprom.begin());
           // The host image is zeroed so tag_equal can only succeed if the read filled it.
           image->fill(0);
         },
         [this] { return zumek_->ZuMEKreadEepromStart(0xA4); }, tag_equal},
        {"tag write", 0x21, 16, 1,
         [this, tag, image] {
           tag->present = true;
           tag->eeprom.fill(0);
           std::copy_n(pattern_.begin(), tag->eeprom.size(), image->begin());
         },
         [this] { return zumek_->ZuMEKwriteEepromStart(0xA4); }, tag_equal},
        {"string read", 0x30, 11, 0,
         [this, texts] {
           sim_.state().strings = texts;
           // The host strings start empty, and arrived() compares them with the device's texts
           // afterwards.
           set_host_strings({});
         },
         [this] { return zumek_->SendReadStringsStart(); }, [this, texts] { return host_strings() == texts; }},
        {"string write", 0x31, 10, 0,
         [this, texts] {
           sim_.state().strings = {};
           set_host_strings(texts);
         },
         [this] { return zumek_->SendWriteStringsStart(); }, [this, texts] { return sim_.state().strings == texts; }},
    };
    add_buffer_kinds(out, 0x61, 0x60, &zumek_->FRAMdataBuf);
    add_buffer_kinds(out, 0x91, 0x90, &zumek_->SDCARDdataBuf);
    return out;
  }

  // The FRAM or SD buffer's read and write, through the device's RAM buffer.
  void add_buffer_kinds(std::vector<TransferKind>& out, std::uint8_t read_code, std::uint8_t write_code,
                        TFRAMdataBuf* buf) {
    // ram and buf are raw pointers captured by value in the lambdas. They stay valid because they
    // point at members of the simulator and of the host object.
    auto* ram = &sim_.state().ram;
    // Any read code other than 0x61 is treated as the SD card pair.
    const bool fram = read_code == 0x61;
    out.push_back({fram ? "FRAM read" : "SD read", read_code, 16, 0,
                   [this, ram, buf] {
                     *ram = pattern_;
                     buf->Data.fill(0);
                   },
                   [this, fram] { return fram ? zumek_->SendReadFramBufStart() : zumek_->SendReadSdcardBufStart(); },
                   [this, buf] { return buf->Data == pattern_; }});
    out.push_back({fram ? "FRAM write" : "SD write", write_code, 16, 0,
                   [this, ram, buf] {
                     ram->fill(0);
                     buf->Data = pattern_;
                   },
                   [this, fram] { return fram ? zumek_->SendWriteFramBufStart() : zumek_->SendWriteSdcardBufStart(); },
                   [this, ram] { return *ram == pattern_; }});
  }

  using Texts = std::array<std::u16string, 5>;
  // The order here must match Texts and the simulator's string slots: pilot name, residence,
  // email, phone, then model name.
  Texts host_strings() {
    const auto& settings = zumek_->ZuMEKdataStruct;
    return {settings.Pilot.Name, settings.Pilot.Residence, settings.Pilot.eMail, settings.Pilot.Phone,
            settings.Model.Name};
  }
  void set_host_strings(const Texts& texts) {
    auto& settings = zumek_->ZuMEKdataStruct;
    settings.Pilot.Name = texts[0];
    settings.Pilot.Residence = texts[1];
    settings.Pilot.eMail = texts[2];
    settings.Pilot.Phone = texts[3];
    settings.Model.Name = texts[4];
  }

  // Faults, transcript and callback records are cleared before prepare() and watch(), so the
  // counts checked afterwards belong to this run only.
  void reset(const TransferKind& kind) {
    sim_.faults().clear();
    sim_.clear_transcript();
    calls_.clear();
    last_.clear();
    kind.prepare();
    watch(kind.code);
  }
};

TEST_F(TransferEndsTest, EveryStepEndsWhenItsReplyGoesMissing) {
  // The fault starts on the third request, which is step 2 because steps count from 0.
  constexpr int kFirstHit = 3;  // the third request: step 2
  constexpr std::size_t kStep = kFirstHit - 1;
  // Steps 0 and 1 plus the first attempt at step 2 and its resends. For example, with a limit of 3
  // this would be 2 + 1 + 3 = 6 requests.
  constexpr std::size_t kFailedAfter = kStep + 1 + kTransferResendLimit;
  struct Case {
    const char* name;
    FaultAction action;
    int count;
    bool succeeds;
    std::function<std::size_t(std::size_t steps)> requests;  // the logger receives
  };
  // One lost or unusable reply costs exactly one resend, so the logger receives one request more
  // than a clean run.
  const auto one_more = [](std::size_t steps) { return steps + 1; };
  // A request that failed to go out never reaches the logger. That is why the single FailWrite
  // case expects the clean count, and the lasting one expects only steps 0 and 1.
  const Case cases[] = {
      {"reply lost once", FaultAction::Drop, 1, true, one_more},
      {"reply without the echo once", FaultAction::NoEcho, 1, true, one_more},
      {"reply for the previous step once", FaultAction::Previous, 1, true, one_more},
      {"request lost on the way once", FaultAction::FailWrite, 1, true, [](std::size_t steps) { return steps; }},
      {"replies lost", FaultAction::Drop, 1000, false, [](std::size_t) { return kFailedAfter; }},
      {"replies without the echo", FaultAction::NoEcho, 1000, false, [](std::size_t) { return kFailedAfter; }},
      {"requests lost on the way", FaultAction::FailWrite, 1000, false, [](std::size_t) { return kStep; }},
      // One reply behind: every step from the hit on needs one resend.
      {"always the previous step's reply", FaultAction::Previous, 1000, true,
       [](std::size_t steps) { return steps + steps - kStep; }},
  };
  for (const TransferKind& kind : kinds()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind.name) + ", " + c.name);
      reset(kind);
      sim_.faults().add(Fault{.code = kind.code, .nth = kFirstHit, .count = c.count, .action = c.action});
      ASSERT_EQ(kind.start(), ZUMEK_UNIT_RET_OK);
      run_long();
      // Exactly one callback in every case, whether the transfer succeeded or failed.
      EXPECT_EQ(calls(kind.code), 1);
      EXPECT_EQ(sent(kind.code), c.requests(kind.steps));
      const auto& report = last(kind.code);
      if (c.succeeds) {
        EXPECT_TRUE(kind.arrived());
        // The last reply, or nothing for a tag, FRAM or SD write.
        EXPECT_EQ(report ? (*report)[2] : 0, 0);
      } else {
        ASSERT_TRUE(report);
        // When the retries run out, the callback gets a reply marked kStatusNoReply, and its echo
        // byte is set to the step that went unanswered.
        EXPECT_EQ((*report)[2], TZuMEK::kStatusNoReply);
        EXPECT_EQ((*report)[kind.echo], kStep) << "names the step that got no reply";
      }
    }
  }
}

// If the start request itself fails to go out, start() reports it. No callback may follow, since
// the caller already knows, and nothing reaches the logger.
TEST_F(TransferEndsTest, AStartThatWasNotSentCallsNothingBack) {
  for (const TransferKind& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    reset(kind);
    sim_.faults().add(Fault{.code = kind.code, .nth = 1, .action = FaultAction::FailWrite});
    EXPECT_NE(kind.start(), ZUMEK_UNIT_RET_OK);
    run_long();
    EXPECT_EQ(calls(kind.code), 0);
    EXPECT_EQ(sent(kind.code), 0u);
  }
}

// Two transfers run at once and both stall on a lost reply. Unplugging the logger must end both at
// once with kStatusNoReply naming their stalled step. They must not be resent after reconnecting.
TEST_F(TransferEndsTest, TransfersEndAtOnceWhenTheLoggerLeaves) {
  sim_.state().ram = pattern_;
  watch(0x61);
  watch(0x21);
  // The slot the tag write below addresses at 0xA0 must be present, so the write gets to step 4.
  sim_.state().tags[0].present = true;
  // Lost on the third FRAM request (step 2) and the fifth tag request (step 4): the steps the
  // expectations below check.
  sim_.faults().add(Fault{.code = 0x61, .nth = 3, .action = FaultAction::Drop});
  sim_.faults().add(Fault{.code = 0x21, .nth = 5, .action = FaultAction::Drop});
  ASSERT_EQ(zumek_->SendReadFramBufStart(), ZUMEK_UNIT_RET_OK);
  ASSERT_EQ(zumek_->ZuMEKwriteEepromStart(0xA0), ZUMEK_UNIT_RET_OK);
  run();  // both wait for a reply that was lost
  ASSERT_EQ(calls(0x61) + calls(0x21), 0);
  const std::uint64_t left_at = loop_.tick_ms();
  sim_.unplug();
  run();
  EXPECT_EQ(disconnected_, 1);
  // The elapsed time must be under kReplyTimeoutMs. This shows the callbacks came from the
  // disconnect, not from a reply time-out.
  EXPECT_LT(loop_.tick_ms() - left_at, kReplyTimeoutMs) << "not after a time-out";
  struct Expect {
    std::uint8_t code;
    std::size_t echo;
    std::uint8_t step;
  };
  for (const Expect& expect : {Expect{0x61, 0, 2}, Expect{0x21, 1, 4}}) {
    SCOPED_TRACE(expect.code);
    EXPECT_EQ(calls(expect.code), 1);
    ASSERT_TRUE(last(expect.code));
    EXPECT_EQ((*last(expect.code))[2], TZuMEK::kStatusNoReply);
    EXPECT_EQ((*last(expect.code))[expect.echo], expect.step);
  }
  // Back on the bus, nothing of the ended transfers goes out again.
  sim_.clear_transcript();
  sim_.plug_in();
  run_long();
  // The second connection, after the one made in SetUp.
  EXPECT_EQ(connected_, 2);
  EXPECT_EQ(sent(0x61) + sent(0x21), 0u);
  // Still 2: reconnecting adds no callbacks for the transfers already ended.
  EXPECT_EQ(calls(0x61) + calls(0x21), 2);
}

TEST_F(TransfersTest, FlightReadStepsAgainstTheSimulatedCard) {
  // The flight synchronisation's road: address, copy to RAM, status polls, read.
  sim::Sector sector{};
  // 255 - i, truncated to a byte, so i = 256 wraps to 255. The data descends and cannot be
  // confused with pattern_.
  for (std::size_t i = 0; i < sector.size(); ++i) sector[i] = static_cast<std::uint8_t>(255 - i);
  sim_.state().sd[sim::flight_sector(3)] = sector;
  // The card reports not ready on two status polls, so the ready bit 0x10 first appears on the
  // third poll.
  sim_.state().sd_polls_until_ready = 2;
  watch(0x94);
  watch(0x92);
  watch(0x93);
  watch(0x91);
  ASSERT_EQ(zumek_->SendWriteSdcardAddress(2 * 512), ZUMEK_UNIT_RET_OK);
  run();
  ASSERT_EQ(calls(0x94), 1);
  ASSERT_EQ(zumek_->SendCopySdcardToRamCmd(), ZUMEK_UNIT_RET_OK);
  run();
  ASSERT_EQ(calls(0x92), 1);
  int polls = 0;
  do {
    ASSERT_EQ(zumek_->SendSimpleCmdOnly(0x93), ZUMEK_UNIT_RET_OK);
    run();
    ++polls;
  } while (((*last(0x93))[0] & 0x10) == 0 && polls < 10);
  EXPECT_EQ(polls, 3);
  ASSERT_EQ(zumek_->SendReadSdcardBufStart(), ZUMEK_UNIT_RET_OK);
  run();
  EXPECT_EQ(calls(0x91), 1);
  EXPECT_EQ(zumek_->SDCARDdataBuf.Data, sector);
}

TEST_F(TransfersTest, StringsTravelInThirtyCharacterChunks) {
  auto& settings = zumek_->ZuMEKdataStruct;
  // 45 characters, so the pilot name does not fit in one 30-character chunk.
  const std::u16string name45 = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghi";
  std::u16string long70(70, u'x');
  // This marks character 60, the last one the round trip keeps, so its position is checked as well
  // as the length.
  long70[59] = u'y';
  settings.Pilot.Name = name45;
  // Non-ASCII UTF-16 characters must survive both directions unchanged.
  settings.Pilot.Residence = u"Praha \u010cesk\u00e1";
  // An empty string must come back empty, not padded or taken from a neighbouring field.
  settings.Pilot.eMail = u"";
  settings.Pilot.Phone = u"123";
  settings.Model.Name = long70;
  watch(0x31);
  ASSERT_EQ(zumek_->SendWriteStringsStart(), ZUMEK_UNIT_RET_OK);
  run();
  EXPECT_EQ(sent(0x31), 10u);
  EXPECT_EQ(calls(0x31), 1);
  ASSERT_TRUE(last(0x31));  // the reply to chunk 9
  EXPECT_EQ(sim_.state().strings[sim::PilotName], name45);
  EXPECT_EQ(sim_.state().strings[sim::ModelName], long70.substr(0, 60));  // 61..70 are lost

  // The host settings are cleared so every value checked below must have come from the read.
  settings = {};
  watch(0x30);
  ASSERT_EQ(zumek_->SendReadStringsStart(), ZUMEK_UNIT_RET_OK);
  run();
  EXPECT_EQ(sent(0x30), 11u);
  EXPECT_EQ(calls(0x30), 1);
  EXPECT_EQ(settings.Pilot.Name, name45);
  EXPECT_EQ(settings.Pilot.Residence, u"Praha \u010cesk\u00e1");
  EXPECT_EQ(settings.Pilot.eMail, u"");
  EXPECT_EQ(settings.Pilot.Phone, u"123");
  EXPECT_EQ(settings.Model.Name, long70.substr(0, 60));
}

TEST_F(TransfersTest, StaleStringChunksAreIgnored) {
  sim_.state().strings = {u"Pilot", u"Town", u"mail", u"phone", u"Model"};
  // Replies 2 to 4 are duplicated and reply 7 is stale. The read still takes 11 requests and
  // stores each string in its own field.
  sim_.faults().add(Fault{.code = 0x30, .nth = 2, .count = 3, .action = FaultAction::Duplicate});
  sim_.faults().add(Fault{.code = 0x30, .nth = 7, .count = 1, .action = FaultAction::Stale});
  watch(0x30);
  ASSERT_EQ(zumek_->SendReadStringsStart(), ZUMEK_UNIT_RET_OK);
  run();
  EXPECT_EQ(calls(0x30), 1);
  EXPECT_EQ(sent(0x30), 11u);
  EXPECT_EQ(zumek_->ZuMEKdataStruct.Model.Name, u"Model");
  EXPECT_EQ(zumek_->ZuMEKdataStruct.Pilot.Residence, u"Town");
}

TEST_F(TransfersTest, TagImageRoundTripsThroughASlot) {
  // tags[2] is addressed as 0xA4 in this test.
  sim_.state().tags[2].present = true;  // slot 3, bus address 0xA4
  auto& image = zumek_->NuVEKeepromData.DataArray;
  // i ^ 0x5C gives each of the 256 bytes a different value, so a misplaced chunk changes the
  // comparison.
  for (std::size_t i = 0; i < 256; ++i) image[i] = static_cast<std::uint8_t>(i ^ 0x5C);
  const auto written = image;
  watch(0x21);
  ASSERT_EQ(zumek_->ZuMEKwriteEepromStart(0xA4), ZUMEK_UNIT_RET_OK);
  run();
  EXPECT_EQ(calls(0x21), 1);
  // A tag write finishes with a callback that carries no reply.
  EXPECT_FALSE(last(0x21));
  EXPECT_TRUE(std::equal(written.begin(), written.begin() + 256, sim_.state().tags[2].eeprom.begin()));

  image.fill(0);
  watch(0x20);
  ASSERT_EQ(zumek_->ZuMEKreadEepromStart(0xA4), ZUMEK_UNIT_RET_OK);
  run();
  EXPECT_EQ(calls(0x20), 1);
  // 16 requests for 256 bytes, which is 16 bytes per chunk.
  EXPECT_EQ(sent(0x20), 16u);
  EXPECT_TRUE(std::equal(written.begin(), written.begin() + 256, image.begin()));
}

// Nothing in this test marks the tag at 0xA6 present. Its read fails on the first request, and
// that failed reply goes to the callback.
TEST_F(TransfersTest, TagReadOfAnEmptySlotStopsWithTheFailedReply) {
  watch(0x20);
  ASSERT_EQ(zumek_->ZuMEKreadEepromStart(0xA6), ZUMEK_UNIT_RET_OK);
  run();
  EXPECT_EQ(sent(0x20), 1u);
  EXPECT_EQ(calls(0x20), 1);
  ASSERT_TRUE(last(0x20));
  EXPECT_NE((*last(0x20))[2], 0);
}

TEST_F(TransfersTest, TagWriteRepeatsAFailedChunkAndEndsOnALastChunkFailure) {
  sim_.state().tags[0].present = true;
  auto& image = zumek_->NuVEKeepromData.DataArray;
  // Byte i of the image is i, for a simple known image to write.
  for (std::size_t i = 0; i < 256; ++i) image[i] = static_cast<std::uint8_t>(i);

  // Chunk 5 fails once: chunk 5 again, then 6; the image arrives whole.
  sim_.faults().add(Fault{.code = 0x21, .nth = 6, .action = FaultAction::Status});
  watch(0x21);
  sim_.clear_transcript();
  ASSERT_EQ(zumek_->ZuMEKwriteEepromStart(0xA0), ZUMEK_UNIT_RET_OK);
  run();
  std::vector<int> chunks;
  for (const auto& entry : sim_.transcript().entries()) {
    // Byte 1 of each tag write request holds the chunk index, which records the order the chunks
    // were sent in.
    if (entry.direction == sim::Direction::HostToDevice && entry.code == 0x21) chunks.push_back(entry.payload[1]);
  }
  const std::vector<int> expected = {0, 1, 2, 3, 4, 5, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  EXPECT_EQ(chunks, expected);
  EXPECT_EQ(calls(0x21), 1);
  EXPECT_FALSE(last(0x21));

  // The last chunk failing ends the write at once with the failed reply.
  sim_.faults().clear();
  // The 16th request carries chunk 15, the last. Its failure is not retried: the write ends after
  // 16 requests, and the failed reply goes to the callback.
  sim_.faults().add(Fault{.code = 0x21, .nth = 16, .action = FaultAction::Status});
  calls_.clear();
  sim_.clear_transcript();
  ASSERT_EQ(zumek_->ZuMEKwriteEepromStart(0xA0), ZUMEK_UNIT_RET_OK);
  run();
  EXPECT_EQ(sent(0x21), 16u);
  EXPECT_EQ(calls(0x21), 1);
  ASSERT_TRUE(last(0x21));
  EXPECT_NE((*last(0x21))[2], 0);

  // A chunk that keeps failing ends the write after the bounded repeats.
  sim_.faults().clear();
  // From chunk 2 on, every reply fails. Chunks 0 and 1 go once, and chunk 2 is sent 1 +
  // kTransferResendLimit times, which gives 3 + kTransferResendLimit.
  sim_.faults().add(Fault{.code = 0x21, .nth = 3, .count = 1000, .action = FaultAction::Status});
  calls_.clear();
  sim_.clear_transcript();
  ASSERT_EQ(zumek_->ZuMEKwriteEepromStart(0xA0), ZUMEK_UNIT_RET_OK);
  run();
  EXPECT_EQ(sent(0x21), 3u + kTransferResendLimit);
  EXPECT_EQ(calls(0x21), 1);
  ASSERT_TRUE(last(0x21));
  EXPECT_NE((*last(0x21))[2], 0);
}

TEST_F(TransfersTest, ShortRepliesAreReadAsPaddedNeverPastTheirEnd) {
  sim_.state().ram = pattern_;
  watch(0x61);
  // The second reply, packet 1 covering offsets 32 to 63, is cut to 7 bytes.
  sim_.faults().add(Fault{.code = 0x61, .nth = 2, .action = FaultAction::Truncate, .length = 7});
  ASSERT_EQ(zumek_->SendReadFramBufStart(), ZUMEK_UNIT_RET_OK);
  run();
  EXPECT_EQ(calls(0x61), 1);
  // Packet 1 arrived with two data bytes; the rest of it reads as zeros.
  EXPECT_EQ(zumek_->FRAMdataBuf.Data[32], pattern_[32]);
  EXPECT_EQ(zumek_->FRAMdataBuf.Data[33], pattern_[33]);
  // pattern_[40] is (40 * 13 + 5) mod 256 = 13, not zero. The 0 here therefore shows the missing
  // bytes were padded with zeros, not read past the reply.
  EXPECT_EQ(zumek_->FRAMdataBuf.Data[40], 0);
  // Packet 2 starts at offset 64 and is whole again, so one short reply does not shift later
  // packets.
  EXPECT_EQ(zumek_->FRAMdataBuf.Data[64], pattern_[64]);
}

}  // namespace
}  // namespace ZuMEK_transfers_test
}  // namespace logger

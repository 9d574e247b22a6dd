// Firmware writes and read-backs against the simulated logger's bootloader.
#include <gtest/gtest.h>

#include "link/KeSU_USB_FW_Upgrade.h"
#include "link/tests/sim_fixture.h"

namespace logger {
namespace KeSU_USB_FW_Upgrade_write_test {
namespace {

using sim::Fault;
using sim::FaultAction;

class FwWriteTest : public test::SimFixture {
 protected:
  // Starts the simulated logger in its bootloader, where wStatus reads 1, before the upgrade
  // object is installed as the unit's reply filter.
  void SetUp() override {
    sim_.state().mode = sim::Mode::Bootloader;
    connect();
    ASSERT_EQ(zumek_->KeSUrevisions.wStatus, 1u);
    fw_ = std::make_unique<TKesuFwUpgrade>(usb_, platform_, nullptr);
    zumek_->SetReplyFilter(fw_.get());
  }
  // Detaches the filter, so the unit no longer refers to the upgrade object that the fixture
  // destroys.
  void TearDown() override { zumek_->SetReplyFilter(nullptr); }

  void load(std::uint32_t words) {
    auto& image = fw_->ZuMEKfwUpgradeDatFile;
    // The words are distinct and position-dependent, so a misplaced or dropped word shows up.
    // CurPos 1 is the 1-based start of the write.
    for (std::uint32_t i = 0; i < words; ++i) image.Buffer[i] = i * 2654435761u + 12345;
    image.DWordLength = words;
    image.CurPos = 1;
  }
  bool flash_holds_image() {
    const auto& image = fw_->ZuMEKfwUpgradeDatFile;
    // Matches only when the simulated flash yields exactly the image's length and every word is
    // equal.
    const auto words = sim_.state().flash_words(image.DWordLength);
    return words.size() == image.DWordLength && std::equal(words.begin(), words.end(), image.Buffer.begin());
  }
  KESU_FW_UPGRADE_STATUS_VAL write(std::uint32_t words) {
    load(words);
    EXPECT_EQ(fw_->WriteFWstart(), KESU_FW_UPGRADE_RET_OK);
    run();
    return fw_->GetStatus();
  }

  std::unique_ptr<TKesuFwUpgrade> fw_;
};

TEST_F(FwWriteTest, ImagesLandByteExactInFlash) {
  struct Case {
    std::uint32_t words;
    std::size_t blocks;
  };
  // A block is 2048 bytes, or 512 words. So 1 word takes 1 block, 1000 and 1024 words take 2, 1025
  // take 3, and 131072 take 256.
  const Case cases[] = {{1, 1}, {1000, 2}, {1024, 2}, {1025, 3}, {131072, 256}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    // Resetting the flash to erased 0xFF bytes lets the last check find an untouched word just
    // past the image.
    sim_.state().flash.assign(sim_.state().flash.size(), 0xFF);
    sim_.clear_transcript();
    fw_->ClearStatus();
    EXPECT_EQ(write(c.words), KESU_FW_UPGRADE_STATUS_WRITE_FINISHED_OK);
    EXPECT_TRUE(flash_holds_image());
    // After a full write, CurPos points one word past the image.
    EXPECT_EQ(fw_->ZuMEKfwUpgradeDatFile.CurPos, c.words + 1);
    EXPECT_EQ(fw_->GetFWupgradeWriteProgress(), 100);
    // Each block: 35 pieces of 58 bytes and one of 18, then one program command.
    EXPECT_EQ(sent(0x80), 36 * c.blocks);
    EXPECT_EQ(sent(0x86), c.blocks);
    // Nothing past the image was programmed.
    EXPECT_EQ(sim_.state().flash_words(c.words + 1).back(), 0xFFFFFFFFu);
  }
}

TEST_F(FwWriteTest, LastBlockIsProgrammedWithItsOwnLength) {
  load(1000);
  ASSERT_EQ(fw_->WriteFWstart(), KESU_FW_UPGRADE_RET_OK);
  run();
  std::vector<std::pair<std::uint32_t, std::uint16_t>> programs;
  for (const auto& entry : sim_.transcript().entries()) {
    if (entry.direction == sim::Direction::HostToDevice && entry.code == 0x86) {
      // The address comes from payload bytes 0 to 3 and the length from bytes 4 and 5.
      programs.emplace_back(sim::get_u32(entry.payload, 0), sim::get_u16(entry.payload, 4));
      EXPECT_EQ(sim::get_u32(entry.payload, 8), FlashCommandGuardWord);
    }
  }
  // 1000 words are 4000 bytes: a full 2048-byte block at the base address, then 1952 bytes at base
  // + 2048.
  const std::vector<std::pair<std::uint32_t, std::uint16_t>> expected = {{0x08008000, 2048},
                                                                         {0x08008000 + 2048, 1952}};
  EXPECT_EQ(programs, expected);
}

TEST_F(FwWriteTest, BusyRepliesAndRefusedPiecesStillFinish) {
  // Each block first gets 4 in-progress replies. From the 10th piece reply on, two replies carry
  // status 1, which is fewer refusals than kFlashRetryLimit allows.
  sim_.state().flash_busy_replies = 4;
  sim_.faults().add(Fault{.code = 0x80, .nth = 10, .count = 2, .action = FaultAction::Status, .status = 1});
  // A piece partly accepted: the rest goes in the next piece.
  sim_.faults().add(Fault{.code = 0x80, .nth = 40, .action = FaultAction::Patch, .offset = 2, .bytes = {30}});
  EXPECT_EQ(write(3000), KESU_FW_UPGRADE_STATUS_WRITE_FINISHED_OK);
  EXPECT_TRUE(flash_holds_image());
}

TEST_F(FwWriteTest, FailuresEndInWriteError) {
  struct Case {
    const char* what;
    Fault fault;
  };
  // A count of 100 keeps a fault on well past kFlashRetryLimit. The short-block bytes 0x00, 0x04
  // read little-endian as 1024, which is half of the first block of a 2000-word image.
  const Case cases[] = {
      {"piece refused for good", Fault{.code = 0x80, .nth = 5, .count = 100, .action = FaultAction::Status}},
      // More bytes accepted than sent, or none with status done: never taken.
      {"accepts more than sent",
       Fault{.code = 0x80, .nth = 3, .count = 100, .action = FaultAction::Patch, .offset = 2, .bytes = {59}}},
      {"accepts nothing",
       Fault{.code = 0x80, .nth = 3, .count = 100, .action = FaultAction::Patch, .offset = 2, .bytes = {0}}},
      {"block refused", Fault{.code = 0x86, .nth = 1, .action = FaultAction::Status, .status = 5}},
      // A short count on a block that is not the last leaves words out.
      {"short block", Fault{.code = 0x86, .nth = 1, .action = FaultAction::Patch, .offset = 4, .bytes = {0x00, 0x04}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim_.faults().clear();
    sim_.faults().add(c.fault);
    // Clearing the status before each case keeps the previous case's error from carrying over.
    fw_->ClearStatus();
    EXPECT_EQ(write(2000), KESU_FW_UPGRADE_STATUS_WRITE_ERROR);
  }
}

TEST_F(FwWriteTest, StalledWritesFailAfterTheTimeLimit) {
  struct Case {
    const char* what;
    Fault fault;
  };
  // Without in-progress replies, a dropped reply means nothing more arrives.
  sim_.state().flash_busy_replies = 0;
  const Case cases[] = {
      {"piece reply lost", Fault{.code = 0x80, .nth = 7, .action = FaultAction::Drop}},
      {"block reply lost", Fault{.code = 0x86, .nth = 1, .action = FaultAction::Drop}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim_.faults().clear();
    sim_.faults().add(c.fault);
    fw_->ClearStatus();
    load(2000);
    ASSERT_EQ(fw_->WriteFWstart(), KESU_FW_UPGRADE_RET_OK);
    run();
    // The write is still under way after the exchange settles, because the lost reply is not
    // resent and only the stall time can end it.
    EXPECT_EQ(fw_->GetStatus(), KESU_FW_UPGRADE_STATUS_WRITE_UNDER_PROGRESS);
    // Running one second past kFlashStallTimeoutMs lets the stall be detected.
    loop_.run_for(std::chrono::milliseconds(kFlashStallTimeoutMs + 1000));
    EXPECT_EQ(fw_->GetStatus(), KESU_FW_UPGRADE_STATUS_WRITE_ERROR);
  }
}

TEST_F(FwWriteTest, ABlockThatStaysBusyEndsTheWrite) {
  // "Still programming" replies a tenth of a second apart keep a slow block
  // alive, but not for ever.
  sim_.set_reply_delay(std::chrono::milliseconds(100));
  // At 100 ms per busy reply, 300 replies fill kFlashProgramLimitMs.
  const std::uint64_t limit_replies = kFlashProgramLimitMs / 100;
  struct Case {
    std::uint64_t busy_replies;
    KESU_FW_UPGRADE_STATUS_VAL expected;
  };
  // 20 busy replies (2 s) finish normally. 300 + 50 + 100 = 450 replies outlast both the program
  // limit and the stall time after it, so that write fails.
  const Case cases[] = {{20, KESU_FW_UPGRADE_STATUS_WRITE_FINISHED_OK},
                        {limit_replies + kFlashStallTimeoutMs / 100 + 100, KESU_FW_UPGRADE_STATUS_WRITE_ERROR}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.busy_replies);
    sim_.state().flash_busy_replies = static_cast<int>(c.busy_replies);
    fw_->ClearStatus();
    load(500);
    ASSERT_EQ(fw_->WriteFWstart(), KESU_FW_UPGRADE_RET_OK);
    // Runs 10 s beyond the time the busy replies take, so either outcome has time to happen.
    loop_.run_for(std::chrono::milliseconds(100 * c.busy_replies + 10'000));
    EXPECT_EQ(fw_->GetStatus(), c.expected);
  }
}

TEST_F(FwWriteTest, RepliesThatComeLateOrTwiceAreIgnored) {
  // The first block's reply arrives twice and the second block's reply 20 ms late, yet neither is
  // taken as the answer to a later step.
  sim_.faults().add(Fault{.code = 0x86, .nth = 1, .action = FaultAction::Duplicate});
  sim_.faults().add(Fault{.code = 0x86, .nth = 2, .action = FaultAction::Delay,
                          .delay = std::chrono::milliseconds(20)});
  EXPECT_EQ(write(1500), KESU_FW_UPGRADE_STATUS_WRITE_FINISHED_OK);
  EXPECT_TRUE(flash_holds_image());
  // Replies while nothing is under way are consumed and change nothing.
  sim_.send_raw(std::vector<std::uint8_t>{0x80, 0x00, 0x00, 0x00, 58, 0});
  run();
  EXPECT_EQ(fw_->GetStatus(), KESU_FW_UPGRADE_STATUS_WRITE_FINISHED_OK);
}

TEST_F(FwWriteTest, ReadBackStopsAtTheApplicationSize) {
  std::vector<std::uint32_t> image(3000);
  for (std::uint32_t i = 0; i < image.size(); ++i) image[i] = 0xA0000000u + i;
  // The read-back stops at 10400 / 4 = 2600 words, even though the flash holds 3000.
  image[78] = 4 * 2600;  // the application's size in bytes
  sim_.state().set_flash_words(image);
  ASSERT_EQ(fw_->ReadFWstart(), KESU_FW_UPGRADE_RET_OK);
  run();
  EXPECT_EQ(fw_->GetStatus(), KESU_FW_UPGRADE_STATUS_READ_FINISHED_OK);
  const auto& back = fw_->ZuMEKfwUpgradeFlashFile;
  ASSERT_EQ(back.DWordLength, 2600u);
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 2600, back.Buffer.begin()));
  EXPECT_EQ(fw_->GetFlashAppFWsize(), 4u * 2600);

  // 196,612 bytes would be 49,153 words, which the read-back refuses, so it ends in a read error.
  image[78] = 196'612;  // larger than any application
  sim_.state().set_flash_words(image);
  fw_->ClearStatus();
  ASSERT_EQ(fw_->ReadFWstart(), KESU_FW_UPGRADE_RET_OK);
  run();
  EXPECT_EQ(fw_->GetStatus(), KESU_FW_UPGRADE_STATUS_READ_ERROR);
}

TEST_F(FwWriteTest, RestartIntoTheApplicationAndBack) {
  EXPECT_EQ(zumek_->SendGoToApplication(), ZUMEK_UNIT_RET_OK);
  run();
  EXPECT_EQ(connected_, 2);  // left, came back, connected again
  // wStatus reads 0 in the application and 1 again after the return to the bootloader.
  EXPECT_EQ(zumek_->KeSUrevisions.wStatus, 0u);
  EXPECT_EQ(zumek_->SendGoToBotloader(), ZUMEK_UNIT_RET_OK);
  run();
  EXPECT_EQ(connected_, 3);
  EXPECT_EQ(zumek_->KeSUrevisions.wStatus, 1u);
  // A write after the round trip still finishes normally.
  EXPECT_EQ(write(600), KESU_FW_UPGRADE_STATUS_WRITE_FINISHED_OK);
}

}  // namespace
}  // namespace KeSU_USB_FW_Upgrade_write_test
}  // namespace logger

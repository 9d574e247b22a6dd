// Replies land in their records and their slot's callback runs once; the
// reply filter sees every reply first.
#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

#include "link/tests/sim_fixture.h"

namespace logger {
namespace ZuMEK_dispatch_test {
namespace {

// SetUp connects first, so every dispatch test starts with a logger held and a confirmed,
// scrambled link.
class DispatchTest : public test::SimFixture {
 protected:
  void SetUp() override { connect(); }
};

TEST_F(DispatchTest, EveryReplyLandsInItsRecordAndCallsItsSlotOnce) {
  // These simulated register values are what each read case expects to find in the unit's matching
  // record.
  auto& device = sim_.state();
  device.rtc = {24, 7, 3, 21, 13, 45, 59, 0};
  device.adc = {100, 1200, 1190, 1100, 250, -12, 34};
  device.params = {11, 22, 33, 4, 45000.25, 44000.5, 55, 66, 77, 88};
  device.lm73 = {1, 2, 3, 4, 5, 6};
  device.ppm = {2000, 1000, 1500, 10, 2, 30, 40, 50, 60, 70};
  device.accel = {-100, 200, -300, 7, 400};
  device.tags[1].present = true;
  device.tags[7].present = true;

  struct Case {
    std::uint8_t code;
    std::function<ZUMEK_UNIT_RET_VAL()> send;
    std::function<void()> check;
  };
  auto& zumek = *zumek_;
  // The cases run in order and share one unit. The 0x41 write therefore sends back the settings
  // the 0x40 read stored (AddedTimeMin 88), and 0x71 the PPM values read by 0x70 (Calibration 70).
  // Reordering them would change what the write checks see.
  const Case cases[] = {
      {0x10, [&] { return zumek.SendReadRTC(); },
       [&] {
         EXPECT_EQ(zumek.ZuMEKtimeStruct.Year, 24);
         EXPECT_EQ(zumek.ZuMEKtimeStruct.Day, 21);
         EXPECT_EQ(zumek.ZuMEKtimeStruct.Seconds, 59);
       }},
      {0x14, [&] { return zumek.SendReadADC(); },
       [&] {
         EXPECT_EQ(zumek.ZuMEKadcStruct.Vin, 1200);
         EXPECT_EQ(zumek.ZuMEKadcStruct.TempInternal, 250);
         EXPECT_EQ(zumek.ZuMEKadcStruct.iKx, -12);
         EXPECT_EQ(zumek.ZuMEKadcStruct.iQ, 34);
       }},
      {0x22, [&] { return zumek.SendReadNUVEKenum(); },
       [&] {
         EXPECT_EQ(zumek.NuVEKs_enum_data[1], (TNuVEKslot{1, 1}));
         EXPECT_EQ(zumek.NuVEKs_enum_data[7], (TNuVEKslot{1, 1}));
         EXPECT_EQ(zumek.NuVEKs_enum_data[0], (TNuVEKslot{0, 0}));
       }},
      {0x40, [&] { return zumek.SendReadParams(); },
       [&] {
         const auto& settings = zumek.ZuMEKdataStruct;
         EXPECT_EQ(settings.Accel.NoMoveTreshold, 11);
         EXPECT_EQ(settings.Accel.Hard3Dtreshold, 33);
         EXPECT_EQ(settings.Model.uType, 4);
         EXPECT_EQ(settings.Model.Created, 45000.25);
         EXPECT_EQ(settings.Model.UsedSince, 44000.5);
         EXPECT_EQ(settings.Accel.DeadBand, 55);
         EXPECT_EQ(settings.Accel.Discharge, 66);
         EXPECT_EQ(settings.Model.AddedStarts, 77);
         EXPECT_EQ(settings.Model.AddedTimeMin, 88);
       }},
      {0x44, [&] { return zumek.SendReadLM73(); },
       [&] {
         EXPECT_EQ(zumek.ZuMEKlm73Struct.iTempMax, 5);
         EXPECT_EQ(zumek.ZuMEKlm73Struct.Error, 6);
       }},
      {0x70, [&] { return zumek.SendReadPPM(); },
       [&] {
         EXPECT_EQ(zumek.ZuMEKppmStruct.MaxTick, 2000);
         EXPECT_EQ(zumek.ZuMEKppmStruct.CurrentNorm, 50);
         EXPECT_EQ(zumek.ZuMEKppmStruct.RunningOverTreshold, 60);
         EXPECT_EQ(zumek.ZuMEKppmStruct.Calibration, 70);
       }},
      {0xA0, [&] { return zumek.SendReadACCEL(); },
       [&] {
         EXPECT_EQ(zumek.ZuMEKAccelStruct.X, -100);
         EXPECT_EQ(zumek.ZuMEKAccelStruct.Z, -300);
         EXPECT_EQ(zumek.ZuMEKAccelStruct.XYZavg, 400);
       }},
      {0xE0, [&] { return zumek.SendRevReq(); }, [&] { EXPECT_EQ(zumek.KeSUrevisions.u32ProductNb, 1001u); }},
      {0x11, [&] { return zumek.SendWriteCurrentRTC(); }, [&] { EXPECT_EQ(device.rtc.Year, 23); }},
      {0x15, [&] { return zumek.SendWriteADC(); }, [] {}},
      {0x23, [&] { return zumek.SendWriteClearNUVEKenum(); }, [] {}},
      {0x41, [&] { return zumek.SendWriteParams(); }, [&] { EXPECT_EQ(device.params.AddedTimeMin, 88); }},
      {0x45, [&] { return zumek.SendWriteLM73(); }, [] {}},
      {0x50, [&] { return zumek.SendRdFlashStatus(); }, [] {}},
      {0x51, [&] { return zumek.SendWriteToGlobalFlash(); }, [&] { EXPECT_EQ(device.flash_stores, 1); }},
      {0x62, [&] { return zumek.SendCopyFramToRamCmd(); }, [] {}},
      {0x71, [&] { return zumek.SendWritePPM(); }, [&] { EXPECT_EQ(device.ppm.Calibration, 70); }},
      {0x72, [&] { return zumek.SendWritePPMcalibration(1); }, [&] { EXPECT_TRUE(device.ppm_calibration); }},
      {0x92, [&] { return zumek.SendEraseAllSDcard(); }, [] {}},
      {0x93, [&] { return zumek.SendReadSDcardStatus(); }, [] {}},
      {0x94, [&] { return zumek.SendWriteSdcardAddress(1024); }, [&] { EXPECT_EQ(device.sd_address, 1024u); }},
      {0xE1, [&] { return zumek.SendEnableProductionMode(); }, [&] { EXPECT_TRUE(device.production_mode); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    watch(c.code);
    ASSERT_EQ(c.send(), ZUMEK_UNIT_RET_OK);
    run();
    // Each reply must reach its slot exactly once and return the unit to ZUMEK_UNIT_OK before the
    // next request can be sent.
    EXPECT_EQ(calls(c.code), 1);
    EXPECT_EQ(zumek.State, ZUMEK_UNIT_OK);
    c.check();
  }
}

TEST_F(DispatchTest, ModelTypeAboveAByteNamesNoType) {
  // 300 does not fit the byte the model type travels in, and the record receives 255.
  sim_.state().params.uType = 300;
  ASSERT_EQ(zumek_->SendReadParams(), ZUMEK_UNIT_RET_OK);
  run();
  EXPECT_EQ(zumek_->ZuMEKdataStruct.Model.uType, 255);
}

// Despite its name, this filter claims only 0x10 replies and passes every other code on. It
// records each code it sees, which shows it runs before dispatch.
class ConsumeEverything : public UsbReplyFilter {
 public:
  KESU_USB_RET_VAL UsbFWupgradeIsrHandler(PTUsbDataBuf, std::uint8_t& code) override {
    seen.push_back(code);
    return code == 0x10 ? KESU_USB_RET_VAL_MY_HANDLE : KESU_USB_RET_VAL_NOT_MY_HANDLE;
  }
  std::vector<std::uint8_t> seen;
};

TEST_F(DispatchTest, AReplyTheFilterConsumesLeavesStateAndSlotAlone) {
  ConsumeEverything filter;
  zumek_->SetReplyFilter(&filter);
  watch(0x10);
  watch(0x70);
  ASSERT_EQ(zumek_->SendReadRTC(), ZUMEK_UNIT_RET_OK);
  run();
  EXPECT_EQ(calls(0x10), 0);
  // A reply the filter claims never reaches dispatch, so the unit stays waiting in
  // ZUMEK_UNIT_RX_REQ and the 0x10 slot is not called.
  EXPECT_EQ(zumek_->State, ZUMEK_UNIT_RX_REQ);
  ASSERT_EQ(zumek_->SendReadPPM(), ZUMEK_UNIT_RET_OK);
  run();
  EXPECT_EQ(calls(0x70), 1);
  EXPECT_EQ(zumek_->State, ZUMEK_UNIT_OK);
  EXPECT_EQ(filter.seen, (std::vector<std::uint8_t>{0x10, 0x70}));
  // The filter is a local, so the unit must stop pointing at it before it goes out of scope.
  zumek_->SetReplyFilter(nullptr);
}

TEST_F(DispatchTest, ACallbackThatThrowsStillLeavesTheLinkReady) {
  zumek_->CallBack_0x70 = [](PTUsbDataBuf) { throw std::runtime_error("engine failure"); };
  ASSERT_EQ(zumek_->SendReadPPM(), ZUMEK_UNIT_RET_OK);
  // The exception escapes run(), yet the unit state was already set back to ZUMEK_UNIT_OK, so the
  // next request is accepted.
  EXPECT_THROW(run(), std::runtime_error);
  EXPECT_EQ(zumek_->State, ZUMEK_UNIT_OK);
  zumek_->CallBack_0x70 = nullptr;
  EXPECT_EQ(zumek_->SendWriteADC(), ZUMEK_UNIT_RET_OK);
  run();
}

TEST_F(DispatchTest, ClearingTagHistoryTouchesOnlyTheSecondBytes) {
  zumek_->NuVEKs_enum_dataLastState.fill({7, 9});
  zumek_->NuVEKs_clear_History();
  // Only the second byte of each slot is cleared; {7, 9} becomes {7, 0}.
  for (const auto& slot : zumek_->NuVEKs_enum_dataLastState) EXPECT_EQ(slot, (TNuVEKslot{7, 0}));
}

TEST(VersionToString, FixedThreeSignificantDigits) {
  struct Case {
    int v, n;
    const char* text;
  };
  const Case cases[] = {
      {105, 2, "1.05"}, {7, 0, "7"},       {7, -1, "7"},       {205, 2, "2.05"},   {1234, 2, "12.30"},
      {1235, 2, "12.40"}, {12345, 2, "123.00"}, {5, 2, "0.05"}, {0, 2, "0.00"},    {123, 1, "12.3"},
      {1, 3, "0.00"},    {5, 3, "0.01"},   {9999, 1, "1E+3"}, {123456, 2, "1.23E+03"}, {-105, 2, "-1.05"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.v) + "/" + std::to_string(c.n));
    EXPECT_EQ(TZuMEK::VersionToString(c.v, c.n), c.text);
  }
}

// The flight synchronisation's counter-record decoder, as the program has it.
class FramDecoder : public FramCounterDecoder {
 public:
  explicit FramDecoder(TZuMEK& zumek) : zumek_(zumek) {}
  // A counter record is five bytes at the 1-based position iAtPos. It is valid when its bytes sum
  // to zero modulo 256, and its value is the first four bytes read little-endian.
  bool DecodeSingleFRAMflightPositon(int& Nb, int iAtPos) override {
    // The - 1 turns the 1-based position into an index into the FRAM buffer.
    const auto* record = zumek_.FRAMdataBuf.Data.data() + iAtPos - 1;
    std::uint8_t sum = 0;
    for (int i = 0; i < 5; ++i) sum = static_cast<std::uint8_t>(sum + record[i]);
    if (sum != 0) return false;
    Nb = static_cast<int>(TZuMEK::GetDWordLE(record));
    return true;
  }

 private:
  TZuMEK& zumek_;
};

// Writes the value little-endian plus a fifth check byte that makes the five bytes sum to zero. A
// record marked invalid gets a check byte one higher. For example, 100 gives 100, 0, 0, 0 and
// check byte 156, and 100 + 156 = 256, which is 0 modulo 256.
void put_counter(std::array<std::uint8_t, 512>& fram, std::size_t offset, std::uint32_t value, bool valid = true) {
  std::uint8_t sum = 0;
  for (int i = 0; i < 4; ++i) {
    fram[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    sum = static_cast<std::uint8_t>(sum + fram[offset + i]);
  }
  fram[offset + 4] = static_cast<std::uint8_t>(-sum + (valid ? 0 : 1));
}

TEST_F(DispatchTest, TotalRunningTimeTakesTheLastValidCounter) {
  FramDecoder decoder(*zumek_);
  zumek_->SetFramCounterDecoder(&decoder);
  auto& fram = zumek_->FRAMdataBuf.Data;
  int total = -1;

  fram.fill(0x55);
  // With both half markers at 0x55, no half is decoded: the call returns false and sets the total
  // to 0.
  EXPECT_FALSE(zumek_->DecodeFramTotalRunningTime(total));
  EXPECT_EQ(total, 0);

  fram.fill(0);
  fram[255] = 0xAA;
  fram[511] = 0x55;  // second half not in use
  // In the first half, 100 and 200 are valid and 300 has a broken check byte, so 200 is the last
  // valid counter before it.
  put_counter(fram, 224, 100);
  put_counter(fram, 229, 200);
  put_counter(fram, 234, 300, false);
  put_counter(fram, 480, 999);
  put_counter(fram, 485, 1, false);
  put_counter(fram, 490, 2, false);  // an all-zero record would count as valid
  EXPECT_TRUE(zumek_->DecodeFramTotalRunningTime(total));
  EXPECT_EQ(total, 200);

  fram[255] = 0x55;  // first half skipped entirely
  fram[511] = 0x00;
  // With the first half's marker at 0x55 and the second's no longer 0x55, the total comes from the
  // second half, where 999 is the valid counter.
  EXPECT_TRUE(zumek_->DecodeFramTotalRunningTime(total));
  EXPECT_EQ(total, 999);
  // The decoder is a local, so the unit must stop pointing at it before the test returns.
  zumek_->SetFramCounterDecoder(nullptr);
}

TEST_F(DispatchTest, SettingsRoundTripThroughAnIniFile) {
  const auto path = (std::filesystem::temp_directory_path() / "zumek_settings_test.ini").string();
  auto& settings = zumek_->ZuMEKdataStruct;
  settings.Pilot = {u"Jan Nov\u00e1k", u"Brno", u"jan@example.org", u"+420 123"};
  settings.Model.Name = u"Extra 300";
  settings.Model.uType = 2;
  settings.Model.Created = std::nan("");  // no identity yet: the current time is written
  settings.Accel.NoMoveTreshold = 120;
  ASSERT_TRUE(zumek_->WriteZuMEKsettingsIntoINItoHDD(path));
  // Clearing the record means every value checked below has to come back from the file.
  settings = {};
  ASSERT_TRUE(zumek_->ReadZuMEKsettingsFromINIonHDD(path));
  EXPECT_EQ(settings.Pilot.Name, u"Jan Nov\u00e1k");
  EXPECT_EQ(settings.Model.Name, u"Extra 300");
  EXPECT_EQ(settings.Model.uType, 2);
  EXPECT_DOUBLE_EQ(settings.Model.Created, now_);
  EXPECT_EQ(settings.Accel.NoMoveTreshold, 120);
  EXPECT_EQ(settings.Accel.Hard3Dtreshold, 0);  // written as it was
  std::filesystem::remove(path);
  // With the file gone, reading reports failure instead of succeeding.
  EXPECT_FALSE(zumek_->ReadZuMEKsettingsFromINIonHDD(path));
}

}  // namespace
}  // namespace ZuMEK_dispatch_test
}  // namespace logger

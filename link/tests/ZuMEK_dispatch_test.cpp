// Replies land in their records and their slot's callback runs once; the
// reply filter sees every reply first.
#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

#include "link/tests/sim_fixture.h"

namespace logger {
namespace {

class DispatchTest : public test::SimFixture {
 protected:
  void SetUp() override { connect(); }
};

TEST_F(DispatchTest, EveryReplyLandsInItsRecordAndCallsItsSlotOnce) {
  auto& d = sim_.state();
  d.rtc = {24, 7, 3, 21, 13, 45, 59, 0};
  d.adc = {100, 1200, 1190, 1100, 250, -12, 34};
  d.params = {11, 22, 33, 4, 45000.25, 44000.5, 55, 66, 77, 88};
  d.lm73 = {1, 2, 3, 4, 5, 6};
  d.ppm = {2000, 1000, 1500, 10, 2, 30, 40, 50, 60, 70};
  d.accel = {-100, 200, -300, 7, 400};
  d.tags[1].present = true;
  d.tags[7].present = true;

  struct Case {
    std::uint8_t code;
    std::function<ZUMEK_UNIT_RET_VAL()> send;
    std::function<void()> check;
  };
  auto& z = *zumek_;
  const Case cases[] = {
      {0x10, [&] { return z.SendReadRTC(); },
       [&] {
         EXPECT_EQ(z.ZuMEKtimeStruct.Year, 24);
         EXPECT_EQ(z.ZuMEKtimeStruct.Day, 21);
         EXPECT_EQ(z.ZuMEKtimeStruct.Seconds, 59);
       }},
      {0x14, [&] { return z.SendReadADC(); },
       [&] {
         EXPECT_EQ(z.ZuMEKadcStruct.Vin, 1200);
         EXPECT_EQ(z.ZuMEKadcStruct.TempInternal, 250);
         EXPECT_EQ(z.ZuMEKadcStruct.iKx, -12);
         EXPECT_EQ(z.ZuMEKadcStruct.iQ, 34);
       }},
      {0x22, [&] { return z.SendReadNUVEKenum(); },
       [&] {
         EXPECT_EQ(z.NuVEKs_enum_data[1], (TNuVEKslot{1, 1}));
         EXPECT_EQ(z.NuVEKs_enum_data[7], (TNuVEKslot{1, 1}));
         EXPECT_EQ(z.NuVEKs_enum_data[0], (TNuVEKslot{0, 0}));
       }},
      {0x40, [&] { return z.SendReadParams(); },
       [&] {
         const auto& s = z.ZuMEKdataStruct;
         EXPECT_EQ(s.Accel.NoMoveTreshold, 11);
         EXPECT_EQ(s.Accel.Hard3Dtreshold, 33);
         EXPECT_EQ(s.Model.uType, 4);
         EXPECT_EQ(s.Model.Created, 45000.25);
         EXPECT_EQ(s.Model.UsedSince, 44000.5);
         EXPECT_EQ(s.Accel.DeadBand, 55);
         EXPECT_EQ(s.Accel.Discharge, 66);
         EXPECT_EQ(s.Model.AddedStarts, 77);
         EXPECT_EQ(s.Model.AddedTimeMin, 88);
       }},
      {0x44, [&] { return z.SendReadLM73(); },
       [&] {
         EXPECT_EQ(z.ZuMEKlm73Struct.iTempMax, 5);
         EXPECT_EQ(z.ZuMEKlm73Struct.Error, 6);
       }},
      {0x70, [&] { return z.SendReadPPM(); },
       [&] {
         EXPECT_EQ(z.ZuMEKppmStruct.MaxTick, 2000);
         EXPECT_EQ(z.ZuMEKppmStruct.CurrentNorm, 50);
         EXPECT_EQ(z.ZuMEKppmStruct.RunningOverTreshold, 60);
         EXPECT_EQ(z.ZuMEKppmStruct.Calibration, 70);
       }},
      {0xA0, [&] { return z.SendReadACCEL(); },
       [&] {
         EXPECT_EQ(z.ZuMEKAccelStruct.X, -100);
         EXPECT_EQ(z.ZuMEKAccelStruct.Z, -300);
         EXPECT_EQ(z.ZuMEKAccelStruct.XYZavg, 400);
       }},
      {0xE0, [&] { return z.SendRevReq(); }, [&] { EXPECT_EQ(z.KeSUrevisions.u32ProductNb, 1001u); }},
      {0x11, [&] { return z.SendWriteCurrentRTC(); }, [&] { EXPECT_EQ(d.rtc.Year, 23); }},
      {0x15, [&] { return z.SendWriteADC(); }, [] {}},
      {0x23, [&] { return z.SendWriteClearNUVEKenum(); }, [] {}},
      {0x41, [&] { return z.SendWriteParams(); }, [&] { EXPECT_EQ(d.params.AddedTimeMin, 88); }},
      {0x45, [&] { return z.SendWriteLM73(); }, [] {}},
      {0x50, [&] { return z.SendRdFlashStatus(); }, [] {}},
      {0x51, [&] { return z.SendWriteToGlobalFlash(); }, [&] { EXPECT_EQ(d.flash_stores, 1); }},
      {0x62, [&] { return z.SendCopyFramToRamCmd(); }, [] {}},
      {0x71, [&] { return z.SendWritePPM(); }, [&] { EXPECT_EQ(d.ppm.Calibration, 70); }},
      {0x72, [&] { return z.SendWritePPMcalibration(1); }, [&] { EXPECT_TRUE(d.ppm_calibration); }},
      {0x92, [&] { return z.SendEraseAllSDcard(); }, [] {}},
      {0x93, [&] { return z.SendReadSDcardStatus(); }, [] {}},
      {0x94, [&] { return z.SendWriteSdcardAddress(1024); }, [&] { EXPECT_EQ(d.sd_address, 1024u); }},
      {0xE1, [&] { return z.SendEnableProductionMode(); }, [&] { EXPECT_TRUE(d.production_mode); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    watch(c.code);
    ASSERT_EQ(c.send(), ZUMEK_UNIT_RET_OK);
    run();
    EXPECT_EQ(calls(c.code), 1);
    EXPECT_EQ(z.State, ZUMEK_UNIT_OK);
    c.check();
  }
}

TEST_F(DispatchTest, ModelTypeAboveAByteNamesNoType) {
  sim_.state().params.uType = 300;
  ASSERT_EQ(zumek_->SendReadParams(), ZUMEK_UNIT_RET_OK);
  run();
  EXPECT_EQ(zumek_->ZuMEKdataStruct.Model.uType, 255);
}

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
  EXPECT_EQ(zumek_->State, ZUMEK_UNIT_RX_REQ);
  ASSERT_EQ(zumek_->SendReadPPM(), ZUMEK_UNIT_RET_OK);
  run();
  EXPECT_EQ(calls(0x70), 1);
  EXPECT_EQ(zumek_->State, ZUMEK_UNIT_OK);
  EXPECT_EQ(filter.seen, (std::vector<std::uint8_t>{0x10, 0x70}));
  zumek_->SetReplyFilter(nullptr);
}

TEST_F(DispatchTest, ACallbackThatThrowsStillLeavesTheLinkReady) {
  zumek_->CallBack_0x70 = [](PTUsbDataBuf) { throw std::runtime_error("engine failure"); };
  ASSERT_EQ(zumek_->SendReadPPM(), ZUMEK_UNIT_RET_OK);
  EXPECT_THROW(run(), std::runtime_error);
  EXPECT_EQ(zumek_->State, ZUMEK_UNIT_OK);
  zumek_->CallBack_0x70 = nullptr;
  EXPECT_EQ(zumek_->SendWriteADC(), ZUMEK_UNIT_RET_OK);
  run();
}

TEST_F(DispatchTest, ClearingTagHistoryTouchesOnlyTheSecondBytes) {
  zumek_->NuVEKs_enum_dataLastState.fill({7, 9});
  zumek_->NuVEKs_clear_History();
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
  explicit FramDecoder(TZuMEK& z) : z_(z) {}
  bool DecodeSingleFRAMflightPositon(int& Nb, int iAtPos) override {
    const auto* p = z_.FRAMdataBuf.Data.data() + iAtPos - 1;
    std::uint8_t sum = 0;
    for (int i = 0; i < 5; ++i) sum = static_cast<std::uint8_t>(sum + p[i]);
    if (sum != 0) return false;
    Nb = static_cast<int>(TZuMEK::GetDWordLE(p));
    return true;
  }

 private:
  TZuMEK& z_;
};

void put_counter(std::array<std::uint8_t, 512>& fram, std::size_t off, std::uint32_t v, bool valid = true) {
  std::uint8_t sum = 0;
  for (int i = 0; i < 4; ++i) {
    fram[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
    sum = static_cast<std::uint8_t>(sum + fram[off + i]);
  }
  fram[off + 4] = static_cast<std::uint8_t>(-sum + (valid ? 0 : 1));
}

TEST_F(DispatchTest, TotalRunningTimeTakesTheLastValidCounter) {
  FramDecoder decoder(*zumek_);
  zumek_->SetFramCounterDecoder(&decoder);
  auto& fram = zumek_->FRAMdataBuf.Data;
  int t = -1;

  fram.fill(0x55);
  EXPECT_FALSE(zumek_->DecodeFramTotalRunningTime(t));
  EXPECT_EQ(t, 0);

  fram.fill(0);
  fram[255] = 0xAA;
  fram[511] = 0x55;  // second half not in use
  put_counter(fram, 224, 100);
  put_counter(fram, 229, 200);
  put_counter(fram, 234, 300, false);
  put_counter(fram, 480, 999);
  put_counter(fram, 485, 1, false);
  put_counter(fram, 490, 2, false);  // an all-zero record would count as valid
  EXPECT_TRUE(zumek_->DecodeFramTotalRunningTime(t));
  EXPECT_EQ(t, 200);

  fram[255] = 0x55;  // first half skipped entirely
  fram[511] = 0x00;
  EXPECT_TRUE(zumek_->DecodeFramTotalRunningTime(t));
  EXPECT_EQ(t, 999);
  zumek_->SetFramCounterDecoder(nullptr);
}

TEST_F(DispatchTest, SettingsRoundTripThroughAnIniFile) {
  const auto path = (std::filesystem::temp_directory_path() / "zumek_settings_test.ini").string();
  auto& s = zumek_->ZuMEKdataStruct;
  s.Pilot = {u"Jan Nov\u00e1k", u"Brno", u"jan@example.org", u"+420 123"};
  s.Model.Name = u"Extra 300";
  s.Model.uType = 2;
  s.Model.Created = std::nan("");  // no identity yet: the current time is written
  s.Accel.NoMoveTreshold = 120;
  ASSERT_TRUE(zumek_->WriteZuMEKsettingsIntoINItoHDD(path));
  s = {};
  ASSERT_TRUE(zumek_->ReadZuMEKsettingsFromINIonHDD(path));
  EXPECT_EQ(s.Pilot.Name, u"Jan Nov\u00e1k");
  EXPECT_EQ(s.Model.Name, u"Extra 300");
  EXPECT_EQ(s.Model.uType, 2);
  EXPECT_DOUBLE_EQ(s.Model.Created, now_);
  EXPECT_EQ(s.Accel.NoMoveTreshold, 120);
  EXPECT_EQ(s.Accel.Hard3Dtreshold, 0);  // written as it was
  std::filesystem::remove(path);
  EXPECT_FALSE(zumek_->ReadZuMEKsettingsFromINIonHDD(path));
}

}  // namespace
}  // namespace logger

// The battery-tag image codec: checks, votes and round trips.
#include <gtest/gtest.h>

#include "link/ZuMEK_unit.h"
#include "link/tests/link_test_util.h"

namespace logger {
namespace {

class NuvekCodecTest : public ::testing::Test {
 protected:
  NuvekCodecTest()
      : platform_({17, 200, 3, 99, 254, 0, 128, 64}),
        usb_(platform_),
        zumek_(usb_, controller_, platform_) {}

  // A valid view: layout 10, equal timestamps and counters, short texts.
  TKesuNuVEKstruct valid_view() {
    TKesuNuVEKstruct v;
    v.IDcreatedDateTime1 = v.IDcreatedDateTime2 = 45000.75;
    v.CycleCount1 = v.CycleCount2 = v.CycleCount3 = 321;
    v.HWversion = 10;
    v.BATtype = 2;
    v.BATcapacity = 5000;
    v.CellsInSeries = 6;
    v.CellsParallel = 2;
    v.ChargeCurrent = 5000;
    v.DischargeCurrent = 60000;
    v.Flags = 0xA5;
    v.Charged = 1234;
    v.Discharged = 2345;
    v.ChargedMax = 3456;
    v.DischargedMax = 4567;
    v.BATname = u"Pack \u010d.1";
    v.BATowner = u"Jan Nov\u00e1k";
    v.UsedSinceDateTime = 44000.5;
    return v;
  }
  // Encodes `v` into the raw image (as a tag holds it).
  void encode(const TKesuNuVEKstruct& v) {
    zumek_.NuVEKdataContentDecoded = v;
    zumek_.EncodeNuvekData();
  }
  TKesuNuVEKstruct decode() {
    zumek_.DecodeNuvekData();
    return zumek_.NuVEKdataContentDecoded;
  }
  std::uint8_t& raw(std::size_t offset) { return zumek_.NuVEKeepromData.DataArray[offset]; }

  test::ScriptedPlatform platform_;
  test::FakeController controller_;
  TKesuUSBdriver usb_;
  TZuMEK zumek_;
};

void expect_same_view(const TKesuNuVEKstruct& a, const TKesuNuVEKstruct& b) {
  EXPECT_EQ(a.IDcreatedDateTime1, b.IDcreatedDateTime1);
  EXPECT_EQ(a.IDcreatedDateTime2, b.IDcreatedDateTime2);
  EXPECT_EQ(a.CycleCount1, b.CycleCount1);
  EXPECT_EQ(a.CycleCount2, b.CycleCount2);
  EXPECT_EQ(a.CycleCount3, b.CycleCount3);
  EXPECT_EQ(a.HWversion, b.HWversion);
  EXPECT_EQ(a.BATtype, b.BATtype);
  EXPECT_EQ(a.BATcapacity, b.BATcapacity);
  EXPECT_EQ(a.CellsInSeries, b.CellsInSeries);
  EXPECT_EQ(a.CellsParallel, b.CellsParallel);
  EXPECT_EQ(a.ChargeCurrent, b.ChargeCurrent);
  EXPECT_EQ(a.DischargeCurrent, b.DischargeCurrent);
  EXPECT_EQ(a.Flags, b.Flags);
  EXPECT_EQ(a.Charged, b.Charged);
  EXPECT_EQ(a.Discharged, b.Discharged);
  EXPECT_EQ(a.ChargedMax, b.ChargedMax);
  EXPECT_EQ(a.DischargedMax, b.DischargedMax);
  EXPECT_EQ(a.BATname, b.BATname);
  EXPECT_EQ(a.BATowner, b.BATowner);
  EXPECT_EQ(a.UsedSinceDateTime, b.UsedSinceDateTime);
}

TEST_F(NuvekCodecTest, ValidViewsRoundTripWithEveryFlagSet) {
  const auto base = valid_view();
  std::vector<TKesuNuVEKstruct> views(4, base);
  views[1].BATname = std::u16string(30, u'\uFFFF');  // extreme characters and sums
  views[1].BATowner = u"";
  views[2].Charged = views[2].Discharged = views[2].ChargedMax = views[2].DischargedMax = 0xFFFF;
  views[2].Flags = 0;
  views[3].CycleCount1 = views[3].CycleCount2 = views[3].CycleCount3 = 0;
  views[3].IDcreatedDateTime1 = views[3].IDcreatedDateTime2 = -1.25;
  for (std::size_t i = 0; i < views.size(); ++i) {
    SCOPED_TRACE(i);
    encode(views[i]);
    const auto d = decode();
    expect_same_view(d, views[i]);
    EXPECT_TRUE(d.StaticDataValid && d.StaticDataBuckupValid && d.StringsDataValid && d.BatID1Valid &&
                d.BatID2Valid && d.Cycles1Valid && d.Cycles2Valid && d.Cycles3Valid);
  }
}

TEST_F(NuvekCodecTest, EachCheckFailsOnItsOwn) {
  struct Case {
    const char* what;
    std::size_t offset;  // raw image byte to change
    std::function<void(const TKesuNuVEKstruct&)> check;
  };
  const auto v = valid_view();
  const Case cases[] = {
      {"primary static sum", 27,
       [&](const TKesuNuVEKstruct& d) {
         EXPECT_FALSE(d.StaticDataValid);
         EXPECT_TRUE(d.StaticDataBuckupValid);
         EXPECT_EQ(d.BATcapacity, v.BATcapacity);  // taken from the backup
         EXPECT_EQ(d.Charged, v.Charged);
       }},
      {"backup static sum", 59,
       [&](const TKesuNuVEKstruct& d) {
         EXPECT_TRUE(d.StaticDataValid);
         EXPECT_FALSE(d.StaticDataBuckupValid);
         EXPECT_EQ(d.BATcapacity, v.BATcapacity);
       }},
      {"name", 121,
       [&](const TKesuNuVEKstruct& d) {
         EXPECT_FALSE(d.StringsDataValid);
         EXPECT_EQ(d.BATname, u"");
         EXPECT_EQ(d.BATowner, v.BATowner);
       }},
      {"owner sum", 186,
       [&](const TKesuNuVEKstruct& d) {
         EXPECT_FALSE(d.StringsDataValid);
         EXPECT_EQ(d.BATname, v.BATname);  // a valid name is shown beside a broken owner
         EXPECT_EQ(d.BATowner, u"");
       }},
      {"counter 1", 210,
       [&](const TKesuNuVEKstruct& d) {
         EXPECT_FALSE(d.Cycles1Valid);
         EXPECT_EQ(d.CycleCount1, 0);
         EXPECT_TRUE(d.Cycles2Valid && d.Cycles3Valid);
       }},
      {"timestamp 2", 232,
       [&](const TKesuNuVEKstruct& d) {
         EXPECT_FALSE(d.BatID2Valid);
         EXPECT_EQ(d.IDcreatedDateTime2, platform_.now);
         EXPECT_TRUE(d.BatID1Valid);
       }},
      {"timestamp 1", 248,
       [&](const TKesuNuVEKstruct& d) {
         EXPECT_FALSE(d.BatID1Valid);
         EXPECT_EQ(d.IDcreatedDateTime1, platform_.now);
         EXPECT_TRUE(d.BatID2Valid);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    encode(v);
    // Offsets below 208 are scrambled: a stored byte changed by one changes
    // its own plain byte and the one 3 positions later, so each offset is
    // chosen where that second change stays inside the same check or a filler.
    raw(c.offset) = static_cast<std::uint8_t>(raw(c.offset) + 1);
    c.check(decode());
  }
}

TEST_F(NuvekCodecTest, BrokenStaticBlocksDoNotInheritThePreviousTag) {
  auto v = valid_view();
  encode(v);
  decode();  // a good tag was shown: its counters are in the view
  v.HWversion = 11;  // a layout this program does not know, in both blocks
  encode(v);
  const auto d = decode();
  EXPECT_FALSE(d.StaticDataValid);
  EXPECT_FALSE(d.StaticDataBuckupValid);
  EXPECT_EQ(d.BATcapacity, 0);
  EXPECT_EQ(d.HWversion, 0);
  // The charge counters are reset too, so saving this tag cannot write the
  // previous tag's counters into it.
  EXPECT_EQ(d.Charged, 0);
  EXPECT_EQ(d.Discharged, 0);
  EXPECT_EQ(d.ChargedMax, 0);
  EXPECT_EQ(d.DischargedMax, 0);
  EXPECT_EQ(d.UsedSinceDateTime, platform_.now);
}

TEST_F(NuvekCodecTest, DifferingValidTimestampsClearTheSecond) {
  auto v = valid_view();
  v.IDcreatedDateTime2 = v.IDcreatedDateTime1 + 1;
  encode(v);
  const auto d = decode();
  EXPECT_TRUE(d.BatID1Valid);
  EXPECT_FALSE(d.BatID2Valid);
}

TEST_F(NuvekCodecTest, CounterVotes) {
  struct Case {
    std::uint16_t c1, c2, c3;
    bool v1, v2, v3;   // flags after decoding
    int result;
    bool agreed;
  };
  const Case cases[] = {
      {8, 8, 8, true, true, true, 8, true},
      {7, 8, 8, true, false, true, 8, true},    // 7 != 8 clears counter 2; vote over 7 and 8
      {5, 9, 9, true, false, true, 9, false},   // vote over 5 and 9
      {8, 8, 7, true, true, false, 8, true},    // counter 3 differs
      {9, 10, 10, true, false, true, 10, true}, // one behind the highest still agrees
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.c1) + "," + std::to_string(c.c2) + "," + std::to_string(c.c3));
    auto v = valid_view();
    v.CycleCount1 = c.c1;
    v.CycleCount2 = c.c2;
    v.CycleCount3 = c.c3;
    encode(v);
    const auto d = decode();
    EXPECT_EQ(d.Cycles1Valid, c.v1);
    EXPECT_EQ(d.Cycles2Valid, c.v2);
    EXPECT_EQ(d.Cycles3Valid, c.v3);
    int count = -1;
    EXPECT_EQ(zumek_.GetFinalCycleCount(count), c.agreed);
    EXPECT_EQ(count, c.result);
  }
}

TEST_F(NuvekCodecTest, VoteOverTheValidCountersOnly) {
  struct Case {
    std::uint16_t c1, c2, c3;
    bool v1, v2, v3;
    int result;
    bool agreed;
  };
  const Case cases[] = {
      {4, 9, 5, true, false, true, 5, true},   // two valid, one behind the other
      {4, 9, 7, true, false, true, 7, false},  // two valid, far apart
      {4, 9, 7, false, true, false, 9, false}, // one valid
      {4, 9, 7, false, false, false, 0, false},
      {3, 4, 9, true, true, true, 4, true},    // M = L + 1 wins when H is far off
  };
  for (const Case& c : cases) {
    auto& v = zumek_.NuVEKdataContentDecoded;
    v.CycleCount1 = c.c1;
    v.CycleCount2 = c.c2;
    v.CycleCount3 = c.c3;
    v.Cycles1Valid = c.v1;
    v.Cycles2Valid = c.v2;
    v.Cycles3Valid = c.v3;
    int count = -1;
    EXPECT_EQ(zumek_.GetFinalCycleCount(count), c.agreed);
    EXPECT_EQ(count, c.result);
  }
}

TEST_F(NuvekCodecTest, LongTextsAreCutAndFlagsAboveAByteDoNotFit) {
  auto v = valid_view();
  v.BATname = std::u16string(31, u'n');
  v.Flags = 0x1FF;
  encode(v);
  const auto d = decode();
  EXPECT_EQ(d.BATname, std::u16string(30, u'n'));
  EXPECT_EQ(d.Flags, 0xFF);
  EXPECT_TRUE(d.StringsDataValid);
}

TEST_F(NuvekCodecTest, FillersAreRandomAndScramblingDependsOnPosition) {
  encode(valid_view());
  const auto first = zumek_.NuVEKeepromData.DataArray;
  EXPECT_NE(first[28], 255);  // filler bytes are 0..254
  // The two copies of the static block are equal in plain form, not stored.
  EXPECT_FALSE(std::equal(first.begin(), first.begin() + 28, first.begin() + 32));
  const auto& plain = zumek_.NuVEKeepromData.DataDecoded;
  EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 28, plain.begin() + 32));
}

TEST_F(NuvekCodecTest, DefaultsLeaveTheFlagsAlone) {
  auto& v = zumek_.NuVEKdataContentDecoded;
  v.StaticDataValid = true;
  v.Cycles2Valid = false;
  v.BATname = u"old";
  zumek_.SetNuvekDefaultData();
  EXPECT_EQ(v.HWversion, 10);
  EXPECT_EQ(v.IDcreatedDateTime1, platform_.now);
  EXPECT_EQ(v.IDcreatedDateTime2, platform_.now);
  EXPECT_EQ(v.UsedSinceDateTime, platform_.now);
  EXPECT_EQ(v.BATname, u"");
  EXPECT_TRUE(v.StaticDataValid);
  EXPECT_FALSE(v.Cycles2Valid);
}

}  // namespace
}  // namespace logger

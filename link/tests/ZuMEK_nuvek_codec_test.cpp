// The battery-tag image codec: checks, votes and round trips.
#include <gtest/gtest.h>

#include "link/ZuMEK_unit.h"
#include "link/tests/link_test_util.h"

namespace logger {
namespace ZuMEK_nuvek_codec_test {
namespace {

class NuvekCodecTest : public ::testing::Test {
 protected:
  // The scripted platform supplies the eight bytes the codec draws for its filler.
  NuvekCodecTest()
      : platform_({17, 200, 3, 99, 254, 0, 128, 64}),
        usb_(platform_),
        zumek_(usb_, controller_, platform_) {}

  // A valid view: layout 10, equal timestamps and counters, short texts.
  TKesuNuVEKstruct valid_view() {
    // HWversion 10 is the layout the decoder accepts; a test below shows that 11 makes both static
    // blocks invalid.
    TKesuNuVEKstruct view;
    view.IDcreatedDateTime1 = view.IDcreatedDateTime2 = 45000.75;
    view.CycleCount1 = view.CycleCount2 = view.CycleCount3 = 321;
    view.HWversion = 10;
    view.BATtype = 2;
    view.BATcapacity = 5000;
    view.CellsInSeries = 6;
    view.CellsParallel = 2;
    view.ChargeCurrent = 5000;
    view.DischargeCurrent = 60000;
    view.Flags = 0xA5;
    view.Charged = 1234;
    view.Discharged = 2345;
    view.ChargedMax = 3456;
    view.DischargedMax = 4567;
    // The non-ASCII letters check that the texts survive the image's text encoding.
    view.BATname = u"Pack \u010d.1";
    view.BATowner = u"Jan Nov\u00e1k";
    view.UsedSinceDateTime = 44000.5;
    return view;
  }
  // Encodes `view` into the raw image (as a tag holds it).
  void encode(const TKesuNuVEKstruct& view) {
    zumek_.NuVEKdataContentDecoded = view;
    // Turns the decoded view into the raw tag image in NuVEKeepromData. decode() reads that image
    // back into the same view object.
    zumek_.EncodeNuvekData();
  }
  TKesuNuVEKstruct decode() {
    zumek_.DecodeNuvekData();
    return zumek_.NuVEKdataContentDecoded;
  }
  // Returns a reference into the stored (scrambled) image, so a test can change a single stored
  // byte before decoding.
  std::uint8_t& raw(std::size_t offset) { return zumek_.NuVEKeepromData.DataArray[offset]; }

  // These members are initialised in this declaration order. usb_ needs platform_, and zumek_
  // needs usb_, controller_ and platform_, so reordering them would hand out references to objects
  // not yet built.
  test::ScriptedPlatform platform_;
  test::FakeController controller_;
  TKesuUSBdriver usb_;
  TZuMEK zumek_;
};

// Compares every data field but none of the validity flags; each test checks those itself.
void expect_same_view(const TKesuNuVEKstruct& actual, const TKesuNuVEKstruct& expected) {
  EXPECT_EQ(actual.IDcreatedDateTime1, expected.IDcreatedDateTime1);
  EXPECT_EQ(actual.IDcreatedDateTime2, expected.IDcreatedDateTime2);
  EXPECT_EQ(actual.CycleCount1, expected.CycleCount1);
  EXPECT_EQ(actual.CycleCount2, expected.CycleCount2);
  EXPECT_EQ(actual.CycleCount3, expected.CycleCount3);
  EXPECT_EQ(actual.HWversion, expected.HWversion);
  EXPECT_EQ(actual.BATtype, expected.BATtype);
  EXPECT_EQ(actual.BATcapacity, expected.BATcapacity);
  EXPECT_EQ(actual.CellsInSeries, expected.CellsInSeries);
  EXPECT_EQ(actual.CellsParallel, expected.CellsParallel);
  EXPECT_EQ(actual.ChargeCurrent, expected.ChargeCurrent);
  EXPECT_EQ(actual.DischargeCurrent, expected.DischargeCurrent);
  EXPECT_EQ(actual.Flags, expected.Flags);
  EXPECT_EQ(actual.Charged, expected.Charged);
  EXPECT_EQ(actual.Discharged, expected.Discharged);
  EXPECT_EQ(actual.ChargedMax, expected.ChargedMax);
  EXPECT_EQ(actual.DischargedMax, expected.DischargedMax);
  EXPECT_EQ(actual.BATname, expected.BATname);
  EXPECT_EQ(actual.BATowner, expected.BATowner);
  EXPECT_EQ(actual.UsedSinceDateTime, expected.UsedSinceDateTime);
}

TEST_F(NuvekCodecTest, ValidViewsRoundTripWithEveryFlagSet) {
  const auto base = valid_view();
  std::vector<TKesuNuVEKstruct> views(4, base);
  // Thirty of the highest UTF-16 unit push the text sums to their extreme. The empty owner tests
  // the opposite end.
  views[1].BATname = std::u16string(30, u'\uFFFF');  // extreme characters and sums
  views[1].BATowner = u"";
  views[2].Charged = views[2].Discharged = views[2].ChargedMax = views[2].DischargedMax = 0xFFFF;
  views[2].Flags = 0;
  views[3].CycleCount1 = views[3].CycleCount2 = views[3].CycleCount3 = 0;
  views[3].IDcreatedDateTime1 = views[3].IDcreatedDateTime2 = -1.25;
  for (std::size_t i = 0; i < views.size(); ++i) {
    SCOPED_TRACE(i);
    encode(views[i]);
    const auto decoded = decode();
    expect_same_view(decoded, views[i]);
    // Every check has to pass for each of the four extreme views.
    EXPECT_TRUE(decoded.StaticDataValid && decoded.StaticDataBuckupValid && decoded.StringsDataValid &&
                decoded.BatID1Valid && decoded.BatID2Valid && decoded.Cycles1Valid && decoded.Cycles2Valid &&
                decoded.Cycles3Valid);
  }
}

TEST_F(NuvekCodecTest, EachCheckFailsOnItsOwn) {
  struct Case {
    const char* what;
    std::size_t offset;  // raw image byte to change
    std::function<void(const TKesuNuVEKstruct&)> check;
  };
  const auto written = valid_view();
  // Static bytes 0..27 form the primary block with its sum at 27, and the backup copy sits at
  // 32..59. Each case names the one check its offset breaks.
  const Case cases[] = {
      {"primary static sum", 27,
       [&](const TKesuNuVEKstruct& decoded) {
         EXPECT_FALSE(decoded.StaticDataValid);
         EXPECT_TRUE(decoded.StaticDataBuckupValid);
         EXPECT_EQ(decoded.BATcapacity, written.BATcapacity);  // taken from the backup
         EXPECT_EQ(decoded.Charged, written.Charged);
       }},
      {"backup static sum", 59,
       [&](const TKesuNuVEKstruct& decoded) {
         EXPECT_TRUE(decoded.StaticDataValid);
         EXPECT_FALSE(decoded.StaticDataBuckupValid);
         EXPECT_EQ(decoded.BATcapacity, written.BATcapacity);
       }},
      {"name", 121,
       [&](const TKesuNuVEKstruct& decoded) {
         EXPECT_FALSE(decoded.StringsDataValid);
         EXPECT_EQ(decoded.BATname, u"");
         EXPECT_EQ(decoded.BATowner, written.BATowner);
       }},
      {"owner sum", 186,
       [&](const TKesuNuVEKstruct& decoded) {
         EXPECT_FALSE(decoded.StringsDataValid);
         EXPECT_EQ(decoded.BATname, written.BATname);  // a valid name is shown beside a broken owner
         EXPECT_EQ(decoded.BATowner, u"");
       }},
      {"counter 1", 210,
       [&](const TKesuNuVEKstruct& decoded) {
         EXPECT_FALSE(decoded.Cycles1Valid);
         EXPECT_EQ(decoded.CycleCount1, 0);
         EXPECT_TRUE(decoded.Cycles2Valid && decoded.Cycles3Valid);
       }},
      {"timestamp 2", 232,
       [&](const TKesuNuVEKstruct& decoded) {
         EXPECT_FALSE(decoded.BatID2Valid);
         EXPECT_EQ(decoded.IDcreatedDateTime2, platform_.now);
         EXPECT_TRUE(decoded.BatID1Valid);
       }},
      {"timestamp 1", 248,
       [&](const TKesuNuVEKstruct& decoded) {
         EXPECT_FALSE(decoded.BatID1Valid);
         EXPECT_EQ(decoded.IDcreatedDateTime1, platform_.now);
         EXPECT_TRUE(decoded.BatID2Valid);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The image is rebuilt for each case, so only one stored byte differs from a good image at a
    // time.
    encode(written);
    // Offsets below 208 are scrambled: a stored byte changed by one changes
    // its own plain byte and the one 3 positions later, so each offset is
    // chosen where that second change stays inside the same check or a filler.
    raw(c.offset) = static_cast<std::uint8_t>(raw(c.offset) + 1);
    c.check(decode());
  }
}

TEST_F(NuvekCodecTest, BrokenStaticBlocksDoNotInheritThePreviousTag) {
  auto view = valid_view();
  encode(view);
  // This good decode fills the view, so the next decode would leave the old counters in place
  // unless the decoder resets them.
  decode();  // a good tag was shown: its counters are in the view
  view.HWversion = 11;  // a layout this program does not know, in both blocks
  encode(view);
  const auto decoded = decode();
  EXPECT_FALSE(decoded.StaticDataValid);
  EXPECT_FALSE(decoded.StaticDataBuckupValid);
  EXPECT_EQ(decoded.BATcapacity, 0);
  // With neither static block valid, the static fields are zeroed rather than kept from the
  // earlier decode.
  EXPECT_EQ(decoded.HWversion, 0);
  // The charge counters are reset too, so saving this tag cannot write the
  // previous tag's counters into it.
  EXPECT_EQ(decoded.Charged, 0);
  EXPECT_EQ(decoded.Discharged, 0);
  EXPECT_EQ(decoded.ChargedMax, 0);
  EXPECT_EQ(decoded.DischargedMax, 0);
  // The in-use date falls back to the platform's current time.
  EXPECT_EQ(decoded.UsedSinceDateTime, platform_.now);
}

TEST_F(NuvekCodecTest, DifferingValidTimestampsClearTheSecond) {
  auto view = valid_view();
  // Both timestamps pass their own checks, but they disagree, and then the second is cleared.
  view.IDcreatedDateTime2 = view.IDcreatedDateTime1 + 1;
  encode(view);
  const auto decoded = decode();
  EXPECT_TRUE(decoded.BatID1Valid);
  EXPECT_FALSE(decoded.BatID2Valid);
}

TEST_F(NuvekCodecTest, CounterVotes) {
  struct Case {
    std::uint16_t counter1, counter2, counter3;
    bool valid1, valid2, valid3;  // flags after decoding
    int result;
    bool agreed;
  };
  // In these cases, counter 2 is cleared whenever it differs from counter 1, and counter 3
  // whenever it differs from counter 2. The vote then takes the highest valid count, and agreement
  // holds only when the other valid count is equal or one behind. For example, {5, 9, 9} gives 9
  // with no agreement.
  const Case cases[] = {
      {8, 8, 8, true, true, true, 8, true},
      {7, 8, 8, true, false, true, 8, true},    // 7 != 8 clears counter 2; vote over 7 and 8
      {5, 9, 9, true, false, true, 9, false},   // vote over 5 and 9
      {8, 8, 7, true, true, false, 8, true},    // counter 3 differs
      {9, 10, 10, true, false, true, 10, true}, // one behind the highest still agrees
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.counter1) + "," + std::to_string(c.counter2) + "," + std::to_string(c.counter3));
    auto view = valid_view();
    view.CycleCount1 = c.counter1;
    view.CycleCount2 = c.counter2;
    view.CycleCount3 = c.counter3;
    encode(view);
    const auto decoded = decode();
    EXPECT_EQ(decoded.Cycles1Valid, c.valid1);
    EXPECT_EQ(decoded.Cycles2Valid, c.valid2);
    EXPECT_EQ(decoded.Cycles3Valid, c.valid3);
    int count = -1;
    EXPECT_EQ(zumek_.GetFinalCycleCount(count), c.agreed);
    EXPECT_EQ(count, c.result);
  }
}

// This test sets the counters and flags directly, bypassing decoding, so only the vote itself is
// tested.
TEST_F(NuvekCodecTest, VoteOverTheValidCountersOnly) {
  struct Case {
    std::uint16_t counter1, counter2, counter3;
    bool valid1, valid2, valid3;
    int result;
    bool agreed;
  };
  // With a single valid counter, its value is returned without agreement. With none, the result is
  // 0 and false. In {3, 4, 9}, the lowest and the middle count agree within one, so the middle
  // value wins over the far-off highest.
  const Case cases[] = {
      {4, 9, 5, true, false, true, 5, true},   // two valid, one behind the other
      {4, 9, 7, true, false, true, 7, false},  // two valid, far apart
      {4, 9, 7, false, true, false, 9, false}, // one valid
      {4, 9, 7, false, false, false, 0, false},
      {3, 4, 9, true, true, true, 4, true},    // middle = lowest + 1 wins when the highest is far off
  };
  for (const Case& c : cases) {
    auto& view = zumek_.NuVEKdataContentDecoded;
    view.CycleCount1 = c.counter1;
    view.CycleCount2 = c.counter2;
    view.CycleCount3 = c.counter3;
    view.Cycles1Valid = c.valid1;
    view.Cycles2Valid = c.valid2;
    view.Cycles3Valid = c.valid3;
    int count = -1;
    EXPECT_EQ(zumek_.GetFinalCycleCount(count), c.agreed);
    EXPECT_EQ(count, c.result);
  }
}

TEST_F(NuvekCodecTest, LongTextsAreCutAndFlagsAboveAByteDoNotFit) {
  auto view = valid_view();
  view.BATname = std::u16string(31, u'n');
  view.Flags = 0x1FF;
  encode(view);
  const auto decoded = decode();
  // The name field holds 30 characters, so the 31st is cut off.
  EXPECT_EQ(decoded.BATname, std::u16string(30, u'n'));
  // Only the low byte of the flags is stored. The sum is computed over what was stored, so the
  // strings block still checks as valid.
  EXPECT_EQ(decoded.Flags, 0xFF);
  EXPECT_TRUE(decoded.StringsDataValid);
}

TEST_F(NuvekCodecTest, FillersAreRandomAndScramblingDependsOnPosition) {
  encode(valid_view());
  const auto first = zumek_.NuVEKeepromData.DataArray;
  // Byte 28, between the two static copies, is a filler drawn from the platform bytes. The
  // assertion relies on fillers never being 255.
  EXPECT_NE(first[28], 255);  // filler bytes are 0..254
  // The two copies of the static block are equal in plain form, not stored.
  EXPECT_FALSE(std::equal(first.begin(), first.begin() + 28, first.begin() + 32));
  const auto& plain = zumek_.NuVEKeepromData.DataDecoded;
  // The two copies match once unscrambled but differ as stored, because the scrambling depends on
  // each byte's position.
  EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 28, plain.begin() + 32));
}

TEST_F(NuvekCodecTest, DefaultsLeaveTheFlagsAlone) {
  auto& view = zumek_.NuVEKdataContentDecoded;
  view.StaticDataValid = true;
  view.Cycles2Valid = false;
  view.BATname = u"old";
  // The defaults reset the content fields (layout 10, timestamps set to the current time, empty
  // name) but leave every validity flag as it was.
  zumek_.SetNuvekDefaultData();
  EXPECT_EQ(view.HWversion, 10);
  EXPECT_EQ(view.IDcreatedDateTime1, platform_.now);
  EXPECT_EQ(view.IDcreatedDateTime2, platform_.now);
  EXPECT_EQ(view.UsedSinceDateTime, platform_.now);
  EXPECT_EQ(view.BATname, u"");
  EXPECT_TRUE(view.StaticDataValid);
  EXPECT_FALSE(view.Cycles2Valid);
}

}  // namespace
}  // namespace ZuMEK_nuvek_codec_test
}  // namespace logger

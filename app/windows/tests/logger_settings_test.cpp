// The logger settings page and the battery-tag pages on the simulated
// logger: the settings write and new-model chains as the logger receives
// them, the presets, the threshold and the numeric edits, the tag polling
// with reading, writing and creating tags, and the faults the logger
// reports on the way. "Now" comes from a fixed clock.
#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QDateEdit>
#include <QProgressBar>
#include <QTest>
#include <cstring>
#include <filesystem>

#include "app/gui/dialogs.h"
#include "app/gui/qt_event_loop.h"
#include "app/gui/tests/window_test_util.h"
#include "app/windows/SimplestMenuh.h"
#include "app/windows/image_button.h"
#include "app/windows/tests/window_fixture.h"
#include "link/tests/sim/sim_logger.h"

namespace app {
namespace logger_settings_test {
namespace {

namespace fs = std::filesystem;
using logger::sim::Direction;
using logger::sim::EntryKind;
using logger::sim::Fault;
using logger::sim::FaultAction;

// Fractional day count; whole days carry the date and the .5 the noon. Tests compare it against
// the created and used-since stamps and the tag IDs that the logger gets from the fixed clock.
constexpr double kNow = 45500.5;  // 2024-07-27 12:00

// Battery rows the test stores; answers from them.
class BatteryFlightData final : public NoFlightData {
 public:
  // Answers the database lookup from the single `stored` flag, so a tag reads as known only after
  // InsertNewZuMEKBattery has run once in this test.
  bool FindBatIDifExistsInDatabase() override { return stored; }
  bool CheckIfNuVEKParamsChanged() override { return false; }
  void InsertNewZuMEKBattery() override { stored = true; }
  bool stored = false;
};

// Each test starts with the window shown, the simulated logger read out as "Extra 300", and both
// poll timers stopped, so the test runs every poll itself.
class LoggerSettingsTest : public ::testing::Test, protected SimulatedLoggerRig {
 protected:
  LoggerSettingsTest()
      : SimulatedLoggerRig([] { return kNow; }) {
    folder_ = make_temp_folder("zumek-settings");
    auto& s = sim_.state();
    s.strings[logger::sim::ModelName] = u"Extra 300";
    s.params.Created = 45000.25;
    s.params.UsedSince = 44600.0;
    s.params.Discharge = 123;
    // The calibration range is 1000 to 2000 with the stick at 1500; later tests depend on this
    // midpoint, e.g. the threshold button writing 50.
    s.ppm = {.MaxTick = 2000, .MinTick = 1000, .Current = 1500, .Flags = 2, .Treshold = 12, .CurrentNorm = 40};
    zumek_ = std::make_unique<logger::TZuMEK>(usb_, sim_, *platform_);
    MainWindowDeps deps{usb_, *zumek_, *platform_, lang_};
    deps.settings_path = (folder_ / "ZuMEK.ini").string();
    deps.flight_data = &flight_data_;
    // The window holds the logger object through `deps`, so `zumek_` must outlive it; the
    // destructor resets them in that order.
    window_ = std::make_unique<TForm1>(deps);
    window_->show();
    // EXPECT rather than ASSERT: a failed read-out is reported and the constructor still stops the
    // timers.
    EXPECT_TRUE(QTest::qWaitFor([&] { return label("outsLabelFXmodelName") == "Extra 300"; }, 15000));
    stop_timers();
  }
  ~LoggerSettingsTest() override {
    // The window goes first because it was built on `*zumek_`.
    window_.reset();
    zumek_.reset();
    // The error_code form of remove_all reports a failed cleanup into `ec` instead of throwing
    // from a destructor.
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  // The tests run the polls themselves.
  void stop_timers() {
    // Both timers are stopped again after each page switch in the tests, since switching pages can
    // restart them.
    window_->TimerReadNuVEKs->stop();
    window_->TimerReadPpmAccel->stop();
  }
  QString label(const char* name) const { return window_->findChild<QLabel*>(name)->text(); }
  Edit* edit(const char* name) const { return window_->findChild<Edit*>(name); }
  template <class T = Button>
  T* control(const char* name) const {
    return window_->findChild<T*>(name);
  }
  std::size_t count(std::uint8_t code, EntryKind kind = EntryKind::Command) const {
    // The transcript keeps both directions. Commands are counted host-to-device and replies
    // device-to-host, so `count(code)` and `count(code, Reply)` can differ while a reply is still
    // pending.
    return sim_.transcript().count(kind == EntryKind::Command ? Direction::HostToDevice : Direction::DeviceToHost,
                                   kind, code);
  }
  bool wait_box(const QString& text) {
    return QTest::qWaitFor([&] { return boxes_.texts().contains(text); }, 10000);
  }
  // Lets the events run until the logger has answered `code` `n` times.
  bool wait_replies(std::uint8_t code, std::size_t n) {
    // Waits for at least `n` replies in total, not for `n` more; callers add the count they saw
    // beforehand.
    return QTest::qWaitFor([&] { return count(code, EntryKind::Reply) >= n; }, 10000);
  }
  // One tag poll, to its end (the enumeration table cleared).
  void poll() {
    // A poll ends with the 0x23 reply, so one more of those than before marks this click's poll as
    // finished.
    const std::size_t clears = count(0x23, EntryKind::Reply);
    window_->Button3Click();
    ASSERT_TRUE(wait_replies(0x23, clears + 1));
  }
  // A tag image as the logger object writes it.
  std::array<std::uint8_t, 256> tag_image(const logger::TKesuNuVEKstruct& tag) {
    // The codec works on the logger object's own records, so the decoded tag is saved and put
    // back; the test's encoding leaves what the window later reads and shows untouched.
    const auto saved = zumek_->NuVEKdataContentDecoded;
    zumek_->NuVEKdataContentDecoded = tag;
    zumek_->EncodeNuvekData();
    zumek_->NuVEKdataContentDecoded = saved;
    std::array<std::uint8_t, 256> image{};
    // Only the first 256 bytes of the encoder's buffer form a tag's EEPROM image.
    std::copy_n(zumek_->NuVEKeepromData.DataArray.begin(), image.size(), image.begin());
    return image;
  }
  void put_tag(int slot, const logger::TKesuNuVEKstruct& tag) {
    // Slots are numbered from 1 as the window shows them; the simulator's tag array is indexed
    // from 0, so slot 5 is `tags[4]`.
    auto& t = sim_.state().tags[static_cast<std::size_t>(slot - 1)];
    t.present = true;
    t.eeprom = tag_image(tag);
  }
  // The tag in a slot of the logger, decoded by the logger object's codec
  // (its records are left as they were).
  logger::TKesuNuVEKstruct read_tag(int slot) {
    // Both the raw image and the decoded record are saved and restored, so reading a tag back does
    // not disturb the window's view of the connected tag.
    const auto saved_image = zumek_->NuVEKeepromData;
    const auto saved_tag = zumek_->NuVEKdataContentDecoded;
    std::copy_n(sim_.state().tags[static_cast<std::size_t>(slot - 1)].eeprom.begin(), 256,
                zumek_->NuVEKeepromData.DataArray.begin());
    zumek_->DecodeNuvekData();
    const auto tag = zumek_->NuVEKdataContentDecoded;
    zumek_->NuVEKeepromData = saved_image;
    zumek_->NuVEKdataContentDecoded = saved_tag;
    return tag;
  }
  static logger::TKesuNuVEKstruct battery(const char16_t* name, double id) {
    logger::TKesuNuVEKstruct tag;
    // The same ID goes into both ID fields, so tests can check that a save keeps both and that a
    // new tag replaces both.
    tag.IDcreatedDateTime1 = tag.IDcreatedDateTime2 = id;
    tag.CycleCount1 = tag.CycleCount2 = tag.CycleCount3 = 42;
    tag.HWversion = 10;
    tag.BATtype = 1;
    tag.BATcapacity = 2600;
    tag.CellsInSeries = 3;
    tag.CellsParallel = 1;
    tag.ChargeCurrent = 2000;
    tag.DischargeCurrent = 30000;
    tag.BATname = name;
    tag.BATowner = u"Eva";
    tag.UsedSinceDateTime = 45100.0;
    return tag;
  }
  static QString id_text(double id) {
    // The label shows the ID's raw IEEE-754 bits, not its value. memcpy reinterprets the double
    // and the result is padded to 16 upper-case hex digits.
    std::uint64_t bits = 0;
    std::memcpy(&bits, &id, sizeof bits);
    return QStringLiteral("%1").arg(bits, 16, 16, QLatin1Char('0')).toUpper();
  }

  EnglishMessages lang_;
  BatteryFlightData flight_data_;
  fs::path folder_;
  std::unique_ptr<logger::TZuMEK> zumek_;
  std::unique_ptr<TForm1> window_;
};

TEST_F(LoggerSettingsTest, WrittenSettingsReachTheLoggerInOrderAndReadBack) {
  edit("outsEditSettingsZumekNazevModelu")->setText("Pilatus PC-6");
  edit("outsEditPilotName")->setText(QString::fromUtf8("Jan Novák"));
  edit("outsEditPilotPhone")->setText("+420 777");
  control<ComboBox>("sComboBoxEditModelType")->setCurrentIndex(3);
  // Setting the date edit must carry over to the calendar, because the calendar's date is the one
  // the write sends.
  control<QDateEdit>("outsDateEditModel")->setDate(QDate(2023, 5, 17));
  // The calendar follows the date edit; its date is the one written.
  EXPECT_EQ(control<QCalendarWidget>("outsMonthCalendarEditModel")->selectedDate(), QDate(2023, 5, 17));
  edit("outsEditZuMEKeditStartsAdded")->setText("25");
  edit("sEditZuMEKeditAddedTimeMin")->setText("90");
  control<TrackBar>("sTrackBarNoMove")->setValue(1000);
  control<TrackBar>("sTrackBarNormal")->setValue(6000);
  control<TrackBar>("sTrackBar3D")->setValue(9000);
  control<TrackBar>("outsTrackBarFilter")->setValue(100);
  // The acceleration labels show the track-bar value divided by 4096 to one decimal: 6000 / 4096 ≈
  // 1.46 gives "1.5 G".
  EXPECT_EQ(label("outsLabelFX29"), "1.5 G");
  EXPECT_EQ(label("outsLabelFXHz"), "2.5 Hz");
  sim_.clear_transcript();
  control("sButtonZuMEKwriteData")->click();
  ASSERT_TRUE(wait_box("Data successfully saved in ZuMEK!"));
  const std::string summary = sim_.transcript().command_summary();
  // rfind with position 0 tests for a prefix: the chain must begin with the 0x31 run.
  EXPECT_EQ(summary.rfind("0x31 x", 0), 0u) << summary;
  EXPECT_NE(summary.find(", 0x41, 0x71, 0x51"), std::string::npos) << summary;
  // The last four characters must be the final command, so nothing follows the closing 0x51.
  EXPECT_EQ(summary.substr(summary.size() - 4), "0x51") << summary;
  const auto& s = sim_.state();
  EXPECT_EQ(s.strings[logger::sim::ModelName], u"Pilatus PC-6");
  EXPECT_EQ(s.strings[logger::sim::PilotName], u"Jan Novák");
  EXPECT_EQ(s.strings[logger::sim::PilotPhone], u"+420 777");
  EXPECT_EQ(s.params.uType, 3);
  // The date edit's day arrives as a whole day count with no time part.
  EXPECT_EQ(s.params.UsedSince, 45063.0);
  EXPECT_EQ(s.params.AddedStarts, 25);
  EXPECT_EQ(s.params.AddedTimeMin, 90);
  EXPECT_EQ(s.params.NoMoveTreshold, 1000);
  EXPECT_EQ(s.params.FlightTreshold, 6000);
  EXPECT_EQ(s.params.Hard3Dtreshold, 9000);
  EXPECT_EQ(s.params.DeadBand, 100);
  // The discharge value reaches the logger as 500, not the 123 the simulator started with.
  EXPECT_EQ(s.params.Discharge, 500);
  EXPECT_EQ(s.params.Created, 45000.25);

  // The round trip through unplug and plug-in shows the values came back from the logger itself,
  // not from the window's own edits.
  sim_.unplug();
  ASSERT_TRUE(QTest::qWaitFor([&] { return label("outsLabelFXmodelName") == "-"; }, 5000));
  sim_.plug_in();
  ASSERT_TRUE(QTest::qWaitFor([&] { return label("outsLabelFXmodelName") == "Pilatus PC-6"; }, 15000));
  EXPECT_EQ(edit("outsEditZuMEKeditStartsAdded")->text(), "25");
  EXPECT_EQ(control<TrackBar>("sTrackBar3D")->value(), 9000);
  EXPECT_EQ(control<QDateEdit>("outsDateEditModel")->date(), QDate(2023, 5, 17));
}

TEST_F(LoggerSettingsTest, NewModelIsAskedForThenErasesAndWritesTheDefaults) {
  sim_.state().fram.fill(0x33);
  sim_.state().sd[3].fill(0x44);
  sim_.clear_transcript();
  // Declined, the chain must not start: the transcript stays empty and the shown model name is
  // unchanged.
  boxes_.box_answers = {BoxAnswer::No};
  control("sButtonZuMEKcreateNewModel")->click();
  EXPECT_EQ(sim_.transcript().size(), 0u);
  EXPECT_EQ(label("outsLabelFXmodelName"), "Extra 300");

  boxes_.box_answers = {BoxAnswer::Yes};
  control("sButtonZuMEKcreateNewModel")->click();
  ASSERT_TRUE(wait_box("Data successfully saved in ZuMEK!"));
  const std::string summary = sim_.transcript().command_summary();
  // The erase part runs first (sixteen 0x60 commands and the following steps), then the same
  // settings write as the normal save.
  EXPECT_EQ(summary.rfind("0x60 x16, 0x62, 0x92, 0x71, 0x31 x", 0), 0u) << summary;
  EXPECT_NE(summary.find(", 0x41, 0x71, 0x51"), std::string::npos) << summary;
  const auto& s = sim_.state();
  for (std::size_t i = 0; i < s.fram.size(); ++i)
    ASSERT_EQ(s.fram[i], i == 255 || i == 511 ? 0xAA : 0) << i;
  // SD sectors the erase never touched may be absent from the map, so both an empty map and
  // all-zero sectors count as erased.
  EXPECT_TRUE(s.sd.empty() || std::all_of(s.sd.begin(), s.sd.end(), [](const auto& sector) {
                return std::all_of(sector.second.begin(), sector.second.end(), [](auto b) { return b == 0; });
              }));
  EXPECT_EQ(s.params.Created, kNow);
  // The settings write that ends the chain takes the calendar's date.
  EXPECT_EQ(s.params.UsedSince, 45500.0);
  EXPECT_EQ(s.strings[logger::sim::ModelName], u"Model name");
  EXPECT_EQ(s.strings[logger::sim::PilotName], u"Pilot name");
  EXPECT_EQ(s.params.NoMoveTreshold, 819);
  EXPECT_EQ(s.params.FlightTreshold, 4096);
  EXPECT_EQ(s.params.Hard3Dtreshold, 10240);
  EXPECT_EQ(s.params.DeadBand, 50);
  EXPECT_EQ(s.params.Discharge, 500);
  EXPECT_EQ(s.ppm.MaxTick, 2000);
  EXPECT_EQ(s.ppm.MinTick, 1000);
  EXPECT_EQ(s.ppm.DeadBand, 5);
  EXPECT_EQ(s.ppm.Flags, 0);
  EXPECT_EQ(s.ppm.Treshold, 20);
  EXPECT_EQ(s.ppm.Delay, 30);
}

TEST_F(LoggerSettingsTest, PresetsThresholdsAndNumericEdits) {
  // Presets: no-motion, normal, 3D, filter.
  const struct {
    int item;
    int normal, hard3d;
  } presets[] = {{0, 4096, 10240}, {1, 4096, 8192}, {2, 8192, 12288}, {-1, 4096, 8192}};
  auto* accel = control<ComboBox>("sComboBoxModelDefaultAccel");
  for (const auto& p : presets) {
    SCOPED_TRACE(p.item);
    // Each preset must also reset the discharge edit, so a different value is put in first to see
    // it replaced by 500.
    edit("outsEditDischarge")->setText("7");
    accel->setCurrentIndex(p.item);
    window_->sComboBoxModelDefaultAccelChange();
    EXPECT_EQ(control<TrackBar>("sTrackBarNoMove")->value(), 819);
    EXPECT_EQ(control<TrackBar>("sTrackBarNormal")->value(), p.normal);
    EXPECT_EQ(control<TrackBar>("sTrackBar3D")->value(), p.hard3d);
    EXPECT_EQ(control<TrackBar>("outsTrackBarFilter")->value(), 50);
    EXPECT_EQ(edit("outsEditDischarge")->text(), "500");
  }
  // 819 / 4096 ≈ 0.20 gives the "0.2 G" shown for the no-motion bar.
  EXPECT_EQ(label("outsLabelFX17"), "0.2 G");

  // Thresholds: min, max, current, reversed flag -> percentage.
  const struct {
    std::uint16_t max, min, current, flags;
    int threshold;
  } sticks[] = {{2000, 1000, 1000, 0, 0},   {2000, 1000, 2000, 0, 100}, {2000, 1000, 1500, 0, 50},
                {1200, 1000, 1005, 0, 2},   {1200, 1000, 1003, 0, 2},   {1200, 1000, 1001, 0, 0},
                {2000, 1000, 1300, 1, 70},  {1000, 2000, 1000, 1, 0}};
  for (const auto& st : sticks) {
    logger::TPPMstruct ppm{.MaxTick = st.max, .MinTick = st.min, .Current = st.current, .Flags = st.flags};
    EXPECT_EQ(TForm1::ThrottleThreshold(ppm), st.threshold) << st.max << " " << st.min << " " << st.current;
  }

  // Numeric edits: text -> text after leaving, and whether it was refused.
  const struct {
    const char* text;
    const char* result;
    bool bad;
  } numbers[] = {{"007", "7", false},  {"+12", "12", false}, {"$1F", "31", false},       {"x10", "16", false},
                 {" -5", "-5", false}, {"12a", "0", true},   {"", "0", true},          {"0x10", "0", true},
                 {"X10", "0", true},   {"2147483648", "0", true}, {"2147483647", "2147483647", false}};
  auto* starts = edit("outsEditZuMEKeditStartsAdded");
  for (const auto& n : numbers) {
    SCOPED_TRACE(n.text);
    boxes_.boxes.clear();
    // Focus is moved away first so the check can be seen putting it back on a refused edit.
    edit("sEditZuMEKeditAddedTimeMin")->setFocus();
    starts->setText(QString::fromLatin1(n.text));
    window_->EditExitCheckIfNumber(starts);
    EXPECT_EQ(starts->text(), n.result);
    EXPECT_EQ(boxes_.texts(), n.bad ? QStringList{"Bad number..."} : QStringList{});
    if (n.bad) {
      EXPECT_EQ(window_->focusWidget(), starts);
    }
  }
}

TEST_F(LoggerSettingsTest, ThrottleThresholdIsWrittenOnlyWhenTheRangeAllowsIt) {
  sim_.clear_transcript();
  window_->sButtonTresholdClick();
  ASSERT_TRUE(wait_replies(0x71, 1));
  EXPECT_EQ(sim_.state().ppm.Treshold, 50);

  // A calibration with minimum equal to maximum: the error, nothing written,
  // and the next poll is answered as before.
  zumek_->ZuMEKppmStruct.MaxTick = zumek_->ZuMEKppmStruct.MinTick = 1000;
  // The earlier write may have left the button disabled, and the click must reach the range check.
  control("sButtonTreshold")->setEnabled(true);
  control("sButtonTreshold")->click();
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_NE(boxes_.boxes[0].text.indexOf("minimum equals its maximum"), -1);
  sim_.state().ppm.CurrentNorm = 77;
  sim_.state().accel.XYZavg = 8192;
  window_->ButtonRdPPMClick();
  ASSERT_TRUE(wait_replies(0xA0, 1));
  // Still one 0x71: the refused threshold sent nothing, while the poll that followed was still
  // answered.
  EXPECT_EQ(count(0x71), 1u);
  EXPECT_EQ(label("outsLabelFXppmCurrent"), "77");
  // 8192 / 4096 gives "2.0 G".
  EXPECT_EQ(label("outsLabelFXxyzAvg"), "2.0 G");
  EXPECT_EQ(sim_.state().ppm.Treshold, 50);
}

TEST_F(LoggerSettingsTest, FailedSendsShowTheirMessages) {
  const struct {
    int code;
    // Each action is the user step that starts the chain whose command `code` the fault makes
    // fail.
    std::function<void()> act;
    const char* message;
  } cases[] = {
      {0x31, [this] { control("sButtonZuMEKwriteData")->click(); }, "Saving data in ZuMEK failed!"},
      {0x60,
       [this] {
         // The new-model chain first asks for confirmation; Yes is queued so the chain reaches its
         // failing 0x60.
         boxes_.box_answers = {BoxAnswer::Yes};
         control("sButtonZuMEKcreateNewModel")->click();
       },
       "Saving data in ZuMEK failed!"},
      {0x71, [this] { window_->sButtonTresholdClick(); }, "Saving calibration settings failed!"},
      {0x70, [this] { window_->ButtonRdPPMClick(); }, "Error running calibration!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    boxes_.boxes.clear();
    sim_.faults().clear();
    // FailWrite fails the sending of that command, so the error comes from the host side of the
    // link.
    sim_.faults().add({.code = c.code, .action = FaultAction::FailWrite});
    c.act();
    EXPECT_TRUE(boxes_.texts().contains(c.message)) << boxes_.texts().join("|").toStdString();
  }
  // The link stays usable.
  sim_.faults().clear();
  const std::size_t replies = count(0x70, EntryKind::Reply);
  window_->ButtonRdPPMClick();
  // A normal read after all four failures must still get its reply.
  EXPECT_TRUE(wait_replies(0x70, replies + 1));
}

TEST_F(LoggerSettingsTest, TagsAreShownByTheirSlotAndClearedWhenUnplugged) {
  const QDate logger_date = control<QDateEdit>("outsDateEditModel")->date();
  control<PageControl>("sPageControl2")->setCurrentIndex(1);
  stop_timers();
  put_tag(2, battery(u"Two", 45001.5));
  put_tag(5, battery(u"Five", 45005.5));
  poll();
  // Both appear in one poll: the later slot wins.
  EXPECT_EQ(window_->NuVEKnoConnected, 5);
  EXPECT_EQ(label("outsLabelFXnuvekModelName"), "Five");
  EXPECT_EQ(label("outsLabelFXNuVEKcomposedString"), "LiIon, 2600mAh, 3S1P");
  EXPECT_EQ(label("outsLabelFXnuvekStartsCount"), "42");
  // HWversion 10 is shown as "1.0".
  EXPECT_EQ(label("outsLabelFXnuvekRevision"), "1.0");
  EXPECT_EQ(label("sLabelFXsettingsNuvekID"), id_text(45005.5));
  EXPECT_EQ(label("outsLabelFXnuVekAge"), window_->DateTimeDiff(45100.0, kNow));
  // Both glyphs use image index 4 for slot 5; with no tag they show index -1.
  EXPECT_EQ(control<ImageButton>("sImageNuVEKgliph")->image_index(), 4);
  EXPECT_EQ(control<ImageButton>("sImageNuVEKeditGliph")->image_index(), 4);
  EXPECT_TRUE(control<TabSheet>("sTabSheetNuVEKedit")->isEnabled());
  EXPECT_EQ(edit("outsEditSettingsNuVEKstarts")->text(), "42");

  // The database sign: not stored, then stored by a click.
  auto* sign = control<ImageButton>("sImageNuVEKupdate");
  auto* ok = control<ImageButton>("ImageNuVEKUpdateOKsign");
  EXPECT_EQ(sign->image_index(), 0);
  EXPECT_FALSE(ok->isVisible());
  // The click at (10, 10) stays inside the sign's image; clicking it stores the battery through
  // the flight-data object.
  QTest::mouseClick(sign, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_TRUE(flight_data_.stored);
  EXPECT_EQ(sign->image_index(), 1);
  EXPECT_TRUE(ok->isVisible());
  QImage shot;
  // Grabs again until the glyph's pixel at (24, 24) matches image 4, so the screenshot is taken
  // only after the repaint.
  EXPECT_TRUE(QTest::qWaitFor([&] {
    shot = test::grab_mapped_window(window_.get());
    const QPoint at = window_->findChild<ImageButton*>("sImageNuVEKgliph")->mapTo(window_.get(), QPoint(24, 24));
    return !shot.isNull() &&
           shot.pixelColor(at) == control<ImageButton>("sImageNuVEKgliph")->image(4).pixelColor(24, 24);
  }, 5000));
  test::save_screenshot(shot, "nuvek_page");

  // Unplugged: the tag of slot 2 takes its place; then none is left.
  sim_.state().tags[4].present = false;
  // Two polls run before the check, and each ends with its enumeration reply.
  poll();
  poll();
  EXPECT_EQ(window_->NuVEKnoConnected, 2);
  EXPECT_EQ(label("outsLabelFXnuvekModelName"), "Two");
  sim_.state().tags[1].present = false;
  poll();
  poll();
  EXPECT_EQ(window_->NuVEKnoConnected, 0);
  EXPECT_EQ(label("outsLabelFXnuvekModelName"), "-");
  EXPECT_EQ(edit("outsEditSettingsNuVEKname")->text(), "-");
  EXPECT_FALSE(control<TabSheet>("sTabSheetNuVEKedit")->isEnabled());
  EXPECT_EQ(control<ImageButton>("sImageNuVEKgliph")->image_index(), -1);
  // Clearing the tag pages leaves the model's date edit as the logger read-out set it.
  EXPECT_EQ(control<QDateEdit>("outsDateEditModel")->date(), logger_date);
}

TEST_F(LoggerSettingsTest, SavedAndNewTagsAreWrittenIntoTheTag) {
  put_tag(5, battery(u"Five", 45005.5));
  control<PageControl>("sPageControl2")->setCurrentIndex(1);
  stop_timers();
  poll();
  ASSERT_EQ(label("outsLabelFXnuvekModelName"), "Five");
  edit("outsEditSettingsNuVEKname")->setText("Renamed");
  edit("outsEditSettingsNuVEKcapacity")->setText("5000");
  control<ComboBox>("outsComboBoxNuVEKsettingsType")->setCurrentIndex(2);
  control<CheckBox>("sCheckBoxDischargeBeforeCharge")->setChecked(true);
  auto* starts = edit("outsEditSettingsNuVEKstarts");
  // sBitBtn1 raises the starts edit by one, 42 → 43, and the save writes 43 as CycleCount1.
  control("sBitBtn1")->click();
  EXPECT_EQ(starts->text(), "43");
  control("sButtonNuVEKsaveData")->click();
  ASSERT_TRUE(wait_box("NuVEK parameters recorded OK!"));
  auto tag = read_tag(5);
  EXPECT_EQ(tag.BATname, u"Renamed");
  EXPECT_EQ(tag.BATcapacity, 5000);
  EXPECT_EQ(tag.BATtype, 2);
  // The checked "discharge before charge" box is written as Flags 1.
  EXPECT_EQ(tag.Flags, 1);
  EXPECT_EQ(tag.CycleCount1, 43);
  // A save keeps the tag's IDs; only creating a new tag replaces them.
  EXPECT_EQ(tag.IDcreatedDateTime1, 45005.5);
  EXPECT_EQ(tag.IDcreatedDateTime2, 45005.5);

  boxes_.box_answers = {BoxAnswer::Yes};
  control("sButtonCreateNewNuVEK")->click();
  // The first "recorded OK" came from the save above, so a second one marks the new tag as
  // written.
  ASSERT_TRUE(QTest::qWaitFor([&] { return boxes_.texts().count("NuVEK parameters recorded OK!") == 2; }, 10000))
      << boxes_.texts().join("|").toStdString();
  tag = read_tag(5);
  EXPECT_EQ(tag.IDcreatedDateTime1, kNow);
  EXPECT_EQ(tag.IDcreatedDateTime2, kNow);
  EXPECT_EQ(tag.BATname, u"New battery");
  EXPECT_EQ(tag.BATowner, u"New owner");
  EXPECT_EQ(tag.CellsParallel, 1);
  EXPECT_EQ(tag.BATcapacity, 0);
  EXPECT_EQ(tag.CycleCount1, 0);
  EXPECT_EQ(tag.UsedSinceDateTime, kNow);

  // The starts buttons stop at the counter's ends.
  for (const auto& [start, button, result] :
       {std::tuple{"65535", "sBitBtn1", "65535"}, {"0", "sBitBtn2", "0"}, {"1", "sBitBtn2", "0"}}) {
    starts->setText(start);
    control(button)->click();
    EXPECT_EQ(starts->text(), result) << start << " " << button;
  }
}

TEST_F(LoggerSettingsTest, TagFaultsEndInErrorsAndTheNextPollRecovers) {
  put_tag(5, battery(u"Five", 45005.5));
  control<PageControl>("sPageControl2")->setCurrentIndex(1);
  stop_timers();

  // A failed chunk of the read: nothing shown, nothing to save; the next
  // poll reads the tag again.
  sim_.faults().add({.code = 0x20, .nth = 3, .action = FaultAction::Status, .status = 1});
  poll();
  EXPECT_EQ(label("outsLabelFXnuvekModelName"), "-");
  EXPECT_FALSE(control<TabSheet>("sTabSheetNuVEKedit")->isEnabled());
  const std::size_t writes = count(0x21);
  window_->sButtonNuVEKsaveDataClick();
  // A tag that failed to read leaves nothing to save, so no 0x21 goes out.
  EXPECT_EQ(count(0x21), writes);
  poll();
  EXPECT_EQ(label("outsLabelFXnuvekModelName"), "Five");

  // A failure of the last written chunk is an error, not "recorded OK".
  sim_.faults().add({.code = 0x21, .nth = 16, .action = FaultAction::Status, .status = 1});
  control("sButtonNuVEKsaveData")->click();
  ASSERT_TRUE(wait_box("Writing NuVEK parameters failed!"));
  EXPECT_FALSE(boxes_.texts().contains("NuVEK parameters recorded OK!"));
  // The write is over after the failure, so the next poll may start.
  EXPECT_FALSE(window_->nuvek_write_running());

  // A tag swapped during a write: no read starts before the write ends.
  poll();
  sim_.faults().clear();
  // Replies are slowed so the write is still running when the swap and the poll click come.
  sim_.set_reply_delay(std::chrono::milliseconds(2));
  sim_.clear_transcript();
  control("sButtonNuVEKsaveData")->click();
  put_tag(5, battery(u"Swapped", 45009.5));
  sim_.state().tags[4].eeprom = tag_image(battery(u"Swapped", 45009.5));
  window_->Button3Click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->nuvek_write_running(); }, 10000));
  // No read (0x20) or poll clear (0x22) may reach the logger while the write runs.
  EXPECT_EQ(count(0x20), 0u);
  EXPECT_EQ(count(0x22), 0u);
  sim_.set_reply_delay(std::chrono::milliseconds(0));

  // A type the list does not hold shows no type; the next poll is answered.
  auto odd = battery(u"Odd", 45011.5);
  odd.BATtype = 6;
  // The tag is removed for one poll so that the next poll reads the odd tag as a new tag.
  sim_.state().tags[4].present = false;
  poll();
  put_tag(5, odd);
  poll();
  EXPECT_EQ(label("outsLabelFXnuvekModelName"), "Odd");
  // Type 6 matches no list entry, so the type word is left out of the composed string and the
  // combo box shows nothing.
  EXPECT_EQ(label("outsLabelFXNuVEKcomposedString"), "2600mAh, 3S1P");
  EXPECT_EQ(control<ComboBox>("outsComboBoxNuVEKsettingsType")->currentIndex(), -1);
  poll();
  EXPECT_EQ(window_->NuVEKnoConnected, 5);
}

// What the screen shows of the logger settings page and the tag settings
// page: each value label beside its track bar or gauge and each caption
// beside its edit, on the same row, drawn, inside the window, with the text
// its control's value gives.
TEST_F(LoggerSettingsTest, PagesShowTheirLabelsBesideTheirControls) {
  // Whether `right` lies right of `left` on the same row, both inside the
  // window and drawn in `shot`.
  auto beside = [&](const QImage& shot, QWidget* left, QWidget* right) {
    // Both rectangles are in window coordinates, so widgets with different parents can be
    // compared.
    const QRect l(left->mapTo(window_.get(), QPoint(0, 0)), left->size());
    const QRect r(right->mapTo(window_.get(), QPoint(0, 0)), right->size());
    EXPECT_TRUE(left->isVisible() && right->isVisible());
    EXPECT_LE(l.right(), r.left()) << right->objectName().toStdString();
    // Same row means the left widget's vertical centre lies within the right widget's height.
    EXPECT_TRUE(l.center().y() >= r.top() && l.center().y() <= r.bottom()) << right->objectName().toStdString();
    EXPECT_TRUE(window_->rect().contains(l) && window_->rect().contains(r)) << right->objectName().toStdString();
    EXPECT_TRUE(test::has_ink(shot, l) && test::has_ink(shot, r)) << right->objectName().toStdString();
  };
  control<PageControl>("sPageControl2")->setCurrentIndex(3);
  control<PageControl>("sPageControlSettings")->setCurrentIndex(0);
  stop_timers();
  ASSERT_TRUE(test::show_and_wait(window_.get()));
  const struct {
    const char* bar;
    const char* value;
    int position;
    const char* text;
  } bars[] = {{"sTrackBarNoMove", "outsLabelFX17", 4096, "1.0 G"},
              {"sTrackBarNormal", "outsLabelFX29", 10240, "2.5 G"},
              {"sTrackBar3D", "outsLabelFX30", 32768, "8.0 G"},
              {"outsTrackBarFilter", "outsLabelFXHz", 100, "2.5 Hz"}};
  // The positions give 4096 / 4096 = "1.0 G", 10240 → "2.5 G", 32768 → "8.0 G".
  for (const auto& b : bars) control<TrackBar>(b.bar)->setValue(b.position);
  // 2048 / 4096 gives "0.5 G" once the read below has been answered.
  sim_.state().accel.XYZavg = 2048;
  const std::size_t accel = count(0xA0, EntryKind::Reply);
  window_->ButtonRdPPMClick();
  ASSERT_TRUE(wait_replies(0xA0, accel + 1));
  EXPECT_EQ(label("outsLabelFXxyzAvg"), "0.5 G");
  EXPECT_EQ(label("outsLabelFXppmCurrent"), "40");
  EXPECT_EQ(label("outsLabelFX4ppmTreshold"), "12");
  const QImage logger_page = test::grab_drawn_window(window_.get());
  ASSERT_FALSE(logger_page.isNull());
  for (const auto& b : bars) {
    SCOPED_TRACE(b.value);
    EXPECT_EQ(label(b.value), b.text);
    beside(logger_page, control<TrackBar>(b.bar), control<Label>(b.value));
  }
  beside(logger_page, control<QProgressBar>("outsProgressBarAcc"), control<Label>("outsLabelFXxyzAvg"));
  beside(logger_page, control<Label>("sLabelFXppm"), control<QProgressBar>("sProgressBarPPM"));
  beside(logger_page, control<Label>("sLabelFXppmValues"), control<Label>("outsLabelFXppmCurrent"));
  beside(logger_page, control<Label>("outsLabelFXppmCurrent"), control<Label>("outsLabelFX4ppmTreshold"));
  test::save_screenshot(logger_page, "logger_settings_page");

  put_tag(2, battery(u"Two", 45002.5));
  control<PageControl>("sPageControl2")->setCurrentIndex(1);
  stop_timers();
  // A poll on the tag page loads slot 2 before the settings tab with the tag edits is opened.
  poll();
  control<PageControl>("sPageControl2")->setCurrentIndex(3);
  control<PageControl>("sPageControlSettings")->setCurrentIndex(1);
  stop_timers();
  const struct {
    const char* caption;
    const char* edit;
    const char* text;
  } edits[] = {{"sLabelFXnuvekEditName", "outsEditSettingsNuVEKname", "Two"},
               {"sLabelFXnuvekEditOwner", "outsEditSettingsNuVEKowner", "Eva"},
               {"sLabelFXnuvekEditCapacity", "outsEditSettingsNuVEKcapacity", "2600"},
               {"sLabelFXnuvekEditSeries", "outsEditSettingsNuVEKcellsInSeries", "3"},
               {"sLabelFXnuvekEditParallel", "outsEditSettingsNuVEKcellsParallel", "1"},
               {"sLabelFXnuvekEditCharge", "outsEditSettingsNuVEKchargeCurrent", "2000"},
               {"sLabelFXnuvekEditDischarge", "outsEditSettingsNuVEKdischargeCurrent", "30000"},
               {"sLabelFXnuvekEditStarts", "outsEditSettingsNuVEKstarts", "42"}};
  QImage tag_page;
  // Repeats the grab until the name edit is visible and drawn, because the tab switch may not have
  // been painted yet.
  ASSERT_TRUE(QTest::qWaitFor([&] {
    tag_page = test::grab_mapped_window(window_.get());
    auto* name = edit("outsEditSettingsNuVEKname");
    return !tag_page.isNull() && name->isVisible() &&
           test::has_ink(tag_page, QRect(name->mapTo(window_.get(), QPoint(0, 0)), name->size()));
  }, 5000));
  for (const auto& e : edits) {
    SCOPED_TRACE(e.edit);
    EXPECT_EQ(edit(e.edit)->text(), e.text);
    beside(tag_page, control<Label>(e.caption), edit(e.edit));
  }
  // The starts edit and its two buttons must sit in one row, left to right.
  beside(tag_page, edit("outsEditSettingsNuVEKstarts"), control("sBitBtn1"));
  beside(tag_page, control("sBitBtn1"), control("sBitBtn2"));
  test::save_screenshot(tag_page, "tag_settings_page");
}

}  // namespace
}  // namespace logger_settings_test
}  // namespace app

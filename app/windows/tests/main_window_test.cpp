// The main window on the simulated logger: the settings file, the two text
// routines, the read-out chain on connection, the logger page, the status
// bar's connection panel, and the read-out's failures.
#include "app/windows/SimplestMenuh.h"

#include <gtest/gtest.h>

#include <QDateEdit>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <sstream>

#include "app/gui/dialogs.h"
#include "app/gui/hourglass.h"
#include "app/gui/qt_event_loop.h"
#include "app/gui/status_bar.h"
#include "app/gui/tests/window_test_util.h"
#include "app/windows/image_button.h"
#include "app/windows/tests/window_fixture.h"
#include "link/tests/sim/sim_logger.h"
#include "link/tests/sim_fixture.h"

namespace app {
namespace main_window_test {
namespace {

namespace fs = std::filesystem;

// Records the language calls the window makes; English message texts.
class RecordingLanguage final : public MainWindowLanguage {
 public:
  // Each call is recorded in order, so a test can compare the whole list of languages the window
  // chose while it was being created.
  void SetCurrentLang(int lang) override { chosen.push_back(lang); }
  // Falls back to 2 until a language is chosen. The no-file case of SettingsFileCases expects the
  // window to choose 2 itself, which that case names as English.
  int CurrentLang() const override { return chosen.empty() ? 2 : chosen.back(); }
  void FormShowLangUpdate(Form&) override { ++updates; }
  // Message texts come from EnglishMessages, so the boxes the window shows carry English text that
  // the tests compare word for word.
  QString LangMisc(const QString& name) const override { return english.LangMisc(name); }
  std::vector<int> chosen;
  int updates = 0;
  EnglishMessages english;
};

// Flight data whose answers the test sets; DoSynchronization may throw.
class FakeFlightData final : public MainWindowFlightData {
 public:
  // Each call is counted. With in_use set it throws FlightDatabaseInUse, which lets a test make
  // the database unopenable at creation and then free it again.
  void Init(Memo*) override {
    ++inits;
    if (in_use) throw FlightDatabaseInUse("in use");
  }
  int FlightsStored() const override { return stored_field; }
  void SetFlightsStored(int value) override { stored_field = value; }
  // Succeeds only for a count of 0 or more, so the default of -1 acts as a logger with no valid
  // flight count.
  bool DecodeLastFlightPositon() override { return logger_count >= 0; }
  int LastFlightPosFRAM() const override { return logger_count; }
  void SetLastFlightPosDB(int) override {}
  bool CheckIdZuMEKidExistsInDatabase(double) override { return model_stored; }
  bool CheckIfZuMEKModelParamsChanged() override { return model_changed; }
  int GetStoredFlightsCount() override { return stored; }
  void InsertNewZuMEKModel() override {}
  // The hook runs before anything else so a test can inspect the window in the middle of a
  // synchronisation. The throw comes before the store, so a failed run leaves stored as it was; a
  // good run sets stored to logger_count.
  void DoSynchronization() override {
    during_sync();
    if (fail) throw std::runtime_error("Error - the database file is read-only");
    stored = logger_count;
  }
  // Counted so a test can see how many times the window dropped a pending insert.
  void CancelPendingInsert() override { ++cancels; }
  std::array<int, 3> RecordCounts() override { return {1, 0, stored}; }
  // IndicatorAndStartsFollowTheDatabase expects "Database is valid." when this returns false and
  // "Database was cleaned." when it returns true.
  bool CleanFlightDB() override { return cleaned; }

  // logger_count is what the logger reports, and stored is what the database holds. stored_field
  // is kept apart from stored so a test can see whether the window changed it before
  // synchronising.
  int logger_count = -1;  // below 0: no valid count
  int stored = 0;
  int stored_field = 0;
  bool model_stored = false, model_changed = false, fail = false, cleaned = false, in_use = false;
  int inits = 0, cancels = 0;
  std::function<void()> during_sync = [] {};
};

// Each test builds its own window with create_window(). The rig supplies the simulated logger, the
// USB layer, the platform and the recorded message boxes that these tests read.
class MainWindowTest : public ::testing::Test, protected SimulatedLoggerRig {
 protected:
  // The logger's strings and parameters appear on the page after a read-out. For example,
  // ppm.CurrentNorm 40 shows in outsLabelFXppmCurrent, and uType 2 shows as index 2 of the model
  // type combo box.
  MainWindowTest() {
    folder_ = make_temp_folder("zumek-main");
    ini_ = (folder_ / "ZuMEK.ini").string();
    auto& s = sim_.state();
    s.strings[logger::sim::PilotName] = u"Jan Novák";
    s.strings[logger::sim::PilotResidence] = u"Brno";
    s.strings[logger::sim::PilotEmail] = u"jan@example.org";
    s.strings[logger::sim::PilotPhone] = u"+420 123";
    s.strings[logger::sim::ModelName] = u"Extra 300";
    s.params.Created = 45000.25;
    s.params.UsedSince = 44600.0;
    s.params.AddedStarts = 10;
    s.params.AddedTimeMin = 1;
    s.params.uType = 2;
    s.ppm.CurrentNorm = 40;
    s.ppm.Treshold = 12;
    s.ppm.Flags = 2;
  }
  // The window is destroyed before the logger object because it holds a reference to *zumek_. The
  // error_code overload keeps a failed folder removal from throwing in a destructor.
  ~MainWindowTest() override {
    window_.reset();
    zumek_.reset();
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  // Builds a fresh logger object for every window. flight_data_ stays null unless the test sets
  // it, and the version strings end up in the window title.
  void create_window() {
    zumek_ = std::make_unique<logger::TZuMEK>(usb_, sim_, *platform_);
    MainWindowDeps deps{usb_, *zumek_, *platform_, lang_};
    deps.settings_path = ini_;
    deps.AppVersion = "1.2";
    deps.AppBuild = "1.2.5.36";
    deps.flight_data = flight_data_;
    window_ = std::make_unique<TForm1>(deps);
  }
  QString label(const char* name) const { return window_->findChild<QLabel*>(name)->text(); }
  StatusBar* bar() const { return window_->findChild<StatusBar*>("sStatusBar1"); }
  // The model name label reaches "Extra 300" only once the read-out has filled the page, so it
  // serves as the signal that the read-out has finished, within 15 seconds.
  bool wait_connected() {
    return QTest::qWaitFor([&] { return label("outsLabelFXmodelName") == "Extra 300"; }, 15000);
  }
  // An ofstream truncates by default, so each call replaces the whole settings file. The temporary
  // stream flushes and closes at the end of the statement.
  void write_ini(const std::string& text) { std::ofstream(ini_) << text; }
  std::string read_ini() const {
    std::ifstream in(ini_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The colour in the connection panel away from its text.
  QColor panel_fill(const QImage& shot) const {
    QLabel* panel = bar()->panel(1);
    // Samples 4 px in from the right edge and 3 px up from the bottom, away from the panel text.
    // The point is mapped into window coordinates because the screenshot is of the whole window.
    const QPoint at = panel->mapTo(window_.get(), QPoint(panel->width() - 4, panel->height() - 3));
    return shot.pixelColor(at);
  }

  RecordingLanguage lang_;
  fs::path folder_;
  std::string ini_;
  MainWindowFlightData* flight_data_ = nullptr;
  std::unique_ptr<logger::TZuMEK> zumek_;
  std::unique_ptr<TForm1> window_;
};

// The logger is unplugged so that no read-out changes the page while the texts are computed.
TEST_F(MainWindowTest, AgeAndDurationTexts) {
  sim_.unplug();
  create_window();
  // The words as the English language database writes them.
  const std::pair<const char*, const char*> words[] = {
      {"LabelTextRok", "year"},   {"LabelTextRoky", "years"},   {"LabelTextRoku", "years"},
      {"LabelTextMesic", "month"}, {"LabelTextMesice", "months"}, {"LabelTextMesicu", "months"},
      {"LabelTextDen", "day"},     {"LabelTextDny", "days"},      {"LabelTextDnu", "days"}};
  // DateTimeDiff takes its unit words from these label captions, so each one is set before the
  // text is checked.
  for (const auto& [name, word] : words) window_->findChild<Label*>(name)->set_caption(word);
  const struct {
    double days;
    const char* text;
  } ages[] = {{400, "1 year 1 month 4 days"}, {59, "1 month 28 days"}, {3, "3 days"},
              {0, "0 days"},                 {1, "1 day"},           {3 * 365.25 + 5, "3 years 0 months 5 days"}};
  for (const auto& a : ages) {
    // Each difference is checked in both orders, so the text must not depend on which date comes
    // first. For example, 400 days gives 1 year, 1 month and 4 days.
    EXPECT_EQ(window_->DateTimeDiff(45000.0, 45000.0 + a.days), a.text) << a.days;
    EXPECT_EQ(window_->DateTimeDiff(45000.0 + a.days, 45000.0), a.text) << "reversed " << a.days;
  }
  // 369146 s is 102 h (367200 s) plus 1946 s, which is 32 min 26 s. The hours go past 24 without
  // wrapping into days.
  EXPECT_EQ(window_->GetHHMMSSstring(369146), "102:32:26 [hh:mm:ss]");
  EXPECT_EQ(window_->GetHHMMSSstring(3600), "01:00:00 [hh:mm:ss]");
  EXPECT_EQ(window_->GetHHMMSSstring(0), "00:00:00 [hh:mm:ss]");
  // The Czech design words.
  window_->findChild<Label*>("LabelTextDny")->set_caption(QString::fromUtf8("dny"));
  // A count of 3 takes its word from LabelTextDny, so changing only that caption changes this
  // text.
  EXPECT_EQ(window_->DateTimeDiff(0, 3), "3 dny");
}

TEST_F(MainWindowTest, SettingsFileCases) {
  sim_.unplug();
  struct Case {
    const char* name;
    const char* file;  // nullptr: no file
    bool time_sync, ask_app, ask_fw;
    std::vector<int> languages;  // languages chosen at creation
    const char* fw_revision;
    std::array<int, 3> view_modes;
  };
  // A missing file keeps the designed states, while a file without [Settings] turns every option
  // off. Section and key names match in any case, "7" counts as on and "x" as off. "DE" selects
  // language 3 but lower-case "cz" selects none. View mode names match exactly: "Expert" gives 3,
  // "expert" gives 1 like an absent key, and "Normal" gives 2.
  const Case cases[] = {
      {"no file: designed states, English", nullptr, true, true, true, {2}, "0.0", {0, 0, 0}},
      {"no [Settings] section: all options off", "[Window]\r\nLeft=10\r\n", false, false, false, {2}, "0.0",
       {1, 1, 1}},
      {"lower-case language selects none", "[Language]\r\nActive=cz\r\n", false, false, false, {}, "0.0", {1, 1, 1}},
      {"keys in any case, view modes exact", "[language]\r\nactive=DE\r\n[SETTINGS]\r\ntimesynchroenable=1\r\n"
       "AskForFwDownload=7\r\nAskForAppDownload=x\r\nZuMEK_FW_last_revision=2.10\r\n"
       "[WindowDatabaseViewModes]\r\nModels=Expert\r\nBatteries=expert\r\nFlights=Normal\r\n",
       true, false, true, {3}, "2.10", {3, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Removes the previous case's file; the error_code form ignores a file that is not there.
    fs::remove(ini_, ec);
    if (c.file != nullptr) write_ini(c.file);
    // Cleared so that only the language calls made during this creation are compared.
    lang_.chosen.clear();
    create_window();
    EXPECT_EQ(window_->findChild<CheckBox*>("sCheckBoxTimeSynchroEn")->isChecked(), c.time_sync);
    EXPECT_EQ(window_->findChild<CheckBox*>("sCheckBoxAskForAppDownload")->isChecked(), c.ask_app);
    EXPECT_EQ(window_->findChild<CheckBox*>("sCheckBoxFWaskForDownload")->isChecked(), c.ask_fw);
    EXPECT_EQ(lang_.chosen, c.languages);
    EXPECT_EQ(window_->ZuMEK_FW_last_revision, c.fw_revision);
    EXPECT_EQ((std::array<int, 3>{window_->TableViewMode[0], window_->TableViewMode[1], window_->TableViewMode[2]}),
              c.view_modes);
    // Window first, then the logger, the same order as the destructor.
    window_.reset();
    zumek_.reset();
  }
}

TEST_F(MainWindowTest, SettingsSurviveCloseAndReopen) {
  sim_.unplug();
  create_window();
  window_->findChild<Button*>("sSpeedButtonLangDE")->click();
  window_->findChild<CheckBox*>("sCheckBoxTimeSynchroEn")->setChecked(false);
  window_->findChild<CheckBox*>("sCheckBoxFWautoDownload")->setChecked(true);
  window_->ZuMEK_FW_last_revision = "3.07";
  // Only the first three of the five entries are saved and checked after reopening.
  window_->TableViewMode = {3, 2, 1, 0, 0};
  window_->move(120, 90);
  // The window is shown so that pos() holds a real placed position before it is stored.
  ASSERT_TRUE(test::show_and_wait(window_.get()));
  const QPoint where = window_->pos();
  // Closing the window writes the settings file, which is read back on the next line.
  window_->close();
  const std::string text = read_ini();
  // AskForFwDownload was never touched, so its designed "on" state must also be written out.
  EXPECT_NE(text.find("AskForFwDownload=1"), std::string::npos) << text;
  EXPECT_NE(text.find("AutoDownloadFwFromWeb=1"), std::string::npos) << text;
  EXPECT_NE(text.find("Active=DE"), std::string::npos) << text;
  window_.reset();
  zumek_.reset();

  lang_.chosen.clear();
  create_window();
  // Reopening reads "Active=DE" back as language 3 and checks the DE button again.
  EXPECT_EQ(lang_.chosen, std::vector<int>{3});
  EXPECT_TRUE(window_->findChild<Button*>("sSpeedButtonLangDE")->isChecked());
  EXPECT_FALSE(window_->findChild<CheckBox*>("sCheckBoxTimeSynchroEn")->isChecked());
  EXPECT_TRUE(window_->findChild<CheckBox*>("sCheckBoxFWautoDownload")->isChecked());
  EXPECT_TRUE(window_->findChild<CheckBox*>("sCheckBoxFWaskForDownload")->isChecked());
  EXPECT_EQ(window_->ZuMEK_FW_last_revision, "3.07");
  EXPECT_EQ(window_->TableViewMode[0], 3);
  EXPECT_EQ(window_->TableViewMode[1], 2);
  EXPECT_EQ(window_->TableViewMode[2], 1);
  EXPECT_EQ(window_->pos(), where);

  // A maximised window keeps the last normal position in the file.
  ASSERT_TRUE(test::show_and_wait(window_.get()));
  // A maximised window is closed here. Reopening must restore the normal position saved earlier,
  // not the maximised one.
  window_->showMaximized();
  QTest::qWait(50);
  window_->close();
  window_.reset();
  zumek_.reset();
  create_window();
  EXPECT_EQ(window_->pos(), where);
}

TEST_F(MainWindowTest, UnwritableSettingsFileIsReported) {
  sim_.unplug();
  // The settings path points into a folder that does not exist, so writing the file on close
  // fails.
  ini_ = (folder_ / "missing" / "ZuMEK.ini").string();
  create_window();
  window_->close();
  // Exactly one box is expected: the write failure on close, and nothing else.
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_TRUE(boxes_.boxes[0].text.contains("settings could not be written"));
}

TEST_F(MainWindowTest, TitleAndControlNames) {
  sim_.unplug();
  create_window();
  EXPECT_TRUE(window_->windowTitle().endsWith("(version: 1.2 build: 1.2.5.36)")) << window_->windowTitle().toStdString();
  // Setting the Caption property rebuilds the title with the version suffix appended.
  window_->setProperty("Caption", QStringLiteral("ZuMEK"));
  EXPECT_EQ(window_->windowTitle(), "ZuMEK (version: 1.2 build: 1.2.5.36)");
  EXPECT_TRUE(window_->ambiguous_component_names().isEmpty()) << window_->ambiguous_component_names().join(", ").toStdString();
  // A button's hint is two message entries joined with no separator, and an output label has no
  // hint.
  EXPECT_EQ(window_->HintFor("sBitBtnOpenDB"), "MsgHintOpenDB1MsgHintOpenDB2");
  EXPECT_EQ(window_->HintFor("outsLabelFXpilotName"), "");
}

TEST_F(MainWindowTest, PageChangesStartTheirTimers) {
  sim_.unplug();
  create_window();
  auto* pages = window_->findChild<PageControl*>("sPageControl2");
  auto* settings = window_->findChild<PageControl*>("sPageControlSettings");
  // The web check timer is already running straight after creation.
  EXPECT_TRUE(window_->TimerWebUpgradeCheck->isActive());
  // Showing the NuVEK page starts only its own polling timer, not the ppm and acceleration one.
  pages->setCurrentWidget(window_->findChild<TabSheet*>("sTabSheetNuVEK"));
  EXPECT_TRUE(window_->TimerReadNuVEKs->isActive());
  EXPECT_FALSE(window_->TimerReadPpmAccel->isActive());
  // The inner settings page is chosen first, because ppm polling starts only when the Settings
  // page opens on the ZuMEK edit sheet.
  settings->setCurrentWidget(window_->findChild<TabSheet*>("sTabSheetZuMEKEdit"));
  pages->setCurrentWidget(window_->findChild<TabSheet*>("sTabSheetSettings"));
  EXPECT_TRUE(window_->TimerReadPpmAccel->isActive());
  // Each polling timer stops itself once its page is gone.
  pages->setCurrentWidget(window_->findChild<TabSheet*>("sTabSheetZuMEK"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !window_->TimerReadNuVEKs->isActive() &&
                                           !window_->TimerReadPpmAccel->isActive(); }, 5000));
  // The web check runs once, about a second after the start.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !window_->TimerWebUpgradeCheck->isActive(); }, 5000));
  // With the logger unplugged and no flight data object, the database page shows 0 flights.
  pages->setCurrentWidget(window_->findChild<TabSheet*>("sTabSheetDatabase"));
  EXPECT_EQ(label("outsLabelFXFlightsTotal"), "0");
}

TEST_F(MainWindowTest, ConnectionReadsOutFillsThePageAndUnplugClearsIt) {
  for (const bool clock_sync : {true, false}) {
    SCOPED_TRACE(clock_sync ? "clock sync on" : "clock sync off");
    // The file holds only this key, so every other option is off, as SettingsFileCases shows for a
    // file without its other keys.
    write_ini(std::string("[Settings]\r\nTimeSynchroEnable=") + (clock_sync ? "1" : "0") + "\r\n");
    sim_.plug_in();
    // Cleared so the command summary holds only this window's read-out.
    sim_.clear_transcript();
    create_window();
    ASSERT_TRUE(test::show_and_wait(window_.get()));
    ASSERT_TRUE(wait_connected()) << sim_.transcript().command_summary();
    const std::string summary = sim_.transcript().command_summary();
    // The read-out ends with 11 string reads (0x30), the parameters (0x40), the FRAM copy (0x62),
    // 16 FRAM packets (0x61) and the ppm read (0x70). The clock write (0x11) comes last, and only
    // with clock sync on.
    const std::string chain = clock_sync ? "0x30 x11, 0x40, 0x62, 0x61 x16, 0x70, 0x11" : "0x30 x11, 0x40, 0x62, 0x61 x16, 0x70";
    // Guards the substr on the next line against a summary shorter than the expected chain.
    ASSERT_GE(summary.size(), chain.size());
    EXPECT_EQ(summary.substr(summary.size() - chain.size()), chain) << summary;
    EXPECT_EQ(label("outsLabelFXpilotName"), QString::fromUtf8("Jan Novák"));
    EXPECT_EQ(label("outsLabelFXemail"), "jan@example.org");
    // No flight data object is given, so the start count shows N/A.
    EXPECT_EQ(label("outsLabelFXstartCounts"), "N/A");
    EXPECT_EQ(label("outsLabelFXcurFWrev"), "2.05");
    EXPECT_EQ(label("sLabelFXhwID"), "111111112222222233333333");
    EXPECT_TRUE(label("outsLabelFXeditID").endsWith(" Rev: 2.05"));
    EXPECT_EQ(label("outsLabelFXppmCurrent"), "40");
    EXPECT_TRUE(window_->findChild<CheckBox*>("TsCheckBoxppmEnabled")->isChecked());
    EXPECT_EQ(window_->findChild<ComboBox*>("sComboBoxEditModelType")->currentIndex(), 2);
    EXPECT_EQ(bar()->panel_text(1), "Connected");
    EXPECT_TRUE(bar()->panel_text(2).startsWith("Application Rev: 2.05      Bootloader Rev: 1.00"));
    EXPECT_TRUE(bar()->panel_text(2).endsWith("Status: 0x0000-0x0000")) << bar()->panel_text(2).toStdString();
    EXPECT_TRUE(window_->findChild<TabSheet*>("sTabSheetZuMEKEdit")->isEnabled());
    auto* sign = window_->findChild<ImageButton*>("sImageZuMEKupdate");
    EXPECT_TRUE(sign->isVisible());
    // Image 0 of the update sign is the state expected when the database is not up to date.
    EXPECT_EQ(sign->image_index(), 0);
    // An empty list means the read-out raised no error and no firmware offer.
    EXPECT_TRUE(boxes_.boxes.empty()) << boxes_.texts().join("|").toStdString();

    // The screen catches up with the page: panel 1 green, the sign with
    // image 0's own pixels, the page's outputs drawn where they are.
    const QPoint at = sign->mapTo(window_.get(), QPoint(sign->width() / 2, 4));
    // The reference pixel is taken at the same spot in image 0 itself, so the screenshot must show
    // that exact image.
    const QColor image_pixel = sign->image(0).pixelColor(sign->width() / 2, 4);
    const char* outputs[] = {"outsLabelFXpilotName", "outsLabelFXmodelName", "outsLabelFXstariModelu"};
    // A screenshot counts as drawn only with a dark green connection panel, the sign's own pixel
    // in place, and ink inside each of the three output labels.
    auto drawn = [&](const QImage& shot) {
      if (shot.isNull() || panel_fill(shot) != QColor(0, 100, 0) || shot.pixelColor(at) != image_pixel) return false;
      for (const char* name : outputs) {
        auto* l = window_->findChild<QLabel*>(name);
        if (!test::has_ink(shot, QRect(l->mapTo(window_.get(), QPoint(0, 0)), l->size()))) return false;
      }
      return true;
    };
    QImage shot;
    // The assignment inside the lambda keeps the last grab, so the shot saved below is the one
    // that passed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return drawn(shot = test::grab_mapped_window(window_.get())); }, 5000));
    test::save_screenshot(shot, clock_sync ? "main_connected" : "main_connected_no_clock");

    sim_.unplug();
    // The unplug is noticed asynchronously, so the test waits for the panel text before checking
    // that the page has been cleared.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar()->panel_text(1) == "Not connected"; }, 5000));
    EXPECT_EQ(label("outsLabelFXpilotName"), "-");
    EXPECT_EQ(label("sLabelFXhwID"), "-");
    EXPECT_EQ(bar()->panel_text(0), "No device");
    EXPECT_FALSE(sign->isVisible());
    EXPECT_FALSE(window_->findChild<TabSheet*>("sTabSheetZuMEKEdit")->isEnabled());
    // After disconnection the panel must turn pure red on screen, not only in its text.
    EXPECT_TRUE(QTest::qWaitFor([&] {
      shot = test::grab_mapped_window(window_.get());
      return !shot.isNull() && panel_fill(shot) == QColor(255, 0, 0);
    }, 5000));
    test::save_screenshot(shot, clock_sync ? "main_unplugged" : "main_unplugged_no_clock");

    // Plugged back: read out again.
    sim_.plug_in();
    ASSERT_TRUE(wait_connected());
    // Tearing down and unplugging here lets the next pass write its file and plug the logger in
    // from a clean state.
    window_.reset();
    zumek_.reset();
    sim_.unplug();
  }
}

TEST_F(MainWindowTest, ChangeOfAnotherDeviceReadsAgainOnTheSameLink) {
  create_window();
  ASSERT_TRUE(wait_connected());
  sim_.clear_transcript();
  // Adds an unrelated USB device and a burst of device changes. The wait on the next line for a
  // ppm read (0x70) shows that a re-read reached its end.
  sim_.add_other_device({"sim:mouse", 0x046D, 0xC077, u"Mouse", u""});
  sim_.change_storm(5);
  ASSERT_TRUE(QTest::qWaitFor([&] {
    return sim_.transcript().count(logger::sim::Direction::HostToDevice, logger::sim::EntryKind::Command, 0x70) >= 1;
  }, 15000));
  // Gives any late reconnection time to show up in the transcript before it is checked.
  QTest::qWait(500);
  // No new handshake or revision read: the link was kept.
  for (const auto& entry : sim_.transcript().entries()) EXPECT_NE(entry.kind, logger::sim::EntryKind::Handshake);
  // No 0xE0 command was sent, the revision read that the comment above says belongs to a new link.
  EXPECT_EQ(sim_.transcript().count(logger::sim::Direction::HostToDevice, logger::sim::EntryKind::Command, 0xE0), 0u);
  EXPECT_EQ(label("outsLabelFXmodelName"), "Extra 300");
  EXPECT_EQ(bar()->panel_text(1), "Connected");
  EXPECT_TRUE(boxes_.boxes.empty()) << boxes_.texts().join("|").toStdString();
}

TEST_F(MainWindowTest, IndicatorAndStartsFollowTheDatabase) {
  FakeFlightData data;
  // The window reads the fake object during this test; it outlives the window, which the fixture
  // destroys first.
  flight_data_ = &data;
  const struct {
    const char* name;
    int logger_count, stored;
    bool model_stored, model_changed;
    int image;
    const char* starts;
  } cases[] = {
      {"model missing", 115, 115, false, false, 0, "125"},
      {"all stored", 115, 115, true, false, 1, "125"},
      {"one flight fewer", 115, 114, true, false, 0, "125"},
      {"model data changed", 115, 115, true, true, 0, "125"},
      {"no valid count: the model decides", -1, 3, true, false, 1, "N/A"},
  };
  create_window();
  ASSERT_TRUE(wait_connected());
  auto* sign = window_->findChild<ImageButton*>("sImageZuMEKupdate");
  auto* ok = window_->findChild<ImageButton*>("ImageZuMEKUpdateOKsign");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    data.logger_count = c.logger_count;
    data.stored = c.stored;
    data.model_stored = c.model_stored;
    data.model_changed = c.model_changed;
    // Re-evaluates the page from the fake's current answers without a new read-out.
    window_->ShowLoggerData();
    EXPECT_EQ(sign->image_index(), c.image);
    // The OK sign is shown exactly when the update sign shows image 1.
    EXPECT_EQ(ok->isVisibleTo(window_.get()), c.image == 1);
    EXPECT_EQ(label("outsLabelFXstartCounts"), c.starts);
  }
  // Called twice: first with cleaned false, then true, to get both messages in order.
  window_->sButtonCleanDBClick();
  data.cleaned = true;
  window_->sButtonCleanDBClick();
  EXPECT_EQ(boxes_.texts(), (QStringList{"Database is valid.", "Database was cleaned."}));
}

TEST_F(MainWindowTest, ReadNewFlightsRestoresTheWindowWhenTheDatabaseFails) {
  FakeFlightData data;
  data.logger_count = 4;
  data.model_stored = true;
  // stored_field starts at 7, so the hook below can confirm the window had not yet changed it when
  // synchronisation began.
  data.stored_field = 7;
  flight_data_ = &data;
  Form gauge(QStringLiteral("FormUploadGauge"));
  create_window();
  window_->set_upload_gauge(&gauge);
  ASSERT_TRUE(test::show_and_wait(window_.get()));
  ASSERT_TRUE(wait_connected());
  auto* sign = window_->findChild<ImageButton*>("sImageZuMEKupdate");
  for (const bool fail : {true, false}) {
    SCOPED_TRACE(fail ? "engine error" : "success");
    data.fail = fail;
    bool disabled_with_gauge = false;
    // Takes a snapshot at the moment of synchronisation: the window is disabled, the upload gauge
    // and hourglass are shown, and the stored count is untouched.
    data.during_sync = [&] {
      disabled_with_gauge = !window_->isEnabled() && gauge.isVisible() && hourglass_shown() && data.stored_field == 7;
    };
    boxes_.boxes.clear();
    // A click on the update sign starts reading new flights.
    QTest::mouseClick(sign, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(disabled_with_gauge);
    EXPECT_TRUE(window_->isEnabled());
    EXPECT_FALSE(gauge.isVisible());
    EXPECT_FALSE(hourglass_shown());
    // cancels stays at 1 through the success pass, so a pending insert is cancelled only after the
    // failed synchronisation.
    EXPECT_EQ(data.cancels, 1);
    if (fail) {
      ASSERT_EQ(boxes_.boxes.size(), 1u);
      EXPECT_TRUE(boxes_.boxes[0].text.contains("read-only"));
      // The failed run leaves stored at 0 against the logger's 4, so the sign stays on image 0;
      // the good run stores 4 and shows image 1.
      EXPECT_EQ(sign->image_index(), 0);
    } else {
      EXPECT_TRUE(boxes_.boxes.empty());
      EXPECT_EQ(sign->image_index(), 1);
    }
  }
}

TEST_F(MainWindowTest, BootloaderGetsNoReadOut) {
  // A logger in bootloader mode connects but gets no read-out: no 0x30 string reads, and the page
  // stays at "-".
  sim_.state().mode = logger::sim::Mode::Bootloader;
  create_window();
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar()->panel_text(1) == "Connected"; }, 15000));
  QTest::qWait(300);
  EXPECT_EQ(sim_.transcript().count(logger::sim::Direction::HostToDevice, logger::sim::EntryKind::Command, 0x30), 0u);
  EXPECT_EQ(label("outsLabelFXpilotName"), "-");
  EXPECT_TRUE(bar()->panel_text(2).endsWith("-0x0001"));
}

// Hostile or failing replies end in the window's messages, never in a hang.
TEST_F(MainWindowTest, ReadOutFailuresEndInTheirMessages) {
  using logger::sim::Fault;
  using logger::sim::FaultAction;
  // Every listed fault stops the read-out with its message and leaves the page empty, except the
  // short parameter reply. A lost parameter reply shows no message. A count of 1000 keeps a fault
  // active across repeated requests.
  const struct {
    const char* name;
    Fault fault;
    const char* message;  // nullptr: none
    bool filled;          // the page is filled in the end
  } cases[] = {
      {"FRAM copy refused", {.code = 0x62, .action = FaultAction::Status, .status = 2}, "Error reading ZuMEK data!", false},
      {"FRAM packets never answered", {.code = 0x61, .count = 1000, .action = FaultAction::Drop},
       "Error reading ZuMEK data!", false},
      {"FRAM packet refused", {.code = 0x61, .count = 1000, .action = FaultAction::Status, .status = 1},
       "Error reading ZuMEK data!", false},
      {"strings never answered", {.code = 0x30, .count = 1000, .action = FaultAction::Drop},
       "Error reading ZuMEK data!", false},
      {"clock refused", {.code = 0x11, .action = FaultAction::Status, .status = 1},
       "Error synchronizing RTC clock in ZuMEK!", false},
      {"clock write fails", {.code = 0x11, .action = FaultAction::FailWrite}, "Error synchronizing RTC clock in ZuMEK!", false},
      {"parameters lost", {.code = 0x40, .action = FaultAction::Drop}, nullptr, false},
      // The link reads a short reply as padded with zeros.
      {"short parameter reply", {.code = 0x40, .action = FaultAction::Truncate, .length = 5}, nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clock sync is on so that the 0x11 clock cases are actually sent.
    write_ini("[Settings]\r\nTimeSynchroEnable=1\r\n");
    sim_.faults().clear();
    sim_.faults().add(c.fault);
    sim_.plug_in();
    boxes_.boxes.clear();
    create_window();
    if (c.message != nullptr) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes_.boxes.empty(); }, 30000)) << sim_.transcript().command_summary();
      EXPECT_EQ(boxes_.boxes[0].text, c.message);
    } else {
      // With no message expected, the test waits a fixed 3 s and then checks that none appeared.
      QTest::qWait(3000);
      EXPECT_TRUE(boxes_.boxes.empty());
    }
    if (c.filled) {
      EXPECT_TRUE(wait_connected());
    } else {
      // "-" is the unfilled value of a page output.
      EXPECT_EQ(label("outsLabelFXmodelName"), "-");
    }
    window_.reset();
    zumek_.reset();
    sim_.unplug();
    sim_.clear_transcript();
  }
}

TEST_F(MainWindowTest, SettingsControlsShowTheLoggersRanges) {
  sim_.unplug();
  create_window();
  const struct {
    const char* name;
    int min, max;
  } bars[] = {{"sTrackBarNoMove", 0, 32768}, {"sTrackBarNormal", 0, 32768}, {"sTrackBar3D", 0, 32768},
              {"outsTrackBarFilter", 1, 250}};
  // Each slider's range must match the logger's limits: 0 to 32768 for the three motion bars and 1
  // to 250 for the filter.
  for (const auto& b : bars) {
    SCOPED_TRACE(b.name);
    auto* bar = window_->findChild<TrackBar*>(b.name);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->minimum(), b.min);
    EXPECT_EQ(bar->maximum(), b.max);
  }
  auto* page = window_->findChild<TabSheet*>("sTabSheetZuMEKEdit");
  const struct {
    const char* name;
    bool shown;
  } controls[] = {{"outsEditDischarge", false}, {"sLabelFXdischarge", false}, {"sTrackBarNoMove", true},
                  {"outsTrackBarFilter", true},  {"outsEditZuMEKeditStartsAdded", true}};
  for (const auto& c : controls) {
    SCOPED_TRACE(c.name);
    auto* control = window_->findChild<QWidget*>(c.name);
    ASSERT_NE(control, nullptr);
    // isVisibleTo(page) checks visibility within the edit page, so the answer does not depend on
    // which page is on screen.
    EXPECT_EQ(control->isVisibleTo(page), c.shown);
  }
}

TEST_F(MainWindowTest, MainWindowFrameAndPositionThatDoesNotCreep) {
  sim_.unplug();
  // The same Left and Top are used over three starts, to show the position neither drifts on
  // screen nor in the file.
  write_ini("[Window]\r\nLeft=250\r\nTop=131\r\n");
  for (int start = 0; start < 3; ++start) {
    SCOPED_TRACE(start);
    create_window();
    const Qt::WindowFlags flags = window_->windowFlags();
    EXPECT_EQ(window_->windowType(), Qt::Window);
    for (const Qt::WindowType hint : {Qt::WindowMinimizeButtonHint, Qt::WindowMaximizeButtonHint,
                                      Qt::WindowCloseButtonHint, Qt::WindowSystemMenuHint})
      EXPECT_TRUE(flags.testFlag(hint)) << hint;
    ASSERT_TRUE(test::show_and_wait(window_.get()));
    // The inside of the window sits where the file says, after every start.
    EXPECT_EQ(window_->geometry().topLeft(), QPoint(250, 131));
    window_->close();
    const std::string text = read_ini();
    EXPECT_NE(text.find("Left=250"), std::string::npos) << text;
    EXPECT_NE(text.find("Top=131"), std::string::npos) << text;
    window_.reset();
    zumek_.reset();
  }
}

TEST_F(MainWindowTest, ActionsWithoutTheirFeatureStayDisabled) {
  create_window();
  ASSERT_TRUE(wait_connected());
  // These three actions must stay disabled even after a full read-out; only the database clean-up
  // becomes available.
  for (const char* name : {"sBitBtnOpenDB", "sBitBtnFWupgrade", "sButtonCalib"}) {
    SCOPED_TRACE(name);
    auto* button = window_->findChild<Button*>(name);
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->isEnabled()) << "after a read-out";
  }
  EXPECT_TRUE(window_->findChild<Button*>("sButtonCleanDB")->isEnabled());
}

// The newer-firmware offer: at most once per connection, only with its box
// checked and a stored revision above the logger's (2.05). Without the
// upgrade it is an announcement with OK only, and the page stays.
TEST_F(MainWindowTest, NewerFirmwareIsAnnouncedOncePerConnection) {
  const struct {
    const char* name;
    const char* revision;
    bool ask;
    bool announced;
  } cases[] = {{"newer", "2.10", true, true},     {"the same", "2.05", true, false},
               {"older", "1.99", true, false},    {"no point", "3", true, false},
               {"not wanted", "2.10", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clock sync is off so the read-out ends without the clock write.
    write_ini(std::string("[Settings]\r\nTimeSynchroEnable=0\r\nZuMEK_FW_last_revision=") + c.revision + "\r\n");
    boxes_.boxes.clear();
    sim_.plug_in();
    create_window();
    // Not in the settings file; set before the read-out runs.
    window_->findChild<CheckBox*>("sCheckBoxAskNewFWforZuMEK")->setChecked(c.ask);
    ASSERT_TRUE(wait_connected());
    // Leaves time for a late offer box before the count is checked.
    QTest::qWait(100);
    const std::size_t expected = c.announced ? 1 : 0;
    ASSERT_EQ(boxes_.boxes.size(), expected) << boxes_.texts().join("|").toStdString();
    if (c.announced) {
      EXPECT_EQ(boxes_.boxes[0].kind, BoxKind::Information);
      EXPECT_EQ(boxes_.boxes[0].buttons, BoxButtons::Ok);
      EXPECT_EQ(boxes_.boxes[0].text, QString("A newer firmware is available for ZuMEK: revision ") + c.revision);
    }
    EXPECT_EQ(window_->findChild<PageControl*>("sPageControl2")->currentIndex(), 0);
    // A second display on the same connection must not repeat the offer.
    window_->ShowLoggerData();  // the same connection
    EXPECT_EQ(boxes_.boxes.size(), expected);
    sim_.unplug();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar()->panel_text(1) == "Not connected"; }, 5000));
    sim_.plug_in();
    ASSERT_TRUE(wait_connected());
    QTest::qWait(100);
    // Unplugging and reconnecting starts a new connection, so an offered revision is offered once
    // more.
    EXPECT_EQ(boxes_.boxes.size(), 2 * expected) << "again on the next connection";
    window_.reset();
    zumek_.reset();
    sim_.unplug();
  }
}

TEST_F(MainWindowTest, AFlightDatabaseInUseBySomeoneElseIsSaidPlainlyAndKeptOutOfReach) {
  sim_.unplug();
  FakeFlightData data;
  data.in_use = true;
  flight_data_ = &data;
  create_window();
  // Init throws at creation, which gives exactly one box with the in-use text and nothing more.
  EXPECT_EQ(boxes_.texts(), QStringList{EnglishMessages().LangMisc("MsgFlightDbInUse")});
  EXPECT_TRUE(boxes_.texts().value(0).startsWith("The flight database is in use by another copy of the program."));
  EXPECT_FALSE(window_->flight_db_available());
  EXPECT_FALSE(window_->findChild<Button*>("sButtonCleanDB")->isEnabled());
  // The click is ignored while the database is unavailable, so no second box appears.
  window_->sButtonCleanDBClick();
  EXPECT_EQ(boxes_.boxes.size(), 1u) << "no clean-up of a database that is not open";
  // Free again: the next use of the database opens it and the actions return.
  data.in_use = false;
  sim_.plug_in();
  ASSERT_TRUE(wait_connected());
  // This click calls Init again; with in_use now false the database opens and the clean-up action
  // returns.
  window_->sImageZuMEKupdateClick();
  EXPECT_TRUE(window_->flight_db_available());
  EXPECT_TRUE(window_->findChild<Button*>("sButtonCleanDB")->isEnabled());
  EXPECT_EQ(boxes_.boxes.size(), 1u) << boxes_.texts().join("|").toStdString();
}

// The main window on a virtual clock: the read-new-flights button during a
// read-out of a logger that was read before (a device change reads it again).
class MainWindowClockTest : public logger::test::SimFixture {
 protected:
  // boxes_ is declared before scoped_, so it is constructed first. The fixture's recorder
  // therefore catches every box for the fixture's whole life.
  MainWindowClockTest() : scoped_(boxes_) {
    sim_.state().strings[logger::sim::ModelName] = u"Extra 300";
    sim_.state().params.Created = 45000.25;
    folder_ = make_temp_folder("zumek-clock");
  }
  ~MainWindowClockTest() override {
    window_.reset();
    zumek_.reset();
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  // run() lets the simulated read-out proceed on the virtual clock. A failed ASSERT here returns
  // only from this helper, not from the test.
  void create_window() {
    zumek_ = std::make_unique<logger::TZuMEK>(usb_, sim_, platform_);
    MainWindowDeps deps{usb_, *zumek_, platform_, lang_};
    deps.settings_path = (folder_ / "ZuMEK.ini").string();
    deps.flight_data = &data_;
    window_ = std::make_unique<TForm1>(deps);
    run();
    // The window must have finished its first read-out before a test starts clicking.
    ASSERT_EQ(window_->findChild<QLabel*>("outsLabelFXmodelName")->text(), "Extra 300");
  }

  RecordingDialogs boxes_;
  ScopedDialogs scoped_;
  EnglishMessages lang_;
  FakeFlightData data_;
  fs::path folder_;
  std::unique_ptr<TForm1> window_;
};

TEST_F(MainWindowClockTest, ReadNewFlightsWaitsForTheReadOutUnderWay) {
  create_window();
  data_.logger_count = 4;
  std::size_t ppm_reads_at_sync = 0;
  const void* fram_step_at_sync = nullptr;
  data_.during_sync = [&] {
    ppm_reads_at_sync = sent(0x70);
    // Records whether the FRAM copy reply slot was still set when synchronisation started.
    fram_step_at_sync = zumek_->CallBack_0x62 ? &zumek_->CallBack_0x62 : nullptr;
  };
  // A read-out under way: the click waits for its end, then reads.
  const std::size_t ppm_reads = sent(0x70);
  // Starts a new read-out; the next line checks that it has begun but not yet reached its ppm
  // read.
  window_->DeviceConnected();
  ASSERT_EQ(sent(0x70), ppm_reads) << "the read-out has only begun";
  window_->sImageZuMEKupdateClick();
  // Exactly one more ppm read before the sync shows the click waited for the read-out to finish
  // before reading flights.
  EXPECT_EQ(ppm_reads_at_sync, ppm_reads + 1) << "the read-out ended before the flights were read";
  EXPECT_EQ(data_.stored, 4);
  EXPECT_TRUE(window_->isEnabled());
  EXPECT_TRUE(boxes_.boxes.empty()) << boxes_.texts().join("|").toStdString();

  // A read-out that stalls (a reply that never comes) is given up after a
  // bounded wait; its steps leave the reply slots before the flights are read.
  sim_.faults().add({.code = 0x40, .action = logger::sim::FaultAction::Drop});
  data_.stored = 0;
  window_->DeviceConnected();
  run();
  const std::uint64_t began = loop_.tick_ms();
  window_->sImageZuMEKupdateClick();
  // The wait is measured on the virtual clock: over 1 s shows the click waited, and under 60 s
  // shows the wait was bounded.
  const std::uint64_t waited = loop_.tick_ms() - began;
  EXPECT_GT(waited, 1000u);
  EXPECT_LT(waited, 60'000u);
  // The stalled read-out's FRAM step must be gone from its reply slot by the time flights are
  // read.
  EXPECT_EQ(fram_step_at_sync, nullptr);
  // stored went from 0 back to 4, so the flights were still synchronised after the stalled
  // read-out was given up.
  EXPECT_EQ(data_.stored, 4);
  EXPECT_TRUE(window_->isEnabled());
  // The next device change reads the logger again.
  const std::size_t strings = sent(0x30);
  window_->DeviceConnected();
  run();
  // More string reads after the device change show that giving up the stalled read-out did not
  // stop the next one.
  EXPECT_GT(sent(0x30), strings);
  EXPECT_TRUE(boxes_.boxes.empty()) << boxes_.texts().join("|").toStdString();
}

}  // namespace
}  // namespace main_window_test
}  // namespace app

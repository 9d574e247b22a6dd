// The program's own start-up routine on the simulated logger, in a temporary
// folder that stands for the program's folder: the logger is found and read
// out into the real main window, the user's choices survive a restart, and
// unplugging and plugging the logger back are followed. Screenshots of each
// stage are saved beside the test results.
#include <gtest/gtest.h>

#include <QTest>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/gui/dialogs.h"

#include "app/gui/status_bar.h"
#include "app/gui/tests/window_test_util.h"
#include "app/program/startup.h"
#include "app/program/tests/program_folder_fixture.h"
#include "app/sync/tests/sync_fixture.h"
#include "app/windows/FWupgradeForm.h"
#include "app/windows/UploadGaugeF.h"
#include "app/windows/SimplestMenuh.h"
#include "app/windows/UnitDatabaseForm.h"
#include "app/windows/image_button.h"
#include "app/db/ZuMEKflightDatabase.h"
#include "engine/components/KVTMain.h"
#include "engine/storage/KVTDiskEngine.h"
#include "engine/storage/tests/database_verifier.h"
#include "link/tests/sim/sim_logger.h"

namespace app {
namespace program_end_to_end_test {
namespace {

namespace fs = std::filesystem;

class ProgramTest : public test::ProgramFolderTest {
 protected:
  ProgramTest() : ProgramFolderTest("program") {}

  void start() {
    ProgramOptions options;
    // The web check asks a closed local port, never a real server.
    options.update_base_address = QStringLiteral("https://127.0.0.1:1/");
    options.folder = folder_;
    options.now = now_;
    options.make_hid = [this](plat::EventLoop& loop) {
      auto sim = std::make_unique<logger::sim::SimLogger>(loop);
      sim_ = sim.get();
      auto& s = sim->state();
      s.strings[logger::sim::PilotName] = u"Eva Svobodová";
      s.strings[logger::sim::ModelName] = u"Pilatus";
      s.params.Created = 45100.5;
      s.params.UsedSince = 45000.0;
      s.params.AddedStarts = 10;
      s.revisions = revisions_;
      test::put_flights(s, flights_);
      if (fram_count_) test::put_flight_count(s, *fram_count_);
      for (const auto& f : faults_) sim->faults().add(f);
      return sim;
    };
    program_ = std::make_unique<Program>(std::move(options));
    program_->start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&program_->main_window()));
  }
  void stop() {
    program_->main_window().close();
    program_.reset();
    sim_ = nullptr;
  }
  TForm1& window() { return program_->main_window(); }
  QString label(const char* name) { return window().findChild<QLabel*>(name)->text(); }
  QString panel1() { return window().findChild<StatusBar*>("sStatusBar1")->panel_text(1); }
  QColor panel1_fill(const QImage& shot) {
    QLabel* panel = window().findChild<StatusBar*>("sStatusBar1")->panel(1);
    return shot.pixelColor(panel->mapTo(&window(), QPoint(panel->width() - 4, panel->height() - 3)));
  }

  std::uint32_t flights_ = 0;             // flights the logger holds
  std::optional<std::int32_t> fram_count_;  // another count in its FRAM
  std::vector<logger::sim::Fault> faults_;  // faults set when it is made
  logger::sim::Revisions revisions_;        // what it reports of itself
  std::function<double()> now_;             // the program's clock; the system's when empty
  logger::sim::SimLogger* sim_ = nullptr;  // owned by the program's services
  std::unique_ptr<Program> program_;
};

TEST_F(ProgramTest, FindsTheLoggerReadsItOutAndFollowsUnplugging) {
  start();
  // The service database exists from the start; its file comes with its
  // first use.
  ASSERT_NE(program_->services().service_db, nullptr);
  EXPECT_FALSE(fs::exists(folder_ / "ZuMEKserviceDB.dat"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return label("outsLabelFXmodelName") == "Pilatus"; }, 15000));
  EXPECT_EQ(panel1(), "Connected");
  EXPECT_EQ(label("outsLabelFXpilotName"), QString::fromUtf8("Eva Svobodová"));
  auto* sign = window().findChild<ImageButton*>("sImageZuMEKupdate");
  EXPECT_EQ(sign->image_index(), 0);
  QImage shot;
  EXPECT_TRUE(QTest::qWaitFor([&] {
    shot = test::grab_mapped_window(&window());
    return !shot.isNull() && panel1_fill(shot) == QColor(0, 100, 0);
  }, 5000));
  test::save_screenshot(shot, "program_connected");

  // The settings pages, by clicks on their tabs.
  auto* pages = window().findChild<PageControl*>("sPageControl2");
  QTest::mouseClick(pages->tabBar(), Qt::LeftButton, {}, pages->tabBar()->tabRect(3).center());
  EXPECT_EQ(pages->currentIndex(), 3);
  shot = test::grab_drawn_window(&window());
  test::save_screenshot(shot, "program_settings");

  sim_->unplug();
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel1() == "Not connected"; }, 5000));
  EXPECT_EQ(label("outsLabelFXmodelName"), "-");
  EXPECT_TRUE(QTest::qWaitFor([&] {
    shot = test::grab_mapped_window(&window());
    return !shot.isNull() && panel1_fill(shot) == QColor(255, 0, 0);
  }, 5000));
  test::save_screenshot(shot, "program_unplugged");
  sim_->plug_in();
  ASSERT_TRUE(QTest::qWaitFor([&] { return label("outsLabelFXmodelName") == "Pilatus"; }, 15000));
  stop();
  EXPECT_FALSE(fs::exists(folder_ / "chk.tmp"));
}

TEST_F(ProgramTest, ReadNewFlightsStoresThemOnceWithTheGaugeOnTop) {
  flights_ = 6;
  start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return label("outsLabelFXmodelName") == "Pilatus"; }, 15000));
  EXPECT_EQ(label("outsLabelFXstartCounts"), "16");
  auto* sign = window().findChild<ImageButton*>("sImageZuMEKupdate");
  auto* ok = window().findChild<ImageButton*>("ImageZuMEKUpdateOKsign");
  ASSERT_EQ(sign->image_index(), 0);
  EXPECT_FALSE(ok->isVisible());

  // While the flights are read: the gauge is up and the main window disabled.
  bool gauge_seen = false;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (program_->upload_gauge().isVisible() && !window().isEnabled()) {
      if (!gauge_seen) test::save_screenshot(test::grab_mapped_window(&program_->upload_gauge()), "program_gauge");
      gauge_seen = true;
    }
  });
  probe.start(0);
  sim_->set_reply_delay(std::chrono::milliseconds(1));
  QTest::mouseClick(sign, Qt::LeftButton, {}, QPoint(10, 10));
  probe.stop();
  EXPECT_TRUE(gauge_seen);
  EXPECT_TRUE(window().isEnabled());
  EXPECT_FALSE(program_->upload_gauge().isVisible());
  EXPECT_EQ(sign->image_index(), 1);
  EXPECT_TRUE(ok->isVisible());
  QImage shot;
  const QPoint at = sign->mapTo(&window(), QPoint(24, 4));
  EXPECT_TRUE(QTest::qWaitFor([&] {
    shot = test::grab_mapped_window(&window());
    return !shot.isNull() && shot.pixelColor(at) == sign->image(1).pixelColor(24, 4);
  }, 5000));
  test::save_screenshot(shot, "program_up_to_date");

  auto* pages = window().findChild<PageControl*>("sPageControl2");
  QTest::mouseClick(pages->tabBar(), Qt::LeftButton, {}, pages->tabBar()->tabRect(2).center());
  EXPECT_EQ(label("outsLabelFXFlightsTotal"), "6");
  EXPECT_EQ(label("outsLabelFXModelsTotal"), "1");
  EXPECT_TRUE(fs::exists(folder_ / "ZuMEKdatabase.dat"));
  // The database window opens modally from the page's button with the counts.
  auto* open_db = window().findChild<Button*>("sBitBtnOpenDB");
  ASSERT_TRUE(open_db->isEnabled());
  QString status;
  QTimer::singleShot(0, &program_->database_window(), [&] {
    status = program_->database_window().status_text();
    program_->database_window().done(0);
  });
  open_db->click();
  EXPECT_TRUE(status.startsWith(program_->services().lang->LangMisc("MsgDBstatusModels") + ": 1     "))
      << status.toStdString();
  EXPECT_TRUE(status.endsWith(": 6")) << status.toStdString();

  // A second click reads nothing new.
  pages->setCurrentIndex(0);
  sim_->clear_transcript();
  QTest::mouseClick(sign, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(sim_->transcript().count(logger::sim::Direction::HostToDevice, logger::sim::EntryKind::Command, 0x91), 0u);
  pages->setCurrentIndex(2);
  EXPECT_EQ(label("outsLabelFXFlightsTotal"), "6");
  stop();
}

TEST_F(ProgramTest, UnpluggingDuringTheReadOutEndsItWithTheWindowRestored) {
  flights_ = 40;
  start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return label("outsLabelFXmodelName") == "Pilatus"; }, 15000));
  auto* sign = window().findChild<ImageButton*>("sImageZuMEKupdate");
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (program_->upload_gauge().isVisible() && sim_->on_bus() &&
        sim_->transcript().count(logger::sim::Direction::HostToDevice, logger::sim::EntryKind::Command, 0x94) > 3)
      sim_->unplug();
  });
  probe.start(0);
  sim_->set_reply_delay(std::chrono::milliseconds(1));
  QTest::mouseClick(sign, Qt::LeftButton, {}, QPoint(10, 10));
  probe.stop();
  EXPECT_FALSE(sim_->on_bus());
  EXPECT_TRUE(window().isEnabled());
  EXPECT_FALSE(program_->upload_gauge().isVisible());
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel1() == "Not connected"; }, 5000));
  // Plugged back, the rest is read.
  sim_->set_reply_delay(std::chrono::milliseconds(0));
  sim_->plug_in();
  ASSERT_TRUE(QTest::qWaitFor([&] { return label("outsLabelFXmodelName") == "Pilatus"; }, 15000));
  EXPECT_EQ(sign->image_index(), 0);
  QTest::mouseClick(sign, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(sign->image_index(), 1);
  window().findChild<PageControl*>("sPageControl2")->setCurrentIndex(2);
  EXPECT_EQ(label("outsLabelFXFlightsTotal"), "40");
  stop();
}

TEST_F(ProgramTest, AFlightDatabaseThatCannotBeOpenedIsReportedAndKept) {
  {
    std::ofstream junk(folder_ / "ZuMEKdatabase.dat", std::ios::binary);
    junk << "not a database, but someone's file";
  }
  RecordingDialogs boxes;
  ScopedDialogs scoped(boxes);
  start();
  ASSERT_FALSE(boxes.boxes.empty());
  EXPECT_TRUE(window().isVisible());
  // Nothing offers to clean a database that is not open.
  EXPECT_FALSE(window().findChild<Button*>("sButtonCleanDB")->isEnabled());
  EXPECT_FALSE(window().findChild<Button*>("sBitBtnOpenDB")->isEnabled());
  std::ifstream in(folder_ / "ZuMEKdatabase.dat", std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "not a database, but someone's file");
  stop();
}

// Whether a process holds a flock on the file at `path` (read from
// /proc/locks, so looking takes no lock that could get in its way).
bool flock_held(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  std::ifstream locks("/proc/locks");
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  for (std::string line; std::getline(locks, line);)
    if (line.find("FLOCK") != std::string::npos && line.find(inode) != std::string::npos) return true;
  return false;
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A second copy of the program in the same folder: the first one, the built
// program started as a process of its own, holds the flight database; the
// second says why it cannot use it, keeps the database actions disabled and
// leaves the file as it is. Once the first copy is gone, the database works.
TEST_F(ProgramTest, ASecondCopyInTheSameFolderLeavesTheFlightDatabaseAlone) {
  flights_ = 3;
  start();  // makes the flight database
  stop();
  const fs::path db = folder_ / "ZuMEKdatabase.dat";
  ASSERT_TRUE(fs::exists(db));
  const fs::path program = folder_ / "ZuMEK";
  fs::copy_file(ZUMEK_EXE, program);
  const pid_t first = ::fork();
  if (first == 0) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(first, 0);
  struct StopFirst {
    pid_t pid;
    void operator()() {
      if (pid <= 0) return;
      ::kill(pid, SIGTERM);
      int status = 0;
      ::waitpid(pid, &status, 0);
      pid = 0;
    }
    ~StopFirst() { (*this)(); }
  } stop_first{first};
  ASSERT_TRUE(QTest::qWaitFor([&] { return flock_held(db); }, 60000)) << "the first copy never opened the database";
  const std::string before = file_text(db);

  RecordingDialogs boxes;
  ScopedDialogs scoped(boxes);
  start();
  const QString in_use = program_->services().lang->LangMisc("MsgFlightDbInUse");
  EXPECT_TRUE(in_use.contains("another copy of the program")) << in_use.toStdString();
  EXPECT_EQ(boxes.texts(), QStringList{in_use});
  EXPECT_FALSE(window().flight_db_available());
  EXPECT_FALSE(window().findChild<Button*>("sButtonCleanDB")->isEnabled());
  EXPECT_FALSE(window().findChild<Button*>("sBitBtnOpenDB")->isEnabled());
  window().sButtonCleanDBClick();
  // Reading new flights tries the database again and says the same.
  ASSERT_TRUE(QTest::qWaitFor([&] { return label("outsLabelFXmodelName") == "Pilatus"; }, 15000));
  QTest::mouseClick(window().findChild<ImageButton*>("sImageZuMEKupdate"), Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(boxes.texts(), (QStringList{in_use, in_use}));
  EXPECT_TRUE(window().isEnabled());
  stop();
  EXPECT_EQ(file_text(db), before);
  EXPECT_FALSE(fs::exists(folder_ / "ZuMEKdatabase.dat-kvtj"));

  stop_first();
  boxes.boxes.clear();
  start();
  EXPECT_TRUE(boxes.boxes.empty()) << boxes.texts().join("|").toStdString();
  EXPECT_TRUE(window().flight_db_available());
  EXPECT_TRUE(window().findChild<Button*>("sButtonCleanDB")->isEnabled());
  stop();
}

// Hostile logger data during the read-out: the window stays usable and the
// database holds each flight once.
TEST_F(ProgramTest, HostileRepliesDuringTheReadOut) {
  using logger::sim::Fault;
  using logger::sim::FaultAction;
  const struct {
    const char* name;
    std::int32_t count;  // the flight count in FRAM
    std::vector<Fault> faults;
    const char* starts;
    const char* stored;
  } cases[] = {
      {"absurd flight count", 0x7FFFFFF0, {}, "N/A", "0"},
      {"every SD packet twice", 5, {Fault{.code = 0x91, .count = 1000, .action = FaultAction::Duplicate}}, "15", "5"},
      {"stale SD replies", 5, {Fault{.code = 0x91, .nth = 3, .count = 4, .action = FaultAction::Stale}}, "15", "5"},
      {"failure statuses on SD packets", 5,
       {Fault{.code = 0x91, .nth = 2, .count = 3, .action = FaultAction::Status, .status = 1}}, "15", "5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    flights_ = 5;
    fram_count_ = c.count;
    faults_ = c.faults;
    start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return label("outsLabelFXmodelName") == "Pilatus"; }, 15000));
    EXPECT_EQ(label("outsLabelFXstartCounts"), c.starts);
    auto* sign = window().findChild<ImageButton*>("sImageZuMEKupdate");
    QTest::mouseClick(sign, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(window().isEnabled());
    EXPECT_FALSE(program_->upload_gauge().isVisible());
    // Once more without faults: whatever was missing is read, nothing twice.
    sim_->faults().clear();
    QTest::mouseClick(sign, Qt::LeftButton, {}, QPoint(10, 10));
    window().findChild<PageControl*>("sPageControl2")->setCurrentIndex(2);
    EXPECT_EQ(label("outsLabelFXFlightsTotal"), c.stored);
    stop();
    {
      // The flight database the faults went through is consistent.
      kvt::TKVTDiskPageManager pm(kvt::TKVTLockParams{});
      bool read_only = true;
      pm.OpenDatabase((folder_ / "ZuMEKdatabase.dat").string(), {}, read_only, true, false);
      const kvt::test::VerifierReport r = kvt::test::VerifyDatabase(pm);
      EXPECT_TRUE(r.clean()) << r.text();
    }
    std::error_code ec;
    fs::remove(folder_ / "ZuMEKdatabase.dat", ec);
    fs::remove(folder_ / "ZuMEK.ini", ec);
  }
}

TEST_F(ProgramTest, LanguageButtonsSwitchTheWindowAndBack) {
  start();
  auto* pages = window().findChild<PageControl*>("sPageControl2");
  auto texts = [&] {
    QStringList t;
    for (int i = 0; i < pages->count(); ++i) t << pages->tabText(i);
    for (const char* name : {"sLabelFXpilot", "sLabelFXage", "LabelTextRok", "sBitBtnOpenDB"}) {
      QObject* control = window().findChild<QObject*>(name);
      t << control->property("Caption").toString();
    }
    t << window().form_caption() << panel1();
    return t;
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel1() == "Connected"; }, 15000));
  const QStringList english = texts();
  EXPECT_EQ(english[2], "Database");
  EXPECT_EQ(english[6], "year");
  const struct {
    const char* button;
    const char* database_tab;
    const char* connected;
  } steps[] = {{"sSpeedButtonLangCZ", "Databáze", "Připojeno"},
               {"sSpeedButtonLangDE", "Datenbank", "Verbunden"},
               {"sSpeedButtonLangEN", "Database", "Connected"}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.button);
    QTest::mouseClick(window().findChild<Button*>(step.button), Qt::LeftButton);
    const QStringList now = texts();
    EXPECT_EQ(now[2], QString::fromUtf8(step.database_tab));
    // The status bar's panel 1 is drawn in the language at once.
    EXPECT_EQ(program_->services().lang->LangMisc("MsgSpaceConnected"), QString::fromUtf8(step.connected));
    test::save_screenshot(test::grab_drawn_window(&window()), QStringLiteral("program_lang_") + step.button);
  }
  EXPECT_EQ(texts().mid(0, 9), english.mid(0, 9));
  EXPECT_TRUE(window().windowTitle().endsWith(")"));
  QTest::mouseClick(window().findChild<Button*>("sSpeedButtonLangDE"), Qt::LeftButton);
  stop();
  start();
  pages = window().findChild<PageControl*>("sPageControl2");
  ASSERT_NE(pages, nullptr);
  EXPECT_TRUE(window().findChild<Button*>("sSpeedButtonLangDE")->isChecked());
  EXPECT_EQ(pages->tabText(2), "Datenbank");
  stop();
}

// Every text the status bar shows fits its panel in each language, at the
// window's first size and with a logger reporting its longest revisions:
// the device and revisions panels' texts in their font, the connection
// panel's two texts in the font it is drawn in; and every panel lies inside
// the window. A screenshot per language, connected and not.
TEST_F(ProgramTest, StatusBarTextsShowWholeInEveryLanguage) {
  revisions_.wApplicationRev = revisions_.wBootloaderRev = revisions_.wHWrev = 0xFFFF;
  revisions_.wDeviceStatus = 0xDBDB;
  start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return label("outsLabelFXmodelName") == "Pilatus"; }, 15000));
  auto* bar = window().findChild<StatusBar*>("sStatusBar1");
  ASSERT_TRUE(bar->panel_text(2).contains("HW Rev: 655.00      Status: 0xDBDB-0x0000"));
  // A label starts its text half an "x" in from its frame.
  auto label_room = [&](int index) {
    const QLabel* p = bar->panel(index);
    return p->contentsRect().width() - p->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2;
  };
  const QFontMetrics drawn(filled_panel_font());
  const MainWindowLanguage& lang = *program_->services().lang;
  const struct {
    const char* button;
    const char* name;
  } languages[] = {{"sSpeedButtonLangCZ", "cz"}, {"sSpeedButtonLangEN", "en"}, {"sSpeedButtonLangDE", "de"}};
  for (const bool connected : {true, false}) {
    if (!connected) {
      sim_->unplug();
      ASSERT_TRUE(QTest::qWaitFor([&] { return bar->panel_text(2).isEmpty(); }, 5000));
    }
    for (const auto& language : languages) {
      SCOPED_TRACE(std::string(language.name) + (connected ? " connected" : " not connected"));
      QTest::mouseClick(window().findChild<Button*>(language.button), Qt::LeftButton);
      for (const char* name : {"MsgSpaceConnected", "MsgSpaceNotConnected"}) {
        const QString text = lang.LangMisc(name);
        EXPECT_LE(kFilledPanelTextLeft + drawn.horizontalAdvance(text), bar->panel(1)->width()) << text.toStdString();
      }
      for (const QString& text : {lang.LangMisc("MsgNoDevice"), bar->panel_text(0)})
        EXPECT_LE(bar->panel(0)->fontMetrics().horizontalAdvance(text), label_room(0)) << text.toStdString();
      EXPECT_LE(bar->panel(2)->fontMetrics().horizontalAdvance(bar->panel_text(2)), label_room(2));
      for (int i = 0; i < StatusBar::kPanelCount; ++i) {
        const QRect panel(bar->panel(i)->mapTo(&window(), QPoint(0, 0)), bar->panel(i)->size());
        EXPECT_TRUE(window().rect().contains(panel)) << i;
      }
      EXPECT_TRUE(QTest::qWaitFor([&] {
        const QImage mapped = test::grab_mapped_window(&window());
        return !mapped.isNull() && panel1_fill(mapped) == connection_panel_color(connected);
      }, 5000));
      // The window as it draws itself now (the screen may lag behind a resize).
      test::save_screenshot(window().grab().toImage(), QStringLiteral("status_bar_%1_%2")
                                      .arg(QLatin1String(language.name),
                                           QLatin1String(connected ? "connected" : "not_connected")));
    }
  }
  stop();
}

// The share of the gauge's width that the screen shows filled, on a row
// just inside its frame.
double gauge_fill(const QImage& shot, QProgressBar* gauge, QWidget* window) {
  const QPoint origin = gauge->mapTo(window, QPoint(0, 0));
  const int y = origin.y() + 3;
  const int inner = gauge->width() - 2;
  int filled = 0;
  for (int x = origin.x() + 1; x < origin.x() + 1 + inner; ++x)
    if (shot.pixelColor(x, y) == TFormFWupgrade::gauge_fill_color()) ++filled;
  return 100.0 * filled / inner;
}

// An upgrade from a newer ".fw": the question, 0xF1, the upgrade window at
// its place with its close button disabled, the logger followed into its
// bootloader and written while the gauge rises (pictures at the start, in
// the middle and at 100 %), back into its application and read out again,
// with exactly the image's words in its flash.
TEST_F(ProgramTest, FirmwareUpgradeFollowsTheLoggerAcrossItsRestart) {
  start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return label("outsLabelFXmodelName") == "Pilatus"; }, 15000));
  sim_->set_restart_delay(std::chrono::milliseconds(20));
  std::vector<std::uint32_t> words(6000);
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint32_t>(0x2545F491u * (i + 3));
  auto& writer = *program_->services().fw_file;
  writer.FWcryptFileCreate();
  std::uint32_t sum = 0;
  writer.InsertFwDataItems(words, static_cast<std::uint32_t>(words.size()), sum);
  writer.InsertFwParamItems(u"ZuMEK", 210, 45000.5, static_cast<std::uint32_t>(words.size()), sum);
  const fs::path file = folder_ / "ZUMEK_FW_App_2.10.fw";
  writer.SaveFile(file.string());
  // The write holds still in the middle for the picture: the logger takes
  // its time over the fourth block.
  sim_->faults().add({.code = 0x86, .nth = 4, .action = logger::sim::FaultAction::Delay,
                      .delay = std::chrono::milliseconds(2000)});

  RecordingDialogs boxes;
  ScopedDialogs scoped(boxes);
  boxes.box_answers = {BoxAnswer::Yes};
  boxes.file_answers = {QString::fromStdString(file.string())};
  window().findChild<PageControl*>("sPageControl2")->setCurrentIndex(3);
  window().findChild<PageControl*>("sPageControlSettings")->setCurrentIndex(2);
  auto& fw = program_->fw_upgrade_window();
  QTest::mouseClick(window().findChild<Button*>("sBitBtnFWupgrade"), Qt::LeftButton);
  ASSERT_EQ(boxes.texts(), QStringList{"Do you want to load the firmware from this file?\r\nZUMEK_FW_App_2.10.fw\r\n"
                                       "Revision: 2.10"});
  EXPECT_EQ(sim_->transcript().count(logger::sim::Direction::HostToDevice, logger::sim::EntryKind::Command, 0xF1), 1u);
  EXPECT_TRUE(fw.isVisible());
  EXPECT_EQ(fw.pos(), window().pos() + QPoint(fw.width() / 2, fw.height()));
  EXPECT_FALSE(fw.sButtonClose->isEnabled());
  EXPECT_EQ(fw.LabelMessageText->text(), "Do not disconnect the USB cable!");
  EXPECT_TRUE(window().FWupgradeRequested);
  QImage shot;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    shot = test::grab_mapped_window(&fw);
    return !shot.isNull() && test::has_ink(shot, shot.rect()) && gauge_fill(shot, fw.sGaugeFWupgradeStatus, &fw) == 0;
  }, 5000));
  test::save_screenshot(shot, "fw_upgrade_start");

  // In the middle: the gauge as the timer last set it, drawn as far as it says.
  ASSERT_TRUE(QTest::qWaitFor([&] {
    const int value = fw.sGaugeFWupgradeStatus->value();
    if (value <= 0 || value >= 100) return false;
    shot = test::grab_mapped_window(&fw);
    return std::abs(gauge_fill(shot, fw.sGaugeFWupgradeStatus, &fw) - value) <= 2 &&
           fw.sGaugeFWupgradeStatus->value() == value;
  }, 15000));
  EXPECT_FALSE(fw.sButtonClose->isEnabled());
  test::save_screenshot(shot, "fw_upgrade_middle");

  ASSERT_TRUE(QTest::qWaitFor([&] { return fw.LabelMessageText->text() == "Firmware upgrade completed successfully."; },
                              30000));
  EXPECT_EQ(label("outsLabelFXfwUpgradeStatus"), "Firmware upgrade completed successfully.");
  EXPECT_EQ(fw.sGaugeFWupgradeStatus->value(), 100);
  EXPECT_TRUE(fw.sButtonClose->isEnabled());
  ASSERT_TRUE(QTest::qWaitFor([&] {
    shot = test::grab_mapped_window(&fw);
    return !shot.isNull() && gauge_fill(shot, fw.sGaugeFWupgradeStatus, &fw) >= 99;
  }, 5000));
  test::save_screenshot(shot, "fw_upgrade_done");
  // Back in its application, the logger is read out again.
  ASSERT_TRUE(QTest::qWaitFor([&] { return label("outsLabelFXmodelName") == "Pilatus"; }, 15000));
  EXPECT_EQ(sim_->state().flash_words(words.size() + 1),
            [&] {
              auto expected = words;
              expected.push_back(0xFFFFFFFFu);  // nothing written past the image
              return expected;
            }());
  QTest::mouseClick(fw.sButtonClose, Qt::LeftButton);
  EXPECT_FALSE(fw.isVisible());
  stop();
}

// A battery tag created and then renamed on the tag settings page, with
// the program's clock fixed: each save is written into the tag and, stored
// by the tag's update sign, found in the flight database file as the row of
// the tag's identity (the clock's time) with the tag's texts.
TEST_F(ProgramTest, SavedTagsAreStoredInTheFlightDatabase) {
  constexpr double kNow = 45500.5;  // 2024-07-27 12:00
  now_ = [] { return kNow; };
  start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return label("outsLabelFXmodelName") == "Pilatus"; }, 15000));
  sim_->state().tags[2].present = true;  // a blank tag in slot 3
  RecordingDialogs boxes;
  ScopedDialogs scoped(boxes);
  auto* pages = window().findChild<PageControl*>("sPageControl2");
  pages->setCurrentIndex(1);  // the tag page polls the slots
  ASSERT_TRUE(QTest::qWaitFor([&] { return window().findChild<TabSheet*>("sTabSheetNuVEKedit")->isEnabled(); },
                              15000));
  pages->setCurrentIndex(3);
  auto* settings = window().findChild<PageControl*>("sPageControlSettings");
  settings->setCurrentWidget(window().findChild<TabSheet*>("sTabSheetNuVEKedit"));
  auto* update = window().findChild<ImageButton*>("sImageNuVEKupdate");
  auto save_and_store = [&](const char* button, int saved) {
    QTest::mouseClick(window().findChild<Button*>(button), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.texts().count("NuVEK parameters recorded OK!") == saved; }, 15000))
        << boxes.texts().join("|").toStdString();
    // The tag page's sign: the tag differs from the database; a click
    // stores it.
    pages->setCurrentIndex(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return update->isVisible(); }, 5000));
    EXPECT_EQ(update->image_index(), 0);
    QTest::mouseClick(update, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(update->image_index(), 1);
    pages->setCurrentIndex(3);
  };
  boxes.box_answers = {BoxAnswer::Yes};
  save_and_store("sButtonCreateNewNuVEK", 1);
  auto* name = window().findChild<Edit*>("outsEditSettingsNuVEKname");
  EXPECT_EQ(name->text(), "New battery");
  name->setText(QString::fromUtf8("Lipo 3S Žlutá"));
  save_and_store("sButtonNuVEKsaveData", 2);
  stop();

  kvt::KVTMainScope engine;
  logger::TZuMEKdataStruct model;
  logger::TKesuNuVEKstruct tag;
  logger::TNuVEKdataArrayStruct image;
  logger::TSDCARDdataBuf sd;
  TZuMEKflightDb db(folder_, LoggerRecords{model, tag, image, sd});
  ASSERT_TRUE(db.DBfileOpenIfNotExistsCreate());
  auto& batteries = *db.KVTTableBatteries;
  int rows = 0;
  for (batteries.First(); !batteries.Eof(); batteries.Next()) {
    ++rows;
    EXPECT_EQ(batteries.FieldByName(u"ID").AsFloat(), kNow);
    EXPECT_EQ(batteries.FieldByName(u"Name").AsWideString(), u"Lipo 3S Žlutá");
    EXPECT_EQ(batteries.FieldByName(u"Owner").AsWideString(), u"New owner");
  }
  EXPECT_EQ(rows, 1);
}

TEST_F(ProgramTest, ChoicesSurviveARestart) {
  start();
  EXPECT_TRUE(window().windowTitle().contains("(version: "));
  QTest::mouseClick(window().findChild<Button*>("sSpeedButtonLangCZ"), Qt::LeftButton);
  auto* sync = window().findChild<CheckBox*>("sCheckBoxTimeSynchroEn");
  auto* pages = window().findChild<PageControl*>("sPageControl2");
  pages->setCurrentIndex(3);
  auto* settings = window().findChild<PageControl*>("sPageControlSettings");
  settings->setCurrentWidget(window().findChild<TabSheet*>("sTabSheetOthers"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return sync->isVisible(); }, 5000));
  QTest::mouseClick(sync, Qt::LeftButton, {}, QPoint(8, sync->height() / 2));
  EXPECT_FALSE(sync->isChecked());
  window().move(140, 110);
  QTest::qWait(50);
  const QPoint where = window().pos();
  stop();
  ASSERT_TRUE(fs::exists(folder_ / "ZuMEK.ini"));

  start();
  EXPECT_TRUE(window().findChild<Button*>("sSpeedButtonLangCZ")->isChecked());
  EXPECT_FALSE(window().findChild<CheckBox*>("sCheckBoxTimeSynchroEn")->isChecked());
  EXPECT_EQ(window().pos(), where);
  stop();
}

}  // namespace
}  // namespace program_end_to_end_test
}  // namespace app

// The firmware upgrade and the calibration wizard on the simulated logger:
// the upgrade's confirmation, the files it refuses, the restart into the
// bootloader and back, failed writes, the forced upgrade of a logger found
// in its bootloader and the newer-firmware offer; the wizard's chain, the
// record it writes, its failures and the throttle polling it holds off.
#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "app/db/FWdatCryptDBFile.h"
#include "app/gui/dialogs.h"
#include "app/gui/hourglass.h"
#include "app/gui/qt_event_loop.h"
#include "app/gui/status_bar.h"
#include "app/gui/tests/window_test_util.h"
#include "app/windows/FWupgradeForm.h"
#include "app/windows/SimplestMenuh.h"
#include "app/windows/UnitCalibPPM.h"
#include "app/windows/tests/window_fixture.h"
#include "engine/components/KVTMain.h"
#include "link/KeSU_USB_FW_Upgrade.h"
#include "link/tests/sim/sim_logger.h"

namespace app {
namespace fw_upgrade_calibration_test {
namespace {

namespace fs = std::filesystem;
using logger::sim::Direction;
using logger::sim::EntryKind;
using logger::sim::Fault;
using logger::sim::FaultAction;

constexpr int kLoggerRevision = 205;  // the simulated logger's application

// An image of `n` words that differ from one another and from erased flash.
std::vector<std::uint32_t> image_words(std::size_t n) {
  std::vector<std::uint32_t> words(n);
  for (std::size_t i = 0; i < n; ++i) words[i] = static_cast<std::uint32_t>(0x9E3779B1u * (i + 1) + 7);
  return words;
}

class FwUpgradeTest : public ::testing::Test, protected EngineStateForTest, protected SimulatedLoggerRig {
 protected:
  FwUpgradeTest() {
    folder_ = make_temp_folder("zumek-fw");
    sim_.set_restart_delay(std::chrono::milliseconds(20));
    auto& s = sim_.state();
    s.strings[logger::sim::ModelName] = u"Extra 300";
    s.params.Created = 45000.25;
    s.ppm = {.MaxTick = 2000, .MinTick = 1000, .Current = 1500, .Flags = 2, .Treshold = 12, .CurrentNorm = 40};
    zumek_ = std::make_unique<logger::TZuMEK>(usb_, sim_, *platform_);
    zumek_->SetReplyFilter(&fw_);
    fw_.Init();
    fw_window_ = std::make_unique<TFormFWupgrade>(&lang_);
    MainWindowDeps deps{usb_, *zumek_, *platform_, lang_};
    deps.settings_path = (folder_ / "ZuMEK.ini").string();
    deps.fw_upgrade = &fw_;
    window_ = std::make_unique<TForm1>(deps);
    window_->set_fw_upgrade_window(fw_window_.get());
    calib_ = std::make_unique<TFormCalibrationPPM>(*zumek_, lang_);
    window_->set_calibration_window(calib_.get());
  }
  ~FwUpgradeTest() override {
    window_.reset();
    calib_.reset();
    fw_window_.reset();
    zumek_.reset();
    set_hourglass(false);
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  // Shows the window and waits for the read-out of a logger in its
  // application; the tests run the polls themselves.
  void start() {
    window_->show();
    ASSERT_TRUE(wait_read_out());
    window_->TimerReadNuVEKs->stop();
    window_->TimerReadPpmAccel->stop();
  }
  bool wait_read_out() {
    return QTest::qWaitFor([&] { return window_->findChild<QLabel*>("outsLabelFXmodelName")->text() == "Extra 300"; },
                           15000);
  }
  QString status() const { return window_->findChild<QLabel*>("outsLabelFXfwUpgradeStatus")->text(); }
  std::size_t count(std::uint8_t code, EntryKind kind = EntryKind::Command) const {
    return sim_.transcript().count(kind == EntryKind::Command ? Direction::HostToDevice : Direction::DeviceToHost,
                                   kind, code);
  }
  // A firmware file in the test's folder, made by the firmware file object
  // (which loads files later); `size` and `sum_delta` falsify its parameter
  // row.
  QString fw_file(const char* name, const std::u16string& product, int revision,
                  const std::vector<std::uint32_t>& words, std::optional<std::uint32_t> size = {},
                  std::uint32_t sum_delta = 0) {
    TFFWdatCryptDBFileSupport& writer = fw_file_;
    writer.FWcryptFileCreate();
    std::uint32_t sum = 0;
    writer.InsertFwDataItems(words, static_cast<std::uint32_t>(words.size()), sum);
    const std::uint32_t stored_size = size.value_or(static_cast<std::uint32_t>(words.size()));
    // The writer takes no size beyond its limit; a bigger one is put into
    // the row afterwards.
    writer.InsertFwParamItems(product, revision, 45000.5, std::min(stored_size, kFwFileMaxWords), sum + sum_delta);
    if (stored_size > kFwFileMaxWords) {
      writer.KVTTable1->First();
      writer.KVTTable1->Edit();
      writer.KVTTable1->Fields(3).SetAsInteger(static_cast<std::int32_t>(stored_size));
      writer.KVTTable1->Post();
    }
    const fs::path path = folder_ / name;
    writer.SaveFile(path.string());
    return QString::fromStdString(path.string());
  }
  // Runs the upgrade button with the file dialog answered by `file`.
  void click_upgrade(std::optional<QString> file) {
    boxes_.file_answers.push_back(std::move(file));
    QTest::mouseClick(window_->findChild<Button*>("sBitBtnFWupgrade"), Qt::LeftButton);
  }
  // Waits for the upgrade window's message line to become `text`.
  bool wait_message(const QString& text, int ms = 20000) {
    return QTest::qWaitFor([&] { return fw_window_->LabelMessageText->text() == text; }, ms);
  }
  std::vector<std::uint32_t> flash(std::size_t n) const { return sim_.state().flash_words(n); }
  // Unplugs the logger and plugs it back (in `mode` when given) once the
  // window has seen it go.
  void replug(std::optional<logger::sim::Mode> mode = {}) {
    sim_.unplug();
    if (mode) sim_.state().mode = *mode;
    auto* bar = window_->findChild<StatusBar*>("sStatusBar1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->panel_text(1) == "Not connected"; }, 10000));
    sim_.plug_in();
  }

  EnglishMessages lang_;
  TFFWdatCryptDBFileSupport fw_file_;
  logger::TKesuFwUpgrade fw_{usb_, *platform_, &fw_file_};
  std::unique_ptr<logger::TZuMEK> zumek_;
  std::unique_ptr<TFormFWupgrade> fw_window_;
  std::unique_ptr<TForm1> window_;
  std::unique_ptr<TFormCalibrationPPM> calib_;
  fs::path folder_;
};

// The confirmation names the file and the revision; a warning line follows
// for the same and for an older revision. Declined, nothing is sent.
TEST_F(FwUpgradeTest, TheConfirmationFollowsTheRevision) {
  start();
  ASSERT_TRUE(window_->findChild<Button*>("sBitBtnFWupgrade")->isEnabled());
  const QString head = "Do you want to load the firmware from this file?\r\n";
  const struct {
    int revision;
    const char* text;
  } cases[] = {
      {210, "ZuMEK_210.fw\r\nRevision: 2.10"},
      {kLoggerRevision, "ZuMEK_205.fw\r\nRevision: 2.05\r\nZuMEK already has this firmware revision."},
      {150, "ZuMEK_150.fw\r\nRevision: 1.50\r\nThe firmware to be loaded is older than the firmware in ZuMEK!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.revision);
    boxes_.boxes.clear();
    const QString name = QStringLiteral("ZuMEK_%1.fw").arg(c.revision);
    const QString file = fw_file(name.toUtf8().constData(), u"ZuMEK", c.revision, image_words(100));
    boxes_.box_answers = {BoxAnswer::No};
    click_upgrade(file);
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_EQ(boxes_.boxes[0].buttons, BoxButtons::YesNo);
    EXPECT_EQ(boxes_.boxes[0].text, head + c.text);
    EXPECT_EQ(status(), "FW upgrade interrupted");
    EXPECT_FALSE(window_->FWupgradeRequested);
  }
  EXPECT_EQ(boxes_.file_requests.back().filter, "FW file (*.fw)");
  EXPECT_EQ(count(0xF1), 0u);
}

// Files the upgrade refuses, and a cancelled dialog: each ends with its
// status text, sends nothing and clears a request left from an earlier
// upgrade, so that the logger coming up in its bootloader is asked about
// instead of written to. Declining there sends it back to its application.
TEST_F(FwUpgradeTest, RefusedFilesAndCancelLeaveNoUpgradeRequested) {
  start();
  const auto words = image_words(100);
  const QString bad_file = "Error in firmware file.";
  const QString truncated = fw_file("truncated.fw", u"ZuMEK", 210, words);
  fs::resize_file(truncated.toStdString(), fs::file_size(truncated.toStdString()) / 2);
  const struct {
    const char* name;
    std::optional<QString> file;
    QString status;
    bool box;
  } cases[] = {
      {"cancelled", std::nullopt, "FW upgrade interrupted", false},
      {"product in other case", fw_file("case.fw", u"ZUMEK", 210, words),
       "The firmware file is not intended for this product!", true},
      {"truncated", truncated, bad_file, false},
      {"checksum off by one", fw_file("sum.fw", u"ZuMEK", 210, words, {}, 1), bad_file, false},
      {"size 0", fw_file("empty.fw", u"ZuMEK", 210, words, 0u), bad_file, false},
      {"size above the buffer", fw_file("big.fw", u"ZuMEK", 210, words, 131073u), bad_file, false},
      {"not a firmware file", [&] {
         std::ofstream(folder_ / "junk.fw") << "junk";
         return QString::fromStdString((folder_ / "junk.fw").string());
       }(),
       bad_file, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boxes_.boxes.clear();
    window_->FWupgradeRequested = true;  // as after an earlier upgrade
    click_upgrade(c.file);
    EXPECT_EQ(status(), c.status);
    EXPECT_EQ(boxes_.texts(), c.box ? QStringList{c.status} : QStringList{});
    EXPECT_FALSE(window_->FWupgradeRequested);
    EXPECT_EQ(fw_.ZuMEKfwUpgradeDatFile.DWordLength, c.file ? 0u : fw_.ZuMEKfwUpgradeDatFile.DWordLength);
  }
  EXPECT_EQ(count(0xF1), 0u);

  // The logger restarts into its bootloader by itself: the question, No,
  // and it goes back into its application, where it is read out again.
  boxes_.boxes.clear();
  boxes_.box_answers = {BoxAnswer::No};
  replug(logger::sim::Mode::Bootloader);
  ASSERT_TRUE(QTest::qWaitFor([&] { return count(0xF1) == 1; }, 15000));
  EXPECT_EQ(boxes_.texts(), QStringList{"ZuMEK requires firmware upgrade. Do you want to upgrade?"});
  EXPECT_EQ(count(0x80), 0u);
  ASSERT_TRUE(QTest::qWaitFor([&] { return sim_.state().mode == logger::sim::Mode::Application; }, 15000));
  EXPECT_TRUE(wait_read_out());
}

// A logger that comes up in its bootloader by itself: Yes runs the upgrade
// with the jumper message before the bootloader command; the image is
// written after the restart, the window says so, and the logger goes back
// into its application with the image in its flash.
TEST_F(FwUpgradeTest, AForcedUpgradeWritesTheImage) {
  const auto words = image_words(1500);
  const QString file = fw_file("ZUMEK_FW_App_2.10.fw", u"ZuMEK", 210, words);
  sim_.unplug();
  sim_.state().mode = logger::sim::Mode::Bootloader;
  boxes_.box_answers = {BoxAnswer::Yes, BoxAnswer::Yes, BoxAnswer::Ok};
  boxes_.file_answers = {file};
  // How many bootloader commands the logger had received when each box came.
  struct CountingDialogs final : Dialogs {
    Dialogs& inner;
    std::function<std::size_t()> commands;
    std::vector<std::size_t> at_box;
    CountingDialogs(Dialogs& d, std::function<std::size_t()> c) : inner(d), commands(std::move(c)) {}
    BoxAnswer message_box(BoxKind kind, const QString& text, BoxButtons buttons) override {
      at_box.push_back(commands());
      return inner.message_box(kind, text, buttons);
    }
    std::optional<QString> open_file(const FileRequest& r) override { return inner.open_file(r); }
    std::optional<QString> save_file(const FileRequest& r) override { return inner.save_file(r); }
  } counting(boxes_, [&] { return count(0xF1); });
  ScopedDialogs scoped(counting);
  window_->show();
  sim_.plug_in();
  ASSERT_TRUE(wait_message("Firmware upgrade completed successfully."));
  ASSERT_EQ(boxes_.boxes.size(), 3u);
  EXPECT_EQ(boxes_.boxes[0].text, "ZuMEK requires firmware upgrade. Do you want to upgrade?");
  EXPECT_TRUE(boxes_.boxes[1].text.startsWith("Do you want to load the firmware"));
  EXPECT_EQ(boxes_.boxes[2].text,
            "If a shorting jumper on CelWire cable is used, disconnect it and press OK to program FW.");
  EXPECT_EQ(boxes_.boxes[2].buttons, BoxButtons::Ok);
  EXPECT_EQ(counting.at_box, (std::vector<std::size_t>{0, 0, 0}));  // all before 0xF1
  EXPECT_EQ(window_->findChild<PageControl*>("sPageControlSettings")->currentWidget()->objectName(), "sTabSheetOthers");
  // 0xF1 into the bootloader again (it restarts once more), then back.
  EXPECT_EQ(count(0xF1), 2u);
  EXPECT_EQ(status(), "Firmware upgrade completed successfully.");
  EXPECT_TRUE(fw_window_->sButtonClose->isEnabled());
  EXPECT_FALSE(window_->TimerFWwrite->isActive());
  EXPECT_FALSE(hourglass_shown());
  EXPECT_EQ(flash(words.size()), words);
  EXPECT_TRUE(wait_read_out());
  // A finished upgrade stays requested: the next bootloader connection of
  // this run writes the image again without asking.
  EXPECT_TRUE(window_->FWupgradeRequested);
}

// Writes the logger breaks: each ends with the error in the window and the
// status line, the timer off and the default cursor; plugged back in its
// bootloader, the logger gets the loaded image again, now to the end.
TEST_F(FwUpgradeTest, AFailedWriteEndsWithTheErrorAndIsWrittenAgainLater) {
  start();
  const auto words = image_words(1500);
  const QString file = fw_file("fw.fw", u"ZuMEK", 210, words);
  const struct {
    const char* name;
    std::optional<Fault> fault;
  } cases[] = {
      {"refusals past the bound", Fault{.code = 0x80, .nth = 40, .count = 1000, .action = FaultAction::Status,
                                        .status = 1}},
      {"short count on the first block", Fault{.code = 0x86, .action = FaultAction::Patch, .offset = 4,
                                               .bytes = {0x00, 0x04}}},
      {"unplugged in the middle", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim_.faults().clear();
    if (c.fault) sim_.faults().add(*c.fault);
    sim_.clear_transcript();
    std::fill(sim_.state().flash.begin(), sim_.state().flash.end(), 0xFF);
    boxes_.box_answers = {BoxAnswer::Yes};
    // Unplugs the logger once the write is under way (replies spaced out, so
    // that the probe gets its turn between them).
    if (!c.fault) sim_.set_reply_delay(std::chrono::milliseconds(1));
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
      if (!c.fault && sim_.on_bus() && count(0x80) > 60) sim_.unplug();
    });
    probe.start(0);
    click_upgrade(file);
    EXPECT_TRUE(window_->FWupgradeRequested);
    ASSERT_TRUE(wait_message("FW upgrade error")) << sim_.transcript().command_summary();
    probe.stop();
    sim_.set_reply_delay(std::chrono::milliseconds(0));
    EXPECT_EQ(status(), "FW upgrade error");
    EXPECT_FALSE(window_->TimerFWwrite->isActive());
    EXPECT_FALSE(hourglass_shown());
    EXPECT_TRUE(fw_window_->sButtonClose->isEnabled());
    EXPECT_NE(flash(words.size()), words);

    sim_.faults().clear();
    replug();  // still in its bootloader
    ASSERT_TRUE(wait_message("Firmware upgrade completed successfully."));
    EXPECT_EQ(flash(words.size()), words);
    ASSERT_TRUE(wait_read_out());
  }
}

// A one-word image reads as written in full as soon as it is loaded: a
// tick of the progress timer while the logger is still restarting into its
// bootloader takes it neither as finished nor as failed, and the write that
// follows ends as usual.
TEST_F(FwUpgradeTest, ATickBeforeTheWriteStartsWaitsForIt) {
  start();
  sim_.set_restart_delay(std::chrono::milliseconds(200));
  boxes_.box_answers = {BoxAnswer::Yes};
  click_upgrade(fw_file("one.fw", u"ZuMEK", 210, {0x12345678u}));
  ASSERT_EQ(fw_.GetFWupgradeWriteProgress(), 100);
  window_->TimerFWwriteTimer();
  EXPECT_EQ(fw_window_->LabelMessageText->text(), "Do not disconnect the USB cable!");
  EXPECT_TRUE(window_->TimerFWwrite->isActive());
  EXPECT_EQ(count(0xF1), 1u);
  ASSERT_TRUE(wait_message("Firmware upgrade completed successfully."));
  EXPECT_EQ(flash(1), std::vector<std::uint32_t>{0x12345678u});
}

// A request with no image loaded (an upgrade whose file was then refused
// leaves none): the bootloader connection does not start a write.
TEST_F(FwUpgradeTest, AnEmptyImageIsNeverWritten) {
  start();
  window_->FWupgradeRequested = true;
  fw_.Init();
  replug(logger::sim::Mode::Bootloader);
  ASSERT_TRUE(QTest::qWaitFor([&] { return status() == "Upgrading firmware..."; }, 15000));
  EXPECT_FALSE(window_->TimerFWwrite->isActive());
  EXPECT_EQ(count(0x80), 0u);
  EXPECT_EQ(count(0x86), 0u);
  EXPECT_EQ(fw_.GetStatus(), logger::KESU_FW_UPGRADE_STATUS_OK);
}

// The newer-firmware offer's Yes opens the upgrade on the "Others" page with
// the file of that revision proposed.
TEST_F(FwUpgradeTest, TheNewerFirmwareOfferProposesItsFile) {
  start();
  window_->ZuMEK_FW_last_revision = "2.10";
  window_->ZUMEK_already_asked_for_new_upgrade = false;
  boxes_.box_answers = {BoxAnswer::Yes};
  boxes_.file_answers = {std::nullopt};
  window_->ShowLoggerData();
  EXPECT_EQ(boxes_.texts(), QStringList{"Do you want to upgrade FW in ZuMEK to new Revision 2.10 ?"});
  ASSERT_EQ(boxes_.file_requests.size(), 1u);
  EXPECT_EQ(boxes_.file_requests[0].file_name, "ZUMEK_FW_App_2.10.fw");
  EXPECT_EQ(window_->findChild<PageControl*>("sPageControlSettings")->currentWidget()->objectName(), "sTabSheetOthers");
  EXPECT_EQ(status(), "FW upgrade interrupted");
}

// --- calibration ---------------------------------------------------------------

class CalibrationTest : public FwUpgradeTest {
 protected:
  // Opens the wizard by its button and runs `steps` inside it.
  void run_wizard(const std::function<void()>& steps) {
    QTimer::singleShot(0, calib_.get(), [&] {
      ASSERT_TRUE(calib_->isVisible());
      steps();
    });
    QTest::mouseClick(window_->findChild<Button*>("sButtonCalib"), Qt::LeftButton);
  }
  Button* wizard_button(const char* name) { return calib_->findChild<Button*>(name); }
  // Sets the stick and clicks `button`, then waits for the logger's reply.
  void step(const char* button, std::uint16_t stick, std::uint8_t code) {
    sim_.state().ppm.Current = stick;
    const std::size_t replies = count(code, EntryKind::Reply);
    QTest::mouseClick(wizard_button(button), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return count(code, EntryKind::Reply) > replies; }, 10000));
  }
};

// The chain as the logger receives it and the record it ends with, for a
// normal and a reversed throttle and a threshold at a tie (rounded to even).
// The throttle-start flag stays as it was; the poll of the settings page
// sends nothing meanwhile and goes on after.
TEST_F(CalibrationTest, TheWizardWritesTheCalibratedRecord) {
  start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->findChild<Button*>("sButtonCalib")->isEnabled(); }, 5000));
  const struct {
    const char* name;
    std::uint16_t flags, min, max, threshold;  // the flags before; stick readings
    std::uint16_t treshold, flags_after;
  } cases[] = {
      {"normal", 2, 1000, 2000, 1150, 15, 2},
      {"reversed", 2, 2000, 1000, 1900, 10, 3},
      {"tie", 3, 1000, 1200, 1005, 2, 2},
  };
  auto* pages = window_->findChild<PageControl*>("sPageControl2");
  pages->setCurrentIndex(3);
  window_->findChild<PageControl*>("sPageControlSettings")->setCurrentIndex(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& ppm = sim_.state().ppm;
    ppm.Flags = c.flags;
    ppm.MinTick = std::min(c.min, c.max);
    ppm.MaxTick = std::max(c.min, c.max);
    // The settings page's poll runs (and shows the flags); the wizard starts
    // between two polls.
    window_->TimerReadPpmAccel->start();
    const std::size_t polls = count(0xA0, EntryKind::Reply);
    ASSERT_TRUE(QTest::qWaitFor([&] { return count(0xA0, EntryKind::Reply) >= polls + 2; }, 10000));
    ASSERT_TRUE(window_->findChild<Button*>("sButtonCalib")->isEnabled());
    sim_.clear_transcript();
    boxes_.boxes.clear();
    run_wizard([&] {
      step("sButton4", 0, 0x72);
      EXPECT_TRUE(calib_->sPanelMin->isVisible());
      if (&c == &cases[0]) {
        // The minimum page as the screen shows it: its pictures are drawn.
        const QImage shot = test::grab_drawn_window(calib_.get());
        auto* picture = calib_->findChild<QLabel*>("ImageMinMode2");
        EXPECT_TRUE(test::has_ink(shot, QRect(picture->mapTo(calib_.get(), QPoint(0, 0)), picture->size())));
        test::save_screenshot(shot, "calibration_minimum_page");
      }
      step("sButton1", c.min, 0x70);
      EXPECT_TRUE(calib_->sPanelMax->isVisible());
      step("sButton2", c.max, 0x70);
      EXPECT_TRUE(calib_->sPanelTreshold->isVisible());
      sim_.state().ppm.Current = c.threshold;
      QTest::mouseClick(wizard_button("sButton3"), Qt::LeftButton);
    });
    EXPECT_FALSE(calib_->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes_.boxes.empty(); }, 10000));
    EXPECT_EQ(boxes_.texts(), QStringList{"Data successfully saved in ZuMEK!"});
    EXPECT_EQ(sim_.transcript().command_summary().rfind("0x72, 0x70 x3, 0x71, 0x72, 0x51", 0), 0u)
        << sim_.transcript().command_summary();
    EXPECT_EQ(sim_.state().ppm.Treshold, c.treshold);
    EXPECT_EQ(sim_.state().ppm.Flags, c.flags_after);
    EXPECT_FALSE(sim_.state().ppm_calibration);
    // The poll goes on.
    const std::size_t reads = count(0x70);
    EXPECT_TRUE(QTest::qWaitFor([&] { return count(0x70) > reads; }, 10000));
    window_->TimerReadPpmAccel->stop();
  }
  // Opened again, it shows its start page, centred on the main window; No
  // closes it.
  run_wizard([&] {
    const QPoint centre = window_->pos() + QPoint(window_->width() / 2, window_->height() / 2);
    EXPECT_EQ(calib_->pos(), centre - QPoint(calib_->width() / 2, calib_->height() / 2));
    EXPECT_TRUE(calib_->isModal());
    EXPECT_TRUE(calib_->sPanelStartCalibScreen->isVisible());
    EXPECT_FALSE(calib_->sPanelTreshold->isVisible());
    QTest::mouseClick(wizard_button("sButton5"), Qt::LeftButton);
  });
  EXPECT_FALSE(calib_->isVisible());
}

// Minimum equal to maximum: the threshold step shows its error and sends
// nothing more, and the link still works; a send that fails shows the
// calibration error and closes the wizard.
TEST_F(CalibrationTest, FailuresAreShownAndLeaveTheLinkUsable) {
  start();
  sim_.state().ppm.MinTick = sim_.state().ppm.MaxTick = 1500;
  sim_.clear_transcript();
  run_wizard([&] {
    step("sButton4", 0, 0x72);
    step("sButton1", 1500, 0x70);
    step("sButton2", 1500, 0x70);
    QTest::mouseClick(wizard_button("sButton3"), Qt::LeftButton);
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes_.boxes.empty(); }, 10000));
  EXPECT_EQ(boxes_.boxes[0].kind, BoxKind::Error);
  EXPECT_FALSE(calib_->chain_running());
  EXPECT_EQ(sim_.transcript().command_summary(), "0x72, 0x70 x3");
  const std::size_t reads = count(0x70, EntryKind::Reply);
  window_->ButtonRdPPMClick();
  EXPECT_TRUE(QTest::qWaitFor([&] { return count(0x70, EntryKind::Reply) > reads; }, 10000));

  boxes_.boxes.clear();
  sim_.faults().add({.code = 0x72, .action = FaultAction::FailWrite});
  run_wizard([&] { QTest::mouseClick(wizard_button("sButton4"), Qt::LeftButton); });
  EXPECT_EQ(boxes_.texts(), QStringList{"PPM calibration error!"});
  EXPECT_FALSE(calib_->isVisible());
  EXPECT_FALSE(calib_->chain_running());
}

}  // namespace
}  // namespace fw_upgrade_calibration_test
}  // namespace app

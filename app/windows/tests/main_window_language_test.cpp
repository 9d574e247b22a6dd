// The program's windows in each language with the language database built
// from the translation source (appended to this test program): no text a
// window shows may still be the designed text or the text of another
// language, so a control added without its keys fails here. A picture of
// each main-window page, of the firmware upgrade window and of each page of
// the calibration wizard in each language is saved beside the test results.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <filesystem>
#include <map>

#include "app/gui/dialogs.h"
#include "app/gui/property_path.h"
#include "app/gui/qt_event_loop.h"
#include "app/gui/status_bar.h"
#include "app/gui/tests/window_test_util.h"
#include "app/lang/lang_db.h"
#include "app/lang/lang_source.h"
#include "app/db/ZuMEKflightDatabase.h"
#include "app/db/ZuMEKserviceDatabase.h"
#include "app/windows/FWupgradeForm.h"
#include "app/windows/SimplestMenuh.h"
#include "app/windows/UnitCalibPPM.h"
#include "app/windows/UnitDatabaseForm.h"
#include "app/windows/UploadGaugeF.h"
#include "app/windows/WebUpgradeDownloadF.h"
#include "app/windows/tests/window_fixture.h"
#include "engine/components/KVTMain.h"
#include "link/tests/sim/sim_logger.h"

namespace app {
namespace main_window_language_test {
namespace {

namespace fs = std::filesystem;

constexpr int kCzech = 1, kEnglish = 2, kGerman = 3;
const char* const kButtons[] = {"", "sSpeedButtonLangCZ", "sSpeedButtonLangEN", "sSpeedButtonLangDE"};
const char* const kCodes[] = {"", "cz", "en", "de"};

// The main window's view of the real language database, as the program has it.
using DatabaseLanguage = LanguageDatabaseView<TLangEmb>;

// Every text of each language in the translation source.
std::array<QSet<QString>, 4> source_texts() {
  QFile file(QStringLiteral(KVT_LANG_SOURCE_PATH));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  std::array<QSet<QString>, 4> texts;
  for (const auto& row : lang::parse_lang_source(std::string_view(bytes.constData(), bytes.size()))) {
    texts[kCzech].insert(QString::fromStdString(row.czech));
    texts[kEnglish].insert(QString::fromStdString(row.english));
    texts[kGerman].insert(QString::fromStdString(row.german));
  }
  return texts;
}

// What a window shows, by key: its caption, each control's caption, text,
// hint, entries and lines (output controls excepted), and for the main
// window the hint it gives each control and the status bar's device and
// connection panels. Read from the controls, so nothing waits for drawing.
std::map<QString, QString> shown_texts(Form& form) {
  std::map<QString, QString> shown;
  const QString w = form.objectName() + QLatin1Char('.');
  shown[w + QStringLiteral("Caption")] = read_property(&form, QStringLiteral("Caption")).value_or(QVariant()).toString();
  auto* main = qobject_cast<TForm1*>(&form);
  for (QObject* c : form.components()) {
    const QString name = c->objectName();
    const QString prefix = w + name + QLatin1Char('.');
    // The hint is the window's text also for an output control.
    if (main != nullptr) shown[prefix + QStringLiteral("ShownHint")] = main->HintFor(name);
    if (name.startsWith(QStringLiteral("out"), Qt::CaseInsensitive)) continue;
    for (const char* property : {"Caption", "Text", "Hint", "EditLabel.Caption"}) {
      if (const auto value = read_property(c, QString::fromLatin1(property)))
        shown[prefix + QString::fromLatin1(property)] = value->toString();
    }
    for (const char* list : {"Items", "Lines"}) {
      const auto value = read_property(c, QString::fromLatin1(list));
      if (!value) continue;
      const QStringList entries = value->toStringList();
      for (qsizetype i = 0; i < entries.size(); ++i)
        shown[prefix + QStringLiteral("%1[%2]").arg(QString::fromLatin1(list)).arg(i)] = entries[i];
    }
  }
  if (main != nullptr) {
    auto* bar = main->findChild<StatusBar*>(QStringLiteral("sStatusBar1"));
    // Panel 2 holds the revisions line, a fixed English text.
    for (int panel : {0, 1}) shown[w + QStringLiteral("sStatusBar1.Panels[%1]").arg(panel)] = bar->panel_text(panel);
  }
  return shown;
}

// The messages the web check shows (its questions, and the download
// window's captions while it downloads and restarts), by key.
std::map<QString, QString> web_messages(const MainWindowLanguage& language) {
  std::map<QString, QString> shown;
  for (const char* name : {"MsgWebAppUpgradeAsk", "MsgWebFwUpgradeAsk", "MsgWebUpgradeCaption", "MsgWebUpgradeRestart",
                           "MsgWebUpgradeRestartError"})
    shown[QStringLiteral("Misc.") + QString::fromLatin1(name)] = language.LangMisc(QString::fromLatin1(name));
  return shown;
}

// The faults of what a window shows in `language`: a text of another
// language that is no text of this one, the designed (Czech) text of a
// control left in English or German, or a message's name where its text
// belongs. Texts without letters (numbers, "-") are not judged.
QStringList untranslated(const std::map<QString, QString>& shown, const std::map<QString, QString>& designed,
                         int language, const std::array<QSet<QString>, 4>& texts) {
  static const QRegularExpression letter(QStringLiteral("\\p{L}"));
  static const QRegularExpression message_name(QStringLiteral("Msg[A-Za-z0-9]+"));
  QStringList faults;
  for (const auto& [key, text] : shown) {
    if (!text.contains(letter)) continue;
    const bool of_this_language = texts[language].contains(text);
    for (int other = kCzech; other <= kGerman; ++other) {
      if (other != language && !of_this_language && texts[other].contains(text)) {
        faults << key + QStringLiteral(" shows the text of language ") + QString::number(other) + QStringLiteral(": ") + text;
        break;
      }
    }
    const auto d = designed.find(key);
    if (language != kCzech && !of_this_language && d != designed.end() && d->second == text)
      faults << key + QStringLiteral(" keeps its designed text: ") + text;
    if (text.contains(message_name)) faults << key + QStringLiteral(" shows a message name: ") + text;
  }
  faults.removeDuplicates();
  return faults;
}

class MainWindowLanguageTest : public ::testing::Test, protected EngineStateForTest, protected SimulatedLoggerRig {
 protected:
  MainWindowLanguageTest() {
    folder_ = make_temp_folder("zumek-lang");
    ini_ = (folder_ / "ZuMEK.ini").string();
    sim_.unplug();
    zumek_ = std::make_unique<logger::TZuMEK>(usb_, sim_, *platform_);
  }
  ~MainWindowLanguageTest() override {
    service_db_.reset();
    flight_db_.reset();
    zumek_.reset();
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  std::unique_ptr<TForm1> make_window(MainWindowLanguage& language) {
    MainWindowDeps deps{usb_, *zumek_, *platform_, language};
    deps.settings_path = ini_;
    deps.AppVersion = "1.2";
    deps.AppBuild = "1.2.5.36";
    return std::make_unique<TForm1>(deps);
  }
  // The database window over databases that stay closed.
  std::unique_ptr<TFormDatabase> make_database_window(TForm1& main, MainWindowLanguage& language) {
    if (!flight_db_) {
      flight_db_ = std::make_unique<TZuMEKflightDb>(folder_, LoggerRecords{data_, tag_, eeprom_, sd_});
      service_db_ = std::make_unique<TZuMEKserviceDb>(folder_);
    }
    DatabaseWindowDeps deps{*flight_db_, *service_db_, language, main, [](double) { return std::u16string(); }};
    return std::make_unique<TFormDatabase>(deps, &main);
  }

  fs::path folder_;
  std::string ini_;
  std::unique_ptr<logger::TZuMEK> zumek_;
  logger::TZuMEKdataStruct data_;
  logger::TKesuNuVEKstruct tag_;
  logger::TNuVEKdataArrayStruct eeprom_;
  logger::TSDCARDdataBuf sd_;
  std::unique_ptr<TZuMEKflightDb> flight_db_;
  std::unique_ptr<TZuMEKserviceDb> service_db_;
};

TEST_F(MainWindowLanguageTest, EveryWindowShowsOnlyTheChosenLanguage) {
  const auto texts = source_texts();
  // The designed texts: the windows as built, with no translation applied.
  std::map<QString, QString> designed_main, designed_gauge, designed_database, designed_fw,
      designed_calib, designed_download, designed_messages;
  {
    EnglishMessages untranslated_language;
    auto designed = make_window(untranslated_language);
    designed_main = shown_texts(*designed);
    designed_database = shown_texts(*make_database_window(*designed, untranslated_language));
    TFormUploadGauge gauge;
    designed_gauge = shown_texts(gauge);
    TFormFWupgrade fw;
    designed_fw = shown_texts(fw);
    TFormCalibrationPPM calib(*zumek_, untranslated_language);
    designed_calib = shown_texts(calib);
    TFormWebUpgradeDownload download;
    designed_download = shown_texts(download);
    designed_messages = web_messages(untranslated_language);
  }
  TLangEmb lang;
  ASSERT_TRUE(lang.Connected());
  DatabaseLanguage language(lang);
  auto window = make_window(language);
  TFormUploadGauge gauge(window.get());
  auto database = make_database_window(*window, language);
  // The firmware upgrade window and the wizard translate themselves when
  // shown, each with its message line or pages as the main window left them.
  TFormFWupgrade fw(&language);
  TFormCalibrationPPM calib(*zumek_, language);
  calib.setModal(false);
  TFormWebUpgradeDownload download(window.get());
  // Shown for its layout; the pictures below do not wait for the X server.
  window->show();
  auto* pages = window->findChild<PageControl*>(QStringLiteral("sPageControl2"));
  auto* settings = window->findChild<PageControl*>(QStringLiteral("sPageControlSettings"));
  // Each language twice, so that switching back and forth is covered.
  for (int language_id : {kCzech, kGerman, kEnglish, kCzech, kEnglish, kGerman}) {
    SCOPED_TRACE(kCodes[language_id]);
    window->findChild<Button*>(QString::fromLatin1(kButtons[language_id]))->click();
    ASSERT_EQ(lang.CurrentLang(), language_id);
    lang.FillProps({&gauge, database.get(), &download});
    fw.LabelMessageText->set_caption(language.LangMisc(QStringLiteral("MsgDoNotDisconnectUsbCable")));
    fw.show();
    calib.show();
    const auto main_shown = shown_texts(*window);
    const QStringList faults = untranslated(main_shown, designed_main, language_id, texts) +
                               untranslated(shown_texts(gauge), designed_gauge, language_id, texts) +
                               untranslated(shown_texts(*database), designed_database, language_id, texts) +
                               untranslated(shown_texts(fw), designed_fw, language_id, texts) +
                               untranslated(shown_texts(calib), designed_calib, language_id, texts) +
                               untranslated(shown_texts(download), designed_download, language_id, texts) +
                               untranslated(web_messages(language), designed_messages, language_id, texts);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
    // The keys the check relies on are there: a few texts by name.
    EXPECT_EQ(main_shown.at("Form1.sStatusBar1.Panels[0]"), lang.LangMisc({}, "MsgNoDevice"));
    EXPECT_EQ(main_shown.at("Form1.sLabelFXeditModelType.Caption"),
              lang.FindKey("Form1.sLabelFXeditModelType.Caption"));
    EXPECT_EQ(shown_texts(*database).at("FormDatabase.sButton2.Caption"),
              lang.FindKey("FormDatabase.sButton2.Caption"));
    EXPECT_EQ(shown_texts(fw).at("FormFWupgrade.sButtonClose.Caption"),
              lang.FindKey("FormFWupgrade.sButtonClose.Caption"));
    EXPECT_EQ(shown_texts(calib).at("FormCalibrationPPM.sLabelTresholdText.Caption"),
              lang.FindKey("FormCalibrationPPM.sLabelTresholdText.Caption"));
    test::save_screenshot(fw.grab().toImage(), QStringLiteral("fw_upgrade_%1").arg(QString::fromLatin1(kCodes[language_id])));
    for (Panel* page : {calib.sPanelStartCalibScreen, calib.sPanelMin, calib.sPanelMax, calib.sPanelTreshold}) {
      for (Panel* p : {calib.sPanelStartCalibScreen, calib.sPanelMin, calib.sPanelMax, calib.sPanelTreshold})
        p->setVisible(p == page);
      test::save_screenshot(calib.grab().toImage(),
                            QStringLiteral("calibration_%1_%2").arg(QString::fromLatin1(kCodes[language_id]), page->objectName()));
    }
    calib.ShowStartPage();
    fw.hide();
    calib.hide();
    EXPECT_EQ(download.windowTitle(), lang.FindKey("FormWebUpgradeDownload.Caption"));
    for (int page = 0; page < pages->count(); ++page) {
      pages->setCurrentIndex(page);
      const int sub_pages = pages->currentWidget() == settings->parentWidget() ? settings->count() : 1;
      for (int sub = 0; sub < sub_pages; ++sub) {
        QString name = QStringLiteral("main_%1_page%2").arg(QString::fromLatin1(kCodes[language_id])).arg(page + 1);
        if (sub_pages > 1) {
          settings->setCurrentIndex(sub);
          name += QStringLiteral("_%1").arg(sub + 1);
        }
        test::save_screenshot(window->grab().toImage(), name);
      }
    }
  }
}

TEST_F(MainWindowLanguageTest, TheSettingsWriteFailureIsToldInTheChosenLanguage) {
  TLangEmb lang;
  DatabaseLanguage language(lang);
  ini_ = (folder_ / "missing" / "ZuMEK.ini").string();
  auto window = make_window(language);
  window->findChild<Button*>(QStringLiteral("sSpeedButtonLangDE"))->click();
  window->close();
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].text,
            QString::fromUtf8("Die Einstellungen konnten nicht gespeichert werden: ") + QString::fromStdString(ini_));
}

// The texts the logger settings and tag settings pages fill in themselves
// (a new model's and a new tag's defaults) come in the chosen language, on
// the pages and on the logger and tag pages that show them.
TEST_F(MainWindowLanguageTest, FilledInTextsComeInTheChosenLanguage) {
  const auto texts = source_texts();
  TLangEmb lang;
  DatabaseLanguage language(lang);
  auto window = make_window(language);
  auto text_of = [&](const char* name) {
    QObject* control = window->findChild<QObject*>(QString::fromLatin1(name));
    if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit->text();
    return qobject_cast<QLabel*>(control)->text();
  };
  const std::pair<const char*, const char*> filled[] = {
      {"outsEditSettingsZumekNazevModelu", "MsgNewModelDefaultModelName"},
      {"outsLabelFXmodelName", "MsgNewModelDefaultModelName"},
      {"outsEditPilotName", "MsgNewModelDefaultPilotName"},
      {"outsLabelFXpilotName", "MsgNewModelDefaultPilotName"},
      {"outsEditPilotResidence", "MsgNewModelDefaultPilotResidence"},
      {"outsEditPilotEmail", "MsgNewModelDefaultPilotEmail"},
      {"outsEditPilotPhone", "MsgNewModelDefaultPilotPhone"},
      {"outsEditSettingsNuVEKname", "MsgNuVEKnameDefault"},
      {"outsLabelFXnuvekModelName", "MsgNuVEKnameDefault"},
      {"outsEditSettingsNuVEKowner", "MsgNuVEKownerDefault"},
  };
  QSet<QString> seen;
  for (int language_id : {kCzech, kEnglish, kGerman}) {
    SCOPED_TRACE(kCodes[language_id]);
    window->findChild<Button*>(QString::fromLatin1(kButtons[language_id]))->click();
    window->InitNewModelData();
    window->ShowLoggerData();
    window->TimerReadNuVEKs->stop();
    window->InitNewNuVEKdata();
    window->ShowNuVEKdata();
    for (const auto& [control, message] : filled) {
      SCOPED_TRACE(control);
      const QString shown = text_of(control);
      EXPECT_EQ(shown, lang.LangMisc({}, QString::fromLatin1(message)));
      EXPECT_TRUE(texts[language_id].contains(shown)) << shown.toStdString();
      seen.insert(shown);
    }
  }
  // Three languages, three different texts for each default.
  EXPECT_EQ(seen.size(), 3 * 7);
}

}  // namespace
}  // namespace main_window_language_test
}  // namespace app

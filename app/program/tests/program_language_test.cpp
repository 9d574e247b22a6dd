// The program's texts follow the user's language from the start: the status
// bar before any logger was seen, the model types of the logger settings
// page and the flight database's type names, which must agree entry by
// entry with the logger's type numbers.
#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <fstream>

#include "app/db/display_texts.h"
#include "app/gui/dialogs.h"
#include "app/gui/status_bar.h"
#include "app/program/startup.h"
#include "app/program/tests/program_folder_fixture.h"
#include "app/windows/SimplestMenuh.h"
#include "link/tests/sim/sim_logger.h"

namespace app {
namespace program_language_test {
namespace {

namespace fs = std::filesystem;

class ProgramLanguageTest : public test::ProgramFolderTest {
 protected:
  ProgramLanguageTest() : ProgramFolderTest("language") {}
  // Starts the program with no logger on the bus.
  void start() {
    ProgramOptions options;
    // The web check asks a closed local port, never a real server.
    options.update_base_address = QStringLiteral("https://127.0.0.1:1/");
    options.folder = folder_;
    options.make_hid = [](plat::EventLoop& loop) {
      auto sim = std::make_unique<logger::sim::SimLogger>(loop);
      sim->unplug();
      return sim;
    };
    program_ = std::make_unique<Program>(std::move(options));
    program_->start();
  }
  TForm1& window() { return program_->main_window(); }

  RecordingDialogs boxes_;
  ScopedDialogs scoped_{boxes_};
  std::unique_ptr<Program> program_;
};

TEST_F(ProgramLanguageTest, TheStatusBarStartsInTheSavedLanguage) {
  std::ofstream(folder_ / "ZuMEK.ini") << "[Language]\r\nActive=DE\r\n";
  start();
  auto* bar = window().findChild<StatusBar*>("sStatusBar1");
  EXPECT_EQ(bar->panel_text(0), QString::fromUtf8("Kein Gerät"));
  EXPECT_EQ(bar->panel_text(1), "Nicht verbunden");
}

TEST_F(ProgramLanguageTest, ModelTypesMatchTheLoggersTypeNumbersInEachLanguage) {
  start();
  auto* types = window().findChild<ComboBox*>("sComboBoxEditModelType");
  auto& services = program_->services();
  const struct {
    const char* button;
    const char* names[7];  // by type number
    const char* no_name;
  } languages[] = {
      {"sSpeedButtonLangCZ", {"Letadlo", "Vrtulník", "Auto", "Multikoptéra", "Loď", "Jiný", ""}, "Bez názvu"},
      {"sSpeedButtonLangEN", {"Airplane", "Helicopter", "Car", "Copter", "Ship", "Other", ""}, "No name"},
      {"sSpeedButtonLangDE", {"Flugzeug", "Hubschrauber", "Auto", "Multikopter", "Schiff", "Andere", ""}, "Kein Name"},
  };
  for (const auto& l : languages) {
    SCOPED_TRACE(l.button);
    window().findChild<Button*>(l.button)->click();
    ASSERT_EQ(types->count(), 7);
    for (int type = 0; type < 7; ++type) {
      SCOPED_TRACE(type);
      const QString name = QString::fromUtf8(l.names[type]);
      // The logger's type number selects its entry; saving writes the index back.
      services.zumek->ZuMEKdataStruct.Model.uType = static_cast<std::uint8_t>(type);
      window().ShowLoggerData();
      EXPECT_EQ(types->currentIndex(), type);
      EXPECT_EQ(types->currentText(), name);
      // The flight database names the type as the page does.
      if (type < 6) {
        EXPECT_EQ(QString::fromStdU16String(model_type_text(type, services.flight_db->Translate)), name);
      }
    }
    EXPECT_EQ(QString::fromStdU16String(services.flight_db->Translate("MsgNoName", u"No name")),
              QString::fromUtf8(l.no_name));
  }
  EXPECT_TRUE(boxes_.boxes.empty()) << boxes_.texts().join('\n').toStdString();
}

}  // namespace
}  // namespace program_language_test
}  // namespace app

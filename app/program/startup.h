#pragma once
// The start-up routine that main() calls, split so that tests can run it:
// ProgramStart checks the program's folder and, when it may run there,
// creates the services and the windows; exec() runs the message loop until
// the main window closes. From a folder it cannot write to, the start shows
// the two fixed English lines (on the terminal, waiting for Enter; in a box
// without one) and stops before any window exists.
//
// Ownership: owns the services and the windows; the windows go first.
// Thread safety: the GUI thread only.
#include <QStringList>
#include <filesystem>
#include <memory>

#include "app/gui/console_notice.h"
#include "app/program/app_services.h"

namespace app {

class HintFilter;
class TForm1;
class TFormDatabase;
class TFormCalibrationPPM;
class TFormFWupgrade;
class TFormUploadGauge;
class TFormWebUpgradeDownload;
class ProcessRestarter;

struct ProgramOptions {
  // The program's folder (default: the executable's); the settings file and
  // the databases live there.
  std::filesystem::path folder;
  // The executable's name; the settings file is this name with ".ini".
  std::string exe_name = "ZuMEK";
  HidControllerFactory make_hid;  // default: the system's HID devices
  // The local date-time (days since 1899-12-30); default: the system clock.
  std::function<double()> now;
  // The update server's base address (default: the built-in one); tests
  // point it at a local address.
  QString update_base_address;
};

// The two lines shown when the folder is not writable.
QStringList not_writable_lines();

// True when the program must stop: the folder is not writable and the
// notice has been shown (and, on a terminal, acknowledged with Enter).
bool CheckExeDirWritable(const std::filesystem::path& folder, const ConsoleIo& io);

class Program {
 public:
  explicit Program(ProgramOptions options);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Creates the services and the windows in their order and shows the main
  // window. REQUIRES: a QApplication exists and the folder was checked.
  void start();
  // The message loop; returns when the main window has closed.
  int exec();

  AppServices& services() { return *services_; }
  TForm1& main_window() { return *main_window_; }
  TFormUploadGauge& upload_gauge() { return *upload_gauge_; }
  TFormDatabase& database_window() { return *database_window_; }
  TFormFWupgrade& fw_upgrade_window() { return *fw_upgrade_window_; }
  TFormCalibrationPPM& calibration_window() { return *calibration_window_; }
  std::filesystem::path settings_path() const;

 private:
  ProgramOptions options_;
  std::unique_ptr<AppServices> services_;
  std::unique_ptr<HintFilter> hints_;
  std::unique_ptr<TForm1> main_window_;
  std::unique_ptr<TFormDatabase> database_window_;  // borrows the main window
  std::unique_ptr<TFormFWupgrade> fw_upgrade_window_;
  std::unique_ptr<TFormCalibrationPPM> calibration_window_;
  std::unique_ptr<TFormUploadGauge> upload_gauge_;  // borrows the main window
  std::unique_ptr<TFormWebUpgradeDownload> web_download_;  // borrows the main window
  std::unique_ptr<ProcessRestarter> restarter_;
};

// main(): the folder check, the application object, start() and exec().
int program_main(int argc, char** argv);

}  // namespace app

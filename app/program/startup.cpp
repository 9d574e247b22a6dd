/*
 * Starts the program: program_main checks that the executable's folder accepts new files, creates
 * the QApplication, then lets Program build the services, the hint filter and the windows and run
 * the message loop. Program::start makes the main window from the services first and then hands it
 * each further window through its setters, so the windows and the synchronisation hold only
 * borrowed pointers. The destructor releases the windows that borrow the main window, then the
 * main window, and only then the hint filter and the services they all use.
 */
#include "app/program/startup.h"

#include <QApplication>

#include "app/gui/exception_boundary.h"
#include "app/gui/hint_filter.h"
#include "app/program/program_folder.h"
#include "app/windows/FWupgradeForm.h"
#include "app/windows/SimplestMenuh.h"
#include "app/windows/UnitDatabaseForm.h"
#include "app/windows/UnitCalibPPM.h"
#include "app/upgrade/restart.h"
#include "app/windows/UploadGaugeF.h"
#include "app/windows/WebUpgradeDownloadF.h"

namespace app {

QStringList not_writable_lines() {
  return {QStringLiteral("Can not run from CDROM, copy exe file to harddrive."),
          QStringLiteral("Press any key to exit...")};
}

bool CheckExeDirWritable(const std::filesystem::path& folder, const ConsoleIo& io) {
  // Returns false, meaning keep running, when the folder is writable; true only after the notice
  // has been shown.
  if (IsDirWritable(folder.string())) return false;
  console_notice(not_writable_lines(), io);
  return true;
}

Program::Program(ProgramOptions options) : options_(std::move(options)) {
  // If /proc/self/exe cannot be read this stays empty too, and the settings path becomes just the
  // ini name, relative to the working directory.
  if (options_.folder.empty()) options_.folder = program_folder();
}

Program::~Program() {
  // The windows go before the services they borrow.
  web_download_.reset();
  upload_gauge_.reset();
  // The main window keeps a raw pointer to the database window; clearing it before the reset keeps
  // it from pointing at a destroyed window.
  if (main_window_) main_window_->set_database_window(nullptr);
  database_window_.reset();
  // The main window borrows the upgrade window and the wizard.
  main_window_.reset();
  calibration_window_.reset();
  fw_upgrade_window_.reset();
  // Checking qApp lets a Program outlive its QApplication, as tests may, without touching a
  // destroyed application.
  if (hints_ && qApp != nullptr) qApp->removeEventFilter(hints_.get());
  hints_.reset();
  services_.reset();
}

std::filesystem::path Program::settings_path() const { return options_.folder / (options_.exe_name + ".ini"); }

void Program::start() {
  install_dataset_error_hook();
  services_ = std::make_unique<AppServices>(options_.make_hid, options_.folder, options_.now);
  hints_ = std::make_unique<HintFilter>();
  qApp->installEventFilter(hints_.get());
  MainWindowDeps deps{*services_->usb, *services_->zumek, *services_->link_platform, *services_->lang};
  deps.flight_data = services_->flight_data.get();
  deps.fw_upgrade = services_->fw_upgrade.get();
  deps.hints = hints_.get();
  deps.settings_path = settings_path().string();
  deps.AppVersion = services_->versions.AppVersion;
  deps.AppBuild = services_->versions.AppBuild;
  main_window_ = std::make_unique<TForm1>(deps);
  // The other windows follow in their order: the database window, the
  // firmware upgrade and the calibration windows, the upload gauge, the web
  // download window.
  DatabaseWindowDeps database_deps{*services_->flight_db, *services_->service_db, *services_->lang,
                                   *main_window_, [sync = services_->sync.get()](double id) {
                                     // The battery name lookup captures the synchronisation by raw
                                     // pointer; services_ is destroyed after every window in the
                                     // destructor.
                                     return sync->GetBatteryNameByID(id);
                                   }};
  database_window_ = std::make_unique<TFormDatabase>(database_deps, main_window_.get());
  main_window_->set_database_window(database_window_.get());
  fw_upgrade_window_ = std::make_unique<TFormFWupgrade>(services_->lang.get());
  main_window_->set_fw_upgrade_window(fw_upgrade_window_.get());
  calibration_window_ = std::make_unique<TFormCalibrationPPM>(*services_->zumek, *services_->lang);
  main_window_->set_calibration_window(calibration_window_.get());
  upload_gauge_ = std::make_unique<TFormUploadGauge>(main_window_.get());
  // The gauge goes to the synchronisation as well as to the main window, since both show the
  // read-out's progress.
  services_->sync->SetUploadGauge(upload_gauge_.get());
  main_window_->set_upload_gauge(upload_gauge_.get());
  // Only a given address replaces the web upgrade service; otherwise services_->web_upgrade is
  // left as AppServices made it.
  if (!options_.update_base_address.isEmpty()) {
    WebUpgradeOptions web_options;
    web_options.base_address = options_.update_base_address;
    services_->web_upgrade = std::make_unique<TApp_web_upgrade>(web_options);
  }
  web_download_ = std::make_unique<TFormWebUpgradeDownload>(main_window_.get());
  restarter_ = std::make_unique<ProcessRestarter>();
  WebUpgradeParts web;
  web.service = services_->web_upgrade.get();
  web.window = web_download_.get();
  web.restarter = restarter_.get();
  AppServices* services = services_.get();
  web.close_databases = [services] {
    // Each database is closed only when both it and its engine object exist, so one that never
    // opened is skipped.
    if (services->flight_db && services->flight_db->KVTDatabase1) services->flight_db->KVTDatabase1->Close();
    if (services->service_db && services->service_db->KVTDatabase) services->service_db->KVTDatabase->Close();
  };
  // Downloads, unpacking and the restart stay in the program's folder.
  web.folder = std::filesystem::absolute(options_.folder);
  web.executable = web.folder / (options_.exe_name);
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // The running executable's own path wins only when it lies in the chosen folder; a test folder
  // elsewhere keeps folder/exe_name.
  if (!ec && exe.parent_path() == web.folder) web.executable = exe;
  main_window_->set_web_upgrade(std::move(web));
  main_window_->show();
}

int Program::exec() {
  // The main window is a QDialog, so its finished signal is what ends the loop.
  QObject::connect(main_window_.get(), &QDialog::finished, qApp, &QApplication::quit);
  return QApplication::exec();
}

int program_main(int argc, char** argv) {
  const std::filesystem::path folder = program_folder();
  const ConsoleIo io = ConsoleIo::standard();
  if (io.terminal) {
    // Nothing graphical is needed to tell a terminal; no window is created.
    if (CheckExeDirWritable(folder, io)) return 0;
  }
  QApplication application(argc, argv);
  QApplication::setStyle(QStringLiteral("Fusion"));
  // Without a terminal, the notice needs a box, so the check waits until the QApplication exists.
  if (!io.terminal && CheckExeDirWritable(folder, io)) return 0;
  ProgramOptions options;
  options.folder = folder;
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // For an executable named ZuMEK this keeps the name ZuMEK, so the settings file is ZuMEK.ini
  // beside it.
  if (!ec && !exe.stem().empty()) options.exe_name = exe.stem().string();
  Program program(std::move(options));
  program.start();
  return program.exec();
}

}  // namespace app

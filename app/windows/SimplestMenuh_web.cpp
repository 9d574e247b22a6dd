// TForm1: the web upgrade's check (see SimplestMenuh.h).
//
//   options off -> end; manifest fails -> end
//   App / Fw decided by the questions or the automatic options
//   Either part: skipped when its archive's name is taken in the folder
//   App: download -> executable moved to ".bak" -> unpack -> archive deleted;
//        a failed unpack moves ".bak" back, and there is no restart
//   Fw:  download -> unpack -> archive deleted -> revision remembered when
//        the unpack produced "ZUMEK_FW_App_" + revision + ".fw"
//   App done: restart message, wait, databases and window closed, restart
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <filesystem>
#include <system_error>

#include "app/gui/dialogs.h"
#include "app/gui/hourglass.h"
#include "app/upgrade/Application_upgrade.h"
#include "app/upgrade/restart.h"
#include "app/windows/SimplestMenuh.h"
#include "app/windows/WebUpgradeDownloadF.h"
#include "link/logger_protocol.h"

namespace app {

namespace fs = std::filesystem;

namespace {
// An archive is downloaded only under a name that nothing in the folder
// holds yet: a manifest naming the settings file, the flight database or
// the executable would otherwise have it replaced by the download and then
// deleted with the archive.
bool name_is_free(const fs::path& archive) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(archive, ec);
  return status.type() == fs::file_type::not_found;
}
}  // namespace

void TForm1::outButtonReadRevWebClick() {
  if (web_.service == nullptr) return;
  TApp_web_upgrade& web = *web_.service;
  QCoreApplication::processEvents();
  const bool ask_app = sCheckBoxAskForAppDownload_->isChecked();
  const bool auto_app = sCheckBoxAutoDownloadAppFromWeb_->isChecked();
  const bool ask_fw = sCheckBoxFWaskForDownload_->isChecked();
  const bool auto_fw = sCheckBoxFWautoDownload_->isChecked();
  if (!ask_app && !auto_app && !ask_fw && !auto_fw) return;
  // One folder for the whole check, fixed now as an absolute path.
  std::error_code ec;
  const fs::path folder = web_.folder.empty() ? fs::current_path(ec) : web_.folder;
  if (ec || !folder.is_absolute()) return;

  ScopedHourglass hourglass;
  if (!web.ReadLatestRevFromWeb(web.ManifestAddress())) return;
  bool App = false;
  // A local version that does not convert raises: the error is shown and
  // the check ends.
  if (web.IsNewAppRevision(QString::fromStdString(AppVersion_)))
    App = ask_app ? ask_yes_no(msg("MsgWebAppUpgradeAsk")) : auto_app;
  bool Fw = false;
  if (web.IsNewFwRevision(QString::fromStdString(ZuMEK_FW_last_revision)))
    Fw = ask_fw ? ask_yes_no(msg("MsgWebFwUpgradeAsk")) : auto_fw;
  const QString caption = msg("MsgWebUpgradeCaption");
  if (!App && !Fw) return;

  if (web_.window != nullptr) web_.window->ShowCentred();
  web.OnProgress = [this](int percent) {
    if (web_.window != nullptr) web_.window->SetProgress(percent);
  };
  const bool restart = App && web_upgrade_application(folder, caption);
  if (Fw) web_upgrade_firmware(folder, caption);
  web.OnProgress = nullptr;
  if (restart) {
    if (web_.window != nullptr) web_.window->setWindowTitle(msg("MsgWebUpgradeRestart"));
    if (web_.restart_wait_ms > 0) {
      QEventLoop wait;
      QTimer::singleShot(web_.restart_wait_ms, &wait, &QEventLoop::quit);
      wait.exec(QEventLoop::ExcludeUserInputEvents);
    }
  }
  if (web_.window != nullptr) web_.window->close();
  if (restart) web_upgrade_restart(folder);
}

bool TForm1::web_upgrade_application(const fs::path& folder, const QString& caption) {
  TApp_web_upgrade& web = *web_.service;
  const QString name = web.GetAppFileName();
  if (web_.window != nullptr) web_.window->setWindowTitle(caption + QStringLiteral(" - ") + name);
  const fs::path archive = folder / name.toStdString();
  if (!name_is_free(archive) || !web.DownloadFileFromWeb(web.UpdateFileAddress(name), archive)) return false;
  // An existing ".bak" makes the move fail: the archive stays as it is.
  const fs::path backup = web_.executable.string() + ".bak";
  std::string error;
  if (web_.executable.empty() || !MoveFileNoReplace(web_.executable, backup, error)) return false;
  const ZipExtractResult unpacked = web.UnzipAllZipFile(archive, folder, logger::kAppExecutableName,
                                                        logger::kAppExecutableName);
  std::error_code ec;
  fs::remove(archive, ec);
  if (unpacked.ok) return true;
  // Nothing was unpacked: the program keeps its executable and does not
  // restart into a broken upgrade.
  MoveFileNoReplace(backup, web_.executable, error);
  return false;
}

void TForm1::web_upgrade_firmware(const fs::path& folder, const QString& caption) {
  TApp_web_upgrade& web = *web_.service;
  const QString name = web.GetFwFileName();
  const QString revision = web.GetFwRevisionString();
  if (web_.window != nullptr) {
    web_.window->SetProgress(0);
    web_.window->setWindowTitle(caption + QStringLiteral(" - ") + name);
  }
  const fs::path archive = folder / name.toStdString();
  if (!name_is_free(archive) || !web.DownloadFileFromWeb(web.UpdateFileAddress(name), archive)) return;
  // The revision is remembered only when its firmware file is there, since
  // the upgrade offer opens that file.
  const std::string fw_file = "ZUMEK_FW_App_" + revision.toStdString() + ".fw";
  const ZipExtractResult unpacked = web.UnzipAllZipFile(archive, folder, std::string(), fw_file);
  std::error_code ec;
  fs::remove(archive, ec);
  if (unpacked.ok) ZuMEK_FW_last_revision = revision.toStdString();
}

void TForm1::web_upgrade_restart(const fs::path& folder) {
  if (web_.close_databases) web_.close_databases();
  // Closing writes the settings file (with the new firmware revision).
  close();
  set_hourglass(false);
  const fs::path executable = folder / logger::kAppExecutableName;
  std::string error;
  if (web_.restarter == nullptr || !web_.restarter->Restart(executable, error))
    show_error(msg("MsgWebUpgradeRestartError") + QString::fromStdString(executable.string()));
}

}  // namespace app

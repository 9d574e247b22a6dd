// TForm1's firmware upgrade: the button's first half up to the bootloader
// command, the bootloader connection, the progress timer and the
// newer-firmware offer; and the calibration button, which opens the wizard.
#include <QFileInfo>
#include <exception>

#include "app/gui/dialogs.h"
#include "app/gui/hourglass.h"
#include "app/gui/window_flags.h"
#include "app/windows/FWupgradeForm.h"
#include "app/windows/SimplestMenuh.h"
#include "app/windows/UnitCalibPPM.h"
#include "link/KeSU_USB_FW_Upgrade.h"

namespace app {

namespace {

// The only product name a firmware file may carry, letter case included.
const char16_t kProductName[] = u"ZuMEK";

}  // namespace

void TForm1::set_fw_status(const QString& text) { outsLabelFXfwUpgradeStatus_->set_caption(text); }

void TForm1::fw_upgrade_ended(const char* status_message) {
  set_fw_status(msg(status_message));
  // Nothing that was chosen here may be written at a later bootloader
  // connection without asking.
  FWupgradeRequested = false;
}

void TForm1::sBitBtnFWupgradeClick() { start_fw_upgrade(false); }

void TForm1::start_fw_upgrade(bool forced) {
  if (fw_upgrade_ == nullptr || fw_window_ == nullptr) return;
  FileRequest request;
  request.title = msg("MsgOpenFWupgradeFile");
  request.filter = QStringLiteral("FW file (*.fw)");
  request.file_name = fw_file_name_;  // the folder stays the program's
  set_fw_status(msg("MsgOpenFWupgradeFile"));
  const std::optional<QString> chosen = dialogs().open_file(request);
  if (!chosen) return fw_upgrade_ended("MsgFWupgradeCanceled");

  set_fw_status(msg("MsgFWupgradeFileConfirmation"));
  fw_upgrade_->Init();
  fw_window_->sGaugeFWupgradeStatus->setValue(0);
  logger::KESU_FW_UPGRADE_RET_VAL loaded = logger::KESU_FW_UPGRADE_RET_FILE_READ_ERROR;
  try {
    loaded = fw_upgrade_->ReadFromDbEncryptFile(chosen->toStdString());
  } catch (const std::exception&) {
    // A file the reader cannot make sense of is a bad firmware file.
    loaded = logger::KESU_FW_UPGRADE_RET_FILE_READ_ERROR;
  }
  if (loaded != logger::KESU_FW_UPGRADE_RET_OK) {
    // Whatever part of it was read is not kept.
    fw_upgrade_->Init();
    return fw_upgrade_ended("MsgFWupgradeFileError");
  }
  const auto& params = fw_upgrade_->KeSUfwFileParams;
  if (params.PrjName != kProductName) {
    fw_upgrade_->Init();
    fw_upgrade_ended("MsgFWupgradeFileInvalidProduct");
    show_error(msg("MsgFWupgradeFileInvalidProduct"));
    return;
  }

  const QString line_break = QStringLiteral("\r\n");
  QString question = msg("MsgConfirmFWupgrade") + line_break + QFileInfo(*chosen).fileName() + line_break +
                     msg("MsgRevision") + QStringLiteral(": ") +
                     QString::fromStdString(logger::TZuMEK::VersionToString(params.Revision, 2));
  const int current = zumek_.KeSUrevisions.wApplicationRev;
  if (params.Revision < current) question += line_break + msg("MsgConfirmFWdowngrade");
  if (params.Revision == current) question += line_break + msg("MsgConfirmFWsameRevFlash");
  if (!ask_yes_no(question)) {
    fw_upgrade_->Init();
    return fw_upgrade_ended("MsgFWupgradeCanceled");
  }
  if (forced) show_message(msg("MsgRemoveNuVEKshortConnection"));

  set_fw_status(msg("MsgZuMEKdeviceRebooting"));
  if (zumek_.SendGoToBotloader() != logger::ZUMEK_UNIT_RET_OK) return;
  fw_window_->sButtonClose->setEnabled(false);
  fw_window_->LabelMessageText->set_caption(msg("MsgDoNotDisconnectUsbCable"));
  place_window(fw_window_, QPoint(x() + fw_window_->width() / 2, y() + fw_window_->height()));
  fw_window_->show();
  TimerFWwrite->start();
  FWupgradeRequested = true;
  set_hourglass(true);
}

void TForm1::fw_bootloader_connected() {
  if (fw_upgrade_ == nullptr) return;
  // The event comes again when another device changes; a write under way
  // goes on.
  if (fw_upgrade_->GetStatus() == logger::KESU_FW_UPGRADE_STATUS_WRITE_UNDER_PROGRESS) return;
  if (FWupgradeRequested) {
    TimerFWwrite->start();
    set_fw_status(msg("MsgFWupgradeRunning"));
    if (fw_upgrade_->WriteFWstart() != logger::KESU_FW_UPGRADE_RET_OK) TimerFWwrite->stop();
    return;
  }
  if (!ask_yes_no(msg("MsgForcedFWupgradeInBoot"))) {
    zumek_.SendGoToApplication();
    return;
  }
  sPageControl2_->setCurrentWidget(sTabSheetSettings_);
  sPageControlSettings_->setCurrentWidget(sTabSheetOthers_);
  start_fw_upgrade(true);
}

void TForm1::TimerFWwriteTimer() {
  if (fw_upgrade_ == nullptr || fw_window_ == nullptr) return TimerFWwrite->stop();
  const int progress = fw_upgrade_->GetFWupgradeWriteProgress();
  fw_window_->sGaugeFWupgradeStatus->setValue(progress);
  platform_.ProcessMessages();
  const logger::KESU_FW_UPGRADE_STATUS_VAL status = fw_upgrade_->GetStatus();
  if (status == logger::KESU_FW_UPGRADE_STATUS_WRITE_ERROR) {
    set_hourglass(false);
    TimerFWwrite->stop();
    fw_window_->LabelMessageText->set_caption(msg("MsgFWupgradeError"));
    set_fw_status(msg("MsgFWupgradeError"));
    // The window can be closed after a failure too.
    fw_window_->sButtonClose->setEnabled(true);
    return;
  }
  if (progress != 100 || status == logger::KESU_FW_UPGRADE_STATUS_WRITE_UNDER_PROGRESS) return;
  // The logger is still on its way into the bootloader: no write has
  // started, whatever share a loaded image of one word reads as.
  if (status == logger::KESU_FW_UPGRADE_STATUS_OK) return;
  set_fw_status(msg("MsgZuMEKdeviceRebooting"));
  QString result = msg("MsgFWupgradeFinished");
  if (status != logger::KESU_FW_UPGRADE_STATUS_WRITE_FINISHED_OK) {
    result = msg("MsgFWupgradeError") + QStringLiteral(" Status: ") + QString::number(status);
    fw_window_->sButtonClose->setEnabled(true);
  }
  set_fw_status(result);
  fw_window_->LabelMessageText->set_caption(result);
  if (zumek_.SendGoToApplication() == logger::ZUMEK_UNIT_RET_OK) TimerFWwrite->stop();
  set_hourglass(false);
}

void TForm1::offer_newer_firmware() {
  const QString revision = QString::fromStdString(ZuMEK_FW_last_revision);
  if (fw_upgrade_ == nullptr || fw_window_ == nullptr) {
    // A window without the upgrade only announces the newer revision.
    show_message(msg("MsgNewFWavailable") + revision);
    return;
  }
  if (!ask_yes_no(QStringLiteral("Do you want to upgrade FW in ZuMEK to new Revision ") + revision +
                  QStringLiteral(" ?")))
    return;
  sPageControl2_->setCurrentWidget(sTabSheetSettings_);
  sPageControlSettings_->setCurrentWidget(sTabSheetOthers_);
  platform_.ProcessMessages();
  set_fw_file_name(QStringLiteral("ZUMEK_FW_App_") + revision + QStringLiteral(".fw"));
  sBitBtnFWupgradeClick();
}

// --- calibration --------------------------------------------------------------

bool TForm1::calibration_busy() const { return calib_ != nullptr && (calib_->isVisible() || calib_->chain_running()); }

void TForm1::sButtonCalibClick() {
  if (calib_ == nullptr) return;
  place_window(calib_, QPoint(x() + width() / 2 - calib_->width() / 2, y() + height() / 2 - calib_->height() / 2));
  calib_->ShowStartPage();
  calib_->exec();
}

}  // namespace app

// TForm1's logger connection: the connected and disconnected handlers, the
// read-out chain, the logger page and its database sign, and the button that
// reads the new flights into the flight database.
#include <QCalendarWidget>
#include <QDateEdit>
#include <QProgressBar>
#include <algorithm>
#include <cstring>

#include "app/gui/dialogs.h"
#include "app/gui/exception_boundary.h"
#include "app/gui/hourglass.h"
#include "app/gui/number_text.h"
#include "app/gui/status_bar.h"
#include "app/windows/SimplestMenuh.h"
#include "app/windows/UnitCalibPPM.h"
#include "app/windows/image_button.h"
#include "app/windows/main_window_helpers.h"
#include "link/link_limits.h"
#include "platform/core/date_time.h"

namespace app {

namespace {

QString hex(unsigned long long value, int digits) {
  return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

QString revision(int value) { return QString::fromStdString(logger::TZuMEK::VersionToString(value, 2)); }

// The status bar's revisions line; its texts stay English in every language.
QString revisions_text(const logger::TKeSUrevisions& rev) {
  const QString gap = QStringLiteral("      ");
  return QStringLiteral("Application Rev: ") + revision(rev.wApplicationRev) + gap + QStringLiteral("Bootloader Rev: ") +
         revision(rev.wBootloaderRev) + gap + QStringLiteral("HW Rev: ") + revision(rev.wHWrev) + gap +
         QStringLiteral("Status: 0x") + hex(rev.wDeviceStatus, 4) + QStringLiteral("-0x") + hex(rev.wStatus, 4);
}

// The revisions lines at their longest: every revision with the most digits
// it can show, the status words once with each hexadecimal digit (whose
// glyphs differ in width).
QStringList longest_revisions_texts() {
  QStringList texts;
  for (unsigned digit = 0; digit < 16; ++digit) {
    logger::TKeSUrevisions rev;
    rev.wApplicationRev = rev.wBootloaderRev = rev.wHWrev = 0xFFFF;
    rev.wDeviceStatus = static_cast<std::uint16_t>(digit * 0x1111);
    rev.wStatus = digit * 0x1111;
    texts.push_back(revisions_text(rev));
  }
  return texts;
}

QString u16(const std::u16string& text) { return QString::fromStdU16String(text); }

// The calendar date of a date-time number; nothing for values out of range.
using main_window_detail::date_of;

// "a.b" -> 100 * a + b; false when the text is not two numbers joined by a point.
bool revision_number(const std::string& text, int& number) {
  const QStringList parts = QString::fromStdString(text).split(QLatin1Char('.'));
  if (parts.size() != 2) return false;
  bool ok_major = false, ok_minor = false;
  const int major = parts[0].toInt(&ok_major);
  const int minor = parts[1].toInt(&ok_minor);
  if (!ok_major || !ok_minor || major < 0 || minor < 0 || major > 100000) return false;
  number = 100 * major + minor;
  return true;
}

// A reply that ends a transfer or acknowledges a command: missing, or with a
// status in byte 2, it reports a failure.
bool failed(logger::PTUsbDataBuf data) { return data == nullptr || (*data)[2] != 0; }

// The longest a step of the read-out chain may take while the logger
// answers: the FRAM transfer, 16 packets each sent as often as the link
// allows. A read-out without progress for longer waits for a reply that
// will not come.
constexpr std::uint64_t kReadOutStallMs =
    16 * static_cast<std::uint64_t>(logger::kTransferResendLimit + 1) * logger::kReplyTimeoutMs;
// How long the wait for a read-out sleeps between looks at the events.
constexpr std::uint32_t kReadOutPollMs = 10;

}  // namespace

void TForm1::DeviceConnected() {
  const auto& rev = zumek_.KeSUrevisions;
  const auto* info = usb_.CurrentDeviceInfo();
  sStatusBar1_->set_panel_text(0, info != nullptr ? QString::fromStdString(logger::TKesuUSBdriver::DeviceName(*info))
                                                  : QString());
  sStatusBar1_->set_panel_text(1, msg("MsgSpaceConnected"));
  sStatusBar1_->set_panel_text(2, revisions_text(rev));
  sStatusBar1_->panel(1)->update();
  set_label("outsLabelFXcurFWrev", revision(rev.wApplicationRev));
  set_label("sLabelFXhwID", hex(rev.u32ChipID0, 8) + hex(rev.u32ChipID1, 4) + hex(rev.u32ChipID2, 4));
  // The bootloader: the firmware upgrade continues or offers an upgrade;
  // nothing is read out.
  if (rev.wStatus == 1) return fw_bootloader_connected();
  // A change of another device while the logger stays connected raises this
  // event again. A read-out under way goes on; during a synchronisation a
  // read-out would take over its reply slots, so none starts then.
  if (sync_running_ || readout_running_) return;
  readout_running_ = true;
  readout_step();
  zumek_.CallBack_0x30 = [this](logger::PTUsbDataBuf data) { ReadOutStrings(data); };
  if (zumek_.SendReadStringsStart() != logger::ZUMEK_UNIT_RET_OK) read_out_failed();
}

void TForm1::read_out_failed() {
  readout_running_ = false;
  show_error(msg("MsgErrorReadOutZuMEK"));
}

void TForm1::readout_step() { readout_step_at_ = platform_.TickCount(); }

void TForm1::wait_for_readout() {
  while (readout_running_ && platform_.TickCount() - readout_step_at_ < kReadOutStallMs) {
    platform_.Sleep(kReadOutPollMs);
    platform_.ProcessMessages();
  }
  if (!readout_running_) return;
  // Given up: a late reply must not run a step of it any more.
  readout_running_ = false;
  for (const int code : {0x30, 0x40, 0x62, 0x61, 0x70, 0x11})
    *zumek_.CallBackSlot(static_cast<std::uint8_t>(code)) = nullptr;
}

void TForm1::ReadOutStrings(logger::PTUsbDataBuf data) {
  if (failed(data)) return read_out_failed();
  readout_step();
  zumek_.CallBack_0x40 = [this](logger::PTUsbDataBuf d) { ReadOutParams(d); };
  if (zumek_.SendReadParams() != logger::ZUMEK_UNIT_RET_OK) read_out_failed();
}

void TForm1::ReadOutParams(logger::PTUsbDataBuf) {
  readout_step();
  zumek_.CallBack_0x62 = [this](logger::PTUsbDataBuf d) { ReadOutFramCopy(d); };
  if (zumek_.SendCopyFramToRamCmd() != logger::ZUMEK_UNIT_RET_OK) return read_out_failed();
  // The logger needs the time to copy its FRAM; events wait meanwhile.
  platform_.Sleep(200);
}

void TForm1::ReadOutFramCopy(logger::PTUsbDataBuf data) {
  if (failed(data)) return read_out_failed();
  readout_step();
  zumek_.CallBack_0x61 = [this](logger::PTUsbDataBuf d) { ReadOutFram(d); };
  if (zumek_.SendReadFramBufStart() != logger::ZUMEK_UNIT_RET_OK) read_out_failed();
}

void TForm1::ReadOutFram(logger::PTUsbDataBuf data) {
  // A transfer that ended in failure is not a read buffer.
  if (failed(data)) return read_out_failed();
  readout_step();
  zumek_.CallBack_0x70 = [this](logger::PTUsbDataBuf d) { ReadOutPPM(d); };
  if (zumek_.SendReadPPM() != logger::ZUMEK_UNIT_RET_OK) read_out_failed();
}

void TForm1::ReadOutPPM(logger::PTUsbDataBuf) {
  readout_step();
  if (!sCheckBoxTimeSynchroEn_->isChecked()) return ShowLoggerData();
  zumek_.CallBack_0x11 = [this](logger::PTUsbDataBuf d) { ReadOutClock(d); };
  if (zumek_.SendWriteCurrentRTC() != logger::ZUMEK_UNIT_RET_OK) clock_failed();
}

void TForm1::ReadOutClock(logger::PTUsbDataBuf data) {
  if (failed(data)) return clock_failed();
  ShowLoggerData();
}

void TForm1::clock_failed() {
  readout_running_ = false;
  show_error(msg("MsgErrorRTCsynchro"));
}

void TForm1::ShowLoggerData() {
  readout_running_ = false;
  const auto& data = zumek_.ZuMEKdataStruct;
  const auto& model = data.Model;
  set_label("outsLabelFXpilotName", u16(data.Pilot.Name));
  set_label("outsLabelFXresidence", u16(data.Pilot.Residence));
  set_label("outsLabelFXemail", u16(data.Pilot.eMail));
  set_label("outsLabelFXphone", u16(data.Pilot.Phone));
  set_label("outsLabelFXmodelName", u16(model.Name));
  if (flight_data_ != nullptr && flight_data_->DecodeLastFlightPositon()) {
    set_label("outsLabelFXstartCounts",
              QString::number(static_cast<long long>(flight_data_->LastFlightPosFRAM()) + model.AddedStarts));
  } else {
    set_label("outsLabelFXstartCounts", QStringLiteral("N/A"));
  }
  int running = 0;
  if (zumek_.DecodeFramTotalRunningTime(running)) {
    set_label("outsLabelFXnaletano", GetHHMMSSstring(60LL * model.AddedTimeMin + running));
  } else {
    set_label("outsLabelFXnaletano", QStringLiteral("N/A"));
  }
  set_label("outsLabelFXstariModelu", DateTimeDiff(model.UsedSince, platform_.Now()));
  std::uint64_t id_bits = 0;
  static_assert(sizeof id_bits == sizeof model.Created);
  std::memcpy(&id_bits, &model.Created, sizeof id_bits);
  set_label("outsLabelFXeditID", hex(id_bits, 16) + QStringLiteral(" Rev: ") +
                                     revision(zumek_.KeSUrevisions.wApplicationRev));
  set_label("outsLabelFXeditCreatedOn", date_time_to_text(model.Created));

  outsEditSettingsZumekNazevModelu_->setText(u16(model.Name));
  // A type the list does not hold shows no entry.
  sComboBoxEditModelType_->setCurrentIndex(model.uType < sComboBoxEditModelType_->count() ? model.uType : -1);
  if (const QDate used = date_of(model.UsedSince); used.isValid()) {
    outsMonthCalendarEditModel_->setSelectedDate(used);
    outsDateEditModel_->setDate(used);
  }
  outsEditPilotName_->setText(u16(data.Pilot.Name));
  outsEditPilotResidence_->setText(u16(data.Pilot.Residence));
  outsEditPilotEmail_->setText(u16(data.Pilot.eMail));
  outsEditPilotPhone_->setText(u16(data.Pilot.Phone));
  const auto& ppm = zumek_.ZuMEKppmStruct;
  sProgressBarPPM_->setValue(std::min<int>(ppm.CurrentNorm, 100));
  set_label("outsLabelFXppmCurrent", QString::number(ppm.CurrentNorm));
  set_label("outsLabelFX4ppmTreshold", QString::number(ppm.Treshold));
  TsCheckBoxppmEnabled_->setChecked((ppm.Flags & 2) != 0);
  sTrackBarNoMove_->setValue(data.Accel.NoMoveTreshold);
  sTrackBarNormal_->setValue(data.Accel.FlightTreshold);
  sTrackBar3D_->setValue(data.Accel.Hard3Dtreshold);
  outsTrackBarFilter_->setValue(data.Accel.DeadBand);
  outsEditDischarge_->setText(QString::number(data.Accel.Discharge));
  outsEditZuMEKeditStartsAdded_->setText(QString::number(model.AddedStarts));
  sEditZuMEKeditAddedTimeMin_->setText(QString::number(model.AddedTimeMin));

  sTabSheetZuMEKEdit_->setEnabled(true);
  sPageControlSettings_->setTabEnabled(sPageControlSettings_->indexOf(sTabSheetZuMEKEdit_), true);
  sBitBtnFWupgrade_->setEnabled(fw_upgrade_ != nullptr && fw_window_ != nullptr);
  TimerReadNuVEKs->start();
  UpdateLoggerDbIndicator();

  int newest = 0;
  if (!ZUMEK_already_asked_for_new_upgrade && sCheckBoxAskNewFWforZuMEK_->isChecked() &&
      revision_number(ZuMEK_FW_last_revision, newest) && zumek_.KeSUrevisions.wApplicationRev < newest) {
    ZUMEK_already_asked_for_new_upgrade = true;
    offer_newer_firmware();
  }
}

void TForm1::UpdateLoggerDbIndicator() {
  bool not_up_to_date = true;
  if (flight_data_ != nullptr) {
    const double created = zumek_.ZuMEKdataStruct.Model.Created;
    not_up_to_date = !flight_data_->CheckIdZuMEKidExistsInDatabase(created) ||
                     flight_data_->CheckIfZuMEKModelParamsChanged();
    const int stored = flight_data_->GetStoredFlightsCount();
    if (flight_data_->DecodeLastFlightPositon()) {
      flight_data_->SetLastFlightPosDB(stored);
      if (stored < flight_data_->LastFlightPosFRAM()) not_up_to_date = true;
    }
  }
  ImageZuMEKUpdateOKsign_->setVisible(!not_up_to_date);
  sImageZuMEKupdate_->set_image_index(not_up_to_date ? 0 : 1);
  sImageZuMEKupdate_->setVisible(true);
}

void TForm1::fit_status_panels() {
  sStatusBar1_->fit_panel(0, {msg("MsgNoDevice")});
  sStatusBar1_->fit_panel(1, {msg("MsgSpaceConnected"), msg("MsgSpaceNotConnected")});
  sStatusBar1_->fit_panel(2, longest_revisions_texts());
}

void TForm1::DeviceDisconnected() {
  readout_running_ = false;
  sStatusBar1_->set_panel_text(0, msg("MsgNoDevice"));
  sStatusBar1_->set_panel_text(1, msg("MsgSpaceNotConnected"));
  sStatusBar1_->set_panel_text(2, QString());
  sStatusBar1_->panel(1)->update();
  set_label("sLabelFXhwID", QStringLiteral("-"));
  sTabSheetZuMEKEdit_->setEnabled(false);
  sPageControlSettings_->setTabEnabled(sPageControlSettings_->indexOf(sTabSheetZuMEKEdit_), false);
  TimerReadNuVEKs->stop();
  sBitBtnFWupgrade_->setEnabled(false);
  // A calibration chain cannot go on without the logger.
  if (calib_ != nullptr) calib_->Abort();
  ClearLoggerPage();
  // The link ends a tag transfer under way when the logger leaves.
  nuvek_write_running_ = false;
  ClearNuVEKpage();
  NuVEKnoConnected = 0;
  ZUMEK_already_asked_for_new_upgrade = false;
  for (auto& slot : zumek_.NuVEKs_enum_data) slot = {};
  for (auto& slot : zumek_.NuVEKs_enum_dataLastState) slot = {};
}

void TForm1::ClearLoggerPage() {
  for (const char* name : {"outsLabelFXpilotName", "outsLabelFXresidence", "outsLabelFXemail", "outsLabelFXphone",
                           "outsLabelFXmodelName", "outsLabelFXstartCounts", "outsLabelFXnaletano",
                           "outsLabelFXstariModelu", "outsLabelFXeditID", "outsLabelFXeditCreatedOn"})
    set_label(name, QStringLiteral("-"));
  for (Edit* e : {outsEditSettingsZumekNazevModelu_, outsEditPilotName_, outsEditPilotResidence_, outsEditPilotEmail_,
                  outsEditPilotPhone_})
    e->setText(QStringLiteral("-"));
  sComboBoxEditModelType_->setCurrentIndex(-1);
  const QDate today = date_of(platform_.Now());
  if (today.isValid()) {
    outsMonthCalendarEditModel_->setSelectedDate(today);
    outsDateEditModel_->setDate(today);
  }
  sProgressBarPPM_->setValue(0);
  TsCheckBoxppmEnabled_->setChecked(false);
  set_label("outsLabelFXppmCurrent", QStringLiteral("0"));
  set_label("outsLabelFX4ppmTreshold", QStringLiteral("0"));
  for (Edit* e : {outsEditDischarge_, outsEditZuMEKeditStartsAdded_, sEditZuMEKeditAddedTimeMin_})
    e->setText(QStringLiteral("0"));
  for (TrackBar* t : {sTrackBarNoMove_, sTrackBarNormal_, sTrackBar3D_, outsTrackBarFilter_}) t->setValue(0);
  TsCheckBoxAccelDetected_->setChecked(false);
  sImageZuMEKupdate_->set_image_index(0);
  sImageZuMEKupdate_->setVisible(false);
  ImageZuMEKUpdateOKsign_->setVisible(false);
}

void TForm1::sImageZuMEKupdateClick() {
  outMemo1_->clear();
  if (flight_data_ == nullptr) return;
  // Whatever the synchronisation or the database throws, the window, the
  // gauge and the cursor are restored before the error is reported.
  struct Restore {
    TForm1& form;
    ~Restore() {
      form.sync_running_ = false;
      if (form.gauge_ != nullptr) form.gauge_->close();
      form.setEnabled(true);
      set_hourglass(false);
    }
  };
  const int stored = flight_data_->FlightsStored();
  {
    Restore restore{*this};
    sync_running_ = true;
    // A read-out under way would share the reply slots with the
    // synchronisation: it ends first. Meanwhile the window takes no input.
    if (readout_running_) {
      setEnabled(false);
      set_hourglass(true);
      wait_for_readout();
      if (usb_.GetIsConnected() != logger::KESU_USB_RET_CONNECTED) return;
    }
    try {
      if (!init_flight_data(outMemo1_)) return;
      flight_data_->SetFlightsStored(stored);
      set_hourglass(true);
      flight_data_->InsertNewZuMEKModel();
      if (gauge_ != nullptr) {
        gauge_->move(x() + width() / 2 - gauge_->width() / 2, y() + (height() / 3) * 2);
      }
      setEnabled(false);
      if (gauge_ != nullptr) gauge_->show();
      flight_data_->DoSynchronization();
      UpdateLoggerDbIndicator();
    } catch (...) {
      flight_data_->CancelPendingInsert();
      throw;
    }
  }
}

}  // namespace app

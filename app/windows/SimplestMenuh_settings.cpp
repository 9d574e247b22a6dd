// TForm1's logger settings page: the settings write and new-model chains,
// the motion-sensor presets and value labels, the throttle channel with its
// polling, the purchase date's two controls and the numeric edits.
#include <QCalendarWidget>
#include <QDateEdit>
#include <QFrame>
#include <QProgressBar>
#include <limits>
#include <stdexcept>

#include "app/gui/dialogs.h"
#include "app/gui/exception_boundary.h"
#include "app/gui/focus_exit.h"
#include "app/gui/number_text.h"
#include "app/windows/SimplestMenuh.h"
#include "app/windows/main_window_helpers.h"
#include "platform/core/date_time.h"

namespace app {

namespace {

// The accelerometer's counts per g.
constexpr double kCountsPerG = 4096.0;
// Discharge setting the program always writes.
constexpr std::uint16_t kDischarge = 500;

using main_window_detail::sent;

// Converts accelerometer counts to g with one decimal. Example: 819 counts is 0.19995 g, and 4096
// counts is 1 g.
QString g_text(int counts) { return fixed_to_text(counts / kCountsPerG, 1) + QStringLiteral(" G"); }

using main_window_detail::date_value;

}  // namespace

// Parses with QString::toInt in base 10, so the '$' and 'x' prefixes that CheckInteger accepts are
// refused here. It throws invalid_argument for text that is not a number and range_error outside
// 0..max. Example: "-" throws invalid_argument, and "300" with max 0xFF throws range_error.
int TForm1::edit_value(const Edit* edit, int max) {
  bool ok = false;
  const int value = edit->text().toInt(&ok);
  if (!ok) throw std::invalid_argument("'" + edit->text().toStdString() + "' is not a valid integer value");
  if (value < 0 || value > max) throw std::range_error("Range check error: " + std::to_string(value));
  return value;
}

// Turns a member step into a link callback. The lambda captures this and the step, and any
// exception is caught and shown through report_current_error, so it never reaches the link's
// dispatch.
logger::TCALLBACKFUNC_USB_ISR TForm1::reply_step(void (TForm1::*step)(logger::PTUsbDataBuf)) {
  return [this, step](logger::PTUsbDataBuf data) {
    // An error inside a reply handler is shown; the link's dispatch goes on.
    try {
      (this->*step)(data);
    } catch (...) {
      report_current_error();
    }
  };
}

// Connects the logger settings page's controls to their handlers. The final show_accel_labels
// makes the value labels match the bars' starting positions.
void TForm1::connect_logger_settings() {
  connect_guarded(sButtonZuMEKwriteData_, &QPushButton::clicked, this, [this] { sButtonZuMEKwriteDataClick(); });
  connect_guarded(sButtonZuMEKcreateNewModel_, &QPushButton::clicked, this,
                  [this] { sButtonZuMEKcreateNewModelClick(); });
  connect_guarded(sComboBoxModelDefaultAccel_, &ComboBox::Change, this, [this] { sComboBoxModelDefaultAccelChange(); });
  for (TrackBar* bar : {sTrackBarNoMove_, sTrackBarNormal_, sTrackBar3D_, outsTrackBarFilter_})
    connect_guarded(bar, &TrackBar::Change, this, [this] { show_accel_labels(); });
  connect_guarded(outsDateEditModel_, &QDateEdit::dateChanged, this, [this](QDate) { outsDateEditModelChange(); });
  on_exit(outsMonthCalendarEditModel_, [this] { outsMonthCalendarEditModelExit(); });
  connect_guarded(TsCheckBoxppmEnabled_, &CheckBox::Click, this, [this] { TsCheckBoxppmEnabledClick(); });
  connect_guarded(sButtonCalib_, &QPushButton::clicked, this, [this] { sButtonCalibClick(); });
  connect_guarded(sButtonTreshold_, &QPushButton::clicked, this, [this] { sButtonTresholdClick(); });
  connect_guarded(ButtonRdPPM_, &QPushButton::clicked, this, [this] { ButtonRdPPMClick(); });
  for (Edit* edit : {outsEditZuMEKeditStartsAdded_, sEditZuMEKeditAddedTimeMin_, outsEditDischarge_})
    on_exit(edit, [this, edit] { EditExitCheckIfNumber(edit); });
  show_accel_labels();
}

// --- writing the settings ----------------------------------------------------

void TForm1::CopyLoggerPageToData() {
  // Every conversion first, so that a bad value changes nothing.
  const auto added_starts = static_cast<std::uint16_t>(edit_value(outsEditZuMEKeditStartsAdded_, 0xFFFF));
  // After both conversions succeed, ZuMEKdataStruct is changed; a throw from edit_value leaves it
  // as it was.
  const auto added_time = static_cast<std::uint16_t>(edit_value(sEditZuMEKeditAddedTimeMin_, 0xFFFF));
  auto& data = zumek_.ZuMEKdataStruct;
  data.Model.Name = outsEditSettingsZumekNazevModelu_->text().toStdU16String();
  // No selection is stored as the list's empty entry.
  const int type = sComboBoxEditModelType_->currentIndex();
  // With no selection (-1), the last index is stored. Example: a list of five entries stores 4.
  data.Model.uType = static_cast<std::uint8_t>(type >= 0 ? type : sComboBoxEditModelType_->count() - 1);
  data.Model.UsedSince = date_value(outsMonthCalendarEditModel_->selectedDate());
  data.Model.AddedStarts = added_starts;
  data.Model.AddedTimeMin = added_time;
  data.Pilot.Name = outsEditPilotName_->text().toStdU16String();
  data.Pilot.Residence = outsEditPilotResidence_->text().toStdU16String();
  data.Pilot.eMail = outsEditPilotEmail_->text().toStdU16String();
  data.Pilot.Phone = outsEditPilotPhone_->text().toStdU16String();
  data.Accel.NoMoveTreshold = static_cast<std::uint16_t>(sTrackBarNoMove_->value());
  data.Accel.FlightTreshold = static_cast<std::uint16_t>(sTrackBarNormal_->value());
  data.Accel.Hard3Dtreshold = static_cast<std::uint16_t>(sTrackBar3D_->value());
  data.Accel.DeadBand = static_cast<std::uint16_t>(outsTrackBarFilter_->value());
  // Discharge is always kDischarge; the outsEditDischarge_ text is not read here.
  data.Accel.Discharge = kDischarge;
}

void TForm1::sButtonZuMEKwriteDataClick() {
  // The state is reset before CopyLoggerPageToData, which may throw; in that case nothing is sent
  // and the chain does not start.
  ZuMEKconfigSettingsState = 0;
  CopyLoggerPageToData();
  zumek_.CallBack_0x31 = reply_step(&TForm1::WriteSettingsChain);
  if (!sent(zumek_.SendWriteStringsStart())) show_error(msg("MsgSaveZuMEKdataERROR"));
}

// A fixed chain of writes: strings, then parameters, then the PPM record, then the store to global
// flash, then the page is refreshed. Each step registers the handler for the next reply and moves
// the state on before sending, so the reply lands in the next case. The reply buffers are not
// examined, and a failed send only shows an error.
void TForm1::WriteSettingsChain(logger::PTUsbDataBuf) {
  switch (ZuMEKconfigSettingsState) {
    case 0:
      zumek_.CallBack_0x41 = reply_step(&TForm1::WriteSettingsChain);
      ZuMEKconfigSettingsState = 1;
      if (!sent(zumek_.SendWriteParams())) show_error(msg("MsgSaveZuMEKdataERROR"));
      break;
    case 1:
      zumek_.CallBack_0x71 = reply_step(&TForm1::WriteSettingsChain);
      ZuMEKconfigSettingsState = 2;
      if (!sent(zumek_.SendWritePPM())) show_error(msg("MsgSaveZuMEKdataERROR"));
      break;
    case 2:
      ZuMEKconfigSettingsState = 3;
      zumek_.CallBack_0x51 = reply_step(&TForm1::WriteSettingsChain);
      if (!sent(zumek_.SendWriteToGlobalFlash())) show_error(msg("MsgSaveZuMEKdataERROR"));
      break;
    case 3:
      // After the flash store, the page is refilled from the logger data and success is reported.
      ShowLoggerData();
      show_message(msg("MsgAllParamsWrittenOkIntoZuMEKfLash"));
      break;
    default:
      break;
  }
}

// --- new model ---------------------------------------------------------------

void TForm1::InitNewModelData() {
  // Default model data. The motion thresholds (819, 4096, 10240, 50) match preset 0 of
  // sComboBoxModelDefaultAccelChange. Creation and used-since dates are both set to now.
  auto& data = zumek_.ZuMEKdataStruct;
  const double now = platform_.Now();
  data.Model.Created = now;
  data.Model.Name = msg("MsgNewModelDefaultModelName").toStdU16String();
  data.Model.uType = 0;
  data.Model.UsedSince = now;
  data.Model.AddedStarts = 0;
  data.Model.AddedTimeMin = 0;
  data.Pilot.Name = msg("MsgNewModelDefaultPilotName").toStdU16String();
  data.Pilot.Residence = msg("MsgNewModelDefaultPilotResidence").toStdU16String();
  data.Pilot.eMail = msg("MsgNewModelDefaultPilotEmail").toStdU16String();
  data.Pilot.Phone = msg("MsgNewModelDefaultPilotPhone").toStdU16String();
  data.Accel.NoMoveTreshold = 819;
  data.Accel.FlightTreshold = 4096;
  data.Accel.Hard3Dtreshold = 10240;
  data.Accel.DeadBand = 50;
  data.Accel.Discharge = kDischarge;
}

void TForm1::ClearFramBuffer() {
  auto& fram = zumek_.FRAMdataBuf.Data;
  // Zeroing first leaves the two marker bytes as the only nonzero bytes. The buffer must hold at
  // least 512 bytes.
  fram.fill(0);
  // Each 256-byte half marked valid and empty.
  fram[255] = 0xAA;
  fram[511] = 0xAA;
}

// Default throttle record: a range of 1000 to 2000 ticks, a 20 percent threshold, and Flags 0, so
// bit 0 (inversion) and bit value 2 (enabled) are both clear.
void TForm1::SetDefaultPPM() {
  auto& ppm = zumek_.ZuMEKppmStruct;
  ppm.MaxTick = 2000;
  ppm.MinTick = 1000;
  ppm.DeadBand = 5;
  ppm.Flags = 0;
  ppm.Treshold = 20;
  ppm.Delay = 30;
  ppm.RunningOverTreshold = 0;
}

void TForm1::sButtonZuMEKcreateNewModelClick() {
  if (!ask_yes_no(msg("MsgVytvoreniModelu"))) return;
  InitNewModelData();
  // The defaults are put on the page before the chain starts, because its last step,
  // sButtonZuMEKwriteDataClick, copies the page back into the data.
  ShowLoggerData();
  ClearFramBuffer();
  SetDefaultPPM();
  ZuMEKconfigSettingsState = 0;
  zumek_.CallBack_0x60 = reply_step(&TForm1::NewModelWriteChain);
  if (!sent(zumek_.SendWriteFramBufStart())) show_error(msg("MsgSaveZuMEKdataERROR"));
}

// New-model chain: the cleared FRAM buffer is sent, then stored to FRAM, then the SD card is
// erased, then the PPM record is written, and last the whole settings chain runs. Only the first
// reply's status byte is checked.
void TForm1::NewModelWriteChain(logger::PTUsbDataBuf data) {
  switch (ZuMEKconfigSettingsState) {
    case 0:
      // A FRAM transfer that failed is not a written buffer.
      if (data != nullptr && (*data)[2] != 0) {
        show_error(msg("MsgSaveZuMEKdataERROR"));
        return;
      }
      zumek_.CallBack_0x62 = reply_step(&TForm1::NewModelWriteChain);
      ZuMEKconfigSettingsState = 1;
      if (!sent(zumek_.SendWriteBufToFramCmd())) show_error(msg("MsgSaveZuMEKdataERROR"));
      break;
    case 1:
      zumek_.CallBack_0x92 = reply_step(&TForm1::NewModelWriteChain);
      ZuMEKconfigSettingsState = 2;
      if (!sent(zumek_.SendEraseAllSDcard())) show_error(msg("MsgSaveZuMEKdataERROR"));
      break;
    case 2:
      zumek_.CallBack_0x71 = reply_step(&TForm1::NewModelWriteChain);
      ZuMEKconfigSettingsState = 3;
      if (!sent(zumek_.SendWritePPM())) show_error(msg("MsgSaveZuMEKdataERROR"));
      break;
    case 3:
      // sButtonZuMEKwriteDataClick resets the state to 0, and WriteSettingsChain later
      // re-registers the PPM reply handler for itself.
      sButtonZuMEKwriteDataClick();
      break;
    default:
      break;
  }
}

// --- motion sensor -------------------------------------------------------------

void TForm1::sComboBoxModelDefaultAccelChange() {
  // Preset thresholds. Index 0 gives normal 4096 and hard 3D 10240. Index 2 gives 8192 and 12288.
  // Any other index, including 1 and -1, gives 4096 and 8192. Every preset sets no-move to 819,
  // the filter to 50 and the discharge text to 500.
  int hard3d = 8192, normal = 4096;
  switch (sComboBoxModelDefaultAccel_->currentIndex()) {
    case 0:
      hard3d = 10240;
      break;
    case 2:
      normal = 8192;
      hard3d = 12288;
      break;
    default:
      break;
  }
  sTrackBarNoMove_->setValue(819);
  sTrackBarNormal_->setValue(normal);
  sTrackBar3D_->setValue(hard3d);
  outsTrackBarFilter_->setValue(50);
  outsEditDischarge_->setText(QStringLiteral("500"));
}

// The filter label shows 250 divided by the bar value. Example: 50 gives 5.0 Hz; 0 shows "-"
// instead of dividing by zero.
void TForm1::show_accel_labels() {
  set_label("outsLabelFX17", g_text(sTrackBarNoMove_->value()));
  set_label("outsLabelFX29", g_text(sTrackBarNormal_->value()));
  set_label("outsLabelFX30", g_text(sTrackBar3D_->value()));
  const int filter = outsTrackBarFilter_->value();
  set_label("outsLabelFXHz", filter > 0 ? fixed_to_text(250.0 / filter, 1) + QStringLiteral(" Hz") : QStringLiteral("-"));
}

// --- purchase date -------------------------------------------------------------

void TForm1::outsDateEditModelChange() {
  // The calendar follows the date edit on every change, while the date edit follows the calendar
  // only when the calendar loses focus. Comparing first avoids setting a date the other control
  // already holds.
  if (outsDateEditModel_->date() != outsMonthCalendarEditModel_->selectedDate())
    outsMonthCalendarEditModel_->setSelectedDate(outsDateEditModel_->date());
}

void TForm1::outsMonthCalendarEditModelExit() {
  if (outsMonthCalendarEditModel_->selectedDate() != outsDateEditModel_->date())
    outsDateEditModel_->setDate(outsMonthCalendarEditModel_->selectedDate());
}

// --- throttle channel ------------------------------------------------------------

void TForm1::write_ppm_record(const char* failure_message) {
  // The reply is ignored. This replaces whatever handler a settings or new-model chain had
  // registered for the PPM reply.
  zumek_.CallBack_0x71 = [](logger::PTUsbDataBuf) {};  // IgnoreReply
  if (!sent(zumek_.SendWritePPM())) show_error(msg(failure_message));
}

// Enables the calibration, threshold and read buttons to match the box. The calibration button
// also needs calib_. Bit value 2 of Flags follows the box, and the record is written only when the
// box and the bit disagree. Example: Flags 1 with the box checked becomes 3 and is written.
void TForm1::TsCheckBoxppmEnabledClick() {
  // The box is also set by code (read-out, page cleared): only a connected
  // logger is written to.
  if (usb_.GetIsConnected() != logger::KESU_USB_RET_CONNECTED) return;
  const bool on = TsCheckBoxppmEnabled_->isChecked();
  // The wizard's button only where the window has the wizard.
  sButtonCalib_->setEnabled(on && calib_ != nullptr);
  sButtonTreshold_->setEnabled(on);
  ButtonRdPPM_->setEnabled(on);
  // A box that only shows what the logger holds (read-out, polling) writes
  // nothing back.
  auto& flags = zumek_.ZuMEKppmStruct.Flags;
  if (((flags & 2) != 0) == on) return;
  flags = static_cast<std::uint16_t>(on ? flags | 2 : flags & ~2);
  write_ppm_record("MsgWriteCalibrationERROR");
}

// Returns the stick's position as a percentage between MinTick and MaxTick, rounding half to even,
// and reversed when Flags bit 0 is set. Example: 1000..2000 with Current 1625 gives 62500/1000,
// which keeps 62 at an exact half; Current 1635 gives 63.5, which rounds to 64; with bit 0 set, 62
// becomes 38. A reversed range flips both signs. An empty range or a stick outside the range
// throws.
int TForm1::ThrottleThreshold(const logger::TPPMstruct& ppm) {
  long long num = 100LL * (static_cast<long long>(ppm.Current) - ppm.MinTick);
  long long den = static_cast<long long>(ppm.MaxTick) - ppm.MinTick;
  if (den == 0) throw std::range_error("Invalid floating point operation: the throttle's minimum equals its maximum");
  if (den < 0) {
    num = -num;
    den = -den;
  }
  if (num < 0 || num > 100 * den) throw std::range_error("Range check error: the stick is outside the calibrated range");
  long long q = num / den;
  const long long twice_rest = 2 * (num - q * den);
  if (twice_rest > den || (twice_rest == den && q % 2 != 0)) ++q;
  const int percent = static_cast<int>(q);
  return (ppm.Flags & 1) != 0 ? 100 - percent : percent;
}

void TForm1::sButtonTresholdClick() {
  // If ThrottleThreshold throws, Treshold stays unchanged and nothing is written.
  zumek_.ZuMEKppmStruct.Treshold = static_cast<std::uint16_t>(ThrottleThreshold(zumek_.ZuMEKppmStruct));
  write_ppm_record("MsgWriteCalibrationERROR");
}

void TForm1::ButtonRdPPMClick() {
  // The reply goes to ShowPPMData, which then requests the accelerometer too.
  zumek_.CallBack_0x70 = reply_step(&TForm1::ShowPPMData);
  if (!sent(zumek_.SendReadPPM())) show_error(msg("MsgStartCalibrationERROR"));
}

// Shows the PPM record: the bar is capped at 100, and the square is green only when the current
// value is above the threshold, red when equal or below. The box mirrors Flags bit value 2, and
// the accelerometer read follows, so each PPM read refreshes both displays.
void TForm1::ShowPPMData(logger::PTUsbDataBuf) {
  const auto& ppm = zumek_.ZuMEKppmStruct;
  set_label("outsLabelFX4ppmTreshold", QString::number(ppm.Treshold));
  sProgressBarPPM_->setValue(std::min<int>(ppm.CurrentNorm, 100));
  set_label("outsLabelFXppmCurrent", QString::number(ppm.CurrentNorm));
  QPalette palette = Shape1_->palette();
  palette.setColor(QPalette::Window, ppm.Treshold < ppm.CurrentNorm ? Qt::green : Qt::red);
  Shape1_->setPalette(palette);
  TsCheckBoxppmEnabled_->setChecked((ppm.Flags & 2) != 0);
  outButton2Click();
}

void TForm1::outButton2Click() {
  zumek_.CallBack_0xA0 = reply_step(&TForm1::ShowAccelData);
  zumek_.SendReadACCEL();
}

// The average accelerometer count goes to the progress bar unchanged and to the label in g.
void TForm1::ShowAccelData(logger::PTUsbDataBuf) {
  const int avg = zumek_.ZuMEKAccelStruct.XYZavg;
  outsProgressBarAcc_->setValue(avg);
  set_label("outsLabelFXxyzAvg", g_text(avg));
}

// --- numeric edits ---------------------------------------------------------------

bool TForm1::CheckInteger(const QString& text, int& value) {
  // Accepts leading spaces, an optional sign, an optional '$' or 'x' hex prefix, then one or more
  // digits in any letter case; trailing spaces fail. The magnitude is capped at 0x80000000 while
  // digits are read, so it cannot overflow, and a positive result above INT_MAX fails. Examples: "
  // -$1F" gives -31, "0x10" fails at 'x', "-2147483648" passes and "2147483648" fails.
  qsizetype i = 0;
  while (i < text.size() && text[i] == QLatin1Char(' ')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
    negative = text[i] == QLatin1Char('-');
    ++i;
  }
  int base = 10;
  if (i < text.size() && (text[i] == QLatin1Char('$') || text[i] == QLatin1Char('x'))) {
    base = 16;
    ++i;
  }
  if (i >= text.size()) return false;
  long long magnitude = 0;
  for (; i < text.size(); ++i) {
    const int digit = QStringLiteral("0123456789abcdef").indexOf(text[i].toLower());
    if (digit < 0 || digit >= base) return false;
    magnitude = magnitude * base + digit;
    if (magnitude > 0x80000000LL) return false;
  }
  const long long signed_value = negative ? -magnitude : magnitude;
  if (signed_value > std::numeric_limits<int>::max()) return false;
  value = static_cast<int>(signed_value);
  return true;
}

// A valid entry is rewritten in plain decimal, so " $1f" becomes "31" and "+7" becomes "7". An
// invalid entry shows an error, is set to 0 and gets the focus back. A negative result passes here
// and is only refused later by edit_value.
void TForm1::EditExitCheckIfNumber(Edit* edit) {
  int value = 0;
  if (CheckInteger(edit->text(), value)) {
    edit->setText(QString::number(value));
    return;
  }
  show_error(msg("MsgInvalidNumber"));
  edit->setText(QStringLiteral("0"));
  edit->setFocus();
}

}  // namespace app

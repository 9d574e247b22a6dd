#pragma once
// TForm1: the main window. Four pages (logger, battery tags, database,
// settings with three sub-pages), the language buttons and the status bar;
// the settings file beside the executable (read at creation, written at
// close); the four timers and the page-change rules; the hint table; the
// logger connection: the connected and disconnected handlers, the read-out
// chain and the logger page, and the read-new-flights button.
//
//   Connection: cleared --DeviceConnected, application--> read-out chain
//     0x30 -> 0x40 -> 0x62 (200 ms) -> 0x61 -> 0x70 [-> 0x11] -> ShowLoggerData
//   --DeviceDisconnected--> cleared. A failed send or a failed reply ends the
//   chain with its message; a lost reply ends it at the link's time-out.
//   The read-new-flights button waits for a read-out under way to end (the
//   two would share reply slots); one that stalls is given up.
//
// The logger settings page writes the settings and starts a new model as
// reply chains (each step installs the next in its command's reply slot
// before it sends):
//   write settings: 0x31 (strings) -> 0x41 -> 0x71 -> 0x51 -> read-out shown
//   new model: 0x60 x16 -> 0x62 -> 0x92 -> 0x71 -> write settings
// and polls the throttle (0x70) and the accelerometer (0xA0) every 500 ms.
// The battery-tag pages poll the tag slots every 1,000 ms:
//   0x22 (enumeration) [-> 0x20 x16 (read the shown slot's tag)] -> 0x23
// and write a tag (0x21 x16); polling pauses while a write runs. The two
// polls never send in the same tick.
//
// The firmware upgrade (SimplestMenuh_fwupgrade.cpp) runs in two halves
// around the logger's restart into its bootloader:
//   button: file dialog -> load and check the ".fw" -> confirmation -> 0xF1
//     (FWupgradeRequested, the upgrade window shown, TimerFWwrite on)
//   bootloader connection: FWupgradeRequested ? write the image
//     : ask for a forced upgrade (Yes: the button's steps; No: back to the
//     application)
//   TimerFWwrite (500 ms): gauge, error or completion, then 0xF1 back into
//     the application.
// A file that fails to load or to pass the product check, and a declined or
// cancelled upgrade, clear FWupgradeRequested; a finished one leaves it set,
// so a later bootloader connection writes the loaded image again.
// The calibration button opens the calibration wizard; the throttle polling
// pauses while the wizard is open or its chain runs.
// Without the firmware upgrade or the wizard (windows made without them)
// their buttons stay disabled and a newer firmware is only announced. Open
// database is enabled once the database window is set and the flight
// database is open.
// When another copy of the program holds the flight database, the window
// says so and keeps the database actions disabled.
//
// Files: SimplestMenuh.cpp (frame, settings, timers, pages, status bar,
// hints, database page, texts), SimplestMenuh_logger.cpp (the connection),
// SimplestMenuh_settings.cpp (the logger settings page and its chains),
// SimplestMenuh_fwupgrade.cpp (the firmware upgrade and the calibration
// button),
// SimplestMenuh_nuvek.cpp (the battery-tag pages).
// SimplestMenuh_web.cpp (the web upgrade's check).
// Ownership: owns its controls (Qt children); borrows the USB driver, the
// logger object, the link platform, the services, the firmware upgrade, the
// gauge window, the upgrade window and the calibration wizard, which
// all outlive it. Thread safety: the GUI thread only.
#include <QTimer>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "app/gui/widgets.h"
#include "app/windows/main_window_services.h"
#include "link/KeSU_USB_driver.h"
#include "link/ZuMEK_unit.h"

class QButtonGroup;
class QCalendarWidget;
class QDateEdit;
class QFrame;
class QGridLayout;
class QProgressBar;

namespace logger {
class TKesuFwUpgrade;
}

namespace app {

class AppRestarter;
class HintFilter;
class ImageButton;
class TFormDatabase;
class StatusBar;
class TFormCalibrationPPM;
class TFormFWupgrade;
class TApp_web_upgrade;
class TFormWebUpgradeDownload;

// What the web upgrade's check uses; the program hands it in after the
// download window exists. Without a service the check does nothing.
struct WebUpgradeParts {
  TApp_web_upgrade* service = nullptr;
  TFormWebUpgradeDownload* window = nullptr;
  AppRestarter* restarter = nullptr;
  // Closes the flight and the service databases before the restart.
  std::function<void()> close_databases;
  // The running executable (absolute), moved to its path + ".bak".
  std::filesystem::path executable;
  // The one folder of downloads, unpacking and the restart (absolute);
  // empty: the current folder, taken once when the check starts.
  std::filesystem::path folder;
  // The wait before the restart, with the restart message shown.
  int restart_wait_ms = 2000;
};

struct MainWindowDeps {
  MainWindowDeps(logger::TKesuUSBdriver& u, logger::TZuMEK& z, logger::LinkPlatform& p, MainWindowLanguage& l)
      : usb(u), zumek(z), platform(p), lang(l) {}
  logger::TKesuUSBdriver& usb;
  logger::TZuMEK& zumek;
  logger::LinkPlatform& platform;
  MainWindowLanguage& lang;
  MainWindowFlightData* flight_data = nullptr;  // null until the flight database exists
  Form* upload_gauge = nullptr;                 // the synchronisation's gauge window
  logger::TKesuFwUpgrade* fw_upgrade = nullptr;  // the firmware upgrade; null: none
  HintFilter* hints = nullptr;                  // the application's hint filter
  std::string settings_path;                    // the executable's path with ".ini"
  std::string AppVersion;
  std::string AppBuild;
};

class TForm1 : public Form {
  Q_OBJECT
  // The caption without the added title, which stays behind it in the
  // window's title whatever the translation writes.
  Q_PROPERTY(QString Caption READ form_caption WRITE set_form_caption)
 public:
  // Builds the controls, then runs the creation handler (FormCreate).
  explicit TForm1(const MainWindowDeps& deps, QWidget* parent = nullptr);
  ~TForm1() override;

  // --- frame -------------------------------------------------------------------
  void ReadIniSettings();
  // False when the settings file cannot be written.
  bool WriteIniSettings();
  void sPageControl2Change();
  void sSpeedButtonLangENClick(QObject* sender);
  QString DateTimeDiff(double date1, double date2) const;
  QString GetHHMMSSstring(long long ValSec) const;
  // The hint of a control by its name ("" and no hint for others).
  QString HintFor(const QString& control_name) const;
  void sButtonCleanDBClick();
  // The database window the open-database button shows (created after
  // this window; null until then).
  void set_database_window(TFormDatabase* window);
  // Writes the record counts into the database window's status bar,
  // applies the stored column widths and shows it modally; afterwards the
  // page-change rule refreshes the totals.
  void sBitBtnOpenDBClick();
  // False while the flight database could not be opened (another copy of
  // the program holds it, or it is damaged): its actions are disabled.
  bool flight_db_available() const { return flight_db_available_; }
  // The added title (the skin's title extension).
  QString added_title() const { return added_title_; }
  // The synchronisation's progress window, created after this one.
  void set_upload_gauge(Form* gauge) { gauge_ = gauge; }
  // The firmware upgrade's window and the calibration wizard, created after
  // this one.
  void set_fw_upgrade_window(TFormFWupgrade* window) { fw_window_ = window; }
  void set_calibration_window(TFormCalibrationPPM* window) { calib_ = window; }
  // The web upgrade's service, window and restart (see WebUpgradeParts).
  void set_web_upgrade(WebUpgradeParts parts) { web_ = std::move(parts); }
  // The web check: asks the update server for newer versions, downloads and
  // unpacks them as the options say, and restarts after an application
  // upgrade. The handler of the hidden button that the timer presses.
  void outButtonReadRevWebClick();
  QString form_caption() const { return caption_text_; }
  void set_form_caption(const QString& text);

  // --- logger connection ---------------------------------------------------
  void DeviceConnected();
  void DeviceDisconnected();
  void ShowLoggerData();
  void UpdateLoggerDbIndicator();
  void ClearLoggerPage();
  void sImageZuMEKupdateClick();

  // --- logger settings page -------------------------------------------------
  void sButtonZuMEKwriteDataClick();
  void sButtonZuMEKcreateNewModelClick();
  void sComboBoxModelDefaultAccelChange();
  void outsDateEditModelChange();
  void outsMonthCalendarEditModelExit();
  void TsCheckBoxppmEnabledClick();
  void sButtonTresholdClick();
  // Opens the calibration wizard (modal) on its start page.
  void sButtonCalibClick();
  void ButtonRdPPMClick();
  void outButton2Click();
  // The exit handler of the numeric edits.
  void EditExitCheckIfNumber(Edit* edit);
  // A signed 32-bit integer: leading blanks and a sign allowed, "$" or "x"
  // before hexadecimal digits; false for anything else (also empty).
  static bool CheckInteger(const QString& text, int& value);
  // round(100 (current - min) / (max - min)), ties to even; 100 minus that
  // with a reversed throttle. std::range_error when minimum and maximum are
  // equal or the stick lies outside the calibrated range.
  static int ThrottleThreshold(const logger::TPPMstruct& ppm);
  void CopyLoggerPageToData();
  void InitNewModelData();
  void ClearFramBuffer();
  void SetDefaultPPM();

  // --- firmware upgrade --------------------------------------------------------
  void sBitBtnFWupgradeClick();
  void TimerFWwriteTimer();
  // The file name the firmware dialog proposes (the newer-firmware offer
  // sets it).
  void set_fw_file_name(const QString& name) { fw_file_name_ = name; }

  // --- battery-tag pages -----------------------------------------------------
  void Button3Click();
  void ShowNuVEKdata();
  void ClearNuVEKpage();
  void CopyNuVEKpageToData();
  void InitNewNuVEKdata();
  void sImageNuVEKupdateClick();
  void sButtonNuVEKsaveDataClick();
  void sButtonCreateNewNuVEKClick();
  void sBitBtn1Click();
  void sBitBtn2Click();
  // A tag write runs (from its start until its end is handled).
  bool nuvek_write_running() const { return nuvek_write_running_; }

  // Private state, by its fixed names.
  bool FWupgradeRequested = false;
  int ZuMEKconfigSettingsState = 0;
  int NuVEKconfigSettingsStateRD = 0;
  int NuVEKnoConnected = 0;
  std::string ZuMEK_FW_last_revision = "0.0";
  bool ZUMEK_already_asked_for_new_upgrade = false;
  std::array<int, 5> TableViewMode{};
  std::array<std::array<int, 51>, 5> TableCustColWidth{};

  QTimer* TimerWebUpgradeCheck;
  QTimer* TimerFWwrite;
  QTimer* TimerReadNuVEKs;
  QTimer* TimerReadPpmAccel;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void build_logger_page(QWidget* page);
  void build_database_page(QWidget* page);
  void build_logger_settings(QWidget* page);
  void build_others(QWidget* page);
  void FormCreate();
  void FormClose();
  void select_language_button(QObject* button);
  // Sizes the status bar's panels for the texts they may show in the
  // current language.
  void fit_status_panels();
  void TimerWebUpgradeCheckTimer();
  // The parts of the web check (SimplestMenuh_web.cpp); true when the
  // application part left a new executable to restart.
  bool web_upgrade_application(const std::filesystem::path& folder, const QString& caption);
  void web_upgrade_firmware(const std::filesystem::path& folder, const QString& caption);
  void web_upgrade_restart(const std::filesystem::path& folder);
  void TimerReadNuVEKsTimer();
  void TimerReadPpmAccelTimer();
  bool nuvek_page_showing() const;
  bool logger_settings_showing() const;
  void set_label(const char* name, const QString& text);
  QString msg(const char* name) const;

  // Logger settings page (SimplestMenuh_settings.cpp).
  // A numeric edit's text as a field value 0 .. max: the platform's strict
  // conversion, std::invalid_argument or std::range_error otherwise.
  static int edit_value(const Edit* edit, int max);
  void connect_logger_settings();
  void WriteSettingsChain(logger::PTUsbDataBuf data);
  void NewModelWriteChain(logger::PTUsbDataBuf data);
  void ShowPPMData(logger::PTUsbDataBuf data);
  void ShowAccelData(logger::PTUsbDataBuf data);
  void show_accel_labels();
  void write_ppm_record(const char* failure_message);
  // A reply callback that reports an exception of `step` instead of letting
  // it into the logger link's dispatch.
  logger::TCALLBACKFUNC_USB_ISR reply_step(void (TForm1::*step)(logger::PTUsbDataBuf));

  // Battery-tag pages (SimplestMenuh_nuvek.cpp).
  void build_nuvek_pages();
  void NuVEKenumStep(logger::PTUsbDataBuf data);
  void NuVEKwriteDone(logger::PTUsbDataBuf data);
  void start_nuvek_write();
  void set_slot_pictures(int index);
  void nuvek_read_failed();

  // Firmware upgrade (SimplestMenuh_fwupgrade.cpp).
  // The upgrade's first half; `forced` adds the jumper message before the
  // bootloader command.
  void start_fw_upgrade(bool forced);
  // The logger came up in its bootloader.
  void fw_bootloader_connected();
  // The upgrade is given up before the logger was sent to its bootloader.
  void fw_upgrade_ended(const char* status_message);
  void set_fw_status(const QString& text);
  // The newer-firmware offer's question; Yes starts the upgrade.
  void offer_newer_firmware();
  // The calibration wizard is open or its chain runs.
  bool calibration_busy() const;

  // Read-out chain steps (reply callbacks).
  void ReadOutStrings(logger::PTUsbDataBuf data);
  void ReadOutParams(logger::PTUsbDataBuf data);
  void ReadOutFramCopy(logger::PTUsbDataBuf data);
  void ReadOutFram(logger::PTUsbDataBuf data);
  void ReadOutPPM(logger::PTUsbDataBuf data);
  void ReadOutClock(logger::PTUsbDataBuf data);
  void read_out_failed();
  // Marks progress of the read-out chain (for wait_for_readout).
  void readout_step();
  // Lets events run until no read-out is under way; gives up one without
  // progress for kReadOutStallMs (its steps leave the reply slots).
  void wait_for_readout();
  // Init of the flight data; false (with the message shown and the
  // database actions disabled) when another copy holds the database. Other
  // errors also disable the actions and pass on.
  bool init_flight_data(Memo* log);
  void set_flight_db_available(bool on);
  void clock_failed();
  void clear_callbacks();

  logger::TKesuUSBdriver& usb_;
  logger::TZuMEK& zumek_;
  logger::LinkPlatform& platform_;
  MainWindowLanguage& lang_;
  MainWindowFlightData* flight_data_;
  Form* gauge_;
  logger::TKesuFwUpgrade* fw_upgrade_;
  TFormFWupgrade* fw_window_ = nullptr;
  TFormCalibrationPPM* calib_ = nullptr;
  QString fw_file_name_;  // proposed by the firmware dialog
  HintFilter* hints_;
  const std::string settings_path_;
  const std::string AppVersion_;
  const std::string AppBuild_;
  QString added_title_;
  QString caption_text_;
  bool sync_running_ = false;     // the read-new-flights button is at work
  bool readout_running_ = false;  // a read-out chain is under way
  std::uint64_t readout_step_at_ = 0;  // link tick of the read-out's last step
  bool flight_db_available_ = true;
  bool nuvek_write_running_ = false;  // from a tag write's start to its end
  TFormDatabase* database_window_ = nullptr;  // borrowed; outlives this window's use of it
  WebUpgradeParts web_;

  // Controls the code uses directly (children; found by name in tests).
  PageControl* sPageControl2_ = nullptr;
  TabSheet* sTabSheetZuMEK_ = nullptr;
  TabSheet* sTabSheetNuVEK_ = nullptr;
  TabSheet* sTabSheetDatabase_ = nullptr;
  TabSheet* sTabSheetSettings_ = nullptr;
  PageControl* sPageControlSettings_ = nullptr;
  TabSheet* sTabSheetZuMEKEdit_ = nullptr;
  TabSheet* sTabSheetNuVEKedit_ = nullptr;
  TabSheet* sTabSheetOthers_ = nullptr;
  StatusBar* sStatusBar1_ = nullptr;
  QButtonGroup* lang_group_ = nullptr;
  Button* sSpeedButtonLangEN_ = nullptr;
  Button* sSpeedButtonLangCZ_ = nullptr;
  Button* sSpeedButtonLangDE_ = nullptr;
  ImageButton* sImageZuMEKupdate_ = nullptr;
  ImageButton* ImageZuMEKUpdateOKsign_ = nullptr;
  Memo* outMemo1_ = nullptr;
  Button* sBitBtnOpenDB_ = nullptr;
  Button* sButtonCleanDB_ = nullptr;
  Button* sBitBtnFWupgrade_ = nullptr;
  Label* outsLabelFXfwUpgradeStatus_ = nullptr;
  Button* outButtonReadRevWeb_ = nullptr;
  CheckBox* sCheckBoxTimeSynchroEn_ = nullptr;
  CheckBox* sCheckBoxAutoDownloadAppFromWeb_ = nullptr;
  CheckBox* sCheckBoxAskForAppDownload_ = nullptr;
  CheckBox* sCheckBoxAutoUploadZuMEKdata_ = nullptr;
  CheckBox* sCheckBoxFWautoDownload_ = nullptr;
  CheckBox* sCheckBoxFWaskForDownload_ = nullptr;
  CheckBox* sCheckBoxAskNewFWforZuMEK_ = nullptr;
  Edit* outsEditSettingsZumekNazevModelu_ = nullptr;
  ComboBox* sComboBoxEditModelType_ = nullptr;
  QDateEdit* outsDateEditModel_ = nullptr;
  QCalendarWidget* outsMonthCalendarEditModel_ = nullptr;
  Edit* outsEditPilotName_ = nullptr;
  Edit* outsEditPilotResidence_ = nullptr;
  Edit* outsEditPilotEmail_ = nullptr;
  Edit* outsEditPilotPhone_ = nullptr;
  QProgressBar* sProgressBarPPM_ = nullptr;
  CheckBox* TsCheckBoxppmEnabled_ = nullptr;
  CheckBox* TsCheckBoxAccelDetected_ = nullptr;
  TrackBar* sTrackBarNoMove_ = nullptr;
  TrackBar* sTrackBarNormal_ = nullptr;
  TrackBar* sTrackBar3D_ = nullptr;
  TrackBar* outsTrackBarFilter_ = nullptr;
  Edit* outsEditDischarge_ = nullptr;
  Edit* outsEditZuMEKeditStartsAdded_ = nullptr;
  Edit* sEditZuMEKeditAddedTimeMin_ = nullptr;
  ComboBox* sComboBoxModelDefaultAccel_ = nullptr;
  Button* sButtonCalib_ = nullptr;
  Button* sButtonTreshold_ = nullptr;
  Button* ButtonRdPPM_ = nullptr;
  Button* sButtonZuMEKwriteData_ = nullptr;
  Button* sButtonZuMEKcreateNewModel_ = nullptr;
  QFrame* Shape1_ = nullptr;
  QProgressBar* outsProgressBarAcc_ = nullptr;
  // Battery-tag pages.
  ImageButton* sImageNuVEKgliph_ = nullptr;
  ImageButton* sImageNuVEKeditGliph_ = nullptr;
  ImageButton* sImageNuVEKupdate_ = nullptr;
  ImageButton* ImageNuVEKUpdateOKsign_ = nullptr;
  Edit* outsEditSettingsNuVEKname_ = nullptr;
  Edit* outsEditSettingsNuVEKowner_ = nullptr;
  ComboBox* outsComboBoxNuVEKsettingsType_ = nullptr;
  Edit* outsEditSettingsNuVEKstarts_ = nullptr;
  Edit* outsEditSettingsNuVEKcapacity_ = nullptr;
  Edit* outsEditSettingsNuVEKcellsInSeries_ = nullptr;
  Edit* outsEditSettingsNuVEKcellsParallel_ = nullptr;
  Edit* outsEditSettingsNuVEKchargeCurrent_ = nullptr;
  Edit* outsEditSettingsNuVEKdischargeCurrent_ = nullptr;
  CheckBox* sCheckBoxDischargeBeforeCharge_ = nullptr;
  Edit* outsEditSettingsNuVEKchargedCapacity_ = nullptr;
  Edit* outsEditSettingsNuVEKchargedCapacityMax_ = nullptr;
  Edit* outsEditSettingsNuVEKdischargedCapacity_ = nullptr;
  Edit* outsEditSettingsNuVEKdischargedCapacityMax_ = nullptr;
  Edit* outsEditSettingsNuVEKrevision_ = nullptr;
  QCalendarWidget* outsMonthCalendarNuVEKsettigngUsedSince_ = nullptr;
  Button* sButtonNuVEKsaveData_ = nullptr;
  Button* sButtonCreateNewNuVEK_ = nullptr;
};

}  // namespace app

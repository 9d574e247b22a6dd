// TForm1's frame: controls, creation and closing, the settings file, the
// timers and page changes, languages, status bar, hints, the database page
// and the two text routines. The logger connection is in
// SimplestMenuh_logger.cpp.
#include "app/windows/SimplestMenuh.h"

#include <QButtonGroup>
#include <QCalendarWidget>
#include <QCloseEvent>
#include <QDateEdit>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "app/gui/dialogs.h"
#include "app/gui/exception_boundary.h"
#include "app/gui/hint_filter.h"
#include "app/gui/status_bar.h"
#include "app/gui/window_flags.h"
#include "app/windows/UnitDatabaseForm.h"
#include "app/windows/image_button.h"
#include "platform/core/ini_file.h"

namespace app {

// Looks the name up in an English table built once on the first call. An unknown name is returned
// unchanged, so a missing text shows its key rather than nothing.
QString EnglishMessages::LangMisc(const QString& name) const {
  static const QHash<QString, QString> texts = {
      {"MsgSpaceConnected", "Connected"},
      {"MsgSpaceNotConnected", "Not connected"},
      {"MsgNoDevice", "No device"},
      {"MsgErrorReadOutZuMEK", "Error reading ZuMEK data!"},
      {"MsgErrorRTCsynchro", "Error synchronizing RTC clock in ZuMEK!"},
      {"MsgHHMMSS", "[hh:mm:ss]"},
      {"MsgDBwasCleaned", "Database was cleaned."},
      {"MsgDBisValid", "Database is valid."},
      {"MsgFlightDbInUse",
       "The flight database is in use by another copy of the program. Close the other copy to work with the "
       "flight database."},
      {"MsgNewFWavailable", "A newer firmware is available for ZuMEK: revision "},
      {"MsgSettingsWriteError", "The settings could not be written to "},
      {"MsgSaveZuMEKdataERROR", "Saving data in ZuMEK failed!"},
      {"MsgAllParamsWrittenOkIntoZuMEKfLash", "Data successfully saved in ZuMEK!"},
      {"MsgVytvoreniModelu", "Do you want to create a new model and erase all data from ZuMEK?"},
      {"MsgNewModelDefaultModelName", "Model name"},
      {"MsgNewModelDefaultPilotName", "Pilot name"},
      {"MsgNewModelDefaultPilotResidence", "Pilot residence"},
      {"MsgNewModelDefaultPilotEmail", "Pilot e-mail"},
      {"MsgNewModelDefaultPilotPhone", "Pilot phone"},
      {"MsgWriteCalibrationERROR", "Saving calibration settings failed!"},
      {"MsgStartCalibrationERROR", "Error running calibration!"},
      {"MsgInvalidNumber", "Bad number..."},
      {"MsgNuVEKparamsWrittenOk", "NuVEK parameters recorded OK!"},
      {"MsgNuVEKwriteERROR", "Writing NuVEK parameters failed!"},
      {"MsgVytvoreniNuVEKu", "Do you want to create a new NuVEK and erase all existing data?"},
      {"MsgNuVEKnameDefault", "New battery"},
      {"MsgNuVEKownerDefault", "New owner"},
      {"MsgOpenFWupgradeFile", "Opening file for FW upgrade"},
      {"MsgFWupgradeCanceled", "FW upgrade interrupted"},
      {"MsgFWupgradeFileConfirmation", "Loading the firmware file..."},
      {"MsgFWupgradeFileError", "Error in firmware file."},
      {"MsgFWupgradeFileInvalidProduct", "The firmware file is not intended for this product!"},
      {"MsgConfirmFWupgrade", "Do you want to load the firmware from this file?"},
      {"MsgRevision", "Revision"},
      {"MsgConfirmFWdowngrade", "The firmware to be loaded is older than the firmware in ZuMEK!"},
      {"MsgConfirmFWsameRevFlash", "ZuMEK already has this firmware revision."},
      {"MsgZuMEKdeviceRebooting", "ZuMEK is restarting..."},
      {"MsgDoNotDisconnectUsbCable", "Do not disconnect the USB cable!"},
      {"MsgFWupgradeRunning", "Upgrading firmware..."},
      {"MsgForcedFWupgradeInBoot", "ZuMEK requires firmware upgrade. Do you want to upgrade?"},
      {"MsgRemoveNuVEKshortConnection",
       "If a shorting jumper on CelWire cable is used, disconnect it and press OK to program FW."},
      {"MsgFWupgradeError", "FW upgrade error"},
      {"MsgFWupgradeFinished", "Firmware upgrade completed successfully."},
      {"MsgPPMcalibError", "PPM calibration error!"},
      {"MsgWebAppUpgradeAsk", "Download the new application upgrade from internet?"},
      {"MsgWebFwUpgradeAsk", "Download the new firmware upgrade from internet?"},
      {"MsgWebUpgradeCaption", "Web upgrade download in progress..."},
      {"MsgWebUpgradeRestart", "Application is restarting..."},
      {"MsgWebUpgradeRestartError", "The upgraded program could not be started: "},
  };
  const auto it = texts.find(name);
  return it == texts.end() ? name : it.value();
}

namespace {

// Control name -> the messages its hint is made of, in order.
const QHash<QString, QStringList>& hint_table() {
  // Built once on first use. A control may list several message names, which HintFor joins with no
  // separator, for example sBitBtnOpenDB's two parts.
  static const QHash<QString, QStringList> table = {
      {"sImageZuMEKupdate", {"MsgHintUpdateModelIntoDB"}},
      {"ImageZuMEKUpdateOKsign", {"MsgHintUpdateModelIntoDB"}},
      {"sImageNuVEKupdate", {"MsgHintUpdateBatIntoDB"}},
      {"ImageNuVEKUpdateOKsign", {"MsgHintUpdateBatIntoDB"}},
      {"sBitBtnOpenDB", {"MsgHintOpenDB1", "MsgHintOpenDB2"}},
      {"outsEditSettingsZumekNazevModelu", {"MsgHintEditNazevModelu"}},
      {"sComboBoxEditModelType", {"MsgHintEditTypModelu"}},
      {"outsDateEditModel", {"MsgHintEditModelDate"}},
      {"outsEditZuMEKeditStartsAdded", {"MsgHintEditModelAddedStarts"}},
      {"sEditZuMEKeditAddedTimeMin", {"MsgHintEditModelAddedTime"}},
      {"outsEditPilotName", {"MsgHintEditPilotName"}},
      {"outsEditPilotResidence", {"MsgHintEditPilotResidence"}},
      {"outsEditPilotEmail", {"MsgHintEditPilotEmail"}},
      {"outsEditPilotPhone", {"MsgHintEditPilotPhone"}},
      {"TsCheckBoxppmEnabled", {"MsgHintPPMenable"}},
      {"sButtonCalib", {"MsgHintCalibStart"}},
      {"sButtonTreshold", {"MsgHintPPMthreshold"}},
      {"sComboBoxModelDefaultAccel", {"MsgHintDefaultAccel"}},
      {"sTrackBarNoMove", {"MsgHintAccelThreshold"}},
      {"sTrackBarNormal", {"MsgHintAccelThreshold"}},
      {"sTrackBar3D", {"MsgHintAccelThreshold"}},
      {"outsTrackBarFilter", {"MsgHintAccelFilter"}},
      {"outsEditDischarge", {"MsgHintAccelDisch"}},
      {"TsCheckBoxAccelDetected", {"MsgHintAccelEnabled"}},
      {"sButtonZuMEKwriteData", {"MsgHintModelSaveData"}},
      {"sButtonZuMEKcreateNewModel", {"MsgHintCreateNewModel"}},
      {"outsEditSettingsNuVEKname", {"MsgHintNuVEKname"}},
      {"outsEditSettingsNuVEKstarts", {"MsgHintNuVEKstartsAdded"}},
      {"sBitBtn1", {"MsgHintNuVEKstartsIncDec"}},
      {"sBitBtn2", {"MsgHintNuVEKstartsIncDec"}},
      {"outsComboBoxNuVEKsettingsType", {"MsgHintNuVEKtype"}},
      {"outsEditSettingsNuVEKcapacity", {"MsgHintNuVEKcapacity"}},
      {"outsEditSettingsNuVEKcellsInSeries", {"MsgHintNuVEKcellsSeries"}},
      {"outsEditSettingsNuVEKcellsParallel", {"MsgHintNuVEKcellsPar"}},
      {"outsMonthCalendarNuVEKsettigngUsedSince", {"MsgHintNuVEKusedSince"}},
      {"outsEditSettingsNuVEKowner", {"MsgHintNuVEKowner"}},
      {"outsEditSettingsNuVEKchargeCurrent", {"MsgHintNuVEKchrCurrent"}},
      {"outsEditSettingsNuVEKdischargeCurrent", {"MsgHintNuVEKdischCurrent"}},
      {"sCheckBoxDischargeBeforeCharge", {"MsgHintNuVEKdischrBefChr"}},
      {"outsEditSettingsNuVEKchargedCapacity", {"MsgHintNuVEKchargedCap"}},
      {"outsEditSettingsNuVEKchargedCapacityMax", {"MsgHintNuVEKchargedMax"}},
      {"sButtonNuVEKsaveData", {"MsgHintNuVEKsaveData"}},
      {"sButtonCreateNewNuVEK", {"MsgHintNuVEKcreateNew"}},
      {"sImageNuVEKeditGliph", {"MsgHintNuVEKeditGliph"}},
      {"sCheckBoxTimeSynchroEn", {"MsgHintOthersRTCupdateAuto"}},
      {"sBitBtnFWupgrade", {"MsgHintFWupgrade"}},
      {"sButtonCleanDB", {"MsgHintDBcleanButton"}},
  };
  return table;
}

// Settings file: sections and keys.
constexpr const char* kWindow = "Window";
constexpr const char* kLanguage = "Language";
constexpr const char* kSettings = "Settings";
// Section holding one view mode word per database table.
constexpr const char* kViewModes = "WindowDatabaseViewModes";

// Example: "Expert" gives 3, "Normal" gives 2, and anything else, including an empty or unknown
// value, gives 1.
int view_mode_of(const std::string& text) {
  if (text == "Expert") return 3;
  if (text == "Normal") return 2;
  return 1;
}

const char* view_mode_text(int mode) {
  if (mode == 2) return "Normal";
  if (mode == 3) return "Expert";
  return "Basic";
}

// A caption label and the output label beside it, in one grid row.
Label* add_row(QGridLayout* grid, int row, const QString& caption_name, const QString& caption,
               const QString& output_name, QWidget* parent) {
  grid->addWidget(new Label(caption_name, caption, parent), row, 0);
  // The output label starts as "-" and has a minimum width so the column keeps its size as values
  // change; it is returned so the caller can fill it.
  auto* out = new Label(output_name, QStringLiteral("-"), parent);
  out->setMinimumWidth(220);
  grid->addWidget(out, row, 1);
  return out;
}

// Besides the page itself, disables or enables its tab in the nearest enclosing QTabWidget. The
// search walks parents because the sheet sits inside the tab widget's internal stack, and it stops
// at the first QTabWidget, doing nothing if the sheet has no index there.
void set_sheet_enabled(TabSheet* sheet, bool on) {
  sheet->setEnabled(on);
  for (QWidget* w = sheet->parentWidget(); w != nullptr; w = w->parentWidget()) {
    if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
      const int index = tabs->indexOf(sheet);
      if (index >= 0) tabs->setTabEnabled(index, on);
      return;
    }
  }
}

}  // namespace

// Builds every page, the status bar and the timers, wires the signals, and calls FormCreate last,
// because reading the settings sets the language buttons and check boxes created here.
TForm1::TForm1(const MainWindowDeps& deps, QWidget* parent)
    : Form(QStringLiteral("Form1"), parent),
      usb_(deps.usb),
      zumek_(deps.zumek),
      platform_(deps.platform),
      lang_(deps.lang),
      flight_data_(deps.flight_data),
      gauge_(deps.upload_gauge),
      fw_upgrade_(deps.fw_upgrade),
      hints_(deps.hints),
      settings_path_(deps.settings_path),
      AppVersion_(deps.AppVersion),
      AppBuild_(deps.AppBuild) {
  // caption_text_ is the caption without the version text that set_form_caption appends.
  caption_text_ = QString::fromUtf8("ZuMEK - správa dat");
  setWindowTitle(caption_text_);
  set_main_window_frame(this);
  resize(760, 560);

  auto* root = new QVBoxLayout(this);
  auto* lang_bar = new QHBoxLayout;
  lang_bar->addStretch();
  lang_group_ = new QButtonGroup(this);
  lang_group_->setExclusive(true);
  sSpeedButtonLangEN_ = new Button(QStringLiteral("sSpeedButtonLangEN"), QStringLiteral("EN"), this);
  sSpeedButtonLangCZ_ = new Button(QStringLiteral("sSpeedButtonLangCZ"), QStringLiteral("CZ"), this);
  sSpeedButtonLangDE_ = new Button(QStringLiteral("sSpeedButtonLangDE"), QStringLiteral("DE"), this);
  // All three buttons call one handler, passing the button itself; the exclusive group keeps
  // exactly one checked.
  for (Button* b : {sSpeedButtonLangEN_, sSpeedButtonLangCZ_, sSpeedButtonLangDE_}) {
    b->setCheckable(true);
    b->setFixedWidth(40);
    lang_group_->addButton(b);
    lang_bar->addWidget(b);
    connect_guarded(b, &QPushButton::clicked, this, [this, b] { sSpeedButtonLangENClick(b); });
  }
  // EN is the checked button unless the settings file selects another.
  sSpeedButtonLangEN_->setChecked(true);
  root->addLayout(lang_bar);

  sPageControl2_ = new PageControl(QStringLiteral("sPageControl2"), this);
  sPageControl2_->setStyleSheet(QStringLiteral("QTabBar::tab { width: 130px; } QTabBar::tab:selected { font-weight: bold; }"));
  sTabSheetZuMEK_ = new TabSheet(QStringLiteral("sTabSheetZuMEK"), QStringLiteral("ZuMEK"));
  sTabSheetNuVEK_ = new TabSheet(QStringLiteral("sTabSheetNuVEK"), QStringLiteral("NuVEK"));
  sTabSheetDatabase_ = new TabSheet(QStringLiteral("sTabSheetDatabase"), QStringLiteral("Databáze"));
  sTabSheetSettings_ = new TabSheet(QStringLiteral("sTabSheetSettings"), QStringLiteral("Nastavení"));
  for (TabSheet* s : {sTabSheetZuMEK_, sTabSheetNuVEK_, sTabSheetDatabase_, sTabSheetSettings_})
    sPageControl2_->add_sheet(s);
  root->addWidget(sPageControl2_, 1);

  // The database page must exist before build_others, which connects sBitBtnOpenDB_ created here.
  build_logger_page(sTabSheetZuMEK_);
  build_database_page(sTabSheetDatabase_);

  auto* settings_layout = new QVBoxLayout(sTabSheetSettings_);
  sPageControlSettings_ = new PageControl(QStringLiteral("sPageControlSettings"), sTabSheetSettings_);
  sPageControlSettings_->setTabPosition(QTabWidget::West);
  sPageControlSettings_->setStyleSheet(QStringLiteral("QTabBar::tab { width: 100px; height: 100px; }"));
  sTabSheetZuMEKEdit_ = new TabSheet(QStringLiteral("sTabSheetZuMEKEdit"), QStringLiteral("ZuMEK"));
  sTabSheetNuVEKedit_ = new TabSheet(QStringLiteral("sTabSheetNuVEKedit"), QStringLiteral("NuVEK"));
  sTabSheetOthers_ = new TabSheet(QStringLiteral("sTabSheetOthers"), QString::fromUtf8("Ostatní"));
  for (TabSheet* s : {sTabSheetZuMEKEdit_, sTabSheetNuVEKedit_, sTabSheetOthers_}) sPageControlSettings_->add_sheet(s);
  settings_layout->addWidget(sPageControlSettings_);
  build_logger_settings(sTabSheetZuMEKEdit_);
  build_nuvek_pages();
  build_others(sTabSheetOthers_);
  // The NuVEK edit page and its tab start disabled.
  set_sheet_enabled(sTabSheetNuVEKedit_, false);
  connect_logger_settings();

  sStatusBar1_ = new StatusBar(QStringLiteral("sStatusBar1"), this);
  sStatusBar1_->set_panel_text(0, msg("MsgNoDevice"));
  sStatusBar1_->set_panel_text(1, msg("MsgSpaceNotConnected"));
  // Panel 1 is drawn by this callback at each paint, so it follows the link state without its text
  // being set.
  sStatusBar1_->set_panel_drawer(1, [this](QPainter& painter, const QRect& rect) {
    // Asks the link on every paint; the panel's text plays no part.
    const bool connected = usb_.GetIsConnected() == logger::KESU_USB_RET_CONNECTED;
    // Colour and text both come from the same connected flag, so they always agree.
    draw_filled_panel(painter, rect, connection_panel_color(connected),
                      msg(connected ? "MsgSpaceConnected" : "MsgSpaceNotConnected"));
  });
  root->addWidget(sStatusBar1_);

  // Intervals are in milliseconds: the web check fires once after one second, and the throttle and
  // tag polls start only from page changes.
  TimerWebUpgradeCheck = new QTimer(this);
  TimerFWwrite = new QTimer(this);
  TimerReadNuVEKs = new QTimer(this);
  TimerReadPpmAccel = new QTimer(this);
  TimerWebUpgradeCheck->setObjectName(QStringLiteral("TimerWebUpgradeCheck"));
  TimerFWwrite->setObjectName(QStringLiteral("TimerFWwrite"));
  TimerReadNuVEKs->setObjectName(QStringLiteral("TimerReadNuVEKs"));
  TimerReadPpmAccel->setObjectName(QStringLiteral("TimerReadPpmAccel"));
  TimerWebUpgradeCheck->setInterval(1000);
  TimerFWwrite->setInterval(500);
  TimerReadNuVEKs->setInterval(1000);
  TimerReadPpmAccel->setInterval(500);
  connect_guarded(TimerWebUpgradeCheck, &QTimer::timeout, this, [this] { TimerWebUpgradeCheckTimer(); });
  connect_guarded(TimerFWwrite, &QTimer::timeout, this, [this] { TimerFWwriteTimer(); });
  connect_guarded(TimerReadNuVEKs, &QTimer::timeout, this, [this] { TimerReadNuVEKsTimer(); });
  connect_guarded(TimerReadPpmAccel, &QTimer::timeout, this, [this] { TimerReadPpmAccelTimer(); });
  // Both page controls share one handler, so switching an inner settings tab can also start a
  // poll.
  connect_guarded(sPageControl2_, &QTabWidget::currentChanged, this, [this](int) { sPageControl2Change(); });
  connect_guarded(sPageControlSettings_, &QTabWidget::currentChanged, this, [this](int) { sPageControl2Change(); });

  // Hints are looked up by object name, so each control's objectName must match its key in
  // hint_table.
  if (hints_ != nullptr)
    hints_->set_provider(this, [this](const QWidget& control) { return HintFor(control.objectName()); });

  FormCreate();
}

TForm1::~TForm1() {
  // The logger object outlives the window: nothing of it may call back here.
  zumek_.DeviceNowConnectedEvent = nullptr;
  zumek_.DeviceNowToBeDisonnectedEvent = nullptr;
  // Also resets every reply slot that FormCreate cleared.
  clear_callbacks();
}

// Rows 0 to 7 hold caption and value labels; the update image and the OK sign sit in column 2
// beside them.
void TForm1::build_logger_page(QWidget* page) {
  auto* grid = new QGridLayout(page);
  add_row(grid, 0, "sLabelFXpilot", QString::fromUtf8("Pilot:"), "outsLabelFXpilotName", page);
  add_row(grid, 1, "sLabelFXresidence", QString::fromUtf8("Bydliště:"), "outsLabelFXresidence", page);
  add_row(grid, 2, "sLabelFXemail", QString::fromUtf8("E-mail:"), "outsLabelFXemail", page);
  add_row(grid, 3, "sLabelFXphone", QString::fromUtf8("Telefon:"), "outsLabelFXphone", page);
  add_row(grid, 4, "sLabelFXmodel", QString::fromUtf8("Model:"), "outsLabelFXmodelName", page);
  add_row(grid, 5, "sLabelFXstarts", QString::fromUtf8("Počet startů:"), "outsLabelFXstartCounts", page);
  add_row(grid, 6, "sLabelFXrunning", QString::fromUtf8("Nalétáno:"), "outsLabelFXnaletano", page);
  add_row(grid, 7, "sLabelFXage", QString::fromUtf8("Stáří modelu:"), "outsLabelFXstariModelu", page);
  sImageZuMEKupdate_ = new ImageButton(QStringLiteral("sImageZuMEKupdate"), logger_update_images(), page);
  ImageZuMEKUpdateOKsign_ = new ImageButton(QStringLiteral("ImageZuMEKUpdateOKsign"), {ok_sign_image()}, page);
  // The OK sign shows its only image with an arrow cursor, and it is not connected, unlike the
  // update image.
  ImageZuMEKUpdateOKsign_->set_image_index(0);
  ImageZuMEKUpdateOKsign_->setCursor(Qt::ArrowCursor);
  grid->addWidget(sImageZuMEKupdate_, 0, 2, 2, 1);
  grid->addWidget(ImageZuMEKUpdateOKsign_, 2, 2, 2, 1);
  connect_guarded(sImageZuMEKupdate_, &ImageButton::Click, this, [this] { sImageZuMEKupdateClick(); });
  // The words of the age text, hidden; the language database translates them.
  const std::pair<const char*, const char*> words[] = {
      {"LabelTextRok", "rok"},       {"LabelTextRoky", "roky"},     {"LabelTextRoku", "roků"},
      {"LabelTextMesic", "měsíc"},   {"LabelTextMesice", "měsíce"}, {"LabelTextMesicu", "měsíců"},
      {"LabelTextDen", "den"},       {"LabelTextDny", "dny"},       {"LabelTextDnu", "dnů"}};
  // These hidden labels hold the age words; DateTimeDiff reads their captions by object name, so
  // translating the labels translates the age text.
  for (const auto& [name, caption] : words) {
    auto* label = new Label(QString::fromLatin1(name), QString::fromUtf8(caption), page);
    label->hide();
  }
  // Row 8 takes the extra height, keeping the rows at the top.
  grid->setRowStretch(8, 1);
  grid->setColumnStretch(1, 1);
}

void TForm1::build_database_page(QWidget* page) {
  auto* grid = new QGridLayout(page);
  auto* models = add_row(grid, 0, "sLabelFXModels", QString::fromUtf8("Modelů:"), "outsLabelFXModelsTotal", page);
  auto* batteries =
      add_row(grid, 1, "sLabelFXBatteries", QString::fromUtf8("Baterií:"), "outsLabelFXBatteriesTotal", page);
  auto* flights = add_row(grid, 2, "sLabelFXFlights", QString::fromUtf8("Letů:"), "outsLabelFXFlightsTotal", page);
  // Totals start at "0"; sPageControl2Change fills them when the database tab is chosen.
  for (Label* l : {models, batteries, flights}) l->set_caption(QStringLiteral("0"));
  sBitBtnOpenDB_ = new Button(QStringLiteral("sBitBtnOpenDB"), QString::fromUtf8("Otevřít databázi"), page);
  // Enabled once the database window exists and the flight database is open.
  sBitBtnOpenDB_->setEnabled(false);
  grid->addWidget(sBitBtnOpenDB_, 3, 0, 1, 2);
  outMemo1_ = new Memo(QStringLiteral("outMemo1"), page);
  // Hidden, but kept in the layout.
  outMemo1_->hide();
  grid->addWidget(outMemo1_, 4, 0, 1, 2);
  grid->setRowStretch(5, 1);
}

void TForm1::build_logger_settings(QWidget* page) {
  auto* grid = new QGridLayout(page);
  int row = 0;
  // row is captured by reference, so rows follow the order of the calls.
  auto edit_row = [&](const char* label_name, const char* caption, QWidget* w) {
    grid->addWidget(new Label(QString::fromLatin1(label_name), QString::fromUtf8(caption), page), row, 0);
    grid->addWidget(w, row, 1);
    ++row;
  };
  outsEditSettingsZumekNazevModelu_ = new Edit(QStringLiteral("outsEditSettingsZumekNazevModelu"), page);
  edit_row("sLabelFXeditModelName", "Název modelu:", outsEditSettingsZumekNazevModelu_);
  sComboBoxEditModelType_ = new ComboBox(QStringLiteral("sComboBoxEditModelType"), page);
  // The entry's index is the logger's type number; the seventh entry is empty.
  sComboBoxEditModelType_->set_items({QString::fromUtf8("Letadlo"), QString::fromUtf8("Vrtulník"),
                                      QString::fromUtf8("Auto"), QString::fromUtf8("Multikoptéra"),
                                      QString::fromUtf8("Loď"), QString::fromUtf8("Jiný"), QString()});
  edit_row("sLabelFXeditModelType", "Typ modelu:", sComboBoxEditModelType_);
  outsDateEditModel_ = new QDateEdit(page);
  outsDateEditModel_->setObjectName(QStringLiteral("outsDateEditModel"));
  outsDateEditModel_->setCalendarPopup(true);
  edit_row("sLabelFXeditModelDate", "Používán od:", outsDateEditModel_);
  outsMonthCalendarEditModel_ = new QCalendarWidget(page);
  outsMonthCalendarEditModel_->setObjectName(QStringLiteral("outsMonthCalendarEditModel"));
  outsMonthCalendarEditModel_->setMaximumSize(260, 190);
  // The calendar spans rows 0 to 6 of column 2, beside the first edit rows.
  grid->addWidget(outsMonthCalendarEditModel_, 0, 2, 7, 1, Qt::AlignTop);
  outsEditPilotName_ = new Edit(QStringLiteral("outsEditPilotName"), page);
  edit_row("sLabelFXeditPilotName", "Pilot:", outsEditPilotName_);
  outsEditPilotResidence_ = new Edit(QStringLiteral("outsEditPilotResidence"), page);
  edit_row("sLabelFXeditPilotResidence", "Bydliště:", outsEditPilotResidence_);
  outsEditPilotEmail_ = new Edit(QStringLiteral("outsEditPilotEmail"), page);
  edit_row("sLabelFXeditPilotEmail", "E-mail:", outsEditPilotEmail_);
  outsEditPilotPhone_ = new Edit(QStringLiteral("outsEditPilotPhone"), page);
  edit_row("sLabelFXeditPilotPhone", "Telefon:", outsEditPilotPhone_);
  sProgressBarPPM_ = new QProgressBar(page);
  sProgressBarPPM_->setObjectName(QStringLiteral("sProgressBarPPM"));
  sProgressBarPPM_->setRange(0, 100);
  edit_row("sLabelFXppm", "Plyn:", sProgressBarPPM_);
  auto* ppm_row = new QWidget(page);
  auto* ppm_layout = new QHBoxLayout(ppm_row);
  ppm_layout->setContentsMargins(0, 0, 0, 0);
  ppm_layout->addWidget(new Label(QStringLiteral("outsLabelFXppmCurrent"), QStringLiteral("0"), ppm_row));
  ppm_layout->addWidget(new Label(QStringLiteral("outsLabelFX4ppmTreshold"), QStringLiteral("0"), ppm_row));
  TsCheckBoxppmEnabled_ = new CheckBox(QStringLiteral("TsCheckBoxppmEnabled"), QString::fromUtf8("Start plynem"), ppm_row);
  ppm_layout->addWidget(TsCheckBoxppmEnabled_);
  auto* shape = new QFrame(ppm_row);
  shape->setObjectName(QStringLiteral("Shape1"));
  shape->setFixedSize(16, 16);
  shape->setAutoFillBackground(true);
  // Shape1_ keeps the frame as a widget pointer for later colouring.
  Shape1_ = shape;
  ppm_layout->addWidget(shape);
  sButtonCalib_ = new Button(QStringLiteral("sButtonCalib"), QString::fromUtf8("Kalibrace"), ppm_row);
  // Enabled with the throttle start (TsCheckBoxppmEnabledClick).
  sButtonCalib_->setEnabled(false);
  sButtonTreshold_ = new Button(QStringLiteral("sButtonTreshold"), QString::fromUtf8("Práh"), ppm_row);
  ButtonRdPPM_ = new Button(QStringLiteral("ButtonRdPPM"), QString::fromUtf8("Číst"), ppm_row);
  for (Button* b : {sButtonTreshold_, ButtonRdPPM_}) ppm_layout->addWidget(b);
  // The calibration button is added last, after the threshold and read buttons.
  ppm_layout->addWidget(sButtonCalib_);
  edit_row("sLabelFXppmValues", "Plyn [%]:", ppm_row);
  sComboBoxModelDefaultAccel_ = new ComboBox(QStringLiteral("sComboBoxModelDefaultAccel"), page);
  sComboBoxModelDefaultAccel_->set_items(
      {QString::fromUtf8("Vrtulník"), QString::fromUtf8("Letadlo"), QString::fromUtf8("Auto")});
  edit_row("sLabelFXdefaultAccel", "Výchozí citlivost:", sComboBoxModelDefaultAccel_);
  // A track bar with its value label to its right.
  auto bar_row = [&](TrackBar*& bar, const char* bar_name, const char* value_name, const char* label_name,
                     const char* caption) {
    auto* holder = new QWidget(page);
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    bar = new TrackBar(QString::fromLatin1(bar_name), holder);
    auto* value = new Label(QString::fromLatin1(value_name), QStringLiteral("-"), holder);
    value->setMinimumWidth(70);
    layout->addWidget(bar, 1);
    layout->addWidget(value);
    edit_row(label_name, caption, holder);
  };
  bar_row(sTrackBarNoMove_, "sTrackBarNoMove", "outsLabelFX17", "sLabelFXnoMove", "Klid:");
  bar_row(sTrackBarNormal_, "sTrackBarNormal", "outsLabelFX29", "sLabelFXnormal", "Let:");
  bar_row(sTrackBar3D_, "sTrackBar3D", "outsLabelFX30", "sLabelFX3D", "3D:");
  bar_row(outsTrackBarFilter_, "outsTrackBarFilter", "outsLabelFXHz", "sLabelFXfilter", "Filtr:");
  {
    auto* holder = new QWidget(page);
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    outsProgressBarAcc_ = new QProgressBar(holder);
    outsProgressBarAcc_->setObjectName(QStringLiteral("outsProgressBarAcc"));
    // The acceleration gauge spans the full 16-bit range and shows no text; the label beside it
    // carries the value.
    outsProgressBarAcc_->setRange(0, 65535);
    outsProgressBarAcc_->setTextVisible(false);
    auto* value = new Label(QStringLiteral("outsLabelFXxyzAvg"), QStringLiteral("-"), holder);
    value->setMinimumWidth(70);
    layout->addWidget(outsProgressBarAcc_, 1);
    layout->addWidget(value);
    edit_row("sLabelFXaccelNow", "Zrychlení:", holder);
  }
  // Thresholds in 1/4096 g up to 8 g; the filter setting 1 .. 250.
  for (TrackBar* t : {sTrackBarNoMove_, sTrackBarNormal_, sTrackBar3D_}) t->setRange(0, 32768);
  outsTrackBarFilter_->setRange(1, 250);
  // The discharge value is always written as 500: its edit only holds the
  // logger's value and is not shown.
  outsEditDischarge_ = new Edit(QStringLiteral("outsEditDischarge"), page);
  edit_row("sLabelFXdischarge", "Vybíjení:", outsEditDischarge_);
  outsEditDischarge_->hide();
  // Finds the caption label that edit_row made by its object name and hides it with its edit, so
  // the row shows nothing.
  findChild<Label*>(QStringLiteral("sLabelFXdischarge"))->hide();
  TsCheckBoxAccelDetected_ =
      new CheckBox(QStringLiteral("TsCheckBoxAccelDetected"), QString::fromUtf8("Akcelerometr"), page);
  // The check box carries its own caption, so the row's label is empty.
  edit_row("sLabelFXaccel", "", TsCheckBoxAccelDetected_);
  outsEditZuMEKeditStartsAdded_ = new Edit(QStringLiteral("outsEditZuMEKeditStartsAdded"), page);
  edit_row("sLabelFXaddedStarts", "Přidané starty:", outsEditZuMEKeditStartsAdded_);
  sEditZuMEKeditAddedTimeMin_ = new Edit(QStringLiteral("sEditZuMEKeditAddedTimeMin"), page);
  edit_row("sLabelFXaddedTime", "Přidaný čas [min]:", sEditZuMEKeditAddedTimeMin_);
  // The ID and creation labels span both columns, and row advances after each.
  grid->addWidget(new Label(QStringLiteral("outsLabelFXeditID"), QStringLiteral("-"), page), row++, 0, 1, 2);
  grid->addWidget(new Label(QStringLiteral("outsLabelFXeditCreatedOn"), QStringLiteral("-"), page), row++, 0, 1, 2);
  auto* buttons = new QHBoxLayout;
  sButtonZuMEKwriteData_ = new Button(QStringLiteral("sButtonZuMEKwriteData"), QString::fromUtf8("Uložit"), page);
  sButtonZuMEKcreateNewModel_ =
      new Button(QStringLiteral("sButtonZuMEKcreateNewModel"), QString::fromUtf8("Nový model"), page);
  buttons->addWidget(sButtonZuMEKwriteData_);
  buttons->addWidget(sButtonZuMEKcreateNewModel_);
  grid->addLayout(buttons, row++, 0, 1, 2);
  grid->setRowStretch(row, 1);
  // The whole logger edit page and its tab start disabled.
  set_sheet_enabled(sTabSheetZuMEKEdit_, false);
}

void TForm1::build_others(QWidget* page) {
  auto* grid = new QGridLayout(page);
  int row = 0;
  add_row(grid, row++, "sLabelFXfwRev", QString::fromUtf8("Verze FW:"), "outsLabelFXcurFWrev", page);
  add_row(grid, row++, "sLabelFXhwIDcaption", QString::fromUtf8("HW ID:"), "sLabelFXhwID", page);
  sBitBtnFWupgrade_ = new Button(QStringLiteral("sBitBtnFWupgrade"), QString::fromUtf8("Aktualizovat FW"), page);
  // Enabled by a read-out of a logger in its application.
  sBitBtnFWupgrade_->setEnabled(false);
  grid->addWidget(sBitBtnFWupgrade_, row++, 0, 1, 2);
  connect_guarded(sBitBtnFWupgrade_, &QPushButton::clicked, this, [this] { sBitBtnFWupgradeClick(); });
  outsLabelFXfwUpgradeStatus_ = new Label(QStringLiteral("outsLabelFXfwUpgradeStatus"), QString(), page);
  outsLabelFXfwUpgradeStatus_->setWordWrap(true);
  grid->addWidget(outsLabelFXfwUpgradeStatus_, row++, 0, 1, 2);
  // Makes a check box with its default state, one per row across both columns.
  auto check = [&](CheckBox*& box, const char* name, const char* caption, bool checked) {
    box = new CheckBox(QString::fromLatin1(name), QString::fromUtf8(caption), page);
    box->setChecked(checked);
    grid->addWidget(box, row++, 0, 1, 2);
  };
  check(sCheckBoxTimeSynchroEn_, "sCheckBoxTimeSynchroEn", "Synchronizovat hodiny", true);
  check(sCheckBoxAutoDownloadAppFromWeb_, "sCheckBoxAutoDownloadAppFromWeb", "Stahovat program automaticky", false);
  check(sCheckBoxAskForAppDownload_, "sCheckBoxAskForAppDownload", "Ptát se na stažení programu", true);
  check(sCheckBoxAutoUploadZuMEKdata_, "sCheckBoxAutoUploadZuMEKdata", "Odesílat data automaticky", false);
  // Stays disabled even though the settings file still reads and writes its state.
  sCheckBoxAutoUploadZuMEKdata_->setEnabled(false);
  check(sCheckBoxFWautoDownload_, "sCheckBoxFWautoDownload", "Stahovat FW automaticky", false);
  check(sCheckBoxFWaskForDownload_, "sCheckBoxFWaskForDownload", "Ptát se na stažení FW", true);
  check(sCheckBoxAskNewFWforZuMEK_, "sCheckBoxAskNewFWforZuMEK", "Nabízet nový FW", true);
  sButtonCleanDB_ = new Button(QStringLiteral("sButtonCleanDB"), QString::fromUtf8("Vyčistit databázi"), page);
  grid->addWidget(sButtonCleanDB_, row++, 0, 1, 2);
  connect_guarded(sButtonCleanDB_, &QPushButton::clicked, this, [this] { sButtonCleanDBClick(); });
  // Connected here because sBitBtnOpenDB_ was created by build_database_page, which runs before
  // this.
  connect_guarded(sBitBtnOpenDB_, &QPushButton::clicked, this, [this] { sBitBtnOpenDBClick(); });
  // The web check's hidden button, which the check's timer presses.
  outButtonReadRevWeb_ = new Button(QStringLiteral("outButtonReadRevWeb"), QStringLiteral("Web"), page);
  outButtonReadRevWeb_->setVisible(false);
  // Its handler runs the web revision check; TimerWebUpgradeCheckTimer calls it directly once
  // after the start.
  connect_guarded(outButtonReadRevWeb_, &QPushButton::clicked, this, [this] { outButtonReadRevWebClick(); });
  grid->setRowStretch(row, 1);
}

// --- creation and closing ---------------------------------------------------

void TForm1::FormCreate() {
  // Settings come first, so the language and window position are in place before the caption is
  // built.
  ReadIniSettings();
  TimerWebUpgradeCheck->start();
  // Example: version "1.2" and build "34" give "(version: 1.2 build: 34)".
  added_title_ = QStringLiteral("(version: ") + QString::fromStdString(AppVersion_) + QStringLiteral(" build: ") +
                 QString::fromStdString(AppBuild_) + QStringLiteral(")");
  // The caption as the language left it, then the added title behind it.
  set_form_caption(windowTitle());
  // The two device events are set before clear_callbacks, which resets only the numbered reply
  // slots.
  zumek_.DeviceNowConnectedEvent = [this] { DeviceConnected(); };
  zumek_.DeviceNowToBeDisonnectedEvent = [this] { DeviceDisconnected(); };
  clear_callbacks();
  if (flight_data_ != nullptr) {
    // A flight database that cannot be opened is reported and left as it is;
    // the window still comes up.
    try {
      // No log memo is passed. The in-use case is handled inside init_flight_data; other errors
      // come back here and are reported.
      init_flight_data(nullptr);
    } catch (...) {
      report_current_error();
    }
  }
  FWupgradeRequested = false;
  ClearNuVEKpage();
  ClearLoggerPage();
  NuVEKnoConnected = 0;
  // Opens on the first tab.
  sPageControl2_->setCurrentIndex(0);
  ZUMEK_already_asked_for_new_upgrade = false;
}

void TForm1::clear_callbacks() {
  // Walks every one-byte code, 0 to 255; CallBackSlot yields null for a code with no slot.
  for (int code = 0; code < 256; ++code) {
    if (auto* slot = zumek_.CallBackSlot(static_cast<std::uint8_t>(code))) *slot = nullptr;
  }
}

void TForm1::closeEvent(QCloseEvent* event) {
  FormClose();
  Form::closeEvent(event);
}

void TForm1::FormClose() {
  // Runs only while a device is connected, before the settings are written.
  if (usb_.GetIsConnected() == logger::KESU_USB_RET_CONNECTED) usb_.HidCtlDeviceChange();
  if (!WriteIniSettings()) {
    // A failed write is shown together with the settings file's path, and the window still closes.
    show_error(msg("MsgSettingsWriteError") + QString::fromStdString(settings_path_));
  }
}

// --- settings file ----------------------------------------------------------

void TForm1::ReadIniSettings() {
  std::error_code ec;
  // exists with an error_code does not throw; an error counts as a missing file. The geometry and
  // check boxes then keep their constructor values.
  if (!std::filesystem::exists(settings_path_, ec)) {
    ZuMEK_FW_last_revision = "0.0";
    select_language_button(sSpeedButtonLangEN_);
    return;
  }
  const plat::IniFile ini(settings_path_);
  // The position of the window's inside, as WriteIniSettings stores it: a
  // frame position would be taken as the inside's before the window
  // manager's frame is known, and the window would creep by the frame's
  // width at every start.
  setGeometry(QRect(QPoint(static_cast<int>(ini.ReadInteger(kWindow, "Left", 0)),
                           static_cast<int>(ini.ReadInteger(kWindow, "Top", 0))),
                    size()));
  // A value other than the three selects no button here, so the EN button stays checked from the
  // constructor.
  const std::string active = ini.ReadString(kLanguage, "Active", "EN");
  if (active == "CZ") select_language_button(sSpeedButtonLangCZ_);
  if (active == "EN") select_language_button(sSpeedButtonLangEN_);
  if (active == "DE") select_language_button(sSpeedButtonLangDE_);
  // Each missing key reads as false, whatever the constructor had checked.
  sCheckBoxAskForAppDownload_->setChecked(ini.ReadBool(kSettings, "AskForAppDownload", false));
  sCheckBoxAutoDownloadAppFromWeb_->setChecked(ini.ReadBool(kSettings, "AutoDownloadAppFromWeb", false));
  sCheckBoxAutoUploadZuMEKdata_->setChecked(ini.ReadBool(kSettings, "AutoUploadZuMEKdata", false));
  sCheckBoxTimeSynchroEn_->setChecked(ini.ReadBool(kSettings, "TimeSynchroEnable", false));
  sCheckBoxFWaskForDownload_->setChecked(ini.ReadBool(kSettings, "AskForFWDownload", false));
  sCheckBoxFWautoDownload_->setChecked(ini.ReadBool(kSettings, "AutoDownloadFWFromWeb", false));
  ZuMEK_FW_last_revision = ini.ReadString(kSettings, "ZuMEK_FW_last_revision", "0.0");
  // Index 0 is models, 1 batteries and 2 flights, the same order used by WriteIniSettings.
  TableViewMode[0] = view_mode_of(ini.ReadString(kViewModes, "Models", ""));
  TableViewMode[1] = view_mode_of(ini.ReadString(kViewModes, "Batteries", ""));
  TableViewMode[2] = view_mode_of(ini.ReadString(kViewModes, "Flights", ""));
}

bool TForm1::WriteIniSettings() {
  plat::IniFile ini(settings_path_);
  // The position is stored only in the normal state, so closing while minimized or maximized
  // leaves the file's position unwritten.
  if (!(windowState() & (Qt::WindowMinimized | Qt::WindowMaximized))) {
    ini.WriteInteger(kWindow, "Left", geometry().x());
    ini.WriteInteger(kWindow, "Top", geometry().y());
  }
  // With no button checked, an empty word is written, which ReadIniSettings matches to no button.
  const char* active = "";
  if (sSpeedButtonLangCZ_->isChecked()) active = "CZ";
  if (sSpeedButtonLangEN_->isChecked()) active = "EN";
  if (sSpeedButtonLangDE_->isChecked()) active = "DE";
  ini.WriteString(kLanguage, "Active", active);
  ini.WriteBool(kSettings, "AskForAppDownload", sCheckBoxAskForAppDownload_->isChecked());
  ini.WriteBool(kSettings, "AutoDownloadAppFromWeb", sCheckBoxAutoDownloadAppFromWeb_->isChecked());
  ini.WriteBool(kSettings, "AutoUploadZuMEKdata", sCheckBoxAutoUploadZuMEKdata_->isChecked());
  ini.WriteBool(kSettings, "TimeSynchroEnable", sCheckBoxTimeSynchroEn_->isChecked());
  ini.WriteBool(kSettings, "AskForFwDownload", sCheckBoxFWaskForDownload_->isChecked());
  ini.WriteBool(kSettings, "AutoDownloadFwFromWeb", sCheckBoxFWautoDownload_->isChecked());
  ini.WriteString(kSettings, "ZuMEK_FW_last_revision", ZuMEK_FW_last_revision);
  ini.WriteString(kViewModes, "Models", view_mode_text(TableViewMode[0]));
  ini.WriteString(kViewModes, "Batteries", view_mode_text(TableViewMode[1]));
  ini.WriteString(kViewModes, "Flights", view_mode_text(TableViewMode[2]));
  // The file's update result is the function's result; FormClose reports a false one.
  return ini.UpdateFile();
}

// --- languages --------------------------------------------------------------

void TForm1::select_language_button(QObject* button) {
  // setChecked does not emit clicked, so the handler is called directly to apply the language.
  static_cast<Button*>(button)->setChecked(true);
  sSpeedButtonLangENClick(button);
}

// Languages are numbered CZ 1, EN 2 and DE 3. Another sender leaves the language as it is, but the
// window and status bar are still refreshed.
void TForm1::sSpeedButtonLangENClick(QObject* sender) {
  if (sender == sSpeedButtonLangEN_) lang_.SetCurrentLang(2);
  if (sender == sSpeedButtonLangCZ_) lang_.SetCurrentLang(1);
  if (sender == sSpeedButtonLangDE_) lang_.SetCurrentLang(3);
  lang_.FormShowLangUpdate(*this);
  // A translation that wrote the window title directly loses the added
  // title; it goes back behind the new caption.
  if (!added_title_.isEmpty() && !windowTitle().endsWith(added_title_)) set_form_caption(windowTitle());
  // The status bar's texts follow the language; a device's name stays.
  const bool connected = usb_.GetIsConnected() == logger::KESU_USB_RET_CONNECTED;
  // While connected, panel 0 keeps the device's name.
  if (!connected) sStatusBar1_->set_panel_text(0, msg("MsgNoDevice"));
  sStatusBar1_->set_panel_text(1, msg(connected ? "MsgSpaceConnected" : "MsgSpaceNotConnected"));
  fit_status_panels();
  // Panel 1 builds its text in its drawer at paint time, so it needs a repaint rather than new
  // text.
  sStatusBar1_->panel(1)->update();
}

void TForm1::set_form_caption(const QString& text) {
  caption_text_ = text;
  // Example: "Title" with "(version: 1.2 build: 34)" becomes "Title (version: 1.2 build: 34)".
  setWindowTitle(added_title_.isEmpty() ? text : text + QLatin1Char(' ') + added_title_);
}

QString TForm1::msg(const char* name) const { return lang_.LangMisc(QString::fromLatin1(name)); }

// --- pages and timers -------------------------------------------------------

bool TForm1::nuvek_page_showing() const {
  // True for the NuVEK main tab, or for the settings tab while its inner NuVEK edit sheet is
  // current.
  return sPageControl2_->currentWidget() == sTabSheetNuVEK_ ||
         (sPageControl2_->currentWidget() == sTabSheetSettings_ &&
          sPageControlSettings_->currentWidget() == sTabSheetNuVEKedit_);
}

bool TForm1::logger_settings_showing() const {
  return sPageControl2_->currentWidget() == sTabSheetSettings_ &&
         sPageControlSettings_->currentWidget() == sTabSheetZuMEKEdit_;
}

void TForm1::sPageControl2Change() {
  if (sPageControl2_->currentWidget() == sTabSheetDatabase_) {
    // Counts are fetched each time the database tab is chosen; with no flight data they are zero.
    const std::array<int, 3> counts = flight_data_ != nullptr ? flight_data_->RecordCounts() : std::array<int, 3>{};
    set_label("outsLabelFXModelsTotal", QString::number(counts[0]));
    set_label("outsLabelFXBatteriesTotal", QString::number(counts[1]));
    set_label("outsLabelFXFlightsTotal", QString::number(counts[2]));
  }
  // The tag poll takes priority, so the throttle poll is not started. Neither timer is stopped
  // here; each stops itself on its next tick once its page is gone.
  if (nuvek_page_showing()) {
    TimerReadNuVEKs->start();
    return;
  }
  if (logger_settings_showing()) TimerReadPpmAccel->start();
}

void TForm1::TimerWebUpgradeCheckTimer() {
  // One check about a second after the start.
  TimerWebUpgradeCheck->stop();
  outButtonReadRevWebClick();
}

void TForm1::TimerReadNuVEKsTimer() {
  if (!nuvek_page_showing()) {
    TimerReadNuVEKs->stop();
    return;
  }
  // The throttle polling has the link in this tick; a tag write has it
  // until its end.
  if (TimerReadPpmAccel->isActive() || nuvek_write_running_) return;
  // Runs the tag read as if its button were pressed.
  Button3Click();
}

void TForm1::TimerReadPpmAccelTimer() {
  if (!logger_settings_showing()) {
    TimerReadPpmAccel->stop();
    return;
  }
  // The tag polling has the link in this tick; the calibration wizard has
  // the throttle's reply slot while it is open or its chain runs.
  if (TimerReadNuVEKs->isActive() || calibration_busy()) return;
  // Runs the throttle read as if its button were pressed.
  ButtonRdPPMClick();
}

void TForm1::set_label(const char* name, const QString& text) {
  // A name with no matching label is ignored.
  if (auto* label = findChild<Label*>(QString::fromLatin1(name))) label->set_caption(text);
}

// --- hints and the database page ---------------------------------------------

QString TForm1::HintFor(const QString& control_name) const {
  // An unlisted control gets an empty hint. A listed one gets its texts joined in order, for
  // example MsgHintOpenDB1 then MsgHintOpenDB2.
  const auto it = hint_table().find(control_name);
  if (it == hint_table().end()) return {};
  QString text;
  for (const QString& name : it.value()) text += lang_.LangMisc(name);
  return text;
}

void TForm1::sButtonCleanDBClick() {
  // Does nothing unless the flight database was opened.
  if (flight_data_ == nullptr || !flight_db_available_) return;
  show_message(msg(flight_data_->CleanFlightDB() ? "MsgDBwasCleaned" : "MsgDBisValid"));
}

// flight_data_ must be non-null; FormCreate checks it before calling. The in-use case yields false
// and a message, any other failure marks the database unavailable and is rethrown, and success
// enables the database buttons.
bool TForm1::init_flight_data(Memo* log) {
  try {
    flight_data_->Init(log);
  } catch (const FlightDatabaseInUse&) {
    set_flight_db_available(false);
    show_error(msg("MsgFlightDbInUse"));
    return false;
  } catch (...) {
    // Any other failure to open: the caller reports the error.
    set_flight_db_available(false);
    throw;
  }
  set_flight_db_available(true);
  return true;
}

void TForm1::set_flight_db_available(bool on) {
  flight_db_available_ = on;
  sButtonCleanDB_->setEnabled(on);
  // The open button needs both an open database and a database window.
  sBitBtnOpenDB_->setEnabled(on && database_window_ != nullptr);
}

void TForm1::set_database_window(TFormDatabase* window) {
  database_window_ = window;
  // Either order of this call and set_flight_db_available ends with the same button state.
  sBitBtnOpenDB_->setEnabled(flight_db_available_ && window != nullptr);
}

void TForm1::sBitBtnOpenDBClick() {
  if (database_window_ == nullptr || !flight_db_available_) return;
  // Counts are read afresh and joined with five spaces between the three figures.
  const std::array<int, 3> counts = flight_data_ != nullptr ? flight_data_->RecordCounts() : std::array<int, 3>{};
  const QString gap(5, QLatin1Char(' '));
  database_window_->set_status_text(msg("MsgDBstatusModels") + QStringLiteral(": ") + QString::number(counts[0]) +
                                    gap + msg("MsgDBstatusBatteries") + QStringLiteral(": ") +
                                    QString::number(counts[1]) + gap + msg("MsgDBstatusFlights") +
                                    QStringLiteral(": ") + QString::number(counts[2]));
  database_window_->DBcolWidthRead();
  // Modal; after it closes, the page handler refreshes the totals on the database tab.
  database_window_->exec();
  sPageControl2Change();
}

// --- texts ------------------------------------------------------------------

QString TForm1::DateTimeDiff(double date1, double date2) const {
  // Works in days: 365.25 per year and 30.4375 per month. Example: 400 days gives 1 year, then
  // 13.14 - 12 = 1 month, then 400 - 30.4375 - 365.25 = 4.31, which is 4 days.
  const double days = std::fabs(date1 - date2);
  const long long years = static_cast<long long>(days / 365.25);
  const long long months = static_cast<long long>(days / 30.4375 - 12.0 * static_cast<double>(years));
  const long long rest = static_cast<long long>(days - 30.4375 * static_cast<double>(months) -
                                                365.25 * static_cast<double>(years));
  // 1: singular, 2 to 4: few, 0 and 5 or more: many.
  auto word = [this](long long n, const char* one, const char* few, const char* many) {
    // Example: 1 takes the singular word, 4 the few form, and 0, 5 or 12 the many form.
    const char* name = n == 1 ? one : (n >= 2 && n <= 4 ? few : many);
    const auto* label = findChild<Label*>(QString::fromLatin1(name));
    return label != nullptr ? label->caption() : QString();
  };
  const QString y = QString::number(years) + QLatin1Char(' ') + word(years, "LabelTextRok", "LabelTextRoky", "LabelTextRoku");
  const QString m =
      QString::number(months) + QLatin1Char(' ') + word(months, "LabelTextMesic", "LabelTextMesice", "LabelTextMesicu");
  const QString d = QString::number(rest) + QLatin1Char(' ') + word(rest, "LabelTextDen", "LabelTextDny", "LabelTextDnu");
  // Zero months still appear when years are shown; leading zero parts are dropped.
  if (years > 0) return y + QLatin1Char(' ') + m + QLatin1Char(' ') + d;
  if (months > 0) return m + QLatin1Char(' ') + d;
  return d;
}

// Example: 3725 gives "01:02:05 " followed by the MsgHHMMSS text. Hours do not wrap at 24, so
// 90000 gives 25:00:00, and the field width is only a minimum.
QString TForm1::GetHHMMSSstring(long long ValSec) const {
  const long long hours = ValSec / 3600;
  const long long minutes = (ValSec % 3600) / 60;
  const long long seconds = ValSec % 60;
  return QStringLiteral("%1:%2:%3 ")
             .arg(hours, 2, 10, QLatin1Char('0'))
             .arg(minutes, 2, 10, QLatin1Char('0'))
             .arg(seconds, 2, 10, QLatin1Char('0')) +
         msg("MsgHHMMSS");
}

}  // namespace app

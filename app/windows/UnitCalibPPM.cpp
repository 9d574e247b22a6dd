/*
 * Builds the throttle calibration wizard and runs its command chain against the logger object. The
 * constructor stacks four pages made by make_page in one grid cell, and show_page leaves one of
 * them visible. Each button sets PPPMcalibrationState, installs the reply handler for its command
 * and sends it. Replies come back through reply_step into PPMcalibrationReply, which records
 * readings and, from state 4 on, sends each next command itself. chain_running_ gates every reply;
 * ShowStartPage, Abort and fail clear it, and only Abort also empties the four reply slots.
 */
#include "app/windows/UnitCalibPPM.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPixmap>
#include <QVBoxLayout>

#include "app/gui/dialogs.h"
#include "app/gui/exception_boundary.h"
#include "app/gui/window_flags.h"
#include "app/windows/SimplestMenuh.h"

namespace app {

namespace {

// The window is resized to this once, after the four pages are stacked.
constexpr int kWizardWidth = 520;
constexpr int kWizardHeight = 300;

// A page: its instruction, the pictures for both transmitter modes (when
// `pictures`) and its buttons.
Panel* make_page(QWidget* parent, const char* name, const char* text_name, const char* text, bool pictures,
                 std::initializer_list<Button*> buttons) {
  // The page takes `name` as its object name and the label takes `text_name`; for "sPanelMin" the
  // pictures become "ImageMinMode1" and "ImageMinMode2", and their captions "sLabelMinMode1" and
  // "sLabelMinMode2".
  auto* page = new Panel(QString::fromLatin1(name), QString(), parent);
  auto* column = new QVBoxLayout(page);
  auto* label = new Label(QString::fromLatin1(text_name), QString::fromUtf8(text), page);
  label->setWordWrap(true);
  QFont big = label->font();
  // The instruction is drawn at 1.2 times the label's own point size, so 10 pt becomes 12 pt.
  big.setPointSizeF(big.pointSizeF() * 1.2);
  label->setFont(big);
  column->addWidget(label);
  if (pictures) {
    auto* row = new QHBoxLayout;
    const QString prefix = QString::fromLatin1(name).mid(6);  // "Min", "Max", "Treshold"
    for (int mode : {1, 2}) {
      auto* box = new QVBoxLayout;
      auto* picture = new QLabel(page);
      picture->setObjectName(QStringLiteral("Image%1Mode%2").arg(prefix).arg(mode));
      // The resource is picked by mode, so mode 2 loads ":/windows/calib_mode2.png".
      picture->setPixmap(QPixmap(QStringLiteral(":/windows/calib_mode%1.png").arg(mode)));
      box->addWidget(picture, 0, Qt::AlignHCenter);
      box->addWidget(new Label(QStringLiteral("sLabel%1Mode%2").arg(prefix).arg(mode),
                               QString::fromUtf8("Mód %1").arg(mode), page),
                     0, Qt::AlignHCenter);
      row->addLayout(box);
    }
    column->addLayout(row);
  }
  column->addStretch();
  auto* row = new QHBoxLayout;
  row->addStretch();
  for (Button* b : buttons) {
    // The buttons were created with the window as parent and move here, so they show and hide with
    // their page.
    b->setParent(page);
    row->addWidget(b);
  }
  column->addLayout(row);
  return page;
}

}  // namespace

// The buttons exist before the pages so make_page can place them; their slots are connected last,
// after show_page has left only the start page visible.
TFormCalibrationPPM::TFormCalibrationPPM(logger::TZuMEK& zumek, MainWindowLanguage& lang, QWidget* parent)
    : Form(QStringLiteral("FormCalibrationPPM"), parent), zumek_(zumek), lang_(lang) {
  setWindowTitle(QString::fromUtf8("Kalibrace plynu"));
  auto* yes = new Button(QStringLiteral("sButton4"), QString::fromUtf8("Ano"), this);
  auto* no = new Button(QStringLiteral("sButton5"), QString::fromUtf8("Ne"), this);
  auto* min_next = new Button(QStringLiteral("sButton1"), QString::fromUtf8("Pokračovat"), this);
  auto* max_next = new Button(QStringLiteral("sButton2"), QString::fromUtf8("Pokračovat"), this);
  auto* done = new Button(QStringLiteral("sButton3"), QString::fromUtf8("Hotovo"), this);
  sPanelStartCalibScreen = make_page(this, "sPanelStartCalibScreen", "sLabelStartQuestion",
                                     "Chcete spustit kalibraci plynu?", false, {yes, no});
  sPanelMin = make_page(this, "sPanelMin", "sLabelMinText",
                        "Nastavte páku plynu na minimum a stiskněte Pokračovat.", true, {min_next});
  sPanelMax = make_page(this, "sPanelMax", "sLabelMaxText",
                        "Nastavte páku plynu na maximum a stiskněte Pokračovat.", true, {max_next});
  sPanelTreshold = make_page(this, "sPanelTreshold", "sLabelTresholdText",
                             "Nastavte páku plynu do polohy, od které se má spouštět měření, a stiskněte Hotovo.",
                             true, {done});
  // The four pages lie on one another, each the window's full size.
  auto* stack = new QGridLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  for (Panel* page : {sPanelStartCalibScreen, sPanelMin, sPanelMax, sPanelTreshold}) stack->addWidget(page, 0, 0);
  resize(kWizardWidth, kWizardHeight);
  set_fixed_border(this);
  setModal(true);
  show_page(sPanelStartCalibScreen);

  connect_guarded(min_next, &QPushButton::clicked, this, [this] { sButton1Click(); });
  connect_guarded(max_next, &QPushButton::clicked, this, [this] { sButton2Click(); });
  connect_guarded(done, &QPushButton::clicked, this, [this] { sButton3Click(); });
  connect_guarded(yes, &QPushButton::clicked, this, [this] { sButton4Click(); });
  connect_guarded(no, &QPushButton::clicked, this, [this] { sButton5Click(); });
}

// A window destroyed while a chain waits empties the reply slots, so no reply reaches a handler
// whose lambda captured this.
TFormCalibrationPPM::~TFormCalibrationPPM() { Abort(); }

void TFormCalibrationPPM::showEvent(QShowEvent* event) {
  FormShow();
  Form::showEvent(event);
}

void TFormCalibrationPPM::FormShow() { lang_.FormShowLangUpdate(*this); }

QString TFormCalibrationPPM::msg(const char* name) const { return lang_.LangMisc(QString::fromLatin1(name)); }

void TFormCalibrationPPM::show_page(Panel* page) {
  // Exactly the page passed in is visible; a pointer that is none of the four hides all of them.
  for (Panel* p : {sPanelStartCalibScreen, sPanelMin, sPanelMax, sPanelTreshold}) p->setVisible(p == page);
}

void TFormCalibrationPPM::ShowStartPage() {
  // A reply of an earlier chain that comes late finds state 0 and does nothing.
  chain_running_ = false;
  // Unlike Abort, this leaves the handler in its reply slot; the handler returns at once because
  // chain_running_ is false.
  PPPMcalibrationState = 0;
  show_page(sPanelStartCalibScreen);
}

void TFormCalibrationPPM::Abort() {
  // With no chain under way the slots are left alone, so handlers that other code installed stay
  // in place.
  if (!chain_running_) return;
  chain_running_ = false;
  PPPMcalibrationState = 0;
  for (const int code : {0x70, 0x71, 0x72, 0x51}) {
    // A code for which the logger object gives back no slot is skipped.
    auto* slot = zumek_.CallBackSlot(static_cast<std::uint8_t>(code));
    if (slot != nullptr) *slot = nullptr;
  }
}

// Serves both a failed send and a reply the link gave up on; close also runs when the wizard had
// already closed itself after the done button.
void TFormCalibrationPPM::fail() {
  chain_running_ = false;
  show_error(msg("MsgPPMcalibError"));
  close();
}

bool TFormCalibrationPPM::sent(logger::ZUMEK_UNIT_RET_VAL result) {
  if (result == logger::ZUMEK_UNIT_RET_OK) return true;
  fail();
  return false;
}

void TFormCalibrationPPM::reply_step(logger::PTUsbDataBuf data) {
  // An error inside the handler is shown and ends the chain; the logger
  // link's dispatch goes on.
  try {
    PPMcalibrationReply(data);
  } catch (...) {
    chain_running_ = false;
    report_current_error();
  }
}

// Overwrites whatever handler the slot held. The lambda captures this, which is why the destructor
// runs Abort.
void TFormCalibrationPPM::install(std::uint8_t code) {
  *zumek_.CallBackSlot(code) = [this](logger::PTUsbDataBuf d) { reply_step(d); };
}

// The chain starts here. The handler goes in before the send so that an immediate reply finds it;
// on a failed send the minimum page never appears.
void TFormCalibrationPPM::sButton4Click() {
  chain_running_ = true;
  PPPMcalibrationState = 1;
  install(0x72);
  if (!sent(zumek_.SendWritePPMcalibration(1))) return;
  show_page(sPanelMin);
}

void TFormCalibrationPPM::sButton5Click() { close(); }

// The page moves on once the send succeeds, not when the reply arrives; the state-2 reply stores
// the minimum.
void TFormCalibrationPPM::sButton1Click() {
  PPPMcalibrationState = 2;
  install(0x70);
  if (!sent(zumek_.SendReadPPM())) return;
  show_page(sPanelMax);
}

void TFormCalibrationPPM::sButton2Click() {
  PPPMcalibrationState = 3;
  install(0x70);
  if (!sent(zumek_.SendReadPPM())) return;
  show_page(sPanelTreshold);
}

// The wizard closes right after the send. The threshold reading and the remaining writes then run
// from replies with the window hidden, and the outcome appears as a message box.
void TFormCalibrationPPM::sButton3Click() {
  PPPMcalibrationState = 4;
  install(0x70);
  if (!sent(zumek_.SendReadPPM())) return;
  sPanelMax->hide();
  sPanelTreshold->hide();
  close();
}

// Acts on the state that was set before this reply's command was sent, and reads the logger
// object's throttle record as it stands when the reply arrives.
void TFormCalibrationPPM::PPMcalibrationReply(logger::PTUsbDataBuf data) {
  if (!chain_running_) return;
  // A reply the link gave up on: the step failed.
  if (data == nullptr) return fail();
  auto& ppm = zumek_.ZuMEKppmStruct;
  switch (PPPMcalibrationState) {
    case 2:
      PPPMstickMinValue = ppm.Current;
      break;
    case 3:
      PPPMstickMaxValue = ppm.Current;
      break;
    case 4: {
      // Minimum 1900 and maximum 1100 give reversed, so bit value 1 is set; minimum 1100 and
      // maximum 1900 clear it. The other flag bits are copied unchanged.
      const bool reversed = PPPMstickMinValue > PPPMstickMaxValue;
      logger::TPPMstruct calibrated = ppm;
      calibrated.Flags = static_cast<std::uint16_t>(reversed ? ppm.Flags | 1 : ppm.Flags & ~1);
      // Raises when minimum equals maximum or the stick lies outside the
      // range; the record is then left as it was and nothing is sent.
      calibrated.Treshold = static_cast<std::uint16_t>(TForm1::ThrottleThreshold(calibrated));
      // The record is written back only after the threshold computed without raising; SendWritePPM
      // sends this record.
      ppm = calibrated;
      PPPMcalibrationState = 5;
      install(0x71);
      // Each later state installs the handler for its own next command before sending; a failed
      // send ends the chain through fail.
      sent(zumek_.SendWritePPM());
      break;
    }
    case 5:
      PPPMcalibrationState = 6;
      install(0x72);
      sent(zumek_.SendWritePPMcalibration(0));
      break;
    case 6:
      PPPMcalibrationState = 7;
      install(0x51);
      sent(zumek_.SendWriteToGlobalFlash());
      break;
    case 7:
      // The last reply: the chain ends and nothing more is sent.
      chain_running_ = false;
      show_message(msg("MsgAllParamsWrittenOkIntoZuMEKfLash"));
      break;
    default:  // 1: entering calibration mode needs nothing
      break;
  }
}

}  // namespace app

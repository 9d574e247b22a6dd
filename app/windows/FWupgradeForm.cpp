/*
 * Builds the firmware upgrade progress window: a picture spanning the left column, with the title,
 * message line, percentage gauge and close button stacked in the right column of a grid. The
 * gauge's valueChanged signal drives the close button, which stays disabled until the gauge
 * reaches 100. Each show first translates the window through the borrowed language service, then
 * lets Form handle the event.
 */
#include "app/windows/FWupgradeForm.h"

#include <QGridLayout>
#include <QPixmap>

#include "app/gui/exception_boundary.h"
#include "app/gui/window_flags.h"

namespace app {

namespace {
constexpr int kFwWindowWidth = 420;
constexpr int kFwWindowHeight = 150;
}  // namespace

// Fixed colour, also written into the gauge's style sheet, so the filled part is drawn solid
// whatever the platform style.
QColor TFormFWupgrade::gauge_fill_color() { return QColor(16, 96, 192); }

TFormFWupgrade::TFormFWupgrade(MainWindowLanguage* lang, QWidget* parent)
    : Form(QStringLiteral("FormFWupgrade"), parent), sGaugeFWupgradeStatus(new QProgressBar(this)), lang_(lang) {
  setWindowTitle(QString::fromUtf8("Aktualizace FW"));
  auto* picture = new QLabel(this);
  picture->setObjectName(QStringLiteral("ImageFWupgrade"));
  picture->setPixmap(QPixmap(QStringLiteral(":/windows/fw_upgrade.png")));
  Label1 = new Label(QStringLiteral("Label1"), QString::fromUtf8("Aktualizace firmware ZuMEK"), this);
  QFont title = Label1->font();
  title.setBold(true);
  Label1->setFont(title);
  LabelMessageText = new Label(QStringLiteral("LabelMessageText"), QString(), this);
  LabelMessageText->setWordWrap(true);
  sGaugeFWupgradeStatus->setObjectName(QStringLiteral("sGaugeFWupgradeStatus"));
  sGaugeFWupgradeStatus->setRange(0, 100);
  sGaugeFWupgradeStatus->setValue(0);
  sGaugeFWupgradeStatus->setTextVisible(true);
  // "%p%" shows the percentage of the range; with the range 0..100, the value and the percentage
  // are the same.
  sGaugeFWupgradeStatus->setFormat(QStringLiteral("%p%"));
  sGaugeFWupgradeStatus->setAlignment(Qt::AlignCenter);
  const QColor fill = gauge_fill_color();
  sGaugeFWupgradeStatus->setStyleSheet(
      QStringLiteral("QProgressBar { border: 1px solid gray; background: white; color: black; }"
                     "QProgressBar::chunk { background-color: rgb(%1, %2, %3); }")
          .arg(fill.red())
          .arg(fill.green())
          .arg(fill.blue()));
  sButtonClose = new Button(QStringLiteral("sButtonClose"), QString::fromUtf8("Zavřít"), this);
  sButtonClose->setEnabled(false);

  auto* grid = new QGridLayout(this);
  // The picture spans rows 0 to 2 of column 0, aligned to the top beside the texts.
  grid->addWidget(picture, 0, 0, 3, 1, Qt::AlignTop);
  grid->addWidget(Label1, 0, 1);
  grid->addWidget(LabelMessageText, 1, 1);
  grid->addWidget(sGaugeFWupgradeStatus, 2, 1);
  grid->addWidget(sButtonClose, 3, 1, Qt::AlignRight);
  // Column 1 takes all extra width, so the picture column keeps its size.
  grid->setColumnStretch(1, 1);
  resize(kFwWindowWidth, kFwWindowHeight);
  set_stay_on_top(this, true);
  set_fixed_border(this);

  connect_guarded(sGaugeFWupgradeStatus, &QProgressBar::valueChanged, this,
                  [this](int value) { sGaugeFWupgradeStatusChange(value); });
  connect_guarded(sButtonClose, &QPushButton::clicked, this, [this] { sButtonCloseClick(); });
}

void TFormFWupgrade::showEvent(QShowEvent* event) {
  FormShow();
  // Translation runs before the base class handles the show event.
  Form::showEvent(event);
}

void TFormFWupgrade::FormShow() {
  if (lang_ != nullptr) lang_->FormShowLangUpdate(*this);
}

void TFormFWupgrade::sGaugeFWupgradeStatusChange(int value) {
  // Only exactly 100 enables the button; nothing here disables it again.
  if (value == 100) sButtonClose->setEnabled(true);
}

void TFormFWupgrade::sButtonCloseClick() { close(); }

}  // namespace app

#include "app/windows/WebUpgradeDownloadF.h"

#include <QHBoxLayout>

#include "app/gui/window_flags.h"

namespace app {

namespace {
constexpr int kWidth = 460;
constexpr int kHeight = 40;
}  // namespace

TFormWebUpgradeDownload::TFormWebUpgradeDownload(QWidget* MainWindow)
    : Form(QStringLiteral("FormWebUpgradeDownload")), sGauge1(new QProgressBar(this)), MainWindow_(MainWindow) {
  sGauge1->setObjectName(QStringLiteral("sGauge1"));
  sGauge1->setRange(0, 100);
  sGauge1->setValue(0);
  sGauge1->setTextVisible(true);
  sGauge1->setFormat(QStringLiteral("%p%"));
  sGauge1->setAlignment(Qt::AlignCenter);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(sGauge1);
  setWindowTitle(QString::fromUtf8("Stahování aktualizace"));
  resize(kWidth, kHeight);
  set_stay_on_top(this, true);
  set_fixed_border(this);
}

void TFormWebUpgradeDownload::ShowCentred() {
  if (MainWindow_ != nullptr) center_window(this, MainWindow_);
  show();
  raise();
}

}  // namespace app

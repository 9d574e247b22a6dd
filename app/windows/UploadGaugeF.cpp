#include "app/windows/UploadGaugeF.h"

#include <QCloseEvent>
#include <QHBoxLayout>

#include "app/gui/hourglass.h"
#include "app/gui/window_flags.h"

namespace app {

namespace {
constexpr int kGaugeWindowWidth = 420;
constexpr int kGaugeWindowHeight = 36;
}  // namespace

TFormUploadGauge::TFormUploadGauge(QWidget* MainWindow)
    : Form(QStringLiteral("FormUploadGauge")), sGauge1(new QProgressBar(this)), MainWindow_(MainWindow) {
  sGauge1->setObjectName(QStringLiteral("sGauge1"));
  sGauge1->setRange(0, 100);
  sGauge1->setValue(0);
  sGauge1->setTextVisible(true);
  sGauge1->setFormat(QStringLiteral("%p%"));
  sGauge1->setAlignment(Qt::AlignCenter);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(sGauge1);
  resize(kGaugeWindowWidth, kGaugeWindowHeight);
  set_no_title_buttons(this);
  set_stay_on_top(this, true);
  set_fixed_border(this);
}

void TFormUploadGauge::SetMinValue(int value) { sGauge1->setMinimum(value); }
void TFormUploadGauge::SetMaxValue(int value) { sGauge1->setMaximum(value); }
void TFormUploadGauge::SetProgress(int value) { sGauge1->setValue(value); }

void TFormUploadGauge::closeEvent(QCloseEvent* event) {
  FormClose();
  Form::closeEvent(event);
}

void TFormUploadGauge::FormClose() {
  if (MainWindow_ != nullptr) MainWindow_->setEnabled(true);
  set_hourglass(false);
}

}  // namespace app

/*
 * Implements the upload progress window, which gets its gauge and size from the shared gauge
 * builder and has its title-bar buttons removed. The three UploadGauge setters pass their values
 * straight to the gauge. Any close goes through closeEvent to FormClose, which re-enables the main
 * window and turns the hourglass off before the base close runs.
 */
#include "app/windows/UploadGaugeF.h"

#include <QCloseEvent>

#include "app/gui/hourglass.h"
#include "app/gui/window_flags.h"
#include "app/windows/gauge_window.h"

namespace app {

namespace {
constexpr int kGaugeWindowWidth = 420;
constexpr int kGaugeWindowHeight = 36;
}  // namespace

TFormUploadGauge::TFormUploadGauge(QWidget* MainWindow)
    : Form(QStringLiteral("FormUploadGauge")),
      sGauge1(build_gauge_window(this, QSize(kGaugeWindowWidth, kGaugeWindowHeight))),
      MainWindow_(MainWindow) {
  set_no_title_buttons(this);
}

void TFormUploadGauge::SetMinValue(int value) { sGauge1->setMinimum(value); }
void TFormUploadGauge::SetMaxValue(int value) { sGauge1->setMaximum(value); }
void TFormUploadGauge::SetProgress(int value) { sGauge1->setValue(value); }

void TFormUploadGauge::closeEvent(QCloseEvent* event) {
  FormClose();
  Form::closeEvent(event);
}

void TFormUploadGauge::FormClose() {
  // With no main window given, only the cursor is restored.
  if (MainWindow_ != nullptr) MainWindow_->setEnabled(true);
  set_hourglass(false);
}

}  // namespace app

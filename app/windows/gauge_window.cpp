/*
 * Builds the shared progress window: a 0..100 gauge with centred percentage text, laid out with
 * 4-pixel margins. The window is resized, kept on top and given a fixed border.
 */
#include "app/windows/gauge_window.h"

#include <QHBoxLayout>

#include "app/gui/window_flags.h"

namespace app {

QProgressBar* build_gauge_window(QWidget* window, QSize size) {
  auto* gauge = new QProgressBar(window);
  gauge->setObjectName(QStringLiteral("sGauge1"));
  gauge->setRange(0, 100);
  gauge->setValue(0);
  gauge->setTextVisible(true);
  // The text is the value as a percentage of the range, e.g. 37 of 0..100 shows "37%".
  gauge->setFormat(QStringLiteral("%p%"));
  gauge->setAlignment(Qt::AlignCenter);
  auto* layout = new QHBoxLayout(window);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(gauge);
  window->resize(size);
  set_stay_on_top(window, true);
  set_fixed_border(window);
  return gauge;
}

}  // namespace app

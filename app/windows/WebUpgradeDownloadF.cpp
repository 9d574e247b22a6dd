/*
 * Builds the upgrade download window with the shared gauge and a fixed caption. ShowCentred
 * centres it on the main window when one was given and otherwise leaves its placement to Qt.
 */
#include "app/windows/WebUpgradeDownloadF.h"

#include "app/gui/window_flags.h"
#include "app/windows/gauge_window.h"

namespace app {

namespace {
constexpr int kWidth = 460;
constexpr int kHeight = 40;
}  // namespace

TFormWebUpgradeDownload::TFormWebUpgradeDownload(QWidget* MainWindow)
    : Form(QStringLiteral("FormWebUpgradeDownload")),
      sGauge1(build_gauge_window(this, QSize(kWidth, kHeight))),
      MainWindow_(MainWindow) {
  setWindowTitle(QString::fromUtf8("Stahování aktualizace"));
}

void TFormWebUpgradeDownload::ShowCentred() {
  if (MainWindow_ != nullptr) center_window(this, MainWindow_);
  show();
  // Brings the window to the front even when it was already shown.
  raise();
}

}  // namespace app

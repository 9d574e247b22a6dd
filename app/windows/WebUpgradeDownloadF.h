#pragma once
// TFormWebUpgradeDownload: the progress window of the web upgrade's
// downloads. It stays on top, is centred on the main window when shown, and
// holds one percentage gauge (sGauge1); its caption names what is being
// downloaded.
//
// Ownership: a top-level window; the program owns it. Borrows the main
// window, which must outlive it (or be null).
// Thread safety: the GUI thread only.
#include <QProgressBar>

#include "app/gui/widgets.h"

namespace app {

class TFormWebUpgradeDownload final : public Form {
  Q_OBJECT
 public:
  explicit TFormWebUpgradeDownload(QWidget* MainWindow = nullptr);

  // Shows the window centred on the main window, not modal.
  void ShowCentred();
  void SetProgress(int percent) { sGauge1->setValue(percent); }

  QProgressBar* sGauge1;  // owned by the window

 private:
  QWidget* MainWindow_;
};

}  // namespace app

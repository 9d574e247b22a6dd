#pragma once
// TFormUploadGauge: the progress window of the flight read-out. A single
// line without title-bar buttons, with a fixed border, on top of the other
// windows, holding one percentage gauge (sGauge1) that the synchronisation
// moves through the UploadGauge interface. The main window places and shows
// it and disables itself meanwhile; closing this window (by the read-out or
// by the user) enables the main window again and restores the default
// cursor.
//
// Ownership: a top-level window; the program owns it. Borrows the main
// window, which must outlive it (or be null).
// Thread safety: the GUI thread only.
#include <QProgressBar>
#include <QWidget>

#include "app/gui/widgets.h"
#include "app/sync/sync_views.h"

namespace app {

class TFormUploadGauge final : public Form, public UploadGauge {
  Q_OBJECT
 public:
  explicit TFormUploadGauge(QWidget* MainWindow = nullptr);

  // --- UploadGauge ---
  void SetMinValue(int value) override;
  void SetMaxValue(int value) override;
  void SetProgress(int value) override;

  QProgressBar* sGauge1;  // owned by the window

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // The FormClose handler: the main window enabled, the default cursor.
  void FormClose();

  QWidget* MainWindow_;  // borrowed, may be null
};

}  // namespace app

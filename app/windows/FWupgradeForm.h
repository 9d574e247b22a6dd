#pragma once
// TFormFWupgrade: the firmware upgrade's progress window. It stays on top of
// the other windows and is not modal, so the main window stays usable while
// the image is written. It holds a percentage gauge, a title, a message line,
// a picture and a close button; the main window moves the gauge and writes
// the message line. The close button is enabled once the gauge shows 100 %
// (the main window also enables it when the upgrade fails, so the window
// can always be closed at the end). The window translates itself each time
// it is shown.
//
// Ownership: a top-level window; the program owns it. Borrows the language
// service, which must outlive it (or be null: no translation).
// Thread safety: the GUI thread only.
#include <QProgressBar>

#include "app/gui/widgets.h"
#include "app/windows/main_window_services.h"

namespace app {

class TFormFWupgrade final : public Form {
  Q_OBJECT
 public:
  explicit TFormFWupgrade(MainWindowLanguage* lang = nullptr, QWidget* parent = nullptr);

  // The gauge's colour where it is filled (drawn solid, so that pictures of
  // the window show how far it is).
  static QColor gauge_fill_color();

  QProgressBar* sGaugeFWupgradeStatus;  // owned by the window
  Label* Label1;
  Label* LabelMessageText;
  Button* sButtonClose;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FormShow();
  void sGaugeFWupgradeStatusChange(int value);
  void sButtonCloseClick();

  MainWindowLanguage* lang_;  // borrowed, may be null
};

}  // namespace app

#pragma once
// TFormCalibrationPPM: the throttle calibration wizard. Four pages of the
// window's full size, one shown at a time: the start question, then the
// stick at its minimum, at its maximum and at the start threshold, each with
// pictures of the stick for transmitter modes 1 and 2. Each step sends one
// command and installs PPMcalibrationReply in that command's reply slot:
//
//   yes: state 1, 0x72(1) enter calibration mode      -> minimum page
//   continue: state 2, 0x70 (reply: the minimum)      -> maximum page
//   continue: state 3, 0x70 (reply: the maximum)      -> threshold page
//   done: state 4, 0x70, the wizard closes; the rest runs by replies:
//     reply 4: threshold and reversed flag -> state 5, 0x71 (throttle record)
//     reply 5 -> state 6, 0x72(0) leave calibration mode
//     reply 6 -> state 7, 0x51 store the settings in flash
//     reply 7: "all written" message
//
// The minimum and maximum readings set only the record's reversed flag
// (bit value 1); the throttle-start flag (bit value 2) stays as the logger
// had it. A failed send shows the calibration error and closes the wizard;
// an error inside a reply (minimum equal to maximum, stick outside the
// calibrated range) is shown, ends the chain and sends nothing more, and the
// logger link goes on. While the chain runs (from the yes button to the
// last reply or a failure) chain_running() is true: the main window's
// throttle polling keeps off the throttle's reply slot meanwhile.
//
// Ownership: a top-level window; the program owns it. Borrows the logger
// object and the language service, which must outlive it.
// Thread safety: the GUI thread only.
#include "app/gui/widgets.h"
#include "app/windows/main_window_services.h"
#include "link/ZuMEK_unit.h"

namespace app {

class TFormCalibrationPPM final : public Form {
  Q_OBJECT
 public:
  TFormCalibrationPPM(logger::TZuMEK& zumek, MainWindowLanguage& lang, QWidget* parent = nullptr);
  ~TFormCalibrationPPM() override;

  // The start page alone; a chain still waiting for a reply is given up.
  void ShowStartPage();
  // The logger left: a chain under way ends.
  void Abort();
  bool chain_running() const { return chain_running_; }

  void sButton1Click();
  void sButton2Click();
  void sButton3Click();
  void sButton4Click();
  void sButton5Click();
  void PPMcalibrationReply(logger::PTUsbDataBuf data);

  int PPPMcalibrationState = 0;
  int PPPMstickMinValue = 0;
  int PPPMstickMaxValue = 0;

  Panel* sPanelStartCalibScreen;
  Panel* sPanelMin;
  Panel* sPanelMax;
  Panel* sPanelTreshold;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FormShow();
  void show_page(Panel* page);
  // Puts the reply handler in the reply slot of command `code` (each send
  // does so first).
  void install(std::uint8_t code);
  // False (with the error shown and the wizard closed) when `result`
  // reports a failed send.
  bool sent(logger::ZUMEK_UNIT_RET_VAL result);
  void fail();
  void reply_step(logger::PTUsbDataBuf data);
  QString msg(const char* name) const;

  logger::TZuMEK& zumek_;
  MainWindowLanguage& lang_;
  bool chain_running_ = false;
};

}  // namespace app

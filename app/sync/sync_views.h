#pragma once
// What the flight synchronisation shows while it runs, as two small
// interfaces the windows implement: the log memo that receives its progress
// lines and the progress window's percentage gauge. Keeping them apart from
// the widgets lets the synchronisation run and be tested without windows.
//
// Thread safety: the event-loop thread only.
#include <string_view>

namespace app {

// Receives one line of text per call (the main window's log memo).
class SyncLogMemo {
 public:
  virtual ~SyncLogMemo() = default;
  virtual void AddLine(std::string_view line) = 0;
};

// The gauge of the progress window: a range and a position inside it; the
// gauge shows the position's share of the range in percent.
class UploadGauge {
 public:
  virtual ~UploadGauge() = default;
  virtual void SetMinValue(int value) = 0;
  virtual void SetMaxValue(int value) = 0;
  virtual void SetProgress(int value) = 0;
};

}  // namespace app
